#pragma once
// How an avatar is dressed: its style, body (0 man, 1 woman), skin and eyes, the clothe and
// colour of each of the nine part slots in the car and bike clothe sets, its face shape and
// whether it wears motorcycle clothes on a bike. A plain value, copied by its holders; the
// career save keeps the player's, so the record lives with the player data.
//
// Two stored forms: the compact one of the career save, and the named-field one of the
// ".avt" files of the avatar configuration banks. Both are kaStore images tagged with the
// folded CRC-32 of their field names.

#include <cstdint>

class kaStore;

struct AvatarConfiguration {
    static constexpr int32_t kSets = 2;   // 0 worn in cars, 1 on bikes
    static constexpr int32_t kSlots = 9;  // hair, facial hair, eyebrows, top, bottom, hands, shoes, glasses, helmet
    static constexpr int32_t kFaceParams = 31;
    static constexpr uint16_t kNoClothe = 0xFFFF;
    static constexpr uint16_t kBodyWoman = 1;
    // The type id of the compact form.
    static constexpr uint16_t kCompactTypeId = 0x5053;

    uint16_t style = 0;
    uint16_t body = 0;
    uint16_t skin = 0;
    uint16_t eye = 0;
    uint16_t clotheId[kSets][kSlots] = {};
    uint8_t color[kSets][kSlots] = {};
    uint8_t faceParam[kFaceParams] = {};
    uint8_t motoClothes = 0;

    AvatarConfiguration() { Clear(); }
    // Style, body, skin and eyes 0, no clothes, every colour and face parameter 0.
    void Clear();
    bool IsFemale() const { return body == kBodyWoman; }

    // The compact form: a new store record of type 0x5053. Clothe ids keep their low 12 bits.
    void WriteCompact(kaStore& store) const;
    // False, with nothing changed, for another type id; once it matched, a cut record reads
    // 0 for every field past its end and still succeeds.
    bool ReadCompact(kaStore& store);
    // The named-field form of an ".avt" image; fields it does not name keep their values.
    // False, with nothing changed, when the root tag is not the configuration's.
    bool ReadFields(kaStore& store);
    // Same look; the motorcycle flags only count when neither wears a motorcycle top or
    // bottom in the car set.
    bool Equals(const AvatarConfiguration& other) const;
    // Hair, facial hair, eyebrows and glasses go from the car set to the bike set, the helmet
    // from the bike set to the car set: those slots are worn in both.
    void SyncSharedParts();
    // The car-set top or bottom is a motorcycle clothe, else the motorcycle flag.
    bool WearsMotoClothes() const;
};

// The four motorcycle clothes.
bool IsMotoClothe(uint16_t clotheId);
// The 16-bit tag of a field name: the standard CRC-32 of the text folded to 16 bits.
uint16_t ComputeStoreTag(const char* text);
// The 76 field tags of the stored forms, computed once on first use (thread-safe).
inline constexpr int32_t kAvatarConfigurationTagCount = 76;
const uint16_t* GetAvatarConfigurationFieldTags();
