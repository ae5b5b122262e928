// The behaviours: traffic cars that give up, the opponents' race start with its rubber band,
// the passive behaviour's race events, and the bots' distance rule and chase decision.

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_game_event.h"
#include "ai/ai_veh_bhv_opponent.h"
#include "ai/gs_ai.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_recovery.h"
#include "support/ai_pool_cars.h"
#include "support/fake_vehicle_display.h"
#include "traffic_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

// Checks what the vehicle behaviours decide, by calling their updates, collisions and game events
// directly and reading what changed on the vehicle or was asked of its navigation. The traffic,
// opponent and passive tests use this bundle of physics, car state and vehicle without a pool. The
// bot tests need a pool, a road network and a local player's car, because a bot measures itself
// against the player and can be taken out of the pool. Configuration, race hooks and the AI
// pointer are globals, so tests that change them put them back.
struct BehaviourCar {
    PhysicsVehicle physics;
    CarState state;
    AiVehicle vehicle;
    BehaviourCar(int32_t kind, int32_t behaviour, int32_t navigation)
    {
        // The physics is linked before Setup receives the state. The vehicle is declared last and
        // so destroyed first, while the state it points to still exists.
        state.physicsVehicle = &physics;
        vehicle.Setup(kind, &state, AiRoadPos::Empty(), 0, behaviour, AiVehicle::kControllerNone, navigation,
                      AiVehicle::kLocomotionNone, false);
    }
};

TEST(AiVehBhvTraffic, StopsForGoodWhenStuckSixSecondsOrHitAboveTheImpactLimit)
{
    const AiConfig saved = gAiConfig;
    gAiConfig.TrafficStopImpactLimit = 50000.0f;
    BehaviourCar car(AiVehicle::kKindTraffic, AiVehicle::kBehaviourTraffic, AiVehicle::kNavigationNone);
    AiVehBehaviour* behaviour = car.vehicle.behaviour;
    ASSERT_EQ(behaviour, &car.vehicle.bhvTraffic);
    // Exactly 6 s is not enough, as the limit must be passed.
    car.vehicle.stuckTime = 6.0f;
    behaviour->Update(0.1f, 1.0f);
    EXPECT_FALSE(car.vehicle.stopped);
    car.vehicle.stuckTime = 6.01f;
    // An update with a zero time step decides nothing, even though the stuck time is now over the
    // limit; the next one with real time stops the car.
    behaviour->Update(0.0f, 1.0f);
    EXPECT_FALSE(car.vehicle.stopped);
    behaviour->Update(0.1f, 1.0f);
    EXPECT_TRUE(car.vehicle.stopped);

    // A fresh car is needed, because the first one has already stopped for good.
    BehaviourCar hit(AiVehicle::kKindTraffic, AiVehicle::kBehaviourTraffic, AiVehicle::kNavigationNone);
    BlameEvent contact;
    // The impact limit is exclusive too: 50000 leaves the car driving and 50000.5 stops it.
    contact.impulse = 50000.0f;
    hit.vehicle.behaviour->OnCollision(hit.state, car.state, contact);
    EXPECT_FALSE(hit.vehicle.stopped);
    contact.impulse = 50000.5f;
    hit.vehicle.behaviour->OnCollision(hit.state, car.state, contact);
    EXPECT_TRUE(hit.vehicle.stopped);
    gAiConfig = saved;
}

TEST(AiRubberBand, TheRatioSetsTheAccelerationLimitByTheDifficultySetting)
{
    const struct {
        float r;
        int32_t setting;
        // The third argument in the call below, 0.9, is the limit in force, so an expected 0.9
        // means it was kept. At ratio 0.5, setting 1 gives 0.75 and setting 0 gives 0.5. At 0.95,
        // setting 1 gives 0.95^1.3 x 0.88, about 0.823.
        float expected;
    } cases[] = {
        {0.5f, 1, 0.75f},
        {0.5f, 0, 0.5f},
        {0.95f, 1, std::pow(0.95f, 1.3f) * 0.88f},
        {1.0f, 1, 0.9f},                // no change from r >= 1
        {1.2f, 0, 0.9f},                // 0.75 x 1.2^1.3 = 0.96
        {-0.5f, 0, 0.9f},               // no valid opponent slot: kept
        {-0.5f, 1, 0.9f},
        {0.5f, 2, 0.9f},                // other settings change nothing
    };
    for (const auto& c : cases) {
        float expected = c.expected;
        // Replaces the 0.9 in this row: 1.2^1.3 is about 1.267, and times 0.75 that makes about
        // 0.951. At setting 0 a ratio above 1 therefore still moves the limit, while setting 1
        // leaves it alone from 1.0 on.
        if (c.r == 1.2f)
            expected = std::pow(1.2f, 1.3f) * 0.75f;
        EXPECT_NEAR(AiRubberBandMaxAccel(c.r, c.setting, 0.9f), expected, 1e-5f) << c.r << " " << c.setting;
    }
}

class AiRaceStartTest : public testing::Test {
protected:
    ~AiRaceStartTest() override
    {
        gAiRaceHooks = AiRaceHooks{};
        gAiConfig = saved_;
    }
    // The hooks are static functions without access to a fixture object, which is why the setting
    // they return is static as well.
    static int32_t Race() { return kAiRaceMode; }
    static int32_t Setting() { return setting_; }
    // For a valid slot the player's 0.5 against the opponent's 1.0 makes a ratio of 0.5. A
    // negative slot turns the opponent's value into -1, and the negative ratio leaves the limit
    // unchanged.
    static bool Values(int32_t slot, float* player, float* opponent)
    {
        *player = 0.5f;
        *opponent = slot >= 0 ? 1.0f : -1.0f;
        return true;
    }

    AiConfig saved_ = gAiConfig;
    // Being static, it keeps its value from one test to the next, so each test sets it before
    // raising an event.
    static inline int32_t setting_ = 1;
};

TEST_F(AiRaceStartTest, TheRaceStartShowsTheCarAndBandsItsAccelerationAgainstThePlayer)
{
    gAiRaceHooks.modeId = &Race;
    gAiRaceHooks.raceValues = &Values;
    gAiRaceHooks.difficultySetting = &Setting;
    for (int32_t setting : {1, 0}) {
        setting_ = setting;
        BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent, AiVehicle::kNavigationOpponent);
        AiVehBhvOpponent& opponent = car.vehicle.bhvOpponent;
        // The slot has to be set before the event; the car at the end of this test leaves it alone
        // and gets no rubber band.
        opponent.opponentSlot = 0;
        // A default event has code 0 on channel 0, which is the race start.
        AiGameEvent start;
        opponent.OnGameEvent(start);
        EXPECT_FLOAT_EQ(car.vehicle.driverProfile.personality.max_accel, setting == 1 ? 0.75f : 0.5f);
        EXPECT_EQ(car.vehicle.navOpponent.nextState, 2u);
        // Not a bot: the driver's identity comes from the configuration.
        EXPECT_STREQ(car.vehicle.driverProfile.name, "Pas dans le DVD");
        EXPECT_EQ(car.vehicle.driverProfile.difficulty, 2);
    }
    // Without a valid slot the limit is the pattern's.
    setting_ = 0;
    BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent, AiVehicle::kNavigationOpponent);
    car.vehicle.bhvOpponent.OnGameEvent(AiGameEvent{});
    EXPECT_TRUE(std::isfinite(car.vehicle.driverProfile.personality.max_accel));
    EXPECT_FLOAT_EQ(car.vehicle.driverProfile.personality.max_accel,
                    gAiBotPersonalities.Get(2, 2, 2)->max_accel);
}

// At difficulty setting 0 the easiest opponents drive with the automatic gearbox; the others
// keep theirs.
TEST_F(AiRaceStartTest, AtTheEasiestSettingTheEasiestOpponentsShiftAutomatically)
{
    gAiRaceHooks.modeId = &Race;
    gAiRaceHooks.raceValues = &Values;
    gAiRaceHooks.difficultySetting = &Setting;
    // The gearbox turns automatic only when both the setting and the difficulty are 0; with either
    // of them at 1 it stays manual.
    for (const auto& [setting, difficulty, automatic] : {std::tuple{0, 0, true}, {0, 1, false}, {1, 0, false}}) {
        setting_ = setting;
        gAiConfig.WantedDifficulty = difficulty;
        BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent, AiVehicle::kNavigationOpponent);
        // Both the option and the gearbox model start as manual, so a true value afterwards can
        // only come from the event, which has to change the two together.
        car.physics.options.automatic = car.physics.model.gearbox.automatic = false;
        car.vehicle.bhvOpponent.opponentSlot = 0;
        car.vehicle.bhvOpponent.OnGameEvent(AiGameEvent{});
        EXPECT_EQ(car.physics.options.automatic, automatic) << setting << " " << difficulty;
        EXPECT_EQ(car.physics.model.gearbox.automatic, automatic) << setting << " " << difficulty;
    }
}

// The race start shows the car and lets a fade-in from transparent run on; the return to the
// start (event 6) shows it whole at once.
TEST(AiVehBhvOpponent, TheRaceStartKeepsAFadeInAndTheReturnToTheStartShowsTheCarWhole)
{
    BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourOpponent, AiVehicle::kNavigationOpponent);
    testsupport::FakeVehicleDisplay display;
    car.state.display = &display;
    // The car starts hidden and fully transparent, so the flag and the alpha can be checked apart.
    display.displayFlags &= uint8_t(~VehicleBase::kDisplayShown);
    display.alpha = 0.0f;
    car.vehicle.bhvOpponent.OnGameEvent(AiGameEvent{});
    EXPECT_NE(display.displayFlags & VehicleBase::kDisplayShown, 0);
    // An exact comparison is right here, because the event must not touch the alpha at all.
    EXPECT_EQ(display.alpha, 0.0f);
    AiGameEvent back;
    back.code = 6;
    car.vehicle.bhvOpponent.OnGameEvent(back);
    EXPECT_EQ(display.alpha, 1.0f);
    // The display is declared after the car and destroyed before it, so the link is cut while both
    // exist.
    car.state.display = nullptr;
}

TEST(AiVehBhvPassive, RaceEventsAskTheOpponentNavigationForItsStates)
{
    const struct {
        int32_t code;
        uint32_t state;
    } cases[] = {{0, 18}, {3, 19}, {6, 12}};
    for (const auto& c : cases) {
        BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourPassive, AiVehicle::kNavigationOpponent);
        AiGameEvent event;
        event.code = c.code;
        car.vehicle.behaviour->OnGameEvent(event);
        EXPECT_EQ(car.vehicle.navOpponent.nextState, c.state) << c.code;
        // The behaviour only queues the state: nextState names it, and pending tells the
        // navigation that a change is waiting.
        EXPECT_TRUE(car.vehicle.navOpponent.pending);
        // Channel 1 is not acted upon.
        BehaviourCar other(AiVehicle::kKindOpponent, AiVehicle::kBehaviourPassive, AiVehicle::kNavigationOpponent);
        event.channel = 1;
        other.vehicle.behaviour->OnGameEvent(event);
        EXPECT_FALSE(other.vehicle.navOpponent.pending);
    }
    BehaviourCar car(AiVehicle::kKindOpponent, AiVehicle::kBehaviourPassive, AiVehicle::kNavigationOpponent);
    AiGameEvent back;
    back.code = 6;
    car.vehicle.behaviour->OnGameEvent(back);
    // Event 6 does more than ask for a state: it also puts the car on the race path controller and
    // protects it from removal.
    EXPECT_EQ(car.vehicle.controllerType, AiVehicle::kControllerRacePath);
    EXPECT_FALSE(car.vehicle.removable);
}

class AiVehBhvBotTest : public RoadNetworkTest {
protected:
    AiVehBhvBotTest()
    {
        gpAI = ai_.get();
        Bind(TwoLaneNetwork(300.0f));
        // The bots take their distance from this car, so it has to be claimed before any of them
        // is updated.
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
    }
    ~AiVehBhvBotTest() override
    {
        // The bots go while their cars and the fixture's AI still exist; cars_ is destroyed only
        // after this body.
        ai_->pool.RemoveAll(false);
        gpAI = savedAi_;
    }
    AiVehicle* AddBot()
    {
        cars_.cars.push_back(std::make_unique<testsupport::AiPoolCars::Car>());
        AiVehicle* v = ai_->pool.Allocate();
        // No locomotion is set up, so a bot's car stays where Place puts it.
        v->Setup(AiVehicle::kKindBot, &cars_.cars.back()->state, AiRoadPos::Empty(), 0, AiVehicle::kBehaviourBot,
                 AiVehicle::kControllerFreeRoam, AiVehicle::kNavigationOpponent, AiVehicle::kLocomotionNone, false);
        ai_->pool.Register(v);
        return v;
    }
    // Only the position row is written; the car keeps its orientation.
    static void Place(CarState& car, const AiVec4& at) { car.motion.worldTransform.row[3] = Vec4{at.x, at.y, at.z, 1.0f}; }
    AiRoadPos OnRoad1(float t)
    {
        AiRoadPos p;
        p.road = Road(1);
        p.segment = 0;
        p.piece = 0;
        p.forward = 1;
        p.t = t;
        return p;
    }

    GSAI* savedAi_ = gpAI;
    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    CarState* player_ = nullptr;
    testsupport::AiPoolCars cars_;
};

TEST_F(AiVehBhvBotTest, ABotBeyondFourThousandUnitsGoesAndAtFourThousandStays)
{
    ASSERT_NE(player_, nullptr);
    AiVehicle* bot = AddBot();
    AiVehBhvBot& behaviour = bot->bhvBot;
    EXPECT_EQ(behaviour.state, AiVehBhvBot::kStateStart);
    Place(*player_, {0, 0, 0, 1});
    Place(*bot->Car(), {4000, 0, 0, 1});
    // Start hands over to free roam at the first update.
    bot->Update(0.02f, 1.0f);
    EXPECT_EQ(behaviour.state, AiVehBhvBot::kStateFreeRoam);
    // The first update was spent on the change of state, so this one is the first to measure the
    // distance. At exactly 4000 the bot stays.
    bot->Update(0.02f, 1.02f);
    EXPECT_FLOAT_EQ(behaviour.playerDistance, 4000.0f);
    EXPECT_EQ(ai_->pool.VehicleCount(), 1);
    Place(*bot->Car(), {4000.5f, 0, 0, 1});
    // Half a unit more is over the limit. The bot leaves the pool during its own update and loses
    // its car, but the pool's vehicle object can still be read afterwards.
    bot->Update(0.02f, 1.04f);
    EXPECT_EQ(ai_->pool.VehicleCount(), 0);
    EXPECT_EQ(bot->Car(), nullptr);
}

TEST_F(AiVehBhvBotTest, ABotNearThePlayerGoesWhileTheScriptedTutorialRuns)
{
    AiVehicle* bot = AddBot();
    Place(*player_, {0, 0, 0, 1});
    // At 100 units the bot is far inside the 4000 limit, so distance cannot be what removes it.
    Place(*bot->Car(), {100, 0, 0, 1});
    GSScenaric scenaric;
    scenaric.tutorial.step = 2;
    ASSERT_TRUE(scenaric.GetTutorial().IsRunning());
    // The first update moves the bot from its start state to free roam, and it is gone after the
    // second.
    bot->Update(0.02f, 1.0f);
    bot->Update(0.02f, 1.02f);
    EXPECT_EQ(ai_->pool.VehicleCount(), 0);
    EXPECT_EQ(bot->Car(), nullptr);
}

TEST_F(AiVehBhvBotTest, ABotChasesAPlayerAheadOnItsRoadButNeverInDistrictFive)
{
    AiVehicle* bot = AddBot();
    // The player has to be nearer than this for a chase: the 120 set below passes, and the 500 at
    // the end does not.
    bot->driverProfile.personality.chase_distance_min = 500.0f;
    AiVehBhvBot& behaviour = bot->bhvBot;
    bot->roadPosition = OnRoad1(0.2f);
    ai_->bubble.playerRoadPos = OnRoad1(0.6f);
    // ShouldChase is called without an update, so the distance an update would measure is written
    // by hand and does not follow from where the cars are placed.
    behaviour.playerDistance = 120.0f;
    int32_t x = 0, y = 0;
    const AiVec4 inFive = AiNearestPointInDistrict(5, AiVec4{0, 0, 0, 1}, &x, &y);
    // One unit past the nearest point on both axes moves the player off the district's edge. The
    // assertion confirms that this is still district 5.
    Place(*player_, {inFive.x + 1.0f, 0, inFive.z + 1.0f, 1});
    ASSERT_EQ(AiDistrictOfPosition(player_->GetPosition()), 5);
    EXPECT_FALSE(behaviour.ShouldChase());
    const AiVec4 inOne = AiNearestPointInDistrict(1, AiVec4{0, 0, 0, 1}, &x, &y);
    Place(*player_, {inOne.x + 1.0f, 0, inOne.z + 1.0f, 1});
    // Nothing but the player's district has changed since the refusal, so the district alone
    // decided it.
    EXPECT_TRUE(behaviour.ShouldChase());
    // Not when the player is behind the bot, going the other way, or too far.
    ai_->bubble.playerRoadPos = OnRoad1(0.1f);
    EXPECT_FALSE(behaviour.ShouldChase());
    ai_->bubble.playerRoadPos = OnRoad1(0.6f);
    ai_->bubble.playerRoadPos.forward = 0;
    EXPECT_FALSE(behaviour.ShouldChase());
    ai_->bubble.playerRoadPos.forward = 1;
    // The direction has been put back first, so only the distance can refuse here. It equals the
    // minimum, which is already too far.
    behaviour.playerDistance = 500.0f;
    EXPECT_FALSE(behaviour.ShouldChase());
}

TEST_F(AiVehBhvBotTest, ABotChasesOntoAnotherRoadOnlyAlongAShortRouteThatArrivesThePlayersWay)
{
    // A 3 x 2 grid: roads 1 and 2 run along x from (100, 100) through (200, 100) to (300, 100).
    Bind(testsupport::GridNetwork(3, 2));
    AiVehicle* bot = AddBot();
    bot->driverProfile.personality.chase_distance_min = 500.0f;
    AiVehBhvBot& behaviour = bot->bhvBot;
    // Well under the 500 set above, so in this test the distance to the player does not prevent a
    // chase.
    behaviour.playerDistance = 120.0f;
    int32_t x = 0, y = 0;
    const AiVec4 inOne = AiNearestPointInDistrict(1, AiVec4{0, 0, 0, 1}, &x, &y);
    Place(*player_, {inOne.x + 1.0f, 0, inOne.z + 1.0f, 1});
    auto at = [&](uint32_t road, float t, bool forward) {
        AiRoadPos p;
        p.road = Road(road);
        p.segment = 0;
        p.piece = 0;
        p.forward = forward ? 1 : 0;
        p.t = t;
        return p;
    };
    // The bot drives towards the junction the player has just left.
    bot->roadPosition = at(1, 0.5f, true);
    ai_->bubble.playerRoadPos = at(2, 0.3f, true);
    // The minimum is compared with the distance to the player, the maximum with the length of the
    // route to the player's road. About 50 m passes a maximum of 1000 and fails one of 30.
    bot->driverProfile.personality.chase_distance_max = 1000.0f;
    EXPECT_TRUE(behaviour.ShouldChase());
    // The route to the player's road is some 50 m: too long for a shorter chase.
    bot->driverProfile.personality.chase_distance_max = 30.0f;
    EXPECT_FALSE(behaviour.ShouldChase());
    // Neither a player coming back towards that junction nor a bot driving away from it.
    bot->driverProfile.personality.chase_distance_max = 1000.0f;
    ai_->bubble.playerRoadPos = at(2, 0.3f, false);
    EXPECT_FALSE(behaviour.ShouldChase());
    // The player's direction is restored before the bot is turned round, so each refusal has a
    // single cause.
    ai_->bubble.playerRoadPos = at(2, 0.3f, true);
    bot->roadPosition = at(1, 0.5f, false);
    EXPECT_FALSE(behaviour.ShouldChase());
}

} // namespace
