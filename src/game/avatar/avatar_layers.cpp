/*
 * Keeps a linked list of layers for each avatar in one map keyed by the avatar's address, and
 * walks that list in order of attachment for each event. The pose, heel and look-at layers choose
 * an animation from gender, clothes or cursor and send it through PlayAnimationEntity to the
 * player the hook returns. The helmet layer plays nothing: it sets the avatar's helmet flag and
 * places the helmet on the head bone. Forget has to run before an avatar's address is reused, or a
 * new avatar there would find the old list.
 */
#include "game/avatar/avatar_layers.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "flash/gs_flash.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "render/animation/anim_set.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

struct AvlAvatarState {
    AvatarLayer* first = nullptr;
};

std::unordered_map<const EntityAvatar*, AvlAvatarState>& AvlStates()
{
    static std::unordered_map<const EntityAvatar*, AvlAvatarState> states;
    return states;
}

// Looks up without inserting, unlike the operator[] in Attach, so asking about an avatar without
// layers adds no entry to the map.
AvlAvatarState* AvlFind(const EntityAvatar* avatar)
{
    auto& states = AvlStates();
    const auto it = states.find(avatar);
    return it == states.end() ? nullptr : &it->second;
}

constexpr int32_t kAvlLayerMode = 4;

} // namespace

AvatarLayerHooks& GetAvatarLayerHooks()
{
    static AvatarLayerHooks hooks;
    return hooks;
}

bool PlayAnimationEntity(AvatarLayerPlayer* player, AvatarAnimation animation, int32_t layerId, int32_t animationId,
                         const float (*pairs)[2], int32_t pairCount)
{
    if (!player || !animation)
        return false;
    std::vector<AnimEntry> entries;
    if (animation->animation) {
        AnimEntry entry;
        entry.clip = &animation->animation;
        entries.push_back(entry);
    } else if (const auto* set = static_cast<const AnimSet*>(animation->animationState)) {
        set->CollectEntries(entries);
    } else {
        return false; // no set
    }
    // Pairs match entries by index, so they are applied before entries without a clip are dropped:
    // with no clip in entry 1, pair 2 still reaches entry 2. Surplus pairs are ignored, and
    // entries beyond the pairs keep their weight and phase.
    for (int32_t i = 0; pairs && i < pairCount && size_t(i) < entries.size(); ++i) {
        entries[size_t(i)].weight = pairs[i][0];
        entries[size_t(i)].phase = pairs[i][1];
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const AnimEntry& e) { return !e.clip || !*e.clip; }),
                  entries.end());
    if (entries.empty())
        return false;
    // The sets carry no layer id of their own: a negative one becomes 0.
    if (layerId < 0)
        layerId = 0;
    player->Play(layerId, animationId, entries.data(), int32_t(entries.size()));
    return true;
}

// The derived part is already destroyed here, so the virtual Detach reached through the list is
// the base one, which only clears entity. A layer whose animation must be reset on the player has
// to be detached before it is destroyed.
AvatarLayer::~AvatarLayer()
{
    AvatarLayers::Detach(*this);
}

AvatarLayerPlayer* AvatarLayer::Player() const
{
    const auto hook = GetAvatarLayerHooks().player;
    return entity && hook ? hook(*entity) : nullptr;
}

// ---- pose

void AvatarPoseLayer::Attach(EntityAvatar* avatar)
{
    entity = avatar;
    ChoosePose();
}

void AvatarPoseLayer::Detach()
{
    // The reset has to come before entity is cleared, because Player() finds the player through
    // entity.
    if (AvatarLayerPlayer* p = Player())
        p->ResetLayer(kPlayerLayer);
    currentPose = kNoPose;
    std::fill(std::begin(poses), std::end(poses), nullptr);
    entity = nullptr;
    closeUp = 0;
}

// Starts the remembered pose again on the new skeleton. It calls PlayPose directly because SetPose
// would ignore a pose that is already current.
void AvatarPoseLayer::OnSkeletonBound()
{
    if (currentPose != kNoPose && poses[currentPose])
        PlayPose(currentPose);
}

void AvatarPoseLayer::Enable()
{
    enabled = true;
    ChoosePose();
}

void AvatarPoseLayer::Disable()
{
    if (AvatarLayerPlayer* p = Player())
        p->ResetLayer(kPlayerLayer);
    // Forgetting the pose lets the next Enable play it again; otherwise SetPose would see the same
    // number and do nothing.
    currentPose = kNoPose;
    enabled = false;
}

// poses[0] decides for the whole normal group and poses[3] for the close-up pair: while it is
// null, the current pose stays. A woman in set 0 gets pose 1, in set 1 pose 2, and with closeUp 1
// pose 4. An unknown gender (-1) is treated as a man.
void AvatarPoseLayer::ChoosePose()
{
    if (!entity)
        return;
    const bool woman = AvatarGender(*entity) == 1;
    if (closeUp == 0 && poses[0])
        SetPose(AvatarWornSet(*entity) == 1 ? 2 : (woman ? 1 : 0));
    else if (closeUp == 1 && poses[3])
        SetPose(woman ? 4 : 3);
}

// Ignoring the current pose keeps a Refresh from restarting its animation. kNoPose is 5, equal to
// kPoses, so it fails the range test and never indexes poses.
void AvatarPoseLayer::SetPose(int32_t n)
{
    if (n != currentPose && n >= 0 && n < kPoses)
        PlayPose(n);
}

void AvatarPoseLayer::PlayPose(int32_t n)
{
    AvatarLayerPlayer* p = Player();
    if (p) {
        p->SetLayerMode(kPlayerLayer, kAvlLayerMode, 1.0f);
        if (PlayAnimationEntity(p, poses[n], -1, n))
            LOG_DEBUG("Avatar pose %d plays on layer %d\n", n, kPlayerLayer);
    }
    // Recorded even when there is no player, so that OnSkeletonBound can start the pose once a
    // skeleton is there.
    currentPose = n;
}

// ---- heel

void AvatarHeelLayer::Attach(EntityAvatar* avatar)
{
    entity = avatar;
    UpdateHeel();
}

void AvatarHeelLayer::Detach()
{
    if (AvatarLayerPlayer* p = Player())
        p->ResetLayer(kPlayerLayer);
    entity = nullptr;
}

void AvatarHeelLayer::Enable()
{
    enabled = true;
    UpdateHeel();
}

void AvatarHeelLayer::Disable()
{
    if (AvatarLayerPlayer* p = Player())
        p->ResetLayer(kPlayerLayer);
    enabled = false;
}

// Looks up the clothe in slot 6 (shoes) of the worn set and plays the heel animation when its size
// is 1. Every other case, such as no shoes found or no heel animation, resets the layer, so
// changing to flat shoes removes the foot pose at the next Refresh.
void AvatarHeelLayer::UpdateHeel()
{
    if (!enabled || !entity)
        return;
    AvatarLayerPlayer* p = Player();
    const PooledAvatarEntry* e = entity->renderObject;
    const int32_t set = AvatarWornSet(*entity);
    const AvatarClothePart* shoes = nullptr;
    if (gpAvatar && e && set >= 0 && set < AvatarConfiguration::kSets)
        shoes = gpAvatar->FindClothe(e->clotheIds[set][6]);
    if (shoes && shoes->size == 1 && heel) {
        if (p) {
            p->SetLayerMode(kPlayerLayer, kAvlLayerMode, 1.0f);
            PlayAnimationEntity(p, heel, kPlayerLayer, kAnimationId);
        }
    } else if (p) {
        p->ResetLayer(kPlayerLayer);
    }
}

// ---- look at

float AvatarLookAtLayer::targetHorizontal = 0.0f;
float AvatarLookAtLayer::targetVertical = 0.0f;

void AvatarLookAtLayer::Attach(EntityAvatar* avatar)
{
    entity = avatar;
    // Before the first Update the weights are still 0, so this starts the animations without
    // visible effect; Update raises the weights to 1.
    if (enabled)
        ApplyLook();
}

void AvatarLookAtLayer::Detach()
{
    if (AvatarLayerPlayer* p = Player()) {
        p->ResetLayer(kHorizontalLayer);
        p->ResetLayer(kVerticalLayer);
    }
    horizontalWeight = horizontalTime = verticalWeight = verticalTime = horizontal = vertical = 0.0f;
    horizontalAnimation = verticalAnimation = nullptr;
    entity = nullptr;
}

// A dt of 0 leaves the smoothed position where it is, so this only takes up a new cursor target
// and plays both animations again.
void AvatarLookAtLayer::Refresh()
{
    if (enabled)
        Update(0.0f);
}

void AvatarLookAtLayer::Enable()
{
    enabled = true;
    ApplyLook();
}

void AvatarLookAtLayer::Disable()
{
    if (AvatarLayerPlayer* p = Player()) {
        p->ResetLayer(kHorizontalLayer);
        p->ResetLayer(kVerticalLayer);
    }
    enabled = false;
}

void AvatarLookAtLayer::Update(float dt)
{
    if (gpFlash) {
        const FlashCursor& cursor = gpFlash->GetCursor();
        // The window 0.21 <= 1 - y <= 0.71, compared on y itself so that its edges stay inside.
        const float x = cursor.x, y = cursor.y;
        if (cursor.shown && x >= 0.29f && x <= 0.99f && y >= 0.29f && y <= 0.79f) {
            // Both axes map the window to -1..1, with the vertical one flipped: y = 0.29 gives 1,
            // 0.54 gives 0 and 0.79 gives -1. For x, 0.64 is the middle: 0.35 * 2.857 - 1 = 0.
            // Outside the window the last targets stay, so the look does not jump back.
            targetVertical = (0.79f - y) * 4.0f - 1.0f;
            targetHorizontal = (x - 0.29f) * 2.8571427f - 1.0f;
        }
    }
    // Moves a share of dt * 5 of the remaining distance: with dt = 0.02 that is a tenth of the
    // gap, and at 0.2 the target is reached in one step.
    horizontal += (targetHorizontal - horizontal) * dt * 5.0f;
    vertical += (targetVertical - vertical) * dt * 5.0f;
    // Turns -1..1 into an animation phase of 0..1, so looking straight ahead (0) is phase 0.5. The
    // limit keeps the phase just below 1: a position of 1 gives 0.9995.
    horizontalTime = std::min(kMaxTime, (horizontal + 1.0f) * 0.5f);
    verticalTime = std::min(kMaxTime, (vertical + 1.0f) * 0.5f);
    horizontalWeight = verticalWeight = 1.0f;
    ApplyLook();
}

// Each pair holds weight and phase for the first entry of the animation. The weight also goes to
// the player layer, and each direction has its own layer, so a missing animation leaves the other
// one working.
void AvatarLookAtLayer::ApplyLook()
{
    AvatarLayerPlayer* p = Player();
    if (!p)
        return;
    if (horizontalAnimation) {
        const float pair[1][2] = {{horizontalWeight, horizontalTime}};
        p->SetLayerMode(kHorizontalLayer, kAvlLayerMode, horizontalWeight);
        PlayAnimationEntity(p, horizontalAnimation, kHorizontalLayer, 0, pair, 1);
    }
    if (verticalAnimation) {
        const float pair[1][2] = {{verticalWeight, verticalTime}};
        p->SetLayerMode(kVerticalLayer, kAvlLayerMode, verticalWeight);
        PlayAnimationEntity(p, verticalAnimation, kVerticalLayer, 1, pair, 1);
    }
}

// ---- helmet

void AvatarHelmetLayer::Detach()
{
    // The layer keeps the entity: only the helmet goes.
    if (entity)
        AvatarLayers::SetHelmetVisible(*entity, false);
}

void AvatarHelmetLayer::Update(float)
{
    if (entity)
        AvatarLayers::SetHelmetVisible(*entity, AvatarWornSet(*entity) == 1);
}

// Runs for a disabled layer too, and needs the head matrix of the current frame. The bone matrix
// is in model space, so it is combined with the avatar's world transform before it goes to clothe
// slot 8, the helmet.
void AvatarHelmetLayer::AfterAnimation()
{
    AvatarLayerPlayer* p = Player();
    if (!p || !entity || !entity->renderObject)
        return;
    const int32_t bone = p->FindBone(kHeadBoneKey);
    Matrix44 head;
    if (!p->GetBoneMatrix(head, bone))
        return;
    Matrix44 world;
    entity->GetWorldTransform(world);
    entity->renderObject->clothes[8].SetWorldMatrix(MatrixMultiply(head, world));
}

// ---- the avatar's list

namespace AvatarLayers {

void Attach(EntityAvatar& avatar, AvatarLayer& layer)
{
    // Taking the layer out of its old list first keeps it from being in two lists, or twice in
    // one, which would make a loop or cut a list short.
    Detach(layer);
    AvlAvatarState& state = AvlStates()[&avatar];
    AvatarLayer** link = &state.first;
    while (*link)
        link = &(*link)->next;
    *link = &layer;
    layer.next = nullptr;
    layer.Attach(&avatar);
}

// Searches the lists of all avatars instead of trusting layer.entity, which the helmet layer keeps
// after its Detach. The layer is unlinked before its own Detach runs, and the walk ends at once
// because next is now null.
void Detach(AvatarLayer& layer)
{
    for (auto& [avatar, state] : AvlStates())
        for (AvatarLayer** link = &state.first; *link; link = &(*link)->next)
            if (*link == &layer) {
                *link = layer.next;
                layer.next = nullptr;
                layer.Detach();
                return;
            }
}

AvatarLayer* First(const EntityAvatar& avatar)
{
    const AvlAvatarState* state = AvlFind(&avatar);
    return state ? state->first : nullptr;
}

// next is read after the call, here and in the other walks, so a layer that detaches itself inside
// its callback ends the walk before the layers behind it.
void Refresh(EntityAvatar& avatar)
{
    for (AvatarLayer* l = First(avatar); l; l = l->next)
        l->Refresh();
}

void Update(EntityAvatar& avatar, float dt)
{
    for (AvatarLayer* l = First(avatar); l; l = l->next)
        if (l->IsEnabled())
            l->Update(dt);
}

void AfterAnimation(EntityAvatar& avatar)
{
    for (AvatarLayer* l = First(avatar); l; l = l->next)
        l->AfterAnimation();
}

void OnSkeletonBound(EntityAvatar& avatar)
{
    for (AvatarLayer* l = First(avatar); l; l = l->next)
        l->OnSkeletonBound();
}

bool IsHelmetVisible(const EntityAvatar& avatar)
{
    return avatar.wearHelmet;
}

void SetHelmetVisible(EntityAvatar& avatar, bool visible)
{
    avatar.wearHelmet = visible;
}

int32_t DisplayCount(const EntityAvatar& avatar)
{
    return avatar.showCount;
}

void RaiseDisplay(EntityAvatar& avatar)
{
    ++avatar.showCount;
}

void LowerDisplay(EntityAvatar& avatar)
{
    // The count stops at 0, so a surplus LowerDisplay does not have to be balanced by a later
    // RaiseDisplay.
    if (avatar.showCount > 0)
        --avatar.showCount;
}

void Forget(const EntityAvatar& avatar)
{
    AvlAvatarState* state = AvlFind(&avatar);
    if (!state)
        return;
    // Only the links are cut; the layers' Detach is not called, so the player and the helmet flag
    // stay as they are. next is read before it is cleared, and the erase comes last because state
    // points into the map.
    for (AvatarLayer* l = state->first; l;) {
        AvatarLayer* next = l->next;
        l->next = nullptr;
        l = next;
    }
    AvlStates().erase(&avatar);
}

} // namespace AvatarLayers

// Any gender in the body's record other than 0 or 1 also counts as unknown, so callers can compare
// the result with 0 and 1 directly.
int32_t AvatarGender(const EntityAvatar& avatar)
{
    const PooledAvatarEntry* e = avatar.renderObject;
    const AvatarDBEntry* body = e ? e->body.GetRecord() : nullptr;
    return body && (body->gender == 0 || body->gender == 1) ? body->gender : -1;
}

int32_t AvatarWornSet(const EntityAvatar& avatar)
{
    return avatar.renderObject ? avatar.renderObject->wornSet : PooledAvatarEntry::kWornNone;
}
