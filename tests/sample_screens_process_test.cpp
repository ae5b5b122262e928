// The sample folder's screens in a real start, read from the window: the title and the main
// menu show their words in the title row (not one flat colour), and free ride's view keeps the
// world in its middle (the global movie covers nothing there).
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/sample_screens.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t SampleScreensRgbOf(uint32_t fill)
{
    return ((fill & 0xFF) << 16) | (fill & 0xFF00) | ((fill >> 16) & 0xFF);
}

// The colours of the window's row of the stage from `top` to `bottom` (fractions of the stage's
// height; a wide window shows the stage's middle three quarters), every 2 pixels.
std::vector<long> SampleScreensRow(const std::string& window, const std::string& dump, const float* row)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    if (rect.width <= 0)
        return {};
    const auto windowY = [&](float stage) { return long(rect.height * (stage * 4.0f / 3.0f - 1.0f / 6.0f)); };
    testsupport::WindowRect band = rect;
    band.y = rect.y + windowY(row[0]);
    band.height = windowY(row[1]) - windowY(row[0]);
    return testsupport::ReadScreenGrid(dump, band, 2);
}

// Points of the row in another colour than the screen's own.
size_t SampleScreensMarks(const std::vector<long>& colours, uint32_t screen)
{
    return size_t(std::count_if(colours.begin(), colours.end(),
                                [&](long c) { return c >= 0 && !testsupport::ScreenColourNear(c, screen, 24); }));
}

} // namespace

TEST(SampleScreensProcess, TheTitleAndTheMainMenuShowTheirWordsInTheTitleRow)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "words.log", "-gm", "24", "-profile", testsupport::kSampleCareerProfile});
    const bool login = testsupport::WaitForFileTextWhileRunning(game, dir, "words.log", "Switching to game mode 'LOGIN'...");
    const std::string window = login ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "words.xwd").string();
    size_t titleMarks = 0, menuMarks = 0;
    bool title = false, menu = false;
    if (!window.empty()) {
        const auto centreIs = [&](uint32_t fill) {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            return rect.width > 0 && testsupport::ScreenColourNear(testsupport::ReadScreenColour(dump, rect.x + rect.width / 2,
                                                                                                  rect.y + rect.height / 2),
                                                                   SampleScreensRgbOf(fill), 24);
        };
        title = testsupport::WaitWhileRunning(game, "the title's words", [&] {
            titleMarks = SampleScreensMarks(SampleScreensRow(window, dump, testsupport::kSampleTitleRow),
                                            SampleScreensRgbOf(testsupport::kLoginShowColour));
            return centreIs(testsupport::kLoginShowColour) && titleMarks > 0;
        });
        menu = title && testsupport::HoldKeyUntil(window, "Return", "the main menu's words", [&] {
            menuMarks = SampleScreensMarks(SampleScreensRow(window, dump, testsupport::kSampleTitleRow),
                                           SampleScreensRgbOf(testsupport::kLoginIdleColour));
            return centreIs(testsupport::kLoginIdleColour) && menuMarks > 0;
        });
    }
    const int code = testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("words.log");
    ASSERT_TRUE(login) << log;
    EXPECT_TRUE(title) << "points of the title row in another colour: " << titleMarks;
    EXPECT_TRUE(menu) << "points of the main menu's title row in another colour: " << menuMarks;
    EXPECT_EQ(code, 0) << log;
}
