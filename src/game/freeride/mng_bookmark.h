#pragma once
// Bookmarks: places the player saves in free ride and jumps back to, each with a name and a
// picture of the view. They live per profile in the save context "bookmark" as the text file
// "bookmark.txt" beside one JPEG "%d.jpg" per bookmark. MngBookmark is the manager of the
// free-ride mode and of the challenge editor; FlashListBookmark is its list screen.

#include "core/mutex.h"
#include "flash/entities/flash_list.h"
#include "game/freeride/mng_screenshots.h"
#include "game_system.h"
#include "streamed_resource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FlashPlayer;
struct Matrix44;
struct Vec4;
class MngFlash;
class MngBookmark;
struct Material;

constexpr int32_t kBookmarkCapacity = 64;
constexpr size_t kBookmarkNameSize = 64;

struct BookmarkEntry {
    float position[3] = {};
    float direction[3] = {};
    int32_t pictureNumber = 0;
    int32_t roadFlags = 0;
    char name[kBookmarkNameSize] = {};
};

// The flags word of the road nearest to the point; 0 without a loaded road map.
int32_t GetRoadFlagsAt(const float position[3]);

// The text of "bookmark.txt" parsed in place (its last byte is replaced by a zero and never
// read as part of a line). False (count 0, entries cleared) for a bad header or line; the road
// flags of version 10 lines come from roadFlags (GetRoadFlagsAt when none is given).
using BookmarkRoadFlags = std::function<int32_t(const float position[3])>;
bool ParseBookmarkText(char* text, size_t size, int32_t* count, BookmarkEntry* entries,
                       const BookmarkRoadFlags& roadFlags = {});
std::string FormatBookmarkText(int32_t count, const BookmarkEntry* entries);

// "bookmark.txt" of the save context "bookmark" (kBookmarkCapacity entries).
bool ReadBookmarks(int32_t* count, BookmarkEntry* entries);
bool WriteBookmarks(int32_t count, const BookmarkEntry* entries);

class FlashListBookmark;

// The police answers whether it holds a bookmark jump of that list back behind its warning
// (it then replays the list's jump itself). The bookmark manager installs the police
// manager's guard when it is built; none installed holds nothing.
using BookmarkJumpHold = bool (*)(uint32_t code, FlashListBookmark* list);
inline BookmarkJumpHold gBookmarkJumpHold = nullptr;

class FlashListBookmark : public FlashList {
public:
    explicit FlashListBookmark(MngBookmark& owner);
    int32_t getListLength() override;
    void FillLine(int32_t row, int32_t line) override;
    void OnSelectionChanged() override;
    void Close() override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override;
    // The jump to the selected line (a "goto" the police held and let go).
    void JumpToSelected();

private:
    MngBookmark& owner;
};

class MngBookmark : public Manager, public StreamedResource {
public:
    static constexpr int32_t kPictureIdle = 0;
    static constexpr int32_t kPictureQueued = 1;
    static constexpr int32_t kPictureLoading = 2;
    static constexpr int32_t kPictureLoaded = 3;
    static constexpr int32_t kAutosaveMinimum = 50;
    static constexpr uint64_t kWaitingText = 0x37BA8E2;

    MngBookmark();
    ~MngBookmark() override;

    const char* GetName() const override { return "Bookmark"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float delta, float time) override;
    void Release() override;

    void SetMovie(FlashPlayer* player, MngFlash* flashManager);
    bool OnFlashMessage(const uint32_t* words);

    void BeginNewBookmark();
    void SaveNewBookmark();
    void DeleteBookmark(int32_t index);
    void GoToBookmark(int32_t index);
    void OnFadeOutDone(int32_t index);
    void UpdateTeleport();
    void ShowBookmarkInfo(int32_t index);
    bool RequestPicture(int32_t index);
    void LayoutPicture();
    void CapturePicture();
    // The picture load of the resource worker: reads and decodes only; the next update
    // shows the picture on the main thread.
    void instanciate() override;

    // The target matrix of a jump: forward the direction, right (dz, 0, -dx) normalised, a
    // direction without horizontal length taken as (0, 0, 1).
    static void BuildTeleportMatrix(const float position[3], const float direction[3], float out[16]);
    // The centred crop of a picture into a rectangle of the given aspect (width / height).
    static void CropWindow(float aspect, float window[4]);

    int32_t count = 0;
    BookmarkEntry entries[kBookmarkCapacity];
    BookmarkEntry* newEntry = nullptr;
    char textInput[kBookmarkNameSize] = {};
    int32_t teleportState = 0;
    int32_t teleportTarget = -1;
    // Inside the challenge editor: the editor's map is focused on a chosen position.
    bool editorList = false;
    std::function<void(const Vec4& position)> focusEditor;
    int32_t pictureSaveState = 0;
    int32_t pictureState = kPictureIdle;
    int32_t pictureIndex = -1;
    int32_t pendingPictureIndex = -1;
    float pictureRect[4] = {};
    float pictureWindow[4] = {0, 0, 1, 1};
    Material* picture = nullptr;
    bool autosaveValid = false;
    float autosaveX = 0.0f;
    float autosaveZ = 0.0f;
    FlashPlayer* movie = nullptr;
    MngFlash* flashManager = nullptr;
    std::string listRoot;
    std::unique_ptr<FlashListBookmark> list;
    // The holder pictures are shown with; the screenshots of photo mode are borrowed for saving.
    MngScreenshots holder;

    // The car's world matrix (rows; translation in the last) and whether there is a car with a
    // physics vehicle; the active camera's view id. Tests install fakes.
    std::function<bool(float matrix[16])> carMatrix;
    // Moves a misplaced car's matrix onto the nearest road; whether it did.
    std::function<bool(float matrix[16])> roadSnap;
    std::function<int32_t()> cameraViewId;
    // The district name at a position (none without the sector-name manager).
    std::function<const char*(const float position[3])> districtName;
    // A jump: whether the target's area has streamed in (asked each frame while it waits), and
    // the teleport of the car.
    std::function<bool(const Vec4& at)> jumpReady;
    std::function<void(const Matrix44& target)> jump;

private:
    void SetListVariables();
    void ShowLoadedPicture();

    std::unique_ptr<Mutex> pictureMutex;
    DecodedPicture decoded;
    bool decodedReady = false;
    char pictureFile[32] = {};
};

inline MngBookmark* gpMngBookmark = nullptr;
