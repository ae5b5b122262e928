#pragma once
// The minimap of the driving HUD: every frame one draw list into the HUD map render target
// (render scene 23): the island's map or the map tiles of the resident areas, the roads at the
// closest zoom, the car's trail, the GPS track, the other cars, and the spot icons in free
// ride. The movie's placeholder "mmap_lure" shows the target through a picture hook; the
// movie's own sprites show the cursor, the objective markers and a ring of distance ticks.

#include "core/matrix44.h"

#include "game/mng_logo_display.h"
#include "game/scenaric/spots.h"
#include "world/streaming_manager.h"

#include <cstdint>
#include <memory>
#include <vector>

class FlashDrawTarget;
class FlashPlayer;
class FlashSprite;
class GameMechanism;
class MngGPS;
class MngHud;
class OverlayDrawList;
class Render2DM;
struct FlashRenderState;
struct Material;

// One other car the minimap shows.
struct MinimapCar {
    float x = 0.0f, z = 0.0f;
    uint32_t colour = 0;
};

// A test seam: what the minimap reads of its neighbours; each hook may be null (the default stated).
struct MinimapTestSeam {
    // The car's world position (x, z); false without a car (default: the HUD's car).
    bool (*carPosition)(float* x, float* z) = nullptr;
    // The running mode's id (default: the engine instance's).
    int32_t (*modeId)() = nullptr;
    // The whole island's map material (default: material 0 of the level terrain's file).
    Material* (*islandMap)() = nullptr;
    // The resident area under the car, and the map tile of a grid column and row (default:
    // material 0 of that resident area's terrain file).
    bool (*currentArea)(int32_t* column, int32_t* row) = nullptr;
    Material* (*areaTile)(int32_t column, int32_t row) = nullptr;
    // The other cars (default: the car-state pool's, coloured by their kind).
    int32_t (*cars)(MinimapCar* out, int32_t capacity) = nullptr;
    // Hands the draw list to render scene 23 (default: the render service's scene).
    void (*submit)(OverlayDrawList* list) = nullptr;
};
MinimapTestSeam& GetMinimapTestSeam();

// A zoom level's view: texture rectangle, cursor and world rectangle.
struct MinimapZoomView {
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
    float cu = 0.0f, cv = 0.0f;
    float xmin = 0.0f, xmax = 0.0f, zmin = 0.0f, zmax = 0.0f;
};

class HudMinimap {
public:
    static constexpr int32_t kTrailPoints = 300;
    static constexpr int32_t kDistanceTicks = 62;
    static constexpr int32_t kMapMaterials = 5;
    static constexpr uint32_t kMapScene = 23;
    static constexpr uint64_t kMapMaterialHashcode = 0x230588678A67836Dull;
    static constexpr float kFinishRadius = 50.0f;
    static constexpr uint32_t kTrailColour = 0xFFFF0000u;
    static constexpr uint32_t kTrailJumpColour = 0x00FF0000u;
    // World size: the streaming manager's areas of its sectors.
    static constexpr float kWorldWidth =
        float(StreamingManager::kAreasX * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;
    static constexpr float kWorldHeight =
        float(StreamingManager::kAreasZ * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;

    struct DistanceTick {
        bool shown = false, used = false;
        float x = 0.0f, y = 0.0f;
    };

    HudMinimap();
    virtual ~HudMinimap();
    HudMinimap(const HudMinimap&) = delete;
    HudMinimap& operator=(const HudMinimap&) = delete;
    // Keeps the lure measurements and the car's cockpit map current; true.
    virtual bool Refresh();

    void Init();
    void Bind(FlashPlayer* movie, const char* basePath);
    void SetGps(MngGPS* gps) { this->gps = gps; }
    void Update(float delta);
    void CycleZoom();
    void Release();
    bool IsInitialised() const { return initialised; }
    bool HasDrawList() const { return drawList != nullptr; }
    OverlayDrawList* GetDrawList() const { return drawList.get(); }
    // Hands the draw list to render scene 23 (the HUD's post-update).
    void Submit();

    // The view of a zoom level for a car at (x, z) on a W x H island.
    static MinimapZoomView GetZoomView(int32_t zoom, float width, float height, float x, float z);
    // The side of the square a zoom level shows (the island's width and height at level 0).
    static void ZoomSize(int32_t zoom, float* width, float* height);
    // Blends the views of the previous and current zoom; the car's map position.
    void ComputeView(float* cu, float* cv);
    void DrawMap();
    void DrawQuad(float u0, float v0, float u1, float v1, float x0, float y0, float x1, float y1);
    void DrawRoads();
    void DrawTrail();
    void DrawCars();
    // The dealer logo of the spot the player's mechanism reports (step 5 of the update).
    void UpdateDealerLogo(float delta);
    // The spots and extra challenges the free-ride map shows: built once at init.
    void BuildMarkerList();
    // The markers inside the view that the spot filter passes, on open roads.
    void CollectVisibleMarkers();
    void DrawIcons();
    // Adds a trail point: a new point once the car moved 16 units from the newest.
    void AddTrailPoint(float x, float z);
    // The finish markers of the HUD reached within 50 units (x, y, z and w) in free ride.
    void CheckFinishMarkers(const float car[4]);
    // The one far objective at (x, y) pixels: lights the ticks around the nearest and hides
    // the rest; the nearest tick.
    int32_t LightDistanceTicks(float x, float y);
    void DrawObjectives();
    // Where an objective at map (u, v) goes: on the map (true, clamped to its edges) when there
    // are several or it lies inside, else (false) on the ring of distance ticks.
    static bool PlaceObjectiveOnMap(int32_t named, float* u, float* v);
    void MeasureLure();
    void GiveMapToCar();
    static void DrawLure(FlashDrawTarget* context, float time, FlashSprite* sprite, void* user,
                         FlashRenderState* state, const char* spriteName);

    FlashPlayer* movie = nullptr;
    char basePath[64] = "/hud/minimap";
    MngGPS* gps = nullptr;
    MngHud* hud = nullptr;
    GameMechanism* raceMechanism = nullptr;
    int32_t zoomLevel = 3, previousZoomLevel = 3;
    float zoomTransition = 1.0f;
    float lureRect[4] = {};
    float lurePixels[2] = {256.0f, 256.0f};
    float targetFraction[2] = {1.0f, 1.0f};
    float viewUV[4] = {};
    float viewMin[2] = {}, viewMax[2] = {};
    float viewCentre[2] = {};
    float viewRadius = 0.0f, viewRadiusSquared = 0.0f;
    Matrix44 mapMatrix, tileMatrix;
    float logoTime = 0.0f;
    const uint8_t* dealerBrands[16] = {};
    float trailPoints[kTrailPoints][2] = {};
    int32_t trailTail = 0, trailHead = 0, trailCount = 0;
    float trailSpacingSquared = 256.0f;
    bool lureHooked = false, lureVisible = false, mapGivenToCar = false;
    DistanceTick distanceTicks[kDistanceTicks];
    bool distanceTicksMeasured = false;
    std::unique_ptr<Render2DM> mapMaterials[kMapMaterials];
    Material* mapMaterialRecords[kMapMaterials] = {};
    uint8_t* mapMaterialMemory[kMapMaterials] = {};
    bool initialised = false;
    std::unique_ptr<OverlayDrawList> drawList;
    // The markers, their filter blocks (in step) and the ones shown this frame.
    std::vector<MapMarker> markers;
    std::vector<SpotFilterBlock> markerFilters;
    int32_t markerCount = 0;
    std::vector<const MapMarker*> visibleMarkers;
};
