// The mission mode end to end: the game program in a copy of the sample folder, on the display
// and the software Vulkan driver with the validation layer on, started in mode 5. The folder's
// "LOADIGE" names a time attack of two check points with a 3 s limit; its HUD counts down at
// the mechanism's "go" and sends "quit" at the results.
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

// The error lines but the reports of steps not built yet (each reported once), the texture
// cache's refusal of effect targets sharing a name and the level banks the island lacks.
std::vector<std::string> MissionErrorLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved =
            line.find("Assertion failure (only reported once): 'false && \"UNIMPLEMENTED\"'") != std::string::npos;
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

#endif
