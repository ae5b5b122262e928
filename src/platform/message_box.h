#pragma once
// A message box with a caption, a text and an OK button.

#include "platform/environment.h"

namespace platform {

enum class MessageBoxOutcome {
    kShown,  // a window was shown and the user closed it
    kStderr, // no window: the caption and text went to standard error
};

// True when a window may be shown: a display is available (DISPLAY or WAYLAND_DISPLAY)
// and the process does not run under continuous integration (CI unset).
bool CanShowMessageWindow(const EnvironmentLookup& env = ProcessEnvironment());

// Shows the message and waits until the user closes it. Without a display, under CI, or
// when the window cannot be made, it writes "caption: text" to standard error and
// returns at once, so that unattended runs never hang on a box nobody sees.
MessageBoxOutcome ShowMessageBox(const char* caption, const char* text,
                                 const EnvironmentLookup& env = ProcessEnvironment());

} // namespace platform
