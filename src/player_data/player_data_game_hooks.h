#pragma once
// What the player-data service asks of the game above it: the scenario service fills the
// first table, the options screen the second, each while it exists; each field says what the
// service does while it is unset.

#include <cstdint>

class PhysicsVehicle;
struct AvatarConfiguration;

struct PlayerDataGameHooks {
    // The local player's car: its physics vehicle and database car id (negative: none); false
    // without a car. Unset: no car, the control options wait for one.
    bool (*playerCar)(PhysicsVehicle** vehicle, int32_t* carId) = nullptr;
    // Dresses the player's driver in a configuration; false without a driver. Unset: none.
    bool (*dressPlayerDriver)(const AvatarConfiguration& configuration) = nullptr;
    // The speed unit changed: the HUD shows the speed in it. Unset: nothing follows.
    void (*speedUnitChanged)() = nullptr;
};

struct PlayerDataOptionsHooks {
    // Switches the interface to a language at once (a profile saved in another language).
    // Unset: the interface keeps its language.
    void (*switchLanguage)(const char* code) = nullptr;
};

extern PlayerDataGameHooks gPlayerDataGameHooks;
extern PlayerDataOptionsHooks gPlayerDataOptionsHooks;
