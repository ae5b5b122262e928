#include "world/mng_tall_grass.h"

#include "core/rand15.h"
#include "krv_instance.h"
#include "world/environment_settings.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_ocean.h"
#include "world/rvn_lights.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>

GrassGround gGrassGround;

namespace {

// Offsets of the cells of a belt around its centre, by index.
constexpr int32_t kGrassCellOffset[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                            {1, 0},  {-1, 1},  {0, 1},  {1, 1}};

// New cell j takes old cell kGrassRecentre[k - 1][j] when the camera moves into neighbour k.
constexpr int32_t kGrassRecentre[8][9] = {{1, 3, 5, 6, 7, 2, 8, 4, 0}, {2, 6, 7, 8, 1, 3, 4, 0, 5},
                                          {3, 1, 4, 6, 2, 7, 0, 5, 8}, {4, 3, 1, 2, 5, 0, 8, 6, 7},
                                          {5, 2, 3, 1, 0, 4, 7, 8, 6}, {6, 1, 4, 0, 2, 7, 3, 5, 8},
                                          {7, 4, 0, 5, 6, 8, 1, 2, 3}, {8, 0, 5, 1, 7, 2, 3, 4, 6}};

// The new cells that get new ground, as bits of j, by k.
constexpr uint16_t kGrassNewCells[8] = {
    (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 6), (1 << 1) | (1 << 2) | (1 << 3),
    (1 << 1) | (1 << 2) | (1 << 3) | (1 << 5) | (1 << 8), (1 << 1) | (1 << 4) | (1 << 6),
    (1 << 3) | (1 << 5) | (1 << 8),                       (1 << 1) | (1 << 4) | (1 << 6) | (1 << 7) | (1 << 8),
    (1 << 6) | (1 << 7) | (1 << 8),                       (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 8)};

constexpr float kGrassCellSize[3] = {32.0f, 96.0f, 384.0f};

bool GrassCellContains(const TallGrassInstance& cell, float x, float z)
{
    return cell.minX <= x && x < cell.minX + cell.size && cell.minZ <= z && z < cell.minZ + cell.size;
}

Sector* ResidentSectorAt(float x, float z)
{
    if (gGrassGround.sectorAt)
        return gGrassGround.sectorAt(x, z);
    StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    Sector* sector = manager ? manager->FindSectorAt({x, 0.0f, z, 1.0f}) : nullptr;
    return sector && sector->state == Sector::kResident ? sector : nullptr;
}

int32_t SquareRootSide(int32_t count)
{
    return std::clamp(int32_t(std::floor(std::sqrt(double(std::max(count, 0))))), 2, 50);
}

} // namespace

int32_t GrassBladeBudget(int32_t count)
{
    const int32_t r = SquareRootSide(count);
    return r * r;
}

int32_t GrassDensityBlades(int32_t budget, int32_t kind)
{
    const int32_t b = kind == 1 ? budget / 3 * 2 : kind == 2 ? budget / 3 : budget;
    const int32_t r = int32_t(std::floor(std::sqrt(double(b))));
    return r * r;
}

int32_t GrassDensityKind(int32_t detailLevel)
{
    return detailLevel == 0 ? 2 : detailLevel == 1 ? 1 : 0;
}

int32_t GrassRecentredCell(int32_t k, int32_t j)
{
    return k >= 1 && k <= 8 && j >= 0 && j < 9 ? kGrassRecentre[k - 1][j] : j;
}

bool GrassCellIsNew(int32_t k, int32_t j)
{
    return k >= 1 && k <= 8 && j >= 0 && j < 9 && (kGrassNewCells[k - 1] >> j & 1) != 0;
}

void TallGrassInstance::Create(bool isGrass, float cellSize, int32_t count, int32_t kind)
{
    grass = isGrass;
    size = cellSize;
    radius = std::sqrt(2.0f * cellSize * cellSize) * 0.5f;
    budget = GrassBladeBudget(count);
    kindInUse = kindWanted = kind;
    GenerateGrassBlades(kind);
}

void TallGrassInstance::GenerateGrassBlades(int32_t kind)
{
    const int32_t a = GrassDensityBlades(budget, kind);
    const int32_t r = SquareRootSide(a);
    // A generator of the cell's own: the worker must not share one with the main thread.
    Rand15 random(5873);
    auto unit = [&random] { return float(random.Next()) / 32767.0f; };
    const float jitter = 0.01f * size;
    const float spacing = (size - 2.0f * jitter) / float(r - 1);
    const float delta = grass ? gTallGrassParams.grassSizeDelta : gTallGrassParams.bushSizeDelta;
    blades.clear();
    blades.reserve(size_t(a));
    for (int32_t i = 0; i < r && int32_t(blades.size()) < a; ++i)
        for (int32_t n = 0; n < r && int32_t(blades.size()) < a; ++n) {
            const float x = float(n + 1) * spacing, z = float(i + 1) * spacing;
            Blade b;
            b.x = std::clamp(x + jitter * (2.0f * unit() - 1.0f), 0.0f, size);
            b.z = std::clamp(z + jitter * (2.0f * unit() - 1.0f), 0.0f, size);
            b.y = unit() * delta / 2.0f;
            b.variant = int32_t(unit() * 255.0f) < 128 ? 0u : 255u;
            b.band = 0.0f;
            b.height = -90000.0f;
            blades.push_back(b);
        }
}

void TallGrassInstance::SetCorner(float x, float z)
{
    minX = x;
    minZ = z;
}

void TallGrassInstance::instanciate()
{
    if (kindWanted != kindInUse) {
        kindInUse = kindWanted;
        GenerateGrassBlades(kindInUse);
    }
    FitGrassBlades();
}

void TallGrassInstance::FitGrassBlades()
{
    Sector* sector = ResidentSectorAt(minX + size * 0.5f, minZ + size * 0.5f);
    if (blades.empty() || !sector || !gGrassGround.vegetation || !gGrassGround.height) {
        state = kNotBuilt;
        return;
    }
    const bool ocean = gpMngOcean != nullptr;
    const float water = ocean ? gpMngOcean->waterLevel - gpMngOcean->waveAmplitude * 0.5f : 0.0f;
    for (Blade& b : blades) {
        const float x = minX + b.x, z = minZ + b.z;
        const int32_t type = gGrassGround.vegetation(sector, x, z);
        const float height = type == -1 || !ocean ? 0.0f : gGrassGround.height(sector, x, z);
        if (type == -1 || !ocean || height < water) {
            b.band = 0.0f;
            b.height = -90000.0f;
            continue;
        }
        b.band = type < 64 ? 0.0f : type < 128 ? 0.25f : 0.5f;
        b.height = height;
    }
    state = kBuilt;
}

MngTallGrass::MngTallGrass()
{
    gpMngTallGrass = this;
}

MngTallGrass::~MngTallGrass()
{
    Release();
    if (gpMngTallGrass == this)
        gpMngTallGrass = nullptr;
}

bool MngTallGrass::Init(EngineInstance*)
{
    Release();
    const int32_t kind = GrassDensityKind(2);
    for (uint32_t i = 0; i < kCells; ++i)
        for (uint32_t belt = 0; belt < kBelts; ++belt) {
            auto* cell = new TallGrassInstance;
            const bool isGrass = belt < 2 || i == 0; // the centre bush cell takes the grass range
            cell->Create(isGrass, kGrassCellSize[belt], gTallGrassParams.belts[belt].count, kind);
            belts[belt][i] = cell;
        }
    return true;
}

void MngTallGrass::Start()
{
    placed = false;
    windPhase = 0.0f;
}

void MngTallGrass::Release()
{
    for (auto& belt : belts)
        for (TallGrassInstance*& cell : belt) {
            if (!cell)
                continue;
            CancelGrassBuild(*cell);
            delete cell;
            cell = nullptr;
        }
    placed = false;
}

void MngTallGrass::PlaceGrassBelt(uint32_t belt, float x, float z)
{
    Sector* sector = ResidentSectorAt(x, z);
    if (!sector || !belts[belt][0])
        return;
    const Vec4 corner = sector->Corner();
    const float s = kGrassCellSize[belt];
    const float x0 = std::trunc((x - corner.x) / s) * s + corner.x;
    const float z0 = std::trunc((z - corner.z) / s) * s + corner.z;
    for (uint32_t i = 0; i < kCells; ++i) {
        TallGrassInstance& cell = *belts[belt][i];
        cell.SetCorner(x0 + float(kGrassCellOffset[i][0]) * s, z0 + float(kGrassCellOffset[i][1]) * s);
        cell.rebuild = true;
    }
    placed = true;
}

void MngTallGrass::UpdateGrassBelt(uint32_t belt, float x, float z)
{
    TallGrassInstance** cells = belts[belt];
    if (!cells[0] || GrassCellContains(*cells[0], x, z))
        return;
    int32_t k = 0;
    for (int32_t i = 1; i < 9 && !k; ++i)
        if (GrassCellContains(*cells[i], x, z))
            k = i;
    if (!k) {
        PlaceGrassBelt(belt, x, z);
        return;
    }
    TallGrassInstance* old[kCells];
    std::copy(cells, cells + kCells, old);
    const float s = kGrassCellSize[belt];
    const float x0 = old[k]->minX, z0 = old[k]->minZ;
    for (int32_t j = 0; j < 9; ++j) {
        cells[j] = old[GrassRecentredCell(k, j)];
        if (GrassCellIsNew(k, j)) {
            cells[j]->SetCorner(x0 + float(kGrassCellOffset[j][0]) * s, z0 + float(kGrassCellOffset[j][1]) * s);
            cells[j]->rebuild = true;
        }
    }
}

void MngTallGrass::CancelGrassBuild(TallGrassInstance& cell)
{
    if (cell.state == TallGrassInstance::kQueued && gpEngineInstance) {
        if (gpEngineInstance->GetWorkerCurrentJob() == &cell)
            gpEngineInstance->FlushResources(true);
        else
            gpEngineInstance->CancelResource(&cell);
    }
    cell.state = TallGrassInstance::kNotBuilt;
}

void MngTallGrass::QueueGrassBuilds()
{
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt) {
            if (!cell || !cell->rebuild)
                continue;
            CancelGrassBuild(*cell);
            Sector* sector = ResidentSectorAt(cell->minX + cell->size * 0.5f, cell->minZ + cell->size * 0.5f);
            if (!sector)
                continue; // tried again next frame
            cell->buildSector = sector;
            cell->state = TallGrassInstance::kQueued;
            // A full queue leaves the cell unbuilt with its flag, to be queued again.
            if (!gpEngineInstance || !gpEngineInstance->QueueResource(cell)) {
                cell->state = TallGrassInstance::kNotBuilt;
                continue;
            }
            cell->rebuild = false;
        }
}

void MngTallGrass::SetDensityKind(int32_t kind)
{
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt)
            if (cell && cell->kindInUse != kind) {
                cell->kindWanted = kind;
                cell->rebuild = true;
            }
}

void MngTallGrass::Update(float delta, float)
{
    if (!gEnvironmentSwitches.tallGrass || !belts[0][0])
        return;
    const Vec4 origin = WorldOrigin();
    const Vec4 camera = GetMainViewCameraPosition();
    const float x = camera.x + origin.x, z = camera.z + origin.z;
    if (!placed)
        for (uint32_t belt = 0; belt < kBelts; ++belt)
            PlaceGrassBelt(belt, x, z);
    for (uint32_t belt = 0; belt < kBelts; ++belt)
        UpdateGrassBelt(belt, x, z);
    QueueGrassBuilds();
    for (auto& belt : belts)
        for (TallGrassInstance* cell : belt)
            cell->visible = cell->state == TallGrassInstance::kBuilt;
    if (gpWeather) {
        gpWeather->RefreshIfDirty();
        windPhase += std::min(gpWeather->GetRandomState().GetWindStrength(), 50.0f) * 0.5f * delta;
    }
}

void CancelSectorGrassBuilds(MngTallGrass* grass, Sector* sector)
{
    if (!grass || !sector)
        return;
    for (uint32_t belt = 0; belt < MngTallGrass::kBelts; ++belt)
        for (uint32_t i = 0; i < MngTallGrass::kCells; ++i) {
            TallGrassInstance* cell = grass->Cell(belt, i);
            if (cell && cell->buildSector == sector) {
                grass->CancelGrassBuild(*cell);
                cell->buildSector = nullptr;
            }
        }
}
