#include "support/x_window.h"

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// What xdotool printed, without its last line break; empty when it failed.
std::string XWindowTool(const std::vector<std::string>& arguments)
{
    ProgramResult result = RunProgram("xdotool", arguments);
    if (result.exitCode != 0)
        return {};
    std::string& out = result.output;
    out.erase(out.find_last_not_of("\n") + 1);
    return out;
}

// Each look starts a program: a little slower than the default poll.
constexpr std::chrono::milliseconds kXWindowPoll{100};

} // namespace

std::string WaitForProgramWindow(pid_t pid)
{
    std::string window;
    WaitUntil("a window of program " + std::to_string(pid), [&] {
        const std::string found = XWindowTool({"search", "--pid", std::to_string(pid)});
        window = found.substr(0, found.find('\n'));
        return !window.empty();
    }, kXWindowPoll);
    return window;
}

bool HoldKeyUntil(const std::string& window, const std::string& key, const std::string& awaited,
                  const std::function<bool()>& done)
{
    // The focus as it stands right after a press: a change of it means the press may be lost.
    std::string focus;
    const auto press = [&] {
        XWindowTool({"keyup", key});
        RunProgram("xdotool", {"windowfocus", "--sync", window, "keydown", key});
        focus = XWindowTool({"getwindowfocus"});
    };
    press();
    const bool came = WaitUntil(awaited, [&] {
        if (done())
            return true;
        if (XWindowTool({"getwindowfocus"}) != focus)
            press();
        return false;
    }, kXWindowPoll);
    XWindowTool({"keyup", key});
    return came;
}

void MovePointerInWindow(const std::string& window, long x, long y)
{
    // xdotool's --sync waits for the pointer to leave the place it stands at: for a pointer
    // that stands at the target already, that is fifteen seconds of waiting for nothing.
    const WindowRect rect = GetWindowRect(window);
    if (rect.width > 0) {
        const std::string at = "\n" + XWindowTool({"getmouselocation", "--shell"}) + "\n";
        if (at.find("\nX=" + std::to_string(rect.x + x) + "\n") != std::string::npos &&
            at.find("\nY=" + std::to_string(rect.y + y) + "\n") != std::string::npos)
            return;
    }
    RunProgram("xdotool",
               {"windowfocus", "--sync", window, "mousemove", "--sync", "--window", window, std::to_string(x),
                std::to_string(y)});
}

void ClickPointer(int button)
{
    RunProgram("xdotool", {"click", std::to_string(button)});
}

void SetPointerButton(int button, bool down)
{
    RunProgram("xdotool", {down ? "mousedown" : "mouseup", std::to_string(button)});
}

WindowRect GetWindowRect(const std::string& window)
{
    WindowRect rect;
    const std::string text = "\n" + XWindowTool({"getwindowgeometry", "--shell", window});
    const std::pair<const char*, long*> fields[] = {
        {"\nX=", &rect.x}, {"\nY=", &rect.y}, {"\nWIDTH=", &rect.width}, {"\nHEIGHT=", &rect.height}};
    for (const auto& [name, value] : fields)
        if (const size_t at = text.find(name); at != std::string::npos)
            *value = std::atol(text.c_str() + at + std::strlen(name));
    return rect;
}

namespace {

// The screen read with xwd into `dumpFile`; empty when no dump could be read.
std::string DumpScreen(const std::string& dumpFile)
{
    if (RunProgram("xwd", {"-root", "-silent", "-out", dumpFile}).exitCode != 0)
        return {};
    return ReadWholeFile(dumpFile);
}

uint32_t DumpWord(const std::string& xwd, size_t at)
{
    return uint32_t(uint8_t(xwd[at])) << 24 | uint32_t(uint8_t(xwd[at + 1])) << 16 |
           uint32_t(uint8_t(xwd[at + 2])) << 8 | uint32_t(uint8_t(xwd[at + 3]));
}

// The colour at a point of a dump, -1 outside it or for a dump of another kind.
long DumpColour(const std::string& xwd, long x, long y)
{
    if (xwd.size() < 100 || DumpWord(xwd, 8) != 2 || (DumpWord(xwd, 44) != 24 && DumpWord(xwd, 44) != 32))
        return -1;
    if (x < 0 || y < 0 || x >= long(DumpWord(xwd, 16)) || y >= long(DumpWord(xwd, 20)))
        return -1;
    const size_t at = size_t(DumpWord(xwd, 0)) + size_t(DumpWord(xwd, 76)) * 12 + size_t(y) * DumpWord(xwd, 48) +
                      size_t(x) * (DumpWord(xwd, 44) / 8);
    if (xwd.size() < at + 3)
        return -1;
    // A ZPixmap of a little-endian server: blue, green, red.
    return long(uint8_t(xwd[at + 2])) << 16 | long(uint8_t(xwd[at + 1])) << 8 | long(uint8_t(xwd[at]));
}

} // namespace

long ReadScreenColour(const std::string& dumpFile, long x, long y)
{
    return DumpColour(DumpScreen(dumpFile), x, y);
}

std::vector<long> ReadScreenPoints(const std::string& dumpFile, const std::vector<std::pair<long, long>>& points)
{
    std::vector<long> colours;
    const std::string xwd = DumpScreen(dumpFile);
    if (xwd.empty())
        return colours;
    for (const auto& [x, y] : points)
        colours.push_back(DumpColour(xwd, x, y));
    return colours;
}

std::vector<long> ReadScreenGrid(const std::string& dumpFile, const WindowRect& rect, long step)
{
    std::vector<long> colours;
    const std::string xwd = DumpScreen(dumpFile);
    if (xwd.empty() || rect.width <= 0 || rect.height <= 0 || step <= 0)
        return colours;
    for (long y = rect.y + step / 2; y < rect.y + rect.height; y += step)
        for (long x = rect.x + step / 2; x < rect.x + rect.width; x += step)
            colours.push_back(DumpColour(xwd, x, y));
    return colours;
}

bool ScreenColourNear(long colour, uint32_t expected, int tolerance)
{
    if (colour < 0)
        return false;
    for (int shift : {0, 8, 16})
        if (std::abs(int((colour >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

} // namespace testsupport
