#pragma once
// What the environment map asks of the car displays: the car whose reflection it captures and
// the other cars near it. The car-display service fills the table while it is installed; each
// field says what the renderer sees while it is unset.

#include "core/matrix44.h"

#include <cstdint>

class RenderScene;

// The reflected car: its place, and its display vehicle when it has one.
struct RenderReflectionCar {
    Matrix44 world;
    bool hasVehicle = false;
    bool bike = false;
};

struct RenderCarSource {
    // The reflected car; unset (or none): false, nothing is captured.
    bool (*reflectionCar)(RenderReflectionCar& out) = nullptr;
    // Puts the bodies of the nearest other displayed cars (at most `count`, nearer than `reach`
    // metres to the reflected car) into a scene; unset: no other car shows.
    void (*addNearbyCars)(RenderScene* scene, uint32_t count, float reach) = nullptr;
    // Unbinds the reflected car's environment maps and forgets it; unset: nothing to forget.
    void (*releaseReflectionCar)() = nullptr;
};

RenderCarSource& GetRenderCarSource();
