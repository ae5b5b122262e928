#pragma once
// The fade request queue: code that runs inside the physics step (the replay, the point
// transfer) asks for a screen fade or a load wait that the replay's HUD carries out on the
// main thread. Every operation runs under the physics lock.

#include "core/vec4.h"

#include <cstdint>

namespace FadeRequest {
constexpr int32_t kWaitLoaded = 1;
constexpr int32_t kFadeIn = 2;
constexpr int32_t kFadeOut = 3;
constexpr int32_t kNone = 4;
} // namespace FadeRequest

// Whether the current fade manager is faded out; nothing is faded without one. The fade
// manager installs it when it exists.
using FadedOutQuery = bool (*)();
void SetFadedOutQuery(FadedOutQuery query);

void PushFadeRequest(int32_t value);
int32_t PeekFadeRequest();
// Removes the oldest request and returns the one that is now oldest (4 when none is left).
int32_t PopFadeRequest();
void ClearFadeRequests();

// The carry of the player's car between two fixed places of the island: a fade-out, a wait
// for the destination to stream in, and a fade-in.
struct PointTransfer {
    Vec4 a{63515.0f, 224.0f, 46303.0f, 1.0f};
    Vec4 b{64426.0f, 4.0f, 44637.0f, 1.0f};
    int32_t state = 0; // 0 idle; 1, 2, 3 carrying to B; 4, 5, 6 carrying to A
    uint8_t idle = 1;  // the car display reads it
};
extern PointTransfer gPointTransfer;

// Toggled by "G" with either control key held; the HUD manager reads it.
extern uint8_t gHudHidden;
