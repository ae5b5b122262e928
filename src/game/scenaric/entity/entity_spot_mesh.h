#pragma once
// The spot marker mesh ("SPTM"): the model the spot code spawns on a spot of the island,
// with two trigger volumes around it. In free ride it tells the world mode's mechanism when
// the player's car is inside (message 4, every frame), leaves (7) or the mesh goes while the
// car is inside (9).

#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_volume.h"

#include <cstdint>

class EntitySpotMesh : public EntityActor {
public:
    static constexpr int32_t kMessageInside = 4;
    static constexpr int32_t kMessageLeft = 7;
    static constexpr int32_t kMessageGone = 9;

    const char* GetTypeName() const override { return "SpotMesh"; }
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    // The actor payload, then the spot kind and variant (kept in the record).
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    // Once the spot code set the spot: volume A the (25, 5, 25) ellipsoid at the spot's
    // position; volume B the same for challenge spots (kind 7), else the spot's footprint box.
    void SetupVolumes(const Vec4& position, const Matrix44& footprint);
    // Only in free ride: the world mode's current mechanism gets the message.
    void NotifyMechanism(int32_t message);

    int32_t SpotKind() const;
    int32_t SpotVariant() const;

    // The 8-byte spot selector in the record (kind, variant).
    const uint8_t* selector = nullptr;
    EntityVolume volumeA;
    EntityVolume volumeB;
    // The world spot record (64 bytes) and the placement record the mesh was spawned for.
    const uint8_t* spotData = nullptr;
    const void* spotRecord = nullptr;
    bool inside = false;
};
