#pragma once
// What the estates mode shows of the houses: the realtor catalogue (the houses an agency
// spot sells, or the one house of a house-for-sale spot, with the selected one's figures
// and pictures in the "SHOPS" movie), the house picture bank (one small bank per house
// under "FrontEnd/AllRes/RealtorScr/" with one material and up to three bitmaps, bound on
// the resource worker) and the list of owned houses the player sells or trades in from.

#include "filesystem/bank.h"
#include "flash/entities/flash_list.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "streamed_resource.h"

#include <cstdint>

class FlashDrawTarget;
class FlashPlayer;
struct FlashRenderState;
class FlashSprite;
class GMEstates;
struct HouseRow;
struct Material;

// The loaded "SHOPS" movie (null when not loaded); a movie set for tests answers instead.
FlashPlayer* GetShopsMovie();
void SetShopsMovieOverride(FlashPlayer* movie);

// The database record of a house key; null when none matches.
const HouseRow* FindHouseRecord(uint64_t key);
// A house identifier names a picture bank file only when it holds no path separator and
// no "..": rows that mods add must not read files outside the pictures' folder.
bool IsPlainHouseIdentifier(const char* identifier);
// The district of a spot for "/:Adress" ("Zazi" without the district-name manager), at
// most 31 characters.
void SetSpotAddress(FlashPlayer* movie, const uint8_t* spot);

class HousePictureBank : public Bank, public StreamedResource {
public:
    static constexpr uint32_t kBufferSize = 131072;
    static constexpr int32_t kStateEmpty = 0;
    static constexpr int32_t kStateLoading = 1;
    static constexpr int32_t kStateLoaded = 2;
    static constexpr int32_t kMaxBitmaps = 3;
    using Callback = void (*)(HousePictureBank* bank, void* user);

    HousePictureBank();
    ~HousePictureBank() override;

    // The bank file is read into the caller's buffer of kBufferSize bytes (not owned).
    void SetImageBuffer(void* buffer) { imageBuffer = buffer; }
    // Starts loading the pictures of a house; true when asked for the house already loaded
    // or loading. False (nothing loading) for a name that is no plain identifier or when the
    // read cannot be started.
    bool Load(const char* identifier, Callback callback, void* user);
    void Unload();
    // The material of that name once loaded, else null.
    Material* FindMaterial(const char* materialName) const;

    void loadContent() override;
    void instanciate() override;

    int32_t GetState() const { return state; }
    const char* GetName() const { return name; }
    int32_t GetBitmapCount() const { return bitmapCount; }

    // The file service the bank reads through (default the installed one).
    BankFileSource* files = nullptr;

private:
    void WaitForLoad();
    void ReleaseFiles();

    char name[64] = {};
    int32_t state = kStateEmpty;
    void* imageBuffer = nullptr;
    bool materialLoaded = false;
    int32_t bitmapCount = 0;
    Render2DB bitmaps[kMaxBitmaps];
    FileCollection2D collection;
    Render2DM material;
    bool streamed = false;
    void* callbackUser = nullptr;
    Callback callback = nullptr;
};

// One house of the catalogue.
struct CatalogueEntry {
    const char* name = nullptr;
    const char* identifier = nullptr;
    int32_t order = 0;
    int32_t price = 0;
    int32_t resale = 0;
    int32_t places = 0;
    bool owned = false;
    const uint8_t* spot = nullptr;
};

class RealtorCatalogue {
public:
    static constexpr int32_t kCapacity = 64;
    static constexpr const char* kMovie = "SHOPS";
    using Callback = void (*)(void* user);

    // Builds the houses the spot offers: its own house for a house-for-sale spot (kind 0),
    // every house spot whose record's agency is this agency otherwise, sorted by listing
    // order then price. A null spot offers nothing.
    void Build(const uint8_t* spot);
    // Shows the entry's figures and asks for its pictures; false when its spot is not in
    // the spot table.
    bool Select(Callback done, void* user, int32_t index);
    // With a completion the load waits for the next pump; without one it starts at once.
    void RequestPictures(Callback done, void* user, const char* identifier);
    // Starts a waiting picture load once the bank is free (every update of the mode).
    void PumpPendingLoad();
    // The six picture hooks of the "SHOPS" movie on or off.
    void SetPictureHooks(bool on);
    void UnloadPictures() { pictures.Unload(); }
    void ClearMovie() { movie = nullptr; }

    const CatalogueEntry* Selected() const { return current >= 0 && current < count ? &entries[current] : nullptr; }

    FlashPlayer* movie = nullptr;
    HousePictureBank pictures;
    bool agency = false;
    CatalogueEntry entries[kCapacity];
    int32_t count = 0;
    int32_t current = 0;
    Callback pendingCallback = nullptr;
    char pendingName[64] = {};
    void* pendingUser = nullptr;

private:
    void Add(const HouseRow& house, const uint8_t* spot, bool owned);
    static void OnBankLoaded(HousePictureBank* bank, void* user);
    Callback loadedCallback = nullptr;
    void* loadedUser = nullptr;
};

// The picture hooks: the catalogue's pictures into "outward2", "garage2" and "living2",
// and the selected owned house's outside picture into the house list's "homelure".
void DrawHousePicture(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user, FlashRenderState* state,
                      const char* spriteName);
void DrawListPicture(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user, FlashRenderState* state,
                     const char* spriteName);

// The owned houses in the "SHOPS" movie, from which the player picks the house to sell or
// trade in. Bonus houses are owned like any other but never listed.
class FlashListHouses : public FlashList {
public:
    static constexpr int32_t kCapacity = 65;
    static constexpr const char* kPath = "/ss_menu/array_houses";

    FlashListHouses();

    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    int32_t getListLength() override { return count; }
    void Open() override;
    void Close() override;
    void Sort(int32_t column, FlashPlayer* sender) override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    // Collects the owned houses again (after each change of the owned houses).
    void Refresh();
    // The house shown at a list row (0 when none).
    uint64_t KeyAt(int32_t row) const;

    GMEstates* owner = nullptr;
    uint32_t subscription = 0;
    int32_t count = 0;
    int32_t order[kCapacity] = {};
    uint64_t keys[kCapacity] = {};
    uint64_t lastSelectedKey = ~uint64_t(0);

private:
    void SortRows();
};
