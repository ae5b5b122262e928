// Tall grass: blade budgets and the fixed pattern, the belts following the camera, the fit on
// the ground (water and bare ground hide blades), the cells' builds on the worker, their
// materials and draw lists, the culling, the origin shift and a detail change.
#include "world/mng_tall_grass.h"

#include "environment_fixture.h"
#include "core/name_hash.h"
#include "krv_instance.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "render/stream_buffer.h"
#include "world/environment_settings.h"
#include "world/gs_world_streaming.h"
#include "world/mng_ocean.h"
#include "world/sector.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Exercises the tall grass manager and its three belts of nine cells, from blade counts to
// finished draw lists. A cell gets its blade pattern in Create and its place from SetCorner; when
// the camera enters a neighbour, recycled cells are flagged for rebuild. QueueGrassBuilds hands
// flagged cells to the engine's worker, which fits the blades to the ground, and Update and Draw
// then deal with the cells in view. The ground comes from the callbacks in gGrassGround. Those
// installed here capture nothing, so they reach the test's sector through this global, and null
// stands for a sector that is gone.
Sector* gGrassTestSector = nullptr;

// Replaces the ground callbacks for the length of a test and puts the earlier ones back in the
// destructor, so a failed ASSERT that leaves the test early restores them too.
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
    // The square root is rounded down: sqrt(1000) is 31.6, so the budget is 31 * 31 = 961. The
    // calls with 3 and 100000 show the limits at 2 * 2 and 50 * 50.
    EXPECT_EQ(GrassBladeBudget(1000), 961);
    EXPECT_EQ(GrassDensityBlades(961, 2), 289); // floor(sqrt(320))²: a 17 x 17 grid
    // Kind 1 keeps two thirds: 961 * 2 / 3 is 640, whose root of 25.3 gives 25 * 25.
    EXPECT_EQ(GrassDensityBlades(961, 1), 625);
    EXPECT_EQ(GrassDensityBlades(961, 0), 961);
    EXPECT_EQ(GrassBladeBudget(3), 4);
    EXPECT_EQ(GrassBladeBudget(100000), 2500);
    // Detail levels and density kinds run in opposite directions: level 0 picks kind 2, the
    // sparsest.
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
        // Compared without tolerance, because the jitter has to repeat exactly and must not depend
        // on which cells were created before.
        EXPECT_EQ(a.blades[i].x, b.blades[i].x);
        EXPECT_LE(a.blades[i].y, 0.15f);
        EXPECT_TRUE(a.blades[i].variant == 0u || a.blades[i].variant == 255u);
    }
    EXPECT_EQ(maxZ, 32.0f);
    EXPECT_NEAR(a.radius, 32.0f * std::sqrt(2.0f) / 2.0f, 1e-4f);
}

TEST(TallGrassTest, EnteringANeighbourRebuildsOnlyTheNewCells)
{
    testsupport::EnvironmentFixture env;
    MngTallGrass grass;
    ASSERT_TRUE(grass.Init(nullptr));
    // Slot 0 is the centre and the others are its neighbours in a fixed order, given as cell steps
    // in x and z; -z is north.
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
    // Slot j must now hold the cell that was in slot took[j]. The old east cell 5 becomes the
    // centre, the old centre becomes the west cell 4, and the west column 1, 4, 6 left behind is
    // reused for the new east column 3, 5, 8.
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
    // With the corner at the origin a blade's local x and z equal its world position, so the loops
    // below can compare them directly with the limits of the ground.
    cell.SetCorner(0.0f, 0.0f);
    cell.FitGrassBlades();
    EXPECT_EQ(cell.state, TallGrassInstance::kBuilt);
    for (const TallGrassInstance::Blade& b : cell.blades) // no ocean manager: all hidden
        EXPECT_EQ(b.height, -90000.0f);

    MngOcean ocean;
    ocean.waterLevel = -1.0f;
    // The ground of -5 in the strip z < 4 lies below W and hides its blades; the 2 elsewhere lies
    // above it.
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
            // Every 64 types raise the band by 0.25: x = 10 gives type 40 and band 0, x = 20 gives
            // type 80 and band 0.25.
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
    // The engine installs itself in its constructor and has to exist before any cell is queued,
    // since the builds go to its queue.
    ASSERT_EQ(gpEngineInstance, &engine);
    testsupport::EnvironmentFixture env;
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
                // The flag is cleared only when the job was accepted. Clearing it on a refusal
                // would leave the cell unbuilt until something else flagged it.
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
    // The test sector is still set, so a cell left in the queue would be fitted now and end as
    // kBuilt.
    engine.FlushResources(false);
    for (uint32_t belt = 0; belt < 3; ++belt)
        for (uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(grass.Cell(belt, i)->state, TallGrassInstance::kNotBuilt); // none ran
    grass.Release();
    gGrassTestSector = nullptr;
}

TEST(TallGrassTest, EachCellDrawsItsBladesWithItsOwnCopyOfTheBeltMaterial)
{
    testsupport::EnvironmentFixture env;
    gTallGrassParams = TallGrassParams{};
    gTallGrassParams.alphaRef = 0x164; // the low byte is the alpha reference
    MngTallGrass grass;
    ASSERT_TRUE(grass.Init(nullptr));
    const char* names[3] = {"SETGRASS", "SETGRASS", "SETBUSH"};
    for (uint32_t belt = 0; belt < 3; ++belt) {
        Material* m = grass.GetBeltMaterial(belt);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->bucketId, 25);
        EXPECT_EQ(m->alphaRef, 0x64);
        EXPECT_EQ(m->blendSrc, 5);
        EXPECT_EQ(m->blendDst, 6);
        MaterialLayer* layer = m->GetLayer(0);
        EXPECT_EQ(layer->GetParameterEntry(0)->id, 122u);
        EXPECT_EQ(layer->GetParameterEntry(1)->id, 123u);
        EXPECT_EQ(layer->GetParameterEntry(2)->id, 210u);
        const TextureSlotSet* set = layer->GetTextureSlot(0);
        for (uint32_t slot = 0; slot < 3; ++slot)
            EXPECT_EQ(set->slots[slot].hashcode, ComputeNameKey(names[belt])) << belt << " " << slot;
        EXPECT_EQ(set->slots[0].settings[3], 2);
        EXPECT_EQ(set->slots[1].settings[3], 1);
    }
    // The near centre cell: 961 blades of 4 vertices and 6 indices in one primitive.
    TallGrassInstance* cell = grass.Cell(0, 0);
    DrawList* list = cell->GetDrawList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetName(), "TallGrassBlock");
    ASSERT_EQ(list->GetNumPrimitives(), 1u);
    EXPECT_EQ(list->GetPrimitive(0)->vertexCount, 4u * 961u);
    EXPECT_EQ(list->GetPrimitive(0)->indexCount, 6u * 961u);
    // Cells can't share the belt's material, because each has parameter values of its own that are
    // tied to its material.
    EXPECT_NE(cell->GetMaterial(), grass.GetBeltMaterial(0));
    EXPECT_EQ(list->GetPrimitiveMaterial(0), cell->GetMaterial());
    // The stream is not interleaved: all 3844 positions of 12 bytes come first, and the colours of
    // 4 bytes start at byte 12 * n = 46128.
    const uint8_t* vertices = list->GetVertexStream()->cpuCopy;
    const uint32_t n = 4 * 961;
    float p[3];
    std::memcpy(p, vertices + 12 * 3, 12); // the fourth corner of blade 0 stands where the first does
    EXPECT_EQ(p[0], cell->blades[0].x);
    EXPECT_EQ(p[2], cell->blades[0].z);
    uint32_t colours[4];
    std::memcpy(colours, vertices + 12 * n, 16);
    const uint32_t v = cell->blades[0].variant;
    // The low byte carries the blade's variant and the two bytes above it tell the corners apart,
    // which corners 0 and 3 need because they share a position.
    EXPECT_EQ(colours[0], v);
    EXPECT_EQ(colours[1], v | 0xFF0000u);
    EXPECT_EQ(colours[3], v | 0xFFFF00u);
    const uint8_t* indices = list->GetIndexStream()->cpuCopy;
    uint16_t first[6], last[6];
    std::memcpy(first, indices, 12);
    std::memcpy(last, indices + 12 * 960, 12);
    // Four corners take six indices: the last corner and the next blade's first are added, which
    // makes triangles without area that join the blades into one strip.
    EXPECT_EQ(first[4], 3);
    EXPECT_EQ(first[5], 4);
    // No blade follows to lead to: index 3844 would lie one past the last vertex, so 3843 is
    // repeated instead.
    EXPECT_EQ(last[5], 4 * 960 + 3); // the last blade's strip ends on itself
    // Its parameters reach the shaders through the list's own setup node.
    const SetupNode* node = list->GetSetupList().FindShaderParameter();
    ASSERT_NE(node, nullptr);
    const auto* parameters = static_cast<const ShaderParameterSetupNode*>(node);
    ASSERT_EQ(parameters->count, 3u);
    EXPECT_EQ(parameters->parameters[2].parameterIndex, 210u);
    EXPECT_EQ(parameters->parameters[2].material, cell->GetMaterial());
    // The node points at the cell's own array and not at a copy, so values written there later
    // need no new node.
    EXPECT_EQ(parameters->parameters[2].data, cell->Parameter(2));
    grass.Release();
    EXPECT_EQ(env.device.LiveBuffers(), 0u);
    gTallGrassParams = TallGrassParams{};
}

TEST(TallGrassTest, BuiltCellsInViewAreDrawnAndFollowTheOriginAndTheDetailLevel)
{
    GrassGroundScope ground;
    Sector sector;
    sector.state = Sector::kResident;
    sector.cornerX = -768;
    sector.cornerZ = -768;
    gGrassTestSector = &sector;
    EngineInstance engine(nullptr, 0);
    testsupport::EnvironmentFixture env;
    env.camera->SetActiveCamera(&env.camera->mainCamera);
    MngOcean ocean;
    ocean.waterLevel = -1.0f;
    MngOcean* const savedOcean = gpMngOcean;
    gpMngOcean = &ocean;
    const Vec4 origin = WorldOrigin();
    // Standing at (16, 10, 16) in the world, looking north (towards -z).
    env.Look({16 - origin.x, 10, 16 - origin.z, 1}, {16 - origin.x, 10, -100 - origin.z, 1});
    env.camera->renderCamera = env.camera->mainCamera;
    GSRender* const savedRender = gpRender;
    // gpRender is emptied for a local GSRender and restored only after the block has destroyed
    // both the renderer and the grass.
    gpRender = nullptr;
    {
        GSRender render;
        render.detailLevel = 2;
        MngTallGrass grass;
        ASSERT_TRUE(grass.Init(nullptr));
        grass.Start();
        // The first Update places the belts around the camera and queues the cells, FlushResources
        // runs their builds, and the second Update then finds built cells to cull and position.
        grass.Update(0.1f, 0.0f);
        ASSERT_TRUE(grass.IsPlaced());
        engine.FlushResources(false);
        grass.Update(0.1f, 0.0f);
        TallGrassInstance* centre = grass.Cell(0, 0);
        ASSERT_EQ(centre->state, TallGrassInstance::kBuilt);
        EXPECT_EQ(centre->minX, 0.0f);
        EXPECT_EQ(centre->minZ, 0.0f);
        // The cells to the north are seen, those wholly behind the camera are not.
        EXPECT_TRUE(centre->visible);
        EXPECT_TRUE(grass.Cell(0, 2)->visible);
        EXPECT_FALSE(grass.Cell(1, 7)->visible);
        // Placed at its corner relative to the origin; the terrain origin and the height.
        const Matrix44* placed = centre->GetDrawList()->GetPrimitiveMatrix(0);
        EXPECT_EQ(placed->row[3].x, 0.0f - origin.x);
        EXPECT_EQ(placed->row[3].z, 0.0f - origin.z);
        const float* ground = centre->Parameter(2);
        EXPECT_EQ(ground[0], -768.0f - origin.x);
        EXPECT_EQ(ground[1], 0.25f);
        EXPECT_FLOAT_EQ(ground[3], 0.4f);
        EXPECT_EQ(grass.Cell(2, 1)->Parameter(2)[3], 0.5f); // bushes
        const float* fade = centre->Parameter(0);
        EXPECT_EQ(fade[0], 26.0f);
        EXPECT_EQ(fade[3], 0.025f);

        RenderScene& view = env.table.Scene(kSceneNear);
        view.GetContent()->drawLists.clear();
        grass.Draw();
        size_t visible = 0;
        for (uint32_t belt = 0; belt < 3; ++belt)
            for (uint32_t i = 0; i < 9; ++i)
                visible += grass.Cell(belt, i)->visible;
        EXPECT_EQ(view.GetContent()->drawLists.size(), visible);
        EXPECT_LT(visible, 27u);
        // The cells stay marked visible; the switch alone keeps Draw from adding their lists.
        gEnvironmentSwitches.tallGrass = false;
        view.GetContent()->drawLists.clear();
        grass.Draw();
        EXPECT_TRUE(view.GetContent()->drawLists.empty());
        gEnvironmentSwitches.tallGrass = true;

        // Placements are relative to the origin, so they lose the delta: x drops by 100 and z
        // rises by 50.
        const Vec4 delta{100, 0, -50, 0};
        grass.OnOriginShift(&delta, nullptr, nullptr);
        EXPECT_EQ(placed->row[3].x, -origin.x - 100.0f);
        EXPECT_EQ(placed->row[3].z, -origin.z + 50.0f);
        EXPECT_EQ(centre->minX, 0.0f); // the corners stay absolute

        // The lowest detail: every cell is rebuilt with a third of its blades.
        render.detailLevel = 0;
        EXPECT_TRUE(grass.OnRenderConfigurationChange(0));
        for (uint32_t belt = 0; belt < 3; ++belt)
            for (uint32_t i = 0; i < 9; ++i)
                EXPECT_TRUE(grass.Cell(belt, i)->rebuild);
        // The change has only flagged the cells. The new blade count, and with it the 4 * 289 =
        // 1156 vertices, comes from the queued builds.
        grass.QueueGrassBuilds();
        engine.FlushResources(false);
        EXPECT_EQ(centre->blades.size(), 289u);
        EXPECT_EQ(centre->GetDrawList()->GetPrimitive(0)->vertexCount, 4u * 289u);
        grass.Release();
    }
    gpRender = savedRender;
    gpMngOcean = savedOcean;
    gGrassTestSector = nullptr;
}
