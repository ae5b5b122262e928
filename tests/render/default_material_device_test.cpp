// The default material of the program's own shader table on the real device (SwiftShader
// under Xvfb, validation layer on): a material whose permutation the table lacks falls back
// to it, and a textured 3DG triangle drawn through it shows the texel of its first slot times
// the vertex colour times the material's colour.
#include "render/render_context.h"

#include "render/draw_adapters.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "render/vulkan/render_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef RUVANE_REBUILT_SHADERS
namespace {

// Appends the raw bytes of one array, so three groups of calls lay the vertex stream out as whole
// blocks, not interleaved: 36 bytes of positions, 12 of colours, 24 of texture coordinates.
void DefaultMaterialAppend(std::vector<uint8_t>& bytes, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

} // namespace

TEST(DefaultMaterialOnDevice, ATexturedTriangleShowsItsTexelTimesTheVertexAndMaterialColours)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    // Raised before the device starts and lowered again on the last lines, so that later tests in
    // the process do not inherit it.
    gVkEnableValidationLayer = true;
    // The baseline: the test compares against this count, not against zero, so errors of earlier
    // tests in the same process are not charged to it.
    const uint32_t errorsBefore = GetValidationErrorCount();
    testsupport::TempDir dir;
    GetShaderBinaryCache().Clear();
    GetShaderBinaryCache().SetTablePath(RUVANE_REBUILT_SHADERS);
    {
        // The fixture lives in an inner block, so its teardown has run by the time the error count
        // is compared, and errors raised while shutting down count too.
        testsupport::RenderModuleFixture started;
        ASSERT_EQ(started.state, 0);
        gKaRender.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(gKaRender.StartDevice());
        RenderDevice* device = gKaRender.GetDevice();

        // A 2 x 2 bitmap (blue, green, red, alpha bytes) whose texel (1, 0) alone is lit.
        testsupport::Bitmap2DBSpec bitmapSpec;
        bitmapSpec.width = bitmapSpec.height = 2;
        bitmapSpec.loadFlags = 1;
        bitmapSpec.flags = 0x400;
        // 2 x 2 texels of 4 bytes make 16 bytes. Texel (1, 0) starts at byte (0 * 2 + 1) * 4 = 4,
        // where the copy below goes.
        bitmapSpec.pixels.assign(16, 0);
        const uint8_t texel[4] = {250, 100, 200, 255};
        std::memcpy(&bitmapSpec.pixels[4], texel, 4);
        std::vector<uint8_t> bitmapImage = testsupport::Write2DB(bitmapSpec);
        Render2DB bitmapFile;
        ASSERT_TRUE(bitmapFile.Load(bitmapImage.data(), bitmapImage.size()));

        // A one-slot material whose permutation the table does not hold, its colour halving red.
        alignas(16) uint8_t materialImage[2048] = {};
        // The material is built inside this fixed array, so the size it needs is checked before
        // anything is written. The array is local, hence the unregistering before the block ends.
        ASSERT_LE(Render2DM::ComputeBuildSize(0, 0), sizeof materialImage);
        Material* material = Render2DM::BuildInMemory(materialImage, 0x5151, 1, 0, 0, 0);
        material->cullMode = 0;
        // Only red is changed; the expected pixel relies on green and blue keeping a factor of 1.
        material->colours[0][0] = 0.5f;
        TextureSlotSet* set = material->GetLayer(0)->GetTextureSlot(0);
        ASSERT_NE(set, nullptr);
        // The slot names the bitmap by hashcode and also points at its section in the loaded file,
        // so the file must stay loaded for as long as the material is registered.
        set->slots[0].hashcode = bitmapFile.GetBitmap()->hashcode;
        set->slots[0].bitmap = bitmapFile.GetBitmapSection();
        // Only the registration is captured, since that is where the fallback is chosen and
        // reported.
        testsupport::StderrLog log;
        gpRenderContext->RegisterMaterial(material);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("default material will be used"), std::string::npos) << text;
        ASSERT_NE(material->pixelShaders[0], nullptr);
        ASSERT_NE(material->pixelShaders[0]->code, nullptr);
        // The code members are compared, not the shader objects: the material may hold an object
        // of its own and still run the default's code.
        EXPECT_EQ(material->pixelShaders[0]->code, gpRenderContext->GetDefaultPixelShader()->code);

        // The triangle over the target's centre: positions, a yellow vertex colour (a Direct3D
        // colour, blue byte first) and every texture coordinate on the centre of texel (1, 0).
        std::vector<uint8_t> vertices;
        // On the 64 x 64 target, x and y from -0.5 to 0.5 cover pixels 16 to 48, so pixel (32, 32)
        // lies inside the triangle and (2, 2) well outside.
        const float positions[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
        DefaultMaterialAppend(vertices, positions, sizeof positions);
        const uint8_t yellow[4] = {0, 255, 255, 255};
        for (int i = 0; i < 3; ++i)
            DefaultMaterialAppend(vertices, yellow, 4);
        // (1 + 0.5) / 2 = 0.75 and (0 + 0.5) / 2 = 0.25. With the same pair on all three vertices
        // the interpolated coordinate is constant, so no neighbouring black texel is blended in.
        const float uv[2] = {0.75f, 0.25f};
        for (int i = 0; i < 3; ++i)
            DefaultMaterialAppend(vertices, uv, sizeof uv);
        testsupport::Native3DGPrimitive prim;
        prim.vertexCount = 3;
        prim.indexCount = 3;
        prim.descriptors[0] = {1, 0};  // position, three floats
        prim.descriptors[2] = {1, 2};  // colour, four bytes
        prim.descriptors[4] = {1, 12}; // texture coordinate, two floats
        // Both numbers are positions in spec.streams below, where the indices come first and the
        // vertices second.
        prim.indexStream = 0;
        prim.vertexStream = 1;
        testsupport::Native3DGStream indices, vertexStream;
        indices.data = testsupport::IndexStreamData({0, 1, 2}, true);
        vertexStream.data = vertices;
        testsupport::Native3DGSpec spec;
        spec.streams = {indices, vertexStream};
        spec.geometries = {{0x52, testsupport::RenderTag("GEOM"), {prim}}};
        std::vector<uint8_t> geometryImage = testsupport::WriteNative3DG(spec).bytes;
        Render3DG geometryFile;
        ASSERT_TRUE(geometryFile.Load(geometryImage.data(), geometryImage.size()));
        // The geometry is found by the hashcode given in the spec; its first child section is the
        // one primitive, whose body is read in place from the loaded file.
        auto* primitive = reinterpret_cast<Primitive*>(geometryFile.FindGeometry(0x52)->FirstChild()->Body());
        DrawRecord* record = GetPrimitiveDrawRecord(primitive);
        ASSERT_NE(record, nullptr);

        RenderTarget* target = RenderTarget::Create(64, 64, 3, 0, RenderTarget::kNoDepth);
        ASSERT_NE(target, nullptr);
        // The remaining seven entries are null, so the scene draws into one target only.
        RenderTarget* targets[8] = {target};
        SceneViewport viewport;
        viewport.clearColour = 0xFF000000u; // black
        viewport.clearFlags = 1;
        RenderScene scene;
        scene.Init(nullptr, &viewport, targets, 0, "DEFAULT", true, nullptr, nullptr);

        ASSERT_EQ(gpRenderContext->BeginFrame(), RenderContext::kFrameDraw);
        gSceneRenderer.SetCurrentScene(&scene);
        gpRenderContext->BeginScene(&scene);
        // No camera: the positions are clip-space positions.
        gpRenderContext->SetViewMatrix(Matrix44());
        gpRenderContext->SetProjectionMatrix(Matrix44());
        gSceneRenderer.ResetMaterial();
        ASSERT_TRUE(gpRenderContext->ApplyMaterial(material));
        gSceneRenderer.SetMaterial(material);
        gpRenderContext->SetInstance(nullptr, nullptr);
        gpRenderContext->BindPrimitive(record, nullptr);
        gpRenderContext->DrawPrimitive(record);
        gpRenderContext->EndScene();
        gpRenderContext->EndFrame(true);
        gpRenderContext->Present();
        gpRenderContext->AdvanceFrame();
        // The device must have finished the frame before its pixels are read back.
        device->WaitIdle();

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
        // Four bytes per pixel without row padding, which the offset arithmetic in the lambda
        // below depends on.
        ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
        // The target's own bytes: blue, green, red, alpha.
        auto pixel = [&bytes](size_t x, size_t y) {
            // Rows follow one another: pixel (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
            const uint8_t* p = &bytes[(y * 64 + x) * 4];
            return std::vector<int>{p[2], p[1], p[0], p[3]}; // red, green, blue, alpha
        };
        // Texel (200, 100, 250) times yellow times (0.5, 1, 1): (100, 100, 0).
        const std::vector<int> centre = pixel(32, 32);
        // Red is 200 * 1 * 0.5 = 100 and green 100 * 1 * 1 = 100, with one step allowed for
        // rounding. Blue is multiplied by the vertex colour's 0, so it must be exact.
        EXPECT_NEAR(centre[0], 100, 1);
        EXPECT_NEAR(centre[1], 100, 1);
        EXPECT_EQ(centre[2], 0);
        EXPECT_EQ(centre[3], 255);
        // Outside the triangle the clear colour must remain, which shows that the draw did not
        // simply fill the target.
        EXPECT_EQ(pixel(2, 2), (std::vector<int>{0, 0, 0, 255}));

        device->WaitIdle();
        scene.Shutdown();
        gSceneRenderer.ResetMaterial();
        gSceneRenderer.ResetCurrentState();
        gStateCache.ApplyDefaults();
        // The material goes before the bitmap file, because its slot still points into that file.
        gpRenderContext->UnregisterMaterial(material);
        geometryFile.Unload();
        bitmapFile.Unload();
        RenderTarget::Destroy(target);
        // One more frame and wait follow the releases, so errors they provoke still reach the
        // count compared below.
        gKaRender.RenderFrame(true);
        device->WaitIdle();
    }
    // Puts back the process-wide shader table path and pipeline cache folder for the tests that
    // follow.
    GetShaderBinaryCache().Clear();
    GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
    gKaRender.SetPipelineCacheFolder(std::string());
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    gVkEnableValidationLayer = false;
    gKaSys.Shutdown();
}
#endif
