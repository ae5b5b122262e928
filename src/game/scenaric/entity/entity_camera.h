#pragma once
// The cameras scenario banks place. A fixed camera ("_CAM" and "CACI", one class) gives its
// position and orientation by its transform and adds a field of view and an aspect ratio:
// scenes with a fixed view look it up by name and point a game camera at it. A positional
// camera ("POCA") is only references: a path, up to eleven entities, one entity of the
// bank's second table and a count.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

class Camera;

class EntityCamera : public Entity {
public:
    const char* GetTypeName() const override { return "Camera"; }
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    // Points the camera at this one's view: from the translation row along the third axis
    // row, the second axis row up, the record's field of view fitted to its aspect.
    void PointCamera(Camera& camera) const;

    float fieldOfView = 0.0f; // radians
    float aspectRatio = 0.0f; // width / height
};

class EntityPosCam : public Entity {
public:
    static constexpr uint32_t kEntitySlots = 11;

    const char* GetTypeName() const override { return "PosCam"; }
    // The entity slots in the given bank first, the path, then the second-table entity; the
    // base's node and sound are not resolved.
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    // The second-table entity (null until resolved or without one).
    void* SecondaryEntity() const;

    uint8_t* pathSlot = nullptr;
    // Slots 1 to 11 at indices 0 to 10 (slot 4 stays empty from version 22 on, slot 11
    // takes its place).
    uint8_t* entitySlots[kEntitySlots] = {};
    uint8_t* secondarySlot = nullptr;
    int32_t count = 1;
};
