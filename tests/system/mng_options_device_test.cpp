// The video apply and its time-out on the real render service (the software driver under
// Xvfb, which reports no useful display modes: the list is the test's).
#include "system/mng_options.h"

#include "../flash/flash_service_player.h"
#include "config/gs_config.h"
#include "flash/flash_entity.h"
#include "flash/flash_popup.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/vulkan/render_device.h"
#include "support/render_device_scope.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

// Builds three nested sprites so that the inner one is reached as /menus/ss_menus/choice, the path
// checked at the end of the test.
testsupport::VmfMovie VideoPageMovie()
{
    testsupport::VmfMovie movie;
    testsupport::VmfTimeline choice;
    // The first frame has no label, so the clip can be on "open_system" only if something sent it
    // there.
    choice.ShowFrame();
    for (const char* label : {"valid_apply", "open_system", "set"})
        choice.Label(label).ShowFrame();
    testsupport::VmfTimeline menus;
    menus.Place({.depth = 1, .character = 10, .name = "choice"}).ShowFrame();
    testsupport::VmfTimeline root;
    root.Place({.depth = 1, .character = 11, .name = "ss_menus"}).ShowFrame();
    // Sprites are defined from the innermost outwards, because a character has to be defined
    // before a timeline places it.
    movie.root.Sprite(10, choice);
    movie.root.Sprite(11, menus);
    movie.root.Sprite(12, root);
    movie.root.Place({.depth = 1, .character = 12, .name = "menus"});
    movie.root.ShowFrame();
    return movie;
}

TEST(MngOptionsOnDevice, AnAppliedModeAsksAndItsTimeOutRevertsWithinTheBound)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const bool validation = gVkEnableValidationLayer;
    // Validation is switched on before the device starts, since Vulkan layers are chosen when the
    // instance is created.
    gVkEnableValidationLayer = true;
    const uint32_t errorsBefore = GetValidationErrorCount();
    {
        testsupport::RenderDeviceScope device;
        ASSERT_TRUE(device.started);
        GSConfig config;
        // Windowed 1280 x 720 is the mode that the time-out has to return to.
        config.SetDisplayFlag(kDisplayWindowed, true);
        config.winWidth = 1280;
        config.winHeight = 720;
        GSRender* savedRender = gpRender;
        gpRender = nullptr;
        auto render = std::make_unique<GSRender>();
        ASSERT_TRUE(render->Init(nullptr));
        gSysRefreshRate = 60;

        FlashServicePlayer movie(VideoPageMovie());
        // The question box of the GENERAL movie.
        FlashServicePlayer general(FlashServiceMovie({"avert"}, {"on", "on_choice", "default"}));
        FlashPlayer* savedPopupMovie = gFlashPopup.GetMovie();
        gFlashPopup.SetMovie(general.player);
        MngOptions options;
        MngOptionsTestSeam hooks;
        // 1280 x 720 appears at two rates, but a resolution step moves between sizes: one step
        // down from it gives 1024 x 768.
        hooks.displayModes = [](std::vector<DisplayModeEntry>& out) {
            out = {{1024, 768, 60}, {1280, 720, 60}, {1280, 720, 75}};
        };
        options.SetHooks(std::move(hooks));
        options.Init(nullptr);
        options.BindGauges(movie.player, 0);
        // "syin" loads the current mode into the page. Without it there would be no known
        // selection to step from.
        const uint32_t syin[] = {FlashCode("syin"), 0};
        options.OnFlashMessage(syin, movie.player);
        ASSERT_EQ(options.GetResolutionText(), "1280x720");
        options.StepResolution(-1);
        ASSERT_EQ(options.GetResolutionText(), "1024x768");

        const uint32_t syap[] = {FlashCode("syap"), 0};
        // The apply is timed to measure this machine. If it took 2 s, the bound for the revert
        // below is the focus wait plus 2 x 2 + 0.5 = 4.5 s.
        const auto applyStart = std::chrono::steady_clock::now();
        options.OnFlashMessage(syap, movie.player);
        const double applySeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - applyStart).count();
        // The new size is in force as soon as the message returns, before the question is
        // answered.
        EXPECT_EQ(render->width, 1024u);
        EXPECT_EQ(render->height, 768u);
        EXPECT_NE(gFlashPopup.IsOpen(), FlashPopup::kClosed) << "the question is open";

        const auto start = std::chrono::steady_clock::now();
        // "ento" stands for the time running out with no answer. The revert happens inside this
        // call, so the size can be checked straight after it.
        const uint32_t ento[] = {FlashCode("ento"), 0};
        options.OnFlashMessage(ento, movie.player);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The revert is the bounded wait for the focus, one frame and one apply: on a busy
        // machine the apply alone (the swapchain built again) can take seconds, so the bound
        // counts it as the apply above took, not as a fixed half second.
        EXPECT_LT(seconds, MngOptions::kRevertFocusWait + 2.0 * applySeconds + 0.5);
        EXPECT_EQ(render->width, 1280u);
        EXPECT_EQ(render->height, 720u);
        EXPECT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);
        EXPECT_TRUE(movie.OnLabel("/menus/ss_menus/choice", "open_system"));

        // The popup is global and the GENERAL movie is local to this block, so its old movie goes
        // back first.
        gFlashPopup.SetMovie(savedPopupMovie);
        // Vulkan objects must not be destroyed while the GPU still uses them, so the device has to
        // be idle before the release.
        if (RenderDevice* d = gKaRender.GetDevice())
            d->WaitIdle();
        render->Release();
        render.reset();
        // Restored last, so whatever the teardown leaves in the global is replaced by the earlier
        // service.
        gpRender = savedRender;
    }
    // Counted after the block has ended, so errors raised while the device is torn down are
    // included.
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    gVkEnableValidationLayer = validation;
}

} // namespace
