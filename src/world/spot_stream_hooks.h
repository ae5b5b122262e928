#pragma once
// What the spot stream asks of the player's records above it. Unset: there is no garage, and a
// house spot plays no gate cinematic.

#include <cstdint>

struct SpotStreamHooks {
    // Whether the player's garage owns the house of a spot key, in `owned`; false without a
    // garage.
    bool (*ownsHouse)(uint64_t houseKey, bool* owned) = nullptr;
};
extern SpotStreamHooks gSpotStreamHooks;
