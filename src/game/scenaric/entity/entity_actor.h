#pragma once
// The actor: the entity with a visible model (props, buildings, barriers, traffic lights,
// aircraft, boats, characters). It pushes its transform into its model, samples the world's
// light for it, plays its animation on its skeleton, follows its physics bodies part by part
// and drops onto the ground while a cinematic asks it to. And the race start countdown's data
// entity, which only carries path references.

#include "game/scenaric/entity/entity.h"
#include "render/animation/anim_player.h"
#include "render/animation/anim_state_ref.h"
#include "render/model_instance.h"

#include <cstdint>

class AnimClip;
class AnimSkeleton;

class EntityActor : public Entity {
public:
    EntityActor();
    ~EntityActor() override;

    bool OnCinematicMessage(const CinematicMessage& message) override;
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;
    const char* GetTypeName() const override { return "Actor"; }
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Register(MngActor* actorManager) override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void SetTransform(const Matrix44& matrix, bool absolute) override;
    void SetPosition(const Vec4& position, bool absolute) override;
    void SetTransformAndNode(const Matrix44& matrix, bool absolute) override;
    void SetPositionAndNode(const Vec4& position, bool absolute) override;
    void CopyTo(Entity& copy) const override;
    void OnOriginShift() override;
    ModelInstance* GetModelInstance() override { return &model; }
    void SetModelColor(uint32_t argb) override;
    void MarkLightingCurrent() override { lightingCurrent = 1; }
    bool IsInSectorCell(const EntitySectorGrid& grid, uint32_t sectorCell) const override;
    int32_t ApplyPhysicsPose(const PhysicsObjectInstance& bodies) override;
    bool ReloadModel() override;

    // Slots 34 to 37.
    virtual AnimPlayer* GetAnimPlayer() { return &animPlayer; }
    virtual void UpdateLightVariant();
    virtual void UpdateLighting(RenderScene* scene);
    virtual void PushTransformToModel();

    bool IsAnimationBound() const { return animationBound; }

    uint8_t animateThisFrame = 1;
    float accumulatedTime = 0.0f;
    // The seconds the last advance of the animation player took (observed by the avatar bank's
    // throttle and by tests).
    float lastAdvance = -1.0f;
    ModelInstance model;
    AnimStateRef animationRef;
    const AnimClip* animation = nullptr;
    uint32_t skeletonKeyCount = 0;
    const uint8_t* skeletonKeys = nullptr;
    const AnimSkeleton* skeleton = nullptr;
    AnimPlayer animPlayer;
    uint32_t spareWord = 1;
    uint32_t variant = 0;
    uint8_t lightingCurrent = 0;
    uint8_t groundSnap = 0;
    uint8_t groundSnapUsesPhysics = 1;

protected:
    void SetAnimationBound(bool bound) { animationBound = bound; }

private:
    // The palette the model's instances draw with.
    void SetModelPalette(const Matrix44* palette);
    // The model's description (files and references) without its instances.
    void CopyModelFrom(const EntityActor& from);
    bool animationBound = false;
};

// The race start countdown's data ("321G"): a word, a list of path references and two path
// references, all in the record.
class Entity321Go : public Entity {
public:
    const char* GetTypeName() const override { return "321GoData"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    uint32_t word = 0;
    uint8_t* pathList = nullptr;
    uint8_t* pathA = nullptr;
    uint8_t* pathB = nullptr;
};
