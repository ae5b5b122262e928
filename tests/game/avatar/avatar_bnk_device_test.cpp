// The common bodies bank on the real render device (SwiftShader under Xvfb), validation on.
#include "core/name_hash.h"
#include "game/avatar/avatar_bnk.h"
#include "render/ka_render.h"
#include "render/render_2db.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/avatar_writer.h"
#include "support/memory_avatar_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AvatarBankDevice, TheCommonBodiesBankUploadsItsBitmapWhichReadsBackTheSame)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    // The flag is set before the device starts, so that the whole life of the device runs under
    // validation.
    gVkEnableValidationLayer = true;
    testsupport::TempDir dir;
    testsupport::MemoryAvatarBankFiles files;
    gpAvatarBankFiles = &files;
    {
        // The fixture lives in an inner scope, so it is gone before the file source is reset and
        // the validation errors are counted.
        testsupport::RenderModuleFixture started;
        ASSERT_EQ(started.state, 0);
        kaRender& module = gKaRender;
        module.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(module.StartDevice());
        RenderDevice* device = module.GetDevice();
        ASSERT_NE(GetTextureDevice(), nullptr);
        module.RenderFrame(true);
        device->WaitIdle();

        // The pattern gives every one of the 64 bytes its own value: 7 * i + 3 wraps at i = 37,
        // where 262 becomes 6, and 7 is odd, so no value repeats within 256 bytes. A shifted or
        // swapped byte would show.
        std::vector<uint8_t> pixels(64);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(7 * i + 3);
        files.memory.files["Avatar/COMMON_BODIES.bnk"] = testsupport::WriteAvatarBank(
            {testsupport::AvatarBankBitmap("BODIES\\SKIN.2DB", "SKIN", pixels, true),
             testsupport::AvatarBankSkeleton("BODIES\\MAN.XSB")});
        AvatarBnk bank(true);
        ASSERT_TRUE(bank.Load("Avatar/", "COMMON_BODIES", false, 0, true));
        Render2DB* file = bank.FindBitmap(ComputeNameKey("SKIN"));
        ASSERT_NE(file, nullptr);
        Bitmap* bitmap = file->GetBitmap();
        ASSERT_NE(bitmap->GetTexture(), nullptr);
        module.RenderFrame(true); // the upload goes with the frame
        device->WaitIdle();
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(device->ReadRenderTargetPixels(bitmap->GetTexture(), bytes));
        // The sizes must agree first, as the comparison below reads that many bytes from both
        // buffers.
        ASSERT_EQ(bytes.size(), pixels.size());
        EXPECT_EQ(std::memcmp(bytes.data(), pixels.data(), pixels.size()), 0);

        // The bank lets go of its texture while the device still runs, and the frames that follow
        // give the deferred deletion time to happen before shutdown.
        bank.Unload();
        module.RenderFrame(true); // deletions run once the frame retires
        module.RenderFrame(true);
        device->WaitIdle();
        module.Shutdown();
        // The render module is a global that outlives this test, while the cache folder is removed
        // with the temporary directory.
        module.SetPipelineCacheFolder(std::string());
    }
    gpAvatarBankFiles = nullptr;
    // The count is read after shutdown, so errors raised while the device is torn down are
    // included.
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    gVkEnableValidationLayer = false;
    gKaSys.Shutdown();
}
