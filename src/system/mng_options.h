#pragma once
// The options manager of the pause menu. Of it this program has the video switches that the
// settings file and the option pages set so far; the manager itself comes with its pages.

#include <cstdint>

class MngOptions {
public:
    static constexpr int32_t kWindowed = 0;
    static constexpr int32_t kFullscreen = 1;
    static constexpr int32_t kBorderless = 2;

    // The configuration's window mode: windowed sets its windowed switch; full screen and
    // borderless clear it and set the full-screen kind 1 or 2. Nothing without a configuration.
    static void SetDisplayMode(int32_t mode);
    // Windowed when the switch is set or no configuration exists.
    static int32_t GetDisplayMode();
    // On: the render service presents every configured vertical blank (1 to 4); off: at once.
    // Nothing without the render service and the configuration.
    static void SetVSync(bool on);
};
