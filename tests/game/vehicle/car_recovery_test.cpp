/*
 * Exercises the recovery of a stuck or sunken car, the choice of a place on the road for it, and
 * the sharing of blame after a collision. The recovery tests step the update frame by frame
 * against a host that answers from plain fields and records what it is told. Placement runs first
 * on a road made of simple formulas, where the numbers come out exactly, and then on a bound road
 * network. Blame is checked from the small calculations up to the handling of whole event lists.
 * Blocks, hosts and cars keep their state within a test, so the order of the steps matters.
 */
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/car_state.h"

#include "ai/road_network_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace {

// The world, fade queue and vehicle as a recovery sees them: what it was told is recorded.
struct RecordingRecoveryHost : RecoveryHost {
    // The two levels are separate answers. The wait before the fade-in ends on areaLoaded alone:
    // the test of the far car leaves sectorsLoaded false to the end.
    bool IsAreaLoaded(const Vec4&, bool sectorsOnly) const override { return sectorsOnly ? sectorsLoaded : areaLoaded; }
    bool IsBelowGround() const override { return belowGround; }
    void PushFadeRequest(int32_t kind) override
    {
        // fades is the live queue, which a test empties to play a finished fade; pushed is the
        // history and keeps each request for the final comparison.
        fades.push_back(kind);
        pushed.push_back(kind);
    }
    int32_t PeekFadeRequest() const override { return fades.empty() ? kFadeQueueEmpty : fades.front(); }
    void ShowHud() override { ++hudShown; }
    void ClearRecoveryFade() override { ++fadeCleared; }
    bool GetRecoveryCameraPosition(Vec4& p) const override
    {
        p = cameraPosition;
        return cameraSpot;
    }
    bool IsSystemActive() const override { return active; }
    // Answers with the fixed point (1, 2, 3), so a target at that place shows that the road was
    // chosen. The velocity is left as it was.
    void FindRoadPlacement(int32_t, RecoveryBlock&, const RecoveryCar&, Matrix44& target, Vec4&) override
    {
        ++roadPlacements;
        target.row[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    }
    // Keeps just the position and the snap flag, which is enough to tell the two teleports of a
    // slow recovery apart.
    void Teleport(const Matrix44& t, bool snap) override { teleports.push_back({t.row[3], snap}); }
    void QueueBelowGroundImpact() override { ++impacts; }

    struct Teleported {
        Vec4 position;
        bool snap;
    };
    // The defaults describe the easy case: everything loaded, the car above ground, no camera
    // spot.
    bool sectorsLoaded = true, areaLoaded = true, belowGround = false, cameraSpot = false, active = true;
    Vec4 cameraPosition;
    std::deque<int32_t> fades;
    std::vector<int32_t> pushed;
    std::vector<Teleported> teleports;
    int32_t hudShown = 0, fadeCleared = 0, roadPlacements = 0, impacts = 0;
};

struct RecoveryFixture : ::testing::Test {
    // A local car at (100, 0, 200), far outside the rectangle that has a fixed recovery point.
    RecoveryFixture()
    {
        car.local = true;
        car.worldTransform.row[3] = {100.0f, 0.0f, 200.0f, 1.0f};
    }
    // With the default of 0.3 s a frame, 20 frames are 6 s.
    void Frames(int n, float delta = 0.3f)
    {
        for (int i = 0; i < n; ++i)
            UpdateRecovery(block, vehicle, car, host, delta);
    }
    RecoveryBlock block;
    RecoveryVehicleBytes vehicle;
    RecoveryCar car;
    RecordingRecoveryHost host;
};

TEST_F(RecoveryFixture, TheResetActionRecoversBelow50KmhAndNotAgainWithinFiveSeconds)
{
    Frames(20); // the timer of the last reset runs out (6 s)
    // Speeds are in m/s, hence the division: 60 km/h is about 16.7.
    car.speed = 60.0f / 3.6f;
    block.resetRequested = 1;
    Frames(3);
    EXPECT_EQ(block.recoveryState, 0);
    EXPECT_TRUE(host.teleports.empty());

    // The refused request is still pending. It is not set again here, yet it takes effect in the
    // first frame in which the car is slow enough, and only then is cleared.
    car.speed = 40.0f / 3.6f;
    Frames(1); // requested
    EXPECT_EQ(block.recoveryState, 1);
    EXPECT_EQ(block.resetRequested, 0);
    EXPECT_EQ(vehicle.teleportEvent, 1);
    // A recovery takes at least two updates: one makes the request and computes the target, the
    // next places the car.
    Frames(1); // the area is ready: placed at once
    ASSERT_EQ(host.teleports.size(), 1u);
    EXPECT_TRUE(host.teleports[0].snap);
    EXPECT_EQ(block.recoveryState, 0);
    EXPECT_FLOAT_EQ(block.recoveryTimer, 5.0f);
    EXPECT_TRUE(host.pushed.empty());

    block.resetRequested = 1;
    // 15 frames leave 0.5 s of the five. The 17th frame reaches 5.1 s and turns the pending
    // request into a recovery, and the 18th places the car, which is why three more frames are
    // needed.
    Frames(15); // 4.5 s
    EXPECT_EQ(host.teleports.size(), 1u);
    Frames(3); // requested, then placed
    EXPECT_EQ(host.teleports.size(), 2u);
}

TEST_F(RecoveryFixture, FarFromLoadedSectorsTheCarFadesOutTeleportsWaitsAndFadesIn)
{
    // With nothing loaded around the target the car cannot be placed at once, so the recovery goes
    // through states 1, 2 and 3 instead of from 1 back to 0.
    host.sectorsLoaded = host.areaLoaded = false;
    vehicle.requestA = 1;
    Frames(1);
    ASSERT_EQ(block.recoveryState, 1);
    EXPECT_EQ(vehicle.requestA, 0);
    Frames(1);
    EXPECT_EQ(block.recoveryState, 2);
    EXPECT_EQ(host.pushed, std::vector<int32_t>{kFadeOut});
    // The request is 1 when the car fades out and 2 once it stands at its final place, so the two
    // come as a pair.
    EXPECT_EQ(vehicle.collisionRequest, 1);
    EXPECT_EQ(host.hudShown, 1);
    // State 2 has no clock of its own here: it waits until the host's fade queue is empty, however
    // many frames that takes.
    Frames(3); // the fade-out is still queued
    EXPECT_EQ(block.recoveryState, 2);
    host.fades.clear();
    Frames(1);
    EXPECT_EQ(block.recoveryState, 3);
    ASSERT_EQ(host.teleports.size(), 1u);
    // The first teleport comes before the area is loaded and does not snap. The second, after
    // loading, repeats the placement with snap.
    EXPECT_FALSE(host.teleports[0].snap);
    EXPECT_EQ(vehicle.reEnableRequest, 1);
    Frames(5); // waiting for the area
    EXPECT_EQ(block.recoveryState, 3);
    host.areaLoaded = true;
    Frames(1);
    EXPECT_EQ(block.recoveryState, 0);
    // Compares the whole history: one fade each way, with none repeated during the frames spent
    // waiting.
    EXPECT_EQ(host.pushed, (std::vector<int32_t>{kFadeOut, kFadeIn}));
    EXPECT_EQ(vehicle.collisionRequest, 2);
    ASSERT_EQ(host.teleports.size(), 2u);
    EXPECT_TRUE(host.teleports[1].snap);
    EXPECT_EQ(host.fadeCleared, 1);
}

TEST_F(RecoveryFixture, TheTargetIsTheCameraSpotTheFixedPointOrTheRoad)
{
    // The cases follow the order of choice: a camera spot wins, then the fixed point if the car is
    // inside the rectangle, then the road. The first case adds 2 to the camera's z: 7 becomes 9.
    // With the system inactive the car keeps its place.
    struct Case {
        Vec4 position;
        bool camera, active;
        Vec4 expected;
        int32_t roadPlacements;
    } cases[] = {
        {{100, 0, 200, 1}, true, true, {5, 6, 9, 1}, 0},         // the camera's spot, 2 further in z
        {{64000, 0, 44000, 1}, false, true, {64426, 4, 44637, 1}, 0}, // inside the rectangle
        {{63360, 0, 44000, 1}, false, true, {1, 2, 3, 1}, 1},   // on its edge: the road
        {{100, 0, 200, 1}, false, false, {100, 0, 200, 1}, 0},  // inactive: where it is
    };
    for (const Case& c : cases) {
        host.cameraSpot = c.camera;
        host.cameraPosition = {5, 6, 7, 1};
        host.active = c.active;
        // The count tells whether the road was asked at all, which the position alone would not
        // prove.
        host.roadPlacements = 0;
        car.worldTransform.row[3] = c.position;
        // A fresh block for each case, so that the target of the case before cannot pass for this
        // one's.
        block = RecoveryBlock{};
        RequestRecovery(block, vehicle, car, host, 0);
        const Vec4 q = block.recoveryTransform.row[3];
        EXPECT_EQ(q.x, c.expected.x) << c.position.x;
        EXPECT_EQ(q.y, c.expected.y);
        EXPECT_EQ(q.z, c.expected.z);
        EXPECT_EQ(host.roadPlacements, c.roadPlacements);
    }
    // The fixed point's car also remembers where it was as its road positions.
    EXPECT_EQ(RecoveryBlock{}.lastRoadPosition.x, 0.0f);
    car.worldTransform.row[3] = {64000, 0, 44000, 1};
    host.active = true;
    host.cameraSpot = false;
    // Both remembered positions take the car's own place, one checked by x and the other by z.
    RequestRecovery(block, vehicle, car, host, 0);
    EXPECT_EQ(block.lastRoadPosition.x, 64000.0f);
    EXPECT_EQ(block.previousRoadPosition.z, 44000.0f);
}

TEST_F(RecoveryFixture, ASunkenCarRecoversWithAnImpactAndTheRoadMemoryFollowsTheCar)
{
    // No request is set: being below the ground is enough to start a recovery, and the impact is
    // queued with it.
    host.belowGround = true;
    Frames(1);
    EXPECT_EQ(block.recoveryState, 1);
    EXPECT_EQ(host.impacts, 1);
    // Road memory: the first point on a road, then only after more than 20.
    block = RecoveryBlock{};
    host.belowGround = false;
    car.onRoad = true;
    car.roadId = 7;
    // The first point on a road fills both remembered positions, so the previous one is usable
    // from the start.
    Frames(1);
    EXPECT_EQ(block.lastRoadId, 7);
    EXPECT_EQ(block.previousRoadPosition.x, 100.0f);
    car.worldTransform.row[3] = {110, 0, 200, 1};
    // 10 from the remembered point is too near, so nothing moves. At 121 the distance is 21: the
    // old last point, 100, becomes the previous one and 121 the last. The pair thus gives the
    // direction of driving over a useful distance.
    Frames(1);
    EXPECT_EQ(block.lastRoadPosition.x, 100.0f);
    car.worldTransform.row[3] = {121, 0, 200, 1};
    Frames(1);
    EXPECT_EQ(block.lastRoadPosition.x, 121.0f);
    EXPECT_EQ(block.previousRoadPosition.x, 100.0f);
    // An AI hold keeps everything off.
    car.aiHold = 1;
    // This request started a recovery in a single frame in the fade test above; here the hold
    // alone stops it.
    vehicle.requestA = 1;
    Frames(1);
    EXPECT_EQ(block.recoveryState, 0);
}

// A straight road along +x: the fraction is x / length, the surface point lies at (x, 0, l x w).
struct StraightRoads : RecoveryRoads {
    int32_t FindNearestRoad(const Vec4&) const override { return nearest; }
    bool IsRoadUsable(int32_t road) const override { return road == 1; }
    bool Project(int32_t, const Vec4& p, const Vec4&, float& f, float& l) const override
    {
        l = length;
        // Not clamped: a point before the start or past the end gives a fraction outside 0 to 1.
        f = p.x / length;
        return true;
    }
    float HalfWidthAt(int32_t, float) const override { return halfWidth; }
    Vec4 TangentAt(int32_t, float) const override { return {1, 0, 0, 0}; }
    Vec4 SurfacePointAt(int32_t, float f, float lateral) const override
    {
        // Each fraction asked for is kept, so a test can check the chosen one and also see from an
        // unchanged size that no surface point was requested.
        fractions.push_back(f);
        return {f * length, 0.0f, lateral * halfWidth, 1.0f};
    }
    bool GpsDirection(int32_t, const Vec4&, Vec4& d) const override
    {
        // The direction is written even when the result is false; the result says whether it
        // counts.
        d = gps;
        return hasGps;
    }
    int32_t nearest = 1;
    float length = 100.0f, halfWidth = 5.0f;
    bool hasGps = false;
    Vec4 gps;
    mutable std::vector<float> fractions;
};

TEST(RecoveryRoadPlacement, LandsTenFromTheEndsTwoAndAHalfInFromTheEdgeFacingTheWayItDrove)
{
    StraightRoads roads;
    RecoveryBlock block;
    block.lastRoadId = 1;
    block.previousRoadPosition = {4, 0, 0, 1};
    block.lastRoadPosition = {2, 0, 0, 1}; // driving towards -x
    Matrix44 target;
    Vec4 velocity;
    FindRoadPlacement(roads, 0, block, {2, 0, 0, 1}, {0, 0, 1, 0}, target, velocity);
    ASSERT_EQ(roads.fractions.size(), 1u);
    // The car is at fraction 2 / 100 = 0.02, which is too close to the junction and is raised to
    // 10 / 100 = 0.1. Sideways, 2.5 in from an edge at 5 leaves 2.5, a lateral of 0.5 in size.
    EXPECT_FLOAT_EQ(roads.fractions[0], 0.1f);
    // Against the tangent: the other half of the road, facing -x, standing still.
    EXPECT_FLOAT_EQ(target.row[3].z, -2.5f);
    // The rows are the car's axes: row 0 right, row 1 up, row 2 forward and row 3 the position.
    EXPECT_FLOAT_EQ(target.row[2].x, -1.0f);
    EXPECT_FLOAT_EQ(target.row[1].y, 1.0f);
    EXPECT_FLOAT_EQ(target.row[0].z, 1.0f); // right = up x forward
    EXPECT_EQ(velocity.x, 0.0f);
    // Mode 2 turns against the tangent and starts at 10 m/s; with a GPS direction mode 0 does.
    FindRoadPlacement(roads, 2, block, {2, 0, 0, 1}, {0, 0, 1, 0}, target, velocity);
    EXPECT_FLOAT_EQ(velocity.x, -10.0f);
    roads.hasGps = true;
    // The GPS direction agrees with the tangent, so the car lands on the other half of the road,
    // at z 2.5, and starts with +10 instead of -10.
    roads.gps = {1, 0, 0, 0};
    block.previousRoadPosition = {0, 0, 0, 1}; // never set: the car's forward axis counts
    FindRoadPlacement(roads, 0, block, {2, 0, 0, 1}, {1, 0, 0, 0}, target, velocity);
    EXPECT_FLOAT_EQ(velocity.x, 10.0f);
    EXPECT_FLOAT_EQ(target.row[3].z, 2.5f);
}

TEST(RecoveryRoadPlacement, AShortOrWidthlessRoadAndNoRoadAtAll)
{
    StraightRoads roads;
    // 10 / 10 gives a lower bound of 1.0 and 1 - 10 / 10 an upper one of 0.0. No fraction
    // satisfies both, so the middle is taken and x becomes 5.
    roads.length = 10.0f; // the bounds 1.0 and 0.0 cross: the middle
    roads.halfWidth = 0.0f;
    RecoveryBlock block;
    block.lastRoadId = 1;
    block.lastRoadPosition = {9, 0, 0, 1};
    Matrix44 target;
    Vec4 velocity;
    FindRoadPlacement(roads, 1, block, {9, 0, 0, 1}, {1, 0, 0, 0}, target, velocity);
    ASSERT_EQ(roads.fractions.size(), 1u);
    EXPECT_EQ(roads.fractions[0], 0.5f);
    EXPECT_EQ(target.row[3].x, 5.0f);
    EXPECT_EQ(target.row[3].z, 0.0f);
    // A half width of 0 would be a divisor in the lateral, so it needs its own answer of 0 to keep
    // the position finite.
    EXPECT_TRUE(std::isfinite(target.row[3].z));
    EXPECT_EQ(RecoveryLateral(-1.0f), 0.0f);
    // (5 - 2.5) / 5 = 0.5.
    EXPECT_FLOAT_EQ(RecoveryLateral(5.0f), 0.5f);
    // At a length of 20 both bounds meet at 0.5. At 40 the upper one is 1 - 10 / 40 = 0.75, which
    // holds back 0.99.
    EXPECT_EQ(RecoveryRoadFraction(0.99f, 20.0f), 0.5f);
    EXPECT_FLOAT_EQ(RecoveryRoadFraction(0.99f, 40.0f), 0.75f);

    // A road the player may not use: the nearest one; none at all: the car stays.
    roads.nearest = 0;
    // Road 3 is refused by IsRoadUsable and the nearest road is 0, which is refused too, so no
    // road remains.
    block.lastRoadId = 3;
    target = Matrix44{};
    FindRoadPlacement(roads, 0, block, {7, 1, 8, 1}, {1, 0, 0, 0}, target, velocity);
    // Still the one fraction from the first call: no surface point was looked up for the car that
    // stays.
    EXPECT_EQ(roads.fractions.size(), 1u);
    EXPECT_EQ(target.row[3].x, 7.0f);
    EXPECT_EQ(target.row[3].z, 8.0f);
    EXPECT_EQ(target.row[0].x, 1.0f);
    // The remembered position moves to the car's own place even though no road was found.
    EXPECT_EQ(block.lastRoadPosition.x, 7.0f);
}

TEST(CollisionBlame, HeadingAlignmentLaneCodesAndShares)
{
    // Straight into the contact 1, square to it 0, slower than 0.5 m/s 0.
    EXPECT_FLOAT_EQ(CollisionHeadingAlignment({0, 0, 2, 1}, {0, 0, 10, 0}), 1.0f);
    EXPECT_NEAR(CollisionHeadingAlignment({1, 0, 0, 1}, {0, 0, 10, 0}), 0.0f, 1e-6f);
    // At 45 degrees the value is 0.5 and not the cosine, about 0.71.
    EXPECT_NEAR(CollisionHeadingAlignment({1, 0, 1, 1}, {0, 0, 10, 0}), 0.5f, 1e-6f);
    EXPECT_EQ(CollisionHeadingAlignment({0, 0, 2, 1}, {0, 0, 0.4f, 0}), 0.0f);
    EXPECT_EQ(CollisionHeadingAlignment({0, 5, 0, 1}, {0, 0, 10, 0}), 0.0f);

    // Each row gives the speed, the lateral position, the lane's two bounds and the direction
    // sign. With a positive sign the lane from 0 to 1 splits at 0.5: 0.2 gives 1, 0.7 gives 2,
    // past the upper bound 3 and below the lower 0. A negative sign mirrors this, so 0.7 gives 1
    // and -0.2 gives 3. With a sign of 0 a place inside gives 1. The last row is too slow to be
    // judged and gives 0.
    struct Lane {
        float speed, x, lo, hi, d;
        int32_t code;
    } lanes[] = {{10, 0.2f, 0, 1, 1, 1}, {10, 0.7f, 0, 1, 1, 2}, {10, 1.2f, 0, 1, 1, 3}, {10, -0.2f, 0, 1, 1, 0},
                 {10, 0.7f, 0, 1, -1, 1}, {10, 0.3f, 0, 1, -1, 2}, {10, -0.2f, 0, 1, -1, 3}, {10, 1.2f, 0, 1, -1, 0},
                 {10, 0.5f, 0, 1, 0, 1}, {10, 1.5f, 0, 1, 0, 0}, {0.4f, 0.2f, 0, 1, 1, 0}};
    for (const Lane& l : lanes)
        EXPECT_EQ(CollisionLaneCode(l.speed, l.x, l.lo, l.hi, l.d), l.code) << l.x << " " << l.d;
    EXPECT_FLOAT_EQ(CollisionLaneFault(2, 30.0f, 20.0f), 1.66f);
    EXPECT_FLOAT_EQ(CollisionLaneFault(1, 10.0f, 20.0f), 0.33f);

    // The first two numbers are the lane faults, the next two the heading alignments. When both
    // faults are 0 the alignments alone decide the shares.
    struct Share {
        float ja, jb, ca, cb;
        bool fault;
    } shares[] = {
        {0, 0, 1, 1, true},          // head-on, equal alignment: 0.5 each, the player is at fault
        {0, 0, 0.2f, 0.8f, false},   // the other drove into the player
        {0, 0, 0.8f, 0.2f, true},
        {0, 0, 0, 0, false},         // nobody drove into anybody
        {0.33f, 1.0f, 1, 1, false},  // 0.25 against 0.75: not above half of it
        {1.0f, 0.33f, 1, 1, true},
        {0, 0.66f, 1, 1, false},     // a = 0: the other's share is whole
    };
    // The player is at fault when his share is above half the other's: 0.5 is above 0.25, but 0.2
    // is not above 0.4. With two shares of 0 nothing is above anything, so nobody is blamed.
    for (const Share& s : shares)
        EXPECT_EQ(IsPlayerAtFault(CollisionBlameShares(s.ja, s.jb, s.ca, s.cb)), s.fault)
            << s.ja << " " << s.jb << " " << s.ca << " " << s.cb;
    // Shares are parts of the sum, so two alignments of 0.6 give the same halves as two of 1.
    const CollisionShares even = CollisionBlameShares(0, 0, 0.6f, 0.6f);
    EXPECT_FLOAT_EQ(even.a, 0.5f);
    EXPECT_FLOAT_EQ(even.b, 0.5f);
}

TEST(CollisionBlame, TwoEventsAgainstOneVehicleCountOnceWithTheirImpulsesSummed)
{
    int a = 0, b = 0;
    const CollisionEventRef events[] = {{&a, 100.0f}, {&b, 5.0f}, {&a, 50.0f}};
    float sum = 0.0f;
    EXPECT_TRUE(SumCollisionImpulses(events, 0, sum));
    EXPECT_EQ(sum, 150.0f);
    EXPECT_TRUE(SumCollisionImpulses(events, 1, sum));
    EXPECT_EQ(sum, 5.0f);
    // The event at index 2 is against the vehicle already counted at index 0, so it is refused and
    // its 50 is not added twice. Index 3 lies past the end and is refused as well.
    EXPECT_FALSE(SumCollisionImpulses(events, 2, sum));
    EXPECT_FALSE(SumCollisionImpulses(events, 3, sum));
}

} // namespace

namespace {

// One straight road of 100 along +x from a junction at (0, 0) to one at (100, 0), 8 wide.
class AiRecoveryRoadsTest : public RoadNetworkTest {
protected:
    AiRecoveryRoadsTest()
    {
        testsupport::RoadNetworkSpec spec;
        spec.junctions = {testsupport::JunctionAt(0, 0), testsupport::JunctionAt(100, 0)};
        spec.roads = {testsupport::StraightRoad(1, 2, {0, 0, 0}, {100, 0, 0}, 2)};
        Bind(spec);
    }
    AiRecoveryRoads roads;
};

TEST_F(AiRecoveryRoadsTest, ACarThatNeverTouchedARoadRecoversOntoTheNearestOne)
{
    // With no usable road in its memory, the search falls back to the nearest road.
    RecoveryBlock block; // no road remembered
    Matrix44 target;
    Vec4 velocity;
    FindRoadPlacement(roads, 0, block, {3, 0, 6, 1}, {1, 0, 0, 0}, target, velocity);
    // Ten in from the start, 2.5 in from the right-hand edge of a 4-wide half, facing +x.
    EXPECT_NEAR(target.row[3].x, 10.0f, 0.5f);
    // Each half is 4 wide, so 2.5 in from the edge is 4 - 2.5 = 1.5 from the centre line. Just the
    // distance is checked, not the side's sign.
    EXPECT_NEAR(std::fabs(target.row[3].z), 1.5f, 0.05f);
    EXPECT_NEAR(target.row[2].x, 1.0f, 1e-3f);
    EXPECT_NEAR(target.row[1].y, 1.0f, 1e-3f);
    // What is remembered is where the car was, x 3, and not the place it is sent to, x 10.
    EXPECT_EQ(block.lastRoadPosition.x, 3.0f);
    EXPECT_EQ(roads.FindNearestRoad({50, 0, 30, 1}), 1);
    EXPECT_TRUE(roads.IsRoadUsable(1));
    EXPECT_FALSE(roads.IsRoadUsable(9));
}

TEST_F(AiRecoveryRoadsTest, ACarOnTheRoadIsBlamedForItsLanePositionAndItsSpeedAboveTheRoadsLimit)
{
    // The limit is in m/s: 13.9 is about 50 km/h.
    EXPECT_FLOAT_EQ(AiRoadSpeedLimitAt(1, 0.5f), 13.9f);
    CarState car;
    car.location.SetKind(kGameLocationRoad);
    car.location.flags |= GameRoadLocation::kForwardBit;
    car.location.id = 1;
    car.location.extent[0] = 0.4f, car.location.extent[1] = 0.6f; // along
    car.location.extent[2] = 0.0f, car.location.extent[3] = 1.0f; // its lane bounds
    struct Case {
        float lateral, speed;
        int32_t code;
        float overSpeed;
    };
    // The excess is the speed above 13.9: 20 gives 6.1 and 30 gives 16.1. At or below the limit it
    // is 0 and not negative. It does not depend on the lane code: the fourth case has code 0 and
    // still reports its excess.
    const Case cases[] = {{0.3f, 10.0f, 1, 0.0f}, {0.8f, 20.0f, 2, 6.1f}, {1.2f, 13.9f, 3, 0.0f},
                          {-0.2f, 30.0f, 0, 16.1f}, {0.8f, 0.4f, 0, 0.0f}};
    for (const Case& c : cases) {
        car.location.reference[1] = c.lateral;
        // Starts at a value no case expects, so a call that left the output unwritten would fail.
        float overSpeed = -1.0f;
        EXPECT_EQ(car.GetLanePosition(Vec4{0, 0, c.speed, 0}, &overSpeed), c.code) << c.lateral << " " << c.speed;
        EXPECT_NEAR(overSpeed, c.overSpeed, 1e-4f) << c.lateral << " " << c.speed;
    }
    // Driving against the road the lane mirrors.
    car.location.flags &= uint8_t(~GameRoadLocation::kForwardBit);
    car.location.reference[1] = 0.8f;
    float overSpeed = 0.0f;
    EXPECT_EQ(car.GetLanePosition(Vec4{0, 0, 10.0f, 0}, &overSpeed), 1);
    // Off the road map no limit applies.
    car.location.id = 9;
    car.location.reference[1] = 0.3f;
    // The lane code needs just the location's own bounds, so it is still found on an unknown road;
    // the excess stays 0 even at 40 m/s.
    EXPECT_EQ(car.GetLanePosition(Vec4{0, 0, 40.0f, 0}, &overSpeed), 2);
    EXPECT_EQ(overSpeed, 0.0f);
}

TEST_F(AiRecoveryRoadsTest, TheLaneSpanRunsFromTheSmallestNonNegativeOffsetToTheLargest)
{
    EXPECT_GT(AiRoadLaneSpanAt(1, 0.5f), 2.0f); // the default two lanes of 8 m
    testsupport::RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(0, 0), testsupport::JunctionAt(100, 0)};
    spec.roads = {testsupport::StraightRoad(1, 2, {0, 0, 0}, {100, 0, 0}, 2)};
    testsupport::RoadLaneProfileSpec narrow;
    narrow.width = 3.0f;
    // The negative offset is left out, so the span runs from 0.5 to 2.0, which is 1.5.
    narrow.entries = {{-3.0f, 0.0f, 1}, {0.5f, 0.0f, 2}, {2.0f, 0.0f, 1}};
    spec.profiles = {narrow};
    // Binds a second network in place of the fixture's, and the next lookup of road 1 reads the
    // narrow profile.
    Bind(spec);
    EXPECT_FLOAT_EQ(AiRoadLaneSpanAt(1, 0.5f), 1.5f);
    // An unknown road has a span of 0.
    EXPECT_EQ(AiRoadLaneSpanAt(7, 0.5f), 0.0f);
}

} // namespace

namespace {

// Cars are ints; vehicles are the addresses of their `vehicle` members.
struct BlameCar {
    int vehicle = 0;
    bool ai = false, pushing = false, holds = false, repeat = false, roadStateZero = false;
    float fault = 0.0f, radius = 2.0f;
    std::vector<BlameEvent> events;
};

struct RecordingCollisionHost : CollisionHost {
    const void* FindOwner(const void* vehicle) const override
    {
        // Vehicles are told apart by address, so the cars must not move while an event refers to
        // them. A vehicle that is not in the list has no owner, which is how a test makes a
        // stranger.
        for (const BlameCar* c : cars)
            if (&c->vehicle == vehicle)
                return c;
        return nullptr;
    }
    static const BlameCar& Of(const void* car) { return *static_cast<const BlameCar*>(car); }
    bool HasAi(const void* car) const override { return Of(car).ai; }
    void NotifyAi(const void* car, const void*, const void*, const BlameEvent&) override { notified.push_back(car); }
    bool IsPushing(const void* car) const override { return Of(car).pushing; }
    void HalveVelocity(const void* car) override { halved.push_back(car); }
    bool HoldsCollisionNow(const void* car, const void*) const override { return Of(car).holds; }
    std::span<const BlameEvent> EventsOf(const void* car) const override { return Of(car).events; }
    float BoundingRadius(const void* car) const override { return Of(car).radius; }
    bool RoadFault(const void* car, const BlameEvent&, float& fault) const override
    {
        // The fault is filled in even when the result is false, so a caller has to go by the
        // result.
        fault = Of(car).fault;
        return !Of(car).roadStateZero;
    }
    bool IsRepeat(const void* car, const void* other) override
    {
        // Keeps whom the question was about, which shows how many vehicles got as far as the
        // repeat check.
        repeats.push_back(other);
        return Of(car).repeat;
    }
    void TellCollisionListeners(const void*, int32_t kind, const void* other) override
    {
        told.push_back(other);
        EXPECT_EQ(kind, 1);
    }
    std::vector<const BlameCar*> cars;
    std::vector<const void*> notified, halved, repeats, told;
};

// The contact lies straight ahead along the velocity, so the alignment is 1. At a distance of 2 it
// is also near enough for the default radius of 2.
BlameEvent HeadOn(const BlameCar& other, uint32_t id, float impulse)
{
    BlameEvent e;
    e.id = id;
    e.kind = 1;
    e.otherVehicle = &other.vehicle;
    e.impulse = impulse;
    e.contact = {0, 0, 2, 1};
    e.velocity = {0, 0, 10, 0};
    return e;
}

TEST(CollisionBlame, TheLocalPlayerIsBlamedOncePerVehicleForCollisionsHeCauses)
{
    BlameCar player, other, stranger, silent;
    // The other car holds an event with the same id, 7, pointing back at the player; the two
    // records of one collision are matched by that id.
    other.events = {HeadOn(player, 7, 50.0f)};
    RecordingCollisionHost host;
    host.cars = {&player, &other};
    // Two events against one vehicle, one of another kind, and one against a vehicle without
    // a car state (the player is at fault there); one without impulse counts for nothing.
    BlameEvent part = HeadOn(other, 9, 10.0f);
    part.kind = 2;
    const std::vector<BlameEvent> events{HeadOn(other, 7, 50.0f), HeadOn(other, 8, 20.0f), part,
                                         HeadOn(stranger, 10, 5.0f), HeadOn(silent, 11, 0.0f)};
    ProcessCollisionEvents(&player, true, events, host);
    // One entry for the two events against the other car, then null for the stranger, who has no
    // car to name. The silent one, without impulse, is missing.
    EXPECT_EQ(host.told, (std::vector<const void*>{&other, nullptr}));
    EXPECT_EQ(host.repeats.size(), 2u);

    // Each case changes one condition of a collision that would otherwise be blamed on the player.
    // In the fault pair, 0.33 against 1 gives shares of about 0.25 and 0.75, not above half the
    // other's, and the reverse gives blame. The last case shows that the impulse in the other
    // car's own event does not matter.
    struct Case {
        const char* what;
        void (*change)(BlameCar& player, BlameCar& other);
        size_t told;
    } cases[] = {
        {"no change", [](BlameCar&, BlameCar&) {}, 1},
        {"a repeat", [](BlameCar& p, BlameCar&) { p.repeat = true; }, 0},
        {"already held", [](BlameCar& p, BlameCar&) { p.holds = true; }, 0},
        {"no matching event", [](BlameCar&, BlameCar& o) { o.events[0].id = 99; }, 0},
        {"contact too far", [](BlameCar&, BlameCar& o) { o.events[0].contact = {0, 0, 3.1f, 1}; }, 0},
        {"no road state", [](BlameCar& p, BlameCar&) { p.roadStateZero = true; }, 0},
        {"the other's fault", [](BlameCar& p, BlameCar& o) { p.fault = 0.33f; o.fault = 1.0f; }, 0},
        {"the player's fault", [](BlameCar& p, BlameCar& o) { p.fault = 1.0f; o.fault = 0.33f; }, 1},
        {"the other's impulse", [](BlameCar&, BlameCar& o) { o.events[0].impulse = 0.0f; }, 1},
    };
    for (const Case& c : cases) {
        // New cars for each case, because the change alters them. Both must exist before the
        // events are built, since an event stores the address of the other's vehicle.
        BlameCar p, o;
        o.events = {HeadOn(p, 7, 50.0f)};
        c.change(p, o);
        RecordingCollisionHost h;
        h.cars = {&p, &o};
        const std::vector<BlameEvent> one{HeadOn(o, 7, 50.0f)};
        ProcessCollisionEvents(&p, true, one, h);
        EXPECT_EQ(h.told.size(), c.told) << c.what;
    }
}

TEST(CollisionBlame, AiCarsAreToldAndAPushingAiHalvesBothVelocitiesOnce)
{
    BlameCar player, pusher, ai;
    pusher.ai = pusher.pushing = true;
    ai.ai = true;
    pusher.events = {HeadOn(player, 1, 10.0f)};
    RecordingCollisionHost host;
    host.cars = {&player, &pusher, &ai};
    // Two events against the same pusher: the velocities must be halved once and not once for each
    // event, which would leave a quarter.
    const std::vector<BlameEvent> events{HeadOn(pusher, 1, 10.0f), HeadOn(pusher, 2, 10.0f)};
    ProcessCollisionEvents(&player, true, events, host);
    EXPECT_EQ(host.halved, (std::vector<const void*>{&player, &pusher}));
    EXPECT_TRUE(host.notified.empty()); // the player's car has no AI vehicle
    // An AI car's events go to both AI vehicles; it is never blamed.
    RecordingCollisionHost second;
    second.cars = host.cars;
    const std::vector<BlameEvent> aiEvents{HeadOn(pusher, 3, 10.0f)};
    // The flag is false because the car is not the local player's. The pusher is still pushing,
    // yet nothing is halved and no listener is told.
    ProcessCollisionEvents(&ai, false, aiEvents, second);
    EXPECT_EQ(second.notified, (std::vector<const void*>{&ai, &pusher}));
    EXPECT_TRUE(second.told.empty());
    EXPECT_TRUE(second.halved.empty());
}

} // namespace
