#pragma once
// The clothes table, the shops and brands as the clothes read them, and the non-player
// character table as typed rows. The database decodes the clothes, shops and brands at each
// load (tests fill their own), and the avatar parts read them from here.

#include <cstdint>

// A row of the clothes table. The texts are the database's own (gender "Male", "Female";
// vehicle "Car", "Bike", "Mixte"; length "SHORT_CLOTHE", "LONG_CLOTHE", "NO_LENGHT"; slot
// "PART_HAIR" .. "PART_HELMET", "PART_BOTH"; size "Small", "Large"). Bit 0 of the flags marks
// a row in use.
struct ClotheRow {
    static constexpr uint32_t kFlagValid = 1u << 0;

    uint32_t flags = 0;
    uint16_t id = 0;
    const char* name = nullptr;  // mesh and bank name
    const char* brand = nullptr; // the brand's name, the clothe's folder under "CLOTHES"
    const char* gender = nullptr;
    const char* vehicle = nullptr;
    const char* length = nullptr;
    const char* slot = nullptr;
    const char* size = nullptr;
    int32_t price = 0;
    const char* displayText = nullptr;
    int32_t colourCount = 0;

    bool IsValid() const { return (flags & kFlagValid) != 0; }
};

// A row of the non-player character table: its name, the base name of its ".avt" file, and
// its six clothes (rows of the clothes table, -1 for none: top, bottom, shoes, hands,
// glasses, helmet) with their colours (the low byte is used).
struct PnjRow {
    static constexpr int32_t kClothes = 6;

    const char* name = nullptr;
    const char* fileName = nullptr;
    int32_t clotheRows[kClothes] = {-1, -1, -1, -1, -1, -1};
    uint32_t colours[kClothes] = {};
};

// A shop of the car-shops table as the clothes shops read it: its name (the name of its
// spot), the brand code it sells and its flags (bit 2: a bike-gear shop).
struct ClothesShopRow {
    static constexpr uint8_t kFlagBikeGear = 1u << 2;

    const char* name = nullptr;
    const char* brandCode = nullptr;
    uint8_t flags = 0;
};

// A row of the brand table as the shops and the logos read it: its identity, its code (the
// brand's name), its title (the display name), its flags and the index of its logo (-1: none).
struct BrandRow {
    const char* code = nullptr;
    const char* title = nullptr;
    uint64_t identity = 0;
    uint32_t flags = 0;
    int32_t logoIndex = -1;
};
