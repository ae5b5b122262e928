#pragma once
// The photo album of the living room and the picture of a news item's spot.
//
// MngCollection pages through the player's photos (the save context "Photo", folder "Photos",
// four to a page in the "HOME" movie), shows one full size, deletes photos, lends its four
// pictures to the market's photo selector and passes the achievements and statistics pages'
// messages on to the player data. MngSpotPicture shows the map screenshot of a spot in a
// sprite of the movie.

#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CareerMovie;
class FlashDrawTarget;
class FlashPlayer;
struct FlashRenderState;
class FlashSprite;
class MapScreenshotBank;
class PlayerStatistics;

// The picture storage the album needs of the photo files: one decoded picture and its
// material. The default store is the photo files' holder; tests install their own.
class AlbumPictureStore {
public:
    virtual ~AlbumPictureStore() = default;
    virtual void Create(uint32_t width, uint32_t height, int32_t format) = 0;
    virtual void Release() = 0;
    // A JPEG file of a save context (or "CURRENT"); its text tag into the buffer when given.
    // The picture's material, null on failure.
    virtual void* LoadPicture(const char* fileName, const char* context, char* tag, size_t tagSize) = 0;
    // The n-th "*.jpg" of the context, null without one.
    virtual void* LoadPhoto(const char* context, const wchar_t* folder, int32_t n) = 0;
    // This store's picture becomes a copy of the other's; its material.
    virtual void* CopyPicture(AlbumPictureStore& other) = 0;
    virtual void* GetMaterial() = 0;
};
using AlbumPictureStoreFactory = std::unique_ptr<AlbumPictureStore> (*)();
// Null: the default store.
void SetAlbumPictureStoreFactory(AlbumPictureStoreFactory factory);
std::unique_ptr<AlbumPictureStore> MakeAlbumPictureStore();

// The render size of the big photo, and the sprite size and draw of one picture into the
// bounds of a movie sprite: opaque white over the picture, texture 0..1.
void DrawLivingPicture(FlashDrawTarget* list, FlashPlayer* movie, const char* spritePath, void* material);

struct AlbumSlot {
    std::unique_ptr<AlbumPictureStore> store = MakeAlbumPictureStore();
    void* picture = nullptr;
    char title[128] = {};
};

class MngCollection : public Manager {
public:
    static constexpr const char* kContext = "Photo";
    static constexpr const wchar_t* kFolder = L"Photos";
    static constexpr uint64_t kUnopenableText = 5615604;
    static constexpr uint64_t kWaitingText = 59435810;

    MngCollection();
    ~MngCollection() override;

    const char* GetName() const override { return "MngCollection"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // The movie the album draws into and reads ("HOME" of the living room).
    void SetMovie(FlashPlayer* player) { movie = player; }
    FlashPlayer* GetMovie() const { return movie; }

    void ClearPage();
    int32_t CountPhotos() const;
    void* GetFirstPhotoMaterial() const;
    void RefreshAlbum();
    void LoadSlot(int32_t k, int32_t page);
    void ShowFromIndex(int32_t n);
    bool OnMessage(uint32_t code);

    static void DrawAlbumPhoto(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                               FlashRenderState* state, const char* spriteName);
    static void DrawBigPhoto(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                             FlashRenderState* state, const char* spriteName);
    static void DrawSelectorPhoto(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                                  FlashRenderState* state, const char* spriteName);

    FlashPlayer* movie = nullptr;
    AlbumSlot slots[4];
    std::unique_ptr<AlbumPictureStore> bigStore = MakeAlbumPictureStore();
    void* bigPicture = nullptr;
    int32_t drawCounter = 1;
    int32_t windowStart = -1;
    // The career's statistics whose pages the album shows (null without a career).
    PlayerStatistics* statistics = nullptr;

private:
    void OpenWarning();
    std::unique_ptr<CareerMovie> statisticsMovie;
};

// The album of the running living room, null without one.
inline MngCollection* gpMngCollection = nullptr;

// The streamed map screenshot of a spot: "%sFrontEnd/AllRes/MapScreens/%s/%s.bnk" of kind 0
// "ExtraChallenges", 1 "IGE" or 2 "Spots", read by the map screens' picture bank. Tests replace
// it to see what was asked.
class SpotPictureBank {
public:
    using Completion = bool (*)(void* user);
    SpotPictureBank();
    virtual ~SpotPictureBank();
    virtual void Load(const char* name, int32_t kind, Completion completion, void* user, void* buffer);
    virtual void* GetMaterial();
    virtual void Unload();

    static std::string PathOf(const char* name, int32_t kind);
    // The path of the last load, empty after an unload.
    std::string requested;

private:
    std::unique_ptr<MapScreenshotBank> pictures;
    Completion completion = nullptr;
    void* completionUser = nullptr;
};

class MngSpotPicture : public Manager {
public:
    static constexpr uint32_t kBufferSize = 65536;

    MngSpotPicture();
    ~MngSpotPicture() override;

    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // A world spot record (null: nothing shown).
    void ShowSpot(const uint8_t* spot);
    static bool OnPictureLoaded(void* user);
    static void DrawNewsSpotPicture(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                                    FlashRenderState* state, const char* spriteName);

    FlashPlayer* movie = nullptr;
    char spritePath[50] = {};
    std::unique_ptr<SpotPictureBank> bank = std::make_unique<SpotPictureBank>();
    uint8_t* buffer = nullptr;
};
