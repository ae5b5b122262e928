// The in-game menu's rules without and with a HUD movie (pages opened while one is shown, the
// conditions that keep it shut, the radio opening its page), the chrono's time texts and its
// end of a run, and the rental timer's split of the remaining time and its single active
// instance.
#include "audio/radio/radio_display.h"
#include "audio/radio/radio_hud.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mng_ingame_menu.h"
#include "game/mng_rental.h"
#include "game/replay_controller.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"

#include <gtest/gtest.h>

#include <string>

TEST(InGameMenu, ChronoTimeShowsMinutesUpTo99SecondsAndHundredths)
{
    struct Case {
        float t;
        int32_t minutes;
        const char* seconds;
        const char* hundredths;
    };
    const Case cases[] = {{61.257f, 1, "01", "25"}, {0.0f, 0, "00", "00"}, {59.999f, 0, "59", "99"},
                          {99.0f * 60.0f + 5.5f, 99, "05", "50"}, {150.0f * 60.0f + 1.0f, 99, "01", "00"}};
    for (const Case& c : cases) {
        int32_t minutes = -1;
        char seconds[4], hundredths[4];
        MngInGameMenu::FormatChronoTime(c.t, &minutes, seconds, hundredths);
        EXPECT_EQ(minutes, c.minutes) << c.t;
        EXPECT_STREQ(seconds, c.seconds) << c.t;
        EXPECT_STREQ(hundredths, c.hundredths) << c.t;
    }
}

TEST(InGameMenu, WithoutAMovieItCannotOpenAndItsMessagesStillFollowTheProtocol)
{
    MngInGameMenu menu;
    EXPECT_EQ(gpMngInGameMenu, &menu);
    EXPECT_FALSE(menu.CanOpen());
    EXPECT_FALSE(menu.Open(MngInGameMenu::kRadio));
    EXPECT_EQ(menu.kind, MngInGameMenu::kNone);

    // An unknown (here unreadable) page name leaves kind 0 with the menu shown.
    EXPECT_TRUE(menu.OnFlashMessage("igme", nullptr));
    EXPECT_EQ(menu.state, MngInGameMenu::kShown);
    EXPECT_EQ(menu.kind, MngInGameMenu::kNone);
    EXPECT_TRUE(menu.OnFlashMessage("vgcd", nullptr));
    EXPECT_FALSE(menu.OnFlashMessage("zzzz", nullptr));
    EXPECT_TRUE(menu.OnFlashMessage("igcl", nullptr));
    EXPECT_EQ(menu.state, MngInGameMenu::kClosed);

    // The windows' first toggle from the unset position raises them.
    EXPECT_EQ(menu.windowPosition, 0);
    menu.ToggleWindows(true);
    EXPECT_EQ(menu.windowPosition, 1);
    EXPECT_TRUE(menu.OnFlashMessage("wind", nullptr));
    EXPECT_EQ(menu.windowPosition, -1);
}

TEST(RentalTimer, TheRemainingTimeSplitsIntoHoursMinutesAndSeconds)
{
    int32_t parts[3];
    MngRental::SplitTime(3725.9f, parts);
    EXPECT_EQ(parts[0], 1);
    EXPECT_EQ(parts[1], 2);
    EXPECT_EQ(parts[2], 5);
    MngRental::SplitTime(0.0f, parts);
    EXPECT_EQ(parts[0] + parts[1] + parts[2], 0);
}

TEST(RentalTimer, OnlyTheFirstTimerAliveIsActive)
{
    MngRental first;
    {
        MngRental second;
        EXPECT_EQ(gpMngRental, &first);
        EXPECT_EQ(second.modeId, -1);
        EXPECT_STREQ(second.GetName(), "Rental");
        second.Update(0.016f, 0.0f); // inactive: never shows or returns anything
        EXPECT_EQ(second.state, MngRental::kNormal);
    }
    EXPECT_EQ(gpMngRental, &first);
}

// The driving-aid level wraps inside 0..3; the settings are saved once, when the panel closes.
TEST(InGameMenu, TheDrivingLevelWrapsAndTheCloseSavesOnce)
{
    GSPlayerData player;
    MngInGameMenu menu;
    player.GetCommonData().drivingAidLevel = 3;
    EXPECT_TRUE(menu.OnFlashMessage("nedm", nullptr));
    EXPECT_EQ(player.GetCommonData().drivingAidLevel, 0);
    EXPECT_TRUE(menu.OnFlashMessage("prdm", nullptr));
    EXPECT_EQ(player.GetCommonData().drivingAidLevel, 3);
    EXPECT_TRUE(menu.OnFlashMessage("prdm", nullptr));
    EXPECT_EQ(player.GetCommonData().drivingAidLevel, 2);
    EXPECT_TRUE(menu.drivingLevelChanged);
    EXPECT_TRUE(menu.OnFlashMessage("igcl", nullptr));
    EXPECT_FALSE(menu.drivingLevelChanged);
}

namespace {

// The menu over a HUD movie holding "HUD/menu_ig", with one level-1 movie slot in the flash
// service (its flag words all clear).
class InGameMenuMovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gFlash.ResetConfiguration();
        gFlash.RegisterMovie({"HUD", -1, 10, 10, 10, ""});
        gFlash.AddMovie(gFlash.Movies()[0], nullptr);
        gFlash.SlotAt(0).level = 1;
        savedFlash = gpFlash;
        gpFlash = &gFlash;
        menu.movie = hud.player;
        ASSERT_TRUE(menu.CanOpen());
    }
    void TearDown() override
    {
        gReplayController.state = ReplayController::kIdle;
        gpFlash = savedFlash;
        gFlash.SlotAt(0).level = 0;
        if (gFlash.CountPlayers(0) > 0) {
            gFlash.LoadLevel(false);
            gFlash.PopLevel();
        }
        gFlash.ResetConfiguration();
    }
    std::string Text(const char* variable)
    {
        char text[64] = {};
        hud.player->GetVariableText(variable, text, sizeof text);
        return text;
    }
    int32_t MenuFrame()
    {
        FlashSpriteRef sprite;
        return hud.player->GetSprite("/HUD/menu_ig", sprite) ? sprite.GetIntProperty(kFlashPropCurrentFrame) : -1;
    }

    testsupport::FlashTestPlayer hud{testsupport::FlashHudMovie("", 30, true)};
    MngInGameMenu menu;
    GSFlash* savedFlash = nullptr;
};

} // namespace

TEST_F(InGameMenuMovieTest, AnotherPageWhileOneIsShownChangesNothingAndTheSamePagePushesTheClose)
{
    const int32_t closedFrame = MenuFrame();
    ASSERT_TRUE(menu.Open(MngInGameMenu::kRadio));
    EXPECT_EQ(menu.kind, MngInGameMenu::kRadio);
    EXPECT_EQ(menu.state, MngInGameMenu::kOpening);
    EXPECT_EQ(Text("/:WhatMenu"), "radio");
    EXPECT_NE(MenuFrame(), closedFrame) << "the panel goes to its \"open\" label";
    EXPECT_TRUE(menu.OnFlashMessage("igme", nullptr));
    EXPECT_EQ(menu.state, MngInGameMenu::kShown);

    menu.closeTime = -3.0f;
    EXPECT_TRUE(menu.Open(MngInGameMenu::kChrono));
    EXPECT_EQ(menu.kind, MngInGameMenu::kRadio);
    EXPECT_EQ(Text("/:WhatMenu"), "radio");
    EXPECT_FLOAT_EQ(menu.closeTime, -3.0f);

    EXPECT_TRUE(menu.Open(MngInGameMenu::kRadio));
    EXPECT_EQ(menu.kind, MngInGameMenu::kRadio);
    EXPECT_FLOAT_EQ(menu.closeTime, 5.0f) << "now (0 without a timer) + 5 s";
}

TEST_F(InGameMenuMovieTest, ItCannotOpenDuringReplayPlaybackWhileARentedCarGoesBackOrWhenPaused)
{
    struct Case {
        const char* what;
        int32_t replay;
        int32_t rental;
        bool enabled;
        uint32_t pauseWord;
        uint8_t autopilot;
        bool canOpen;
    };
    const Case cases[] = {
        {"all clear", ReplayController::kIdle, MngRental::kNormal, true, 0, 0, true},
        {"replay playback", ReplayController::kPlaying, MngRental::kNormal, true, 0, 0, false},
        {"replay recording", ReplayController::kRecording, MngRental::kNormal, true, 0, 0, true},
        {"a car returning to its rental shop", ReplayController::kIdle, MngRental::kReturning, true, 0, 0, false},
        {"disabled by the race", ReplayController::kIdle, MngRental::kNormal, false, 0, 0, false},
        {"level-one movie paused", ReplayController::kIdle, MngRental::kNormal, true, 2, 0, false},
        {"the police's autopilot drives", ReplayController::kIdle, MngRental::kNormal, true, 0, 1, false},
    };
    MngRental rental;
    GSScenaric scenaric;
    CarState car;
    scenaric.localPlayer.carState = &car;
    for (const Case& c : cases) {
        gReplayController.state = c.replay;
        rental.state = c.rental;
        menu.enabled = c.enabled;
        gFlash.SlotAt(0).words[GSFlash::kPause] = c.pauseWord;
        car.infringement.autopilot = c.autopilot;
        EXPECT_EQ(menu.CanOpen(), c.canOpen) << c.what;
        EXPECT_EQ(menu.Open(MngInGameMenu::kDriving), c.canOpen) << c.what;
        EXPECT_EQ(menu.kind, c.canOpen ? MngInGameMenu::kDriving : MngInGameMenu::kNone) << c.what;
        menu.OnFlashMessage("igcl", nullptr);
    }
    gFlash.SlotAt(0).words[GSFlash::kPause] = 0;
    scenaric.localPlayer.carState = nullptr;
}

TEST_F(InGameMenuMovieTest, TheRadiosVolumeChangeOpensTheRadioPage)
{
    RadioDisplay display(GetRadioHud());
    display.SetVolume(0.5f);
    EXPECT_EQ(menu.kind, MngInGameMenu::kRadio);
    EXPECT_EQ(menu.state, MngInGameMenu::kOpening);
    EXPECT_EQ(Text("/:WhatMenu"), "radio");
    // The same volume again is no change.
    menu.OnFlashMessage("igcl", nullptr);
    display.SetVolume(0.5f);
    EXPECT_EQ(menu.kind, MngInGameMenu::kNone);
}

// A run is finished once the sprint of the player's units, the quarter mile and the braking
// from 100 km/h are measured; the other unit's sprint is not waited for.
TEST(InGameMenu, AChronoRunFinishesWithoutTheOtherUnitsSprint)
{
    struct Case {
        float t0To100, t0To60, quarterMile, brake100;
        bool imperial, finished;
    };
    const Case cases[] = {
        {0.0f, 5.1f, 13.0f, 40.0f, true, true},   // imperial: no 0-100 km/h time needed
        {0.0f, 5.1f, 13.0f, 40.0f, false, false},  // metric waits for it
        {5.4f, 0.0f, 13.0f, 40.0f, false, true},   // metric: no 0-60 mph time needed
        {5.4f, 0.0f, 13.0f, 40.0f, true, false},   // imperial waits for it
        {5.4f, 5.1f, 0.0f, 40.0f, false, false},   // quarter mile missing
        {5.4f, 5.1f, 13.0f, 0.0f, true, false},    // braking missing
    };
    for (const Case& c : cases) {
        VehicleChronopack chrono;
        chrono.result[0] = c.t0To100;
        chrono.result[4] = c.t0To60;
        chrono.result[5] = c.quarterMile;
        chrono.brakeDistance[0] = c.brake100;
        EXPECT_EQ(MngInGameMenu::ChronoRunFinished(chrono, c.imperial), c.finished)
            << c.t0To100 << " " << c.t0To60 << " " << c.quarterMile << " " << c.brake100 << " " << c.imperial;
    }
}
