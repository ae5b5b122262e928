// Navigation paths and their producers on the writer's grid network (100 m roads).
#include "road_network_fixture.h"

#include "ai/ai_road_path.h"
#include "ai/nav_path.h"
#include "support/fake_ai_vehicle.h"
#include "support/fake_game_object.h"

#include <cmath>

namespace {

using testsupport::FakeAiVehicle;
using testsupport::FakeGameObject;

// Each test starts with an empty path on a bound 3 by 3 grid. The vehicle and its car are members
// declared before the path that is handed a pointer to the vehicle, so the path is destroyed
// first.
class NavPathTest : public RoadNetworkTest {
protected:
    NavPathTest()
    {
        // The network has to be bound before a test calls At, which looks its road up in the map.
        Bind(testsupport::GridNetwork(3, 3));
        vehicle_.carState = &car_;
        path_.InitStretchRing(&vehicle_);
    }

    // Road 1 runs along +x from (100, 100) to (200, 100).
    AiRoadPos At(float fraction, bool forward = true, uint32_t road = 1)
    {
        AiRoadPos p;
        // The fraction is measured along the road whichever way the position faces; only TurnedTo
        // applies the direction. At(0.3f) lies 30 m along a 100 m road.
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p.TurnedTo(forward);
    }

    // Sets nothing but the position, so the point names no road and a test adds a speed limit or
    // height itself where it needs one.
    static NavPathPoint FreePoint(float x, float z)
    {
        NavPathPoint p;
        p.position = AiPoint(x, 0.0f, z);
        return p;
    }

    FakeAiVehicle vehicle_;
    FakeGameObject car_;
    NavPath path_;
};

TEST_F(NavPathTest, AnEmptyPathAnswersWithTheEmptyPoint)
{
    // The three accessors return references, so with no points they must still have something to
    // refer to. Id 0 tells it apart from appended points, whose ids start at 1.
    for (const NavPathPoint* p : {&path_.FirstPoint(), &path_.LastPoint(), &path_.TargetPoint()}) {
        EXPECT_EQ(p->id, 0);
        EXPECT_EQ(p->radius, -1.0f);
        EXPECT_EQ(p->speedLimit, -1.0f);
        EXPECT_EQ(p->position.w, 1.0f);
        EXPECT_EQ(p->roadPosition.road, nullptr);
    }
    EXPECT_EQ(path_.PointAtDistance(5.0f).x, 0.0f);
    EXPECT_EQ(path_.GetTargetSpeed(), 0.0f);
    vehicle_.Place(AiPoint(1, 2, 3), 1.0f, 0.0f);
    AiVec4 direction;
    // The 9 is there to be overwritten: the call returns false but still sets the speed to 0.
    float speed = 9.0f;
    EXPECT_FALSE(path_.ComputeSteeringTarget(&direction, &speed, -1.0f, 1.0f));
    EXPECT_EQ(speed, 0.0f);
    EXPECT_EQ(direction.x, 1.0f);
    path_.Advance(vehicle_.matrix); // nothing to advance on
    EXPECT_EQ(path_.count, 0);
}

TEST_F(NavPathTest, PointsWithinAMetreAreDroppedUnlessForced)
{
    EXPECT_TRUE(path_.AppendPoint(FreePoint(0, 0), false));
    // The point lies sqrt(0.36 + 0.36) = 0.85 m from the last one, under the metre. Forcing the
    // same point in the next line gets it stored.
    EXPECT_FALSE(path_.AppendPoint(FreePoint(0.6f, 0.6f), false));
    EXPECT_TRUE(path_.AppendPoint(FreePoint(0.6f, 0.6f), true));
    EXPECT_TRUE(path_.AppendPoint(FreePoint(5, 0), false));
    EXPECT_EQ(path_.count, 3);
    // The refused point used up no id, so the three stored points are numbered 1 to 3.
    EXPECT_EQ(path_.LastPoint().id, 3);
    // The short forced segment counts in full: 0.849 m, then 4.441 m from (0.6, 0.6) to (5, 0),
    // 5.289 m in all.
    EXPECT_NEAR(path_.totalLength, 0.8485281f + std::sqrt(4.4f * 4.4f + 0.36f), 1e-4f);
    for (int32_t i = 3; i < NavPath::kCapacity; ++i)
        EXPECT_TRUE(path_.AppendPoint(FreePoint(5.0f + 2.0f * float(i), 0), true));
    // Forcing lifts the spacing rule but not the limit on the number of points.
    EXPECT_FALSE(path_.AppendPoint(FreePoint(500, 0), true)); // full
    EXPECT_EQ(path_.count, NavPath::kCapacity);
}

TEST_F(NavPathTest, ADistanceTieTakesTheLaterPoint)
{
    path_.AppendPoint(FreePoint(0, 0), true);
    path_.AppendPoint(FreePoint(10, 0), true);
    // Without force this point would be dropped for lying 0 m from the last, and there would be no
    // tie to test.
    path_.AppendPoint(FreePoint(10, 0), true); // the same place again
    path_.AppendPoint(FreePoint(20, 0), true);
    vehicle_.Place(AiPoint(10, 0, 0), 1.0f, 0.0f);
    path_.Advance(vehicle_.matrix);
    // The later of the two equal points is nearest: the vehicle stands at the start of its
    // segment, and the points before it go.
    EXPECT_EQ(path_.targetIndex, 1);
    // Ids 1 and 2 are gone. The 10 m and the 0 m segment leave the length with them, so 10 of the
    // 20 m remain, and index 1 is now the point at x = 20.
    EXPECT_EQ(path_.count, 2);
    EXPECT_EQ(path_.FirstPoint().id, 3);
    EXPECT_NEAR(path_.travelled, 0.0f, 1e-5f);
    EXPECT_NEAR(path_.totalLength, 10.0f, 1e-4f);
}

TEST_F(NavPathTest, CurvatureOfASampledCircle)
{
    // A quarter circle of radius 50 sampled every 5 m.
    for (int32_t k = 0; k <= 16; ++k) {
        // A step of 0.1 rad on a radius of 50 is a 5 m arc, well over the metre, so all 17
        // unforced points are kept.
        const float a = float(k) * 0.1f;
        path_.AppendPoint(FreePoint(50.0f * std::cos(a), 50.0f * std::sin(a)), false);
    }
    ASSERT_EQ(path_.count, 17);
    EXPECT_EQ(path_.FirstPoint().curvature, 0.0f);
    EXPECT_EQ(path_.LastPoint().curvature, 0.0f);
    // One over the radius, 1 / 50 = 0.02. The sign depends on the side the path bends to, so only
    // the size is compared.
    EXPECT_NEAR(std::fabs(path_.At(8).curvature), 0.02f, 2e-4f);
    EXPECT_NEAR(path_.At(8).radius, 50.0f, 0.5f);
    // Less than 10 m of path ahead: no curvature yet.
    EXPECT_EQ(path_.At(15).curvature, 0.0f);
    // Computing the whole path again must agree with the values filled in while the points were
    // appended, the zero at the end included.
    path_.RecomputeCurvatures();
    EXPECT_NEAR(std::fabs(path_.At(8).curvature), 0.02f, 2e-4f);
    EXPECT_EQ(path_.LastPoint().curvature, 0.0f);
    EXPECT_NEAR(path_.GetTangentAt(0).y, 0.0f, 1e-6f);
}

TEST_F(NavPathTest, RoadStretchSampleCounts)
{
    struct StretchCase {
        float from, to;
        int32_t samples;
    };
    // On a 100 m road these are 1.1 m, 100 m and 20 m. The first, just over the minimum, gives a
    // single point, while the other two give 8 whatever their length.
    for (const StretchCase& c :
         {StretchCase{0.2f, 0.211f, 1}, StretchCase{0.0f, 1.0f, 8}, StretchCase{0.2f, 0.4f, 8}}) {
        // The counts below are totals for the path, so the points of the previous case have to go
        // first.
        path_.Reset(true);
        AiRoadPos end;
        EXPECT_TRUE(path_.AddRoadStretch(At(c.from), At(c.to), 0.0f, 0.5f, 12.0f, &end)) << c.to;
        EXPECT_EQ(path_.count, c.samples) << c.to;
        EXPECT_TRUE(end.SamePlace(At(c.to)));
        EXPECT_EQ(path_.LastPoint().lateral, 0.5f);
        EXPECT_EQ(path_.LastPoint().speedLimit, 12.0f);
        EXPECT_EQ(path_.LastPoint().kind, kNavPointRoad);
    }
    // Shorter than a metre, or on two roads: nothing.
    path_.Reset(true);
    // Set to a place none of the calls uses, so that an untouched end can be told from a written
    // one. The 0.5 m stretch leaves it at 0.9, while the stretch over two roads sets it to its own
    // start.
    AiRoadPos end = At(0.9f);
    EXPECT_FALSE(path_.AddRoadStretch(At(0.5f), At(0.505f), 0, 0, 10, &end));
    EXPECT_TRUE(end.SamePlace(At(0.9f)));
    EXPECT_FALSE(path_.AddRoadStretch(At(0.5f), At(0.8f, true, 2), 0, 0, 10, &end));
    EXPECT_TRUE(end.SamePlace(At(0.5f)));
    // A negative speed takes the segment's speed limit.
    EXPECT_TRUE(path_.AddRoadPoint(At(0.3f), 0.0f, -1.0f, false));
    EXPECT_FLOAT_EQ(path_.LastPoint().speedLimit, 13.9f);
}

TEST_F(NavPathTest, CurvesNeedRoomButRoadCurvesOnlyFit)
{
    // Points at x = 0 to 60 take 31 of the 32 slots, so exactly one is free. The plain curve is
    // refused although it is only 2 m long, and the road curve still gets its one point in.
    for (int32_t i = 0; i < 31; ++i)
        path_.AppendPoint(FreePoint(2.0f * float(i), 50.0f), true);
    const AiVec4 p0 = AiPoint(62, 0, 50), p3 = AiPoint(64, 0, 50);
    EXPECT_FALSE(path_.AddCurve(nullptr, p0, AiPoint(62.5f, 0, 50), AiPoint(63.5f, 0, 50), p3));
    const NavRoadPair pairs[4] = {{0.5f, 0.0f}, {0.51f, 0.0f}, {0.52f, 0.0f}, {0.53f, 0.0f}};
    AiVec4 first, last;
    AiGetRoadPath(Road(1))->PointAtFraction(0.5f, 0.0f, &first);
    AiGetRoadPath(Road(1))->PointAtFraction(0.53f, 0.0f, &last);
    EXPECT_TRUE(path_.AddRoadCurve(At(0.5f), At(0.53f), pairs, first, last));
    EXPECT_EQ(path_.count, 32);
    EXPECT_TRUE(path_.LastPoint().roadPosition.SamePlace(At(0.53f)));
    // The same call that succeeded above now finds no free slot.
    EXPECT_FALSE(path_.AddRoadCurve(At(0.5f), At(0.53f), pairs, first, last));
}

TEST_F(NavPathTest, CurvePointsOfAJunction)
{
    AiJunction* junction = Junction(2);
    ASSERT_TRUE(path_.AddCurve(junction, AiPoint(0, 0, 0), AiPoint(0, 0, 5), AiPoint(5, 0, 10), AiPoint(10, 0, 10)));
    // The end tangents stand at a right angle, +z at the start and +x at the end. The straight 9 m
    // curve below adds only one sample.
    EXPECT_EQ(path_.count, 2); // bent: two samples
    EXPECT_EQ(path_.LastPoint().kind, kNavPointJunction);
    EXPECT_EQ(path_.LastPoint().junction, junction);
    EXPECT_EQ(path_.LastPoint().speedLimit, 100.0f);
    EXPECT_EQ(path_.LastPoint().lateral, NavPathPoint::kNoLateral);
    // Starts where the junction curve ended. With no junction given, the points get the plain
    // curve kind.
    ASSERT_TRUE(
        path_.AddCurve(nullptr, AiPoint(10, 0, 10), AiPoint(13, 0, 10), AiPoint(16, 0, 10), AiPoint(19, 0, 10)));
    EXPECT_EQ(path_.count, 3);
    EXPECT_EQ(path_.LastPoint().kind, kNavPointCurve);
}

TEST_F(NavPathTest, TurnAroundSlowsAndReverses)
{
    path_.AddRoadPoint(At(0.5f), 0.5f, 20.0f, true);
    ASSERT_TRUE(path_.AddTurnAround(At(0.5f), 0.5f, -0.5f));
    // The point was stored with 20, so the turn lowers the limit of a point already on the path as
    // well as that of its own points.
    EXPECT_EQ(path_.FirstPoint().speedLimit, 5.0f);
    const NavPathPoint& last = path_.LastPoint();
    EXPECT_EQ(last.roadPosition.forward, 0);
    EXPECT_EQ(last.speedLimit, 5.0f);
    EXPECT_EQ(last.lateral, -0.5f);
    EXPECT_GT(path_.count, 2);
    // The turn reaches out ahead of the position before it comes back.
    float farthest = 0.0f;
    for (int32_t i = 0; i < path_.count; ++i)
        farthest = std::max(farthest, path_.At(i).position.x);
    // The turn starts at x = 150, so this asks for more than 2 m of reach.
    EXPECT_GT(farthest, 152.0f);
}

TEST_F(NavPathTest, QueuedStretches)
{
    ASSERT_TRUE(path_.QueueRoadStretch(At(0.1f), At(0.6f), 0.0f, std::nanf(""), 11.0f, 10.0f));
    EXPECT_EQ(path_.count, 10);
    EXPECT_EQ(path_.stretchCount, 1);
    // A stretch records the ids of its first and last point, which ties it to the samples it
    // produced: ten points, ids 1 to 10.
    EXPECT_EQ(path_.StretchAt(0).firstId, 1);
    EXPECT_EQ(path_.StretchAt(0).lastId, 10);
    EXPECT_EQ(path_.StretchAt(0).control[3][1], 0.0f); // NaN lateral counts 0
    EXPECT_EQ(path_.NextPointId(), 11);
    EXPECT_EQ(path_.LastPoint().speedLimit, 11.0f);
    EXPECT_TRUE(path_.CanQueueJunction());
    // The crossing of junction 2 to road 2.
    AiRoadPos end = At(1.0f);
    AiRoadPos next;
    next.SetAtRoadStart(Road(2), true);
    // Continues from 0.6, where the first stretch stopped, to the road's end, so the crossing can
    // start there.
    ASSERT_TRUE(path_.QueueRoadStretch(At(0.6f), end, 0.0f, 0.0f, 11.0f, 10.0f));
    ASSERT_TRUE(path_.QueueJunctionCrossing(end, 0.0f, next, 0.0f, 8.0f));
    // The first stretch gave 10 points; the second and the crossing add the other 18. That leaves
    // 32 - 28 = 4 slots.
    EXPECT_EQ(path_.count, 28);
    EXPECT_EQ(path_.LastPoint().kind, kNavPointJunction);
    EXPECT_EQ(path_.LastPoint().junction, Junction(2));
    EXPECT_NEAR(path_.LastPoint().position.y, 0.2f, 1e-5f);
    EXPECT_FALSE(path_.CanQueueJunction()); // four slots left
    // One more point leaves three: refused, from handed back.
    path_.AppendPoint(FreePoint(500, 500), true);
    AiRoadPos linearEnd;
    EXPECT_FALSE(path_.QueueLinearStretch(next, At(0.5f, true, 2), 0.0f, 0.0f, &linearEnd, 10.0f));
    // On refusal the end equals the start, so a caller that goes on from the end stays where it
    // was.
    EXPECT_TRUE(linearEnd.SamePlace(next));
}

TEST_F(NavPathTest, ABackwardQueuedStretchRampsAtItsMiddle)
{
    AiRoadPath* road = AiGetRoadPath(Road(1));
    // The control points hold piece parameters and not road fractions, so both ends are converted
    // before they are compared.
    const float c = road->PieceParamFromPos(At(0.6f)), d = road->PieceParamFromPos(At(0.2f));
    // The last argument, 50, exceeds the 40 m of the stretch, and both inner control points meet
    // halfway between the ends.
    ASSERT_TRUE(path_.QueueRoadStretch(At(0.6f), At(0.2f), 0.0f, 0.0f, 10.0f, 50.0f));
    const NavPathStretch& s = path_.StretchAt(0);
    EXPECT_FLOAT_EQ(s.control[1][0], (c + d) * 0.5f);
    EXPECT_FLOAT_EQ(s.control[2][0], (c + d) * 0.5f);
    // Sampled against the road's direction.
    EXPECT_EQ(path_.LastPoint().roadPosition.forward, 0);
    EXPECT_LT(path_.LastPoint().position.x, path_.FirstPoint().position.x);
}

TEST_F(NavPathTest, PassedStretchesLeaveTheRing)
{
    ASSERT_TRUE(path_.QueueRoadStretch(At(0.0f), At(0.3f), 0.0f, 0.0f, 10.0f, 5.0f));
    ASSERT_TRUE(path_.QueueRoadStretch(At(0.3f), At(0.6f), 0.0f, 0.0f, 10.0f, 5.0f));
    ASSERT_EQ(path_.stretchCount, 2);
    EXPECT_EQ(path_.StretchAt(1).firstId, 11);
    // Past the first stretch and three points into the second.
    path_.DropFrontPoints(13);
    EXPECT_EQ(path_.FirstPoint().id, 14);
    ASSERT_EQ(path_.stretchCount, 1);
    EXPECT_EQ(path_.StretchAt(0).firstId, 11);
    // The stretch keeps its first id, and the sample index moves on instead: 11 + 3 = 14, the id
    // of the new front point.
    EXPECT_EQ(path_.StretchAt(0).firstSample, 3);
    // Spacing is the distance from the point before, and the front point no longer has one.
    EXPECT_EQ(path_.FirstPoint().spacing, 0.0f);
    path_.DropFrontPoints(path_.count);
    EXPECT_EQ(path_.stretchCount, 0);
    EXPECT_NEAR(path_.totalLength, 0.0f, 1e-3f);
}

TEST_F(NavPathTest, LinearStretchIsCutToTheRoom)
{
    // Seven samples per Bezier piece.
    const int32_t pieces = AiGetRoadPath(Road(1))->pieceCount;
    AiRoadPos end;
    ASSERT_TRUE(path_.QueueLinearStretch(At(0.0f), At(0.2f), 0.0f, 0.0f, &end, 10.0f));
    // A fifth of the road at 7 samples per piece, rounded up: on a road of two pieces 2.8 becomes
    // 3.
    EXPECT_EQ(path_.count, int32_t(std::ceil(0.2f * 7.0f * float(pieces))));
    EXPECT_TRUE(end.SamePlace(At(0.2f)));
    // With 12 free slots the stretch is cut to what they can hold.
    path_.Reset(true);
    // These take 20 of the 32 slots.
    for (int32_t i = 0; i < 20; ++i)
        path_.AppendPoint(FreePoint(2.0f * float(i), 50.0f), true);
    ASSERT_TRUE(path_.QueueLinearStretch(At(0.0f), At(1.0f), 0.0f, 0.0f, &end, 10.0f));
    EXPECT_EQ(path_.count, 32);
    // The piece parameter runs from 0 to 1 over the road. Twelve samples at 7 per piece cover
    // 1.714 pieces, which is divided by the number of pieces.
    EXPECT_NEAR(AiGetRoadPath(Road(1))->PieceParamFromPos(end), 12.0f / 7.0f / float(pieces), 1e-3f);
}

TEST_F(NavPathTest, AdvancingAlongTheRoad)
{
    path_.AddRoadStretch(At(0.0f), At(0.6f), 0.0f, 0.0f, 15.0f, nullptr);
    ASSERT_EQ(path_.count, 8);
    car_.AddToList(&Ai().gameObjects);
    vehicle_.Place(AiPoint(128.0f, 0.0f, 100.0f), 1.0f, 0.0f);
    vehicle_.speed = 10.0f;
    path_.Advance(vehicle_.matrix);
    EXPECT_EQ(path_.targetIndex, 1);
    // Points behind the vehicle are dropped except the last one, so the vehicle is always between
    // the first point and the target at index 1.
    EXPECT_LT(path_.FirstPoint().position.x, 128.0f);
    EXPECT_GT(path_.At(1).position.x, 128.0f);
    // The distance travelled counts from the first point still on the path and not from where the
    // path once began.
    EXPECT_NEAR(path_.travelled, 128.0f - path_.FirstPoint().position.x, 0.05f);
    EXPECT_EQ(vehicle_.roadPosition.road, Road(1));
    EXPECT_EQ(car_.location.Kind(), kGameLocationRoad);
    EXPECT_EQ(path_.GetTargetSpeed(), 15.0f);
    AiVec4 direction;
    float speed = 0.0f;
    ASSERT_TRUE(path_.ComputeSteeringTarget(&direction, &speed, -1.0f, 1.0f));
    EXPECT_GT(direction.x, 0.0f);
    EXPECT_FLOAT_EQ(speed, 15.0f);
    // Far from the path: off road.
    vehicle_.Place(AiPoint(135.0f, 0.0f, 130.0f), 1.0f, 0.0f);
    path_.Advance(vehicle_.matrix);
    EXPECT_EQ(car_.location.Kind(), kGameLocationOffRoad);
}

TEST_F(NavPathTest, CrestsAndBrakingForASlowPointAhead)
{
    // Up a slope, then level: the car would leave the ground above the crest speed.
    path_.AppendPoint(FreePoint(0, 0), true);
    NavPathPoint up = FreePoint(10, 0);
    up.position.y = 2.0f;
    path_.AppendPoint(up, true);
    NavPathPoint level = FreePoint(20, 0);
    level.position.y = 2.0f;
    path_.AppendPoint(level, true);
    // The slope is taken over both neighbours: 2 m of rise in 20 m. Followed for the next 10 m it
    // predicts 1 m of height, which gives sqrt(98.1) / 0.995, about 9.95 m/s.
    const float pitch = std::atan2(2.0f, 20.0f);
    const float predicted = std::tan(pitch) * 10.0f;
    EXPECT_NEAR(path_.GetCrestSpeed(1), std::sqrt(10.0f * 9.81f / predicted) / std::cos(pitch), 1e-3f);
    // The last point has no point after it to compare heights with, and -1 stands for no crest
    // limit.
    EXPECT_EQ(path_.GetCrestSpeed(2), -1.0f);
    EXPECT_EQ(path_.GetCrestSpeed(0), -1.0f); // a climb keeps the car down

    // A 5 m/s point 30 m ahead of a car at 20 m/s: braking (25 m) must start now.
    path_.Reset(true);
    for (int32_t k = 0; k < 8; ++k) {
        NavPathPoint p = FreePoint(float(k) * 10.0f, 0.0f);
        // Only the point at x = 30 is slow. The target at index 1 allows 30, so a result of 5 can
        // only come from looking further ahead.
        p.speedLimit = k == 3 ? 5.0f : 30.0f;
        path_.AppendPoint(p, true);
    }
    vehicle_.Place(AiPoint(0.5f, 0, 0), 1.0f, 0.0f);
    vehicle_.speed = 20.0f;
    path_.Advance(vehicle_.matrix);
    AiVec4 direction;
    float speed = 0.0f;
    ASSERT_TRUE(path_.ComputeSteeringTarget(&direction, &speed, -1.0f, 1.0f));
    EXPECT_FLOAT_EQ(speed, 5.0f);
    // A wanted speed below the target blends in.
    vehicle_.Place(AiPoint(0.5f, 0, 0), 1.0f, 0.0f);
    // At 5 m/s no braking is needed for the slow point, so the target's 30 stands. Blended by half
    // with the wanted 10 it gives 10 + 0.5 * 20 = 20. The earlier calls passed -1, which leaves
    // the target speed alone.
    vehicle_.speed = 5.0f;
    ASSERT_TRUE(path_.ComputeSteeringTarget(&direction, &speed, 10.0f, 0.5f));
    EXPECT_FLOAT_EQ(speed, 20.0f);
}

TEST_F(NavPathTest, OpponentSpeedProfileCoversOnlyCurves)
{
    NavPathOpponent opponent;
    opponent.Init(&vehicle_);
    // 30 m straight, then a bend of radius 30.
    for (int32_t k = 0; k < 6; ++k)
        opponent.AppendPoint(FreePoint(float(k) * 6.0f, 0.0f), false);
    // Starts at 1 because angle 0 is the end of the straight, (30, 0). Steps of 0.2 rad on a
    // radius of 30 keep the 6 m spacing.
    for (int32_t k = 1; k <= 10; ++k) {
        const float a = float(k) * 0.2f;
        opponent.AppendPoint(FreePoint(30.0f + 30.0f * std::sin(a), 30.0f - 30.0f * std::cos(a)), false);
    }
    opponent.RecomputeCurvatures();
    NavSpeedEntry entries[32];
    int32_t n = 0;
    opponent.GetSpeedProfile(&n, entries, 32);
    ASSERT_GT(opponent.curveCount, 0);
    EXPECT_GT(n, 0);
    // The points of the straight get no entry, so there are fewer entries than points.
    EXPECT_LT(n, opponent.count);
    // A target index past the last point leaves nothing ahead, so whatever entries come back must
    // have distance 0.
    opponent.targetIndex = opponent.count;
    opponent.GetSpeedProfile(&n, entries, 32);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(entries[i].distance, 0.0f);
}

} // namespace
