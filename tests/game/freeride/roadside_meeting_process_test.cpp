// A roadside meeting in a real start, end to end: the game program in a copy of the sample
// folder that starts free ride 40 m before the hitch-hiker, on roads kept free of traffic (the
// car creeps in its lane), on the display and the software Vulkan driver. The player drives up
// to the character with the keys, enters its challenge,
// the mission loads the extra challenges' editor file and counts down, and the game comes
// back to free ride.
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/police_sample.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

// The keys and the log lines, in order: "Engine idle: " (the start is up) and "Player car
// arrived at " (the car is handed over); the creep into the character's trigger until "Enter
// prompt for hiker" shows (`CreepIntoPrompt`); "Return" (the prompt's "goch") until "Switching
// to game mode 'MISSION'..."; then, with no key, "EURO/BNK/IGE/SHOPING.IGE" (the challenge's editor file read),
// "OnInit(Waiting_Start)" (the mechanism waits for the countdown) and three "FlashMessage
// '321g'" (the HUD's countdown: 3, 1, go); "Up" held until "Run ends by component" (the run's
// end, by the component named); "FlashMessage 'quit'" (the HUD's results leave the mission)
// and the second "Switching to game mode 'FREE RIDE'..." (back in free ride).
TEST(RoadsideMeetingProcess, TheHitchHikersChallengeRunsInTheMissionAndGoesBackToFreeRide)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleBeforeTheHitchHiker(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "roadside.log", "-freeride", "-verbose"});
    const auto log = [&] { return dir.ReadFile("roadside.log"); };
    const auto logged = [&](const std::string& text) { return log().find(text) != std::string::npos; };
    const auto ended = [&] { return testsupport::GameProcessEnded(game); };
    const char* const freeRide = "Switching to game mode 'FREE RIDE'...";
    std::string failed;
    const auto step = [&](const std::string& what, bool ok) {
        if (!ok && failed.empty())
            failed = what;
        return ok;
    };
    bool ok = step("Engine idle: ", testsupport::WaitForFileTextWhileRunning(game, dir, "roadside.log", "Engine idle: "));
    const std::string window = ok ? testsupport::WaitForProgramWindow(game) : std::string();
    ok = step("the program's window", ok && !window.empty());
    const auto hold = [&](const char* key, const std::string& what, const std::function<bool()>& until) {
        return testsupport::HoldKeyUntil(window, key, what, [&] { return ended() || until(); }) && !ended();
    };
    const char* const arrived = "Player car arrived at ";
    ok = ok && step(arrived, testsupport::WaitWhileRunning(game, arrived, [&] { return logged(arrived); }));
    if (ok) {
        std::string drive;
        const bool driven = testsupport::CreepIntoPrompt(game, window, log, "Enter prompt for hiker", drive);
        ok = step(drive, driven);
    }
    ok = ok && step("Switching to game mode 'MISSION'...",
                    hold("Return", "Switching to game mode 'MISSION'...", [&] { return logged("Switching to game mode 'MISSION'..."); }));
    for (const char* awaited : {"EURO/BNK/IGE/SHOPING.IGE", "OnInit(Waiting_Start)"})
        ok = ok && step(awaited, testsupport::WaitForFileTextWhileRunning(game, dir, "roadside.log", awaited));
    ok = ok && step("the countdown's go", testsupport::WaitWhileRunning(game, "the countdown's go", [&] {
        return testsupport::CountOf(log(), "FlashMessage '321g'") >= 3;
    }));
    ok = ok && step("Run ends by component", hold("Up", "Run ends by component", [&] { return logged("Run ends by component"); }));
    ok = ok && step("FlashMessage 'quit'", testsupport::WaitForFileTextWhileRunning(game, dir, "roadside.log", "FlashMessage 'quit'"));
    ok = ok && step("the second \"Switching to game mode 'FREE RIDE'...\"",
                    testsupport::WaitWhileRunning(game, "free ride again after the challenge",
                                                  [&] { return testsupport::CountOf(log(), freeRide) >= 2; }));
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string text = log();
    if (std::getenv("RUVANE_ROADSIDE_LOG"))
        std::fprintf(stderr, "%s\n", text.c_str());
    ASSERT_TRUE(ok) << "waited in vain for: " << failed << "\n" << text;
    // The challenge ran between the two switches.
    const size_t mission = text.find("Switching to game mode 'MISSION'...");
    const size_t back = text.find(freeRide, mission);
    EXPECT_LT(mission, text.find("EURO/BNK/IGE/SHOPING.IGE"));
    EXPECT_LT(text.find("FlashMessage '321g'", mission), back);
    EXPECT_LT(text.find("FlashMessage 'quit'", mission), back);
    std::string errors;
    for (const std::string& line : testsupport::UnexpectedSampleErrorLines(text))
        errors += line + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(text.find("Validation Error"), std::string::npos);
}

// The same drive with the hitch-hiker's intro cinematic in the world bank: ENTER meets the
// character ("Roadside meeting with 'HIHI_SAMPLE': accepted, C_INTRO_HH"), the intro plays
// behind its fade ("Cinematic 'C_INTRO_HH' plays"), and its final fade starts the challenge:
// "Switching to game mode 'MISSION'..." with no key held.
TEST(RoadsideMeetingProcess, TheHitchHikersIntroPlaysAndItsEndStartsTheChallenge)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleBeforeTheHitchHiker(dir.Path().string()));
    ASSERT_TRUE(testsupport::EmptySampleTrafficZones(dir.Path().string()));
    ASSERT_TRUE(testsupport::GiveSampleHitchHikerItsIntro(dir.Path().string()));
    const pid_t game =
        testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "intro.log", "-freeride", "-verbose"});
    const auto log = [&] { return dir.ReadFile("intro.log"); };
    const auto logged = [&](const std::string& text) { return log().find(text) != std::string::npos; };
    const auto ended = [&] { return testsupport::GameProcessEnded(game); };
    const char* const met = "Roadside meeting with 'HIHI_SAMPLE': accepted, C_INTRO_HH";
    const char* const mission = "Switching to game mode 'MISSION'...";
    std::string failed;
    const auto step = [&](const std::string& what, bool ok) {
        if (!ok && failed.empty())
            failed = what;
        return ok;
    };
    bool ok = step("Engine idle: ", testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", "Engine idle: "));
    const std::string window = ok ? testsupport::WaitForProgramWindow(game) : std::string();
    ok = step("the program's window", ok && !window.empty());
    const auto hold = [&](const char* key, const std::string& what, const std::function<bool()>& until) {
        return testsupport::HoldKeyUntil(window, key, what, [&] { return ended() || until(); }) && !ended();
    };
    const char* const arrived = "Player car arrived at ";
    ok = ok && step(arrived, testsupport::WaitWhileRunning(game, arrived, [&] { return logged(arrived); }));
    if (ok) {
        std::string drive;
        const bool driven = testsupport::CreepIntoPrompt(game, window, log, "Enter prompt for hiker", drive);
        ok = step(drive, driven);
    }
    ok = ok && step(met, hold("Return", met, [&] { return logged(met); }));
    const char* const plays = "Cinematic 'C_INTRO_HH' plays";
    ok = ok && step(plays, testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", plays));
    ok = ok && step(mission, testsupport::WaitForFileTextWhileRunning(game, dir, "intro.log", mission));
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string text = log();
    if (std::getenv("RUVANE_ROADSIDE_LOG"))
        std::fprintf(stderr, "%s\n", text.c_str());
    ASSERT_TRUE(ok) << "waited in vain for: " << failed << "\n" << text;
    EXPECT_LT(text.find(met), text.find(plays));
    EXPECT_LT(text.find(plays), text.find(mission));
    std::string errors;
    for (const std::string& line : testsupport::UnexpectedSampleErrorLines(text))
        errors += line + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(text.find("Validation Error"), std::string::npos);
}

#endif
