// Drawing a height map through the render context (fake devices): the terrain state, the grid
// taken from the instance or computed and kept in its buffer, the stitch mask, the coarse
// strip of an object without a height map, and the instance grids of the world streaming.
#include "render/render_context.h"

#include "render/camera/camera.h"
#include "render/draw_record.h"
#include "render/heightmap_renderer.h"
#include "render/heightmap_tile_detail.h"
#include "render/render_file.h"
#include "render/render_scene.h"
#include "render/state_cache.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws a height map through the render context and compares the calls a fake device records with
// those worked out from a detail grid. SetUp builds the shared grid and patterns, a section in
// memory and an instance that points at it, then begins a scene that TearDown ends. A test changes
// the instance, section or debug switches, calls Draw and looks at device.calls. Detail levels run
// from 0, the finest, to 4, with special values for tiles that are holes or outside the view.
class ContextHeightmapTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The switches and the record of warnings already given are global. Without these resets a
        // warning given once in an earlier test would not appear again here.
        gHeightmapDebug = HeightmapDebugSwitches{};
        ResetHeightmapTileDetailWarnings();
        ASSERT_TRUE(gHeightmapRenderer.BuildGrid());
        ASSERT_TRUE(gHeightmapRenderer.BuildPatterns());
        // The buffers have to exist before they are named, hence after BuildGrid and
        // BuildPatterns. The names then appear in the recorded calls in place of pointers.
        device.NameObject(gHeightmapRenderer.GetGridBuffer(), "grid");
        device.NameObject(gHeightmapRenderer.GetPatchBuffer(), "patches");
        device.NameObject(gHeightmapRenderer.GetCoarseStripBuffer(), "strip");
        device.NameObject(heights, "heights");
        // The array stands for a device buffer by its address alone. The fake records it under its
        // name, and nothing may treat its eight bytes as a real buffer.
        record.heightStream = reinterpret_cast<VulkanBuffer*>(heights);

        camera.SetAspectRatio(1.0f);
        // The camera hangs 300 units above the middle of the map and looks straight down, so the
        // ground lies well between the near and far distances of 1 and 1000.
        camera.LookAt({128, 300, 128, 1}, {0, 0, 1, 0}, {128, 0, 128, 1});
        scene.camera = &camera;
        scene.view.SetCamera(&camera, false);
        scene.view.near = 1;
        scene.view.far = 1000;
        // A full pyramid: 256 tiles of 20 bytes, 5120 bytes in all.
        Build(256 * 20);
        object.tag = kDrawHeightmapTag;
        object.heightmap = &record;
        object.heightmapSection = Section();
        instance.objectCount = 1;
        instance.levels[0] = &object;
        // Comes last, once the camera and view it is given are complete.
        gpRenderContext->BeginScene(&scene);
    }
    void TearDown() override
    {
        gpRenderContext->EndScene();
        gHeightmapRenderer.ReleaseGrid();
        gHeightmapRenderer.ReleasePatterns();
        gHeightmapDebug = HeightmapDebugSwitches{};
        // The global would otherwise keep pointing at this fixture's camera after the fixture is
        // gone.
        SetTileDetailStreamingCamera(nullptr);
    }
    // Writes the section into storage with its pyramid cut to the given size. Pointers from an
    // earlier Section call may dangle afterwards, so object.heightmapSection has to be set again.
    void Build(size_t pyramidBytes)
    {
        std::vector<testsupport::HeightMapTileError> tiles(256);
        std::vector<uint8_t> pyramid = testsupport::WriteHeightMapPyramid(tiles);
        pyramid.resize(pyramidBytes);
        const float sphere[4] = {128, 0, 128, 200};
        const std::vector<uint8_t> bytes = testsupport::WriteRuntimeHeightMapSection(sphere, 16, 1.0f, pyramid);
        // Rounds up to whole blocks: 5130 bytes would take 5130 / 16 + 1 = 321 blocks, or 5136
        // bytes. An exact multiple gets one spare block.
        storage.assign(bytes.size() / 16 + 1, {});
        std::memcpy(storage.data(), bytes.data(), bytes.size());
    }
    RenderSection* Section() { return reinterpret_cast<RenderSection*>(storage.data()); }
    void Draw()
    {
        gpRenderContext->SetInstance(&instance.world, &instance);
        // Cleared after SetInstance, so the calls left are those of DrawHeightmap from this one
        // Draw.
        device.calls.clear();
        gpRenderContext->DrawHeightmap(&record, nullptr);
    }
    // The draws a grid gives, as the fake records them.
    static std::vector<std::string> Expected(const uint8_t* grid, bool seams = true)
    {
        std::vector<std::string> out;
        // Walks the grid with the renderer's own tile walker. A match thus proves which grid and
        // seam setting were drawn, not that the walker itself is right.
        ForEachHeightmapTileDraw(
            grid, gHeightmapRenderer.GetPatternTable(), seams,
            [](const HeightmapTileDraw& d, void* user) {
                char text[128];
                // Primitive type 4 is a strip and 3 a list. The text has to match the fake's
                // record exactly, field by field.
                std::snprintf(text, sizeof(text), "DrawIndexedPrimitive %u %u %u %u %u %u", d.strip ? 4u : 3u,
                              d.baseVertex, d.lowest, d.span, d.firstIndex, d.primitives);
                static_cast<std::vector<std::string>*>(user)->push_back(text);
            },
            &out);
        return out;
    }

    // A byte vector would not promise the 16-byte alignment; blocks of this type give it to the
    // section read in place.
    struct alignas(16) Block {
        uint8_t bytes[16];
    };
    // Members are built in this order and destroyed in reverse, so the fake devices come after the
    // module and go before it.
    testsupport::RenderModuleFixture module;
    testsupport::FakeGeometryDevice geometry;
    testsupport::FakeRenderDevice device;
    uint8_t heights[8] = {};
    DrawRecord record;
    DrawObject object;
    DrawInstance instance;
    Camera camera;
    RenderScene scene;
    std::vector<Block> storage;
};

} // namespace

TEST_F(ContextHeightmapTest, AValidInstanceGridIsDrawnWithItsStitchMaskOverTheTerrainState)
{
    // Level 1 everywhere except for one hole.
    uint8_t grid[kTileDetailBytes];
    std::memset(grid, 1, sizeof(grid));
    grid[TileDetailEntry(0, 0)] = kTileDetailHole;
    // A mask entry is the wanted level plus one: 0 leaves the grid's level alone, 5 means level 4,
    // and 255 takes the tile out.
    uint8_t mask[kTileDetailBytes] = {};
    mask[TileDetailEntry(5, 5)] = 5; // level 4
    mask[TileDetailEntry(6, 6)] = 255; // culled
    instance.tileDetail = grid;
    instance.tileDetailValid = true;
    instance.stitchMask = mask;
    Draw();

    EXPECT_EQ(device.CallsOf("SetCullMode"), std::vector<std::string>{"SetCullMode 1"});
    EXPECT_EQ(device.CallsOf("SetFillMode"), std::vector<std::string>{"SetFillMode 3"});
    // The shared grid is on stream 0 and the record's own heights on stream 1.
    const std::vector<std::string> streams = {"SetVertexBuffer grid 0 8 0", "SetVertexBuffer heights 1 4 0"};
    EXPECT_EQ(device.CallsOf("SetVertexBuffer"), streams);
    EXPECT_EQ(device.CallsOf("SetIndexBuffer"), std::vector<std::string>{"SetIndexBuffer patches"});
    // The grid as it should be drawn, with the two mask entries already applied.
    uint8_t drawn[kTileDetailBytes];
    std::memcpy(drawn, grid, sizeof(drawn));
    drawn[TileDetailEntry(5, 5)] = 4;
    drawn[TileDetailEntry(6, 6)] = kTileDetailOutside;
    const std::vector<std::string> draws = device.CallsOf("DrawIndexedPrimitive");
    EXPECT_EQ(draws, Expected(drawn));
    // Two empty lists would also compare equal, so the count is checked. The hole and the culled
    // tile leave 254 of the 256 tiles.
    EXPECT_GT(draws.size(), 250u);
    // The instance's own grid is left as it was.
    EXPECT_EQ(grid[TileDetailEntry(5, 5)], 1u);

    // Mirrored scenes, wireframe, no seams.
    scene.passMask = 1;
    // The mask is still attached to the instance, but with it disabled the draws are those of the
    // unmasked grid.
    gHeightmapDebug.wireframe = true;
    gHeightmapDebug.disableSeams = true;
    gHeightmapDebug.disableStitchMask = true;
    Draw();
    EXPECT_EQ(device.CallsOf("SetCullMode"), std::vector<std::string>{"SetCullMode 2"});
    EXPECT_EQ(device.CallsOf("SetFillMode"), std::vector<std::string>{"SetFillMode 2"});
    EXPECT_EQ(device.CallsOf("DrawIndexedPrimitive"), Expected(grid, false));
}

TEST_F(ContextHeightmapTest, AGridIsComputedIntoTheInstanceBufferWithoutMarkingItValid)
{
    uint8_t buffer[kTileDetailBytes];
    // A filler that is no valid level, so an entry left unwritten would show in the comparison.
    std::memset(buffer, 0xAA, sizeof(buffer));
    instance.tileDetail = buffer;
    instance.tileDetailThreshold = 1e-12f; // every tile at its finest level
    Draw();
    // The buffer is filled but stays unmarked, so a grid made for one draw is not taken as a
    // finished one later.
    EXPECT_FALSE(instance.tileDetailValid);
    uint8_t expected[kTileDetailBytes];
    Matrix44 world;
    // The same section, camera, view and threshold as the draw used, so both grids must agree byte
    // for byte.
    gpRenderContext->ComputeTileDetail(Section(), world, &camera, &scene.view, true, 1e-12f, expected);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof(buffer)), 0);
    // With 16 tiles a side, tile (8, 8) starts at the middle of the map, right below the camera,
    // and is sure to be in view.
    EXPECT_EQ(expected[TileDetailEntry(8, 8)], 0u);
    EXPECT_EQ(device.CallsOf("DrawIndexedPrimitive"), Expected(expected));
}

TEST_F(ContextHeightmapTest, AShortPyramidIsReportedOnceAndDrawsAtTheFinestLevel)
{
    Build(100);
    // Build has replaced the storage, so the old section pointer must not be used again.
    object.heightmapSection = Section();
    instance.tileDetailThreshold = 1.0f; // would be level 4 everywhere with a pyramid
    testsupport::StderrLog log;
    Draw();
    // Kept before the second Draw, which clears the recorded calls.
    const std::vector<std::string> first = device.CallsOf("DrawIndexedPrimitive");
    Draw();
    const std::string text = log.Stop();
    const std::string warning = "Heightmap error pyramid missing/short: have ";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // A search from just past the first hit finds nothing more, so two draws gave one warning.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
    ASSERT_FALSE(first.empty());
    // Level 0 centres: strips of 446 indices, 444 triangles.
    const HeightmapPattern& centre = gHeightmapRenderer.GetPatternTable().centre[0];
    EXPECT_EQ(first[0], "DrawIndexedPrimitive 4 0 " + std::to_string(centre.lowest) + " " +
                            std::to_string(centre.span) + " " + std::to_string(centre.first) + " 444");
}

TEST_F(ContextHeightmapTest, AnObjectWithoutAHeightMapDrawsTheCoarseStrip)
{
    // The section is missing while the record and its height stream remain.
    object.heightmapSection = nullptr;
    Draw();
    EXPECT_EQ(device.CallsOf("SetIndexBuffer"), std::vector<std::string>{"SetIndexBuffer strip"});
    // The strip may touch the whole grid of 257 * 257 = 66049 vertices. Its 2173 triangles come
    // from 2175 indices, two more than there are triangles.
    EXPECT_EQ(device.CallsOf("DrawIndexedPrimitive"),
              std::vector<std::string>{"DrawIndexedPrimitive 4 0 0 66049 0 2173"});
}

TEST_F(ContextHeightmapTest, InstanceGridsNeedTheStreamingCamera)
{
    uint8_t buffer[kTileDetailBytes];
    std::memset(buffer, 0xAA, sizeof(buffer));
    instance.tileDetail = buffer;
    // With no streaming camera set the call leaves both the flag and the buffer as they were.
    gpRenderContext->ComputeInstanceTileDetail(&instance, &scene);
    EXPECT_FALSE(instance.tileDetailValid);
    EXPECT_EQ(buffer[0], 0xAAu);
    SetTileDetailStreamingCamera(&camera);
    gpRenderContext->ComputeInstanceTileDetail(&instance, &scene);
    // Unlike the grid computed during a draw, this one is marked valid.
    EXPECT_TRUE(instance.tileDetailValid);
    // A tile in view gets a level from 0 to 4. The filler 0xAA is larger, so this also shows that
    // the entry was written.
    EXPECT_LE(buffer[TileDetailEntry(8, 8)], 4u);
}
