// The render module over the system object's window (under Xvfb in the test run) and the
// SwiftShader driver.
#include "render/ka_render.h"

#include "render/vulkan/render_device.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(KaRender, WithoutADeviceAFrameReportsTheDeviceGone)
{
    kaRender module;
    EXPECT_EQ(module.Init(), 0);
    EXPECT_TRUE(module.IsInitialised());
    // No window yet: the device cannot start, and a frame answers "no device".
    EXPECT_FALSE(module.StartDevice());
    EXPECT_EQ(module.GetDevice(), nullptr);
    EXPECT_EQ(module.RenderFrame(true), kaRender::kStateNoDevice);
    module.Shutdown();
    EXPECT_FALSE(module.IsInitialised());
}

TEST(KaRender, PresentsClearedFramesAndSavesThePipelineCacheAtShutdown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    testsupport::TempDir dir;
    {
        kaRender module;
        module.SetPipelineCacheFolder(dir / "cache");
        int presentedHooks = 0, endHooks = 0;
        module.onFramePresented = [&] { ++presentedHooks; };
        module.onFrameEnd = [&] { ++endHooks; };
        ASSERT_EQ(module.Init(), 0);
        ASSERT_TRUE(module.StartDevice());
        RenderDevice* device = module.GetDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetPipelineCachePath(), dir / "cache/pso_cache.bin");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(module.RenderFrame(true), kaRender::kStateRunning);
        EXPECT_EQ(module.RenderFrame(false), kaRender::kStateRunning); // nothing drawn or presented
        device->WaitIdle();
        EXPECT_EQ(device->GetPresentedFrameCount(), 3u);
        EXPECT_EQ(presentedHooks, 3);
        EXPECT_EQ(endHooks, 3);
        module.Shutdown();
        EXPECT_EQ(module.GetDevice(), nullptr);
        EXPECT_EQ(module.RenderFrame(true), kaRender::kStateNoDevice);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "cache/pso_cache.bin"));
    gKaSys.Shutdown();
}
