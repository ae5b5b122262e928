#pragma once
// Small behaviours attached to a scenario avatar on top of its own animation: the standing
// pose chosen from clothes and gender, the high-heel foot pose, head and eyes following the
// mouse cursor, and the helmet worn on the head on a bike. Each plays its animations on its
// own layer of the avatar's skeleton animation player.
//
// The avatar keeps its layers as a singly linked list (the layer's `next`); the avatar screens
// create the layers and attach them, and the avatar's own update runs them at its fixed points:
// Refresh when the figure's clothes changed, Update for enabled layers before the skinning,
// AfterAnimation for all once the world and head matrices are set, OnSkeletonBound after a bind.

#include "game/scenaric/entity/entity_data.h"

#include <cstdint>

class EntityAvatar;
struct AnimEntry;
struct Matrix44;

// The animation player of an avatar as the layers drive it.
class AvatarLayerPlayer {
public:
    virtual ~AvatarLayerPlayer() = default;
    virtual void SetLayerMode(int32_t layerId, int32_t mode, float weight) = 0;
    virtual void Play(int32_t layerId, int32_t animationId, const AnimEntry* entries, int32_t count) = 0;
    virtual void ResetLayer(int32_t layerId) = 0;
    // The bone of that key in the bound skeleton, -1 when absent or without a skeleton.
    virtual int32_t FindBone(uint32_t key) const = 0;
    // The bone's model-space matrix; false without a skeleton.
    virtual bool GetBoneMatrix(Matrix44& out, int32_t bone) const = 0;
};

// What the layers need of an avatar beyond the entity: its animation player (null while it
// has none). The avatar service fills it with the entity's own player, present while a
// skeleton is bound; tests may put their own in place.
struct AvatarLayerHooks {
    AvatarLayerPlayer* (*player)(EntityAvatar& avatar) = nullptr;
};
AvatarLayerHooks& GetAvatarLayerHooks();

// An animation of an "ANMS" entity (an entry of its table by id).
using AvatarAnimation = const EntityAnmSet::Entry*;

// The common playing step of all layers: the entries of the animation's set (a single clip
// or its animation set), pair i given as the two values of entry i when pairs are given,
// entries without a clip dropped; a negative layer id becomes the set's (0). Nothing when no
// entry remains; true when something was played.
bool PlayAnimationEntity(AvatarLayerPlayer* player, AvatarAnimation animation, int32_t layerId, int32_t animationId,
                         const float (*pairs)[2] = nullptr, int32_t pairCount = 0);

class AvatarLayer {
public:
    AvatarLayer() = default;
    AvatarLayer(const AvatarLayer&) = delete;
    AvatarLayer& operator=(const AvatarLayer&) = delete;
    virtual ~AvatarLayer();
    virtual void Attach(EntityAvatar* avatar) { entity = avatar; }
    virtual void Detach() { entity = nullptr; }
    virtual void Refresh() {}
    virtual void OnSkeletonBound() {}
    virtual void AfterAnimation() {}
    virtual void Enable() { enabled = true; }
    virtual void Disable() { enabled = false; }
    virtual void Update(float) {}

    bool IsEnabled() const { return enabled; }

    EntityAvatar* entity = nullptr;
    AvatarLayer* next = nullptr;
    bool enabled = false;

protected:
    AvatarLayerPlayer* Player() const;
};

class AvatarPoseLayer : public AvatarLayer {
public:
    static constexpr int32_t kPoses = 5;
    static constexpr int32_t kNoPose = 5;
    static constexpr int32_t kPlayerLayer = 0;

    void Attach(EntityAvatar* avatar) override;
    void Detach() override;
    void Refresh() override { ChoosePose(); }
    void OnSkeletonBound() override;
    void Enable() override;
    void Disable() override;

    // 0 man, 1 woman, 2 in bike gear; 3 man, 4 woman close up.
    void ChoosePose();
    void SetPose(int32_t n);

    int32_t closeUp = 0;
    AvatarAnimation poses[kPoses] = {};
    int32_t currentPose = kNoPose;

private:
    void PlayPose(int32_t n);
};

class AvatarHeelLayer : public AvatarLayer {
public:
    static constexpr int32_t kPlayerLayer = 1;
    static constexpr int32_t kAnimationId = 154;

    void Attach(EntityAvatar* avatar) override;
    void Detach() override;
    void Refresh() override { UpdateHeel(); }
    void Enable() override;
    void Disable() override;
    void UpdateHeel();

    AvatarAnimation heel = nullptr;
};

class AvatarLookAtLayer : public AvatarLayer {
public:
    static constexpr int32_t kHorizontalLayer = 2;
    static constexpr int32_t kVerticalLayer = 3;
    static constexpr float kMaxTime = 0.9995f;

    void Attach(EntityAvatar* avatar) override;
    void Detach() override;
    void Refresh() override;
    void Enable() override;
    void Disable() override;
    void Update(float dt) override;
    void ApplyLook();

    // The look targets the cursor gave last, shared by all look-at layers (0 at first).
    static float targetHorizontal;
    static float targetVertical;

    float horizontalWeight = 0, horizontalTime = 0;
    float verticalWeight = 0, verticalTime = 0;
    float horizontal = 0, vertical = 0;
    AvatarAnimation horizontalAnimation = nullptr;
    AvatarAnimation verticalAnimation = nullptr;
};

class AvatarHelmetLayer : public AvatarLayer {
public:
    static constexpr uint32_t kHeadBoneKey = 0xD93741E5u;

    void Detach() override;
    void AfterAnimation() override;
    void Update(float) override;
};

namespace AvatarLayers {
// Appends the layer to the avatar's list and attaches it.
void Attach(EntityAvatar& avatar, AvatarLayer& layer);
// Removes the layer from its avatar's list and detaches it; nothing for a layer no list holds.
void Detach(AvatarLayer& layer);
// The avatar's first layer, null when none.
AvatarLayer* First(const EntityAvatar& avatar);
// Refresh for every layer of the avatar.
void Refresh(EntityAvatar& avatar);
// Update for the enabled layers (the avatar's update, before its skinning).
void Update(EntityAvatar& avatar, float dt);
// AfterAnimation for all layers (the avatar's update, after its matrices are set).
void AfterAnimation(EntityAvatar& avatar);
// OnSkeletonBound for all layers (after the avatar bound a new skeleton).
void OnSkeletonBound(EntityAvatar& avatar);

// The helmet-visible flag of the avatar, its own `wearHelmet` (the avatar shows its helmet clothe
// while it is set).
bool IsHelmetVisible(const EntityAvatar& avatar);
void SetHelmetVisible(EntityAvatar& avatar, bool visible);
// The avatar's own show count: it is drawn while the count is positive.
int32_t DisplayCount(const EntityAvatar& avatar);
void RaiseDisplay(EntityAvatar& avatar);
// Lowers a positive count.
void LowerDisplay(EntityAvatar& avatar);
// Forgets everything kept for the avatar (its layers stay attached to nothing).
void Forget(const EntityAvatar& avatar);
} // namespace AvatarLayers

// The avatar's gender from its body part (0 man, 1 woman); -1 without a body.
int32_t AvatarGender(const EntityAvatar& avatar);
// The clothe set the avatar's render object wears (3 when it was never dressed or has none).
int32_t AvatarWornSet(const EntityAvatar& avatar);
