// Careers of the sample folder as processes: the player-data service's place, a profile that
// does not exist, a career saved every frame that a kill at any moment leaves loadable, and a
// quit that keeps what was played since the last save.

#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/save_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The harness (or the game) in the sample folder with the data bank's key.
pid_t CareerSpawn(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                  const char* program = RUVANE_HARNESS_PATH)
{
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    key.erase(key.find_last_not_of("\n") + 1);
    testsupport::GameProcessOptions options;
    options.program = program;
    options.environment = {{"RUVANE_DATA_BANK_KEY", key}};
    return testsupport::StartGameProcess(dir.Path().string(), args, options);
}

// The profile list of the folder's save location with the one profile "Ann".
void CareerWriteProfiles(const testsupport::TempDir& dir)
{
    const std::vector<uint8_t> list = testsupport::ProfileListFile({"Ann"}, testsupport::ProfileKey("Ann"));
    dir.WriteFile("Documents/Varossa/savegame/ProfileList.dat", list.data(), list.size());
}

// Every number that follows the text in the log.
std::vector<int> CareerNumbersAfter(const std::string& log, const std::string& text)
{
    std::vector<int> numbers;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        numbers.push_back(std::atoi(log.c_str() + at + text.size()));
    return numbers;
}

// The credits of the "Save loaded:" line; -1 without one.
int CareerLoadedCredits(const std::string& log)
{
    const size_t line = log.find("Save loaded: driver '");
    const size_t credits = line == std::string::npos ? line : log.find("), ", line);
    return credits == std::string::npos ? -1 : std::atoi(log.c_str() + credits + 3);
}

TEST(CareerProcess, ThePlayerDataFollowsTheConfigurationAndAMissingProfileIsNamed)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::vector<uint8_t> list = testsupport::ProfileListFile({"Ann", "Bob"}, testsupport::ProfileKey("Ann"));
    dir.WriteFile("Documents/Varossa/savegame/ProfileList.dat", list.data(), list.size());
    // The game itself: the profile is looked up before its first game mode; each profile of the
    // list has a warning line of its own, in list order.
    const pid_t game = CareerSpawn(dir, {"-log", "carol.log", "-nofocuspause", "-profile", "Carol"}, RUVANE_PROGRAM_PATH);
    const bool named = testsupport::WaitForFileTextWhileRunning(game, dir, "carol.log", ">>   'Bob'");
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("carol.log");
    EXPECT_TRUE(named) << log;
    const std::vector<std::string> lines = testsupport::LogLines(log);
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("[WARN]  player_data/gs_player_data.cpp:") != std::string::npos &&
               line.find(">> Profile 'Carol' does not exist; available profiles:") != std::string::npos;
    });
    ASSERT_GE(std::distance(at, lines.end()), 3) << log;
    for (const char* name : {"'Ann'", "'Bob'"}) {
        ++at;
        EXPECT_NE(at->find("[WARN]  player_data/gs_player_data.cpp:"), std::string::npos) << *at;
        EXPECT_NE(at->find(std::string(">>   ") + name), std::string::npos) << *at;
    }
    const size_t config = log.find("Succesfully registered service 'Service : Config'");
    ASSERT_NE(config, std::string::npos) << log;
    EXPECT_EQ(log.find("Succesfully registered service '", config + 1),
              log.find("Succesfully registered service 'Service : PlayerData'"))
        << log;
}

// Twenty kills at random moments of a saving loop, in four chains of five on folders of their
// own, so that the chains run side by side; each start of a chain loads what the killed one
// before it left.
class CareerKillChain : public testing::TestWithParam<unsigned> {};

TEST_P(CareerKillChain, AKillAtAnyMomentOfASavingLoopLeavesALoadableCareer)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    CareerWriteProfiles(dir);
    std::mt19937 random(GetParam());
    std::uniform_int_distribution<int> delayMs(0, 600);
    std::set<int> requested;
    int confirmed = 0;
    constexpr int kKills = 5;
    for (int run = 0; run <= kKills; ++run) {
        const std::string logName = "run" + std::to_string(run) + ".log";
        const pid_t game = CareerSpawn(dir, {"-log", logName, "-verbose", "-profile", "Ann", "-savingloop"});
        if (run > 0) {
            ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(game, dir, logName, "Loaded profile 'Ann'"))
                << dir.ReadFile(logName);
            const int loaded = CareerLoadedCredits(dir.ReadFile(logName));
            // The career loaded is one that was asked for, and none older than the last one
            // confirmed written.
            EXPECT_TRUE(requested.count(loaded) != 0) << "run " << run << ": " << loaded << "\n" << dir.ReadFile(logName);
            EXPECT_GE(loaded, confirmed) << "run " << run;
        }
        if (run == kKills) {
            testsupport::EndGameProcess(game);
            break;
        }
        ASSERT_TRUE(testsupport::WaitForFileTextWhileRunning(game, dir, logName, "Harness saved credits"))
            << dir.ReadFile(logName);
        // The kill itself lands at a random moment of the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        kill(game, SIGKILL);
        testsupport::WaitGameProcess(game);
        const std::string log = dir.ReadFile(logName);
        for (int credits : CareerNumbersAfter(log, "Harness saving credits "))
            requested.insert(credits);
        for (int credits : CareerNumbersAfter(log, "Harness saved credits "))
            confirmed = std::max(confirmed, credits);
    }
}

INSTANTIATE_TEST_SUITE_P(CareerProcess, CareerKillChain, testing::Values(77u, 78u, 79u, 80u),
                         [](const testing::TestParamInfo<unsigned>& info) { return "Seed" + std::to_string(info.param); });

// Closing the window quits: the credits earned after the career's last save (no save asked
// for) are in the career that the next start loads.
TEST(CareerProcess, ClosingTheWindowKeepsWhatWasPlayedSinceTheLastSave)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = CareerSpawn(dir, {"-log", "earn.log", "-verbose", "-profile", testsupport::kSampleCareerProfile, "-earn"});
    const bool earned = testsupport::WaitForFileTextWhileRunning(game, dir, "earn.log", "Harness earned credits 51000");
    // SIGTERM reaches the program as the window's closing.
    const int code = testsupport::EndGameProcess(game);
    ASSERT_TRUE(earned) << dir.ReadFile("earn.log");
    EXPECT_EQ(code, 0);

    const pid_t again = CareerSpawn(dir, {"-log", "again.log", "-verbose", "-profile", testsupport::kSampleCareerProfile});
    const bool loaded = testsupport::WaitForFileTextWhileRunning(again, dir, "again.log", "Loaded profile 'Career'");
    testsupport::EndGameProcess(again);
    const std::string log = dir.ReadFile("again.log");
    ASSERT_TRUE(loaded) << log;
    EXPECT_EQ(CareerLoadedCredits(log), 51000) << log;
    // Written into the context the first start had not loaded.
    EXPECT_NE(log.find("-Found SaveGame: Name:playersave2"), std::string::npos) << log;
}

} // namespace
