#pragma once
// What the world's details and lights ask of the car-state service above it: where the cars
// are, how fast they go and which show their headlights. Each field answers as a world
// without cars does while it is unset.

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cstdint>

// An occupied car slot: its position and speed (units a second).
struct WorldCarMotion {
    Vec4 position;
    float speed = 0.0f;
};

// A shown car with its headlights on: its transform, whether it is the player's, and the mean
// point of each side's headlight nodes.
struct WorldHeadlightCar {
    Matrix44 worldTransform;
    Vec4 sides[2];
    bool player = false;
};

struct WorldCarHooks {
    // The occupied car slots in slot order, at most `capacity`; unset: none.
    uint32_t (*carMotions)(WorldCarMotion* out, uint32_t capacity) = nullptr;
    // The cars whose lit headlights show, in slot order, at most `capacity`; unset: none.
    uint32_t (*headlightCars)(WorldHeadlightCar* out, uint32_t capacity) = nullptr;
};
extern WorldCarHooks gWorldCarHooks;

// At most this many cars are asked for at a time (the car slots).
constexpr uint32_t kWorldCarCapacity = 32;
