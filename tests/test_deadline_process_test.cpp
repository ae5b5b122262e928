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

// A start waits for the memory of one more growing program and for a machine below the load
// bound, but never stands still for the load while fewer of the tests' programs run than a
// quarter of the cores: other work keeping the machine busy slows a run, it does not stop it.
TEST(TestDeadlineProcessTest, AStartWaitsForMemoryAndLoadButTheLoadNeverStopsARun)
{
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    struct Case {
        const char* name;
        uint64_t available;
        size_t growing, running;
        double load;
        unsigned cores;
        bool room;
    };
    const Case cases[] = {
        {"an idle machine", 8 * kGiB, 0, 0, 0.5, 16, true},
        {"the memory of one more beside two growing", 3 * kGiB, 2, 2, 1.0, 16, true},
        {"too little memory beside two growing", 2 * kGiB, 2, 2, 1.0, 16, false},
        {"too little memory even with none running", kGiB / 2, 0, 0, 1.0, 16, false},
        {"loaded, with a quarter of the cores' programs running", 8 * kGiB, 0, 4, 40.0, 16, false},
        {"loaded, with fewer than a quarter running", 8 * kGiB, 0, 3, 40.0, 16, true},
        {"loaded two cores, none running", 8 * kGiB, 0, 0, 9.0, 2, true},
        {"loaded two cores, one running", 8 * kGiB, 0, 1, 9.0, 2, false},
        {"at the bound", 8 * kGiB, 0, 10, 32.0, 16, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::StartHasRoom(c.available, c.growing, c.running, c.load, c.cores, 2.0 * c.cores), c.room)
            << c.name;
}
