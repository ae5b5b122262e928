#pragma once
// What the world asks of the scenario service above it: the vehicle the next mode starts
// from, and the world actors and spots that come and go with the level. Each field answers
// as a world without a scenario does while it is unset.

#include <cstdint>

class PhysicsVehicle;

struct WorldScenarioHooks {
    // The player's vehicle whose place the next mode starts from; null (and unset): the start
    // stays as it is (no player vehicle, or the scenario keeps its start matrix).
    PhysicsVehicle* (*startVehicle)() = nullptr;
    // The level's banks are in: the world actors load and the world spot table attaches.
    // Unset: the level has no actors.
    void (*levelLoaded)() = nullptr;
    // The level goes: the spot tables clear and the world actors unload. Unset: nothing to do.
    void (*levelUnloading)() = nullptr;
    // The scenario's shared random state, which the world's draws advance too; null (and
    // unset): the caller draws from a state of its own.
    uint32_t* (*randomState)() = nullptr;
};
extern WorldScenarioHooks gWorldScenarioHooks;
