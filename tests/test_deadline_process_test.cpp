// The test support's waits go on while a started program shows progress and give up soon
// after it stops: a fake program (the shell) writes lines to its folder at its own pace.
#include "support/game_process.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

struct PacedProgramCase {
    const char* name;
    const char* script;
    // Bounds of the wait for "done" in out.txt, in milliseconds.
    int stuck;
    int most;
    bool came;
    // A wait that fails lasts at least this many milliseconds, and ends before this many
    // seconds (a stopped program fails its wait soon).
    int failsAfter;
    int endsWithin;
};

} // namespace

TEST(TestDeadlineProcessTest, AWaitGoesOnWhileTheProgramWritesAndEndsOnceItStopsOrTheMostHasPassed)
{
    const PacedProgramCase cases[] = {
        // Three times the time without progress in all, a line every tenth of it: it waits.
        {"slow but steady", "for i in $(seq 30); do echo tick >>out.txt; sleep 0.2; done; echo done >>out.txt", 2000,
         60000, true, 0, 60},
        // Two lines, then nothing for longer than the wait's bounds.
        {"stopped", "echo tick >>out.txt; echo tick >>out.txt; exec sleep 300", 2000, 60000, false, 2000, 40},
        // Steady progress that never gives the event ends at the most a wait lasts.
        {"never done", "while :; do echo tick >>out.txt; sleep 0.2; done", 2000, 5000, false, 5000, 40},
    };
    for (const PacedProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::GameProcessOptions options;
        options.program = "/bin/sh";
        options.withDisplay = false;
        const pid_t pid = testsupport::StartGameProcess(dir.Path().string(), {"-c", c.script}, options);
        ASSERT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        const bool came = testsupport::WaitUntilWithin(
            {std::chrono::milliseconds(c.stuck), std::chrono::milliseconds(c.most)}, "done in out.txt",
            [&] { return dir.ReadFile("out.txt").find("done") != std::string::npos; });
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(came, c.came);
        EXPECT_LT(waited, std::chrono::seconds(c.endsWithin));
        EXPECT_GE(waited, std::chrono::milliseconds(c.failsAfter));
        testsupport::EndGameProcess(pid);
    }
}
