#pragma once
// Brand logos and map icons: the cell arithmetic of the three icon atlases of the shared
// world resources ("logos_brands" 128 x 64, "icons_map" 64 x 64, "icons_map_lod" 32 x 32),
// the icon of a map marker, the brands a car dealer sells, and MngLogoDisplay, which draws a
// brand's logo into a placeholder sprite of a movie.

#include "filesystem/bank.h"
#include "game_system.h"

#include <cstdint>

class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
struct FlashRenderState;
struct Material;

// An icon: the atlas material and its cell's u left, u right, v top, v bottom.
struct IconCell {
    Material* material = nullptr;
    float u0 = 0.0f, u1 = 0.0f, v0 = 0.0f, v1 = 0.0f;
    explicit operator bool() const { return material != nullptr; }
};

// A map marker as the spot manager builds it (the fields the icon choice reads).
struct MapMarker {
    static constexpr uint8_t kKindChallenge = 1;
    static constexpr uint8_t kKindService = 2;
    static constexpr uint8_t kKindFixed = 4;
    static constexpr uint8_t kKindBookmark = 8;
    uint8_t category = 0;        // the marker kind bits
    uint8_t challengeBits = 0;   // 0x10: an instant or extra challenge
    uint8_t serviceBits = 0;     // 1: the player's own home
    const uint8_t* spot = nullptr; // the spot record
    uint32_t entityType = 0;     // the entity's four-character type code (0: no entity or code)
    bool hasEntity = false;
    const uint8_t* brand = nullptr; // a brand row, or null
    // The rest of the item the spot manager copies in (the minimap keeps them too).
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    int32_t sourceIndex = 0;
    int32_t bookmarkIndex = -1; // -1 for spots and instant challenges
    const void* instantChallenge = nullptr;
};

// A test seam: what the logos read of the database and the shared resources; each hook may be null.
struct LogoSourceTestSeam {
    // The atlas material of that name and its first bitmap's size (null: none).
    Material* (*findAtlas)(const char* name, int32_t* width, int32_t* height) = nullptr;
    // Brand rows: by exact name, the row's name and logo index.
    const uint8_t* (*findBrand)(const char* name) = nullptr;
    const char* (*brandName)(const uint8_t* brand) = nullptr;
    int32_t (*logoIndex)(const uint8_t* brand) = nullptr;
    // The brand of the car in a dealer's slot (0 to 14) when that car is available, else null.
    const uint8_t* (*dealerSlotBrand)(uint64_t dealerKey, int32_t slot) = nullptr;
    // The key of the player's club (0 when none).
    uint64_t (*playerClubKey)() = nullptr;
};
LogoSourceTestSeam& GetLogoSourceTestSeam();
// A brand row's name: the hook's answer, else the row's own text (null for a null row).
const char* BrandRowName(const uint8_t* brand);

Material* GetIconAtlas(int32_t kind);
IconCell GetIconCell(int32_t kind, int32_t index);
IconCell GetFixedMarkerIcon(int32_t kind, int32_t first, int32_t second, int32_t third);
IconCell GetMarkerIcon(const MapMarker* marker, int32_t kind);
void ListDealerBrands(const uint8_t* list[16], uint64_t dealerKey);
const uint8_t* PickDealerBrand(const uint8_t* list[16], uint64_t dealerKey, float time);

class MngLogoDisplay;
inline MngLogoDisplay* gpMngLogoDisplay = nullptr;

class MngLogoDisplay : public Manager, public Bank {
public:
    static constexpr int32_t kSlots = 4;
    struct Slot {
        char path[512] = {};
        FlashPlayer* movie = nullptr;
        const uint8_t* brand = nullptr;
        bool IsFree() const { return !path[0] && !movie; }
    };

    MngLogoDisplay();
    ~MngLogoDisplay() override;
    const char* GetName() const override { return "MngLogoDisplay"; }
    void Release() override;

    void ShowBrandLogo(FlashPlayer* movie, const char* brandName, const char* path);
    void HideBrandLogo(FlashPlayer* movie, const char* path);
    static void DrawBrandLogoHook(FlashDrawTarget* list, float time, FlashSprite* sprite, void* user,
                                  FlashRenderState* state, const char* name);

    Slot slots[kSlots];
};
