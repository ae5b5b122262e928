// The shadow manager: its materials byte by byte, the scenes it sets up and releases, the
// light direction and camera, caster fading and the caster rules, ground cells with their
// diagonals and holes, road triangles facing the sun, the lists' limits and what the
// post-update hands to the scenes.
#include "render/mng_shadow.h"
#include "render/hierarchy_node.h"

#include "physics/gs_physics.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_target.h"
#include "render/render_3dg.h"
#include "render/stream_buffer.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"
#include "support/manager_scene_objects.h"
#include "support/managers_test_registry.h"
#include "game/vehicle/car_state.h"
#include "support/draw_test_material.h"
#include "world/gs_mng_resources.h"
#include "world/sector.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"
#include "world/weather/weather_render_answers.h"
#include "world/world_render_answers.h"

#include "support/fake_vehicle_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Compares x, y and z and leaves w out. The default tolerance of 1e-4 suits expected values that
// are written with four decimals, such as 0.8412.
void ExpectShadowVec(const Vec4& a, const Vec4& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(MngShadowLightTest, TheSunIsMadeSteepAndTheFixedLightIsItsOwn)
{
    // A flat sun has its y lowered to -sin(40 degrees), about -0.643, and is then normalised: the
    // length is sqrt(1 + 0.413) = 1.189, which gives 1 / 1.189 = 0.841 and -0.643 / 1.189 =
    // -0.541. In the next case y is -0.8, already below -0.643, so the vector comes back as it
    // went in.
    ExpectShadowVec(MngShadow::ComputeLightDirection(Vec4{1, 0, 0, 0}, false, 40.0f), Vec4{0.8412f, -0.5407f, 0});
    // Steep enough already: unchanged.
    ExpectShadowVec(MngShadow::ComputeLightDirection(Vec4{0.6f, -0.8f, 0, 0}, false, 40.0f), Vec4{0.6f, -0.8f, 0});
    // The fixed light is (0.1, -1, 0.1) normalised, with a squared length of 0.01 + 1 + 0.01 =
    // 1.02. The sun direction passed in has no influence on it.
    const float s = std::sqrt(1.02f);
    ExpectShadowVec(MngShadow::ComputeLightDirection(Vec4{1, 0, 0, 0}, true, 40.0f), Vec4{0.1f / s, -1 / s, 0.1f / s});
    // An up vector parallel to the view direction spans no camera basis. A light pointing straight
    // down therefore gets the x axis, while a slanted one keeps the y axis.
    ExpectShadowVec(MngShadow::ChooseLightUp(Vec4{0, -1, 0, 0}), Vec4{1, 0, 0});
    ExpectShadowVec(MngShadow::ChooseLightUp(Vec4{0.8412f, -0.5407f, 0, 0}), Vec4{0, 1, 0});
}

TEST(MngShadowLightTest, CastersFadeBetweenTheFadeStartAndTheShadowDistance)
{
    // The fade runs linearly down to zero at the far limit: (22 - 20) / (22 - 18) = 0.5. The two
    // cases below are its ends, 1 at the start and 0 at the shadow distance.
    EXPECT_FLOAT_EQ(MngShadow::ComputeCasterFade(20.0f, 18.0f, 22.0f), 0.5f);
    EXPECT_FLOAT_EQ(MngShadow::ComputeCasterFade(18.0f, 18.0f, 22.0f), 1.0f);
    EXPECT_FLOAT_EQ(MngShadow::ComputeCasterFade(22.0f, 18.0f, 22.0f), 0.0f);
}

// A 32 x 32 cell grid of flat height 5 at the origin with cells of 2 units, all tiles solid.
struct ShadowTestGrid {
    // 32 cells a side need 33 corners a side, hence 33 x 33 heights. The grid keeps raw pointers
    // into the two vectors, so the struct must not be copied, as the copy's grid would still point
    // at the source's storage, and the vectors must not be resized while the grid is in use.
    ShadowTestGrid() : heights(33 * 33, 5.0f), pyramid(256 * 5, 1.0f)
    {
        grid.cellSize = 2.0f;
        grid.columns = grid.rows = 32;
        grid.heights = heights.data();
        grid.pyramid = pyramid.data();
    }
    std::vector<float> heights;
    std::vector<float> pyramid;
    ShadowGroundGrid grid;
};

// A quad is four strip vertices, so its two triangles share the edge from vertex 1 to vertex 2.
// The order in which the corners are written is what selects the diagonal, and the tests read the
// diagonal from that order.
TEST(MngShadowGroundTest, CellsTakeTheDiagonalOfTheFinestTerrainLevel)
{
    ShadowTestGrid t;
    ShadowGroundQuad quads[4];
    // Cell (1, 0): a border cell of its tile with an odd sum takes (c + 1, r)-(c, r + 1).
    ASSERT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{2.5f, 0, 0.5f, 0}, Vec4{2.5f, 0, 0.5f, 0}, 0.01f, quads, 4), 1u);
    // The point (2.5, 0.5) divided by the cell size of 2 falls in column 1, row 0, which spans x 2
    // to 4 and z 0 to 2. Vertices 1 and 2 are (4, 0) and (2, 2), the diagonal named above. The
    // height is the grid's 5 plus the lift of 0.01.
    ExpectShadowVec(quads[0].vertices[0], Vec4{4, 5.01f, 2});
    ExpectShadowVec(quads[0].vertices[1], Vec4{4, 5.01f, 0});
    ExpectShadowVec(quads[0].vertices[2], Vec4{2, 5.01f, 2});
    ExpectShadowVec(quads[0].vertices[3], Vec4{2, 5.01f, 0});
    // Cell (2, 0): a border cell with an even sum, and cell (3, 3) inside its tile, take
    // (c, r)-(c + 1, r + 1).
    for (const Vec4& at : {Vec4{4.5f, 0, 0.5f, 0}, Vec4{6.5f, 0, 6.5f, 0}}) {
        ASSERT_EQ(MngShadow::BuildGroundCells(t.grid, at, at, 0.0f, quads, 4), 1u);
        // The lowest corner of the cell, in world units: 6.5 gives floor(3.25) x 2 = 6. Here
        // vertices 1 and 2 are the far and the near corner, so the shared edge runs the other way
        // than in cell (1, 0).
        const float c = std::floor(at.x / 2) * 2, r = std::floor(at.z / 2) * 2;
        ExpectShadowVec(quads[0].vertices[0], Vec4{c, 5, r + 2});
        ExpectShadowVec(quads[0].vertices[1], Vec4{c + 2, 5, r + 2});
        ExpectShadowVec(quads[0].vertices[2], Vec4{c, 5, r});
        ExpectShadowVec(quads[0].vertices[3], Vec4{c + 2, 5, r});
    }
    // Cell (3, 3) is interior: its odd-sum neighbour (3, 4) takes the same diagonal.
    ASSERT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{6.5f, 0, 8.5f, 0}, Vec4{6.5f, 0, 8.5f, 0}, 0.0f, quads, 4), 1u);
    // One vertex is enough to tell the diagonals apart: vertex 0 has the cell's low x, 6, with
    // this one and would have 8 with the other. Its z is the high side of row 4, 8 + 2 = 10.
    ExpectShadowVec(quads[0].vertices[0], Vec4{6, 5, 10});
}

TEST(MngShadowGroundTest, CellsAreCappedClippedAndSkipHoles)
{
    ShadowTestGrid t;
    std::vector<ShadowGroundQuad> quads(200);
    // 11 x 11 cells inside the area: the 101st is dropped, row by row from the lowest z.
    ASSERT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{0, 0, 0, 0}, Vec4{21, 0, 21, 0}, 0, quads.data(), 100), 100u);
    // 21 / 2 = 10.5, so columns and rows 0 to 10 are asked for, 121 cells in total. Index 10 is
    // column 10, whose low x is 20, and index 11 starts the second row at z = 2. The cap of 100
    // leaves nine full rows and one cell of the tenth.
    EXPECT_FLOAT_EQ(quads[10].vertices[2].x, 20.0f); // the 11th cell ends the first row
    EXPECT_FLOAT_EQ(quads[11].vertices[3].z, 2.0f);
    // Clamped to the grid; an area beside it gives nothing.
    EXPECT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{-50, 0, -50, 0}, Vec4{1, 0, 1, 0}, 0, quads.data(), 200), 1u);
    EXPECT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{70, 0, 0, 0}, Vec4{80, 0, 4, 0}, 0, quads.data(), 200), 0u);

    // A hole tile (1, 0): its cells are skipped and the corners in it sink.
    t.pyramid[5 * 1 + 0] = -1.0f;
    const uint32_t n = MngShadow::BuildGroundCells(t.grid, Vec4{31, 0, 0.5f, 0}, Vec4{33, 0, 0.5f, 0}, 0, quads.data(), 200);
    ASSERT_EQ(n, 1u); // cell 15 stays, cell 16 lies in the hole
    // Cell 15 is kept, yet its corners on the line x = 32 belong to the hole tile. They drop to
    // -100000, so the kept cell slopes away into the hole.
    EXPECT_FLOAT_EQ(quads[0].vertices[1].y, -100000.0f); // corner (16, 1) in the hole tile
    // A tile below -1 with a small first error is a hole too.
    t.pyramid[5 * 1 + 0] = 0.05f;
    // The last of the tile's five floats. The first one is now a small positive number, so this
    // value alone makes the tile a hole.
    t.pyramid[5 * 1 + 4] = -2.0f;
    EXPECT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{33, 0, 0.5f, 0}, Vec4{33, 0, 0.5f, 0}, 0, quads.data(), 200), 0u);

    // A cell size that is not positive gives no cell.
    for (float size : {0.0f, -2.0f, NAN}) {
        // NAN is among the sizes because every ordered comparison with it is false: a test for
        // size <= 0 would let it through, while a test for not (size > 0) catches it together with
        // zero and negative sizes.
        t.grid.cellSize = size;
        EXPECT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{0, 0, 0, 0}, Vec4{10, 0, 10, 0}, 0, quads.data(), 200), 0u);
    }
}

TEST(MngShadowGroundTest, RoadTrianglesFacingTheLightAreEmptiedAndTheOthersLifted)
{
    // The direction is about (0.84, -0.54, 0). The first triangle's normal is +y, with a dot
    // product of -0.54, so it stays. The second one's is +x, with 0.84, so it goes.
    const Vec4 light = MngShadow::ComputeLightDirection(Vec4{1, 0, 0, 0}, false, 40.0f);
    Vec4 v[6] = {
        // Facing up: kept and lifted along +y.
        {0, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 0, 1},
        // Facing +x (dot 0.84 with the light): emptied.
        {5, 0, 0, 1}, {5, 1, 0, 1}, {5, 0, 1, 1},
    };
    // An emptied triangle keeps its place with its three vertices at the origin. It covers no area
    // and draws nothing, and the triangles after it need no moving.
    EXPECT_EQ(MngShadow::PrepareRoadTriangles(v, 6, light, 0.01f), 1u);
    ExpectShadowVec(v[0], Vec4{0, 1.01f, 0});
    ExpectShadowVec(v[2], Vec4{1, 1.01f, 0});
    for (int i = 3; i < 6; ++i)
        ExpectShadowVec(v[i], Vec4{0, 0, 0});
}

// Gives a test the fake devices, the scene table, two shadow maps and the global services that the
// manager reads. The manager itself is a local of the test body, so it is destroyed before
// TearDown takes these away. In a frame, casters are added first, then Update fits the light, then
// further receivers may be added, and Draw hands the lists to the scenes and empties them.
class MngShadowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        renderDevice.formatCaps[3] = 1;
        // The two maps differ in size and shape, so a test can tell from a target, an aspect ratio
        // or a texel size which of them a scene was given.
        exteriorMap = RenderTarget::Create(64, 32, 3, 0, RenderTarget::kNoDepth);
        cockpitMap = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
        resources.shadow.Use(exteriorMap, 64, 32, cockpitMap, 16, 16);
        gpMngResources = &resources;
        // The world's and the weather's answers, as their services give them in the program.
        InstallWorldRenderAnswers();
        InstallWeatherRenderAnswers();
        camera.shadowFocus[0] = {0, 0, 0, 1};
        gpCamera = &camera;
        // The working state as these tests set it: the blend ran already, the sun lies flat
        // and the shadows are not dimmed.
        weather.Refresh();
        // The flat sun and the zero contrast are written after Refresh, into the state it has
        // left. With zero contrast the caster strength is (1 - 0) x 0.8 before the distance fade,
        // a figure that later tests build on.
        weather.GetWorkingState().SetSunDirection(1, 0, 0);
        weather.GetWorkingState().SetHeightmapContrast(0.0f);
    }
    // The global pointers refer to members of this fixture and would dangle once it is gone, so
    // they are cleared here. The render targets came from Create as raw pointers and are given
    // back through Destroy.
    void TearDown() override
    {
        RemoveWeatherRenderAnswers();
        RemoveWorldRenderAnswers();
        gpMngResources = nullptr;
        gpCamera = nullptr;
        gpPhysics = nullptr;
        RenderTarget::Destroy(exteriorMap);
        RenderTarget::Destroy(cockpitMap);
    }

    // Makes an AI car, which casts without the camera condition that the player's car has. The
    // position goes into row 3, the translation row of the transform. The car keeps the display's
    // address, so the display has to outlive its use.
    static void MakeCar(CarState& car, VehicleBase& display, const Vec4& position)
    {
        car.kind = CarState::kKindAi;
        car.motion.worldTransform.row[3] = position;
        car.display = &display;
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice renderDevice;
    testsupport::FakeGeometryDevice device;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    testsupport::ManagerSceneObjects objects;
    GSMngResources resources;
    GSCamera camera;
    GSWeather weather;
    // Owned by the fixture: created in SetUp, lent to the resources and destroyed in TearDown.
    RenderTarget* exteriorMap = nullptr;
    RenderTarget* cockpitMap = nullptr;
};

TEST_F(MngShadowTest, InitBuildsTheMaterialsAndSetsUpTheShadowScenes)
{
    MngShadow shadow;
    EXPECT_EQ(gpMngShadow, &shadow);
    EXPECT_STREQ(shadow.GetName(), "Shadow");
    ASSERT_TRUE(shadow.Init(nullptr));
    EXPECT_TRUE(shadow.GetFlags() & MngShadow::kFlagReady);
    for (uint32_t row = 24; row <= 27; ++row)
        EXPECT_TRUE(table.Scene(row).IsEnabled()) << row;
    // Row 25 renders into the exterior map and row 27 into the cockpit map. The numbers recur in
    // the tests below, where the same rows receive the submitted casters.
    EXPECT_EQ(table.Access().rows[25].targets[0], exteriorMap);
    EXPECT_EQ(table.Access().rows[27].targets[0], cockpitMap);
    const SceneViewport& viewport = *table.Access().rows[25].viewport;
    // The viewport leaves a border of one texel on each side of the 64 x 32 map: it starts at 1/64
    // and is 62/64 wide, and likewise 1/32 and 30/32 in height. Nothing is drawn into the
    // outermost texels.
    EXPECT_FLOAT_EQ(viewport.x, 1.0f / 64);
    EXPECT_FLOAT_EQ(viewport.y, 1.0f / 32);
    EXPECT_FLOAT_EQ(viewport.width, 1.0f - 2.0f / 64);
    EXPECT_FLOAT_EQ(viewport.height, 1.0f - 2.0f / 32);
    EXPECT_FLOAT_EQ(table.SceneCamera(25).aspect, 2.0f);
    EXPECT_FLOAT_EQ(table.SceneCamera(27).aspect, 1.0f);

    // The receivers: state, layer bytes, the four pixel-stage parameters and the map slot.
    for (uint32_t n = 0; n < MngShadow::kNumReceivers; ++n) {
        const uint8_t* block = shadow.GetReceiverBlock(n);
        Material* m = shadow.GetReceiverMaterial(n);
        ASSERT_NE(m, nullptr);
        // The material lies 1120 - 800 + 496 = 816 bytes into its receiver block. The accessor
        // must return a pointer into the block and not one to a separate copy.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(m), block + 1120 - 800 + 496);
        EXPECT_EQ(m->bucketId, 20u);
        EXPECT_EQ(m->depthShaderFlags & 2, 2);
        EXPECT_EQ(m->blendSrc, 1);
        EXPECT_EQ(m->blendDst, 3);
        EXPECT_EQ(m->blendOp, 1);
        EXPECT_EQ(m->depthWriteMode, 2);
        EXPECT_EQ(m->alphaTestMode, 1);
        EXPECT_EQ(m->alphaRef, 10);
        EXPECT_EQ(m->cullMode, 0);
        MaterialLayer* layer = m->GetLayer(0);
        EXPECT_EQ(layer->parameterHashcode, MngShadow::kReceiverHashcode);
        EXPECT_EQ(layer->Byte(20), 1);
        EXPECT_EQ(layer->Byte(21), 0);
        EXPECT_EQ(layer->Byte(36), 0);
        EXPECT_EQ(layer->Byte(38), 0);
        // The next three checks tell the receivers apart by their switch bytes. Receiver 0 has
        // byte 39 on, 1 has 39 and 37, 2 has none of them, 3 has 56, and 4 has 37 and 56.
        EXPECT_EQ(layer->Byte(39), n <= 1 ? 1 : 0);
        EXPECT_EQ(layer->Byte(37), n == 1 || n == 4 ? 1 : 0);
        EXPECT_EQ(layer->Byte(56), n >= 3 ? 1 : 0);
        // Sizes are in bytes: 64 holds sixteen floats, a 4 x 4 matrix, and 16 holds four floats.
        // The update test reads 220 as the light texture matrix, 202 as factors and 82 as the
        // light direction.
        const uint32_t ids[4] = {220, 221, 202, 82}, sizes[4] = {64, 64, 16, 16};
        ASSERT_EQ(layer->parameterCount, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(layer->GetParameterEntry(i)->id, ids[i]);
            EXPECT_EQ(layer->GetParameterEntry(i)->value, 2u);
            EXPECT_EQ(layer->GetParameterEntry(i)->dataSize, sizes[i]);
            EXPECT_EQ(layer->GetParameterEntry(i)->stage, 1);
        }
        const TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
        EXPECT_EQ(slot.hashcode, n >= 3 ? 0x2054A09F8F849796ull : 0x574F44414853ull);
        EXPECT_EQ(std::vector<uint8_t>(slot.settings + 2, slot.settings + 6), (std::vector<uint8_t>{1, 1, 2, 2}));
    }
    // The casters: rigid and palette sets opaque, the vehicle set on the shadow plane.
    for (uint32_t set = 0; set < 3; ++set)
        for (uint32_t n : {0u, 24u}) {
            // 0 and 24 are the first and last materials of a set, since a list takes at most 25
            // casters and a caster uses the material at its own list index.
            Material* m = shadow.GetCasterMaterial(set, n);
            ASSERT_NE(m, nullptr);
            MaterialLayer* layer = m->GetLayer(0);
            EXPECT_EQ(m->bucketId, set == 2 ? 37u : 8u);
            // The masks 2 and 4 share no bit, so the vehicle set and the other two sets write to
            // different colour channels.
            EXPECT_EQ(m->colourWriteMask, set == 2 ? 2 : 4);
            EXPECT_EQ(m->alphaTestMode, 1);
            EXPECT_EQ(m->blendOp, 6);
            EXPECT_EQ(layer->Byte(38), 0);
            EXPECT_EQ(layer->Byte(37), set == 1 ? 1 : 0);
            EXPECT_EQ(layer->Byte(20), set == 2 ? 1 : 0);
            EXPECT_EQ(layer->GetParameterEntry(0)->id, 202u);
            EXPECT_EQ(layer->GetParameterEntry(0)->stage, 1);
            const float* p = reinterpret_cast<const float*>(layer->FindParameterData(202));
            // The values before a caster has been added. Adding one rewrites this parameter with
            // its own strength, which is why the later tests read the same id again.
            EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{0, 1, 1, 0}));
        }
    EXPECT_EQ(shadow.GetCasterMaterial(2, 0)->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, 0x100000000ull);
    // The caster materials of a set lie one after the other, 928 bytes apart, so the address of
    // material n follows from that of material 0.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(shadow.GetCasterMaterial(0, 1)) - reinterpret_cast<uint8_t*>(shadow.GetCasterMaterial(0, 0)), 928);
    Material* single = shadow.GetCockpitCasterMaterial();
    EXPECT_EQ(single->GetLayer(0)->Byte(56), 1);
    EXPECT_EQ(single->colourWriteMask, 4);
    const float* p = reinterpret_cast<const float*>(single->GetLayer(0)->FindParameterData(202));
    EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{0, 0, 1, 0}));

    DrawList* list = shadow.GetReceiverList();
    EXPECT_EQ(list->GetName(), "MngShadowReceive");
    EXPECT_EQ(list->GetMaxPrimitives(), 3u);
    EXPECT_EQ(list->GetVertexCapacity(), 1350u);
    EXPECT_EQ(list->GetIndexCapacity(), 1650u);

    // Interior lighting moves the three exterior receivers into "SHADOW_INT".
    EXPECT_EQ(shadow.SetInteriorLighting(true), 39u);
    EXPECT_EQ(shadow.GetReceiverMaterial(2)->bucketId, 39u);
    EXPECT_EQ(shadow.GetReceiverMaterial(3)->bucketId, 20u);
    EXPECT_EQ(shadow.SetInteriorLighting(false), 20u);
    EXPECT_EQ(shadow.GetReceiverMaterial(0)->bucketId, 20u);

    shadow.Release();
    for (uint32_t row = 24; row <= 27; ++row)
        EXPECT_FALSE(table.Scene(row).IsEnabled()) << row;
    // TearDown destroys the map right after this test, so Release has to take it out of the scene
    // row, which would otherwise keep a pointer to a destroyed target.
    EXPECT_EQ(table.Access().rows[25].targets[0], nullptr);
    EXPECT_EQ(shadow.GetReceiverMaterial(0), nullptr);
    EXPECT_EQ(shadow.GetReceiverList(), nullptr);
}

TEST_F(MngShadowTest, AReceiverListThatCannotBeMadeFailsInit)
{
    // Makes buffer creation fail, so the receiver list cannot be built. Init has to report that by
    // returning false and must leave the shadow scene off, although parts of the setup may have
    // run already.
    device.failBufferCreations = 2;
    MngShadow shadow;
    testsupport::StderrLog log;
    EXPECT_FALSE(shadow.Init(nullptr));
    // Stop ends the capture and returns the text, so it is called once and its result is searched
    // directly.
    EXPECT_NE(log.Stop().find("createMaterials() failed"), std::string::npos);
    EXPECT_FALSE(shadow.GetFlags() & MngShadow::kFlagReady);
    EXPECT_FALSE(table.Scene(25).IsEnabled());
    // Not ready: nothing is taken.
    RenderInstance* thing = objects.Add(Vec4{1, 0, 0, 0});
    shadow.AddDynamicCaster(thing, 1.0f);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 0u);
}

TEST_F(MngShadowTest, VehiclesCastWithinTheDistanceAndBelowFourUnitsAboveTheFocus)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    testsupport::FakeVehicleDisplay high, low, far, hidden;
    hidden.SetVisible(false);
    CarState cars[4];
    // The focus is at the origin. The first two cars differ by a tenth of a unit in height, which
    // places the limit: 4.0 is refused, 3.9 is taken. The third is at the right height but 22.5
    // units away, and the fourth is in reach but invisible.
    MakeCar(cars[0], high, Vec4{2, 4.0f, 0, 1});
    MakeCar(cars[1], low, Vec4{2, 3.9f, 0, 1});
    MakeCar(cars[2], far, Vec4{22.5f, 0, 0, 1});
    MakeCar(cars[3], hidden, Vec4{1, 0, 0, 1});
    for (CarState& car : cars)
        shadow.AddVehicleCaster(&car);
    ASSERT_EQ(shadow.GetExteriorCasterCount(), 1u);
    EXPECT_EQ(shadow.GetExteriorCaster(0).car, &cars[1]);
    // Taking a car also changes its display, which is told to let the shadow follow the body. For
    // a refused car the display reports false.
    EXPECT_TRUE(low.ShadowFollowsBody());
    EXPECT_FALSE(high.ShadowFollowsBody());
    EXPECT_TRUE(shadow.GetFlags() & MngShadow::kFlagVehicleCaster);
    EXPECT_FALSE(shadow.GetFlags() & MngShadow::kFlagWideVehicleCaster);
    const float* p = reinterpret_cast<const float*>(shadow.GetCasterMaterial(2, 0)->GetLayer(0)->FindParameterData(202));
    EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{0, 1, 0.98f, 0.01f}));

    // The player's car under control needs the camera's bit 4; suppression stops every car.
    CarState player;
    // The display is shared with the car refused above, but this car stands at height 0, so
    // neither height nor distance can refuse it. What remains is the camera condition: the first
    // call leaves the count at 1, the second raises it to 2.
    MakeCar(player, high, Vec4{1, 0, 0, 1});
    player.kind = CarState::kKindPlayer;
    player.simulated = 1;
    shadow.AddVehicleCaster(&player);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 1u);
    camera.activeCameraFlags = GSCamera::kFlagBit4;
    shadow.AddVehicleCaster(&player);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 2u);
    shadow.SetFlag(MngShadow::kFlagVehiclesSuppressed, true);
    shadow.AddVehicleCaster(&cars[1]);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 2u);
    // The refusal is not without effect: this display was switched to follow the body when its car
    // was accepted, and the suppressed call switches it back.
    EXPECT_FALSE(low.ShadowFollowsBody());
}

TEST_F(MngShadowTest, DynamicCastersFadeAndTheTwentySixthIsDropped)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    weather.GetWorkingState().SetHeightmapContrast(0.5f);
    RenderInstance* fading = objects.Add(Vec4{20, 0, 0, 0});
    shadow.AddDynamicCaster(fading, 1.0f);
    // g = (1 - 0.5) x 0.8 x 0.5 = 0.2.
    const float* p = reinterpret_cast<const float*>(shadow.GetCasterMaterial(0, 0)->GetLayer(0)->FindParameterData(202));
    // The second float is 1 - g = 0.8 and the fourth lies 0.5 below it. The distance of 20
    // accounts for the last factor 0.5 in g, halfway between fade start and shadow distance.
    EXPECT_NEAR(p[1], 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(p[3], 0.3f);
    shadow.AddDynamicCaster(objects.Add(Vec4{22.5f, 0, 0, 0}), 1.0f); // beyond the shadow distance
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 1u);
    // One caster is already listed, so 24 of these 30 fit.
    for (int i = 0; i < 30; ++i)
        shadow.AddDynamicCaster(objects.Add(Vec4{float(i % 5), 0, float(i / 5), 0}), 1.0f);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 25u);
    // The box covers the accepted casters alone. x = 20 comes from the fading one; z reaches 23 /
    // 5 = 4 with the last accepted index, 23. The dropped indices 25 to 29 have z = 5 and would
    // show here if they had widened the box.
    ExpectShadowVec(shadow.GetExteriorBox().max, Vec4{20, 0, 4});
}

TEST_F(MngShadowTest, AHierarchyCastsWithItsFirstThirtyInstancesAndGroupingNodesCastNothing)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    // A grouping node, ten instances beyond the shadow distance, then 22 near ones: the walk
    // stops after 30 instances, so 20 of the near ones cast.
    std::vector<HierarchyNode> nodes(33);
    for (size_t i = 1; i < nodes.size(); ++i) {
        const float x = i <= 10 ? 30.0f : float(i % 5);
        nodes[i].instance = objects.Add(Vec4{x, 0, float(i % 3), 0});
        nodes[i - 1].next = &nodes[i];
    }
    shadow.AddHierarchyCasters(&nodes[0]);
    // The limit at work is the walk's 30 instances and not the list's 25 casters: all 22 near ones
    // would have fitted. Instances that are too far away still use up the walk's count.
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 20u);
}

TEST_F(MngShadowTest, TheUpdateFitsTheLightCameraAndThePostUpdateSubmits)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    RenderInstance* caster = objects.Add(Vec4{0, 0, 0, 0});
    RenderInstance* wall = objects.Add(Vec4{1.5f, 0, 0, 0});
    shadow.AddDynamicCaster(caster, 1.0f);
    // The caster has to be in the list before this call, because the light is fitted around the
    // listed casters.
    shadow.Update(0.016f, 1.0f);
    const MngShadow::LightFit& fit = shadow.GetLightFit(false);
    ExpectShadowVec(fit.direction, Vec4{0.8412f, -0.5407f, 0});
    ExpectShadowVec(fit.centre, Vec4{0, 0.75f, 0});
    EXPECT_FLOAT_EQ(fit.radius, 0.95f);
    // The depth range is fixed for the exterior light, while the width of the orthographic view
    // comes from the fit and is copied to the scene.
    EXPECT_FLOAT_EQ(table.Scene(25).view.near, 12.0f);
    EXPECT_FLOAT_EQ(table.Scene(25).view.far, 80.0f);
    EXPECT_GT(fit.width, 0.0f);
    EXPECT_FLOAT_EQ(table.Scene(25).view.orthoWidth, fit.width);
    // Parameters 2 and 3 of the exterior receivers.
    for (uint32_t n = 0; n <= 2; ++n) {
        MaterialLayer* layer = shadow.GetReceiverMaterial(n)->GetLayer(0);
        const float* factors = reinterpret_cast<const float*>(layer->FindParameterData(202));
        // The first factor equals the width of the exterior map in texels.
        EXPECT_EQ(std::vector<float>(factors, factors + 4), (std::vector<float>{64, 1.0f - 0.6f, 1, 0}));
        const float* direction = reinterpret_cast<const float*>(layer->FindParameterData(82));
        EXPECT_NEAR(direction[0], 0.8412f, 1e-4f);
        // The light texture matrix maps the box centre to the middle of the map.
        const float* t = reinterpret_cast<const float*>(layer->FindParameterData(220));
        const Vec4 c{fit.centre.x, fit.centre.y, fit.centre.z, 1};
        // The shader's matrix is stored with the translation as the fourth float of each row, so u
        // is the first row times the point and v the second. That is the transpose of the world
        // transforms here, which keep the translation in row 3.
        const float u = t[0] * c.x + t[1] * c.y + t[2] * c.z + t[3];
        const float v = t[4] * c.x + t[5] * c.y + t[6] * c.z + t[7];
        EXPECT_NEAR(u, 0.5f, 1e-4f);
        EXPECT_NEAR(v, 0.5f, 1e-4f);
    }
    // The interior scene's list offers its objects as receivers.
    HierarchyNode* nodes[] = {objects.Node(wall), objects.Node(objects.Add(Vec4{50, 0, 0, 0}))};
    // Called after Update and before Draw. The wall at 1.5 units is near the caster's shadow and
    // is taken, the object at 50 units is not, so one of the two is counted.
    shadow.AddReceivers(nodes, false);
    EXPECT_EQ(shadow.GetExteriorReceiverCount(), 1u);

    shadow.Draw();
    const SceneContent* casters = table.Scene(25).GetContent();
    ASSERT_EQ(casters->objects.size(), 1u);
    EXPECT_EQ(casters->objects[0].instance, caster);
    EXPECT_EQ(casters->objects[0].data, shadow.GetCasterMaterial(0, 0));
    // Casters go to the light's scene with a caster material, and receivers to the scene the
    // viewer sees. The receiver list carries ground and road, the wall is submitted as an object
    // of its own.
    const SceneContent* near = table.Scene(43).GetContent();
    ASSERT_EQ(near->drawLists.size(), 1u);
    EXPECT_EQ(near->drawLists[0], shadow.GetReceiverList());
    ASSERT_EQ(near->objects.size(), 1u);
    EXPECT_EQ(near->objects[0].instance, wall);
    // Draw empties the caster list, so the count is zero right after it. The statistics keep the
    // number that was submitted and are the place to read it afterwards.
    EXPECT_EQ(shadow.GetStats().exteriorCasters, 1u);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 0u);
}

TEST_F(MngShadowTest, WithTheFakeDepthOfFieldOnTheReceiversGoToItsScene)
{
    GSPostFX postfx;
    auto* fakeDof = new PostFXStepFakeDOF();
    fakeDof->up = new PostFXNodeUpscale();
    postfx.steps[GSPostFX::kStepFakeDOF] = fakeDof;
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    RenderInstance* caster = objects.Add(Vec4{0, 0, 0, 0});
    RenderInstance* wall = objects.Add(Vec4{1.5f, 0, 0, 0});
    HierarchyNode* nodes[] = {objects.Node(wall)};
    // The same manager runs both passes without a new Init, so the target scene must be chosen
    // anew in each frame from the state of the upscale node.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        fakeDof->up->SetEnabled(enabled);
        // Added in each pass, as the Draw of the pass before has emptied the list.
        shadow.AddDynamicCaster(caster, 1.0f);
        shadow.Update(0.016f, 1.0f);
        shadow.AddReceivers(nodes, false);
        shadow.Draw();
        const SceneContent* chosen = table.Scene(enabled ? kSceneFakeDof : kSceneNear).GetContent();
        const SceneContent* other = table.Scene(enabled ? kSceneNear : kSceneFakeDof).GetContent();
        ASSERT_EQ(chosen->drawLists.size(), 1u);
        EXPECT_EQ(chosen->drawLists[0], shadow.GetReceiverList());
        ASSERT_EQ(chosen->objects.size(), 1u);
        EXPECT_EQ(chosen->objects[0].instance, wall);
        EXPECT_TRUE(other->drawLists.empty());
        EXPECT_TRUE(other->objects.empty());
        // Both scenes are cleared, otherwise the entries of the first pass would still lie in what
        // is the other scene of the second pass, and its checks for empty lists would fail.
        for (uint32_t row : {kSceneNear, kSceneFakeDof})
            table.Scene(row).ClearFrameLists();
    }
    shadow.Release();
    postfx.Release();
}

TEST_F(MngShadowTest, AnUpdateAfterAnUpdateWithoutPostUpdateStartsEmpty)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    shadow.AddDynamicCaster(objects.Add(Vec4{1, 0, 0, 0}), 1.0f);
    // Update leaves the list standing, because Draw still has to submit it. A second Update with
    // no Draw between them treats the list as left over and empties it, together with the caster
    // added since, so casters for a frame belong between Draw and the next Update.
    shadow.Update(0.016f, 1.0f);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 1u);
    shadow.AddDynamicCaster(objects.Add(Vec4{2, 0, 0, 0}), 1.0f);
    shadow.Update(0.016f, 1.0f);
    EXPECT_EQ(shadow.GetExteriorCasterCount(), 0u);
    shadow.Draw();
    EXPECT_TRUE(table.Scene(25).GetContent()->objects.empty());
}

// A car display with an interior node list.
class ShadowTestDisplay : public testsupport::FakeVehicleDisplay {
public:
    // The span is a view of the vector. Filling or reassigning the vector while the manager walks
    // it would leave the span pointing at old storage.
    std::span<HierarchyNode* const> GetInteriorNodes() const override { return interior; }
    std::vector<HierarchyNode*> interior;
};

TEST_F(MngShadowTest, SkinnedInstancesCastWithThePaletteMaterialsAndNotInTheCockpit)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    const Matrix44 pose[1];
    ShadowTestDisplay display;
    RenderInstance* rigid = objects.Add(Vec4{1, 0, 0, 0});
    RenderInstance* skinned = objects.Add(Vec4{2, 0, 0, 0});
    // A palette pointer that is not null is what marks an instance as skinned. The contents of the
    // pose are not looked at in this test.
    skinned->bonePalette = pose;
    shadow.AddDynamicCaster(rigid, 1.0f);
    shadow.AddDynamicCaster(skinned, 1.0f);
    ASSERT_EQ(shadow.GetExteriorCasterCount(), 2u);
    EXPECT_EQ(shadow.GetExteriorCaster(0).material, shadow.GetCasterMaterial(0, 0));
    // Set 1 is the palette set, and the index is 1 because it follows the caster's place in the
    // list, not a count within the set. Material 0 of the palette set stays unused here.
    EXPECT_EQ(shadow.GetExteriorCaster(1).material, shadow.GetCasterMaterial(1, 1));
    // In the cockpit the skinned steering wheel casts nothing; the rigid body does.
    display.displayInstances[29].instance = rigid;
    RenderInstance* wheel = objects.Add(Vec4{0, 0, 1, 0}, 0.3f, "STEER_HR");
    wheel->bonePalette = pose;
    display.interior = {objects.Node(wheel)};
    CarState car;
    MakeCar(car, display, Vec4{0, 0, 0, 1});
    shadow.AddCockpit(&car);
    ASSERT_EQ(shadow.GetCockpitCasterCount(), 1u);
    EXPECT_EQ(shadow.GetCockpitCaster(0).instance, rigid);
    // The instances belong to the fixture and outlive this function, while the pose array is a
    // local, so the pointers to it are cleared before it goes.
    skinned->bonePalette = wheel->bonePalette = nullptr;
}

TEST_F(MngShadowTest, TheCockpitSkipsNoReceiveSubtreesWithinItsNodeList)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    ShadowTestDisplay display;
    display.displayInstances[29].instance = objects.Add(Vec4{0, 0, 0, 0});
    display.displayInstances[25].instance = objects.Add(Vec4{0, 1, 0, 0});
    // The nodes are a flat list in which a node's count tells how many following entries lie below
    // it. NOREC with a count of 1 therefore skips itself and the next entry, and the walk goes on
    // with the fourth.
    display.interior = {objects.Node(objects.Add(Vec4{0, 0, 1, 0}, 0.3f, "STEER_HR")),
                        objects.Node(objects.Add(Vec4{0, 0, 2, 0}, 0.5f, "NOREC"), 1),
                        objects.Node(objects.Add(Vec4{0, 0, 3, 0})), // below NOREC: nothing
                        objects.Node(objects.Add(Vec4{0, 0, 4, 0})),
                        // A count that runs past the end of the list ends the walk there.
                        objects.Node(objects.Add(Vec4{0, 0, 5, 0}, 0.5f, "NOREC"), 500)};
    CarState car;
    MakeCar(car, display, Vec4{0, 0, 0, 1});
    shadow.AddCockpit(&car);
    EXPECT_EQ(shadow.GetCockpitCasterCount(), 2u);
    // The steering wheel is a caster and not a receiver. It comes after the body, display instance
    // 29, which takes index 0.
    EXPECT_EQ(shadow.GetCockpitCaster(1).instance, display.interior[0]->instance);
    ASSERT_EQ(shadow.GetCockpitReceiverCount(), 2u);
    // The interior nodes are entered before display instance 25. Of the five nodes one is left:
    // the wheel casts, two are NOREC, and one lies below the first of those.
    EXPECT_EQ(shadow.GetCockpitReceiver(0).instance, display.interior[3]->instance);
    EXPECT_EQ(shadow.GetCockpitReceiver(1).instance, display.displayInstances[25].instance);
    EXPECT_EQ(shadow.GetCockpitReceiver(0).material, shadow.GetReceiverMaterial(MngShadow::kReceiverCockpit));

    shadow.Update(0.016f, 1.0f);
    const MngShadow::LightFit& fit = shadow.GetLightFit(true);
    // The cockpit light is at least 45 degrees steep.
    EXPECT_NEAR(fit.direction.y, -std::sin(45.0f * 0.01745f) / std::sqrt(1 + std::sin(45.0f * 0.01745f) * std::sin(45.0f * 0.01745f)), 1e-4f);
    // The cockpit camera starts at 0.3 where the exterior one starts at 12.
    EXPECT_FLOAT_EQ(table.Scene(27).view.near, 0.3f);
    shadow.Draw();
    EXPECT_EQ(table.Scene(27).GetContent()->objects.size(), 2u);
    // The cockpit has its own pair of scenes: casters go to row 27 and receivers to row 60, two
    // entries each as counted above.
    EXPECT_EQ(table.Scene(60).GetContent()->objects.size(), 2u);

    // Released, the manager has no materials and takes neither a cockpit nor receivers.
    shadow.Release();
    shadow.AddCockpit(&car);
    HierarchyNode* receivers[] = {display.interior[3]};
    shadow.AddReceivers(receivers, false);
    EXPECT_EQ(shadow.GetCockpitCasterCount(), 0u);
    EXPECT_EQ(shadow.GetCockpitReceiverCount(), 0u);
    EXPECT_EQ(shadow.GetExteriorReceiverCount(), 0u);
}

TEST_F(MngShadowTest, GroundCellsAndRoadTrianglesFillTheReceiverList)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    ShadowTestGrid t;
    ShadowGroundQuad quads[3];
    // x from 0.5 to 4.5 with cells of 2 units covers columns 0 to 2 in row 0, which exactly fills
    // the three quads.
    ASSERT_EQ(MngShadow::BuildGroundCells(t.grid, Vec4{0.5f, 0, 0.5f, 0}, Vec4{4.5f, 0, 0.5f, 0}, 0.01f, quads, 3), 3u);
    Vec4 road[6] = {{0, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {5, 0, 0, 1}, {5, 1, 0, 1}, {5, 0, 1, 1}};
    shadow.WriteGroundAndRoad(quads, road, 6);
    DrawList* list = shadow.GetReceiverList();
    // Ground and road are separate primitives because they differ in material and topology: the
    // cells form one strip, the road is written as triangles.
    ASSERT_EQ(list->GetNumPrimitives(), 2u);
    // One strip: four vertices and six indices per cell, the last cell without the join.
    EXPECT_EQ(list->GetPrimitive(0)->indexCount, 3u * 6 - 2);
    EXPECT_EQ(list->GetPrimitiveMaterial(0), shadow.GetReceiverMaterial(MngShadow::kReceiverGround));
    // One index per road vertex.
    EXPECT_EQ(list->GetPrimitive(1)->indexCount, 6u);
    EXPECT_EQ(shadow.GetLastGroundCells(), 3u);
    EXPECT_EQ(shadow.GetLastRoadVertices(), 6u);
}

TEST_F(MngShadowTest, SectorObjectsPassTheWaterFilterButSpotsAndInstancesDoNot)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    StreamingManager streaming;
    // The manager finds the sectors through this global. It points at a local, so it is cleared at
    // the end of the test.
    gpStreamingManager = &streaming;
    streaming.sectors[2].state = Sector::kResident;
    // Sectors 2 and 4 have the same corner, so position cannot separate them. The selection of
    // sector 2 alone shows that a sector has to be resident.
    streaming.sectors[2].cornerX = streaming.sectors[2].cornerZ = -384;
    streaming.sectors[4].cornerX = streaming.sectors[4].cornerZ = -384; // not resident
    RenderInstance* water = objects.Add(Vec4{0.5f, 0, 0, 0});
    objects.SetBank(water, {0x414C425F44529290ull});
    RenderInstance* ground = objects.Add(Vec4{0.5f, 0, 0.5f, 0});
    streaming.sectors[2].objects = {objects.Node(water), objects.Node(ground)};
    RenderInstance* spotWater = objects.Add(Vec4{-0.5f, 0, 0, 0});
    objects.SetBank(spotWater, {0x000000454D554345ull});
    RenderInstance* hidden = objects.Add(Vec4{0, 0, 0.5f, 0}, 1.0f, "NOREC");
    RenderInstance* belowHidden = objects.Add(Vec4{0, 0, -0.5f, 0});
    streaming.spots[1].state = Sector::kResident;
    // The count of 1 on the hidden node makes the walk skip the entry after it as well, so spots
    // obey NOREC just as the cockpit list does, even though the water filter does not apply to
    // them.
    streaming.spots[1].objects = {objects.Node(spotWater), objects.Node(hidden, 1), objects.Node(belowHidden)};
    RenderInstance* placed = objects.Add(Vec4{0.2f, 0, 0.2f, 0});
    streaming.sectors[2].content.terrain.instances = {placed};

    shadow.AddDynamicCaster(objects.Add(Vec4{0, 0, 0, 0}), 1.0f);
    // No AddReceivers call is made here: Update itself picks the sectors and gathers their objects
    // around the fitted casters.
    shadow.Update(0.016f, 1.0f);
    ASSERT_EQ(shadow.GetSelectedSectorCount(), 1u);
    EXPECT_EQ(shadow.GetSelectedSector(0), 2u);
    ASSERT_EQ(shadow.GetExteriorReceiverCount(), 3u);
    // The order is that of gathering: sector objects, then spot objects, then the placed terrain
    // instances. Of the sector's two objects the one with the water bank is left out.
    EXPECT_EQ(shadow.GetExteriorReceiver(0).instance, ground);
    EXPECT_EQ(shadow.GetExteriorReceiver(1).instance, spotWater);
    EXPECT_EQ(shadow.GetExteriorReceiver(2).instance, placed);
    // The fixture's objects are not the sector's to give back.
    streaming.sectors[2].content.terrain.instances.clear();
    streaming.sectors[2].objects.clear();
    gpStreamingManager = nullptr;
}

TEST_F(MngShadowTest, AVehicleShadesTheCasterMaterialsOfItsBody)
{
    MngShadow shadow;
    ASSERT_TRUE(shadow.Init(nullptr));
    testsupport::DrawTestMaterial paint(0, 0x1234);
    // One 16-byte parameter behind each layer's entry table is enough for the write.
    alignas(16) uint8_t casterImage[1024] = {};
    Material* caster = Render2DM::BuildInMemory(casterImage, MngShadow::kCasterHashcode, 0, 1, 16, 0);
    // The id is entered by hand after the build, since the vehicle's shade is written to the
    // parameter with this id and read back below through the same lookup.
    caster->GetLayer(0)->GetParameterEntry(0)->id = 202;
    testsupport::FakeVehicleDisplay display;
    display.alpha = 0.5f;
    display.kind = 3;
    display.displayInstances[29].instance = objects.Add(Vec4{0, 0, 0, 0});
    // Two banks with a material each: one carries the caster hashcode, the other is ordinary
    // paint. The shade is looked for in the first.
    objects.SetBank(display.displayInstances[29].instance, {1, 2}, {caster, paint.Get()});
    CarState car;
    MakeCar(car, display, Vec4{20, 0, 0, 1});
    shadow.AddVehicleCaster(&car);
    ASSERT_EQ(shadow.GetExteriorCasterCount(), 1u);
    // g = 0.8 x 0.5 (fade at 20 units) = 0.4; 1 - g x alpha = 0.8.
    const float* p = reinterpret_cast<const float*>(caster->GetLayer(0)->FindParameterData(202));
    // The strength is scaled by the display's alpha, so a half transparent vehicle casts a lighter
    // shadow: 1 - 0.4 x 0.5 = 0.8. The fourth float lies 0.1 below the second here, where a
    // dynamic caster has 0.5.
    EXPECT_NEAR(p[1], 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(p[3], 0.7f);
    EXPECT_NEAR(shadow.GetStats().lastVehicleShade, 0.8f, 1e-6f);
    EXPECT_TRUE(shadow.GetFlags() & MngShadow::kFlagWideVehicleCaster);
    // A wide vehicle grows the ground area more below than above.
    shadow.Update(0.016f, 1.0f);
    Vec4 low, high;
    shadow.GetGroundArea(&low, &high);
    // The car is at x = 20. The area reaches 2.4 units to the low side and 2.0 to the high side,
    // 4.4 units in total.
    EXPECT_FLOAT_EQ(low.x, 20 - 2.4f);
    EXPECT_FLOAT_EQ(high.x, 20 + 2.0f);
    shadow.Draw();
    // Display kind 3 adds its body with the vehicle caster material.
    const SceneContent* content = table.Scene(25).GetContent();
    EXPECT_EQ(content->objects.size(), 0u); // no display list 2 instance
}

} // namespace
