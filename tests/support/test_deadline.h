#pragma once
// The one deadline of every wait of the tests. A test waits for the event it checks (a log
// line, a colour on the screen, a program's end, a worker's result), polling at a short
// interval, and goes on as soon as the event is there: the deadline only bounds how long a
// test waits for an event that never comes. It is generous, since a start of the program on
// the software driver under the sanitizers takes tens of seconds on a busy machine, and a
// slower machine scales it with the environment variable below.

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

inline constexpr int kTestDeadlineSeconds = 120;
// A factor (such as 3 or 0.5) of the deadline, read once.
inline constexpr const char* kTestDeadlineScaleVariable = "RUVANE_TEST_DEADLINE_SCALE";
inline constexpr std::chrono::microseconds kTestPollInterval{10000};

std::chrono::milliseconds TestDeadline();
// The deadline in whole seconds, for messages and for programs that take seconds.
int TestDeadlineSeconds();

// Polls `done` until it holds (true) or the deadline has passed (false); a wait that missed
// the deadline writes to standard error that `awaited` never came, so the failed test names
// what it waited for.
bool WaitUntil(const std::string& awaited, const std::function<bool()>& done,
               std::chrono::microseconds poll = kTestPollInterval);

} // namespace testsupport
