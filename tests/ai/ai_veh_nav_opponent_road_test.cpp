// The opponent navigation on the writer's turn network: the re-placement beside the span,
// the span reached within 1.1 m, the run-out after the last span and the wrong-way rule.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/game_session_offline.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/fake_ai_vehicle.h"

#include "ai_allocation_counter.h"

#include <vector>

namespace {

AiRoadPos gMissedCheckpoint;
int32_t MissedCheckpointMode() { return kAiRaceMode; }
int32_t MissedCheckpointKind() { return 3; }
CarState* gCatchUpStandings[3] = {};
CarState* CatchUpStanding(int32_t position) { return position >= 1 && position <= 2 ? gCatchUpStandings[position] : nullptr; }

bool CatchUpFacts(AiRaceFacts* out)
{
    out->missionKind = 3;
    out->definitionOpponents = 1;
    return true;
}

bool MissedCheckpointNext(const CarState*, AiRoadPos* out, int32_t* number)
{
    *out = gMissedCheckpoint;
    *number = 1;
    return true;
}

// A controller holding a fixed list of spans.
class ListedSpans : public AiVehController {
public:
    int32_t GetSpanCount() override { return int32_t(spans.size()); }
    void GetSpan(int32_t i, AiRoadPos& from, AiRoadPos& to) override
    {
        from = spans[size_t(i)].first;
        to = spans[size_t(i)].second;
    }
    bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) override
    {
        if (spans.empty())
            return false;
        GetSpan(0, from, to);
        return true;
    }
    void PopSpan() override
    {
        if (!spans.empty())
            spans.erase(spans.begin());
    }
    std::vector<std::pair<AiRoadPos, AiRoadPos>> spans;
};

class NavOpponentRoadTest : public RoadNetworkTest {
protected:
    NavOpponentRoadTest()
    {
        Bind(testsupport::TurnNetwork());
        car_.physicsVehicle = &physics_;
        vehicle_.Setup(AiVehicle::kKindOpponent, &car_, At(1, 0.3f), 0, AiVehicle::kBehaviourOpponent,
                       AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent, false);
        vehicle_.controller = &spans_;
    }
    ~NavOpponentRoadTest() override
    {
        vehicle_.controller = nullptr;
        vehicle_.Detach();
        gAiConfig = AiConfig{};
        gAiRaceHooks = AiRaceHooks{};
        gAiRaceFactsSource = nullptr;
    }

    AiRoadPos At(uint32_t road, float fraction, bool forward = true)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p.TurnedTo(forward);
    }
    // The car's location record on road 1 at the fraction, travelling forward.
    void LocateOnRoad1(float fraction)
    {
        car_.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        car_.location.id = int32_t(Road(1)->id);
        car_.location.extent[0] = car_.location.extent[1] = fraction;
        car_.location.extent[2] = car_.location.extent[3] = 0.0f;
    }
    AiVehNavOpponent& Nav() { return vehicle_.navOpponent; }

    PhysicsVehicle physics_;
    CarState car_;
    testsupport::FakeAiVehicle vehicle_;
    ListedSpans spans_;
};

TEST_F(NavOpponentRoadTest, AStuckCarIsPutBesideItsSpanAsAGhost)
{
    // Road 1 runs along +x at z = 100 with a half width of 4 m: c = (1 + 1) / 4.
    spans_.spans.push_back({At(1, 0.1f), At(1, 0.9f)});
    for (const float side : {1.5f, -1.5f}) {
        physics_.collisionModePending = false;
        vehicle_.replacementFade = false;
        Nav().tracking.position = Nav().lastProgressPos = AiPoint(180.0f, 0.0f, 100.0f + side);
        Nav().lastProgressTime = 0.0f;
        Nav().lastRecoveryTime = -100.0f;
        Nav().now = 8.0f;
        ASSERT_TRUE(Nav().StuckCheck()) << side;
        EXPECT_NEAR(vehicle_.matrix.Position().x, 180.0f, 0.1f);
        EXPECT_NEAR(std::fabs(vehicle_.matrix.Position().z - 100.0f), 2.0f, 0.05f);
        EXPECT_GT((vehicle_.matrix.Position().z - 100.0f) * side, 0.0f) << "stays on its side";
        EXPECT_NEAR(vehicle_.matrix.Forward().x, 1.0f, 1e-3f);
        EXPECT_TRUE(physics_.collisionModePending);
        EXPECT_EQ(physics_.collisionModeRequest, 2);
        EXPECT_EQ(physics_.collisionModeDuration, 1.0f);
        EXPECT_TRUE(vehicle_.replacementFade);
        EXPECT_EQ(Nav().lastRecoveryTime, 8.0f);
    }
    // A car in ghost-free collision mode 5 is placed without the ghosting.
    physics_.collisionMode = 5;
    physics_.collisionModePending = false;
    Nav().lastRecoveryTime = -100.0f;
    Nav().lastProgressTime = 0.0f;
    ASSERT_TRUE(Nav().StuckCheck());
    EXPECT_FALSE(physics_.collisionModePending);
}

TEST_F(NavOpponentRoadTest, TheFirstSpanCountsReachedWithinOneMetreTenOfItsEnd)
{
    const float metre = 1.0f / AiGetRoadPath(Road(1))->totalLength;
    struct Case {
        float offset;
        size_t spansLeft;
    } const cases[] = {{-1.2f, 2}, {-1.0f, 1}, {1.0f, 1}, {1.2f, 2}};
    for (const Case& c : cases) {
        spans_.spans = {{At(1, 0.1f), At(1, 0.5f)}, {At(2, 0.0f), At(2, 1.0f)}};
        LocateOnRoad1(0.5f + c.offset * metre);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kRace);
        Nav().Update(0.0f, 1.0f);
        EXPECT_EQ(spans_.spans.size(), c.spansLeft) << c.offset;
    }
}

// On a junction, the first span counts reached when the junction is the one at its end.
TEST_F(NavOpponentRoadTest, OnAJunctionTheFirstSpanCountsReachedOnlyAtTheJunctionAtItsEnd)
{
    struct Case {
        bool atEnd;
        size_t spansLeft;
    } const cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atEnd);
        spans_.spans = {{At(1, 0.1f), At(1, 1.0f)}, {At(2, 0.0f), At(2, 1.0f)}};
        const AiJunction* junction = c.atEnd ? Road(1)->end : Road(1)->start;
        ASSERT_NE(junction, nullptr);
        car_.location.flags = uint8_t(kGameLocationJunction);
        car_.location.id = int32_t(junction->id);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kRace);
        Nav().Update(0.0f, 1.0f);
        EXPECT_EQ(spans_.spans.size(), c.spansLeft);
    }
}

// Less path left than the braking distance from the car's speed caps the speed at 0; a slower
// car on the same path keeps the path's speed.
TEST_F(NavOpponentRoadTest, LessPathLeftThanTheBrakingDistanceCapsTheSpeedAtNothing)
{
    const float metre = 1.0f / AiGetRoadPath(Road(1))->totalLength;
    struct Case {
        float speed;
        bool capped;
    } const cases[] = {{5.0f, false}, {30.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Nav().Reset(true); // idle: the path stays as laid here
        NavPathOpponent& nav = Nav().navPath;
        nav.Reset(true);
        nav.AddRoadPoint(At(1, 0.3f), 0.0f, 100.0f, true);
        nav.AddRoadPoint(At(1, 0.3f + 20.0f * metre), 0.0f, 100.0f, true);
        vehicle_.poseValid = true;
        vehicle_.speed = c.speed;
        Nav().Update(0.0f, 1.0f);
        const float left = nav.totalLength - nav.travelled;
        ASSERT_GT(left, 1.0f);
        ASSERT_EQ(vehicle_.GetBrakingDistance(c.speed, 0.0f, 0.0f) > left, c.capped);
        AiVec4 direction;
        float speed = -1.0f;
        ASSERT_TRUE(Nav().GetDriveTarget(direction, speed));
        if (c.capped)
            EXPECT_EQ(speed, 0.0f);
        else
            EXPECT_GT(speed, 0.0f);
    }
}

TEST_F(NavOpponentRoadTest, AfterTheLastSpanThePathRunsStraightOn)
{
    NavPathOpponent& nav = Nav().navPath;
    nav.AddRoadPoint(At(1, 0.5f), 0.0f, 100.0f, true);
    nav.AddRoadPoint(At(1, 0.52f), 0.0f, 100.0f, true);
    ASSERT_EQ(nav.count, 2);
    const AiVec4 p = nav.At(0).position, l = nav.At(1).position;
    const int32_t optBefore = Nav().optPath.count;
    Nav().ExtendStraight();
    ASSERT_EQ(nav.count, 4);
    EXPECT_NEAR(nav.At(2).position.x, l.x + 300.0f * (l.x - p.x), 1e-2f);
    EXPECT_NEAR(nav.At(3).position.x, l.x + 310.0f * (l.x - p.x), 1e-2f);
    EXPECT_EQ(nav.At(3).kind, kNavPointFree);
    EXPECT_EQ(Nav().optPath.count, optBefore + 2);
    EXPECT_EQ(Nav().optPath.NewestPoint().kind, kAiOptPointEnd);
    EXPECT_EQ(Nav().lastPathPointId, nav.LastPoint().id);
}

// With no span left the race runs straight on; once the car heads for the run-out's free
// point (past the line's last road point) it roams on: the free-roam controller takes over
// and FREE_WAIT follows, then the cool-down.
TEST_F(NavOpponentRoadTest, AfterTheRunOutTheRaceHandsOverToFreeRoaming)
{
    // The car has left the road's last line point behind and runs off the road.
    const AiVec4 p = At(1, 0.55f).GetOffsetPoint(0.0f, 0.0f);
    car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
    vehicle_.Place(p, 1.0f, 0.0f);
    vehicle_.poseValid = true;
    car_.location.flags = uint8_t(kGameLocationOffRoad);
    Nav().Start(AiVehNavOpponent::kRace);
    for (const float f : {0.4f, 0.5f}) {
        Nav().optPath.AddRoadPoint(At(1, f), 0, 0.0f, true);
        Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
    }
    Nav().Update(0.02f, 1.0f);
    EXPECT_EQ(Nav().navPath.LastPoint().kind, kNavPointFree) << "the run-out";
    EXPECT_EQ(vehicle_.controllerType, AiVehicle::kControllerFreeRoam);
    EXPECT_TRUE(Nav().state == AiVehNavOpponent::kFreeWait ||
                (Nav().pending && Nav().nextState == AiVehNavOpponent::kFreeWait));
    // A race opponent cools down from there (the free-roam controller gives it a span).
    Nav().Update(0.02f, 1.02f);
    EXPECT_EQ(Nav().state, uint32_t(AiVehNavOpponent::kCoolDown));
}

// On the race's last span the line ends where the span ends, and the dense path must reach that
// end as well: only then is the plan done, so that the race runs out straight past the end
// instead of braking short of it.
TEST_F(NavOpponentRoadTest, OnTheLastSpanTheDensePathReachesItsEndAndRunsOutPastIt)
{
    const AiRoadPos end = At(1, 0.9f);
    spans_.spans = {{At(1, 0.1f), end}};
    spans_.SyncRoute();
    const AiVec4 p = At(1, 0.3f).GetOffsetPoint(0.0f, 0.0f);
    car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
    vehicle_.Place(p, 1.0f, 0.0f);
    vehicle_.poseValid = true;
    Ai().pool.opponentTurn = vehicle_.carStateSlot;
    LocateOnRoad1(0.3f);
    Nav().Start(AiVehNavOpponent::kRace);
    Nav().Seed(At(1, 0.3f), 0.0f); // as the grid leaves it
    const NavPathOpponent& nav = Nav().navPath;
    for (int32_t frame = 0; frame < 8 && !(nav.count > 0 && nav.LastPoint().kind == kNavPointFree); ++frame) {
        LocateOnRoad1(0.3f);
        Nav().Update(0.02f, 1.0f + 0.02f * float(frame));
    }
    ASSERT_GE(nav.count, 3);
    ASSERT_EQ(nav.LastPoint().kind, kNavPointFree) << "the run-out past the end";
    const NavPathPoint& reached = nav.At(nav.count - 3);
    EXPECT_TRUE(reached.roadPosition.IsNear(end, 0.01f)) << "the run-out starts at the span's end";
    EXPECT_EQ(Nav().state, uint32_t(AiVehNavOpponent::kRace)) << "the car has not left the road yet";
}

TEST_F(NavOpponentRoadTest, AWrongWayCarAtWalkingSpeedTurnsOnlyWithEightMetresOfRoom)
{
    spans_.spans.push_back({At(1, 0.9f, false), At(1, 0.1f, false)});
    struct Case {
        float length;
        bool turns;
    } const cases[] = {{0.0f, true}, {1.0f, false}};
    for (const Case& c : cases) {
        vehicle_.length = c.length;
        LocateOnRoad1(0.5f);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kPoliceRoute);
        Nav().tracking.carRoadPos = At(1, 0.5f);
        Nav().tracking.speed = 3.0f;
        EXPECT_EQ(Nav().TurnRoom(At(1, 0.5f)) >= 8.0f, c.turns);
        Nav().WrongWayRule();
        EXPECT_EQ(Nav().pending && Nav().nextState == AiVehNavOpponent::kUTurn, c.turns) << c.length;
    }
}

TEST_F(NavOpponentRoadTest, ACarPastItsCheckpointForMoreThanTenUpdatesIsPutBackBeforeIt)
{
    gAiRaceHooks.modeId = &MissedCheckpointMode;
    gAiRaceHooks.raceKind = &MissedCheckpointKind;
    gAiRaceHooks.nextCheckpoint = &MissedCheckpointNext;
    gMissedCheckpoint = At(1, 0.5f);
    Nav().tracking.lastRoadPos = At(1, 0.4f);
    EXPECT_FALSE(Nav().MissedCheckpoint());
    ASSERT_EQ(Nav().checkpointPos.road, Road(1));
    Nav().tracking.lastRoadPos = At(1, 0.6f);
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_FALSE(Nav().MissedCheckpoint()) << i;
    EXPECT_EQ(Nav().missedCheckpointFrames, 10);
    Nav().pending = 0;
    EXPECT_TRUE(Nav().MissedCheckpoint());
    EXPECT_EQ(Nav().missedCheckpointFrames, 0);
    EXPECT_TRUE(Nav().pending && Nav().nextState == AiVehNavOpponent::kRestart);
    // 0.5 m before the last place seen before the checkpoint, at the road edge (1 - d with
    // d = 2 / 8 x 0.5 x 1.2), facing along the road.
    const float x = At(1, 0.4f).GetOffsetPoint(0.0f, 0.0f).x - 0.5f;
    EXPECT_NEAR(vehicle_.matrix.Position().x, x, 0.05f);
    EXPECT_NEAR(std::fabs(vehicle_.matrix.Position().z - 100.0f), 0.85f * 4.0f, 0.05f);
    EXPECT_NEAR(vehicle_.matrix.Forward().x, 1.0f, 1e-3f);
    // Back before it, the count starts again.
    Nav().tracking.lastRoadPos = At(1, 0.45f);
    EXPECT_FALSE(Nav().MissedCheckpoint());
}

// The line reads the car's road position from the navigation's tracking: on its road the
// points the car has passed are dropped down to two behind it; off the roads none is.
TEST_F(NavOpponentRoadTest, TheLineDropsThePointsTheCarHasPassedOnItsRoad)
{
    spans_.spans = {{At(1, 0.05f), At(1, 0.95f)}, {At(2, 0.0f), At(2, 1.0f)}};
    for (const float f : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) {
        Nav().optPath.AddRoadPoint(At(1, f), 0, 0.0f, true);
        Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
    }
    ASSERT_EQ(Nav().optPath.count, 6);
    car_.location.flags = uint8_t(kGameLocationOffRoad);
    Nav().Update(0.02f, 1.0f);
    EXPECT_EQ(Nav().tracking.roadPosition.road, nullptr);
    EXPECT_EQ(Nav().optPath.count, 6) << "off the roads nothing is dropped";
    const AiVec4 p = At(1, 0.45f).GetOffsetPoint(0.0f, 0.0f);
    car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
    vehicle_.Place(p, 1.0f, 0.0f);
    LocateOnRoad1(0.45f);
    Nav().Update(0.02f, 1.1f);
    EXPECT_EQ(Nav().tracking.roadPosition.road, Road(1));
    EXPECT_EQ(Nav().optPath.count, 4);
    EXPECT_EQ(Nav().optPath.progressIndex, 2);
    EXPECT_TRUE(Nav().optPath.OldestPoint().roadPosition.IsNear(At(1, 0.3f), 1e-3f));
    EXPECT_TRUE(Nav().optPath.At(2).roadPosition.IsNear(At(1, 0.5f), 1e-3f)) << "the point ahead of the car";
}

TEST_F(NavOpponentRoadTest, OnlyTheHolderOfTheTurnResyncsAndAFrameOfSixteenAllocatesNothing)
{
    constexpr int32_t kCars = 16;
    struct Racer {
        PhysicsVehicle physics;
        CarState car;
        testsupport::FakeAiVehicle vehicle;
        ListedSpans spans;
    };
    std::vector<std::unique_ptr<Racer>> racers;
    for (int32_t i = 0; i < kCars; ++i) {
        auto& r = *racers.emplace_back(std::make_unique<Racer>());
        r.car.physicsVehicle = &r.physics;
        r.vehicle.Setup(AiVehicle::kKindOpponent, &r.car, At(1, 0.2f), 0, AiVehicle::kBehaviourOpponent,
                        AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionOpponent,
                        false);
        r.vehicle.carStateSlot = 100 + i;
        r.vehicle.controller = &r.spans;
        r.spans.spans = {{At(1, 0.1f), At(1, 0.9f)}, {At(2, 0.0f), At(2, 1.0f)}};
        r.car.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        r.car.location.id = int32_t(Road(1)->id);
        r.car.location.extent[0] = r.car.location.extent[1] = 0.2f;
        r.vehicle.navOpponent.Start(AiVehNavOpponent::kRace);
        AiVehNavOpponent& nav = r.vehicle.navOpponent;
        nav.Seed(At(1, 0.2f), 0.0f);
        nav.optPath.AddRoadPoint(At(1, 0.3f), 0, 0.0f, true);
        nav.optPath.AddRoadPoint(At(1, 0.4f), 0, 0.0f, true);
    }
    const auto frame = [&](float now, int32_t turn) {
        Ai().pool.opponentTurn = turn;
        for (auto& r : racers) {
            // The car stays where the test put it on road 1 (its body is nowhere).
            r->car.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
            r->vehicle.navOpponent.Update(0.02f, now);
        }
    };
    frame(1.0f, -1);
    for (auto& r : racers)
        EXPECT_EQ(r->vehicle.navOpponent.lastPathSyncTime, 0.0f);
    frame(2.0f, 103);
    for (int32_t i = 0; i < kCars; ++i)
        EXPECT_EQ(racers[size_t(i)]->vehicle.navOpponent.lastPathSyncTime, i == 3 ? 2.0f : 0.0f) << i;
    for (int32_t f = 0; f < 8; ++f)
        frame(3.0f + float(f), 100 + f);
    if (AiAllocationCounter::Available()) {
        AiAllocationCounter::Count() = 0;
        AiAllocationCounter::On() = true;
        for (int32_t f = 0; f < 8; ++f)
            frame(20.0f + float(f), 100 + (f + 5) % kCars);
        AiAllocationCounter::On() = false;
        EXPECT_EQ(AiAllocationCounter::Count().load(), 0);
    }
    for (auto& r : racers) {
        r->vehicle.controller = nullptr;
        r->vehicle.Detach();
    }
}

TEST_F(NavOpponentRoadTest, TheCoolDownCoastsThenBrakesFullyWithTheHandbrakeBelowOneMetrePerSecond)
{
    spans_.spans = {{At(1, 0.1f), At(1, 0.9f)}, {At(2, 0.0f), At(2, 1.0f)}};
    const auto frame = [&](float now, float speed) {
        LocateOnRoad1(0.3f);
        car_.motion.linearVelocity = AiDirection(speed, 0.0f, 0.0f);
        Nav().Update(0.02f, now);
    };
    Nav().now = 10.0f;
    Nav().Start(AiVehNavOpponent::kCoolDown);
    EXPECT_EQ(Nav().stopTime, 12.0f); // outside a mission race: 2 s from the entry
    AiVehLocomotion& locomotion = *vehicle_.locomotion;
    frame(11.9f, 0.5f);
    EXPECT_EQ(locomotion.aiControlled, 1);
    EXPECT_EQ(locomotion.manualBrake, 0.0f);
    frame(12.1f, 3.0f);
    EXPECT_EQ(locomotion.aiControlled, 1) << "still rolling";
    EXPECT_EQ(Nav().targetSpeed, 0.0f);
    frame(12.2f, 0.5f);
    EXPECT_EQ(locomotion.aiControlled, 0);
    EXPECT_EQ(locomotion.manualBrake, 1.0f);
    EXPECT_EQ(locomotion.manualHandbrake, 1.0f);
}

TEST_F(NavOpponentRoadTest, InAMissionRaceALeaderFarAheadOfThePlayerDrivesSlower)
{
    GSCarState cars;
    CarState& player = cars.slots[0];
    cars.SetOccupied(0, true);
    player.kind = CarState::kKindPlayer;
    gAiRaceHooks.modeId = &MissedCheckpointMode;
    gAiRaceHooks.standingAt = &CatchUpStanding;
    gAiRaceFactsSource = &CatchUpFacts;
    gAiConfig.OpponentDifficulty = 0.5f;
    Ai().pool.opponentTurn = -5; // nobody's turn: the path is only fed
    spans_.spans = {{At(1, 0.1f), At(1, 0.9f)}, {At(2, 0.0f), At(2, 1.0f)}};
    const AiRoadPos at = At(1, 0.3f);
    const AiVec4 p = at.GetOffsetPoint(0.0f, 0.0f);
    vehicle_.Place(p, 1.0f, 0.0f);
    vehicle_.poseValid = true;
    vehicle_.speed = 0.0f;
    // The target speed with the player at the distance, ahead (leading) or behind.
    const auto speedWith = [&](float distance, bool opponentLeads) {
        gCatchUpStandings[1] = opponentLeads ? &car_ : &player;
        gCatchUpStandings[2] = opponentLeads ? &player : &car_;
        player.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z + distance);
        LocateOnRoad1(0.3f);
        Nav().Reset(true);
        Nav().Start(AiVehNavOpponent::kRace);
        for (const float f : {0.3f, 0.4f, 0.5f, 0.6f, 0.7f})
            Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
        Nav().Update(0.02f, 1.0f);
        return Nav().targetSpeed;
    };
    const float full = speedWith(300.0f, false);
    ASSERT_GT(full, 0.0f);
    EXPECT_NEAR(speedWith(50.0f, true), full, 1e-3f);
    EXPECT_NEAR(speedWith(200.0f, true), 0.6f * full, 1e-3f);
    EXPECT_NEAR(speedWith(300.0f, true), 0.2f * full, 1e-3f);
    EXPECT_NEAR(speedWith(600.0f, true), 0.2f * full, 1e-3f);
    // Times the difficulty: the full speed is half of the path's.
    gAiConfig.OpponentDifficulty = 1.0f;
    EXPECT_NEAR(speedWith(300.0f, false), 2.0f * full, 1e-3f);
    // Outside the standings walked (no race published: one place only), no slow-down.
    gAiRaceFactsSource = nullptr;
    EXPECT_NEAR(speedWith(300.0f, true), 2.0f * full, 1e-3f);
    gCatchUpStandings[1] = gCatchUpStandings[2] = nullptr;
}

} // namespace

// The holder of the turn rebuilds the dense path from the racing line's first point, which lies
// behind the car: the dense path keeps a point behind the car, so the points at the car carry
// the curvature of what it is driving through rather than starting afresh ahead of it.
TEST_F(NavOpponentRoadTest, TheRebuiltDensePathStartsBehindTheCar)
{
    spans_.spans = {{At(1, 0.05f), At(1, 0.95f)}, {At(2, 0.0f), At(2, 1.0f)}};
    for (const float f : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) {
        Nav().optPath.AddRoadPoint(At(1, f), 0, 0.0f, true);
        Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
    }
    Nav().Start(AiVehNavOpponent::kRace);
    const AiVec4 p = At(1, 0.45f).GetOffsetPoint(0.0f, 0.0f);
    car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
    vehicle_.Place(p, 1.0f, 0.0f);
    LocateOnRoad1(0.45f);
    Ai().pool.opponentTurn = vehicle_.carStateSlot;
    Nav().Update(0.02f, 1.0f);
    ASSERT_EQ(Nav().lastPathSyncTime, 1.0f) << "the dense path was rebuilt";
    ASSERT_GT(Nav().navPath.count, 1);
    ASSERT_EQ(Nav().optPath.progressIndex, 2);
    const AiRoadPos& oldest = Nav().navPath.FirstPoint().roadPosition;
    EXPECT_EQ(oldest.road, Road(1));
    EXPECT_LT(AiGetRoadPath(Road(1))->FractionFromPos(oldest), 0.45f) << "a point behind the car";
}

TEST_F(NavOpponentRoadTest, TheRebuildBridgesTheLinesFirstGapByItsLength)
{
    // Road 1 is 176 m long: beyond 11 m a road curve of at most four points, beyond 3.3 m a
    // ramp of points 1.1 m or more apart with the lateral ramped, else the next point alone
    // (the car's step has dropped the points it passed).
    struct Case {
        float gap;
        int32_t minPoints, maxPoints;
    };
    const Case cases[] = {{2.0f, 1, 1}, {7.0f, 3, 6}, {30.0f, 1, 4}};
    spans_.spans = {{At(1, 0.05f), At(1, 0.95f)}, {At(2, 0.0f), At(2, 1.0f)}};
    float now = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Nav().optPath.Reset(true);
        Nav().navPath.Reset(true);
        const float fa = 0.3f, fb = fa + c.gap / 176.0f;
        Nav().optPath.AddRoadPoint(At(1, fa), 0, 0.0f, true);
        Nav().optPath.AddRoadPoint(At(1, fb), 0, 0.5f, true);
        Nav().optPath.AddRoadPoint(At(1, 0.7f), 0, 0.5f, true);
        for (const float f : {fa, fb, 0.7f})
            Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
        Nav().Start(AiVehNavOpponent::kRace);
        const float carAt = (fa + fb) * 0.5f;
        const AiVec4 p = At(1, carAt).GetOffsetPoint(0.0f, 0.0f);
        car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
        vehicle_.Place(p, 1.0f, 0.0f);
        LocateOnRoad1(carAt);
        Ai().pool.opponentTurn = vehicle_.carStateSlot;
        now += 1.0f;
        Nav().Update(0.02f, now);
        ASSERT_EQ(Nav().lastPathSyncTime, now) << "the dense path was rebuilt";
        ASSERT_EQ(Nav().optPath.convertedIndex, 1);
        const AiRoadPath* path = AiGetRoadPath(Road(1));
        ASSERT_EQ(Nav().navPath.count, [&] {
            int32_t n = 0;
            while (n < Nav().navPath.count && path->FractionFromPos(Nav().navPath.At(n).roadPosition) <= fb + 1e-4f)
                ++n;
            return n;
        }()) << "nothing beyond the line's second point";
        const int32_t n = Nav().navPath.count;
        EXPECT_GE(n, c.minPoints);
        EXPECT_LE(n, c.maxPoints);
        EXPECT_TRUE(Nav().navPath.LastPoint().roadPosition.IsNear(At(1, fb), 1e-3f));
        EXPECT_NEAR(Nav().navPath.LastPoint().lateral, 0.5f, 1e-4f);
        for (int32_t i = 0; i < n; ++i) {
            const float lateral = Nav().navPath.At(i).lateral;
            EXPECT_GE(lateral, -1e-4f);
            EXPECT_LE(lateral, 0.5f + 1e-4f);
            if (c.gap == 7.0f) {
                const float f = path->FractionFromPos(Nav().navPath.At(i).roadPosition);
                EXPECT_NEAR(lateral, 0.5f * (f - fa) / (fb - fa), 1e-3f) << "a linear ramp";
                if (i > 0) {
                    EXPECT_NEAR(Nav().navPath.At(i).spacing, 7.0f / 6.0f, 0.05f);
                }
            }
        }
    }
}

TEST_F(NavOpponentRoadTest, TheRefreshLimitsEachLinePointsTurnAndEachPathPointsCrest)
{
    spans_.spans = {{At(1, 0.05f), At(1, 0.95f)}, {At(2, 0.0f), At(2, 1.0f)}};
    vehicle_.driverProfile.avoidJumpFactor = 0.5f;
    // A line swinging out and back: its middle point turns.
    for (const auto& [f, lateral] : {std::pair{0.26f, 0.0f}, {0.3f, 0.0f}, {0.33f, 0.5f}, {0.36f, 0.0f}, {0.4f, 0.0f}})
        Nav().optPath.AddRoadPoint(At(1, f), 0, lateral, true);
    Nav().optPath.convertedIndex = 4;
    // A dense path over a hump, dropping away faster beyond its top than its slope foretells.
    for (int32_t k = 0; k < 12; ++k) {
        NavPathPoint point;
        const float x = 150.0f + 5.0f * float(k);
        point.position = AiPoint(x, 4.0f - 0.02f * (x - 175.0f) * (x - 175.0f), 100.0f);
        point.kind = kNavPointCurve;
        point.speedLimit = 100.0f;
        Nav().navPath.AppendPoint(point, true);
    }
    Nav().Start(AiVehNavOpponent::kRace);
    const AiVec4 p = At(1, 0.32f).GetOffsetPoint(0.0f, 0.0f);
    car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z);
    vehicle_.Place(p, 1.0f, 0.0f);
    LocateOnRoad1(0.32f);
    Ai().pool.opponentTurn = vehicle_.carStateSlot + 1; // no rebuild: the path is only extended
    Nav().Update(0.02f, 1.0f);

    const AiOptPath& line = Nav().optPath;
    ASSERT_EQ(line.count, 5);
    EXPECT_GT(line.At(2).radius, 0.0f) << "the middle point turns";
    for (int32_t i = 0; i < line.count; ++i)
        EXPECT_EQ(line.At(i).turnSpeed, vehicle_.GetTurningSpeed(line.At(i).radius)) << i;
    // The oldest point is left out: the car's step dropped the points it passed, so its
    // neighbourhood is no longer the one its limit was taken from.
    int32_t crests = 0;
    for (int32_t i = 1; i < Nav().navPath.count; ++i) {
        const float c = Nav().navPath.GetCrestSpeed(i);
        crests += c >= 0.0f;
        EXPECT_EQ(Nav().navPath.At(i).crestSpeed, c < 0.0f ? -1.0f : std::max(1.0f, 0.5f * c)) << i;
    }
    EXPECT_GT(crests, 0) << "the hump has crests";
    // The working copy holds the same points, each fixed on its lateral.
    const AiOptPath& copy = Nav().scratchPath;
    ASSERT_EQ(copy.count, line.count);
    for (int32_t i = 0; i < copy.count; ++i) {
        EXPECT_EQ(copy.At(i).id, line.At(i).id);
        EXPECT_EQ(copy.At(i).corridorStart[0], copy.At(i).corridorEnd[0]);
        EXPECT_EQ(copy.At(i).corridorStart[1], copy.At(i).corridorEnd[1]);
    }
}

TEST_F(NavOpponentRoadTest, ACarFarOffItsLineBendsTheLineTowardsItselfWhenNothingIsInTheWay)
{
    spans_.spans = {{At(1, 0.05f), At(1, 0.95f)}, {At(2, 0.0f), At(2, 1.0f)}};
    for (int32_t k = 0; k < 9; ++k) {
        const float f = 0.2f + 0.05f * float(k);
        Nav().optPath.AddRoadPoint(At(1, f), 0, 0.0f, true);
        Nav().navPath.AddRoadPoint(At(1, f), 0.0f, 100.0f, true);
    }
    Nav().Start(AiVehNavOpponent::kRace);
    for (const float offset : {1.0f, 4.0f}) {
        SCOPED_TRACE(offset);
        const AiVec4 p = At(1, 0.37f).GetOffsetPoint(0.0f, 0.0f);
        car_.motion.worldTransform.row[3] = AiPoint(p.x, p.y, p.z + offset);
        vehicle_.Place(AiPoint(p.x, p.y, p.z + offset), 1.0f, 0.0f);
        LocateOnRoad1(0.37f);
        Ai().pool.opponentTurn = vehicle_.carStateSlot;
        Nav().Update(0.02f, offset);
        EXPECT_NEAR(Nav().tracking.distanceToLine, offset, 0.2f);
        const AiOptPathPoint& ahead = Nav().optPath.At(Nav().optPath.progressIndex);
        if (offset < 3.0f) {
            EXPECT_FALSE(ahead.HasSidePoint()) << "near its line the car keeps it";
        } else {
            ASSERT_TRUE(ahead.HasSidePoint());
            EXPECT_GT(ahead.sidePoint.z, ahead.position.z) << "towards the car";
        }
    }
}
