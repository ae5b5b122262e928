// The sky, sun and sea on the real device (SwiftShader under Xvfb, validation layer on): the
// render service with its scene table, the managers' materials drawn by GLSL stand-ins packed
// under the permutations those materials select (pinned below), and the pictures read back.
#include "world/mng_background.h"
#include "world/mng_clouds_plane.h"
#include "world/mng_ocean.h"
#include "world/mng_sun_flare.h"

#include "support/device_shader_pairs.h"
#include "config/gs_config.h"
#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/permutation_hash.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"
#include "render/texture_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/memory_bank_files.h"
#include "support/render_service_rig.h"
#include "support/render_file_writer.h"
#include "support/world_resource_writer.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef RUVANE_SKY_TEST_SHADERS

namespace {

// Gives the pair the support helper works out for a material, in the same form as
// SkyDeviceResolved(), so a test can check both against one constant. A mismatch here points at
// the material's state, a mismatch there at the shader objects it ended up with.
std::pair<uint64_t, uint64_t> SkyDevicePair(Material* material)
{
    return testsupport::DeviceShaderPair(material);
}

// The render service on the window with the sky test's shader table; the resource file
// source is put back too.
class SkyDeviceRig : public testsupport::RenderServiceRig {
public:
    // The path comes from a build definition that also guards the whole test body, so a build
    // without it compiles no sky tests at all.
    SkyDeviceRig() : RenderServiceRig(RUVANE_SKY_TEST_SHADERS) {}
    // LoadFiles() leaves the resource manager holding a pointer to the fixture's files, so a
    // default source replaces it here, before the base class takes the service down. Otherwise
    // later loads would go through a pointer to a dead fixture.
    ~SkyDeviceRig() { GSMngResources::SetFileSource(ResourceFileSource{}); }
    SkyDeviceRig(const SkyDeviceRig&) = delete;
    SkyDeviceRig& operator=(const SkyDeviceRig&) = delete;

    // Draws and submits whatever the managers have queued, then waits for the device, so the
    // pixels are finished when ReadBack() runs. Queue everything before calling it.
    void Frame()
    {
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        gKaRender.GetDevice()->WaitIdle();
    }
    // Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a
    // value. After a failed read the caller goes on with whatever bytes there are, and
    // SkyDeviceTexel() copes with too few.
    std::vector<uint8_t> ReadBack(RenderTarget* target)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(gKaRender.GetDevice()->ReadRenderTargetPixels(target->GetTexture(), bytes));
        return bytes;
    }
};

// The permutations the managers' materials select; the test table packs the stand-ins under them.
constexpr std::pair<uint64_t, uint64_t> kSkyDomePair{0xDE095483EC6BA2DCull, 0x5E910370C34628C1ull};
// In each pair the vertex shader's hash comes first and the pixel shader's second, the order
// SkyDeviceResolved() returns. A change to a manager's material that selects another permutation
// must be matched here and in the packed table.
constexpr std::pair<uint64_t, uint64_t> kSkyCloudsPair{0x683BFB9BE2C4AA8Dull, 0xE8A3AC68CDE92090ull};
constexpr std::pair<uint64_t, uint64_t> kSkyMarkerPair{0x7683733C91C58BF2ull, 0xF61B24CFBEE801EFull};
constexpr std::pair<uint64_t, uint64_t> kSkyExtractPair{0x7E06432E1F9085F5ull, 0xFE9E14DD30BD0FE8ull};
constexpr std::pair<uint64_t, uint64_t> kSkySurfacePair{0x0A741B7E6C69AD71ull, 0x8AEC4C8D4344276Cull};
constexpr std::pair<uint64_t, uint64_t> kSkySeaPair{0x00E025F587E9825Cull, 0x80787206A8C40841ull};
constexpr std::pair<uint64_t, uint64_t> kSkyNormalMapPair{0x0DB355D3A7806347ull, 0x8D2B022088ADE95Aull};

// Preloads all seven pairs for every test, whichever managers it uses. SetUp() calls it after the
// render service is initialised and before a test creates its materials.
bool SkyDevicePreload()
{
    return testsupport::PreloadDeviceShaderPairs(
        {kSkyDomePair, kSkyCloudsPair, kSkyMarkerPair, kSkyExtractPair, kSkySurfacePair, kSkySeaPair, kSkyNormalMapPair},
        "Sky");
}

// The pair a material draws with, resolved again after the stand-ins were preloaded.
std::pair<uint64_t, uint64_t> SkyDeviceResolved(Material* material)
{
    // Resolves slot 0 again and reads the hashes from the shader objects now attached. A missing
    // shader gives 0, so the comparison fails with a readable value instead of dereferencing null.
    gpRenderContext->ResolveMaterialShaders(material, 0);
    return {material->vertexShaders[0] ? material->vertexShaders[0]->hashcode : 0,
            material->pixelShaders[0] ? material->pixelShaders[0]->hashcode : 0};
}

// The texel at (x, y) of a read-back as red, green, blue bytes (the device's byte order
// read through its format: both orders give the same grey or green values used here).
struct SkyTexel {
    // Bytes in memory order. Green and grey read the same whether red or blue comes first; the red
    // and blue checks in the sea test rely on blue being byte 0.
    uint8_t c[4];
};
SkyTexel SkyDeviceTexel(const std::vector<uint8_t>& bytes, RenderTarget* target, uint32_t x, uint32_t y)
{
    SkyTexel t{};
    // Rows are taken as tightly packed with four bytes per texel. In a target 64 wide, texel (60,
    // 32) starts at (32 * 64 + 60) * 4 = 8432.
    const size_t at = (size_t(y) * uint32_t(target->GetWidth()) + x) * 4;
    // Too short a read-back leaves the texel all zero instead of reading past the end. For 64 x 64
    // texels, 16384 bytes, the last one starts at 16380 and still passes.
    if (at + 4 <= bytes.size())
        std::memcpy(t.c, &bytes[at], 4);
    return t;
}

// Each test gets a fresh render service, with the weather and the camera of both world scenes
// pointing at members of this fixture. TearDown() has to undo every such pointer before the
// members die.
class SkyOnDevice : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() skips the test body, but gtest still calls TearDown(), which
        // therefore must cope with a half-built fixture.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        // Taken before the rig exists and compared after it is gone, so validation errors from
        // device start-up and shutdown count against the test as well.
        errorsBefore = GetValidationErrorCount();
        rig = std::make_unique<SkyDeviceRig>();
        ASSERT_TRUE(rig->started);
        ASSERT_TRUE(rig->render->Init(nullptr));
        ASSERT_TRUE(SkyDevicePreload());
        // The managers see the weather through this global. It points at the member itself, so
        // what AddDay() adds later is visible through it.
        gpWeather = &weather;
        back = rig->render->GetScene(kSceneBack);
        nearScene = rig->render->GetScene(kSceneNear);
        // The camera service's camera, in both world scenes.
        savedCameras[0] = back->camera;
        // The previous cameras are kept because the fixture's camera does not outlive the test.
        // Scene and view each hold a camera, so both are switched here and both are restored.
        savedCameras[1] = nearScene->camera;
        back->camera = nearScene->camera = &camera;
        back->view.SetCamera(&camera, false);
        nearScene->view.SetCamera(&camera, false);
    }
    void TearDown() override
    {
        gpWeather = nullptr;
        // Tests turn on the ocean or the sun flare in this global; resetting it keeps one test's
        // switches out of the next.
        gEnvironmentSwitches = EnvironmentSwitches{};
        // Null when SetUp() stopped before it fetched the scenes; there are no cameras to restore
        // then.
        if (back) {
            back->camera = savedCameras[0];
            back->view.SetCamera(savedCameras[0], false);
            nearScene->camera = savedCameras[1];
            nearScene->view.SetCamera(savedCameras[1], false);
        }
        // Cached textures are dropped while the device still exists, so this stays ahead of the
        // rig's reset.
        TextureCache::Clear();
        rig.reset();
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    }
    // One period whose description names the dome bitmap and the cloud colour.
    void AddDay(const char* dome)
    {
        // The order matters: the description is registered before a period refers to it by name,
        // and the configuration before it is selected by name. An ASSERT in here only leaves this
        // helper, and the test itself runs on.
        auto d = std::make_unique<WeatherState>("SKY");
        d->domeName = dome;
        ASSERT_TRUE(weather.AddDescription(d));
        auto config = std::make_unique<WeatherConfiguration>();
        config->name = "SKYDAY";
        ASSERT_TRUE(config->AddPeriod(weather, "SKY", ""));
        ASSERT_TRUE(weather.AddConfig(config));
        weather.SetConfig("SKYDAY");
    }
    // The main camera at `eye` looking at `target`, 90 degrees.
    void Look(const Vec4& eye, const Vec4& up, const Vec4& target)
    {
        // The projection depends on both the field of view and the aspect, so the views are
        // refreshed after the camera is fully set.
        camera.SetFieldOfView(1.5707964f);
        camera.SetAspectFromSize(320, 240);
        camera.LookAt(eye, up, target);
        back->view.UpdateProjection();
        nearScene->view.UpdateProjection();
    }
    void LoadFiles()
    {
        // Hands over the address of the fixture's file map, not a copy made here. Call it before
        // any Reload(), which reads its banks through this source.
        GSMngResources::SetFileSource(ResourceFileSource{&files, nullptr, false, ""});
    }

    // Declared first, so it would be destroyed last, after the files, weather and camera it can
    // still reach. TearDown() resets it explicitly to avoid that.
    std::unique_ptr<SkyDeviceRig> rig;
    uint32_t errorsBefore = 0;
    GSWeather weather;
    testsupport::MemoryBankFiles files;
    RenderScene* back = nullptr;
    RenderScene* nearScene = nullptr;
    Camera camera;
    Camera* savedCameras[2] = {};
};

} // namespace

TEST_F(SkyOnDevice, BackShowsTheDomeBitmapOfThePeriodAndThenTheOverride)
{
    testsupport::SkyBankSpec dome;
    dome.hierarchies = {{{"DOME"}}};
    dome.bitmaps = {"dome_day", "dome_alt"};
    // Pure green and mid grey, told apart easily and unaffected by a swap of red and blue. The
    // grey's 0x80 is the 128 expected after the override.
    dome.bitmapColours = {0xFF00FF00u, 0xFF808080u};
    // One triangle five units in front of the camera. At the height of the view axis it spans x
    // from -5 to 5, so the centre pixel lies well inside it.
    dome.positions = {-10, -10, -5, 10, -10, -5, 0, 10, -5};
    dome.uvs = {0, 0, 1, 0, 0.5f, 1};
    files.files["FX/dome.bnk"] = testsupport::WriteSkyBank(dome);
    files.files["FX/clouds.bnk"] = testsupport::WriteSkyBank(testsupport::SkyBankSpec{});
    LoadFiles();
    AddDay("dome_day");
    Look(Vec4{0, 0, 0, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 0, -1, 1});
    {
        // The inner scope destroys the resources and the manager before TearDown() clears the
        // texture cache and the device.
        GSMngResources resources;
        ASSERT_TRUE(resources.skyDome.Reload());
        MngBackground background;
        ASSERT_TRUE(background.Init(nullptr));
        background.Start();
        ASSERT_NE(background.GetDomeMaterial(), nullptr);
        EXPECT_EQ(SkyDevicePair(background.GetDomeMaterial()), kSkyDomePair);
        EXPECT_EQ(SkyDeviceResolved(background.GetDomeMaterial()), kSkyDomePair);
        RenderTarget* target = back->targets[0];
        ASSERT_NE(target, nullptr);
        const uint32_t cx = uint32_t(target->GetWidth()) / 2, cy = uint32_t(target->GetHeight()) / 2;

        background.Update(0.016f, 0.0f);
        background.Draw();
        rig->Frame();
        SkyTexel t = SkyDeviceTexel(rig->ReadBack(target), target, cx, cy);
        EXPECT_EQ(t.c[0], 0);
        EXPECT_EQ(t.c[1], 255);
        EXPECT_EQ(t.c[2], 0);

        // The period still names "dome_day", so grey in the next frame can only come from the
        // override winning over the weather.
        background.SetDomeOverride(true, ComputeNameKey("dome_alt"));
        background.Update(0.016f, 0.0f);
        background.Draw();
        rig->Frame();
        t = SkyDeviceTexel(rig->ReadBack(target), target, cx, cy);
        EXPECT_EQ(t.c[0], 128);
        EXPECT_EQ(t.c[1], 128);
        EXPECT_EQ(t.c[2], 128);
        // The manager lets go of its material before the bank with the dome bitmaps is unloaded.
        background.Release();
        resources.skyDome.Unload();
    }
}

TEST_F(SkyOnDevice, TheCloudConeSeenFromBelowHasItsWeatherColour)
{
    // Looking straight up makes the usual y-up vector parallel to the view direction, so -z serves
    // as up.
    Look(Vec4{0, 0, 0, 1}, Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 1});
    MngBackground background; // sets the depth range of "BACK"
    MngCloudsPlane clouds;
    ASSERT_TRUE(clouds.Init(nullptr));
    ASSERT_TRUE(clouds.IsReady());
    EXPECT_EQ(SkyDevicePair(clouds.GetMaterial()), kSkyCloudsPair);
    EXPECT_EQ(SkyDeviceResolved(clouds.GetMaterial()), kSkyCloudsPair);
    WeatherState state;
    // 0.25 * 255 = 63.75, which is stored as 64, the value expected in each colour byte.
    state.cloudsPerlinColor = {0.25f, 0.25f, 0.25f, 1.0f};
    clouds.OnLightingChanged(state);
    clouds.Start();
    clouds.Update(0.016f, 0.0f);
    clouds.Draw();
    rig->Frame();
    RenderTarget* target = back->targets[0];
    const std::vector<uint8_t> bytes = rig->ReadBack(target);
    // One point in the middle and two well away from it, so a cone that covers only part of the
    // picture is caught.
    for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{160, 120}, {10, 10}, {300, 200}}) {
        const SkyTexel t = SkyDeviceTexel(bytes, target, x, y);
        EXPECT_EQ(t.c[0], 64) << x << " " << y;
        EXPECT_EQ(t.c[1], 64) << x << " " << y;
        EXPECT_EQ(t.c[2], 64) << x << " " << y;
    }
    clouds.Release();
}

TEST_F(SkyOnDevice, TheSeaShowsBelowTheHorizonAndTheSeaMaterialSkipsWhereTheSurfaceDrew)
{
    gEnvironmentSwitches.ocean = true;
    files.files["FX/Ocean.bnk"] = testsupport::WriteBnk({testsupport::FxBitmapEntry(15, "DETAIL")});
    files.files["FX/river.bnk"] = testsupport::WriteBnk({testsupport::FxBitmapEntry(1, "river"),
                                                         testsupport::FxMaterialEntry(1, "FX\\river.2dm",
                                                                                      {ComputeNameKey("RIVER")})});
    LoadFiles();
    // A level view from ten units up puts the horizon at mid-height, with sea expected in the
    // lower half only.
    Look(Vec4{0, 10, 0, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 10, -1, 1});
    nearScene->view.SetDepthRange(1.0f, 5000.0f);
    // The normal-map pass draws too: "OceanNMap" has a chain of mips, so its scene draws into
    // a target image of its own that is copied into the bitmap's first level.
    ASSERT_TRUE(rig->render->GetScene(kSceneOceanNMap)->IsEnabled());
    {
        GSMngResources resources;
        ASSERT_TRUE(resources.water.Reload());
        MngBackground background; // "BACK" clears the picture red
        MngOcean ocean;
        ASSERT_TRUE(ocean.Init(nullptr));
        ASSERT_TRUE(ocean.IsReady());
        ASSERT_NE(ocean.GetSeaMaterial(), nullptr);
        EXPECT_EQ(SkyDevicePair(ocean.GetSurfaceMaterial()), kSkySurfacePair);
        EXPECT_EQ(SkyDeviceResolved(ocean.GetSurfaceMaterial()), kSkySurfacePair);
        EXPECT_EQ(SkyDeviceResolved(ocean.GetSeaMaterial()), kSkySeaPair);
        EXPECT_EQ(SkyDevicePair(ocean.GetNormalMapMaterial()), kSkyNormalMapPair);
        EXPECT_EQ(SkyDeviceResolved(ocean.GetNormalMapMaterial()), kSkyNormalMapPair);
        RenderTarget* target = nearScene->targets[0];
        ASSERT_NE(target, nullptr);
        const uint32_t w = uint32_t(target->GetWidth()), h = uint32_t(target->GetHeight());

        ocean.Update(0.016f, 0.0f);
        ASSERT_TRUE(ocean.IsVisible());
        ocean.Draw();
        rig->Frame();
        std::vector<uint8_t> bytes = rig->ReadBack(target);
        // Row 0 is the top of the picture, so three quarters of the height lies below the horizon
        // and one quarter above it.
        const SkyTexel below = SkyDeviceTexel(bytes, target, w / 2, h * 3 / 4);
        const SkyTexel above = SkyDeviceTexel(bytes, target, w / 2, h / 4);
        EXPECT_EQ(below.c[0], 0);
        EXPECT_EQ(below.c[1], 255);
        EXPECT_EQ(below.c[2], 0);
        EXPECT_EQ(above.c[1], 0); // the clear colour
        // Red is found in the third byte, so this check depends on the target's blue-first order.
        EXPECT_EQ(above.c[2], 255);
        // The normal map's quad (white here) reached the bitmap the surface samples.
        RenderTarget* normalMapTarget = GetManagerSceneTargets(kSceneOceanNMap)[0];
        ASSERT_NE(normalMapTarget, nullptr);
        Render2DB* normalMapFile = normalMapTarget->GetRender2DB();
        ASSERT_NE(normalMapFile, nullptr);
        VulkanTexture* normalMapTexture = normalMapFile->GetBitmap()->GetTexture();
        ASSERT_NE(normalMapTexture, nullptr);
        // With two separate images, white texels in the bitmap show that the copy took place and
        // not just the draw.
        EXPECT_NE(normalMapTexture, normalMapTarget->GetTexture());
        std::vector<uint8_t> normalMapBytes;
        // Reads the bitmap's own texture directly, since rig->ReadBack() would read the target's
        // image. The target's width still serves as the row length below, so both must be equally
        // wide.
        ASSERT_TRUE(gKaRender.GetDevice()->ReadRenderTargetPixels(normalMapTexture, normalMapBytes));
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{2, 2}, {64, 64}, {125, 125}}) {
            const SkyTexel t = SkyDeviceTexel(normalMapBytes, normalMapTarget, x, y);
            EXPECT_EQ(t.c[0], 255) << x << " " << y;
            EXPECT_EQ(t.c[1], 255) << x << " " << y;
        }

        // A wall of the sea material before the camera: it shows where the surface did not draw.
        DrawList sea;
        const DrawListFormat format = DrawListFormat::PositionsWith(0, 0);
        ASSERT_TRUE(sea.Create(1, 4, 0, true, &format, "SeaWall", false));
        sea.SetMaterial(ocean.GetSeaMaterial());
        ASSERT_TRUE(sea.Begin(4, 4));
        // At distance 20 the wall reaches 100 units to each side of the camera's axis, since y
        // runs from -90 to 110 around the eye at 10. That is a slope of 5, far beyond a 90 degree
        // view, so it covers the whole picture.
        for (const auto& [x, y] : {std::pair<float, float>{-100, -90}, {-100, 110}, {100, -90}, {100, 110}})
            sea.Vertex(x, y, -20.0f);
        sea.End();
        ocean.Update(0.016f, 0.0f);
        ocean.Draw();
        nearScene->AddDrawList(&sea);
        rig->Frame();
        bytes = rig->ReadBack(target);
        const SkyTexel stillSea = SkyDeviceTexel(bytes, target, w / 2, h * 3 / 4);
        const SkyTexel wall = SkyDeviceTexel(bytes, target, w / 2, h / 4);
        // The wall covers this point too, so green here means the sea material was skipped where
        // the surface had drawn, not that the wall missed it.
        EXPECT_EQ(stillSea.c[1], 255);
        EXPECT_EQ(stillSea.c[0], 0);
        EXPECT_EQ(wall.c[0], 255); // blue
        EXPECT_EQ(wall.c[1], 0);
        // The read-back used the device after the wait in Frame(), so it is idle again before the
        // wall's buffers are destroyed.
        gKaRender.GetDevice()->WaitIdle();
        sea.Destroy();
        ocean.Release();
        resources.water.Unload();
    }
}

TEST_F(SkyOnDevice, WithTheSunHalfOffTheRightEdgeTheMarkerFillsTheLeftHalfOfTheSmallTarget)
{
    gEnvironmentSwitches.sunFlare = true;
    files.files["FX/sun.bnk"] = testsupport::WriteBnk({testsupport::FxBitmapEntry(15, "suncore")});
    LoadFiles();
    {
        GSMngResources resources;
        ASSERT_TRUE(resources.sun.Reload());
        MngSunFlare sun;
        ASSERT_TRUE(sun.Init(nullptr));
        ASSERT_TRUE(sun.IsReady());
        EXPECT_EQ(SkyDeviceResolved(sun.GetMaterial(MngSunFlare::kMatMarker)), kSkyMarkerPair);
        EXPECT_EQ(SkyDeviceResolved(sun.GetMaterial(MngSunFlare::kMatExtract)), kSkyExtractPair);
        // Set before BuildDrawLists(), which lays out the marker for a sun at the right edge,
        // halfway up.
        sun.markerSize = 0.25f;
        sun.BuildDrawLists(1.0f, 0.5f);
        // The marker and its extraction alone (the other passes' shaders are not in this table).
        GetManagerScene(kSceneSunMarker)->AddDrawList(sun.GetDrawList(MngSunFlare::kMarker));
        // sun.Draw() is not called; the two lists go into their scenes by hand, and the result is
        // read from the extraction's target.
        GetManagerScene(kSceneSunRealLum)->AddDrawList(sun.GetDrawList(MngSunFlare::kExtract));
        rig->Frame();
        RenderTarget* small = GetManagerSceneTargets(kSceneSunRealLum)[0];
        ASSERT_NE(small, nullptr);
        // Fatal because the loops below assume 64 columns.
        ASSERT_EQ(small->GetWidth(), 64);
        const std::vector<uint8_t> bytes = rig->ReadBack(small);
        uint32_t whiteLeft = 0, whiteRight = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const SkyTexel t = SkyDeviceTexel(bytes, small, x, y);
                const bool white = t.c[0] == 255 && t.c[1] == 255 && t.c[2] == 255;
                (x < 32 ? whiteLeft : whiteRight) += white;
            }
        // The whole left half; of the right half only the column the marker's two-pixel inset
        // pushes over the middle (the on-screen part ends at 0.517 of the marker's width).
        EXPECT_EQ(whiteLeft, 32u * 64u);
        // One column of 64 rows. 0.517 * 64 is about 33.1, so column 32 with its centre at 32.5 is
        // covered and column 33 with its centre at 33.5 is not.
        EXPECT_EQ(whiteRight, 64u);
        const SkyTexel clear = SkyDeviceTexel(bytes, small, 60, 32);
        EXPECT_FALSE(clear.c[0] == 255 && clear.c[1] == 255 && clear.c[2] == 255);
        sun.Release();
        resources.sun.Unload();
    }
}

#endif
