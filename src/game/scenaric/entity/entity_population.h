#pragma once
// The scenario entities that people the sea and the sky: the aircraft and boat models, the
// paths they fly and the routes they sail (the scenario banks' loader reads their records;
// tests build them in memory), and the identity bone palette that freshly spawned actor and
// pedestrian instances start from.

#include "game/scenaric/entity/entity.h"

#include <cstdint>
#include <vector>

class AudioSampleData;
class EntityCinematic;
class RenderInstance;

// 256 identity matrices, built on first use and shared by every caller.
const Matrix44* ScenaricIdentityBonePalette();
constexpr uint32_t kScenaricIdentityBones = 256;

// A point of a path or route: the point entity (its world matrix holds the position in the
// fourth row and the half-extents of a box in the first three), its kind and, for routes,
// the wait time in seconds.
struct EntityPathPoint {
    Entity* point = nullptr;
    int32_t kind = 0;
    float wait = 0.0f;
};

// An aircraft model ('AIRC').
class EntityAircraft : public Entity {
public:
    EntityAircraft();
    Entity* Clone() const override { return new EntityAircraft(*this); }
    // Puts the model at the entity's matrix into the scene.
    bool Draw(RenderScene* scene) override;
    // 0 keeps the default materials, n > 0 selects variant n - 1.
    void SelectMaterialVariant(int32_t n) { selectedVariant = n; }

    int32_t modelGroup = 0;
    int32_t variantCount = 0;
    int32_t selectedVariant = 0;
    RenderInstance* instance = nullptr;
};

// A flight path ('ACPA'): point kinds 0 plain, 1 random (in the point's box), 2 cinematic
// trigger, 3 cinematic resume.
class EntityAircraftPath : public Entity {
public:
    static constexpr uint32_t kType = 0x41435041; // 'ACPA'
    EntityAircraftPath();
    Entity* Clone() const override { return new EntityAircraftPath(*this); }

    std::vector<EntityPathPoint> points;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float speedA = 0.0f, speedB = 0.0f;
    EntityCinematic* cinematic = nullptr;
    const AudioSampleData* trackSample = nullptr;
    const AudioSampleData* airborneSample = nullptr;
};

// A boat model ('BOAT'): its hull, its horn and the wake foam it draws in the map screen.
class EntityBoat : public Entity {
public:
    EntityBoat();
    Entity* Clone() const override { return new EntityBoat(*this); }
    // The hull at the entity's matrix, and the wake foam when its flag is set.
    bool Draw(RenderScene* scene) override;

    int32_t modelGroup = 0;
    RenderInstance* hull = nullptr;
    RenderInstance* wakeFoamModel = nullptr;
    const AudioSampleData* hornSample = nullptr;
    bool wakeFoam = false;
};

// A boat route ('BOPA'): point kinds 0 plain, 1 stop, 2 reverse.
class EntityBoatPath : public Entity {
public:
    static constexpr uint32_t kType = 0x424F5041; // 'BOPA'
    EntityBoatPath();
    Entity* Clone() const override { return new EntityBoatPath(*this); }

    std::vector<EntityPathPoint> points;
    int32_t modelGroup = 0;
    float spacingMin = 0.0f, spacingMax = 0.0f;
    float cruiseSpeed = 0.0f;
    uint8_t closed = 0;
};
