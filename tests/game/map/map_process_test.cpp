// The map in a real start of the sample folder: free ride's "gosh" opens it, and its "goin"
// enters the spot the map selects.
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

// Writes a movie bank over the sample's, in both resolutions.
bool ReplaceFrontEndBank(const testsupport::TempDir& dir, const char* name, const std::vector<uint8_t>& bank)
{
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / (std::string(name) + ".bnk"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        if (!out.good())
            return false;
    }
    return true;
}

// The error lines of a log but the prescribed reports, the texture cache's refusal of names
// it holds, the sectors the sample island lacks and GENERAL's "gosh", which it keeps sending
// in the modes that have no use for it; every "Not built:" line with them.
std::vector<std::string> MapProcessErrorLines(const std::string& log)
{
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool expected = testsupport::IsPrescribedReport(line) ||
                              (line.find("Failed to register ") != std::string::npos &&
                               line.find("(already in cache!)") != std::string::npos) ||
                              line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos ||
                              line.find("Unknown command -=gosh=-") != std::string::npos;
        if (!expected)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

// Free ride's "gosh" opens the map, which selects the island's challenge, the spot nearest the
// start; "goin" enters it, and the lobby describes the sample race: the district under the
// spot, the route's length over the roads in the profile's unit (metric), no vehicle
// restriction and training (a race with the tutorial not started).
TEST(MapProcess, GoinOnTheSelectedChallengeOpensItsLobby)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(ReplaceFrontEndBank(dir, "GENERAL", testsupport::FlashMovieBank("GENERAL", testsupport::FlashGeneralMovie("gosh"))));
    ASSERT_TRUE(ReplaceFrontEndBank(dir, "MAP", testsupport::FlashMovieBank("MAP", testsupport::FlashMapMovie("goin", 60))));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "goin.log", "-freeride", "-verbose", "-profile", testsupport::kSampleProfile});
    const bool described = testsupport::WaitForFileTextWhileRunning(game, dir, "goin.log", "Lobby: district ");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("goin.log");
    ASSERT_TRUE(described) << log;
    size_t at = 0;
    for (const std::string step : {"Switching to game mode 'FREE RIDE'...", "Switching to game mode 'MAP'...",
                                   "FlashMessage 'goin'", "Switching to game mode 'LOBBY'...", "Lobby: district "}) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << " missing in order:\n" << log.substr(at);
        at = next;
    }
    // The map goes straight to the lobby, never back to free ride.
    EXPECT_EQ(log.find("Switching to game mode 'FREE RIDE'...", log.find("Switching to game mode 'MAP'...")),
              std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("district ' '"), std::string::npos) << line;
    EXPECT_EQ(line.find("district ''"), std::string::npos) << line;
    EXPECT_NE(line.find(" km'"), std::string::npos) << line;
    EXPECT_EQ(line.find("distance '0.0 km'"), std::string::npos) << line;
    EXPECT_NE(line.find("restriction 'Any vehicle'"), std::string::npos) << line;
    EXPECT_NE(line.find("training 1"), std::string::npos) << line;
    const std::vector<std::string> errors = MapProcessErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(log.find("Validation Error"), std::string::npos);
}

#endif
