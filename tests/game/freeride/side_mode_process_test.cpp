// The side modes end to end: the game program in a copy of the sample folder, on the display
// and the software Vulkan driver with the validation layer on, started in the mode by its
// command-line option.
#include "support/prescribed_reports.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

namespace {

pid_t SideModeSpawn(const testsupport::TempDir& dir, const std::vector<std::string>& args)
{
    return testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, args);
}

// Writes the folder's movie of that name (both resolutions).
bool SideModeWriteMovie(const testsupport::TempDir& dir, const std::string& name, const testsupport::VmfMovie& movie)
{
    const std::vector<uint8_t> bank = testsupport::FlashMovieBank(name, movie);
    for (const char* resolution : {"HiRes", "LowRes"}) {
        std::ofstream out(dir.Path() / "EURO/BNK/Frontend" / resolution / (name + ".bnk"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        if (!out)
            return false;
    }
    return true;
}

// The validation errors of a log.
std::vector<std::string> SideModeValidationErrors(const std::string& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : testsupport::LogLines(log))
        if (line.find("Validation Error") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The error lines of a log, but for the prescribed reports, the texture cache's refusal of
// effect targets that share a name, which every start of the sample folder logs, and the level
// banks the sample island lacks; every "Not built:" line with them.
std::vector<std::string> SideModeErrorLines(const std::string& log)
{
    // A "Not built:" line is missing behaviour the start reached: never expected.
    std::vector<std::string> lines = testsupport::NotBuiltLines(log);
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool reserved = testsupport::IsPrescribedReport(line);
        const bool cache = line.find("Failed to register ") != std::string::npos && line.find("(already in cache!)") != std::string::npos;
        // The world streams around the island's zero point until the mode places its camera,
        // then around point B: the sample island has no level banks at either.
        const bool zeroPoint = line.find("Failed to open file 'EURO/BNK/Level/Level_0/Area-") != std::string::npos;
        if (!reserved && !cache && !zeroPoint)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(SideModeProcess, TheJailLeavesOnEndeForLiving)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(SideModeWriteMovie(dir, "GENERAL", testsupport::FlashGeneralMovie("ende")));
    const pid_t game = SideModeSpawn(dir, {"-log", "jail.log", "-gm", "29"});
    const bool living =
        testsupport::WaitForFileTextWhileRunning(game, dir, "jail.log", "Switching to game mode 'LIVING'...");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("jail.log");
    ASSERT_TRUE(living) << log;
    const size_t jail = log.find("Switching to game mode 'JAIL'...");
    ASSERT_NE(jail, std::string::npos) << log;
    EXPECT_LT(jail, log.find("Switching to game mode 'LIVING'..."));
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

TEST(SideModeProcess, TheBoatTourRegistersItsBasesManagersAndRidesTheSampleTour)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = SideModeSpawn(dir, {"-log", "boat.log", "-boattour", "-verbose"});
    // The audio mix of the mode is set by its first frames.
    // The audio mix comes with the first frames, the ferry once its tour is under way.
    const bool running =
        testsupport::WaitForFileTextWhileRunning(game, dir, "boat.log", "Audio mix state for game mode 28") &&
        testsupport::WaitForFileTextWhileRunning(game, dir, "boat.log", "Boat tour: boat 'SAMPLE_FERRY' rides the path at 50");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string log = dir.ReadFile("boat.log");
    ASSERT_TRUE(running) << log;
    EXPECT_NE(log.find("Switching to game mode 'BOATTOUR'..."), std::string::npos) << log;
    EXPECT_NE(log.find("Boat tour bank 'ruvane_data/boattour.bnk': 4 tour(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Boat tour chosen: 3 key(s) to parameter 400.0, boat 'SAMPLE_FERRY', camera anchor set"),
              std::string::npos)
        << log;
    for (const char* manager : {"Registered manager 'World' (for game mode 'BOATTOUR')",
                                "Registered manager 'MngFade' (for game mode 'BOATTOUR')", "Registered manager 'EnvMap' (for game mode 'BOATTOUR')"})
        EXPECT_NE(log.find(manager), std::string::npos) << manager << "\n" << log;
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

// The world viewer of the sample folder (its "SANDBOX" movie registered for the mode) draws
// for 10 s: no error line but the reports of steps not built
// yet, no validation error.
TEST(SideModeProcess, TheWorldViewerHasTheHudAndDrawsTenSeconds)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = SideModeSpawn(dir, {"-log", "viewer.log", "-worldviewer", "-verbose"});
    const bool running =
        testsupport::WaitForFileTextWhileRunning(game, dir, "viewer.log", "Audio mix state for game mode 12");
    // The event awaited is the program still drawing 10 s after its first frames.
    const auto first = std::chrono::steady_clock::now();
    const bool drew = running && testsupport::WaitWhileRunning(game, "10 s of the world viewer's frames", [&] {
                          return std::chrono::steady_clock::now() - first >= std::chrono::seconds(10);
                      });
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string log = dir.ReadFile("viewer.log");
    ASSERT_TRUE(running) << log;
    EXPECT_TRUE(drew) << log;
    EXPECT_NE(log.find("Switching to game mode 'SandBox'..."), std::string::npos) << log;
    EXPECT_NE(log.find("Registered manager 'Hud' (for game mode 'SandBox')"), std::string::npos) << log;
    EXPECT_NE(log.find("Frontend/HiRes/SANDBOX.bnk' (file is"), std::string::npos) << log;
    const std::vector<std::string> errors = SideModeErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

TEST(SideModeProcess, TheCinematicViewerReportsAnInteriorBankOutsideTheDataRoot)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(SideModeWriteMovie(dir, "VIEWER", testsupport::FlashViewerMovie("bnch")));
    std::ofstream(dir.Path() / "ZeruDU.ini", std::ios::app) << "ADDFLASHMOVIE \"VIEWER\" -1 256 200 2000\n";
    // The viewer lists the working folder's "Interior/"; the interior is loaded from the data
    // root, which has none.
    dir.WriteFile("Interior/GABC.bnk", "not a bank");
    const pid_t game = SideModeSpawn(dir, {"-log", "viewer.log", "-cinviewer"});
    const bool warned = testsupport::WaitForFileTextWhileRunning(game, dir, "viewer.log",
                                                                 "Failed to load interior bank 'EURO/BNK/Interior/GABC.bnk'");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("viewer.log");
    ASSERT_TRUE(warned) << log;
    EXPECT_NE(log.find("[WARN]  game/cinviewer/gm_cin_viewer.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("Switching to game mode 'CIN VIEWER'..."), std::string::npos) << log;
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

// Chosen in the viewer's list, an interior bank of the data root opens its interior and plays
// its cinematic there once the interior is built.
TEST(SideModeProcess, TheCinematicViewerPlaysAnInteriorBanksCinematicInItsInterior)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(SideModeWriteMovie(dir, "VIEWER", testsupport::FlashViewerMovie("bnch")));
    std::ofstream(dir.Path() / "ZeruDU.ini", std::ios::app) << "ADDFLASHMOVIE \"VIEWER\" -1 256 200 2000\n";
    // The list names the working folder's "Interior/" files; the sample's dressing room of the
    // data root is what opens.
    dir.WriteFile("Interior/IDR_A.bnk", "listed only");
    const pid_t game = SideModeSpawn(dir, {"-log", "viewer.log", "-cinviewer", "-verbose"});
    const bool played = testsupport::WaitForFileTextWhileRunning(game, dir, "viewer.log",
                                                                 "Cinematic 'C_INTRO' of bank 'IDR_A' plays in its interior");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("viewer.log");
    ASSERT_TRUE(played) << log;
    EXPECT_EQ(log.find("Failed to load interior bank"), std::string::npos) << log;
    const std::vector<std::string> errors = SideModeErrorLines(log);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

TEST(SideModeProcess, TheAiTrainerRunsItsBenchAndEndsOnEscape)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = SideModeSpawn(dir, {"-log", "trainer.log", "-gm", "19", "-logtransient", "-verbose"});
    const std::string window = testsupport::WaitForProgramWindow(game);
    const std::string report = "game/ai_trainer/gm_ai_trainer.cpp:";
    // The bench's first frame reports what the trainer navigation does not drive yet.
    const bool reported = testsupport::WaitForFileTextWhileRunning(game, dir, "trainer.log", "Switching to game mode 'AI TRAINER'...") &&
                          testsupport::WaitForFileTextWhileRunning(game, dir, "trainer.log", "Audio mix state for game mode 19");
    bool ended = false;
    if (reported && !window.empty())
        ended = testsupport::HoldKeyUntil(window, "Escape", "the trainer's end after ESC",
                                          [&] { return dir.ReadFile("trainer.log").find("Exit requested") != std::string::npos; });
    if (!ended)
        kill(game, SIGTERM);
    const int code = testsupport::WaitGameProcess(game);
    const std::string log = dir.ReadFile("trainer.log");
    EXPECT_EQ(code, 0) << log.substr(log.size() - std::min<size_t>(log.size(), 6000));
    ASSERT_TRUE(reported) << log;
    EXPECT_TRUE(ended) << log;
    const size_t start = log.find("Switching to game mode 'AI TRAINER'...");
    // Each of the bench's reports is made once, however many frames ran.
    std::vector<std::string> reports;
    for (const std::string& line : testsupport::LogLines(log.substr(start)))
        if (line.find(report) != std::string::npos) {
            EXPECT_EQ(std::count(reports.begin(), reports.end(), line), 0) << line;
            reports.push_back(line);
        }
    EXPECT_FALSE(reports.empty()) << log;
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

// First person in a game run: the garage of the sample folder, once its interior is live,
// walks on TAB (an empty interior: the start is its origin) and TAB again leaves the walk.
TEST(SideModeProcess, TabWalksTheGarageInFirstPersonAndTabAgainLeaves)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const pid_t game = SideModeSpawn(dir, {"-log", "walk.log", "-gm", "10"});
    const std::string window = testsupport::WaitForProgramWindow(game);
    const auto logged = [&dir](const char* text) { return dir.ReadFile("walk.log").find(text) != std::string::npos; };
    const bool live = testsupport::WaitForFileTextWhileRunning(game, dir, "walk.log", "Interior scene installed");
    bool entered = false, left = false;
    if (live && !window.empty()) {
        entered = testsupport::HoldKeyUntil(window, "Tab", "first person after TAB",
                                            [&] { return logged("First person: entered at ") || testsupport::GameProcessEnded(game); }) &&
                  logged("First person: entered at ");
        // A press the game reads in the frame of the last release is no new press: TAB is
        // released and pressed again every few polls until the walk ends.
        left = entered && testsupport::WaitWhileRunning(game, "the walk's end after TAB again", [&] {
            int polls = 0;
            testsupport::HoldKeyUntil(window, "Tab", "the walk's end after TAB again", [&] {
                return logged("First person: left") || testsupport::GameProcessEnded(game) || ++polls > 5;
            });
            return logged("First person: left");
        });
    }
    testsupport::EndGameProcess(game);
    const std::string log = dir.ReadFile("walk.log");
    ASSERT_TRUE(live) << log;
    EXPECT_TRUE(entered) << log;
    EXPECT_TRUE(left) << log;
    EXPECT_NE(log.find("First person: entered at 'interior origin (nothing validated)'"), std::string::npos) << log;
    // The garage's movie lacks the car name's look the garage sets (as the garage's own test
    // allows).
    std::vector<std::string> errors;
    for (const std::string& line : SideModeErrorLines(log))
        if (line.find("'ss_menu/param:car_name' does not exist.") == std::string::npos)
            errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(SideModeValidationErrors(log).empty()) << SideModeValidationErrors(log).front();
}

#endif
