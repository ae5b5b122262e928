#pragma once
// The floating world origin. Physics bodies, render instances, scene roots and camera
// matrices are kept relative to it, so that positions far from the world's zero point keep
// their single-precision accuracy; absolute positions are the relative ones plus the origin.
// The service follows one position and, once that has moved more than 2000 units away,
// moves the origin onto it and tells everything that holds relative data.

#include "core/vec4.h"
#include "game_system.h"

// Told of an origin shift. The three vectors belong to the service and are valid only
// during the call: the delta to subtract from relative positions, the old and new origin.
class OriginShiftHandler {
public:
    virtual ~OriginShiftHandler() = default;
    virtual void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) = 0;
};

// A holder of origin-relative data: registered with the service for exactly its lifetime.
class StreamingCallback : public OriginShiftHandler {
public:
    StreamingCallback();
    StreamingCallback(const StreamingCallback&);
    StreamingCallback& operator=(const StreamingCallback&) { return *this; }
    ~StreamingCallback() override;
};

class GSWorldStreaming : public GameSystem {
public:
    static constexpr int kMaxCallbacks = 32;
    static constexpr uint8_t kFlagInstalled = 1u << 0;
    static constexpr uint8_t kFlagFollowsStream = 1u << 1;

    GSWorldStreaming();
    ~GSWorldStreaming() override;

    const char* GetName() const override { return "World Streaming"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    // The origin once installed, else zero.
    Vec4 GetOrigin() const { return (streamFlags & kFlagInstalled) ? origin : Vec4{}; }
    // The origin as a point (x, y, z, 0): what physics positions are relative to.
    Vec4 GetOriginPoint() const
    {
        Vec4 point = GetOrigin();
        point.w = 0.0f;
        return point;
    }
    // Places the origin without telling anyone (the world's installation, before anything
    // relative to it exists).
    void SetOriginDirectly(const Vec4& value) { origin = value; }
    const Vec4& GetPreviousOrigin() const { return previousOrigin; }
    const Vec4& GetShiftDelta() const { return shiftDelta; }
    float GetShiftDistance() const { return shiftDistance; }
    uint8_t GetStreamFlags() const { return streamFlags; }

    // Takes the first free slot; warns and leaves the callback unregistered when all 32 are
    // taken. Unregistering clears the first slot that holds it.
    void RegisterCallback(StreamingCallback* callback);
    void UnregisterCallback(StreamingCallback* callback);
    StreamingCallback* GetCallback(int slot) const { return callbacks[slot]; }

    // The physics service's handler, told before the slots.
    void SetPriorityCallback(OriginShiftHandler* handler) { priorityCallback = handler; }

    // The position to follow: copied into the target at every check (not owned; may be null).
    void SetTrackedPosition(const Vec4* position) { trackedPosition = position; }
    const Vec4* GetTrackedPosition() const { return trackedPosition; }
    void SetTarget(const Vec4& position) { target = position; }
    const Vec4& GetTarget() const { return target; }
    // Stops following and targets the world's zero point.
    void ClearTarget();
    // Shifts the origin onto the target when it lies more than the shift distance away.
    void UpdateOrigin();

private:
    Vec4 origin;
    Vec4 previousOrigin;
    Vec4 shiftDelta;
    Vec4 target;
    const Vec4* trackedPosition = nullptr;
    StreamingCallback* callbacks[kMaxCallbacks] = {};
    OriginShiftHandler* priorityCallback = nullptr;
    float shiftDistance = 0.0f;
    uint8_t streamFlags = kFlagFollowsStream;
    EngineInstance* instance = nullptr;
    // While the callbacks are told of a shift: the slots taken since the walk began.
    bool walking = false;
    uint32_t joinedDuringWalk = 0;
};

// The one service object, which exists from program start to program exit; its pointer is
// valid before any service is registered and before any callback is built.
extern GSWorldStreaming* gpWorldStreaming;
GSWorldStreaming* StaticWorldStreaming();

// The floating origin, zero while the service has none.
inline Vec4 WorldOrigin()
{
    return gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{};
}
