#pragma once
// What the player's driving input hands a physics vehicle each step (written under the
// physics lock, read by the physics thread at its next step), and the gearbox state and
// steering dead zone the input reads back.

#include <cstdint>

struct VehicleDrivingInputs {
    // Written by the driving input.
    float throttle = 0.0f;
    float brake = 0.0f;
    float steering = 0.0f; // positive to the left
    float handbrake = 0.0f; // 0 to 1
    float lean = 0.0f;
    float clutch = 0.0f;
    uint8_t modeByte = 0; // the world mode's own answer (false in the world base)
    bool launchHold = false;
    bool launchPress = false; // only ever set here; the vehicle clears it
    bool cameraLookBack = false;
    bool backView = false;
    bool horn = false;
    bool lights = false;
    uint8_t menuState = 0;
    int32_t gearSelection = 1; // 0 reverse, 1 neutral, 2 to 8 first to seventh
    bool pendingGearUp = false;
    bool pendingGearDown = false;
    // The driver turns the key: the player's control hands it to the engine at its next step
    // (the request stays with the engine until a reset clears it), then clears it.
    bool pendingIgnition = false;

    // The gearbox state and the vehicle's own values the input reads.
    int32_t gear = 1;
    int32_t gearCount = 6;
    bool shifting = false;
    int32_t transmissionMode = 0;
    float steeringDeadZone = 0.0f;
    uint8_t cinematicControl = 0; // non-zero while a cinematic drives the car
    void* drivingControl = nullptr;

    void SetPedals(float newThrottle, float newBrake, float newSteering)
    {
        throttle = newThrottle;
        brake = newBrake;
        steering = newSteering;
    }
    void SetHandbrake(float value) { handbrake = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
};
