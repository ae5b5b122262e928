#include "game/scenaric/local_player.h"

#include "core/logger.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

namespace {

// The scenario service's copy of the local player's vehicle follows the car (null without
// one); only the service's own local player keeps it.
void KeepPlayerVehicle(const LocalPlayer* player, const CarState* car)
{
    if (gpScenaric && &gpScenaric->localPlayer == player)
        gpScenaric->playerVehicle = car ? car->physicsVehicle : nullptr;
}

} // namespace

void LocalPlayerInfringementCheck::OnPlayerCarUpdate(CarState* car, float delta)
{
    if (car)
        car->infringement.Update(car, delta);
}

void LocalPlayer::SetCarState(CarState* car)
{
    KeepPlayerVehicle(this, car);
    if (car == carState || !gpCarState)
        return;
    if (carState) {
        gpCarState->RemoveEventListener(carState, this);
        gpCarState->SetSlotUserData(carState, nullptr);
    }
    carState = car;
    if (car) {
        gpCarState->AddEventListener(car, this, nullptr);
        gpCarState->SetSlotUserData(car, &infringementCheck);
    }
}

void LocalPlayer::OnCarStateUpdate(CarState* car, float, void*)
{
    // The car-state service tells its listeners every frame: every event is the car's.
    if (car)
        lastPosition = car->GetPosition();
    // A respawn gives the car a new vehicle.
    if (car && car == carState)
        KeepPlayerVehicle(this, car);
}

void ReleaseLocalPlayerCar(bool outro)
{
    if (!gpScenaric)
        return;
    LocalPlayer& player = gpScenaric->GetLocalPlayer();
    CarState* car = player.carState;
    if (!car)
        return;
    if (EntityDriver* driver = car->driver) {
        ScenaricAvatarBank* avatars = gpScenaric->avatarBank;
        if (outro) {
            if (driver->showCount > 0)
                --driver->showCount;
            driver->SetEnvironmentMap(false, nullptr);
        }
        car->DetachDriver();
        if (avatars)
            avatars->ReleaseAvatar(driver);
    }
    if (car->physicsVehicle) {
        PhysicsLock lock;
        car->physicsVehicle->drivingControl = nullptr;
    }
    // Unbound first: the listener and the slot user leave the car before its slot is freed.
    player.SetCarState(nullptr);
    if (gpCarState)
        gpCarState->Release(car, false, false);
    LOG_DEBUG("The local player's car is released%s\n", outro ? " (outro)" : "");
}
