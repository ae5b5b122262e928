#pragma once
// The current game's list of drivers, as the player labels read it, and the fixed-light query
// of the running scene game mode. The list comes with the game mechanisms; until then the
// pointer stays null.

#include "core/logger.h"

#include <cstdint>
#include <string>
#include <vector>

class VehicleBase;

struct GameDriverEntry {
    std::string name;
    VehicleBase* vehicle = nullptr;
};

struct GameDriverList {
    std::vector<GameDriverEntry> lists[2];
    int32_t current = 0; // which list the running mode selected
    VehicleBase* localVehicle = nullptr;

    const std::vector<GameDriverEntry>& GetCurrent() const { return lists[current & 1]; }
};

inline GameDriverList* gpGameDriverList = nullptr;

// Whether the running scene game mode lights with the fixed light: it is an indoor scene
// (false without a scene mode; game/gm_scene.cpp).
bool GameModeSceneHasFixedLight();
