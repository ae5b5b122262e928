#pragma once
// The scenario's avatar bank ("avatarsdriver" in "scenarics/Avatars"): the bank of avatar
// templates and nine reference-counted slots that hand out live copies by owner key and avatar
// kind, with at most one player driver. It draws and updates every avatar it holds, and
// throttles the animation of distant drivers by their distance rank.

#include "game/scenaric/scenaric_bank.h"

#include <cstdint>

struct AvatarConfiguration;
class EntityAvatar;

struct ScenaricAvatarBank : ScenaricBank {
    static constexpr int32_t kSlots = 9;
    static constexpr uint64_t kAnyKey = ~uint64_t(0);

    ScenaricAvatarBank() = default;
    ~ScenaricAvatarBank();
    ScenaricAvatarBank(const ScenaricAvatarBank&) = delete;
    ScenaricAvatarBank& operator=(const ScenaricAvatarBank&) = delete;

    // The player driver for any key; the avatar of the key and kind when one is held (unless
    // the key is kAnyKey); else a new copy of the kind's template in a free slot. Null when no
    // slot is free or the bank has no template of the kind.
    EntityAvatar* AcquireAvatar(uint64_t key, int32_t kind);
    // As AcquireAvatar, then dressed in the configuration (the player's own for kind 1).
    EntityAvatar* AcquireConfiguredAvatar(const AvatarConfiguration& configuration, uint64_t key, int32_t kind,
                                          bool alternativeOutfit = false, bool collection = false);
    void AddReference(EntityAvatar* avatar);
    // One reference less; the last deletes the avatar. Nothing for an avatar no slot holds.
    void ReleaseAvatar(EntityAvatar* avatar);
    void ReleaseAll();
    // The first held player driver (null when none).
    EntityAvatar* FindDriverAvatar() const;
    // One reference less of the first held player driver.
    void ReleaseDriver();
    // One reference less while it has any, the avatar staying in its slot.
    void DropReference(const EntityAvatar* avatar);
    // The reference count of the slot holding the avatar (0 when none does).
    uint32_t GetReferenceCount(const Entity* avatar) const;
    // The template type code of an avatar kind.
    static uint32_t TemplateTypeOf(int32_t kind);
    void Load();
    // Every held avatar reports itself ready for a cinematic.
    bool AreAvatarsReady() const;
    // Every held avatar into the render service's draw list it names.
    void DrawAvatars();
    // Once a frame: the animation throttle by distance rank, then every held avatar's update.
    void Update(float dt, double time);
    // The avatar of a slot (null when empty).
    EntityAvatar* SlotAvatar(int32_t slot) const { return slot >= 0 && slot < kSlots ? slots[slot].avatar : nullptr; }

    static constexpr uint32_t kPeriods[kSlots] = {1, 2, 2, 3, 6, 6, 6, 6, 1};
    static constexpr uint32_t kPhases[kSlots] = {0, 0, 1, 2, 0, 1, 3, 4, 0};
    uint32_t frameCounter = 0;
    bool updateAll = false;

private:
    struct Slot {
        EntityAvatar* avatar = nullptr;
        uint64_t key = 0;
        uint32_t count = 0;
    };
    Slot* SlotOf(const Entity* avatar);
    Slot slots[kSlots];
};
