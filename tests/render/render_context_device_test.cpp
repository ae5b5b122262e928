// The render context on the real device (SwiftShader under Xvfb, validation layer on): a
// scene's clear and fog constants reach a triangle drawn through the state cache.

#include "render/render_context.h"

#include "core/logger.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/render_context_test_spirv.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

class RenderContextDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        gVkEnableValidationLayer = true;
        ASSERT_EQ(gKaSys.Init(), 0);
        module = std::make_unique<testsupport::RenderModuleFixture>();
        gKaRender.SetPipelineCacheFolder(dir / "cache");
    }
    void TearDown() override
    {
        module.reset();
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
        EXPECT_EQ(GetValidationErrorCount(), 0u);
    }

    testsupport::TempDir dir;
    std::unique_ptr<testsupport::RenderModuleFixture> module;
};

VulkanBuffer* ContextDeviceBuffer(RenderDevice* device, uint32_t kind, const void* data, uint32_t size,
                                  uint32_t format)
{
    BufferDesc desc;
    desc.kind = kind;
    desc.size = size;
    desc.format = format;
    VulkanBuffer* buffer = device->CreateBuffer(desc);
    std::memcpy(device->LockBuffer(buffer, 0, size, false), data, size);
    device->UnlockBuffer(buffer);
    return buffer;
}

} // namespace

TEST_F(RenderContextDeviceTest, ASceneFogColourReachesThePixelShaderOfATriangle)
{
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    ShaderReflection vsReflection, psReflection;
    ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kContextFogVertSpirv),
                                              sizeof kContextFogVertSpirv, &vsReflection));
    ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kContextFogFragSpirv),
                                              sizeof kContextFogFragSpirv, &psReflection));
    VertexShader vs;
    vs.code = reinterpret_cast<const uint8_t*>(kContextFogVertSpirv);
    vs.codeSize = sizeof kContextFogVertSpirv;
    vs.reflection = &vsReflection;
    vs.hashcode = 0x1111;
    PixelShader ps;
    ps.code = reinterpret_cast<const uint8_t*>(kContextFogFragSpirv);
    ps.codeSize = sizeof kContextFogFragSpirv;
    ps.reflection = &psReflection;
    ps.hashcode = 0x2222;

    // One triangle over the centre of the target, away from its corners.
    const float positions[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    const uint16_t indices[3] = {0, 1, 2};
    const VertexElement elements[] = {{0, 0, 0, 0, 0, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
    DrawRecord triangle;
    triangle.numVertices = 3;
    triangle.uploaded = true;
    triangle.vertexBuffer = ContextDeviceBuffer(device, 1, positions, sizeof positions, 12);
    triangle.indexBuffer = ContextDeviceBuffer(device, 2, indices, sizeof indices, 2);
    triangle.layout = device->CreateVertexLayout(elements, false);
    triangle.descriptors[0] = {0, 1, 0};
    triangle.vertexCount = 3;
    triangle.indexCount = 3;

    RenderTarget* target = RenderTarget::Create(64, 64, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    RenderTarget* targets[8] = {target};
    SceneViewport viewport;
    viewport.clearColour = 0xFF00FF00u;
    viewport.clearFlags = 1;
    RenderScene scene;
    scene.Init(nullptr, &viewport, targets, 0, "FOG", true, nullptr, nullptr);
    scene.fogColour[0] = 1;
    scene.fogColour[2] = 1;
    scene.fogAmount = 0;

    ASSERT_EQ(gpRenderContext->BeginFrame(), RenderContext::kFrameDraw);
    gSceneRenderer.SetCurrentScene(&scene);
    gpRenderContext->BeginScene(&scene);
    gpRenderContext->BindVertexShader(&vs);
    gpRenderContext->BindPixelShader(&ps);
    gStateCache.SetCullMode(1);
    gpRenderContext->SetInstance(nullptr, nullptr);
    gpRenderContext->BindPrimitive(&triangle, nullptr);
    gpRenderContext->DrawPrimitive(&triangle);
    gpRenderContext->EndScene();
    gpRenderContext->EndFrame(true);
    gpRenderContext->Present();
    gpRenderContext->AdvanceFrame();
    device->WaitIdle();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
    auto pixel = [&bytes](size_t x, size_t y) {
        const uint8_t* p = &bytes[(y * 64 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(32, 32), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 255, 0, 255}));

    scene.Shutdown();
    gSceneRenderer.ResetCurrentState();
    gStateCache.ApplyDefaults();
    device->WaitIdle();
    device->DestroyBuffer(triangle.vertexBuffer);
    device->DestroyBuffer(triangle.indexBuffer);
    device->DestroyVertexLayout(triangle.layout);
    device->DestroyShader(vs.deviceShader);
    device->DestroyShader(ps.deviceShader);
    RenderTarget::Destroy(target);
}
