#pragma once
// Starts the game (or the engine harness) as a process of its own in a game folder, the way
// the end-to-end tests drive it, and waits for what it writes. A program a test started and
// did not wait for is killed when the test process ends: a failed check leaves its test early,
// and the program would go on running and hold the test runner's output open.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TempDir;

struct GameProcessOptions {
    const char* program = nullptr;
    // Without it the program finds no display (DISPLAY is unset in the child).
    bool withDisplay = true;
    // Set in the child only.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the program in `folder`, its save and documents folders below it, its standard error
// into folder/stderr.txt, SDL's silent sound driver unless another is set, and the
// non-interactive message boxes of a CI machine. -1 when it could not be started.
pid_t StartGameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                       const GameProcessOptions& options);
// Waits for the program's end: its exit code, or 128 + the signal that ended it.
int WaitGameProcess(pid_t pid);
// Waits until the file of the folder holds the text `occurrence` times, at most `milliseconds`.
// A device start on the software driver under the sanitizers takes seconds, and many more on a
// busy machine: the waits are long and end as soon as the text is there.
bool WaitForFileText(const TempDir& dir, const std::string& file, const std::string& text, int occurrence = 1,
                     int milliseconds = 120000);
// The same wait, which also ends (false unless the text is there) when the program `pid` has
// ended; the program is left for WaitGameProcess to collect.
bool WaitForFileTextWhileRunning(pid_t pid, const TempDir& dir, const std::string& file, const std::string& text,
                                 int milliseconds = 120000);

} // namespace testsupport
