#pragma once
// The driving control a car on show gets in place of its own: the engine revs in neutral
// with the handbrake on as the first player presses the accelerator, the horn and the back
// view follow their buttons (or the forcing bytes).

#include "physics/vehicle/physics_vehicle.h"

class ShowCasePhysControl : public PhysicsDrivingControl {
public:
    void ApplyDrivingInputs(PhysicsVehicle& vehicle) override;

    uint8_t fullThrottle = 0;
    uint8_t forceHorn = 0;
    uint8_t forceBackView = 0;
    uint8_t horn = 0; // what the last step computed
};
