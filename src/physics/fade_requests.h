#pragma once
// The fade request queue: code that runs inside the physics step (the replay, the point
// transfer) asks for a screen fade or a load wait that the replay's HUD carries out on the
// main thread. Every operation runs under the physics lock.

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
