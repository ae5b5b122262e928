// The road-discovery record: its word layout, the gated roads, spot visits, the lengths of a
// writer-made map and the section.
#include "../ai/road_network_fixture.h"
#include "career_fixture.h"
#include "player_data/enciphered_block.h"
#include "player_data/saved_road_discovery.h"

namespace {

// Checks a record that keeps one 64-bit word for each of 2600 roads and one bit per segment. The
// tests mark segments through the record, then query it by road and segment, read its words back
// or compare the serialized section. Tests that need roads bind a generated map first, while the
// others work on the bare record. Both fixtures share the global career hooks and the save key in
// the environment, so what one test installs must be gone before the next begins.
class RoadDiscoveryTest : public CareerRecordTest {
protected:
    SavedRoadDiscovery record;
};

// The key is set before the record enciphers its words.
struct RoadDiscoveryKey {
    RoadDiscoveryKey()
    {
        // The refresh has to follow the change of the environment, here and in the destructor
        // below, for the key in use to match it.
        setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
        RefreshSaveKey();
    }
};

// Bases are constructed in the order they are listed, and members after them. With the key's base
// first, the key is in place before the network fixture and the record are built.
class RoadDiscoveryMapTest : private RoadDiscoveryKey, public RoadNetworkTest {
protected:
    ~RoadDiscoveryMapTest() override
    {
        // The gated-road test installs a hook that refers to one of its local variables. Resetting
        // the table here keeps that hook from outliving the variable.
        GetCareerHooks() = CareerTables{};
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
    }
    SavedRoadDiscovery record;
};

TEST_F(RoadDiscoveryTest, SegmentsSpillIntoTheFollowingRoadsWordsUpToTheLast)
{
    // Segment 64 is one full word past the road's own: 64 / 64 = 1 and 64 % 64 = 0, so it sets bit
    // 0 of word 7 + 1 = 8.
    record.MarkSegment(7, 64);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 8, 0));
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 7, 0));
    record.MarkSegment(2599, 64); // word 2600: not stored
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2599, 64));
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2600, 0));
    record.MarkAll();
    // Bit 63 of word 2599 is the last one stored. Segment 64 of that road would need word 2600, so
    // it stays undiscovered even after everything is marked.
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2599, 63));
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2599, 64));
}

TEST_F(RoadDiscoveryTest, ASpotEvaluatesTheAchievementsOnItsFirstVisitOnly)
{
    int evaluations = 0;
    GetCareerHooks().evaluateAchievements = [&](uint32_t mask) {
        EXPECT_EQ(mask, 7u);
        ++evaluations;
    };
    record.DiscoverSpotRoad(1, 0, 12, 3);
    // The repeated visit finds the segment already marked, so the count stays at 1.
    record.DiscoverSpotRoad(1, 0, 12, 3);
    EXPECT_EQ(evaluations, 1);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 12, 3));
    record.DiscoverSpotRoad(8, 6, 13, 0); // a kind this system does not discover
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 13, 0));
    EXPECT_EQ(evaluations, 1);
}

TEST_F(RoadDiscoveryTest, TheSectionKeepsTheEncipheredWords)
{
    record.MarkSegment(1, 0);
    record.MarkSegment(2599, 63);
    kaStore out;
    record.Write(out);
    const std::vector<uint8_t> bytes = Bytes(out);
    // An assertion that stops the test, because the next check indexes into these bytes.
    ASSERT_EQ(bytes.size(), 2600u * 8);
    // Word 1 is not stored plain.
    EXPECT_FALSE(bytes[8] == 0 && bytes[9] == 0 && bytes[10] == 0 && bytes[11] == 0 && bytes[15] == 1);
    SavedRoadDiscovery loaded;
    kaStore in;
    Load(in, bytes);
    loaded.Read(in);
    EXPECT_EQ(loaded.Word(1), 1u);
    EXPECT_EQ(loaded.Word(2599), uint64_t(1) << 63);
    EXPECT_EQ(loaded.Word(2), 0u);
}

TEST_F(RoadDiscoveryMapTest, GatedRoadsFollowTheirAreasFlags)
{
    testsupport::RoadNetworkSpec spec;
    // Road numbers start at 1, so 1200 roads make 1 to 1200 valid, with 0 and 1201 just outside.
    // The gated numbers tested below need a map this long.
    for (uint32_t i = 0; i < 1200; ++i)
        spec.roads.push_back(testsupport::StraightRoad(0, 0, {0, 0, float(i)}, {10, 0, float(i)}));
    Bind(spec);
    EXPECT_TRUE(SavedRoadDiscovery::IsRoadAccessible(1));
    EXPECT_FALSE(SavedRoadDiscovery::IsRoadAccessible(0));
    EXPECT_FALSE(SavedRoadDiscovery::IsRoadAccessible(1201));
    EXPECT_FALSE(SavedRoadDiscovery::IsRoadAccessible(1109)); // no achievements: closed
    bool raceway = false;
    // The hook reads the flag by reference, so changing it later takes effect without installing
    // the hook again.
    GetCareerHooks().roadAreaOpen = [&](int32_t area) { return area == 1 ? raceway : true; };
    EXPECT_FALSE(SavedRoadDiscovery::IsRoadAccessible(1068));
    EXPECT_TRUE(SavedRoadDiscovery::IsRoadAccessible(1192));
    raceway = true;
    EXPECT_TRUE(SavedRoadDiscovery::IsRoadAccessible(1109));
}

TEST_F(RoadDiscoveryMapTest, RoadLengthsOfAllAndOfTheDiscoveredSegments)
{
    testsupport::RoadNetworkSpec spec;
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {0, 0, 0}, {100, 0, 0}));
    testsupport::RoadSpec two;
    two.segments.push_back(testsupport::StraightSegment({0, 0, 50}, {30, 0, 50}));
    two.segments.push_back(testsupport::StraightSegment({30, 0, 50}, {70, 0, 50}, 2));
    spec.roads.push_back(two);
    Bind(spec);
    // Road 1 gives 100 and road 2 gives 30 + 40, so all roads make 170.
    EXPECT_NEAR(record.GetRoadLength(Map(), true), 170.0f, 0.5f);
    EXPECT_NEAR(record.GetRoadLength(Map(), false), 0.0f, 1e-3f);
    // Segment 1 of road 2 runs from x = 30 to x = 70, which alone makes the 40 expected next.
    record.MarkSegment(2, 1);
    EXPECT_NEAR(record.GetRoadLength(Map(), false), 40.0f, 0.5f);
    // The car on road 1, mid-stretch: its one segment; off the road nothing.
    record.MarkCurrentRoad(3, 1, 0.2f, 0.4f);
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 1, 0));
    record.MarkCurrentRoad(1, 1, 0.2f, 0.4f);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 1, 0));
    record.MarkCurrentRoad(1, 2, 0.0f, 0.2f); // the first of road 2's segments
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2, 0));
}

} // namespace
