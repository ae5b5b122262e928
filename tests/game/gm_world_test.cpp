// The world game-mode bases: managers, the start car, freeze and unfreeze, the freeze
// transition, the debug car switch, the world's movie codes and the car the HUD reads.
#include "../ai/road_network_fixture.h"
#include "mechanism/mechanism_career.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "filesystem/file_service_fixture.h"
#include "flash/gs_flash.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/hud_test_movies.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/shop/shop_logic.h"
#include "game/vehicle/car_recovery.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/disk_car_test.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "game_mode_table.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/gs_render.h"
#include "player_data/player_defaults.h"
#include "player_data/career_hooks.h"
#include "player_data/saved_mailbox.h"
#include "player_data/saved_road_discovery.h"
#include "support/action_assembler.h"
#include "support/list_game_session.h"
#include "support/ai_pool_cars.h"
#include "support/fake_flash_bank_services.h"
#include "support/flash_movies.h"
#include "support/log_capture.h"
#include "support/manual_timer_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace {

bool WorldTestCarExists(int32_t id)
{
    return id == 5 || id == 42;
}

class GameModeWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GSTimer::SetMaxFrameRate(0);
        timer.Init(nullptr);
        gWorldCarSwitch = WorldCarSwitchState{};
        SetWorldCarExistsFunction(WorldTestCarExists);
        engine.RequestGameMode(1);
        world = std::make_unique<GameModeWorld>();
        world->SetFadeFlags(0);
    }
    void TearDown() override
    {
        world.reset();
        SetWorldCarExistsFunction(nullptr);
        gWorldCarSwitch = WorldCarSwitchState{};
        gPlayerSaveDefaults = PlayerSaveDefaults{};
    }
    // Advances the system clock by seconds and runs one world step.
    void Step(float seconds)
    {
        clock.ns += uint64_t(double(seconds) * 1e9);
        timer.Tick();
        world->Update(timer.GetGameDelta(), timer.GetGameTime());
    }

    testsupport::ManualTimerClock clock;
    GSTimer timer{clock.Make()};
    EngineInstance engine{nullptr, 0};
    std::unique_ptr<GameModeWorld> world;
};

} // namespace

TEST_F(GameModeWorldTest, TheWorldManagersFollowTheSceneOnesAndTheAIIsKept)
{
    const auto& managers = world->GetManagers();
    ASSERT_EQ(managers.size(), GameModeScene::kManagerCount + GameModeWorldBase::kWorldManagerCount + 1);
    EXPECT_STREQ(managers[15]->GetName(), "World");
    EXPECT_STREQ(managers[18]->GetName(), "MngOcean");
    EXPECT_EQ(managers[27], static_cast<Manager*>(gpMngSectorName));
    EXPECT_STREQ(managers[28]->GetName(), "Hud");
    EXPECT_TRUE(world->GetSceneFlags() & GameModeScene::kSceneKeepAI);
    EXPECT_EQ(gpGameModeWorld, world.get());
}

TEST_F(GameModeWorldTest, AWorldModeKeepsTheAiButItsPoliceAndAnyOtherSceneClearsIt)
{
    GSAI* saved = gpAI;
    auto ai = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars;
    for (const int32_t kind : {AiVehicle::kKindOpponent, AiVehicle::kKindCop, AiVehicle::kKindRoadBlock,
                               AiVehicle::kKindTraffic})
        cars.Add(ai->pool, kind);
    world->GameModeWorldBase::Init(&engine);
    EXPECT_EQ(testsupport::AiPoolCars::Kinds(ai->pool),
              (std::multiset<int32_t>{AiVehicle::kKindOpponent, AiVehicle::kKindTraffic}));
    GameModeScene scene;
    scene.Init(&engine);
    EXPECT_EQ(ai->pool.VehicleCount(), 0);
    ai.reset();
    gpAI = saved;
}

TEST_F(GameModeWorldTest, TheStartCarComesFromTheOptionTheSlotOrTheDefaultGarage)
{
    struct Case {
        const char* option;
        int32_t slot;
        int32_t car;
        bool warns;
    };
    const Case cases[] = {
        {"999", -1, 117, true}, {"999", 42, 42, true}, {"5", 42, 5, false}, {nullptr, 42, 42, false},
        {nullptr, -1, 117, false},
    };
    for (const Case& c : cases) {
        gWorldCarSwitch = WorldCarSwitchState{};
        if (c.option) {
            const char* words[] = {"", "-car", c.option};
            ArgParser::Instance().Parse(words, 3);
        }
        testsupport::StderrLog capture;
        EXPECT_EQ(GameModeWorld::ChooseStartCar(c.slot), c.car) << (c.option ? c.option : "-");
        const std::string text = capture.Stop();
        const bool warned = text.find("Car 999 (from command line) does not exist; ignoring") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << text;
        if (c.warns) {
            EXPECT_FALSE(gWorldCarSwitch.fromCommandLine);
            EXPECT_EQ(gWorldCarSwitch.carId, 1030);
        }
    }
    gPlayerSaveDefaults.garage = {300, 301, -1, 302};
    EXPECT_EQ(GetDefaultGarageList(), (std::vector<int32_t>{117, 1012, 230, 107, 114, 202, 112, -1, 300, 301, -1}));
}

TEST_F(GameModeWorldTest, AStartTakesTheCarOfThePlayersCurrentCarSlot)
{
    GSPlayerData* saved = std::exchange(gpPlayerData, nullptr);
    {
        GSPlayerData playerData;
        GarageSlot owned, empty;
        owned.Assign(42, 0, 0, 0, 7);
        const struct {
            GarageSlot* slot;
            int32_t car;
        } cases[] = {{&owned, 42}, {&empty, 117}, {nullptr, 117}};
        for (const auto& c : cases) {
            playerData.SetCurrentCarSlot(c.slot);
            world->Start();
            EXPECT_EQ(world->GetStartCarId(), c.car);
            // The statistics read the same car (none without an owned one).
            EXPECT_EQ(GetCareerHooks().currentCarId(), c.car == 42 ? 42u : 0u);
            world->Stop();
        }
    }
    gpPlayerData = saved;
}

TEST_F(GameModeWorldTest, TheDrivenDistanceReachesTheCareerAndAKilometreAsksAPendingSave)
{
    MechanismCareerScope career;
    GarageSlot slot;
    slot.Assign(42, 0, 0, 0, 7);
    slot.extraFloat = 3.0f;
    career.service.SetCurrentCarSlot(&slot);
    CarState car;
    PhysicsVehicle vehicle;
    world->SetPlayerCar(&car, &vehicle);
    EXPECT_FALSE(career.service.IsSavePending());
    // In free ride (mode 1) the statistics' longest run grows with the distance.
    const auto savedMode = std::exchange(GetCareerHooks().gameMode, [] { return int32_t(1); });
    // 1.2 km from the mark: the driver, the statistics, the slot and the distance counter follow.
    vehicle.odometer = 1200.0f;
    car.motion.odometerKm = 1;
    world->UpdateOdometer();
    world->CheckDistanceAutosave();
    GetCareerHooks().gameMode = savedMode;
    EXPECT_NEAR(career.Career().GetDriver().GetKm(), 1.2f, 1e-4f);
    EXPECT_NEAR(career.Career().GetStatistics().GetLongestRun(), 1.2f, 1e-4f);
    EXPECT_NEAR(slot.extraFloat, 4.2f, 1e-4f);
    EXPECT_TRUE(career.service.IsSavePending());
    // The mark moved: nothing more without more road.
    world->UpdateOdometer();
    EXPECT_NEAR(career.Career().GetDriver().GetKm(), 1.2f, 1e-4f);
    world->SetPlayerCar(nullptr, nullptr);
}

TEST_F(GameModeWorldTest, FreezeAndUnfreezeRestoreTheGameSpeed)
{
    GSAudio audio;
    for (const char* name : {"ClientMenuMusic", "ClientCars", "ClientFrontEnd"}) {
        ClientConfig config;
        config.name = name;
        audio.AddClientConfig(config);
    }
    audio.AddMixPreset("MixMenu", {"ClientMenuMusic", "ClientFrontEnd"});
    GSAudio* savedAudio = std::exchange(gpAudio, &audio);
    audio.SetClientMuteMask(audio.GetModeMask(world->GetModeId()) | 2u);
    timer.SetGameSpeed(0.5f);
    world->FreezeFromHudToggle();
    EXPECT_TRUE(world->IsFrozen());
    EXPECT_TRUE(world->IsFreezeCompleted());
    EXPECT_EQ(timer.GetGameSpeed(), 0.0f);
    // Only the menu's clients play while frozen.
    EXPECT_FALSE(audio.GetClientConfigs()[0].paused);
    EXPECT_TRUE(audio.GetClientConfigs()[1].paused);
    EXPECT_FALSE(audio.GetClientConfigs()[2].paused);
    world->ShowHud(true);
    EXPECT_FALSE(world->IsFrozen());
    EXPECT_TRUE(world->IsHudPinned());
    EXPECT_FLOAT_EQ(timer.GetGameSpeed(), 0.5f);
    EXPECT_EQ(audio.GetMixState(), audio.GetModeMask(world->GetModeId()));
    gpAudio = savedAudio;
    world->ShowHud(false);
    EXPECT_FALSE(world->IsHudPinned());

    // "paou" unfreezes too, and is consumed like "pain"; other codes are not.
    world->FreezeFromHudToggle();
    EXPECT_TRUE(world->OnFlashMessage(FlashCode("paou"), nullptr));
    EXPECT_FALSE(world->IsFrozen());
    EXPECT_FLOAT_EQ(timer.GetGameSpeed(), 0.5f);
    EXPECT_TRUE(world->OnFlashMessage(FlashCode("pain"), nullptr));
    EXPECT_TRUE(world->OnFlashMessage(FlashCode("afok"), nullptr));
    EXPECT_FALSE(world->OnFlashMessage(FlashCode("goma"), nullptr));
}

// A freeze sends the HUD to its map page, and showing the HUD again sends it back, whether or
// not the movie has a menu.
TEST_F(GameModeWorldTest, AFreezeShowsTheHudsGpsPageAndShowingTheHudItsHudPage)
{
    testsupport::VmfMovie pages;
    pages.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    for (const char* label : {"hud", "gps"})
        pages.root.Label(label).Action(testsupport::AssembleActions("Stop")).ShowFrame();
    hudtest::Movie hud{pages};
    ASSERT_NE(hud.player, nullptr);
    // A page is reached at the movie's next frame.
    const auto onPage = [&hud](const char* label) {
        hud.player->Advance(0, false, false);
        return hud.player->IsOnLabel("/", label);
    };
    world->SetHudMovie(hud.player);
    world->FreezeFromHudToggle();
    EXPECT_TRUE(onPage("gps"));
    world->ShowHud(true);
    EXPECT_TRUE(onPage("hud"));
    world->SetHudMovie(nullptr);
}

// The glow pause's block comes on with a freeze, but not with the render service's HDR
// request, nor with the post effects off.
TEST_F(GameModeWorldTest, AFreezeSwitchesTheGlowPauseOnUnlessHdrIsAskedOrThePostEffectsAreOff)
{
    // Frozen and free again, each to the end of its transition.
    const auto freezeAndFree = [&] {
        world->FreezeFromHudToggle();
        const bool on = world->GetFreezeGlow().blockOn;
        for (int i = 0; i < 10; ++i)
            Step(0.0625f);
        world->ShowHud(true);
        for (int i = 0; i < 10; ++i)
            Step(0.0625f);
        EXPECT_FALSE(world->GetFreezeGlow().blockOn);
        return on;
    };
    GSRender* const saved = std::exchange(gpRender, nullptr);
    EXPECT_TRUE(freezeAndFree());
    {
        GSRender render;
        render.flags |= GSRender::kFlagHdrRequested;
        EXPECT_FALSE(freezeAndFree());
    }
    gpRender = saved;
}

TEST_F(GameModeWorldTest, AFreezeHalfwayIntoAnUnfreezeRunsTheRemainingHalf)
{
    world->FreezeFromHudToggle();
    EXPECT_FLOAT_EQ(world->GetFreezeTransitionTime(), 0.5f);
    for (int i = 0; i < 8; ++i)
        Step(0.0625f);
    EXPECT_EQ(world->GetFreezeTransitionTime(), 0.0f);
    // The values follow the time left before each step: the last one is an eighth short.
    EXPECT_FLOAT_EQ(world->GetFreezeGlow().amount, 0.99f * 7.0f / 8.0f);
    EXPECT_FLOAT_EQ(world->GetFreezeGlow().parameters[1], 7.0f / 8.0f);
    EXPECT_EQ(world->GetFreezeGlow().mode, 3);

    world->ShowHud(true);
    EXPECT_FLOAT_EQ(world->GetFreezeTransitionTime(), 0.5f);
    for (int i = 0; i < 4; ++i)
        Step(0.0625f);
    EXPECT_FLOAT_EQ(world->GetFreezeTransitionTime(), 0.25f);
    world->FreezeFromHudToggle();
    EXPECT_FLOAT_EQ(world->GetFreezeTransitionTime(), 0.25f);
    int steps = 0;
    while (world->GetFreezeTransitionTime() > 0.0f && steps < 100) {
        Step(0.0625f);
        ++steps;
    }
    EXPECT_EQ(steps, 4);

    // Unfrozen to the end: the glow block ends one step after its transition.
    world->ShowHud(true);
    for (int i = 0; i < 8; ++i)
        Step(0.0625f);
    EXPECT_TRUE(world->GetFreezeGlow().endFlag);
    EXPECT_TRUE(world->GetFreezeGlow().blockOn);
    Step(0.0625f);
    EXPECT_FALSE(world->GetFreezeGlow().blockOn);
    EXPECT_LT(world->GetFreezeGlow().amount, 0.1f);
}

TEST_F(GameModeWorldTest, NothingDrawsUntilSixtyOneStepsAfterACarSwitchsRespawn)
{
    gWorldCarSwitch.carId = 77; // no database car: nothing happens
    gWorldCarSwitch.switchRequested = true;
    Step(0.01f);
    EXPECT_TRUE(world->IsDrawing());
    EXPECT_FALSE(gWorldCarSwitch.respawnRequested);

    gWorldCarSwitch.carId = 5;
    gWorldCarSwitch.switchRequested = true;
    Step(0.01f);
    EXPECT_FALSE(world->IsDrawing());
    EXPECT_TRUE(gWorldCarSwitch.respawnRequested);
    Step(0.01f); // the respawn
    EXPECT_FALSE(gWorldCarSwitch.respawnRequested);
    EXPECT_TRUE(gWorldCarSwitch.inProgress);
    int steps = 0;
    while (!world->IsDrawing() && steps < 200) {
        Step(0.01f);
        ++steps;
    }
    EXPECT_EQ(steps, 61);
    EXPECT_FALSE(gWorldCarSwitch.inProgress);
}

// A switch to the car already driven keeps that car: a respawn would instantiate a second one
// at the same place while the first, never released, stays the local player's twin.
TEST_F(GameModeWorldTest, ASwitchToTheCarAlreadyDrivenKeepsItAndSpawnsNoTwin)
{
    CarState car;
    car.carId = 5;
    world->SetPlayerCar(&car, nullptr);
    gWorldCarSwitch.carId = 5;
    gWorldCarSwitch.switchRequested = true;
    Step(0.01f);
    EXPECT_FALSE(gWorldCarSwitch.switchRequested);
    EXPECT_FALSE(gWorldCarSwitch.respawnRequested) << "a respawn would put a second car 5 beside this one";
    EXPECT_EQ(world->GetPlayerCar(), &car);
    EXPECT_TRUE(world->IsDrawing());
    Step(0.01f);
    EXPECT_FALSE(gWorldCarSwitch.inProgress);
    EXPECT_EQ(world->GetPlayerCar(), &car);
    world->SetPlayerCar(nullptr, nullptr);
}

TEST_F(GameModeWorldTest, TheNewsPageAsksTheWorldModeForSpotTypesAndOwnedHouses)
{
    NewsGarageHooks& news = GetNewsGarageHooks();
    ASSERT_TRUE(news.challengeTypeName && news.ownsHouse);
    EXPECT_STREQ(news.challengeTypeName("estates"), "estates");
    EXPECT_EQ(news.challengeTypeName("nowhere"), nullptr);
    EXPECT_FALSE(news.ownsHouse(77)); // no garage yet

    Garage garage;
    auto& places = GetCareerHooks().housePlaces;
    const auto savedPlaces = places;
    places = [](uint64_t key) { return key == 77 ? 2 : -1; };
    ASSERT_TRUE(garage.AssignHouse(77));
    places = savedPlaces;
    gpGarage = &garage;
    EXPECT_TRUE(news.ownsHouse(77));
    EXPECT_FALSE(news.ownsHouse(78));
    gpGarage = nullptr;

    world.reset();
    EXPECT_EQ(news.challengeTypeName, nullptr);
    EXPECT_EQ(news.ownsHouse, nullptr);
}

// Car recovery asks the running world mode to bring its HUD back, to clear its fade byte and
// whether it forbids recovery (while frozen); the mode's end empties the table again.
TEST_F(GameModeWorldTest, CarRecoveryAsksTheRunningWorldModeAndNothingOnceItHasGone)
{
    const CarRecoveryModeHooks& hooks = gCarRecoveryModeHooks;
    ASSERT_TRUE(hooks.showHud && hooks.clearRecoveryFade && hooks.recoveryForbidden);
    EXPECT_FALSE(hooks.recoveryForbidden());
    world->FreezeFromHudToggle();
    ASSERT_TRUE(world->IsFrozen());
    EXPECT_TRUE(hooks.recoveryForbidden());
    hooks.showHud();
    EXPECT_FALSE(world->IsFrozen());
    EXPECT_TRUE(world->IsHudPinned());
    EXPECT_FALSE(hooks.recoveryForbidden());
    world->recoveryFade = 1;
    hooks.clearRecoveryFade();
    EXPECT_EQ(world->recoveryFade, 0);

    world.reset();
    EXPECT_EQ(hooks.showHud, nullptr);
    EXPECT_EQ(hooks.clearRecoveryFade, nullptr);
    EXPECT_EQ(hooks.recoveryForbidden, nullptr);
}

namespace {

// A world mode over a real car-state pool whose cars are spawned from banks on disk, with a
// scenario for the local player and a HUD movie, for what the HUD reads of the player's car.
class GameModeWorldHudCarTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        DiskCarTest::SetUp();
        savedScenaric = std::exchange(gpScenaric, &scenaric);
        engine.RequestGameMode(1);
        world = std::make_unique<GameModeWorld>();
        world->SetFadeFlags(0);
        ASSERT_NE(gpHud, nullptr);
        gpHud->hudMovie = movie.player;
    }
    void TearDown() override
    {
        if (gpHud)
            gpHud->hudMovie = nullptr;
        world.reset();
        scenaric.localPlayer.carState = nullptr;
        gpScenaric = savedScenaric;
        DiskCarTest::TearDown();
    }
    // A HUD still holding a freed car reads it here (ASan).
    static void UpdateHud() { gpHud->Update(0.01f, 1.0f); }

    EngineInstance engine{nullptr, 0};
    GSScenaric scenaric;
    GSScenaric* savedScenaric = nullptr;
    hudtest::Movie movie{hudtest::PoliceHudMovie()};
    std::unique_ptr<GameModeWorld> world;
};

} // namespace

TEST_F(GameModeWorldHudCarTest, TheHudReadsTheCarTheModeStartsWithOrSpawnsAndLetsGoOfItWhicheverPathFreesIt)
{
    // The car an earlier mode left the HUD with: a start binds the car the mode drives.
    CarState earlier;
    gpHud->car = &earlier;
    auto standalone = std::make_unique<CarState>();
    scenaric.localPlayer.carState = standalone.get();
    world->Start();
    EXPECT_EQ(gpHud->car, standalone.get());
    // A car state of no pool outlives its removal and is freed by its destruction.
    world->RemovePlayerCar();
    EXPECT_EQ(gpHud->car, standalone.get());
    standalone.reset();
    EXPECT_EQ(gpHud->car, nullptr);
    UpdateHud();

    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    struct FreePath {
        const char* name;
        void (*free)(GameModeWorld& world, GSCarState& cars, CarState* car);
    };
    const FreePath paths[] = {
        {"the mode removes its car", [](GameModeWorld& w, GSCarState&, CarState*) { w.RemovePlayerCar(); }},
        {"the shop removes the player's car", [](GameModeWorld&, GSCarState&, CarState*) { ShopLogic::RemovePlayerCar(); }},
        {"a release deferred to the next frame",
         [](GameModeWorld&, GSCarState& cars, CarState* car) {
             cars.Release(car, true, false);
             EXPECT_EQ(gpHud->car, car); // still there until the frame
             cars.Update(0.0f, 0.01f);
         }},
        {"the car states stop before the login mode",
         [](GameModeWorld&, GSCarState& cars, CarState*) { cars.OnStop(); }},
        {"the car states shut down", [](GameModeWorld&, GSCarState& cars, CarState*) { cars.Release(); }},
    };
    for (const FreePath& path : paths) {
        SCOPED_TRACE(path.name);
        // A car spawned while the mode runs is read from the HUD's next frame on.
        ASSERT_TRUE(world->SpawnPlayerCar(at, 10, -1));
        CarState* car = world->GetPlayerCar();
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(gpHud->car, car);
        UpdateHud();
        path.free(*world, cars, car);
        EXPECT_FALSE(cars.IsOccupied(uint32_t(car->slotIndex)));
        EXPECT_EQ(gpHud->car, nullptr);
        EXPECT_EQ(gpHud->carId, -1);
        UpdateHud();
        scenaric.localPlayer.carState = nullptr;
    }
    world->Stop();

    // A mode without a car of its own leaves the HUD none either.
    world.reset();
    world = std::make_unique<GameModeWorld>(GameModeWorld::kOptionHudToggle);
    ASSERT_NE(gpHud, nullptr);
    gpHud->car = &earlier;
    world->Start();
    EXPECT_EQ(gpHud->car, nullptr);
    world->Stop();
}

// The mode that follows decides what the stop leaves of the player's car: parked for the map
// (and any other mode), gone before the outro demo, the program's last mode, is built.
TEST_F(GameModeWorldHudCarTest, AStopBeforeTheOutroDemoReleasesThePlayersCarAndAnyOtherStopParksIt)
{
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    for (const int32_t next : {int32_t(GM_MAP), int32_t(GM_OUTRO_DEMO)}) {
        SCOPED_TRACE(next);
        engine.RequestGameMode(GM_FREE_RIDE);
        world = std::make_unique<GameModeWorld>();
        world->SetFadeFlags(0);
        ASSERT_TRUE(world->SpawnPlayerCar(at, 10, -1));
        CarState* car = world->GetPlayerCar();
        ASSERT_NE(car, nullptr);
        ASSERT_EQ(scenaric.localPlayer.carState, car);
        const uint32_t slot = uint32_t(car->slotIndex);
        engine.RequestGameMode(next);
        world->Stop();
        if (next == GM_OUTRO_DEMO) {
            EXPECT_FALSE(cars.IsOccupied(slot));
            EXPECT_EQ(scenaric.localPlayer.carState, nullptr);
            continue;
        }
        EXPECT_TRUE(cars.IsOccupied(slot));
        EXPECT_EQ(scenaric.localPlayer.carState, car);
        if (car->physicsVehicle)
            EXPECT_EQ(car->physicsVehicle->stateByte, 1u); // parked
        world->RemovePlayerCar();
    }
}

TEST_F(GameModeWorldHudCarTest, TheRoadUnderThePlayersCarJoinsTheCareersDiscoveredRoads)
{
    testsupport::RoadNetworkSpec spec;
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {0, 0, 0}, {100, 0, 0}));
    BoundRoadImages images(testsupport::WriteRoadNetwork(spec));
    GSAI ai;
    ai.Install();
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    SavedRoadDiscovery record;
    CarState car;
    car.location.SetKind(kGameLocationRoad);
    car.location.id = 1;
    car.location.extent[0] = 0.2f;
    car.location.extent[1] = 0.4f;
    scenaric.localPlayer.carState = &car;
    world->MarkPlayerCarRoad();
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 1, 0)) << "no career, nothing to mark";
    SavedRoadDiscovery::SetCurrent(&record);
    car.location.SetKind(kGameLocationOffRoad);
    world->MarkPlayerCarRoad();
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 1, 0)) << "off the road";
    car.location.SetKind(kGameLocationRoad);
    world->MarkPlayerCarRoad();
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&record, 1, 0));
    SavedRoadDiscovery::SetCurrent(nullptr);
    scenaric.localPlayer.carState = nullptr;
}

// A race is driven in the career: from the start to the results, the roads under the player's
// car are discovered, its kilometres counted and each whole kilometre asks a pending save; a
// solo wager race ends as soon as its opponent reaches state 2.
TEST_F(GameModeWorldHudCarTest, ARaceDiscoversItsRoadsAndCountsItsKilometresUntilItsResults)
{
    testsupport::RoadNetworkSpec spec;
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {0, 0, 0}, {100, 0, 0}));
    BoundRoadImages images(testsupport::WriteRoadNetwork(spec));
    GSAI ai;
    ai.Install();
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    MechanismCareerScope career;
    const SavedRoadDiscovery* discovered = SavedRoadDiscovery::Current();
    ASSERT_NE(discovered, nullptr);
    ASSERT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(discovered, 1, 0));
    CarState car;
    PhysicsVehicle vehicle;
    car.location.SetKind(kGameLocationRoad);
    car.location.id = 1;
    car.location.extent[0] = 0.2f;
    car.location.extent[1] = 0.4f;
    scenaric.localPlayer.carState = &car;
    world->SetPlayerCar(&car, &vehicle);
    testsupport::ListGameSession session;
    testsupport::ListParticipant player;
    player.isLocalPlayer = true;
    session.participants.push_back(player);
    GameMechanism race(GameMechanism::kKindRace, GameMechanism::kGameSolo);
    race.owner = world.get();
    race.SetSession(&session);
    race.SetState(GameMechanism::kRacing);

    vehicle.odometer = 1500.0f;
    car.motion.odometerKm = 1;
    race.Update(0.1f);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(discovered, 1, 0));
    EXPECT_NEAR(career.Career().GetDriver().GetKm(), 1.5f, 1e-3f);
    EXPECT_TRUE(career.service.IsSavePending());
    // The results wait: the distance driven meanwhile still counts.
    race.SetState(GameMechanism::kRaceOver);
    vehicle.odometer = 2500.0f;
    race.Update(0.1f);
    EXPECT_EQ(race.GetState(), GameMechanism::kRaceOver);
    EXPECT_NEAR(career.Career().GetDriver().GetKm(), 2.5f, 1e-3f);

    // A solo wager race: the opponent's state 2 ends it; another state races on.
    GameMechanism wager(GameMechanism::kKindRace, GameMechanism::kGameSolo);
    wager.wagerRace = true;
    testsupport::ListParticipant opponent;
    session.participants.push_back(opponent);
    wager.SetSession(&session);
    wager.SetState(GameMechanism::kRacing);
    session.participants[1].state = 3;
    wager.Update(0.1f);
    EXPECT_EQ(wager.GetState(), GameMechanism::kRacing);
    session.participants[1].state = 2;
    wager.Update(0.1f);
    EXPECT_EQ(wager.GetState(), GameMechanism::kRaceOver);

    world->SetPlayerCar(nullptr, nullptr);
    scenaric.localPlayer.carState = nullptr;
}

// A check point asks the mechanism that runs it whether its world mode was built with the
// alternative start (the editor's construction options): only such a mode is flagged.
TEST(GameModeWorldOptions, TheMechanismIsFlaggedByItsModesAlternativeStart)
{
    GameModeWorld editor(GameModeWorld::kOptionAlternativeStart | GameModeWorld::kOptionPlayerCar);
    GameModeWorld freeRide(GameModeWorld::kOptionHudToggle | GameModeWorld::kOptionPlayerCar);
    GameMechanism mechanism(0, 0);
    ASSERT_NE(gEntityMechanismHooks.flagged, nullptr);
    mechanism.owner = &editor;
    EXPECT_TRUE(gEntityMechanismHooks.flagged(&mechanism));
    mechanism.owner = &freeRide;
    EXPECT_FALSE(gEntityMechanismHooks.flagged(&mechanism));
}

namespace {

struct WorldGaugeFiles : FileServiceTest {
    void TestBody() override {}
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    using FileServiceTest::Write;
};

} // namespace

// Showing the HUD again switches the loaded gauges on.
TEST(GameModeWorldGauges, ShowingTheHudSendsTheGaugesToOn)
{
    WorldGaugeFiles files;
    files.Up();
    testsupport::InstalledFakeFlashBankServices flashServices;
    gFlash.ResetConfiguration();
    testsupport::VmfMovie gauges;
    gauges.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    gauges.root.Label("on").Action(testsupport::AssembleActions("Stop")).ShowFrame();
    const std::vector<uint8_t> bank = testsupport::FlashMovieBank("GAUGES", gauges);
    files.Write("ui/HiRes/GAUGES.bnk", bank);
    files.Write("ui/LowRes/GAUGES.bnk", bank);
    gFlash.RegisterMovie({"GAUGES", -1, 64, 100, 1000, "ui/"});
    gFlash.PushLevel(0, nullptr, false);
    GSFlash* const savedFlash = std::exchange(gpFlash, &gFlash);
    {
        EngineInstance engine{nullptr, 0};
        engine.RequestGameMode(1);
        GameModeWorld world;
        world.SetFadeFlags(0);
        FlashPlayer* player = gFlash.GetLoadedMovie("GAUGES");
        ASSERT_NE(player, nullptr);
        world.ShowHud(true);
        player->Advance(0, false, false);
        EXPECT_TRUE(player->IsOnLabel("/", "on"));
    }
    gpFlash = savedFlash;
    while (gFlash.LevelCount() > 0)
        gFlash.PopLevel();
    gFlash.ResetConfiguration();
    files.Down();
}
