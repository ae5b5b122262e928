// The login mode over a movie of CONFIGPC's and LOG_IN's sprites, the real pause-menu service,
// a career of its own and fake video modes: the profile load, the title's messages, the check
// of the medium, the menu results, the attract time-out and the restore of the video mode.
#include "game/login/gm_login.h"

#include "../../flash/flash_service_player.h"
#include "../mechanism/mechanism_career.h"
#include "core/logger.h"
#include "filesystem/gs_dirty_disk.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenario_settings.h"
#include "game/vehicle/gs_car_display.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "game/video_bumper/gm_video_bumper.h"
#include "game_mode_table.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "player_data/user_profile.h"
#include "support/log_capture.h"
#include "system/gs_pc_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests drive a GMLogin by hand: a world object builds the services it talks to and replaces its
// hooks with lambdas, and the test then feeds it messages, a pending menu action or hook answers.
// Frames are stepped explicitly, and the outcome is read from the login's state, the mode
// requested of the engine, the option fields and the log. The hooks, profile list, popup and
// scenaric settings are process-wide, so two worlds must not be alive together, and the worlds'
// destructors put the hooks back. The video mode tests need no login object, because the restore
// is a static function.
uint32_t LoginWord(const char (&code)[5])
{
    return FlashCode(code);
}

// Members are built in declaration order, so the career, movie, engine and options exist before
// the login is made in the constructor body. The hooks capture this, so a world must stay where it
// was built.
struct LoginWorld {
    MechanismCareerScope career;
    FlashServicePlayer movie{FlashServiceMovie({"options_root", "profile", "stuff_to_hide", "menus", "help"},
                                               {"open", "close", "show", "hide", "profiles_in", "default"})};
    EngineInstance engine{nullptr, 0};
    GSTimer timer;
    GSPCOptions options;
    // Copied before the constructor body runs, so a test may overwrite the global settings and the
    // destructor still has the earlier values.
    ScenaricSettings savedSettings = gScenaricSettings;
    FlashPlayer* savedPopupMovie = gFlashPopup.GetMovie();
    std::unique_ptr<GMLogin> login;
    int deletedSaves = 0;
    float now = 0.0f;

    LoginWorld()
    {
        // The list is global; profiles left by an earlier test would change which one the login
        // picks.
        GetProfileList().Clear();
        options.SetMovie(movie.player);
        gFlashPopup.Close();
        gFlashPopup.SetMovie(movie.player);
        LoginVideoTestSeam& video = GetLoginVideoTestSeam();
        video.waitForActiveWindow = [] { return true; };
        video.rendererReady = [] { return false; };
        LoginTestSeam& hooks = GetLoginTestSeam();
        // Counts the calls instead of deleting a save, so a test can check that it was asked for
        // exactly once.
        hooks.deleteCareerSave = [this] { ++deletedSaves; };
        hooks.mediaUnusable = [] { return false; };
        hooks.inputActive = [] { return false; };
        // Created after the hooks are in place, so its construction already runs against them.
        login = std::make_unique<GMLogin>();
        login->BindMovies(nullptr, movie.player, movie.player);
        // The login's construction ends any profile session; a loaded profile is the tests'.
        gPlayerDataReady = true;
    }
    ~LoginWorld()
    {
        // The login goes first, while the movie, options and engine it uses are still alive and
        // its hooks are still set.
        login.reset();
        // Default seams drop the lambdas that captured this world; left in place, they would refer
        // to a destroyed object.
        GetLoginVideoTestSeam() = LoginVideoTestSeam{};
        GetLoginTestSeam() = LoginTestSeam{};
        // A save's waiting screen ends with the test.
        if (gFlashPopup.IsWaitingShown())
            gFlashPopup.OnWaitingEnd();
        gFlashPopup.Close();
        gFlashPopup.SetMovie(savedPopupMovie);
        GetProfileList().Clear();
        gScenaricSettings = savedSettings;
        gNewCareerAtLogin = false;
        gpTimer = nullptr;
    }
    // The array type takes four characters and the terminator, so a code of another length does
    // not compile.
    bool Send(const char (&code)[5]) { return login->OnFlashMessage(LoginWord(code), movie.player); }
    // The popup and the options are stepped before the login, so it sees their state of the same
    // frame. The login's second argument is the clock, held at 0 here; the attract tests advance
    // it themselves.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            gFlashPopup.Update(0.016f);
            options.Update(0.0f, 0.016f);
            login->Update(0.016f, 0.0f);
        }
    }
};

// Each row runs in a fresh world. What counts is which profile ends up active and whether the
// profile page opens, while the state reaches kMenu in all four rows.
TEST(GMLogin, ProfileLoad)
{
    struct Case {
        const char* what;
        std::vector<std::string> profiles;
        const char* staleDefault; // a default profile deleted again
        bool addRefused;
        const char* current;
        bool profileScreen;
    } cases[] = {
        {"an empty list gets \"default\"", {}, nullptr, false, "default", false},
        {"a list that refuses it opens the profile screen", {}, nullptr, true, "", true},
        {"a stored key of no profile makes the first current", {"Ann", "Bob"}, "Cid", false, "Ann", false},
        {"the stored key's profile", {"Ann", "Bob"}, nullptr, false, "Ann", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginWorld w;
        ProfileList& list = GetProfileList();
        for (const std::string& name : c.profiles)
            list.Add(name);
        // Adding, storing and then deleting the profile leaves a default key that matches nothing.
        // With Ann and Bob in the list and Cid deleted, the load must fall back to Ann.
        if (c.staleDefault) {
            list.Add(c.staleDefault);
            list.SetDefault(ProfileList::KeyOf(c.staleDefault));
            list.Delete(c.staleDefault);
        } else if (!c.profiles.empty()) {
            list.SetDefault(ProfileList::KeyOf(c.profiles[0]));
        }
        if (c.addRefused)
            GetLoginTestSeam().addProfile = [](const char*) { return false; };
        // Cleared beforehand, so a true value after the load must have been set by the load
        // itself.
        w.options.menuAllowed = 0;
        w.login->LoadProfile();
        EXPECT_EQ(w.login->GetState(), GMLogin::kMenu);
        EXPECT_EQ(list.ActiveName(), c.current);
        EXPECT_EQ(bool(w.options.profilePageOpen), c.profileScreen);
        EXPECT_TRUE(w.options.menuOpen);
        if (c.profileScreen) {
            EXPECT_EQ(w.options.profilePageMode, 0);
            EXPECT_TRUE(w.options.menuAllowed) << "the options key is allowed";
        } else {
            EXPECT_EQ(w.movie.Text("/:CurrentProfile"), c.current);
        }
        // The conversion to std::string makes this compare the text; two const char pointers would
        // compare addresses.
        if (std::string(c.current) == "default") {
            EXPECT_EQ(list.DefaultKey(), ProfileList::KeyOf("default")) << "stored as active";
        }
    }
}

TEST(GMLogin, TheTitleLeavesOnlyOnLglsAndTheMediumMustBeUsable)
{
    LoginWorld w;
    EXPECT_TRUE(w.Send("lgls")) << "in Opening it is handled and ignored";
    EXPECT_EQ(w.login->GetState(), GMLogin::kOpening);
    // Two frames bring the login from Opening to the title without any message.
    w.Frames(2);
    EXPECT_EQ(w.login->GetState(), GMLogin::kTitle);
    // Forcing another state shows that the message is ignored outside the title, not just during
    // the opening.
    w.login->SetState(GMLogin::kMenu);
    w.Send("lgls");
    EXPECT_EQ(w.login->GetState(), GMLogin::kMenu);
    w.login->SetState(GMLogin::kTitle);
    w.Send("lgls");
    EXPECT_EQ(w.login->GetState(), GMLogin::kCheckMedia);

    GSDirtyDisk disk;
    // While the medium is unusable the state holds, here over three frames, with the read error
    // shown. The first frame after the hook answers false moves on to kLoadProfile.
    GetLoginTestSeam().mediaUnusable = [] { return true; };
    w.Frames(3);
    EXPECT_EQ(w.login->GetState(), GMLogin::kCheckMedia);
    EXPECT_TRUE(disk.IsReadErrorShown());
    GetLoginTestSeam().mediaUnusable = [] { return false; };
    w.Frames(1);
    EXPECT_EQ(w.login->GetState(), GMLogin::kLoadProfile);
    // A code the login does not know returns false, unlike "lgls" above, which returns true even
    // when it is ignored.
    EXPECT_FALSE(w.Send("abcd"));
}

TEST(GMLogin, HiinAndHiouHideAndShowTheTitlesSprites)
{
    LoginWorld w;
    // The menu route takes an array of words with the code first, whereas "hiou" below goes
    // through the plain flash message.
    const uint32_t hiin[] = {LoginWord("hiin"), 0};
    EXPECT_TRUE(w.login->OnMenuMessage(hiin, w.movie.player));
    EXPECT_TRUE(w.movie.OnLabel("/stuff_to_hide", "hide"));
    w.Send("hiou");
    EXPECT_TRUE(w.movie.OnLabel("/stuff_to_hide", "show"));
}

TEST(GMLogin, TheOnlinePanelFollowsThePlayerDataFromStartToStop)
{
    LoginWorld w;
    // Without the flash service the start keeps the movies the test bound.
    GSFlash* flash = gpFlash;
    // Cleared just for the start and put back at once, so later code finds the service again.
    gpFlash = nullptr;
    w.login->Start();
    gpFlash = flash;
    Driver& driver = w.career.Career().GetDriver();
    driver.online = true;
    w.career.service.Notify(0);
    EXPECT_EQ(w.movie.Text("/:state_Online"), "1");
    w.login->Stop();
    // The data changes after the stop and a notification is sent, so a panel still attached would
    // change its text from "1".
    driver.online = false;
    w.career.service.Notify(0);
    EXPECT_EQ(w.movie.Text("/:state_Online"), "1") << "detached at the stop";
    EXPECT_TRUE(w.career.service.GetNotifiers().empty());
}

TEST(GMLogin, PlayGoesToTheLivingModeTwoFramesLater)
{
    // Step 13 switches the scenario tutorial off and step 5 leaves it on. The flag is preset to
    // false, so the first case must really write it.
    for (uint32_t step : {13u, 5u}) {
        LoginWorld w;
        w.career.Career().GetDriver().tutorialStep = step;
        gScenaricSettings.scenarioTutorialOff = false;
        w.login->SetState(GMLogin::kMenu);
        w.options.pendingAction = GSPCOptions::kResume;
        w.Frames(1);
        EXPECT_EQ(gScenaricSettings.scenarioTutorialOff, step == 13);
        // The engine reports the requested mode from the first frame, while the login itself asks
        // to exit only in the third.
        EXPECT_EQ(w.engine.GetActiveGameMode(), GM_LIVING);
        w.Frames(1);
        EXPECT_FALSE(w.login->IsExitRequested());
        w.Frames(1);
        EXPECT_TRUE(w.login->IsExitRequested());
    }
}

TEST(GMLogin, ANewGameDeletesTheCareerSaveAndStartsTheTutorial)
{
    LoginWorld w;
    // Preset to the opposite value, so the false expected below proves that the new game cleared
    // it.
    gScenaricSettings.scenarioTutorialOff = true;
    w.login->SetState(GMLogin::kMenu);
    w.options.pendingAction = GSPCOptions::kNewGame;
    w.Frames(1);
    EXPECT_EQ(w.deletedSaves, 1);
    EXPECT_TRUE(w.career.service.IsSavePending());
    EXPECT_FALSE(gScenaricSettings.scenarioTutorialOff);
    EXPECT_EQ(w.login->GetState(), GMLogin::kLeaving);
}

// Each new career of a run starts bare and finds the intro's car slots reserved, also after the
// first career's intro gave them back.
TEST(GMLogin, EveryNewCareerStartsBareAndReservesTheIntroSlots)
{
    LoginWorld w;
    GSCarDisplay display;
    GSCarDisplay* savedDisplay = gpCarDisplay;
    // The global points at a local object, so it must be restored before the test returns; the
    // loop uses EXPECT, which does not return early.
    gpCarDisplay = &display;
    for (int career = 0; career < 2; ++career) {
        SCOPED_TRACE(career);
        // A value other than the starting 200000, so both rounds prove that the money was reset
        // and not just left over.
        w.career.Career().GetDriver().SetMoney(5);
        // The previous round took the login out of the menu, so the state is set back before the
        // next action.
        w.login->SetState(GMLogin::kMenu);
        w.options.pendingAction = GSPCOptions::kNewGame;
        w.Frames(1);
        EXPECT_TRUE(display.IsIntroReserved());
        EXPECT_EQ(w.career.Career().GetDriver().GetMoney(), 200000);
        EXPECT_EQ(w.career.Career().GetDriver().GetCurrentHouse(), 0u);
        EXPECT_EQ(w.career.Career().GetGarage().GetCount(), 0);
        // Gives the slots back as the intro would. Without this the second round would pass on the
        // first round's reservation.
        display.ReleaseIntroReservation();
    }
    gpCarDisplay = savedDisplay;
}

TEST(GMLogin, QuitSavesFirstAndWaitsForTheSave)
{
    LoginWorld w;
    ASSERT_TRUE(w.career.Career().GetDriver().IsValid());
    w.login->SetState(GMLogin::kMenu);
    w.options.pendingAction = GSPCOptions::kQuit;
    w.Frames(1);
    EXPECT_EQ(w.login->GetState(), GMLogin::kQuitting);
    EXPECT_TRUE(SaveGameManager::IsBusy());
    // 25 frames of 16 ms are 0.4 s; the exit must wait for the save, however many frames pass.
    w.Frames(25);
    EXPECT_FALSE(w.engine.IsExitRequested()) << "not while the save is written";
    // Resets the manager's busy state, which the login takes as the end of the save; the next
    // frame then requests the exit.
    SaveGameManager::Init();
    w.Frames(1);
    EXPECT_TRUE(w.engine.IsExitRequested());
    EXPECT_TRUE(w.login->IsExitRequested());
}

TEST(GMLogin, AProfileSwitchLocksTheModeChangeUntilTheNextLogin)
{
    LoginWorld w;
    GetProfileList().Add("Ann");
    GetProfileList().Add("Bob");
    // Bob is the second entry, so his becoming active must come from the selected key and not from
    // a fallback to the first profile.
    w.options.selectedProfileKey = ProfileList::KeyOf("Bob");
    w.login->SetState(GMLogin::kMenu);
    w.options.pendingAction = GSPCOptions::kChangeProfile;
    w.Frames(1);
    // The switch requests the login mode again, so the new profile goes through a complete login.
    EXPECT_EQ(w.engine.GetActiveGameMode(), GM_LOGIN);
    EXPECT_TRUE(w.engine.IsModeChangeLocked());
    EXPECT_EQ(GetProfileList().ActiveName(), "Bob");
    EXPECT_TRUE(w.login->IsExitRequested());
    testsupport::StderrLog log;
    // While the lock holds, this request is logged as an error and dropped, leaving GM_LOGIN as
    // the requested mode.
    w.engine.RequestGameMode(GM_LIVING);
    EXPECT_NE(log.Stop().find("Failed to submit GM change: GM change already in progress!"), std::string::npos);
    EXPECT_EQ(w.engine.GetActiveGameMode(), GM_LOGIN);
    // The start of the login releases the lock; without it no later mode change would be accepted.
    w.login->Start();
    EXPECT_FALSE(w.engine.IsModeChangeLocked());
}

TEST(GMLogin, TheAttractLoopStartsOnceAfterTheIdleTimeOut)
{
    // A time-out of -1 or 0 disables the attract loop; 30 enables it.
    for (float timeout : {-1.0f, 0.0f, 30.0f}) {
        LoginWorld w;
        GSScenaric scenaric;
        ResetVideoBumperQueue();
        gScenaricSettings.demoModeTimer = timeout;
        w.options.OpenMenu(false);
        w.login->SetState(GMLogin::kMenu);
        {
            // Checks the conditions the attract loop depends on, so a wrong setup fails here and
            // is not mistaken for a timer error.
            FlashSpriteRef root;
            ASSERT_TRUE(w.movie.player->GetSprite("/options_root", root));
            ASSERT_TRUE(root.GetFlagProperty(kFlashPropVisible));
            ASSERT_EQ(gFlashPopup.IsOpen(), FlashPopup::kClosed);
            ASSERT_EQ(gpFlashPopup, &gFlashPopup);
        }
        int started = 0;
        bool pressedAt29 = timeout > 0.0f;
        // The loop ends once the state leaves kMenu, so started is 0 or 1. With the time-out
        // disabled it runs all 1001 steps and must stay in the menu.
        for (int second = 0; second <= 1000 && w.login->GetState() == GMLogin::kMenu; ++second) {
            // One step per second of the game clock.
            const float t = float(second);
            // The key comes one second before the time-out would end and restarts the count: 29 +
            // 30 = 59.
            const bool press = pressedAt29 && second == 29;
            GetLoginTestSeam().inputActive = [press] { return press; };
            w.login->Update(1.0f, t);
            if (w.login->GetState() == GMLogin::kLeaving) {
                ++started;
                EXPECT_EQ(second, 59) << "30 s after the key at 29 s";
            }
        }
        EXPECT_EQ(started, timeout > 0.0f ? 1 : 0) << timeout;
        if (started) {
            // The bumper is told to return to the login afterwards.
            EXPECT_EQ(GetVideoBumperQueue().nextGameMode, GM_LOGIN);
            EXPECT_TRUE(w.options.closing);
        }
        ResetVideoBumperQueue();
    }
}

TEST(GMLogin, NoAttractLoopWhileTheMenuIsHidden)
{
    LoginWorld w;
    GSScenaric scenaric;
    gScenaricSettings.demoModeTimer = 30.0f;
    w.movie.player->ShowSprite("/options_root", false);
    w.movie.player->ShowSprite("/profile", false);
    w.login->SetState(GMLogin::kMenu);
    // The open flag is set although the sprites are hidden, so it is their visibility that holds
    // the loop back, over 100 s against a time-out of 30 s.
    w.options.menuOpen = 1;
    for (int second = 0; second < 100; ++second) {
        w.login->Update(1.0f, float(second));
    }
    EXPECT_EQ(w.login->GetState(), GMLogin::kMenu);
    ResetVideoBumperQueue();
}

// By default the saved identity and mode equal the current ones, so nothing needs restoring; each
// case changes just the part it is about.
struct VideoWorld {
    MechanismCareerScope career;
    EngineInstance engine{nullptr, 0};
    uint32_t identity[4] = {7, 0, 3, 0x1002};
    LoginVideoMode current{1280, 720, 60, 0, false};
    LoginVideoMode startup{1024, 768, 75, 0, false};
    std::vector<LoginVideoMode> applied;
    int refusals = 0;
    // A starting value no case expects, so a 1 afterwards proves that the hook was called.
    uint32_t detail = 99;

    VideoWorld()
    {
        LoginVideoTestSeam& h = GetLoginVideoTestSeam();
        h.waitForActiveWindow = [] { return true; };
        h.rendererReady = [] { return true; };
        // Reads the member when called, so a test that edits identity after construction presents
        // another adapter while the saved copy keeps the old one.
        h.adapterIdentity = [this](uint32_t out[4]) {
            std::copy(identity, identity + 4, out);
            return true;
        };
        h.currentMode = [this] { return current; };
        h.startupMode = [this] { return startup; };
        h.applyVideoMode = [this](const LoginVideoMode& m) {
            applied.push_back(m);
            // The size already includes this call, so the first refusals calls fail: with 1, the
            // first gives 1 > 1, false, and the second 2 > 1, true.
            return int(applied.size()) > refusals;
        };
        h.setDetailLevel = [this](uint32_t level) { detail = level; };
        LocalPlayerData& saved = career.service.GetCommonData();
        std::copy(identity, identity + 4, saved.displayIdentity);
        saved.videoWidth = 1280;
        saved.videoHeight = 720;
        saved.refreshRate = 60;
        saved.antiAliasing = 0;
    }
    ~VideoWorld() { GetLoginVideoTestSeam() = LoginVideoTestSeam{}; }
    LocalPlayerData& Saved() { return career.service.GetCommonData(); }
};

TEST(GMLogin, RestoreSavedVideoMode)
{
    const std::string restoring = "Restoring saved video mode";
    const std::string fallback = "Saved video mode could not be restored; falling back to the mode the game came up in";
    const std::string givingUp = "Could not bring the renderer up in any display mode; giving up";
    {
        VideoWorld w;
        // Verbose logging is on so that the missing "Restoring" line means no restore took place,
        // not that the line was filtered out.
        LogSetVerbose(true);
        testsupport::StderrLog log;
        EXPECT_TRUE(GMLogin::RestoreSavedVideoMode());
        const std::string text = log.Stop();
        LogSetVerbose(false);
        EXPECT_TRUE(w.applied.empty());
        EXPECT_EQ(text.find(restoring), std::string::npos);
        EXPECT_EQ(text.find(fallback), std::string::npos);
    }
    {
        VideoWorld w;
        w.Saved().videoWidth = 1920;
        w.Saved().videoHeight = 1080;
        // The saved HDR flag is not carried into the applied mode: both the log line and the
        // applied mode show it off.
        w.Saved().hdrOutput = true;
        LogSetVerbose(true);
        testsupport::StderrLog log;
        EXPECT_TRUE(GMLogin::RestoreSavedVideoMode());
        EXPECT_NE(log.Stop().find("Restoring saved video mode 1920x1080 @ 60Hz (AA 0, HDR 0)"), std::string::npos);
        LogSetVerbose(false);
        ASSERT_EQ(w.applied.size(), 1u);
        EXPECT_EQ(w.applied[0].width, 1920u);
        EXPECT_FALSE(w.applied[0].hdr);
    }
    {
        VideoWorld w;
        // A changed identity rejects the saved mode even though it equals the current one. The
        // startup mode is applied instead, and the saved data takes over the new identity, that
        // mode and detail level 1.
        w.identity[2] = 4; // a new driver
        testsupport::StderrLog log;
        EXPECT_TRUE(GMLogin::RestoreSavedVideoMode());
        EXPECT_NE(log.Stop().find(fallback), std::string::npos);
        EXPECT_EQ(w.Saved().displayIdentity[2], 4u);
        ASSERT_EQ(w.applied.size(), 1u);
        EXPECT_EQ(w.applied[0].width, 1024u);
        EXPECT_EQ(w.applied[0].refreshRate, 75u);
        EXPECT_EQ(w.Saved().videoWidth, 1024u);
        EXPECT_EQ(w.Saved().videoHeight, 768u);
        EXPECT_EQ(w.Saved().refreshRate, 75u);
        EXPECT_EQ(w.Saved().detailLevel, 1u);
        EXPECT_EQ(w.detail, 1u);
    }
    {
        VideoWorld w;
        w.identity[0] = 8;
        // The startup mode is refused, so 800x600 is tried at the startup rate of 75 Hz, and the
        // accepted mode is the one saved.
        w.refusals = 1;
        EXPECT_TRUE(GMLogin::RestoreSavedVideoMode());
        ASSERT_EQ(w.applied.size(), 2u);
        EXPECT_EQ(w.applied[1].width, 800u);
        EXPECT_EQ(w.applied[1].height, 600u);
        EXPECT_EQ(w.applied[1].refreshRate, 75u);
        EXPECT_EQ(w.Saved().videoWidth, 800u);
    }
    {
        VideoWorld w;
        w.identity[0] = 8;
        // Both the startup mode and 800x600 are refused, so the restore returns false and asks the
        // engine to exit.
        w.refusals = 2;
        testsupport::StderrLog log;
        EXPECT_FALSE(GMLogin::RestoreSavedVideoMode());
        EXPECT_NE(log.Stop().find(givingUp), std::string::npos);
        EXPECT_TRUE(w.engine.IsExitRequested());
    }
}

// The wait for an active window ends when the window never will be: the login then stops and
// the program ends, instead of pumping events for ever.
TEST(GMLogin, AWindowThatNeverBecomesActiveEndsTheLogin)
{
    LoginWorld w;
    // With a profile present, the menu staying closed can be put down to the window and not to an
    // empty list.
    GetProfileList().Add("Ann");
    GetLoginVideoTestSeam().waitForActiveWindow = [] { return false; };
    w.login->LoadProfile();
    EXPECT_TRUE(w.login->IsExitRequested());
    EXPECT_TRUE(w.engine.IsExitRequested());
    EXPECT_FALSE(w.options.menuOpen);
}

} // namespace
