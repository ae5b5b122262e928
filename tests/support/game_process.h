#pragma once
// Starts the game (or the engine harness) as a process of its own in a game folder, the way
// the end-to-end tests drive it, and waits for what it writes. A program a test started and
// did not wait for is killed when the test process ends: a failed check leaves its test early,
// and the program would go on running and hold the test runner's output open.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <functional>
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

// Whether the machine has room for one more program a test starts: the memory of one more
// beside the `growing` programs that have not yet taken theirs, and a load (programs running or
// waiting to, over the last minute) at most `loadBound`, which is not asked while fewer than
// a quarter of the `cores` (one at least) of the tests' programs are `running`, so that a
// run beside other work goes on.
bool StartHasRoom(uint64_t availableBytes, size_t growing, size_t running, double load, unsigned cores,
                  double loadBound);

// Starts the program in `folder`, its save and documents folders below it, its standard error
// into folder/stderr.txt, SDL's silent sound driver unless another is set, the
// non-interactive message boxes of a CI machine and, with a display, the test process's
// private display (UsePrivateDisplay). -1 when it could not be started.
pid_t StartGameProcess(const std::string& folder, const std::vector<std::string>& arguments,
                       const GameProcessOptions& options);
// Starts `program` in a copy of the sample game folder at `dir` as ./run does: the folder's
// data bank key, the software Vulkan driver unless another is set, focus pauses off and the
// validation layer on (after the given arguments).
pid_t StartSampleFolderProgram(const TempDir& dir, const char* program, std::vector<std::string> arguments);
// Waits for the program's end: its exit code, or 128 + the signal that ended it. A program
// that has not ended by the test deadline is killed (128 + SIGKILL), and the wait says so.
// A program started with "-log FILE" whose log holds a "Not built:" line fails the running
// test, naming the lines.
int WaitGameProcess(pid_t pid);
// Ends the program as a user closing it would (SIGTERM, which SDL turns into a quit) and
// waits for its end, as WaitGameProcess does.
int EndGameProcess(pid_t pid);
// Waits until the file of the folder holds the text `occurrence` times, for at most the test
// deadline; a wait that missed it says which text it waited for.
bool WaitForFileText(const TempDir& dir, const std::string& file, const std::string& text, int occurrence = 1);
// The same wait, which also ends (false unless the text is there) when the program `pid` has
// ended; the program is left for WaitGameProcess to collect.
bool WaitForFileTextWhileRunning(pid_t pid, const TempDir& dir, const std::string& file, const std::string& text);
// Whether the program `pid` has ended (it is left for WaitGameProcess to collect).
bool GameProcessEnded(pid_t pid);
// Waits with the test deadline until `done` holds, or the program `pid` has ended (false, and
// the wait says that the program ended before `awaited` came).
bool WaitWhileRunning(pid_t pid, const std::string& awaited, const std::function<bool()>& done);
// The engine harness's stand-in game mode logs each frame it draws: waits until its log
// `file` shows `frames` more frames than it does now (frames counted, not time, since a frame
// of the software driver on a busy machine takes a good part of a second), or the harness
// `pid` has ended.
bool WaitForHarnessFrames(pid_t pid, const TempDir& dir, const std::string& file, unsigned frames);

} // namespace testsupport
