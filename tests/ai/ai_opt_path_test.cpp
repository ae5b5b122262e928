// Racing lines, and their builder end to end: a fake opponent driving a three-road route
// through two junctions of the writer's turn network.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_opt_path.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_nav_opponent.h"
#include "support/fake_ai_vehicle.h"
#include "support/fake_game_object.h"
#include "support/log_capture.h"

#include "ai_allocation_counter.h"

#include <atomic>

namespace {

using testsupport::FakeAiVehicle;
using testsupport::FakeGameObject;

class RacingLineTest : public RoadNetworkTest {
protected:
    explicit RacingLineTest(uint8_t junctionKind = 0) : RacingLineTest(testsupport::TurnNetwork(junctionKind)) {}
    explicit RacingLineTest(const testsupport::RoadNetworkSpec& network)
    {
        Bind(network);
        vehicle_.carState = &car_;
        car_.AddToList(&Ai().gameObjects);
        line_.Init(&owner_, &vehicle_, &tracker_);
        dense_.Init(&vehicle_);
        tracker_.vehicle = &vehicle_;
        tracker_.line = &line_;
        tracker_.densePath = &dense_;
    }
    ~RacingLineTest() override
    {
        builder_.Unbind();
        gDisablePathOpt = false;
        gAiConfig = AiConfig{};
    }

    AiRoadPos At(uint32_t road, float fraction, bool forward = true)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p.TurnedTo(forward);
    }

    // The route: to the end of road 1, of road 2, then most of road 3; the vehicle starts on road 1.
    void StartOnRoute()
    {
        AiRoadPos end1, end2;
        end1.SetAtRoadEnd(Road(1), true);
        end2.SetAtRoadEnd(Road(2), true);
        for (const AiRoadPos& p : {end1, end2, At(3, 0.8f)})
            vehicle_.route.AppendRouteEntry(p);
        vehicle_.routeState = 1;
        PlaceVehicle(At(1, 0.05f));
        builder_.Bind(&owner_, &vehicle_, &line_, &dense_, &tracker_);
    }

    void PlaceVehicle(const AiRoadPos& position)
    {
        vehicle_.roadPosition = position;
        const AiVec4 t = position.GetTangent();
        vehicle_.Place(position.GetOffsetPoint(0.0f, 0.0f), t.x, t.z);
        vehicle_.speed = 15.0f;
    }

    // One frame of the opponent navigation and the AI service.
    void Frame()
    {
        tracker_.position = vehicle_.Position();
        tracker_.roadPosition = vehicle_.roadPosition;
        builder_.Rebuild();
        Ai().pathOptimizerPool.Update();
        dense_.Advance(vehicle_.matrix);
    }

    // The vehicle drives a distance along the dense path.
    void Drive(float metres)
    {
        const AiVec4 p = dense_.PointAtDistance(dense_.travelled + metres);
        const AiVec4 q = dense_.PointAtDistance(dense_.travelled + metres + 2.0f);
        if (AiDistanceSq2D(p, q) > 0.0f)
            vehicle_.Place(p, q.x - p.x, q.z - p.z);
    }

    int32_t JunctionPoints(const AiJunction* junction)
    {
        int32_t n = 0;
        for (int32_t i = 0; i < line_.count; ++i)
            n += line_.At(i).IsJunction() && line_.At(i).junction == junction ? 1 : 0;
        return n;
    }

    FakeAiVehicle vehicle_;
    FakeGameObject car_;
    AiVehNavOpponent owner_;
    AiOptPathTracker tracker_;
    AiOptPath line_;
    NavPathOpponent dense_;
    AiOptPathBuilder builder_;
};

TEST_F(RacingLineTest, StretchesAreSampledAtTheTrackDistance)
{
    // Road 1 is 176 m long.
    const float metre = 1.0f / 176.0f;
    EXPECT_TRUE(line_.AddRoadStretch(At(1, 0.1f), At(1, 0.1f + 40.0f * metre), 0, 0.0f, 0.0f));
    EXPECT_EQ(line_.count, 2);
    line_.Reset(true);
    EXPECT_TRUE(line_.AddRoadStretch(At(1, 0.1f), At(1, 0.1f + 25.0f * metre), 0, 0.0f, 0.5f));
    ASSERT_EQ(line_.count, 1);
    EXPECT_TRUE(line_.NewestPoint().roadPosition.SamePlace(At(1, 0.1f + 25.0f * metre)));
    EXPECT_EQ(line_.NewestPoint().lateral, 0.5f);
    EXPECT_NEAR(line_.NewestPoint().position.z, 102.0f, 1e-3f); // half of the 4 m half width
    gAiConfig.PathOptTrackDistance = 10.0f;
    line_.Reset(true);
    EXPECT_TRUE(line_.AddRoadStretch(At(1, 0.1f), At(1, 0.1f + 40.0f * metre), 0, 0.0f, 0.0f));
    EXPECT_EQ(line_.count, 4);
    // Different directions give nothing.
    EXPECT_FALSE(line_.AddRoadStretch(At(1, 0.3f), At(1, 0.5f, false), 0, 0.0f, 0.0f));
}

TEST_F(RacingLineTest, CloseRoadPointsCollapse)
{
    const float metre = 1.0f / 176.0f;
    EXPECT_TRUE(line_.AddRoadPoint(At(1, 0.5f), 0, 0.0f, false));
    EXPECT_FALSE(line_.AddRoadPoint(At(1, 0.5f + 1.0f * metre), 0, 0.0f, false));
    EXPECT_FALSE(line_.AddRoadPoint(At(1, 0.5f), 0, 0.0f, false));
    EXPECT_TRUE(line_.AddRoadPoint(At(1, 0.5f + 1.2f * metre), 0, 0.0f, false));
    EXPECT_EQ(line_.count, 2);
    EXPECT_EQ(line_.NewestPoint().routeIndex, 0);
    // Forced, a point is refused only at the very same place.
    EXPECT_FALSE(line_.AddRoadPoint(At(1, 0.5f + 1.2f * metre), 0, 0.0f, true));
    EXPECT_TRUE(line_.AddRoadPoint(At(1, 0.5f + 1.5f * metre), 0, 0.0f, true));
}

TEST_F(RacingLineTest, ReversalPointsHoldStill)
{
    line_.AddRoadPoint(At(1, 0.3f), 0, 0.0f, false);
    ASSERT_TRUE(line_.AddReversal(At(1, 0.5f), 0, 1, 0.5f, -0.5f));
    ASSERT_EQ(line_.count, 3);
    const AiOptPathPoint& first = line_.At(1);
    const AiOptPathPoint& second = line_.At(2);
    EXPECT_EQ(first.marker, kAiOptMarkerReversalFirst);
    EXPECT_EQ(second.marker, kAiOptMarkerReversalSecond);
    EXPECT_EQ(second.roadPosition.forward, 0);
    EXPECT_EQ(second.routeIndex, 1);
    for (const AiOptPathPoint* p : {&first, &second}) {
        const float dx = p->corridorEnd[0] - p->corridorStart[0], dz = p->corridorEnd[1] - p->corridorStart[1];
        EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 0.02f, 1e-4f);
    }
    // An ordinary road point's corridor spans the road less the car's margin: 2 x (4 - 1) m.
    const AiOptPathPoint& plain = line_.At(0);
    line_.UpdateNormal(0);
    line_.UpdateCorridor(0, false);
    EXPECT_NEAR(std::fabs(plain.corridorEnd[1] - plain.corridorStart[1]), 6.0f, 1e-3f);
    line_.ShiftRouteIndices();
    EXPECT_EQ(line_.At(0).routeIndex, -1);
    EXPECT_EQ(line_.At(2).routeIndex, 0);
}

TEST_F(RacingLineTest, TheLineFollowsTheRouteThroughBothJunctions)
{
    StartOnRoute();
    ASSERT_GE(builder_.slot, 0);
    Frame();
    EXPECT_EQ(JunctionPoints(Junction(2)), 2);
    EXPECT_EQ(JunctionPoints(Junction(3)), 2);
    EXPECT_EQ(line_.NewestPoint().marker, kAiOptMarkerRouteEnd);
    EXPECT_EQ(line_.NewestPoint().roadPosition.road, Road(3));
    EXPECT_GT(dense_.count, 10);
    EXPECT_EQ(tracker_.linePoint.id, line_.NewestPoint().id);
    EXPECT_EQ(tracker_.densePoint.id, dense_.LastPoint().id);
    EXPECT_EQ(tracker_.routeChanged, 0);

    // Drive it: the dense path never ends inside a junction, the line's first node never
    // moves, and once the road paths exist no frame allocates.
    const void* storage[3] = {line_.points.data(), dense_.points.data(), dense_.curves.data()};
    bool inJunction = false;
    for (int32_t f = 0; f < 60; ++f) {
        Drive(6.0f);
        Frame();
        ASSERT_GT(dense_.count, 0);
        EXPECT_NE(dense_.LastPoint().kind, kNavPointJunction) << f;
        const AiPathOptimizer* work = Ai().pathOptimizerPool.WorkRecord(builder_.slot);
        if (work->lastNode > 0 && work->nodes[0].id == line_.At(0).id) {
            EXPECT_EQ(work->states[0].x, line_.At(0).position.x) << f;
            EXPECT_EQ(work->states[0].z, line_.At(0).position.z) << f;
        }
        inJunction = inJunction || car_.location.Kind() == kGameLocationJunction;
        for (int32_t i = 0; i < line_.count; ++i) {
            ASSERT_FALSE(std::isnan(line_.At(i).position.x));
        }
    }
    // Once the route's road paths exist, a frame allocates nothing.
    if (AiAllocationCounter::Available()) {
        AiAllocationCounter::On() = true;
        auto probe = std::make_unique<int>(1); // the counter itself sees allocations
        AiAllocationCounter::On() = false;
        EXPECT_GE(AiAllocationCounter::Count().load(), 1);
        probe.reset();
        AiAllocationCounter::Count() = 0;
        AiAllocationCounter::On() = true;
        for (int32_t f = 0; f < 10; ++f) {
            Drive(6.0f);
            Frame();
        }
        AiAllocationCounter::On() = false;
        EXPECT_EQ(AiAllocationCounter::Count().load(), 0);
    }
    EXPECT_EQ(line_.points.data(), storage[0]);
    EXPECT_EQ(dense_.points.data(), storage[1]);
    EXPECT_EQ(dense_.curves.data(), storage[2]);
    EXPECT_EQ(line_.points.capacity(), size_t(AiOptPath::kCapacity));
    EXPECT_TRUE(inJunction);
    // The vehicle has left road 1 behind, and the line the points it passed.
    EXPECT_NE(vehicle_.roadPosition.road, Road(1));
    EXPECT_GT(line_.OldestPoint().id, 1);
    EXPECT_LE(line_.progressIndex, 3);
}

TEST_F(RacingLineTest, TrackerCopiesAndRouteChecks)
{
    tracker_.CopyLinePoint();
    EXPECT_EQ(tracker_.linePoint.kind, kAiOptPointEnd);
    EXPECT_EQ(tracker_.linePoint.lateral, AiOptPathPoint::kNoLateral);
    EXPECT_EQ(tracker_.lateralToKeep, AiOptPathPoint::kNoLateral);
    tracker_.CopyDensePoint();
    EXPECT_EQ(tracker_.densePoint.kind, kNavPointCurve);
    EXPECT_EQ(tracker_.densePoint.position.w, 0.0f);
    EXPECT_EQ(tracker_.denseLateral, NavPathPoint::kNoLateral);
    vehicle_.flagB = true;
    EXPECT_FALSE(tracker_.IsSuspended());
    tracker_.carStateFlag = 1;
    EXPECT_TRUE(tracker_.IsSuspended());
    tracker_.carStateFlag = 0;

    StartOnRoute();
    Frame();
    tracker_.CheckRoute();
    EXPECT_EQ(tracker_.routeChanged, 0);
    // The route now leaves road 1 for road 3: the line no longer matches it.
    vehicle_.route.ClearRoute();
    AiRoadPos end1;
    end1.SetAtRoadEnd(Road(1), true);
    vehicle_.route.AppendRouteEntry(end1);
    vehicle_.route.AppendRouteEntry(At(3, 0.5f));
    tracker_.CheckRoute();
    EXPECT_EQ(tracker_.routeChanged, 1);
    // A restart empties the line, its slot and the dense path.
    builder_.Restart(false);
    EXPECT_EQ(line_.count, 0);
    EXPECT_EQ(dense_.count, 0);
    EXPECT_TRUE(Ai().pathOptimizerPool.IsFresh(builder_.slot));
    EXPECT_EQ(Ai().pathOptimizerPool.ExchangeRecord(builder_.slot)->lastNode, 0);
}

TEST_F(RacingLineTest, SideOffsetsStayInsideTheCorridor)
{
    StartOnRoute();
    Frame();
    ASSERT_GT(line_.count, 5);
    line_.SetSideOffset(2, 100.0f, 1);
    const AiOptPathPoint& p = line_.At(2);
    ASSERT_TRUE(p.HasSidePoint());
    EXPECT_NEAR(p.sidePoint.x, p.corridorEnd[0], 1e-3f);
    EXPECT_NEAR(p.sidePoint.z, p.corridorEnd[1], 1e-3f);
    EXPECT_NEAR(p.sideLateral, -0.75f, 1e-3f); // the corridor end lies towards the road's low side
    EXPECT_EQ(p.EffectivePosition().z, p.sidePoint.z);
    line_.SetLateralRange(3, 4, -0.5f);
    EXPECT_EQ(line_.At(4).sideLateral, -0.5f);
    EXPECT_NEAR(line_.At(4).sidePoint.z, 98.0f, 1e-3f);
    line_.ClearSidePlacement(2, 4);
    EXPECT_FALSE(line_.At(3).HasSidePoint());
    float length = 0.0f;
    const int32_t last = line_.SegmentWithinRoad(0, -1.0f, &length);
    EXPECT_EQ(line_.At(last).roadPosition.road, Road(1));
    EXPECT_EQ(line_.At(last + 1).kind, kAiOptPointJunction);
    EXPECT_GT(length, 100.0f);
}

TEST_F(RacingLineTest, ACarOffTheLinePullsThePointsToItsSideAndTheOffsetsTaperAhead)
{
    StartOnRoute();
    Frame();
    ASSERT_GT(line_.count, 8);
    line_.progressIndex = 2;
    // The car 4 m to the road's +z side of point 2 (road 1 runs along x at z = 100).
    const AiOptPathPoint& at = line_.At(2);
    tracker_.position = AiPoint(at.position.x, at.position.y, at.position.z + 4.0f);
    tracker_.distanceToLine = 4.0f;
    tracker_.speedValue = 50.0f; // the offsets taper over 40 m
    line_.PlanSideOffsets();
    float previous = 1e9f;
    int32_t tapered = 0;
    for (int32_t i = 0; i < line_.count && line_.At(i).HasSidePoint(); ++i) {
        const AiOptPathPoint& p = line_.At(i);
        const float offset = p.sidePoint.z - p.position.z;
        EXPECT_GT(offset, 0.0f) << i << ": towards the car";
        if (i > 2) {
            EXPECT_LT(offset, previous) << i;
            ++tapered;
        }
        previous = offset;
    }
    EXPECT_GT(tapered, 0) << "the points ahead of the car's point rejoin the line gradually";
}

TEST_F(RacingLineTest, TheOptimiserPullsTheLineIntoTheTurn)
{
    StartOnRoute();
    for (int32_t f = 0; f < 30; ++f)
        Frame();
    // Before the left turn at junction 2 the line swings out: some point of road 1 left the centre.
    float widest = 0.0f;
    for (int32_t i = 0; i < line_.count; ++i) {
        const AiOptPathPoint& p = line_.At(i);
        if (p.IsRoad() && p.roadPosition.road == Road(1))
            widest = std::max(widest, std::fabs(p.position.z - 100.0f));
        // Every point stays inside its corridor.
        const float ex = p.corridorEnd[0] - p.corridorStart[0], ez = p.corridorEnd[1] - p.corridorStart[1];
        const float lengthSq = ex * ex + ez * ez;
        if (lengthSq > 1e-6f && i > 0) {
            const float s =
                ((p.position.x - p.corridorStart[0]) * ex + (p.position.z - p.corridorStart[1]) * ez) / lengthSq;
            EXPECT_GE(s, -1e-3f) << i;
            EXPECT_LE(s, 1.0f + 1e-3f) << i;
        }
    }
    EXPECT_GT(widest, 0.1f);
}

TEST_F(RacingLineTest, WithoutTheOptimiserTheDensePathStillFills)
{
    StartOnRoute();
    line_.AddRoadStretch(At(1, 0.05f), At(1, 0.9f), 0, 0.0f, 0.0f);
    const int32_t built = line_.count;
    gDisablePathOpt = true;
    builder_.Rebuild();
    EXPECT_EQ(line_.count, built); // not extended
    EXPECT_GT(dense_.count, 3);
    EXPECT_EQ(line_.lastBuiltId, line_.NewestPoint().id);
    EXPECT_EQ(Ai().pathOptimizerPool.WorkRecord(builder_.slot)->lastNode, 0);
}

TEST_F(RacingLineTest, AReversalOnOneRoadInsertsTheMarkerPair)
{
    vehicle_.route.AppendRouteEntry(At(1, 0.6f));
    vehicle_.route.AppendRouteEntry(At(1, 0.2f, false));
    vehicle_.routeState = 1;
    PlaceVehicle(At(1, 0.05f));
    builder_.Bind(&owner_, &vehicle_, &line_, &dense_, &tracker_);
    Frame();
    int32_t first = -1;
    for (int32_t i = 0; i + 1 < line_.count; ++i) {
        if (line_.At(i).marker == kAiOptMarkerReversalFirst && line_.At(i + 1).marker == kAiOptMarkerReversalSecond)
            first = i;
    }
    ASSERT_GE(first, 0);
    EXPECT_TRUE(line_.At(first).roadPosition.IsNear(At(1, 0.6f), 1e-4f));
    EXPECT_EQ(line_.At(first + 1).roadPosition.forward, 0);
    EXPECT_EQ(line_.At(first + 1).routeIndex, 1);
}

TEST_F(RacingLineTest, ATurnOfDirectionRunsOnThroughTheNextJunction)
{
    // The route wants road 1 the other way while the vehicle drives it forward: the line runs
    // on to the road's end and through junction 2 until the vehicle can turn back.
    vehicle_.route.AppendRouteEntry(At(1, 0.5f, false));
    vehicle_.routeState = 1;
    PlaceVehicle(At(1, 0.05f));
    builder_.Bind(&owner_, &vehicle_, &line_, &dense_, &tracker_);
    Frame();
    EXPECT_EQ(JunctionPoints(Junction(2)), 2);
    EXPECT_EQ(line_.NewestPoint().roadPosition.road, Road(2));
    EXPECT_GT(line_.count, 10);
}

TEST_F(RacingLineTest, OnlyTheFirstNodeIsFixedWhenTheOwnerAsks)
{
    StartOnRoute();
    Frame();
    EXPECT_EQ(Ai().pathOptimizerPool.ExchangeRecord(builder_.slot)->firstMovableNode, line_.progressIndex + 3);
    owner_.fixFirstNodeOnly = 1;
    builder_.Rebuild();
    EXPECT_EQ(Ai().pathOptimizerPool.ExchangeRecord(builder_.slot)->firstMovableNode, 1);
    // The first node's corridor is its position.
    const AiPathOptimizer* written = Ai().pathOptimizerPool.ExchangeRecord(builder_.slot);
    EXPECT_EQ(written->nodes[0].startX, written->nodes[0].endX);
    EXPECT_EQ(written->nodes[0].startZ, written->nodes[0].endZ);
}

class GatedJunctionLineTest : public RacingLineTest {
protected:
    GatedJunctionLineTest() : RacingLineTest(1) {}
};

TEST_F(GatedJunctionLineTest, AGatedTurnIsReportedOnceAndCrossedGenerically)
{
    StartOnRoute();
    const std::string site = "ai/ai_opt_path.cpp";
    testsupport::StderrLog first;
    Frame();
    const std::string text = first.Stop();
    EXPECT_NE(text.find(site), std::string::npos) << text;
    EXPECT_NE(text.find("Assertion failure (only reported once): 'false && \"UNIMPLEMENTED\"'"), std::string::npos);
    // Crossing the next gated junction reports nothing more.
    testsupport::StderrLog second;
    for (int32_t f = 0; f < 5; ++f)
        Frame();
    EXPECT_EQ(second.Stop().find(site), std::string::npos);
    EXPECT_EQ(JunctionPoints(Junction(2)), 2);
}

// Two roads that meet at one point, a junction without an area between them.
testsupport::RoadNetworkSpec MeetingRoadsNetwork()
{
    testsupport::RoadNetworkSpec spec;
    for (const float x : {100.0f, 300.0f})
        spec.junctions.push_back(testsupport::JunctionAt(x, 100.0f));
    spec.junctions.push_back(testsupport::JunctionAt(300.0f, 300.0f));
    spec.roads.push_back(testsupport::StraightRoad(1, 2, {100, 0, 100}, {300, 0, 100}, 2));
    spec.roads.push_back(testsupport::StraightRoad(2, 3, {300, 0, 100}, {300, 0, 300}, 2));
    return spec;
}

class MeetingRoadsLineTest : public RacingLineTest {
protected:
    MeetingRoadsLineTest() : RacingLineTest(MeetingRoadsNetwork()) {}
};

// Where the arriving road ends at the very point the next one starts no crossing point can be
// laid: the line goes on from that point along the next road.
TEST_F(MeetingRoadsLineTest, TheLineGoesOnWhereTwoRoadsMeetAtOnePoint)
{
    AiRoadPos end1;
    end1.SetAtRoadEnd(Road(1), true);
    for (const AiRoadPos& p : {end1, At(2, 0.8f)})
        vehicle_.route.AppendRouteEntry(p);
    vehicle_.routeState = 1;
    PlaceVehicle(At(1, 0.05f));
    builder_.Bind(&owner_, &vehicle_, &line_, &dense_, &tracker_);
    Frame();
    EXPECT_EQ(line_.NewestPoint().roadPosition.road, Road(2));
    EXPECT_EQ(line_.NewestPoint().marker, kAiOptMarkerRouteEnd);
    int32_t onRoad2 = 0;
    for (int32_t i = 0; i < line_.count; ++i)
        onRoad2 += line_.At(i).roadPosition.road == Road(2) ? 1 : 0;
    EXPECT_GE(onRoad2, 7) << "road 2 sampled every 20 m up to the route's end";
}

} // namespace

#undef RUVANE_OPT_PATH_TEST_COUNTS_ALLOCATIONS
