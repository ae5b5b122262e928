#pragma once
// The display settings the player's settings file and the options screens share: the
// configuration's window mode and the render service's vertical sync.

#include <cstdint>

constexpr int32_t kDisplayModeWindowed = 0;
constexpr int32_t kDisplayModeFullscreen = 1;
constexpr int32_t kDisplayModeBorderless = 2;

// Windowed sets the configuration's windowed switch; full screen and borderless clear it and
// set the full-screen kind 1 or 2. Nothing without a configuration.
void SetConfigDisplayMode(int32_t mode);
// Windowed when the switch is set or no configuration exists.
int32_t GetConfigDisplayMode();
// On: the render service presents every configured vertical blank (1 to 4); off: at once.
// Nothing without the render service and the configuration.
void SetRenderVSync(bool on);
