/*
 * Runs a timed drive in a car picked beforehand and leads the player out of it again. The choices
 * wait in gTestCarSettings, which must be filled before Init lends the car to the garage. Start
 * then seats the passenger and places the car, and each update with a HUD movie steps the
 * countdown, which calls Quit when the time has run out. Stop gives back the passenger before the
 * base class lets go of the car, and Release ends the loan and clears the car away.
 */
#include "game/gm_test_car.h"

#include "ai/gs_ai.h"
#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/mng_flash_localize.h"
#include "game/mng_hud.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/spots.h"
#include "game/shop/shop_logic.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "player_data/gs_player_data.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/saved_garage.h"
#include "render/camera/gs_camera.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TestCarSettings gTestCarSettings;

namespace {

// The seat text of the car's row (null when the row or its seat field is missing).
const char* TestCarRowSeatText(int32_t carId, bool* rowExists)
{
    // A negative id must not reach the lookup, where the cast to unsigned would turn -1 into
    // 4294967295.
    const uint8_t* car = gpDatabase && carId >= 0 ? gpDatabase->FindCar(uint32_t(carId)) : nullptr;
    *rowExists = car != nullptr;
    return car ? gpDatabase->Layout(kDbCarPhysicsData).Text(car, CarField::seat) : nullptr;
}

TestCarSeatTextFunction gTestCarSeatText = &TestCarRowSeatText;

// The text of the pause menu's quit line.
constexpr uint64_t kPauseQuitText = 60573567;

const uint8_t* TestCarCurrentSpot()
{
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
}

} // namespace

void SetTestCarSeatTextFunction(TestCarSeatTextFunction function)
{
    // Passing null puts the database lookup back.
    gTestCarSeatText = function ? function : &TestCarRowSeatText;
}

bool TestCarTakesPassenger(int32_t carId, bool rowExists, const char* seatText)
{
    if (carId >= GMTestCar::kFirstBikeId && carId <= GMTestCar::kLastBikeId)
        return false;
    if (!rowExists || !seatText || !seatText[0])
        return false;
    // Only the first character counts: "2" takes a passenger, while "12" is refused just like "1".
    return seatText[0] != '1' && seatText[0] != '3';
}

GMTestCar::GMTestCar() : GameModeWorld(kWorldOptions) {}

GMTestCar::~GMTestCar()
{
    // Unfreeze leaves the game speed alone once an exit is requested, so a drive that ends while
    // frozen would otherwise hand a speed of 0 to whatever runs next.
    if (gpTimer)
        gpTimer->SetGameSpeed(1.0f);
}

// Only records the choice. Init reads it later, and the duration and the passenger's configuration
// keep their earlier values.
void GMTestCar::SetCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    gTestCarSettings.carId = carId;
    gTestCarSettings.colour = colour;
    gTestCarSettings.rim = rim;
    gTestCarSettings.interior = interior;
}

bool GMTestCar::Init(EngineInstance* instance)
{
    // The ocean's display switch is on for the drive (the ocean draws whenever it exists).
    const TestCarSettings& s = gTestCarSettings;
    // The try-out car is the career's current car for the time of the drive.
    if (gpGarage && s.carId >= 0)
        gpGarage->PutTestCar(uint32_t(s.carId), s.colour, s.rim, s.interior);
    if (gpStreamingManager) {
        gpStreamingManager->drawSectors = true;
        gpStreamingManager->drawAreas = true;
        gpStreamingManager->drawLevelTerrain = true;
    }
    return GameModeWorld::Init(instance);
}

void GMTestCar::Start()
{
    // The world streams around the place the car will stand.
    actors.SetStreamStart(MngActor::kSpawnSpot);
    GameModeWorld::Start();
    // GameModeWorld::Start may take over, spawn or clear the local player's car, so the passenger
    // is seated after it.
    SeatPassenger();
    Matrix44 start;
    actors.SpawnPlayer(start, MngActor::kSpawnSpot, true);
    // A negative start marks a countdown that has not begun. UpdateCountdown sets both ends of it
    // on its first step with the time sprite present, so loading takes nothing off the drive.
    countdownStart = -1.0f;
    if (playerVehicle && playerVehicle->IsHeld()) {
        // Held over ground that has not streamed in yet: let it go at once.
        PhysicsLock lock;
        playerVehicle->holdRequest = 2;
    }
    if (gpAI) {
        gpAI->pool.copDensity = 1.0f;
        gpAI->pool.copDensityOverride = false;
        gpAI->copManager.scoringOption = true;
        gpAI->copManager.roadBlocksAllowed = true;
        // Stop leaves this at 1, so a second drive has to clear it again.
        gpAI->copsDisabled = 0;
    }
}

void GMTestCar::SeatPassenger()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !gpScenaric->avatarBank)
        return;
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    // The career's current slot decides which car is judged; the id of the car in the world is the
    // fallback when there is no valid slot.
    const int32_t carId = slot && slot->IsValid() ? int32_t(slot->GetCarId()) : int32_t(car->carId);
    bool rowExists = false;
    const char* seats = gTestCarSeatText(carId, &rowExists);
    if (!TestCarTakesPassenger(carId, rowExists, seats))
        return;
    EntityAvatar* avatar = gpScenaric->avatarBank->AcquireAvatar(ScenaricAvatarBank::kAnyKey, kPassengerKind);
    if (!avatar)
        return;
    avatar->ApplyConfiguration(gTestCarSettings.passenger, false, false);
    // Stored before the seating, so that ReleasePassenger can return the avatar to the bank
    // whatever the seating does.
    passenger = avatar;
    gpScenaric->SeatPassenger(car, dynamic_cast<EntityAvatarPassenger*>(avatar));
}

void GMTestCar::ReleasePassenger()
{
    if (!passenger)
        return;
    // The avatar leaves its seat before it goes back to the bank, so the bank does not get one
    // that still sits in a car.
    if (gpScenaric) {
        CarState* car = gpScenaric->localPlayer.carState;
        if (car)
            gpScenaric->UnseatPassenger(car, dynamic_cast<EntityAvatarPassenger*>(passenger));
        if (gpScenaric->avatarBank)
            gpScenaric->avatarBank->ReleaseAvatar(passenger);
    }
    passenger = nullptr;
}

void GMTestCar::Update(float delta, float time)
{
    GameModeWorld::Update(delta, time);
    FlashPlayer* movie = gpHud ? gpHud->GetHudMovie() : nullptr;
    if (!movie)
        return;
    UpdateCountdown(movie, delta, time);
}

void GMTestCar::UpdateCountdown(FlashPlayer* movie, float delta, float time)
{
    movie->ShowSprite("/HUD/time");
    movie->ShowSprite("/test");
    if (!movie->HasSprite("/HUD/time"))
        return;
    if (countdownStart < 0.0f) {
        countdownEnd = time + gTestCarSettings.duration;
        countdownStart = time;
    }
    // Clamped at zero so that the last update shows 00 and not a negative time. With 75.5 seconds
    // left the fields read 01, 15 and 50, the last from 7550 % 100.
    const float remaining = std::max(0.0f, countdownEnd - time);
    const int32_t seconds = int32_t(remaining);
    movie->SetVariableFormat("/:Min", "%02d", seconds / 60);
    movie->SetVariableFormat("/:Sec", "%02d", seconds % 60);
    movie->SetVariableFormat("/:Cent", "%02d", int32_t(remaining * 100.0f) % 100);
    // While the HUD is hidden the end moves on by the update's delta and the time limit is not
    // tested. Past the end, Quit is called on each update, so a call that returned early for a
    // pending jail is tried again.
    if (IsHudHidden())
        countdownEnd += delta;
    else if (time > countdownEnd)
        Quit();
    // GameModeWorld::Update does not make these three calls itself, so the mode makes them here.
    MarkPlayerCarRoad();
    UpdateOdometer();
    CheckDistanceAutosave();
}

bool GMTestCar::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    FlashPlayer* hud = gpHud ? gpHud->GetHudMovie() : nullptr;
    switch (message) {
    case FlashCode("sbdd"):
        if (hud && gpMngFlashLocalize) {
            hud->SetVariableString("/:cur_gm", "test");
            hud->SetVariableInt("/:IsRestart", 0);
            gpMngFlashLocalize->SetVariableFromDB(hud, "/:PauseQuit", kPauseQuitText, nullptr);
        }
        return false;
    case FlashCode("quit"):
        Quit();
        return true;
    // The pause menu closes with this message whether the player resumes or leaves, and /:WhereTo
    // tells which. After Quit the message still goes on to the base class, which ends the freeze;
    // an exit request made by then keeps Unfreeze from restoring speed and sound.
    case FlashCode("paou"):
        if (hud) {
            char whereTo[8] = {};
            hud->GetVariableText("/:WhereTo", whereTo, sizeof whereTo);
            if (std::strncmp(whereTo, "quit", 4) == 0)
                Quit();
        }
        break;
    default:
        break;
    }
    return GameModeWorld::OnFlashMessage(message, movie);
}

void GMTestCar::Quit()
{
    if (gpAI && gpAI->copManager.jailPending)
        return;
    if (const uint8_t* spot = TestCarCurrentSpot()) {
        SpotData::Enter(spot, true);
        return;
    }
    Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_SHOP);
}

void GMTestCar::Stop()
{
    // Must come before the base Stop, which may remove the player's car, while the passenger is
    // unseated through that car.
    ReleasePassenger();
    if (gpAI) {
        gpAI->copsDisabled = 1;
        gpAI->copManager.enabled = false;
        gpAI->pool.DisableCops();
    }
    GameModeWorld::Stop();
}

void GMTestCar::Release()
{
    GameModeWorld::Release();
    // The owned current car comes back.
    if (gpGarage)
        gpGarage->ReleaseTemporaryCar();
    if (!gpScenaric || !gpScenaric->localPlayer.carState)
        return;
    // The try-out car goes as a shop takes the player's car out of the world.
    ShopLogic::RemovePlayerCar();
    // The mode's own pointers would otherwise still name the car that has just been removed.
    SetPlayerCar(nullptr, nullptr);
}
