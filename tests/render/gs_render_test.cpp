// The render service: its scene table, targets and frame order over the recording device,
// its arithmetic (level of detail, gamma, slots, wind), its listener chains and lighting, and
// its start, video modes, read-back and shutdown over the system object's window with the
// SwiftShader driver.
#include "render/gs_render.h"

#include "config/gs_config.h"
#include "render/frame_graph.h"
#include "render/ka_render.h"
#include "render/particles/gs_particles.h"
#include "render/postfx/postfx_node.h"
#include "render/render_2db.h"
#include "render/render_buckets.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_device_scope.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"
#include "world/weather/gs_weather.h"
#include "world/weather/weather_render_answers.h"
#include "render/render_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using testsupport::FakeRenderDevice;
using testsupport::RenderModuleFixture;

namespace {

// A render service of the test's own in place of the program's static one, which comes back
// when the scope ends.
class RenderServiceScope {
public:
    // The global is cleared before the new service is built, so its constructor does not find the
    // program's service there.
    RenderServiceScope()
    {
        saved = gpRender;
        gpRender = nullptr;
        service = std::make_unique<GSRender>();
    }
    ~RenderServiceScope()
    {
        // The service is destroyed before the saved pointer returns; the other way round its
        // destructor would run with the program's service in the global.
        service.reset();
        gpRender = saved;
    }
    RenderServiceScope(const RenderServiceScope&) = delete;
    RenderServiceScope& operator=(const RenderServiceScope&) = delete;

    GSRender& operator*() { return *service; }
    GSRender* operator->() { return service.get(); }

private:
    GSRender* saved = nullptr;
    std::unique_ptr<GSRender> service;
};

// A listener that records its events and answers what it is told to.
class RenderTestListener : public RenderConfigurationChangeListener {
public:
    explicit RenderTestListener(std::vector<std::string>* calls, const char* name, bool answer = true)
        : calls(calls), name(name), answer(answer)
    {
    }
    // The call is recorded before the answer is given, so a listener that refuses still shows in
    // the list, as "b 0" for a listener b and event 0.
    bool OnRenderConfigurationChange(int32_t eventCode) override
    {
        calls->push_back(name + " " + std::to_string(eventCode));
        return answer;
    }
    // Borrowed: the vector must outlive each listener that writes to it.
    std::vector<std::string>* calls;
    std::string name;
    bool answer;
};

// Walks the links from the head and stops at ten names, so a chain that loops shows up as a wrong
// list and not as a test that hangs. The cast holds only while each listener in the chain is a
// RenderTestListener.
std::vector<std::string> RenderTestChain(RenderConfigurationChangeListener* head)
{
    std::vector<std::string> names;
    for (auto* l = head; l && names.size() < 10; l = l->nextListener)
        names.push_back(static_cast<RenderTestListener*>(l)->name);
    return names;
}

// The render module over the recording device, with the two target formats the service uses.
class RenderServiceFakeTest : public testing::Test {
protected:
    // Capabilities and size are set before a test calls Install, because the targets are created
    // from both. With 1280 by 720 the quarter target comes out at 320 by 180.
    RenderServiceFakeTest()
    {
        device.formatCaps[GSRender::kFormatSdr] = 3;
        device.formatCaps[GSRender::kFormatHdr] = 3;
        device.formatCaps[RenderTarget::kDefaultDepthFormat] = 1;
        service->width = 1280;
        service->height = 720;
    }
    // Runs before the members are destroyed, so the targets go back while the recording device
    // still exists.
    ~RenderServiceFakeTest() override { service->ReleaseTargets(); }

    // The table must be built before its scenes are installed. The answer is returned and not
    // asserted, since one test expects it to be false; after ReleaseTargets it may be called again
    // on the same service.
    bool Install()
    {
        service->BuildSceneTable();
        return service->InstallScenes();
    }

    // Built in this order and destroyed in reverse, so the service goes first, then the device it
    // was using, then the module.
    RenderModuleFixture module;
    FakeRenderDevice device;
    RenderServiceScope service;
};

} // namespace

TEST_F(RenderServiceFakeTest, AFreshFrameGraphHoldsTheRowsAndTheFourNodesInDrawOrder)
{
    ASSERT_TRUE(Install());
    // The expected order is put together from the table itself: 31 rows, three sun nodes, 25 rows,
    // the scene's down-sample, then the last 20 rows, which makes 76 rows and 4 nodes, 80 in all.
    std::vector<std::string> expected;
    const auto& table = service->GetSceneTable();
    ASSERT_EQ(table.size(), 76u);
    for (uint32_t row = 0; row <= 30; ++row)
        expected.push_back(table[row].name);
    for (const char* node : {"SunDownSample", "SunEyeLumBk", "SunDazzleBk"})
        expected.push_back(node);
    for (uint32_t row = 31; row <= 55; ++row)
        expected.push_back(table[row].name);
    expected.push_back("DownSample4X");
    for (uint32_t row = 56; row <= 75; ++row)
        expected.push_back(table[row].name);
    std::vector<std::string> order;
    // Scenes stay in the order whether enabled or not: all 76 rows are listed, but only 33 of them
    // are enabled.
    uint32_t enabledScenes = 0, nodes = 0;
    for (const RenderObjectBase* object : gFrameGraph.GetOrder()) {
        order.push_back(object->name);
        if (object->kind == RenderObjectBase::kKindScene)
            enabledScenes += object->IsEnabled();
        else
            ++nodes;
    }
    EXPECT_EQ(order.size(), 80u);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(enabledScenes, 33u);
    EXPECT_EQ(nodes, 4u);
    EXPECT_EQ(service->GetScene(0)->name, "NOISE_COMP_S");
    EXPECT_EQ(service->GetMainView()->name, "NEAR");
    EXPECT_EQ(service->GetScene(75)->name, "After2D");

    // Only row 69 ends in a blank.
    for (uint32_t row = 0; row < 76; ++row) {
        const std::string& name = service->GetScene(row)->name;
        // Both sides are compared for each row, so a blank lost from row 69 fails just as a blank
        // gained elsewhere does. The empty test comes first because back() needs at least one
        // character.
        EXPECT_EQ(!name.empty() && name.back() == ' ', row == 69) << row;
    }
    EXPECT_EQ(service->GetScene(69)->name, "COCKPIT COMPO ");
}

TEST_F(RenderServiceFakeTest, RowsShareTargetsContentsAndTheirViewportRecords)
{
    ASSERT_TRUE(Install());
    // Rows 2 and 0 draw into target set 8, the noise composite.
    EXPECT_EQ(service->GetScene(0)->targets, service->GetScene(2)->targets);
    EXPECT_EQ(service->GetScene(0)->targets[0], service->GetEffectTarget(8));
    // Row 40 draws what is added to row 43, with its own pass flags and bucket mask.
    EXPECT_EQ(service->GetScene(40)->GetContent(), service->GetScene(43)->GetContent());
    EXPECT_EQ(service->GetScene(43)->GetContent()->refCount, 4u); // rows 36, 40, 42 and 43
    // The two masks share no bit and together fill the low 45: 0x4D55 and 0xB2AA make 0xFFFF,
    // 0x0820 and 0x17DF make 0x1FFF. A bucket below 45 is thus taken by exactly one of rows 40 and
    // 43, though both read the same content. Change one mask and the other must follow.
    EXPECT_EQ(service->GetScene(40)->bucketMask, 0x82000004D55ull);
    EXPECT_EQ(service->GetScene(43)->bucketMask, 0x17DFFFFFB2AAull);
    EXPECT_EQ(service->GetScene(41)->bucketMask, ~uint64_t(0));
    // 0x21 lies wholly inside 0x29, so the union is 0x29 itself.
    EXPECT_EQ(service->GetScene(38)->passMask, 0x29u | 0x21u);
    // Scenes of the world's cameras get the lamp lights; the 2D ones do not.
    EXPECT_TRUE(service->GetScene(43)->ownLights);
    EXPECT_TRUE(service->GetScene(28)->ownLights);
    EXPECT_FALSE(service->GetScene(74)->ownLights);
    EXPECT_FALSE(service->GetScene(64)->ownLights); // the helmet camera
    EXPECT_TRUE(service->GetScene(43)->view.camera == &service->mainCamera);
    EXPECT_FALSE(service->GetScene(43)->IsOrthographic());
    EXPECT_TRUE(service->GetScene(74)->IsOrthographic());
    // Depth ranges: the main rows take the service's planes, the cockpit rows their own.
    EXPECT_FLOAT_EQ(service->GetScene(43)->view.near, 0.8f);
    EXPECT_FLOAT_EQ(service->GetScene(43)->view.far, 40000.0f);
    EXPECT_FLOAT_EQ(service->GetScene(60)->view.far, 3.0f);
    EXPECT_FLOAT_EQ(service->GetScene(48)->view.far, 100.0f);
    EXPECT_FLOAT_EQ(service->GetScene(5)->view.orthoHeight, 1.8f);
    EXPECT_EQ(service->GetScene(45)->fogEnabled, 3u);
    EXPECT_FLOAT_EQ(service->GetScene(45)->fogEnd, 12500.0f);
    EXPECT_EQ(service->GetScene(41)->fogEnabled, 0u);

    // Record 20 keeps the rectangle that record 19 had at installation.
    SceneViewport* v19 = service->GetViewport(19);
    SceneViewport* v20 = service->GetViewport(20);
    EXPECT_EQ(v20->clearFlags, 6u);
    // Written only after the installation. Had record 20 been tied to record 19 and not copied
    // from it, the new x of 0.25 and width of 0.5 would appear in it below.
    v19->x = 0.25f;
    v19->width = 0.5f;
    EXPECT_FLOAT_EQ(v20->x, 0.0f);
    EXPECT_FLOAT_EQ(v20->width, 1.0f);
    EXPECT_EQ(service->GetScene(75)->viewport, v20);
    EXPECT_EQ(service->GetViewport(6)->clearColour, 0xFF000000u);
    EXPECT_EQ(service->GetViewport(7)->clearColour, 0xFF5E3C1Cu);

    // The lobby's rectangle reaches rows 33 to 71; the instant challenge's records 0-6, 13, 14.
    service->SetSceneViewports(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(service->GetScene(33)->viewport->x, 0.1f);
    EXPECT_FLOAT_EQ(service->GetScene(71)->viewport->height, 0.4f);
    EXPECT_FLOAT_EQ(service->GetViewport(20)->x, 0.0f); // row 75
    service->SetMainViewports(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(service->GetViewport(14)->x, 0.5f);
    EXPECT_FLOAT_EQ(service->GetViewport(7)->x, 0.0f);
    // Reaches row 67, but row 68 keeps its far plane of 3. The call does not cover every row near
    // the end of the table.
    service->SetCockpitNearFar(0.2f, 50.0f);
    EXPECT_FLOAT_EQ(service->GetScene(67)->view.far, 50.0f);
    EXPECT_FLOAT_EQ(service->GetScene(68)->view.far, 3.0f);
}

TEST_F(RenderServiceFakeTest, TargetsHaveTheirSizesFormatsAndSnapshotBitmaps)
{
    // The second pass installs again on the same service, so it also shows that ReleaseTargets
    // leaves nothing behind that would stop a new installation.
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr ? "HDR requested" : "SDR");
        // Set on one pass and cleared on the other, not merely left alone, so neither pass depends
        // on the flag's starting value. The cast brings the promoted int back to the width of the
        // flags.
        service->flags = uint8_t(hdr ? service->flags | GSRender::kFlagHdrRequested
                                     : service->flags & ~GSRender::kFlagHdrRequested);
        ASSERT_TRUE(Install());
        const uint32_t screenFormat = hdr ? 19u : 2u;
        RenderTarget* scene = service->GetSceneTarget();
        EXPECT_EQ(scene->GetWidth(), 1280);
        EXPECT_EQ(scene->GetFormat(), screenFormat);
        ASSERT_NE(scene->GetRender2DB(), nullptr);
        EXPECT_EQ(scene->GetRender2DB()->GetBitmap()->format, screenFormat);
        // An alias has the scene's texture in either case. Alias 0 has a snapshot bitmap of its
        // own, while alias 1 shares the scene's.
        EXPECT_EQ(service->GetSceneAlias(0)->GetTexture(), scene->GetTexture());
        EXPECT_NE(service->GetSceneAlias(0)->GetRender2DB(), scene->GetRender2DB()); // "MainRT"
        EXPECT_EQ(service->GetSceneAlias(1)->GetRender2DB(), scene->GetRender2DB()); // "MainRTwM"
        RenderTarget* quarter = service->GetQuarterTarget();
        EXPECT_EQ(quarter->GetWidth(), 320);
        EXPECT_EQ(quarter->GetHeight(), 180);
        EXPECT_EQ(quarter->GetFormat(), screenFormat);
        EXPECT_EQ(quarter->GetRender2DB()->GetBitmap()->width, 320);
        EXPECT_EQ(service->GetTargetSet(1)[0], scene);
        EXPECT_EQ(service->GetTargetSet(35)[0], service->GetSceneAlias(2));
        // The sun, noise and ocean targets are always format 2, each its bitmap's size.
        const int sizes[12] = {64, 16, 4, 1, 1, 1, 1, 1, 32, 256, 256, 128};
        for (uint32_t i = 0; i < 12; ++i) {
            RenderTarget* target = service->GetEffectTarget(i);
            ASSERT_NE(target, nullptr) << i;
            EXPECT_EQ(target->GetFormat(), 2u) << i;
            EXPECT_EQ(target->GetWidth(), sizes[i]) << i;
            EXPECT_EQ(target->GetRender2DB()->GetBitmap()->format, 2u) << i;
        }
        EXPECT_EQ(service->GetEffectTarget(11)->GetRender2DB()->GetBitmap()->flags, 0xC200u);
        EXPECT_EQ(service->GetTargetSet(6)[0], service->GetEffectTarget(4));
        EXPECT_EQ(service->GetTargetSet(11)[0], service->GetEffectTarget(11));
        service->ReleaseTargets();
        // Released targets are forgotten as well as freed, and the frame graph is emptied with
        // them, so no scene stays listed with targets that are gone.
        EXPECT_EQ(service->GetSceneTarget(), nullptr);
        EXPECT_TRUE(gFrameGraph.GetOrder().empty());
    }
}

TEST_F(RenderServiceFakeTest, PostEffectNodesAreWiredBetweenTheirTargets)
{
    ASSERT_TRUE(Install());
    auto node = [&](uint32_t i) { return service->GetPostFXNode(i); };
    auto wiring = [&](uint32_t i) { return service->GetPostFXWiring(i); };
    // Each pair is a source and its consumer: nodes 0, 2, 6 and 8 feed 1, 3, 7 and 9. Node 0 has
    // no input of its own, as it starts from a texture.
    EXPECT_EQ(node(1)->GetInputLink(0).node, node(0));
    EXPECT_EQ(node(3)->GetInputLink(0).node, node(2));
    EXPECT_EQ(node(9)->GetInputLink(0).node, node(8));
    EXPECT_EQ(node(7)->GetInputLink(0).node, node(6));
    EXPECT_EQ(node(0)->GetNumInputs(), 0u);
    // The first pair read from end to end: node 0 samples the scene through alias 0 and node 1
    // writes the result to the quarter target.
    EXPECT_EQ(wiring(0).texture, service->GetSceneAlias(0));
    EXPECT_EQ(wiring(1).output, service->GetQuarterTarget());
    EXPECT_EQ(wiring(1).nodeFlags & 1, 1);
    EXPECT_EQ(wiring(3).output, service->GetEffectTarget(5));
    EXPECT_EQ(wiring(3).modeByte, 6);
    EXPECT_EQ(wiring(5).output, service->GetEffectTarget(7));
    EXPECT_EQ(wiring(9).output, service->GetEffectTarget(3));
    EXPECT_EQ(wiring(6).texture, service->GetEffectTarget(0));
    EXPECT_EQ(wiring(9).kind, ServicePostFXKind::kDownscale);
    // The nodes themselves carry the same wiring.
    EXPECT_EQ(node(1)->GetOutputTarget(0), service->GetQuarterTarget());
    EXPECT_EQ(node(9)->GetOutputTarget(0), service->GetEffectTarget(3));
    EXPECT_EQ(node(0)->GetNumOutputs(), 1u);
    // The wiring's mode byte, 6 for entry 3, arrives in the node as its blend operation. The
    // static cast relies on node 3 being a blit; for node 9 the type itself is tested.
    EXPECT_EQ(static_cast<PostFXNodeBlit*>(node(3))->blendOp, 6);
    EXPECT_NE(dynamic_cast<PostFXNodeDownscale*>(node(9)), nullptr);
    // Without their effects the nodes produce nothing, and the frame goes on.
    EXPECT_TRUE(node(9)->ResetEvaluation());
    EXPECT_FALSE(node(9)->Evaluate());

    // The screen targets given back, the scene's down-sample holds none of them (a failed
    // re-create would wire it to nothing again), and a new wiring restores it.
    service->ReleaseScreenTargets();
    EXPECT_EQ(static_cast<PostFXNodeTexSample*>(node(0))->texture, nullptr);
    EXPECT_EQ(node(1)->GetOutputTarget(0), nullptr);
    EXPECT_EQ(wiring(0).texture, nullptr);
    // The targets must exist before the wiring runs, since wiring copies their pointers into the
    // nodes. In the other order the nodes would be tied to null again.
    ASSERT_TRUE(service->CreateScreenTargets());
    ASSERT_TRUE(service->WirePostEffects());
    EXPECT_EQ(static_cast<PostFXNodeTexSample*>(node(0))->texture, service->GetSceneAlias(0));
    EXPECT_EQ(node(1)->GetOutputTarget(0), service->GetQuarterTarget());
}

TEST_F(RenderServiceFakeTest, ASunTargetThatCannotBeMadeIsReportedAndTheOthersAreNot)
{
    // Target images in order: the scene target and its depth, the quarter target and its
    // depth, then the first sun target.
    device.failTargetImageAt = 5;
    testsupport::StderrLog log;
    // A lost sun target does not fail the installation. It leaves a null in effect target 0 and in
    // target set 5, so code reading either has to allow for null.
    EXPECT_TRUE(Install());
    EXPECT_NE(log.Stop().find("Assertion failure: 'pSunRTs[i]'"), std::string::npos);
    EXPECT_EQ(service->GetEffectTarget(0), nullptr);
    EXPECT_EQ(service->GetTargetSet(5)[0], nullptr);
    EXPECT_NE(service->GetEffectTarget(1), nullptr);

    service->ReleaseTargets();
    // The first image is the scene target, and losing that one does fail the installation.
    device.failTargetImageAt = 1;
    testsupport::StderrLog second;
    EXPECT_FALSE(Install());
    EXPECT_NE(second.Stop().find("Failed to allocate global render targets!"), std::string::npos);
}

TEST_F(RenderServiceFakeTest, TheWeatherLightsTheFrame)
{
    ASSERT_TRUE(Install());
    // The diffuse, ambient and specular colours differ in red, and most vectors differ between
    // their components, so a colour or component stored in the wrong place is caught.
    WeatherState state("DAY", false);
    state.globalAmbient = {0.1f, 0.2f, 0.3f, 1};
    state.sunDiffuse = {0.9f, 0.8f, 0.7f, 1};
    state.sunAmbient = {0.3f, 0.3f, 0.3f, 1};
    state.sunSpecular = {0.5f, 0.5f, 0.5f, 1};
    state.sunDirection[0] = 0.6f;
    state.sunDirection[1] = -0.8f;
    state.sunDirection[2] = 0.0f;
    state.fogColor = {0.2f, 0.4f, 0.6f, 1};
    state.fogStart = 50;
    state.fogEnd = 9000;
    state.fogMax = 0.75f;
    state.heightmapColor = {0.9f, 0.95f, 1.0f, 1};
    state.heightmapContrast = 1.25f;
    state.unlitScale = 2;
    state.lamps = 0.5f;
    service->OnLightingChanged(WeatherRenderLighting(state));

    EXPECT_FLOAT_EQ(service->ambientLight.colour0.z, 0.3f);
    EXPECT_FLOAT_EQ(service->sunLight.colour0.x, 0.9f); // diffuse
    EXPECT_FLOAT_EQ(service->sunLight.colour1.x, 0.3f); // ambient
    EXPECT_FLOAT_EQ(service->sunLight.colour2.x, 0.5f); // specular
    EXPECT_FLOAT_EQ(service->sunLight.vector.y, -0.8f);
    // These rows take the weather's fog on each lighting change; row 45, checked below, does not.
    for (uint32_t row : {43u, 36u, 53u}) {
        EXPECT_FLOAT_EQ(service->GetScene(row)->fogEnd, 9000.0f) << row;
        EXPECT_FLOAT_EQ(service->GetScene(row)->fogAmount, 0.75f) << row;
        EXPECT_FLOAT_EQ(service->GetScene(row)->fogColour[1], 0.4f) << row;
    }
    EXPECT_FLOAT_EQ(service->GetScene(45)->fogEnd, 12500.0f); // keeps the installation's fog
    EXPECT_FLOAT_EQ(service->constants[1].w, 1.25f);
    EXPECT_FLOAT_EQ(service->constants[1].y, 0.95f);
    EXPECT_FLOAT_EQ(gKaRender.lightsVectors[0].x, 2.0f);
    EXPECT_FLOAT_EQ(gKaRender.lampVector.x, 0.5f);
    // The module gets the sun's direction negated, (0.6, -0.8, 0) as (-0.6, 0.8, 0) with w at 0,
    // while sunLight.vector above keeps the sign it was given.
    EXPECT_FLOAT_EQ(gKaRender.lightsVectors[1].x, -0.6f);
    EXPECT_FLOAT_EQ(gKaRender.lightsVectors[1].y, 0.8f);
    EXPECT_FLOAT_EQ(gKaRender.lightsVectors[1].w, 0.0f);

    // The frame's constants: the fog ramp of the sixth, then all eight to the module.
    service->Draw(0.016f);
    // As a line, z + y * d is (3100 - d) / 3000: 1 at d = 100 and 0 at d = 3100. These are not the
    // weather's fog distances of 50 and 9000 set above.
    EXPECT_FLOAT_EQ(service->constants[5].y, -1.0f / 3000.0f);
    EXPECT_FLOAT_EQ(service->constants[5].z, 3100.0f / 3000.0f);
    EXPECT_FLOAT_EQ(gKaRender.defaultSceneVectors[4].x, 0.1456f);
    EXPECT_FLOAT_EQ(gKaRender.defaultSceneVectors[1].w, 1.25f);
}

TEST_F(RenderServiceFakeTest, TheWindConstantFollowsTheWeathersRandomState)
{
    ASSERT_TRUE(Install());
    service->UpdateWindConstant();
    EXPECT_FLOAT_EQ(service->constants[0].x, 0.0f); // no weather: still air
    {
        // The weather lives only inside this block. Once it is destroyed the wind must read as
        // still air again, which the check after the block makes sure of.
        GSWeather weather;
        InstallWeatherRenderAnswers();
        WeatherState& description = *weather.GetDescription(0);
        description.SetWindStrength(10.0f);
        const float east[4] = {1, 0, 0, 0};
        description.SetWindDirection(east);
        service->UpdateWindConstant();
        // At the clock's start the gust adds nothing: g = 10, a = b = (1, 0, 0).
        EXPECT_FLOAT_EQ(service->constants[0].x, 10.0f * 0.015f);
        EXPECT_FLOAT_EQ(service->constants[0].y, 0.0f);
        EXPECT_FLOAT_EQ(service->constants[0].w, 10.0f * 1.5f * 0.1f);
        // Working out the wind must not mark the weather as changed.
        EXPECT_FALSE(weather.IsDirty());
        // The particles' wind: strength along the direction, a fifth of it upward.
        const Vec4 particles = GSParticles::WindVector();
        EXPECT_FLOAT_EQ(particles.x, 10.0f);
        EXPECT_FLOAT_EQ(particles.y, 2.0f);
        EXPECT_FLOAT_EQ(particles.z, 0.0f);
    }
    EXPECT_FLOAT_EQ(GSParticles::WindVector().x, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(RenderServiceLod, TheFactorFollowsTheFieldOfViewQualityAndDetailLevel)
{
    RenderServiceScope service;
    // The factor is 2.5 up to a field of view of 0.1 and 1 from 0.4 on, with a straight line
    // between: 0.25 is halfway and gives 1.75. Levels 0 and 1 then divide it by 0.6 and 0.8, so
    // 2.5 becomes about 4.17 and 3.125.
    struct {
        float fov;
        uint32_t level;
        float expected;
    } cases[] = {{0.1f, 2, 2.5f}, {0.05f, 2, 2.5f}, {0.4f, 2, 1.0f}, {1.2f, 2, 1.0f},
                 {0.25f, 2, 1.75f}, {0.1f, 0, 2.5f / 0.6f}, {0.1f, 1, 2.5f / 0.8f}};
    for (const auto& c : cases) {
        // The level is set first because UpdateLodFactor reads the scale that belongs to it;
        // setting a level does not replace the update.
        service->SetDetailLevel(c.level);
        service->UpdateLodFactor(c.fov);
        EXPECT_FLOAT_EQ(gKaRender.detailScale, c.expected) << c.fov << " at level " << c.level;
    }
    service->SetDetailLevel(2);
    service->lodQuality = 5.0f;
    service->UpdateLodFactor(0.4f);
    // UpdateLodFactor writes the limited quality back to the field: 5 becomes 1, and 0 becomes
    // 0.00001, never zero itself.
    EXPECT_FLOAT_EQ(service->lodQuality, 1.0f);
    service->lodQuality = 0.0f;
    service->UpdateLodFactor(0.4f);
    EXPECT_FLOAT_EQ(service->lodQuality, 0.00001f);
    // Without the field-of-view rule the factor is the base factor.
    service->flags &= uint8_t(~GSRender::kFlagLodFollowsFov);
    service->UpdateLodFactor(0.1f);
    EXPECT_FLOAT_EQ(gKaRender.detailScale, GSRender::baseLodFactor);
    // The scale belongs to the global module, which outlives this test, so it is put back to 1 for
    // the tests that follow.
    gKaRender.detailScale = 1.0f;
}

TEST(RenderServiceArithmetic, GammaSlotsAndWind)
{
    // The exponent is one over a divisor that rises from 0.6 at brightness 0 to 2 at 10, a slope
    // of 0.14. Above 10 it stays at 2, so 12 gives 0.5 as well.
    EXPECT_FLOAT_EQ(GSRender::GammaExponent(10), 0.5f);
    EXPECT_FLOAT_EQ(GSRender::GammaExponent(12), 0.5f);
    EXPECT_FLOAT_EQ(GSRender::GammaExponent(0), 1.0f / 0.6f);
    // Below 0 counts as 0: the divisor would reach 0 at -4.29.
    EXPECT_FLOAT_EQ(GSRender::GammaExponent(-4.2857143f), 1.0f / 0.6f);
    EXPECT_TRUE(std::isfinite(GSRender::GammaExponent(-100)));

    RenderServiceScope service;
    // The lowest free slot is handed out first, and there are eight. A ninth request gets -1,
    // which a caller must test before using it as an index.
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(service->AllocateSlot(), i);
    EXPECT_EQ(service->AllocateSlot(), -1);
    // Freeing clears five bits from the given slot on: 0xFF without bits 0 to 4 is 0xE0. The
    // caller thus gives up the four slots behind it too.
    service->FreeSlots(0);
    EXPECT_EQ(service->slotMask, 0xE0u);
    EXPECT_EQ(service->AllocateSlot(), 0);
    // Slot 0 has just been taken again, so the mask is 0xE1. The run of five wraps past bit 31 and
    // clears bits 0 to 2, which leaves 0xE0.
    service->FreeSlots(30); // bits 30, 31, 0, 1, 2
    EXPECT_EQ(service->slotMask, 0xE0u);

    // The phase is static and carries over from whatever ran before, so only differences from this
    // start are checked.
    const float start = GSRender::GetWindPhase();
    service->AdvanceWindPhase(100.0f, 0.5f);
    const float step = GSRender::GetWindPhase() - start;
    EXPECT_FLOAT_EQ(step, 100.0f * 0.1f * 0.5f);
    // A strength of 250 moves the phase as far as 100 does: the first factor is held at 100, so
    // each call adds 100 * 0.1 * 0.5 = 5.
    service->AdvanceWindPhase(250.0f, 0.5f);
    EXPECT_FLOAT_EQ(GSRender::GetWindPhase() - start, 2 * step);
    for (uint32_t bucket : {6u, 7u, 35u, 36u})
        EXPECT_FLOAT_EQ(gRenderServiceBuckets[bucket].parameter, GSRender::GetWindPhase()) << bucket;
    EXPECT_FLOAT_EQ(gRenderServiceBuckets[0].parameter, 0.0f);
}

TEST(RenderServiceDetail, LevelsAboveTwoAreIgnoredAndTheSameLevelTellsNoOne)
{
    RenderServiceScope service;
    std::vector<std::string> calls;
    RenderTestListener grass(&calls, "grass");
    service->AddDetailListener(&grass);
    // The service starts at level 2. Level 3 is dropped, neither limited to 2 nor reported, and
    // the far plane keeps its 40000.
    service->SetDetailLevel(3);
    EXPECT_EQ(service->detailLevel, 2);
    EXPECT_FLOAT_EQ(service->farPlane, 40000.0f);
    service->SetDetailLevel(2);
    EXPECT_TRUE(calls.empty());
    service->SetDetailLevel(0);
    // Exactly one event, with code 3, stands for the three calls so far: the refused level and the
    // repeated one told no one.
    EXPECT_EQ(calls, std::vector<std::string>{"grass 3"});
    EXPECT_FLOAT_EQ(service->detailLevelScale, 0.6f);
    EXPECT_FLOAT_EQ(service->farPlane, 10000.0f);
    service->SetDetailLevel(1);
    EXPECT_FLOAT_EQ(service->farPlane, 20000.0f);
    // The listener is destroyed before the service, as it was declared later, so it is taken out
    // of the chain first or the service would hold a dangling pointer.
    service->RemoveDetailListener(&grass);
}

TEST(RenderServiceListeners, ChainsKeepEachListenerOnceInOrderAndStopAtAFalseAnswer)
{
    RenderServiceScope service;
    std::vector<std::string> calls;
    RenderTestListener a(&calls, "a"), b(&calls, "b", false), c(&calls, "c");
    service->AddConfigurationChangeListener(&a);
    service->AddConfigurationChangeListener(&b);
    service->AddConfigurationChangeListener(&c);
    // Added again, a listener keeps its place: the chain behind it is not cut off.
    service->AddConfigurationChangeListener(&a);
    EXPECT_EQ(RenderTestChain(service->GetResolutionListeners()), (std::vector<std::string>{"a", "b", "c"}));
    // The walk ends at b's false answer, so c is not told. The place of a listener in the chain
    // decides whether it hears of a change at all.
    EXPECT_FALSE(GSRender::NotifyChain(service->GetResolutionListeners(), 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"a 0", "b 0"}));
    service->RemoveConfigurationChangeListener(&b);
    // Removing null does nothing.
    service->RemoveConfigurationChangeListener(nullptr);
    EXPECT_EQ(RenderTestChain(service->GetResolutionListeners()), (std::vector<std::string>{"a", "c"}));
    // The free form reaches the same chain.
    calls.clear();
    EXPECT_TRUE(NotifyConfigurationChange(0));
    EXPECT_EQ(calls, (std::vector<std::string>{"a 0", "c 0"}));

    // A listener taken out of one chain keeps its stale link: added to another, the link is
    // cleared, so the chain can neither loop nor pick up the other chain's listeners.
    service->RemoveConfigurationChangeListener(&a); // a's link still points at c
    service->AddClothesListener(&b);
    service->AddClothesListener(&a);
    EXPECT_EQ(RenderTestChain(service->GetClothesListeners()), (std::vector<std::string>{"b", "a"}));
    service->RemoveClothesListener(&b);
    // When b was removed, its link to a stayed. Appended behind a with that link intact, the chain
    // would run a, b, a and on without end; clearing the link on adding makes b the tail.
    service->AddClothesListener(&b); // b's stale link points at a
    EXPECT_EQ(RenderTestChain(service->GetClothesListeners()), (std::vector<std::string>{"a", "b"}));
    service->RemoveClothesListener(&a);
    service->RemoveClothesListener(&b);
    service->RemoveConfigurationChangeListener(&c);
}

TEST(RenderServiceStart, APoolPastThirtyTwoBitsIsRefusedBeforeAnythingIsAllocated)
{
    RenderServiceScope service;
    // The global configuration is set aside so that the test's own one can take its place, and it
    // comes back once that one is destroyed.
    GSConfig* savedConfig = gpConfig;
    gpConfig = nullptr;
    {
        GSConfig config;
        config.maxInstances = 8000000;
        config.maxHierarchyNodes = 9000000;
        testsupport::StderrLog log;
        EXPECT_FALSE(service->Init(nullptr));
        const std::string text = log.Stop();
        EXPECT_NE(text.find("8000000 instances and 9000000 hierarchy nodes"), std::string::npos) << text;
        // The refusal has to come before any allocation: no pool, no started module and no
        // installed scenes, so the caller has nothing to undo.
        EXPECT_EQ(gKaRender.config.PoolMemory, nullptr);
        EXPECT_FALSE(gKaRender.IsInitialised());
        EXPECT_FALSE(service->IsInstalled());
    }
    gpConfig = savedConfig;
    // The module's settings are global, so they go back to their defaults and no later test starts
    // from this one's.
    gKaRender.config = kaRenderConfig();
}

TEST(RenderServiceStart, AFailedStartUndoesTheRenderModule)
{
    // Without a window the device cannot start: the module and its pool go again.
    ASSERT_EQ(gKaSys.GetWindow(), nullptr);
    RenderServiceScope service;
    testsupport::StderrLog log;
    EXPECT_FALSE(service->Init(nullptr));
    EXPECT_NE(log.Stop().find("there is no window"), std::string::npos);
    EXPECT_FALSE(gKaRender.IsInitialised());
    EXPECT_EQ(gKaRender.config.PoolMemory, nullptr);
    EXPECT_EQ(gKaRender.GetDevice(), nullptr);
    // Passes when the graph is not initialised or when it is empty. The order of the terms keeps
    // GetOrder from being called on a graph that is not initialised.
    EXPECT_FALSE(gFrameGraph.IsInitialised() && !gFrameGraph.GetOrder().empty());
    gKaRender.config = kaRenderConfig();
}

// ---------------------------------------------------------------------------------------------
// Over the real device

namespace {

// The texels of a target as stored (blue, green, red, alpha for format 2).
std::vector<uint8_t> RenderServiceReadBack(RenderTarget* target)
{
    std::vector<uint8_t> bytes;
    RenderDevice* device = gKaRender.GetDevice();
    // The GPU must be done with the submitted frames before the target is read, or the bytes could
    // come from a frame still being drawn.
    device->WaitIdle();
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. Callers
    // check the size before they index the bytes.
    EXPECT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    return bytes;
}

} // namespace

// One start carries the whole life: frames, video modes, listeners, formats and release.
TEST(RenderServiceOnDevice, StartsDrawsChangesVideoModesAndShutsDown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::RenderDeviceScope device;
    ASSERT_TRUE(device.started);
    // The configuration comes before the service and is filled in before Init, which takes the
    // window and render size from it.
    GSConfig config;
    config.SetDisplayFlag(kDisplayWindowed, true);
    config.winWidth = 1280;
    config.winHeight = 720;
    RenderServiceScope service;
    GSRender& render = *service;
    ASSERT_TRUE(render.Init(nullptr));
    EXPECT_TRUE(render.IsInstalled());
    EXPECT_EQ(render.width, 1280u);
    EXPECT_EQ(render.height, 720u);
    EXPECT_EQ(gSysWindowWidth, 1280);
    // The flag follows the shape of the picture: 1280 by 720 sets it, and the resize to 1024 by
    // 768 further down clears it.
    EXPECT_TRUE(config.GetDisplayFlag(kDisplayWideScreen));
    EXPECT_EQ(render.GetQuarterTarget()->GetWidth(), 320);
    EXPECT_EQ(render.GetQuarterTarget()->GetHeight(), 180);
    EXPECT_EQ(gFrameGraph.GetOrder().size(), 80u);

    {
        SCOPED_TRACE("three frames");
        // Set before the first frame so that all three clear with it. The colour differs in each
        // channel and comes back as bytes 0x33, 0x66, 0x99, so a swapped channel would not pass.
        render.GetViewport(6)->clearColour = 0xFF336699u;
        for (int i = 0; i < 3; ++i) {
            // Draw prepares the service's constants for the frame and RenderFrame then runs it, so
            // the two go in this order.
            render.Draw(0.016f);
            EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        }
        const std::vector<uint8_t> scene = RenderServiceReadBack(render.GetSceneTarget());
        ASSERT_EQ(scene.size(), 1280u * 720u * 4u);
        // Wrong texels are counted and reported once; a check for each would print up to 921600
        // failures.
        size_t wrong = 0;
        for (size_t i = 0; i < scene.size(); i += 4)
            wrong += scene[i] != 0x33 || scene[i + 1] != 0x66 || scene[i + 2] != 0x99;
        EXPECT_EQ(wrong, 0u) << "texel 0: " << int(scene[0]) << " " << int(scene[1]) << " " << int(scene[2]);
        // "SUN_EYE_LUM" is cleared black by its scene.
        const std::vector<uint8_t> eye = RenderServiceReadBack(render.GetEffectTarget(4));
        // Effect target 4 is a single texel of four bytes. The alpha byte is left out of the
        // comparison below.
        ASSERT_EQ(eye.size(), 4u);
        EXPECT_EQ(eye[0] | eye[1] << 8 | eye[2] << 16, 0);
    }

    std::vector<std::string> calls;
    // Declared after the service and so destroyed before it, which is why they are all removed
    // from the chain further down.
    RenderTestListener first(&calls, "first"), refusing(&calls, "refusing", false), last(&calls, "last");
    {
        SCOPED_TRACE("a mode below the smallest render size");
        render.AddConfigurationChangeListener(&config);
        render.AddConfigurationChangeListener(&first);
        // Each side is raised to 256 by itself, so 100 by 50 gives square targets and a quarter
        // target of 64, while the window keeps the size asked for.
        EXPECT_TRUE(render.ApplyVideoMode(100, 50, 60, 0, false));
        EXPECT_EQ(render.width, 256u);
        EXPECT_EQ(render.height, 256u);
        EXPECT_EQ(gSysWindowWidth, 100); // the window is asked for the mode itself
        EXPECT_EQ(gSysWindowHeight, 50);
        EXPECT_EQ(render.GetSceneTarget()->GetWidth(), 256);
        EXPECT_EQ(render.GetQuarterTarget()->GetWidth(), 64);
        EXPECT_EQ(calls, std::vector<std::string>{"first 0"});
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    {
        SCOPED_TRACE("HDR requested, and a listener that refuses");
        // The refusing listener is added before `last`, so that a walk stopped by it can be told
        // from a complete one.
        render.AddConfigurationChangeListener(&refusing);
        render.AddConfigurationChangeListener(&last);
        calls.clear();
        // False here means that a listener refused, not that the mode was turned down: the size,
        // the formats and the HDR flag have all changed by then. A caller must not read it as
        // nothing done.
        EXPECT_FALSE(render.ApplyVideoMode(1280, 720, 60, 0, true));
        EXPECT_EQ(calls, (std::vector<std::string>{"first 0", "refusing 0"}));
        EXPECT_EQ(render.GetSceneTarget()->GetFormat(), 19u);
        EXPECT_EQ(render.GetSceneTarget()->GetRender2DB()->GetBitmap()->format, 19u);
        EXPECT_EQ(render.GetQuarterTarget()->GetFormat(), 19u);
        EXPECT_EQ(render.GetQuarterTarget()->GetRender2DB()->GetBitmap()->format, 19u);
        EXPECT_EQ(render.GetQuarterTarget()->GetWidth(), 320);
        EXPECT_EQ(render.GetEffectTarget(4)->GetFormat(), 2u);
        EXPECT_EQ(render.GetEffectTarget(9)->GetFormat(), 2u);
        EXPECT_EQ(render.GetEffectTarget(11)->GetFormat(), 2u);
        EXPECT_TRUE(render.flags & GSRender::kFlagHdrRequested);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    {
        SCOPED_TRACE("resizes that change nothing");
        calls.clear();
        // The size is already current, so no targets are remade and no listener is called. A side
        // of 0 is ignored the same way; both count as success.
        EXPECT_TRUE(render.OnWindowResized(1280, 720));
        EXPECT_TRUE(render.OnWindowResized(0, 600));
        EXPECT_TRUE(calls.empty());
    }
    {
        SCOPED_TRACE("a new window size");
        // With the refusing listener gone the walk reaches `last`, and the resize can answer true.
        render.RemoveConfigurationChangeListener(&refusing);
        calls.clear();
        EXPECT_TRUE(render.OnWindowResized(1024, 768));
        EXPECT_EQ(calls, (std::vector<std::string>{"first 0", "last 0"}));
        EXPECT_EQ(render.width, 1024u);
        EXPECT_EQ(render.GetSceneTarget()->GetHeight(), 768);
        EXPECT_FALSE(config.GetDisplayFlag(kDisplayWideScreen));
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    {
        SCOPED_TRACE("the gamma ramp from the brightness");
        // The table holds four floats for each of 256 levels, so level 128's second channel is at
        // 128 * 4 + 1. The reference is taken once and read after each change, as the ramp is
        // rewritten in place.
        const auto& table = gKaRender.GetDevice()->GetGammaRampPass().GetTable();
        render.SetGammaFromBrightness(10);
        EXPECT_FLOAT_EQ(table[255 * 4], 1.0f);
        // The expected value repeats the rounding: the power is cut to a whole step of 1/65535,
        // not rounded. Level 128 is about 0.502, which gives about 0.708 with exponent 0.5 and
        // about 0.317 with 1 / 0.6.
        const float half = std::trunc(std::pow(128 * 0.003921569f, 0.5f) * 65535.0f) / 65535.0f;
        EXPECT_FLOAT_EQ(table[128 * 4 + 1], half);
        render.SetGammaFromBrightness(-5); // counts as 0
        const float dark = std::trunc(std::pow(128 * 0.003921569f, 1.0f / 0.6f) * 65535.0f) / 65535.0f;
        EXPECT_FLOAT_EQ(table[128 * 4 + 2], dark);
        EXPECT_FLOAT_EQ(table[0], 0.0f);
    }
    // The casts give the list one element type. `refusing` is already out of the chain, and
    // removing it a second time has no effect.
    for (RenderConfigurationChangeListener* l : {static_cast<RenderConfigurationChangeListener*>(&config),
                                                 static_cast<RenderConfigurationChangeListener*>(&first),
                                                 static_cast<RenderConfigurationChangeListener*>(&refusing),
                                                 static_cast<RenderConfigurationChangeListener*>(&last)})
        render.RemoveConfigurationChangeListener(l);

    render.Release();
    EXPECT_FALSE(render.IsInstalled());
    EXPECT_EQ(gKaRender.GetDevice(), nullptr);
    EXPECT_EQ(gKaRender.config.PoolMemory, nullptr);
    EXPECT_EQ(render.GetSceneTarget(), nullptr);
    // A frame asked for after the release must come back with a state and not touch the device
    // that is gone.
    EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
}

TEST(RenderServiceOnDevice, AStartThatFailsAfterTheDeviceStartedShutsTheDeviceDown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::RenderDeviceScope device;
    ASSERT_TRUE(device.started);
    // A render size no target image can have: the device starts, the scene target fails.
    GSConfig config;
    config.SetDisplayFlag(kDisplayWindowed, true);
    // One more than 16384, so the window and device can start but the scene target cannot be
    // created, which puts the failure in the middle of Init.
    config.winWidth = 16385;
    config.winHeight = 600;
    RenderServiceScope service;
    testsupport::StderrLog log;
    const bool started = service->Init(nullptr);
    const std::string text = log.Stop();
    EXPECT_FALSE(started);
    EXPECT_NE(text.find("Failed to allocate global render targets!"), std::string::npos) << text;
    // Everything begun before the failure has to be undone: device, module, pool, targets and
    // frame graph. Otherwise the next start in this process would find a half-built renderer.
    EXPECT_EQ(gKaRender.GetDevice(), nullptr);
    EXPECT_FALSE(gKaRender.IsInitialised());
    EXPECT_EQ(gKaRender.config.PoolMemory, nullptr);
    EXPECT_EQ(service->GetSceneTarget(), nullptr);
    EXPECT_TRUE(gFrameGraph.GetOrder().empty());
}
