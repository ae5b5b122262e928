// The ocean: its index strip, the projector's height rule, the grid on the water, the stencil
// bits, and on the recording device with the real water resources: the sea and lake
// materials, the sector water materials, a river material cut short, the wave parameters
// after an origin shift and the draws of a visible frame.
#include "world/mng_ocean.h"

#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2dm.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "support/render_file_writer.h"
#include "support/world_resource_writer.h"
#include "sky_fake_rig.h"
#include "world/environment_settings.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

TEST(OceanGridTest, TheStripJoinsItsRowsWithDegenerateTriangles)
{
    std::vector<uint16_t> indices(MngOcean::kGridIndices + 4, 0xFFFF);
    MngOcean::BuildStripIndices(indices.data());
    EXPECT_EQ(indices[MngOcean::kGridIndices], 0xFFFF); // exactly 2046 written
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 32);
    EXPECT_EQ(indices[30], 15);
    EXPECT_EQ(indices[31], 47);
    EXPECT_EQ(indices[32], 16); // the second half row follows at once
    EXPECT_EQ(indices[63], 63);
    EXPECT_EQ(indices[64], 63); // the join: the last index again, then the next row's start
    EXPECT_EQ(indices[65], 32);
    EXPECT_EQ(indices[66], 32);
    EXPECT_EQ(indices[67], 64);
    EXPECT_EQ(indices[2044], 1023);
    EXPECT_EQ(indices[2045], 992);
}

class OceanStencilHooks : public PostFXRenderHooks {};

TEST(OceanGridTest, TheProjectorRisesOverTheWaterAndTheStencilBitsRunOut)
{
    OceanStencilHooks hooks;
    PostFXRenderHooks* saved = gpPostFXRenderHooks;
    gpPostFXRenderHooks = &hooks;
    {
        std::vector<std::unique_ptr<MngOcean>> oceans;
        for (int i = 0; i < 9; ++i)
            oceans.push_back(std::make_unique<MngOcean>());
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(oceans[size_t(i)]->GetStencilBit(), i);
        EXPECT_EQ(oceans[8]->GetStencilBit(), -1);
        EXPECT_EQ(oceans[8]->StencilMask(), 1u << 31); // the index taken modulo 32

        MngOcean& ocean = *oceans[0];
        ocean.UpdateSurface(); // sets the planes from the defaults
        EXPECT_FLOAT_EQ(ocean.RaiseProjector(Vec4{0, -1.8f, 0, 1}).y, -1.8f + 8.2f);
        EXPECT_FLOAT_EQ(ocean.RaiseProjector(Vec4{0, -4.8f, 0, 1}).y, -4.8f + 14.2f);
        EXPECT_FLOAT_EQ(ocean.RaiseProjector(Vec4{0, 20.0f, 0, 1}).y, 20.0f);
        oceans.erase(oceans.begin() + 1);
        MngOcean again;
        EXPECT_EQ(again.GetStencilBit(), 1); // a freed bit is taken again
    }
    EXPECT_EQ(hooks.AllocateStencilBit(), 0); // the destructors gave every bit back
    gpPostFXRenderHooks = saved;
}

TEST(OceanGridTest, SegmentsAndRaysMeetThePlane)
{
    OceanPlane plane;
    plane.distance = 2.0f;
    Vec4 hit;
    ASSERT_TRUE(MngOcean::IntersectSegmentPlane(Vec4{0, 0, 0, 1}, Vec4{0, 4, 2, 1}, plane, &hit));
    EXPECT_FLOAT_EQ(hit.y, 2.0f);
    EXPECT_FLOAT_EQ(hit.z, 1.0f);
    EXPECT_FALSE(MngOcean::IntersectSegmentPlane(Vec4{0, 3, 0, 1}, Vec4{0, 4, 2, 1}, plane, &hit));
    ASSERT_TRUE(MngOcean::IntersectRayPlane(Vec4{0, 10, 0, 1}, Vec4{0, -1, 0, 0}, plane, &hit));
    EXPECT_FLOAT_EQ(hit.y, 2.0f);
    EXPECT_FALSE(MngOcean::IntersectRayPlane(Vec4{0, 10, 0, 1}, Vec4{1, 0, 0, 0}, plane, &hit));
}

// A river material with the four slots and the parameters 189, 187, 187 and 188, or one cut
// short (one slot, no parameters).
std::vector<uint8_t> OceanRiverMaterials(bool complete)
{
    testsupport::Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    set.slots.resize(complete ? 4 : 1);
    for (size_t i = 0; i < set.slots.size(); ++i)
        set.slots[i].hashcode = 0x1234 + i;
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.parameterHashcode = 0x5555;
    layer.sets = {0};
    if (complete) {
        auto floats = [](std::vector<float> values) {
            std::vector<uint8_t> bytes(values.size() * 4);
            std::memcpy(bytes.data(), values.data(), bytes.size());
            return bytes;
        };
        layer.parameters = {{189, 0, 0, std::vector<uint8_t>(64, 0)},
                            {187, 0, 0, floats({7, 7, 0.25f, 0.5f})},
                            {187, 0, 0, floats({3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
                            {188, 0, 0, floats({9, 9, 9, 9})}};
    }
    spec.layers = {layer};
    spec.materials = {{ComputeNameKey("RIVER"), {0}, {}, {}}};
    return testsupport::WriteNative2DM(spec).bytes;
}

class MngOceanTest : public testing::Test {
protected:
    MngOceanTest()
    {
        savedHooks = gpPostFXRenderHooks;
        gpPostFXRenderHooks = &hooks;
        gEnvironmentSwitches.ocean = true;
    }
    ~MngOceanTest() override
    {
        // A test that moved the world origin leaves it where it was found.
        StaticWorldStreaming()->Release();
        resources.water.Unload();
        gpPostFXRenderHooks = savedHooks;
        gEnvironmentSwitches = EnvironmentSwitches{};
    }
    void LoadWater(bool complete)
    {
        rig.files.files["FX/Ocean.bnk"] = testsupport::WriteBnk({testsupport::FxBitmapEntry(15, "DETAIL")});
        rig.files.files["FX/river.bnk"] = testsupport::WriteBnk(
            {testsupport::FxBitmapEntry(1, "river"), {"FX\\river.2dm", 1, 2, OceanRiverMaterials(complete), 0}});
        rig.UseFiles();
        ASSERT_TRUE(resources.water.Reload());
        ASSERT_NE(resources.water.riverMaterial, nullptr);
    }
    // The main view's camera at (0, height, 0) looking along -z, 60 degrees, square.
    void PlaceCamera(float height, float pitchDown)
    {
        rig.PlaceCamera(Vec4{0, height, 0, 1}, Vec4{0, height - pitchDown, -1, 1}, 1.0471976f);
    }

    SkyFakeRig rig;
    testsupport::FakeSceneTable& table = rig.table;
    OceanStencilHooks hooks;
    PostFXRenderHooks* savedHooks = nullptr;
    GSMngResources resources;
};

TEST_F(MngOceanTest, TheWaterMaterialsAreAdjustedAndTheSectorsWaterIsPatched)
{
    LoadWater(true);
    MngOcean ocean;
    ASSERT_TRUE(ocean.Init(nullptr));
    ASSERT_TRUE(ocean.IsReady());
    EXPECT_EQ(resources.water.oceans.size(), 1u);
    Material* sea = ocean.GetSeaMaterial();
    Material* lake = ocean.GetLakeMaterial();
    ASSERT_NE(sea, nullptr);
    ASSERT_EQ(lake, resources.water.riverMaterial);
    EXPECT_EQ(sea->depthMode, 2);
    EXPECT_EQ(sea->frontStencil[3], 2); // equal
    EXPECT_EQ(sea->stencilWriteMask, 1u);
    EXPECT_EQ(sea->GetLayer(0)->GetTextureSlot(0)->slots[3].bitmap,
              resources.water.reflection->GetBitmapSection());
    EXPECT_EQ(lake->GetLayer(0)->GetTextureSlot(0)->slots[3].hashcode, WaterResources::kSecondOceanHashcode);
    Material* surface = ocean.GetSurfaceMaterial();
    EXPECT_EQ(surface->GetLayer(0)->parameterHashcode, MngOcean::kSurfaceHashcode);
    EXPECT_EQ(surface->frontStencil[2], 2); // replace
    EXPECT_EQ(surface->frontStencil[3], 7); // always
    EXPECT_EQ(surface->stencilRef, 1u);
    EXPECT_EQ(ocean.GetSurfaceList()->GetName(), "MngOcean");
    EXPECT_EQ(ocean.GetNormalMapList()->GetName(), "MngOceanNMapHM");

    // A sector's materials: VAGUE and LAC replaced, ECUME restricted, the rest kept.
    const std::vector<uint64_t> names = {ComputeNameKey("VAGUE"), ComputeNameKey("LAC"), ComputeNameKey("ECUME"),
                                         ComputeNameKey("ROAD")};
    std::vector<uint8_t> image = testsupport::FxMaterialEntry(5, "sector.2dm", names).data;
    Render2DM sector;
    ASSERT_TRUE(sector.Load(image.data(), image.size()));
    Material* road = sector.GetMaterial(3);
    const uint8_t roadDepth = road->depthMode;
    ocean.PatchWaterMaterials(&sector, true);
    EXPECT_EQ(sector.GetMaterial(0), sea);
    EXPECT_EQ(sector.GetMaterial(1), lake);
    Material* foam = sector.GetMaterial(2);
    EXPECT_EQ(foam->stencilMode, 1);
    EXPECT_EQ(foam->frontStencil[3], 2);
    EXPECT_EQ(foam->depthMode, 2);
    EXPECT_EQ(foam->depthWriteMode, 2);
    EXPECT_EQ(sector.GetMaterial(3), road);
    EXPECT_EQ(road->depthMode, roadDepth);
    EXPECT_EQ(road->stencilMode, 0);

    std::vector<uint8_t> other = testsupport::FxMaterialEntry(5, "other.2dm", {ComputeNameKey("ROAD")}).data;
    Render2DM unrelated;
    ASSERT_TRUE(unrelated.Load(other.data(), other.size()));
    Material* before = unrelated.GetMaterial(0);
    ocean.PatchWaterMaterials(&unrelated, true);
    EXPECT_EQ(unrelated.GetMaterial(0), before);
    EXPECT_EQ(before->stencilMode, 0);

    // A rebuilt reflection target reaches the surface and the sea again (code 2 only).
    resources.water.DestroyReflectionTargets();
    ASSERT_TRUE(resources.water.CreateReflectionTargets());
    RenderSection* reflection = resources.water.reflection->GetBitmapSection();
    EXPECT_TRUE(ocean.RebindResources(0));
    EXPECT_NE(surface->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap, reflection);
    EXPECT_TRUE(ocean.RebindResources(2));
    EXPECT_EQ(surface->GetLayer(0)->GetTextureSlot(0)->slots[0].bitmap, reflection);
    EXPECT_EQ(sea->GetLayer(0)->GetTextureSlot(0)->slots[3].bitmap, reflection);
    ocean.Release();
    EXPECT_TRUE(resources.water.oceans.empty());
}

TEST_F(MngOceanTest, ARiverMaterialCutShortIsNotWrittenPastItsData)
{
    LoadWater(false);
    MngOcean ocean;
    ASSERT_TRUE(ocean.Init(nullptr));
    ASSERT_TRUE(ocean.IsReady());
    PlaceCamera(10.0f, 0.2f);
    ocean.Update(0.016f, 0.0f);
    ASSERT_TRUE(ocean.IsVisible());
    ocean.Draw();
    EXPECT_EQ(ocean.GetSeaMaterial()->GetLayer(0)->GetTextureSlot(0)->GetSlotCount(), 1u);
    EXPECT_EQ(ocean.GetSeaMaterial()->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, 0x1234u);
    ocean.Release();
}

TEST_F(MngOceanTest, AVisibleFrameLaysTheGridOnTheWaterMirrorsTheCameraAndFollowsTheOrigin)
{
    LoadWater(true);
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    streaming->SetOriginDirectly({6144.0f, 0.0f, -768.0f, 0.0f});
    MngOcean ocean;
    ASSERT_TRUE(ocean.Init(nullptr));
    PlaceCamera(10.0f, 0.0f);
    ocean.Update(0.016f, 0.0f);
    ASSERT_TRUE(ocean.IsVisible());
    const float* grid = ocean.GetGridPositions();
    for (uint32_t v = 0; v < MngOcean::kGridVertices; ++v) {
        ASSERT_FLOAT_EQ(grid[3 * v + 1], -1.8f) << v;
        ASSERT_FALSE(std::isnan(grid[3 * v])) << v;
    }
    // The grid lies ahead of the camera, nearest row first.
    EXPECT_LT(grid[2], 0.0f);
    EXPECT_LT(grid[3 * 1000 + 2], grid[2]);
    // The projector went up to 8.2 over the water.
    EXPECT_FLOAT_EQ(ocean.GetProjector().world.row[3].y, 10.0f);
    ocean.Draw();
    const float* waves = reinterpret_cast<const float*>(ocean.GetSurfaceMaterial()->GetLayer(0)->GetParameterData(2));
    EXPECT_FLOAT_EQ(waves[10], 6144.0f);
    EXPECT_FLOAT_EQ(waves[11], -768.0f);
    EXPECT_FLOAT_EQ(waves[8], 1.4795867e-5f);
    streaming->SetOriginDirectly({0.0f, 0.0f, 1536.0f, 0.0f});
    ocean.Update(0.016f, 0.0f);
    ocean.Draw();
    EXPECT_FLOAT_EQ(waves[10], 0.0f);
    EXPECT_FLOAT_EQ(waves[11], 1536.0f);
    const float* shading =
        reinterpret_cast<const float*>(ocean.GetSurfaceMaterial()->GetLayer(0)->GetParameterData(1));
    EXPECT_FLOAT_EQ(shading[0], 64.0f);
    EXPECT_FLOAT_EQ(shading[1], 1.0f);
    EXPECT_FLOAT_EQ(shading[9], 0.9f);
    // The sea keeps its loaded first entries and gets the constant of its first layer.
    const float* seaFirst = reinterpret_cast<const float*>(ocean.GetSeaMaterial()->GetLayer(0)->GetParameterData(1));
    EXPECT_FLOAT_EQ(seaFirst[1], 1.1f);
    EXPECT_FLOAT_EQ(seaFirst[2], 0.25f);
    const float* seaLayers = reinterpret_cast<const float*>(ocean.GetSeaMaterial()->GetLayer(0)->GetParameterData(2));
    EXPECT_FLOAT_EQ(seaLayers[0], 3.0f);
    EXPECT_FLOAT_EQ(seaLayers[6], 13.29f);
    EXPECT_FLOAT_EQ(seaLayers[14], 1.01f);
    // The draws, one of each in each of the two frames (nothing emptied the scenes).
    EXPECT_EQ(table.Scene(kSceneNear).GetContent()->drawLists.size(), 2u);
    EXPECT_EQ(table.Scene(kSceneOceanNMap).GetContent()->drawLists.size(), 2u);
    // The near reflection looks from below the water.
    EXPECT_EQ(ocean.GetNearScene()->camera->world.row[3].y, 2.0f * -1.8f - 10.0f);
    ocean.Release();
    streaming->Release();
}

TEST_F(MngOceanTest, LookingAtTheSkyFromHighUpShowsNoSeaAndWithTheSwitchOffNothingIsDrawn)
{
    LoadWater(true);
    MngOcean ocean;
    ASSERT_TRUE(ocean.Init(nullptr));
    PlaceCamera(3000.0f, -3.0f); // steeply up
    ocean.Update(0.016f, 0.0f);
    EXPECT_FALSE(ocean.IsVisible());
    ocean.Draw();
    EXPECT_TRUE(table.Scene(kSceneNear).GetContent()->drawLists.empty());
    // The GPS map look's draw byte off: the grid is built, nothing is drawn.
    PlaceCamera(10.0f, 0.0f);
    ocean.draw = 0;
    ocean.Update(0.016f, 0.0f);
    EXPECT_TRUE(ocean.IsVisible());
    ocean.Draw();
    EXPECT_TRUE(table.Scene(kSceneNear).GetContent()->drawLists.empty());
    ocean.draw = 1;
    gEnvironmentSwitches.ocean = false;
    ocean.Update(0.016f, 0.0f);
    ocean.Draw();
    EXPECT_TRUE(table.Scene(kSceneNear).GetContent()->drawLists.empty());
    EXPECT_TRUE(ocean.GetFarScene()->GetContent()->drawLists.empty());
    ocean.Release();
}

} // namespace
