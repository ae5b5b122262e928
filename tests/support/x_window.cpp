#include "support/x_window.h"

#include "support/run_program.h"
#include "support/test_deadline.h"

#include <chrono>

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

} // namespace testsupport
