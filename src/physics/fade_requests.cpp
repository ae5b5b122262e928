/*
 * Keeps up to eight pending values in a fixed array, oldest at entry 0, where last is the index of
 * the newest and -1 means empty.
 */
#include "physics/fade_requests.h"

#include "physics/physics_lock.h"

namespace {

struct FadeRequestQueue {
    int32_t entries[8] = {};
    int32_t last = -1;
};

FadeRequestQueue gFadeQueue;
FadedOutQuery gFadedOutQuery = nullptr;

} // namespace

void SetFadedOutQuery(FadedOutQuery query) { gFadedOutQuery = query; }

void PushFadeRequest(int32_t value)
{
    PhysicsLock lock;
    if (value == FadeRequest::kFadeOut && gFadedOutQuery && gFadedOutQuery())
        return;
    // Only the newest entry is compared: 3, 3 collapses into one request, while 3, 2, 3 stays
    // three.
    if (gFadeQueue.last >= 0 && gFadeQueue.entries[gFadeQueue.last] == value)
        return;
    if (gFadeQueue.last >= 7)
        return;
    gFadeQueue.entries[++gFadeQueue.last] = value;
}

int32_t PeekFadeRequest()
{
    // Under the lock as well: the physics thread may push while the main thread peeks.
    PhysicsLock lock;
    return gFadeQueue.last < 0 ? FadeRequest::kNone : gFadeQueue.entries[0];
}

int32_t PopFadeRequest()
{
    PhysicsLock lock;
    // Shifting keeps the oldest at entry 0; on an empty queue it has no effect that a caller can
    // see.
    for (int i = 0; i < 7; ++i)
        gFadeQueue.entries[i] = gFadeQueue.entries[i + 1];
    if (gFadeQueue.last >= 0)
        --gFadeQueue.last;
    return gFadeQueue.last < 0 ? FadeRequest::kNone : gFadeQueue.entries[0];
}

void ClearFadeRequests()
{
    PhysicsLock lock;
    gFadeQueue.last = -1;
}
