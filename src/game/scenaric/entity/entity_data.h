#pragma once
// Record-only data entities other services read from their banks: the value of one
// pedestrian model ("PDRS"), a non-player character's avatar configuration ("CPNJ"), a shop
// interior's path and entities ("SHDA") and a table of animations by id ("ANMS").

#include "game/scenaric/entity/entity.h"

#include <cstdint>
#include <vector>

class AnimClip;

class EntityPedestrianResources : public Entity {
public:
    // The pedestrian service gives the value to the model with the hashcode.
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;

    uint64_t hashcode = 0;
    uint32_t value = 0;
};

class EntityPnj : public Entity {
public:
    const char* GetTypeName() const override { return "pnj"; }
    void ReadSerialized(RecordCursor& cursor) override;

    // The avatar configuration's name in the record (null before reading).
    const char* configurationName = nullptr;
};

class EntityShopData : public Entity {
public:
    const char* GetTypeName() const override { return "ShopData"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    uint8_t* pathSlot = nullptr;
    uint8_t* entitySlot = nullptr;
    uint8_t* entityList = nullptr;
};

class EntityAnmSet : public Entity {
public:
    struct Entry {
        int32_t id = 0;
        bool present = false;
        uint64_t key = 0;
        const AnimClip* animation = nullptr;
        // The scenario service's animation state of the key, when no animation is found.
        const void* animationState = nullptr;
    };

    const char* GetTypeName() const override { return "AnmSet"; }
    // Never instantiated, updated or copied.
    void Instantiate() override {}
    void Update(void*, float, double) override {}
    void CopyTo(Entity&) const override {}
    void DetachPhysics() override {}
    // Every present entry's animation from the bank's tables, else its animation state.
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    bool Draw(RenderScene*) override { return true; }
    void ReadSerialized(RecordCursor& cursor) override;

    // The first entry with the id; null when none.
    const Entry* FindEntry(int32_t id) const;

    std::vector<Entry> entries;
};
