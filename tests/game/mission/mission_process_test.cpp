// The mission mode end to end: the game program in a copy of the sample folder, on the display
// and the software Vulkan driver with the validation layer on, started in mode 5. The folder's
// "LOADIGE" names a time attack of two check points with a 3 s limit; its HUD counts down at
// the mechanism's "go" and sends "quit" at the results.
#include "support/prescribed_reports.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

std::vector<std::string> MissionLinesWith(const std::string& log, const char* text)
{
    std::vector<std::string> lines;
    for (const std::string& line : testsupport::LogLines(log))
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The error lines but the prescribed reports, the texture cache's refusal of effect targets
// sharing a name and the level banks the island lacks; every "Not built:" line with them.
std::vector<std::string> MissionErrorLines(const std::string& log)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved = testsupport::IsPrescribedReport(line);
        const bool cache = line.find("Failed to register ") != std::string::npos && line.find("(already in cache!)") != std::string::npos;
        const bool level = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        if (!reserved && !cache && !level)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(MissionProcess, ATimeAttackCountsDownTimesOutShowsItsResultsAndLeavesForFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "mission.log", "-gm", "5", "-verbose"});
    const bool left =
        testsupport::WaitForFileTextWhileRunning(game, dir, "mission.log", "Switching to game mode 'FREE RIDE'...");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string log = dir.ReadFile("mission.log");
    ASSERT_TRUE(left) << log;
    const size_t registered = log.find("Registered manager 'NavPathDisplay' (for game mode 'MISSION')");
    const size_t waiting = log.find("OnInit(Waiting_Start)");
    const size_t freeRide = log.find("Switching to game mode 'FREE RIDE'...");
    ASSERT_NE(registered, std::string::npos) << log;
    ASSERT_NE(waiting, std::string::npos) << log;
    EXPECT_LT(registered, waiting);
    EXPECT_LT(waiting, freeRide);
    for (const char* manager : {"Registered manager 'BlckRds' (for game mode 'MISSION')",
                                "Registered manager 'Hud' (for game mode 'MISSION')"})
        EXPECT_NE(log.find(manager), std::string::npos) << manager;
    const std::vector<std::string> validation = MissionLinesWith(log, "Validation Error");
    EXPECT_TRUE(validation.empty()) << validation.front();
    std::string errors;
    for (const std::string& line : MissionErrorLines(log))
        errors += line + "\n";
    EXPECT_EQ(errors, "");
    if (std::getenv("RUVANE_MISSION_LOG"))
        std::fprintf(stderr, "%s\n", log.c_str());
}

// "LOADIGE SAMPLERA": the solo race of three check points against the two AI opponents of the
// sample's bot cars. Both take the grid and the rubber band at the start and drive the race
// while the player's car waits at the grid: each crossing of a check point counts for the
// opponent that crossed it, each opponent finishes once, after its third check point, and
// coasts for the time its place gives ((3 - place) x 2 + 4 s: 8 s for the first, 6 s for the
// second); when the race's time is up the switch back to free ride frees both. The race runs
// on fixed frame times with the physics in the frame, so that the opponents' drive and the race
// clock keep together on a machine of any pace: the opponents finish some 29 s after the go,
// and the 38 s limit leaves them a margin of a quarter of that.
TEST(MissionProcess, TheSampleRacesTwoOpponentsPassItsCheckPointsAndCoastForTheirPlaces)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::UseSampleRaceOnFixedSteps(dir.Path().string(), 38000));
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "race.log", "-gm", "5", "-verbose"});
    // Participant 0 is the player; the opponents are participants 1 and 2.
    const char* const freeRide = "Switching to game mode 'FREE RIDE'...";
    bool passed = true;
    for (const char* awaited : {"finished 1 of 3", "finished 2 of 3", freeRide})
        passed = passed && testsupport::WaitForFileTextWhileRunning(game, dir, "race.log", awaited);
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string log = dir.ReadFile("race.log");
    ASSERT_TRUE(passed) << log;
    EXPECT_EQ(MissionLinesWith(log, "race start: max_accel").size(), 2u) << log;
    const size_t started = log.find("Opponent 1 race start");
    for (const char* first : {"Check point 1 passed by participant 1 (1 passed)", "Check point 1 passed by participant 2 (1 passed)"})
        EXPECT_LT(started, log.find(first)) << first << "\n" << log;
    EXPECT_TRUE(MissionLinesWith(log, "passed by participant 0").empty()) << "the player's car waits at the grid";
    // The finishers take the places ahead of the waiting player in the order they finish.
    const std::vector<std::string> finishes = MissionLinesWith(log, " finished ");
    ASSERT_EQ(finishes.size(), 2u) << log;
    int firstSlot = 0;
    for (size_t i = 0; i < finishes.size(); ++i) {
        const std::string& line = finishes[i];
        int slot = 0, place = 0, of = 0;
        float coast = 0.0f;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("Opponent "), "Opponent %d finished %d of %d: stops after %f s", &slot,
                              &place, &of, &coast),
                  4)
            << line;
        EXPECT_EQ(place, int(i) + 1) << line;
        EXPECT_EQ(of, 3) << line;
        EXPECT_FLOAT_EQ(coast, i == 0 ? 8.0f : 6.0f) << line;
        if (i == 0)
            firstSlot = slot;
        else
            EXPECT_NE(slot, firstSlot) << "each opponent finishes once\n" << log;
        const size_t third = log.find("Check point 3 passed by participant " + std::to_string(slot) + " (3 passed)");
        EXPECT_LT(third, log.find(line)) << line << "\n" << log;
    }
    // The switch back to free ride frees both opponents, after they finished.
    const size_t switched = log.find(freeRide);
    const size_t lastFinish = log.find(finishes.back());
    std::vector<size_t> removals;
    for (size_t p = log.find("AI vehicle removed: RemoveOpponent"); p != std::string::npos;
         p = log.find("AI vehicle removed: RemoveOpponent", p + 1))
        removals.push_back(p);
    ASSERT_EQ(removals.size(), 2u) << log;
    for (const size_t removal : removals) {
        EXPECT_LT(lastFinish, removal);
        EXPECT_LT(removal, switched);
    }
    std::string errors;
    for (const std::string& line : MissionErrorLines(log))
        errors += line + "\n";
    EXPECT_EQ(errors, "");
}

#endif
