#pragma once
// A pedestrian placed by a scenario ("PTDR", "Pedestrian"): an actor drawn by the pedestrian
// service from its pooled display and animator instead of its own model. Its copies take a
// display and an animator from the pools unless their behaviour word keeps them still (2).
// Cinematics show the template as the first model of a gender.

#include "game/scenaric/entity/entity_actor.h"

#include <cstdint>

struct PedestrianAnimator;
struct PedestrianDisplay;

class EntityPedestrian : public EntityActor {
public:
    static constexpr uint32_t kBehaviourStill = 2;

    ~EntityPedestrian() override;
    const char* GetTypeName() const override { return "Pedestrian"; }
    void Instantiate() override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    void DetachPhysics() override;
    AnimPlayer* GetAnimPlayer() override;
    void PushTransformToModel() override;

    PedestrianAnimator* GetAnimationObject() const { return animator; }
    void PlayAnimation(const AnimClip* const* animation);
    bool HasRenderInstance() const;

    PedestrianDisplay* display = nullptr;
    PedestrianAnimator* animator = nullptr;
    const char* text = nullptr;
    uint32_t behaviourWord = 0;
    uint32_t behaviourValue = 0;
    // The cinematics' choice: the gender (0 man, 1 woman) and the model of that gender's set.
    int32_t gender = 0;
    int32_t model = 0;

private:
    void ReturnPooled();
};
