// The sample folder's screens in a real start, read from the window: the title, the main menu,
// the pause menu, the dealer and the map show their words in the title row (not one flat
// colour, and letters in their dark outline rather than blocks of their colour), the dealer's
// and the map's way out is the key their screens name, and the HUD's speed digits change when
// the car drives.
#include "support/flash_movies.h"
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/option_movie_fixture.h"
#include "support/police_sample.h"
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

// Whether the row shows letters: white points (the letters) and near-black ones (their
// outline). A glyph drawn as a block of its colour has no outline; one drawn transparent has
// neither.
bool SampleScreensShowLetters(const std::vector<long>& colours)
{
    const auto count = [&](uint32_t colour) {
        return std::count_if(colours.begin(), colours.end(),
                             [&](long c) { return c >= 0 && testsupport::ScreenColourNear(c, colour, 40); });
    };
    return count(0xFFFFFFu) > 0 && count(0x000000u) > 0;
}

// The window's points of a rectangle of the stage (left, top, right, bottom in fractions of it),
// every pixel, with the colour of each: white ones kept, others as -1 (the digits are white in
// a dark outline; the world behind them is not white).
std::vector<long> SampleScreensWhitePoints(const std::string& window, const std::string& dump, const float* stage)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    if (rect.width <= 0)
        return {};
    const auto windowY = [&](float y) { return long(rect.height * (y * 4.0f / 3.0f - 1.0f / 6.0f)); };
    testsupport::WindowRect area = rect;
    area.x = rect.x + long(rect.width * stage[0]);
    area.width = long(rect.width * (stage[2] - stage[0]));
    area.y = rect.y + windowY(stage[1]);
    area.height = windowY(stage[3]) - windowY(stage[1]);
    std::vector<long> points = testsupport::ReadScreenGrid(dump, area, 1);
    for (long& c : points)
        if (!testsupport::ScreenColourNear(c, 0xFFFFFFu, 40))
            c = -1;
    return points;
}

// A free-ride start of the sample folder (the default profile with a career, the traffic
// away), its window and log.
struct SampleScreensFreeRide {
    testsupport::TempDir dir;
    pid_t game = -1;
    std::string window;
    std::string dump = (dir.Path() / "screens.xwd").string();

    bool Start()
    {
        if (!testsupport::WriteSampleGameFolder(dir.Path().string()) ||
            !testsupport::GiveTheSampleProfileACareer(dir.Path().string()) ||
            !testsupport::EmptySampleTrafficZones(dir.Path().string()))
            return false;
        game = testsupport::StartSampleFolderProgram(
            dir, RUVANE_PROGRAM_PATH, {"-log", "screens.log", "-verbose", "-profile", testsupport::kSampleProfile, "-freeride"});
        window = testsupport::WaitForFileTextWhileRunning(game, dir, "screens.log", "Engine idle: ")
                     ? testsupport::WaitForProgramWindow(game)
                     : std::string();
        return !window.empty() && testsupport::WaitWhileRunning(game, "the car handed to the player",
                                                                [&] { return Logged("Player car arrived at "); });
    }
    std::string Log() const { return dir.ReadFile("screens.log"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    long ColourAt(double fx, double fy) const
    {
        const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
        return rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + long(rect.width * fx), rect.y + long(rect.height * fy))
                              : -1;
    }
    bool TitleShowsLetters(uint32_t screen, size_t& marks) const
    {
        const std::vector<long> row = SampleScreensRow(window, dump, testsupport::kSampleTitleRow);
        marks = SampleScreensMarks(row, screen);
        return marks > 0 && SampleScreensShowLetters(row);
    }
    int End() { return game > 0 ? testsupport::EndGameProcess(game) : -1; }
};

// The log's time (seconds) of the first line holding `text`, -1 without one.
double SampleScreensLoggedAt(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return -1.0;
    const size_t line = log.rfind('\n', at);
    const size_t open = log.find('[', line == std::string::npos ? 0 : line + 1);
    return open < at ? std::atof(log.c_str() + open + 1) : -1.0;
}

bool SampleScreensCanReadWindows()
{
    return std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") == 0;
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

// ESC in free ride opens the pause menu, whose title row shows its word in letters.
TEST(SampleScreensProcess, ThePauseMenuShowsItsTitleInLetters)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    SampleScreensFreeRide run;
    const bool started = run.Start();
    const uint32_t menu = SampleScreensRgbOf(testsupport::kPauseMenuColour);
    size_t marks = 0;
    const bool shown = started && testsupport::HoldKeyUntil(run.window, "Escape", "the pause menu's title", [&] {
        return testsupport::ScreenColourNear(run.ColourAt(0.5, 0.5), menu, 40) && run.TitleShowsLetters(menu, marks);
    });
    const int code = run.End();
    ASSERT_TRUE(started) << run.Log();
    EXPECT_TRUE(shown) << "points of the pause menu's title row in another colour: " << marks;
    EXPECT_EQ(code, 0) << run.Log();
}

// The dealer's screen shows its title in letters, and the menu's back key that its key row
// names (BACKSPACE; ESC asks for no pause menu in a shop) leaves for free ride.
TEST(SampleScreensProcess, TheDealerShowsItsTitleAndItsBackKeyLeavesForFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    SampleScreensFreeRide run;
    const bool started = run.Start();
    std::string failed;
    const char* shop = "Switching to game mode 'SHOP'...";
    const bool entered = started &&
                         testsupport::CreepIntoPrompt(run.game, run.window, [&] { return run.Log(); },
                                                      "Enter prompt for carDealer", failed) &&
                         testsupport::HoldKeyUntil(run.window, "Return", shop, [&] { return run.Logged(shop); });
    const uint32_t dealer = SampleScreensRgbOf(testsupport::kCarDealerColour);
    size_t marks = 0;
    const bool title = entered && testsupport::WaitWhileRunning(run.game, "the dealer's title", [&] {
        return testsupport::ScreenColourNear(run.ColourAt(0.5, 0.5), dealer, 24) && run.TitleShowsLetters(dealer, marks);
    });
    const size_t before = run.Log().size();
    const bool left = title && testsupport::HoldKeyUntil(run.window, "BackSpace", "free ride again", [&] {
        return run.Log().find("Switching to game mode 'FREE RIDE'...", before) != std::string::npos;
    });
    const int code = run.End();
    ASSERT_TRUE(started) << run.Log();
    ASSERT_TRUE(entered) << failed << "\n" << run.Log();
    EXPECT_TRUE(title) << "points of the dealer's title row in another colour: " << marks;
    EXPECT_TRUE(left) << run.Log().substr(before);
    EXPECT_EQ(code, 0) << run.Log();
}

// The HUD's speed digits: their white points differ between the car standing at its start and
// driving at 30 km/h.
TEST(SampleScreensProcess, TheHudsSpeedDigitsChangeWhenTheCarDrives)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    SampleScreensFreeRide run;
    const bool started = run.Start();
    const float* digits = testsupport::kSampleSpeedDigitsRect;
    std::vector<long> standing, driving;
    const auto anyWhite = [](const std::vector<long>& points) {
        return std::any_of(points.begin(), points.end(), [](long c) { return c >= 0; });
    };
    const bool stood = started && testsupport::WaitWhileRunning(run.game, "the digits of the car standing", [&] {
        const float speed = testsupport::LastLoggedCarSpeed(run.Log());
        if (speed < 0.0f || speed >= 1.0f)
            return false;
        standing = SampleScreensWhitePoints(run.window, run.dump, digits);
        return anyWhite(standing);
    });
    const bool drove = stood && testsupport::HoldKeyUntil(run.window, "Up", "the digits at 30 km/h", [&] {
        if (testsupport::LastLoggedCarSpeed(run.Log()) < 30.0f)
            return false;
        driving = SampleScreensWhitePoints(run.window, run.dump, digits);
        return anyWhite(driving) && driving != standing;
    });
    const int code = run.End();
    ASSERT_TRUE(started) << run.Log();
    EXPECT_TRUE(stood) << "no white digit points while standing";
    EXPECT_TRUE(drove) << "the digits' points did not change at 30 km/h";
    EXPECT_EQ(code, 0) << run.Log();
}

// The map screen, opened at the start, shows its title in letters, and the back key its key
// row names (BACKSPACE) returns to free ride.
TEST(SampleScreensProcess, TheMapShowsItsTitleAndItsBackKeyReturnsToFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "map.log", "-gm", "2", "-profile", testsupport::kSampleProfile, "-verbose"});
    const auto log = [&] { return dir.ReadFile("map.log"); };
    const bool opened = testsupport::WaitForFileTextWhileRunning(game, dir, "map.log", "Switching to game mode 'MAP'...");
    const std::string window = opened ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "map.xwd").string();
    const bool title = !window.empty() && testsupport::WaitWhileRunning(game, "the map's title", [&] {
        return SampleScreensShowLetters(SampleScreensRow(window, dump, testsupport::kSampleTitleRow));
    });
    const char* back = "Switching to game mode 'FREE RIDE'...";
    const bool left = title && testsupport::HoldKeyUntil(window, "BackSpace", back,
                                                         [&] { return log().find(back) != std::string::npos; });
    const int code = testsupport::EndGameProcess(game);
    ASSERT_TRUE(opened) << log();
    EXPECT_TRUE(title);
    EXPECT_TRUE(left) << log();
    EXPECT_NE(log().find("FlashMessage 'gofr'"), std::string::npos);
    EXPECT_EQ(code, 0) << log();
}

// M in free ride opens the map once the camera's zoom from the car up to the map has ended;
// the map screen's title shows in letters over the map rather than free ride's sky, and the
// back key its key row names (BACKSPACE) returns to free ride. The radio's page opens by itself
// at the start, and the in-game menu takes no shortcut key while a page shows: M waits for
// that page to close.
TEST(SampleScreensProcess, MInFreeRideOpensTheMapAndItsBackKeyReturnsToFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    SampleScreensFreeRide run;
    const bool started = run.Start();
    const bool pageClosed = started && testsupport::WaitWhileRunning(run.game, "the radio page's close", [&] {
        return run.Logged("FlashMessage 'igcl'");
    });
    const char* map = "Switching to game mode 'MAP'...";
    const size_t before = run.Log().size();
    const bool opened = pageClosed && testsupport::HoldKeyUntil(run.window, "m", map, [&] {
        return run.Log().find(map, before) != std::string::npos;
    });
    size_t letters = 0, white = 0, points = 0;
    const bool title = opened && testsupport::WaitWhileRunning(run.game, "the map's title", [&] {
        const std::vector<long> row = SampleScreensRow(run.window, run.dump, testsupport::kSampleTitleRow);
        points = row.size();
        white = size_t(std::count_if(row.begin(), row.end(),
                                     [](long c) { return testsupport::ScreenColourNear(c, 0xFFFFFFu, 40); }));
        letters = SampleScreensShowLetters(row) ? 1 : 0;
        // Free ride's sky fills most of the row with white; the map's title is a word.
        return letters && white * 3 < points;
    });
    const char* freeRide = "Switching to game mode 'FREE RIDE'...";
    const size_t inMap = run.Log().size();
    const bool back = title && testsupport::HoldKeyUntil(run.window, "BackSpace", freeRide, [&] {
        return run.Log().find(freeRide, inMap) != std::string::npos;
    });
    const int code = run.End();
    const std::string log = run.Log();
    ASSERT_TRUE(started) << log;
    ASSERT_TRUE(pageClosed) << log;
    ASSERT_TRUE(opened) << log.substr(before);
    EXPECT_TRUE(title) << "the title row: letters " << letters << ", " << white << " white of " << points << " points";
    EXPECT_TRUE(back) << log.substr(inMap);
    EXPECT_EQ(code, 0) << log;
}

// The intro's driver choice shows its title and its key row in letters while it counts down,
// and ENTER confirms it before the count could have.
TEST(SampleScreensProcess, TheIntrosChoiceShowsItsWordsAndEnterConfirmsIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!SampleScreensCanReadWindows())
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "intro.log", "-gm", "26", "-verbose", "-profile", testsupport::kSampleCareerProfile});
    const auto log = [&] { return dir.ReadFile("intro.log"); };
    const char* choice = "GMIntro: state 1 -> 2";
    const char* confirmed = "GMIntro: state 2 -> 3";
    const bool chose = testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", choice);
    const std::string window = chose ? testsupport::WaitForProgramWindow(game) : std::string();
    const std::string dump = (dir.Path() / "intro.xwd").string();
    bool titleLetters = false, keyLetters = false;
    const bool words = !window.empty() && testsupport::WaitWhileRunning(game, "the choice's words", [&] {
        titleLetters = SampleScreensShowLetters(SampleScreensRow(window, dump, testsupport::kSampleTitleRow));
        const std::vector<long> keys = SampleScreensRow(window, dump, testsupport::kSampleKeysRow);
        // The key row's letters are yellow in their dark outline.
        keyLetters = std::any_of(keys.begin(), keys.end(),
                                 [](long c) { return testsupport::ScreenColourNear(c, 0xFFE040u, 40); }) &&
                     std::any_of(keys.begin(), keys.end(),
                                 [](long c) { return testsupport::ScreenColourNear(c, 0x000000u, 40); });
        return titleLetters && keyLetters && log().find(confirmed) == std::string::npos;
    });
    const bool entered = words && testsupport::HoldKeyUntil(window, "Return", confirmed, [&] {
        return log().find(confirmed) != std::string::npos;
    });
    const int code = testsupport::EndGameProcess(game);
    const std::string text = log();
    ASSERT_TRUE(chose) << text;
    EXPECT_TRUE(words) << "letters in the title row " << titleLetters << ", in the key row " << keyLetters;
    ASSERT_TRUE(entered) << text;
    // The count runs on the movie's clock, which runs no faster than the log's.
    const double shown = SampleScreensLoggedAt(text, choice), left = SampleScreensLoggedAt(text, confirmed);
    EXPECT_LT(left - shown, double(testsupport::kIntroPickSeconds)) << "the choice ended by its count, not by ENTER";
    EXPECT_EQ(code, 0) << text;
}
