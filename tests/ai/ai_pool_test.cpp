// The AI pool's vehicles: their slots, the cinematic vehicle that holds a car, the resets
// that keep groups of them and the hold of their cars.

#include "ai/ai_config.h"
#include "ai/ai_opt_path.h"
#include "ai/gs_ai.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "gs_intro_pool.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/ai_pool_cars.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

namespace {

// An AI service of its own for a test (the previous one comes back after it).
class AiPoolTest : public testing::Test {
protected:
    ~AiPoolTest() override
    {
        ai_.reset();
        gpAI = saved_;
    }
    AiPool& Pool() { return ai_->pool; }

    AiVehicle* AddVehicle(int32_t kind) { return cars_.Add(Pool(), kind); }
    std::multiset<int32_t> Kinds() { return testsupport::AiPoolCars::Kinds(Pool()); }

    GSAI* saved_ = gpAI;
    std::unique_ptr<GSAI> ai_ = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars_;
};

TEST_F(AiPoolTest, HandsOutSixteenVehiclesTopOfTheStackFirstAndTakesBackOnlyItsOwn)
{
    std::vector<AiVehicle*> out;
    for (int32_t i = 0; i < AiPool::kVehicles; ++i)
        out.push_back(Pool().Allocate());
    EXPECT_EQ(Pool().Allocate(), nullptr);
    // The last vehicle first, then down the array.
    EXPECT_EQ(out[1], out[0] - 1);
    EXPECT_EQ(out[15], out[0] - 15);
    // Foreign vehicles and vehicles already free are ignored; the last freed comes back next.
    AiVehicle foreign;
    Pool().Free(&foreign);
    Pool().Free(out[3]);
    Pool().Free(out[3]);
    Pool().Free(out[7]);
    EXPECT_EQ(Pool().Allocate(), out[7]);
    EXPECT_EQ(Pool().Allocate(), out[3]);
    EXPECT_EQ(Pool().Allocate(), nullptr);
}

TEST_F(AiPoolTest, ACinematicVehicleHoldsTheCarUntilItIsRemoved)
{
    testsupport::AiPoolCars::Car car;
    CarState noPhysics;
    EXPECT_EQ(Pool().AddCinematicVehicle(&noPhysics), nullptr);
    EXPECT_EQ(Pool().AddCinematicVehicle(nullptr), nullptr);
    EXPECT_EQ(Pool().VehicleCount(), 0);

    car.state.motion.dimensions = {1.7f, 1.3f, 4.1f, 1.2f};
    AiVehicle* v = Pool().AddCinematicVehicle(&car.state);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, AiVehicle::kKindCinematic);
    // The racing lines and paths measure the car's own body.
    EXPECT_FLOAT_EQ(v->width, 1.7f);
    EXPECT_FLOAT_EQ(v->height, 1.3f);
    EXPECT_FLOAT_EQ(v->length, 4.1f);
    EXPECT_EQ(car.state.aiVehicle, v);
    EXPECT_EQ(v->Car(), &car.state);
    EXPECT_EQ(Pool().VehicleCount(), 1);
    // Held once: a second cinematic vehicle would leave the first behind without its car.
    EXPECT_EQ(Pool().AddCinematicVehicle(&car.state), nullptr);
    EXPECT_EQ(car.state.aiVehicle, v);
    EXPECT_EQ(Pool().VehicleCount(), 1);

    LogSetVerbose(true);
    testsupport::StderrLog log;
    Pool().RemoveVehicle(v, "RemoveCinematic", false);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("AI vehicle removed: RemoveCinematic"), std::string::npos) << text;
    EXPECT_EQ(car.state.aiVehicle, nullptr);
    EXPECT_EQ(v->Car(), nullptr);
    EXPECT_EQ(Pool().VehicleCount(), 0);
    EXPECT_EQ(Pool().Allocate(), v);
}

// A removed bot's car leaves its car-state slot at once: the freed vehicle is the next one
// handed out, and it spawns its car in that same slot (16 + its pool index).
TEST_F(AiPoolTest, ARemovedBotsCarFreesItsCarStateSlotForTheNextVehicleHandedOut)
{
    auto carStates = std::make_unique<GSCarState>();
    Pool().Init();
    AiVehicle* bot = Pool().Allocate();
    ASSERT_NE(bot, nullptr);
    const int32_t slot = bot->carStateSlot;
    EXPECT_EQ(slot, 16 + AiPool::kVehicles - 1);
    CarState* car = carStates->ClaimSlot(uint32_t(slot));
    ASSERT_NE(car, nullptr);
    car->carId = 1007;
    PhysicsVehicle vehicle;
    car->physicsVehicle = &vehicle;
    bot->Setup(AiVehicle::kKindBot, car, AiRoadPos::Empty(), 0, AiVehicle::kBehaviourNone, AiVehicle::kControllerNone,
               AiVehicle::kNavigationNone, AiVehicle::kLocomotionNone, false);
    Pool().Register(bot);
    car->aiVehicle = bot;

    Pool().RemoveVehicle(bot, "bot too far", true);
    EXPECT_FALSE(carStates->IsOccupied(uint32_t(slot)));
    EXPECT_EQ(car->carId, -1);
    AiVehicle* next = Pool().Allocate();
    ASSERT_EQ(next, bot);
    EXPECT_EQ(next->carStateSlot, slot);
    EXPECT_NE(carStates->ClaimSlot(uint32_t(slot)), nullptr);
}

TEST_F(AiPoolTest, AResetKeepsTheGroupsOfItsMaskAndAlwaysRemovesTraffic)
{
    using V = AiVehicle;
    const struct {
        int32_t mask;
        std::multiset<int32_t> kept;
        bool paused, copsEnabled;
    } cases[] = {
        {0, {}, false, true},
        {GSAI::kKeepOpponents, {V::kKindOpponent, V::kKindCinematic}, true, false},
        {GSAI::kKeepCops, {V::kKindCop, V::kKindRoadBlock, V::kKindCinematic}, true, true},
        {15, {V::kKindCop, V::kKindRoadBlock, V::kKindOpponent, V::kKindParked, V::kKindCinematic, V::kKindBot},
         false, true},
    };
    for (const auto& c : cases) {
        ai_ = std::make_unique<GSAI>();
        cars_.cars.clear();
        for (int32_t kind = V::kKindTraffic; kind <= V::kKindBot; ++kind)
            AddVehicle(kind);
        AiPool& pool = ai_->ResetAI(false, c.mask);
        EXPECT_EQ(&pool, &Pool());
        EXPECT_EQ(Kinds(), c.kept) << c.mask;
        EXPECT_EQ(ai_->trafficPaused != 0, c.paused) << c.mask;
        EXPECT_EQ(Pool().copsEnabled, c.copsEnabled) << c.mask;
        EXPECT_EQ(Pool().trafficAllowed, 0) << c.mask;
        // The cars of removed vehicles are free of the AI; the kept ones still hold theirs.
        std::multiset<int32_t> held;
        for (const auto& car : cars_.cars) {
            if (const AiVehicle* v = car->state.aiVehicle) {
                EXPECT_EQ(v->Car(), &car->state);
                held.insert(v->kind);
            }
        }
        EXPECT_EQ(held, c.kept) << c.mask;
    }
}

TEST_F(AiPoolTest, CopsOffRemovesPoliceCarsAndRoadBlocks)
{
    AddVehicle(AiVehicle::kKindCop);
    AddVehicle(AiVehicle::kKindTraffic);
    AddVehicle(AiVehicle::kKindRoadBlock);
    AddVehicle(AiVehicle::kKindCop);
    ai_->SetCopDensity(0.0f, false, false);
    EXPECT_EQ(Kinds(), std::multiset<int32_t>{AiVehicle::kKindTraffic});
    EXPECT_EQ(ai_->copsDisabled, 1);
}

TEST_F(AiPoolTest, HoldingTheVehiclesPausesTheirCarsAndLettingGoResumesThem)
{
    AiVehicle* a = AddVehicle(AiVehicle::kKindOpponent);
    AddVehicle(AiVehicle::kKindTraffic);
    VehicleSoundEngine sound;
    a->Car()->sound = &sound;
    // Either way the behaviours start over.
    struct ResetCounter : AiVehBehaviour {
        void Reset(bool full) override { fullResets += full ? 1 : 0; }
        int32_t fullResets = 0;
    } behaviour;
    a->behaviour = &behaviour;

    ai_->SetVehiclesHeld(false);
    EXPECT_EQ(behaviour.fullResets, 1);
    for (const auto& car : cars_.cars) {
        EXPECT_NE(car->state.controlByte & CarState::kControlHeld, 0);
        EXPECT_EQ(car->state.holdCount, 1);
    }
    EXPECT_TRUE(sound.IsPaused());

    // Twice: the hold count does not go below 0.
    ai_->SetVehiclesHeld(true);
    ai_->SetVehiclesHeld(true);
    for (const auto& car : cars_.cars) {
        EXPECT_EQ(car->state.controlByte & CarState::kControlHeld, 0);
        EXPECT_EQ(car->state.holdCount, 0);
    }
    EXPECT_FALSE(sound.IsPaused());
    EXPECT_EQ(behaviour.fullResets, 3);
    a->behaviour = nullptr;
}

} // namespace

namespace {

TEST_F(AiPoolTest, TheAutopilotTakesOnlyTheLocalPlayersCarAndEachCallToggles)
{
    testsupport::AiPoolCars::Car car;
    EXPECT_FALSE(Pool().ToggleAutopilot(&car.state, true)); // an AI car
    car.state.kind = kCarKindPlayer;
    car.state.simulated = 0; // someone else's player car
    EXPECT_FALSE(Pool().ToggleAutopilot(&car.state, true));
    EXPECT_EQ(Pool().VehicleCount(), 0);

    car.state.simulated = 1;
    for (const bool freeRoam : {true, false}) {
        ASSERT_TRUE(Pool().ToggleAutopilot(&car.state, freeRoam));
        ASSERT_NE(car.state.aiVehicle, nullptr);
        EXPECT_EQ(car.state.aiVehicle->kind, freeRoam ? AiVehicle::kKindOpponent : AiVehicle::kKindAutopilot);
        EXPECT_FALSE(car.state.aiVehicle->removable);
        EXPECT_EQ(car.state.aiHold & 1u, 1u);
        EXPECT_EQ(car.state.infringement.autopilot, 1);
        EXPECT_EQ(Pool().VehicleCount(), 1);

        EXPECT_FALSE(Pool().ToggleAutopilot(&car.state, freeRoam));
        EXPECT_EQ(car.state.aiVehicle, nullptr);
        EXPECT_EQ(car.state.aiHold & 1u, 0u);
        EXPECT_EQ(car.state.infringement.autopilot, 0);
        EXPECT_EQ(Pool().VehicleCount(), 0);
    }
}

// The scenario service's check of the player's driving, as the hook hands it out.
struct PoolTestPlayerCheck : CarStateSlotUser {
    void OnPlayerCarUpdate(CarState*, float) override {}
};
PoolTestPlayerCheck gPoolTestPlayerCheck;
CarStateSlotUser* PoolTestPlayerCheckHook() { return &gPoolTestPlayerCheck; }

TEST_F(AiPoolTest, TheAutopilotGivesTheCarBackToThePlayersOwnPoliceCheck)
{
    const AiPlayerHooks saved = gAiPlayerHooks;
    auto carStates = std::make_unique<GSCarState>();
    CarState* player = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates);
    ASSERT_NE(player, nullptr);
    PhysicsVehicle physics;
    player->physicsVehicle = &physics;
    const uint32_t slot = uint32_t(player->slotIndex);
    for (const bool hooked : {true, false}) {
        gAiPlayerHooks.infringementCheck = hooked ? &PoolTestPlayerCheckHook : nullptr;
        carStates->SetSlotUserData(player, &gPoolTestPlayerCheck);
        ASSERT_TRUE(Pool().ToggleAutopilot(player, true));
        // While the autopilot drives, the AI vehicle's own check runs in the slot.
        EXPECT_NE(carStates->GetSlotUserData(slot), &gPoolTestPlayerCheck);
        EXPECT_NE(carStates->GetSlotUserData(slot), nullptr);
        EXPECT_FALSE(Pool().ToggleAutopilot(player, true));
        EXPECT_EQ(carStates->GetSlotUserData(slot), hooked ? &gPoolTestPlayerCheck : nullptr) << hooked;
    }
    player->physicsVehicle = nullptr;
    gAiPlayerHooks = saved;
}

TEST_F(AiPoolTest, AVehicleReadsTheHoldFlagsOfItsCarAndARacingLineStandsStillOnlyWithBoth)
{
    AiVehicle* v = AddVehicle(AiVehicle::kKindOpponent);
    CarState& car = *v->Car();
    AiOptPathTracker tracker;
    tracker.vehicle = v;
    const struct {
        uint8_t held, confirmed;
        bool suspended;
    } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}};
    for (const auto& c : cases) {
        car.held = c.held;
        car.heldConfirmed = c.confirmed;
        EXPECT_EQ(v->CarStateFlag(), c.held != 0) << int(c.held) << int(c.confirmed);
        EXPECT_EQ(v->CarStateSecondFlag(), c.confirmed != 0) << int(c.held) << int(c.confirmed);
        tracker.carStateFlag = v->CarStateFlag(); // the tracker's copy of each frame
        EXPECT_EQ(tracker.IsSuspended(), c.suspended) << int(c.held) << int(c.confirmed);
    }
    // Removed from the pool, the vehicle has no car to read.
    Pool().RemoveVehicle(v, "test", false);
    EXPECT_FALSE(v->CarStateFlag());
    EXPECT_FALSE(v->CarStateSecondFlag());
}

TEST_F(AiPoolTest, StopsStartsAndResetsFreezeTheTemplateStreamingAndTheIntroReleaseThaws)
{
    bool& frozen = Pool().templates.streamingFrozen;
    ai_->Init(nullptr);
    EXPECT_FALSE(frozen);
    const std::function<void(GSAI&)> freezers[] = {
        [](GSAI& ai) { ai.OnStop(); },
        [](GSAI& ai) { ai.OnStart(); },
        [](GSAI& ai) { ai.ResetAI(false, 0); },
        [](GSAI& ai) { ai.ResetAI(false, 15); },
    };
    for (size_t i = 0; i < std::size(freezers); ++i) {
        freezers[i](*ai_);
        EXPECT_TRUE(frozen) << i;
        ReleaseIntroResources();
        EXPECT_FALSE(frozen) << i;
    }
    // Another service going away leaves the installed one its switch.
    std::make_unique<GSAI>().reset();
    ai_->OnStop();
    ReleaseIntroResources();
    EXPECT_FALSE(frozen);
    // A released service no longer hears the intro's release.
    ai_->OnStop();
    ai_->Release();
    ReleaseIntroResources();
    EXPECT_TRUE(frozen);
}

// The members of one category list, in order.
std::vector<AiVehicle*> AiPoolTestList(const AiPool& pool, int32_t list)
{
    std::vector<AiVehicle*> members;
    for (int32_t i = 0; i < pool.ListCount(list); ++i)
        members.push_back(pool.ListAt(list, i));
    return members;
}

TEST_F(AiPoolTest, TheCategoryListsFollowKindsTypesTemplatesAndCarsAndAreRebuiltByTheUpdate)
{
    using V = AiVehicle;
    using P = AiPool;
    const AiTrafficTemplate model;
    AiVehicle* traffic = AddVehicle(V::kKindTraffic);
    AiVehicle* cop = AddVehicle(V::kKindCop);
    AiVehicle* bot = AddVehicle(V::kKindBot);
    // Driving types given before registering, as a set-up gives them.
    Pool().Unindex(bot);
    bot->behaviourType = V::kBehaviourBot;
    bot->controllerType = V::kControllerChase;
    bot->navigationType = V::kNavigationOpponent;
    bot->locomotionType = V::kLocomotionOpponent;
    bot->trafficTemplate = &model;
    Pool().Register(bot);
    AiVehicle* carless = Pool().Allocate();
    carless->kind = V::kKindTraffic;
    Pool().Register(carless);

    const std::vector<AiVehicle*> none;
    const struct {
        int32_t list;
        std::vector<AiVehicle*> members;
    } expected[] = {
        {P::kListAll, {traffic, cop, bot, carless}},
        {P::kListKind + V::kKindTraffic, {traffic, carless}},
        {P::kListKind + V::kKindCop, {cop}},
        {P::kListKind + V::kKindBot, {bot}},
        {P::kListBehaviour + V::kBehaviourBot, {bot}},
        {P::kListController + V::kControllerChase, {bot}},
        {P::kListNavigation + V::kNavigationOpponent, {bot}},
        {P::kListLocomotion + V::kLocomotionOpponent, {bot}},
        {P::kListFromTemplate, {bot}},
        {P::kListNoTemplate, {traffic, cop, carless}},
        {P::kListTrafficWithCar, {traffic}},
        {34, none},
    };
    for (const auto& c : expected)
        EXPECT_EQ(AiPoolTestList(Pool(), c.list), c.members) << "list " << c.list;
    // The "none" values enter no list: four vehicles, one of each driving type in the lists.
    int32_t total = 0;
    for (int32_t list = P::kListBehaviour; list < P::kListFromTemplate; ++list)
        total += Pool().ListCount(list);
    EXPECT_EQ(total, 4);

    // Taken out of every list, the others keeping their order.
    Pool().Unindex(cop);
    EXPECT_EQ(AiPoolTestList(Pool(), P::kListAll), (std::vector<AiVehicle*>{traffic, bot, carless}));
    EXPECT_EQ(Pool().ListCount(P::kListKind + V::kKindCop), 0);
    Pool().Register(cop);

    // A kind changed in flight reaches the lists with the next update.
    traffic->kind = V::kKindParked;
    Pool().Update(0.1f, 1.0f);
    EXPECT_EQ(AiPoolTestList(Pool(), P::kListKind + V::kKindParked), (std::vector<AiVehicle*>{traffic}));
    EXPECT_EQ(AiPoolTestList(Pool(), P::kListKind + V::kKindTraffic), (std::vector<AiVehicle*>{carless}));
    EXPECT_EQ(Pool().ListCount(P::kListTrafficWithCar), 0);
    EXPECT_EQ(AiPoolTestList(Pool(), P::kListKind + V::kKindCop), (std::vector<AiVehicle*>{cop}));
}

TEST_F(AiPoolTest, RemovingAModelTakesOnlyTheVehiclesOfItsTemplatesLastRegisteredFirst)
{
    AiTrafficTemplate models[2];
    models[0].carId = 7;
    models[1].carId = 8;
    AiVehicle* first = AddVehicle(AiVehicle::kKindTraffic);
    AiVehicle* other = AddVehicle(AiVehicle::kKindTraffic);
    AiVehicle* second = AddVehicle(AiVehicle::kKindParked);
    AiVehicle* plain = AddVehicle(AiVehicle::kKindTraffic); // not of a template, though its car is 7
    first->trafficTemplate = second->trafficTemplate = &models[0];
    other->trafficTemplate = &models[1];
    plain->Car()->carId = 7;

    LogSetVerbose(true);
    testsupport::StderrLog log;
    Pool().RemoveByModel(7);
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_EQ(AiPoolTestList(Pool(), AiPool::kListAll), (std::vector<AiVehicle*>{other, plain}));
    const size_t at = text.find("AI vehicle removed: model rsc removed");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("AI vehicle removed: model rsc removed", at + 1), std::string::npos) << text;
    // The last registered first: the freed vehicles come back in the opposite order.
    EXPECT_EQ(Pool().Allocate(), first);
    EXPECT_EQ(Pool().Allocate(), second);

    // Everything goes, queued removals with it, whether the templates are released or not.
    for (const bool releaseTemplates : {false, true}) {
        AiVehicle* queued = AddVehicle(AiVehicle::kKindCop);
        Pool().QueueRemoval(queued, "later");
        Pool().RemoveAll(releaseTemplates);
        EXPECT_EQ(Pool().VehicleCount(), 0) << releaseTemplates;
        EXPECT_EQ(Pool().QueuedRemovalCount(), 0) << releaseTemplates;
        EXPECT_EQ(Pool().ListCount(AiPool::kListKind + AiVehicle::kKindCop), 0) << releaseTemplates;
    }
}

TEST_F(AiPoolTest, AnArrestHoldsThePlayersCarLetsItsVehicleGoAndGivesTheCarBackWithGrace)
{
    testsupport::AiPoolCars::Car car;
    car.state.kind = kCarKindPlayer;
    car.state.motion.worldTransform.row[3] = Vec4{10.0f, 0.0f, 20.0f, 1.0f};
    Pool().TakeOverPlayerCar(0, &car.state);
    EXPECT_TRUE(car.state.aiControlled);
    AiVehicle* v = car.state.aiVehicle;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Car(), &car.state);
    EXPECT_EQ(v->kind, AiVehicle::kKindOpponent);
    EXPECT_EQ(v->controllerType, AiVehicle::kControllerCurrentRoad);
    EXPECT_FALSE(v->removable);
    EXPECT_EQ(Pool().VehicleCount(), 1);
    EXPECT_TRUE(car.state.infringement.underArrest);
    EXPECT_TRUE(car.state.infringement.arrestFinished);
    EXPECT_FLOAT_EQ(car.state.motion.worldTransform.row[3].x, 10.0f); // held where it stopped

    Pool().TakeOverPlayerCar(1, &car.state);
    EXPECT_EQ(car.state.aiVehicle, nullptr);
    EXPECT_EQ(v->Car(), nullptr);
    EXPECT_EQ(Pool().VehicleCount(), 0);
    EXPECT_TRUE(car.state.aiControlled); // still the police's until it is given back

    ai_->gameTime = 100.0f;
    gAiConfig.InfACGraceDelay = 5.0f;
    Pool().TakeOverPlayerCar(2, &car.state);
    EXPECT_FALSE(car.state.infringement.underArrest);
    EXPECT_FALSE(car.state.aiControlled);
    EXPECT_FLOAT_EQ(car.state.infringement.graceEnd, 105.0f);

    // With no vehicle free the car is still marked, and nothing else happens.
    testsupport::AiPoolCars::Car second;
    while (Pool().Allocate()) {
    }
    Pool().TakeOverPlayerCar(0, &second.state);
    EXPECT_TRUE(second.state.aiControlled);
    EXPECT_EQ(second.state.aiVehicle, nullptr);
    EXPECT_FALSE(second.state.infringement.underArrest);
}

TEST_F(AiPoolTest, TheServiceStartGivesTheLocalPlayersCarBackFromTheAi)
{
    auto carStates = std::make_unique<GSCarState>();
    CarState* player = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates);
    ASSERT_NE(player, nullptr);
    player->aiControlled = true;
    ai_->OnStart();
    EXPECT_FALSE(player->aiControlled);
}

} // namespace

#include "road_network_fixture.h"

namespace {

class AiAutopilotRoadTest : public RoadNetworkTest {};

// The autopilot drives on along the road the way the car faces, from the lane on the car's
// side: a car heading against the road's own direction does not turn round.
TEST_F(AiAutopilotRoadTest, TheAutopilotStartsAlongTheRoadTheWayTheCarFacesInTheLaneOnItsSide)
{
    testsupport::RoadNetworkSpec spec;
    spec.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(100, 300)};
    spec.roads = {testsupport::StraightRoad(1, 2, {100, 0, 100}, {100, 0, 300})}; // along +z
    Bind(spec);
    const struct {
        float heading; // the car's forward z
        float x;       // its position beside the road's centre line (x 100)
    } cases[] = {{1.0f, 104.5f}, {-1.0f, 104.5f}, {-1.0f, 95.5f}}; // past half the 8 m width
    for (const auto& c : cases) {
        testsupport::AiPoolCars::Car car;
        car.state.kind = kCarKindPlayer;
        car.state.simulated = 1;
        Matrix44& m = car.state.motion.worldTransform;
        m.row[0] = Vec4{c.heading, 0, 0, 0};
        m.row[1] = Vec4{0, 1, 0, 0};
        m.row[2] = Vec4{0, 0, c.heading, 0};
        m.row[3] = Vec4{c.x, 0, 200, 1};
        ASSERT_TRUE(Ai().pool.ToggleAutopilot(&car.state, true)) << c.heading;
        const AiVehicle* vehicle = car.state.aiVehicle;
        ASSERT_NE(vehicle, nullptr);
        EXPECT_GT(vehicle->startPosition.GetTangent().z * c.heading, 0.9f) << c.heading << " " << c.x;
        // The outer lane on the car's own side of the centre line.
        AiFrame frame;
        ASSERT_TRUE(vehicle->startPosition.GetFrame(&frame, -1));
        const float side = (c.x - 100.0f) * frame.Side().x;
        EXPECT_EQ(vehicle->startLane, side > 0.0f ? 1 : -1) << c.heading << " " << c.x;
        EXPECT_FALSE(Ai().pool.ToggleAutopilot(&car.state, true));
    }
}

} // namespace
