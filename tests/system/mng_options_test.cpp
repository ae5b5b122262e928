/*
 * Exercises the option pages through a small built movie: four-letter messages go in by way of
 * Send, and the outcome is read from the page object, from movie variables and labels, or from the
 * common player data. The display list, the focus, the frame pump and the clock are supplied as
 * hooks, so the display tests need no particular screen. Tests that swap gpPlayerData or gpFlash
 * save the old pointer first and put it back at the end, because both are shared by the whole
 * program.
 */
#include "system/mng_options.h"

#include "../flash/flash_service_player.h"
#include "flash/flash_entity.h"
#include "flash/gs_flash.h"
#include "game/mng_hud.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "core/notifier.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_defaults.h"
#include "support/log_capture.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A movie with the choice sprite of the option pages ("/menus/ss_menus/choice") and its labels.
testsupport::VmfMovie OptionPagesMovie()
{
    // The timelines nest through their character numbers: 10 is placed in 11 as "choice", 11 in 12
    // as "ss_menus" and 12 on the root as "menus", which yields the path the tests look up.
    testsupport::VmfMovie movie;
    movie.sprites = 32;
    movie.nodes = 64;
    testsupport::VmfTimeline choice;
    // This frame has no label, so the sprite starts on none of the labels that the tests check
    // for.
    choice.ShowFrame();
    for (const char* label : {"valid_apply", "open_system", "param_end", "set"})
        choice.Label(label).ShowFrame();
    testsupport::VmfTimeline menus;
    menus.Place({.depth = 1, .character = 10, .name = "choice"}).ShowFrame();
    testsupport::VmfTimeline root;
    root.Place({.depth = 1, .character = 11, .name = "ss_menus"}).ShowFrame();
    movie.root.Sprite(10, choice);
    movie.root.Sprite(11, menus);
    movie.root.Sprite(12, root);
    movie.root.Place({.depth = 1, .character = 12, .name = "menus"});
    movie.root.ShowFrame();
    return movie;
}

// The array reference takes exactly four letters plus the terminator; a literal of another length
// does not compile.
uint32_t Code(const char (&text)[5])
{
    return FlashCode(text);
}

// Sends the code followed by a zero word and passes on the handler's answer. False does not only
// mean an unknown code: "ento", and "syap" with nothing changed, are acted on and still return
// false.
bool Send(MngOptions& options, const char (&code)[5])
{
    const uint32_t words[] = {Code(code), 0};
    return options.OnFlashMessage(words, options.GetMovie());
}

// Binds the page object to the movie with hooks that need no real display. The displayModes hook
// captures this, so a rig must not be copied or moved; it reads modes at each call, so a test can
// change the list before RefreshDisplayModes.
struct OptionsRig {
    FlashServicePlayer movie{OptionPagesMovie()};
    MngOptions options;
    std::vector<DisplayModeEntry> modes = {{1024, 768, 60}, {1280, 720, 60}, {1280, 720, 75}};

    OptionsRig()
    {
        // 1600x900 is in none of the three modes above, so a refresh has to add the current size
        // as an entry of its own.
        gSysWindowWidth = 1600;
        gSysWindowHeight = 900;
        gSysRefreshRate = 60;
        MngOptionsTestSeam hooks;
        hooks.displayModes = [this](std::vector<DisplayModeEntry>& out) { out = modes; };
        hooks.hasFocus = [] { return true; };
        hooks.pumpAndRender = [] {};
        options.SetHooks(std::move(hooks));
        options.Init(nullptr);
        options.BindGauges(movie.player, 0);
    }
};

TEST(MngOptions, StakeKeepsOnlyItsDigitsAndSaturates)
{
    // Texts without digits give 0. 2147483648 is one past the largest int32_t, and the 40-digit
    // text exceeds 64 bits too, so a clamp applied only after reading into a 64-bit number would
    // come too late.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"1,000,000", 1000000},
                 {"1 000 000 $", 1000000},
                 {"", 0},
                 {"abc", 0},
                 {"2147483647", 2147483647},
                 {"2147483648", 2147483647},
                 {"1234567890123456789012345678901234567890", 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(MngOptions::ParseStakeValue(c.text), c.value) << c.text;
}

TEST(MngOptions, DisplayModesGroupBySizeWithTheCurrentOneInserted)
{
    OptionsRig rig;
    rig.options.RefreshDisplayModes();
    const auto& list = rig.options.GetDisplayModes();
    // Four inputs make three entries: 1280x720 at 60 and at 75 share one entry with two rates,
    // 1024x768 has its own, and the window's 1600x900 is added as index 2 and selected.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].width, 1024);
    EXPECT_EQ(list[1].rates, (std::vector<int32_t>{60, 75}));
    EXPECT_EQ(list[2].width, 1600);
    EXPECT_EQ(list[2].height, 900);
    EXPECT_EQ(rig.options.GetSelectedResolution(), 2);
    EXPECT_EQ(rig.movie.Text("/:resolution"), "1600x900");
    EXPECT_EQ(rig.movie.Text("/:frequency"), "60 Hz");

    rig.options.StepResolution(-1);
    EXPECT_EQ(rig.options.GetResolutionText(), "1280x720");
    // The rate steps within the list of the selected size, so the resolution step has to come
    // first: from 60 to 75 in the {60, 75} of 1280x720.
    rig.options.StepRefreshRate(1);
    EXPECT_EQ(rig.options.GetRefreshRateText(), "75 Hz");
}

TEST(MngOptions, BorderlessStepsChangeNothingAndAnUnchangedApplyAsksNothing)
{
    OptionsRig page;
    page.options.RefreshDisplayModes();
    // The getter hands out a const reference; the cast lets the test set the pending mode in
    // place, without going through a step.
    MngOptions::VideoState& pending = const_cast<MngOptions::VideoState&>(page.options.GetPendingVideo());
    pending.displayMode = MngOptions::kBorderless;
    page.options.StepResolution(1);
    page.options.StepRefreshRate(1);
    EXPECT_EQ(page.options.GetSelectedResolution(), 2);
    EXPECT_EQ(page.options.GetSelectedRefresh(), 0);

    // A fresh rig is needed because the first one now holds a pending borderless mode, which an
    // apply could take for a change.
    OptionsRig same;
    same.options.RefreshDisplayModes();
    EXPECT_FALSE(Send(same.options, "syap"));
    EXPECT_TRUE(same.movie.OnLabel("/menus/ss_menus/choice", "valid_apply"));
}

TEST(MngOptions, AntiAliasingStepsSkipWhatTheTargetFormatCannotSample)
{
    OptionsRig rig;
    MngOptionsTestSeam hooks;
    hooks.displayModes = [&rig](std::vector<DisplayModeEntry>& out) { out = rig.modes; };
    // The standard format samples 2X and 4X; the HDR format only 2X.
    hooks.formatCaps = [](uint32_t format) { return uint8_t(format == 19 ? 0x07 : 0x0F); };
    rig.options.SetHooks(std::move(hooks));
    rig.options.RefreshDisplayModes();
    rig.options.StepAntiAliasing(1);
    rig.options.StepAntiAliasing(1);
    EXPECT_EQ(rig.options.GetPendingVideo().antiAliasing, 2);
    EXPECT_EQ(rig.movie.Text("/:anti_alias"), "4X");
    rig.options.ToggleHdrRendering(); // lowers 4X to what HDR can sample
    EXPECT_TRUE(rig.options.IsHdrRenderingPending());
    EXPECT_EQ(rig.options.GetPendingVideo().antiAliasing, 1);
    // From index 1 the step up passes over index 2 (4X) and wraps to 0; the step down from 0 wraps
    // the other way and passes over it again, back to 1.
    rig.options.StepAntiAliasing(1);
    EXPECT_EQ(rig.options.GetPendingVideo().antiAliasing, 0) << "4X is skipped";
    rig.options.StepAntiAliasing(-1);
    EXPECT_EQ(rig.options.GetPendingVideo().antiAliasing, 1);
}

TEST(MngOptions, AnEmptyModeListIsLoggedAndLeavesTheStepsInert)
{
    OptionsRig rig;
    // Clearing after construction is early enough, since the hook copies the list only when the
    // refresh asks for it.
    rig.modes.clear();
    testsupport::StderrLog log;
    rig.options.RefreshDisplayModes();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("No fullscreen display mode reported by SDL"), std::string::npos) << text;
    rig.options.StepResolution(1);
    // With no reported mode even the current window size is not offered, hence the empty text.
    EXPECT_EQ(rig.options.GetResolutionText(), "");
    EXPECT_FALSE(Send(rig.options, "syap"));
}

TEST(MngOptions, RevertWaitsForTheFocusAtMostFiveSeconds)
{
    OptionsRig rig;
    double now = 100.0;
    int frames = 0;
    MngOptionsTestSeam hooks;
    hooks.displayModes = [&rig](std::vector<DisplayModeEntry>& out) { out = rig.modes; };
    hooks.hasFocus = [] { return false; };
    // Time moves only when a frame is pumped, 0.1 s each, so the five seconds pass in about 50
    // frames without real waiting. A wait that did not pump would never see its clock advance.
    hooks.pumpAndRender = [&] {
        ++frames;
        now += 0.1;
    };
    hooks.seconds = [&] { return now; };
    rig.options.SetHooks(std::move(hooks));
    rig.options.RefreshDisplayModes();
    EXPECT_FALSE(Send(rig.options, "ento"));
    // The bound leaves two frames of slack over five seconds, while the frame count below proves
    // that the wait did not give up early.
    EXPECT_LE(now - 100.0, 5.2);
    EXPECT_GE(frames, 50);
    EXPECT_TRUE(rig.movie.OnLabel("/menus/ss_menus/choice", "open_system"));
}

TEST(MngOptions, StoringThePagesWritesEveryGaugeAndSwitchIntoTheCommonData)
{
    GSPlayerData* saved = gpPlayerData;
    {
        // The inner block makes the rig go before the service it uses, and both go before the
        // saved pointer is restored.
        GSPlayerData service;
        gpPlayerData = &service;
        OptionsRig rig;
        LocalPlayerData& common = service.GetCommonData();
        // Each gauge gets its own value, so two swapped fields would show: gauge 5 gets 0.50 and
        // must land in seatPosition, gauge 12 gets 0.85 and must land in voiceInput.
        for (int32_t i = 0; i < MngOptions::kGaugeCount; ++i)
            rig.options.Gauge(i).SetValue(0.25f + 0.05f * float(i));
        FlashPlayer* m = rig.movie.player;
        m->SetVariableInt("/:IsWheel", 1);
        m->SetVariableInt("/:IsStake", 1);
        m->SetVariableString("/:StakeValue", "1,000,000");
        m->SetVariableInt("/:DispOp_f_1", 0);
        // The movie counts these switches from 1 and the array from 0, so OnlineOp_f_3 is stored
        // in onlineOptions[2].
        m->SetVariableInt("/:OnlineOp_f_3", 1);
        m->SetVariableInt("/:PadConfig", 3);
        EXPECT_TRUE(Send(rig.options, "chop"));
        EXPECT_FLOAT_EQ(common.padSensitivity, 0.25f);
        EXPECT_FLOAT_EQ(common.linearity, 0.30f);
        EXPECT_FLOAT_EQ(common.seatPosition, 0.50f);
        EXPECT_FLOAT_EQ(common.seatHeight, 0.55f);
        EXPECT_FLOAT_EQ(common.gamma, 0.60f);
        EXPECT_FLOAT_EQ(common.voiceInput, 0.85f);
        EXPECT_TRUE(common.wheel);
        EXPECT_TRUE(common.stakeSwitch);
        EXPECT_EQ(common.stakeValue, 1000000);
        EXPECT_FALSE(common.displayOption1);
        EXPECT_TRUE(common.onlineOptions[2]);
        EXPECT_EQ(common.padConfiguration, 3);

        m->SetVariableString("/:StakeValue", "1234567890123456789012345678901234567890");
        Send(rig.options, "chop");
        EXPECT_EQ(common.stakeValue, 2147483647);

        // Leaving without storing shows the stored values again.
        rig.options.Gauge(0).SetValue(0.9f);
        EXPECT_TRUE(Send(rig.options, "bkop"));
        // The 0.9 was never stored, so "bkop" brings back the 0.25 of the last "chop".
        EXPECT_FLOAT_EQ(rig.options.Gauge(0).value, 0.25f);
    }
    gpPlayerData = saved;
}

TEST(MngOptions, LanguageSwitchRunsItsStatesAndEndsWithinTheSynchronousCall)
{
    // Without the flash service no font set is loaded, so every font language needs one.
    GSFlash* flash = gpFlash;
    gpFlash = nullptr;
    OptionsRig rig;
    rig.options.SetLanguage("ja", true);
    EXPECT_EQ(rig.options.GetLanguageSwitchState(), 0);
    EXPECT_EQ(rig.options.GetLanguageSwitchTrace(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(gPlayerLanguage.code, "ja");
    rig.options.SetLanguage("fr", true);
    // The trace starts afresh with each switch. French needs no font set, so states 2 to 4, which
    // Japanese went through, are left out.
    EXPECT_EQ(rig.options.GetLanguageSwitchTrace(), (std::vector<int32_t>{1, 5, 6, 7, 0}));
    EXPECT_EQ(gPlayerLanguage.code, "fr");
    rig.options.SetLanguage("xx", true);
    // An unknown code falls back to "us" instead of keeping the previous language.
    EXPECT_EQ(gPlayerLanguage.code, "us");

    // The multi-frame form moves one state per update.
    rig.options.SetLanguage("ja", false);
    int updates = 0;
    // The switch starts in state 1 and needs seven moves: six to reach 7 and one more to 0. The
    // cap of 20 makes a stuck switch fail the test instead of hanging it.
    while (rig.options.GetLanguageSwitchState() != 0 && updates < 20) {
        rig.options.Update(0.016f, 0.0f);
        ++updates;
    }
    EXPECT_EQ(updates, 7);
    EXPECT_EQ(rig.options.GetLanguageSwitchTrace(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0}));
    gpFlash = flash;
}

TEST(MngOptions, GaugeMessagesMoveOneGaugeAndReleaseTheOthers)
{
    OptionsRig rig;
    EXPECT_TRUE(Send(rig.options, "gams"));
    EXPECT_EQ(rig.options.GetMovingGauge(), 7);
    EXPECT_TRUE(Send(rig.options, "pads"));
    EXPECT_EQ(rig.options.GetMovingGauge(), 0);
    EXPECT_TRUE(Send(rig.options, "noga"));
    EXPECT_EQ(rig.options.GetMovingGauge(), -1);
    EXPECT_TRUE(Send(rig.options, "nedh"));
    EXPECT_EQ(rig.options.GetDrivingHelp(), 1);
    // Four steps back end on the value they began with, so the setting goes round in a cycle.
    for (int i = 0; i < 4; ++i)
        Send(rig.options, "prdh");
    EXPECT_EQ(rig.options.GetDrivingHelp(), 1);
    EXPECT_TRUE(Send(rig.options, "prlg"));
    EXPECT_EQ(rig.options.GetLanguageRow(), 4);
    EXPECT_FALSE(Send(rig.options, "zzzz"));
}

} // namespace

TEST(MngOptions, TheStoreTurnsTheHudsMapAndALanguageSwitchTellsThePlayerDatasListeners)
{
    GSPlayerData* saved = gpPlayerData;
    GSFlash* flash = gpFlash;
    {
        GSPlayerData service;
        gpPlayerData = &service;
        OptionsRig rig;
        MngHudChallenge hud;
        ASSERT_EQ(gpHud, &hud);
        // Going from 1 to 0 checks that a store also turns the rotation off again.
        for (const int32_t rotation : {1, 0}) {
            rig.movie.player->SetVariableInt("/:GPSRotation", rotation);
            EXPECT_TRUE(Send(rig.options, "chop"));
            EXPECT_EQ(hud.rotateMap, rotation == 1);
        }

        // Outside the login the language switch tells the listeners (the online panel) once.
        struct Listener : Notifier {
            int languages = 0;
            void OnNotify(uint32_t message) override { languages += message == 0 ? 1 : 0; }
        } listener;
        service.AddNotifier(&listener);
        gpFlash = nullptr; // no font set to load
        rig.options.SetLanguage("fr", true);
        EXPECT_EQ(listener.languages, 1);
        {
            // In the login it tells no one.
            EngineInstance engine(nullptr, 0);
            engine.RequestGameMode(GM_LOGIN);
            rig.options.SetLanguage("it", true);
            EXPECT_EQ(listener.languages, 1);
        }
        // The listener is destroyed before the service, so it is taken off the list while it still
        // exists.
        service.RemoveNotifier(&listener);
    }
    gpFlash = flash;
    gpPlayerData = saved;
}
