#include "world/gs_world_streaming.h"

#include "core/logger.h"
#include "krv_instance.h"
#include "origin_shift_followers.h"
#include "physics/physics_lock.h"

#include <cmath>

GSWorldStreaming* gpWorldStreaming = nullptr;

GSWorldStreaming* StaticWorldStreaming()
{
    // Built on first use, so that callbacks of static storage in other files, whose
    // construction order is unknown, always find it.
    static GSWorldStreaming service;
    return &service;
}

namespace {

// Makes sure the object exists at program start even when no callback asks for it early.
const GSWorldStreaming* StartWorldStreaming()
{
    return StaticWorldStreaming();
}
[[maybe_unused]] const GSWorldStreaming* const worldStreamingAtStart = StartWorldStreaming();

} // namespace

StreamingCallback::StreamingCallback()
{
    StaticWorldStreaming()->RegisterCallback(this);
}

StreamingCallback::StreamingCallback(const StreamingCallback&) : OriginShiftHandler()
{
    StaticWorldStreaming()->RegisterCallback(this);
}

StreamingCallback::~StreamingCallback()
{
    if (gpWorldStreaming)
        gpWorldStreaming->UnregisterCallback(this);
}

GSWorldStreaming::GSWorldStreaming()
{
    ASSERT(gpWorldStreaming == nullptr);
    gpWorldStreaming = this;
}

GSWorldStreaming::~GSWorldStreaming()
{
    if (gpWorldStreaming == this)
        gpWorldStreaming = nullptr;
}

bool GSWorldStreaming::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    SetDisabled(false);
    trackedPosition = nullptr;
    origin = {};
    previousOrigin = {};
    streamFlags |= kFlagInstalled;
    shiftDistance = 2000.0f;
    return true;
}

void GSWorldStreaming::Update(float, float)
{
    if (trackedPosition)
        UpdateOrigin();
}

void GSWorldStreaming::Release()
{
    trackedPosition = nullptr;
    origin = {};
    previousOrigin = {};
    priorityCallback = nullptr;
}

void GSWorldStreaming::RegisterCallback(StreamingCallback* callback)
{
    for (int slot = 0; slot < kMaxCallbacks; ++slot) {
        if (!callbacks[slot]) {
            callbacks[slot] = callback;
            if (walking)
                joinedDuringWalk |= 1u << slot;
            return;
        }
    }
    LOG_WARN("Failed to register %p: callbacks array is full!\n", static_cast<void*>(callback));
}

void GSWorldStreaming::UnregisterCallback(StreamingCallback* callback)
{
    for (StreamingCallback*& slot : callbacks) {
        if (slot == callback) {
            slot = nullptr;
            return;
        }
    }
}

void GSWorldStreaming::ClearTarget()
{
    trackedPosition = nullptr;
    target = {0.0f, 0.0f, 0.0f, 1.0f};
}

void GSWorldStreaming::UpdateOrigin()
{
    if ((streamFlags & (kFlagInstalled | kFlagFollowsStream)) != (kFlagInstalled | kFlagFollowsStream))
        return;
    if (trackedPosition)
        target = *trackedPosition;
    target.y = 0.0f;
    // All four components as stored: the w of the followed position takes part.
    const Vec4 away = target - origin;
    const float distance = std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z + away.w * away.w);
    if (distance <= shiftDistance)
        return;

    // Nothing streamed may be half instantiated while the world moves, and the physics thread
    // must not see a half-moved world.
    if (instance)
        instance->FlushResources(false);
    // Bodies, vehicles and probes move under the physics lock, and nothing reads them half moved.
    PhysicsLock physicsLock;
    shiftDelta = target - origin;
    shiftDelta.y = 0.0f;
    shiftDelta.w = 0.0f;
    previousOrigin = origin;
    origin = target;
    origin.w = 0.0f;
    if (priorityCallback)
        priorityCallback->OnOriginShift(&shiftDelta, &previousOrigin, &origin);
    // A callback that leaves during the walk is not called any more; one that arrives (even
    // in a slot freed during the walk) waits for the next shift.
    walking = true;
    joinedDuringWalk = 0;
    for (int slot = 0; slot < kMaxCallbacks; ++slot) {
        if (callbacks[slot] && !(joinedDuringWalk & (1u << slot)))
            callbacks[slot]->OnOriginShift(&shiftDelta, &previousOrigin, &origin);
    }
    walking = false;
    previousOrigin = origin;
    // Then the cameras and the streamed world, which follow the origin as a whole.
    TellOriginShiftFollowers(origin);
}
