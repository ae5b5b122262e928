// Route requests: ends from frames, searching into spans, the list operations and packing.
#include "road_network_fixture.h"

#include "ai/ai_route_request.h"
#include "support/log_capture.h"

#include <vector>

namespace {

using testsupport::RoadNetworkSpec;

class RouteRequestTest : public RoadNetworkTest {
protected:
    RouteRequestTest() { Bind(testsupport::GridNetwork(3, 3)); }

    // Builds an upright frame at height 0 with row 2 as the facing direction and row 0 at right
    // angles to it. Nothing is normalised, so (dx, dz) must have length 1.
    static AiFrame Facing(float x, float z, float dx, float dz)
    {
        AiFrame f = AiFrame::IdentityAt(AiPoint(x, 0, z));
        f.row[2] = AiDirection(dx, 0, dz);
        f.row[0] = AiDirection(dz, 0, -dx);
        return f;
    }
    // Lists the road ids from first to last span, with 0 for an end that unpacks to no road. It
    // also checks that each span stays on one road.
    static std::vector<uint32_t> SpanRoads(const AiRouteRequest& r)
    {
        std::vector<uint32_t> ids;
        for (const AiRouteSpan* s = r.firstSpan; s; s = s->next) {
            AiRoadPos a = AiUnpackRoutePoint(s->start), b = AiUnpackRoutePoint(s->end);
            EXPECT_EQ(a.road, b.road);
            ids.push_back(a.road ? a.road->id : 0);
        }
        return ids;
    }
    // Eastbound 30 m along road 1 to 60 m up road 12 (junction 6 to 9).
    void Plan(AiRouteRequest& r)
    {
        r.SetStartFromFrame(Facing(130, 100, 1, 0));
        r.SetGoalFromFrame(Facing(300, 260, 0, 1));
        // Setting the ends leaves status 0. A search then gives 3 for a route, 2 when the span
        // pool runs out and 1 when there is no usable end or point.
        ASSERT_EQ(r.status, 0u);
        ASSERT_EQ(r.Search(false), 3u);
    }
};

TEST_F(RouteRequestTest, SearchGivesOneSpanPerRoad)
{
    AiRouteRequest r;
    Plan(r);
    EXPECT_EQ(SpanRoads(r), (std::vector<uint32_t>{1, 2, 9, 12}));
    EXPECT_EQ(r.spanCount, 4);
    // From x 130 to 200 on road 1, the whole of roads 2 and 9, then z 200 to 260 on road 12: 330
    // m.
    EXPECT_NEAR(r.length, 70 + 100 + 100 + 60, 1);
    EXPECT_EQ(r.lastSpan->next, nullptr);
    EXPECT_EQ(r.lastSpan->previous->previous->previous, r.firstSpan);
    AiRoadPos first = AiUnpackRoutePoint(r.firstSpan->start);
    EXPECT_EQ(first.forward, 1);
    EXPECT_NEAR(r.startRoadFrame.Position().x, 130.0f, 0.1f);
    // The middle spans run a whole road; the last ends at the goal.
    AiRoadPos goal = AiUnpackRoutePoint(r.lastSpan->end);
    EXPECT_TRUE(goal.IsNear(r.goalPosition, 1e-6f));
    // Popping the first span takes its 70 m off the length.
    r.PopFront();
    EXPECT_EQ(r.spanCount, 3);
    EXPECT_NEAR(r.length, 260, 1);
    r.ComputeBounds();
    EXPECT_NEAR(r.firstSpan->minX, 200.0f, 1e-3f);
    EXPECT_NEAR(r.firstSpan->maxX, 300.0f, 1e-3f);
    EXPECT_NEAR(r.firstSpan->next->minZ, 100.0f, 1e-3f);
    EXPECT_NEAR(r.firstSpan->next->maxZ, 200.0f, 1e-3f);
    // Counted after PopFront, so Clear has just the three remaining spans to give back.
    const int32_t free = Ai().routeNodePool.routeNodes.FreeCount();
    r.Clear();
    EXPECT_EQ(Ai().routeNodePool.routeNodes.FreeCount(), free + 3);
    EXPECT_EQ(r.status, 0u);
}

TEST_F(RouteRequestTest, DirectRoutesOnOneRoad)
{
    AiRouteRequest r;
    AiRoadPos here{Road(1), 0, 0, 1, 0.6f};
    r.SetStart(here, 0);
    r.SetGoal(here);
    // Start and goal at the same place still give one span, of length 0, rather than an empty
    // list.
    ASSERT_EQ(r.Search(true), 3u);
    EXPECT_EQ(r.spanCount, 1);
    EXPECT_EQ(r.length, 0);
    // Goal behind the start: both positions are reversed and the span runs backwards.
    r.SetStart(AiRoadPos{Road(1), 0, 1, 1, 0.5f}, 0);
    r.SetGoal(AiRoadPos{Road(1), 0, 0, 1, 0.5f});
    ASSERT_EQ(r.Search(false), 3u);
    ASSERT_EQ(r.spanCount, 1);
    EXPECT_EQ(r.startPosition.forward, 0);
    EXPECT_EQ(AiUnpackRoutePoint(r.firstSpan->end).forward, 0);
    EXPECT_EQ(r.length, 50);
    // No span left in the pool: out of nodes, with an empty list.
    AiNodeRing<AiRouteSpan>& pool = Ai().routeNodePool.routeNodes;
    // The request's own span has to go back first, so that draining the pool below leaves really
    // nothing for the search.
    r.Clear();
    std::vector<AiRouteSpan*> held;
    while (AiRouteSpan* s = pool.Take())
        held.push_back(s);
    EXPECT_EQ(r.Search(false), 2u);
    EXPECT_EQ(r.firstSpan, nullptr);
    EXPECT_EQ(r.spanCount, 0);
    for (AiRouteSpan* s : held)
        pool.Give(s);
}

TEST_F(RouteRequestTest, TooFewSpansKeepTheGoalEnd)
{
    AiNodeRing<AiRouteSpan>& pool = Ai().routeNodePool.routeNodes;
    std::vector<AiRouteSpan*> held;
    while (pool.FreeCount() > 2)
        held.push_back(pool.Take());
    AiRouteRequest r;
    r.SetStartFromFrame(Facing(130, 100, 1, 0));
    r.SetGoalFromFrame(Facing(300, 260, 0, 1));
    EXPECT_EQ(r.Search(false), 2u);
    // The route needs four spans and two are free. Status 2 therefore does not mean an empty list:
    // the part next to the goal is kept and still has to be cleared.
    EXPECT_EQ(SpanRoads(r), (std::vector<uint32_t>{9, 12}));
    r.Clear();
    EXPECT_EQ(pool.FreeCount(), 2);
    for (AiRouteSpan* s : held)
        pool.Give(s);
}

TEST_F(RouteRequestTest, AppendJoinsRoutesMeetingOnARoad)
{
    AiRoadPos middle{Road(2), 0, 0, 1, 0.5f};
    AiRouteRequest a, b;
    a.SetStartFromFrame(Facing(130, 100, 1, 0));
    a.SetGoal(middle);
    ASSERT_EQ(a.Search(false), 3u);
    b.SetStart(middle, 0);
    b.SetGoalFromFrame(Facing(300, 260, 0, 1));
    ASSERT_EQ(b.Search(false), 3u);
    // Read before the call, because Append empties b. The parts are about 70 + 25 and 75 + 100 +
    // 60 m.
    const int32_t length = a.length + b.length;
    a.Append(b, true);
    // The two and three spans become four: the last of a and the first of b both lie on road 2 and
    // are merged into one.
    EXPECT_EQ(SpanRoads(a), (std::vector<uint32_t>{1, 2, 9, 12}));
    EXPECT_EQ(a.spanCount, 4);
    EXPECT_EQ(a.length, length);
    EXPECT_EQ(a.goalPosition.road, Road(12));
    EXPECT_EQ(b.firstSpan, nullptr);
    EXPECT_EQ(b.status, 0u);
    // Without join, or into an empty request, the spans move over as they are.
    AiRouteRequest c, d;
    c.SetStart(middle, 0);
    c.SetGoalFromFrame(Facing(300, 260, 0, 1));
    ASSERT_EQ(c.Search(false), 3u);
    // An empty request has no last span to join with, so it takes over all three spans and the
    // status of c.
    d.Append(c, true);
    EXPECT_EQ(d.spanCount, 3);
    EXPECT_EQ(d.status, 3u);
}

TEST_F(RouteRequestTest, PackingTheInteriorFlagAndItsLimits)
{
    AiPackedRoutePoint p;
    // Bit 1 is the interior flag and the 14 bits from bit 2 hold the road id. The flag stays clear
    // close to either end of the road: t 0.005 on the first piece is too near, 0.02 is not.
    ASSERT_TRUE(AiPackRoutePoint(AiRoadPos{Road(7), 0, 0, 1, 0.005f}, &p));
    EXPECT_EQ(p.bits & 2u, 0u);
    EXPECT_EQ((p.bits >> 2) & 0x3FFFu, 7u);
    ASSERT_TRUE(AiPackRoutePoint(AiRoadPos{Road(7), 0, 0, 1, 0.02f}, &p));
    EXPECT_EQ(p.bits & 2u, 2u);
    ASSERT_TRUE(AiPackRoutePoint(AiRoadPos{Road(7), 0, 1, 1, 0.995f}, &p)); // last piece
    EXPECT_EQ(p.bits & 2u, 0u);
    AiRoadPos back = AiUnpackRoutePoint(p);
    EXPECT_EQ(back.road, Road(7));
    EXPECT_EQ(back.piece, 1);
    EXPECT_EQ(back.t, 0.995f);
    // A piece or segment index too large for its field is refused, not cut down to a wrong but
    // valid-looking one.
    EXPECT_FALSE(AiPackRoutePoint(AiRoadPos{Road(7), 0, 256, 1, 0.5f}, &p));
    EXPECT_FALSE(AiPackRoutePoint(AiRoadPos{Road(7), 300, 0, 1, 0.5f}, &p));
    // Road id 64 does not exist in this grid of 12 roads, so unpacking yields no road.
    EXPECT_EQ(AiUnpackRoutePoint(AiPackedRoutePoint{0x40u << 2, 0.0f}).road, nullptr);

    // A route on a road of 300 pieces: the point on piece 280 cannot be packed.
    RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(400, 100)};
    spec.roads.push_back(testsupport::StraightRoad(1, 2, {100, 0, 100}, {400, 0, 100}, 300));
    Bind(spec);
    AiRouteRequest r;
    // Piece 10 can be packed, so it is the goal alone that makes this search fail.
    r.SetStart(AiRoadPos{Road(1), 0, 10, 1, 0.5f}, 0);
    r.SetGoal(AiRoadPos{Road(1), 0, 280, 1, 0.5f});
    testsupport::StderrLog log;
    EXPECT_EQ(r.Search(false), 1u);
    EXPECT_NE(log.Stop().find("cannot be packed"), std::string::npos);
    EXPECT_EQ(r.firstSpan, nullptr);
}

TEST_F(RouteRequestTest, MissingEndsFail)
{
    AiRouteRequest r;
    EXPECT_EQ(r.Search(false), 1u);
    r.SetStart(AiRoadPos{Road(1), 0, 0, 1, 0.5f}, 0);
    // An empty goal also resets the goal's road frame, so no older position is left in it.
    r.SetGoal(AiRoadPos::Empty());
    EXPECT_EQ(r.Search(false), 1u);
    EXPECT_EQ(r.goalRoadFrame.Position().x, 0.0f);
}

} // namespace
