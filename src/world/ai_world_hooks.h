#pragma once
// What the AI service above asks of the world: the night lights of the world's lighting, and
// the residency, origin and camera the pool culls with. The world service fills both tables
// while it is installed and empties them at its release.

#include "core/vec4.h"

// What the AI's car signals ask. Unset: the world's night lights count as off.
struct AiWorldHooks {
    // Whether the world's lighting has the cars' night lights on.
    bool (*nightLightsOn)() = nullptr;
};
extern AiWorldHooks gAiWorldHooks;

// What the AI pool asks. Unset: every sector is resident, the world's origin is 0 and there is
// no camera.
struct AiPoolWorldHooks {
    bool (*sectorResident)(const Vec4& position) = nullptr;
    Vec4 (*originPoint)() = nullptr;
    // The active camera's position; false without one.
    bool (*cameraPosition)(Vec4* out) = nullptr;
};
extern AiPoolWorldHooks gAiPoolWorldHooks;
