// Route search over the junction graph and the reach search.
#include "road_network_fixture.h"

#include "ai/ai_road_path.h"

#include <vector>

namespace {

using testsupport::RoadNetworkSpec;

using RouteSearchTest = RoadNetworkTest;

// Grid of 3 x 3 junctions (ids j * 3 + i + 1), horizontal roads 1-6, vertical roads 7-12.
class RouteSearchGridTest : public RoadNetworkTest {
protected:
    RouteSearchGridTest() { Bind(testsupport::GridNetwork(3, 3)); }

    int32_t Find(const AiRoadPos& start, const AiRoadPos& goal, bool forwardOnly = false)
    {
        AiRouteSearchContext& c = Ai().routeSearch;
        c.ReleaseResult();
        c.forwardOnly = forwardOnly;
        c.start.Set(start, 0);
        c.goal.Set(goal, 0);
        return c.FindRoute();
    }
    // Node ids from the goal back to the start.
    std::vector<int32_t> Chain()
    {
        std::vector<int32_t> ids;
        for (const AiRouteSearchNode* n = Ai().routeSearch.LastPopped(); n; n = n->parent)
            ids.push_back(n->nodeId);
        return ids;
    }
};

TEST_F(RouteSearchGridTest, TurnCostsAtAJunction)
{
    AiRouteSearchContext& c = Ai().routeSearch;
    ASSERT_TRUE(c.BindMap());
    // Junction 5 reached from junction 4 over road 3 (slot 0 of junction 4).
    AiRouteSearchNode from, at;
    from.nodeId = 4;
    at.nodeId = 5;
    at.parent = &from;
    at.edgeIndex = 0;
    uint32_t side = 9;
    // Junction 5's slots: road 3 (back west), 4 (straight on), 8 (to the south), 11 (north).
    EXPECT_EQ(c.EdgeCost(&at, 1, 6, &side), 100);
    EXPECT_EQ(side, 0u);
    EXPECT_EQ(c.EdgeCost(&at, 2, 2, &side), 150);
    EXPECT_EQ(c.EdgeCost(&at, 3, 8, &side), 150);
    EXPECT_EQ(c.EdgeCost(&at, 0, 4, &side), 200);
    EXPECT_EQ(c.EdgeCost(&at, 1, 8, &side), -1); // road 4 does not reach junction 8
    EXPECT_EQ(c.Neighbour(&at, 3), 8);
    EXPECT_EQ(c.EdgeCount(&at), 4);
}

TEST_F(RouteSearchGridTest, SameRoadCostsTheGapOrATurnAround)
{
    AiRoadPos near{Road(1), 0, 0, 1, 0.4f}; // 20 m along
    AiRoadPos far{Road(1), 0, 1, 1, 0.6f};  // 80 m along
    ASSERT_EQ(Find(near, far), 3);
    EXPECT_EQ(Ai().routeSearch.LastPopped()->g, 60);
    EXPECT_EQ(Chain(), (std::vector<int32_t>{-2, -1}));
    // Behind: driving backwards is the gap; forward only, turning around costs 250 more.
    ASSERT_EQ(Find(far, near), 3);
    EXPECT_EQ(Ai().routeSearch.LastPopped()->g, 60);
    ASSERT_EQ(Find(far, near, true), 3);
    EXPECT_GE(Ai().routeSearch.LastPopped()->g, 60 + 250);
    // The goal given in the other direction is the same place.
    AiRoadPos mirrored = far;
    mirrored.Reverse();
    ASSERT_EQ(Find(near, mirrored), 3);
    EXPECT_EQ(Ai().routeSearch.LastPopped()->g, 60);
}

TEST_F(RouteSearchGridTest, AcrossTheGridAndDeterministic)
{
    AiRoadPos start{Road(1), 0, 0, 1, 0.5f}; // 25 m along road 1, eastbound
    AiRoadPos goal{Road(12), 0, 1, 1, 0.0f};  // 50 m up road 12 (junction 6 to 9)
    ASSERT_EQ(Find(start, goal), 3);
    const int32_t cost = Ai().routeSearch.LastPopped()->g;
    // 75 + 100 + 100 + 50 with one right-angle turn at junction 3.
    EXPECT_EQ(cost, 75 + 100 + 100 + 50 + 50);
    std::vector<int32_t> chain = Chain();
    EXPECT_EQ(chain, (std::vector<int32_t>{-2, 6, 3, 2, -1}));
    ASSERT_EQ(Find(start, goal), 3);
    EXPECT_EQ(Chain(), chain);
    EXPECT_EQ(Ai().routeSearch.LastPopped()->g, cost);
    EXPECT_GT(Ai().routeSearch.ExpandedCount(), 0);
}

TEST_F(RouteSearchGridTest, MissingOrClosedEndsAndTheNodePool)
{
    AiRoadPos start{Road(1), 0, 0, 1, 0.5f};
    EXPECT_EQ(Find(start, AiRoadPos::Empty()), 1);
    // A search needing more nodes than are free runs out.
    AiRouteNodePool& pool = Ai().routeNodePool;
    std::vector<AiRouteSearchNode*> held;
    while (pool.searchNodes.FreeCount() > 3)
        held.push_back(pool.searchNodes.Take());
    EXPECT_EQ(Find(start, AiRoadPos{Road(6), 0, 0, 1, 0.5f}), 2);
    Ai().routeSearch.ReleaseResult();
    EXPECT_EQ(pool.searchNodes.FreeCount(), 3);
    for (AiRouteSearchNode* n : held)
        pool.searchNodes.Give(n);
    EXPECT_EQ(pool.searchNodes.FreeCount(), GSAI::kSearchNodes);
    EXPECT_EQ(Find(start, AiRoadPos{Road(6), 0, 0, 1, 0.5f}), 3);
    Ai().routeSearch.ReleaseResult();
    EXPECT_EQ(pool.searchNodes.FreeCount(), GSAI::kSearchNodes);
}

TEST_F(RouteSearchTest, OneWayRules)
{
    Bind(testsupport::OneWayNetwork());
    AiRouteSearchContext& c = Ai().routeSearch;
    auto find = [&](const AiRoadPos& start, const AiRoadPos& goal, bool ignoreOneWay, bool turnAround = false) {
        c.ReleaseResult();
        c.ignoreOneWay = ignoreOneWay;
        c.forwardOnly = 1;
        c.allowTurnAround = turnAround;
        c.start.Set(start, 0);
        c.goal.Set(goal, 0);
        return c.FindRoute();
    };
    AiRoadPos goal{Road(2), 0, 0, 1, 0.5f};
    // Road 1 only has lanes from junction 1 to 2: facing against them, the start is trapped,
    // unless it may turn around.
    EXPECT_EQ(find(AiRoadPos{Road(1), 0, 0, 0, 0.5f}, goal, false), 1);
    EXPECT_EQ(find(AiRoadPos{Road(1), 0, 0, 0, 0.5f}, goal, false, true), 3);
    EXPECT_EQ(find(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, goal, false), 3);
    // And road 1 cannot be entered from junction 2, unless one-way rules are ignored.
    AiRoadPos westbound{Road(2), 0, 0, 0, 0.5f};
    EXPECT_EQ(find(westbound, AiRoadPos{Road(1), 0, 0, 1, 0.5f}, false), 1);
    EXPECT_EQ(find(westbound, AiRoadPos{Road(1), 0, 0, 1, 0.5f}, true), 3);
}

TEST_F(RouteSearchTest, DividedJunctionGivesAnArrivalSide)
{
    Bind(testsupport::DividedJunctionNetwork());
    AiRouteSearchContext& c = Ai().routeSearch;
    c.ReleaseResult();
    c.forwardOnly = 0;
    c.start.Set(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, 0);
    c.goal.Set(AiRoadPos{Road(2), 0, 0, 1, 0.5f}, 0);
    ASSERT_EQ(c.FindRoute(), 3);
    // Lane 0 eastbound lies north of the dividing line: side 1, kept on leaving.
    EXPECT_EQ(c.LastPopped()->arrivalSide, 1u);
    // Arriving on side 2 the same way out is refused.
    c.ReleaseResult();
    c.start.Set(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, 0);
    ASSERT_TRUE(c.PrepareEnds());
    AiRouteSearchNode at;
    at.nodeId = 2;
    at.arrivalSide = 2;
    uint32_t side = 0;
    EXPECT_EQ(c.EdgeCost(&at, c.goal.roadIndexSecond, -2, &side), -1);
    at.arrivalSide = 1;
    EXPECT_GE(c.EdgeCost(&at, c.goal.roadIndexSecond, -2, &side), 0);
}

TEST_F(RouteSearchTest, DeadEndsAndLoopsOfferExtraEdges)
{
    Bind(testsupport::DeadEndNetwork());
    AiRouteSearchContext& c = Ai().routeSearch;
    c.ReleaseResult();
    c.forwardOnly = 0;
    c.start.Set(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, 0);
    c.goal.Set(AiRoadPos{Road(2), 0, 0, 1, 0.5f}, 0); // on the dead end beyond junction 2
    ASSERT_EQ(c.FindRoute(), 3);
    EXPECT_EQ(c.goal.extraFirst, 1);
    EXPECT_EQ(c.goal.firstId, 2);
    EXPECT_EQ(c.LastPopped()->g, 50 + 50);
    Bind(testsupport::LoopNetwork());
    c.ReleaseResult();
    c.start.Set(AiRoadPos{Road(2), 0, 0, 0, 0.5f}, 0); // heading back to junction 1
    c.goal.Set(AiRoadPos{Road(1), 2, 0, 1, 0.5f}, 0);  // halfway round the loop
    ASSERT_EQ(c.FindRoute(), 3);
    EXPECT_EQ(c.goal.firstId, 1);
    EXPECT_EQ(c.goal.secondId, 1);
    EXPECT_NE(c.goal.roadIndexFirst, c.goal.roadIndexSecond);
}

TEST_F(RouteSearchGridTest, ReachFindsAJunctionFarEnough)
{
    AiReachSearchContext& r = Ai().reachSearch;
    r.ReleaseResult();
    r.start.Set(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, 0);
    r.allowAhead = 1;
    r.allowBehind = 1;
    r.PrepareReach(150);
    ASSERT_EQ(r.FindReach(), 3);
    const AiJunction* found = Map().GetJunction(uint64_t(r.LastPopped()->nodeId));
    ASSERT_NE(found, nullptr);
    EXPECT_GE(AiDistance3(found->Centre(), r.start.point), 150.0f);
    r.allowAhead = r.allowBehind = 0;
    r.ReleaseResult();
    EXPECT_EQ(r.FindReach(), 1);
    r.ReleaseResult();
}

} // namespace
