// The police of a plain free-ride start of the program, in copies of the sample folder whose AI
// configuration makes the player wanted from the first frame: the fine popup in front of a
// travel command, and the arrest with its two cinematics. No hook is filled by the test.
#include "support/ai_config_writer.h"
#include "support/flash_movies.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/option_movie_fixture.h"
#include "support/police_sample.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The error lines of a log that are neither prescribed reports nor the start's expected ones,
// and every "Not built:" line. With `voicesMissing`, the police's radio lines, which the sample
// folder does not ship, may be missing.
std::string UnexpectedErrors(const std::string& log, bool voicesMissing = false)
{
    std::string report;
    for (const std::string& line : testsupport::NotBuiltLines(log))
        report += line + "\n";
    for (const std::string& line : testsupport::LogLines(log)) {
        if (line.find("[ERROR]") == std::string::npos && line.find("Assertion failure") == std::string::npos)
            continue;
        const bool expected = testsupport::IsPrescribedReport(line) ||
                              (line.find("Failed to register ") != std::string::npos &&
                               line.find("(already in cache!)") != std::string::npos) ||
                              (voicesMissing &&
                               line.find("Failed to open file 'EURO/BNK/Sound/Voices/") != std::string::npos);
        if (!expected)
            report += line + "\n";
    }
    return report;
}

// How often each line of the function's reports in src/<file> reported in the log.
std::map<unsigned, int> ReportsOf(const std::string& log, const std::string& file, const std::string& function)
{
    std::map<unsigned, int> lines;
    const std::string place = "] " + file + ":";
    for (const std::string& line : testsupport::LogLines(log)) {
        const size_t at = line.find(place);
        if (at == std::string::npos || line.find("\"UNIMPLEMENTED\"") == std::string::npos)
            continue;
        const unsigned number = unsigned(std::strtoul(line.c_str() + at + place.size(), nullptr, 10));
        if (testsupport::FunctionAt(file, number) == function)
            ++lines[number];
    }
    return lines;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The screen colour 0xRRGGBB of a movie fill colour (stored red first).
uint32_t ScreenColourOf(uint32_t fill)
{
    return ((fill & 0xFF) << 16) | (fill & 0xFF00) | ((fill >> 16) & 0xFF);
}

} // namespace

// Wanted from the first frame (InfLimit 0) with no police car on the roads: the HUD's first
// shield is on, and free ride's "gosh" (sent once by GENERAL) opens the fine popup instead of
// the map; its accept ("clms", later) pays the fine of 0, switches the police off and only then
// runs the held "gosh", which opens the map.
TEST(PoliceProcess, AWantedPlayersTravelCommandWaitsForTheFinePopupsAccept)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(folder));
    ASSERT_TRUE(testsupport::AddSamplePoliceSettings(folder, testsupport::AiXmlText("PoliceMaxCount", "0"),
                                                     testsupport::AiXmlText("InfLimit", "0")));
    // The sample's GENERAL tells the popup service itself when its box shows ("gein"); its
    // sender sends "gosh" once, the accept "clms" 270 frames later (time to read the screen
    // while the popup asks, on a busy machine too) and, as the box would on its own answer,
    // "geou" when it has gone.
    const testsupport::VmfTimeline sender =
        testsupport::FlashOnceSendingSprite({{30, "gosh"}, {300, "clms"}, {301, "geou"}});
    ASSERT_TRUE(testsupport::WriteSampleMovie(folder, "GENERAL", testsupport::FlashGeneralMovie(&sender, true)));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "fine.log", "-freeride", "-verbose", "-logtransient"});
    const bool switched =
        testsupport::WaitForFileTextWhileRunning(game, dir, "fine.log", "Switching to game mode 'FREE RIDE'...");
    // The first shield at its place while the player is wanted: until the accept resets the
    // record, which leads to the map. The HUD's 4:3 stage fills the window's width, so the
    // window shows the lower part of the shield's rectangle along its top edge.
    const std::string window = switched ? testsupport::WaitForProgramWindow(game) : std::string();
    const uint32_t shieldColour = ScreenColourOf(testsupport::kCopShieldOnColour);
    long shield = -1;
    bool shieldOn = false;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "fine.xwd").string();
        bool mapOpen = false;
        shieldOn = testsupport::WaitWhileRunning(game, "the HUD's first police shield on", [&] {
            mapOpen = dir.ReadFile("fine.log").find("Switching to game mode 'MAP'...") != std::string::npos;
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            shield = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width * 17 / 20,
                                                                   rect.y + rect.height / 60)
                                    : -1;
            return testsupport::ScreenColourNear(shield, shieldColour, 8) || mapOpen;
        }) && testsupport::ScreenColourNear(shield, shieldColour, 8) && !mapOpen;
    }
    const bool map = switched && testsupport::WaitForFileTextWhileRunning(game, dir, "fine.log",
                                                                          "Switching to game mode 'MAP'...");
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("fine.log");
    ASSERT_TRUE(map) << log;
    EXPECT_TRUE(shieldOn) << std::hex << "shield " << shield << ", expected " << shieldColour << "\n" << log;
    const size_t popup = log.find("Police fine popup: 0 (text 54872468)");
    ASSERT_NE(popup, std::string::npos) << log;
    EXPECT_LT(log.find("Switching to game mode 'FREE RIDE'..."), popup);
    EXPECT_LT(popup, log.find("Switching to game mode 'MAP'...")) << log;
    // The AI service's and the pool's updates each hold two reserved steps, which report once.
    for (const auto& [file, function] : {std::pair<std::string, std::string>{"ai/gs_ai.cpp", "GSAI::Update"},
                                         {"ai/ai_pool.cpp", "AiPool::Update"}}) {
        const std::map<unsigned, int> reports = ReportsOf(log, file, function);
        EXPECT_EQ(reports.size(), 2u) << function;
        for (const auto& [line, count] : reports)
            EXPECT_EQ(count, 1) << file << ":" << line;
    }
    const std::string errors = UnexpectedErrors(log);
    EXPECT_TRUE(errors.empty()) << "unexpected error lines:\n" << errors;
}

// Wanted from the first frame with police spawning at every chance and a capture by speed
// alone: the player's car waits at its start on a sample road; a police car comes in, chases
// and captures it, and the arrest plays "c_police_defeat" and then "c_police_defeat_l" from
// the island's cinematics pack. No police car sinks below the sea on the way.
// The capture distance is the distance the police see the player from (the default 500 m):
// the car that starts the chase captures at once. At wanted level 1 a single car chases, and
// with the default 50 m the arrest waited for that car to reach the standing car by way of the
// far end of its road: it came 30 to 60 s in, and on a busy machine a chasing car that had
// gone round the wrong block still crawled 150 m away when the wait ran out.
TEST(PoliceProcess, AWaitingWantedPlayerIsArrestedWithBothCinematics)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(folder));
    ASSERT_TRUE(testsupport::StartSampleOnTheRoadWestOfTheStart(folder));
    using testsupport::AiXmlText;
    ASSERT_TRUE(testsupport::AddSamplePoliceSettings(
        folder,
        AiXmlText("PoliceCaptureDistance", "500") + AiXmlText("PoliceSpawnProba", "1") +
            AiXmlText("CaptureByTime", "false") + AiXmlText("CaptureBySpeed", "true") +
            AiXmlText("NeedSpeedANDTime", "false"),
        AiXmlText("InfLimit", "0")));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH,
        {"-log", "arrest.log", "-freeride", "-verbose", "-profile", testsupport::kSampleCareerProfile});
    const auto played = [&](const std::string& log, const char* name) {
        return Lower(log).find(std::string("cinematic '") + name + "' plays");
    };
    const bool arrested = testsupport::WaitWhileRunning(game, "both arrest cinematics", [&] {
        return played(dir.ReadFile("arrest.log"), "c_police_defeat_l") != std::string::npos;
    });
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0);
    const std::string log = dir.ReadFile("arrest.log");
    ASSERT_TRUE(arrested) << log;
    ASSERT_NE(played(log, "c_police_defeat"), std::string::npos) << log;
    EXPECT_LT(log.find("Police chase starts"), played(log, "c_police_defeat")) << log;
    EXPECT_LT(played(log, "c_police_defeat"), played(log, "c_police_defeat_l"));
    EXPECT_EQ(log.find("police vehicle below sea level"), std::string::npos) << log;
    const std::string errors = UnexpectedErrors(log, true);
    EXPECT_TRUE(errors.empty()) << "unexpected error lines:\n" << errors;
}

// A chase in a career's free ride, left through the pause menu by keys alone. Wanted from the
// first frame (InfLimit 0: the sample's own settings score collisions only, and which car the
// player meets is chance), with police coming in at every chance and capturing no one: the
// player's car stands on a sample road, a police car chases it (the HUD's first shield on); ESC
// opens the pause menu, ESC asks to quit, which asks the fine first when one is due ("_Confirm
// Police Fine ?", the pursuit's text 53872468); ENTER answers each question and the held quit
// ends the program with 0.
TEST(PoliceProcess, AChasedCareerPlayerLeavesThroughThePauseMenusFineAndQuitQuestions)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null && command -v xwd >/dev/null") != 0)
        GTEST_SKIP() << "xdotool and xwd (x11-apps) are not installed: scripts/install-deps installs them";
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(folder));
    ASSERT_TRUE(testsupport::StartSampleOnTheRoadWestOfTheStart(folder));
    using testsupport::AiXmlText;
    ASSERT_TRUE(testsupport::AddSamplePoliceSettings(
        folder,
        AiXmlText("PoliceSpawnProba", "1") + AiXmlText("CaptureByTime", "false") + AiXmlText("CaptureBySpeed", "false") +
            AiXmlText("NeedSpeedANDTime", "false"),
        AiXmlText("InfLimit", "0")));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "chase.log", "-freeride", "-verbose", "-profile", testsupport::kSampleCareerProfile});
    const auto log = [&] { return dir.ReadFile("chase.log"); };
    const auto logged = [&](const char* text) { return log().find(text) != std::string::npos; };
    const char* const chase = "Police chase starts";
    // The radio speaks on the chase's events, and no line in the game's first 30 s: the chase
    // can start and run without one, so only the chase is waited for.
    const bool chased = testsupport::WaitWhileRunning(game, "a police chase", [&] { return logged(chase); });
    const std::string window = chased ? testsupport::WaitForProgramWindow(game) : std::string();
    bool shieldOn = false, opened = false, asked = false, ended = false;
    long shield = -1;
    if (!window.empty()) {
        const std::string dump = (dir.Path() / "chase.xwd").string();
        const uint32_t shieldColour = ScreenColourOf(testsupport::kCopShieldOnColour);
        shieldOn = testsupport::WaitWhileRunning(game, "the HUD's first police shield on", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            shield = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width * 17 / 20, rect.y + rect.height / 60)
                                    : -1;
            // The profile's gamma brightens the colour a little.
            return testsupport::ScreenColourNear(shield, shieldColour, 40);
        });
        const char* const store = "Control options: ";
        const size_t storesBefore = testsupport::CountOf(log(), store);
        opened = testsupport::HoldKeyUntil(window, "Escape", "the pause menu's option store",
                                           [&] { return testsupport::CountOf(log(), store) > storesBefore; });
        // The menu on screen before the next key: a press while it opens is not its own.
        const uint32_t menuColour = ScreenColourOf(testsupport::kPauseMenuColour);
        long menu = -1;
        opened = opened && testsupport::WaitWhileRunning(game, "the pause menu's colour", [&] {
            const testsupport::WindowRect rect = testsupport::GetWindowRect(window);
            menu = rect.width > 0 ? testsupport::ReadScreenColour(dump, rect.x + rect.width / 8, rect.y + rect.height / 8) : -1;
            return testsupport::ScreenColourNear(menu, menuColour, 40);
        });
        asked = opened && testsupport::HoldKeyUntil(window, "Escape", "the pause menu's first question",
                                                    [&] { return logged("Pause menu asks: "); });
        // ENTER answers the fine (when one is due: a traffic car that runs into the standing car
        // makes one) and then the quit, each on a press of its own, as a player answers: a held
        // key answers one box. Each press waits for its question's box on screen ("gein"), and
        // the next one for two frames (whoosh lines) after the key's release: keys are read once
        // a frame. The quit's answer ends the program.
        const auto afterQuestion = [&](size_t question, const char* what) {
            const std::string text = log();
            size_t at = text.find("Pause menu asks: ");
            for (size_t q = 0; q < question && at != std::string::npos; ++q)
                at = text.find("Pause menu asks: ", at + 1);
            return at != std::string::npos && text.find(what, at) != std::string::npos;
        };
        for (size_t question = 0; asked && question < 2 && !testsupport::GameProcessEnded(game); ++question) {
            if (!testsupport::WaitWhileRunning(game, "the question's box on screen",
                                               [&] { return afterQuestion(question, "FlashMessage 'gein'"); }))
                break;
            testsupport::HoldKeyUntil(window, "Return", "the question's answer after ENTER", [&] {
                return testsupport::GameProcessEnded(game) || afterQuestion(question, "FlashMessage 'avye'");
            });
            // The quit is the last question asked: its answer ends the program.
            const bool quitAsked = testsupport::CountOf(log(), "Pause menu asks: ") == question + 1 &&
                                   logged("Pause menu asks: '_Return to Windows ?'");
            ended = quitAsked && (testsupport::GameProcessEnded(game) || afterQuestion(question, "FlashMessage 'avye'"));
            if (ended || testsupport::GameProcessEnded(game))
                break;
            const size_t frames = testsupport::CountOf(log(), "Speed:");
            if (!testsupport::WaitWhileRunning(game, "two frames after ENTER's release",
                                               [&] { return testsupport::CountOf(log(), "Speed:") >= frames + 2; }))
                break;
        }
    }
    const int code = ended ? testsupport::WaitGameProcess(game) : testsupport::EndGameProcess(game);
    const std::string text = log();
    ASSERT_TRUE(chased) << text;
    EXPECT_TRUE(shieldOn) << std::hex << "shield " << shield;
    EXPECT_TRUE(opened);
    ASSERT_TRUE(asked) << text;
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0);
    const size_t started = text.find(chase);
    const size_t fine = text.find("Pause menu asks: '_Confirm Police Fine ?'");
    const size_t quit = text.find("Pause menu asks: '_Return to Windows ?'");
    ASSERT_NE(quit, std::string::npos) << text;
    EXPECT_LT(started, quit);
    if (fine != std::string::npos) {
        // A fine is due only for the cars the chase hit: the pursuit's text, before the quit.
        EXPECT_NE(text.find("text 53872468)", fine), std::string::npos) << text;
        EXPECT_LT(fine, quit);
    }
    const std::string errors = UnexpectedErrors(text, true);
    EXPECT_TRUE(errors.empty()) << "unexpected error lines:\n" << errors;
}
