// The opponent navigation on a car without physics body: its first state, the drive target
// without a plan, the leaders' catch-up, the race's opponent count, the time-scripted stuck
// check, the grid's throttle band and the cool-down's coasting time.
#include "ai_vehicle_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_game_event.h"
#include "ai/game_session_offline.h"

#include <cstring>

namespace {

// Puts one vehicle under opponent navigation and drives it by hand: a test sets the clock, pose or
// race facts directly, calls a single method or one Update, then reads the resulting fields.
// SetupOpponentNav has to run before the navigation is used, and StandStill prepares the input of
// StuckCheck. Race configuration, hooks and facts are globals shared between tests.
class NavOpponentTest : public AiVehicleTest {
protected:
    // Resets the globals that tests change, so that a forced opponent count or an installed hook
    // does not carry over into the next test.
    ~NavOpponentTest() override
    {
        gAiConfig = AiConfig{};
        gAiRaceHooks = AiRaceHooks{};
        gAiRaceFactsSource = nullptr;
    }
    AiVehNavOpponent& Nav() { return vehicle.navOpponent; }
    void SetupOpponentNav(int32_t kind, int32_t behaviour)
    {
        SetupTypes(kind, behaviour, AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent,
                   AiVehicle::kLocomotionOpponent);
    }
    // The stuck check's clock: the car has stood at the origin since time 0 (its last
    // re-placement long before).
    void StandStill(float time)
    {
        // A recovery time of exactly 0 counts as not set here and becomes -100, which keeps the 10
        // s gap between recoveries from refusing the check. A value set by a test or by an earlier
        // recovery stays.
        if (Nav().lastRecoveryTime == 0.0f)
            Nav().lastRecoveryTime = -100.0f;
        // Equal positions mean no progress. lastProgressTime is left alone, so the standing time
        // is the given time minus whatever that field holds.
        Nav().tracking.position = Nav().lastProgressPos = AiPoint(0.0f, 0.0f, 0.0f);
        Nav().now = time;
    }
};

TEST_F(NavOpponentTest, TheFirstStateFollowsTheBehaviourAndTheHold)
{
    struct Case {
        int32_t behaviour;
        bool held;
        uint32_t state;
    } const cases[] = {
        {AiVehicle::kBehaviourPolice, true, AiVehNavOpponent::kPoliceWait},
        {AiVehicle::kBehaviourOpponent, true, AiVehNavOpponent::kHold},
        {AiVehicle::kBehaviourOpponent, false, AiVehNavOpponent::kIdle},
    };
    for (const Case& c : cases) {
        // The hold must be set before the setup, because the first state is already chosen there;
        // no Update runs before it is checked.
        car.controlByte = c.held ? CarState::kControlHeld : 0;
        SetupOpponentNav(AiVehicle::kKindOpponent, c.behaviour);
        EXPECT_EQ(Nav().state, c.state) << c.behaviour << " " << c.held;
        EXPECT_EQ(Nav().pending, 0);
        vehicle.Detach();
    }
}

TEST_F(NavOpponentTest, WithoutASpanThereIsNoTargetAndUnusedStatesAreNotHandled)
{
    SetupOpponentNav(AiVehicle::kKindOpponent, AiVehicle::kBehaviourNone);
    vehicle.poseValid = true;
    Nav().Update(0.1f, 1.0f);
    AiVec4 direction;
    // Starts at -1 so that the 0 below proves the speed is written even when the call returns
    // false.
    float speed = -1.0f;
    EXPECT_FALSE(Nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(speed, 0.0f);
    for (const uint32_t s : {4u, 5u, 9u, 10u, 22u, 40u})
        EXPECT_FALSE(Nav().OnFsmEvent(AiFsm::kFsmUpdate, s)) << s;
    for (const uint32_t s : {0u, 3u, 6u, 15u, 20u, 21u})
        EXPECT_TRUE(Nav().OnFsmEvent(AiFsm::kFsmExit, s)) << s;
}

TEST_F(NavOpponentTest, ALeaderFarAheadOfThePlayerSlowsDown)
{
    // The expected values lie on a line from 1.0 at 100 to 0.2 at 300: at 200 half of the 0.8 drop
    // applies, 1 - 0.4 = 0.6. Beyond 300 the factor stays at its floor.
    struct Case {
        float distance, factor;
    } const cases[] = {{50.0f, 1.0f}, {100.0f, 1.0f}, {200.0f, 0.6f}, {300.0f, 0.2f}, {900.0f, 0.2f}};
    for (const Case& c : cases)
        EXPECT_NEAR(AiVehNavOpponent::CatchUpFactor(c.distance), c.factor, 1e-5f) << c.distance;
    // The floor is 1 minus this drop, so 300 now gives 0.5.
    gAiConfig.OppSlowdownMaxDrop = 0.5f;
    EXPECT_NEAR(AiVehNavOpponent::CatchUpFactor(300.0f), 0.5f, 1e-5f);
}

TEST_F(NavOpponentTest, TheRacesOpponentCount)
{
    // A network race or a kind other than 3 gives 0 whatever the definition says. A force of -1
    // means none, while 0 is a real forced count. Without force, multiplayer gives 1 and otherwise
    // the definition's 5 counts.
    struct Case {
        bool network;
        bool multiplayer;
        int32_t kind, force, definition, expected;
    } const cases[] = {
        {true, false, 3, -1, 5, 0}, {false, false, 2, -1, 5, 0}, {false, false, 3, 0, 5, 0},
        {false, false, 3, 3, 5, 3}, {false, true, 3, -1, 5, 1},  {false, false, 3, -1, 5, 5},
    };
    for (const Case& c : cases) {
        gAiConfig.ForceNbOpponent = c.force;
        AiRaceFacts facts;
        facts.networkRace = c.network;
        facts.multiplayer[0] = facts.multiplayer[1] = c.multiplayer;
        facts.missionKind = c.kind;
        facts.definitionOpponents = c.definition;
        EXPECT_EQ(GetRaceOpponentCount(facts), c.expected) << c.network << c.multiplayer << c.kind << c.force;
    }
    EXPECT_EQ(GetRaceOpponentCount(), 0); // no race published
}

TEST_F(NavOpponentTest, AStandingCarIsReplacedAfterSevenSecondsUnlessItsCapHoldsIt)
{
    SetupOpponentNav(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent);
    StandStill(6.9f);
    EXPECT_FALSE(Nav().StuckCheck());
    StandStill(7.1f);
    EXPECT_TRUE(Nav().StuckCheck());
    EXPECT_EQ(Nav().lastRecoveryTime, 7.1f);
    // Within 10 s of that one: none, however long it stands.
    StandStill(16.0f);
    // Standing time is now 16.0 - 7.1 = 8.9 s, past the 7 s limit, so it is the gap since the last
    // recovery that refuses.
    Nav().lastProgressTime = 7.1f;
    EXPECT_FALSE(Nav().StuckCheck());
    // Held by a cap of 0 it never counts as stuck, and its progress clock follows.
    Nav().lastRecoveryTime = -100.0f;
    Nav().lastProgressTime = 0.0f;
    Nav().speedCap = 0.0f;
    StandStill(60.0f);
    EXPECT_FALSE(Nav().StuckCheck());
    EXPECT_EQ(Nav().lastProgressTime, 60.0f);
    // Refused checks are not counted; the one recovery is that at 7.1 s.
    EXPECT_EQ(Nav().recoveries, 1);
}

TEST_F(NavOpponentTest, AnUpsideDownCarIsReplacedAfterOneSecondEvenWhileCapped)
{
    SetupOpponentNav(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent);
    Nav().speedCap = 0.0f;
    // Row 1 is the car's up direction; pointing it down turns the car over.
    Nav().tracking.carMatrix.row[1] = AiDirection(0.0f, -1.0f, 0.0f);
    Nav().lastRecoveryTime = -20.0f;
    StandStill(0.9f);
    EXPECT_FALSE(Nav().StuckCheck());
    Nav().tracking.carMatrix.row[1] = AiDirection(0.0f, -1.0f, 0.0f);
    // The refused check at 0.9 s must not restart the clock, or just 0.2 s would have passed here.
    StandStill(1.1f);
    EXPECT_TRUE(Nav().StuckCheck());
}

TEST_F(NavOpponentTest, AStuckPoliceCarIsRemovedAsBlockedUnlessItMayGetBackOnTrack)
{
    SetupOpponentNav(AiVehicle::kKindCop, AiVehicle::kBehaviourPolice);
    StandStill(7.5f);
    EXPECT_TRUE(Nav().StuckCheck());
    EXPECT_TRUE(vehicle.blocked);
    EXPECT_TRUE(vehicle.removalPending);
    EXPECT_STREQ(vehicle.removalReason, "Police car blocked");
    // StuckCheck returns true for a removal as well as for a re-placement. The recovery time tells
    // them apart: a removal leaves it at -100, a re-placement stamps the current time.
    EXPECT_EQ(Nav().lastRecoveryTime, -100.0f);

    // The same vehicle is checked twice, so the marks of the first removal are cleared.
    vehicle.blocked = vehicle.removalPending = false;
    vehicle.removalTime = -1.0f;
    gAiConfig.PoliceCanBackOnTrack = true;
    StandStill(7.5f);
    EXPECT_TRUE(Nav().StuckCheck());
    EXPECT_FALSE(vehicle.blocked);
    EXPECT_FALSE(vehicle.removalPending);
    EXPECT_EQ(Nav().lastRecoveryTime, 7.5f);
}

TEST_F(NavOpponentTest, AfterTheCountdownTheGridBandIsThePersonalitysRoaringLevels)
{
    SetupOpponentNav(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent);
    vehicle.driverProfile.personality.roaring_level_min = 0.25f;
    vehicle.driverProfile.personality.roaring_level_max = 0.75f;
    // With a maximum of 100 the engine speeds below read as percentages: 80 is a level of 0.8.
    physics.maxEngineSpeed = 100.0f;
    // The request takes effect in the next Update, which also sets the starting throttle of 0.3.
    Nav().RequestState(AiVehNavOpponent::kGrid);
    Nav().Update(0.1f, 1.0f);
    ASSERT_EQ(Nav().state, AiVehNavOpponent::kGrid);
    EXPECT_FLOAT_EQ(vehicle.locomotion->manualThrottle, 0.3f);
    // On the grid the band is (0.1, 0.9): 0.8 lies inside it.
    physics.engineSpeed = 80.0f;
    Nav().Update(0.1f, 1.1f);
    EXPECT_FLOAT_EQ(vehicle.locomotion->manualThrottle, 0.3f);
    // The countdown event sets 1.0 and 0.0, which leave the personality's band.
    AiGameEvent countdown;
    countdown.code = AiGameEvent::kCountdown;
    ASSERT_NE(vehicle.behaviour, nullptr);
    vehicle.behaviour->OnGameEvent(countdown);
    EXPECT_EQ(Nav().gridLow, 1.0f);
    EXPECT_EQ(Nav().gridHigh, 0.0f);
    // The order matters, as a level inside the band keeps the previous throttle: 50 stays at 0.25
    // because 80 came before it. The limits themselves switch: 75 lowers the throttle and 25
    // raises it.
    struct Case {
        float engine, throttle;
    } const cases[] = {{80.0f, 0.25f}, {50.0f, 0.25f}, {20.0f, 0.75f}, {75.0f, 0.25f}, {25.0f, 0.75f}};
    for (const Case& c : cases) {
        physics.engineSpeed = c.engine;
        Nav().Update(0.1f, 1.2f);
        EXPECT_FLOAT_EQ(vehicle.locomotion->manualThrottle, c.throttle) << c.engine;
    }
}

// Indexed by finishing position from 1, so slot 0 stays empty. It is global because the hook is a
// plain function that receives nothing but the position.
CarState* gCoolDownStandings[5] = {};
CarState* CoolDownStanding(int32_t position) { return position >= 1 && position <= 4 ? gCoolDownStandings[position] : nullptr; }
int32_t CoolDownMode() { return kAiRaceMode; }
int32_t CoolDownKind() { return 3; }
bool CoolDownFacts(AiRaceFacts* out)
{
    out->missionKind = 3;
    out->definitionOpponents = 3;
    return true;
}

TEST_F(NavOpponentTest, TheCoolDownCoastsLongerForEarlierFinishers)
{
    SetupOpponentNav(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent);
    // Starts true so that the false below shows it was written.
    bool ranked = true;
    EXPECT_EQ(Nav().CoolDownCoastTime(&ranked), 2.0f); // no mission race
    EXPECT_FALSE(ranked);
    gAiRaceHooks.modeId = &CoolDownMode;
    gAiRaceHooks.raceKind = &CoolDownKind;
    gAiRaceHooks.standingAt = &CoolDownStanding;
    gAiRaceFactsSource = &CoolDownFacts;
    CarState others[3];
    struct Case {
        int32_t position;
        float coast;
    } const cases[] = {{1, 10.0f}, {2, 8.0f}, {3, 6.0f}, {4, 4.0f}};
    for (const Case& c : cases) {
        // Puts the car at its position and fills the other slots in order: for position 2 the
        // slots hold others[0], car, others[1], others[2].
        for (int32_t i = 1, k = 0; i <= 4; ++i)
            gCoolDownStandings[i] = i == c.position ? &car : &others[k++];
        EXPECT_EQ(Nav().CoolDownCoastTime(&ranked), c.coast) << c.position;
        EXPECT_TRUE(ranked);
    }
    // On entering, the stop time is set from the coasting time.
    Nav().RequestState(AiVehNavOpponent::kCoolDown);
    Nav().Update(0.1f, 5.0f);
    EXPECT_EQ(Nav().state, AiVehNavOpponent::kCoolDown);
    // The last loop pass left the car in fourth place, so 5.0 + 4.0 = 9.0.
    EXPECT_EQ(Nav().stopTime, 9.0f);
    // The table points at the local cars and the fixture does not reset it, so it must be emptied
    // before they go out of scope.
    std::fill(std::begin(gCoolDownStandings), std::end(gCoolDownStandings), nullptr);
}

} // namespace
