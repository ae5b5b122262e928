// Tall grass: blade budgets and the fixed pattern, the belts following the camera, the fit on
// the ground (water and bare ground hide blades) and the cells' builds on the worker.
#include "world/mng_tall_grass.h"

#include "krv_instance.h"
#include "world/environment_settings.h"
#include "world/mng_ocean.h"
#include "world/sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

Sector* gGrassTestSector = nullptr;

struct GrassGroundScope {
    GrassGroundScope()
    {
        saved = gGrassGround;
        gGrassGround.sectorAt = [](float, float) { return gGrassTestSector; };
        // Bare ground for x < 8, grass types rising with x beyond; the ground sinks below the
        // water for z < 4.
        gGrassGround.vegetation = [](const Sector*, float x, float) { return x < 8.0f ? -1 : int32_t(x * 4.0f) % 256; };
        gGrassGround.height = [](const Sector*, float, float z) { return z < 4.0f ? -5.0f : 2.0f; };
    }
    ~GrassGroundScope() { gGrassGround = saved; }
    GrassGround saved;
};

} // namespace

TEST(TallGrassTest, BudgetsAndDensitiesAreSquares)
{
    EXPECT_EQ(GrassBladeBudget(1000), 961);
    EXPECT_EQ(GrassDensityBlades(961, 2), 289); // floor(sqrt(320))²: a 17 x 17 grid
    EXPECT_EQ(GrassDensityBlades(961, 1), 625);
    EXPECT_EQ(GrassDensityBlades(961, 0), 961);
    EXPECT_EQ(GrassBladeBudget(3), 4);
    EXPECT_EQ(GrassBladeBudget(100000), 2500);
    EXPECT_EQ(GrassDensityKind(0), 2);
    EXPECT_EQ(GrassDensityKind(1), 1);
    EXPECT_EQ(GrassDensityKind(2), 0);
}

TEST(TallGrassTest, BladesFormOneFixedJitteredGrid)
{
    TallGrassInstance a, b;
    a.Create(true, 32.0f, 289, 0);
    b.Create(true, 32.0f, 289, 0);
    ASSERT_EQ(a.blades.size(), 289u);
    // The spacing is 1.96 with a jitter of 0.32; the last row (33.32 before the jitter) is
    // brought back into the cell.
    EXPECT_NEAR(a.blades[0].z, 1.96f, 0.33f);
    EXPECT_NEAR(a.blades[0].x, 1.96f, 0.33f);
    float maxZ = 0.0f;
    for (size_t i = 0; i < a.blades.size(); ++i) {
        maxZ = std::max(maxZ, a.blades[i].z);
        EXPECT_EQ(a.blades[i].x, b.blades[i].x);
        EXPECT_LE(a.blades[i].y, 0.15f);
        EXPECT_TRUE(a.blades[i].variant == 0u || a.blades[i].variant == 255u);
    }
    EXPECT_EQ(maxZ, 32.0f);
    EXPECT_NEAR(a.radius, 32.0f * std::sqrt(2.0f) / 2.0f, 1e-4f);
}

TEST(TallGrassTest, EnteringANeighbourRebuildsOnlyTheNewCells)
{
    MngTallGrass grass;
    ASSERT_TRUE(grass.Init(nullptr));
    const int32_t offsets[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    TallGrassInstance* before[9];
    for (uint32_t i = 0; i < 9; ++i) {
        before[i] = grass.Cell(0, i);
        before[i]->SetCorner(float(offsets[i][0]) * 32.0f, float(offsets[i][1]) * 32.0f);
        before[i]->rebuild = false;
    }
    grass.UpdateGrassBelt(0, 16.0f, 16.0f); // inside the centre: nothing moves
    EXPECT_EQ(grass.Cell(0, 0), before[0]);
    grass.UpdateGrassBelt(0, 40.0f, 10.0f); // into neighbour 5, east
    const int32_t took[9] = {5, 2, 3, 1, 0, 4, 7, 8, 6};
    for (uint32_t j = 0; j < 9; ++j) {
        TallGrassInstance* cell = grass.Cell(0, j);
        EXPECT_EQ(cell, before[took[j]]) << j;
        const bool rebuilt = j == 3 || j == 5 || j == 8;
        EXPECT_EQ(cell->rebuild, rebuilt) << j;
        EXPECT_EQ(cell->minX, 32.0f + float(offsets[j][0]) * 32.0f) << j;
        EXPECT_EQ(cell->minZ, float(offsets[j][1]) * 32.0f) << j;
    }
}

TEST(TallGrassTest, BladesOnWaterOrBareGroundAreHidden)
{
    GrassGroundScope ground;
    Sector sector;
    gGrassTestSector = &sector;
    TallGrassInstance cell;
    cell.Create(true, 32.0f, 289, 0);
    cell.SetCorner(0.0f, 0.0f);
    cell.FitGrassBlades();
    EXPECT_EQ(cell.state, TallGrassInstance::kBuilt);
    for (const TallGrassInstance::Blade& b : cell.blades) // no ocean manager: all hidden
        EXPECT_EQ(b.height, -90000.0f);

    MngOcean ocean;
    ocean.waterLevel = -1.0f;
    ocean.waveAmplitude = 2.0f; // W = -2
    MngOcean* const savedOcean = gpMngOcean;
    gpMngOcean = &ocean;
    cell.instanciate();
    for (const TallGrassInstance::Blade& b : cell.blades) {
        if (b.x < 8.0f || b.z < 4.0f) {
            EXPECT_EQ(b.band, 0.0f);
            EXPECT_EQ(b.height, -90000.0f);
        } else {
            EXPECT_EQ(b.height, 2.0f);
            const int32_t type = int32_t(b.x * 4.0f) % 256;
            EXPECT_EQ(b.band, type < 64 ? 0.0f : type < 128 ? 0.25f : 0.5f);
        }
    }
    gGrassTestSector = nullptr;
    cell.FitGrassBlades(); // the sector gone: not built
    EXPECT_EQ(cell.state, TallGrassInstance::kNotBuilt);
    gpMngOcean = savedOcean;
}

TEST(TallGrassTest, QueuedCellsLeaveWithTheirSectorAndARefusedJobIsTriedAgain)
{
    GrassGroundScope ground;
    Sector sector;
    gGrassTestSector = &sector;
    EngineInstance engine(nullptr, 0);
    ASSERT_EQ(gpEngineInstance, &engine);
    MngTallGrass grass;
    ASSERT_TRUE(grass.Init(nullptr));

    // Fill the worker's queue but for 20 places: 7 of the 27 cells are refused.
    struct Idle : StreamedResource {
        void instanciate() override {}
    };
    std::vector<std::unique_ptr<Idle>> fillers;
    for (int i = 0; i < 43; ++i) {
        fillers.push_back(std::make_unique<Idle>());
        ASSERT_TRUE(engine.QueueResource(fillers.back().get()));
    }
    for (uint32_t belt = 0; belt < 3; ++belt)
        for (uint32_t i = 0; i < 9; ++i)
            grass.Cell(belt, i)->rebuild = true;
    grass.QueueGrassBuilds();
    int queued = 0, refused = 0;
    for (uint32_t belt = 0; belt < 3; ++belt)
        for (uint32_t i = 0; i < 9; ++i) {
            TallGrassInstance* cell = grass.Cell(belt, i);
            if (cell->state == TallGrassInstance::kQueued) {
                ++queued;
                EXPECT_FALSE(cell->rebuild);
            } else {
                ++refused;
                EXPECT_EQ(cell->state, TallGrassInstance::kNotBuilt);
                EXPECT_TRUE(cell->rebuild); // queued again later
            }
        }
    EXPECT_EQ(queued, 20);
    EXPECT_EQ(refused, 7);

    // The sector goes: its queued cells are taken out of the queue first.
    CancelSectorGrassBuilds(&grass, &sector);
    for (uint32_t belt = 0; belt < 3; ++belt)
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(grass.Cell(belt, i)->state, TallGrassInstance::kNotBuilt);
    engine.FlushResources(false);
    for (uint32_t belt = 0; belt < 3; ++belt)
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(grass.Cell(belt, i)->state, TallGrassInstance::kNotBuilt); // none ran
    grass.Release();
    gGrassTestSector = nullptr;
}
