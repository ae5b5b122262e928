#include "game/scenaric/local_player.h"

#include "core/logger.h"

void LocalPlayerInfringementCheck::OnPlayerCarUpdate(CarState*, float)
{
    // The infringement state of the police comes with the police.
    UNIMPLEMENTED_ONCE();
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
