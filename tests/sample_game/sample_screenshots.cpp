// Pictures of the sample folder as a newcomer sees it, made from real starts of the game: the
// main menu, free ride at speed, the island dealer's shop and the pause menu, each the program's
// window as a PNG in the folder given. scripts/screenshots builds and runs it.
//
//   sample_screenshots PROGRAM OUTPUT_FOLDER [SHOT...]
#include "support/flash_movies.h"
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/option_movie_fixture.h"
#include "support/png_writer.h"
#include "support/police_sample.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* gProgram = nullptr;
std::filesystem::path gOutput;

// 0xRRGGBB of a movie fill colour stored red first.
uint32_t ShotScreenColour(uint32_t fill)
{
    return ((fill & 0xFF) << 16) | (fill & 0xFF00) | ((fill >> 16) & 0xFF);
}

// The window's picture into OUTPUT_FOLDER/name.
bool ShotSave(const std::string& window, const testsupport::TempDir& dir, const std::string& name)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    if (rect.width <= 0 || rect.height <= 0)
        return false;
    const std::vector<long> pixels = testsupport::ReadScreenGrid((dir.Path() / "shot.xwd").string(), rect, 1);
    const std::vector<uint8_t> png = testsupport::WritePng(pixels, uint32_t(rect.width), uint32_t(rect.height));
    std::ofstream out(gOutput / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const bool written = !png.empty() && bool(out);
    std::printf("%s %s\n", written ? "wrote" : "could not write", (gOutput / name).string().c_str());
    return written;
}

// The colour at a fraction of the window.
long ShotColourAt(const std::string& window, const testsupport::TempDir& dir, double fx, double fy)
{
    const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
    return rect.width > 0 ? testsupport::ReadScreenColour((dir.Path() / "shot.xwd").string(), rect.x + long(rect.width * fx),
                                                          rect.y + long(rect.height * fy))
                          : -1;
}

// Free ride's picture once the start's fade has ended: the sky above the car in its full white.
bool ShotWaitForTheSky(pid_t game, const std::string& window, const testsupport::TempDir& dir)
{
    const auto log = [&] { return dir.ReadFile("shot.log"); };
    return testsupport::WaitWhileRunning(game, "the car handed to the player",
                                         [&] { return log().find("Player car arrived at ") != std::string::npos; }) &&
           testsupport::WaitWhileRunning(game, "the sky after the fade", [&] {
               return testsupport::ScreenColourNear(ShotColourAt(window, dir, 0.5, 0.05), 0xFFFFFFu, 12);
           });
}

// One start of the game in a fresh sample folder (the default profile with a career, the
// traffic away), driven by `steps` once its window shows; ended afterwards.
bool ShotStart(const std::vector<std::string>& arguments,
               const std::function<bool(pid_t, const std::string&, const testsupport::TempDir&)>& steps,
               const char* started = "Engine idle: ")
{
    testsupport::TempDir dir;
    if (!testsupport::WriteSampleGameFolder(dir.Path().string()) ||
        !testsupport::GiveTheSampleProfileACareer(dir.Path().string()) ||
        !testsupport::EmptySampleTrafficZones(dir.Path().string()))
        return false;
    std::vector<std::string> all = {"-log", "shot.log", "-verbose"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const pid_t game = testsupport::StartSampleFolderProgram(dir, gProgram, all);
    const bool running = testsupport::WaitForFileTextWhileRunning(game, dir, "shot.log", started);
    const std::string window = running ? testsupport::WaitForProgramWindow(game) : std::string();
    const bool done = !window.empty() && steps(game, window, dir);
    testsupport::EndGameProcess(game);
    return done;
}

bool ShotMainMenu()
{
    return ShotStart({"-gm", "24", "-profile", testsupport::kSampleCareerProfile},
                     [](pid_t game, const std::string& window, const testsupport::TempDir& dir) {
        const auto centreNear = [&](uint32_t fill, int tolerance) {
            return testsupport::ScreenColourNear(ShotColourAt(window, dir, 0.5, 0.5), ShotScreenColour(fill), tolerance);
        };
        return testsupport::WaitWhileRunning(game, "the title", [&] { return centreNear(testsupport::kLoginShowColour, 24); }) &&
               testsupport::HoldKeyUntil(window, "Return", "the main menu",
                                         [&] { return centreNear(testsupport::kLoginIdleColour, 24); }) &&
               ShotSave(window, dir, "sample_main_menu.png");
    }, "Switching to game mode 'LOGIN'...");
}

// How many frames of free ride the verbose log has told of (the whoosh logs the car's speed
// once a frame).
size_t ShotLoggedFrames(const std::string& log)
{
    size_t count = 0;
    for (size_t at = log.find(">> Speed:"); at != std::string::npos; at = log.find(">> Speed:", at + 1))
        ++count;
    return count;
}

bool ShotFreeRide()
{
    return ShotStart({"-profile", testsupport::kSampleProfile, "-freeride"},
                     [](pid_t game, const std::string& window, const testsupport::TempDir& dir) {
        const auto log = [&] { return dir.ReadFile("shot.log"); };
        // The accelerator is held up to 30 km/h and let go; the picture is taken a few frames
        // later, while the car rolls on at that speed: the window shows a frame some frames
        // after the one the log tells of, and a slow machine's frames while accelerating differ
        // by many km/h.
        size_t released = 0;
        return ShotWaitForTheSky(game, window, dir) &&
               testsupport::HoldKeyUntil(window, "Up", "the car at 30 km/h", [&] {
                   const std::string text = log();
                   released = ShotLoggedFrames(text);
                   return testsupport::LastLoggedCarSpeed(text) >= 30.0f;
               }) &&
               testsupport::WaitWhileRunning(game, "the car rolling on for 6 frames",
                                             [&] { return ShotLoggedFrames(log()) >= released + 6; }) &&
               ShotSave(window, dir, "sample_free_ride.png");
    });
}

// Free ride with the car standing at its start, for a look at the HUD alone.
bool ShotStanding()
{
    return ShotStart({"-profile", testsupport::kSampleProfile, "-freeride"},
                     [](pid_t game, const std::string& window, const testsupport::TempDir& dir) {
        const auto log = [&] { return dir.ReadFile("shot.log"); };
        return ShotWaitForTheSky(game, window, dir) &&
               testsupport::WaitWhileRunning(game, "the car's speed logged",
                                             [&] { return testsupport::LastLoggedCarSpeed(log()) >= 0.0f; }) &&
               ShotSave(window, dir, "sample_standing.png");
    });
}

bool ShotDealer()
{
    return ShotStart({"-profile", testsupport::kSampleProfile, "-freeride"},
                     [](pid_t game, const std::string& window, const testsupport::TempDir& dir) {
        const auto log = [&] { return dir.ReadFile("shot.log"); };
        const auto logged = [&](const char* text) { return log().find(text) != std::string::npos; };
        std::string failed;
        const char* shop = "Switching to game mode 'SHOP'...";
        return testsupport::WaitWhileRunning(game, "the car handed to the player",
                                             [&] { return logged("Player car arrived at "); }) &&
               testsupport::CreepIntoPrompt(game, window, log, "Enter prompt for carDealer", failed) &&
               testsupport::HoldKeyUntil(window, "Return", shop, [&] { return logged(shop); }) &&
               testsupport::WaitWhileRunning(game, "the dealer's screen", [&] {
                   return testsupport::ScreenColourNear(ShotColourAt(window, dir, 0.5, 0.2),
                                                        ShotScreenColour(testsupport::kCarDealerColour), 24);
               }) &&
               ShotSave(window, dir, "sample_dealer.png");
    });
}

bool ShotPauseMenu()
{
    return ShotStart({"-profile", testsupport::kSampleProfile, "-freeride"},
                     [](pid_t game, const std::string& window, const testsupport::TempDir& dir) {
        const auto log = [&] { return dir.ReadFile("shot.log"); };
        const auto menuShown = [&] {
            return testsupport::ScreenColourNear(ShotColourAt(window, dir, 0.125, 0.125),
                                                 ShotScreenColour(testsupport::kPauseMenuColour), 40);
        };
        return testsupport::WaitWhileRunning(game, "the car handed to the player",
                                             [&] { return log().find("Player car arrived at ") != std::string::npos; }) &&
               testsupport::HoldKeyUntil(window, "Escape", "the pause menu", menuShown) &&
               ShotSave(window, dir, "sample_pause_menu.png");
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sample_screenshots PROGRAM OUTPUT_FOLDER [SHOT...]\n");
        return 2;
    }
    gProgram = argv[1];
    gOutput = argv[2];
    std::error_code error;
    std::filesystem::create_directories(gOutput, error);
    int failed = 0;
    // The README's four, and the car standing (only when asked for by name).
    struct Shot {
        const char* name;
        bool (*make)();
        bool always;
    };
    const Shot shots[] = {{"main menu", ShotMainMenu, true},
                          {"free ride", ShotFreeRide, true},
                          {"dealer", ShotDealer, true},
                          {"pause menu", ShotPauseMenu, true},
                          {"standing", ShotStanding, false}};
    // With names after the folder ("main menu", "dealer"...), only those pictures.
    const std::vector<std::string> only(argv + 3, argv + argc);
    for (const Shot& shot : shots) {
        const bool asked = std::find(only.begin(), only.end(), shot.name) != only.end();
        if ((asked || (only.empty() && shot.always)) && !shot.make()) {
            std::fprintf(stderr, "sample_screenshots: no picture of the %s\n", shot.name);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
