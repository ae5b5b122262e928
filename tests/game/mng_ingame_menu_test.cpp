// The in-game menu's rules that hold without a HUD movie, the chrono's time texts, and the
// rental timer's split of the remaining time and its single active instance.
#include "game/mng_ingame_menu.h"
#include "game/mng_rental.h"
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
