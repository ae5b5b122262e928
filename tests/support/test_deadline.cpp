/*
 * Decides how long tests wait for an event, allowing for a busy machine and for programs that
 * still show progress. The base deadline comes from a constant and an environment variable.
 * WaitUntil passes its bounds to WaitUntilWithin, which polls the condition and charges elapsed
 * time against them, slowed by the load average and reset by a change in the progress source.
 * TestDeadline is the simpler form: a single duration with the pace already multiplied in.
 */
#include "support/test_deadline.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// The pace is read again at most this often during a wait.
constexpr std::chrono::seconds kTestPaceInterval{1};

// The deadline before the machine's pace: the base, scaled by the environment variable.
std::chrono::milliseconds TestDeadlineUnpaced()
{
    // Worked out once in a process, so later changes to the variable have no effect and a bad
    // value is reported once.
    static const std::chrono::milliseconds deadline = [] {
        double scale = 1.0;
        if (const char* text = std::getenv(kTestDeadlineScaleVariable)) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            // strtod stops at the first character it cannot use, so "1.5x" counts as 1.5, while
            // text without a number, zero and negative values fall back to 1.
            if (end != text && value > 0.0)
                scale = value;
            else
                std::fprintf(stderr, "%s='%s' is not a positive factor; the deadline stays %d s\n",
                             kTestDeadlineScaleVariable, text, kTestDeadlineSeconds);
        }
        return std::chrono::milliseconds(static_cast<long long>(kTestDeadlineSeconds * 1000.0 * scale));
    }();
    return deadline;
}

std::string TestDeadlineMissed(const std::string& awaited, std::chrono::milliseconds stuck,
                               std::chrono::steady_clock::duration waited, bool atMost, bool progressed)
{
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    const std::string deadline = std::to_string(stuck.count() / 1000) + " s";
    std::string why;
    if (atMost)
        why = "within the most a wait lasts while the programs it waits on work on (" +
              std::to_string(seconds) + " s)";
    else if (progressed)
        why = "within the test deadline of " + deadline + " at the machine's pace after the programs it waits on " +
              "last showed progress (waited " + std::to_string(seconds) + " s)";
    else
        why = "within the test deadline of " + deadline + " at the machine's pace (waited " +
              std::to_string(seconds) + " s)";
    return awaited + " did not come " + why + "; " + kTestDeadlineScaleVariable + " scales it";
}

struct TestProgressState {
    std::mutex mutex;
    TestProgressSource source;
};

// A local static is built on first use, so it is ready even for a caller that runs during static
// initialisation.
TestProgressState& TestProgress()
{
    static TestProgressState state;
    return state;
}

uint64_t TestProgressNow()
{
    std::lock_guard<std::mutex> lock(TestProgress().mutex);
    // The source runs with the mutex held: it must not call SetTestProgressSource, which would
    // lock the same mutex again. Without a source the value stays 0 and no progress is seen.
    return TestProgress().source ? TestProgress().source() : 0;
}

} // namespace

unsigned TestMachineCores()
{
    // The affinity mask comes first because a process may be confined to fewer cores than are
    // online.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1u;
}

// Divides the first number of the text, the one-minute load, by the cores: a load of 12 on 4 cores
// gives 3, subject to the upper limit. A load below the core count gives 1, so a deadline is never
// shortened, and so does text that cannot be read.
double MachinePace(const std::string& loadAverage, unsigned cores)
{
    std::istringstream in(loadAverage);
    double load = 0.0;
    if (!(in >> load) || !(load > 0.0) || cores == 0)
        return 1.0;
    return std::clamp(load / double(cores), 1.0, kTestDeadlineMostPace);
}

double MachinePace()
{
    static const unsigned cores = TestMachineCores();
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    return MachinePace(text, cores);
}

// The pace is taken at the first call and kept, so all callers see the same deadline however the
// load changes later.
std::chrono::milliseconds TestDeadline()
{
    static const std::chrono::milliseconds deadline(
        static_cast<long long>(double(TestDeadlineUnpaced().count()) * MachinePace()));
    return deadline;
}

int TestDeadlineSeconds()
{
    // Rounds up to whole seconds: 1500 ms gives 2.
    return int((TestDeadline().count() + 999) / 1000);
}

void SetTestProgressSource(TestProgressSource source)
{
    std::lock_guard<std::mutex> lock(TestProgress().mutex);
    TestProgress().source = std::move(source);
}

TestWaitBounds TestDeadlineBounds()
{
    // Left without the pace, because WaitUntilWithin applies it as it goes; multiplying here as
    // well would count it twice.
    const std::chrono::milliseconds stuck = TestDeadlineUnpaced();
    return {stuck, std::chrono::milliseconds(static_cast<long long>(double(stuck.count()) * kTestDeadlineMostProgress))};
}

bool WaitUntil(const std::string& awaited, const std::function<bool()>& done, std::chrono::microseconds poll)
{
    return WaitUntilWithin(TestDeadlineBounds(), awaited, done, poll);
}

// Checks the condition before the clock, so an event that has already come succeeds even with
// bounds of zero. `stuck` limits the paced time since the last progress, while `most` limits plain
// clock time from the start and is not reset.
bool WaitUntilWithin(const TestWaitBounds& bounds, const std::string& awaited, const std::function<bool()>& done,
                     std::chrono::microseconds poll)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // The time the wait has gone without progress at the machine's pace: each stretch of the
    // clock counts divided by the pace it ran at, and progress starts it again.
    const double budget = std::chrono::duration<double>(bounds.stuck).count();
    // The overall limit is never below the stuck limit.
    const Clock::duration most = std::max<Clock::duration>(bounds.most, bounds.stuck);
    double used = 0.0;
    double pace = MachinePace();
    uint64_t progress = TestProgressNow();
    bool progressed = false;
    Clock::time_point last = start, paceRead = start;
    for (;;) {
        if (done())
            return true;
        const Clock::time_point now = Clock::now();
        // At a pace of 4, two seconds of clock time use up half a second of the budget. Charging
        // each stretch as it passes means a new pace affects only the time after it.
        used += std::chrono::duration<double>(now - last).count() / pace;
        last = now;
        if (used >= budget || now - start >= most) {
            // One last look: the event may have come while the clock ran out.
            if (done())
                return true;
            // With budget still left, it was the overall limit that ended the wait, and the
            // message says so.
            std::fprintf(stderr, "%s\n",
                         TestDeadlineMissed(awaited, bounds.stuck, now - start, used < budget, progressed).c_str());
            return false;
        }
        if (now - paceRead >= kTestPaceInterval) {
            pace = MachinePace();
            paceRead = now;
            // Progress is looked at only with the pace, so it can be noticed up to about a second
            // late. Any change of the value counts, a decrease too, and gives back the full
            // budget.
            const uint64_t seen = TestProgressNow();
            if (seen != progress) {
                progress = seen;
                progressed = true;
                used = 0.0;
            }
        }
        std::this_thread::sleep_for(poll);
    }
}

} // namespace testsupport
