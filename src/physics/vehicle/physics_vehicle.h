#pragma once
// The physics vehicle's state as the vehicle effects read it (refreshed every physics step,
// read under the physics lock): its body, playback and creation flags, drive state, wheel
// count and the per-wheel spin value behind the spin excess. The vehicle model itself lives
// here as it arrives.

#include "physics/vehicle/vehicle_driving_inputs.h"

#include <cstdint>

class PhysicsVehicle {
public:
    static constexpr int32_t kMaxWheels = 4;

    int32_t GetWheelCount() const { return wheelCount; }
    // 2 (v - 0.5) for a wheel whose stored spin value v exceeds 0.5, else 0 (and 0 for a wheel
    // outside 0 to 3 or beyond the wheel count).
    float GetWheelSpinExcess(int32_t wheel) const
    {
        if (wheel < 0 || wheel >= kMaxWheels || wheel >= wheelCount)
            return 0.0f;
        const float v = wheelSpin[wheel];
        return v > 0.5f ? 2.0f * (v - 0.5f) : 0.0f;
    }

    void* body = nullptr;           // null while the vehicle has no body
    uint8_t playbackMode = 0;
    uint8_t replayFlag = 0;         // from the creation parameters
    uint8_t secondCreationFlag = 0;
    uint8_t driveState = 0;         // 1 selects the engine smoke
    int32_t wheelCount = 4;
    float wheelSpin[kMaxWheels] = {};
    VehicleDrivingInputs driving;
};
