// Binding the converted roadmap and road details images in place, and refusing damaged ones.
#include "road_network_fixture.h"

#include "support/log_capture.h"

#include <cstring>

namespace {

using testsupport::RoadNetworkSpec;
using testsupport::WriteRoadNetwork;

using RoadMapBindTest = RoadNetworkTest;

// Binds a grid of six junctions and seven roads, then checks that the ids stored in the records
// have become pointers: a road to its junctions and detail, a segment to its lane profile, a
// junction to its roads. Road and junction ids count from 1, so id 1 is the first record of its
// table.
TEST_F(RoadMapBindTest, BindsRecordsInPlaceAndResolvesIds)
{
    RoadNetworkSpec spec = testsupport::GridNetwork(3, 2);
    spec.speedLimits = {10.0f, 20.0f, 30.0f};
    spec.headerWord = 77;
    spec.roads[0].segments[0].name = "Harbour Road";
    // Indices into the three speed limits count from 0: index 2 gives 30. Index 9 on the next road
    // has no limit behind it and falls back to the first one, 10.
    spec.roads[0].segments[0].speedLimitIndex = 2;
    spec.roads[1].segments[0].speedLimitIndex = 9;
    AiRoadMap& map = Bind(spec);
    EXPECT_EQ(map.JunctionCount(), 6);
    EXPECT_EQ(map.RoadCount(), 7);
    EXPECT_EQ(map.HeaderWord(), 77u);
    ASSERT_TRUE(map.DetailsLoaded());
    // Records are the image bytes, not copies.
    auto* image = reinterpret_cast<uint8_t*>(images_->roadMap.data());
    // The spec is written a second time just to learn the layout, so this relies on the writer
    // placing the records at the same offsets as in the image that was bound.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(map.GetRoad(1)), image + testsupport::WriteRoadNetwork(spec).layout.roadTable);
    AiRoad* road = map.GetRoad(1);
    EXPECT_EQ(road->start, map.GetJunction(1));
    EXPECT_EQ(road->end, map.GetJunction(2));
    EXPECT_EQ(road->path, nullptr);
    ASSERT_NE(road->detail, nullptr);
    EXPECT_EQ(road->SegmentCount(), 1);
    EXPECT_EQ(road->Segment(0)->laneProfile, map.GetLaneProfile(1));
    EXPECT_EQ(road->Segment(0)->runtimeMark, 0);
    EXPECT_STREQ(map.SegmentName(road->Segment(0)), "Harbour Road");
    EXPECT_FLOAT_EQ(map.SpeedLimit(road->Segment(0)->speedLimitIndex), 30.0f);
    EXPECT_FLOAT_EQ(map.SpeedLimit(map.GetRoad(2)->Segment(0)->speedLimitIndex), 10.0f); // beyond: the first
    // Junction 2 (middle of the first row) has three roads: 1, 2 and the vertical road 6.
    AiJunction* j2 = map.GetJunction(2);
    // Asserted rather than expected, because the slots are indexed right after it.
    ASSERT_EQ(j2->slotCount, 3);
    EXPECT_EQ(j2->Roads()[0], map.GetRoad(1));
    EXPECT_EQ(j2->Roads()[1], map.GetRoad(2));
    EXPECT_EQ(j2->Roads()[2], map.GetRoad(6));
    EXPECT_EQ(j2->area, nullptr); // no area record: none, whatever the file slot held
}

// Checks record sizes through the distance between neighbouring offsets in the layout, then
// lookups at and beyond the ends of the tables. The dead-end network brings two junctions and two
// roads, so the records added here are junctions 3 and 4 and road 3.
TEST_F(RoadMapBindTest, RecordSizesAndLookupsByIdentity)
{
    RoadNetworkSpec spec = testsupport::DeadEndNetwork();
    spec.junctions.push_back(testsupport::JunctionAt(400, 400)); // junction 3: no roads, 32 bytes
    spec.junctions.push_back(testsupport::JunctionAt(500, 500));
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {400, 0, 400}, {500, 0, 500}));
    // The record sits in place 3 but carries id 9, so neither id finds it: at 3 the id field
    // disagrees, and 9 is beyond the three roads. A lookup therefore needs both the place and the
    // id field to match.
    spec.roads[2].id = 9; // the third record claims another id
    spec.roads[1].segments.push_back(testsupport::StraightSegment({300, 0, 100}, {300, 0, 100}, 0)); // k = 0
    testsupport::RoadNetworkImages images = WriteRoadNetwork(spec);
    EXPECT_EQ(images.layout.junctions[3] - images.layout.junctions[2], 32u);
    // Segment offsets run on over all roads: index 0 is road 1's segment, 1 and 2 are the two of
    // road 2. The difference is thus the size of road 2's first segment with its single piece.
    EXPECT_EQ(images.layout.segments[2] - images.layout.segments[1], 88u); // road 2, segment 0: one piece
    EXPECT_EQ(images.layout.details.size(), 3u);
    AiRoadMap& map = Bind(spec);
    EXPECT_EQ(map.GetJunction(4)->Centre().x, 500.0f);
    EXPECT_EQ(map.GetRoad(0), nullptr);
    EXPECT_EQ(map.GetRoad(4), nullptr);
    EXPECT_EQ(map.GetRoad(3), nullptr); // id field 9
    EXPECT_EQ(map.GetRoad(9), nullptr);
    EXPECT_EQ(map.GetJunction(0), nullptr);
    EXPECT_EQ(map.GetJunction(5), nullptr);
    EXPECT_EQ(map.GetLaneProfile(2), nullptr);
    ASSERT_NE(map.GetRoad(2), nullptr);
    EXPECT_EQ(map.GetRoad(2)->end, nullptr); // a dead end
    EXPECT_EQ(map.GetRoad(2)->SegmentCount(), 2);
    // A segment without pieces is still bound and counted, so code walking the pieces has to cope
    // with a count of zero.
    EXPECT_EQ(map.GetRoad(2)->Segment(1)->PieceCount(), 0);
}

// References that name nothing do not make the bind fail; they become null. Each broken id here is
// of another kind: a junction's road, a segment's lane profile and a detail's road.
TEST_F(RoadMapBindTest, JunctionSlotsAndUnresolvedIds)
{
    RoadNetworkSpec spec = testsupport::DeadEndNetwork();
    spec.junctions[0].roadsGiven = true;
    spec.junctions[0].roads = {0, 1, 7}; // none, road 1, beyond the count
    spec.roads[1].segments[0].laneProfileId = 5;
    spec.roads[1].detailRoadId = 40; // its detail names no road
    AiRoadMap& map = Bind(spec);
    const AiJunction* j = map.GetJunction(1);
    // Unresolved ids keep their slots: the count stays 3 and road 1 stays at index 1. Whoever
    // walks the slots must expect null between valid roads.
    ASSERT_EQ(j->slotCount, 3);
    EXPECT_EQ(j->Roads()[0], nullptr);
    EXPECT_EQ(j->Roads()[1], map.GetRoad(1));
    EXPECT_EQ(j->Roads()[2], nullptr);
    EXPECT_EQ(map.GetRoad(2)->detail, nullptr);
    // The detail record's segments are bound all the same.
    auto* details = reinterpret_cast<uint8_t*>(images_->details.data());
    // Road 2 has no detail pointer to follow, so its segment is reached through its offset in the
    // details image. Index 1 is road 2's segment, after the one of road 1.
    const auto* segment = reinterpret_cast<const AiRoadSegment*>(details + WriteRoadNetwork(spec).layout.segments[1]);
    EXPECT_EQ(segment->laneProfile, nullptr);
    EXPECT_EQ(segment->runtimeMark, 0);
}

TEST_F(RoadMapBindTest, AreasAndSharedGridCells)
{
    AiRoadMap& map = Bind(testsupport::DividedJunctionNetwork());
    ASSERT_NE(map.GetJunction(2)->area, nullptr);
    EXPECT_EQ(map.GetJunction(2)->area->firstCount, 4);
    EXPECT_EQ(map.GetJunction(2)->area->lineCount, 2);
    EXPECT_EQ(map.GetJunction(1)->area, nullptr);
    // Empty cells share one list; binding it once keeps every cell readable.
    const AiRoadGrid* grid = map.Grid();
    ASSERT_NE(grid, nullptr);
    // Counted so that the loop cannot pass by finding each cell empty.
    int32_t entries = 0;
    for (int32_t i = 0; i < grid->cellCountX; ++i)
        for (int32_t k = 0; k < grid->cellCountZ; ++k)
            for (uint32_t e = 0; e < grid->Cell(i, k)->entryCount; ++e) {
                EXPECT_NE(grid->Cell(i, k)->Entries()[e].road, nullptr);
                ++entries;
            }
    EXPECT_GT(entries, 0);
}

// Road 1362 is a special case of the loader: its segments get flag 1. The test needs that many
// roads for the id to exist, and a second segment on the last one to show that the flag is not
// limited to the first.
TEST_F(RoadMapBindTest, Road1362FlagsItsSegments)
{
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100)};
    for (int32_t i = 0; i < 1362; ++i)
        spec.roads.push_back(testsupport::StraightRoad(0, 0, {100, 0, 100}, {110, 0, 100}));
    spec.roads[1361].segments.push_back(testsupport::StraightSegment({110, 0, 100}, {120, 0, 100}));
    AiRoadMap& map = Bind(spec);
    EXPECT_EQ(map.GetRoad(1362)->Segment(0)->flag, 1);
    EXPECT_EQ(map.GetRoad(1362)->Segment(1)->flag, 1);
    EXPECT_EQ(map.GetRoad(1361)->Segment(0)->flag, 0);

    // One road fewer, or road 1362 not itself: nothing is flagged.
    spec.roads.pop_back();
    // With 1361 roads the id 1362 is beyond the table, and the flag must not land on the last road
    // instead.
    Bind(spec);
    EXPECT_EQ(Map().GetRoad(1361)->Segment(0)->flag, 0);
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {100, 0, 100}, {110, 0, 100}));
    // The table has 1362 records again, but the last one claims id 5. Record 5 still answers for
    // that id, so the loop below also proves that the flag did not go to road 5 by way of the
    // duplicate.
    spec.roads.back().id = 5;
    Bind(spec);
    EXPECT_EQ(Map().GetRoad(1362), nullptr);
    for (int32_t id = 1; id <= 1361; ++id)
        ASSERT_EQ(Map().GetRoad(uint32_t(id))->Segment(0)->flag, 0);
}

// A damaged image of either kind is refused with an error, and the map is left empty.
struct RoadMapDamageCase {
    // Also becomes the suffix of the test's name, so it must stay unique once its spaces are
    // turned into underscores.
    const char* name;
    bool details; // which image is damaged
    // Edits the written bytes before they are bound. A plain function pointer is enough because
    // the lambdas in the table capture nothing; their auto parameter takes its type from this
    // signature.
    void (*damage)(testsupport::RoadNetworkImages& images);
};

// The patch helpers copy bytes, so the offset need not be aligned, but the whole value must fit
// inside the vector: they overwrite and never grow it.
void RoadDamagePatch32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }
void RoadDamagePatch64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) { std::memcpy(&bytes[offset], &value, 8); }
void RoadDamagePatchF(std::vector<uint8_t>& bytes, size_t offset, float value) { std::memcpy(&bytes[offset], &value, 4); }

// Each case spoils one thing in an otherwise valid image, at offsets taken from the layout or
// fixed in the header. Several counts are raised in the last record of their kind, where the
// fewest bytes follow. The cell size needs its NaN case beside the zero one because a NaN compares
// false with everything, so a test for "zero or less" lets it through. The grid's position is
// stored relative to byte 36, hence the subtraction in the unaligned case.
const RoadMapDamageCase kRoadMapDamageCases[] = {
    {"truncated header", false, [](auto& i) { i.roadMap.resize(40); }},
    {"negative junction count", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 8, 0xFFFFFFFFu); }},
    {"huge road count", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 12, 100000); }},
    {"huge profile count", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 16, 0x7FFFFFFF); }},
    {"speed limits past the end", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 40, 0x10000000); }},
    {"junction slots past the end", false, [](auto& i) { i.roadMap[i.layout.junctions.back() + 8] = 255; }},
    {"profile entries past the grid", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.profiles[0] + 16, 5000); }},
    {"negative profile entries", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.profiles[0] + 16, 0xFFFFFFF0u); }},
    {"profile table before the roads", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 24, 0); }},
    {"name pool past the grid", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 28, uint32_t(i.roadMap.size())); }},
    {"grid past the end", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 32, uint32_t(i.roadMap.size())); }},
    {"grid unaligned", false, [](auto& i) { RoadDamagePatch32(i.roadMap, 32, i.layout.grid - 36 + 4); }},
    {"zero cell size", false, [](auto& i) { RoadDamagePatchF(i.roadMap, i.layout.grid, 0.0f); }},
    {"infinite cell size", false, [](auto& i) { RoadDamagePatchF(i.roadMap, i.layout.grid + 4, 1.0f / 0.0f); }},
    {"NaN cell size", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.grid, 0x7FC00000u); }},
    {"grid without cells", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.grid + 8, 0); }},
    {"cell table past the end", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.grid + 12, 1u << 30); }},
    {"cell count wrapping 64 bits", false, [](auto& i) {
         // Both counts are positive as signed 32-bit numbers, and their product is 2^61 + 8. At 8
         // bytes for a cell's slot that makes 2^64 + 64 bytes, which wraps to 64 in 64-bit
         // arithmetic and would look like a table of eight cells that fits.
         RoadDamagePatch32(i.roadMap, i.layout.grid + 8, 1073807362u);
         RoadDamagePatch32(i.roadMap, i.layout.grid + 12, 2147352580u);
     }},
    {"cell past the end", false, [](auto& i) { RoadDamagePatch64(i.roadMap, i.layout.grid + 16, 1ull << 40); }},
    {"cell inside the cell table", false, [](auto& i) { RoadDamagePatch64(i.roadMap, i.layout.grid + 16, 16); }},
    {"cell entries past the end", false, [](auto& i) { RoadDamagePatch32(i.roadMap, i.layout.cells.back(), 1u << 28); }},
    {"overlapping cells", false, [](auto& i) { RoadDamagePatch64(i.roadMap, i.layout.grid + 16, i.layout.firstCell + 16 - i.layout.grid); }},
    {"truncated details", true, [](auto& i) { i.details.resize(8); }},
    {"negative detail count", true, [](auto& i) { RoadDamagePatch32(i.details, 8, 0x80000000u); }},
    {"too many details", true, [](auto& i) { RoadDamagePatch32(i.details, 8, 50); }},
    {"detail without segments", true, [](auto& i) { i.details[i.layout.details[0] + 8] = 0; }},
    {"segment slots past the end", true, [](auto& i) { i.details[i.layout.details.back() + 8] = 250; }},
    {"segment past the end", true, [](auto& i) { RoadDamagePatch64(i.details, i.layout.details[0] + 16, 1ull << 33); }},
    {"segment over its slots", true, [](auto& i) { RoadDamagePatch64(i.details, i.layout.details[0] + 16, 8); }},
    {"segment pieces past the end", true, [](auto& i) { i.details[i.layout.segments.back()] = 0xFF; i.details[i.layout.segments.back() + 1] = 0xFF; }},
    {"name without terminator", true, [](auto& i) { i.details[i.layout.segments[0] + 18] = 0xFF; i.details[i.layout.segments[0] + 19] = 0xFF; }},
    {"area count past the end", true, [](auto& i) { i.details.resize(i.layout.areaCount + 2); }},
    {"area points past the end", true, [](auto& i) { i.details[i.layout.areas[0] + 8] = 200; }},
};

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class RoadMapDamageTest : public RoadNetworkTest, public testing::WithParamInterface<RoadMapDamageCase> {};

TEST_P(RoadMapDamageTest, IsRefusedAndLeavesTheMapEmpty)
{
    testsupport::RoadNetworkImages images = WriteRoadNetwork(testsupport::DividedJunctionNetwork());
    // The damage comes before the images are copied for binding, so cases that resize a vector
    // also shorten the size passed to the bind.
    GetParam().damage(images);
    BoundRoadImages bound(images);
    testsupport::StderrLog log;
    EXPECT_FALSE(Ai().BindRoadMap(bound.roadMap.data(), bound.roadMapSize, bound.details.data(), bound.detailsSize));
    std::string text = log.Stop();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    EXPECT_NE(text.find("ai/ai_road_map"), std::string::npos) << text;
    // The map must be empty for a damaged details image too, although the roadmap beside it is
    // intact: a refusal of either drops both.
    EXPECT_EQ(Ai().roadMapLoaded, 0);
    EXPECT_EQ(Map().RoadCount(), 0);
    EXPECT_EQ(Map().JunctionCount(), 0);
    EXPECT_EQ(Map().GetRoad(1), nullptr);
    EXPECT_EQ(Map().Grid(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, RoadMapDamageTest, testing::ValuesIn(kRoadMapDamageCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "NaN cell size" runs as NaN_cell_size.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Unlike the damage cases, one entry with a bad segment number does not refuse the image: the bind
// succeeds and the entry alone loses its road.
TEST_F(RoadMapBindTest, DropsCellEntriesNamingAMissingSegment)
{
    testsupport::RoadNetworkImages images = WriteRoadNetwork(testsupport::DeadEndNetwork());
    // The first non-empty cell's first entry names segment 3 of a one-segment road.
    uint32_t cell = 0;
    // The first byte of a cell is the low byte of its entry count, enough for the few entries of
    // this network. The assignment inside the condition runs for a non-empty cell only, so cell
    // stays 0 when none is found, which the assertion below catches.
    for (uint32_t c : images.layout.cells)
        if (images.roadMap[c] != 0 && (cell = c) != 0)
            break;
    ASSERT_NE(cell, 0u);
    RoadDamagePatch32(images.roadMap, cell + 16, 3);
    BoundRoadImages bound(images);
    ASSERT_TRUE(Ai().BindRoadMap(bound.roadMap.data(), bound.roadMapSize, bound.details.data(), bound.detailsSize));
    const auto* bytes = reinterpret_cast<const uint8_t*>(bound.roadMap.data());
    const auto* bad = reinterpret_cast<const AiRoadGridCell*>(bytes + cell);
    // The entry keeps its place in the list with a null road, so a search through a cell has to
    // skip such entries.
    EXPECT_EQ(bad->Entries()[0].road, nullptr);
}

TEST_F(RoadMapBindTest, UnalignedImageAndDetailsWithoutRoadmapAreRefused)
{
    testsupport::RoadNetworkImages images = WriteRoadNetwork(testsupport::DeadEndNetwork());
    // Whole 8-byte words make the start aligned, so adding 4 surely breaks the alignment. The two
    // extra words cover the shift and the rounded-down division: 100 bytes give 14 words, 112
    // bytes, and 104 are needed.
    std::vector<uint64_t> buffer(images.roadMap.size() / 8 + 2);
    auto* shifted = reinterpret_cast<uint8_t*>(buffer.data()) + 4;
    std::memcpy(shifted, images.roadMap.data(), images.roadMap.size());
    testsupport::StderrLog log;
    AiRoadMap map;
    EXPECT_FALSE(map.Load(shifted, uint32_t(images.roadMap.size())));
    BoundRoadImages bound(images);
    // These details are undamaged. They are refused because the failed Load left this map without
    // a roadmap, which has to be bound first.
    EXPECT_FALSE(map.LoadDetails(bound.details.data(), bound.detailsSize));
    EXPECT_NE(log.Stop().find("no roadmap bound"), std::string::npos);
}

} // namespace
