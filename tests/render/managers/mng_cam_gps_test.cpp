// The GPS map look: the zoom fractions (also of bands without height), the ocean record and
// the fade quad between the ground and the first zoom height, the space scroll, the detail
// band, map clipping, the sky dome, the materials and the space noise.
#include "render/mng_cam_gps.h"

#include "core/rand15.h"
#include "input/input_config.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "render/render_3dg.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/manager_scene_objects.h"
#include "support/managers_test_registry.h"
#include "support/shader_table_fixture.h"
#include "world/environment_managers.h"
#include "world/gs_mng_resources.h"
#include "world/streaming_manager.h"
#include "world/weather/gs_weather.h"
#include "world/weather/weather_render_answers.h"
#include "world/world_render_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

namespace {

TEST(MngCamGPSFractionTest, ZoomFractionsClampAndBandsWithoutHeightGiveOneAtAndAbove)
{
    // The fraction is the way covered from the second argument to the third: (150 - 100) / (200 -
    // 100) = 0.5. Altitudes outside the band are clamped to 0 or 1.
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(150, 100, 200), 0.5f);
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(50, 100, 200), 0.0f);
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(250, 100, 200), 1.0f);
    // Falling bands (the clip band runs from H1 down to H0 + 2000).
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(1500, 2000, 1000), 0.5f);
    // With equal ends the division would be 0 / 0 or a number over 0. The band becomes a step
    // instead: 1 at or above the height, 0 below it.
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(100, 100, 100), 1.0f);
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(101, 100, 100), 1.0f);
    EXPECT_FLOAT_EQ(MngCamGPS::ZoomFraction(99, 100, 100), 0.0f);
}

// Sets up a GPS camera that is active, and the globals through which the map manager reaches the
// camera, ocean, background and resources. Tests then change the altitude, zoom level or
// transition of the camera and call Update, which carries them over into the scenes and materials.
class MngCamGPSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Index 0 is the ground, H0, and the heights rise with the index. Many expectations come
        // straight from these numbers; an altitude of 500, for instance, is half of the first
        // band.
        const float heights[6] = {0, 1000, 5000, 20000, 100000, 400000};
        std::copy(heights, heights + 6, gps.heights);
        gps.zoomLevel = 5;
        gps.previousZoomLevel = 5;
        // The map manager takes the GPS look as active by this id, so a test leaves the map simply
        // by changing it.
        gpsService.activeCameraId = GSCamera::kGpsCameraId;
        gpCamera = &gpsService;
        background.UseDome(objects.Node(objects.Add(Vec4{0, 0, 0, 1})), nullptr);
        // Together with the amplitude below, this decides the height of the clip plane: 2 - 0.5 -
        // 0.1 = 1.4.
        ocean.waterLevel = 2.0f;
        ocean.waveAmplitude = 1.0f;
        gpMngOcean = &ocean;
        gpMngBackground = &background;
        gpMngResources = &resources;
        // The world's and the weather's answers, as their services give them in the program.
        InstallWorldRenderAnswers();
        InstallWeatherRenderAnswers();
        table.Scene(kSceneNear).view.SetDepthRange(1, 1000);
        // Copies the generator's state before Init draws the space noise from it. Taken after
        // Init, the copy could not replay the texels.
        noiseState = Rand15::ForThisThread();
        ASSERT_TRUE(map.Init(nullptr));
    }
    // The map lets go of its resources first, while the services it uses are still there. The
    // globals point into this fixture and would dangle once its members are destroyed.
    void TearDown() override
    {
        map.Release();
        RemoveWeatherRenderAnswers();
        RemoveWorldRenderAnswers();
        gpCamera = nullptr;
        gpMngOcean = nullptr;
        gpMngBackground = nullptr;
        gpMngResources = nullptr;
        gpStreamingManager = nullptr;
    }

    // The fade colour carries its alpha in the top byte.
    uint32_t FadeAlpha() const { return map.GetFadeColour() >> 24; }

    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice renderDevice;
    testsupport::FakeGeometryDevice device;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    GSCamera gpsService;
    // The service's own "GPS" built-in, as the map manager finds it.
    CameraGPS& gps = [this]() -> CameraGPS& {
        // The reference is bound while the fixture is constructed, so gpsService has to be
        // declared above it. Members are initialised in the order of their declaration, and Init
        // must run before FindCamera can find the built-in camera.
        gpsService.Init(nullptr);
        return *static_cast<CameraGPS*>(gpsService.FindCamera(GSCamera::kGpsCameraId, nullptr));
    }();
    testsupport::ManagerSceneObjects objects;
    MngOcean ocean;
    MngBackground background;
    GSMngResources resources;
    Rand15 noiseState;
    // Declared last, the map is destroyed first, before the devices, scenes and ocean above it.
    MngCamGPS map;
};

TEST_F(MngCamGPSTest, TheMaterialsTheListsAndTheSpaceNoise)
{
    EXPECT_EQ(gpMngCamGPS, &map);
    EXPECT_STREQ(map.GetName(), "MngCamGPS");
    Material* space = map.GetSpaceMaterial();
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->cullMode, 3);
    EXPECT_EQ(space->blendOp, 6);
    EXPECT_EQ(space->GetLayer(0)->parameterHashcode, MngCamGPS::kSpaceHashcode);
    EXPECT_EQ(space->GetLayer(0)->Byte(36), 1);
    EXPECT_EQ(space->GetLayer(0)->GetParameterEntry(0)->id, 62u);
    EXPECT_EQ(space->GetLayer(0)->GetParameterEntry(0)->stage, 0);
    const TextureSlot& slot = space->GetLayer(0)->GetTextureSlot(0)->slots[0];
    EXPECT_EQ(slot.hashcode, 1u);
    // The material's texture slot must refer to the very bitmap that the noise owns, not to a copy
    // of it.
    EXPECT_EQ(slot.bitmap, map.GetSpaceNoise().GetBitmapSection());
    Material* fade = map.GetFadeMaterial();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->bucketId, 44u);
    EXPECT_EQ(fade->blendSrc, 5);
    EXPECT_EQ(fade->blendDst, 6);
    EXPECT_EQ(fade->blendOp, 1);
    EXPECT_EQ(fade->GetLayer(0)->Byte(38), 1);
    EXPECT_EQ(map.GetSpaceList()->GetName(), "DListSpaceBkg");
    EXPECT_EQ(map.GetFadeList()->GetName(), "DListFadeMap");

    // 512 x 512 texels of VF_SRGB_L16 from the core's generator.
    const Bitmap* noise = map.GetSpaceNoise().GetBitmap();
    EXPECT_EQ(noise->width, 512);
    EXPECT_EQ(noise->format, 40u);
    const auto* texels = reinterpret_cast<const uint16_t*>(noise->GetPixels(0, 0));
    // Replays the copied generator. A draw lies between 0 and 32767 and is stretched to 16 bits,
    // so 32767 becomes 65535. The cast truncates, and the texels match only if Init makes its
    // draws in this order with nothing drawn before them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(texels[i], uint16_t(float(noiseState.Next()) / 32767.0f * 65535.0f));
}

TEST_F(MngCamGPSTest, AtTheGroundTheOceanKeepsItsDefaultsAndAtTheFirstHeightTheMapLook)
{
    // At H0 the fraction of the first band is 0, so each float of the record must equal the
    // default.
    gps.altitude = 0;
    map.Update(0.016f, 1.0f);
    for (uint32_t i = 0; i < MngCamGPS::kRecordFloats; ++i)
        EXPECT_FLOAT_EQ(map.GetOceanRecord()[i], gOceanEffectSettings.Floats()[i]) << i;
    EXPECT_EQ(FadeAlpha(), 0u);
    // The ocean reads the map's own record even at the ground, where the values are the same as
    // the defaults. The climb can then change the record without touching the shared defaults.
    EXPECT_EQ(ocean.settings->Floats(), map.GetOceanRecord());
    EXPECT_EQ(ocean.draw, 1);
    // The fog runs against the fraction: 1 at the ground and 0 at the first height.
    EXPECT_FLOAT_EQ(table.fogVector.x, 1.0f);
    // The quad's list is in the overlay scene even though its alpha is still 0 here.
    ASSERT_EQ(ocean.GetOverlayScene()->GetContent()->drawLists.size(), 1u);
    // The quad's colour: the fade colour of the record.
    EXPECT_EQ(map.GetFadeColour() & 0xFFFFFF, uint32_t(64) << 16 | 64 << 8 | 204);

    // Exactly H1, so the fraction is 1 and the record has reached the map look in full.
    gps.altitude = 1000;
    map.Update(0.016f, 1.0f);
    const float* record = map.GetOceanRecord();
    EXPECT_FLOAT_EQ(record[1], 160.0f);
    EXPECT_FLOAT_EQ(record[9], 0.081f);
    EXPECT_FLOAT_EQ(record[16], 0.65f);
    EXPECT_FLOAT_EQ(record[17], 2.64f);
    EXPECT_FLOAT_EQ(record[0], 0.0f);
    EXPECT_EQ(FadeAlpha(), 255u);
    EXPECT_FLOAT_EQ(table.fogVector.x, 0.0f);
    // Clouds hide at and above the first height; the dome fades with the climb.
    EXPECT_TRUE(background.IsDomeHidden());
    EXPECT_FLOAT_EQ(background.fade, 0.0f);
}

TEST_F(MngCamGPSTest, ABandWithoutHeightReachesTheMapLookWithoutNaN)
{
    // H0 and H1 are now both 0, so a plain division would give NaN and spread it through the
    // record. Altitude 0 counts as at the height, which gives a fraction of 1 and the full map
    // look already on the ground.
    gps.heights[1] = gps.heights[0];
    gps.altitude = 0;
    map.Update(0.016f, 1.0f);
    for (uint32_t i = 0; i < MngCamGPS::kRecordFloats; ++i)
        EXPECT_FALSE(std::isnan(map.GetOceanRecord()[i])) << i;
    EXPECT_FLOAT_EQ(map.GetOceanRecord()[1], 160.0f);
    EXPECT_EQ(FadeAlpha(), 255u);
    EXPECT_FALSE(std::isnan(map.GetClipNode().planes[2].w));
    // The clip band H1 .. H0 + 2000 without height.
    gps.heights[1] = 2000;
    // With H0 at 0 the lower end of the clip band is 2000, the same as H1. The altitude is put on
    // that very value, where numerator and denominator are both 0.
    gps.altitude = 2000;
    map.Update(0.016f, 1.0f);
    EXPECT_FALSE(std::isnan(map.GetClipNode().planes[2].w));
    EXPECT_FALSE(std::isnan(background.fade));
}

TEST_F(MngCamGPSTest, LeavingTheGpsCameraRestoresTheDefaultRecordInTheSameUpdate)
{
    gps.altitude = 500;
    map.Update(0.016f, 1.0f);
    EXPECT_EQ(ocean.settings->Floats(), map.GetOceanRecord());
    EXPECT_TRUE(table.Scene(kScenePreNear).IsEnabled());
    // Any id other than the GPS camera's will do.
    gpsService.activeCameraId = 1;
    map.Update(0.016f, 1.0f);
    // The ocean must point at the shared defaults again after a single Update. If it kept the
    // map's record, the sea would hold the map look during normal play.
    EXPECT_EQ(ocean.settings, &gOceanEffectSettings);
    EXPECT_TRUE(map.IsGpsInactive());
    EXPECT_FALSE(table.Scene(kScenePreNear).IsEnabled());
    // The switches that the map threw in other objects are undone as well: the sea bucket, the
    // scene before the near one, the hidden dome and its fade.
    EXPECT_FALSE(table.Scene(kSceneNearOpaque).IsBucketEnabled(14));
    EXPECT_FALSE(background.IsDomeHidden());
    EXPECT_FLOAT_EQ(background.fade, 1.0f);
}

TEST_F(MngCamGPSTest, TheRadialBlurPeaksHalfwayThroughAZoomTransitionAndRestsOutsideIt)
{
    GSPostFX postfx;
    auto* radialBlur = new PostFXStepRadialBlur();
    radialBlur->blur = new PostFXNodeRadialBlur();
    postfx.steps[GSPostFX::kStepRadialBlur] = radialBlur;
    const PostFXNodeRadialBlur& blur = *radialBlur->blur;
    gps.transition = true;
    // The strength rises and falls linearly with its peak of 15 at the middle: a progress of 0.25
    // is half the way to the middle and gives 7.5, and 1 gives 0 again.
    for (const auto& [progress, strength] : {std::pair{0.5f, 15.0f}, {0.25f, 7.5f}, {1.0f, 0.0f}}) {
        SCOPED_TRACE(progress);
        gps.progress = progress;
        map.Update(0.016f, 1.0f);
        EXPECT_FLOAT_EQ(blur.strength, strength);
        EXPECT_TRUE(std::isfinite(blur.centreX) && std::isfinite(blur.centreY));
    }
    gps.transition = false;
    // The progress stays at the peak value, so the blur can only go to rest because the transition
    // flag is off. The centre returns to the middle of the screen with it.
    gps.progress = 0.5f;
    map.Update(0.016f, 1.0f);
    EXPECT_FLOAT_EQ(blur.strength, 0.0f);
    EXPECT_FLOAT_EQ(blur.centreX, 0.5f);
    EXPECT_FLOAT_EQ(blur.centreY, 0.5f);
    postfx.Release();
}

TEST_F(MngCamGPSTest, TheSpaceScrollPingPongsBetweenZeroAndTheWindowEnd)
{
    // Each value starts at the opposite end, so both checks after the loop fail unless the scroll
    // really reaches 0.95 and comes back to 0.
    float highest = 0, lowest = 1;
    // 2000 frames of 0.1 seconds are 200 seconds.
    for (int frame = 0; frame < 2000; ++frame) {
        map.Update(0.1f, 1.0f);
        highest = std::max(highest, map.GetSpaceScroll());
        lowest = std::min(lowest, map.GetSpaceScroll());
        ASSERT_GE(map.GetSpaceScroll(), 0.0f);
        // The window is 0.05 wide, so a start of 0.95 puts its end exactly at 1. The small
        // tolerance allows for float rounding of the limit.
        ASSERT_LE(map.GetSpaceScroll(), 0.95f + 1e-6f);
    }
    EXPECT_FLOAT_EQ(highest, 0.95f);
    EXPECT_FLOAT_EQ(lowest, 0.0f);
}

TEST_F(MngCamGPSTest, MapClippingAttachesNearTheGroundAndSwitchesTheSeaBucket)
{
    gps.altitude = 500; // below H0 + 2000
    map.Update(0.016f, 1.0f);
    // The state changes in the first Update, but the clip nodes are looked for after the second
    // one.
    EXPECT_TRUE(map.IsClipAttached());
    EXPECT_TRUE(table.Scene(kSceneNearOpaque).IsBucketEnabled(14));
    map.Update(0.016f, 1.0f); // attached with the state of the frame before
    EXPECT_NE(table.Scene(kSceneNearOpaque).setupNodes.FindClipPlane(), nullptr);
    EXPECT_NE(table.Scene(kSceneNear).setupNodes.FindClipPlane(), nullptr);
    // Switching off takes effect within the call: the planes are gone from both scenes without
    // another Update. A plane left behind would go on cutting the scene after the map has closed.
    map.SetMapClipping(false, true);
    EXPECT_EQ(table.Scene(kSceneNearOpaque).setupNodes.FindClipPlane(), nullptr);
    EXPECT_EQ(table.Scene(kSceneNear).setupNodes.FindClipPlane(), nullptr);
    EXPECT_FALSE(table.Scene(kScenePreNear).IsEnabled());
}

TEST_F(MngCamGPSTest, TheDetailBandPicksTheThresholdsOfTheZoomLevel)
{
    float band[4];
    gps.transition = false;
    gps.zoomLevel = 5; // the lowest: the default thresholds
    map.ComputeDetailBand(gps, band);
    EXPECT_FLOAT_EQ(band[0], 0.001f);
    EXPECT_FLOAT_EQ(band[1], 0.01f);
    EXPECT_FLOAT_EQ(band[2], 1.0f);
    EXPECT_FLOAT_EQ(band[3], 1.0f);
    // The thresholds shrink with the level: against level 5 the first is 200 times smaller and the
    // second 100 times smaller.
    gps.zoomLevel = 1;
    map.ComputeDetailBand(gps, band);
    EXPECT_FLOAT_EQ(band[0], 0.000005f);
    EXPECT_FLOAT_EQ(band[1], 0.0001f);
    // Rising from level 5 to 4 a quarter through the second band.
    gps.transition = true;
    gps.zoomLevel = 4;
    gps.previousZoomLevel = 5;
    // The second band runs from 1000 to 5000, so the fraction is (2000 - 1000) / (5000 - 1000) =
    // 0.25.
    gps.altitude = 2000;
    map.ComputeDetailBand(gps, band);
    // Band 2, c = 0.25, s = 2: below the middle b = s - 1 = 1, d = 0.25 and c = 0.5.
    EXPECT_FLOAT_EQ(band[1], 0.01f);
    EXPECT_FLOAT_EQ(band[0], 0.001f);
    // The thresholds are still those of level 5, since the climb is below the middle of the band.
    // The last two values carry the progress.
    EXPECT_FLOAT_EQ(band[2], 0.5f);
    EXPECT_FLOAT_EQ(band[3], 0.25f);
}

TEST_F(MngCamGPSTest, TheWeatherBlendsTowardTheMapConfiguration)
{
    GSWeather weather;
    WeatherState& working = weather.GetWorkingState();
    working.SetSunDirection(0, -1, 0);
    working.SetHeightmapContrast(0.0f);
    // Start installs the two hooks in the weather and Stop takes them out again. The test calls
    // the hooks directly, in place of the weather.
    map.Start();
    ASSERT_EQ(weather.GetStateHook(), &MngCamGPS::BlendWeatherState);
    ASSERT_EQ(weather.GetHdrHook(), &MngCamGPS::BlendWeatherHdr);
    // Half of the first band, so the blends below are made with a fraction of 0.5.
    gps.altitude = 500;
    weather.GetStateHook()(working);
    EXPECT_FLOAT_EQ(working.GetHeightmapContrast(), 0.0f); // without "MAP" nothing blends

    auto mapState = std::make_unique<WeatherState>("MAP");
    mapState->SetHeightmapContrast(1.0f);
    mapState->SetSunDirection(1, 0, 0);
    ASSERT_TRUE(weather.AddDescription(mapState));
    // The first call changed nothing, so this blend starts from a contrast of 0 and ends halfway
    // to the map's 1. The hook works in place, and a third call would blend on from 0.5.
    weather.GetStateHook()(working);
    EXPECT_FLOAT_EQ(working.GetHeightmapContrast(), 0.5f);
    // Halfway between (0, -1, 0) and (1, 0, 0) lies (0.5, -0.5, 0). It has to be brought back to
    // length 1, which makes x the square root of 0.5, about 0.707.
    EXPECT_NEAR(working.GetSunDirection().x, std::sqrt(0.5f), 1e-5f);

    HdrConfiguration* hdrMap = weather.NewHdrConfig();
    // The HDR configuration is found by the same name as the weather state, so both need to be
    // called "MAP".
    hdrMap->name = "MAP";
    hdrMap->glowModulation = 5.0f;
    HdrConfiguration hdr;
    weather.GetHdrHook()(hdr);
    EXPECT_FLOAT_EQ(hdr.glowModulation, 4.0f);
    EXPECT_FLOAT_EQ(hdr.starModulation, 3.0f);
    map.Stop();
    EXPECT_EQ(weather.GetStateHook(), nullptr);
    EXPECT_EQ(weather.GetHdrHook(), nullptr);
}

TEST_F(MngCamGPSTest, AboveTheTopHeightTheSpaceBackgroundAndTheEarthShow)
{
    gps.zoomLevel = 1;
    gps.altitude = 150000;
    map.Update(0.016f, 1.0f);
    // The switch is read in Draw, so it can change after Update and still count for the same
    // frame.
    map.display = 0;
    map.Draw();
    EXPECT_TRUE(table.Scene(kSceneBack2D).GetContent()->drawLists.empty()) << "the display switch is off";
    map.display = 1;
    map.Draw();
    ASSERT_EQ(table.Scene(kSceneBack2D).GetContent()->drawLists.size(), 1u);
    EXPECT_EQ(resources.earth.earth[0].alpha, 0);
    EXPECT_EQ(resources.earth.earth[1].alpha, 255);
    // Parameter 62 is the one set up in the space material. Its first two values are the start and
    // end of the scrolled noise window, 0.05 apart.
    const float* p = reinterpret_cast<const float*>(map.GetSpaceMaterial()->GetLayer(0)->FindParameterData(62));
    EXPECT_FLOAT_EQ(p[1] - p[0], 0.05f);
    EXPECT_FLOAT_EQ(p[2], 0.35f);
    // Halfway to the first space height during a transition.
    gps.transition = true;
    gps.altitude = 200000;
    map.Update(0.016f, 1.0f);
    map.Draw();
    // The factor 255.5 makes a full fraction end at 255 after truncation; here 0.5 * 255.5 =
    // 127.75 becomes 127.
    EXPECT_EQ(resources.earth.earth[0].alpha, uint8_t(0.5f * 255.5f));
}

TEST_F(MngCamGPSTest, TheMapTurnsOnlyAtTheFirstZoomLevelWithTheInputActions)
{
    InputAction left, right;
    gps.zoomLevel = 2;
    map.PushHeadingInput({left.GetValueInRange(0.3f, 0.7f), right.GetValueInRange(0.3f, 0.7f)});
    // A whole second passes at level 2 and the heading doesn't move, so the level is tested before
    // any turning is done.
    map.Update(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(gps.heading, 0.0f);
    // At level 1 without input the turn is a quarter of pi per half second.
    gps.zoomLevel = 1;
    map.Update(0.5f, 1.0f);
    EXPECT_NEAR(gps.heading, 3.14159265f / 4, 1e-6f);
    // A locked camera keeps the heading it has; it isn't turned back to 0.
    gps.locked = true;
    map.Update(0.5f, 1.0f);
    EXPECT_NEAR(gps.heading, 3.14159265f / 4, 1e-6f);
    // The heading wraps into -180..180.
    gps.SetHeading(539.0f);
    // 539 - 360 = 179.
    EXPECT_FLOAT_EQ(gps.heading, 179.0f);
}

TEST_F(MngCamGPSTest, TheClipPlaneLiesAtTheOceanClipHeight)
{
    // The camera is placed above the sea and looks down at an angle, so view and projection both
    // matter for the transformed plane.
    gps.LookAt(Vec4{0, 50, 10, 1}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 0, 1});
    gps.altitude = 500; // below H1: g = 0, R = 2 - 0.5 - 0.1
    map.Update(0.016f, 1.0f);
    // Vectors are multiplied from the left, so the view comes first and the projection second.
    const Matrix44 viewProjection = MatrixMultiply(gps.view, table.Scene(kSceneNear).view.projection);
    // The plane is kept in clip space, and points of the world must go through the same matrix
    // before they can be compared with it.
    const Vec4& plane = map.GetClipNode().planes[2];
    // Two points at the expected height of 1.4, far apart in x and z. With one point, a plane that
    // is tilted but passes through it would go unnoticed.
    for (const Vec4& p : {Vec4{0, 1.4f, 0, 1}, Vec4{30, 1.4f, -20, 1}}) {
        const Vec4 c = MatrixTransform(p, viewProjection);
        // The full four-component product is used without dividing by w: on the plane it is zero
        // whatever w is.
        EXPECT_NEAR(plane.x * c.x + plane.y * c.y + plane.z * c.z + plane.w * c.w, 0.0f, 1e-3f);
    }
}

} // namespace
