#pragma once
// The manager behind the island map screens (the map mode and the challenge lobby): it turns
// the spot table, the instant challenges and the player's bookmarks into map items, draws a
// marker per visible item, keeps the item under the map cursor and moves the cursor from item
// to item with the menu directions; the info panel of the current item, the filter menus and
// their texts, marker colours, the current item's picture, the dealer logos, the garage list
// of a house and the deletion of a bookmark; and the spot screens bank that holds the
// fallback picture.

#include "core/mutex.h"
#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game/freeride/mng_bookmark.h"
#include "game/freeride/mng_screenshots.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/game_mode_description.h"
#include "game/scenaric/spots.h"
#include "game_system.h"
#include "streamed_resource.h"

#include <cstdint>
#include <memory>
#include <vector>

class Entity;
class EntityExtraChallenge;
class MngTracRoad;
class FileCollection2D;
struct MapMarker;
class FlashPlayer;
class OverlayDrawList;
class Render2DM;
class Render2DB;
struct Material;

// The spot screens bank "FrontEnd/AllRes/SpotsScr.bnk": its material file and first bitmap.
class SpotScreensBank : public Bank {
public:
    static constexpr int32_t kStateEmpty = 0;
    static constexpr int32_t kStateLoading = 1;
    static constexpr int32_t kStateLoaded = 2;

    SpotScreensBank();
    ~SpotScreensBank() override;
    // Loads at once (the other users of the class).
    bool Load();
    // Binds the bank's entries of type 1: subtype 2 the material file, the first subtype 3 a
    // bitmap.
    void loadContent() override;
    Material* FindTexture(const char* name) const;
    Material* FindTextureByKey(uint64_t hashcode) const;
    void Unload();
    int32_t GetState() const { return state; }

    std::unique_ptr<Render2DM> material;
    std::unique_ptr<Render2DB> bitmap;
    std::unique_ptr<FileCollection2D> collection;
    // The file service the bank reads through (default the installed one).
    BankFileSource* files = nullptr;
    int32_t boundBitmaps = 0;
    int32_t state = kStateEmpty;
};

// A test seam: how the panel reads the game's type tables. It starts with the mechanism's
// tables; a null entry answers "no type".
struct SpotTypeTestSeam {
    // The challenge-type index (-1 none) and play type (-1 none) of a spot record or of an
    // instant challenge.
    void (*spotType)(const uint8_t* spot, int32_t* type, int32_t* playType) = nullptr;
    void (*instantChallengeType)(const Entity* challenge, int32_t* type, int32_t* playType) = nullptr;
    // The names of the type tables' entries.
    const char* (*challengeTypeName)(int32_t index) = nullptr;
    const char* (*playTypeName)(int32_t index) = nullptr;
};
SpotTypeTestSeam& GetSpotTypeTestSeam();
// The mechanism's tables, which the seam starts with.
SpotTypeTestSeam MechanismSpotTypeHooks();

// The pictures of spots and instant challenges, which the map screens' banks load: the
// house picture bank for houses, the map screenshot bank for the others.
class SpotPictureSource {
public:
    virtual ~SpotPictureSource() = default;
    // Either bank is still loading.
    virtual bool Loading() const = 0;
    // Starts loading a house's pictures or a screenshot of a kind (0 instant challenge, 1
    // challenge, 2 spot); false when the load cannot start.
    virtual bool LoadHouse(const char* identifier) = 0;
    virtual bool LoadScreenshot(const char* name, int32_t kind) = 0;
    // The last load has completed, and its picture (null: none).
    virtual bool Completed() const = 0;
    virtual Material* Picture() const = 0;
    virtual void Unload() = 0;
};

// One item of the map.
struct SpotMapItem {
    Vec4 position{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t areaColumn = 0;
    int32_t areaRow = 0;
    SpotFilterBlock filter;
    int32_t sourceIndex = 0;
    int32_t bookmarkIndex = -1;
    const uint8_t* spot = nullptr;
    Entity* instantChallenge = nullptr;
    const uint8_t* brands[16] = {};
    uint32_t brandCount = 0;
    const uint8_t* shownBrand = nullptr;
};

// What the map screen around the manager tells it: the map camera, the projections, and
// (for the map mode, which owns the manager) its free cursor and map viewer. The lobby's host
// has no owner.
class SpotMapHost {
public:
    virtual ~SpotMapHost() = default;
    virtual bool HasOwner() const { return false; }
    // The map camera: present, its zoom level (1 to 5), the level it blends to and the blend
    // factor (0 when not blending), whether it zooms.
    virtual bool HasCamera() const { return false; }
    virtual int32_t ZoomLevel() const { return 0; }
    virtual int32_t TargetZoomLevel() const { return ZoomLevel(); }
    virtual float ZoomBlend() const { return 0.0f; }
    virtual bool CameraMoving() const { return false; }
    virtual Vec4 CameraPosition() const { return Vec4{0.0f, 0.0f, 0.0f, 1.0f}; }
    // The camera service's right and up vectors.
    virtual Vec4 CameraRight() const { return Vec4{1.0f, 0.0f, 0.0f, 0.0f}; }
    virtual Vec4 CameraUp() const { return Vec4{0.0f, 0.0f, -1.0f, 0.0f}; }
    // A world point to screen coordinates (0..1) and to movie pixels; false when behind.
    virtual bool ProjectToScreen(const Vec4&, float out[2]) const
    {
        out[0] = out[1] = -1.0f;
        return false;
    }
    virtual bool ProjectToMovie(const Vec4& p, float out[2]) const { return ProjectToScreen(p, out); }
    virtual void MovieSize(float out[2]) const { out[0] = out[1] = 1.0f; }
    // The owner's cursor and the world point under it.
    virtual Vec4 CursorWorldPoint() const { return Vec4{0.0f, 0.0f, 0.0f, 1.0f}; }
    virtual bool InFreeCursor() const { return false; }
    virtual void EnterFreeCursor() {}
    virtual void LeaveFreeCursor() {}
    virtual bool IsBusy() const { return false; }
    virtual void RefreshOverlays() {}
    // The map viewer: present, moving or with a move pending, its cursor control.
    virtual bool HasViewer() const { return false; }
    virtual bool ViewerMoving() const { return false; }
    virtual bool ViewerCursorControl() const { return true; }
    virtual void RecentreOn(const Vec4&, float) {}
    // The highest terrain height near a point (0 when none is higher).
    virtual float TerrainHeightNear(float, float) const { return 0.0f; }
    // The district name under a point (null: none or no district names).
    virtual const char* DistrictName(float, float, float) const { return nullptr; }
    // A menu direction held on the first input configuration: 0 -z, 1 +z, 2 +x, 3 -x, -1 none.
    virtual int32_t HeldDirection() const { return -1; }
    virtual bool InputEnabled() const { return true; }
    virtual void PlaySound(const char*) {}
    // The names of the cars parked in a house, at most 10 (the default reads the garage).
    virtual int32_t HouseCarNames(uint64_t houseKey, const char* names[10]) const;
    // The player's level (0 to 5) and the engine's requested mode.
    virtual int32_t PlayerLevel() const;
    virtual int32_t RequestedMode() const;
    // Whether the road segment is discovered and the road accessible.
    virtual bool RoadOpen(uint16_t road, uint8_t segment) const;
    // The banks of the spots' pictures (null: every picture is the fallback).
    virtual SpotPictureSource* Pictures() { return nullptr; }
    // The route tracer of the screen (the default: the running mode's).
    virtual MngTracRoad* RouteTracer() const;
    // The player's unit setting, 1 imperial.
    virtual int32_t UnitSetting() const;
};

class MngSpots : public Manager, public StreamedResource {
public:
    static constexpr uint32_t kOverlayPrimitives = 1354;
    static constexpr uint32_t kOverlayVertices = 13533;
    static constexpr int32_t kBookmarkPictureWidth = 256;
    static constexpr int32_t kBookmarkPictureHeight = 128;

    explicit MngSpots(SpotMapHost* host = nullptr);
    ~MngSpots() override;

    const char* GetName() const override { return "Spots"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The post-update: markers to their scenes, the cursor sprite.
    void Draw() override;
    void Release() override;
    // The bookmark picture load of the resource worker.
    void instanciate() override;
    void LoadBookmarkPicture();

    // Items.
    void BuildItems();
    void CollectItems();
    // The filter test of an item: while the scripted tutorial runs the spot must not be blocked
    // (and the non-strict test refuses the free cursor), else the filter decides.
    bool PassesFilter(const SpotMapItem& item, bool strict) const;
    void UpdateSelection();
    void SelectSpot(const uint8_t* spot);
    // The marker size of a zoom level, and the item's marker corners (4 points).
    static float MarkerSizeOfLevel(int32_t level);
    float MarkerSize() const;
    void MarkerCorners(const SpotMapItem& item, Vec4 out[4]) const;
    bool MarkerInMapView(const SpotMapItem& item) const;
    // The markers of the visible items, in list order, into the marker list (one strip over
    // the icon atlas of the zoom level).
    void DrawMarkers();
    void ReportCursorSpot();
    void DrawMarker(const SpotMapItem& item, int32_t iconKind);
    // The bits of an instant challenge's state in the player data: done, and done perfectly.
    static constexpr uint16_t kInstantChallengeDone = 0x1000;
    static constexpr uint16_t kInstantChallengePerfect = 0x2000;
    static void FillInstantChallengeFilterBlock(const EntityExtraChallenge& challenge, SpotFilterBlock* out);
    // The cell of "icons_map" over an instant challenge's marker: done (perfectly), or a
    // passenger still waiting (-1: none).
    static int32_t InstantChallengeMarkCell(const SpotMapItem& item);
    // The medal cell of "icons_map" a solo challenge spot earned (-1: none).
    int32_t SoloMedalCell(const SpotMapItem& item) const;
    bool IsInMapView(const Vec4& point) const;
    bool IsPointOnItem(const SpotMapItem& item, const float screen[2]) const;
    bool IsPointOnCurrentItem(const float screen[2]) const;
    bool FindItemAt(const float screen[2], SpotMapItem** out);
    static float DirectionalDistance(const Vec4& item, int32_t direction, const Vec4& origin);
    void FindNeighbours(bool ignoreView);
    void StepCursor(float delta);
    void RefreshFilterView();
    void ShowCursorMode();

    // Panels, filters, pictures, bookmarks.
    void BindMovie(FlashPlayer* movie);
    void RefreshPanel();
    void OpenPanel();
    void ClosePanel();
    void ApplyFilterBoxes();
    void StepFilterGroup(bool next);
    static uint32_t StepChallengeGroups(uint32_t selection, bool next);
    static uint32_t StepPlayGroups(uint32_t selection, bool next);
    void ShowFilterTexts();
    void DeleteBookmark();
    uint32_t GetItemColour(const SpotMapItem& item) const;
    // The movie variable that holds the menu label of a service's bits (null: none).
    static const char* MenuLabelVariable(uint32_t serviceBits);
    // The compact marker of an item, as the icon choice and the minimap take it.
    static MapMarker MakeMarker(const SpotMapItem& item);
    // "%.1f km" of a route's length in metres (tenths rounded up), or "%.1f mi.".
    // A spot's map screenshot name: its code and its streaming cell, "%s_%d%d%d%d".
    static void MakeSpotPictureName(const uint8_t* spot, char* out, size_t size);
    static void FormatInstantChallengeDistance(float metres, bool imperial, char* out, size_t size);
    void RebuildGarageList();
    void UpdateGarageLines();
    void UpdatePictures(float delta);
    // The challenge panel's timer and its editor file's load.
    void UpdateChallengeInfo(float delta);

    SpotMapHost* host = nullptr;
    // Switches.
    bool cursorShown = true;
    bool panelEnabled = true;
    bool panelOpen = false;
    bool panelAllowed = false;
    bool cursorFollow = true;
    bool resortNeeded = true;
    bool returnFromFreeCursor = false;
    // Menu 3's players overlay is drawn this frame (menu 3 at zoom level 2); the overlay
    // itself is not built, so nothing reaches a scene.
    bool menu3OverlayDrawn = false;

    std::vector<SpotMapItem> items;
    int32_t itemCount = 0;
    int32_t spotItemCount = 0;
    std::vector<SpotMapItem*> visible;
    SpotMapItem* current = nullptr;
    SpotMapItem* neighbours[4] = {};
    Vec4 cursorWorld{0.0f, 0.0f, 0.0f, 1.0f};
    float heldTime = 0.0f;
    float nextThreshold = 0.0f;
    float previousThreshold = 0.0f;
    bool neighboursIgnoredView = false;

    FlashPlayer* movie = nullptr;
    // The markers' list, drawn in the "SpotMap2D" scene; null without a device.
    std::unique_ptr<OverlayDrawList> markerList;
    float mapView[4] = {};
    bool mapViewKnown = false;

    // Bookmarks.
    int32_t bookmarkCount = 0;
    BookmarkEntry bookmarks[kBookmarkCapacity];

    // Garage list.
    uint64_t houseKey = uint64_t(-1);
    uint32_t garageCars[10] = {};
    int32_t garageCarCount = 0;
    float pagingTimer = 0.0f;
    int32_t shownPage = -1;
    char garageLines[3][256] = {};

    // Dealer logos.
    float brandTimer = 0.0f;
    bool oneSecond = false;
    // The key of the spot the cursor was last reported on (0 none).
    uint64_t reportedCursorKey = 0;

    // Pictures.
    float pictureTimer = 0.0f;
    Material* picture = nullptr;
    const SpotMapItem* pictureItem = nullptr;
    bool pictureRequested = false;
    bool pictureLoaded = false;
    bool pictureFresh = false;
    int32_t requestedPicture = -1;
    int32_t loadedPicture = -1;
    std::unique_ptr<Mutex> pictureMutex;
    SpotScreensBank screens;
    MngScreenshots screenshot;
    // The worker's decoded picture, shown by the main thread.
    DecodedPicture decoded;
    bool decodedReady = false;
    bool decodedFailed = false;
    bool hookRegistered = false;

    // The player's current car as the paint shops' locks read it (read at Start).
    uint32_t carId = 0; // 0: none
    int32_t carColours = 0;
    bool carPlaceholderName = false;
    bool carRowFlag40 = false;

    // The challenge information of the panel: the spot whose editor file is loaded into the
    // description, the load state, the seconds since the challenge was selected.
    static constexpr uint8_t kInfoLoading = 1;
    static constexpr uint8_t kInfoLoaded = 2;
    GameModeDescription description;
    EditorFileLoadRequest infoRequest;
    const uint8_t* loadedChallenge = nullptr;
    const uint8_t* requestedChallenge = nullptr;
    uint8_t infoState = 0;
    float infoTimer = 0.0f;
    char whatSpotCopy[32] = {};
    char menuLabel[32] = {};
    int32_t tutorialStepSeen = 0;

private:
    void SetPanelOpen(bool open);
    // The panels of the service points and homes that read the database and the career.
    void FillHousePanel(const uint8_t* spot);
    void FillServicePanel(const uint8_t* spot);
    void FillClubPanel(const uint8_t* spot);
    void FillTuningPanel(const uint8_t* spot);
    void FillInstantChallengePanel(EntityExtraChallenge& challenge);
    void ClearChallengePanel();
    void FillChallengePanel(const uint8_t* spot);
    static void OnChallengeInfoLoaded(void* result, void* user);
    void RegisterPictureHook();
    // The picture of the current spot or instant challenge: asked for once the banks are
    // idle, shown (or the fallback) once loaded.
    void UpdateSpotPicture();
    void ShowSpotPicture(Material* loaded);
    void ShowDecodedPicture();
    int32_t AreaWidth() const;
};

inline MngSpots* gpMngSpots = nullptr;
