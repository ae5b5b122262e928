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

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

inline constexpr int kTestDeadlineSeconds = 120;
// A factor (such as 3 or 0.5) of the deadline, read once.
inline constexpr const char* kTestDeadlineScaleVariable = "RUVANE_TEST_DEADLINE_SCALE";
inline constexpr std::chrono::microseconds kTestPollInterval{10000};
// The most a loaded machine stretches a wait: a program that hangs still fails its test.
inline constexpr double kTestDeadlineMostPace = 6.0;

// The deadline at the machine's pace when it is first asked for, for waits of their own.
std::chrono::milliseconds TestDeadline();
// The deadline in whole seconds, for messages and for programs that take seconds.
int TestDeadlineSeconds();

// How many times slower than an idle machine this one runs now: the system's load (the
// programs running or waiting to, over the last minute) per core, 1 on a machine with cores
// to spare, at most kTestDeadlineMostPace. `loadAverage` text is /proc/loadavg's.
double MachinePace(const std::string& loadAverage, unsigned cores);
double MachinePace();

// Polls `done` until it holds (true) or the deadline has passed at the machine's pace
// (false); a wait that missed the deadline writes to standard error that `awaited` never
// came, so the failed test names what it waited for.
bool WaitUntil(const std::string& awaited, const std::function<bool()>& done,
               std::chrono::microseconds poll = kTestPollInterval);

} // namespace testsupport
