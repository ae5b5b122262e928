// The movie screen on the real device (SwiftShader under Xvfb, validation layer on): the
// decoder's frames reach the luma texture, and the quad draws in the 2D scene.
#include "movie/mng_movie.h"

#include "config/gs_config.h"
#include "filesystem/virtual_file_system.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "fake_movie_decoder.h"
#include "support/render_device_scope.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Plays a made-up movie of four frames through the whole screen and reads the luma texture back
// from the device. Each pass sets this clock, lets the movie module decode the frame that is due,
// lets the screen take it over and submit its quad, and then renders. The scopes nest so that the
// screen's objects go before the renderer and the renderer before the device, and the globals
// changed at the start are put back at the end.
float gMovieDeviceTime = 0.0f;

TEST(MngMovieDeviceTest, TheLumaTextureHoldsTheLastFrameAndTheQuadDraws)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    GSRender* savedRender = gpRender;
    const bool savedValidation = gVkEnableValidationLayer;
    gpRender = nullptr;
    // Set before the scope starts the device, because Vulkan takes its layers when the instance is
    // created.
    gVkEnableValidationLayer = true;
    {
        testsupport::RenderDeviceScope scope;
        ASSERT_TRUE(scope.started);
        GSConfig config;
        config.SetDisplayFlag(kDisplayWindowed, true);
        config.winWidth = 320;
        config.winHeight = 256;
        GSRender render;
        ASSERT_TRUE(render.Init(nullptr));
        {
            testsupport::ShaderTableFixture shaders;
            FakeMovieDecoders decoders;
            decoders.spec.frames = 4;
            decoders.spec.audioTracks = 0;
            VfsUnit unit("<PC>");
            unit.SetDefault("/data");
            GetVfsUnitList().Add(&unit);
            BinkMovie::SetClock([] { return gMovieDeviceTime; });
            gKaMovie.Init();
            MngMovie screen;
            ASSERT_TRUE(screen.Init(nullptr));
            ASSERT_TRUE(screen.LoadMovie("IntroKRV.bik"));
            BinkMovie* movie = screen.GetMovie()->movie;
            for (int frame = 0; frame < 4; ++frame) {
                // One millisecond past the start of each frame, so that float rounding cannot
                // leave the clock just short of it: frame 3 is due at 0.1 s and asked for at 0.101
                // s.
                gMovieDeviceTime = float(frame) / 30.0f + 0.001f;
                gKaMovie.Update();
                screen.Update(0.016f, 0.0f);
                screen.Draw();
                const std::vector<DrawList*>& lists = GetManagerScene(kScene2D)->GetContent()->drawLists;
                EXPECT_NE(std::find(lists.begin(), lists.end(), screen.GetDrawList()), lists.end());
                render.Draw(0.016f);
                EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
            }
            EXPECT_EQ(movie->GetLastDecodedFrame(), 3);
            RenderDevice* device = gKaRender.GetDevice();
            // The device must have finished the last frame before its texture is read back.
            device->WaitIdle();
            Bitmap* luma = screen.GetBitmapFile(movie->GetCurrentSet(), 0).GetBitmap();
            std::vector<uint8_t> texels;
            ASSERT_TRUE(device->ReadRenderTargetPixels(luma->GetTexture(), texels));
            ASSERT_EQ(texels.size(), size_t(32) * 16);
            // The fake decoder fills frame k with the byte k, so the last of four frames leaves 3
            // in all 512 texels.
            EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](uint8_t t) { return t == 3; }));

            screen.Stop();
            screen.Release();
            gKaMovie.Shutdown();
            BinkMovie::SetClock(nullptr);
            // The unit is a local of this block, so it has to leave the global list before the
            // block ends.
            GetVfsUnitList().Remove(&unit);
            device->WaitIdle();
        }
        render.Release();
    }
    gpRender = savedRender;
    // Counted after the renderer and the device scope are gone, so errors raised during the
    // teardown count as well.
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    gVkEnableValidationLayer = savedValidation;
}

} // namespace
