// Height-map tile detail: levels from a synthetic error pyramid and the camera distance,
// holes, the sphere and footprint culling, the stitch mask and the debug switches, and the
// draws a grid turns into.
#include "render/heightmap_tile_detail.h"

#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/frame_graph.h"
#include "render/heightmap_renderer.h"
#include "render/render_file.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using testsupport::HeightMapTileError;

namespace {

// A height map of 16 tiles of 16 units (identity placement) and a camera looking at it.
class TileDetailTest : public testing::Test {
protected:
    void SetUp() override
    {
        gHeightmapDebug = HeightmapDebugSwitches{};
        SetFillHeightmapHoles(false);
        ResetHeightmapTileDetailWarnings();
        tiles.assign(256, HeightMapTileError{});
        camera.SetAspectRatio(1.0f);
        // Straight down over tile (0, 0) from 100 units: d^2 = 10000 for that tile.
        camera.LookAt({8, 100, 8, 1}, {0, 0, 1, 0}, {8, 0, 8, 1});
        view.SetCamera(&camera, false);
        view.near = 1;
        view.far = 1000;
    }
    void TearDown() override
    {
        gHeightmapDebug = HeightmapDebugSwitches{};
        SetFillHeightmapHoles(false);
    }

    void Build(size_t pyramidBytes = 256 * 20)
    {
        std::vector<uint8_t> pyramid = testsupport::WriteHeightMapPyramid(tiles);
        pyramid.resize(pyramidBytes);
        const float sphere[4] = {128, 0, 128, 200};
        const std::vector<uint8_t> bytes = testsupport::WriteRuntimeHeightMapSection(sphere, 16, 1.0f, pyramid);
        storage.assign(bytes.size() / 16 + 1, {});
        std::memcpy(storage.data(), bytes.data(), bytes.size());
    }
    RenderSection* Section() { return reinterpret_cast<RenderSection*>(storage.data()); }
    void Compute(bool cull = false, float threshold = 1e-4f)
    {
        ComputeHeightmapTileDetail(Section(), world, &camera, &view, cull, threshold, grid);
    }
    uint8_t At(uint32_t r, uint32_t c) const { return grid[TileDetailEntry(r, c)]; }

    struct alignas(16) Block {
        uint8_t bytes[16];
    };
    std::vector<HeightMapTileError> tiles;
    std::vector<Block> storage;
    Matrix44 world;
    Camera camera;
    RenderView view;
    uint8_t grid[kTileDetailBytes] = {};
};

struct TileDetailDrawLog {
    std::vector<HeightmapTileDraw> draws;
    static void Record(const HeightmapTileDraw& draw, void* user)
    {
        static_cast<TileDetailDrawLog*>(user)->draws.push_back(draw);
    }
};

} // namespace

TEST_F(TileDetailTest, LevelIsTheFirstErrorThatTheDistanceDoesNotHide)
{
    struct Case {
        float e[4];
        float height;
        uint8_t level;
    };
    // Threshold 1e-4 at d^2 = 10000: a level is kept while its error is below 1.
    const Case cases[] = {
        {{2, 3, 4, 5}, 0, 0},
        {{0.5f, 0.7f, 2, 3}, 0, 2},
        {{0.1f, 0.2f, 0.3f, 0.4f}, 0, 4},
        {{0.5f, 0.5f, 0.5f, 2}, 0, 3},
        {{-0.5f, 9, 9, 9}, 0, kTileDetailHole},
        {{0.05f, 9, 9, 9}, -2, kTileDetailHole}, // a hole tile
    };
    for (const Case& c : cases) {
        std::memcpy(tiles[0].e, c.e, sizeof(c.e));
        tiles[0].height = c.height;
        Build();
        Compute();
        EXPECT_EQ(At(0, 0), c.level) << c.e[0];
        // The border repeats the edge tile.
        EXPECT_EQ(grid[0], c.level);
        EXPECT_EQ(grid[1], c.level);
        EXPECT_EQ(grid[kTileDetailSide], c.level);
    }
    // With the fill-holes switch a hole tile draws: e0 becomes 0.1 (level 1 here).
    SetFillHeightmapHoles(true);
    Compute();
    EXPECT_EQ(At(0, 0), 1);
}

TEST_F(TileDetailTest, SphereOutsideMarksEverythingEvenWithForceFinest)
{
    Build();
    camera.LookAt({8, 1000, 8, 1}, {0, 0, 1, 0}, {8, 2000, 8, 1}); // high above, looking up
    gHeightmapDebug.forceFinestLod = true;
    Compute(true);
    ApplyHeightmapTileOverrides(grid, nullptr);
    for (uint8_t value : grid)
        ASSERT_EQ(value, kTileDetailOutside);
    HeightmapPatternTable table;
    BuildHeightmapPatterns(nullptr, &table);
    EXPECT_EQ(ForEachHeightmapTileDraw(grid, table, true, nullptr, nullptr), 0u);
}

TEST_F(TileDetailTest, FootprintCullsTilesBesideTheView)
{
    Build();
    // Low over tile (0, 0), looking along +x.
    camera.LookAt({8, 10, 8, 1}, {0, 1, 0, 0}, {200, 10, 8, 1});
    Compute(true);
    EXPECT_NE(At(0, 0), kTileDetailOutside);
    EXPECT_NE(At(0, 8), kTileDetailOutside);
    EXPECT_EQ(At(15, 0), kTileDetailOutside);
    EXPECT_EQ(At(15, 1), kTileDetailOutside);
    // "Disable footprint cull" and a call without culling keep every tile.
    gHeightmapDebug.disableFootprintCull = true;
    Compute(true);
    EXPECT_NE(At(15, 0), kTileDetailOutside);
    gHeightmapDebug.disableFootprintCull = false;
    Compute(false);
    EXPECT_NE(At(15, 0), kTileDetailOutside);
}

TEST_F(TileDetailTest, ShortPyramidWarnsOnceAndDrawsAtLevelZero)
{
    tiles[0].e[0] = -1; // would be a hole with a full pyramid
    Build(1000);
    testsupport::StderrLog log;
    Compute();
    Compute();
    const std::string text = log.Stop();
    const std::string message =
        "Heightmap error pyramid missing/short: have 1064 bytes, need 5184. Terrain will draw at LOD 0.";
    const size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(message, first + 1), std::string::npos);
    EXPECT_NE(text.find("[WARN]  render/heightmap_tile_detail.cpp:"), std::string::npos);
    for (uint8_t value : grid)
        ASSERT_EQ(value, 0);
}

TEST_F(TileDetailTest, TileStepMismatchWarnsOnce)
{
    Build();
    world.row[0] = {2, 0, 0, 0};
    testsupport::StderrLog log;
    Compute();
    Compute();
    const std::string text = log.Stop();
    const std::string message =
        "Heightmap tile step mismatch: data 16.0000 (NumTiles 16 * TileSize 1.0000) vs matrix-derived 32.0000";
    const size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(message, first + 1), std::string::npos);
}

TEST_F(TileDetailTest, StitchMaskAndSwitches)
{
    uint8_t mask[kTileDetailBytes] = {};
    struct Case {
        uint8_t mask, level;
    };
    // Mask values 6 to 253 would name levels past the pattern table: they draw at level 4.
    const Case cases[] = {{0, 2}, {1, 0}, {5, 4}, {6, 4}, {200, 4}, {253, 4}, {254, kTileDetailHole}, {255, kTileDetailOutside}};
    for (const Case& c : cases) {
        std::memset(grid, 2, sizeof(grid));
        mask[TileDetailEntry(3, 3)] = c.mask;
        ApplyHeightmapTileOverrides(grid, mask);
        EXPECT_EQ(At(3, 3), c.level) << int(c.mask);
    }
    // An entry that is no level keeps its value; "Disable stitch mask" ignores the mask.
    std::memset(grid, kTileDetailHole, sizeof(grid));
    mask[TileDetailEntry(3, 3)] = 1;
    ApplyHeightmapTileOverrides(grid, mask);
    EXPECT_EQ(At(3, 3), kTileDetailHole);
    std::memset(grid, 2, sizeof(grid));
    gHeightmapDebug.disableStitchMask = true;
    ApplyHeightmapTileOverrides(grid, mask);
    EXPECT_EQ(At(3, 3), 2);
    gHeightmapDebug.forceFinestLod = true;
    grid[TileDetailEntry(4, 4)] = kTileDetailOutside;
    ApplyHeightmapTileOverrides(grid, mask);
    EXPECT_EQ(At(3, 3), 0);
    EXPECT_EQ(At(4, 4), kTileDetailOutside);
}

TEST_F(TileDetailTest, DrawsOfAGridFollowTheSelectionRule)
{
    HeightmapPatternTable table;
    BuildHeightmapPatterns(nullptr, &table);
    std::memset(grid, kTileDetailOutside, sizeof(grid));
    // Tile (0, 1) at level 0; its left neighbour at level 2, its right neighbour a hole, the
    // border above it no level.
    grid[TileDetailEntry(0, 1)] = 0;
    grid[TileDetailEntry(0, 0)] = 2;
    grid[TileDetailEntry(0, 2)] = kTileDetailHole;
    grid[TileDetailEntry(1, 1)] = 9; // a value past the table from elsewhere: drawn as level 4
    TileDetailDrawLog log;
    const uint32_t draws = ForEachHeightmapTileDraw(grid, table, true, &TileDetailDrawLog::Record, &log);
    // Tile (0, 0): centre 2, edges right against 2 (its right neighbour is finer: own level).
    // Tile (0, 1): centre 0 and four edges. Tile (1, 1): centre 4, no edges.
    ASSERT_EQ(draws, log.draws.size());
    std::vector<HeightmapTileDraw> tile01;
    for (const HeightmapTileDraw& d : log.draws)
        if (d.baseVertex == 16)
            tile01.push_back(d);
    ASSERT_EQ(tile01.size(), 5u);
    EXPECT_TRUE(tile01[0].strip);
    EXPECT_EQ(tile01[0].primitives, 444u);
    EXPECT_EQ(tile01[0].firstIndex, table.centre[0].first);
    EXPECT_EQ(tile01[1].firstIndex, table.edge[0][2][kHeightmapLeft].first);
    EXPECT_EQ(tile01[1].primitives, 18u);
    EXPECT_EQ(tile01[2].firstIndex, table.edge[0][0][kHeightmapRight].first);
    EXPECT_EQ(tile01[3].firstIndex, table.edge[0][0][kHeightmapTop].first);
    EXPECT_EQ(tile01[4].firstIndex, table.edge[0][4][kHeightmapBottom].first);
    EXPECT_EQ(tile01[4].lowest, table.edge[0][4][kHeightmapBottom].lowest);
    EXPECT_EQ(tile01[4].span, table.edge[0][4][kHeightmapBottom].span);
    std::vector<HeightmapTileDraw> tile11;
    for (const HeightmapTileDraw& d : log.draws)
        if (d.baseVertex == 16 * (257 + 1))
            tile11.push_back(d);
    ASSERT_EQ(tile11.size(), 1u);
    EXPECT_EQ(tile11[0].primitives, 2u);
    // Without seams only the centres are drawn.
    EXPECT_EQ(ForEachHeightmapTileDraw(grid, table, false, nullptr, nullptr), 3u);
}
