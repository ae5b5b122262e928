#pragma once
// MngZone ("ZONE"): the scenario entities that mark areas of the world, trigger volumes and
// zones, in two lists of 256 that other code scans; the mode's release destroys those made
// from a template.

#include "game_system.h"

#include <cstdint>

class EntityVolume;
class EntityZone;

class MngZone : public Manager {
public:
    static constexpr int32_t kMaxEntries = 256;

    MngZone();
    ~MngZone() override;

    const char* GetName() const override { return "ZONE"; }
    void Release() override;

    // Beyond 256 an entity is not listed.
    void AddVolume(EntityVolume* volume);
    void AddZone(EntityZone* zone);
    // The first equal entry takes the list's last one; nothing when absent.
    void RemoveVolume(EntityVolume* volume);
    void RemoveZone(EntityZone* zone);

    int32_t volumeCount = 0;
    int32_t zoneCount = 0;
    EntityVolume* volumes[kMaxEntries] = {};
    EntityZone* zones[kMaxEntries] = {};
    void* end = nullptr;
};

inline MngZone* gpMngZone = nullptr;
