#pragma once
// The least of the scenario's area entities that the zone manager keeps: trigger volumes
// ("VELU") and zones ("ZONE"), each with its record and its template reference (set for
// entities made from a template, which the mode's release destroys).

#include <cstdint>

class ScenarioAreaEntity {
public:
    virtual ~ScenarioAreaEntity() = default;

    const void* record = nullptr;
    const void* templateRef = nullptr;
};

class EntityVolume : public ScenarioAreaEntity {};
class EntityZone : public ScenarioAreaEntity {};
