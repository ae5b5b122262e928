// The sample folder's "Career" profile in real starts: its common data and career load, its
// saved camera view is current and its driver dressed, the pause menu opens over free ride
// with ESC, stores the profile's options, asks before it quits, and the career saved on the
// way and at the quit is what the next start reads.

#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/option_movie_fixture.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The sample career profile's control options, as the pause menu's store logs them.
constexpr const char* kStoredControlOptions =
    "Control options: gearbox 1, steering 0.30, aid 2, mouse 0.80, invert 1, head tracking 1";

// The "[ERROR]" lines of the player data and the pause menu that no prescribed report explains.
std::string PdStartUnexpectedErrors(const std::string& log)
{
    std::string report;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        const bool ours = line.find("] player_data/") != std::string::npos || line.find("] system/") != std::string::npos;
        if (line.find("[ERROR]") != std::string::npos && ours && !testsupport::IsPrescribedReport(line))
            report += line + "\n";
    }
    return report;
}

TEST(PlayerDataStart, TheCareerProfileOpensThePauseMenuInFreeRideAndItsSaveIsReadBack)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "career.log", "-profile", testsupport::kSampleCareerProfile, "-freeride", "-verbose"});
    const auto logged = [&](const char* text) { return dir.ReadFile("career.log").find(text) != std::string::npos; };
    const bool riding = testsupport::WaitForFileTextWhileRunning(game, dir, "career.log", "Audio mix state for game mode 1");
    const std::string window = riding ? testsupport::WaitForProgramWindow(game) : std::string();
    bool opened = false, shown = false, asked = false, ended = false;
    long colour = -1;
    const uint32_t expected = ((testsupport::kPauseMenuColour & 0xFF) << 16) | (testsupport::kPauseMenuColour & 0xFF00) |
                              ((testsupport::kPauseMenuColour >> 16) & 0xFF);
    if (!window.empty()) {
        // ESC opens the menu, whose "open" stores the option pages back into the profile and
        // leaves them, which saves the career. The car's spawn has logged the same options
        // already: the key is held until the menu's store adds its own line, so that a slow
        // machine's frame sees the press.
        const auto stores = [&] { return testsupport::CountOf(dir.ReadFile("career.log"), kStoredControlOptions); };
        const size_t storesBefore = stores();
        opened = testsupport::HoldKeyUntil(window, "Escape", "the pause menu's option store",
                                           [&] { return stores() > storesBefore; });
        const std::string dump = (dir.Path() / "menu.xwd").string();
        shown = opened && testsupport::WaitWhileRunning(game, "the pause menu's colour", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            // A corner of the window: the middle half is GENERAL's own rectangle.
            colour = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 8, rect.y + rect.height / 8) : -1;
            // The profile's gamma brightens the colour a little.
            return testsupport::ScreenColourNear(colour, expected, 40);
        });
        // ESC at the root asks to return to the desktop (no fine is due); the popup's yes quits.
        asked = opened && testsupport::HoldKeyUntil(window, "Escape", "the quit question",
                                                    [&] { return logged("Pause menu asks: '_Return to Windows ?'"); });
        ended = asked && testsupport::HoldKeyUntil(window, "Return", "the program's end after the quit",
                                                   [&] { return testsupport::GameProcessEnded(game); });
    }
    const int code = ended ? testsupport::WaitGameProcess(game) : testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("career.log");
    ASSERT_TRUE(riding) << log;
    EXPECT_NE(log.find("Loaded profile 'Career'"), std::string::npos) << log;
    EXPECT_NE(log.find("Save loaded: driver 'Racer'"), std::string::npos) << log;
    EXPECT_NE(log.find("50000 credits"), std::string::npos) << log;
    // The saved view is the last place of the sample's cycle that holds it.
    EXPECT_NE(log.find("Common data: language 'us', camera view 21 at cycle position 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Player driver dressed in the career's avatar"), std::string::npos) << log;
    EXPECT_TRUE(opened);
    EXPECT_NE(log.find(kStoredControlOptions), std::string::npos)
        << log;
    // The menu's "open" hands its sound, slider and gauge messages on, none of them reported.
    for (const char* message : {"FlashMessage 'snds:menu'", "FlashMessage 'slid:arwr'", "FlashMessage 'gaug:fcon'"})
        EXPECT_NE(log.find(message), std::string::npos) << message;
    EXPECT_TRUE(shown) << std::hex << "colour " << colour << ", expected " << expected;
    EXPECT_TRUE(asked);
    EXPECT_EQ(log.find("Pause menu asks: '_Confirm Police Fine ?'"), std::string::npos);
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PdStartUnexpectedErrors(log), "");

    // The career was saved on the way, into the other save context, and once more by the quit
    // into the first: the next start finds both and takes the quit's, the newer.
    const pid_t again = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "again.log", "-profile", testsupport::kSampleCareerProfile, "-verbose"});
    const bool loaded = testsupport::WaitForFileTextWhileRunning(again, dir, "again.log", "Loaded profile 'Career'");
    testsupport::EndGameProcess(again);
    const std::string second = dir.ReadFile("again.log");
    ASSERT_TRUE(loaded) << second;
    EXPECT_NE(second.find("-Found SaveGame: Name:playersave2"), std::string::npos) << second;
    EXPECT_NE(second.find("-NOT OK: not the right one (not the last one according to the savefile we found)"),
              std::string::npos)
        << second;
    EXPECT_NE(second.find("Save loaded: driver 'Racer'"), std::string::npos) << second;
}

} // namespace
