#pragma once
// The scene game-mode base: the managers every 3D mode needs, the weather configuration of
// the mode, the intro and loop cinematics of the player's spot, the front-end music, the
// variables of the user-interface movies and the frames-per-second count.

#include <cstdint>

// Counts frames and latches the count when the current second of system time ends.
void UpdateFpsCounter(float systemTime);
uint32_t GetLatchedFps();
