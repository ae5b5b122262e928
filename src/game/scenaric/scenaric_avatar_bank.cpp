/*
 * Hands out shared avatar copies from a small fixed set of slots and keeps them drawn and updated.
 * Acquiring looks for a held avatar to share, then copies the bank's template into a free slot;
 * releasing counts down and destroys the copy at the last reference. A slot is free exactly when
 * its avatar pointer is null, whatever its count says. Update first decides which avatars animate
 * this frame, then updates them all, so the flag is fresh when the avatar reads it.
 */
#include "game/scenaric/scenaric_avatar_bank.h"

#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/gs_render.h"

#include <algorithm>
#include <limits>
#include <utility>

ScenaricAvatarBank::~ScenaricAvatarBank()
{
    ReleaseAll();
}

void ScenaricAvatarBank::Load()
{
    LoadScenaricBank("scenarics/Avatars", "avatarsdriver", this, false);
}

uint32_t ScenaricAvatarBank::TemplateTypeOf(int32_t kind)
{
    // The player driver has no case of its own and takes the default template, as does any unknown
    // kind.
    switch (kind) {
    case EntityAvatar::kKindShopGirl: return EntityCodeOf("AVSG");
    case EntityAvatar::kKindHitchHiker: return EntityCodeOf("AVHI");
    case EntityAvatar::kKindConvoy: return EntityCodeOf("AVCO");
    case EntityAvatar::kKindTransport: return EntityCodeOf("AVTR");
    default: return EntityCodeOf("AVPL");
    }
}

ScenaricAvatarBank::Slot* ScenaricAvatarBank::SlotOf(const Entity* avatar)
{
    // The null test matters because empty slots hold null: without it a null avatar would match
    // the first free slot.
    for (Slot& slot : slots)
        if (avatar && slot.avatar == avatar)
            return &slot;
    return nullptr;
}

EntityAvatar* ScenaricAvatarBank::AcquireAvatar(uint64_t key, int32_t kind)
{
    if (kind == EntityAvatar::kKindPlayerDriver)
        for (Slot& slot : slots)
            if (slot.avatar && slot.count && slot.avatar->kind == EntityAvatar::kKindPlayerDriver) {
                // There is one player driver, whoever asks for it.
                slot.key = key;
                ++slot.count;
                return slot.avatar;
            }
    // Sharing needs a live count as well as key and kind, so a slot whose count fell to 0 through
    // DropReference is neither shared nor free.
    if (key != kAnyKey)
        for (Slot& slot : slots)
            if (slot.avatar && slot.count && slot.key == key && slot.avatar->kind == kind) {
                ++slot.count;
                return slot.avatar;
            }
    for (Slot& slot : slots) {
        if (slot.avatar)
            continue;
        const uint32_t code = TemplateTypeOf(kind);
        const Entity* source = FindEntityByType(code);
        Entity* copy = source ? EntityFactory::Dispatch(nullptr, code, nullptr, EntityFactory::kCreate) : nullptr;
        auto* avatar = dynamic_cast<EntityAvatar*>(copy);
        // The factory built something that is not an avatar, so it is destroyed here before its
        // pointer is lost.
        if (copy && !avatar)
            EntityFactory::Dispatch(copy, code, nullptr, EntityFactory::kDestroy);
        if (avatar) {
            source->CopyTo(*avatar);
            // Avatars join no actor list.
            avatar->Register(nullptr);
            avatar->Instantiate();
            avatar->SetKind(kind);
        }
        // When no copy could be made this stores a null avatar, which leaves the slot free despite
        // the count of 1.
        slot = Slot{avatar, key, 1};
        return avatar;
    }
    return nullptr;
}

EntityAvatar* ScenaricAvatarBank::AcquireConfiguredAvatar(const AvatarConfiguration& configuration, uint64_t key,
                                                          int32_t kind, bool alternativeOutfit, bool collection)
{
    EntityAvatar* avatar = AcquireAvatar(key, kind);
    // The configuration is applied to a shared avatar too, so the latest caller's outfit wins for
    // everyone holding it.
    if (avatar)
        avatar->ApplyConfiguration(kind == EntityAvatar::kKindPlayerDriver ? PlayerAvatarConfiguration() : configuration,
                                   alternativeOutfit, collection);
    return avatar;
}

void ScenaricAvatarBank::AddReference(EntityAvatar* avatar)
{
    if (Slot* slot = SlotOf(avatar))
        ++slot->count;
}

void ScenaricAvatarBank::ReleaseAvatar(EntityAvatar* avatar)
{
    Slot* slot = SlotOf(avatar);
    if (!slot)
        return;
    // A count of 0, left by DropReference, takes the deleting path below just like a count of 1.
    if (slot->count > 1) {
        --slot->count;
        return;
    }
    // The last reference: the render object goes back to the pool with the entity.
    EntityAvatar* last = slot->avatar;
    *slot = Slot{};
    // The slot is already empty here, so a lookup made during teardown no longer finds this
    // avatar.
    last->DetachPhysics();
    EntityFactory::Dispatch(last, 0, nullptr, EntityFactory::kDestroy);
}

EntityAvatar* ScenaricAvatarBank::FindDriverAvatar() const
{
    for (const Slot& slot : slots)
        if (slot.avatar && slot.count && slot.avatar->kind == EntityAvatar::kKindPlayerDriver)
            return slot.avatar;
    return nullptr;
}

void ScenaricAvatarBank::ReleaseDriver()
{
    for (Slot& slot : slots)
        if (slot.avatar && slot.avatar->kind == EntityAvatar::kKindPlayerDriver) {
            ReleaseAvatar(slot.avatar);
            return;
        }
}

void ScenaricAvatarBank::DropReference(const EntityAvatar* avatar)
{
    // The floor at 0 keeps the unsigned count from wrapping to a huge value.
    if (Slot* slot = SlotOf(avatar); slot && slot->count > 0)
        --slot->count;
}

void ScenaricAvatarBank::ReleaseAll()
{
    // The player driver's references first, then every other slot's.
    for (int pass = 0; pass < 2; ++pass)
        for (Slot& slot : slots) {
            // Pass 0 skips whatever is not the player driver, and pass 1 skips the player driver.
            if (!slot.avatar || (pass == 0) != (slot.avatar->kind == EntityAvatar::kKindPlayerDriver))
                continue;
            EntityAvatar* avatar = slot.avatar;
            // Forcing the count to 1 makes ReleaseAvatar destroy the avatar however many
            // references were out.
            slot.count = 1;
            ReleaseAvatar(avatar);
        }
}

uint32_t ScenaricAvatarBank::GetReferenceCount(const Entity* avatar) const
{
    for (const Slot& slot : slots)
        if (avatar && slot.avatar == avatar)
            return slot.count;
    return 0;
}

bool ScenaricAvatarBank::AreAvatarsReady() const
{
    for (const Slot& slot : slots)
        if (slot.avatar && !slot.avatar->IsCinematicReady())
            return false;
    return true;
}

void ScenaricAvatarBank::DrawAvatars()
{
    for (const Slot& slot : slots)
        if (slot.avatar) {
            const int32_t list = slot.avatar->GetDrawListId();
            slot.avatar->Draw(gpRender && list >= 0 ? gpRender->GetScene(uint32_t(list)) : nullptr);
        }
}

void ScenaricAvatarBank::Update(float dt, double time)
{
    ++frameCounter;
    if (updateAll) {
        for (const Slot& slot : slots)
            if (slot.avatar)
                slot.avatar->animateThisFrame = 1;
    } else {
        const AvatarViewCamera camera = GetAvatarViewCamera();
        std::pair<float, int32_t> ranked[kSlots];
        for (int32_t i = 0; i < kSlots; ++i) {
            const EntityAvatar* avatar = slots[i].avatar;
            // Empty slots get 3e38, just below the float maximum of about 3.4e38 given to avatars
            // without a measured distance. Those avatars therefore sort behind the empty slots: a
            // single one lands at rank 8, whose period of 1 animates it each frame.
            float d = 3e38f;
            if (avatar) {
                d = std::numeric_limits<float>::max();
                if (camera.valid && avatar->TypeCode() == Entity::kTypePlayerAvatar) {
                    // A relative avatar is measured against the camera in the same relative space.
                    // The squared distance is enough, since it is used just for ordering.
                    const Vec4 v = avatar->Position() - (avatar->IsRelative() ? camera.relativePosition : camera.position);
                    d = Dot3(v, v);
                }
            }
            ranked[i] = {d, i};
        }
        std::stable_sort(ranked, ranked + kSlots, [](const auto& a, const auto& b) { return a.first < b.first; });
        // Rank 0 animates each frame, ranks 1 and 2 on even and odd frames, and rank 3 on frames
        // 1, 4, 7. Ranks 4 to 7 take the frames whose remainder by 6 is 0, 5, 3 and 2, so no two
        // of those four animate together.
        for (int32_t r = 0; r < kSlots; ++r)
            if (EntityAvatar* avatar = slots[ranked[r].second].avatar)
                avatar->animateThisFrame = (kPhases[r] + frameCounter) % kPeriods[r] == 0 ? 1 : 0;
    }
    for (const Slot& slot : slots)
        if (slot.avatar)
            slot.avatar->Update(nullptr, dt, time);
}
