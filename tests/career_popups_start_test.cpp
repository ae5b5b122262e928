// The sample career's achievement in a real start of the living room: the car it owns
// completes "CarsOwnedPC", whose popup names the sample's texts and points, and the level it
// reaches opens GENERAL's level-up once that movie holds its sprite; both post their news to
// the career's mailbox.

#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(CareerPopupsStart, TheOwnedCarCompletesAnAchievementAndTheLevelUpOpensOnGeneral)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "living.log", "-profile", testsupport::kSampleCareerProfile, "-gm", "11", "-verbose"});
    const bool popped = testsupport::WaitForFileTextWhileRunning(
        game, dir, "living.log", "Achievement popup: 'CarsOwnedPC title' / 'Own a car: 40 points'");
    // The evaluation comes before GENERAL has built its first frame: the level-up waits for
    // its sprite instead of playing into nothing.
    const bool levelled = popped && testsupport::WaitForFileTextWhileRunning(game, dir, "living.log", "Level-up popup: level 1");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("living.log");
    ASSERT_TRUE(popped) << log;
    EXPECT_TRUE(levelled);
    EXPECT_EQ(log.find("Reward popup:"), std::string::npos);
    // Both post their news: the achievement's under its title, then the level-up's.
    const size_t achievementMail = log.find("Mail added: 'CarsOwnedPC title' (heading 4");
    EXPECT_NE(achievementMail, std::string::npos) << log;
    const size_t levelUp = log.find("Level-up popup: level 1");
    EXPECT_NE(log.find("Mail added: '", levelUp), std::string::npos) << log;
}

} // namespace
