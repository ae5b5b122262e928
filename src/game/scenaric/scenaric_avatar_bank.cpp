#include "game/scenaric/scenaric_avatar_bank.h"

#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"

ScenaricAvatarBank::~ScenaricAvatarBank()
{
    ReleaseAll();
}

uint32_t ScenaricAvatarBank::TemplateTypeOf(int32_t kind)
{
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
    for (Slot& slot : slots)
        if (avatar && slot.avatar == avatar)
            return &slot;
    return nullptr;
}

EntityAvatar* ScenaricAvatarBank::AcquireAvatar(uint64_t key, int32_t kind)
{
    for (Slot& slot : slots)
        if (slot.avatar && slot.count && kind == EntityAvatar::kKindPlayerDriver &&
            slot.avatar->kind == EntityAvatar::kKindPlayerDriver) {
            // There is one player driver, whoever asks for it.
            slot.key = key;
            ++slot.count;
            return slot.avatar;
        }
    if (key != kAnyKey)
        for (Slot& slot : slots)
            if (slot.avatar && slot.count && slot.key == key && slot.avatar->kind == kind) {
                ++slot.count;
                return slot.avatar;
            }
    for (Slot& slot : slots) {
        if (slot.avatar)
            continue;
        const Entity* source = FindEntityByType(TemplateTypeOf(kind));
        Entity* copy = source ? source->Clone() : nullptr;
        auto* avatar = dynamic_cast<EntityAvatar*>(copy);
        if (!avatar) {
            delete copy;
            return nullptr;
        }
        avatar->Instantiate();
        avatar->SetKind(kind);
        slot = Slot{avatar, key, 1};
        return avatar;
    }
    return nullptr;
}

EntityAvatar* ScenaricAvatarBank::AcquireConfiguredAvatar(const AvatarConfiguration& configuration, uint64_t key,
                                                          int32_t kind, bool alternativeOutfit, bool collection)
{
    EntityAvatar* avatar = AcquireAvatar(key, kind);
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
    if (slot->count > 1) {
        --slot->count;
        return;
    }
    delete slot->avatar;
    *slot = Slot{};
}

EntityAvatar* ScenaricAvatarBank::FindDriverAvatar() const
{
    for (const Slot& slot : slots)
        if (slot.avatar && slot.avatar->kind == EntityAvatar::kKindPlayerDriver)
            return slot.avatar;
    return nullptr;
}

void ScenaricAvatarBank::ReleaseDriverAvatar()
{
    for (Slot& slot : slots)
        if (slot.avatar && slot.avatar->kind == EntityAvatar::kKindPlayerDriver) {
            delete slot.avatar;
            slot = Slot{};
        }
}

void ScenaricAvatarBank::DropReference(const EntityAvatar* avatar)
{
    if (Slot* slot = SlotOf(avatar); slot && slot->count > 0)
        --slot->count;
}

void ScenaricAvatarBank::ReleaseAll()
{
    for (Slot& slot : slots)
        if (slot.avatar && slot.avatar->kind == EntityAvatar::kKindPlayerDriver) {
            delete slot.avatar;
            slot = Slot{};
        }
    for (Slot& slot : slots) {
        delete slot.avatar;
        slot = Slot{};
    }
}

uint32_t ScenaricAvatarBank::GetRefCount(const Entity* avatar) const
{
    for (const Slot& slot : slots)
        if (avatar && slot.avatar == avatar)
            return slot.count;
    return 0;
}
