#pragma once
// An X server of the test process's own. The programs that the tests start draw into windows
// that the tests read back from the screen, give keys to and focus; on a display that other
// test processes share, their windows would cover each other and take each other's focus.

namespace testsupport {

// Starts, at the first call, an Xvfb for this process alone and points DISPLAY at it (for
// the programs the process starts and the X tools it runs); it ends with the process. Nothing
// changes when the process has no display to begin with, when DISPLAY already is its own, or
// when no Xvfb can be started (the shared display is kept). True when DISPLAY is its own.
bool UsePrivateDisplay();

} // namespace testsupport
