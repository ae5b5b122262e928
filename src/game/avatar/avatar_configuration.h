#pragma once
// How an avatar is dressed: its style, body (0 man, 1 woman), skin and eyes, the clothe and
// colour of each of the nine part slots in the car and bike clothe sets, its face shape and
// whether it wears motorcycle clothes on a bike. A plain value, copied by its holders.

#include <cstdint>

struct AvatarConfiguration {
    static constexpr int32_t kSets = 2;   // 0 worn in cars, 1 on bikes
    static constexpr int32_t kSlots = 9;  // hair, facial hair, eyebrows, top, bottom, hands, shoes, glasses, helmet
    static constexpr int32_t kFaceParams = 31;
    static constexpr uint16_t kNoClothe = 0xFFFF;
    static constexpr uint16_t kBodyWoman = 1;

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
};

// Fills the configuration from the database's non-player character row of that name
// (compared case-sensitively), else copies the avatar service's default configuration (a
// cleared one without the service).
void LoadAvatarConfigurationByName(AvatarConfiguration& out, const char* name);
// Fills the configuration only from the row of that name; false, with out unchanged, when
// no row has the name or its configuration is not loaded.
bool FindAvatarConfigurationByName(AvatarConfiguration& out, const char* name);
// The first non-player character row whose name starts with the prefix; null when none (or
// without a database whose rows are usable).
const uint8_t* FindAvatarRowByPrefix(const char* prefix);
// A non-player character row's name and its configuration file's base name (empty when the
// row has none).
const char* AvatarRowName(const uint8_t* row);
const char* AvatarRowFileName(const uint8_t* row);
