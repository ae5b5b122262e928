// The render managers on the real device (SwiftShader under Xvfb, validation layer on) over
// the render service's own scene table: the shadow scenes clear the shadow maps white,
// reflection's start turns the scene target's clear white, release switches the scenes off,
// and all six managers live through frames without a validation error.

#include "render/mng_cam_gps.h"
#include "render/mng_env_map.h"
#include "render/mng_font_players.h"
#include "render/mng_number.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"

#include "config/gs_config.h"
#include "core/name_hash.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/render_manager_access.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/render_device_scope.h"
#include "support/shader_table_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"
#include "world/gs_mng_resources.h"
#include "world/world_render_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kManagersDeviceWidth = 320;
constexpr uint32_t kManagersDeviceHeight = 256;

// The system object's window, the software driver and a render service of the test's own in
// place of the program's static one; the window values, the configuration and the service
// pointer are put back afterwards.
class MngManagersDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        savedRender = gpRender;
        savedValidation = gVkEnableValidationLayer;
        gpRender = nullptr;
        gVkEnableValidationLayer = true;
        scope = std::make_unique<testsupport::RenderDeviceScope>();
        ASSERT_TRUE(scope->started);
        config = std::make_unique<GSConfig>();
        config->SetDisplayFlag(kDisplayWindowed, true);
        config->winWidth = int32_t(kManagersDeviceWidth);
        config->winHeight = int32_t(kManagersDeviceHeight);
        render = std::make_unique<GSRender>();
        ASSERT_TRUE(render->Init(nullptr));
        shaders = std::make_unique<testsupport::ShaderTableFixture>();
    }
    void TearDown() override
    {
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        shaders.reset();
        if (render && render->IsInstalled())
            render->Release();
        render.reset();
        config.reset();
        gpRender = savedRender;
        scope.reset();
        EXPECT_EQ(GetValidationErrorCount(), 0u);
        gVkEnableValidationLayer = savedValidation;
    }

    std::vector<uint32_t> ReadBack(RenderTarget* target)
    {
        RenderDevice* device = gKaRender.GetDevice();
        device->WaitIdle();
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
        std::vector<uint32_t> texels(bytes.size() / 4);
        std::memcpy(texels.data(), bytes.data(), texels.size() * 4);
        return texels;
    }

    // Texels other than opaque white.
    size_t CountNotWhite(RenderTarget* target)
    {
        size_t wrong = 0;
        for (uint32_t texel : ReadBack(target))
            wrong += texel != 0xFFFFFFFFu;
        return wrong;
    }

    // The window, the system object and the configuration pointer.
    std::unique_ptr<testsupport::RenderDeviceScope> scope;
    std::unique_ptr<GSConfig> config;
    std::unique_ptr<GSRender> render;
    std::unique_ptr<testsupport::ShaderTableFixture> shaders;

private:
    GSRender* savedRender = nullptr;
    bool savedValidation = false;
};

TEST_F(MngManagersDeviceTest, TheShadowScenesClearTheExteriorMapAndReflectionWhitensTheSceneTarget)
{
    ASSERT_EQ(gpRenderManagerAccess != nullptr, true) << "the render service installs its table";
    ASSERT_EQ(GetManagerScene(kSceneShadow), render->GetScene(kSceneShadow));
    RenderTarget* exterior = RenderTarget::Create(64, 32, GSRender::kFormatSdr, 0, RenderTarget::kNoDepth);
    RenderTarget* cockpit = RenderTarget::Create(16, 16, GSRender::kFormatSdr, 0, RenderTarget::kNoDepth);
    ASSERT_TRUE(exterior && cockpit);
    GSMngResources resources;
    resources.shadow.Use(exterior, 64, 32, cockpit, 16, 16);
    gpMngResources = &resources;
    InstallWorldRenderAnswers(); // as the world service gives them in the program
    // The scene target's clear starts black, whatever reflection does to it.
    SceneViewport& occlusion = *render->GetViewport(6);
    ASSERT_EQ(render->GetSceneTable()[kSceneOcclusion].viewport, &occlusion);
    occlusion.clearColour = 0xFF000000u;
    const uint32_t occlusionFlags = occlusion.clearFlags;

    {
        MngShadow shadow;
        MngReflection reflection;
        ASSERT_TRUE(shadow.Init(nullptr));
        ASSERT_TRUE(reflection.Init(nullptr));
        for (uint32_t row = kSceneShadowClear; row <= kSceneCockpitShadow; ++row)
            EXPECT_TRUE(render->GetScene(row)->IsEnabled()) << row;
        const SceneViewport& viewport = *render->GetSceneTable()[kSceneShadow].viewport;
        EXPECT_FLOAT_EQ(viewport.x, 1.0f / 64);
        EXPECT_FLOAT_EQ(viewport.y, 1.0f / 32);
        EXPECT_FLOAT_EQ(viewport.width, 1.0f - 2.0f / 64);
        EXPECT_FLOAT_EQ(viewport.height, 1.0f - 2.0f / 32);
        // Scene 24 clears the exterior map through record 9: white.
        EXPECT_EQ(render->GetSceneTable()[kSceneShadowClear].viewport, render->GetViewport(9));
        EXPECT_EQ(render->GetViewport(9)->clearColour, 0xFFFFFFFFu);
        EXPECT_EQ(render->GetSceneTable()[kSceneShadowClear].targets[0], exterior);

        reflection.Start();
        shadow.Start();
        shadow.Update(0.016f, 0.0f);
        shadow.Draw();
        reflection.Draw();
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);

        EXPECT_EQ(CountNotWhite(exterior), 0u);
        EXPECT_EQ(CountNotWhite(cockpit), 0u); // scene 26 clears through record 9 as well
        EXPECT_EQ(CountNotWhite(render->GetSceneTarget()), 0u);

        reflection.Stop();
        EXPECT_EQ(occlusion.clearFlags, occlusionFlags);
        shadow.Release();
        reflection.Release();
        for (uint32_t row : {24u, 25u, 26u, 27u, 39u})
            EXPECT_FALSE(render->GetScene(row)->IsEnabled()) << row;
        EXPECT_EQ(render->GetSceneTable()[kSceneShadow].targets[0], nullptr);
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    RemoveWorldRenderAnswers();
    gpMngResources = nullptr;
    gKaRender.GetDevice()->WaitIdle();
    RenderTarget::Destroy(exterior);
    RenderTarget::Destroy(cockpit);
}

// The GPS map holder's target is scene 23's first target: a clear queued there reaches it, and
// its release takes the target back out of the scene and leaves nothing on the device.
TEST_F(MngManagersDeviceTest, TheGpsMapTargetIsSceneTwentyThreesFirstTarget)
{
    const uint32_t targetsBefore = RenderTarget::GetNumTargets();
    {
        HUDMapResources hud;
        ASSERT_TRUE(hud.Reload());
        RenderTarget** targets = GetManagerSceneTargets(HUDMapResources::kScene);
        ASSERT_NE(targets, nullptr);
        ASSERT_EQ(targets[0], hud.target);
        EXPECT_EQ(hud.target->GetWidth(), 256);
        EXPECT_EQ(hud.target->GetHeight(), 256);
        EXPECT_EQ(hud.target->GetRender2DB(), hud.bitmap.get());
        EXPECT_EQ(hud.bitmap->GetBitmap()->hashcode, ComputeNameKey("HUDMAP"));
        SceneViewport* viewport = GetManagerSceneViewport(HUDMapResources::kScene);
        ASSERT_NE(viewport, nullptr);
        viewport->clearColour = 0xFF00FF00u;
        viewport->clearFlags |= 1u;
        EnableManagerScene(HUDMapResources::kScene, true);
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        size_t notGreen = 0;
        for (uint32_t texel : ReadBack(hud.target))
            notGreen += texel != 0xFF00FF00u;
        EXPECT_EQ(notGreen, 0u);
        gKaRender.GetDevice()->WaitIdle();
        hud.Unload();
        EXPECT_EQ(targets[0], nullptr);
        EXPECT_FALSE(IsManagerSceneEnabled(HUDMapResources::kScene));
    }
    EXPECT_EQ(RenderTarget::GetNumTargets(), targetsBefore);
}

// The six managers through a whole life on the service's own table, a frame after each step.
TEST_F(MngManagersDeviceTest, AllSixManagersLiveThroughFramesOnTheServicesTable)
{
    MngShadow shadow;
    MngReflection reflection;
    MngEnvMap envMap;
    MngCamGPS gps;
    MngFontPlayers labels;
    MngNumber numbers;
    Manager* const managers[] = {&shadow, &reflection, &envMap, &gps, &labels, &numbers};
    for (Manager* manager : managers)
        EXPECT_TRUE(manager->Init(nullptr)) << manager->GetName();
    for (Manager* manager : managers)
        manager->Start();
    for (int frame = 0; frame < 2; ++frame) {
        for (Manager* manager : managers)
            manager->Update(0.016f, 0.016f * float(frame + 1));
        for (Manager* manager : managers)
            manager->Draw();
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    for (Manager* manager : managers)
        manager->Stop();
    for (Manager* manager : managers)
        manager->Release();
    for (uint32_t row : {24u, 25u, 26u, 27u, 39u})
        EXPECT_FALSE(render->GetScene(row)->IsEnabled()) << row;
    render->Draw(0.016f);
    EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    gKaRender.GetDevice()->WaitIdle();
}

} // namespace
