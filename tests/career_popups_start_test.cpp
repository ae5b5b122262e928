// The sample career's achievement in a real start of the living room: the car it owns
// completes "CarsOwnedPC", whose popup names the sample's texts and points, and the level it
// reaches opens GENERAL's level-up once that movie holds its sprite, whose colour shows on
// the screen; both post their news to the career's mailbox.

#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(CareerPopupsStart, TheOwnedCarCompletesAnAchievementAndTheLevelUpOpensOnGeneral)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "living.log", "-profile", testsupport::kSampleCareerProfile, "-gm", "11", "-verbose"});
    // The window first: the level-up shows for 12 s only.
    const std::string window = testsupport::WaitForProgramWindow(game);
    const bool popped = testsupport::WaitForFileTextWhileRunning(
        game, dir, "living.log", "Achievement popup: 'CarsOwnedPC title' / 'Own a car: 40 points'");
    // The evaluation comes before GENERAL has built its first frame: the level-up waits for
    // its sprite instead of playing into nothing.
    const bool levelled = popped && testsupport::WaitForFileTextWhileRunning(game, dir, "living.log", "Level-up popup: level 1");
    // The level-up's "open" shows its rectangle over the bottom left of the window.
    const uint32_t expected = ((testsupport::kLevelUpColour & 0xFF) << 16) | (testsupport::kLevelUpColour & 0xFF00) |
                              ((testsupport::kLevelUpColour >> 16) & 0xFF);
    long colour = -1;
    const bool shown = levelled && !window.empty() && testsupport::WaitWhileRunning(game, "the level-up's colour", [&] {
        const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
        const std::string dump = (dir.Path() / "levelup.xwd").string();
        colour = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 8, rect.y + rect.height * 7 / 8) : -1;
        // The profile's gamma brightens the colour a little.
        return testsupport::ScreenColourNear(colour, expected, 40);
    });
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("living.log");
    ASSERT_TRUE(popped) << log;
    EXPECT_TRUE(levelled);
    EXPECT_TRUE(shown) << std::hex << "colour " << colour << ", expected " << expected;
    EXPECT_EQ(log.find("Reward popup:"), std::string::npos);
    // Both post their news: the achievement's under its title, then the level-up's.
    const size_t achievementMail = log.find("Mail added: 'CarsOwnedPC title' (heading 4");
    EXPECT_NE(achievementMail, std::string::npos) << log;
    const size_t levelUp = log.find("Level-up popup: level 1");
    EXPECT_NE(log.find("Mail added: '", levelUp), std::string::npos) << log;
}

} // namespace
