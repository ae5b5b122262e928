// The car showcase and the after-market end to end: the game program in a copy of the sample
// folder, on the display and the software Vulkan driver with the validation layer on, started
// in the mode by its command-line option; the window is read back from the X server.
#include "support/prescribed_reports.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

pid_t ShowcaseSpawn(const testsupport::TempDir& dir, const std::vector<std::string>& args)
{
    return testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, args);
}

// The error lines of a log beyond the prescribed reports, the effect targets that share a
// name and, with `islandZero`, the level banks of the island's zero point, which the sample
// island lacks (a world mode without a spot streams around it); every "Not built:" line with
// them.
std::vector<std::string> ShowcaseErrorLines(const std::string& log, bool islandZero = false)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        const bool error = line.find("[ERROR]") != std::string::npos || line.find("Validation Error") != std::string::npos;
        const bool openEnd = testsupport::IsPrescribedReport(line);
        const bool zeroBank = islandZero && line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-0/") != std::string::npos;
        if (error && !openEnd && !zeroBank && line.find("(already in cache!)") == std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

long ShowcaseBrightness(long colour)
{
    return colour < 0 ? -1 : ((colour >> 16) & 0xFF) + ((colour >> 8) & 0xFF) + (colour & 0xFF);
}

} // namespace

TEST(ShowcaseProcess, TheCarShowcaseListsTheEnabledCarsAndShowsItsFloor)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = ShowcaseSpawn(dir, {"-log", "showcase.log", "-carshowcase", "-verbose"});
    const bool listed =
        testsupport::WaitForFileTextWhileRunning(game, dir, "showcase.log", "Found 8 vehicles in database");
    const std::string window = listed ? testsupport::WaitForProgramWindow(game) : std::string();
    // The showcase camera looks down on the floor, which reaches beyond the view on every
    // side: the lower left, clear of the car in the middle (its dark wheels and underside),
    // shows the translucent white floor over the dark clear colour.
    constexpr long kClearColour = 0x1D292C;
    long floor = -1;
    bool shown = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "screen.xwd").string();
        shown = testsupport::WaitWhileRunning(game, "the floor brighter than the clear colour", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            if (rect.width <= 0)
                return false;
            floor = testsupport::ReadScreenColour(dump, rect.x + rect.width / 10, rect.y + rect.height * 7 / 8);
            return ShowcaseBrightness(floor) > ShowcaseBrightness(kClearColour) + 90;
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("showcase.log");
    ASSERT_TRUE(listed) << log;
    EXPECT_NE(log.find("Switching to game mode 'CAR SHOWCASE'..."), std::string::npos) << log;
    EXPECT_TRUE(shown) << std::hex << "floor " << floor;
    const std::vector<std::string> errors = ShowcaseErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(ShowcaseProcess, TheAfterMarketShowsTheShopsMovieAtItsLabel)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = ShowcaseSpawn(dir, {"-log", "aftermarket.log", "-gm", "17"});
    const bool switched = testsupport::WaitForFileTextWhileRunning(game, dir, "aftermarket.log",
                                                                   "Switching to game mode 'AFTER MARKET'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    long centre = -1;
    bool shown = false;
    const uint32_t expected = ((testsupport::kAfterMarketColour & 0xFF) << 16) |
                              (testsupport::kAfterMarketColour & 0xFF00) | ((testsupport::kAfterMarketColour >> 16) & 0xFF);
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "screen.xwd").string();
        shown = testsupport::WaitWhileRunning(game, "the after-market colour at the centre", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            centre = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2) : -1;
            return testsupport::ScreenColourNear(centre, expected, 8);
        });
    }
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("aftermarket.log");
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
    const std::vector<std::string> errors = ShowcaseErrorLines(log, true);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The dressing room (16), the clothes shop (13) and the avatar showcase (14): each mode shows
// its movie's colour at the window centre and logs no error for five seconds beyond the open
// ends it reports; the dressing room stands its camera and both avatars in its room.
struct AvatarModeCase {
    const char* mode;
    const char* display;
    uint32_t colour;
    // A line the verbose log shows once the mode's room is up (null: none asked, not verbose).
    const char* readyLine = nullptr;
};

class AvatarModeProcess : public ::testing::TestWithParam<AvatarModeCase> {};

TEST_P(AvatarModeProcess, TheModeShowsItsMovieColourWithoutErrors)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const AvatarModeCase& c = GetParam();
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::string logName = std::string("mode") + c.mode + ".log";
    std::vector<std::string> args{"-log", logName, "-gm", c.mode};
    if (c.readyLine)
        args.push_back("-verbose");
    const pid_t game = ShowcaseSpawn(dir, args);
    const bool switched = testsupport::WaitForFileTextWhileRunning(
        game, dir, logName, std::string("Switching to game mode '") + c.display + "'...");
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    long centre = -1;
    bool shown = false;
    const uint32_t expected = ((c.colour & 0xFF) << 16) | (c.colour & 0xFF00) | ((c.colour >> 16) & 0xFF);
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "screen.xwd").string();
        shown = testsupport::WaitWhileRunning(game, "the mode's colour at the centre", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            centre = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 2, rect.y + rect.height / 2) : -1;
            return testsupport::ScreenColourNear(centre, expected, 8);
        });
    }
    // Five seconds of the mode from the first frame that showed it, the program running on.
    const auto seen = std::chrono::steady_clock::now();
    const bool stillRunning = shown && testsupport::WaitWhileRunning(game, "five seconds of the mode", [&] {
        return std::chrono::steady_clock::now() - seen >= std::chrono::seconds(5);
    });
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile(logName);
    ASSERT_TRUE(switched) << log;
    EXPECT_TRUE(shown) << std::hex << "centre " << centre << ", expected " << expected;
    EXPECT_TRUE(stillRunning) << log;
    if (c.readyLine)
        EXPECT_NE(log.find(c.readyLine), std::string::npos) << log;
    const std::vector<std::string> errors = ShowcaseErrorLines(log, true);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(AvatarModes, AvatarModeProcess,
                         ::testing::Values(AvatarModeCase{"16", "DRESSING", testsupport::kAvatarClicColour,
                                                          "Dressing room ready: camera 'C_INTRO' placed, 2 avatar(s) "
                                                          "placed, intro 'C_INTRO', 5 pose(s)"},
                                           AvatarModeCase{"13", "Goodies", testsupport::kGoodiesColour},
                                           AvatarModeCase{"14", "AVATAR SHOWCASE", testsupport::kAvatarMovieColour}),
                         [](const ::testing::TestParamInfo<AvatarModeCase>& info) {
                             return std::string("Mode") + info.param.mode;
                         });

#endif
