#pragma once
// The physics vehicle's state as the vehicle effects read it (refreshed every physics step,
// read under the physics lock): its body, playback and creation flags, drive state, wheel
// count and the per-wheel spin value behind the spin excess. The vehicle model itself lives
// here as it arrives.

#include "core/matrix44.h"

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

    // What the cameras read.
    struct WheelInfo {
        Vec4 position;            // in vehicle space
        uint8_t side = 0;         // 1: the second side
        uint8_t rearAxle = 0;
        uint8_t contact = 0;
        Vec4 contactNormal{0, 1, 0, 0};
        float skid = 0.0f;
    };
    const WheelInfo& GetWheelInfo(int32_t n) const { return wheels[n < 0 || n >= kMaxWheels ? 0 : n]; }
    const Vec4& GetLinearVelocity() const { return linearVelocity; }
    const Vec4& GetAngularVelocity() const { return angularVelocity; }
    float GetLateralG() const { return lateralG; }
    float GetVerticalG() const { return verticalG; }
    float GetLongitudinalG() const { return longitudinalG; }
    float GetEngineSpeed() const { return engineSpeed; }

    Matrix44 transform;  // right, up, forward, position relative to the floating origin
    float speed = 0.0f;  // along the heading, metres per second
    uint8_t lookBackButton = 0;
    uint8_t changeViewButton = 0;
    uint8_t scriptedMove[3] = {}; // the camera coasts while the first two are set and the third clear
    Vec4 linearVelocity;
    Vec4 angularVelocity;
    float lateralG = 0.0f;
    float verticalG = 0.0f;
    float longitudinalG = 0.0f;
    float engineSpeed = 0.0f;    // radians per second
    float maxEngineSpeed = 0.0f;
    WheelInfo wheels[kMaxWheels];
};
