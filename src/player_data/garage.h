#pragma once
// The player's garage as far as the world's spots ask it: its 640 slots, each belonging to
// a house by key (0 for none). The player data service owns it and sets the pointer.

#include "game/vehicle/car_desc.h"

#include <cstdint>

// One slot of the garage: the description of the car it holds (empty when it holds none).
class GarageSlot : public CarDesc {};

class Garage {
public:
    static constexpr uint32_t kSlots = 640;

    // Whether any slot belongs to the house with that key.
    bool OwnsHouse(uint64_t key) const
    {
        if (!key)
            return false;
        for (uint64_t house : houseKeys)
            if (house == key)
                return true;
        return false;
    }

    uint64_t houseKeys[kSlots] = {};
};

// The player's garage; null without player data.
inline Garage* gpGarage = nullptr;
