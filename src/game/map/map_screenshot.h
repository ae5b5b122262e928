#pragma once
// Pictures of places for the map, the lobby and the living screens: MapScreenshotBank binds one
// retail picture bank under "FrontEnd/AllRes/MapScreens/" on the resource worker and hands out
// its material; MngMapScreenshot is the developer tool of free ride that keeps the camera
// placements of "DataBase/MSSDB.bin" and captures a JPEG per place.

#include "filesystem/bank.h"
#include "game/freeride/mng_screenshots.h"
#include "game_system.h"
#include "render/file_collection_2d.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "streamed_resource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Camera;
class EntityDriver;
struct Material;
struct Vec4;

// ---- MSSDB.bin ----

constexpr uint32_t kMapScreenshotMagic = 0x4D535344; // "MSSD"
constexpr size_t kMapScreenshotHeaderSize = 32;
constexpr size_t kMapScreenshotRecordSize = 160;
constexpr size_t kMapScreenshotNameSize = 64;

struct MapScreenshotRecord {
    int32_t category = 0; // 0 spot, 1 challenge, 2 extra challenge
    char name[kMapScreenshotNameSize] = {};
    float matrix[16] = {};
    float fov = 0.0f;
    float nearPlane = -1.0f;
    float farPlane = -1.0f;
    // Stored by the tool since the file was read: its paddings are "PAD!".
    bool stored = false;
};

// At most capacity records, and only the whole ones present; empty for a bad magic.
std::vector<MapScreenshotRecord> ReadMapScreenshotDatabase(const uint8_t* data, size_t size, size_t capacity);
// Always big-endian.
std::vector<uint8_t> WriteMapScreenshotDatabase(const std::vector<MapScreenshotRecord>& records);
// Overwrites the record of that category and name (case ignored) or appends one below the
// capacity; false when full.
bool StoreMapScreenshotRecord(std::vector<MapScreenshotRecord>& records, size_t capacity,
                              const MapScreenshotRecord& record);
// The output file of a record: data root, the category's folder, "%s/%s.jpg"; false (logged)
// for a name that would leave that folder.
bool MakeMapScreenshotPath(const char* root, const MapScreenshotRecord& record, std::string& out);
// A spot's database name: its key and the four streaming-grid digits.
std::string MakeMapSpotName(const char* key, int32_t areaX, int32_t areaZ, int32_t sectorX, int32_t sectorZ);

// ---- the picture banks ----

class MapScreenshotBank : public Bank, public StreamedResource {
public:
    static constexpr int32_t kStateEmpty = 0;
    static constexpr int32_t kStateLoading = 1;
    static constexpr int32_t kStateLoaded = 2;
    static constexpr const char* kKindFolders[3] = {"ExtraChallenges", "IGE", "Spots"};
    using Callback = void (*)(MapScreenshotBank* bank, void* user);

    MapScreenshotBank();
    ~MapScreenshotBank() override;

    bool Load(const char* name, int32_t kind, Callback callback, void* user);
    void Unload();
    Material* GetMaterial() const;
    // A read that failed or a bank without its picture leaves nothing to wait for: the bank
    // then counts as empty, and the next request is not held up behind it.
    int32_t GetState() const;
    const char* GetLabel() const { return label; }

    void loadContent() override;
    void instanciate() override;

    // The file service the bank reads through (default the installed one).
    BankFileSource* files = nullptr;

private:
    void WaitForLoad();

    Render2DB bitmap;
    Render2DM material;
    FileCollection2D collection;
    char label[64] = {};
    int32_t state = kStateEmpty;
    int32_t bitmapCount = 0;
    bool materialLoaded = false;
    Callback callback = nullptr;
    void* callbackUser = nullptr;
};

// ---- the capture tool ----

class MngMapScreenshot : public Manager {
public:
    enum State : int32_t { kIdle = 0, kTake = 1, kWaitStreaming = 2, kScreenshot = 3, kWaitSave = 4 };
    static constexpr float kSettleSeconds = 7.0f;

    // What the tool needs of the scenario service: the spot count (the capacity), the nearest
    // item of a category to a point, and whether an item of that name still exists.
    struct Items {
        std::function<size_t()> capacity;
        std::function<bool(int32_t category, const Vec4& from, char name[kMapScreenshotNameSize])> nearest;
        std::function<bool(int32_t category, const char* name)> exists;
        // The place of a record has streamed in (the sector resident, no spot bank loading).
        std::function<bool(const MapScreenshotRecord& record)> placeReady;
    };

    MngMapScreenshot();
    ~MngMapScreenshot() override;

    const char* GetName() const override { return "MngMapScreenshot"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Release() override;

    // The panel of the free-ride debug menu.
    void DrawPanel();
    static const char* StateName(int32_t state);

    // The panel's buttons.
    void RequestRun(int32_t first, int32_t last, int32_t category);
    void SearchCurrentSpot();
    void RequestStore() { storeRequest = true; }
    void Clean();
    void Save();

    Items items;
    std::vector<MapScreenshotRecord> records;
    size_t capacity = 0;
    bool changed = false;
    int32_t state = kIdle;
    int32_t currentIndex = -1;
    int32_t lastIndex = -1;
    int32_t categoryFilter = -1;
    float settle = kSettleSeconds;
    bool runRequest = false;
    int32_t requestedFirst = 0;
    int32_t requestedLast = -1;
    int32_t requestedCategory = -1;
    bool storeRequest = false;
    int32_t panelCategory = 0;
    char currentSpot[kMapScreenshotNameSize] = {};
    int32_t panelFirst = 0;
    int32_t panelLast = 0;
    MngScreenshots holder;
    std::string databasePath;
    std::string dataRoot;

private:
    void StoreCurrentCamera();
    Camera* savedCamera = nullptr;
    // The player's car shown or hidden (its bodies out of the physics world and its driver
    // off while hidden).
    void ShowPlayerCar(bool shown);
    EntityDriver* hiddenDriver = nullptr;
    bool savedLabels = true;
    bool aiCentred = false;
    void BeginRun();
    void EndRun();
    void PlaceCamera(const MapScreenshotRecord& record);
};

inline MngMapScreenshot* gpMngMapScreenshot = nullptr;
