// Junction queries: headings, opposite roads, turn kinds, lane permissions, highway kinds, areas.
#include "road_network_fixture.h"

namespace {

using testsupport::RoadNetworkSpec;
using testsupport::RoadSpec;

using JunctionQueryTest = RoadNetworkTest;

TEST(JunctionTurnAngleTest, AngleRuleWithoutARoadStraightAcross)
{
    struct Case {
        float e;
        int32_t kind;
    };
    for (Case c : {Case{0, kAiTurnNone}, Case{90, kAiTurnRight}, Case{145, kAiTurnRight}, Case{146, kAiTurnStraight},
                   Case{215, kAiTurnStraight}, Case{216, kAiTurnLeft}})
        EXPECT_EQ(AiTurnKindFromAngle(c.e, 90.0f, false), c.kind) << c.e;
    // With a road within 5 degrees of straight across, it alone is straight on.
    EXPECT_EQ(AiTurnKindFromAngle(176.0f, 176.0f, true), kAiTurnStraight);
    EXPECT_EQ(AiTurnKindFromAngle(150.0f, 176.0f, false), kAiTurnRight);
    EXPECT_EQ(AiTurnKindFromAngle(200.0f, 176.0f, false), kAiTurnLeft);
}

TEST_F(JunctionQueryTest, FourWayJunctionHeadingsTurnsAndNeighbours)
{
    Bind(testsupport::GridNetwork(3, 3));
    const AiJunction* centre = Junction(5); // slots: road 3 (from the west), 4 (east), 8 (south), 11 (north)
    ASSERT_EQ(centre->slotCount, 4);
    EXPECT_EQ(centre->GetRoadHeading(0), 270.0f);
    EXPECT_EQ(centre->GetRoadHeading(1), 90.0f);
    EXPECT_EQ(centre->GetRoadHeading(2), 180.0f);
    EXPECT_EQ(centre->GetRoadHeading(3), 0.0f);
    EXPECT_EQ(centre->GetRoadHeading(-4), 270.0f); // clamped slots
    EXPECT_EQ(centre->GetRoadHeading(40), 0.0f);
    float angle = -1.0f;
    EXPECT_EQ(centre->FindOppositeRoad(0, &angle), 1);
    EXPECT_EQ(angle, 180.0f);
    EXPECT_EQ(centre->GetTurnKind(0, 1, nullptr), kAiTurnStraight);
    // Heading grows from +z towards +x: arriving eastbound, +z is to the right.
    EXPECT_EQ(centre->GetTurnKind(0, 3, nullptr), kAiTurnRight);
    EXPECT_EQ(centre->GetTurnKind(0, 2, nullptr), kAiTurnLeft);
    EXPECT_EQ(centre->GetTurnKind(0, 0, nullptr), kAiTurnNone);
    EXPECT_EQ(centre->GetNeighbour(0), Junction(4));
    EXPECT_EQ(centre->GetNeighbour(3), Junction(8));
    EXPECT_EQ(centre->GetRoadIndex(Road(8)), 2);
    EXPECT_EQ(centre->GetRoadIndex(Road(1)), 0);
    EXPECT_EQ(centre->GetRoadIndex(nullptr), -1);
    // A junction of one road has nothing across.
    Bind(testsupport::DeadEndNetwork());
    EXPECT_EQ(Junction(1)->FindOppositeRoad(0, &angle), -1);
    EXPECT_EQ(angle, 0.0f);
}

TEST_F(JunctionQueryTest, LaneUseTableAllowsTurns)
{
    RoadNetworkSpec spec = testsupport::GridNetwork(3, 3);
    // Road 3 arrives at junction 5 (its end) on one forward lane: lane-use entry E + S - 1 = 1.
    spec.roads[2].laneUse[1] = 3; // left and straight on
    Bind(spec);
    const AiJunction* centre = Junction(5);
    EXPECT_FALSE(centre->CanTurn(0, 3)); // right
    EXPECT_TRUE(centre->CanTurn(0, 1));
    EXPECT_TRUE(centre->CanTurn(0, 2));
    EXPECT_TRUE(centre->CanTurn(1, 2)); // a lane byte of 0 allows all three
    // No lane arriving from a one-way road: no turn at all.
    spec.roads[2].segments[0].forwardLanes = 0;
    Bind(spec);
    EXPECT_FALSE(Junction(5)->CanTurn(0, 1));
}

TEST_F(JunctionQueryTest, HighwayMergeSplitAndNonHighway)
{
    auto network = [](bool split, float sideX) {
        RoadNetworkSpec spec;
        spec.junctions = {testsupport::JunctionAt(200, 200), testsupport::JunctionAt(200, 100),
                          testsupport::JunctionAt(sideX, 100), testsupport::JunctionAt(200, 300)};
        RoadSpec a = testsupport::StraightRoad(2, 1, {200, 0, 100}, {200, 0, 200});
        RoadSpec b = testsupport::StraightRoad(3, 1, {sideX, 0, 100}, {200, 0, 200});
        RoadSpec c = testsupport::StraightRoad(1, 4, {200, 0, 200}, {200, 0, 300});
        for (RoadSpec* r : {&a, &b, &c})
            r->segments[0].backwardLanes = 0;
        if (split) { // reverse the flow: every road one-way the other way
            for (RoadSpec* r : {&a, &b, &c}) {
                r->segments[0].backwardLanes = 1;
                r->segments[0].forwardLanes = 0;
            }
        }
        spec.roads = {a, b, c};
        return spec;
    };
    AiHighwayJunctionInfo info;
    Bind(network(false, 170));
    Junction(1)->ClassifyMerge(&info, 2);
    EXPECT_EQ(info.kind, 3); // two incoming, not symmetric: an entry
    EXPECT_EQ(info.singleRoad, 2);
    EXPECT_EQ(info.queriedRoad, 1);
    EXPECT_STREQ(AiHighwayJunctionName(info.kind), "Highway entry");
    Bind(network(true, 170));
    Junction(1)->ClassifyMerge(&info, 1);
    EXPECT_EQ(info.kind, 4);
    // Diverging by more than 45 degrees and not symmetric: not a highway junction.
    Bind(network(false, 20));
    Junction(1)->ClassifyMerge(&info, 1);
    EXPECT_EQ(info.kind, 0);
}

TEST_F(JunctionQueryTest, DividedAreaTests)
{
    Bind(testsupport::DividedJunctionNetwork());
    const AiJunction* d = Junction(2);
    // The line runs from (190, 100) to (210, 100): larger z lies on the left.
    EXPECT_TRUE(d->IsRightOfDivider(200, 95));
    EXPECT_FALSE(d->IsRightOfDivider(200, 105));
    EXPECT_TRUE(d->IsPointInArea(200, 105));
    EXPECT_TRUE(d->IsPointInArea(200, 95)); // the second polygon on the right
    EXPECT_FALSE(d->IsPointInArea(230, 105));
    EXPECT_FALSE(Junction(1)->IsPointInArea(100, 100)); // no area
    EXPECT_TRUE(d->AreaStraddlesCircle(200, 100, 120.0f));
    EXPECT_FALSE(d->AreaStraddlesCircle(200, 100, 1000.0f));
    float distance = -1.0f;
    AiVec4 closest;
    ASSERT_TRUE(d->ClosestAreaEdgePoint(AiPoint(200, 0, 113), 5.0f, &distance, &closest));
    EXPECT_NEAR(distance, 3.0f, 1e-5f);
    EXPECT_NEAR(closest.z, 110.0f, 1e-5f);
    EXPECT_FALSE(d->ClosestAreaEdgePoint(AiPoint(200, 0, 150), 5.0f, &distance, &closest));
    EXPECT_FLOAT_EQ(distance, 5.0f);
    distance = -1.0f;
    EXPECT_FALSE(Junction(1)->ClosestAreaEdgePoint(AiPoint(100, 0, 100), 5.0f, &distance, nullptr));
    EXPECT_EQ(distance, -1.0f);
}

} // namespace
