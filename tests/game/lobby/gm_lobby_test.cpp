// The lobby mode over a small movie, a description of the test's own and fake career answers:
// the challenge texts, the camera it picks, where leaving leads, the car's landing point, the
// lobby's messages and the vehicle list.
#include "../../flash/entities/screen_fixture.h"
#include "../mechanism/mechanism_career.h"
#include "ai/gs_ai.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/gs_flash.h"
#include "game/lobby/gm_lobby.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_resources.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/saved_garage.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "game/map/map_spot_pictures.h"
#include "render/texture_cache.h"
#include "support/driver_avatar_bank.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/picture_bank_writer.h"
#include "support/shader_table_fixture.h"
#include "render/heightmap_tile_detail.h"
#include "world/mng_sector_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

// The challenge movie holds the spot manager's filter texts beside the lobby's own: more
// variables than the player's default table has room for (the game's movie list gives it 2000).
struct MovieVariableRoom {
    int32_t saved = gKaFlash.getFlashConfig().numActionVar;
    MovieVariableRoom() { gKaFlash.getFlashConfig().numActionVar = 256; }
    ~MovieVariableRoom() { gKaFlash.getFlashConfig().numActionVar = saved; }
};

struct LobbyWorld {
    GSScenaric scenaric;
    MovieVariableRoom room;
    FlashServicePlayer movie{screenfixture::ScreenMovie()};
    std::deque<std::unique_ptr<GameParameter>> parameters;
    GameModeDescription description;
    uint8_t spotRecord[SpotData::kSize] = {};
    int32_t cup = -1;
    bool levelTooLow = false, currentOk = true, otherOk = true;
    bool roadClosed = false;
    int32_t requested = -1;
    std::unique_ptr<GMLobby> mode;

    LobbyWorld()
    {
        LobbyTestSeam& h = GetLobbyTestSeam();
        h.storedCup = [this](uint64_t) { return cup; };
        h.storedRecord = [](uint64_t) { return 83.456f; };
        h.eligibility = [this](bool& low, bool& current, bool& other) {
            low = levelTooLow;
            current = currentOk;
            other = otherOk;
        };
        h.roadClosed = [this](uint32_t, uint32_t) { return roadClosed; };
        h.text = [](uint32_t, uint64_t id) { return id == 61385810 ? "no record" : nullptr; };
        h.requestMode = [this](int32_t m) { requested = m; };
        GetLobbyCameraHooks().placeCamera = [](const Vec4&, const Vec4&) {};
        GetLobbyCameraHooks().fade = [](uint32_t, uint32_t, float, std::function<void()>) {};
        GetLobbyCameraHooks().areaLoaded = [](const Vec4&) { return false; };
        GetLobbyCameraHooks().positionStreamed = [](const Vec4&) { return false; };
        GetLobbyCameraHooks().streamPosition = [](const Vec4&) {};
        GetLobbyCameraHooks().nowMs = [] { return 0u; };
        description.kind = 3;
        description.SetName("CHA_TEST");
        // A solo time attack unless a case says otherwise.
        Set("gmth", 0);
        Set("gmpm", GameModeDescription::kRunModeSolo);
        spotRecord[28] = SpotData::kChallenge;
        mode = std::make_unique<GMLobby>();
        mode->description = &description;
    }
    ~LobbyWorld()
    {
        mode.reset();
        GetLobbyTestSeam() = LobbyTestSeam{};
        GetLobbyCameraHooks() = LobbyCameraHooks{};
        scenaric.GetSpotTables().world.Clear();
    }
    void Set(const char (&tag)[5], int32_t value) { SetId(MechTag(tag), value); }
    void SetId(uint32_t id, int32_t value)
    {
        if (GameParameter* p = description.FindParameter(id)) {
            p->value = value;
            return;
        }
        parameters.push_back(std::make_unique<GameParameter>());
        parameters.back()->id = id;
        parameters.back()->value = value;
        parameters.back()->max = 1 << 30;
        parameters.back()->min = -(1 << 30);
        description.parameters.Append(parameters.back().get());
    }
    void WithSpot()
    {
        SpotTable& table = scenaric.GetSpotTables().world;
        table.records = spotRecord;
        table.count = 1;
        scenaric.currentSpotIndex = 0;
    }
    void Checkpoint(int32_t index, float x)
    {
        EntityCheckPoint& c = mode->checkpoints.emplace_back();
        c.index = index;
        c.world.row[3] = {x, 0.0f, 0.0f, 1.0f};
    }
    void Start()
    {
        mode->ReadDescription();
        mode->StartWith(movie.player);
    }
    std::string Text(const char* path) { return movie.Text(path); }
};

TEST(GMLobby, ChallengeTexts)
{
    struct Case {
        const char* what;
        std::function<void(LobbyWorld&)> setUp;
        std::vector<std::pair<const char*, const char*>> expected;
    } cases[] = {
        {"a solo challenge with level 0 asks level 7", [](LobbyWorld& w) { w.Set("Plvl", 0); },
         {{"/:Level", "7"}, {"/:IsSolo", "1"}, {"/:WhatSpotType", "solo"}, {"/:NbGames", "--"}}},
        {"the current car fails, another passes",
         [](LobbyWorld& w) {
             w.currentOk = false;
             w.Set("Plvl", 3);
         },
         {{"/:IsCarOK", "2"}, {"/:IsChaLocked", "1"}, {"/:Level", "3"}, {"/:IsLevelOK", "1"}}},
        {"every need met", [](LobbyWorld&) {}, {{"/:IsCarOK", "1"}, {"/:IsChaLocked", "0"}}},
        {"no stored cup", [](LobbyWorld& w) { w.cup = -1; },
         {{"/:WhatCup", "4"}, {"/:MyCup", "0"}, {"/:Player_record", "no record"}}},
        {"a stored silver cup", [](LobbyWorld& w) { w.cup = 2; },
         {{"/:WhatCup", "2"}, {"/:MyCup", "2"}, {"/:Player_record", "  1'23\"45"}}},
        {"a race with one opponent pays the first place only",
         [](LobbyWorld& w) {
             w.Set("gmth", 3);
             w.Set("NbIA", 1);
             w.Set("rewm", 4000);
         },
         {{"/:Reward2", "0"}, {"/:Reward3", "0"}, {"/:WhatSpot", "race"}, {"/:IsTrackPreview", "1"}}},
        {"a race with three opponents pays three places",
         [](LobbyWorld& w) {
             w.Set("gmth", 3);
             w.Set("NbIA", 3);
             w.Set("rewm", 4000);
         },
         {{"/:Reward2", "1,000"}, {"/:Reward3", "400"}}},
        {"a speed challenge writes no distance",
         [](LobbyWorld& w) {
             w.Set("gmth", 1);
             w.Checkpoint(1, 0.0f);
         },
         {{"/:Distance", ""}, {"/:IsTrackPreview", "0"}, {"/:WhatSpot", "speed"}}},
        {"a time attack with no road under its checkpoints has no routed length",
         [](LobbyWorld& w) {
             w.Checkpoint(1, 0.0f);
             w.Checkpoint(2, 1500.0f);
         },
         {{"/:Distance", "0.0 "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LobbyWorld w;
        w.WithSpot();
        c.setUp(w);
        w.Start();
        for (const auto& [path, value] : c.expected)
            EXPECT_EQ(w.Text(path), value) << path;
    }
}

TEST(GMLobby, OutOfRangeCheckpointsStayOffTheRoute)
{
    LobbyWorld w;
    w.WithSpot();
    w.Checkpoint(0, 1.0f);
    w.Checkpoint(GMLobby::kRoutePoints + 5, 2.0f);
    w.Checkpoint(1, 0.0f);
    w.Start();
    EXPECT_TRUE(w.mode->routePointSet[0]);
    for (int32_t i = 1; i < GMLobby::kRoutePoints; ++i)
        EXPECT_FALSE(w.mode->routePointSet[i]) << i;
    EXPECT_EQ(w.mode->lastCheckpoint, GMLobby::kRoutePoints + 5);
}

TEST(GMLobby, CameraByGameTypeAndCheckpoints)
{
    struct Case {
        int32_t type, checkpoints;
        int which; // 0 route preview, 1 start orbit, 2 fly-by
    } cases[] = {{0, 3, 0}, {3, 2, 0}, {1, 1, 1}, {1, 2, 2}, {1, 0, 1}, {2, 4, 1}};
    for (const Case& c : cases) {
        LobbyWorld w;
        w.WithSpot();
        w.Set("gmth", c.type);
        for (int32_t i = 1; i <= c.checkpoints; ++i)
            w.Checkpoint(i, float(i) * 10.0f);
        w.Start();
        LobbyCamera* expected = c.which == 0   ? static_cast<LobbyCamera*>(&w.mode->routePreview)
                                : c.which == 1 ? static_cast<LobbyCamera*>(&w.mode->startOrbit)
                                               : &w.mode->checkpointFlyby;
        EXPECT_EQ(w.mode->GetCurrentCamera(), expected) << c.type << " " << c.checkpoints;
        EXPECT_EQ(w.mode->GetState(), GMLobby::kStateChallenge);
    }
}

TEST(GMLobby, LeavingLeadsByTheSpotsRoad)
{
    struct Case {
        bool spot, closed;
        int32_t mode, spotIndex;
    } cases[] = {{false, false, GM_FREE_RIDE, -1}, {true, true, GM_LIVING, -1}, {true, false, GM_FREE_RIDE, 0}};
    for (const Case& c : cases) {
        LobbyWorld w;
        if (c.spot)
            w.WithSpot();
        w.roadClosed = c.closed;
        w.mode->LeaveLobby();
        EXPECT_EQ(w.requested, c.mode);
        EXPECT_TRUE(w.mode->IsExitRequested());
        EXPECT_EQ(w.scenaric.currentSpotIndex, c.spotIndex);
    }
}

TEST(GMLobby, CarLandsBesideTheParkingAndLeavesThePhysicsWorldFarOut)
{
    for (float x : {100.0f, 9000.0f}) {
        LobbyWorld w;
        Matrix44 placed;
        bool leftWorld = false;
        GetLobbyTestSeam().spawnTransform = [x](Matrix44& out) {
            out = Matrix44{};
            out.row[0] = {0.0f, 0.0f, -1.0f, 0.0f};
            out.row[2] = {1.0f, 0.0f, 0.0f, 0.0f};
            out.row[3] = {x, 2.0f, 0.0f, 1.0f};
            return true;
        };
        GetLobbyTestSeam().teleportCar = [&](const Matrix44& m, bool leave) {
            placed = m;
            leftWorld = leave;
        };
        w.mode->PlaceLocalCar();
        EXPECT_FLOAT_EQ(placed.row[3].x, x + 3.5f);
        EXPECT_FLOAT_EQ(placed.row[3].z, 6.75f);
        EXPECT_FLOAT_EQ(placed.row[3].y, 2.0f);
        EXPECT_EQ(leftWorld, x > 8000.0f);
    }
}

// The local player's car: spawned once when there is none, kept when there is one; a spawn
// that fails leaves the player without a car and the placement, freeze and show alone.
TEST(GMLobby, LoadPlayerCarSpawnsOnlyWithoutACarAndAFailedSpawnLeavesNone)
{
    LobbyWorld w;
    GSCarState cars;
    CarState& spawned = *cars.ClaimFreeSlot();
    int spawns = 0;
    CarState* answer = nullptr;
    GetLobbyTestSeam().spawnCar = [&](uint32_t) {
        ++spawns;
        return answer;
    };
    EXPECT_FALSE(w.mode->LoadPlayerCar());
    EXPECT_EQ(spawns, 1);
    EXPECT_EQ(w.scenaric.localPlayer.carState, nullptr);
    w.mode->FreezeLocalCar();
    w.mode->ShowLocalCar(false);
    answer = &spawned;
    EXPECT_TRUE(w.mode->LoadPlayerCar());
    EXPECT_EQ(w.scenaric.localPlayer.carState, &spawned);
    EXPECT_TRUE(w.mode->LoadPlayerCar());
    EXPECT_EQ(spawns, 2) << "a car already there is kept";
    w.scenaric.GetLocalPlayer().SetCarState(nullptr);
    cars.Uninstantiate(&spawned, false);
}

// Showing and hiding the car sets its display's shown bit; the car is asked out of the physics
// world when it is in it with no removal pending, or out of it with a return pending.
TEST(GMLobby, ShowLocalCarSetsTheShownBitAndAsksTheCarOutOfThePhysicsWorld)
{
    LobbyWorld w;
    CarState car;
    VehicleCar display;
    PhysicsVehicle physics;
    car.display = &display;
    car.physicsVehicle = &physics;
    w.scenaric.localPlayer.carState = &car;
    struct Case {
        uint8_t keyframed, request, after;
    } const cases[] = {{0, 0, 1}, {0, 2, 1}, {0, 1, 1}, {1, 2, 1}, {1, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyframed) + " " + std::to_string(c.request));
        physics.keyframed = c.keyframed;
        physics.holdRequest = c.request;
        w.mode->ShowLocalCar(false);
        EXPECT_EQ(display.displayFlags & VehicleBase::kDisplayShown, 0);
        EXPECT_EQ(physics.holdRequest, c.after);
        w.mode->ShowLocalCar(true);
        EXPECT_NE(display.displayFlags & VehicleBase::kDisplayShown, 0);
    }
    physics.keyframed = 0;
    w.scenaric.localPlayer.carState = nullptr;
    car.display = nullptr;
    car.physicsVehicle = nullptr;
}

// The player's driver takes the wheel of a car whose resources keep the driver seat, counted
// visible once; hiding and showing the car set its count to 0 and 1; the stop unseats it and
// gives it back to the bank. A car loaded without the seat gets no driver. The player's shake
// and blur options reach the camera service.
TEST(GMLobby, TheDriverSitsInACarWithASeatFollowsItsVisibilityAndLeavesAtTheStop)
{
    LobbyWorld w;
    GSDatabase database;
    GSPlayerData player;
    GSCamera camera;
    player.GetCommonData().shakeCamera = 0.25f;
    player.GetCommonData().radialBlur = 0.75f;
    testsupport::DriverAvatarBank driverBank;
    w.scenaric.avatarBank = &driverBank.avatars;
    // The bank keeps the player's driver beyond the lobby, as the scenario service's start does.
    EntityAvatar* held = driverBank.avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(held, nullptr);
    GSCarState cars;
    for (const bool seat : {false, true}) {
        SCOPED_TRACE(seat ? "with the driver seat" : "without it");
        CarState& car = *cars.ClaimFreeSlot();
        VehicleCar display;
        VehicleResources resources;
        resources.flags = seat ? VehicleResources::kRequestBit4Clear : 0;
        car.display = &display;
        car.resources = &resources;
        w.scenaric.GetLocalPlayer().SetCarState(&car);
        ASSERT_TRUE(w.mode->LoadPlayerCar());
        EXPECT_FLOAT_EQ(camera.shakeOption, 0.25f);
        EXPECT_FLOAT_EQ(camera.blurOption, 0.75f);
        EntityDriver* driver = car.driver;
        if (!seat) {
            EXPECT_EQ(driver, nullptr);
            EXPECT_EQ(driverBank.avatars.GetReferenceCount(held), 1u) << "nothing is borrowed";
        } else {
            ASSERT_EQ(driver, held->AsDriver());
            EXPECT_EQ(driver->carState, &car);
            EXPECT_EQ(driverBank.avatars.GetReferenceCount(held), 2u);
            const int32_t shown = driver->showCount;
            const uint32_t references = driverBank.avatars.GetReferenceCount(driver);
            w.mode->ShowLocalCar(false);
            EXPECT_EQ(driver->showCount, 0);
            w.mode->ShowLocalCar(true);
            EXPECT_EQ(driver->showCount, 1);
            w.mode->ShowLocalCar(true);
            EXPECT_EQ(driver->showCount, 1) << "raised to one, not beyond";
            w.mode->Stop();
            EXPECT_EQ(car.driver, nullptr);
            EXPECT_EQ(driver->carState, nullptr);
            EXPECT_EQ(driverBank.avatars.GetReferenceCount(driver), references - 1);
            EXPECT_EQ(shown, 2) << "one visibility reference more at the wheel";
        }
        w.scenaric.GetLocalPlayer().SetCarState(nullptr);
        car.display = nullptr;
        car.resources = nullptr;
        cars.Uninstantiate(&car, false);
    }
    driverBank.avatars.ReleaseAvatar(held);
    w.scenaric.avatarBank = nullptr;
}

// The lobby's spot manager loads the challenge's picture through the map screens' banks: the
// challenge's own screenshot, not the fallback.
TEST(GMLobby, TheSpotManagerShowsTheChallengesOwnPicture)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["FrontEnd/AllRes/MapScreens/IGE/RACE0001.bnk"] = testsupport::WritePictureBank("SHOT");
    {
        LobbyWorld w;
        auto* pictures = dynamic_cast<MapSpotPictures*>(w.mode->spotHost.Pictures());
        ASSERT_NE(pictures, nullptr);
        pictures->screenshots.files = &files;
        std::memcpy(w.spotRecord, "RACE0001", 8);
        MngSpots& spots = w.mode->spots;
        spots.pictureMutex = std::make_unique<Mutex>("BK_MP");
        spots.items.resize(1);
        spots.items[0].spot = w.spotRecord;
        spots.current = &spots.items[0];
        spots.UpdatePictures(0.1f);
        files.CompleteAll();
        spots.UpdatePictures(0.1f);
        ASSERT_NE(spots.picture, nullptr);
        EXPECT_EQ(spots.picture, pictures->screenshots.GetMaterial());
        spots.Release();
    }
    TextureCache::Clear();
}

// The lobby's own picture of the challenge: its screenshot from the map screens' bank, drawn
// through the "picture" hook once loaded; a load that cannot start, or whose file has gone by
// the time it is read, leaves the fallback, here absent, and no hook. Either way the information counts as loaded, and the release drops the
// hook.
TEST(GMLobby, TheChallengesScreenshotIsTakenOnceLoadedAndTheReleaseDropsItsHook)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["FrontEnd/AllRes/MapScreens/IGE/RACE0001.bnk"] = testsupport::WritePictureBank("SHOT");
    const uint32_t hooks = gFlashRenderHooks.Count();
    {
        LobbyWorld w;
        w.mode->spotPictureBank.files = &files;
        w.mode->spotScreensBank.files = &files;
        std::memcpy(w.spotRecord, "RACE0001", 8);
        w.WithSpot();
        w.Start();
        ASSERT_EQ(w.mode->pendingPictureSpot, w.spotRecord);
        w.mode->UpdateSpotPicture();
        EXPECT_EQ(w.mode->spotPicture, nullptr) << "still loading";
        EXPECT_EQ(w.movie.player->GetVariableInt("/:InfosLoaded"), 1);
        files.CompleteAll();
        w.mode->UpdateSpotPicture();
        ASSERT_NE(w.mode->spotPicture, nullptr);
        EXPECT_EQ(w.mode->spotPicture, w.mode->spotPictureBank.GetMaterial());
        EXPECT_EQ(gFlashRenderHooks.Count(), hooks + 1);

        // Another spot whose screenshot cannot be asked for: no picture.
        files.refusedAsync.insert("FrontEnd/AllRes/MapScreens/IGE/RACE0002.bnk");
        std::memcpy(w.spotRecord, "RACE0002", 8);
        w.mode->pendingPictureSpot = w.spotRecord;
        w.mode->UpdateSpotPicture();
        EXPECT_EQ(w.mode->spotPicture, nullptr);
        EXPECT_EQ(w.mode->spotPictureBank.GetState(), MapScreenshotBank::kStateEmpty);

        // One whose file has gone by the time it is read: no picture either, and the spot
        // after it still gets its own.
        const auto showSpot = [&](const char* code) {
            std::memcpy(w.spotRecord, code, 8);
            w.mode->pendingPictureSpot = w.spotRecord;
            w.mode->UpdateSpotPicture();
            files.CompleteAll();
            w.mode->UpdateSpotPicture();
        };
        showSpot("RACE0003");
        EXPECT_EQ(w.mode->spotPicture, nullptr);
        EXPECT_FALSE(w.mode->spotPictureRequested);
        showSpot("RACE0001");
        EXPECT_NE(w.mode->spotPicture, nullptr);
        w.mode->ReleaseSpotPicture();
        EXPECT_EQ(gFlashRenderHooks.Count(), hooks);
        w.mode->Stop();
    }
    EXPECT_EQ(gFlashRenderHooks.Count(), hooks);
    TextureCache::Clear();
}

// The lobby's cameras own the view from the start to the stop: the world manager's free-view
// flag says so, and the spectator view hands it back set. The lobby has no police and leaves
// terrain holes unfilled.
TEST(GMLobby, TheFreeViewFlagHoldsFromStartToStop)
{
    LobbyWorld w;
    GSAI ai;
    ai.copsDisabled = 0;
    EXPECT_FALSE(w.mode->IsFreeView());
    w.mode->Start(); // no "CHALLENG" movie: the lobby stops after its switches
    EXPECT_TRUE(w.mode->IsFreeView());
    EXPECT_EQ(ai.copsDisabled, 1) << "no police in the lobby";
    w.mode->Stop();
    EXPECT_FALSE(w.mode->IsFreeView());
    SetFillHeightmapHoles(true);
    w.Start();
    EXPECT_FALSE(GetFillHeightmapHoles()) << "terrain holes stay holes in the lobby";
    w.mode->ChangeState(GMLobby::kStateSpectator);
    w.mode->ChangeState(GMLobby::kStateChallenge);
    EXPECT_TRUE(w.mode->IsFreeView()) << "leaving the spectator view sets it";
    w.mode->Stop();
    EXPECT_FALSE(w.mode->IsFreeView());
}

// The lobby clears the AI cars away and holds the simulation bubble where its view is; once
// it is started the traffic may come back, and its release lets the bubble follow again.
TEST(GMLobby, TheInitClearsTheAIAndHoldsTheBubbleTheReleaseLetsItGo)
{
    LobbyWorld w;
    GSAI ai;
    ai.pool.trafficAllowed = 1;
    ASSERT_TRUE(w.mode->Init(nullptr));
    EXPECT_TRUE(ai.bubble.hold);
    EXPECT_EQ(ai.pool.trafficAllowed, 0) << "the AI reset's mark";
    EXPECT_TRUE(ai.pool.templates.streamingFrozen);
    w.Start();
    EXPECT_EQ(ai.pool.trafficAllowed, 1) << "the start undoes the reset's marks";
    EXPECT_FALSE(ai.pool.templates.streamingFrozen);
    EXPECT_TRUE(ai.bubble.hold);
    w.mode->Stop();
    w.mode->Release();
    EXPECT_FALSE(ai.bubble.hold);
}

// The other interface movies of level 1 hide behind the challenge movie while the lobby runs,
// with the lobby's own bit only, and show again when it stops.
TEST(GMLobby, TheOtherInterfaceMoviesHideWhileTheLobbyRuns)
{
    gFlash.ResetConfiguration();
    gFlash.Resume();
    gFlash.RegisterMovie({"HUD", -1, 10, 10, 10, ""});
    gFlash.RegisterMovie({"MENU", -1, 10, 10, 10, ""});
    gFlash.AddMovie(gFlash.Movies()[0], nullptr);
    gFlash.AddMovie(gFlash.Movies()[1], nullptr);
    gFlash.SlotAt(0).level = 1;
    gFlash.SlotAt(0).words[GSFlash::kHidden] = 8u; // another hider's bit
    GSFlash* savedFlash = gpFlash;
    gpFlash = &gFlash;
    {
        LobbyWorld w;
        w.Start();
        EXPECT_EQ(gFlash.SlotAt(0).words[GSFlash::kHidden], 8u | 2u);
        EXPECT_EQ(gFlash.SlotAt(1).words[GSFlash::kHidden], 0u) << "a movie of level 0 stays shown";
        w.mode->Stop();
        EXPECT_EQ(gFlash.SlotAt(0).words[GSFlash::kHidden], 8u);
    }
    gpFlash = savedFlash;
    for (int32_t i = 0; i < 2; ++i) {
        gFlash.SlotAt(i).words[GSFlash::kHidden] = 0;
        gFlash.SlotAt(i).level = 0;
    }
    if (gFlash.CountPlayers(0) > 0) {
        gFlash.LoadLevel(false);
        gFlash.PopLevel();
    }
    gFlash.ResetConfiguration();
}

uint32_t Words(const char* code, uint32_t (&out)[2])
{
    out[0] = uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
             uint32_t(uint8_t(code[3]));
    out[1] = 0;
    return out[0];
}

namespace {

// The pointer the test moves; every other answer is the lobby map's own.
class LobbyPointer : public MapCursorWorld {
public:
    MapCursorInput ReadInput() override { return input; }
    MapCursorInput input;
};

} // namespace

// The lobby's map cursor finds the spot under the pointer where the map camera shows its
// marker, and selects it; over no marker it frees the cursor.
TEST(GMLobby, TheMapsCursorSelectsTheSpotUnderThePointer)
{
    LobbyWorld w;
    testsupport::CameraServiceScope cameras;
    ASSERT_TRUE(cameras->Init(nullptr));
    auto* gps = dynamic_cast<CameraGPS*>(cameras->FindCamera(GSCamera::kGpsCameraId, nullptr));
    ASSERT_NE(gps, nullptr);
    // A thousand world units across the screen's half.
    gps->view = Matrix44{};
    for (int i = 0; i < 3; ++i)
        (&gps->view.row[i].x)[i] = 0.001f;
    MngSpots& spots = w.mode->spots;
    spots.movie = w.movie.player;
    spots.items.resize(2);
    spots.items[0].position = Vec4{-500.0f, 300.0f, 0.0f, 1.0f};
    spots.items[1].position = Vec4{400.0f, -200.0f, 0.0f, 1.0f};
    for (SpotMapItem& item : spots.items)
        item.filter.serviceBits = 1; // a service the services menu shows
    spots.visible = {&spots.items[0], &spots.items[1]};
    spots.current = &spots.items[0];
    LobbyPointer pointer;
    SetMapCursorWorld(&pointer);
    gSpotFilter.menu = SpotFilter::kMenuServices;
    float at[2];
    ASSERT_TRUE(w.mode->spotHost.ProjectToScreen(spots.items[1].position, at));
    pointer.input.pointerMoved = true;
    pointer.input.pointer[0] = at[0];
    pointer.input.pointer[1] = at[1];
    w.mode->mapCursor.Update(w.movie.player, 1.0f / 60.0f);
    EXPECT_EQ(spots.current, &spots.items[1]);
    EXPECT_FALSE(MapCursor::InCursorMode());
    // The lobby's post-update step moves the cursor only while its map is open.
    spots.current = &spots.items[0];
    w.mode->challengeMovie = w.movie.player;
    w.mode->Draw(1.0f / 60.0f, 0.0f);
    EXPECT_EQ(spots.current, &spots.items[0]) << "the map is closed";
    w.mode->mapViewer.state = MngMapViewer::kOpen;
    w.mode->Draw(1.0f / 60.0f, 0.0f);
    EXPECT_EQ(spots.current, &spots.items[1]);
    w.mode->mapViewer.state = MngMapViewer::kClosed;
    w.mode->challengeMovie = nullptr;
    // Over no marker the cursor is freed.
    pointer.input.pointer[0] = 0.9f;
    pointer.input.pointer[1] = 0.1f;
    w.mode->mapCursor.Update(w.movie.player, 1.0f / 60.0f);
    EXPECT_TRUE(MapCursor::InCursorMode());
    SetMapCursorWorld(nullptr);
    gSpotFilter = SpotFilter{};
    spots.visible.clear();
    spots.current = nullptr;
}

namespace {

// The map camera's answers for the cursor's zoom: a camera that can move, the point under the
// cursor, and where the map was focused.
class LobbyZoomWorld : public LobbyPointer {
public:
    bool HasMapCamera() override { return true; }
    bool CameraCanStartMove() override { return true; }
    bool CameraCanStopMove() override { return true; }
    Vec4 PickWorldPoint(float, float) override { return picked; }
    void Focus(const Vec4& point) override { focused = point; }
    void CameraInputStep(FlashPlayer*) override { ++inputSteps; }
    Vec4 picked{390.0f, 0.0f, -190.0f, 1.0f};
    Vec4 focused{};
    int inputSteps = 0;
};

} // namespace

// The map's "zoin" and "zoou" go through its cursor before the map camera changes level: in
// cursor mode a zoom in aims the map at the point under the cursor near a spot and keeps the
// cursor's place as the zoom's target; a zoom out keeps the point and drops the target.
TEST(GMLobby, TheMapsZoomGoesThroughItsCursorThenTheCameraLevels)
{
    LobbyWorld w;
    testsupport::CameraServiceScope cameras;
    ASSERT_TRUE(cameras->Init(nullptr));
    auto* gps = dynamic_cast<CameraGPS*>(cameras->FindCamera(GSCamera::kGpsCameraId, nullptr));
    ASSERT_NE(gps, nullptr);
    MngSpots& spots = w.mode->spots;
    spots.items.resize(1);
    spots.items[0].position = Vec4{400.0f, 0.0f, -200.0f, 1.0f};
    spots.visible = {&spots.items[0]};
    LobbyZoomWorld world;
    SetMapCursorWorld(&world);
    gSpotFilter.menu = MapCursor::kCursorMenu;
    w.mode->challengeMovie = w.movie.player;
    w.mode->mapViewer.hostMovie = w.movie.player;
    MapCursor& cursor = w.mode->mapCursor;
    cursor.x = 0.25f;
    cursor.y = 0.75f;
    const int32_t level = gps->GetToLevel();

    EXPECT_TRUE(w.mode->OnFlashMessage(FlashCode("zoin"), w.movie.player));
    EXPECT_EQ(cursor.targetX, 0.25f);
    EXPECT_EQ(cursor.targetY, 0.75f);
    EXPECT_EQ(cursor.worldPoint[0], world.picked.x);
    EXPECT_EQ(cursor.worldPoint[2], world.picked.z);
    EXPECT_EQ(world.focused.x, world.picked.x);
    EXPECT_EQ(world.inputSteps, 1);
    EXPECT_EQ(gps->GetToLevel(), level + 1);
    gps->EndZoom();

    world.picked = Vec4{100.0f, 0.0f, 50.0f, 1.0f};
    EXPECT_TRUE(w.mode->OnFlashMessage(FlashCode("zoou"), w.movie.player));
    EXPECT_EQ(cursor.targetX, -1.0f);
    EXPECT_EQ(cursor.targetY, -1.0f);
    EXPECT_EQ(cursor.worldPoint[0], 100.0f);
    EXPECT_EQ(cursor.worldPoint[2], 50.0f);
    EXPECT_EQ(world.inputSteps, 2);
    EXPECT_EQ(gps->GetToLevel(), level);
    gps->EndZoom();

    SetMapCursorWorld(nullptr);
    gSpotFilter = SpotFilter{};
    spots.visible.clear();
    w.mode->mapViewer.hostMovie = nullptr;
    w.mode->challengeMovie = nullptr;
}

TEST(MngLobby, DeclinedCodesAndTheLobbysOwn)
{
    LobbyWorld w;
    w.Start();
    MngLobby& lobby = w.mode->GetMngLobby();
    lobby.StartWith(w.movie.player);
    uint32_t words[2];
    int declined = 0;
    for (const char* c = MngLobby::kDeclined; *c; c += 4) {
        const char code[5] = {c[0], c[1], c[2], c[3], 0};
        Words(code, words);
        EXPECT_FALSE(lobby.Message(words, w.movie.player)) << code;
        ++declined;
    }
    EXPECT_EQ(declined, 16);
    for (const char* code : {"vgcd", "ircj", "sapr", "kick", "host", "piou", "inpl"}) {
        Words(code, words);
        EXPECT_TRUE(lobby.Message(words, w.movie.player)) << code;
    }
    for (const char* code : {"cogl", "neca"}) {
        Words(code, words);
        EXPECT_FALSE(lobby.Message(words, w.movie.player)) << code;
    }
    // "case" with an empty list answers and changes nothing.
    Words("case", words);
    EXPECT_TRUE(lobby.Message(words, w.movie.player));
    EXPECT_EQ(w.requested, -1);
    // "chou" reaches the lobby, which leaves.
    Words("chou", words);
    lobby.Message(words, w.movie.player);
    EXPECT_EQ(w.requested, GM_FREE_RIDE);
}

// The codes the lobby declines go on to the global codes: "gogp" leaves for the map there, while
// "goic" is nobody's; "goch" enters the lobby's spot again, which from the lobby starts the
// challenge.
TEST(MngLobby, DeclinedCodesReachTheGlobalCodesAndGochEntersTheSpotAgain)
{
    const struct {
        const char* code;
        bool handled;
        int32_t mode;
        bool exits;
    } cases[] = {{"gogp", true, GM_MAP, true}, {"goic", false, GM_LOBBY, false}, {"goch", true, GM_MISSION, true}};
    for (const auto& c : cases) {
        EngineInstance engine{nullptr, 0};
        engine.RequestGameMode(GM_LOBBY);
        LobbyWorld w;
        w.WithSpot();
        w.Start();
        MngLobby& lobby = w.mode->GetMngLobby();
        lobby.StartWith(w.movie.player);
        uint32_t words[2];
        Words(c.code, words);
        EXPECT_EQ(lobby.OnFlashMessage(words, w.movie.player), c.handled) << c.code;
        EXPECT_EQ(engine.GetActiveGameMode(), c.mode) << c.code;
        EXPECT_EQ(w.mode->IsExitRequested(), c.exits) << c.code;
    }
}

struct ListWorld : LobbyWorld {
    Garage garage;
    std::deque<VehicleEntry> names;
    ListWorld()
    {
        LobbyListTestSeam& h = GetLobbyListTestSeam();
        h.garage = [this] { return &garage; };
        // Odd car ids fail the restriction.
        h.accepts = [this](const uint8_t*, uint32_t slot) { return garage.slots[slot].GetCarId() % 2 == 0; };
        h.rowPower = [](uint32_t slot) { return int32_t(100 + slot); };
        h.packPercent = [](uint32_t slot) { return slot == 3 ? 10 : -1; };
    }
    ~ListWorld() { GetLobbyListTestSeam() = LobbyListTestSeam{}; }
    void Car(uint32_t slot, uint32_t carId, const char* name)
    {
        garage.slots[slot].Assign(carId, -1, -1, -1, slot + 1);
        names.emplace_back().displayName = name;
        garage.slots[slot].vehicleEntry = &names.back();
    }
};

TEST(LobbyListVehicles, KeepsTheRestrictionsCarsWithTheTemporaryCarLast)
{
    ListWorld w;
    w.WithSpot();
    w.Car(0, 1000, "Zeta");
    w.Car(1, 1001, "Odd");
    w.Car(3, 1002, "Alpha");
    w.Car(Garage::kTemporarySlot, 1003, "Rental");
    w.garage.slots[Garage::kTemporarySlot].state = Garage::kStateRental;
    w.Start();
    LobbyListVehicles& list = w.mode->GetMngLobby().vehicles;
    list.column = 99;
    list.Build();
    list.SortEntries();
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.items[0], 0);
    EXPECT_EQ(list.items[1], 3);
    EXPECT_EQ(list.items[2], int32_t(Garage::kTemporarySlot)) << "the temporary car passes no restriction filter";
    list.column = 0;
    list.Build();
    list.SortEntries();
    EXPECT_EQ(list.items[0], 3) << "Alpha before Zeta";
    // Power: the pack of 10 % shows 110 % of the row's.
    EXPECT_EQ(LobbyListVehicles::ShownPower(3), int32_t(103 * 1.1f));
    EXPECT_EQ(LobbyListVehicles::ShownPower(0), 100);
}

// The car rows' power as the database gives it: a pack of 10 % shows 110 % of the row's, a car
// without a pack the row's own, a car without a row no power.
struct LobbyListRows : VehicleRowSource {
    CarPhysicsRow row;
    const CarPhysicsRow* FindCar(uint32_t carId) override { return carId == 1000 ? &row : nullptr; }
    bool FindPerfPack(uint64_t key, VehiclePerfPack* out) override
    {
        if (key != 77)
            return false;
        out->power = 10.0f;
        return true;
    }
};

TEST(LobbyListVehicles, ThePowerIsTheCarRowsRaisedByItsAfterMarketPack)
{
    ListWorld w;
    GetLobbyListTestSeam().rowPower = nullptr;
    GetLobbyListTestSeam().packPercent = nullptr;
    LobbyListRows rows;
    rows.row.enginePower = 205;
    SetVehicleRowSource(&rows);
    w.Car(0, 1000, "Packed");
    w.garage.slots[0].afterMarketPack = 77;
    w.Car(1, 1000, "Plain");
    w.Car(2, 999, "Unknown");
    EXPECT_EQ(LobbyListVehicles::ShownPower(0), int32_t(float(205) * 110.0f * 0.01f));
    EXPECT_EQ(LobbyListVehicles::ShownPower(0), 225);
    EXPECT_EQ(LobbyListVehicles::ShownPower(1), 205);
    EXPECT_LT(LobbyListVehicles::ShownPower(2), 0);
    SetVehicleRowSource(nullptr);
}

TEST(LobbyListVehicles, AGarageChangeRewritesTheCarCount)
{
    ListWorld w;
    w.WithSpot();
    w.Car(0, 1000, "A");
    w.Start();
    w.mode->GetMngLobby().StartWith(w.movie.player);
    LobbyListVehicles& list = w.mode->GetMngLobby().vehicles;
    list.notifier.movie = w.movie.player;
    list.notifier.AttachNotifier(&w.garage);
    w.garage.Notify(1);
    EXPECT_EQ(w.Text("/:nb_cars"), "1");
    w.Car(2, 1002, "B");
    w.garage.Notify(1);
    EXPECT_EQ(w.Text("/:nb_cars"), "2");
    list.notifier.DetachNotifier();
}

// Training is offered for a race before the tutorial starts (step 0) and once it is over (13),
// never while it runs, and never for another kind of challenge.
TEST(GMLobby, TrainingIsOfferedOnlyOutsideTheTutorial)
{
    const struct {
        int32_t type, step, offered;
    } cases[] = {{3, 0, 1}, {3, 13, 1}, {3, 4, 0}, {3, 12, 0}, {0, 0, 0}, {1, 13, 0}};
    for (const auto& c : cases) {
        LobbyWorld w;
        w.WithSpot();
        w.Set("gmth", c.type);
        w.scenaric.GetTutorial().step = c.step;
        w.Start();
        EXPECT_EQ(w.Text("/:IsTraining"), std::to_string(c.offered)) << "type " << c.type << ", step " << c.step;
    }
}

// The challenge's district is the district name under its spot, from the world mode's own
// district names (no level table here: the unnamed district).
TEST(GMLobby, TheAddressIsTheDistrictUnderTheSpot)
{
    LobbyWorld w;
    w.WithSpot();
    w.Start();
    EXPECT_EQ(w.Text("/:Adress"), MngSectorName::kNoName);
}

// A car chosen in the list becomes the current slot and the car on show leaves: the local
// player has none, its slot in the car pool is free, and the mission spawns the chosen one.
TEST(MngLobby, ACarChangeMakesTheSlotCurrentAndReleasesTheShownCar)
{
    MechanismCareerScope career;
    ListWorld w;
    Garage& garage = career.Career().GetGarage();
    GetLobbyListTestSeam().garage = [&garage] { return &garage; };
    GetLobbyListTestSeam().accepts = [](const uint8_t*, uint32_t) { return true; };
    garage.slots[0].Assign(1000, -1, -1, -1, 1);
    garage.slots[2].Assign(1002, -1, -1, -1, 3);
    w.WithSpot();
    w.Start();
    MngLobby& lobby = w.mode->GetMngLobby();
    lobby.StartWith(w.movie.player);
    LobbyListVehicles& list = lobby.vehicles;
    list.Build();
    ASSERT_EQ(list.count, 2);
    const int32_t chosen = list.SlotAt(list.SelectedRow());
    ASSERT_GE(chosen, 0);
    career.Career().GetDriver().currentCar = uint16_t(chosen == 0 ? 2 : 0);

    GSCarState cars;
    CarState* car = cars.ClaimFreeSlot();
    ASSERT_NE(car, nullptr);
    w.scenaric.GetLocalPlayer().SetCarState(car);
    uint32_t words[2] = {FlashCode("case"), 0};
    EXPECT_TRUE(lobby.Message(words, w.movie.player));
    EXPECT_EQ(career.Career().GetDriver().currentCar, uint16_t(chosen));
    EXPECT_EQ(w.scenaric.localPlayer.carState, nullptr);
    EXPECT_FALSE(cars.IsOccupied(0));
}

} // namespace

// A speed challenge shows the player's record and its three reference speeds (the
// challenge's speed parameters) in the player's unit: km/h, or mph with the imperial setting.
TEST(GMLobby, ASpeedChallengeShowsItsRecordAndReferenceSpeedsInThePlayersUnit)
{
    MechanismCareerScope career;
    GSDatabase database;
    GSDatabase* savedDatabase = gpDatabase;
    gpDatabase = &database;
    // The imperial unit's text first, as the database keeps them.
    database.UnitTexts[0] = "mph";
    database.UnitTexts[1] = "km/h";
    for (const int32_t imperial : {0, 1}) {
        SCOPED_TRACE(imperial);
        gpPlayerData->GetCommonData().imperialUnits = uint8_t(imperial);
        LobbyWorld w;
        w.WithSpot();
        w.Set("gmth", 1);
        w.cup = 2;
        w.Start();
        // The stored record is 83.456 m/s.
        EXPECT_EQ(w.Text("/:Player_record"), imperial ? "186.73 mph" : "300.44 km/h");
        const std::string unit = imperial ? " mph" : " km/h";
        for (const char* reference : {"/:TimeList_ref1", "/:TimeList_ref2", "/:TimeList_ref3"}) {
            const std::string text = w.Text(reference);
            ASSERT_GT(text.size(), unit.size()) << reference;
            EXPECT_EQ(text.substr(text.size() - unit.size()), unit) << reference << ": " << text;
        }
    }
    gpDatabase = savedDatabase;
}
