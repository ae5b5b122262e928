// The draw path on a real Vulkan driver (SwiftShader under Xvfb in the test run), with the
// validation layer on: triangles drawn through DrawIndexedPrimitive and read back, clears
// folded into render passes, batching, the present pass, and pipelines found again from
// the library and cache files of an earlier run.

#include "core/logger.h"
#include "platform/debugger.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/vulkan/draw_test_spirv.h"
#include "render/vulkan/format_tables.h"
#include "render/vulkan/render_device.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kVertexHash = 0x23517CB89E00E4FEull;
constexpr uint64_t kPixelHash = 0xA3C92B4BB12D6EE3ull;
constexpr uint32_t kRed = 0xFFFF2010u;  // D3D colour: alpha, red, green, blue
constexpr uint32_t kClear = 0xFFFF0000u;       // clear colours name red in the low byte: blue
constexpr uint32_t kClearStored = 0xFF0000FFu; // the same blue as a vertex colour

struct Vertex {
    float x, y, z;
    uint32_t colour;
};

// Destroys what a draw-path device was given to draw with, then the device.
void StopDrawPathDevice(std::unique_ptr<RenderDevice>& device, VulkanShader*& vs, VulkanShader*& ps,
                        VertexLayout*& layout, VulkanBuffer*& vertexBuffer, VulkanBuffer*& indexBuffer,
                        VulkanTexture*& target)
{
    if (!device)
        return;
    device->WaitIdle();
    device->DestroyBuffer(vertexBuffer);
    device->DestroyBuffer(indexBuffer);
    device->DestroyVertexLayout(layout);
    device->DestroyShader(vs);
    device->DestroyShader(ps);
    if (target)
        device->DestroyTexture(target);
    vs = ps = nullptr;
    layout = nullptr;
    vertexBuffer = indexBuffer = nullptr;
    target = nullptr;
    device.reset();
}

class DrawPathTest : public testing::Test {
protected:
    void SetUp() override
    {
        gVkEnableValidationLayer = true;
        errorsBefore = GetValidationErrorCount();
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("Ruvane draw test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240,
                                  SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        vsReflection = ShaderReflection{};
        psReflection = ShaderReflection{};
        ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kDrawTestVertSpirv),
                                                  sizeof kDrawTestVertSpirv, &vsReflection));
        ASSERT_TRUE(ShaderBinaryCache::ParseSpirv(reinterpret_cast<const uint8_t*>(kDrawTestFragSpirv),
                                                  sizeof kDrawTestFragSpirv, &psReflection));
    }

    void TearDown() override
    {
        Stop();
        gNoDrawBatching = false;
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        GetShaderBinaryCache().Clear();
    }

    void Start(const std::string& cacheFolder = "")
    {
        device = std::make_unique<RenderDevice>();
        device->SetWindow(window);
        device->SetPipelineCacheFolder(cacheFolder);
        device->SetSeedLibraryFolder(dir / "no_seed");
        device->Init();
        device->InitFormatCaps();
        vs = device->CreateShader(sizeof kDrawTestVertSpirv, kDrawTestVertSpirv, &vsReflection, kVertexHash);
        ps = device->CreateShader(sizeof kDrawTestFragSpirv, kDrawTestFragSpirv, &psReflection, kPixelHash);
        ASSERT_NE(vs, nullptr);
        ASSERT_NE(ps, nullptr);
        const VertexElement elements[] = {{0, 0, 0, 0, 0, 0}, {0, 12, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
        layout = device->CreateVertexLayout(elements, false);
        // A triangle over the lower left half of the target (y up), and a full-screen one.
        const Vertex vertices[6] = {{-1, -1, 0, kRed}, {1, -1, 0, kRed},  {-1, 1, 0, kRed},
                                    {-1, -1, 0, kRed}, {3, -1, 0, kRed},  {-1, 3, 0, kRed}};
        BufferDesc desc;
        desc.kind = 1;
        desc.size = sizeof vertices;
        desc.format = sizeof(Vertex);
        vertexBuffer = device->CreateBuffer(desc);
        std::memcpy(device->LockBuffer(vertexBuffer, 0, sizeof vertices, false), vertices, sizeof vertices);
        device->UnlockBuffer(vertexBuffer);
        const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
        desc.kind = 2;
        desc.size = sizeof indices;
        desc.format = 2;
        indexBuffer = device->CreateBuffer(desc);
        std::memcpy(device->LockBuffer(indexBuffer, 0, sizeof indices, false), indices, sizeof indices);
        device->UnlockBuffer(indexBuffer);
        target = device->CreateTargetImage(16, 16, 3, 0);
        ASSERT_NE(target, nullptr);
    }

    void Stop() { StopDrawPathDevice(device, vs, ps, layout, vertexBuffer, indexBuffer, target); }

    void BindDrawState()
    {
        device->SetRenderTarget(target, 0);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetVertexLayout(layout);
        device->SetVertexBuffer(vertexBuffer, 0, sizeof(Vertex), 0);
        device->SetIndexBuffer(indexBuffer);
        device->SetCullMode(3);
    }

    void EndFrame()
    {
        device->EndFrame();
        device->AdvanceFrame();
        device->WaitIdle();
    }

    std::vector<uint8_t> ReadTarget()
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(device->ReadRenderTargetPixels(target, bytes));
        return bytes;
    }

    static void ExpectPixel(const std::vector<uint8_t>& bytes, uint32_t x, uint32_t y, uint32_t colour)
    {
        const uint8_t* p = &bytes[(size_t(y) * 16 + x) * 4]; // stored blue, green, red, alpha
        EXPECT_EQ(p[0], colour & 0xFF) << x << "," << y;
        EXPECT_EQ(p[1], (colour >> 8) & 0xFF) << x << "," << y;
        EXPECT_EQ(p[2], (colour >> 16) & 0xFF) << x << "," << y;
        EXPECT_EQ(p[3], colour >> 24) << x << "," << y;
    }

    testsupport::TempDir dir;
    uint32_t errorsBefore = 0;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderDevice> device;
    // The shaders keep pointers to their reflection, which outlives a shared device's tests.
    static inline ShaderReflection vsReflection, psReflection;
    VulkanShader* vs = nullptr;
    VulkanShader* ps = nullptr;
    VertexLayout* layout = nullptr;
    VulkanBuffer* vertexBuffer = nullptr;
    VulkanBuffer* indexBuffer = nullptr;
    VulkanTexture* target = nullptr;
};

// Draws that need no device of their own share one device, which the first of them brings
// up: on the software driver with the validation layer a bring-up takes seconds. They read
// no switch of the bring-up, no count of what the device has made since it started, and
// leave no render state changed (the device keeps such states, the colour write mask for
// one, from frame to frame). Each test hands the device back idle, with nothing of its own
// left allocated.
class SharedDrawPathTest : public DrawPathTest {
protected:
    struct KeptDrawPathDevice {
        SDL_Window* window = nullptr;
        std::unique_ptr<RenderDevice> device;
        VulkanShader* vs = nullptr;
        VulkanShader* ps = nullptr;
        VertexLayout* layout = nullptr;
        VulkanBuffer* vertexBuffer = nullptr;
        VulkanBuffer* indexBuffer = nullptr;
        VulkanTexture* target = nullptr;
    };

    static void TearDownTestSuite()
    {
        if (!kept)
            return;
        const uint32_t errors = GetValidationErrorCount();
        StopDrawPathDevice(kept->device, kept->vs, kept->ps, kept->layout, kept->vertexBuffer, kept->indexBuffer,
                           kept->target);
        EXPECT_EQ(GetValidationErrorCount(), errors) << "the shared device shut down with objects alive";
        if (kept->window)
            SDL_DestroyWindow(kept->window);
        delete kept;
        kept = nullptr;
        SDL_Quit();
    }

    void SetUp() override
    {
        if (kept) {
            window = kept->window;
            device = std::move(kept->device);
            vs = kept->vs;
            ps = kept->ps;
            layout = kept->layout;
            vertexBuffer = kept->vertexBuffer;
            indexBuffer = kept->indexBuffer;
            target = kept->target;
            delete kept;
            kept = nullptr;
        } else {
            DrawPathTest::SetUp();
            if (HasFatalFailure())
                return;
            Start();
            if (HasFatalFailure())
                return;
        }
        errorsBefore = GetValidationErrorCount();
        allocationsBefore = device->GetAllocator().GetStatistics();
        draws = device->GetDrawStatistics();
    }

    void TearDown() override
    {
        if (!device || !target) { // the bring-up failed: nothing to share
            DrawPathTest::TearDown();
            return;
        }
        device->WaitIdle();
        const AllocatorStatistics after = device->GetAllocator().GetStatistics();
        EXPECT_EQ(after.allocationCount, allocationsBefore.allocationCount) << "the test left memory allocated";
        EXPECT_EQ(after.usedBytes, allocationsBefore.usedBytes) << "the test left memory allocated";
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
        GetShaderBinaryCache().Clear();
        kept = new KeptDrawPathDevice{window, std::move(device), vs, ps, layout, vertexBuffer, indexBuffer, target};
        window = nullptr;
        vs = ps = nullptr;
        layout = nullptr;
        vertexBuffer = indexBuffer = nullptr;
        target = nullptr;
    }

    // The indexed draws recorded since the test (or the last call) began.
    uint64_t NewIndexedDraws()
    {
        const uint64_t count = device->GetDrawStatistics().indexedDraws - draws.indexedDraws;
        draws = device->GetDrawStatistics();
        return count;
    }

    static inline KeptDrawPathDevice* kept = nullptr;
    AllocatorStatistics allocationsBefore;
    RenderDevice::DrawStatistics draws;
};

} // namespace

TEST_F(DrawPathTest, ClearThenTriangleIsOneRenderPassWithALoadOpClear)
{
    Start();
    device->BeginFrame();
    BindDrawState();
    device->Clear(kClear, 1.0f, 0, true, false, false);
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EXPECT_FALSE(device->HasPendingClear());
    const RenderDevice::DrawStatistics stats = device->GetDrawStatistics();
    EndFrame();
    EXPECT_EQ(stats.renderPassesBegun, 1u);
    EXPECT_EQ(stats.clearLoadPasses, 1u); // the clear rode on the pass's load operation
    EXPECT_EQ(device->GetDrawStatistics().indexedDraws, 1u);

    const std::vector<uint8_t> bytes = ReadTarget();
    ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
    ExpectPixel(bytes, 1, 14, kRed);   // lower left: inside the triangle
    ExpectPixel(bytes, 5, 9, kRed);
    ExpectPixel(bytes, 14, 1, kClearStored); // upper right: cleared only
    ExpectPixel(bytes, 10, 8, kClearStored);
    EXPECT_EQ(device->GetPsoFactory().GetPipelineCount(), 1u);

    // The next frames start from the default state: the same draw state is bound again.
    for (int frame = 0; frame < 3; ++frame) {
        device->BeginFrame();
        BindDrawState();
        device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
        EndFrame();
    }
    EXPECT_EQ(device->GetDrawStatistics().indexedDraws, 4u);
    EXPECT_EQ(device->GetPsoFactory().GetPipelineCount(), 1u);
}

TEST_F(DrawPathTest, TenDrawsOfOneMeshBecomeOneInstancedDrawUnlessBatchingIsOff)
{
    for (bool batching : {true, false}) {
        gNoDrawBatching = !batching;
        Start();
        device->BeginFrame();
        BindDrawState();
        const float zero[4] = {};
        for (int draw = 0; draw < 10; ++draw) {
            const float perDraw[4] = {float(draw), 0, 0, 0};
            device->SetShaderConstants(eShaderType::ST_Vertex, perDraw, 8, 1); // the per-draw block
            device->SetShaderConstants(eShaderType::ST_Vertex, zero, 0, 1);
            device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
        }
        EndFrame();
        const RenderDevice::DrawStatistics& stats = device->GetDrawStatistics();
        if (batching) {
            EXPECT_EQ(stats.indexedDraws, 1u);
            EXPECT_EQ(stats.lastIndexed.instanceCount, 10u);
            EXPECT_EQ(stats.lastIndexed.firstInstance, 0u);
        } else {
            EXPECT_EQ(stats.indexedDraws, 10u);
            EXPECT_EQ(stats.lastIndexed.instanceCount, 1u);
            EXPECT_EQ(stats.lastIndexed.firstInstance, 9u); // the draw index of the last draw
        }
        ExpectPixel(ReadTarget(), 1, 14, kRed);
        Stop();
    }
    gNoDrawBatching = false;
}

TEST_F(DrawPathTest, AChangeBetweenSameMeshDrawsEndsTheBatch)
{
    const std::function<void(RenderDevice&)> changes[] = {
        [](RenderDevice& d) { d.SetDrawTag(0x54534E49u); },             // draw constants pushed again
        [](RenderDevice& d) { d.SetColorWriteMask(true, true, true, false); }, // another pipeline
        [](RenderDevice& d) { d.SetStencilRef(3); },                    // stencil values recorded
    };
    for (size_t c = 0; c < std::size(changes); ++c) { // each from a new device's default state
        SCOPED_TRACE(c);
        Start();
        device->BeginFrame();
        BindDrawState();
        const float zero[4] = {};
        for (int draw = 0; draw < 4; ++draw) {
            if (draw == 2)
                changes[c](*device);
            const float perDraw[4] = {float(draw), 0, 0, 0};
            device->SetShaderConstants(eShaderType::ST_Vertex, perDraw, 8, 1);
            device->SetShaderConstants(eShaderType::ST_Vertex, zero, 0, 1);
            device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
        }
        EndFrame();
        const RenderDevice::DrawStatistics& stats = device->GetDrawStatistics();
        EXPECT_EQ(stats.indexedDraws, 2u);
        EXPECT_EQ(stats.lastIndexed.instanceCount, 2u);
        ExpectPixel(ReadTarget(), 1, 14, kRed);
        Stop();
    }
}

TEST_F(SharedDrawPathTest, AFoldedClearWaitsForThePassWhileTheTargetsChangeLayout)
{
    // The depth target is still in its attachment layout from the last frame while the
    // colour target has to change layout first. That change must not run the pending clear
    // as an image clear: the clear would leave the depth target in GENERAL under a pass that
    // expects the attachment layout, and the next frame's barrier would start from the
    // wrong one (the validation layer reports both).
    VulkanTexture* depth = device->CreateTargetImage(16, 16, kTargetFormatD24S8, 0);
    ASSERT_NE(depth, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        device->BeginFrame();
        // An image clear leaves the colour target in GENERAL.
        device->ClearRenderTarget(target, 0xFF00FF00u, nullptr);
        BindDrawState();
        device->SetDepthStencilTarget(depth);
        device->Clear(kClear, 1.0f, 0, true, true, true);
        device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
        EndFrame();
        const std::vector<uint8_t> bytes = ReadTarget();
        ASSERT_EQ(bytes.size(), 16u * 16u * 4u);
        ExpectPixel(bytes, 1, 14, kRed);
        ExpectPixel(bytes, 14, 1, kClearStored);
    }
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    device->SetDepthStencilTarget(nullptr);
    device->WaitIdle();
    device->DestroyTexture(depth);
}

TEST_F(SharedDrawPathTest, DebugLabelsCloseTheBatchAndUnclosedRegionsEndWithTheFrame)
{
    device->BeginFrame();
    BindDrawState();
    device->BeginDebugLabel("first");
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    device->EndDebugLabel();
    device->EndDebugLabel(); // nothing open: dropped
    device->BeginDebugLabel("left open");
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EndFrame();
    EXPECT_EQ(NewIndexedDraws(), 2u); // the label split the batch
    ExpectPixel(ReadTarget(), 1, 14, kRed);
}

TEST_F(SharedDrawPathTest, AlternatingMeshesRecordOneIndirectDraw)
{
    device->BeginFrame();
    BindDrawState();
    for (int draw = 0; draw < 6; ++draw) {
        const float perDraw[4] = {float(draw), 0, 0, 0};
        device->SetShaderConstants(eShaderType::ST_Vertex, perDraw, 8, 1);
        device->DrawIndexedPrimitive(3, 0, 0, 3, (draw % 2) * 3, 1);
    }
    EndFrame();
    EXPECT_EQ(device->GetDrawStatistics().indirectDraws, draws.indirectDraws + 1);
    EXPECT_EQ(device->GetDrawStatistics().lastIndirectCount, 6u);
    EXPECT_EQ(NewIndexedDraws(), 0u);
    const std::vector<uint8_t> bytes = ReadTarget();
    ExpectPixel(bytes, 14, 1, kRed); // the full-screen triangle was drawn too
}

TEST_F(SharedDrawPathTest, MissingVertexSlotIsReportedAndDrawsNothing)
{
    const VertexElement two[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 2, 0, 10, 0}, {0, 0, kVertexTypeEnd, 0, 0, 0}};
    VertexLayout* twoStreams = device->CreateVertexLayout(two, false);
    device->BeginFrame();
    BindDrawState();
    device->SetVertexLayout(twoStreams);
    testsupport::StderrLog log;
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EXPECT_NE(log.Stop().find("prepareDrawCall: vertex buffer slot 1 is unbound but required by the current PSO (2 "
                              "total bindings)"),
              std::string::npos);
    EndFrame();
    EXPECT_EQ(NewIndexedDraws(), 0u);
    device->DestroyVertexLayout(twoStreams);
}

TEST_F(DrawPathTest, GammaRampPassAddsTheExcessAboveTheRampEnd)
{
    Start();
    // A ramp that is not the identity: 0.8 power.
    std::vector<uint16_t> ramp(768);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            ramp[c * 256 + i] = uint16_t(std::lround(65535.0 * std::pow(i / 255.0, 0.8) * 0.75));
    device->SetGammaRamp(ramp.data());
    EXPECT_TRUE(device->GetGammaRampPass().IsRampEnabled());
    // Frames go through the present pass now.
    for (int i = 0; i < 3; ++i) {
        device->BeginFrame();
        EndFrame();
    }
    EXPECT_EQ(device->GetPresentedFrameCount(), 3u);

    // The same pass drawn into a half-float target from a source of 1.25: ramp[255] + 0.25.
    uint32_t halfFloat = 0;
    while (halfFloat < kNumVfFormats && GetVkFormat(halfFloat) != VK_FORMAT_R16G16B16A16_SFLOAT)
        ++halfFloat;
    VulkanTexture* source = device->CreateTargetImage(8, 8, halfFloat, 0);
    VulkanTexture* output = device->CreateTargetImage(8, 8, halfFloat, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(source->ViewFormat, uint32_t(VK_FORMAT_R16G16B16A16_SFLOAT));
    GammaRampPass pass;
    pass.Init(device->GetDevice(), &device->GetAllocator(), VK_NULL_HANDLE);
    pass.SetRamp(ramp.data());
    pass.CreateSwapchainResources(device->GetDevice(), source, VK_FORMAT_R16G16B16A16_SFLOAT, 0, {output->ImageView});
    ASSERT_TRUE(pass.HasPipeline());
    GammaPacketState packet;
    pass.WritePacketState(&packet);
    device->BeginFrame();
    const float value[4] = {1.25f, 0.5f, 0.0f, 1.0f};
    device->fillRenderTargetRegion(source, 0, 0, 8, 8, value);
    device->TransitionImage(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkCommandBuffer cmd = device->GetCommandBuffer();
    pass.RecordRampUpload(cmd, packet);
    pass.Record(cmd, device->GetFrameSlot(), 0, packet);
    output->layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR; // where the pass leaves its target
    EndFrame();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(output, bytes));
    ASSERT_EQ(bytes.size(), 8u * 8u * 8u);
    uint16_t half[4];
    std::memcpy(half, &bytes[(3 * 8 + 5) * 8], 8);
    const GammaRampTable& table = pass.GetTable();
    const Rgb mirror = ShadeGammaPixel(table, packet.constants, {1.25f, 0.5f, 0.0f}, 5.5f, 3.5f, 8);
    EXPECT_NEAR(mirror.r, table[255 * 4] + 0.25f, 1e-6f);
    EXPECT_NEAR(HalfToFloat(half[0]), mirror.r, 2e-3f);
    EXPECT_NEAR(HalfToFloat(half[1]), mirror.g, 2e-3f);
    EXPECT_NEAR(HalfToFloat(half[2]), mirror.b, 2e-3f);
    EXPECT_EQ(HalfToFloat(half[3]), 1.0f);
    device->WaitIdle();
    pass.DestroySwapchainResources(device->GetDevice());
    pass.Destroy(device->GetDevice(), &device->GetAllocator());
    device->DestroyTexture(source);
    device->DestroyTexture(output);
}

namespace {

// A shader table holding the two test modules under the test hashcodes.
std::string WriteTestShaderTable(const testsupport::TempDir& dir)
{
    const uint64_t header = 8 + 2 * 32;
    std::vector<uint8_t> file(header);
    const uint64_t count = 2;
    const uint64_t entries[2][4] = {
        {kVertexHash, header, sizeof kDrawTestVertSpirv, ~0ull},
        {kPixelHash, header + sizeof kDrawTestVertSpirv, sizeof kDrawTestFragSpirv, ~0ull}};
    std::memcpy(file.data(), &count, 8);
    std::memcpy(file.data() + 8, entries, sizeof entries);
    const uint8_t* v = reinterpret_cast<const uint8_t*>(kDrawTestVertSpirv);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(kDrawTestFragSpirv);
    file.insert(file.end(), v, v + sizeof kDrawTestVertSpirv);
    file.insert(file.end(), f, f + sizeof kDrawTestFragSpirv);
    dir.WriteFile("ruvane_data/shader_cache.bin", file.data(), file.size());
    return dir / "ruvane_data/shader_cache.bin";
}

} // namespace

TEST_F(DrawPathTest, ASecondRunSeedsItsPipelinesFromTheLibraryAndCache)
{
    const std::string cache = dir / "save/cache";
    Start(cache);
    device->BeginFrame();
    BindDrawState();
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EndFrame();
    EXPECT_EQ(device->GetPsoFactory().GetPipelineCount(), 1u);
    EXPECT_EQ(device->GetPsoFactory().creationCounts.created, 1u);
    EXPECT_EQ(device->GetPsoFactory().creationCounts.cacheHits, 0u); // the cache started empty
    EXPECT_EQ(device->GetUserLibrary().Size(), 1u);
    Stop(); // saves both files
    ASSERT_TRUE(std::filesystem::exists(cache + "/pso_library.bin"));
    ASSERT_TRUE(std::filesystem::exists(cache + "/pso_cache.bin"));

    GetShaderBinaryCache().SetTablePath(WriteTestShaderTable(dir));
    testsupport::StderrLog log;
    Start(cache);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Loaded PSO library '" + cache + "/pso_library.bin' (1 PSOs)"), std::string::npos) << text;
    EXPECT_GT(device->GetPipelineCacheBytesLoaded(), 0u);
    testsupport::StderrLog seedLog;
    EXPECT_EQ(device->SeedPipelines(1), 0u);
    std::string seeded = seedLog.Stop();
    // Whether the driver could take the pipeline from the loaded cache is its own affair
    // (SwiftShader keeps compiled pipelines in memory only); the line counts both kinds.
    const RenderDevice::SeedStatistics stats = device->GetSeedStatistics();
    EXPECT_EQ(stats.created, 1u);
    EXPECT_LE(stats.fromCache, stats.created);
    const std::string line = "Seeded 1 PSO(s): " + std::to_string(stats.created - stats.fromCache) + " built, " +
                             std::to_string(stats.fromCache) + " from the pipeline cache";
    EXPECT_NE(seeded.find(line), std::string::npos) << seeded;
    testsupport::StderrLog doneLog;
    EXPECT_EQ(device->SeedPipelines(1), 0u); // done: nothing more, and the line is not repeated
    seeded = doneLog.Stop();
    EXPECT_EQ(seeded.find("Seeded"), std::string::npos) << seeded;
    EXPECT_EQ(device->GetPsoFactory().GetPipelineCount(), 1u);
    // The draw of the first run finds its pipeline: nothing new is built or recorded.
    device->BeginFrame();
    BindDrawState();
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EndFrame();
    EXPECT_EQ(device->GetPsoFactory().GetPipelineCount(), 1u);
    EXPECT_EQ(device->GetUserLibrary().Size(), 1u);
    EXPECT_FALSE(device->GetUserLibrary().IsDirty());
    ExpectPixel(ReadTarget(), 1, 14, kRed);
}

TEST_F(DrawPathTest, CreationFeedbackCountsThePipelinesTheCacheServed)
{
    Start();
    device->BeginFrame();
    BindDrawState();
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    device->SetAlphaBlendEnable(true); // another pipeline of the same shaders
    device->DrawIndexedPrimitive(3, 0, 0, 3, 0, 1);
    EndFrame();
    const PipelineCreationCounts& counts = device->GetPsoFactory().creationCounts;
    EXPECT_EQ(counts.created, 2u);
    // SwiftShader keeps the compiled shaders of the first pipeline in the cache object and
    // reports the second as served by the cache.
    EXPECT_EQ(counts.cacheHits, 1u);
}

TEST_F(SharedDrawPathTest, SnapshotsAreWrittenAsPlainFilesInTheWorkingDirectory)
{
    uint32_t halfFloat = 0;
    while (halfFloat < kNumVfFormats && GetVkFormat(halfFloat) != VK_FORMAT_R16G16B16A16_SFLOAT)
        ++halfFloat;
    VulkanTexture* hdr = device->CreateTargetImage(16, 8, halfFloat, 0);
    ASSERT_NE(hdr, nullptr);
    const std::string raw = "cap_bloom_16x8_97.raw";
    const std::string tga = ".._.._shot.tga";
    std::filesystem::remove(raw);
    std::filesystem::remove(tga);
    device->RequestRawSnapshot(hdr, "cap_bloom"); // outside a frame: ignored
    device->WriteSnapshot();
    EXPECT_FALSE(std::filesystem::exists(raw));

    device->BeginFrame();
    device->SetRenderTarget(target, 0);
    device->Clear(kClear, 1.0f, 0, true, false, false);
    device->FlushPendingClear();
    device->RequestRawSnapshot(hdr, "cap_bloom");
    device->RequestSnapshot(target, "../../shot"); // a name from a debug panel: stays in the folder
    testsupport::StderrLog log;
    EndFrame();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Wrote render target snapshot 'cap_bloom_16x8_97.raw'"), std::string::npos) << text;
    EXPECT_NE(text.find("Dumped render target (16x16, 4 bytes/texel) to '.._.._shot.tga'"), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::file_size(raw), 16u * 8u * 8u);
    ASSERT_EQ(std::filesystem::file_size(tga), 18u + 16u * 16u * 4u);
    std::ifstream in(tga, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[12], 16);
    EXPECT_EQ(uint8_t(file[17]), 0x28);
    EXPECT_EQ(uint8_t(file[18]), 0xFF); // the first texel: the clear's blue
    std::filesystem::remove(raw);
    std::filesystem::remove(tga);
    EXPECT_FALSE(std::filesystem::exists("../../shot.tga"));
    device->DestroyTexture(hdr);
}
