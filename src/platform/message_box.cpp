/*
 * Shows a message in an SDL window when the environment offers a display, and otherwise writes it
 * to standard error. The environment is read through the lookup passed in, so made-up values can
 * steer the choice.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

bool IsSet(const EnvironmentLookup& env, const char* name)
{
    const char* value = env(name);
    // A variable set to an empty string counts as not set.
    return value && *value;
}

void WriteToStderr(const char* caption, const char* text)
{
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "%s: %s%s", caption, text, (length > 0 && text[length - 1] == '\n') ? "" : "\n");
    std::fflush(stderr);
}

} // namespace

bool CanShowMessageWindow(const EnvironmentLookup& env)
{
    if (IsSet(env, "CI"))
        return false;
    return IsSet(env, "DISPLAY") || IsSet(env, "WAYLAND_DISPLAY");
}

MessageBoxOutcome ShowMessageBox(const char* caption, const char* text, const EnvironmentLookup& env)
{
    caption = caption ? caption : "";
    text = text ? text : "";
    // When SDL fails to show the window, control falls through to standard error, so the message
    // is not lost.
    if (CanShowMessageWindow(env) &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0)
        return MessageBoxOutcome::kShown;
    WriteToStderr(caption, text);
    return MessageBoxOutcome::kStderr;
}

} // namespace platform
