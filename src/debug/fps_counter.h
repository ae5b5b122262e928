#pragma once
// The frames-per-second count of the scene modes, shown by the debug HUD.

#include <cstdint>

// Counts frames and latches the count when the current second of system time ends.
void UpdateFpsCounter(float systemTime);
uint32_t GetLatchedFps();
