#pragma once
// What the renderer's managers ask of the running game: whether the running scene lights with
// the fixed light, and the drivers whose labels the player sees. The game fills the table while
// its scene mode exists; each field says what the renderer sees while it is unset.

#include "core/vec4.h"

#include <cstddef>
#include <vector>

// The drivers of the running mode's current list, as the player labels read them once a frame.
struct RenderLabelDrivers {
    struct Driver {
        const char* name = "";     // ends in a zero
        size_t nameSize = 0;
        bool hasVehicle = false;
        bool local = false;        // the local player's own vehicle
        Vec4 position{};           // the driver's place in the vehicle
        float alpha = 1.0f;        // the vehicle's fade
    };
    Vec4 localPosition{};
    std::vector<Driver> drivers;
};

struct RenderGameSource {
    // Whether the running scene mode lights with the fixed light (an indoor scene); unset: no.
    bool (*sceneHasFixedLight)() = nullptr;
    // The current drivers and the local vehicle's place; unset (or no list, or no local
    // vehicle): false, no labels.
    bool (*labelDrivers)(RenderLabelDrivers& out) = nullptr;
};

RenderGameSource& GetRenderGameSource();
