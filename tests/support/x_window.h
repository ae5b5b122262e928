#pragma once
// A program's window on the X server of the tests, driven as a player would: found by the
// program's process, given keys through xdotool (which the window tests need installed).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Gives `window` the focus and moves the pointer to (x, y) of the window, once it is there
// (nothing when it stands there already). Toolkits that read the pointer each frame know the
// hover only from their next frame on.
void MovePointerInWindow(const std::string& window, long x, long y);
// Clicks the pointer's `button` where the pointer stands (1 the left button, 4 and 5 the
// wheel up and down): the press and the release come a few milliseconds apart, mostly within
// one frame of the program.
void ClickPointer(int button);
// Presses (`down`) or lets go of the pointer's `button` where the pointer stands: a press
// and a release as two steps, each shown by the program before the next is given.
void SetPointerButton(int button, bool down);

// A window's place on the screen: its top-left corner and its size (all -1 when unknown).
struct WindowRect {
    long x = -1, y = -1, width = -1, height = -1;
};
WindowRect GetWindowRect(const std::string& window);

// The colour (0xRRGGBB) at a point of the screen, read from the X server with xwd into
// `dumpFile`; -1 when no dump could be read or the point lies outside it.
long ReadScreenColour(const std::string& dumpFile, long x, long y);

// The colours of the screen's points (x, y), read from one dump (-1 for a point outside it);
// empty when no dump could be read.
std::vector<long> ReadScreenPoints(const std::string& dumpFile, const std::vector<std::pair<long, long>>& points);

// The colours of a grid of points over the rectangle, `step` pixels apart, read from one dump
// (-1 for a point outside it); empty when no dump could be read.
std::vector<long> ReadScreenGrid(const std::string& dumpFile, const WindowRect& rect, long step);
// Each channel of two 0xRRGGBB colours within the tolerance; false for a colour of -1.
bool ScreenColourNear(long colour, uint32_t expected, int tolerance);

} // namespace testsupport
