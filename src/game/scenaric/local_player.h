#pragma once
// The local player as the scenario service keeps it: the car state of the player's car,
// whose events it follows to know the car's last position, and the police check of the
// player's driving that the car's slot runs.

#include "core/vec4.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"

#include <cstdint>

class LocalPlayerInfringementCheck : public CarStateSlotUser {
public:
    // The police record's evaluation of the player's driving.
    void OnPlayerCarUpdate(CarState* car, float delta) override;
};

class LocalPlayer : public CarStateEventListener {
public:
    LocalPlayer() = default;
    LocalPlayer(const LocalPlayer&) = delete;
    LocalPlayer& operator=(const LocalPlayer&) = delete;
    // The car loses this listener.
    ~LocalPlayer() override { SetCarState(nullptr); }
    // Nothing when unchanged or without the car-state service: the old car loses this
    // listener and its slot user, the new one gets both.
    void SetCarState(CarState* car);
    // The car's position at its last event.
    void OnCarStateUpdate(CarState* car, float delta, void* userData) override;

    LocalPlayerInfringementCheck infringementCheck;
    int32_t policeValue = -1;
    uint64_t policeKey = 0;
    CarState* carState = nullptr;
    Vec4 lastPosition{0.0f, 0.0f, 0.0f, 1.0f};
    // The player holds the world's stream position itself (a cinematic's end then leaves the
    // world manager's override off).
    uint8_t streamOverride = 0;
};

// Takes the local player's car out of the world: its driver avatar unseated and given back to
// the scenario avatar bank, its driving control cleared, the car state released at once and
// the local player bound to no car. The outro also lets go of the driver's hold and gives it
// the static environment map. Nothing without a car.
void ReleaseLocalPlayerCar(bool outro);
