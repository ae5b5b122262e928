// The roadmap upgrader: the level bank's two 32-bit road-network streams into the images the
// road map binds, and every refusal of a damaged stream.
#include "ai/roadmap_upgrader.h"

#include "ai/gs_ai.h"
#include "support/byte_writer.h"
#include "support/log_capture.h"
#include "support/roadmap_stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PatchStreamU16;
using testsupport::PatchStreamU32;

// The result of one upgrade. A null block means the stream was refused, and the log then holds the
// reason.
struct UpgradedStream {
    std::unique_ptr<uint8_t[]> block;
    size_t size = 0;
    std::string log;

    // Gives an empty vector for a refused stream, so comparing bytes needs no null check.
    std::vector<uint8_t> Bytes() const { return block ? std::vector<uint8_t>(block.get(), block.get() + size) : std::vector<uint8_t>{}; }
};

UpgradedStream UpgradeRoadmapStream(const std::vector<uint8_t>& stream)
{
    UpgradedStream out;
    // Capture has to start before the upgrade and stop after it, so the log holds just the lines
    // of this one call.
    testsupport::StderrLog log;
    out.block.reset(RoadmapUpgrader::UpgradeRoadmap(stream.data(), stream.size(), &out.size));
    out.log = log.Stop();
    return out;
}

// Works as the function above does, for the details stream.
UpgradedStream UpgradeDetailsStream(const std::vector<uint8_t>& stream)
{
    UpgradedStream out;
    testsupport::StderrLog log;
    out.block.reset(RoadmapUpgrader::UpgradeRoadDetails(stream.data(), stream.size(), &out.size));
    out.log = log.Stop();
    return out;
}

// Reads by copying, since the offset need not be aligned for a 64-bit value. The caller must have
// checked that the block is not null.
uint64_t UpgradedSlot(const UpgradedStream& s, size_t at)
{
    uint64_t v;
    std::memcpy(&v, s.block.get() + at, 8);
    return v;
}

uint32_t UpgradedU32(const UpgradedStream& s, size_t at)
{
    uint32_t v;
    std::memcpy(&v, s.block.get() + at, 4);
    return v;
}

// Binds two upgraded images (8-byte aligned copies kept alive) and answers the service.
struct UpgradedBinding {
    // Declared before the service, so they are destroyed after it and outlive the map bound to
    // them.
    std::vector<uint64_t> roadMap, details;
    std::unique_ptr<GSAI> ai = std::make_unique<GSAI>();
    bool bound = false;

    UpgradedBinding(const UpgradedStream& map, const UpgradedStream& detail)
    {
        // Dividing and adding one leaves room for a partial last word: 17 bytes take 3 words. The
        // bind call gets the true byte size, not this padded one.
        roadMap.resize(map.size / 8 + 1);
        details.resize(detail.size / 8 + 1);
        std::memcpy(roadMap.data(), map.block.get(), map.size);
        std::memcpy(details.data(), detail.block.get(), detail.size);
        ai->Install();
        bound = ai->BindRoadMap(roadMap.data(), uint32_t(map.size), details.data(), uint32_t(detail.size));
    }
};

} // namespace

TEST(RoadmapUpgrader, RetailStreamsBecomeTheImagesTheRoadMapBinds)
{
    const testsupport::RoadNetworkSpec networks[] = {testsupport::GridNetwork(3, 3), testsupport::TurnNetwork(2)};
    for (const testsupport::RoadNetworkSpec& spec : networks) {
        // The images are the expected answer. The streams are made from them, so upgrading must
        // lead back to the same bytes.
        const testsupport::RoadNetworkImages images = testsupport::WriteRoadNetwork(spec);
        const testsupport::RoadmapStreams streams = testsupport::WriteRoadmapStreams(images);
        const UpgradedStream map = UpgradeRoadmapStream(streams.roadMap);
        const UpgradedStream details = UpgradeDetailsStream(streams.details);
        // Must stop the test here, because the binding below copies from both blocks.
        ASSERT_TRUE(map.block && details.block) << map.log << details.log;
        EXPECT_EQ(map.log, "");
        EXPECT_EQ(details.log, "");
        // Wider than the streams, and the converted images to the byte.
        EXPECT_GT(map.size, streams.roadMap.size());
        EXPECT_EQ(map.Bytes(), images.roadMap);
        EXPECT_EQ(details.Bytes(), images.details);

        UpgradedBinding binding(map, details);
        ASSERT_TRUE(binding.bound);
        const AiRoadMap& roads = binding.ai->roadMap;
        ASSERT_EQ(roads.RoadCount(), int32_t(spec.roads.size()));
        ASSERT_EQ(roads.JunctionCount(), int32_t(spec.junctions.size()));
        // Ids start at 1 while the spec's list starts at 0, hence the id - 1 below.
        for (uint32_t id = 1; id <= spec.roads.size(); ++id) {
            const AiRoad* road = roads.GetRoad(id);
            ASSERT_NE(road, nullptr) << id;
            const testsupport::RoadSpec& rs = spec.roads[id - 1];
            // An end without a junction is a null pointer on the road and 0 in the spec.
            EXPECT_EQ(road->start ? road->start->id : 0u, rs.startJunction) << id;
            EXPECT_EQ(road->end ? road->end->id : 0u, rs.endJunction) << id;
            ASSERT_EQ(road->SegmentCount(), int32_t(rs.segments.size())) << id;
            const AiRoadSegment* segment = road->FirstSegment();
            // Neighbouring cubic pieces share an end point, so each adds 3 points to the first
            // one: two pieces have 7.
            EXPECT_EQ(segment->controlPointCount, 3 * rs.segments[0].pieces.size() + 1) << id;
            EXPECT_EQ(segment->knot0[0], rs.segments[0].knot0.x) << id;
            EXPECT_EQ(segment->knot0[2], rs.segments[0].knot0.z) << id;
        }
    }
}

TEST(RoadmapUpgrader, DamagedStreamsAreRefusedWithTheirOneLine)
{
    // The layout gives the byte positions of the parts inside the good streams, so the cases can
    // damage one field without working out offsets by hand.
    const testsupport::RoadmapStreams good = testsupport::WriteRoadmapStreams(testsupport::GridNetwork(2, 2));
    const testsupport::RoadmapStreamLayout& at = good.layout;
    struct Case {
        const char* what;
        bool details;
        std::vector<uint8_t> stream;
        std::string line;
    };
    // Damages a copy, so every case starts from the same good stream and has a single fault.
    auto map = [&](auto damage) {
        std::vector<uint8_t> s = good.roadMap;
        damage(s);
        return s;
    };
    auto details = [&](auto damage) {
        std::vector<uint8_t> s = good.details;
        damage(s);
        return s;
    };
    // Most cases sit right at a limit: 43 bytes is one short of the 44-byte header, and the entity
    // array is placed one byte past the end. Others use values that turn negative or wrap in
    // 32-bit arithmetic, where a careless size check would let them pass.
    const Case cases[] = {
        {"43 bytes", false, std::vector<uint8_t>(good.roadMap.begin(), good.roadMap.begin() + 43),
         "Roadmap stream is too small"},
        {"negative junction count", false, map([](auto& s) { PatchStreamU32(s, 8, 0xFFFFFFFFu); }),
         "Invalid roadmap header"},
        {"negative road count", false, map([](auto& s) { PatchStreamU32(s, 12, 0x80000000u); }),
         "Invalid roadmap header"},
        {"speed limits past the end", false, map([](auto& s) { PatchStreamU32(s, 40, 0x3FFFFFFFu); }),
         "Truncated roadmap speed limits"},
        {"a junction listing more roads than there are bytes", false,
         map([&](auto& s) { s[at.junctions.back() + 8] = 255; }), "Truncated roadmap junction 3"},
        {"more junctions than the stream holds", false, map([](auto& s) { PatchStreamU32(s, 8, 100000); }),
         "Truncated roadmap junction"},
        {"a road table past the end", false, map([](auto& s) { PatchStreamU32(s, 12, 0x7FFFFFFFu); }),
         "Truncated roadmap road table"},
        {"section A inside the road table", false, map([&](auto& s) { PatchStreamU32(s, 24, at.roadTable - 24); }),
         "Unexpected roadmap section order"},
        {"the entity array past the end", false,
         map([&](auto& s) { PatchStreamU32(s, 32, uint32_t(s.size()) - 36 + 1); }), "Unexpected roadmap section order"},
        {"an offset that wraps 32 bits", false, map([](auto& s) { PatchStreamU32(s, 32, 0xFFFFFFF0u); }),
         "Unexpected roadmap section order"},
        {"a grid of more cells than bytes", false,
         map([&](auto& s) { PatchStreamU32(s, at.entityArray + 8, 0x40000000u); }), "Invalid roadmap entity array"},
        {"a grid whose cell count wraps 32 bits", false,
         map([&](auto& s) {
             // 0x10000 times 0x10000 is 2 to the power of 32, which is 0 in 32 bits. A check in
             // that width would take the grid for an empty one.
             PatchStreamU32(s, at.entityArray + 8, 0x10000);
             PatchStreamU32(s, at.entityArray + 12, 0x10000);
         }),
         "Invalid roadmap entity array"},
        {"a negative grid size", false, map([&](auto& s) { PatchStreamU32(s, at.entityArray + 12, 0xFFFFFFFFu); }),
         "Invalid roadmap entity array"},
        {"a cell list inside the offset table", false, map([&](auto& s) { PatchStreamU32(s, at.cellTable, 16); }),
         "Invalid roadmap entity array"},
        {"a cell list claiming more entries than bytes", false,
         map([&](auto& s) { PatchStreamU32(s, at.cellLists.back(), 0x20000000u); }), "Invalid roadmap entity array"},
        {"11 bytes of details", true, std::vector<uint8_t>(good.details.begin(), good.details.begin() + 11),
         "Road details stream is too small"},
        {"more details than the stream holds", true, details([](auto& s) { PatchStreamU32(s, 8, 1000); }),
         "Truncated road detail"},
        {"a detail of no entity", true, details([&](auto& s) { s[at.details[0] + 8] = 0; }), "Invalid road detail 0"},
        {"an entity table past the end", true,
         details([&](auto& s) {
             // The entity offsets start 12 bytes into a detail, so ending the stream at 14 leaves
             // only half of the first one.
             s.resize(at.details.back() + 14);
         }),
         "Invalid road detail 3"},
        {"an entity offset past the end", true,
         details([&](auto& s) { PatchStreamU32(s, at.details[1] + 12, 0xFFFFFF00u); }), "Truncated road detail 1 entity 0"},
        {"an entity longer than the stream", true,
         details([&](auto& s) { PatchStreamU16(s, at.entities.back()[0], 0xFFFF); }),
         "Truncated road detail 3 entity 0"},
    };
    for (const Case& c : cases) {
        const UpgradedStream result = c.details ? UpgradeDetailsStream(c.stream) : UpgradeRoadmapStream(c.stream);
        // A refusal hands back neither a block nor a size.
        EXPECT_EQ(result.block, nullptr) << c.what;
        EXPECT_EQ(result.size, 0u) << c.what;
        EXPECT_NE(result.log.find("[ERROR] ai/roadmap_upgrader.cpp:"), std::string::npos) << c.what << ": " << result.log;
        // The expected text may be just the start of the message: the case with too many junctions
        // leaves out the index.
        EXPECT_NE(result.log.find(" >> " + c.line), std::string::npos) << c.what << ": " << result.log;
        // One line break means the upgrader stops at the first fault and does not report others
        // that follow from it.
        EXPECT_EQ(std::count(result.log.begin(), result.log.end(), '\n'), 1) << c.what << ": " << result.log;
    }
}

TEST(RoadmapUpgrader, TheSmallestRoadmapAndTheGridsEdgeCases)
{
    // 44 bytes: the entity array would start at the road table's end and needs 16 bytes.
    std::vector<uint8_t> header(44, 0);
    // Each offset counts from a place near its own field: 24 + 20, 32 + 12 and 36 + 8 all give 44,
    // the end of the header.
    PatchStreamU32(header, 24, 44 - 24); // sections A and B empty, at the road table's end
    PatchStreamU32(header, 28, 44 - 32);
    PatchStreamU32(header, 32, 44 - 36);
    EXPECT_NE(UpgradeRoadmapStream(header).log.find("Invalid roadmap entity array"), std::string::npos);

    // An empty grid: its head, then the rest of the stream.
    std::vector<uint8_t> empty = header;
    // 44 bytes of header, 16 of grid head and 3 trailing bytes, which get values of their own to
    // show where they are copied to.
    empty.resize(60 + 3, 0);
    PatchStreamU32(empty, 44 + 8, 0);
    empty[60] = 0xA1, empty[61] = 0xA2, empty[62] = 0xA3;
    const UpgradedStream bare = UpgradeRoadmapStream(empty);
    ASSERT_NE(bare.block, nullptr) << bare.log;
    // The header grows from 44 to 48 bytes, while the grid head stays at 16 and the 3 trailing
    // bytes follow unchanged.
    EXPECT_EQ(bare.size, 48u + 16u + 3u);
    EXPECT_EQ(UpgradedU32(bare, 32) + 36, 48u);
    EXPECT_EQ(bare.block[64], 0xA1);

    // Cells listed 2, 1, 2 (offsets descending, one shared): two lists, in ascending order.
    std::vector<uint8_t> grid = header;
    testsupport::ByteWriter w;
    w.Zeros(8).U32LE(3).U32LE(1);            // E: head, d = 3, e = 1
    // Offsets count from the grid head: 16 bytes of head and three 4-byte cells put the first list
    // at 28. Its count and one 8-byte entry take 12 bytes, so the second starts at 40.
    const uint32_t first = 16 + 12, second = first + 4 + 8;
    w.U32LE(second).U32LE(first).U32LE(second);
    w.U32LE(1).U32LE(7).U32LE(0xFFFFFFFFu);  // the list at `first`: road 7, value -1
    // Two entries: road 8 with value 5, road 9 with value 6.
    w.U32LE(2).U32LE(8).U32LE(5).U32LE(9).U32LE(6);
    grid.insert(grid.end(), w.bytes.begin(), w.bytes.end());
    const UpgradedStream shared = UpgradeRoadmapStream(grid);
    ASSERT_NE(shared.block, nullptr) << shared.log;
    const size_t x = UpgradedU32(shared, 32) + 36;
    // The cell offsets widen to 8 bytes each and start right after the 16-byte head.
    const uint64_t slots[3] = {UpgradedSlot(shared, x + 16), UpgradedSlot(shared, x + 24), UpgradedSlot(shared, x + 32)};
    // A list shared by two cells is written once, and both cells point at it.
    EXPECT_EQ(slots[0], slots[2]);
    EXPECT_EQ(slots[1], 40u); // the first list in the stream comes first, after the three slots
    // In the output a list has an 8-byte count and 16 bytes per entry, so the second list starts
    // at 40 + 24 = 64.
    EXPECT_EQ(slots[0], 40u + 8 + 16);
    EXPECT_EQ(UpgradedU32(shared, x + 40), 1u);
    EXPECT_EQ(UpgradedSlot(shared, x + 48), 7u);
    // The value keeps its 32 bits and is not widened with the road id before it.
    EXPECT_EQ(UpgradedU32(shared, x + 56), 0xFFFFFFFFu);
    EXPECT_EQ(UpgradedU32(shared, x + slots[0]), 2u);
    // The second entry of the list: 8 bytes of count and 16 of the first entry come before it.
    EXPECT_EQ(UpgradedSlot(shared, x + slots[0] + 24), 9u);
    // The list of two ends the output: 8 + 2 * 16 bytes after its start, with no second copy for
    // the third cell.
    EXPECT_EQ(shared.size, x + slots[0] + 8 + 32);

    // A list overlapping the one before it fails the roadmap.
    std::vector<uint8_t> overlap = grid;
    // Moves the first cell's list to 32, inside the list that occupies 28 to 40.
    PatchStreamU32(overlap, 44 + 16, first + 4);
    EXPECT_NE(UpgradeRoadmapStream(overlap).log.find("Invalid roadmap entity array"), std::string::npos);
}

TEST(RoadmapUpgrader, EntitySizesFollowTheirControlPointWord)
{
    struct Case {
        uint16_t word;
        size_t in, out;
    };
    // Up to a word of 4 the size stays at 76 bytes, and each 3 more add 40: 7 gives 116 and 10
    // gives 156. The output is 12 bytes longer in each case.
    const Case cases[] = {{0, 76, 88}, {1, 76, 88}, {2, 76, 88}, {3, 76, 88}, {4, 76, 88}, {7, 116, 128}, {10, 156, 168}};
    for (const Case& c : cases) {
        // One detail of two entities, the second right after the first, then 4 bytes of extras.
        testsupport::ByteWriter w;
        w.Zeros(8).U32LE(1);
        // The detail's head is 12 bytes and the two offsets take 8, so the first entity starts at
        // 20, counted from the detail.
        w.U32LE(0x11).U32LE(5).U8(2).Zeros(3).U32LE(20).U32LE(uint32_t(20 + c.in));
        for (int entity = 0; entity < 2; ++entity) {
            const size_t start = w.Size();
            w.U16LE(c.word).U8(3).U8(0).U32LE(9);
            // Each filler byte holds its own offset in the entity, so a byte found in the output
            // tells which input position it came from.
            for (size_t b = 8; b < c.in; ++b)
                w.U8(uint8_t(b));
            ASSERT_EQ(w.Size() - start, c.in);
        }
        w.U32LE(0);
        const UpgradedStream out = UpgradeDetailsStream(w.bytes);
        ASSERT_NE(out.block, nullptr) << c.word << ": " << out.log;
        // The stream's 12-byte head becomes 16 bytes in the image.
        const size_t detail = 16;
        // Two 8-byte entity slots at 16 and 24 put the first entity at 32. The second follows
        // directly, at the converted size.
        EXPECT_EQ(UpgradedSlot(out, detail + 16), 32u) << c.word;
        EXPECT_EQ(UpgradedSlot(out, detail + 24), 32u + c.out) << c.word;
        const size_t entity = detail + 32;
        // The 32-bit value at input offset 4 becomes a 64-bit one at 8, which moves what follows
        // by 8 bytes.
        EXPECT_EQ(UpgradedSlot(out, entity + 8), 9u) << c.word;
        EXPECT_EQ(out.block[entity + 16], 8) << c.word; // input bytes 8 on at 16
        EXPECT_EQ(out.block[entity + 28], 20) << c.word; // input 20 on at 28
        // Four zero bytes are put in at 44, so the records after them move by 12 in total, from 36
        // to 48.
        EXPECT_EQ(UpgradedU32(out, entity + 44), 0u) << c.word;
        EXPECT_EQ(out.block[entity + 48], 36) << c.word; // the records from input 36 at 48
        // The detail's 32 bytes, both entities and the 4 bytes of extras, which are copied at
        // their old size.
        EXPECT_EQ(out.size, detail + 32 + 2 * c.out + 4) << c.word;
        // Cut one byte short, the second entity is refused.
        std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.end() - 5);
        EXPECT_NE(UpgradeDetailsStream(cut).log.find("Truncated road detail 0 entity 1"), std::string::npos) << c.word;
    }
}
