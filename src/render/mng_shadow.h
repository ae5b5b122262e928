#pragma once
// Dynamic sun shadows of a game mode. Two shadow maps: the exterior map, cast by nearby cars
// and objects onto the world, the ground and the roads around the focus, and the cockpit map,
// cast by the player car's interior onto its cockpit. Casters and receivers are added between
// one post-update and the next update; the update fits an orthographic light camera around
// the casters and gathers the ground, road and world receivers; the post-update draws the
// casters into the shadow scenes and the receivers, with materials that carry the light's
// matrices, into the main (or fake depth-of-field) and cockpit scenes.
//
// Every material is a one-material run-time 2DM in a block of the manager's own; the lists
// are fixed in size and later candidates are dropped once a list is full.

#include "core/vec4.h"
#include "game_system.h"
#include "render/render_2dm.h"
#include "render/render_world_source.h"

#include <cstdint>
#include <memory>
#include <span>

class DrawList;
class HierarchyNode;
class RenderInstance;
class CarState;
struct Material;
struct Matrix44;

// One height-map grid as the ground receivers read it: its origin, its cell size, its cell
// counts, the height of every vertex ((columns + 1) x (rows + 1), rows in order) and the
// error pyramid of its 16 x 16 tiles (e0 to e3 and the tile height per tile), or none.
struct ShadowGroundGrid {
    Vec4 origin;
    float cellSize = 0.0f;
    uint32_t columns = 0;
    uint32_t rows = 0;
    const float* heights = nullptr;
    const float* pyramid = nullptr;
};

// One ground cell: four vertices in strip order.
struct ShadowGroundQuad {
    Vec4 vertices[4];
};

class MngShadow : public Manager {
public:
    static constexpr uint8_t kFlagReady = 1u << 0;
    static constexpr uint8_t kFlagInteriorLighting = 1u << 1;
    static constexpr uint8_t kFlagUpdated = 1u << 2;
    static constexpr uint8_t kFlagVehicleCaster = 1u << 3;
    static constexpr uint8_t kFlagWideVehicleCaster = 1u << 4;
    static constexpr uint8_t kFlagExteriorEnabled = 1u << 5;
    static constexpr uint8_t kFlagVehiclesSuppressed = 1u << 6;
    static constexpr uint8_t kFlagFocusOverride = 1u << 7;

    static constexpr uint32_t kMaxExteriorCasters = 25;
    static constexpr uint32_t kMaxHierarchyCasters = 30;
    static constexpr uint32_t kMaxCockpitCasters = 8;
    static constexpr uint32_t kMaxExteriorReceivers = 30;
    static constexpr uint32_t kMaxCockpitReceivers = 20;
    static constexpr uint32_t kMaxSelectedSectors = 7;
    static constexpr uint32_t kMaxGroundCells = 100;
    static constexpr uint32_t kMaxRoadVertices = 750;

    static constexpr uint64_t kReceiverHashcode = 0xFD9658BAC68E90CDull;
    static constexpr uint64_t kCasterHashcode = 0xAC78DF32BC4589FFull;
    static constexpr uint64_t kExteriorMapHashcode = 0x574F44414853ull; // "SHADOW"
    static constexpr uint64_t kCockpitMapHashcode = 0x2054A09F8F849796ull;
    static constexpr size_t kReceiverBlockBytes = 1120;
    static constexpr size_t kCasterBytes = 928;

    // The five receiver materials.
    enum Receiver : uint32_t {
        kReceiverWorld = 0,
        kReceiverWorldPalette = 1,
        kReceiverGround = 2, // ground and road
        kReceiverCockpit = 3,
        kReceiverCockpitPalette = 4,
        kNumReceivers = 5,
    };

    struct Caster {
        CarState* car = nullptr;
        RenderInstance* instance = nullptr;
        Material* material = nullptr;
    };
    struct ReceiverEntry {
        RenderInstance* instance = nullptr;
        Material* material = nullptr;
    };
    // A box of casters: min and max corners.
    struct Box {
        Vec4 min{1000000.0f, 1000000.0f, 1000000.0f, 0.0f};
        Vec4 max{-1000000.0f, -1000000.0f, -1000000.0f, 0.0f};
        void Reset() { *this = Box{}; }
        void Grow(const Vec4& p);
    };
    // What a light camera was fitted with.
    struct LightFit {
        Vec4 centre;
        float radius = 0.0f;
        Vec4 direction;
        float width = 0.0f, height = 0.0f;
        Box box;
    };
    // The counts of the last frame, for the render service's debug panel.
    struct Stats {
        uint32_t exteriorCasters = 0, cockpitCasters = 0;
        uint32_t exteriorReceivers = 0, cockpitReceivers = 0;
        uint32_t groundCells = 0, roadVertices = 0, sunCulledTriangles = 0;
        float lastVehicleDistance = 0.0f, lastVehicleShade = 0.0f;
    };

    MngShadow();
    ~MngShadow() override;

    const char* GetName() const override { return "Shadow"; }
    void Update(float elapsed, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Draw() override;
    void Release() override;

    void AddDynamicCaster(RenderInstance* instance, float opacity);
    // The render instances of a hierarchy from its node on (the depth-first list), at most
    // kMaxHierarchyCasters of them, as casters of this frame.
    void AddHierarchyCasters(HierarchyNode* node);
    void AddVehicleCaster(CarState* car);
    void AddCockpit(CarState* car);
    // The OBJ. instances of a depth-first node list as exterior receivers.
    void AddReceivers(std::span<HierarchyNode* const> nodes, bool waterFilter);
    // Answers the bucket of the exterior receivers: 39 "SHADOW_INT" on, 20 "SHADOW" off.
    uint32_t SetInteriorLighting(bool on);

    // The steps that take their inputs as arguments.
    // The light: the fixed direction, or the sun made at least `minElevation` degrees steep.
    static Vec4 ComputeLightDirection(const Vec4& sun, bool fixedLight, float minElevationDegrees);
    static Vec4 ChooseLightUp(const Vec4& direction);
    static float ComputeCasterFade(float distance, float fadeStart, float shadowDistance);
    // The shade of a caster: clamp((1 - dimming) x strength x fade, 0, 1).
    float ComputeCasterShade(float distance) const;
    // The cells of the grid inside the area (x and z of the corners), at most `capacity`.
    static uint32_t BuildGroundCells(const ShadowGroundGrid& grid, const Vec4& areaMin, const Vec4& areaMax,
                                     float lift, ShadowGroundQuad* out, uint32_t capacity);
    // Empties the triangles that face the light (counted) and lifts the others along their
    // normal; answers the count of emptied triangles.
    static uint32_t PrepareRoadTriangles(Vec4* vertices, uint32_t vertexCount, const Vec4& lightDirection, float lift);
    // Fits the light camera of the exterior (or cockpit) map around its caster box.
    void FitLightCamera(bool cockpit);
    // Writes the ground cells and road triangles into the receiver draw list.
    void WriteGroundAndRoad(std::span<const ShadowGroundQuad> cells, Vec4* roadVertices, uint32_t roadCount);

    const Vec4& GetFocus() const;
    // The ground receivers' area: the caster box grown in x and z (more for wide vehicles).
    void GetGroundArea(Vec4* areaMin, Vec4* areaMax) const;

    uint8_t GetFlags() const { return flags; }
    void SetFlag(uint8_t bit, bool on) { flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit); }
    bool IsFixedLight() const { return (lightFlags & 1) != 0; }
    uint32_t GetExteriorCasterCount() const { return exteriorCasterCount; }
    uint32_t GetCockpitCasterCount() const { return cockpitCasterCount; }
    uint32_t GetExteriorReceiverCount() const { return exteriorReceiverCount; }
    uint32_t GetCockpitReceiverCount() const { return cockpitReceiverCount; }
    const Caster& GetExteriorCaster(uint32_t n) const { return exteriorCasters[n]; }
    const ReceiverEntry& GetExteriorReceiver(uint32_t n) const { return exteriorReceivers[n]; }
    const ReceiverEntry& GetCockpitReceiver(uint32_t n) const { return cockpitReceivers[n]; }
    const Caster& GetCockpitCaster(uint32_t n) const { return cockpitCasters[n]; }
    const Box& GetExteriorBox() const { return exteriorBox; }
    const Box& GetCockpitBox() const { return cockpitBox; }
    const LightFit& GetLightFit(bool cockpit) const { return fits[cockpit ? 1 : 0]; }
    const Stats& GetStats() const { return stats; }
    Material* GetReceiverMaterial(uint32_t n) const { return receivers[n]; }
    Material* GetCasterMaterial(uint32_t set, uint32_t n) const { return casters[set][n]; }
    Material* GetCockpitCasterMaterial() const { return cockpitCasterMaterial; }
    const uint8_t* GetReceiverBlock(uint32_t n) const { return receiverBlocks[n]; }
    DrawList* GetReceiverList() const { return receiveList; }
    uint32_t GetSelectedSectorCount() const { return selectedSectorCount; }
    uint32_t GetSelectedSector(uint32_t n) const { return selectedSectors[n]; }
    uint32_t GetLastGroundCells() const { return groundCellCount; }
    uint32_t GetLastRoadVertices() const { return roadVertexCount; }
    uint32_t GetLastSunCulled() const { return sunCulledCount; }

    // Tunable values.
    float shadowDistance = 22.0f;
    float fadeStart = 18.0f;
    float shadowStrength = 0.8f;
    float receiverSoftness = 0.6f;
    float groundLift = 0.01f;
    float vehicleCasterBias = 0.01f;
    float minElevationExterior = 40.0f;
    float minElevationCockpit = 45.0f;
    float receiverIntensity = 1.0f;
    float exteriorNear = 12.0f, exteriorFar = 80.0f;
    float cockpitNear = 0.3f, cockpitFar = 3.5f;
    float exteriorExtentScale = 1.0f;
    float cockpitExtentScale = 0.65f;
    Vec4 focusOverride;

    // The raised-plane flag: the vehicles' shadow planes lie 0.05 instead of 0.015 above the ground.
    bool IsPlaneRaised() const { return planesRaised; }
    void SetPlaneRaised(bool on) { planesRaised = on; }

    // A centre a scene pins the shadow area to (the jail's yard), and whether it is pinned.
    Vec4 areaCentre{0, 0, 0, 1};
    bool fixedCentre = false;
private:
    bool CreateMaterials();
    void ReleaseMaterials();
    void ClearFrame();
    bool AddCockpitCaster(RenderInstance* instance);
    bool AddCockpitReceiver(RenderInstance* instance);
    bool AddExteriorReceiver(RenderInstance* instance, bool waterFilter);
    void SelectSectors();
    void BuildGroundAndRoadReceivers();
    void BuildWorldReceivers();

    uint8_t flags = kFlagExteriorEnabled;
    uint8_t lightFlags = 0;
    bool planesRaised = false;

    Caster exteriorCasters[kMaxExteriorCasters];
    Caster cockpitCasters[kMaxCockpitCasters];
    ReceiverEntry exteriorReceivers[kMaxExteriorReceivers];
    ReceiverEntry cockpitReceivers[kMaxCockpitReceivers];
    uint32_t exteriorCasterCount = 0, cockpitCasterCount = 0;
    uint32_t exteriorReceiverCount = 0, cockpitReceiverCount = 0;
    uint32_t selectedSectors[kMaxSelectedSectors] = {};
    uint32_t selectedSectorCount = 0;
    // The streamed world of this frame, as the world answered the sector selection.
    struct StreamedWorld {
        bool valid = false;
        RenderShadowWorld world;
    } streamed;
    Box exteriorBox, cockpitBox;
    LightFit fits[2];
    Stats stats;
    uint32_t groundCellCount = 0, roadVertexCount = 0, sunCulledCount = 0;

    uint8_t* receiverBlocks[kNumReceivers] = {};
    Render2DM receiverFiles[kNumReceivers];
    Material* receivers[kNumReceivers] = {};
    uint8_t* casterBlocks[3] = {};
    std::unique_ptr<Render2DM[]> casterFiles; // 3 x 25
    Material* casters[3][kMaxExteriorCasters] = {};
    uint8_t* cockpitCasterBlock = nullptr;
    Render2DM cockpitCasterFile;
    Material* cockpitCasterMaterial = nullptr;
    DrawList* receiveList = nullptr;
};

extern MngShadow* gpMngShadow;
