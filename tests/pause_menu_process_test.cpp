// The pause menu of a plain free-ride start of the program, opened by keys alone: the window's
// closing (SIGTERM) while its quit question is open ends the program as a normal quit does.
// No hook is filled by the test.
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/option_movie_fixture.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The screen colour 0xRRGGBB of a movie fill colour (stored red first).
uint32_t PauseScreenColourOf(uint32_t fill)
{
    return ((fill & 0xFF) << 16) | (fill & 0xFF00) | ((fill >> 16) & 0xFF);
}

// The files of the career profile's save contexts (one folder each) with their sizes.
std::string PauseSaveContexts(const testsupport::TempDir& dir)
{
    const std::filesystem::path root =
        dir.Path() / "Documents/Varossa/savegame" / testsupport::kSampleCareerProfile;
    std::string listing;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        if (entry.is_regular_file())
            listing += std::filesystem::relative(entry.path(), root).string() + " " +
                       std::to_string(entry.file_size()) + "\n";
    return listing;
}

} // namespace

TEST(PauseMenuProcess, TheWindowsClosingWhileTheQuitQuestionIsOpenEndsTheProgramAsAQuit)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "quit.log", "-freeride", "-verbose", "-profile", testsupport::kSampleCareerProfile});
    const auto log = [&] { return dir.ReadFile("quit.log"); };
    const auto logged = [&](const char* text) { return log().find(text) != std::string::npos; };
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "quit.log", "Engine idle: ");
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    bool opened = false, asked = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "quit.xwd").string();
        const char* const store = "Control options: ";
        const size_t storesBefore = testsupport::CountOf(log(), store);
        opened = testsupport::HoldKeyUntil(window, "Escape", "the pause menu's option store",
                                           [&] { return testsupport::CountOf(log(), store) > storesBefore; });
        // The menu on screen before the next key: a press while it opens is not its own.
        const uint32_t menuColour = PauseScreenColourOf(testsupport::kPauseMenuColour);
        opened = opened && testsupport::WaitWhileRunning(game, "the pause menu's colour", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            const long menu =
                rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 8, rect.y + rect.height / 8) : -1;
            return testsupport::ScreenColourNear(menu, menuColour, 40);
        });
        asked = opened && testsupport::HoldKeyUntil(window, "Escape", "the pause menu's quit question",
                                                    [&] { return logged("Pause menu asks: '_Return to Windows ?'"); });
    }
    const std::string before = PauseSaveContexts(dir);
    // The question stays open: no key answers it.
    const int code = testsupport::EndGameProcess(game);
    const std::string text = log();
    ASSERT_TRUE(running) << text;
    EXPECT_TRUE(opened);
    ASSERT_TRUE(asked) << text;
    EXPECT_EQ(code, 0) << text;
    const size_t question = text.find("Pause menu asks: '_Return to Windows ?'");
    EXPECT_NE(text.find("Exit requested", question), std::string::npos) << text;
    // The career written on the way out, into the context it had not loaded, as a quit writes it.
    const std::string after = PauseSaveContexts(dir);
    EXPECT_NE(after.find("playersave/playersave "), std::string::npos) << before << "->\n" << after;
    EXPECT_NE(after.find("playersave2/playersave "), std::string::npos) << before << "->\n" << after;
    std::string errors;
    for (const std::string& line : testsupport::NotBuiltLines(text))
        errors += line + "\n";
    EXPECT_TRUE(errors.empty()) << errors;
}
