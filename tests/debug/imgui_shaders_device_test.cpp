// The debug windows' shader pair from the packed sample table, drawn on a real Vulkan driver
// (SwiftShader under Xvfb in the test run) with the validation layer: ImGui's interleaved
// 20-byte vertices, its colour bytes, its texture and the service's projection, read back
// from a render target.
#include "debug/gs_imgui.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/sampler_heap_manager.h"
#include "render/vulkan/vertex_layout.h"
#include "support/temp_dir.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef RUVANE_SAMPLE_SHADER_CACHE

namespace {

constexpr uint64_t kImguiDeviceVertexHash = 0xF123445D9D1D1FE4ull;
constexpr uint64_t kImguiDevicePixelHash = 0x71BB13AEB23095F9ull;
constexpr uint32_t kImguiDeviceSize = 16;

// ImGui's vertex: position, texture coordinate, colour bytes red, green, blue, alpha.
struct ImguiDeviceVertex {
    float x, y, u, v;
    uint32_t colour;
};
static_assert(sizeof(ImguiDeviceVertex) == 20);

// A bitmap record followed by its pixels, as a runtime 2DB holds ImGui's textures.
struct ImguiDeviceBitmap {
    std::vector<uint64_t> storage;
    Bitmap* bitmap = nullptr;
    ImguiDeviceBitmap(uint32_t width, uint32_t height)
    {
        Bitmap header{};
        header.hashcode = 0x494D4755; // "IMGU"
        header.width = uint16_t(width);
        header.height = uint16_t(height);
        header.depth = 1;
        header.mipCount = 1;
        header.format = 62; // RGBA32
        header.flags = kBitmapUploadOnCreate;
        storage.assign((sizeof(Bitmap) + header.GetPixelSize() + 7) / 8 + 1, 0);
        bitmap = reinterpret_cast<Bitmap*>(storage.data());
        *bitmap = header;
    }
    uint8_t* Texel(uint32_t x, uint32_t y)
    {
        return reinterpret_cast<uint8_t*>(bitmap + 1) + (y * bitmap->width + x) * 4;
    }
};

} // namespace

TEST(ImguiShadersDeviceTest, TheColourTimesTheTextureLandsWhereImguiPutIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the device tests need a display (./test starts Xvfb)";
    gVkEnableValidationLayer = true;
    const uint32_t errorsBefore = GetValidationErrorCount();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("Ruvane imgui shaders", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320,
                                          240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    ShaderBinaryCache& cache = GetShaderBinaryCache();
    cache.Clear();
    cache.SetTablePath(RUVANE_SAMPLE_SHADER_CACHE);
    ShaderDescriptor vsRow, psRow;
    vsRow.hashcode = kImguiDeviceVertexHash;
    vsRow.stage = 1;
    psRow.hashcode = kImguiDevicePixelHash;
    psRow.stage = 0;
    const ShaderModuleRef vsModule = cache.GetShader(vsRow);
    const ShaderModuleRef psModule = cache.GetShader(psRow);
    ASSERT_NE(vsModule.code, nullptr);
    ASSERT_NE(psModule.code, nullptr);

    testsupport::TempDir dir;
    auto device = std::make_unique<RenderDevice>();
    device->SetWindow(window);
    device->SetPipelineCacheFolder(dir.Path().string());
    device->SetSeedLibraryFolder(dir / "no_seed");
    device->Init();
    ASSERT_TRUE(device->InitFormatCaps());
    VulkanShader* vs = device->CreateShader(vsModule.size, vsModule.code, cache.GetReflection(vsRow), vsRow.hashcode);
    VulkanShader* ps = device->CreateShader(psModule.size, psModule.code, cache.GetReflection(psRow), psRow.hashcode);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    // The ImGui list's two streams: four floats (position and texture coordinate) and the
    // colour, both over one buffer; the packed layout steps each by the whole 20 bytes.
    const VertexElement elements[] = {{0, 0, 7, 0, 0, 0}, {1, 0, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
    VertexLayout* layout = device->CreateVertexLayout(elements, true);
    ASSERT_NE(layout, nullptr);

    // The top left quarter in red over a white texel, the right half in white over a green
    // texel (ImGui's y runs down).
    const float s = float(kImguiDeviceSize);
    const ImguiDeviceVertex vertices[8] = {
        {0, 0, 0.25f, 0.25f, 0xFF0000FFu},         {s / 2, 0, 0.25f, 0.25f, 0xFF0000FFu},
        {s / 2, s / 2, 0.25f, 0.25f, 0xFF0000FFu}, {0, s / 2, 0.25f, 0.25f, 0xFF0000FFu},
        {s / 2, 0, 0.75f, 0.25f, 0xFFFFFFFFu}, {s, 0, 0.75f, 0.25f, 0xFFFFFFFFu},
        {s, s, 0.75f, 0.25f, 0xFFFFFFFFu},     {s / 2, s, 0.75f, 0.25f, 0xFFFFFFFFu},
    };
    BufferDesc desc;
    desc.kind = 1;
    desc.size = sizeof vertices;
    desc.format = sizeof(ImguiDeviceVertex);
    VulkanBuffer* vertexBuffer = device->CreateBuffer(desc);
    std::memcpy(device->LockBuffer(vertexBuffer, 0, sizeof vertices, false), vertices, sizeof vertices);
    device->UnlockBuffer(vertexBuffer);
    const uint16_t indices[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    desc.kind = 2;
    desc.size = sizeof indices;
    desc.format = 2;
    VulkanBuffer* indexBuffer = device->CreateBuffer(desc);
    std::memcpy(device->LockBuffer(indexBuffer, 0, sizeof indices, false), indices, sizeof indices);
    device->UnlockBuffer(indexBuffer);

    ImguiDeviceBitmap atlas(2, 2);
    const uint8_t white[4] = {255, 255, 255, 255}, green[4] = {0, 255, 0, 255};
    std::memcpy(atlas.Texel(0, 0), white, 4);
    std::memcpy(atlas.Texel(1, 0), green, 4);
    VulkanTexture* texture = device->CreateTexture(atlas.bitmap);
    ASSERT_NE(texture, nullptr);
    atlas.bitmap->SetTexture(texture);
    EXPECT_TRUE(device->UploadTexture(atlas.bitmap));
    VulkanTexture* target = device->CreateTargetImage(kImguiDeviceSize, kImguiDeviceSize, 3, 0);
    ASSERT_NE(target, nullptr);

    // The ImGui service's projection of a frame on a display of the target's size.
    gImguiIniFileName = nullptr;
    GSImgui imgui;
    ASSERT_TRUE(imgui.Init(nullptr));
    ImDrawData frame;
    frame.Valid = true;
    frame.DisplaySize = ImVec2(s, s);
    frame.FramebufferScale = ImVec2(1, 1);
    imgui.RenderDrawData(&frame);
    const Matrix44 projection = imgui.GetProjectionMatrix();
    imgui.Release();
    gImguiIniFileName = "imgui.ini";
    SamplerKey nearest;
    const uint8_t key[8] = {2, 2, 2, 1, 1, 1, 0, 0};
    std::memcpy(nearest.bytes, key, sizeof key);
    device->BeginFrame();
    device->SetRenderTarget(target, 0);
    device->Clear(0xFF000000u, 1.0f, 0, true, false, false);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexLayout(layout);
    device->SetVertexBuffer(vertexBuffer, 0, sizeof(ImguiDeviceVertex), 0);
    device->SetVertexBuffer(vertexBuffer, 1, sizeof(ImguiDeviceVertex), 16);
    device->SetIndexBuffer(indexBuffer);
    device->SetCullMode(3);
    // Transposed into registers c8 to c11, as the render core sends a world-view-projection.
    Matrix44 transposed;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            (&transposed.row[r].x)[c] = (&projection.row[c].x)[r];
    device->SetShaderConstants(eShaderType::ST_Vertex, transposed.Data(), 8, 4);
    device->BindTexture(texture, 0);
    device->SetSampler(nearest, 0);
    device->DrawIndexedPrimitive(3, 0, 0, 8, 0, 4);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target, bytes));
    ASSERT_EQ(bytes.size(), size_t(kImguiDeviceSize) * kImguiDeviceSize * 4);
    // The target stores blue, green, red, alpha.
    const auto pixel = [&bytes](uint32_t x, uint32_t y) {
        const uint8_t* p = &bytes[(size_t(y) * kImguiDeviceSize + x) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]) | uint32_t(p[3]) << 24;
    };
    // The target's rows run down from the top, as ImGui's do.
    for (uint32_t y : {1u, 6u})
        EXPECT_EQ(pixel(2, y), 0xFFFF0000u) << y; // red times white
    for (uint32_t y : {9u, 14u})
        EXPECT_EQ(pixel(2, y), 0xFF000000u) << y; // cleared
    for (uint32_t y : {1u, 8u, 14u})
        EXPECT_EQ(pixel(13, y), 0xFF00FF00u) << y; // white times green

    device->WaitIdle();
    device->DestroyTexture(target);
    device->DestroyTexture(texture);
    device->DestroyBuffer(vertexBuffer);
    device->DestroyBuffer(indexBuffer);
    device->DestroyVertexLayout(layout);
    device->DestroyShader(vs);
    device->DestroyShader(ps);
    device.reset();
    cache.Clear();
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    SDL_DestroyWindow(window);
    SDL_Quit();
    gVkEnableValidationLayer = false;
}

#endif
