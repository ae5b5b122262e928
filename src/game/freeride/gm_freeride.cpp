// Free ride: managers, start, frame, enter prompt, lock texts, messages and spot entry.
#include "game/freeride/gm_freeride.h"

#include "ai/ai_config.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "database/house_row.h"
#include "filesystem/gs_file.h"
#include "flash/flash_entity.h"
#include "flash/audio/flash_sounds.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/freeride/freeride_settings.h"
#include "game/gs_tutorial.h"
#include "game/mng_flash_gm.h"
#include "game/mng_hud.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "platform/clock.h"

#include <cstring>
#include <initializer_list>

namespace {

uint32_t (*gFreerideClock)() = nullptr;
int32_t (*gFreerideActiveView)() = nullptr;
int32_t gMapTransitionResult = 0;
bool gMapTransitionPending = false;

IPlayerData* FreerideCareer()
{
    return gpPlayerData ? gpPlayerData->Get() : nullptr;
}

const SpotTable* FreerideSpotTable()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

int32_t FreeridePreviousMode()
{
    return gpEngineInstance ? gpEngineInstance->GetPreviousGameMode() : -1;
}

} // namespace

uint32_t GetTimeMilliseconds()
{
    if (gFreerideClock)
        return gFreerideClock();
    static const uint64_t frequency = platform::PerformanceFrequency();
    return frequency ? uint32_t(platform::PerformanceCounter() * 1000u / frequency) : 0u;
}

void SetTimeMillisecondsSource(uint32_t (*source)())
{
    gFreerideClock = source;
}

GMFreeride::GMFreeride() : GameModeWorld(kConstructionFlags)
{
    // The player's mechanism, free roaming: it tells which spot or roadside character the
    // player is at.
    mechanismKind = kWorldKind;
    mechanismParameter = int32_t(kMechanismStartState);
    RegisterFreerideManagers();
    uint32_t fadeFlags = 0, waitFrames = 0;
    ChooseFade(FreeridePreviousMode(), GetTutorialStep(), &fadeFlags, &waitFrames);
    SetFadeFlags(fadeFlags);
    SetWaitFrames(waitFrames);
    hudAdapter.player = nullptr;
    gMapTransitionHooks = MapTransitionHooks{&GMFreeride::OnMapTransitionDone, this, &GMFreeride::OnMapTransitionBegin};
    // What the player mechanism targets: its current spot or roadside character, named by
    // its game type and type.
    hooks.target = [this](FreerideTarget& out) {
        const auto* mech = dynamic_cast<const PlayerGameMech*>(GetMechanism());
        if (!mech || (!mech->GetCurrentSpot() && !mech->GetExtraChallenge()))
            return false;
        out.spot = mech->GetCurrentSpot();
        out.character = out.spot ? nullptr : const_cast<EntityExtraChallenge*>(mech->GetExtraChallenge());
        out.kindName = mech->GetCurrentGameTypeName();
        out.name = mech->GetCurrentTypeName();
        return true;
    };
    hooks.activateTarget = [this] {
        auto* mech = dynamic_cast<PlayerGameMech*>(GetMechanism());
        return mech && mech->ActivateTarget();
    };
    // The spot list reads the scenario service's spots, the database's shop and house rows
    // and the garage.
    spotList.hooks.spots = [] { return FreerideSpotTable(); };
    spotList.hooks.shopRows = [] {
        SpotListNames rows;
        const SpotTable* table = FreerideSpotTable();
        for (uint32_t i = 0; gpDatabase && table && i < table->count; ++i)
            if (const uint8_t* shop = gpDatabase->FindCarShopByName(SpotData::Key(table->Record(i))))
                rows.emplace_back(GSDatabase::NameOfRow(kDbCarShops, shop), GSDatabase::NameOfRow(kDbCarShops, shop));
        return rows;
    };
    spotList.hooks.ownedHouses = [] {
        SpotListNames houses;
        for (uint32_t n = 0; gpDatabase && gpGarage && n < gpDatabase->CountHouses(); ++n)
            if (const HouseRow* house = gpDatabase->GetHouseRow(n); house && gpGarage->OwnsHouse(gpDatabase->GetHouseKey(house)))
                houses.emplace_back(house->name ? house->name : "", house->identifier ? house->identifier : "");
        return houses;
    };
    spotList.hooks.carsInHouse = [](uint64_t houseKey) {
        SpotListNames cars;
        const int32_t count = gpGarage ? gpGarage->CountCarsInHouse(houseKey) : 0;
        for (int32_t n = 0; n < count; ++n) {
            const VehicleEntry* entry = gpDatabase ? gpDatabase->FindVehicle(gpGarage->GetCarInHouse(n, houseKey, false).GetCarId()) : nullptr;
            if (entry)
                cars.emplace_back(entry->displayName, entry->carName);
        }
        return cars;
    };
    meetingIC.hooks.openMapTransition = [](int32_t mode) { MngFlash::OpenMapTransition(mode); };
    meetingIC.hooks.playerTransform = [this](Matrix44& out) {
        const CarState* car = GetPlayerCar();
        if (!car)
            return false;
        out = car->motion.worldTransform;
        return true;
    };
    meetingIC.hooks.bots = [] {
        std::vector<MeetingBot> bots;
        if (!gpAI || !gpCarState)
            return bots;
        for (int32_t i = 0; i < gpAI->pool.VehicleCount(); ++i) {
            const AiVehicle* v = gpAI->pool.VehicleAt(i);
            if (!v || v->kind != AiVehicle::kKindBot || v->carStateSlot < 0 || v->carStateSlot >= int32_t(GSCarState::kSlots))
                continue;
            bots.push_back(MeetingBot{v->driverProfile.botId, gpCarState->slots[v->carStateSlot].GetPosition(), true});
        }
        return bots;
    };
    FillServiceHooks();
}

GMFreeride::~GMFreeride()
{
    if (gMapTransitionHooks.user == this)
        gMapTransitionHooks = MapTransitionHooks{};
}

void GMFreeride::RegisterFreerideManagers()
{
    RegisterManager(&bookmark);
    RegisterManager(&meetingIC);
    RegisterManager(&photoMode);
    RegisterManager(&fontPlayers);
    RegisterManager(&logoDisplay);
    if (gFreerideSettings.mapScreenshotsEnabled)
        RegisterManagerFirst(&mapScreenshot);
    RegisterManager(&inGameMenu);
    RegisterManager(&camGps);
    RegisterManager(&chat);
    if (PedestrianDataPresent()) {
        pedestrians = std::make_unique<MngPedestrians>();
        RegisterManagerFirst(pedestrians.get());
    }
    if (gPsoCollectorEnabled)
        RegisterManager(&psoCollector);
}

int32_t GMFreeride::ChooseSpawnRule(int32_t previousMode)
{
    switch (previousMode) {
    case 0:
    case 24:
        return MngActor::kSpawnHome;
    case 2:
    case 5:
    case 6:
    case 8:
    case 21:
        return MngActor::kSpawnWorldStart;
    default:
        return MngActor::kSpawnSpot;
    }
}

void GMFreeride::ChooseFade(int32_t previousMode, int32_t tutorialStep, uint32_t* fadeFlags, uint32_t* waitFrames)
{
    if (previousMode == 2 && tutorialStep != 9) {
        *fadeFlags = kFadeWaitFrames | kFadeOutAfter2D;
        *waitFrames = 1;
    } else {
        *fadeFlags = kFadeFlagsDefault;
        *waitFrames = 60;
    }
}

void GMFreeride::OnMapTransitionDone(void*, int32_t value)
{
    gMapTransitionResult = value;
    gMapTransitionPending = true;
}

bool GMFreeride::IsMapTransitionPending()
{
    return gMapTransitionPending;
}

void GMFreeride::SetActiveViewSource(int32_t (*source)())
{
    gFreerideActiveView = source;
}

bool GMFreeride::HudMovieFilter(const char* name)
{
    if (!name)
        return true;
    int32_t view = -1;
    if (gFreerideActiveView)
        view = gFreerideActiveView();
    else if (gpCamera)
        view = gpCamera->activeCameraId;
    return !(view == 3 && (!std::strcmp(name, "HUD") || !std::strcmp(name, "GAUGES")));
}

bool GMFreeride::TakeStartRequest()
{
    startRequest = FreerideStartRequest{};
    startCinematic = nullptr;
    if (!gpScenaric)
        return false;
    GSScenaric::PendingCinematic& request = gpScenaric->pendingCinematic;
    // A request for another mode is that mode's to play: taking it here would lose it, and a
    // pending copy free ride never plays would keep the player's car hidden.
    if (!request.flag || request.gameModeId != GM_FREE_RIDE)
        return false;
    startRequest.pending = true;
    startRequest.folder = request.folder;
    startRequest.bankName = request.bankName;
    startRequest.cinematicName = request.cinematicName;
    startRequest.gameModeId = request.gameModeId;
    startRequest.spot = request.spot;
    request.flag = false;
    return true;
}

bool GMFreeride::FindStartCinematic()
{
    if (!startRequest.spot || !gpScenaric)
        return false;
    // The world streams around the spot meanwhile. The spot's matrix is relative to the
    // floating origin and the stream position is a place of the world: taken as it is, the
    // search of every frame would pull the origin to the spot's offset and back after the car.
    Matrix44 at;
    EntityCinematic::GetSpotMatrix(startRequest.spot, at);
    Vec4 position = at.row[3] + WorldOrigin();
    position.w = 1.0f;
    if (gpWorld)
        gpWorld->SetStreamPosition(&position);
    const uint8_t* placement = gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(startRequest.spot));
    const ScenaricBank* bank = nullptr;
    Entity* found = placement ? ScenaricBank::FindSectorCinematic(placement, startRequest.cinematicName.c_str(), &bank)
                              : nullptr;
    if (auto* cinematic = dynamic_cast<EntityCinematic*>(found)) {
        startCinematic = cinematic;
        cinematic->listener = this;
        cinematic->stopOnSkip = true;
        cinematic->PrepareResources();
        // The player's car no longer moves the streaming while the cinematic waits.
        if (gpWorld)
            gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() & ~GSWorld::kFlagAcceptsStreamPosition));
        return false;
    }
    // The spot's bank is in and has no cinematic of that name: no later frame finds one.
    if (!bank)
        return false;
    LOG_DEBUG("Start cinematic '%s' is not in its spot's bank: free ride goes on without it\n",
              startRequest.cinematicName.c_str());
    return true;
}

void GMFreeride::EndStartRequest()
{
    if (gpScenaric)
        gpScenaric->GetTutorial().OnFreeRideCinematicEnd();
    startRequest.pending = false;
    tutorialCinematicDone = true;
    if (gpWorld)
        gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() | GSWorld::kFlagAcceptsStreamPosition));
}

void GMFreeride::HoldStreamForSpawn()
{
    // The player is spawned at the spot's car place ("PosCarParking"), which its bank holds: a
    // cinematic that waits keeps the world streamed at the spot until then, and a request
    // given up before the spawn must too, or the world's start (the mode's world manager
    // streams there) takes the bank out again and the car is only snapped to the road.
    if (!gpWorld || !(gpWorld->GetFlags() & GSWorld::kFlagAcceptsStreamPosition))
        return;
    gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() & ~GSWorld::kFlagAcceptsStreamPosition));
    streamHeldForSpawn = true;
}

void GMFreeride::ReleaseStreamAfterSpawn()
{
    if (!streamHeldForSpawn)
        return;
    streamHeldForSpawn = false;
    if (gpWorld)
        gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() | GSWorld::kFlagAcceptsStreamPosition));
}

void GMFreeride::GiveUpStartCinematic()
{
    // Free ride goes on as after a start cinematic that has played: waiting on would keep the
    // car hidden and the world streaming around the spot for as long as the mode runs.
    EndStartRequest();
    HoldPlayerCar(false);
    if (gpCamera)
        gpCamera->ResetView();
    if (gpAI)
        gpAI->ResumeAI();
}

bool GMFreeride::Init(EngineInstance* instance)
{
    // The sectors made resident before the mode began have no markers yet.
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.SpawnAllMarkers();
    TakeStartRequest();
    UNIMPLEMENTED_ONCE();
    if (startRequest.pending) {
        if (startRequest.spot) {
            // Searched again every frame until its sector bank has streamed in; a bank that is
            // in without it leaves nothing to wait for.
            if (FindStartCinematic()) {
                startRequest.pending = false;
                HoldStreamForSpawn();
            }
        } else if (gpScenaric) {
            startCinematic = dynamic_cast<EntityCinematic*>(gpScenaric->GetTutorial().LoadIntroCinematic());
            if (startCinematic)
                startCinematic->listener = this;
            else
                startRequest.pending = false;
        }
    }
    if (FreeridePreviousMode() != 2)
        UNIMPLEMENTED_ONCE();
    // An action the police held behind their fine is replayed here once it is paid.
    if (gpAI)
        gpAI->copManager.hooks.freeRideAction = [this](uint32_t command) { ReplayAction(command); };
    return GameModeWorld::Init(instance);
}

void GMFreeride::ApplyPoliceSettings(bool tutorialRunning)
{
    if (!gpAI)
        return;
    gpAI->pool.copDensityOverride = false;
    // Bots meet the player in free ride (the tutorial keeps them out by its own step test).
    gpAI->botsDisabled = 0;
    if (tutorialRunning) {
        gpAI->pool.copDensity = 0.0f;
    } else {
        gpAI->pool.copDensity = 1.0f;
        gpAI->copsDisabled = 0;
    }
    gpAI->copManager.scoringOption = true;
    gpAI->copManager.roadBlocksAllowed = true;
}

void GMFreeride::HoldPlayerCar(bool hold)
{
    CarState* car = GetPlayerCar();
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    if (vehicle) {
        PhysicsLock lock;
        vehicle->holdRequest = hold ? 1 : 2;
    }
    if (car && car->display) {
        if (hold)
            car->display->displayFlags &= uint8_t(~VehicleBase::kDisplayShown);
        else
            car->display->displayFlags |= VehicleBase::kDisplayShown;
    }
    carHeldForCinematic = hold;
}

void GMFreeride::Start()
{
    tutorialCinematicDone = false;
    actionGate = 0;
    gMapTransitionResult = 0;
    gMapTransitionPending = false;
    UNIMPLEMENTED_ONCE();
    promptTimer = 0.0f;
    promptShown = false;
    const bool tutorialRunning = gpScenaric && gpScenaric->GetTutorial().IsRunning();
    ApplyPoliceSettings(tutorialRunning);
    spawnRule = ChooseSpawnRule(FreeridePreviousMode());
    actors.SetStreamStart(spawnRule);
    GameModeWorld::Start();
    Matrix44 start;
    actors.SpawnPlayer(start, spawnRule, true);
    ReleaseStreamAfterSpawn();
    if (!startRequest.pending)
        tutorialCinematicDone = true;
    else if (GetPlayerCar())
        HoldPlayerCar(true);
    // The police record held while the instant-challenge runner drove comes back.
    if (gpAI && GetPlayerCar() && gpAI->copManager.HasSavedInfringement())
        gpAI->copManager.RestoreInfringement();
    // The player mechanism takes the car to its start: its teleport state holds the car until
    // the world there has streamed in and, at its end, hands the car to the player (the car's
    // control flag, which the instant-challenge meeting waits for).
    if (auto* player = dynamic_cast<PlayerGameMech*>(GetMechanism())) {
        player->playerCar = GetPlayerCar();
        player->SetTeleportTransform(start);
        player->SetState(PlayerGameMech::kStateTeleport);
    }
    // Free roaming: the traffic and the bots run again (a start cinematic resumes them at
    // its end).
    if (!startRequest.pending && gpAI)
        gpAI->ResumeAI();
    if (FreeridePreviousMode() == 2)
        PrepareArrivalFromMap();
    if (!tutorialRunning)
        BuildCharacterList();
    // A HUD movie that streamed in before the managers' init (which clears the meeting's)
    // is the meeting's again.
    if (hud)
        meetingIC.SetMovie(hud);
}

void GMFreeride::PrepareArrivalFromMap()
{
    if (gpCamera) {
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewFollowPlayer);
        gpCamera->viewFlags |= GSCamera::kViewKeepRadialBlur;
    }
    // The HUD and the level-1 movies stay paused under the map camera (a level flag "on" lets
    // the movies run).
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kPause, 1u << 1, false);
    if (gpHud)
        gpHud->movieFilter = &GMFreeride::HudMovieFilter;
    if (gpRender)
        if (RenderScene* scene = gpRender->GetScene(34); scene && scene->viewport)
            scene->viewport->clearColour = 0xFF322022u;
    CameraGPS* gps = gpCamera ? dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
    const CarState* car = GetPlayerCar();
    Vec4 centre{0, 0, 0, 1};
    if (car)
        centre = car->GetPosition();
    else if (gpWorld && gpWorld->GetStreamPosition())
        centre = *gpWorld->GetStreamPosition();
    centre.w = 1.0f;
    if (gps)
        gps->SetCenter(centre);
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound("exit_map", false);
    LOG_DEBUG("Arrival from the map: %s\n", !gps                                     ? "no map camera"
                                            : !gpCamera || gpCamera->GetActiveCamera() != gps ? "the map camera is not active"
                                                                                             : "zooming back to the car");
    if (!gps || !gpCamera || gpCamera->GetActiveCamera() != gps) {
        // No zoom will hand free ride back: the arrival ends at the next frame, so that the
        // HUD and the level-1 movies do not stay hidden.
        OnMapTransitionDone(this, 1);
        return;
    }
    ShowHud(true);
    // The zoom from the map back down to the car ends the arrival (value 1).
    gps->RequestZoom(gps->zoomLevel, 0, &GMFreeride::OnMapZoomBackDone, this, 1);
    // The zoom starts when the camera is activated again, as the transition's camera.
    gpCamera->requestedView = -1;
    gpCamera->requestedCamera = gps;
    gpCamera->requestedMode = 0;
    gpCamera->requestedTime = 0.0f;
    camGps.mapTransition = 1;
    CarState* held = GetPlayerCar();
    if (held && held->physicsVehicle) {
        PhysicsLock lock;
        held->physicsVehicle->holdRequest = 1;
    }
}

void GMFreeride::OnMapTransitionBegin(void* user)
{
    auto* mode = static_cast<GMFreeride*>(user);
    if (!mode)
        return;
    mode->ShowHud(true);
    // The car is not drawn under the map camera.
    CarState* car = mode->GetPlayerCar();
    if (car && car->display)
        car->display->displayFlags &= uint8_t(~VehicleBase::kDisplayShown);
}

void GMFreeride::OnMapZoomBackDone(void* user, uint64_t value)
{
    OnMapTransitionDone(user, int32_t(value));
}

void GMFreeride::ApplyMapTransition()
{
    const int32_t value = gMapTransitionResult;
    gMapTransitionPending = false;
    gMapTransitionResult = 0;
    if (value == 1) {
        LOG_DEBUG("Arrival from the map done: the car camera and the HUD are back\n");
        // Back in free ride: the car camera, the HUD and the car in the physics world again.
        if (gpCamera) {
            gpCamera->viewFlags |= GSCamera::kViewFollowPlayer;
            gpCamera->viewFlags &= uint8_t(~GSCamera::kViewKeepRadialBlur);
        }
        if (gpHud && gpHud->movieFilter == &GMFreeride::HudMovieFilter)
            gpHud->movieFilter = nullptr;
        if (gpFlash)
            gpFlash->SetLevelFlag(1, GSFlash::kPause, 1u << 1, true);
        if (gpRender)
            if (RenderScene* scene = gpRender->GetScene(34); scene && scene->viewport)
                scene->viewport->clearColour = 0xFF322022u;
        if (gpCamera)
            gpCamera->ResetView();
        camGps.mapTransition = 0;
        CarState* car = GetPlayerCar();
        if (car && car->physicsVehicle) {
            PhysicsLock lock;
            car->physicsVehicle->holdRequest = 2;
        }
        return;
    }
    // Leaving: a car on ground kind 7, inside a spot or under the ground is put back on the
    // nearest road, so that the next start does not find it there.
    CarState* car = GetPlayerCar();
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    if (vehicle) {
        bool misplaced = vehicle->IsBelowGround() || MngActor::IsInSpotDetection(nullptr);
        for (uint32_t i = 0; i < car->wheelCount && i < uint32_t(CarState::kMaxWheels); ++i)
            misplaced = misplaced || car->wheels[i].surfaceKind == 7;
        AiFrame road;
        if (misplaced && AiSnapToRoad(car->GetPosition(), &road, 0, false, false)) {
            Matrix44 placed;
            for (int r = 0; r < 4; ++r)
                placed.row[r] = road.row[r];
            placed.row[3].w = 1.0f;
            PhysicsLock lock;
            vehicle->Teleport(placed, true);
        }
    }
    if (gpCamera)
        gpCamera->viewFlags &= uint8_t(~GSCamera::kViewKeepRadialBlur);
    SetFadeFlags(0);
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(value);
    Exit();
}

void GMFreeride::UpdateStartCinematic()
{
    if (!startRequest.pending || startRequest.gameModeId != GM_FREE_RIDE)
        return;
    if (!startCinematic) {
        if (FindStartCinematic())
            GiveUpStartCinematic();
        return;
    }
    if (startCinematic->IsPlaying() || startCinematic->IsStarting())
        return;
    if ((GetFadeFlags() & kFadeWaitFrames) || !(GetSceneFlags() & kSceneMoviesReady) || !startCinematic->AreResourcesReady())
        return;
    if (carHeldForCinematic)
        HoldPlayerCar(false);
    if (startRequest.spot)
        startCinematic->PlayAtSpot(startRequest.spot, 0.0f);
    else
        startCinematic->Play();
}

void GMFreeride::Update(float delta, float time)
{
    if (gMapTransitionPending)
        ApplyMapTransition();
    UpdateStartCinematic();
    GameModeWorld::Update(delta, time);
    MarkPlayerCarRoad();
    // The career's driving records: the distance driven, and a pending save with the
    // achievements looked at again once the car's whole-kilometre counter grows.
    UpdateOdometer();
    CheckDistanceAutosave();
    if (!(gpScenaric && gpScenaric->GetTutorial().IsRunning()))
        UpdateNearestCharacter();
    UpdateRoadsideScreenshots();
}

void GMFreeride::Draw(float delta, float time)
{
    GameModeWorld::Draw(delta, time);
    UpdateEnterPrompt(delta);
}

void GMFreeride::UpdateEnterPrompt(float delta)
{
    if (cinematics.FindPlaying() != nullptr) {
        promptTimer = 0.0f;
        return;
    }
    promptTimer += delta;
    FreerideTarget target;
    const bool hasTarget = hooks.target && hooks.target(target);
    const bool running = !gpTimer || gpTimer->GetGameSpeed() > 0.0f;
    if (hasTarget && running) {
        if (!promptShown && hud && hud->HasSprite("/HUD/enter") && promptTimer > kPromptSeconds) {
            hud->Show("/HUD/enter", true);
            hud->SetText("/:WhatSpotType", target.kindName);
            hud->SetText("/:WhatSpot", target.name);
            UpdateSpotLockTexts(target);
            hud->GotoLabel("/HUD/enter", "on", true);
            promptShown = true;
            LOG_DEBUG("Enter prompt for %s (%s)\n", target.name, target.kindName);
        }
        return;
    }
    promptTimer = kPromptSeconds;
    if (promptShown) {
        if (hud)
            hud->GotoLabel("/HUD/enter", "out", true);
        promptShown = false;
    }
}

SpotLockTexts GMFreeride::ChooseSpotLockTexts(const SpotLockInput& in)
{
    SpotLockTexts out;
    auto text = [&](uint32_t key) {
        out.spotLocked = 1;
        out.textKey = key;
        return out;
    };
    if ((in.kind == 2 && in.bikeDealersLocked) || (in.kind == 8 && in.category == 9 && in.specialPaintLocked)) {
        out.rewardType = 1;
        out.lockedFeature = in.kind == 2 ? kFeatureBikeDealers : kFeatureSpecialPaint;
        return out;
    }
    if (in.kind == 8 && (in.category == 1 || in.category == 9) && in.rentedCar)
        return text(53525810);
    if (in.kind == 8 && in.category == 9 && in.placeholderName)
        return text(53546810);
    if (in.kind == 8 && in.category == 9 && (!in.hasCarRow || !in.carRowFlag6))
        return text(54046810);
    if (in.kind == 8 && in.category == 1 && in.carColours < 2)
        return text(584385810);
    if (in.kind == 4 && in.hasCar) {
        if (!in.tunable)
            return text(53946810);
        if (!in.shopServesCar)
            return text(62455810);
        if (in.rentedCar)
            return text(58165810);
    }
    return out;
}

void GMFreeride::UpdateSpotLockTexts(const FreerideTarget& target)
{
    if (!hud)
        return;
    hud->SetInt("/:reward_type", 0);
    hud->SetInt("/:IsChaLocked", 0);
    hud->SetInt("/:IsSpotLocked", 0);
    if (target.spot) {
        SpotLockInput in;
        in.kind = SpotData::Kind(target.spot);
        in.category = SpotData::SubKind(target.spot);
        in.bikeDealersLocked = IsFeatureLocked(kFeatureBikeDealers);
        in.specialPaintLocked = IsFeatureLocked(kFeatureSpecialPaint);
        // The car facts (rented, placeholder, row flags, colours, tuning) join with the
        // garage's current car; until then a car counts as suitable.
        in.hasCar = GetPlayerCar() != nullptr;
        in.hasCarRow = in.carRowFlag6 = true;
        in.carColours = 2;
        const SpotLockTexts texts = ChooseSpotLockTexts(in);
        hud->SetInt("/:reward_type", texts.rewardType);
        hud->SetInt("/:IsSpotLocked", texts.spotLocked);
        if (texts.rewardType)
            hud->SetText("/:SpotLockedtext", "_No idea how to unlock...");
        if (texts.textKey) {
            const char* text = gpDatabase ? gpDatabase->GetString(0, texts.textKey) : nullptr;
            hud->SetText("/:SpotLockedtext", text ? text : "");
        }
    }
    UpdateChallengeLockText(*hud);
}

bool GMFreeride::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    char text[256] = {char(message >> 24), char(message >> 16), char(message >> 8), char(message), '\0'};
    // The words of the message carry its argument after the code ("ssmn" and "stfe" read it).
    if (gpModeMessageWords && gpModeMessageWords[0] == message)
        FlashWordsText(gpModeMessageWords, text, sizeof text);
    // The in-game menu sees every movie message first.
    if (inGameMenu.OnFlashMessage(text, movie))
        return true;
    if (GameModeWorld::OnFlashMessage(message, movie))
        return true;
    uint32_t words[2] = {message, 0};
    if (photoMode.OnFlashMessage(words) || bookmark.OnFlashMessage(words))
        return true;
    return HandleMessage(text);
}

bool GMFreeride::HandleMessage(const char* message)
{
    if (!message || std::strlen(message) < 4)
        return false;
    const uint32_t code = uint32_t(uint8_t(message[0])) << 24 | uint32_t(uint8_t(message[1])) << 16 |
                          uint32_t(uint8_t(message[2])) << 8 | uint32_t(uint8_t(message[3]));
    auto police = [&] { return hooks.policeBlocks && hooks.policeBlocks(code); };
    switch (code) {
    case FlashCode("inic"):
    case FlashCode("goic"):
    case FlashCode("noic"):
    case FlashCode("icbo"):
        return meetingIC.OnMessage(message);
    case FlashCode("home"):
        if (!police())
            GoHome();
        return true;
    case FlashCode("goch"):
    case FlashCode("gosp"):
        if (hooks.gpsTransitionRunning && hooks.gpsTransitionRunning())
            return true;
        if (GetTimeMilliseconds() < actionGate)
            return true;
        if (police())
            return true;
        UNIMPLEMENTED_ONCE();
        ActivateTargetAction();
        return true;
    case FlashCode("noch"):
        if (hud)
            hud->Show("/HUD/join", false);
        return true;
    case FlashCode("gosh"):
        if (!police())
            EnterSelectedSpot();
        return true;
    case FlashCode("acti"):
        if (gpHud)
            gpHud->UpdateActivityStatus();
        return true;
    case FlashCode("ssmn"):
        // The HUD menu opens its activities page: which activities the island has.
        if (gpHud && !std::strcmp(message + 4, "activities"))
            gpHud->SetLockFlags();
        return true;
    case FlashCode("info"):
        return !police() && OpenTargetSpotInfo();
    case FlashCode("goho"):
        return !police() && GoToTargetHouse();
    case FlashCode("gogp"):
        MngFlash::GoToMap(nullptr);
        return true;
    case FlashCode("caex"):
        CancelRoadsideEncounter();
        return true;
    case FlashCode("acex"):
        if (!police())
            FinishRoadsideEncounter();
        return true;
    default:
        return false;
    }
}

void GMFreeride::OpenMap()
{
    if (gpTutorial)
        gpTutorial->OnMapOpened();
    SetFadeFlags(0);
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(2);
    Exit();
}

bool GMFreeride::EnterSpot(const uint8_t* spot, int32_t mode)
{
    if (hooks.enterSpot)
        return hooks.enterSpot(spot, mode);
    // The information mode is the spot code's second way in (its car-wash door).
    return spot && SpotData::Enter(spot, mode != 0);
}

bool GMFreeride::GoHome()
{
    uint64_t key = 0;
    if (hooks.currentHouseKey)
        key = hooks.currentHouseKey();
    else if (IPlayerData* career = FreerideCareer())
        key = career->GetDriver().GetCurrentHouse();
    const SpotTable* table = FreerideSpotTable();
    const int32_t index = hooks.spotIndexOf ? hooks.spotIndexOf(key) : table ? table->IndexOf(key) : -1;
    if (gpScenaric)
        gpScenaric->currentSpotIndex = index;
    if (index < 0) {
        OpenMap();
        return true;
    }
    EnterSpot(table ? table->Find(key) : nullptr, 0);
    return true;
}

void GMFreeride::ActivateTargetAction()
{
    if (hooks.playerCarBusy && hooks.playerCarBusy())
        return;
    // An activated target is met one against one in the AI's race session.
    if (ActivateTarget() && gpAI)
        gpAI->raceSession.SetupMeeting();
    chat.Hide();
}

bool GMFreeride::ActivateTarget()
{
    return hooks.activateTarget && hooks.activateTarget();
}

bool GMFreeride::EnterSelectedSpot()
{
    if (!spotList.selectedSpot) {
        OpenMap();
        return true;
    }
    if (gpScenaric)
        if (const SpotTable* table = FreerideSpotTable())
            gpScenaric->currentSpotIndex = table->IndexOf(SpotData::Key(spotList.selectedSpot));
    SetFadeFlags(GetFadeFlags() | kFadeLoadingScreen);
    EnterSpot(spotList.selectedSpot, 0);
    return true;
}

bool GMFreeride::OpenTargetSpotInfo()
{
    FreerideTarget target;
    if (!hooks.target || !hooks.target(target) || !target.spot)
        return false;
    EnterSpot(target.spot, 1);
    return true;
}

bool GMFreeride::GoToTargetHouse()
{
    FreerideTarget target;
    if (!hooks.target || !hooks.target(target) || !target.spot || SpotData::Kind(target.spot) != SpotData::kHouse)
        return false;
    const uint64_t key = SpotData::Key(target.spot);
    if (IPlayerData* career = FreerideCareer())
        career->GetDriver().SetCurrentHouse(key);
    if (gpScenaric)
        if (const SpotTable* table = FreerideSpotTable())
            gpScenaric->currentSpotIndex = table->IndexOf(key);
    EnterSpot(target.spot, 0);
    return true;
}

EntityCinematic* GMFreeride::FindSpotIntro(const uint8_t* spot) const
{
    if (!spot || !gpScenaric)
        return nullptr;
    const uint64_t key = SpotData::Key(spot);
    const int32_t kind = SpotData::Kind(spot);
    // Challenges, plain car washes and houses the player does not own have no intro.
    if (kind == SpotData::kChallenge || (kind == 8 && SpotData::SubKind(spot) == 0) ||
        (kind == SpotData::kHouse && !SpotPlayerOwnsHouse(key)))
        return nullptr;
    const uint8_t* placement = gpScenaric->GetSpotTables().sectors.Find(key);
    if (!placement)
        return nullptr;
    for (const char* name : {"C_INTRO_E_1", "C_INTRO_E", "c_intro_e"})
        if (auto* cinematic = dynamic_cast<EntityCinematic*>(ScenaricBank::FindSectorCinematic(placement, name, nullptr)))
            return cinematic;
    return nullptr;
}

bool GMFreeride::EnterSpotWithIntro(const uint8_t* spot)
{
    if (gpScenaric)
        gpScenaric->currentExtraChallenge = nullptr;
    spotAfterIntro = spot;
    const SpotTable* table = FreerideSpotTable();
    EntityCinematic* intro = nullptr;
    if (!startCinematic && !startRequest.pending && spot && table && table->Find(SpotData::Key(spot)))
        intro = FindSpotIntro(spot);
    if (intro) {
        // The intro keeps playing after the spot was entered.
        intro->listener = this;
        intro->stopOnSkip = false;
        startCinematic = intro;
        if (gpMngFade && !gpMngFade->IsFading())
            gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagFadeIn) | MngFade::kFlagRunning |
                                     MngFade::kFlagBefore2D,
                                 0.5f, [this] { OnSpotIntroFadedOut(); });
        return true;
    }
    if (gpScenaric && spot && table)
        gpScenaric->currentSpotIndex = table->IndexOf(SpotData::Key(spot));
    SetFadeFlags(GetFadeFlags() | kFadeLoadingScreen);
    EnterSpot(spot, 0);
    return true;
}

void GMFreeride::OnSpotIntroFadedOut()
{
    // The screen stays black until the cinematic fades in.
    if (gpMngFade)
        gpMngFade->flags |= MngFade::kFlagHoldOpaque;
    UNIMPLEMENTED_ONCE();
    if (gpAI)
        gpAI->ResetAI(false, 2);
    if (startCinematic && spotAfterIntro)
        startCinematic->PlayAtSpot(spotAfterIntro, 0.0f);
    spotAfterIntro = nullptr;
}

bool GMFreeride::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (OnRoadsideCinematicEvent(event, cinematic))
        return GameModeWorld::OnCinematicEvent(event, cinematic);
    if (cinematic && cinematic == startCinematic && !startRequest.pending) {
        if (event == 5 && gpMngFade) {
            // Playback has begun: the black screen fades in.
            gpMngFade->flags &= ~MngFade::kFlagHoldOpaque;
            gpMngFade->StartFade(gpMngFade->flags | MngFade::kFlagFadeIn | MngFade::kFlagRunning, 0.2f, nullptr);
        } else if (event == 6 && cinematic->GetSpot()) {
            // At the final fade (or a skip) the spot is entered; the cinematic plays on.
            const uint8_t* spot = cinematic->GetSpot();
            if (gpScenaric)
                if (const SpotTable* table = FreerideSpotTable())
                    gpScenaric->currentSpotIndex = table->IndexOf(SpotData::Key(spot));
            SetFadeFlags(GetFadeFlags() | kFadeLoadingScreen);
            spotEnteredByCinematic = EnterSpot(spot, 0);
        }
    }
    if (event == 3) {
        // The start cinematic has played: the tutorial goes on, the request is done.
        if (startRequest.pending)
            EndStartRequest();
        if (carHeldForCinematic)
            HoldPlayerCar(false);
        if (cinematic && cinematic == startCinematic && !spotEnteredByCinematic) {
            // Back in free ride: the player's camera and the traffic again.
            if (gpCamera)
                gpCamera->ResetView();
            if (gpAI)
                gpAI->ResumeAI();
        }
        if (cinematic == startCinematic)
            startCinematic = nullptr;
        spotEnteredByCinematic = false;
        promptTimer = 0.0f;
    }
    return GameModeWorld::OnCinematicEvent(event, cinematic);
}

void GMFreeride::OnStreamEvent()
{
    GameModeWorld::OnStreamEvent();
    if (FlashPlayer* movie = GetHudMovie()) {
        hudAdapter.player = movie;
        SetHudMovie(&hudAdapter);
        spotList.Bind(movie, "/menus/ss_menus/array/spots");
    }
}

void GMFreeride::Pause(bool freeze)
{
    GameModeWorld::Pause(freeze);
    UNIMPLEMENTED();
}

void GMFreeride::Resume(bool freeze)
{
    GameModeWorld::Resume(freeze);
    UNIMPLEMENTED();
}

namespace {

// Bots suppressed, their switch cleared and every bot removed.
void FreerideSuppressBots()
{
    if (!gpAI)
        return;
    gpAI->botsDisabled = 1;
    gAiConfig.EnableBots = false;
    gpAI->pool.DisableBots();
}

int32_t FreerideNextMode()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

} // namespace

void GMFreeride::Stop()
{
    FreerideSuppressBots();
    // The instant-challenge runner drives with a clean record: the player's is held for the
    // return.
    if (gpAI && FreerideNextMode() == GM_INSTANT_CHALLENGE)
        gpAI->copManager.SaveInfringement();
    if (startCinematic && (startCinematic->IsPlaying() || startCinematic->IsStarting()))
        startCinematic->Stop(true);
    startCinematic = nullptr;
    if (gpHud && gpHud->movieFilter == &GMFreeride::HudMovieFilter)
        gpHud->movieFilter = nullptr;
    GameModeWorld::Stop();
    ReleaseCharacterAvatar();
    ReleaseCharacters();
    // A meeting does not outlive the mode: its cinematics (the world bank's) stop without
    // telling it.
    for (EntityCinematic* cinematic : {characterCinematic, loopCinematic}) {
        if (!cinematic)
            continue;
        if (cinematic->listener == this)
            cinematic->listener = nullptr;
        if (cinematic->IsPlaying() || cinematic->IsStarting())
            cinematic->Stop(true);
    }
    characterCinematic = loopCinematic = nullptr;
    ReleaseCompanion();
    if (gpScenaric)
        gpScenaric->encounterActive = false;
}

void GMFreeride::Release()
{
    DestroyCharacterMarker(); // before the actors it lives among go
    ReleaseStreamAfterSpawn(); // a mode ended before its start never spawned the player
    GameModeWorld::Release();
    if (gAiConfig.EnableBots && FreerideNextMode() != GM_MAP)
        FreerideSuppressBots();
    if (gpAI) {
        gpAI->copsDisabled = 1;
        gpAI->copManager.enabled = false;
        gpAI->pool.DisableCops();
    }
    if (gpScenaric)
        gpScenaric->GetSpotTables().sectors.RemoveAllMarkers();
    if (gpAI)
        gpAI->copManager.hooks.freeRideAction = nullptr;
    UNIMPLEMENTED_ONCE();
}
