/*
 * Loads, copies and applies two kinds of camera record. Each ReadSerialized lets the base entity
 * read first and then takes its own fields in stored order, so a field read out of turn would
 * shift all that follow. The positional camera keeps pointers to its reference slots, which
 * ResolveReferences later fills in place; SecondaryEntity has a result only after that.
 */
#include "game/scenaric/entity/entity_camera.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/camera/camera.h"

void EntityCamera::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    fieldOfView = cursor.ReadF32();
    aspectRatio = cursor.ReadF32();
}

void EntityCamera::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* camera = dynamic_cast<EntityCamera*>(&copy)) {
        camera->fieldOfView = fieldOfView;
        camera->aspectRatio = aspectRatio;
    }
}

void EntityCamera::PointCamera(Camera& camera) const
{
    const Vec4 eye = world.row[3];
    const Vec4 forward = world.row[2];
    // The target lies one forward axis beyond the eye: an eye at (10, 2, 5) with forward (0, 0, 1)
    // looks at (10, 2, 6).
    const Vec4 target{eye.x + forward.x, eye.y + forward.y, eye.z + forward.z, 1.0f};
    camera.FitFieldOfView(aspectRatio, fieldOfView);
    camera.LookAt(eye, world.row[1], target);
}

void EntityPosCam::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    const uint32_t version = ScenaricFormatVersion();
    pathSlot = ReadRecordReference(cursor);
    entitySlots[0] = ReadRecordReference(cursor);
    // Older banks store fewer references and the slots they lack stay null: version 10 fills index
    // 0 only, version 13 indices 0 and 1.
    if (version >= 11)
        entitySlots[1] = ReadRecordReference(cursor);
    if (version >= 14) {
        entitySlots[2] = ReadRecordReference(cursor);
        // From version 22 on the fourth stored reference is the eleventh slot.
        entitySlots[version >= 22 ? 10 : 3] = ReadRecordReference(cursor);
        entitySlots[4] = ReadRecordReference(cursor);
        entitySlots[5] = ReadRecordReference(cursor);
    }
    // Below version 21 the count keeps its default of 1.
    if (version >= 21) {
        for (uint32_t i = 6; i < 10; ++i)
            entitySlots[i] = ReadRecordReference(cursor);
        count = cursor.ReadI32();
    }
    secondarySlot = ReadRecordReference(cursor);
}

void EntityPosCam::ResolveReferences(ScenaricBank* bank, uint32_t)
{
    for (uint8_t* slot : entitySlots)
        ResolveEntityReferenceIn(slot, bank);
    ResolvePathReferenceIn(pathSlot, bank);
    ResolveSecondaryEntityReferenceIn(secondarySlot, bank);
}

void* EntityPosCam::SecondaryEntity() const
{
    return ResolvedReference<void>(secondarySlot);
}

void EntityPosCam::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* posCam = dynamic_cast<EntityPosCam*>(&copy)) {
        posCam->pathSlot = pathSlot;
        // The slot pointers are copied, not what they refer to, so the copy and its source share
        // the same slots.
        for (uint32_t i = 0; i < kEntitySlots; ++i)
            posCam->entitySlots[i] = entitySlots[i];
        posCam->secondarySlot = secondarySlot;
        posCam->count = count;
    }
}
