#pragma once
// The traffic light ("TRLI"): an actor whose lamp nodes "R", "O" and "G" show the state of
// its light in the AI traffic controller, or the state a cinematic forces on it with a
// "trfl:<letters>" message while it drives the light.

#include "game/scenaric/entity/entity_actor.h"

#include <cstdint>

class HierarchyNode;
struct Material;

class EntityTrafficLight : public EntityActor {
public:
    static constexpr int32_t kRed = 1;
    static constexpr int32_t kAmber = 2;
    static constexpr int32_t kGreen = 4;
    // The first layer hashcode of the lamp materials.
    static constexpr uint64_t kLampHashcode = 0xFCDAA96BDEADBEEFull;
    static constexpr uint32_t kLampParameter = 122;

    // The light's state by index (null: the AI service's).
    using StateSource = int32_t (*)(int32_t index);
    static StateSource stateSource;

    // "trfl:" messages force the lamps (answering false); others go to the actor.
    bool OnCinematicMessage(const CinematicMessage& message) override;
    const char* GetTypeName() const override { return "TraffLig"; }
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void SetIntValue(const uint8_t* data, uint32_t size) override;
    void CopyTo(Entity& copy) const override;

    // The lamp nodes of the model (null when absent); the next update applies its state.
    void FindLampNodes();
    // The lamp materials of the model's material file glow.
    void SetUpLampMaterials();
    // One material: a lamp's (first layer of the lamp hashcode) glows; false for others.
    static bool GlowLampMaterial(Material* material);

    int32_t lightIndex = 0;
    int32_t appliedState = -1;
    int32_t forcedState = 0;
    HierarchyNode* lampRed = nullptr;
    HierarchyNode* lampAmber = nullptr;
    HierarchyNode* lampGreen = nullptr;
};
