// An instant challenge in a real start, end to end: the game program in a copy of the sample
// folder on the display and the software Vulkan driver, with the career profile (bots come in
// on the roads a career has discovered) on the road where the sample bot overtakes the car.
// The bot drives past, the meeting's box opens and the bot accepts; the player's ENTER takes
// the challenge into the set-up, a second ENTER starts it, the mission races the bot through
// its countdown and check point to the results, and the game comes back to free ride.
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/prescribed_reports.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(RUVANE_PROGRAM_PATH)

// The keys and the log lines, in order, with no key before the box: "Bot 0 'Sample Bot' drives
// car 1007 in district 5" (the bot came in behind the car), "INSTANTCHALLENGE : [UNCONNECTED]:
// new State: ChallengeBoxShown" (it drove past: the box opens) and "[UNCONNECTED] launch the
// challenge!!" (it accepted: the box shows "accept"); "Return" held until "Switching to game
// mode 'InstantChallenge'..." (the box's "goic" and the map transition); "Return" pressed for a
// second at a time until "Switching to game mode 'MISSION'..." (the set-up's "goch", once its
// movie takes keys); then, with no key, "OnInit(Waiting_Start)", "Opponent 1 race start" (the
// bot races), three "FlashMessage '321g'" (the countdown: 3, 1, go), "Check point 1 passed by
// participant 1" (the bot's check point), "Run ends by component", "FlashMessage 'quit'" (the
// results leave the mission) and the second "Switching to game mode 'FREE RIDE'...".
TEST(InstantChallengeProcess, ABotOvertakingTheCarIsChallengedRacedAndFreeRideComesBack)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    if (std::system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "xdotool is not installed: scripts/install-deps installs it";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(testsupport::StartSampleWhereTheBotOvertakes(dir.Path().string()));
    const pid_t game = testsupport::StartSampleFolderProgram(
        dir, RUVANE_PROGRAM_PATH, {"-log", "instant.log", "-profile", testsupport::kSampleCareerProfile, "-freeride", "-verbose"});
    const auto log = [&] { return dir.ReadFile("instant.log"); };
    const auto logged = [&](const std::string& text) { return log().find(text) != std::string::npos; };
    const auto ended = [&] { return testsupport::GameProcessEnded(game); };
    const char* const freeRide = "Switching to game mode 'FREE RIDE'...";
    const char* const setUp = "Switching to game mode 'InstantChallenge'...";
    const char* const mission = "Switching to game mode 'MISSION'...";
    std::string failed;
    const auto step = [&](const std::string& what, bool ok) {
        if (!ok && failed.empty())
            failed = what;
        return ok;
    };
    bool ok = true;
    for (const char* awaited : {"Bot 0 'Sample Bot' drives car 1007 in district 5",
                                "INSTANTCHALLENGE : [UNCONNECTED]: new State: ChallengeBoxShown",
                                "[UNCONNECTED] launch the challenge!!"})
        ok = ok && step(awaited, testsupport::WaitForFileTextWhileRunning(game, dir, "instant.log", awaited));
    const std::string window = ok ? testsupport::WaitForProgramWindow(game) : std::string();
    ok = step("the program's window", ok && !window.empty());
    const auto hold = [&](const char* key, const std::string& what, const std::function<bool()>& until) {
        return testsupport::HoldKeyUntil(window, key, what, [&] { return ended() || until(); }) && !ended();
    };
    ok = ok && step(setUp, hold("Return", setUp, [&] { return logged(setUp); }));
    // A press before the set-up's movie takes keys is lost: one a second until it is taken.
    ok = ok && step(mission, testsupport::WaitWhileRunning(game, mission, [&] {
        const auto since = std::chrono::steady_clock::now();
        hold("Return", "a second of Return", [&] {
            return logged(mission) || std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        });
        return logged(mission);
    }));
    for (const char* awaited : {"OnInit(Waiting_Start)", "Opponent 1 race start"})
        ok = ok && step(awaited, testsupport::WaitForFileTextWhileRunning(game, dir, "instant.log", awaited));
    ok = ok && step("the countdown's go", testsupport::WaitWhileRunning(game, "the countdown's go", [&] {
        return testsupport::CountOf(log(), "FlashMessage '321g'") >= 3;
    }));
    for (const char* awaited : {"Check point 1 passed by participant 1", "Run ends by component", "FlashMessage 'quit'"})
        ok = ok && step(awaited, testsupport::WaitForFileTextWhileRunning(game, dir, "instant.log", awaited));
    ok = ok && step("the second \"Switching to game mode 'FREE RIDE'...\"",
                    testsupport::WaitWhileRunning(game, "free ride again after the race",
                                                  [&] { return testsupport::CountOf(log(), freeRide) >= 2; }));
    kill(game, SIGTERM);
    EXPECT_EQ(testsupport::WaitGameProcess(game), 0) << dir.ReadFile("stderr.txt");
    const std::string text = log();
    if (std::getenv("RUVANE_INSTANT_LOG"))
        std::fprintf(stderr, "%s\n", text.c_str());
    ASSERT_TRUE(ok) << "waited in vain for: " << failed << "\n" << text;
    // In order: the box's answer, the set-up, the race against the bot, free ride.
    const size_t goic = text.find("FlashMessage 'goic'");
    const size_t inSetUp = text.find(setUp);
    const size_t goch = text.find("FlashMessage 'goch'", inSetUp);
    const size_t inMission = text.find(mission, inSetUp);
    const size_t back = text.find(freeRide, inMission);
    ASSERT_NE(goic, std::string::npos) << text;
    EXPECT_LT(text.find("[UNCONNECTED] launch the challenge!!"), goic);
    EXPECT_LT(goic, inSetUp);
    ASSERT_NE(goch, std::string::npos) << text;
    EXPECT_LT(goch, inMission);
    EXPECT_LT(text.find("Opponent 1 race start", inMission), back);
    EXPECT_LT(text.find("Check point 1 passed by participant 1", inMission), back);
    EXPECT_LT(text.find("AI vehicle removed: RemoveOpponent", inMission), back);
    std::string errors;
    for (const std::string& line : testsupport::UnexpectedSampleErrorLines(text))
        errors += line + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(text.find("Validation Error"), std::string::npos);
}

#endif
