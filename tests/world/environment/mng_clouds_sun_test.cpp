// The clouds plane and the sun flare on the recording device: the cone before and after the
// weather, the wind limit and the drift's range; the sun's screen position, its day-period
// textures, the extraction of the visible marker, a marker without size and SUNENABLED off.
#include "world/mng_clouds_plane.h"
#include "world/mng_sun_flare.h"

#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "support/world_resource_writer.h"
#include "sky_fake_rig.h"
#include "world/environment_settings.h"
#include "world/gs_mng_resources.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Vertex i of primitive 0 of a list: stream 0 positions, then (when asked) the stream of
// `stream` with `bytes` per vertex.
template <size_t N>
std::array<float, N> ListVertex(DrawList* list, uint32_t vertex, uint32_t stream = 0)
{
    // N is the number of floats per vertex and also sets the stride, so it must match the stream:
    // ListVertex<2>(list, 1, 2) reads 8 bytes starting 8 bytes into stream 2. Stream offsets count
    // from the end of the header.
    Primitive* p = list->GetPrimitive(0);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list->GetVertexRecord()) + DrawList::kStreamHeaderSize;
    std::array<float, N> out{};
    std::memcpy(out.data(), data + p->StreamOffsets()[stream] + vertex * N * 4, N * 4);
    return out;
}

// Reads the packed colour from stream 1, four bytes per vertex, of the first primitive.
uint32_t ListColour(DrawList* list, uint32_t vertex)
{
    Primitive* p = list->GetPrimitive(0);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list->GetVertexRecord()) + DrawList::kStreamHeaderSize;
    uint32_t colour = 0;
    std::memcpy(&colour, data + p->StreamOffsets()[1] + vertex * 4, 4);
    return colour;
}

class SkyManagersTest : public testing::Test {
protected:
    SkyManagersTest()
    {
        gpWeather = &weather;
    }
    // The switches are global and several tests turn the sun flare on, so they go back to their
    // defaults here, and a test that expects the flare off can rely on that.
    ~SkyManagersTest() override
    {
        gpWeather = nullptr;
        gEnvironmentSwitches = EnvironmentSwitches{};
    }
    void LoadSun()
    {
        // The file has to be in place before UseFiles and Reload, since the reload reads the bank.
        // Tests call this before they initialise the sun.
        rig.files.files["FX/sun.bnk"] = testsupport::WriteBnk({testsupport::FxBitmapEntry(15, "suncore")});
        rig.UseFiles();
        ASSERT_TRUE(resources.sun.Reload());
    }
    // One period, or two, whose descriptions name the sun bitmaps.
    void AddDay(const std::vector<std::pair<std::string, std::string>>& suns)
    {
        // Period i gets a description of its own named S followed by i, which ties the order of
        // the pairs to the order of the periods in the day.
        auto config = std::make_unique<WeatherConfiguration>();
        config->name = "SUNNY";
        for (size_t i = 0; i < suns.size(); ++i) {
            auto d = std::make_unique<WeatherState>("S" + std::to_string(i));
            d->sunName = suns[i].first;
            d->sunHaloName = suns[i].second;
            ASSERT_TRUE(weather.AddDescription(d));
            ASSERT_TRUE(config->AddPeriod(weather, "S" + std::to_string(i), ""));
        }
        ASSERT_TRUE(weather.AddConfig(config));
        weather.SetConfig("SUNNY");
    }
    SkyFakeRig rig;
    testsupport::FakeSceneTable& table = rig.table;
    GSWeather weather;
    GSMngResources resources;
};

// Runs the plane without any weather published to it, so the checks see the values Init leaves
// behind: a white colour and a drift of zero even after three updates.
TEST_F(SkyManagersTest, BeforeAnyWeatherTheConeIsWhiteAndStillAndItsFadeRunsFrom1000To2000)
{
    MngCloudsPlane clouds;
    EXPECT_STREQ(clouds.GetName(), "Clouds");
    ASSERT_TRUE(clouds.Init(nullptr));
    ASSERT_TRUE(clouds.IsReady());
    Material* m = clouds.GetMaterial();
    EXPECT_EQ(m->GetLayer(0)->parameterHashcode, MngCloudsPlane::kMaterialHashcode);
    EXPECT_EQ(m->bucketId, 17);
    EXPECT_EQ(m->depthMode, 2);
    EXPECT_EQ(m->cullMode, 3);
    EXPECT_EQ(m->GetLayer(0)->GetParameterEntry(1)->id, 78u);
    EXPECT_EQ(m->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, MngCloudsPlane::kNoiseHashcode);
    for (int frame = 0; frame < 3; ++frame)
        clouds.Update(0.5f, 0.0f);
    DrawList* list = clouds.GetDrawList();
    ASSERT_EQ(list->GetNumPrimitives(), 1u);
    EXPECT_EQ(list->GetPrimitive(0)->type, 5);
    // One apex and 65 rim vertices. The rim has 64 steps, and its last vertex repeats the first to
    // close the cone, as the checks on vertices 1 and 65 show.
    EXPECT_EQ(list->GetPrimitive(0)->vertexCount, 66u);
    EXPECT_EQ(ListColour(list, 0), 0xFFFFFFFFu);
    EXPECT_EQ((ListVertex<3>(list, 0)), (std::array<float, 3>{0, 5000, 0}));
    const auto rim = ListVertex<3>(list, 1);
    EXPECT_FLOAT_EQ(rim[0], 60000.0f);
    EXPECT_FLOAT_EQ(rim[1], -5000.0f);
    const auto last = ListVertex<3>(list, 65);
    // The closing vertex comes from a full turn computed in floats, and at a radius of 60000 even
    // a tiny angle error moves it, hence the tolerance of 0.1.
    EXPECT_NEAR(last[0], 60000.0f, 0.1f);
    EXPECT_NEAR(last[2], 0.0f, 0.1f);
    EXPECT_EQ((ListVertex<2>(list, 1, 2)), (std::array<float, 2>{3.0f, 0.0f}));
    EXPECT_EQ(clouds.driftOffset[0], 0.0f);
    EXPECT_EQ(clouds.driftOffset[1], 0.0f);
    const float* p0 = clouds.GetParameter0();
    EXPECT_FLOAT_EQ(p0[0], 0.5f);
    EXPECT_FLOAT_EQ(p0[1], 0.05f);
    // Entries 2 and 3 form a linear fade, 2 - 0.001 * distance: 1 at a distance of 1000 and 0 at
    // 2000.
    EXPECT_FLOAT_EQ(p0[2], -0.001f);
    EXPECT_FLOAT_EQ(p0[3], 2.0f);
    EXPECT_FLOAT_EQ(clouds.GetParameter1()[0], 0.0f);
    clouds.Draw();
    EXPECT_EQ(table.Scene(kSceneBack).GetContent()->drawLists.size(), 1u);
    // Start sets the drift going.
    clouds.Start();
    // One second at the speed set by Start moves the first offset by 0.05, where the updates
    // before Start moved it by nothing.
    clouds.Update(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(clouds.driftOffset[0], 0.05f);
    clouds.Release();
    // The draw list object outlives Release and can still be asked for its state, whereas the
    // material pointer becomes null.
    EXPECT_FALSE(clouds.GetDrawList()->IsCreated());
    EXPECT_EQ(clouds.GetMaterial(), nullptr);
}

TEST_F(SkyManagersTest, TheWindDriftsNoFasterThanFiveAndTheDriftStaysWithinOne)
{
    MngCloudsPlane clouds;
    ASSERT_TRUE(clouds.Init(nullptr));
    WeatherState state;
    state.windDirection[0] = 1.0f;
    state.windDirection[2] = -0.5f;
    // The speed of 20 is cut to 5, so the drift is 1.0 * 5 * 0.001 = 0.005 in the first direction
    // and -0.5 * 5 * 0.001 = -0.0025 in the second. Setting exactly 5 below must give the same
    // result.
    state.windSpeed = 20.0f;
    state.cloudsPerlinColor = {0.5f, 0.25f, 0.0f, 1.0f};
    state.cloudsEmissive = 0.75f;
    clouds.OnLightingChanged(state);
    EXPECT_FLOAT_EQ(clouds.driftSpeed[0], 0.005f);
    EXPECT_FLOAT_EQ(clouds.driftSpeed[1], -0.0025f);
    state.windSpeed = 5.0f;
    clouds.OnLightingChanged(state);
    EXPECT_FLOAT_EQ(clouds.driftSpeed[0], 0.005f);
    EXPECT_FLOAT_EQ(clouds.GetMaterial()->colours[3][0], 0.75f);
    EXPECT_FLOAT_EQ(clouds.GetMaterial()->colours[3][3], 1.0f);
    // Speeds far above the wind limit are written directly so the offsets wrap often: 0.37 passes
    // 1 on the third frame and -0.61 passes -1 on the second.
    clouds.driftSpeed[0] = 0.37f;
    clouds.driftSpeed[1] = -0.61f;
    for (int frame = 0; frame < 10000; ++frame) {
        clouds.Update(1.0f, 0.0f);
        // ASSERT ends the test at the first bad frame instead of reporting the same fault
        // thousands of times.
        ASSERT_GE(clouds.driftOffset[0], -1.0f) << frame;
        ASSERT_LE(clouds.driftOffset[0], 1.0f) << frame;
        ASSERT_GE(clouds.driftOffset[1], -1.0f) << frame;
        ASSERT_LE(clouds.driftOffset[1], 1.0f) << frame;
    }
    // The cloud colour is packed with red in the low byte: 0.5 becomes 80, 0.25 becomes 40, blue 0
    // becomes 00 and alpha 1 becomes FF, all in hexadecimal.
    EXPECT_EQ(ListColour(clouds.GetDrawList(), 0), 0xFF004080u);
    clouds.Release();
}

TEST_F(SkyManagersTest, WithoutSunEnabledTheSunMakesNothing)
{
    // The bitmap is loaded even here, so the missing lists and materials come from the switch and
    // not from a missing resource. Init still reports success, and the later calls must cope with
    // nothing having been made.
    LoadSun();
    MngSunFlare sun;
    EXPECT_STREQ(sun.GetName(), "SunFlare");
    ASSERT_TRUE(sun.Init(nullptr));
    sun.Start();
    sun.Update(0.016f, 0.0f);
    sun.Draw();
    EXPECT_FALSE(sun.IsReady());
    for (uint32_t pass = 0; pass < MngSunFlare::kPasses; ++pass)
        EXPECT_FALSE(sun.GetDrawList(MngSunFlare::Pass(pass))->IsCreated()) << pass;
    EXPECT_EQ(sun.GetMaterial(MngSunFlare::kMatCore), nullptr);
    EXPECT_TRUE(table.Scene(kSceneSun).GetContent()->drawLists.empty());
    sun.Release();
}

TEST_F(SkyManagersTest, TheSunsTexturesFollowTheDayPeriodsAndTheHaloFallsBackToTheSun)
{
    // The switch has to be on before Init, because Init makes no materials without it.
    gEnvironmentSwitches.sunFlare = true;
    LoadSun();
    AddDay({{"SUN_DAY", ""}, {"SUN_DUSK", "HALO_DUSK"}});
    MngSunFlare sun;
    ASSERT_TRUE(sun.Init(nullptr));
    ASSERT_TRUE(sun.IsReady());
    EXPECT_FLOAT_EQ(sun.coreSize, 1.0f);
    // Entry 0 of each slot set takes the given period and entry 1 the one after it, which gives
    // the shader both ends of the cross-fade.
    sun.ApplyDayPeriod(0);
    const auto slot = [&](MngSunFlare::MaterialKind kind, uint32_t n) {
        return sun.GetMaterial(kind)->GetLayer(0)->GetTextureSlot(0)->slots[n].hashcode;
    };
    EXPECT_EQ(slot(MngSunFlare::kMatCore, 0), ComputeNameKey("SUN_DAY"));
    EXPECT_EQ(slot(MngSunFlare::kMatCore, 1), ComputeNameKey("SUN_DUSK"));
    // The fallback is decided per period: period 0 has no halo of its own and uses its sun bitmap,
    // while period 1 keeps HALO_DUSK.
    EXPECT_EQ(slot(MngSunFlare::kMatHalo, 0), ComputeNameKey("SUN_DAY"));
    EXPECT_EQ(slot(MngSunFlare::kMatHalo, 1), ComputeNameKey("HALO_DUSK"));
    EXPECT_EQ(slot(MngSunFlare::kMatCore, 2), ComputeNameKey("SUN_EYE_LUM"));
    EXPECT_EQ(slot(MngSunFlare::kMatDazzle, 2), ComputeNameKey("SUN_DAZZLE_COEFF_BK"));
    Material* core = sun.GetMaterial(MngSunFlare::kMatCore);
    EXPECT_EQ(core->alphaTestMode, 0);
    EXPECT_EQ(core->alphaRef, 1);
    EXPECT_EQ(core->blendDst, 2);
    EXPECT_EQ(sun.GetMaterial(MngSunFlare::kMatHalo)->depthMode, 2);
    EXPECT_EQ(sun.GetMaterial(MngSunFlare::kMatApply)->GetLayer(0)->parameterHashcode, 0xDA221ED1511A7000ull);
    sun.Release();
}

TEST_F(SkyManagersTest, WithOnePeriodBothSunSlotsNameTheSameBitmap)
{
    gEnvironmentSwitches.sunFlare = true;
    LoadSun();
    AddDay({{"SUN_NOON", "HALO_NOON"}});
    MngSunFlare sun;
    ASSERT_TRUE(sun.Init(nullptr));
    // Start applies the day's textures by itself here; there is no explicit call for the period.
    // With a single period, the current and the next one are the same.
    sun.Start();
    for (MngSunFlare::MaterialKind kind : {MngSunFlare::kMatCore, MngSunFlare::kMatHalo}) {
        const TextureSlotSet* set = sun.GetMaterial(kind)->GetLayer(0)->GetTextureSlot(0);
        EXPECT_EQ(set->slots[0].hashcode, set->slots[1].hashcode) << kind;
    }
    EXPECT_EQ(sun.GetMaterial(MngSunFlare::kMatHalo)->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode,
              ComputeNameKey("HALO_NOON"));
    sun.Release();
}

TEST_F(SkyManagersTest, TheSunBehindTheCameraIsFarOffAndHalfOffTheEdgeOnlyItsOnScreenHalfIsExtracted)
{
    gEnvironmentSwitches.sunFlare = true;
    LoadSun();
    // The camera stands at the origin, looks along -z and has a 90 degree field of view, so a sun
    // straight ahead must land at the screen centre (0.5, 0.5).
    rig.PlaceCamera(Vec4{0, 0, 0, 1}, Vec4{0, 0, -1, 1}, 1.5707964f);
    MngSunFlare sun;
    ASSERT_TRUE(sun.Init(nullptr));
    // The sun ahead: it travels along +z toward the camera, so it sits at -z.
    sun.sunDirection = Vec4{0, 0, 1, 0};
    sun.Update(0.016f, 0.0f);
    float sx = 0, sy = 0;
    sun.ComputeScreenPosition(&sx, &sy);
    EXPECT_NEAR(sx, 0.5f, 1e-5f);
    EXPECT_NEAR(sy, 0.5f, 1e-5f);
    // Behind the camera: far off the screen.
    sun.sunDirection = Vec4{0, 0, -1, 0};
    sun.Update(0.016f, 0.0f);
    sun.ComputeScreenPosition(&sx, &sy);
    // Behind the camera the position is fixed at -100000 on both axes before the mapping to the
    // screen. The mapping flips y, so x becomes -49999.5 and y 50000.5.
    EXPECT_FLOAT_EQ(sx, (-100000.0f + 1.0f) * 0.5f);
    EXPECT_FLOAT_EQ(sy, (1.0f + 100000.0f) * 0.5f);

    // Centred on the right edge: the left half of the target receives the left half.
    sun.markerSize = 0.1f;
    // The lists are built directly with a chosen screen position, which leaves the camera and the
    // sun direction out of this part.
    sun.BuildDrawLists(1.0f, 0.5f);
    DrawList* extract = sun.GetDrawList(MngSunFlare::kExtract);
    const float w = 0.1f * 200.0f / 400.0f;
    const auto right = ListVertex<3>(extract, 2);
    const auto rightUv = ListVertex<2>(extract, 2, 2);
    // With w = 0.05 the marker is 0.1 wide and, after the shift of 2 / 400, ends at 1.045. The
    // 0.045 past the edge is 0.45 of its width, so the quad stops at 0.55 and its texture
    // coordinate at 1.
    EXPECT_NEAR(right[0], 1.0f - (1.0f + w - 2.0f / 400.0f - 1.0f) / (2 * w), 1e-5f);
    EXPECT_FLOAT_EQ(rightUv[0], 1.0f);
    EXPECT_FLOAT_EQ(ListVertex<3>(extract, 0)[0], 0.0f);
    // A marker without size makes an empty quad, not a division by zero.
    sun.markerSize = 0.0f;
    sun.BuildDrawLists(0.5f, 0.5f);
    for (uint32_t v = 0; v < 4; ++v) {
        // The list pointer fetched earlier is read again after the rebuild, so rebuilding must
        // refill the same list object.
        const auto p = ListVertex<3>(extract, v);
        EXPECT_EQ(p[0], 0.0f) << v;
        EXPECT_EQ(p[1], 0.0f) << v;
    }
    // The parameters of the frame.
    const float* dazzle = sun.GetDazzleParameter();
    // This entry carries the time step of the last Update; calling BuildDrawLists directly did not
    // change it.
    EXPECT_FLOAT_EQ(dazzle[1], 0.016f);
    EXPECT_FLOAT_EQ(dazzle[2], 0.5f);
    EXPECT_FLOAT_EQ(dazzle[3], 2.0f);
    EXPECT_FLOAT_EQ(sun.GetCoreParameter()[1], 1.0f);
    sun.Draw();
    // One Draw hands exactly one list to each of the seven sun scenes, even though the marker
    // currently has no size.
    for (uint32_t row : {kSceneSunRealLum, kSceneSunEyeLum, kSceneSunDazzleCoeff, kSceneSun, kSceneSunHalo,
                         kSceneSunMarker, kSceneSunDazzle})
        EXPECT_EQ(table.Scene(row).GetContent()->drawLists.size(), 1u) << row;
    sun.Release();
}

} // namespace
