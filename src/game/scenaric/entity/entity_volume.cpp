/*
 * Places trigger volumes and zones from their records and answers whether a point lies in a
 * volume. The test runs in the space of the unit shape: Contains carries the points through
 * worldToLocal and ContainsLocal compares them with fixed bounds, so moving a volume only means
 * recomputing that matrix. ReadSerialized takes the matrix from the record, and the two setters
 * keep it in step with the entity's placement. A zone is only data here: its lists stay in the
 * record, where ResolveReferences turns the keys into pointers.
 */
#include "game/scenaric/entity/entity_volume.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"

#include <cmath>
#include <cstring>

namespace {

Vec4 VolumeLocalPoint(const Vec4& p, const Matrix44& m)
{
    return MatrixTransform({p.x, p.y, p.z, 1.0f}, m);
}

bool VolumeInUnitSquare(float x, float y)
{
    return x >= -0.5f && x <= 0.5f && y >= -0.5f && y <= 0.5f;
}

} // namespace

void EntityVolume::Instantiate()
{
    Entity::Instantiate();
    if (record)
        SetTransform(MatrixInverted(recordMatrix), true);
}

void EntityVolume::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    float m[16];
    for (float& v : m)
        v = cursor.ReadF32();
    const uint32_t kind = cursor.ReadU32();
    if (cursor.Failed())
        return;
    // The members change only after every read has succeeded, so a failed cursor leaves the
    // matrices and the shape as they were.
    std::memcpy(recordMatrix.Data(), m, sizeof m);
    worldToLocal = recordMatrix;
    shape = kind;
}

void EntityVolume::SetTransformAndNode(const Matrix44& matrix, bool absolute)
{
    Entity::SetTransformAndNode(matrix, absolute);
    worldToLocal = MatrixInverted(world);
}

void EntityVolume::SetPositionAndNode(const Vec4& position, bool absolute)
{
    Entity::SetPositionAndNode(position, absolute);
    // Inverting gives the local-to-world matrix with its rotation and scale; only the translation
    // is replaced before inverting back.
    Matrix44 placed = MatrixInverted(worldToLocal);
    placed.row[3] = {position.x, position.y, position.z, placed.row[3].w};
    worldToLocal = MatrixInverted(placed);
}

void EntityVolume::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* volume = dynamic_cast<EntityVolume*>(&copy)) {
        volume->worldToLocal = worldToLocal;
        volume->recordMatrix = recordMatrix;
        volume->shape = shape;
    }
}

bool EntityVolume::Contains(const Vec4& point, const Vec4* second) const
{
    const Vec4 a = VolumeLocalPoint(point, worldToLocal);
    if (!second)
        return ContainsLocal(shape, a, nullptr);
    const Vec4 b = VolumeLocalPoint(*second, worldToLocal);
    return ContainsLocal(shape, a, &b);
}

bool EntityVolume::ContainsLocal(uint32_t kind, const Vec4& p, const Vec4* second)
{
    switch (kind) {
    case kShapePlane: {
        if (!second)
            return false;
        const float dz = second->z - p.z;
        if (std::fabs(dz) < 1e-5f)
            return false;
        // The crossing as a fraction of the segment: from z 2 to z -2, dz is -4 and t is 0.5.
        // Outside 0 to 1 the plane lies beyond an end.
        const float t = -p.z / dz;
        if (!(t >= 0.0f && t <= 1.0f))
            return false;
        return VolumeInUnitSquare(p.x + t * (second->x - p.x), p.y + t * (second->y - p.y));
    }
    case kShapeSphere: return p.x * p.x + p.y * p.y + p.z * p.z <= 1.0f;
    case kShapeBox: return VolumeInUnitSquare(p.x, p.y) && p.z >= -0.5f && p.z <= 0.5f;
    case kShapeCylinder: return p.y >= -0.5f && p.y <= 0.5f && p.x * p.x + p.z * p.z <= 1.0f;
    case kShapeCone:
    case kShapeConeAlt: {
        // The radius shrinks along y, from 1 at -0.5 to 0 at the tip at 0.5.
        const float r = 0.5f - p.y;
        return p.y >= -0.5f && p.y <= 0.5f && p.x * p.x + p.z * p.z <= r * r;
    }
    default: return false;
    }
}

// ---- zones

void EntityZone::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    // Both lists must lie inside the record; a count that runs past it refuses the record.
    uint8_t* a = ReadRecordReferenceList(cursor);
    uint8_t* b = a ? ReadRecordReferenceList(cursor) : nullptr;
    if (!a || !b) {
        cursor.Fail();
        return;
    }
    listA = a;
    listB = b;
}

void EntityZone::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    // Must run once per record: afterwards the slots hold pointers, which a second pass would look
    // up as keys.
    for (uint8_t* list : {listA, listB}) {
        if (!list)
            continue;
        const uint32_t n = ReferenceListCount(list);
        for (uint32_t i = 0; i < n; ++i)
            ResolveSecondaryEntityReferenceIn(ReferenceListSlot(list, i), bank);
    }
}
