#pragma once
// The trigger volume ("VELU"): a unit shape (plane square, sphere, box, cylinder or cone)
// placed by its world-to-local matrix, which answers whether a point (or the segment from a
// point to a second one, for the plane) lies in it. And the zone ("ZONE"), two lists of
// entity references that group volumes. Both are filed with the zone manager rather than the
// live entity list.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

class EntityVolume : public Entity {
public:
    enum Shape : uint32_t {
        kShapePlane = 0,
        kShapeSphere = 1,
        kShapeBox = 2,
        kShapeCylinder = 3,
        kShapeCone = 4,
        kShapeConeAlt = 5,
    };

    const char* GetTypeName() const override { return "Volume"; }
    // The base instantiation, then the world matrix is the inverse of the record's shape matrix.
    void Instantiate() override;
    void Deactivate() override {}
    void ReadSerialized(RecordCursor& cursor) override;
    void SetTransformAndNode(const Matrix44& matrix, bool absolute) override;
    void SetPositionAndNode(const Vec4& position, bool absolute) override;
    void CopyTo(Entity& copy) const override;

    // Whether the point lies in the shape; the plane needs the second point and answers
    // whether the segment between them crosses its square.
    bool Contains(const Vec4& point, const Vec4* second) const;
    // The shape test on points already in the shape's unit space.
    static bool ContainsLocal(uint32_t shape, const Vec4& point, const Vec4* second);

    // The tested world-to-local matrix, the record's one (kept as read), the shape.
    Matrix44 worldToLocal;
    Matrix44 recordMatrix;
    uint32_t shape = kShapePlane;
};

class EntityZone : public Entity {
public:
    const char* GetTypeName() const override { return "Zone"; }
    // Node and sound as the base; every key of both lists becomes its entity in place.
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override {}
    void ReadSerialized(RecordCursor& cursor) override;
    // The lists stay with the template (templateEntity).
    void CopyTo(Entity& copy) const override { Entity::CopyTo(copy); }

    // The two reference lists (a u32 count, then the slots) in the record; a copy reads them
    // through its template.
    uint8_t* listA = nullptr;
    uint8_t* listB = nullptr;
    const EntityZone* Lists() const
    {
        const auto* source = dynamic_cast<const EntityZone*>(templateEntity);
        return source ? source : this;
    }
};
