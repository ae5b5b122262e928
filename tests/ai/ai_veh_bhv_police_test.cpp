// The police behaviour with the pool, the police manager and fixture car states on a road
// of the writer: removal reasons, the view cone, detection and witnessing, the chase start
// rules and the capture and give-up rules.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_debug_lines.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/fade_requests.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/ai_pool_cars.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Each test begins with a cop in Patrol at game time 10, at x = 110 on road 1 facing +x, and the
// player's car 40 m ahead facing the same way. A test then moves the cars, edits the infringement
// record or gAiConfig, and drives the behaviour by hand, so a state change comes only from the
// calls it makes.
class PoliceBehaviourTest : public RoadNetworkTest {
protected:
    PoliceBehaviourTest()
    {
        // Roads 1 and 2 along +x at z = 100: (100..200) and (200..300).
        Bind(testsupport::GridNetwork(3, 1));
        // Fade requests outlive a test and a pending one holds captures, so they are cleared both
        // here and in the destructor.
        ClearFadeRequests();
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(carStates_);
        player_->physicsVehicle = &playerPhysics_;
        copCar_.physicsVehicle = &copPhysics_;
        copCar_.kind = kCarKindAi;
        // World position and road location are set separately and have to agree: road 1 runs from
        // x = 100 to 200, so x = 110 is fraction 0.1 and x = 150 is fraction 0.5.
        Place(copCar_, 110.0f, 1.0f);
        Place(*player_, 150.0f, 1.0f);
        LocateOn(copCar_, 1, 0.1f);
        LocateOn(*player_, 1, 0.5f);
        Ai().gameTime = 10.0f;
        cop_ = Ai().pool.Allocate();
        cop_->SetupCop(&copCar_, At(1, 0.1f), 0);
        Ai().pool.Register(cop_);
        Bhv().attachTime = 0.0f;
        // The set-up's request for patrol is settled by the first update.
        EXPECT_EQ(Bhv().state, AiVehBhvPolice::kInit);
        Step(10.0f);
    }
    // The body runs before the members are destroyed, so the cop leaves the pool while copCar_ and
    // the physics vehicles it refers to still exist. Resetting gAiConfig keeps one test's switches
    // out of the next.
    ~PoliceBehaviourTest() override
    {
        Ai().pool.RemoveVehicle(cop_, "test over", false);
        gAiConfig = AiConfig{};
        ClearFadeRequests();
    }

    AiRoadPos At(uint32_t road, float fraction)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(fraction, &p);
        return p;
    }
    // The car at (x, 0, 100) facing +x (dx) or -x.
    static void Place(CarState& car, float x, float dx, float z = 100.0f, float y = 0.0f)
    {
        // Row 2 is the facing direction, row 1 is up and row 3 the position. Row 0 is row 1 x row
        // 2, so its sign has to follow dx; for dx = 1 it is (0, 0, -1). With a fixed sign the car
        // facing -x would get a mirrored matrix.
        Matrix44& m = car.motion.worldTransform;
        m.row[0] = Vec4{0.0f, 0.0f, -dx, 0.0f};
        m.row[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
        m.row[2] = Vec4{dx, 0.0f, 0.0f, 0.0f};
        m.row[3] = Vec4{x, y, z, 1.0f};
    }
    // Only the road location changes here, not the transform. A test that later calls Place alone
    // therefore leaves the car located on its old road: put at x = -190, the player still counts
    // as being on road 1.
    void LocateOn(CarState& car, uint32_t road, float fraction)
    {
        car.location.flags = uint8_t(kGameLocationRoad | GameRoadLocation::kForwardBit);
        car.location.id = int32_t(Road(road)->id);
        // The first two extents bracket the fraction, so 0.1 gives 0.08 to 0.12.
        car.location.extent[0] = fraction - 0.02f;
        car.location.extent[1] = fraction + 0.02f;
        car.location.extent[2] = -0.3f;
        car.location.extent[3] = 0.1f;
    }
    // The player's record wanted, with room for one chaser.
    void MakeWanted()
    {
        // One point above the limit is enough to be wanted; tests take the score to one point
        // below it, or to zero, to end that.
        player_->infringement.speedingScore = gAiConfig.InfLimit + 1.0f;
        player_->infringement.wantedLevel = 1;
        ASSERT_TRUE(player_->infringement.IsWanted());
    }
    AiVehBhvPolice& Bhv() { return cop_->bhvPolice; }
    // One behaviour update at the game time.
    void Step(float now)
    {
        // The pool's clock and the time passed to the behaviour have to match. The time step stays
        // 0.1 whatever the value of now, so repeated calls with the same time are allowed and
        // merely let pending changes settle.
        Ai().gameTime = now;
        Bhv().Update(0.1f, now);
    }

    GSCarState carStates_;
    PhysicsVehicle playerPhysics_, copPhysics_;
    CarState copCar_;
    CarState* player_ = nullptr;
    // The pool hands this vehicle out and takes it back in the destructor; the fixture does not
    // own it.
    AiVehicle* cop_ = nullptr;
};

TEST_F(PoliceBehaviourTest, ACopIsSentToPatrolAndPrintsItsState)
{
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kPatrol);
    EXPECT_FALSE(cop_->removable);
    AiDebugLines lines;
    Bhv().PrintDebug(lines);
    ASSERT_EQ(lines.count, 2);
    EXPECT_STREQ(lines.text[0], "Behavior : Police");
    EXPECT_STREQ(lines.text[1], "Behavior State : Patrol");
    // The field is written directly, so no transition runs and only the printed name changes.
    Bhv().state = AiVehBhvPolice::kChase;
    lines.Clear();
    Bhv().PrintDebug(lines);
    EXPECT_STREQ(lines.text[1], "Behavior State : Chase");
}

// One cop passes through a table of positions. The two heights, -50.5 and -49.5, bracket the sea
// level, and the far case puts the player just over 1000 m away along the road.
TEST_F(PoliceBehaviourTest, RemovalReasons)
{
    struct Case {
        const char* name;
        float copY;
        float playerX;
        bool tutorial;
        const char* reason;
    } cases[] = {
        {"near", 0.0f, 150.0f, false, nullptr},
        {"tutorial", 0.0f, 150.0f, true, "no police during tutorial"},
        {"sea", -50.5f, 150.0f, false, "police vehicle below sea level"},
        {"just above the sea", -49.5f, 150.0f, false, nullptr},
        {"far", 0.0f, 110.0f + 1000.5f, false, "police vehicle too far 2"},
    };
    for (const Case& c : cases) {
        // The object is passed to no call: the behaviour has to find the current scenario by
        // itself. A new one for each case keeps the tutorial step of one row out of the next.
        GSScenaric scenaric;
        scenaric.tutorial.step = c.tutorial ? 2 : 0;
        // The same cop serves all rows, so a removal requested by the row before would otherwise
        // still be pending in a row that expects none.
        cop_->removable = false;
        cop_->removalPending = false;
        Place(copCar_, 110.0f, 1.0f, 100.0f, c.copY);
        Place(*player_, c.playerX, 1.0f);
        Step(10.0f);
        EXPECT_EQ(cop_->removalPending, c.reason != nullptr) << c.name;
        if (c.reason) {
            EXPECT_STREQ(cop_->removalReason, c.reason) << c.name;
            EXPECT_TRUE(cop_->removable) << c.name;
            EXPECT_EQ(cop_->removalTime, -1.0f) << c.name << ": removed once out of sight";
        }
    }
}

// The player stays 40 m from the cop throughout, so the removal can only come from the distance to
// the pursued car, 1001 m away. The reason text also differs from the one a patrolling cop gets.
TEST_F(PoliceBehaviourTest, ARoadBlockFarFromThePursuedCarIsRemoved)
{
    CarState pursued;
    Place(pursued, 110.0f + 1001.0f, 1.0f);
    // This has to be set before Start, which takes the chase target for the road block from the
    // manager.
    Ai().copManager.roadBlockTarget = &pursued;
    Bhv().Start(AiVehBhvPolice::kPoliceDam);
    cop_->roadBlock = true;
    EXPECT_EQ(Bhv().chaseTarget, &pursued);
    Step(10.0f);
    EXPECT_TRUE(cop_->removalPending);
    EXPECT_STREQ(cop_->removalReason, "police vehicle too far");
    // The pursued car is a local, so the manager's pointer to it is cleared before the car goes
    // out of scope.
    Ai().copManager.roadBlockTarget = nullptr;
}

// The half angle falls linearly between the two distances: 90 - 45 * (d - 50) / 450. At 51 m that
// is 89.9 degrees, so 89 is seen and 91 is not; at 499 m it is 45.1, so 44 is seen and 46.5 is
// not. At 501 m even a car dead ahead is missed.
TEST_F(PoliceBehaviourTest, TheViewConeNarrowsFromNinetyToFortyFiveDegrees)
{
    // Capture 50 m, search 500 m: halfway (275 m) the cone is 67.5 degrees each side.
    const float pi = 3.14159265f;
    struct Case {
        float distance, degrees;
        bool seen;
    } cases[] = {
        {40.0f, 170.0f, true},   // within the capture distance: any direction
        {51.0f, 89.0f, true},    {51.0f, 91.0f, false}, {275.0f, 66.0f, true}, {275.0f, 69.0f, false},
        {499.0f, 44.0f, true},   {499.0f, 46.5f, false}, {501.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        const float a = c.degrees * pi / 180.0f;
        // The cop faces +x, so the cosine gives the part ahead of it and the sine the part to the
        // side, towards +z. The player's own facing stays the same in every row.
        Place(*player_, 110.0f + c.distance * std::cos(a), 1.0f, 100.0f + c.distance * std::sin(a));
        EXPECT_EQ(Bhv().InView(player_), c.seen) << c.distance << " m at " << c.degrees;
    }
    // The switch is static and outlives the fixture, so it has to be put back to false within the
    // test. The car is 300 m directly behind, inside the search distance but outside the cone.
    AiVehBhvPolice::allInView = true;
    Place(*player_, 110.0f - 300.0f, 1.0f);
    EXPECT_TRUE(Bhv().InView(player_)) << "the debug switch sees all around";
    AiVehBhvPolice::allInView = false;
    EXPECT_FALSE(Bhv().InView(player_));
    // A search distance of zero blinds the cop completely: the car is 10 m ahead, well inside the
    // capture distance, and still not seen.
    gAiConfig.PoliceSearchDistance = 0.0f;
    Place(*player_, 120.0f, 1.0f);
    EXPECT_FALSE(Bhv().InView(player_));
}

TEST_F(PoliceBehaviourTest, AWitnessedOffenceSetsTheWitnessedScore)
{
    gAiConfig.PoliceWitnessOffences = true;
    InfringementState& record = player_->infringement;
    record.wantedLevel = 1;
    // The non-zero start value tells setting from adding: an added score would end 3 too high.
    record.witnessedScore = 3.0f;
    record.previousOffenceTime = 9.95f; // 0.05 s before now, within WitnessedOffenceTime 0.1
    Bhv().Start(AiVehBhvPolice::kLost);
    // The zero time step only gives the behaviour its present time, 10, which the direct call to
    // Detect then works from.
    Bhv().Update(0.0f, 10.0f);
    CarState* candidate = nullptr;
    EXPECT_TRUE(Bhv().Detect(*player_, &candidate));
    EXPECT_EQ(record.witnessedScore, gAiConfig.WitnessedOffenceValue) << "set, not added";
    // A witnessed offence is used up. With the time back at 0, it lies 10 s before now, far
    // outside the 0.1 s window, so it cannot count a second time.
    EXPECT_EQ(record.previousOffenceTime, 0.0f);
    // The deadline runs from the present time, 10, and not from the offence at 9.95.
    EXPECT_EQ(record.loweringDeadline, 10.0f + gAiConfig.PoliceSearchMinTime);

    // Too long ago: not witnessed.
    record = InfringementState{};
    record.wantedLevel = 1;
    // This is 0.2 s before now, twice the allowed window. The fresh record has no speeding score
    // either, so nothing else makes Detect succeed.
    record.previousOffenceTime = 9.8f;
    EXPECT_FALSE(Bhv().Detect(*player_, &candidate));
    EXPECT_EQ(record.witnessedScore, 0.0f);
}

TEST_F(PoliceBehaviourTest, AWantedCarOutOfViewIsASearchCandidate)
{
    MakeWanted();
    Place(*player_, 110.0f - 200.0f, 1.0f); // behind the cop
    Bhv().Start(AiVehBhvPolice::kLost);
    Bhv().Update(0.0f, 10.0f);
    CarState* candidate = nullptr;
    // Detect answers in two ways: the return value says whether the car can be chased now, while
    // the candidate names a wanted car that is merely worth searching for.
    EXPECT_FALSE(Bhv().Detect(*player_, &candidate));
    EXPECT_EQ(candidate, player_);
    // The grace after an arrest hides the car.
    player_->infringement.graceEnd = 11.0f;
    candidate = nullptr;
    // The car is back in plain view 40 m ahead and still wanted, so only the grace, which ends at
    // 11 while now is 10, can make Detect fail.
    Place(*player_, 150.0f, 1.0f);
    EXPECT_FALSE(Bhv().Detect(*player_, &candidate));
}

// Both cars share road 1 with the player 40 m ahead of the cop, and both passes use the same
// positions and record, so the switch CanChaseFromAhead alone decides.
TEST_F(PoliceBehaviourTest, OnThePlayersRoadTheChaseStartsOnlyFromAheadWhenAllowed)
{
    MakeWanted();
    // A second chaser: the radio announces it (voice event 1) once the radio's first 30 s
    // have passed.
    player_->infringement.wantedLevel = 2;
    // Wanted level 2 with one chaser already counted leaves room for exactly this cop.
    player_->infringement.chasingCount = 1;
    Ai().copManager.enabled = true;
    for (const bool fromAhead : {false, true}) {
        gAiConfig.CanChaseFromAhead = fromAhead;
        // Target and chased flag are cleared so that each pass starts as if no chase had been
        // tried. The refusing pass runs first and leaves nothing behind for the second.
        Bhv().chaseTarget = nullptr;
        player_->infringement.chased = false;
        Bhv().Start(AiVehBhvPolice::kPatrol);
        Step(50.0f);
        const AiCopMng& cops = Ai().copManager;
        // Either of the two entries may be the one played, so a time of 50 on one of them is
        // enough; in the refused pass neither may carry it.
        EXPECT_EQ(cops.LastPlayed(46) == 50.0f || cops.LastPlayed(47) == 50.0f, fromAhead) << fromAhead;
        EXPECT_EQ(Bhv().state == AiVehBhvPolice::kChase, fromAhead) << fromAhead;
        if (fromAhead) {
            EXPECT_EQ(Bhv().chaseTarget, player_);
            EXPECT_EQ(cop_->controllerType, AiVehicle::kControllerChase);
            EXPECT_TRUE(player_->infringement.chased);
            EXPECT_FALSE(player_->infringement.searched);
        } else {
            EXPECT_EQ(Bhv().chaseTarget, nullptr);
        }
    }
}

// The forced chase skips both the wanted score and the view test: the player has no speeding score
// and is 300 m behind the cop. Being located on a road is the one condition left.
TEST_F(PoliceBehaviourTest, ForceChaseTakesAnyPlayerCarOnARoad)
{
    gAiConfig.PoliceForceChase = true;
    player_->infringement.wantedLevel = 1; // not wanted, not in view
    Place(*player_, 110.0f - 300.0f, 1.0f);
    Step(10.0f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kChase);
    EXPECT_EQ(Bhv().chaseTarget, player_);

    // Off the road network it is no target.
    Bhv().chaseTarget = nullptr;
    // The first chase left its marks on the record and the behaviour, so both are undone before
    // the second try; otherwise the result could come from the old chase.
    player_->infringement.chased = false;
    Bhv().Start(AiVehBhvPolice::kPatrol);
    player_->location.SetKind(kGameLocationOffRoad);
    Step(10.0f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kPatrol);
}

// With the time rule off and no need for both conditions, a single call decides on distance and
// speed.
TEST_F(PoliceBehaviourTest, CaptureBySpeedAloneIsImmediate)
{
    gAiConfig.NeedSpeedANDTime = false;
    gAiConfig.CaptureBySpeed = true;
    gAiConfig.CaptureByTime = false;
    MakeWanted();
    Place(*player_, 140.0f, 1.0f); // 30 m, within PoliceCaptureDistance 50
    Bhv().chaseTarget = player_;
    Bhv().Start(AiVehBhvPolice::kLost);
    Bhv().Update(0.0f, 10.0f);
    // The refused speed has to come first: the capture that follows hands the player's car to the
    // pool and clears the chase target.
    struct Case {
        float speed;
        bool captured;
    } cases[] = {{gAiConfig.PoliceCaptureSpeed + 0.5f, false}, {gAiConfig.PoliceCaptureSpeed - 0.5f, true}};
    for (const Case& c : cases) {
        player_->motion.linearVelocity = Vec4{c.speed, 0.0f, 0.0f, 0.0f};
        Bhv().chaseTarget = player_;
        bool busy = false;
        EXPECT_EQ(Bhv().CaptureTest(&busy), c.captured) << c.speed;
        EXPECT_FALSE(busy);
    }
    // A capture ends the chase at once, which is why the target has to be set again for the fade
    // check below.
    EXPECT_EQ(Bhv().chaseTarget, nullptr);
    EXPECT_TRUE(player_->aiControlled) << "the pool took the player's car over";
    EXPECT_TRUE(player_->infringement.underArrest);

    // A pending fade holds every capture.
    PushFadeRequest(FadeRequest::kFadeOut);
    Bhv().chaseTarget = player_;
    bool busy = false;
    EXPECT_FALSE(Bhv().CaptureTest(&busy));
    ClearFadeRequests();
    Ai().pool.TakeOverPlayerCar(1, player_);
}

// With both conditions needed, a slow car in range is not enough; it has to stay there for
// PoliceCaptureTime.
TEST_F(PoliceBehaviourTest, TheTimeRuleWaitsForTheCaptureTime)
{
    gAiConfig.NeedSpeedANDTime = true;
    gAiConfig.CaptureBySpeed = true;
    MakeWanted();
    Place(*player_, 140.0f, 1.0f);
    Bhv().chaseTarget = player_;
    bool busy = false;
    Bhv().Start(AiVehBhvPolice::kLost);
    Bhv().Update(0.0f, 10.0f);
    EXPECT_FALSE(Bhv().CaptureTest(&busy)) << "the timer starts";
    // The timer holds the game time at which the wait began, not the seconds passed, and -1 means
    // it is not running.
    EXPECT_EQ(Bhv().stateTimer, 10.0f);
    // This is 0.1 s short of the full wait, so the capture has to be refused still.
    Bhv().Update(0.0f, 10.0f + gAiConfig.PoliceCaptureTime - 0.1f);
    EXPECT_FALSE(Bhv().CaptureTest(&busy));
    // Leaving the capture distance stops the timer.
    Place(*player_, 161.0f, 1.0f);
    EXPECT_FALSE(Bhv().CaptureTest(&busy));
    // The car stood 51 m away, 1 m outside the capture distance. The time already waited is
    // dropped, not paused.
    EXPECT_EQ(Bhv().stateTimer, -1.0f);
    // A busy car within the distance is reported busy.
    Place(*player_, 140.0f, 1.0f);
    // The car is back at 30 m, so the refusal now goes with the busy flag, which tells the caller
    // why there was no capture.
    player_->busy[0] = 1;
    EXPECT_FALSE(Bhv().CaptureTest(&busy));
    EXPECT_TRUE(busy);
    player_->busy[0] = 0;
}

TEST_F(PoliceBehaviourTest, AScoreBelowTheLimitIsGivenUpAtTheNextChaseUpdate)
{
    MakeWanted();
    // One update is enough for a patrolling cop to see the wanted car 40 m ahead and enter the
    // chase.
    Step(10.0f);
    ASSERT_EQ(Bhv().state, AiVehBhvPolice::kChase);
    // The chase makes the chase controller, the opponent navigation and locomotion current.
    for (int32_t i = 0; i < 3; ++i)
        Step(10.1f);
    EXPECT_EQ(cop_->navigationType, AiVehicle::kNavigationOpponent);
    EXPECT_EQ(cop_->locomotionType, AiVehicle::kLocomotionOpponent);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kChase);
    player_->infringement.speedingScore = gAiConfig.InfLimit - 1.0f;
    // The same update that finds the score too low also settles the change to Patrol and lets go
    // of the target.
    Step(10.2f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kPatrol);
    EXPECT_EQ(Bhv().chaseTarget, nullptr);
}

// A car that is wanted but unseen leads to Search instead of Chase, with searchTarget set and
// chaseTarget left empty.
TEST_F(PoliceBehaviourTest, AWantedCarOutOfViewIsSearchedForUntilItIsNoLongerWanted)
{
    MakeWanted();
    Place(*player_, 110.0f - 200.0f, 1.0f); // behind the cop, out of its view
    Step(10.0f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kSearch);
    EXPECT_EQ(Bhv().searchTarget, player_);
    EXPECT_EQ(Bhv().chaseTarget, nullptr);
    EXPECT_TRUE(player_->infringement.searched);
    EXPECT_EQ(cop_->controllerType, AiVehicle::kControllerChase);
    // Search shares the chase controller, but the car is given as its beacon, which makes the
    // controller plan to where the car was last seen.
    EXPECT_EQ(cop_->ctrlChase.beacon, player_);
    EXPECT_EQ(cop_->navigationType, AiVehicle::kNavigationOpponent);
    EXPECT_TRUE(cop_->driverProfile.personality.respect_way);

    // Here the target was never in view, so it is the lost wanted status that ends the search.
    player_->infringement.speedingScore = 0.0f;
    Step(10.5f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kPatrol);
    EXPECT_EQ(Bhv().searchTarget, nullptr);
}

} // namespace

namespace {

// Nothing in the game asks for the Aggressive state; asked for, it holds the car (not
// removable), counts as a chase for the traffic making way, runs the chase update and gives
// up a target below the limit as the chase does.
TEST_F(PoliceBehaviourTest, TheAggressiveStateChasesLikeTheChase)
{
    MakeWanted();
    Step(10.0f);
    ASSERT_EQ(Bhv().state, AiVehBhvPolice::kChase);
    for (int32_t i = 0; i < 3; ++i)
        Step(10.1f);
    // Set to true on purpose, so that the check after the change proves that entering the state
    // clears it.
    cop_->removable = true;
    // The request is settled by the next Step, as with the patrol request at set-up.
    Bhv().RequestState(AiVehBhvPolice::kAggressive);
    Step(10.2f);
    ASSERT_EQ(Bhv().state, AiVehBhvPolice::kAggressive);
    EXPECT_FALSE(cop_->removable);
    EXPECT_TRUE(cop_->IsPoliceChasing());
    EXPECT_EQ(Bhv().chaseTarget, player_);
    AiDebugLines lines;
    Bhv().PrintDebug(lines);
    EXPECT_STREQ(lines.text[1], "Behavior State : Aggressive");
    player_->infringement.speedingScore = gAiConfig.InfLimit - 1.0f;
    Step(10.3f);
    EXPECT_EQ(Bhv().state, AiVehBhvPolice::kPatrol);
    EXPECT_EQ(Bhv().chaseTarget, nullptr);
    // The chase flag for traffic has to fall together with the state.
    EXPECT_FALSE(cop_->IsPoliceChasing());
}

} // namespace
