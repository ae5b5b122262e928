#pragma once
// A program's window on the X server of the tests, driven as a player would: found by the
// program's process, given keys through xdotool (which the window tests need installed).

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// The first window of the program `pid`, waited for with the test deadline; empty (and the
// wait says so) when none showed.
std::string WaitForProgramWindow(pid_t pid);

// Holds `key` down in `window` until `done` holds (a frame of the program must read it down,
// and a frame of the software driver on a busy machine takes a long while), then lets it go.
// Other programs on the display (tests run side by side, with no window manager) can take the
// focus away meanwhile: the window gets it back and the key is pressed again. False, naming
// `awaited`, when `done` does not hold by the test deadline.
bool HoldKeyUntil(const std::string& window, const std::string& key, const std::string& awaited,
                  const std::function<bool()>& done);

} // namespace testsupport
