#pragma once
// Once per update step, the player's input actions become the driving inputs of the local
// player's car: dead zones, the car or bike action set, the gear selection, the launch and
// camera inputs.

#include <cstdint>

class CarState;
struct PlayerInputConfig;
class PhysicsVehicle;

// What the step needs of the world around the car.
struct DrivingInputContext {
    const PlayerInputConfig* actions = nullptr; // the configuration's action set
    bool cameraAllowed = false; // a world mode runs, it is not frozen, the camera's view 3 is idle
    int32_t menuState = -1;     // the in-game menu's state byte, -1 without the menu
    bool modeByte = false;      // the world mode's own answer for the vehicle byte
};

// Program-wide values of the driving input.
struct DrivingInputGlobals {
    float cameraHoldTime = 0.0f;
    bool horn = false; // read by the vehicle sound
};
extern DrivingInputGlobals gDrivingInput;

// (value - deadZone) / (1 - deadZone) from the dead zone on, else 0.
float ApplyDeadZone(float value, float deadZone);

// One step for a car state and its vehicle; neutral pedals without actions or delta.
void ApplyPlayerDrivingInput(CarState& car, PhysicsVehicle& vehicle, float delta, const DrivingInputContext& context);
