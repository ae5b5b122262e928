/*
 * Declares three challenge entities that add their own record fields to a common base and answer
 * its virtual queries from them. ReadSerialized fills the fields; the two classes with a
 * destination also need ResolveReferences before that pointer is set. Texts are plain pointers
 * that copies share, so none of these classes frees them.
 */
#pragma once
// Three extra challenges: the convoy to lead ("CVOY"), the shopper to take to a destination
// ("SHOG") and the passenger transport with a second passenger ("TRAN").

#include "game/scenaric/entity/entity_extra_challenge.h"

#include <cstdint>

// Has no destination and no vehicle condition of its own, so reference resolving and the condition
// query stay with the base.
class EntityConvoy : public EntityExtraChallenge {
public:
    const char* GetTypeName() const override { return "Convoy"; }
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    const char* GetChallengeText() const override { return challengeText; }

    const char* challengeText = nullptr;
    uint32_t convoyWord = 0;
    uint32_t convoyWords[7] = {};
    AvatarConfiguration secondConfiguration;
};

class EntityShoppingGirl : public EntityExtraChallenge {
public:
    const char* GetTypeName() const override { return "ShoppingGirl"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    const char* GetChallengeText() const override { return challengeText; }
    bool GetVehicleCondition(uint32_t& kind, uint32_t& value, const char*& text) const override
    {
        // Answers true whatever the fields hold: before a record is read the caller gets 0, 0 and
        // a null text.
        kind = conditionKind, value = conditionValue, text = conditionText;
        return true;
    }

    const char* challengeText = nullptr;
    uint32_t kindWord = 0;
    uint32_t shoppingWord = 0;
    uint32_t conditionKind = 0;
    uint32_t conditionValue = 0;
    const char* conditionText = nullptr;
    // Outlives resolving, which works on a copy of it.
    uint64_t destinationKey = 0;
    // Null until ResolveReferences has run; it is not owned, and a copy points to the same entity.
    Entity* destination = nullptr;
};

class EntityTransporter : public EntityExtraChallenge {
public:
    const char* GetTypeName() const override { return "Transporter"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    const char* GetChallengeText() const override { return challengeText; }
    // Two metres ahead of it along its horizontal forward axis (its own position when it
    // faces straight up or down).
    Vec4 GetMarkerPosition() const override;
    bool GetVehicleCondition(uint32_t& kind, uint32_t& value, const char*& text) const override
    {
        kind = conditionKind, value = conditionValue, text = conditionText;
        return true;
    }

    const char* challengeText = nullptr;
    // Two record words stored right after the text, copied unchanged.
    uint32_t words[2] = {};
    uint64_t destinationKey = 0;
    // Set again by each ResolveReferences, and null when the key is zero.
    Entity* destination = nullptr;
    AvatarConfiguration secondConfiguration;
    uint32_t conditionKind = 0;
    uint32_t conditionValue = 0;
    const char* conditionText = nullptr;
};
