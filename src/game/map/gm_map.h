#pragma once
// The world map (game mode 2, "MAP"): the island seen from above through the GPS map camera
// (view 3) under the "MAP" movie. The player browses spots, moves a free cursor over the
// roads, sets the GPS target, and leaves into a spot, from a spot's road, by teleport to the
// road under the cursor, to a bookmark, or back to free ride where the car stood.

#include "ai/ai_math.h"
#include "game/gm_scene.h"
#include "game/map/map_spot_host.h"
#include "game/map/mng_map_viewer.h"
#include "game/mng_logo_display.h"
#include "game/mng_trac_road.h"
#include "render/camera/camera_gps.h"
#include "render/mng_cam_gps.h"
#include "render/mng_font_players.h"
#include "world/mng_impostor.h"
#include "world/mng_ocean.h"
#include "world/mng_road_network.h"
#include "world/mng_sector_name.h"
#include "world/mng_world.h"

#include <cstdint>
#include <memory>

class FlashDrawTarget;
class OverlayDrawList;
class FlashPlayer;
class FlashSprite;
struct FlashRenderState;
struct SpotMapItem;

// The built-in remembered player position.
inline constexpr float kMapDefaultPlayerPosition[3] = {48783.555f, 32.117592f, 52610.99f};

// The debug menu's switches and offsets.
struct MapDebugSettings {
    bool freeTeleport = false;
    bool displayZones = false;
    bool unlockDemoRoads = false;
    float minOffsetX = 1000.0f, minOffsetZ = 1000.0f, maxOffsetX = 1000.0f, maxOffsetZ = 1000.0f;
};
extern MapDebugSettings gMapDebug;

class GMMap : public GameModeScene {
public:
    enum LeaveAction : int32_t {
        kLeaveNone = 0,
        kLeaveEnterSpot = 1,
        kLeaveSpotRoad = 2,
        kLeaveTeleport = 3,
        kLeaveBookmark = 5,
        kLeaveFreeRide = 6,
    };
    static constexpr uint32_t kFadeFlags = 33;
    static constexpr float kMoveSeconds = 2.5f;
    static constexpr float kHopHeight = 5000.0f;

    GMMap();
    ~GMMap() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The post-update: the markers and the cursor.
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void OnStreamEvent() override;
    void DrawDebugMenu(float delta) override;

    // The "MAP" movie once it has streamed in: its contact type, the zoom level, the mini-map's
    // render hook and the spot manager's binding.
    void BindMapMovie(FlashPlayer* movie);
    static constexpr const char* kMiniMapHook = "map_hg";
    static constexpr int32_t kMiniMapColumns = 11;
    static constexpr int32_t kMiniMapRows = 9;
    static void MiniMapHook(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                            FlashRenderState* state, const char* spriteName);
    // The island's area under a centre, clamped into the mini-map's 11 x 9 grid.
    static void MiniMapCell(const Vec4& centre, int32_t* column, int32_t* row);
    // "/mini_map/mm_case" onto the cell of the map camera's centre, the grid spanning from
    // "/mini_map/map_hg" to "/mini_map/map_bd".
    void PlaceMiniMapCase();
    bool IsMiniMapHookRegistered() const { return hookRegistered != 0; }
    // "/target" at the scenario service's GPS target, hidden at level 1 and without a target.
    void UpdateTargetMarker();
    // The "Display Zones" overlay: the demo's zones (areas 9 to 11 by 7 to 9 at height 300,
    // the same shrunk by the debug offsets, and two fixed rectangles) as screen-space strips.
    static constexpr uint32_t kZoneRed = 0xB4FF0000u;
    static constexpr uint32_t kZoneBlue = 0xB40000FFu;
    void DrawDemoZones();
    const OverlayDrawList* GetDemoZones() const { return demoZones.get(); }

    // Free cursor and spot modes of the filter (the spot manager is not built: no entry is
    // ever selected).
    void EnterFreeCursorMode();
    // Spot mode with the entry selected (none: nothing selected).
    void EnterSpotMode(SpotMapItem* entry = nullptr);
    bool LeaveFreeCursorMode();
    void SetFilter(uint8_t filter);
    static void GetRememberedPlayerPosition(Vec4* out);

    // The road under the cursor: 0 none (or no map camera, or at level 1), 1 undiscovered or
    // closed, 2 discovered and open; the frame is the road's there.
    int32_t PickRoadUnderCursor(AiFrame* frame) const;
    // The mouse as the cursor reads it: moved (its axis binding is on), where (normalised, y
    // down) and a button held.
    struct MouseState {
        bool moved = false;
        bool buttonHeld = false;
        float position[2] = {0.0f, 0.0f};
    };
    static MouseState ReadMouse();
    void UpdateMapCursor(float delta = 1.0f / 60.0f);
    void UpdateMapCursor(float delta, const MouseState& mouse);
    void RunLeaveAction();
    // The centre at once (levels 1 and 2, or within 10 units), else over 2.5 s.
    void MoveMapCentre(const Vec4& point);
    // The camera hop of the way back: the camera rises by 5000 sin(pi t) during the move.
    static void MapCameraHop(void* user, CameraGPS::LevelView* view);
    static float HopHeight(float progress);
    // The bookmark's placement: facing its heading made horizontal and of unit length (one
    // with no horizontal length faces +z), the side axis (h.z, 0, -h.x), up their cross product.
    static Matrix44 BookmarkTransform(const Vec4& position, const Vec4& heading);
    // The car onto the road at the point (with "Free teleport" straight above the ground
    // there), teleported with ground snapping; the frame it was placed at.
    Matrix44 PlacePlayerCarOnRoad(const Vec4& point, int32_t placement, bool laneOffset);

    // Tests give the mode its movie and map camera.
    void SetMapMovie(FlashPlayer* movie) { mapMovie = movie; }
    void SetMapCamera(CameraGPS* gps) { mapCamera = gps; }
    CameraGPS* GetMapCamera() const { return mapCamera; }
    FlashPlayer* GetMapMovie() const { return mapMovie; }
    MngSpots& GetSpots() { return spots; }
    MngMapViewer& GetViewer() { return viewer; }
    const MngImpostor& GetImpostor() const { return impostor; }
    const MngSectorName& GetSectorNames() const { return sectorName; }
    int32_t GetLeaveAction() const { return leaveAction; }
    bool IsCursorLayerOn() const { return cursorLayerOn != 0; }
    bool IsGhostShown() const { return ghostShown != 0; }
    const Vec4& GetPlayerPosition() const { return playerPosition; }

    float cursor[2] = {0.5f, 0.5f};
    float rememberedZoomCursor[2] = {-1.0f, -1.0f};
    Vec4 rememberedWorldPoint{};
    // The map's rectangle on the screen (x, y, width, height); the spot manager is not built,
    // so it is the whole view.
    float mapRectangle[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    uint8_t interactionOff = 0;

private:
    void ShowZoomLevel();
    void UpdatePlayerMarker();
    void SetTarget(bool toggle);
    void ZoomIn();
    void ZoomOut();
    void RefreshTargetFlags();
    void PrepareLeave(int32_t action, const Vec4& position);
    // The spot manager's selected entry (null without one).
    const SpotMapItem* SelectedEntry() const;
    void LeaveToSpot();
    void LeaveFromSpotRoad();
    bool LeaveReady() const;
    void ShowSprite(const char* path, bool visible);
    bool CameraAtLevelOne() const;
    bool RoadPointInMapView(const Vec4& point) const;
    void FinishAndRequest(int32_t mode);

    MngFontPlayers fontPlayers;
    MapSpotHost spotHost{*this};
    MngSpots spots{&spotHost};
    MngWorld worldManager;
    MngRoadNetwork roadNetwork;
    MngImpostor impostor;
    MngImpostorSimple impostorSimple;
    MngOcean ocean;
    MngLogoDisplay logoDisplay;
    MngTracRoadMap routeTrace;
    MngCamGPS camGps;
    MngSectorName sectorName;
    MngMapViewer viewer{MngMapViewer::kOpen};

    EngineInstance* engine = nullptr;
    Vec4 playerPosition{0, 0, 0, 1};
    CameraGPS* mapCamera = nullptr;
    FlashPlayer* mapMovie = nullptr;
    int32_t leaveAction = kLeaveNone;
    // The entry a leave action was prepared for, and its spot record or bookmark.
    const SpotMapItem* leaveEntry = nullptr;
    const uint8_t* spotToEnter = nullptr;
    Vec4 leaveHeading{0, 0, 1, 0};
    Vec4 leavePosition{0, 0, 0, 1};
    Matrix44 leaveTransform;
    uint8_t cursorLayerOn = 0;
    uint8_t ghostShown = 0;
    uint8_t hopInstalled = 0;
    uint8_t hookRegistered = 0;
    std::unique_ptr<OverlayDrawList> demoZones;
    uint32_t frameCounter = 0;
};

// The map mode that lives (null when none).
extern GMMap* gpGMMap;
