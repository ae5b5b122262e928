#pragma once
// The parked-car position ("CARP"): a database car parked at the entity's transform, an
// ordinary AI parked car or a brand showcase car, spawned when the player's car comes within
// 200 units and removed beyond 250. Game modes also find car positions by name or tag and use
// their transforms; only tag 5 makes the entity spawn a car by itself.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

class AiVehicle;

// Set by the map screenshot manager while it takes its pictures: car positions then keep
// spawning and removing without a drivable player car.
inline bool gMapScreenshotsRunning = false;

class EntityCarPlayer : public Entity {
public:
    static constexpr uint32_t kTagDatabaseCar = 5;
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindParked = 1;
    static constexpr int32_t kKindBrand = 2;
    // Squared horizontal distances: a car spawns below 200 units and goes beyond 250.
    static constexpr float kSpawnDistance2 = 40000.0f;
    static constexpr float kRemoveDistance2 = 62500.0f;

    EntityCarPlayer();

    const char* GetTypeName() const override { return "Actor"; }
    // The kind from the database car, then the record's transform and the node.
    void Instantiate() override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    // A copy's car id stays 0 until set through attribute 1.
    void CopyTo(Entity& copy) const override;
    // Index 0 the transform, index 1 the car id.
    int32_t AttributeOp(int32_t index, int32_t op, void* arg) override;

    uint32_t RecordCarId() const;
    uint32_t Tag() const;

    // The 8 record bytes: car id, tag.
    const uint8_t* data = nullptr;
    int32_t carId = 0;
    SerializedInt32 carIdAttribute{&carId};
    int32_t kind = kKindNone;
    AiVehicle* parkedVehicle = nullptr;
    bool brandCarRequested = false;

private:
    void ReleaseParked(const char* reason);
};
