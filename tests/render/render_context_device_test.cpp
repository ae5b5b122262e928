// The render context on the real device (SwiftShader under Xvfb, validation layer on): a
// scene's clear and fog constants reach a triangle drawn through the state cache, and a
// scene's draw list reaches the screen through the render module's frame.

#include "render/render_context.h"

#include "core/logger.h"
#include "render/draw_list.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_hash_table.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/render_context_test_spirv.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/shader_table_writer.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Draws with a real Vulkan device and judges the result by pixels read back from a render target
// or by the captured log. The fixture brings up the system layer and then the render module, and
// takes them down in reverse; each test starts the device itself. Two tests step through a frame
// by hand: begin frame, current scene, begin scene, bind, draw, end scene, end frame, present,
// advance. The other gives a draw list to a scene and lets RenderFrame run the frame. The context,
// scene renderer and state cache are globals, so a test shuts down its scene and releases what it
// made while the device still lives.
class RenderContextDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here leaves SetUp at once and the test body is not run, but TearDown
        // still is; that is why module may still be null there.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        // The flag has to be set before a test calls StartDevice, because the layer is chosen when
        // the Vulkan instance is made.
        gVkEnableValidationLayer = true;
        ASSERT_EQ(gKaSys.Init(), 0);
        module = std::make_unique<testsupport::RenderModuleFixture>();
        // Pipelines are cached in this test's own folder, so a result does not depend on what an
        // earlier run left on disk.
        gKaRender.SetPipelineCacheFolder(dir / "cache");
    }
    void TearDown() override
    {
        // Goes before gKaSys.Shutdown, the reverse of SetUp. Resetting an empty pointer does
        // nothing, so a test may already have ended the module itself.
        module.reset();
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
        // Counted last, so that errors raised while the module and the system shut down fail the
        // test too.
        EXPECT_EQ(GetValidationErrorCount(), 0u);
    }

    testsupport::TempDir dir;
    // Held by pointer because it has to be built after gKaSys.Init and gone before
    // gKaSys.Shutdown, which a plain member could not do.
    std::unique_ptr<testsupport::RenderModuleFixture> module;
};

// Makes a device buffer and fills it through a lock of its whole size. The caller owns the result
// and gives it back with DestroyBuffer. The triangle passes the byte size of one element as
// format: 12 for a position of three floats, 2 for a 16-bit index.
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

// One indexed triangle over the centre of a target, away from its corners, its positions on
// stream 0 and read through the given layout.
DrawRecord ContextTriangleRecord(RenderDevice* device, const VertexElement* elements)
{
    // Nine floats are 36 bytes, three vertices at 12 bytes apiece. The arrays are just the source
    // of the copy; the record refers to the device buffers.
    static const float positions[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    static const uint16_t indices[3] = {0, 1, 2};
    DrawRecord triangle;
    triangle.numVertices = 3;
    // The buffers are created and filled right here, so the record is marked as uploaded already.
    triangle.uploaded = true;
    triangle.vertexBuffer = ContextDeviceBuffer(device, 1, positions, sizeof positions, 12);
    triangle.indexBuffer = ContextDeviceBuffer(device, 2, indices, sizeof indices, 2);
    // The record does not clean up after itself in these tests: the caller destroys both buffers
    // and this layout by hand once the device is idle.
    triangle.layout = device->CreateVertexLayout(elements, false);
    triangle.descriptors[0] = {0, 1, 0};
    triangle.vertexCount = 3;
    triangle.indexCount = 3;
    return triangle;
}

} // namespace

TEST_F(RenderContextDeviceTest, ASceneFogColourReachesThePixelShaderOfATriangle)
{
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    // The shaders below point at these reflections, so the reflections have to live as long as the
    // shaders do.
    ShaderReflection vsReflection, psReflection;
    ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kContextFogVertSpirv),
                                              sizeof kContextFogVertSpirv, &vsReflection));
    ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kContextFogFragSpirv),
                                              sizeof kContextFogFragSpirv, &psReflection));
    // A shader object built by hand on the stack, not one preloaded from the shader table. Binding
    // it makes its device module, which the test must therefore destroy itself.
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

    // The first field is the stream. The list is passed without a count, so it has to end with an
    // element of type kVertexTypeEnd.
    const VertexElement elements[] = {{0, 0, 0, 0, 0, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
    DrawRecord triangle = ContextTriangleRecord(device, elements);

    RenderTarget* target = RenderTarget::Create(64, 64, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    // The scene takes eight target slots; the seven not named here are null.
    RenderTarget* targets[8] = {target};
    SceneViewport viewport;
    // The colour word holds alpha in its top byte, then red, green and blue, so this is opaque
    // green and reads back as 0, 255, 0, 255.
    viewport.clearColour = 0xFF00FF00u;
    viewport.clearFlags = 1;
    RenderScene scene;
    scene.Init(nullptr, &viewport, targets, 0, "FOG", true, nullptr, nullptr);
    // Red and blue make magenta, which shares no colour channel with the green clear. A pixel
    // therefore shows plainly whether it came from the triangle or from the clear.
    scene.fogColour[0] = 1;
    scene.fogColour[2] = 1;
    scene.fogAmount = 0;

    // Anything but kFrameDraw means there is no frame to record into, so the test stops before the
    // scene calls.
    ASSERT_EQ(gpRenderContext->BeginFrame(), RenderContext::kFrameDraw);
    gSceneRenderer.SetCurrentScene(&scene);
    gpRenderContext->BeginScene(&scene);
    gpRenderContext->BindVertexShader(&vs);
    gpRenderContext->BindPixelShader(&ps);
    gStateCache.SetCullMode(1);
    // This draw has neither a world matrix nor an instance; both are passed as null.
    gpRenderContext->SetInstance(nullptr, nullptr);
    gpRenderContext->BindPrimitive(&triangle, nullptr);
    gpRenderContext->DrawPrimitive(&triangle);
    gpRenderContext->EndScene();
    gpRenderContext->EndFrame(true);
    gpRenderContext->Present();
    gpRenderContext->AdvanceFrame();
    // The draw was merely submitted so far. The pixels can be read once the device has finished
    // it.
    device->WaitIdle();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
    // Four bytes a pixel, row after row: pixel (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
    auto pixel = [&bytes](size_t x, size_t y) {
        const uint8_t* p = &bytes[(y * 64 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // The centre lies in the triangle and has the fog colour, while the corner, which the triangle
    // does not reach, keeps the clear colour.
    EXPECT_EQ(pixel(32, 32), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 255, 0, 255}));

    // The scene lives on the stack and the globals still refer to it and to the triangle's
    // buffers. They are detached first and the device is idle before anything is destroyed.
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

namespace {

// Copies SPIR-V words into the byte form that the table writer takes. The length is in bytes, not
// words, so callers pass sizeof of the array.
std::vector<uint8_t> ContextSpirvBytes(const uint32_t* words, size_t bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(words);
    return std::vector<uint8_t>(begin, begin + bytes);
}

} // namespace

TEST_F(RenderContextDeviceTest, ASceneDrawListOfOneQuadReachesItsTargetThroughTheFrame)
{
    // The fallback pairs of the shader table are the quad's shaders.
    const std::vector<uint8_t> vert = ContextSpirvBytes(kDrawListQuadVertSpirv, sizeof kDrawListQuadVertSpirv);
    const std::vector<uint8_t> frag = ContextSpirvBytes(kDrawListQuadFragSpirv, sizeof kDrawListQuadFragSpirv);
    std::vector<testsupport::ShaderTableModule> modules;
    // Three vertex hashcodes share one module, and likewise three pixel hashcodes below, so
    // whichever fallback pair the context picks draws the same quad.
    for (uint64_t h : {testsupport::kNoLayerVertexShader, testsupport::kOpaqueFallbackVertexShader,
                       testsupport::kDefaultVertexShader})
        modules.push_back({h, vert});
    for (uint64_t h : {testsupport::kNoLayerPixelShader, testsupport::kOpaqueFallbackPixelShader,
                       testsupport::kDefaultPixelShader})
        modules.push_back({h, frag});
    const std::vector<uint8_t> table = testsupport::WriteShaderTable(modules);
    dir.WriteFile("shader_cache.bin", table.data(), table.size());
    // Clearing drops what the cache holds from an earlier table. The new path has to be set before
    // StartDevice, since the fallback shaders are expected to be there right after it.
    GetShaderBinaryCache().Clear();
    GetShaderBinaryCache().SetTablePath(dir / "shader_cache.bin");

    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    EXPECT_TRUE(gpRenderContext->HasFallbackShaders());

    // A layerless material drawn from both sides.
    alignas(16) uint8_t image[2048] = {};
    // BuildInMemory constructs the material inside image, so the size is checked first; a larger
    // material would run past the array.
    ASSERT_LE(Render2DM::ComputeBuildSize(0, 0), sizeof image);
    Material* material = Render2DM::BuildInMemory(image, 0x5151, 0, 0, 0, 0);
    // Layer count and cull mode are set before RegisterMaterial, which sorts the material into its
    // bucket and picks its shaders. With no layers it gets the no-layer pair checked below.
    material->layerCount = 0;
    material->cullMode = 0;
    gpRenderContext->RegisterMaterial(material);
    EXPECT_EQ(material->bucketId, 8u); // "OPAQUE"
    EXPECT_EQ(material->vertexShaders[0]->hashcode, testsupport::kNoLayerVertexShader);
    EXPECT_EQ(material->pixelShaders[0]->hashcode, testsupport::kNoLayerPixelShader);

    RenderTarget* target = RenderTarget::Create(64, 64, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    RenderTarget* targets[8] = {target};
    SceneViewport viewport;
    viewport.clearColour = 0xFFFF0000u; // red
    viewport.clearFlags = 1;
    RenderScene scene;
    scene.Init(nullptr, &viewport, targets, 0, "QUAD", true, nullptr, nullptr);

    DrawList list;
    ASSERT_TRUE(list.Create(1, 4, 0, true, nullptr, "quad", false));
    // The list is reset, recorded and added to the scene again for each frame, so the pixels read
    // afterwards are those of a list that has been reused.
    for (int frame = 0; frame < 2; ++frame) {
        list.Reset();
        list.SetMaterial(material);
        // Set ahead of the vertices, and in a colour unlike the red clear.
        list.SetColor(0, 0xFF00FF00u);
        ASSERT_TRUE(list.Begin(4, 4));
        // The corners run in the zigzag order of a triangle strip. Taken as clip coordinates, -0.5
        // to 0.5 covers pixels 16 to 47 of the 64 on either axis.
        list.Vertex(-0.5f, -0.5f, 0.5f);
        list.Vertex(0.5f, -0.5f, 0.5f);
        list.Vertex(-0.5f, 0.5f, 0.5f);
        list.Vertex(0.5f, 0.5f, 0.5f);
        ASSERT_EQ(list.End(), 0);
        scene.AddDrawList(&list);
        // RenderFrame goes through the whole frame by itself; the test makes no context calls for
        // it.
        ASSERT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    }
    device->WaitIdle();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
    auto pixel = [&bytes](size_t x, size_t y) {
        const uint8_t* p = &bytes[(y * 64 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]}; // red, green, blue, alpha
    };
    // Green inside the quad, the red clear colour outside.
    EXPECT_EQ(pixel(32, 32), (std::vector<int>{0, 255, 0, 255}));
    // Column 20 and row 44 both lie between 16 and 47, near a corner of the quad. Column 61 is
    // past the edge although row 32 crosses the middle.
    EXPECT_EQ(pixel(20, 44), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(2, 2), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(61, 32), (std::vector<int>{255, 0, 0, 255}));

    device->WaitIdle();
    scene.Shutdown();
    list.Destroy();
    // The material's memory is the local array, so it must leave the context before the array goes
    // out of scope.
    gpRenderContext->UnregisterMaterial(material);
    RenderTarget::Destroy(target);
    // The module ends here and not in TearDown, so the shader cache is emptied after the render
    // module is gone.
    module.reset();
    GetShaderBinaryCache().Clear();
    // The cache outlives the test, so its usual path is put back; later tests would otherwise look
    // for a table in this test's folder.
    GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
}

// A primitive whose layout reads a stream it has no data for is refused before the device,
// whose draw would find the slot empty, with one warning for the primitive however many frames
// draw it. And a draw list's buffers leave the state cache with the list: a buffer made later
// at the same address would otherwise be taken as bound and never reach the device.
TEST_F(RenderContextDeviceTest, ADrawMissingAStreamIsRefusedOnceAndADestroyedListLeavesTheStateCache)
{
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    // Positions on stream 0 and normals on stream 1; the record has the positions only.
    const VertexElement elements[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 3, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
    DrawRecord triangle = ContextTriangleRecord(device, elements);

    RenderTarget* target = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    RenderTarget* targets[8] = {target};
    SceneViewport viewport;
    RenderScene scene;
    scene.Init(nullptr, &viewport, targets, 0, "STREAMS", true, nullptr, nullptr);
    testsupport::StderrLog log;
    // Two frames of two draws make four refused draws, which must still give one warning.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(gpRenderContext->BeginFrame(), RenderContext::kFrameDraw);
        gSceneRenderer.SetCurrentScene(&scene);
        gpRenderContext->BeginScene(&scene);
        gpRenderContext->SetInstance(nullptr, nullptr);
        for (int draw = 0; draw < 2; ++draw) {
            gpRenderContext->BindPrimitive(&triangle, nullptr);
            gpRenderContext->DrawPrimitive(&triangle);
        }
        gpRenderContext->EndScene();
        gpRenderContext->EndFrame(true);
        gpRenderContext->Present();
        gpRenderContext->AdvanceFrame();
    }
    device->WaitIdle();
    const std::string text = log.Stop();
    const std::string warning = "its vertex layout reads 2 stream(s), it has 1";
    // This check has to come first: if the warning were missing, find and rfind would both give
    // npos and the comparison below would pass.
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // The first and the last occurrence are at the same place, so there is exactly one.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    EXPECT_EQ(text.find("prepareDrawCall"), std::string::npos) << text;

    DrawList list;
    ASSERT_TRUE(list.Create(1, 4, 0, true, nullptr, "streams", false));
    ASSERT_TRUE(list.Begin(4, 4));
    // Bit 0 of v gives x and bit 1 gives y: (0, 0), (1, 0), (0, 1), (1, 1).
    for (int v = 0; v < 4; ++v)
        list.Vertex(float(v & 1), float(v >> 1), 0.5f);
    ASSERT_EQ(list.End(), 0);
    DrawRecord* record = list.GetDrawRecord(0);
    // Bound directly, without a draw, since what matters is that the state cache now holds the
    // list's buffer.
    gpRenderContext->BindPrimitive(record, nullptr);
    // Taken before the list is destroyed, because the record belongs to the list. Afterwards the
    // pointer is compared but not followed.
    const VulkanBuffer* listBuffer = record->vertexBuffer;
    ASSERT_EQ(gStateCache.GetStream(3).buffer, listBuffer); // positions, normals, colours, uvs
    list.Destroy();
    // One buffer feeds several streams, so the four slots are checked one by one; a single
    // leftover slot would be enough to skip a later bind.
    for (uint32_t stream = 0; stream < 4; ++stream)
        EXPECT_NE(gStateCache.GetStream(stream).buffer, listBuffer) << stream;

    scene.Shutdown();
    gSceneRenderer.ResetCurrentState();
    gStateCache.ApplyDefaults();
    device->WaitIdle();
    device->DestroyBuffer(triangle.vertexBuffer);
    device->DestroyBuffer(triangle.indexBuffer);
    device->DestroyVertexLayout(triangle.layout);
    RenderTarget::Destroy(target);
}
