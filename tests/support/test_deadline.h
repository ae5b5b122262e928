#pragma once
// The one deadline of every wait of the tests. A test waits for the event it checks (a log
// line, a colour on the screen, a program's end, a worker's result), polling at a short
// interval, and goes on as soon as the event is there: the deadline only bounds how long a
// test waits for an event that never comes. It is generous, since a start of the program on
// the software driver under the sanitizers takes tens of seconds on a busy machine, and it
// follows the machine's pace: while more programs wait to run than the machine has cores, a
// wait's clock runs slower in step (a machine loaded three times over gives a wait three
// times as long, up to kTestDeadlineMostPace times). A slower machine also scales it with the
// environment variable below.
//
// The deadline bounds the time a wait sees no progress, not the whole wait: while the programs
// the test started visibly work (their output grows: log lines, the frames they send to the
// display), a wait goes on up to kTestDeadlineMostProgress times the deadline, since a started
// program starved of the machine draws a frame in seconds, far slower than the load tells. A
// program that does nothing for the deadline (stuck, or waiting on something that never comes
// while it shows nothing) fails its test as soon.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

inline constexpr int kTestDeadlineSeconds = 120;
// A factor (such as 3 or 0.5) of the deadline, read once.
inline constexpr const char* kTestDeadlineScaleVariable = "RUVANE_TEST_DEADLINE_SCALE";
inline constexpr std::chrono::microseconds kTestPollInterval{10000};
// The most a loaded machine stretches a wait: a program that hangs still fails its test.
inline constexpr double kTestDeadlineMostPace = 6.0;
// The most a wait lasts, as a factor of the deadline, while what it waits on keeps making
// progress: a program that works on without ever giving the event still fails its test.
inline constexpr double kTestDeadlineMostProgress = 8.0;

// The deadline at the machine's pace when it is first asked for, for waits of their own.
std::chrono::milliseconds TestDeadline();
// The deadline in whole seconds, for messages and for programs that take seconds.
int TestDeadlineSeconds();

// The cores this test process may run on.
unsigned TestMachineCores();

// How many times slower than an idle machine this one runs now: the system's load (the
// programs running or waiting to, over the last minute) per core, 1 on a machine with cores
// to spare, at most kTestDeadlineMostPace. `loadAverage` text is /proc/loadavg's.
double MachinePace(const std::string& loadAverage, unsigned cores);
double MachinePace();

// What the programs a test waits on have done so far: a number that changes while they work
// and stays while they do nothing. The test support's process runner sets it when it first
// starts a program (game_process.cpp); without one, nothing counts as progress.
using TestProgressSource = std::function<uint64_t()>;
void SetTestProgressSource(TestProgressSource source);

// How long a wait goes on: up to `stuck` without progress (at the machine's pace), and up to
// `most` in all while progress is seen.
struct TestWaitBounds {
    std::chrono::milliseconds stuck{0};
    std::chrono::milliseconds most{0};
};
// The run's bounds: the deadline (before the machine's pace), and kTestDeadlineMostProgress
// times it.
TestWaitBounds TestDeadlineBounds();

// Polls `done` until it holds (true) or the run's bounds have passed (false); a wait that
// missed them writes to standard error that `awaited` never came, so the failed test names
// what it waited for.
bool WaitUntil(const std::string& awaited, const std::function<bool()>& done,
               std::chrono::microseconds poll = kTestPollInterval);
// The same wait within other bounds.
bool WaitUntilWithin(const TestWaitBounds& bounds, const std::string& awaited, const std::function<bool()>& done,
                     std::chrono::microseconds poll = kTestPollInterval);

} // namespace testsupport
