// The render module: its pool and frames over the recording device, and over the system
// object's window (under Xvfb in the test run) with the SwiftShader driver.
#include "render/ka_render.h"

#include "render/frame_graph.h"
#include "render/gs_render.h"
#include "render/render_target.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "platform/debugger.h"
#include "system/ka_sys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using testsupport::FakeRenderDevice;
using testsupport::RenderModuleFixture;

TEST(KaRenderPool, AConfigurationsPoolIsUsedToTheByteButForItsSpareBytes)
{
    // The fixture has already called Init with a pool of module.size bytes, and module.state holds
    // its result, so a refused configuration ends the test here, before the size checks.
    RenderModuleFixture module(0);
    ASSERT_EQ(module.state, 0);
    EXPECT_TRUE(gKaRender.IsInitialised());
    EXPECT_EQ(gKaRender.ComputePoolSize(), module.size);
    // ComputePoolSize and the carves in Init are two separate counts of the same memory, and this
    // equation ties them together. A carve that is added, dropped or padded in just one of them
    // breaks it, because the bytes used plus the spare ones no longer make up the capacity.
    EXPECT_EQ(gKaRender.GetPoolUsed() + gKaRender.config.ExtraPoolBytes, gKaRender.GetPoolCapacity());
    EXPECT_EQ(gKaRender.GetFrameGraph(), &gFrameGraph);
    EXPECT_TRUE(gFrameGraph.IsInitialised());
}

TEST(KaRenderPoolDeathTest, OneByteLessEndsTheProcessAtTheFirstCarveThatDoesNotFit)
{
    // The second argument leaves Init to the test, which must change the configuration before the
    // pool is carved.
    RenderModuleFixture module(0, false);
    // The spare bytes have to go before the size is computed. If they stayed, they would absorb
    // the single missing byte and every carve would still fit.
    gKaRender.config.ExtraPoolBytes = 0;
    gKaRender.config.PoolSize = gKaRender.ComputePoolSize() - 1;
    platform::SetDebuggerOutputForced(true); // the fatal line reaches stderr
    // EXPECT_DEATH runs Init in a child process, so the fatal exit and any partly carved pool stay
    // there. The numbers in the message are matched as patterns because they change with the
    // configuration.
    EXPECT_DEATH(gKaRender.Init(),
                 "Fatal: Render pool overflow: [0-9]+ \\+ [0-9]+ byte\\(s\\) exceeds its [0-9]+ byte capacity!");
    // The forced output is a setting of this process, which outlives the death test, so it is put
    // back for the tests that follow.
    platform::SetDebuggerOutputForced(false);
}

TEST(KaRenderPool, MisalignedOrOversizedPoolsCarveNothing)
{
    RenderModuleFixture module(64, false);
    // Moving the start by 8 bytes breaks the alignment that Init demands. Init must notice this
    // before its first carve, which is why the used size is still 0 below.
    gKaRender.config.PoolMemory = static_cast<char*>(module.pool) + 8;
    EXPECT_EQ(gKaRender.Init(), int32_t(kaRender::kStatePoolMisaligned));
    EXPECT_EQ(gKaRender.GetState(), kaRender::kStatePoolMisaligned);
    EXPECT_EQ(gKaRender.GetPoolUsed(), 0u);

    // Counts whose pool would not fit 32 bits are refused, never wrapped into a small pool.
    gKaRender.config.PoolMemory = module.pool;
    gKaRender.config.MaxNumDrawItems = 0xFFFFFFFFu;
    // The 32-bit size answers 0 for a pool it can't express, while the 64-bit one keeps the true
    // sum. Callers that allocate from the 32-bit value must therefore treat 0 as a refusal and not
    // as an empty pool.
    EXPECT_EQ(gKaRender.ComputePoolSize(), 0u);
    EXPECT_GT(gKaRender.ComputePoolSize64(), uint64_t(UINT32_MAX));
    // The capture has to begin before Init, since the report is written during that call and Stop
    // returns what was written in between.
    testsupport::StderrLog log;
    EXPECT_EQ(gKaRender.Init(), int32_t(kaRender::kStateInitFailed));
    EXPECT_NE(log.Stop().find("more than a pool can hold"), std::string::npos);
    EXPECT_EQ(gKaRender.GetPoolUsed(), 0u);

    // So are instance counts that would not fit, although their pool is a block of its own.
    gKaRender.config.MaxNumDrawItems = 15000;
    // The draw item count is back at a value that fits, so the failure can come from the instance
    // count alone.
    gKaRender.config.MaxNumInstances = 0xFFFFFFFFu;
    EXPECT_EQ(gKaRender.Init(), int32_t(kaRender::kStateInitFailed));
    EXPECT_EQ(gKaRender.GetInstancePool().Capacity(), 0u);
}

TEST(KaRenderFrame, AResizeIsAppliedOnceItsLastSizeStayedForThreeMoreFrames)
{
    for (bool withService : {true, false}) {
        SCOPED_TRACE(withService ? "with the render service" : "without the render service");
        RenderModuleFixture module;
        // The pointer is kept because the second pass sets the global to null, and it must be back
        // in place before the fixture is destroyed at the end of each pass.
        GSRender* service = gpRender;
        if (!withService)
            gpRender = nullptr;
        gSysResizePending = true;
        const int32_t sizes[3][2] = {{800, 600}, {1024, 768}, {640, 480}};
        for (const auto& size : sizes) {
            gSysWindowWidth = size[0];
            gSysWindowHeight = size[1];
            // Each of these three calls sees a size that differs from the one before, which starts
            // the wait again. If the wait were not restarted, 800 x 600 or 1024 x 768 could be
            // applied in the middle of a drag.
            EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
        }
        // Counting from the first call of the pass, calls 1 to 3 bring new sizes, calls 4 and 5
        // see 640 x 480 unchanged and leave the request pending, and call 6 applies it.
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
        EXPECT_TRUE(gSysResizePending);
        // The fourth call after the last size applies it and, with the service, draws nothing.
        EXPECT_EQ(gKaRender.RenderFrame(true), withService ? 0u : kaRender::kStateNoDevice);
        // The request is cleared in both passes, so a resize can't stay pending forever when there
        // is no render service.
        EXPECT_FALSE(gSysResizePending);
        gpRender = service;
    }
    // These globals belong to the whole program and would carry the last size into later tests.
    gSysWindowWidth = gSysWindowHeight = 0;
}

TEST(KaRenderFrame, WithoutAUsableDeviceAFrameDrawsNothing)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    device.formatCaps[3] = 1;
    RenderTarget* target = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    gFrameGraph.PushClear(target, 0xFF00FF00u, nullptr);
    // The recording device exists, but the module has not started one of its own, so the frame has
    // to end at the state check and must not use whatever device happens to be there.
    EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
    EXPECT_EQ(device.CountOf("ClearRenderTarget"), 0u);
    // The frame ends before the graph is executed, so the clear stays queued and is not silently
    // dropped.
    EXPECT_EQ(gFrameGraph.GetNumClears(), 1u);
    RenderTarget::Destroy(target);
}

TEST(KaRenderTargets, BindingSkipsRedundantDeviceCalls)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    device.formatCaps[3] = 1 | 4;
    RenderTarget* target = RenderTarget::Create(32, 16, 3, 1, 0);
    ASSERT_NE(target, nullptr);
    // Creating the target has recorded calls too. They are removed so that the comparisons below
    // see the binding calls alone.
    device.calls.clear();

    // Slot 8 must not reach the device at all, whereas the same target on slot 0 below gives four
    // calls.
    gKaRender.SetRenderTarget(target, 8, false);
    EXPECT_TRUE(device.calls.empty());

    // One bind sends the colour texture, the depth texture, a viewport of the target's full size
    // and a flag. Their order is part of the expectation, as the whole call list is compared.
    gKaRender.SetRenderTarget(target, 0, false);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetRenderTarget t1 0", "SetDepthStencilTarget t2",
                                                      "SetViewport 0 0 32 16", "SetRenderTargetFlag 1"}));
    EXPECT_EQ(target->GetBoundSlot(), 0u);
    EXPECT_EQ(gKaRender.GetRenderTarget(0), target);
    device.calls.clear();
    // The module remembers what each slot holds and compares before it calls the device, so
    // binding the same target again costs nothing.
    gKaRender.SetRenderTarget(target, 0, false);
    EXPECT_TRUE(device.calls.empty());

    // Unbinding clears the colour slot and sends nothing else: neither the depth target nor the
    // viewport is touched by it.
    gKaRender.SetRenderTarget(nullptr, 0, false);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetRenderTarget null 0"}));
    EXPECT_EQ(gKaRender.GetRenderTarget(0), nullptr);
    RenderTarget::Destroy(target);
}

TEST(KaRenderFormats, CapabilityBitsDecideBlendingAndTargets)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    device.formatCaps[10] = 1 | 2 | 4;
    device.formatCaps[11] = 1 | 8;
    EXPECT_TRUE(gKaRender.IsFormatBlendable(10));
    EXPECT_FALSE(gKaRender.IsFormatBlendable(11));
    // Kind 2 passes just for format 11, which alone has bit 8. Format 10 has bits 2 and 4, which
    // format 11 lacks, and it alone is blendable and passes kind 1. Format 12 is given no bits and
    // fails even kind 0.
    struct {
        uint32_t sampleKind, format;
        bool supported;
    } cases[] = {{0, 10, true}, {1, 10, true}, {2, 10, false}, {0, 11, true}, {1, 11, false}, {2, 11, true},
                 {0, 12, false}};
    for (const auto& c : cases)
        EXPECT_EQ(gKaRender.IsRenderTargetFormatSupported(c.sampleKind, c.format), c.supported)
            << "sample kind " << c.sampleKind << ", format " << c.format;
}

TEST(KaRenderDefaults, TheDefaultBitmapsGetTheirTexturesOnce)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    gKaRender.CreateDefaultTextures();
    // The second call has to find the textures in place. Two bitmaps, the missing and the white
    // one, give two creations; without that check there would be four and the first pair would
    // leak.
    gKaRender.CreateDefaultTextures();
    EXPECT_EQ(device.CountOf("CreateTexture"), 2u);
    const Bitmap* missing = gKaRender.GetMissingBitmap();
    EXPECT_EQ(missing->hashcode, 0xCDCDCDCD00000000ull);
    EXPECT_EQ(missing->format, 31u);
    EXPECT_EQ(missing->width, 2u);
    // The pixels follow the Bitmap header directly in memory, so header and pixels must stay one
    // block.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(missing + 1);
    const uint8_t expected[4] = {0x00, 0x44, 0x88, 0xFF};
    // A 2 x 2 bitmap with 4 bytes per texel holds 16 bytes, and each of its four texels has the
    // same colour.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(pixels + i * 4, expected, 4), 0);
    EXPECT_EQ(gKaRender.GetWhiteBitmap()->hashcode, 0xDCDCDCDC00000000ull);
    gKaRender.ReleaseDefaultTextures();
    EXPECT_EQ(device.LiveTextures(), 0u);
}

TEST(KaRenderVertexLayouts, OneLayoutPerKeyAndNothingPastTheTable)
{
    RenderModuleFixture module;
    FakeRenderDevice device;
    // The two keys are bitwise complements: 0x12F3E481 xor 0xED0C1B7E is 0xFFFFFFFF. The flag thus
    // changes the key even when the element lists are equal, which keeps a layout and its variant
    // in separate table entries.
    EXPECT_EQ(ComputeVertexLayoutKey(nullptr, 0, false), 0x12F3E481u);
    EXPECT_EQ(ComputeVertexLayoutKey(nullptr, 0, true), 0xED0C1B7Eu);

    VertexElement elements[2];
    elements[1].offset = 12;
    elements[1].usage = 3;
    // The elements are overwritten below to make new keys, so the first pair is copied to look up
    // its layout again at the end.
    const VertexElement kept[2] = {elements[0], elements[1]};
    VertexLayout* plain = gKaRender.GetVertexLayout(elements, 2, false);
    VertexLayout* variant = gKaRender.GetVertexLayout(elements, 2, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain, variant);
    EXPECT_EQ(gKaRender.GetVertexLayout(elements, 2, false), plain);
    EXPECT_EQ(device.CallsOf("CreateVertexLayout"),
              (std::vector<std::string>{"CreateVertexLayout 0", "CreateVertexLayout 1"}));

    // A failed creation stays cached and answers null with a report each time.
    elements[0].offset = 100;
    device.failVertexLayouts = 1;
    // The null result takes a table entry like any other layout. The next call with this key finds
    // that entry and reports it instead of trying the device again.
    EXPECT_EQ(gKaRender.GetVertexLayout(elements, 1, false), nullptr);
    {
        testsupport::StderrLog log;
        EXPECT_EQ(gKaRender.GetVertexLayout(elements, 1, false), nullptr);
        EXPECT_NE(log.Stop().find("gCachedVertexLayout[i].pLayout"), std::string::npos);
    }

    // The loop runs on the table's count and not on i, because the entries made above, the failed
    // one included, already take up room. Offsets from 1000 upwards make a new key each time.
    for (uint16_t i = 0; gKaRender.GetNumVertexLayouts() < kaRender::kMaxNumVertexLayout; ++i) {
        elements[0].offset = uint16_t(1000 + i);
        ASSERT_NE(gKaRender.GetVertexLayout(elements, 1, false), nullptr);
    }
    // A key the table doesn't hold, asked for when it is full: the answer is null and the count
    // stays at the limit, so nothing is written past the last entry.
    elements[0].offset = 5000;
    testsupport::StderrLog log;
    EXPECT_EQ(gKaRender.GetVertexLayout(elements, 1, false), nullptr);
    EXPECT_NE(log.Stop().find("gNumVertexLayout < kMaxNumVertexLayout"), std::string::npos);
    EXPECT_EQ(gKaRender.GetNumVertexLayouts(), kaRender::kMaxNumVertexLayout);
    EXPECT_EQ(gKaRender.GetVertexLayout(kept, 2, false), plain); // cached ones still answer
}

TEST(KaRenderConstants, AConstantMapSendsOnlyTheConstantsItsShaderUses)
{
    FakeRenderDevice device;
    // The table leads from a logical constant to its register, and -1 marks a constant the shader
    // doesn't use. Set has to test for it, or constant 6 would be sent to register -1.
    std::vector<int32_t> registers(ShaderConstantMap::kNumLogicalConstants, -1);
    registers[5] = 40;
    // Eight floats are two registers of four, matching the count of 2 passed to Set. Just the
    // first float is 2.5 and the rest are zero.
    const float value[8] = {2.5f};
    // Stage 0 goes to the vertex shader call and stage 1 to the pixel shader call, with the same
    // register table.
    for (uint32_t stage : {0u, 1u}) {
        ShaderConstantMap map{0, stage, registers.data()};
        map.Set(5, value, 2);
        map.Set(6, value, 1);      // not used by the shader
    }
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"SetShaderConstants vs 40 2 2.5", "SetShaderConstants ps 40 2 2.5"}));
}

// ---------------------------------------------------------------------------------------------
// Over the real device

namespace {

// The system object comes up first because the device presents to its window, then the module and
// its cache folder. The device itself is started by each test, so a test can still set hooks
// before that.
class KaRenderDeviceTest : public testing::Test {
protected:
    // A failed ASSERT here skips the test body, but googletest still calls TearDown, which
    // therefore has to cope with a module that was never made.
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        ASSERT_EQ(gKaSys.Init(), 0);
        module = std::make_unique<RenderModuleFixture>();
        gKaRender.SetPipelineCacheFolder(dir / "cache");
    }
    void TearDown() override
    {
        // The module goes while the window still exists, as its device presents to that window. If
        // a test has already reset it, this does nothing.
        module.reset();
        // The folder is kept in the global module object and would otherwise name a deleted
        // temporary directory in later tests.
        gKaRender.SetPipelineCacheFolder(std::string());
        gKaSys.Shutdown();
    }

    // Resizes the window and waits until the X server has applied the size.
    static void ResizeWindow(int width, int height)
    {
        SDL_SetWindowSize(gKaSys.GetWindow(), width, height);
        // A size request under X11 is asynchronous, so the call above returns before it takes
        // effect. SDL learns of the change from events, which is why each poll pumps them before
        // it reads the size.
        testsupport::WaitUntil("the window's new size from the X server", [&] {
            SDL_PumpEvents();
            int w = 0, h = 0;
            SDL_GetWindowSize(gKaSys.GetWindow(), &w, &h);
            return w == width && h == height;
        });
    }

    testsupport::TempDir dir;
    std::unique_ptr<RenderModuleFixture> module;
};

} // namespace

TEST_F(KaRenderDeviceTest, PresentsFramesAndSavesThePipelineCacheAtShutdown)
{
    int presentedHooks = 0, endHooks = 0;
    // The hooks capture local counters by reference, so they must be cleared before this test
    // returns.
    gKaRender.onFramePresented = [&] { ++presentedHooks; };
    gKaRender.onFrameEnd = [&] { ++endHooks; };
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetPipelineCachePath(), dir / "cache/pso_cache.bin");
    RenderTarget* back = RenderTarget::GetBackBuffer();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->IsBackBuffer());
    EXPECT_EQ(uint32_t(back->GetWidth()), device->GetBackbuffer().width);
    EXPECT_EQ(uint32_t(back->GetHeight()), device->GetBackbuffer().height);
    EXPECT_EQ(back->GetTexture(), device->GetBackbuffer().texture);
    EXPECT_NE(back->GetDepthTexture(), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
    // The frame runs to its end without presenting. Both hooks fire for it as well, which gives 4
    // hook calls against 3 presented frames.
    EXPECT_EQ(gKaRender.RenderFrame(false), kaRender::kStateRunning); // nothing presented
    device->WaitIdle();
    EXPECT_EQ(device->GetPresentedFrameCount(), 3u);
    EXPECT_EQ(presentedHooks, 4);
    EXPECT_EQ(endHooks, 4);
    gKaRender.onFramePresented = nullptr;
    gKaRender.onFrameEnd = nullptr;
    // Destroying the fixture shuts the module down, and the cache file is written on that path.
    // The temporary directory is a separate member and still exists for the check.
    module.reset();
    EXPECT_EQ(gKaRender.GetDevice(), nullptr);
    EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateNoDevice);
    EXPECT_TRUE(std::filesystem::exists(dir / "cache/pso_cache.bin"));
}

TEST_F(KaRenderDeviceTest, AQueuedClearFillsATargetInTheFrame)
{
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    RenderTarget* target = RenderTarget::Create(64, 64, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    // The test drives the frame by hand in the order RenderFrame would otherwise hide: the clear
    // is recorded between BeginFrame and EndFrame, and WaitIdle lets the GPU finish before the
    // pixels are read back.
    device->BeginFrame();
    gFrameGraph.PushClear(target, 0xFF00FF00u, nullptr);
    gFrameGraph.Execute(true);
    device->EndFrame();
    device->AdvanceFrame();
    device->WaitIdle();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(device->ReadRenderTargetPixels(target->GetTexture(), bytes));
    ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
    // Samples the first pixel, one in the interior (64 * 32 + 17 = 2065, so row 32, column 17) and
    // the last, 4095. A clear that covers just part of the target misses at least the last one.
    for (size_t i : {size_t(0), size_t(64 * 32 + 17), size_t(64 * 64 - 1)})
        EXPECT_EQ(bytes[i * 4 + 0] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16 | uint32_t(bytes[i * 4 + 3]) << 24,
                  0xFF00FF00u)
            << "pixel " << i; // stored blue, green, red, alpha
    RenderTarget::Destroy(target);
}

TEST_F(KaRenderDeviceTest, TargetsFollowTheBackBufferThroughResizes)
{
    ASSERT_TRUE(gKaRender.StartDevice());
    RenderDevice* device = gKaRender.GetDevice();
    // The factors are relative to the back buffer, so a buffer of 800 x 600 must give 400 x 300
    // below.
    RenderTarget* half = RenderTarget::Create(0.5f, 0.5f, 3, 0, RenderTarget::kRelativeSize);
    ASSERT_NE(half, nullptr);
    // The alias is made before the resizes on purpose: it must hand out the textures its source
    // has now, not those it had at creation.
    RenderTarget* alias = RenderTarget::CreateAlias(half, 0);
    // The window has to reach its new size before Resize runs, because under X11 a Vulkan
    // swapchain's extent must match that of the window.
    ResizeWindow(1024, 768);
    ASSERT_TRUE(gKaRender.Resize(1024, 768, false));
    ResizeWindow(800, 600);
    ASSERT_TRUE(gKaRender.Resize(800, 600, false));
    EXPECT_EQ(device->GetBackbuffer().width, 800u);
    EXPECT_EQ(RenderTarget::GetBackBuffer()->GetWidth(), 800);
    EXPECT_EQ(half->GetWidth(), 400);
    EXPECT_EQ(half->GetHeight(), 300);
    ASSERT_NE(half->GetTexture(), nullptr);
    EXPECT_EQ(half->GetTexture()->width, 400u);
    EXPECT_EQ(alias->GetTexture(), half->GetTexture());
    EXPECT_EQ(alias->GetDepthTexture(), half->GetDepthTexture());
    EXPECT_EQ(alias->GetWidth(), 400);
    // The alias goes before the target whose textures it hands out.
    RenderTarget::Destroy(alias);
    RenderTarget::Destroy(half);
}
