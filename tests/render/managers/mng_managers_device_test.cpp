// The shadow and reflection managers on the real device (SwiftShader under Xvfb, validation
// layer on): the shadow scenes clear the exterior map white, reflection's start turns the
// scene target's clear white, and release switches the scenes off without a validation error.
// The scene table is the stand-in's, whose shadow and occlusion scenes run in the frame graph.

#include "render/mng_reflection.h"
#include "render/mng_shadow.h"

#include "render/ka_render.h"
#include "render/render_target.h"
#include "render/vulkan/render_device.h"
#include "support/fake_scene_table.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"
#include "world/gs_mng_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

class MngManagersDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        gVkEnableValidationLayer = true;
        ASSERT_EQ(gKaSys.Init(), 0);
        module = std::make_unique<testsupport::RenderModuleFixture>();
        gKaRender.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(gKaRender.StartDevice());
        shaders = std::make_unique<testsupport::ShaderTableFixture>();
        table = std::make_unique<testsupport::FakeSceneTable>();
        for (uint32_t row : {kSceneShadowClear, kSceneShadow, kSceneOcclusion})
            gFrameGraph.AddScene(&table->Scene(row), true);
    }
    void TearDown() override
    {
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        if (table)
            for (uint32_t row : {kSceneShadowClear, kSceneShadow, kSceneOcclusion})
                gFrameGraph.RemoveScene(&table->Scene(row));
        table.reset();
        shaders.reset();
        module.reset();
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
        EXPECT_EQ(GetValidationErrorCount(), 0u);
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

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::RenderModuleFixture> module;
    std::unique_ptr<testsupport::ShaderTableFixture> shaders;
    std::unique_ptr<testsupport::FakeSceneTable> table;
};

TEST_F(MngManagersDeviceTest, TheShadowScenesClearTheExteriorMapAndReflectionWhitensTheSceneTarget)
{
    RenderTarget* exterior = RenderTarget::Create(64, 32, 3, 0, RenderTarget::kNoDepth);
    RenderTarget* cockpit = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
    RenderTarget* sceneTarget = RenderTarget::Create(32, 32, 3, 0, 0);
    ASSERT_TRUE(exterior && cockpit && sceneTarget);
    GSMngResources resources;
    resources.shadow = {exterior, 64, 32, cockpit, 16, 16};
    gpMngResources = &resources;
    table->Access().rows[kSceneOcclusion].targets[0] = sceneTarget;
    table->Scene(kSceneOcclusion).SetEnabled(true);
    table->Viewport(6).clearFlags = 6; // depth and stencil only, until reflection starts

    {
        MngShadow shadow;
        MngReflection reflection;
        ASSERT_TRUE(shadow.Init(nullptr));
        ASSERT_TRUE(reflection.Init(nullptr));
        for (uint32_t row = kSceneShadowClear; row <= kSceneCockpitShadow; ++row)
            EXPECT_TRUE(table->Scene(row).IsEnabled()) << row;
        const SceneViewport& viewport = *table->Access().rows[kSceneShadow].viewport;
        EXPECT_FLOAT_EQ(viewport.x, 1.0f / 64);
        EXPECT_FLOAT_EQ(viewport.height, 1.0f - 2.0f / 32);

        reflection.Start();
        shadow.Start();
        shadow.Update(0.016f, 0.0f);
        shadow.PostUpdate();
        reflection.PostUpdate();
        gKaRender.RenderFrame(true);

        for (uint32_t texel : ReadBack(exterior))
            ASSERT_EQ(texel, 0xFFFFFFFFu);
        for (uint32_t texel : ReadBack(sceneTarget))
            ASSERT_EQ(texel, 0xFFFFFFFFu);

        reflection.Stop();
        EXPECT_EQ(table->Viewport(6).clearFlags, 6u);
        shadow.Release();
        reflection.Release();
        for (uint32_t row : {24u, 25u, 26u, 27u, 39u})
            EXPECT_FALSE(table->Scene(row).IsEnabled()) << row;
        gKaRender.RenderFrame(true);
    }
    gpMngResources = nullptr;
    gKaRender.GetDevice()->WaitIdle();
    RenderTarget::Destroy(exterior);
    RenderTarget::Destroy(cockpit);
    RenderTarget::Destroy(sceneTarget);
}

} // namespace
