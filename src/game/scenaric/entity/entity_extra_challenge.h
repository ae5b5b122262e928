#pragma once
// The extra challenges of free ride (convoy, hitch-hiker, shopping girl, transporter): where a
// challenge starts and leads, the trigger volume the player drives into to be offered it, its
// passenger's avatar configuration, its availability from the player's states, the vehicle it
// asks for and the switch to the mission mode that runs it. The hitch-hiker ("HIHI") is here;
// the other three are game/scenaric/entity/entity_challenges.

#include "game/avatar/avatar_configuration.h"
#include "game/scenaric/entity/entity.h"

#include <cstddef>
#include <cstdint>

class FlashPlayer;

// What the challenges need to know of a car of the database.
struct ExtraChallengeCar {
    uint32_t carId = 0;
    uint32_t category = 0;   // the category code
    const char* brand = "";  // the brand's name
    const char* name = "";
    bool placeholderName = false;
    // The text whose first character '1' or '3' marks cars that carry no passenger.
    const char* passengerText = "";
};

// The car list filter a challenge hands the car choice.
struct ExtraChallengeVehicleFilter {
    uint32_t first = 0;
    uint32_t flags = 0;
    void* pointers[2] = {};
};

class EntityExtraChallenge : public Entity {
public:
    static constexpr uint32_t kBlockSize = 40;
    static constexpr int32_t kEventInside = 6;
    static constexpr int32_t kEventLeft = 7;
    // Vehicle condition kinds.
    static constexpr uint32_t kConditionAny = 0;
    static constexpr uint32_t kConditionGroup = 1;
    static constexpr uint32_t kConditionBrand = 2;
    static constexpr uint32_t kConditionCar = 3;

    // The car of the database by id (null: the game database's rows).
    using CarLookup = bool (*)(uint32_t carId, ExtraChallengeCar& out);
    static CarLookup carLookup;
    static bool FindCar(uint32_t carId, ExtraChallengeCar& out);

    const char* GetTypeName() const override { return "ExtraChallenge"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    // Slots 34 and 35.
    virtual const char* GetChallengeText() const { return nullptr; }
    virtual Vec4 GetMarkerPosition() const { return world.row[3]; }

    bool IsAvailable() const;
    bool AcceptsVehicle(uint32_t kind, uint32_t value) const;
    bool AcceptsVehicleText(uint32_t kind, const char* value) const;
    void SetGroupRestrictionTexts(FlashPlayer* movie, uint32_t kind, uint32_t value) const;
    // The condition's display text into out (terminated at capacity - 1; empty when nothing
    // applies); brands (kind 2) take the value text.
    void GetVehicleConditionText(uint32_t kind, uint32_t value, const char* valueText, char* out, size_t capacity,
                                 bool localise) const;
    void GetVehicleFilter(ExtraChallengeVehicleFilter& out) const;
    void SnapToRoad();
    // The route from the start block's road position to the entity's: the goal frame (the
    // entity's end) into entityFrame and entityFrameCopy, the start frame into targetFrame,
    // the length in metres; false without a road at either end.
    bool ComputeRoute(Matrix44* entityFrame, Matrix44* targetFrame, Matrix44* entityFrameCopy, float* length) const;
    Vec4 GetTargetPosition() const;
    void Launch();
    // The avatar configuration of the name at the cursor (the default one when unknown).
    static void ReadAvatarConfiguration(RecordCursor& cursor, AvatarConfiguration& out);
    // A vehicle condition: its kind, then a text for brands, else a u32.
    static void ReadVehicleCondition(RecordCursor& cursor, uint32_t& kind, uint32_t& value, const char*& text);

    // The challenge's own vehicle condition (none for the base).
    virtual bool GetVehicleCondition(uint32_t& kind, uint32_t& value, const char*& text) const { return false; }

    uint32_t challengeIndex = 0;
    uint32_t challengeWord = 0;
    const uint8_t* startBlock = nullptr;
    const uint8_t* targetBlock = nullptr;
    Matrix44 targetTransform;
    uint64_t triggerKey = 0;
    Entity* triggerVolume = nullptr;
    uint32_t triggerWord = 0;
    AvatarConfiguration passenger;
    uint8_t insideTrigger = 0;
    int32_t nearestRoad = -1;
    int32_t nearestSegment = -1;

protected:
    // The shared payload after the base one.
    void ReadChallengePayload(RecordCursor& cursor);
};

class EntityHitchHiker : public EntityExtraChallenge {
public:
    const char* GetTypeName() const override { return "HitchHiker"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    const char* GetChallengeText() const override { return destinationText; }
    bool GetVehicleCondition(uint32_t& kind, uint32_t& value, const char*& text) const override
    {
        kind = conditionKind, value = conditionValue, text = conditionText;
        return true;
    }

    uint32_t kindWord = 0;
    const char* destinationText = nullptr;
    uint32_t words[2] = {};
    uint32_t conditionKind = 0;
    uint32_t conditionValue = 0;
    const char* conditionText = nullptr;
    uint64_t destinationKey = 0;
    Entity* destination = nullptr;
};
