// A 2DB on the real render device (SwiftShader under Xvfb), with the validation layer on.
#include "render/render_2db.h"

#include "render/ka_render.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstring>

// Loads one 2DB on a started render module, compares the texture's pixels with the file's, then
// unloads it and expects the allocator's count from before the load. Uploads and deletions travel
// with rendered frames, so each check follows RenderFrame and WaitIdle. The module lives in an
// inner block, and the validation errors are counted after that block, so errors raised while it
// shuts down count too.
TEST(Render2DBDevice, UploadedPixelsReadBackAndUnloadingLeavesNoVulkanObject)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    // A global, so it is set before the device starts and cleared at the end for the tests that
    // follow.
    gVkEnableValidationLayer = true;
    testsupport::TempDir dir;
    {
        testsupport::RenderModuleFixture started;
        ASSERT_EQ(started.state, 0);
        kaRender& module = gKaRender;
        module.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(module.StartDevice());
        RenderDevice* device = module.GetDevice();
        ASSERT_NE(GetTextureDevice(), nullptr);
        // One frame runs to its end before the baseline is taken, so what the first frame
        // allocates is not mistaken for a leak.
        module.RenderFrame(true);
        device->WaitIdle();
        const uint64_t allocations = device->GetAllocator().GetStatistics().allocationCount;

        testsupport::Bitmap2DBSpec spec;
        spec.loadFlags = 1;
        spec.flags = 0x400;
        std::vector<uint8_t> image = testsupport::Write2DB(spec);
        Render2DB file;
        ASSERT_TRUE(file.Load(image.data(), image.size()));
        Bitmap* bitmap = file.GetBitmap();
        ASSERT_NE(bitmap->GetTexture(), nullptr);
        EXPECT_EQ(bitmap->uploaded, 1);
        module.RenderFrame(true); // the upload goes with the frame
        device->WaitIdle();
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(device->ReadRenderTargetPixels(bitmap->GetTexture(), bytes));
        // One 4x4 level at four bytes a pixel: 4 * 4 * 4 = 64.
        ASSERT_EQ(bytes.size(), 64u);
        EXPECT_EQ(std::memcmp(bytes.data(), bitmap->GetPixels(0, 0), 64), 0);

        file.Unload();
        module.RenderFrame(true); // deletions run once the frame retires
        module.RenderFrame(true);
        device->WaitIdle();
        EXPECT_EQ(device->GetAllocator().GetStatistics().allocationCount, allocations);
        module.Shutdown();
        EXPECT_EQ(GetTextureDevice(), nullptr);
        module.SetPipelineCacheFolder(std::string());
    }
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    gVkEnableValidationLayer = false;
    gKaSys.Shutdown();
}
