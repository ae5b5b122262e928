#pragma once
// The tall grass around the camera: three belts (near grass of 32-unit cells, mid grass of
// 96-unit cells, bushes of 384-unit cells), each a 3 x 3 block of cells centred on the cell
// under the camera. A cell's blades are a fixed pattern generated once per density; their
// fit to the ground under the cell runs on the resource worker.

#include "game_system.h"
#include "streamed_resource.h"

#include <cstdint>
#include <vector>

class Sector;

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
};
extern GrassGround gGrassGround;

class TallGrassInstance : public StreamedResource {
public:
    static constexpr int32_t kNotBuilt = 0, kBuilt = 1, kQueued = 2;

    struct Blade {
        float x, y, z;         // in the cell, from its minimum corner
        uint32_t variant;      // 0 or 255
        float band, height;    // the fit: texture band and ground height, (0, -90000) hidden
    };

    void Create(bool grass, float cellSize, int32_t count, int32_t kind);
    // The fixed blade pattern of a density kind (every cell of a belt and kind alike).
    void GenerateGrassBlades(int32_t kind);
    // The worker's job: a new density first, then the fit to the ground.
    void instanciate() override;
    void FitGrassBlades();

    void SetCorner(float x, float z);

    std::vector<Blade> blades;
    float size = 0.0f, radius = 0.0f;
    float minX = 0.0f, minZ = 0.0f;
    int32_t budget = 4;
    bool grass = true, visible = false, rebuild = false;
    Sector* buildSector = nullptr;
    int32_t state = kNotBuilt;
    int32_t kindInUse = 0, kindWanted = 0;
};

class MngTallGrass : public Manager {
public:
    static constexpr uint32_t kBelts = 3, kCells = 9;

    MngTallGrass();
    ~MngTallGrass() override;
    const char* GetName() const override { return "TallGrass"; }
    bool Init(EngineInstance* engineInstance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Release() override;

    // Moves the belts to an absolute camera position (the update's step).
    void PlaceGrassBelt(uint32_t belt, float x, float z);
    void UpdateGrassBelt(uint32_t belt, float x, float z);
    // Queues every cell whose rebuild flag is set and whose sector is resident.
    void QueueGrassBuilds();
    void CancelGrassBuild(TallGrassInstance& cell);
    // A new density kind for cells whose kind differs (a render detail change).
    void SetDensityKind(int32_t kind);

    TallGrassInstance* Cell(uint32_t belt, uint32_t i) { return belts[belt][i]; }
    bool IsPlaced() const { return placed; }

private:
    TallGrassInstance* belts[kBelts][kCells] = {};
    bool placed = false;
    float windPhase = 0.0f;
};

inline MngTallGrass* gpMngTallGrass = nullptr;

// Before a sector slot is released: every cell built from it (or queued for it) goes back to
// not built, its job removed from the worker's queue or waited for.
void CancelSectorGrassBuilds(MngTallGrass* grass, Sector* sector);
