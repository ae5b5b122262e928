#pragma once
// A cloth flag of the scenario banks ("FLAG", "SCFlag"): a cloth of the cloth service hung at
// the entity's place, sized by the record, pinned along its pole side and blown by the wind.
// The cloth service draws it.

#include "game/scenaric/entity/entity.h"

#include <cstdint>

class ClothInstance;
struct Material;

class EntityFlag : public Entity {
public:
    // Pin modes.
    static constexpr uint32_t kPinPole = 0;
    static constexpr uint32_t kPinPoleAndTop = 1;
    static constexpr uint32_t kPinBothSides = 2;

    const char* GetTypeName() const override { return "SCFlag"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Register(MngActor* actorManager) override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    // The cloth service draws the flag.
    bool Draw(RenderScene*) override { return true; }
    void ReadSerialized(RecordCursor& cursor) override;
    void SetTransform(const Matrix44& matrix, bool absolute) override;
    void CopyTo(Entity& copy) const override;

    // The grid of a flag of that size: 8 along the longer side, at least 3 along the other.
    static void GridFor(float width, float height, int32_t* columns, int32_t* rows);
    // Marks the pinned vertices of a built cloth.
    static void PinVertices(ClothInstance& cloth, uint32_t mode, bool wholeEdges);

    float size[4] = {};
    float clothParameters[4] = {};
    // The R references in the record: the flag material first, then the extra ones.
    uint8_t* references = nullptr;
    uint32_t referenceCount = 0;
    Material* material = nullptr;
    ClothInstance* cloth = nullptr;
    uint32_t pinMode = 0;
    bool pinWholeEdges = false;
};
