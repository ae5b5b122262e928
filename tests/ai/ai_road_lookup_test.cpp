// Nearest-road lookup through the grid, projection onto a road and the composite queries.
#include "road_network_fixture.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_path.h"
#include "player_data/saved_road_discovery.h"

namespace {

using testsupport::RoadNetworkSpec;
using testsupport::RoadSpec;
using testsupport::RoadVec3;

using RoadLookupTest = RoadNetworkTest;

TEST_F(RoadLookupTest, NearestRoadAndItsPosition)
{
    Bind(testsupport::GridNetwork(3, 3));
    // Road 1 runs from (100, 100) to (200, 100).
    AiVec4 p = AiPoint(130, 1, 104);
    EXPECT_EQ(Map().FindNearestRoad(p, true), Road(1));
    EXPECT_EQ(Map().FindNearestRoadAll(AiFrame::IdentityAt(p), true), Road(1));
    EXPECT_EQ(Map().FindNearestRoadInRadius(p, 10.0f), Road(1));
    AiRoadLocator locator;
    const AiLaneProfile* profile = nullptr;
    float distanceSq = 0.0f;
    ASSERT_TRUE(AiFindNearestRoadPos(p, &profile, &distanceSq, false, &locator));
    EXPECT_EQ(locator.position.road, Road(1));
    EXPECT_EQ(profile, Map().GetLaneProfile(1));
    EXPECT_NEAR(distanceSq, 16.0f, 1e-2f);
    EXPECT_NEAR(locator.frame.Position().x, 130.0f, 0.05f);
    // Projected with the identity rotation: oriented along +z or, for this road, +x.
    EXPECT_EQ(locator.position.forward, 1);
    EXPECT_EQ(locator.position.piece, 0);
    EXPECT_NEAR(locator.t, 0.6f, 1e-3f);
    // A frame facing -x takes the road backwards.
    AiFrame facing = AiFrame::IdentityAt(p);
    facing.row[2] = AiDirection(-1, 0, 0);
    AiFrame road;
    ASSERT_TRUE(AiFindNearestRoadFrame(facing, &road, nullptr, false));
    EXPECT_NEAR(road.Forward().x, -1.0f, 1e-4f);
    EXPECT_NEAR(road.Up().y, 1.0f, 1e-4f);
    AiFrame behind;
    AiGetRoadFrameBehind(p, &behind, 20.0f);
    EXPECT_NEAR(behind.Position().x, 110.0f, 0.1f);
    EXPECT_NEAR(behind.Position().y, 0.2f, 1e-3f);
}

TEST_F(RoadLookupTest, WithoutARoadmapTheCompositeQueriesFail)
{
    AiVec4 p = AiPoint(10, 2, 30);
    AiFrame frame;
    frame.row[0] = AiDirection(5, 5, 5);
    EXPECT_EQ(AiSnapToRoad(p, &frame, 0, false, true), 0);
    EXPECT_EQ(frame.Side().x, 1.0f);
    EXPECT_EQ(frame.Position().z, 30.0f);
    EXPECT_FALSE(AiFindNearestRoadPos(p, nullptr, nullptr, false, nullptr));
    EXPECT_FALSE(AiFindNearestRoadFrame(AiFrame::IdentityAt(p), &frame, nullptr, false));
    AiGetRoadFrameBehind(p, &frame, 10.0f);
    EXPECT_EQ(frame.Position().x, 10.0f);
    // Nor with the service but no road with geometry.
    RoadNetworkSpec spec = testsupport::DeadEndNetwork();
    for (RoadSpec& r : spec.roads)
        r.hasDetail = false;
    Bind(spec);
    EXPECT_EQ(Map().FindNearestRoadAll(AiFrame::IdentityAt(p), true), nullptr);
    EXPECT_EQ(Map().FindNearestRoad(p, true), nullptr);
    EXPECT_EQ(AiSnapToRoad(p, &frame, 0, false, true), 0);
}

TEST_F(RoadLookupTest, OnlyTheFirstNineNonEmptyCellsAreSearched)
{
    // Sixteen short roads, one in each cell (i, j) of a 4 x 4 block of 100 m cells.
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(1, 1)};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) {
            float x = 100.0f * float(i) + 40.0f, z = 100.0f * float(j) + 40.0f;
            spec.roads.push_back(testsupport::StraightRoad(0, 0, {x, 0, z}, {x + 20, 0, z}));
        }
    Bind(spec);
    // On the road of cell (3, 3): the first nine cells in x-then-z order end at (2, 0), and
    // the nearest road among them is the one of cell (1, 3).
    AiVec4 p = AiPoint(350, 0, 340);
    EXPECT_EQ(Map().FindNearestRoad(p, true), Road(8)); // road i * 4 + j + 1 of cell (i, j)
    EXPECT_EQ(Map().FindNearestRoadAll(AiFrame::IdentityAt(p), true), Road(16));
    const AiRoadGridCell* cells[20];
    EXPECT_EQ(Map().Grid()->CollectCells(cells, 20, AiPoint(-500, 0, -500), AiPoint(900, 0, 900)), 16);
    EXPECT_EQ(Map().Grid()->CollectCells(cells, 9, AiPoint(-500, 0, -500), AiPoint(900, 0, 900)), 9);
}

TEST_F(RoadLookupTest, FarPointsFallBackToTheScanOfAllRoads)
{
    Bind(testsupport::GridNetwork(2, 2));
    // More than 500 m from every knot of its window.
    AiVec4 p = AiPoint(150, 0, 900);
    EXPECT_EQ(Map().FindNearestRoad(p, true), Road(2)); // its middle knot (150, 200) is the nearest
    EXPECT_EQ(Map().FindNearestRoadInRadius(p, 100.0f), nullptr);
}

TEST_F(RoadLookupTest, KnotsFarBelowAndNearInHeightAreBothRefined)
{
    // Segment 0 runs 1 m below the query point 50 m either side of it; segment 1 climbs down
    // to a knot 5 m below and 3 m aside, the nearest knot of all.
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(50, 100)};
    RoadSpec road = testsupport::StraightRoad(1, 0, {50, 9, 100}, {150, 9, 100});
    road.segments.push_back(testsupport::StraightSegment({150, 9, 100}, {100, 5, 103}));
    road.segments.back().pieces.push_back({{90, 5, 103}, {60, 5, 103}, {50, 5, 103}, 0.0f});
    spec.roads.push_back(road);
    Bind(spec);
    AiRoadPos position;
    AiFrame frame;
    ASSERT_TRUE(AiProjectOntoRoad(AiFrame::IdentityAt(AiPoint(100, 10, 100)), &position, &frame, false,
                                  AiGetRoadPath(Road(1))));
    EXPECT_EQ(position.segment, 0);
    EXPECT_NEAR(frame.Position().y, 9.0f, 1e-3f);
    EXPECT_NEAR(frame.Position().x, 100.0f, 0.05f);
    // Without a knot within 2 m of height, the nearest knot alone is refined.
    ASSERT_TRUE(AiProjectOntoRoad(AiFrame::IdentityAt(AiPoint(100, 30, 103)), &position, &frame, false,
                                  AiGetRoadPath(Road(1))));
    EXPECT_EQ(position.segment, 1);
}

TEST_F(RoadLookupTest, SnapPlacesOnTheNearerDirection)
{
    Bind(testsupport::GridNetwork(3, 2));
    AiFrame frame;
    // South of road 1's centre line (z below 100): the backward lanes' side.
    EXPECT_EQ(AiSnapToRoad(AiPoint(150, 0, 97), &frame, 0, false, true), 2);
    EXPECT_NEAR(frame.Forward().x, -1.0f, 1e-4f);
    EXPECT_NEAR(frame.Position().z, 98.0f, 1e-3f);
    EXPECT_EQ(AiSnapToRoad(AiPoint(150, 0, 103), &frame, 1, false, false), 2);
    EXPECT_NEAR(frame.Forward().x, 1.0f, 1e-4f);
    EXPECT_NEAR(frame.Position().x, 130.0f, 0.1f); // backed off 20 m
}

TEST(RoadDiscoveryTest, WordsAccessAndGatedRoads)
{
    SavedRoadDiscovery record;
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 5, 0));
    record.MarkSegment(5, 64);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 6, 0)); // the same word
    record.MarkSegment(2599, 64);
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 2599, 64));
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(nullptr, 2599, 64)); // no record: no filter
    EXPECT_EQ(SavedRoadDiscovery::GetGatedArea(1109), 1);
    EXPECT_EQ(SavedRoadDiscovery::GetGatedArea(1193), 2);
    EXPECT_FALSE(SavedRoadDiscovery::IsRoadAccessible(1)); // no road network
}

} // namespace
