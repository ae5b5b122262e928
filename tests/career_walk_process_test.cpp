// A career of the sample folder played end to end the way a player plays it: through real
// starts of the game and nothing but its window, its keys, its movies on the screen, its log
// and its save files. Each step is a test of its own that starts the game again in a folder
// of its own, a copy of the folder that an earlier step left with its save; CTest runs each
// after the step it goes on from (which it requires as its fixture), and steps that go on from
// one save side by side. Each step says what it waited for when it fails, logs its time and,
// where the walk reads the screen back, the colour and the point.
//
// A new career plays the first-play tutorial, whose run the walk follows: its intro (tutorial
// step 2) ends in the rental (4), where the player hires a car (step 1 here, where the plan of
// the walk had the living room after the intro); the drive to the estate agency (5) is the
// first drive (step 2); the agency (6), its purchase, the tutorial's map (7), where the player
// chooses the dealer, and the dealer (8), where the car is bought, are step 3; the drive to the
// challenge (9), the challenge (10) and its end, which sends the player home (11), and the
// drive home into the house's living room (12), where the tutorial finishes (13), are step 4.
// From there on the walk plays as a player does: each start goes through the login and the
// living room, whose way out leads into free ride, to the instant challenge against the sample
// bot (step 4's second part), the chase (5) and the save and quit (6); the load again (7) ends
// in the living room.

#include "core/name_hash.h"
#include "support/ai_config_writer.h"
#include "support/flash_movies.h"
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/option_movie_fixture.h"
#include "support/police_sample.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/sample_houses.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/world_bank_writer.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The walk's folder, below the folder the tests run in (the build tree). Each step plays in a
// folder of its own below it, a copy of the one that the step it goes on from left: the
// folder's start writes (pipeline cache, option movies), the career saved and the logs of the
// steps before. Steps 2 and 3 both go on from step 1's save, the instant challenge and the
// chase from step 4's: in folders of their own they run side by side.
const std::filesystem::path kWalkFolder = "career_walk";
// What a step that played to its end leaves in its folder for the steps that go on from it.
const char* const kWalkReadyFile = "walk_step_done.txt";

// The sample's own profile, which a start without one plays.
const std::string kWalkSaveFolder = std::string("Documents/Varossa/savegame/") + testsupport::kSampleProfile;

// A movie colour stored red first (0xAABBGGRR) as the screen shows it (0xRRGGBB).
uint32_t WalkScreenRgb(uint32_t stored)
{
    return ((stored & 0xFF) << 16) | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

// The error lines a walk of the sample folder is expected to log, each by the texts its line
// holds, with the reason. The screen effects give several of their targets one name (the
// glow's three pooled sizes, the depth of field's three half-size targets, the HDR glow's
// seven and bright pass's two, the tone map's four work targets): each is registered in the
// texture cache, which keeps the first and names the others by the low half of the name's key.
// The intro reports its avatar choice's messages as not handled, and the movie's manager names
// a code it does not know.
const std::vector<std::vector<std::string>>& WalkExpectedErrors()
{
    static const std::vector<std::vector<std::string>> expected = [] {
        std::vector<std::vector<std::string>> lines;
        for (const char* name : {"FXGlowP", "DOF", "HDR_GlowStar", "FXHDRI_ScnBright", "FXHDRI_TMapTmp"})
            lines.push_back({"Failed to register " + std::to_string(uint32_t(ComputeNameKey(name))) +
                             "ll (already in cache!)"});
        lines.push_back({"Unknown command -=ccha=-"});
        return lines;
    }();
    return expected;
}

// Every "Not built:" line, validation-layer report and error or assertion line of the log
// that neither a prescribed report nor the expected list explains.
std::string WalkUnexpectedLines(const std::string& log)
{
    std::string report;
    for (const std::string& line : testsupport::NotBuiltLines(log))
        report += line + "\n";
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("Validation Error") != std::string::npos) {
            report += line + "\n";
            continue;
        }
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        if (testsupport::IsPrescribedReport(line))
            continue;
        const bool expected =
            std::any_of(WalkExpectedErrors().begin(), WalkExpectedErrors().end(), [&](const std::vector<std::string>& texts) {
                return std::all_of(texts.begin(), texts.end(),
                                   [&](const std::string& t) { return line.find(t) != std::string::npos; });
            });
        if (!expected)
            report += line + "\n";
    }
    return report;
}

// One start of the game in the walk folder, ended when the step leaves it (killed if the step
// failed before it could end it).
class WalkGame {
public:
    WalkGame(const testsupport::TempDir& dir, std::string log, std::vector<std::string> options = {})
        : dir_(dir), log_(std::move(log)), since_(std::chrono::steady_clock::now())
    {
        std::filesystem::remove(dir.Path() / log_);
        std::vector<std::string> words = {"-log", log_, "-verbose"};
        words.insert(words.end(), options.begin(), options.end());
        pid_ = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, words);
    }
    ~WalkGame()
    {
        if (!ended_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            testsupport::WaitGameProcess(pid_);
        }
    }
    WalkGame(const WalkGame&) = delete;
    WalkGame& operator=(const WalkGame&) = delete;

    pid_t Pid() const { return pid_; }
    std::string Log() const { return dir_.ReadFile(log_); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool Ended() const { return testsupport::GameProcessEnded(pid_); }
    // Waits for the text in the log while the game runs.
    bool WaitLogged(const std::string& text) const { return testsupport::WaitForFileTextWhileRunning(pid_, dir_, log_, text); }
    // Waits while the game runs until `done` holds.
    bool WaitFor(const std::string& awaited, const std::function<bool()>& done) const
    {
        return testsupport::WaitWhileRunning(pid_, awaited, done);
    }
    // The window, once the game has one.
    const std::string& Window()
    {
        if (window_.empty())
            window_ = testsupport::WaitForProgramWindow(pid_);
        return window_;
    }
    // Holds the key until `done` holds or the game has ended (false then).
    bool HoldUntil(const std::string& key, const std::string& awaited, const std::function<bool()>& done)
    {
        return !Window().empty() &&
               testsupport::HoldKeyUntil(Window(), key, awaited, [&] { return done() || Ended(); }) && !Ended() &&
               done();
    }
    // The colour (0xRRGGBB) at a point of the window, in parts of its width and height.
    long ColourAt(double x, double y)
    {
        const testsupport::WindowRect rect = testsupport::GetWindowRect(Window());
        const std::string dump = (dir_.Path() / "walk.xwd").string();
        return rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + long(x * double(rect.width)),
                                                              rect.y + long(y * double(rect.height)))
                              : -1;
    }
    // The whole window, every fourth pixel each way.
    std::vector<long> Picture()
    {
        const std::string dump = (dir_.Path() / "walk.xwd").string();
        return testsupport::ReadScreenGrid(dump, testsupport::GetWindowRect(Window()), 4);
    }
    // Waits until the point shows the colour (0xRRGGBB) within the tolerance; *read holds the
    // last colour read.
    bool WaitColour(const std::string& what, double x, double y, uint32_t colour, int tolerance, long* read)
    {
        return !Window().empty() && WaitFor(what, [&] {
                   *read = ColourAt(x, y);
                   return testsupport::ScreenColourNear(*read, colour, tolerance);
               });
    }
    // Keeps the last screen read under the name, in the walk folder, for a look at a failure.
    void KeepScreen(const std::string& name) const
    {
        std::error_code ec;
        std::filesystem::copy_file(dir_.Path() / "walk.xwd", dir_.Path() / (name + ".xwd"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    // Ends the game as closing its window does (which keeps the career played): its exit code.
    int End()
    {
        ended_ = true;
        return testsupport::EndGameProcess(pid_);
    }
    // Waits for the game's own end: its exit code.
    int Wait()
    {
        ended_ = true;
        return testsupport::WaitGameProcess(pid_);
    }
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
    }

private:
    const testsupport::TempDir& dir_;
    std::string log_;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string window_;
    std::chrono::steady_clock::time_point since_;
};

// Records a step's time and a colour read back, in the test's XML result and on its output.
void WalkRecordTime(const char* step, double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    testing::Test::RecordProperty(std::string(step) + "_seconds", text);
    std::printf("[walk] %s took %.1f s\n", step, seconds);
}

void WalkRecordColour(const char* step, const char* point, double x, double y, long colour)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s at (%.2f, %.2f) of the window reads %06lX", point, x, y, colour);
    testing::Test::RecordProperty(std::string(step) + "_colour", text);
    std::printf("[walk] %s: %s\n", step, text);
}

// A step's own folder below the walk's.
std::filesystem::path WalkStepFolder(const char* step)
{
    return kWalkFolder / step;
}

// The step's folder made afresh as a copy of the folder the step `from` left; false (and the
// step skips) when that step did not play to its end.
bool WalkFolderFrom(const char* from, const char* step)
{
    std::error_code ec;
    std::filesystem::remove_all(WalkStepFolder(step), ec);
    if (!std::filesystem::exists(WalkStepFolder(from) / kWalkReadyFile))
        return false;
    std::filesystem::copy(WalkStepFolder(from), WalkStepFolder(step),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    return !ec && std::filesystem::remove(WalkStepFolder(step) / kWalkReadyFile, ec);
}

// Marks the step's folder as played to its end, for the steps that go on from it.
void WalkStepDone(const testsupport::TempDir& dir)
{
    dir.WriteFile(kWalkReadyFile, "1\n");
}

// The login's title, ENTER, and the main menu's choice with its option key (N for a new career,
// P to play the profile's), then ENTER on the box's question when it asks one. True once
// `awaited` is in the log.
bool WalkLoginChoice(WalkGame& game, const std::string& key, const std::string& awaited, std::string* why)
{
    long centre = -1;
    if (!game.WaitColour("the login title's show colour at the window's centre", 0.5, 0.5,
                         WalkScreenRgb(testsupport::kLoginShowColour), 24, &centre)) {
        *why = "the login's title did not show its colour at the centre (it shows " + std::to_string(centre) + ")";
        return false;
    }
    const auto centreIs = [&](uint32_t stored, int tolerance) {
        centre = game.ColourAt(0.5, 0.5);
        return testsupport::ScreenColourNear(centre, WalkScreenRgb(stored), tolerance);
    };
    if (!game.HoldUntil("Return", "the main menu after ENTER on the title", [&] {
            return centreIs(testsupport::kLoginHideColour, 24) || centreIs(testsupport::kLoginIdleColour, 24);
        })) {
        *why = "ENTER on the title did not open the main menu (the title's hide colour)";
        return false;
    }
    const auto boxAsks = [&] {
        const std::string log = game.Log();
        const size_t question = log.find("Pause menu asks:");
        return question != std::string::npos && log.find("FlashMessage 'gein'", question) != std::string::npos;
    };
    if (!game.HoldUntil(key, "the main menu's choice on " + key, [&] { return game.Logged(awaited) || boxAsks(); })) {
        *why = "the main menu's choice on " + key + " led neither to " + awaited + " nor to a question";
        return false;
    }
    if (!game.Logged(awaited) &&
        !game.HoldUntil("Return", "the answer to the main menu's question", [&] { return game.Logged(awaited); })) {
        *why = "ENTER on the main menu's question did not lead to " + awaited;
        return false;
    }
    return true;
}


// The place of the "Autosave" line of a bookmark file's text: x and z, false without one.
bool WalkAutosavePlace(const std::string& text, float* x, float* z)
{
    const size_t at = text.find("\"Autosave\"");
    int picture = 0;
    float y = 0.0f;
    return at != std::string::npos && std::sscanf(text.c_str() + at + 10, "%d %f %f %f", &picture, x, &y, z) == 4;
}

// The credits of the log's last "Save loaded:" line; -1 without one.
int WalkLoadedCredits(const std::string& log)
{
    const size_t line = log.rfind("Save loaded: driver '");
    const size_t credits = line == std::string::npos ? line : log.find("), ", line);
    return credits == std::string::npos ? -1 : std::atoi(log.c_str() + credits + 3);
}

// The number of cars in the garage of the last career the log says it loaded, or -1.
int WalkLoadedGarageCars(const std::string& log)
{
    const size_t line = log.rfind("Save loaded: driver '");
    const size_t end = line == std::string::npos ? line : log.find(" car(s) in garage", line);
    if (end == std::string::npos)
        return -1;
    const size_t start = log.rfind(", ", end);
    return start == std::string::npos || start < line ? -1 : std::atoi(log.c_str() + start + 2);
}

size_t WalkChangedPoints(const std::vector<long>& a, const std::vector<long>& b)
{
    size_t changed = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        changed += a[i] != b[i];
    return changed;
}

// The log holds `then` after its first `first`.
bool WalkLoggedAfter(const std::string& log, const std::string& first, const std::string& then)
{
    const size_t at = log.find(first);
    return at != std::string::npos && log.find(then, at) != std::string::npos;
}

// The career's display settings lift the movies' and the world's colours a little.
constexpr int kWalkCareerTolerance = 40;

// Free ride's start hands the car to the player ("Player car arrived at "), which takes the
// keys from then on; false, with *why, when it does not.
bool WalkCarHandedOver(WalkGame& game, std::string* why)
{
    if (!game.WaitFor("the car handed to the player in free ride", [&] { return game.Logged("Player car arrived at "); })) {
        *why = "free ride did not hand the car to the player ('Player car arrived at ')";
        return false;
    }
    return true;
}

// The living room's entry frame covers the window's centre in its colour (the career's
// display settings lift it a little).
bool WalkLivingRoomShown(WalkGame& game, long* centre)
{
    return game.WaitLogged("Switching to game mode 'LIVING'...") &&
           game.WaitColour("the living room's colour at the window's centre", 0.5, 0.5,
                           WalkScreenRgb(testsupport::kLivingInColour), kWalkCareerTolerance, centre);
}

// Step 1: a new save folder; the game with no start option plays both boot movies (ESC skips
// the publisher's, the maker's plays to its end), the login's title, ENTER, the main menu, N
// for a new career, the intro with its avatar choice and its movie, and the tutorial's free
// ride after it; closing the window keeps the career begun.
TEST(CareerWalk1NewCareer, TheBootMoviesTheLoginAndANewCareerThroughTheIntro)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    std::error_code ec;
    std::filesystem::remove_all(kWalkFolder, ec);
    const testsupport::TempDir dir(WalkStepFolder("step1"));
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    // The publisher's movie lasts as long as the test deadline, so that only ESC ends it; the
    // maker's and the intro's play to their ends, 3 s each (long enough for a look at the
    // maker's colour).
    std::string why;
    if (!testsupport::WriteSampleBootMovies(dir.Path().string(), &why, "/usr/bin/ffmpeg",
                                            testsupport::TestDeadlineSeconds(), 3))
        GTEST_SKIP() << "no boot movies: " << why;
    // No career yet: the new save folder holds the profile list and its common data alone.
    ASSERT_FALSE(std::filesystem::exists(dir.Path() / kWalkSaveFolder / "playersave" / "playersave"));

    WalkGame game(dir, "walk1.log");
    ASSERT_GT(game.Pid(), 0);
    const std::string movies = dir.Path().string() + "/EURO/Video/";
    const std::string first = "Starting loading movie '" + movies + "Vorla.bik'";
    const std::string second = "Starting loading movie '" + movies + "Bumper_PALTO_KRV.bik'";
    const std::string login = "Switching to game mode 'LOGIN'...";
    ASSERT_TRUE(game.WaitLogged(first)) << "waited for the publisher movie's start:\n" << game.Log();
    ASSERT_FALSE(game.Window().empty()) << "waited for the game's window";
    long centre = -1;
    ASSERT_TRUE(game.WaitColour("the publisher movie's colour", 0.5, 0.5, testsupport::kSampleBootMovieColours[0], 24, &centre))
        << "waited for the publisher movie's colour at the window's centre; it shows " << std::hex << centre;
    ASSERT_TRUE(game.HoldUntil("Escape", "the maker movie's start after ESC", [&] { return game.Logged(second); }))
        << "waited for the maker movie's start after ESC:\n" << game.Log();
    EXPECT_TRUE(game.WaitFor("the maker movie's colour or the login", [&] {
        centre = game.ColourAt(0.5, 0.5);
        return testsupport::ScreenColourNear(centre, testsupport::kSampleBootMovieColours[1], 24) || game.Logged(login);
    }) && !game.Logged(login))
        << "waited for the maker movie's colour at the window's centre before the login; it shows " << std::hex << centre;
    ASSERT_TRUE(game.WaitLogged(login)) << "waited for the login after the maker movie's end:\n" << game.Log();
    ASSERT_TRUE(WalkLoginChoice(game, "n", "Switching to game mode 'INTRO'...", &why)) << why << "\n" << game.Log();
    // The intro's chain: its avatar choice (the INTRO movie confirms it), its movie, its end.
    for (const char* step : {"GMIntro: state 1 -> 2", "GMIntro: state 2 -> 3", "IntroKRV.bik'...", "GMIntro: state 6 -> 7"})
        ASSERT_TRUE(game.WaitLogged(step)) << "waited for the intro's '" << step << "':\n" << game.Log();
    // A new career runs the first-play tutorial: the intro's end takes it to its rental, whose
    // spot the player enters; the rental shop shows its car and its screen. ENTER there (its
    // rent button, "rent") hires the car for the shop's first time and price, and the shop
    // sends the player off to free ride in it, on the way to the estate agency.
    const std::string shop = "Switching to game mode 'SHOP'...";
    ASSERT_TRUE(game.WaitFor("the rental shop after the intro",
                             [&] { return WalkLoggedAfter(game.Log(), "GMIntro: state 6 -> 7", shop); }))
        << "waited for '" << shop << "' after the intro's end:\n" << game.Log();
    ASSERT_TRUE(game.WaitFor("the rental's car on show", [&] { return WalkLoggedAfter(game.Log(), shop, "Scene car 0 placed at "); }))
        << "waited for the rental's car on show ('Scene car 0 placed at ') in the shop:\n" << game.Log();
    long rental = -1;
    EXPECT_TRUE(game.WaitColour("the rental's screen at the window's centre", 0.5, 0.5,
                                WalkScreenRgb(testsupport::kCarRentalColour), kWalkCareerTolerance, &rental))
        << "waited for the rental screen's colour at the window's centre; it shows " << std::hex << rental;
    game.KeepScreen("step1_rental");
    WalkRecordColour("step1", "the rental's screen", 0.5, 0.5, rental);
    const std::string freeRide = "Switching to game mode 'FREE RIDE'...";
    ASSERT_TRUE(game.HoldUntil("Return", "free ride after ENTER on the rent button",
                               [&] { return WalkLoggedAfter(game.Log(), "FlashMessage 'rent'", freeRide); }))
        << "waited for 'FlashMessage 'rent'' and free ride after ENTER on the rental's button:\n" << game.Log();
    ASSERT_TRUE(WalkCarHandedOver(game, &why)) << why << "\n" << game.Log();
    EXPECT_EQ(game.End(), 0);
    const std::string log = game.Log();
    // The tutorial went from its intro (2) to the rental (4) and, with the car hired, on to the
    // drive to the estate agency (5).
    EXPECT_LT(log.find("Tutorial step 2 -> 4"), log.find("Tutorial step 4 -> 5")) << log;
    EXPECT_LT(log.find("First run setup done"), log.find(first)) << log;
    EXPECT_EQ(WalkUnexpectedLines(log), "") << "unexpected lines of step 1";
    WalkRecordTime("step1", game.Seconds());
    WalkStepDone(dir);
}

// The chase camera shows the player's car, a plate in the sample's world grey, below GENERAL's
// rectangle in the middle; the point is low enough for the start's car and the shorter one the
// walk buys.
constexpr double kWalkCarX = 0.5, kWalkCarY = 0.845;

// Free ride's first frames after the mode switch: the player's car's engine idles (more
// often than the `idles` before it), the mode sets its audio mix, and its fade shows the world
// with the car below the middle.
bool WalkFreeRideShown(WalkGame& game, size_t idles, std::string* why)
{
    if (!game.WaitFor("the player's car's engine in free ride",
                      [&] { return testsupport::CountOf(game.Log(), "Engine idle: ") > idles; })) {
        *why = "no engine of the player's car idled in free ride";
        return false;
    }
    if (!game.WaitLogged("Audio mix state for game mode 1")) {
        *why = "free ride's frames did not set the mode's audio mix";
        return false;
    }
    long car = -1;
    if (!game.WaitColour("the car below the middle", kWalkCarX, kWalkCarY, testsupport::kSampleWorldGrey,
                         kWalkCareerTolerance, &car)) {
        char text[96];
        std::snprintf(text, sizeof text, "free ride's picture did not show the car's grey below the middle (it shows %06lX)", car);
        *why = text;
        return false;
    }
    return true;
}


// The login's title, ENTER, and P on the main menu to play the profile's career, whose
// first-play tutorial was saved at `step`: the tutorial takes the career up there again (free
// ride, placed where that step starts), with the player's car on the road (its engine idles).
bool WalkIntoTheTutorial(WalkGame& game, int step, std::string* why)
{
    const size_t idles = testsupport::CountOf(game.Log(), "Engine idle: ");
    const std::string resumed = "Tutorial step 0 -> " + std::to_string(step);
    if (!WalkLoginChoice(game, "p", resumed, why))
        return false;
    if (!game.WaitFor("free ride after the tutorial's resumed step",
                      [&] { return WalkLoggedAfter(game.Log(), resumed, "Switching to game mode 'FREE RIDE'..."); })) {
        *why = "the tutorial's resumed step " + std::to_string(step) + " did not lead to free ride";
        return false;
    }
    return WalkCarHandedOver(game, why) && WalkFreeRideShown(game, idles, why);
}

// The login's title, ENTER, P on the main menu to play the profile's career, whose tutorial
// is finished: its living room (*living holds the centre's colour read there), and ENTER, the
// living room's way out, into free ride with the player's car on the road.
bool WalkFromTheLivingRoomIntoFreeRide(WalkGame& game, long* living, std::string* why)
{
    if (!WalkLoginChoice(game, "p", "Switching to game mode 'LIVING'...", why))
        return false;
    if (!WalkLivingRoomShown(game, living)) {
        *why = "the living room did not show its colour at the window's centre";
        return false;
    }
    const size_t idles = testsupport::CountOf(game.Log(), "Engine idle: ");
    const std::string freeRide = "Switching to game mode 'FREE RIDE'...";
    if (!game.HoldUntil("Return", "free ride after ENTER in the living room", [&] {
            return WalkLoggedAfter(game.Log(), "Switching to game mode 'LIVING'...", freeRide);
        })) {
        *why = "ENTER in the living room did not lead to free ride";
        return false;
    }
    return WalkCarHandedOver(game, why) && WalkFreeRideShown(game, idles, why);
}

// Free ride logs the whoosh of the player's car once a frame: "Speed:%f" (km/h), its volume,
// "RefractionFactor:%f", "DopplerFactor:%f" and its slots.
constexpr const char* kWalkWooshLine = ">> Speed:";

// ESC in free ride until the pause menu opens (`opened` holds): the menu refuses a press at a
// moment it cannot open ("Pause menu refused: ", with the "wrong" sound: a popup, a fade, the
// mode busy), and a key held on is pressed only once, so a refused press is given again with
// the key let go for two frames (keys are read once a frame).
bool WalkOpenThePauseMenu(WalkGame& game, const std::function<bool()>& opened, std::string* why)
{
    for (int press = 0; press < 20; ++press) {
        const size_t refusals = testsupport::CountOf(game.Log(), "Pause menu refused: ");
        if (!game.HoldUntil("Escape", "the pause menu's open, or its refusal", [&] {
                return opened() || testsupport::CountOf(game.Log(), "Pause menu refused: ") > refusals;
            })) {
            *why = "ESC neither opened the pause menu nor was refused";
            return false;
        }
        if (opened())
            return true;
        const size_t frames = testsupport::CountOf(game.Log(), kWalkWooshLine);
        if (!game.WaitFor("two frames after ESC's release",
                          [&] { return testsupport::CountOf(game.Log(), kWalkWooshLine) >= frames + 2; })) {
            *why = "no two frames after a refused ESC";
            return false;
        }
    }
    *why = "the pause menu refused 20 presses of ESC";
    return false;
}

// A drive in free ride held by the car's speed, until `done` holds: `keys` held until the car
// is at `fast` km/h, then `rolling` held (the steering alone, or no key) while the car rolls
// down to `slow`, and again. The walk's drives stay well below the speed at which the car
// leaves first gear, where a brake key brakes (a car released above first reverses on it).
// False, with *why, when the game ended or the drive did not come to `done` within the test's
// deadline.
bool WalkDriveHeld(WalkGame& game, const std::string& keys, const std::string& rolling, double slow, double fast,
                   const std::string& awaited, const std::function<bool()>& done, std::string* why)
{
    const auto speed = [&] { return testsupport::LastLoggedCarSpeed(game.Log()); };
    const auto since = std::chrono::steady_clock::now();
    char text[200];
    while (!done()) {
        if (std::chrono::steady_clock::now() - since > std::chrono::seconds(testsupport::TestDeadlineSeconds())) {
            std::snprintf(text, sizeof text, "waited for %s on a drive between %.0f and %.0f km/h", awaited.c_str(), slow, fast);
            *why = text;
            return false;
        }
        std::snprintf(text, sizeof text, "%.0f km/h ('Speed:') or %s with %s held", fast, awaited.c_str(), keys.c_str());
        if (!game.HoldUntil(keys, text, [&] { return done() || speed() >= fast; })) {
            *why = std::string("waited for ") + text;
            return false;
        }
        if (done())
            break;
        std::snprintf(text, sizeof text, "the car rolling down to %.0f km/h ('Speed:') or %s%s%s", slow, awaited.c_str(),
                      rolling.empty() ? "" : " with ", rolling.c_str());
        const auto slower = [&] { return done() || speed() <= slow; };
        if (!(rolling.empty() ? game.WaitFor(text, slower) : game.HoldUntil(rolling, text, slower))) {
            *why = std::string("waited for ") + text;
            return false;
        }
    }
    return true;
}

// Brakes a car rolling in first gear down to a standstill: the brake key held until it rolls
// below 2 km/h (not pressed at all when it is slower already: at a standstill it would
// reverse), then the car's own brake at rest holds it. False when the game ended.
bool WalkBrakeToAStop(WalkGame& game)
{
    const auto stopping = [&] { return testsupport::LastLoggedCarSpeed(game.Log()) < 2.0; };
    return stopping() || game.HoldUntil("Down", "the car braked below 2 km/h ('Speed:')", stopping);
}

// The place where free ride last handed the car to the player: false without one.
bool WalkArrival(const std::string& log, float* x, float* z)
{
    const std::string arrived = "Player car arrived at ";
    const size_t at = log.rfind(arrived);
    float y = 0.0f;
    return at != std::string::npos && std::sscanf(log.c_str() + at + arrived.size(), "%f %f %f", x, &y, z) == 3;
}



// Step 2: the game again; the login, P to play: the career's tutorial, saved on its drive to
// the estate agency (step 5), takes the player into free ride in the rented car on the road
// behind the rental, turned towards the agency (the login's living room gives way to it). "Up"
// drives the car along the sample road at 20 to 30 km/h: past the bookmark autosave's length
// (51 m) the autosave writes the car's place, more than 50 m from where the car stood, the
// brake stops it, and the camera follows (the picture changes, the car stays below the middle).
TEST(CareerWalk2FreeRide, TheTutorialsDriveToTheAgencyAndUpDrivesTheCarAlongTheRoad)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step1", "step2"))
        GTEST_SKIP() << "step 1 did not leave its career in " << WalkStepFolder("step1");
    const testsupport::TempDir dir(WalkStepFolder("step2"));
    const std::string bookmarkFile = kWalkSaveFolder + "/bookmark/bookmark.txt";
    std::filesystem::remove(dir.Path() / bookmarkFile);
    WalkGame game(dir, "walk2.log", {"-login"});
    ASSERT_GT(game.Pid(), 0);
    std::string why;
    ASSERT_TRUE(WalkIntoTheTutorial(game, 5, &why)) << why << "\n" << game.Log();
    float startX = 0.0f, startZ = 0.0f;
    ASSERT_TRUE(WalkArrival(game.Log(), &startX, &startZ)) << game.Log();
    // Free ride's picture: the chase camera shows the car below the middle (the career's
    // display settings lift its grey a little).
    long car = -1;
    ASSERT_TRUE(game.WaitColour("the car below the middle", kWalkCarX, kWalkCarY, testsupport::kSampleWorldGrey,
                                kWalkCareerTolerance, &car))
        << "waited for the car's grey below the middle of free ride's picture; it shows " << std::hex << car;
    const std::vector<long> before = game.Picture();
    game.KeepScreen("step2_start");
    std::string bookmarks;
    ASSERT_TRUE(WalkDriveHeld(game, "Up", "", 20.0, 30.0, "the bookmark autosave on disk", [&] {
        bookmarks = dir.ReadFile(bookmarkFile);
        return bookmarks.find("\"Autosave\"") != std::string::npos;
    }, &why)) << why << " (" << bookmarkFile << "):\n" << bookmarks;
    // The car rolls on when the key goes up: the player brakes.
    EXPECT_TRUE(WalkBrakeToAStop(game)) << "waited for the car to brake below 2 km/h";
    size_t changed = 0;
    EXPECT_TRUE(game.WaitFor("the picture changed", [&] {
        changed = WalkChangedPoints(before, game.Picture());
        return changed > 0;
    })) << "waited for the picture to change; " << changed << " of " << before.size() << " points changed";
    EXPECT_TRUE(game.WaitColour("the car below the middle", kWalkCarX, kWalkCarY, testsupport::kSampleWorldGrey,
                                kWalkCareerTolerance, &car))
        << "waited for the car's grey below the middle after the drive; it shows " << std::hex << car;
    game.KeepScreen("step2_driven");
    WalkRecordColour("step2", "the player's car", kWalkCarX, kWalkCarY, car);
    EXPECT_EQ(game.End(), 0);
    float x = 0.0f, z = 0.0f;
    ASSERT_TRUE(WalkAutosavePlace(bookmarks, &x, &z)) << bookmarks;
    // Ahead on the road, past the autosave length.
    const float driven = std::hypot(x - startX, z - startZ);
    EXPECT_GT(driven, 50.0f) << bookmarks;
    std::printf("[walk] step2: the car drove %.1f m to (%.1f, %.1f)\n", driven, x, z);
    EXPECT_EQ(WalkUnexpectedLines(game.Log()), "") << "unexpected lines of step 2";
    WalkRecordTime("step2", game.Seconds());
    WalkStepDone(dir);
}

// The money of the log's last "Car ... bought into garage place ..." line and its price;
// false without one.
bool WalkBoughtCar(const std::string& log, int* price, int* money)
{
    const std::string bought = "Car 1001 bought into garage place ";
    const size_t at = log.rfind(bought);
    const size_t forPrice = at == std::string::npos ? at : log.find(" for ", at);
    return forPrice != std::string::npos && std::sscanf(log.c_str() + forPrice + 5, "%d: money %d", price, money) == 2;
}


// The dealer's screen of the shops' movie covers the window's centre in its colour.
constexpr double kWalkDealerX = 0.5, kWalkDealerY = 0.5;
// The arrow that steps the map's cursor from where the tutorial's map looks (the tutorial's
// fixed point, 4.4 km from the sample island's spots) onto its dealer.
inline constexpr const char* kWalkMapToDealerKey = "Down";

// How a drive into a spot's marker goes: the keys held up to `fast` km/h, the ones held while the
// car rolls down to `slow` (the steering alone, or none). No keys: the car stands in the marker.
struct WalkSpotDrive {
    const char* keys = "";
    const char* rolling = "";
    double slow = 0.0, fast = 0.0;
};

// The drive into a spot's marker, held by the car's speed until its enter prompt (`prompt`)
// shows, then ENTER (the prompt's "goch") at once, until `switched` is logged after the prompt:
// the press comes while the car still rolls inside the marker (braking first can carry it
// out, and a brake key held with ENTER is a menu key of its own that the movies take first).
// *why names what was waited for in vain.
bool WalkDriveIntoSpot(WalkGame& game, const WalkSpotDrive& drive, const std::string& prompt, const std::string& switched,
                       std::string* why)
{
    const size_t before = game.Log().size();
    const auto loggedSince = [&](const std::string& text) { return game.Log().find(text, before) != std::string::npos; };
    const std::string keys = drive.keys;
    if (keys.empty() ? !game.WaitFor(prompt, [&] { return loggedSince(prompt); })
                     : !WalkDriveHeld(game, keys, drive.rolling, drive.slow, drive.fast, "'" + prompt + "'",
                                      [&] { return loggedSince(prompt); }, why)) {
        if (keys.empty())
            *why = "waited for '" + prompt + "' with the car standing";
        return false;
    }
    if (!game.HoldUntil("Return", switched + " after ENTER at the prompt", [&] { return loggedSince(switched); })) {
        *why = "waited for '" + switched + "' after ENTER at the prompt";
        return false;
    }
    return true;
}

// The sample house's spot bank, as the walk's folder holds it, while a step leaves the living
// room for free ride at a place of its own (the bank's "PosCarParking", `place` in x and z from
// the default start); put back when the step ends.
class WalkHouseParking {
public:
    WalkHouseParking(const testsupport::TempDir& dir, const float (&place)[2])
        : file_(dir.Path() / "EURO/BNK/Level/Level_0/Spots" / (std::string(testsupport::kIslandHouseCode) + ".bnk")),
          kept_(dir.Path() / "walk_house_spot.bnk")
    {
        std::error_code ec;
        if (!std::filesystem::copy_file(file_, kept_, std::filesystem::copy_options::overwrite_existing, ec))
            return;
        const std::vector<uint8_t> bank = testsupport::SampleHouseSpotBank(testsupport::kIslandStartX + place[0],
                                                                            testsupport::kIslandStartZ + place[1]);
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        saved_ = bool(out);
    }
    ~WalkHouseParking()
    {
        std::error_code ec;
        std::filesystem::copy_file(kept_, file_, std::filesystem::copy_options::overwrite_existing, ec);
    }
    WalkHouseParking(const WalkHouseParking&) = delete;
    WalkHouseParking& operator=(const WalkHouseParking&) = delete;
    bool Placed() const { return saved_; }

private:
    std::filesystem::path file_, kept_;
    bool saved_ = false;
};

// The key of the sample's dealer, as the map's debug line names the spot its cursor is on.
std::string WalkDealerCursorLine()
{
    char text[64];
    std::snprintf(text, sizeof text, "Map cursor on spot 0x%016llx", static_cast<unsigned long long>(testsupport::kIslandDealerKey));
    return text;
}

// Step 3: the game again; the login, P to play: the tutorial's drive to the estate agency
// (step 5) once more, from behind the rental. "Up" and "Left" turn the car into the agency's
// marker 30 m west of the sample start until its enter prompt shows, ENTER switches to the
// estates mode (the tutorial's agency, step 6), whose realtor screen shows; ENTER there (its
// buy button, "buyh") buys the island house: the agency's "C_BUY_HOUSE", the house's
// "C_REMOVAL", and the tutorial's map (step 7), which shows the dealers alone; closing the
// window keeps the career there.
//
// Then the dealer the tutorial's way: the game again, the login's play takes the career to
// its map (step 7); the map points at the island's dealers and selects none (the tutorial
// knows no dealer the player came from), a held arrow steps the map's cursor onto the sample's
// dealer, the one spot the tutorial lets the map show, and ENTER ("goin") enters it: the shop
// (the tutorial's dealer, step 8) shows the dealer's car on sale and its screen; ENTER there
// (the buy button, "eval") buys the car into a garage place of the house for its price (the
// tutorial's drive to the challenge, step 9), and the shop sends the player off to free ride
// in it.
TEST(CareerWalk3Dealer, TheTutorialsAgencyHouseAndMapThenTheDealersCar)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step1", "step3"))
        GTEST_SKIP() << "step 1 did not leave its career in " << WalkStepFolder("step1");
    const testsupport::TempDir dir(WalkStepFolder("step3"));
    const auto since = std::chrono::steady_clock::now();
    int houseless = -1;
    const std::string map = "Switching to game mode 'MAP'...";
    {
        WalkGame game(dir, "walk3a.log", {"-login"});
        ASSERT_GT(game.Pid(), 0);
        std::string why;
        ASSERT_TRUE(WalkIntoTheTutorial(game, 5, &why)) << why << "\n" << game.Log();
        houseless = WalkLoadedCredits(game.Log());
        const std::string estates = "Switching to game mode 'ESTATES'...";
        // The car turns into the marker on full lock at a walking pace, the line the walk was
        // laid out on.
        ASSERT_TRUE(WalkDriveIntoSpot(game, {"Up+Left", "Left", 4.0, 8.0}, "Enter prompt for estates", estates, &why))
            << why << ":\n" << game.Log();
        ASSERT_TRUE(game.WaitLogged("Tutorial step 5 -> 6")) << "waited for the tutorial's agency step:\n" << game.Log();
        long realtor = -1;
        EXPECT_TRUE(game.WaitColour("the realtor's screen at the window's centre", 0.5, 0.5,
                                    WalkScreenRgb(testsupport::kRealtorColour), kWalkCareerTolerance, &realtor))
            << "waited for the realtor screen's colour at the window's centre; it shows " << std::hex << realtor;
        game.KeepScreen("step3_realtor");
        WalkRecordColour("step3", "the realtor's screen", 0.5, 0.5, realtor);
        ASSERT_TRUE(game.HoldUntil("Return", "the house bought after ENTER on the buy button",
                                   [&] { return WalkLoggedAfter(game.Log(), estates, "FlashMessage 'buyh'"); }))
            << "waited for 'FlashMessage 'buyh'' after ENTER on the realtor's buy button:\n" << game.Log();
        for (const char* awaited :
             {"Cinematic 'C_BUY_HOUSE' plays", "Cinematic 'C_REMOVAL' plays", "Tutorial step 6 -> 7"})
            ASSERT_TRUE(
                game.WaitFor(awaited, [&] { return WalkLoggedAfter(game.Log(), "FlashMessage 'buyh'", awaited); }))
                << "waited for '" << awaited << "' after the purchase:\n" << game.Log();
        ASSERT_TRUE(game.WaitFor("the tutorial's map",
                                 [&] { return WalkLoggedAfter(game.Log(), "Tutorial step 6 -> 7", map); }))
            << "waited for '" << map << "' after the tutorial's map step:\n" << game.Log();
        EXPECT_EQ(game.End(), 0);
        EXPECT_EQ(WalkUnexpectedLines(game.Log()), "") << "unexpected lines of step 3's house purchase";
    }
    WalkGame game(dir, "walk3.log", {"-login"});
    ASSERT_GT(game.Pid(), 0);
    std::string why;
    const std::string resumed = "Tutorial step 0 -> 7";
    ASSERT_TRUE(WalkLoginChoice(game, "p", resumed, &why)) << why << "\n" << game.Log();
    ASSERT_TRUE(game.WaitFor("the tutorial's map", [&] { return WalkLoggedAfter(game.Log(), resumed, map); }))
        << "waited for '" << map << "' after the tutorial's resumed map step:\n" << game.Log();
    const int loaded = WalkLoadedCredits(game.Log());
    // The house was paid for: the career kept with less money.
    EXPECT_LT(loaded, houseless) << "the house's price was not paid";
    std::printf("[walk] step3: the house cost %d\n", houseless - loaded);
    const std::string cursor = WalkDealerCursorLine();
    ASSERT_TRUE(game.HoldUntil(kWalkMapToDealerKey, "the map's cursor on the dealer", [&] { return game.Logged(cursor); }))
        << "waited for '" << cursor << "' with " << kWalkMapToDealerKey << " held in the map:\n" << game.Log();
    const std::string shop = "Switching to game mode 'SHOP'...";
    ASSERT_TRUE(game.HoldUntil("Return", "the dealer's shop after ENTER in the map",
                               [&] { return WalkLoggedAfter(game.Log(), cursor, shop); }))
        << "waited for '" << shop << "' after ENTER on the dealer in the map:\n" << game.Log();
    ASSERT_TRUE(game.WaitLogged("Tutorial step 7 -> 8")) << "waited for the tutorial's dealer step:\n" << game.Log();
    ASSERT_TRUE(game.WaitFor("the dealer's car on sale",
                             [&] { return WalkLoggedAfter(game.Log(), shop, "Scene car 0 placed at "); }))
        << "waited for the dealer's car on sale ('Scene car 0 placed at ') in the shop:\n" << game.Log();
    long dealer = -1;
    EXPECT_TRUE(game.WaitColour("the dealer's screen at the window's centre", kWalkDealerX, kWalkDealerY,
                                WalkScreenRgb(testsupport::kCarDealerColour), kWalkCareerTolerance, &dealer))
        << "waited for the dealer screen's colour at the window's centre; it shows " << std::hex << dealer;
    game.KeepScreen("step3_dealer");
    WalkRecordColour("step3", "the dealer's screen", kWalkDealerX, kWalkDealerY, dealer);
    const std::string bought = "Car 1001 bought into garage place ";
    ASSERT_TRUE(game.HoldUntil("Return", "the car bought after ENTER on the buy button",
                               [&] { return game.Logged(bought); }))
        << "waited for '" << bought << "' after ENTER on the dealer's buy button:\n" << game.Log();
    ASSERT_TRUE(game.WaitLogged("Tutorial step 8 -> 9")) << "waited for the tutorial's drive to the challenge:\n" << game.Log();
    EXPECT_TRUE(game.WaitFor("free ride in the bought car", [&] {
        const std::string log = game.Log();
        return WalkLoggedAfter(log, bought, "Switching to game mode 'FREE RIDE'...") &&
               WalkLoggedAfter(log, bought, "Driver seated in the player's car 1001");
    })) << "waited for free ride in the bought car ('Driver seated in the player's car 1001'):\n" << game.Log();
    EXPECT_EQ(game.End(), 0);
    const std::string log = game.Log();
    int price = 0, money = 0;
    ASSERT_TRUE(WalkBoughtCar(log, &price, &money)) << log;
    EXPECT_GT(price, 0);
    EXPECT_EQ(money, loaded - price) << "the money did not drop by the car's price from " << loaded;
    std::printf("[walk] step3: car 1001 bought for %d, money %d\n", price, money);
    // The shop entered from the map streams the sectors the map's view left behind, north of
    // the nine the sample island has around its start.
    std::string unexpected;
    for (const std::string& line : testsupport::LogLines(WalkUnexpectedLines(log)))
        if (line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") == std::string::npos)
            unexpected += line + "\n";
    EXPECT_EQ(unexpected, "") << "unexpected lines of step 3";
    WalkRecordTime("step3", std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    WalkStepDone(dir);
}

// The first point of the window's picture (every fourth pixel each way, rows from the top)
// within the tolerance of the colour (0xRRGGBB): its place in parts of the window's width and
// height and its colour; false when no point shows it.
bool WalkFindColour(WalkGame& game, uint32_t colour, int tolerance, double* x, double* y, long* read)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(game.Window());
    const std::vector<long> picture = game.Picture();
    const long columns = rect.width > 0 ? (rect.width + 3) / 4 : 0;
    for (size_t i = 0; columns > 0 && i < picture.size(); ++i)
        if (testsupport::ScreenColourNear(picture[i], colour, tolerance)) {
            *x = double(long(i) % columns * 4) / double(rect.width);
            *y = double(long(i) / columns * 4) / double(rect.height);
            *read = picture[i];
            return true;
        }
    return false;
}

// Step 4: first the tutorial's challenge: the game again, the login's play takes the career's
// tutorial, saved on its drive to the challenge (step 9), into free ride 10 m beyond the
// dealer, facing it, within the reach of the challenge's marker (the one marker the tutorial
// shows), whose enter prompt shows (a solo race); ENTER switches to the lobby,
// whose challenge screen shows; ENTER there ("goch") starts the challenge (step 10): the race
// against the sample's two AI opponents runs its countdown, an opponent's first check point,
// its end (its time is up: the player waits at the grid) and its results, whose
// "quit" ends the mission and sends the player home (step 11) in free ride; closing the window
// keeps the career there.
//
// Then the drive home: the game again, the login's play takes the tutorial, saved on its drive
// home (step 11), into free ride behind the challenge, turned round, facing the house's marker
// (the one marker the tutorial shows) a few metres ahead; "Up" drives into it until its enter
// prompt shows, ENTER enters the house (step 12): its living room shows its screen and
// finishes the tutorial (13); closing the window keeps the career there.
TEST(CareerWalk4Mission, TheTutorialsChallengeAndTheDriveHomeIntoTheLivingRoom)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step3", "step4"))
        GTEST_SKIP() << "step 3 did not leave its career in " << WalkStepFolder("step3");
    const testsupport::TempDir dir(WalkStepFolder("step4"));
    const auto since = std::chrono::steady_clock::now();
    {
        WalkGame game(dir, "walk4a.log", {"-login"});
        ASSERT_GT(game.Pid(), 0);
        std::string why;
        ASSERT_TRUE(WalkIntoTheTutorial(game, 9, &why)) << why << "\n" << game.Log();
        const std::string lobby = "Switching to game mode 'LOBBY'...";
        ASSERT_TRUE(WalkDriveIntoSpot(game, {}, "Enter prompt for race (solo)", lobby, &why))
            << why << ":\n" << game.Log();
        long screen = -1;
        EXPECT_TRUE(game.WaitColour("the lobby's challenge screen at the window's centre", 0.5, 0.5,
                                    WalkScreenRgb(testsupport::kChallengeMovieColour), kWalkCareerTolerance, &screen))
            << "waited for the lobby's colour at the window's centre; it shows " << std::hex << screen;
        game.KeepScreen("step4_lobby");
        WalkRecordColour("step4", "the lobby's challenge screen", 0.5, 0.5, screen);
        const std::string mission = "Switching to game mode 'MISSION'...";
        ASSERT_TRUE(game.HoldUntil("Return", mission + " after ENTER in the lobby",
                                   [&] { return WalkLoggedAfter(game.Log(), lobby, mission); }))
            << "waited for '" << mission << "' after ENTER in the lobby:\n" << game.Log();
        ASSERT_TRUE(game.WaitLogged("Tutorial step 9 -> 10")) << "waited for the tutorial's challenge step:\n" << game.Log();
        ASSERT_TRUE(game.WaitFor("the countdown's go",
                                 [&] { return testsupport::CountOf(game.Log(), "FlashMessage '321g'") >= 3; }))
            << "waited for the countdown's three 'FlashMessage '321g''s:\n" << game.Log();
        // The opponents race on while the player waits at the grid until the race's time is up.
        for (const char* awaited : {"Check point 1 passed by participant ", "FlashMessage 'quit'", "Tutorial step 10 -> 11"})
            ASSERT_TRUE(game.WaitLogged(awaited)) << "waited for '" << awaited << "' in the race:\n" << game.Log();
        ASSERT_TRUE(game.WaitFor("free ride after the tutorial's race", [&] {
            return WalkLoggedAfter(game.Log(), "Tutorial step 10 -> 11", "Switching to game mode 'FREE RIDE'...");
        })) << "waited for free ride after the tutorial's race:\n" << game.Log();
        EXPECT_EQ(game.End(), 0);
        EXPECT_EQ(WalkUnexpectedLines(game.Log()), "") << "unexpected lines of step 4's tutorial challenge";
    }
    {
        WalkGame game(dir, "walk4h.log", {"-login"});
        ASSERT_GT(game.Pid(), 0);
        std::string why;
        ASSERT_TRUE(WalkIntoTheTutorial(game, 11, &why)) << why << "\n" << game.Log();
        const std::string living = "Switching to game mode 'LIVING'...";
        ASSERT_TRUE(WalkDriveIntoSpot(game, {"Up", "", 8.0, 14.0}, "Enter prompt for ", living, &why))
            << why << ":\n" << game.Log();
        // Entering the home is the tutorial's step 12; the living room's screen shows its
        // message and finishes the tutorial.
        EXPECT_TRUE(WalkLoggedAfter(game.Log(), "Enter prompt for ", "Tutorial step 11 -> 12")) << game.Log();
        const std::string finished = "Tutorial step 12 -> 13: finished";
        ASSERT_TRUE(game.WaitFor(finished, [&] { return WalkLoggedAfter(game.Log(), living, finished); }))
            << "waited for '" << finished << "' in the living room:\n" << game.Log();
        long room = -1;
        EXPECT_TRUE(WalkLivingRoomShown(game, &room))
            << "waited for the living room's colour at the window's centre; it shows " << std::hex << room;
        game.KeepScreen("step4_living");
        WalkRecordColour("step4", "the living room at the end of the tutorial", 0.5, 0.5, room);
        EXPECT_EQ(game.End(), 0);
        EXPECT_EQ(WalkUnexpectedLines(game.Log()), "") << "unexpected lines of the drive home";
    }
    WalkRecordTime("step4", std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    WalkStepDone(dir);
}

// Step 4's instant challenge, as a player plays once the tutorial is finished: the game
// again, the login's play, the living room, ENTER there into free ride, where the house parks
// the car (for this step) on the road where the sample bot comes in behind the standing car
// (the start the working instant-challenge path uses). The bot drives past and the meeting's
// box opens (its colour read back), the bot accepts; ENTER (the box's "goic") takes the
// challenge into its set-up, ENTER there (its "goch") starts the mission: the race against
// the bot runs its countdown ("321g" three times), the bot's check point and the run's end,
// the results leave the mission ("quit") and free ride comes back.
TEST(CareerWalk4Instant, AnInstantChallengeRaceAgainstTheSampleBotAndBackToFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step4", "step4instant"))
        GTEST_SKIP() << "step 4 did not leave its career in " << WalkStepFolder("step4");
    const testsupport::TempDir dir(WalkStepFolder("step4instant"));
    const auto since = std::chrono::steady_clock::now();
    const WalkHouseParking place(dir, testsupport::kSampleBotOvertakesPlace);
    ASSERT_TRUE(place.Placed()) << "could not park the house's car where the bot overtakes";
    WalkGame game(dir, "walk4.log", {"-login"});
    ASSERT_GT(game.Pid(), 0);
    std::string why;
    long living = -1;
    ASSERT_TRUE(WalkFromTheLivingRoomIntoFreeRide(game, &living, &why)) << why << "\n" << game.Log();
    for (const char* awaited : {"Bot 0 'Sample Bot' drives car 1007 in district 5",
                                "INSTANTCHALLENGE : [UNCONNECTED]: new State: ChallengeBoxShown"})
        ASSERT_TRUE(game.WaitLogged(awaited)) << "waited for '" << awaited << "' with the car standing:\n" << game.Log();
    // The box on the screen while the bot answers (it stays until ENTER).
    const std::string accepted = "[UNCONNECTED] launch the challenge!!";
    double boxX = -1.0, boxY = -1.0;
    long box = -1;
    bool boxShown = false;
    ASSERT_TRUE(game.WaitFor("the bot's acceptance", [&] {
        boxShown = boxShown || WalkFindColour(game, WalkScreenRgb(testsupport::kHudInstantColour), kWalkCareerTolerance,
                                              &boxX, &boxY, &box);
        return game.Logged(accepted);
    })) << "waited for the bot's acceptance ('" << accepted << "'):\n" << game.Log();
    if (!boxShown)
        boxShown = game.WaitFor("the instant-challenge box's colour", [&] {
            return WalkFindColour(game, WalkScreenRgb(testsupport::kHudInstantColour), kWalkCareerTolerance, &boxX,
                                  &boxY, &box);
        });
    game.KeepScreen("step4instant_box");
    EXPECT_TRUE(boxShown) << "waited for the instant-challenge box's colour anywhere in the window";
    WalkRecordColour("step4instant", "the instant-challenge box", boxX, boxY, box);
    const std::string setUp = "Switching to game mode 'InstantChallenge'...";
    const std::string mission = "Switching to game mode 'MISSION'...";
    ASSERT_TRUE(game.HoldUntil("Return", setUp, [&] { return game.Logged(setUp); }))
        << "waited for '" << setUp << "' after ENTER on the box:\n" << game.Log();
    // A press before the set-up's movie takes keys is lost: one a second until it is taken.
    ASSERT_TRUE(game.WaitFor(mission, [&] {
        const auto since = std::chrono::steady_clock::now();
        game.HoldUntil("Return", "a second of Return", [&] {
            return game.Logged(mission) || std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        });
        return game.Logged(mission);
    })) << "waited for '" << mission << "' after ENTER in the set-up:\n" << game.Log();
    for (const char* awaited : {"OnInit(Waiting_Start)", "Opponent 1 race start"})
        ASSERT_TRUE(game.WaitLogged(awaited)) << "waited for '" << awaited << "' in the mission:\n" << game.Log();
    ASSERT_TRUE(game.WaitFor("the countdown's go", [&] { return testsupport::CountOf(game.Log(), "FlashMessage '321g'") >= 3; }))
        << "waited for the countdown's three 'FlashMessage '321g''s:\n" << game.Log();
    for (const char* awaited : {"Check point 1 passed by participant 1", "Run ends by component", "FlashMessage 'quit'"})
        ASSERT_TRUE(game.WaitLogged(awaited)) << "waited for '" << awaited << "' in the race:\n" << game.Log();
    const std::string freeRide = "Switching to game mode 'FREE RIDE'...";
    ASSERT_TRUE(game.WaitFor("free ride again after the race", [&] { return WalkLoggedAfter(game.Log(), mission, freeRide); }))
        << "waited for '" << freeRide << "' after the race:\n" << game.Log();
    EXPECT_EQ(game.End(), 0);
    const std::string log = game.Log();
    const size_t inMission = log.find(mission);
    EXPECT_LT(log.find("FlashMessage 'goic'"), log.find(setUp));
    EXPECT_LT(log.find("AI vehicle removed: RemoveOpponent", inMission), log.find(freeRide, inMission));
    EXPECT_EQ(WalkUnexpectedLines(log), "") << "unexpected lines of step 4";
    WalkRecordTime("step4instant", std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
    WalkStepDone(dir);
}

// The sample's AI configuration, as the walk's folder holds it, while a step plays with police
// settings of its own; put back when the step ends, for the steps after it.
class WalkPoliceSettings {
public:
    explicit WalkPoliceSettings(const testsupport::TempDir& dir)
        : file_(dir.Path() / "EURO/BNK/DataBase/AIConfig.xml"), kept_(dir.Path() / "walk_aiconfig.xml")
    {
        std::error_code ec;
        saved_ = std::filesystem::copy_file(file_, kept_, std::filesystem::copy_options::overwrite_existing, ec);
    }
    ~WalkPoliceSettings()
    {
        std::error_code ec;
        if (saved_)
            std::filesystem::copy_file(kept_, file_, std::filesystem::copy_options::overwrite_existing, ec);
    }
    WalkPoliceSettings(const WalkPoliceSettings&) = delete;
    WalkPoliceSettings& operator=(const WalkPoliceSettings&) = delete;
    bool Saved() const { return saved_; }

private:
    std::filesystem::path file_, kept_;
    bool saved_ = false;
};

// The HUD's first police shield: its rectangle's lower part along the window's top edge.
constexpr double kWalkShieldX = 17.0 / 20.0, kWalkShieldY = 1.0 / 60.0;

// Step 5: the game again, the login's play, the living room and ENTER there into free ride,
// where the house parks the car (for this step) on the sample road west of the start, in the
// lane that the road's traffic and police come north in (the car faces south), with the
// police of the sample's AI configuration coming in at every chance, a player wanted at once
// and no capture (a chasing car talks on the radio within its capture distance: 500 m, so
// that the radio does not wait for a police car to come close). A fine counts only the cars
// the player hit (and the road signs knocked down): the sample's settings score no speeding
// (no setting turns speed limits on), so a speeding player is never fined. The car stands: a
// police car chases it (the chase's start, the HUD's first shield on); Up drives it at the
// first car coming north until the collision is scored, the brake stops it; the
// radio speaks (no line in the game's first 30 s); ESC opens the pause menu, ESC asks to
// quit, which asks the fine first; ENTER pays it (the money drops by the fine) and answers
// the held quit: the career is saved with the lower money and the game ends with 0; the next
// start's login loads the career with that money.
TEST(CareerWalk5Police, AChaseTheFineAndTheHeldQuitThroughThePauseMenu)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step4", "step5"))
        GTEST_SKIP() << "step 4 did not leave its career in " << WalkStepFolder("step4");
    const testsupport::TempDir dir(WalkStepFolder("step5"));
    const WalkPoliceSettings settings(dir);
    ASSERT_TRUE(settings.Saved()) << "could not keep the sample's AI configuration";
    using testsupport::AiXmlText;
    ASSERT_TRUE(testsupport::AddSamplePoliceSettings(
        dir.Path().string(),
        AiXmlText("PoliceCaptureDistance", "500") + AiXmlText("PoliceSpawnProba", "1") +
            AiXmlText("CaptureByTime", "false") + AiXmlText("CaptureBySpeed", "false") +
            AiXmlText("NeedSpeedANDTime", "false"),
        AiXmlText("InfLimit", "0")));
    const WalkHouseParking place(dir, testsupport::kSampleOncomingLaneWestPlace);
    ASSERT_TRUE(place.Placed()) << "could not park the house's car in the oncoming lane west of the start";
    WalkGame game(dir, "walk5.log", {"-login"});
    ASSERT_GT(game.Pid(), 0);
    std::string why;
    long living = -1;
    ASSERT_TRUE(WalkFromTheLivingRoomIntoFreeRide(game, &living, &why)) << why << "\n" << game.Log();
    const int money = WalkLoadedCredits(game.Log());
    ASSERT_GT(money, 0) << "the career's money is not logged ('Save loaded: '):\n" << game.Log();
    ASSERT_TRUE(game.WaitLogged("Police chase starts: ")) << "waited for 'Police chase starts: ' in free ride:\n"
                                                          << game.Log();
    long shield = -1;
    EXPECT_TRUE(game.WaitColour("the HUD's first police shield on", kWalkShieldX, kWalkShieldY,
                                WalkScreenRgb(testsupport::kCopShieldOnColour), kWalkCareerTolerance, &shield))
        << "waited for the HUD's first police shield on; it shows " << std::hex << shield;
    game.KeepScreen("step5_chase");
    WalkRecordColour("step5", "the HUD's first police shield", kWalkShieldX, kWalkShieldY, shield);
    // The car drives at the cars coming north at 12 to 20 km/h (Up held until 20, then rolling
    // down to 12; at idle in first gear it creeps at about 9): a car held at full throttle
    // outruns the first ones and leaves the sample's sectors, and one creeping at idle met the
    // traffic coming up its lane from 15 s to 50 s after the chase's start (the cars give way to
    // a car that hardly moves), at 12 to 20 km/h within 15 s. Any collision the player drives
    // into is the player's.
    const std::string hit = "Collision offence ";
    const auto speed = [&] { return testsupport::LastLoggedCarSpeed(game.Log()); };
    for (int push = 0; push < 30 && !game.Logged(hit) && !game.Ended(); ++push) {
        ASSERT_TRUE(game.HoldUntil("Up", "20 km/h or a car hit in the oncoming lane",
                                   [&] { return game.Logged(hit) || speed() >= 20.0; }))
            << "waited for 20 km/h ('Speed:') or '" << hit << "' with Up held in the oncoming lane:\n" << game.Log();
        ASSERT_TRUE(game.WaitFor("12 km/h or a car hit in the oncoming lane",
                                 [&] { return game.Logged(hit) || speed() <= 12.0; }))
            << "waited for the car to roll down to 12 km/h ('Speed:') or '" << hit << "':\n" << game.Log();
    }
    ASSERT_TRUE(game.Logged(hit)) << "no car hit in the oncoming lane ('" << hit << "'):\n" << game.Log();
    EXPECT_TRUE(WalkBrakeToAStop(game)) << "waited for the car to brake below 2 km/h after the hit";
    ASSERT_TRUE(game.WaitLogged("Police radio line ")) << "waited for 'Police radio line ' in the chase:\n" << game.Log();
    const size_t stores = testsupport::CountOf(game.Log(), "Control options: ");
    ASSERT_TRUE(WalkOpenThePauseMenu(
        game, [&] { return testsupport::CountOf(game.Log(), "Control options: ") > stores; }, &why))
        << why << ": waited for the pause menu's option store ('Control options: ') after ESC:\n" << game.Log();
    long corner = -1;
    EXPECT_TRUE(game.WaitColour("the pause menu's colour", 0.125, 0.125, WalkScreenRgb(testsupport::kPauseMenuColour), 40,
                                &corner))
        << "waited for the pause menu's colour in the window's corner; it shows " << std::hex << corner;
    const std::string asked = "Pause menu asks: '_Confirm Police Fine ?'";
    ASSERT_TRUE(game.HoldUntil("Escape", "the pause menu's fine question", [&] { return game.Logged(asked); }))
        << "waited for '" << asked << "' after ESC at the pause menu's root:\n" << game.Log();
    // ENTER agrees to the fine, which asks the held quit; ENTER again answers it, which pays
    // the fine and quits. Each press waits for its question's box on screen ("gein"): a press
    // while the box changes is lost. The keys are read once a frame, so the second press
    // also waits for two frames (whoosh lines) after the first key's release: a key let go
    // and pressed again within one frame was never up.
    const std::string shown = "FlashMessage 'gein'", answered = "FlashMessage 'avye'",
                      quitAsked = "Pause menu asks: '_Return to Windows ?'";
    ASSERT_TRUE(game.WaitFor("the fine's question on screen", [&] { return WalkLoggedAfter(game.Log(), asked, shown); }))
        << "waited for '" << shown << "' after the fine's question:\n" << game.Log();
    ASSERT_TRUE(game.HoldUntil("Return", "the fine's answer after ENTER",
                               [&] { return WalkLoggedAfter(game.Log(), asked, answered); }))
        << "waited for '" << answered << "' after ENTER on the fine's question:\n" << game.Log();
    const size_t frames = testsupport::CountOf(game.Log(), kWalkWooshLine);
    ASSERT_TRUE(game.WaitFor("the quit question on screen, two frames after ENTER's release", [&] {
        const std::string text = game.Log();
        return WalkLoggedAfter(text, quitAsked, shown) && testsupport::CountOf(text, kWalkWooshLine) >= frames + 2;
    })) << "waited for '" << shown << "' after the quit question:\n" << game.Log();
    ASSERT_TRUE(game.HoldUntil("Return", "the game's end after the quit", [&] { return game.Ended(); }) || game.Ended())
        << "waited for the game's end after ENTER on the quit question:\n" << game.Log();
    EXPECT_EQ(game.Wait(), 0);
    const std::string log = game.Log();
    const size_t fine = log.find(asked);
    const size_t quit = log.find(quitAsked);
    ASSERT_NE(quit, std::string::npos) << "no quit question:\n" << log;
    EXPECT_LT(log.find("Police chase starts: "), fine);
    EXPECT_LT(fine, quit) << "the fine is asked before the held quit";
    // The pursuit's text, and the fine's amount, which the payment takes.
    int amount = -1;
    EXPECT_EQ(std::sscanf(log.c_str() + fine + asked.size(), " (FINE %d, text 53872468)", &amount), 1) << log;
    int paid = -1, before = -1, after = -1;
    const size_t payment = log.find("Police fine paid: ");
    ASSERT_NE(payment, std::string::npos) << "no fine paid:\n" << log;
    EXPECT_LT(quit, payment) << "the fine is paid when the quit is answered";
    ASSERT_EQ(std::sscanf(log.c_str() + payment, "Police fine paid: %d, money %d -> %d", &paid, &before, &after), 3) << log;
    EXPECT_GT(paid, 0);
    EXPECT_EQ(paid, amount);
    EXPECT_EQ(before, money);
    EXPECT_EQ(after, money - paid);
    std::printf("[walk] step5: a fine of %d paid, money %d -> %d\n", paid, before, after);
    // The police's radio lines are voice files the sample folder does not ship.
    std::string unexpected;
    for (const std::string& line : testsupport::LogLines(WalkUnexpectedLines(log)))
        if (line.find("Failed to open file 'EURO/BNK/Sound/Voices/") == std::string::npos)
            unexpected += line + "\n";
    EXPECT_EQ(unexpected, "") << "unexpected lines of step 5";
    WalkRecordTime("step5", game.Seconds());
    // The quit saved the career with the money the fine left: the next start's login loads it
    // (ENTER on the title) and plays it into the living room.
    {
        WalkGame again(dir, "walk5s.log", {"-login"});
        ASSERT_GT(again.Pid(), 0);
        std::string why;
        ASSERT_TRUE(WalkLoginChoice(again, "p", "Switching to game mode 'LIVING'...", &why)) << why << "\n"
                                                                                            << again.Log();
        EXPECT_EQ(WalkLoadedCredits(again.Log()), after) << "the saved career lacks the fine:\n" << again.Log();
        EXPECT_EQ(again.End(), 0);
    }
    WalkStepDone(dir);
}

// Step 6 (from step 4's career, beside the chase): the game again; the login's play takes the
// career, whose tutorial is finished, into its living room, and ENTER there into free ride; ESC opens the pause menu (its colour in a
// corner), ESC at its root asks to return to the desktop, ENTER says yes: the career is saved,
// the game ends with 0, and both save contexts hold the career.
TEST(CareerWalk6SaveAndQuit, ThePauseMenuSavesAndQuits)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step4", "step6"))
        GTEST_SKIP() << "step 4 did not leave its career in " << WalkStepFolder("step4");
    const testsupport::TempDir dir(WalkStepFolder("step6"));
    WalkGame game(dir, "walk6.log", {"-login"});
    ASSERT_GT(game.Pid(), 0);
    std::string why;
    long living = -1;
    ASSERT_TRUE(WalkFromTheLivingRoomIntoFreeRide(game, &living, &why)) << why << "\n" << game.Log();
    EXPECT_EQ(game.Log().find("Tutorial step 0 -> "), std::string::npos) << "the finished tutorial ran again";
    // The career as step 4's drive home left it.
    EXPECT_EQ(WalkLoadedCredits(game.Log()), WalkLoadedCredits(dir.ReadFile("walk4h.log")))
        << "the career is not the one step 4 left:\n" << game.Log();
    // Leaving the house puts the car at its bank's parking place.
    EXPECT_NE(game.Log().find("Player spawn: 'PosCarParking' of spot "), std::string::npos) << game.Log();
    const size_t opens = testsupport::CountOf(game.Log(), "FlashMessage 'opou'");
    ASSERT_TRUE(WalkOpenThePauseMenu(
        game, [&] { return testsupport::CountOf(game.Log(), "FlashMessage 'opou'") > opens; }, &why))
        << why << ": waited for the pause menu's open after ESC:\n" << game.Log();
    long corner = -1;
    // A corner of the window: the middle half is GENERAL's own rectangle.
    EXPECT_TRUE(game.WaitColour("the pause menu's colour", 0.125, 0.125, WalkScreenRgb(testsupport::kPauseMenuColour), 40,
                                &corner))
        << "waited for the pause menu's colour in the window's corner; it shows " << std::hex << corner;
    ASSERT_TRUE(game.HoldUntil("Escape", "the quit question",
                               [&] { return game.Logged("Pause menu asks: '_Return to Windows ?'"); }))
        << "waited for the pause menu's quit question after ESC:\n" << game.Log();
    ASSERT_TRUE(game.HoldUntil("Return", "the game's end after the quit", [&] { return game.Ended(); }) || game.Ended())
        << "waited for the game's end after ENTER on the quit question";
    EXPECT_EQ(game.Wait(), 0);
    for (const char* context : {"playersave", "playersave2"})
        EXPECT_TRUE(std::filesystem::exists(dir.Path() / kWalkSaveFolder / context / "playersave"))
            << "no career in the save context " << context;
    EXPECT_EQ(WalkUnexpectedLines(game.Log()), "") << "unexpected lines of step 6";
    WalkRecordTime("step6", game.Seconds());
    WalkStepDone(dir);
}

// Step 7: the game with no start option once more: the boot movies (ESC skips the publisher's),
// the login loads the profile's career as the walk left it, and P plays it: its living room
// shows.
TEST(CareerWalk7LoadAgain, TheLoginLoadsTheCareerAndTheLivingRoomShowsIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (!WalkFolderFrom("step6", "step7"))
        GTEST_SKIP() << "step 6 did not leave its career in " << WalkStepFolder("step6");
    const testsupport::TempDir dir(WalkStepFolder("step7"));
    WalkGame game(dir, "walk7.log");
    ASSERT_GT(game.Pid(), 0);
    const std::string movies = dir.Path().string() + "/EURO/Video/";
    const std::string second = "Starting loading movie '" + movies + "Bumper_PALTO_KRV.bik'";
    ASSERT_TRUE(game.WaitLogged("Starting loading movie '" + movies + "Vorla.bik'"))
        << "waited for the publisher movie's start:\n" << game.Log();
    // A key held when a movie starts does not skip it: ESC once the movie shows.
    long centre = -1;
    ASSERT_TRUE(game.WaitColour("the publisher movie's colour", 0.5, 0.5, testsupport::kSampleBootMovieColours[0], 24, &centre))
        << "waited for the publisher movie's colour at the window's centre; it shows " << std::hex << centre;
    ASSERT_TRUE(game.HoldUntil("Escape", "the maker movie's start after ESC", [&] { return game.Logged(second); }))
        << "waited for the maker movie's start after ESC";
    std::string why;
    // The tutorial is finished: the menu's play goes on in the career's living room.
    ASSERT_TRUE(WalkLoginChoice(game, "p", "Switching to game mode 'LIVING'...", &why)) << why << "\n" << game.Log();
    long living = -1;
    EXPECT_TRUE(WalkLivingRoomShown(game, &living))
        << "waited for the living room's colour at the window's centre; it shows " << std::hex << living;
    game.KeepScreen("step7_living");
    WalkRecordColour("step7", "the living room", 0.5, 0.5, living);
    EXPECT_EQ(game.Log().find("Tutorial step 0 -> "), std::string::npos) << "the finished tutorial ran again";
    // ENTER on the title loaded the profile's career, which the menu's play goes on with.
    const std::string loaded = "Save loaded: driver '" + std::string(testsupport::kSampleProfile) + "'";
    EXPECT_LT(game.Log().find(loaded), game.Log().find("FlashMessage 'reco'")) << "the login loaded no career:\n"
                                                                                << game.Log();
    EXPECT_EQ(game.End(), 0);
    const std::string log = game.Log();
    // The career as the pause menu saved it at the end of step 6.
    const int credits = WalkLoadedCredits(log);
    EXPECT_GT(credits, 0) << log;
    EXPECT_EQ(credits, WalkLoadedCredits(dir.ReadFile("walk6.log")));
    // The car bought at the dealer in step 3 stands in the garage.
    const int cars = WalkLoadedGarageCars(log);
    if (dir.ReadFile("walk3.log").find("Car 1001 bought into garage place ") != std::string::npos)
        EXPECT_GE(cars, 1) << "the loaded career's garage lacks the car bought in step 3:\n" << log;
    std::printf("[walk] step7: the career holds %d credits and %d car(s)\n", credits, cars);
    EXPECT_EQ(WalkUnexpectedLines(log), "") << "unexpected lines of step 7";
    WalkRecordTime("step7", game.Seconds());
    WalkStepDone(dir);
}

} // namespace
