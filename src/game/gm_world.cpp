/*
 * Drives the open-world modes: it brings the player's car into the world, feeds it input, freezes
 * and resumes the scene around the pause menu, and passes distance to the career. Start takes over
 * the car the scenario service still holds or spawns one, Update steps everything once, and Stop
 * parks the car for the next mode or removes it. The car is reachable both through the scenario's
 * local player and through playerCar and playerVehicle, which have to change together. An optional
 * mechanism runs on top, and gWorldCarSwitch carries requests for car changes and teleports
 * between updates.
 */
#include "game/gm_world.h"

#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/avatar/gs_avatar.h"
#include "game/mechanism/game_mechanism.h"
#include "game/mng_ingame_menu.h"
#include "game/player_driving_input.h"
#include "game/vehicle/car_recovery.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_resources.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/entity/entity_driver.h"
#include "player_data/local_player_data.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/postfx/gs_postfx.h"
#include "player_data/saved_road_discovery.h"
#include "game/vehicle/vehicle_base.h"
#include "game/gm_world_audio_answers.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "player_data/career_hooks.h"
#include "player_data/player_defaults.h"
#include "player_data/achievements_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_mailbox.h"
#include "system/ka_sys.h"
#include "world/gs_world.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Set by the constructor and cleared by the destructor of the same mode. The recovery hooks below
// are plain functions and reach the running mode through it.
GameModeWorld* gpGameModeWorld = nullptr;
WorldCarSwitchState gWorldCarSwitch;

namespace {

// The -1 closes the list; the first id is the car a player without a slot starts with.
constexpr int32_t kBuiltInGarage[] = {117, 1012, 230, 107, 114, 202, 112, -1};

bool WorldCarInDatabase(int32_t carId)
{
    return carId >= 0 && gpDatabase && gpDatabase->FindCar(uint32_t(carId)) != nullptr;
}

WorldCarExistsFunction gWorldCarExists = WorldCarInDatabase;

// Registered during static initialisation. The result is dropped, so an unreadable value leaves
// the switch state as it was.
const ArgRegistration kWorldCarOption{"car", [](const char* value) { SetCommandLineCar(value); }};

} // namespace

// Takes a whole decimal number and stores nothing otherwise: "117" passes, "117x" and an empty
// value fail. Whether the car exists is left to ChooseStartCar, since the database need not be
// there yet.
bool SetCommandLineCar(const char* value)
{
    if (!value || !*value)
        return false;
    char* end = nullptr;
    const long id = std::strtol(value, &end, 10);
    // The range is tested before the cast because long may be wider than 32 bits.
    if (*end != '\0' || id < INT32_MIN || id > INT32_MAX)
        return false;
    gWorldCarSwitch.carId = int32_t(id);
    gWorldCarSwitch.fromCommandLine = true;
    return true;
}

// Appends the save defaults to the built-in ids, up to and including their first -1. Defaults of
// 5, -1, 9 therefore add 5 and -1, and the result also keeps the built-in list's own -1 in the
// middle.
std::vector<int32_t> GetDefaultGarageList()
{
    std::vector<int32_t> list(std::begin(kBuiltInGarage), std::end(kBuiltInGarage));
    for (int32_t id : gPlayerSaveDefaults.garage) {
        list.push_back(id);
        if (id == -1)
            break;
    }
    return list;
}

void SetWorldCarExistsFunction(WorldCarExistsFunction function)
{
    // A null function restores the database check, so the pointer can be called without a test.
    gWorldCarExists = function ? function : WorldCarInDatabase;
}

// ---------------------------------------------------------------------------------------
// World base

GameModeWorldBase::GameModeWorldBase()
{
    RegisterManager(&world);
    RegisterManager(&cloudsPlane);
    RegisterManager(&background);
    RegisterManager(&ocean);
    RegisterManager(&tireSkid);
    RegisterManager(&sunFlare);
    RegisterManager(&envMap);
    RegisterManager(&impostor);
    RegisterManager(&impostorSimple);
    RegisterManager(&tallGrass);
    RegisterManager(&electricalNetwork);
    RegisterManager(&carAlpha);
    RegisterManager(&sectorName);
    sceneFlags |= kSceneKeepAI;
}

void GameModeWorldBase::CopyCameraOptions()
{
    // Without player data or a camera, the camera keeps the options it has.
    if (!gpPlayerData || !gpCamera)
        return;
    const LocalPlayerData& common = gpPlayerData->GetCommonData();
    gpCamera->shakeOption = common.shakeCamera;
    gpCamera->blurOption = common.radialBlur;
}

bool GameModeWorldBase::Init(EngineInstance* instance)
{
    GameModeScene::Init(instance);
    // (The AI service and its pool switch into world play here with the AI world.)
    if (gpAI)
        gpAI->pool.DisableCops();
    cinematicStartOffset = 0.0f;
    return true;
}

void GameModeWorldBase::Release()
{
    if (gpAvatar)
        gpAvatar->ClearSlots();
    GameModeScene::Release();
}

// ---------------------------------------------------------------------------------------
// World mode

namespace {

// What car recovery asks of the running world mode.
void WorldRecoveryShowHud()
{
    if (gpGameModeWorld)
        gpGameModeWorld->ShowHud(true);
}

void WorldRecoveryClearFade()
{
    if (gpGameModeWorld)
        gpGameModeWorld->recoveryFade = 0;
}

bool WorldRecoveryForbidden()
{
    return gpGameModeWorld && gpGameModeWorld->IsRecoveryForbidden();
}

bool WorldGarageOwnsHouse(uint64_t key)
{
    return gpGarage && gpGarage->OwnsHouse(key);
}

// The physics vehicle's state byte while a world mode drives it and once it is parked.
constexpr uint8_t kVehicleParked = 1;
constexpr uint8_t kVehicleTakenOver = 2;

// The player's seat height and position, which the cockpit view takes.
void WorldCopySeatSettings()
{
    if (!gpPlayerData || !gpCamera)
        return;
    const LocalPlayerData& common = gpPlayerData->GetCommonData();
    gpCamera->SetSeatOffset(common.seatHeight, common.seatPosition);
}

// The car of the player's current car slot, 0 without one.
uint32_t WorldCurrentCarId()
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    return slot && slot->IsValid() ? slot->GetCarId() : 0;
}

} // namespace

// Publishes the mode and fills the hooks through which recovery, news, career and audio code ask
// about the world. A mode built later takes these over from an earlier one.
GameModeWorld::GameModeWorld(uint32_t worldOptions) : options(worldOptions)
{
    RegisterManager(&hudChallenge);
    gpGameModeWorld = this;
    gCarRecoveryModeHooks = CarRecoveryModeHooks{&WorldRecoveryShowHud, &WorldRecoveryClearFade,
                                                 &WorldRecoveryForbidden};
    // The news page names spots by the challenge type table, and asks the garage for houses.
    GetNewsGarageHooks().challengeTypeName = &FindChallengeTypeName;
    GetNewsGarageHooks().ownsHouse = &WorldGarageOwnsHouse;
    GetCareerWorldModeHooks().currentCarId = &WorldCurrentCarId;
    InstallWorldAudioAnswers();
}

GameModeWorld::~GameModeWorld()
{
    // Release leaves the pointer null, in which case this does nothing.
    delete mechanism;
    mechanism = nullptr;
    // A newer mode may already have published itself. Its hooks must then stay, so only the mode
    // that is still current clears them.
    if (gpGameModeWorld == this) {
        gpGameModeWorld = nullptr;
        gCarRecoveryModeHooks = CarRecoveryModeHooks{};
        GetNewsGarageHooks().challengeTypeName = nullptr;
        GetNewsGarageHooks().ownsHouse = nullptr;
        GetCareerWorldModeHooks().currentCarId = nullptr;
        RemoveWorldAudioAnswers();
    }
}

bool GameModeWorld::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    // Builds the mechanism from the kind and parameter recorded in the mode, which an earlier
    // SetMechanism call may have left there.
    SetMechanism(mechanismParameter, mechanismKind);
    // Has to follow SetMechanism, which clears actors.mechanism. With the alternative start, the
    // actors and the HUD challenge are not given the mechanism here.
    if (!(options & kOptionAlternativeStart)) {
        actors.mechanism = mechanism;
        hudChallenge.mechanism = mechanism;
    }
    // In the world the cars take their light from the weather.
    gCarsFollowWeatherLight = true;
    return true;
}

bool GameModeWorld::Restart()
{
    transitionFlags = 0;
    if (IsPaused())
        Resume(true);
    // The pause is lifted first, so that the mechanism restarts in a running mode.
    if (mechanism)
        mechanism->Restart();
    return true;
}

// With freeze set it also asks the physics to hold the player. Resume needs the same flag, because
// Pause(true) followed by Resume(false) would leave the hold request at 1.
void GameModeWorld::Pause(bool freeze)
{
    SetPaused(true);
    if (freeze && gpPhysics)
        gpPhysics->playerHoldRequest = 1;
}

void GameModeWorld::Resume(bool freeze)
{
    SetPaused(false);
    if (freeze && gpPhysics)
        gpPhysics->playerHoldRequest = 0;
}

GameModeDescription* GameModeWorld::GetDescription() const
{
    return gpScenaric ? &gpScenaric->currentDescription : nullptr;
}

// Replaces the current mechanism, which is stopped before it is deleted. Kind and parameter are
// stored even when nothing is created, and the result is true in each case.
bool GameModeWorld::SetMechanism(int32_t parameter, int32_t kind)
{
    if (mechanism) {
        mechanism->Stop();
        delete mechanism;
        mechanism = nullptr;
    }
    // The actors share the pointer without owning it, so it is dropped along with the deleted
    // object.
    actors.mechanism = nullptr;
    mechanismKind = kind;
    mechanismParameter = parameter;
    if (kind == GameMechanism::kKindNone)
        return true;
    mechanism = CreateGameMechanism(kind, parameter);
    if (mechanism) {
        // Owner, movie, session and description are connected before the start call, so that the
        // mechanism can use them from its first step.
        mechanism->owner = this;
        mechanism->hudMovie = hudMovie;
        if (gpAI)
            mechanism->SetSession(&gpAI->raceSession);
        // The run reads and sets the scenario's current description through its own.
        if (gpScenaric)
            mechanism->description.source = &gpScenaric->currentDescription;
        if (options & kOptionAlternativeStart)
            mechanism->StartAlternative();
        else
            mechanism->Start();
    }
    return true;
}

void GameModeWorld::SetHudMovie(FlashPlayer* movie)
{
    // Kept in the mode as well, because a mechanism created later takes its movie from here.
    hudMovie = movie;
    if (mechanism)
        mechanism->hudMovie = movie;
}

bool GameModeWorld::HasActiveMechanism() const
{
    // The three status fields of the player's vehicle join this test with the vehicle dynamics.
    return mechanism && mechanism->GetState() != -1;
}

// Picks a car id in a fixed order: an existing car from the command line, then the caller's, then
// the front of the default garage. Despite its name carSlotId is a car id, with -1 for none; with
// no command-line car, -1 gives 117, the first built-in id.
int32_t GameModeWorld::ChooseStartCar(int32_t carSlotId)
{
    WorldCarSwitchState& s = gWorldCarSwitch;
    if (s.fromCommandLine) {
        if (gWorldCarExists(s.carId))
            return s.carId;
        LOG_WARN("Car %d (from command line) does not exist; ignoring\n", s.carId);
        // Clearing the flag makes the warning appear once, and later calls go straight to the
        // caller's car.
        s.fromCommandLine = false;
        s.carId = WorldCarSwitchState::kDefaultCarId;
    }
    if (carSlotId >= 0)
        return carSlotId;
    const std::vector<int32_t> garage = GetDefaultGarageList();
    return garage.empty() || garage.front() == -1 ? WorldCarSwitchState::kDefaultCarId : garage.front();
}

// Stores the pair without taking ownership; the car-state service releases the car.
void GameModeWorld::SetPlayerCar(CarState* car, PhysicsVehicle* vehicle)
{
    playerCar = car;
    playerVehicle = vehicle;
}

// Borrows an avatar dressed in the player's configuration from the bank and puts it in the car. On
// false the car has no new driver and nothing stays borrowed.
bool GameModeWorld::SeatDriver(CarState& car, int32_t kind)
{
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    // The resources keep their driver request unless their loader asked for no driver.
    if (!bank || !car.resources || !(car.resources->flags & VehicleResources::kRequestBit4Clear))
        return false;
    const uint8_t* row = gpDatabase && car.carId >= 0 ? gpDatabase->FindCar(uint32_t(car.carId)) : nullptr;
    // A car whose database name is a placeholder asks the bank for the alternative avatar.
    const bool alternative = row && gpDatabase->IsCarNamePlaceholder(row);
    AvatarConfiguration configuration;
    if (gpPlayerData)
        configuration = gpPlayerData->GetAvatarConfiguration();
    else if (gpAvatar)
        configuration = gpAvatar->defaultConfiguration;
    EntityAvatar* avatar = bank->AcquireConfiguredAvatar(configuration, ScenaricAvatarBank::kAnyKey, kind, alternative);
    if (!avatar)
        return false;
    EntityDriver* driver = avatar->AsDriver();
    // An avatar that is no driver, or that the scenario will not seat, goes straight back;
    // otherwise it would stay taken from the bank with no car to return it.
    if (!driver || !gpScenaric->SeatDriver(&car, driver)) {
        bank->ReleaseAvatar(avatar);
        return false;
    }
    // UnseatDriver takes this count down again, so the two must stay paired.
    ++driver->showCount;
    driver->SetEnvironmentMap(true, nullptr);
    LOG_DEBUG("Driver seated in the player's car %d\n", car.carId);
    return true;
}

void GameModeWorld::UnseatDriver(CarState& car)
{
    // The pointer is kept in a local because the bank still needs it after the car has let go of
    // the driver.
    EntityDriver* driver = car.driver;
    if (!driver)
        return;
    if (driver->showCount > 0)
        --driver->showCount;
    driver->SetEnvironmentMap(false, nullptr);
    // Detaching comes first, so that the bank does not receive an avatar still tied to the car.
    car.DetachDriver();
    if (gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseAvatar(driver);
}

bool GameModeWorld::SpawnPlayerCar(const Matrix44& transform, int32_t carId, int32_t rim)
{
    UNIMPLEMENTED_ONCE();
    // A negative id means no car and must not reach the unsigned cast of the spawn call.
    if (!gpCarState || carId < 0)
        return false;
    CarState* car = gpCarState->SpawnVehicle(uint32_t(carId), 0, rim, 0, CarSpawnParams::At(transform), -1, 0, kSpawnPlayer);
    if (!car)
        return false;
    if (!car->physicsVehicle) {
        // A car without physics keeps the place it was spawned at: nothing reads it back, and
        // the stream position follows it.
        car->motion.worldTransform = transform;
    }
    // The result is not checked: a car that gets no driver still counts as spawned.
    SeatDriver(*car, EntityAvatar::kKindPlayerDriver);
    if (gpScenaric)
        gpScenaric->GetLocalPlayer().SetCarState(car);
    SetPlayerCar(car, car->physicsVehicle);
    // The HUD reads the new car from its first frame on (the car-state service makes it let
    // go again when the car is released).
    hudChallenge.BindPlayerCar(car);
    // The in-game menu's windows start where the new car carries them.
    if (gpMngInGameMenu)
        gpMngInGameMenu->InitWindowPosition();
    return true;
}

void GameModeWorld::SpawnCurrentPlayerCar(const Matrix44& transform)
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    SpawnPlayerCar(transform, ChooseStartCar(slot && slot->IsValid() ? int32_t(slot->GetCarId()) : -1),
                   slot && slot->IsValid() ? slot->rimIndex : -1);
}

void GameModeWorld::PlacePlayerCar(const Matrix44& transform)
{
    // The scenario's car wins over the mode's own pointer, which serves when the scenario has
    // none.
    CarState* car = gpScenaric && gpScenaric->localPlayer.carState ? gpScenaric->localPlayer.carState : playerCar;
    if (!car)
        return;
    PhysicsLock lock;
    if (PhysicsVehicle* vehicle = car->physicsVehicle) {
        vehicle->SetWorldTransform(transform);
        // Without this the car would carry its old speed into the new place.
        vehicle->SetVelocities(Vec4{}, Vec4{});
    } else {
        car->motion.worldTransform = transform;
    }
}

// Takes the car apart from the outside in. The driver and the interior bank are given up while the
// car still exists, the scenario forgets it before the release, and the mode's own pointers go
// last.
void GameModeWorld::RemovePlayerCar()
{
    CarState* car = gpScenaric && gpScenaric->localPlayer.carState ? gpScenaric->localPlayer.carState : playerCar;
    if (!car)
        return;
    UnseatDriver(*car);
    if (car->display)
        car->display->ReleaseInteriorBank();
    if (gpScenaric && gpScenaric->localPlayer.carState == car)
        gpScenaric->GetLocalPlayer().SetCarState(nullptr);
    if (gpCarState) {
        // The physics lock covers just the release, as the steps before it do not touch the
        // physics vehicle.
        PhysicsLock lock;
        gpCarState->Release(car, false, false);
    }
    SetPlayerCar(nullptr, nullptr);
}

// Settles which car the mode drives before anything reads it. An existing car is taken over,
// otherwise one is spawned at the world's start location; only then are paint, controls, HUD and
// distance marks tied to it.
void GameModeWorld::Start()
{
    GameModeWorldBase::Start();
    if (gpFlash)
        gpFlash->GetCursor().shown = 1;
    frozen = 0;
    hudPinned = 0;
    odometerMark = 0.0f;
    CopyCameraOptions();
    groundedOnce = false;
    // (The tutorial's state 3, which keeps the car away, joins with the tutorial's steps.)
    if (options & kOptionPlayerCar) {
        const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
        startCarId = ChooseStartCar(slot && slot->IsValid() ? int32_t(slot->GetCarId()) : -1);
        CarState* existing = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
        if (existing) {
            // The car of the mode before is taken over where it stands.
            if (existing->physicsVehicle && GetModeId() != GM_MISSION) {
                PhysicsLock lock;
                existing->physicsVehicle->stateByte = kVehicleTakenOver;
            }
            // The call is skipped when the display is already the reflection vehicle.
            if (existing->display && gpCarDisplay && gpCarDisplay->reflectionVehicle != existing->display)
                gpCarDisplay->SetReflectionVehicle(existing->display);
            SetPlayerCar(existing, existing->physicsVehicle);
            // Stop takes the driver out of a parked car, so a car taken over from the mode before
            // usually needs one again.
            if (!existing->driver)
                SeatDriver(*existing, EntityAvatar::kKindPlayerDriver);
        } else if (gpWorld) {
            // The slot's rim belongs to the slot's car. If the command line picked 1012 while the
            // slot holds 117, the spawn gets -1 for the rim.
            const bool sameCar = slot && slot->IsValid() && int32_t(slot->GetCarId()) == startCarId;
            SpawnPlayerCar(gpWorld->GetStartLocation(), startCarId, sameCar ? slot->rimIndex : -1);
        }
        // The slot's colour is remembered in any case, but its full description is applied only to
        // the car it was made for.
        if (slot && slot->IsValid() && playerCar) {
            colourIndex = slot->colourIndex;
            if (playerCar->display && int32_t(slot->GetCarId()) == playerCar->carId)
                playerCar->display->ApplyCarDesc(*slot);
        }
        if (playerCar) {
            if (gpPlayerData)
                gpPlayerData->ApplyControlOptions();
            WorldCopySeatSettings();
        }
    } else if (gpScenaric) {
        // A mode without the player car option makes the scenario and the mode forget the car;
        // nothing is released here.
        gpScenaric->GetLocalPlayer().SetCarState(nullptr);
        SetPlayerCar(nullptr, nullptr);
    }
    // The scenario has the last word on the car, so the mode's pair is read from it once more
    // whichever branch ran.
    if (gpScenaric && gpScenaric->localPlayer.carState) {
        CarState* car = gpScenaric->localPlayer.carState;
        SetPlayerCar(car, car->physicsVehicle);
    }
    if (gpCamera)
        gpCamera->ResetView();
    // The HUD may still hold the car of an earlier mode, or one since removed: it reads the
    // car this mode drives (none without one).
    hudChallenge.BindPlayerCar(playerCar);
    // The distance from here on is the mode's: the marks start at the car's counters.
    odometerMark = playerVehicle ? playerVehicle->odometer : 0.0f;
    // This mark is in kilometres, while odometerMark holds the vehicle's metres.
    autosaveMark = playerCar ? float(playerCar->motion.odometerKm) : 0.0f;
}

// Steps the base scene, the HUD and the mechanism first, then teleport and driving input, and
// lastly the changes of state. A teleport thus takes effect before the input is applied, and a car
// change waits until this update has finished with the old car.
void GameModeWorld::Update(float delta, float time)
{
    GameModeWorldBase::Update(delta, time);
    hudChallenge.StepUpdate();
    if (mechanism)
        mechanism->Update(delta);
    if (gWorldCarSwitch.teleportRequested) {
        // Cleared before the jump, so one request moves the car once even if TeleportPlayer finds
        // no car.
        gWorldCarSwitch.teleportRequested = false;
        const float* p = gWorldCarSwitch.teleportPoint;
        TeleportPlayer(Vec4{p[0], p[1], p[2], 1.0f});
    }
    if (playerVehicle && playerCar) {
        const VehicleDrivingInputs& v = playerVehicle->driving;
        // Player input reaches the car only when it has a chassis, no cinematic controls it and
        // driving control is on.
        if (playerVehicle->HasChassis() && v.cinematicControl == 0 && playerVehicle->drivingControl) {
            DrivingInputContext context;
            context.actions = GetPlayerInputConfig(0);
            context.cameraAllowed = !IsFrozen();
            context.modeByte = GetVehicleModeByte();
            ApplyPlayerDrivingInput(*playerCar, *playerVehicle, delta, context);
        }
    } else if (playerCar && !groundedOnce) {
        // Once per mode a car without a vehicle to drive is put on the ground under it.
        groundedOnce = true;
        GroundPlayerCar();
    }
    UpdateHudToggle();
    // Runs after the HUD toggle, so a freeze begun in this update takes its first fade step at
    // once.
    UpdateFreezeTransition();
    UpdateCarSwitch();
}

void GameModeWorld::Draw(float delta, float time)
{
    if (mechanism)
        mechanism->Draw(delta);
}

void GameModeWorld::StartFreezeTransition()
{
    // Turns a running fade round instead of restarting it. At rest the value is 0 and becomes the
    // full time; with a quarter of the time left it becomes three quarters, so fading back takes
    // as long as the fade had already run.
    freezeTransition = kFreezeTransition - freezeTransition;
}

void GameModeWorld::UpdateHudToggle()
{
    // The toggle only starts a freeze. A HUD pinned by ShowHud blocks it, as does a pause or a
    // requested exit.
    if (!(options & kOptionHudToggle) || frozen || hudPinned || IsPaused() || IsExitRequested())
        return;
    PlayerInputConfig* actions = GetPlayerInputConfig(0);
    if (!actions || actions->actionCount <= 0)
        return;
    InputAction* toggle = actions->FindAction("MENU_SORT_INSERT");
    // Losing the focus counts as a press, unless gSysNoFocusPause is set.
    const bool lostFocus = !gKaSys.IsRunning() && !gSysNoFocusPause;
    if (!(toggle && toggle->WasPressed()) && !lostFocus)
        return;
    // The HUD must be up, a level-1 movie must take input and no fade may run.
    if (!hudMovie || !gpFlash || !gpFlash->AnyPlayerEnabled(GSFlash::kInputLock, 1) || !gpMngFade ||
        gpMngFade->IsFading() || !hudMovie->HasSprite("/HUD"))
        return;
    if (toggle) {
        // The press is consumed: only the held bit carries over, as the previous state.
        const bool held = toggle->IsActive();
        // The mask clears bits 1 to 4 and keeps the others. The held state is read beforehand,
        // because clearing them could change the answer.
        toggle->state = uint8_t(toggle->state & ~0x1Eu);
        if (held)
            toggle->state |= InputAction::kActiveBefore;
    }
    FreezeFromHudToggle();
}

void GameModeWorld::FreezeFromHudToggle()
{
    frozen = 1;
    Freeze(true);
}

// Stops the weather clock, the game speed and the sounds outside the menu, then starts the fade.
// Passing false does nothing; Unfreeze is the way back.
void GameModeWorld::Freeze(bool freeze)
{
    if (!freeze)
        return;
    if (gpWeather)
        gpWeather->SetClockEnabled(false);
    // Only the menu's sounds play while the world stands still.
    if (gpAudio) {
        // Stays 0 when no preset is called MixMenu.
        uint32_t menuMix = 0;
        for (const AudioMixPreset& preset : gpAudio->GetPresets())
            if (std::strcmp(preset.name, "MixMenu") == 0)
                menuMix = preset.mask;
        gpAudio->SetClientMuteMask(menuMix);
    }
    if (gpTimer) {
        const float speed = gpTimer->GetGameSpeed();
        // A speed of 0 is not saved, so freezing a world that already stands still keeps the last
        // running speed for Unfreeze.
        if (speed != 0.0f && speed != savedGameSpeed)
            savedGameSpeed = speed;
        gpTimer->SetGameSpeed(0.0f);
    }
    // The glow pause dims the frozen world, unless the post effects are off; with the render
    // service's HDR request its block stays off.
    if (freezeTransition == 0.0f && !(gpPostFX && gpPostFX->IsDisabled()))
        glow.blockOn = !(gpRender && (gpRender->flags & GSRender::kFlagHdrRequested));
    StartFreezeTransition();
    OnFrozen();
}

void GameModeWorld::OnFrozen()
{
    if (hudMovie)
        hudMovie->GotoLabel("gps", "/", true);
    if (gpFlash)
        gpFlash->GetCursor().shown = 0;
    freezeCompleted = 1;
}

// Undoes Freeze but leaves the frozen flag to its callers, who clear it themselves.
// UpdateFreezeTransition goes by that flag to choose the direction of the fade.
void GameModeWorld::Unfreeze(bool unfreeze)
{
    if (!unfreeze)
        return;
    if (gpWeather)
        gpWeather->SetClockEnabled(true);
    // With an exit requested, the world stays stopped and muted rather than starting up again on
    // its way out.
    if (!IsExitRequested()) {
        if (gpTimer)
            gpTimer->SetGameSpeed(savedGameSpeed);
        if (gpAudio)
            gpAudio->SetClientMuteMask(gpAudio->GetModeMask(GetModeId()));
    }
    StartFreezeTransition();
    if (gpFlash)
        gpFlash->GetCursor().shown = 1;
}

void GameModeWorld::UpdateFreezeTransition()
{
    if (freezeTransition == 0.0f) {
        // The glow block is switched off one update after the fade back has ended, so the final
        // values still get their turn.
        if (!frozen && glow.endFlag) {
            glow.blockOn = false;
            glow.endFlag = false;
        }
        return;
    }
    // Each value moves from its start to its target as the time runs out.
    const float u = freezeTransition / kFreezeTransition;
    // u falls from 1 to 0. For a start of 0 and a target of 0.99, u of 0.25 gives (0 - 0.99) *
    // 0.25 + 0.99, or 0.7425.
    auto towards = [u](float start, float target) { return (start - target) * u + target; };
    if (frozen) {
        glow.amount = std::clamp(towards(0.0f, 0.99f), 0.0f, 1.0f);
        glow.mode = 3;
        glow.strength = 1.0f;
        glow.parameters[0] = 1.0f;
        glow.parameters[1] = towards(0.0f, 1.0f);
    } else {
        // Fading back starts from the current value, not from a fixed one, so it continues from
        // wherever the freeze got to. The steps therefore compound: an amount of 0.8 at u of 0.5
        // becomes 0.4, and the next step starts from 0.4.
        glow.amount = towards(glow.amount, 0.0f);
        if (glow.mode == 0)
            glow.mode = 1;
        const float strength = towards(glow.strength, 1.0f);
        // A strength of zero or less is not stored; the earlier value stays.
        if (strength > 0.0f)
            glow.strength = strength;
        glow.parameters[0] = towards(glow.parameters[0], 1.0f);
        glow.parameters[1] = towards(glow.parameters[1], 0.0f);
    }
    // Freeze sets the game speed to 0, so the fade is timed by the system delta instead of the
    // game's. Without a timer the fade stands still.
    const float systemDelta = gpTimer ? gpTimer->GetSystemDelta() : 0.0f;
    freezeTransition = std::max(0.0f, freezeTransition - systemDelta);
    // Raised only at the end of a fade back, since a frozen world needs its glow to stay.
    if (freezeTransition == 0.0f && !frozen)
        glow.endFlag = true;
}

// Showing the HUD also ends a freeze and pins the HUD, which keeps UpdateHudToggle from freezing
// again until ShowHud(false) is called.
void GameModeWorld::ShowHud(bool show)
{
    if (show) {
        // Must be tested before frozen is cleared further down, or the clock, speed and sounds
        // would stay stopped.
        if (frozen)
            Unfreeze(true);
        if (hudMovie) {
            hudMovie->GotoLabel("hud", "/", false);
            const char* menus = hudMovie->HasSprite("/menus") ? "/menus" : hudMovie->HasSprite("/menu") ? "/menu" : nullptr;
            if (menus) {
                FlashSpriteRef sprite;
                // The menu and help sprites are hidden only if the menu sprite can be fetched and
                // has bit 0 of its flags set.
                if (hudMovie->GetSprite(menus, sprite) && !sprite.IsEmpty() && (sprite.Sprite()->flags & 1u)) {
                    hudMovie->ShowSprite(menus, false);
                    hudMovie->ShowSprite("/help", false);
                }
            }
        }
        if (FlashPlayer* gauges = gpFlash ? gpFlash->GetLoadedMovie("GAUGES") : nullptr)
            gauges->GotoLabel("on", "/", true);
        frozen = 0;
        hudPinned = 1;
    } else {
        hudPinned = 0;
    }
}

// Spreads a car change over several updates. The first saves the place, removes the old car and
// turns drawing off; the next spawns the new car; once kSwitchSettleSteps has counted down,
// drawing comes back. The blocks stand in reverse order, so a step does not run in the same update
// as the one that asked for it.
void GameModeWorld::UpdateCarSwitch()
{
    WorldCarSwitchState& s = gWorldCarSwitch;
    if (s.delay > 0)
        --s.delay;
    if (s.respawnRequested && s.delay == 0) {
        s.respawnRequested = false;
        RespawnSwitchedCar();
        s.inProgress = true;
        s.delay = kSwitchSettleSteps;
    } else if (s.inProgress && s.delay == 0) {
        SetDrawing(true);
        world.flags |= MngWorld::kFlagDraw;
        // A delay of 1 makes a switch request that is already waiting start in the next update and
        // not in this one.
        s.delay = 1;
        s.inProgress = false;
    }
    if (s.delay == 0 && s.switchRequested) {
        s.switchRequested = false;
        // The request is already cleared at this point, so an id that does not exist is dropped
        // and not tried again.
        if (gWorldCarExists(s.carId)) {
            UNIMPLEMENTED();
            CarState* car = gpScenaric && gpScenaric->localPlayer.carState ? gpScenaric->localPlayer.carState : playerCar;
            if (car) {
                PhysicsLock lock;
                const Matrix44 at = car->physicsVehicle ? car->physicsVehicle->GetWorldMatrix() : car->motion.worldTransform;
                // The old car is gone when the new one is spawned, so its place has to be kept in
                // the switch state.
                std::memcpy(s.savedTransform, at.Data(), sizeof s.savedTransform);
            }
            // The same car stays as it is: a respawn would only put a twin beside it.
            const bool sameCar = car && car->carId == s.carId;
            if (car && !sameCar) {
                // Saved so that the new car stays under the same cinematic control as the old one.
                respawnControl = car->physicsVehicle ? car->physicsVehicle->driving.cinematicControl : 0;
                RemovePlayerCar();
            }
            playerCar = sameCar ? playerCar : nullptr;
            playerVehicle = sameCar ? playerVehicle : nullptr;
            UNIMPLEMENTED();
            if (!sameCar) {
                s.respawnRequested = true;
                s.delay = 1;
                SetDrawing(false);
                world.flags &= ~MngWorld::kFlagDraw;
            }
        }
    }
}

// Puts the requested car at the saved place and brings over the settings tied to the old one. If
// the spawn fails, the career's slot keeps its old car id.
void GameModeWorld::RespawnSwitchedCar()
{
    WorldCarSwitchState& s = gWorldCarSwitch;
    Matrix44 at;
    std::memcpy(at.Data(), s.savedTransform, sizeof s.savedTransform);
    if (!SpawnPlayerCar(at, s.carId, -1))
        return;
    if (playerVehicle)
        playerVehicle->driving.cinematicControl = respawnControl;
    if (gpPlayerData)
        gpPlayerData->ApplyControlOptions();
    WorldCopySeatSettings();
    // The new car wears its own default paint.
    colourIndex = -1;
    colourValues[1] = -1;
    if (playerCar && playerCar->display)
        playerCar->display->SetAppearance(playerCar->carId, 0, colourValues[0], -1, -1, nullptr, nullptr, nullptr, nullptr);
    if (hudMovie)
        hudMovie->SetVariableString("/:PaintName", "");
    // The career's slot follows the switch, so the next world mode's Start chooses this car too.
    if (GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr)
        slot->SetCarId(uint32_t(s.carId));
}

// Credits the distance since the last call to the driver, the statistics and the current slot.
// From a mark of 12000 to an odometer of 12500 that is 500 * 0.001, or 0.5 km.
void GameModeWorld::UpdateOdometer()
{
    if (!playerVehicle)
        return;
    // The vehicle's odometer counts metres; the career counts kilometres.
    const float km = (playerVehicle->odometer - odometerMark) * 0.001f;
    // Moved before the checks, so distance driven without player data is not credited later, and
    // an odometer that has dropped costs a single call.
    odometerMark = playerVehicle->odometer;
    if (!(km > 0.0f) || !gpPlayerData)
        return;
    if (PlayerSave* save = gpPlayerData->GetSave()) {
        save->GetDriver().AddKm(km);
        save->GetStatistics().AddDistance(km);
    }
    if (GarageSlot* slot = gpPlayerData->GetCurrentCarSlot())
        slot->extraFloat += km;
}

void GameModeWorld::MarkPlayerCarRoad()
{
    const CarState* car = gpCarState && gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    // The current career's record is its own, published read-only for the readers.
    auto* record = const_cast<SavedRoadDiscovery*>(SavedRoadDiscovery::Current());
    if (!car || !record)
        return;
    const GameRoadLocation& at = car->location;
    // The span along the road is passed as well as the road's id, so the record can note the part
    // the car is on.
    record->MarkCurrentRoad(at.flags, uint32_t(at.id), at.AlongFrom(), at.AlongTo());
}

void GameModeWorld::CheckDistanceAutosave()
{
    // A full kilometre must have passed: with a mark of 12.3 the save comes at 13.3.
    if (!playerCar || float(playerCar->motion.odometerKm) < autosaveMark + 1.0f)
        return;
    if (gpPlayerData) {
        // A timed mission would also take result state 5 here, but no mission record holds
        // such a state (the README's "What it does not do yet").
        gpPlayerData->RequestSave(2);
        if (PlayerSave* save = gpPlayerData->GetSave())
            save->GetAchievements().Evaluate(2);
    }
    // Takes the present reading instead of adding 1, so a jump of several kilometres causes one
    // save and not a series.
    autosaveMark = float(playerCar->motion.odometerKm);
}

void GameModeWorld::SaveUnlessRace()
{
    if (!gpPlayerData)
        return;
    // A mission's multi or club race keeps its save for the race's end.
    if (GetModeId() == GM_MISSION && mechanism &&
        (mechanism->GetGameType() == GameMechanism::kGameMulti || mechanism->GetGameType() == GameMechanism::kGameClub))
        return;
    gpPlayerData->RequestSave(1);
}

void GameModeWorld::GroundPlayerCar()
{
    if (!playerCar || !gpPhysics)
        return;
    // A car with physics stands where its vehicle was last placed, which the read-back
    // shows only from the next frame on.
    Matrix44 placed = playerCar->physicsVehicle ? playerCar->physicsVehicle->GetWorldMatrix()
                                                : playerCar->motion.worldTransform;
    const float height = gpPhysics->GetGroundHeightAt(placed.row[3].x, placed.row[3].z);
    // The negated test also catches a height that is not a number. Without ground under it the car
    // stays where it is.
    if (!(height > -1e30f))
        return;
    // Set half a unit above the ground found, so that the car does not start inside it.
    placed.row[3].y = height + 0.5f;
    PlacePlayerCar(placed);
}

bool GameModeWorld::TeleportPlayer(const Vec4& point)
{
    // The car keeps its present orientation and only the position row is replaced.
    Matrix44 target = playerVehicle ? playerVehicle->GetWorldMatrix()
                                    : playerCar ? playerCar->motion.worldTransform : Matrix44{};
    target.row[3] = Vec4{point.x, point.y, point.z, 1.0f};
    return TeleportPlayerTo(target);
}

bool GameModeWorld::TeleportPlayerTo(const Matrix44& transform)
{
    if (!playerCar)
        return false;
    const Vec4& p = transform.row[3];
    // The streaming and the start matrix move before the car does, so the world is already told
    // where the car will be.
    if (gpWorld) {
        const Vec4 stream{p.x, 0.0f, p.z, 1.0f};
        gpWorld->SetStreamPosition(&stream);
        gpWorld->SetStartMatrix(transform);
    }
    if (playerVehicle) {
        PhysicsLock lock;
        // With a physics vehicle the move has to be made under the lock; without one, the stored
        // transform is all there is to change.
        playerVehicle->Teleport(transform, true);
    } else {
        playerCar->motion.worldTransform = transform;
    }
    LOG_INFO("Debug: teleported local-player car to (%.1f, %.1f, %.1f)\n", double(p.x), double(p.y), double(p.z));
    return true;
}

void GameModeWorld::Stop()
{
    GameModeWorldBase::Stop();
    // The player's car stays parked for the next world mode; it is released when the
    // program ends or the outro demo follows (the car-state service tears down what is left
    // at its own release). The mode that follows is the engine's active one: a request makes
    // it active at once, while this mode still runs to its end.
    if (CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : playerCar) {
        // Both cases mean that no further world mode will take the car over, so it is removed
        // instead of parked.
        const bool exiting = gpEngineInstance && (gpEngineInstance->IsExitRequested() ||
                                                  gpEngineInstance->GetActiveGameMode() == GM_OUTRO_DEMO);
        if (exiting) {
            RemovePlayerCar();
        } else {
            // The driver goes back to the bank even though the car stays; the next mode's Start
            // seats a new one.
            UnseatDriver(*car);
            if (car->physicsVehicle) {
                PhysicsLock lock;
                car->physicsVehicle->stateByte = kVehicleParked;
            }
        }
        if (gpCarDisplay && gpCarDisplay->reflectionVehicle)
            gpCarDisplay->SetReflectionVehicle(nullptr);
    }
    // The flag is cleared by hand because Unfreeze does not do it.
    if (frozen) {
        frozen = 0;
        Unfreeze(true);
    }
    // No more updates will finish the fade, so the glow is switched off directly.
    glow.blockOn = false;
}

void GameModeWorld::Release()
{
    // Two steps of the release are still open and say so.
    UNIMPLEMENTED();
    GameModeWorldBase::Release();
    if (mechanism) {
        // Stopped before it is deleted, in the same order as in SetMechanism.
        mechanism->Stop();
        delete mechanism;
        mechanism = nullptr;
    }
    // The actors' copy would otherwise point at the deleted mechanism.
    actors.mechanism = nullptr;
    UNIMPLEMENTED();
}

// True means the message is dealt with. A mode derived from this one handles its own codes first
// and passes the rest here.
bool GameModeWorld::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    switch (message) {
    case FlashCode("afok"):
        SaveUnlessRace();
        return true;
    case FlashCode("pain"):
        OnPain();
        return true;
    case FlashCode("skip"):
        // Stops the AI service's current cinematic with the AI service.
        return true;
    case FlashCode("paou"):
        // Cleared before Unfreeze, so that the next transition step fades the glow out and not in.
        frozen = 0;
        freezeCompleted = 0;
        Unfreeze(true);
        return true;
    default:
        return false;
    }
}

void GameModeWorld::OnStreamEvent()
{
    GameModeWorldBase::OnStreamEvent();
    hudChallenge.OnStreamEvent();
}
