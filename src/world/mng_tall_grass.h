#pragma once
// The tall grass around the camera: three belts (near grass of 32-unit cells, mid grass of
// 96-unit cells, bushes of 384-unit cells), each a 3 x 3 block of cells centred on the cell
// under the camera. A cell's blades are a fixed pattern generated once per density; their
// fit to the ground under the cell runs on the resource worker.

#include "game_system.h"
#include "render/render_settings.h"
#include "streamed_resource.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <memory>
#include <vector>

class DrawList;
class Render2DM;
class Sector;
class ShaderParameterSetupNode;
struct Material;
struct RenderSection;
struct ShaderParameter;

// The blade budget of a configured count: r = floor(sqrt(count)) within 2..50, r².
int32_t GrassBladeBudget(int32_t count);
// The blades of a density kind (0 full, 1 two thirds, 2 one third), rounded down to a square.
int32_t GrassDensityBlades(int32_t budget, int32_t kind);
// The density kind of a render detail level (0 gives 2, 1 gives 1, others 0).
int32_t GrassDensityKind(int32_t detailLevel);
// The old cell that new cell j takes when the camera moves into neighbour k (1..8), and
// whether new cell j is new ground (rebuilt).
int32_t GrassRecentredCell(int32_t k, int32_t j);
bool GrassCellIsNew(int32_t k, int32_t j);

// What the fit reads of the ground: the vegetation type at an absolute point (-1 where there
// is none) and the terrain height there. The vegetation maps come with the sector terrain.
// The resident sector at a point is the streaming manager's unless `sectorAt` is set.
struct GrassGround {
    Sector* (*sectorAt)(float x, float z) = nullptr;
    int32_t (*vegetation)(const Sector* sector, float x, float z) = nullptr;
    float (*height)(const Sector* sector, float x, float z) = nullptr;
    // The sector's two terrain bitmaps (slots 1 and 2 of a cell's material) and the corner of
    // its terrain maps; the sector's corner and no bitmaps unless set.
    RenderSection* (*terrainBitmap)(const Sector* sector, uint32_t n) = nullptr;
    Vec4 (*terrainOrigin)(const Sector* sector) = nullptr;
};
extern GrassGround gGrassGround;

class TallGrassInstance : public StreamedResource {
public:
    static constexpr int32_t kNotBuilt = 0, kBuilt = 1, kQueued = 2;

    // The pattern as generated, kept for the fit; the draw list holds the blades as drawn.
    struct Blade {
        float x, y, z;         // in the cell, from its minimum corner
        uint32_t variant;      // 0 or 255
        float band, height;    // the fit: texture band and ground height, (0, -90000) hidden
    };

    TallGrassInstance();
    ~TallGrassInstance() override;
    TallGrassInstance(const TallGrassInstance&) = delete;
    TallGrassInstance& operator=(const TallGrassInstance&) = delete;

    // Without a material the cell has no draw list (its blades are still generated).
    void Create(bool grass, Material* material, float cellSize, int32_t count, int32_t kind);
    void Create(bool grass, float cellSize, int32_t count, int32_t kind)
    {
        Create(grass, nullptr, cellSize, count, kind);
    }
    // The fixed blade pattern of a density kind (every cell of a belt and kind alike).
    void GenerateGrassBlades(int32_t kind);
    // The worker's job: a new density first, then the fit to the ground.
    void instanciate() override;
    void FitGrassBlades();

    void SetCorner(float x, float z);
    DrawList* GetDrawList() const { return list.get(); }
    Material* GetMaterial() const { return material; }
    // The parameters of the cell's material: 122, 123 and 210 (their four floats each).
    float* Parameter(uint32_t n) const;

    std::vector<Blade> blades;
    float size = 0.0f, radius = 0.0f;
    float minX = 0.0f, minZ = 0.0f;
    int32_t budget = 4;
    bool grass = true, visible = false, rebuild = false;
    Sector* buildSector = nullptr;
    int32_t state = kNotBuilt;
    int32_t kindInUse = 0, kindWanted = 0;

private:
    void WriteBladeGeometry();
    void ReleaseGeometry();

    std::unique_ptr<DrawList> list;
    uint8_t* materialMemory = nullptr;
    Material* material = nullptr;
    std::unique_ptr<ShaderParameterSetupNode> setupNode;
    std::unique_ptr<ShaderParameter[]> parameterBindings;
};

class MngTallGrass : public Manager, public StreamingCallback, public RenderConfigurationChangeListener {
public:
    static constexpr uint32_t kBelts = 3, kCells = 9;

    MngTallGrass();
    ~MngTallGrass() override;
    const char* GetName() const override { return "TallGrass"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The post-update: the built, visible cells into the main view.
    void Draw() override;
    void Release() override;
    // Moves every cell's primitives with the origin (the corners stay absolute).
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;
    // A render detail change: cells of another density are rebuilt.
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    // Moves the belts to an absolute camera position (the update's step).
    void PlaceGrassBelt(uint32_t belt, float x, float z);
    void UpdateGrassBelt(uint32_t belt, float x, float z);
    // Queues every cell whose rebuild flag is set and whose sector is resident.
    void QueueGrassBuilds();
    void CancelGrassBuild(TallGrassInstance& cell);
    // A new density kind for cells whose kind differs (a render detail change).
    void SetDensityKind(int32_t kind);
    // Whether the culling camera sees some of a built cell.
    void UpdateGrassVisibility();
    // The per-cell values of the materials (fade, size, wind phase, terrain origin).
    void SetGrassParameters();

    TallGrassInstance* Cell(uint32_t belt, uint32_t i) { return belts[belt][i]; }
    Material* GetBeltMaterial(uint32_t belt) const { return materials[belt]; }
    bool IsPlaced() const { return placed; }
    float GetWindPhase() const { return windPhase; }

private:
    bool BuildGrassMaterials();
    void ReleaseGrassMaterials();

    TallGrassInstance* belts[kBelts][kCells] = {};
    std::unique_ptr<Render2DM> files[kBelts];
    Material* materials[kBelts] = {};
    uint8_t* memory[kBelts] = {};
    bool placed = false;
    bool listening = false;
    float windPhase = 0.0f;
};

inline MngTallGrass* gpMngTallGrass = nullptr;

// Before a sector slot is released: every cell built from it (or queued for it) goes back to
// not built, its job removed from the worker's queue or waited for.
void CancelSectorGrassBuilds(MngTallGrass* grass, Sector* sector);
