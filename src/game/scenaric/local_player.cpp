#include "game/scenaric/local_player.h"

#include "core/logger.h"
#include "game/vehicle/car_state.h"

void LocalPlayerInfringementCheck::OnPlayerCarUpdate(CarState* car, float delta)
{
    if (car)
        car->infringement.Update(car, delta);
}

void LocalPlayer::SetCarState(CarState* car)
{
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
        lastPosition = car->position;
}
