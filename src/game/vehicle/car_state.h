#pragma once
// A car state as the vehicle effects read it: kind, speed, matrices, its physics vehicle and
// its wheel records. The pool of car states and the rest of the record live here as the
// vehicles arrive.

#include "core/matrix44.h"

#include <cstdint>

class PhysicsVehicle;

// One 304-byte wheel record of a car state, as far as the effects read it.
struct CarWheelState {
    static constexpr uint8_t kInContact = 1u << 1;
    static constexpr uint8_t kOnSmokeSurface = 1u << 2; // surfaces of type 1, 2, 3 or 7

    float spin = 0.0f; // the record's first value
    uint8_t flags = 0;
    uint8_t surfaceClass = 0; // 0 none, 1 dust and gravel, 2 dust, gravel and grass
    float spinFactor = 1.0f;
    float motion[3] = {}; // A, B, C, copied from the physics wheel information
    Vec4 position;        // in the car frame
    float dustGrey = 0.5f; // grey of the wheel's surface effect
};

struct CarState {
    static constexpr int32_t kMaxWheels = 4;
    static constexpr int32_t kKindTraffic = 2;

    // RGBA with r = g = b = the wheel's dust grey and a = 1.
    Vec4 GetWheelDustColour(int32_t wheel) const
    {
        const float g = wheels[wheel].dustGrey;
        return Vec4{g, g, g, 1.0f};
    }

    int32_t kind = 0;
    float speed = 0.0f; // units per second
    Matrix44 worldMatrix; // its first three rows orient the wheel emitters
    Matrix44 bodyMatrix;  // takes wheel positions out of the car frame
    PhysicsVehicle* physicsVehicle = nullptr;
    int32_t wheelCount = 4;
    CarWheelState wheels[kMaxWheels];
};
