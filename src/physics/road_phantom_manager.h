#pragma once
// The road phantoms' event side: the enter and leave events of vehicles on road sections,
// queued (at most 16 per update) and handed once per update to up to four listeners, the
// AI's road buckets among them. The phantom bodies and their contacts fill the queue.

#include <cstdint>

class GameObject;

struct RoadPhantomEvent {
    uint8_t entered = 0; // 1 the object began touching the road section, 0 it stopped
    uint8_t unused1[3] = {};
    uint32_t road = 0;   // 1-based road id
    int32_t segment = 0;
    int32_t piece = 0;
    GameObject* object = nullptr;
};

class RoadPhantomCallback {
public:
    virtual ~RoadPhantomCallback() = default;
    virtual void OnEnterRoad(const RoadPhantomEvent& event) = 0;
    virtual void OnLeaveRoad(const RoadPhantomEvent& event) = 0;
};

class RoadPhantomManager {
public:
    static constexpr int32_t kMaxListeners = 4;
    static constexpr int32_t kMaxEvents = 16;

    // Sizes the listener table (at most four slots) and empties the queue.
    void Init(int32_t listenerSlots = kMaxListeners);
    // True when a free listener slot took the listener.
    bool AddListener(RoadPhantomCallback* listener);
    // Clears the slot that holds the listener; nothing when it is not registered.
    void RemoveListener(RoadPhantomCallback* listener);
    // Queues an event; false (the event dropped) when 16 are queued.
    bool QueueEvent(const RoadPhantomEvent& event);
    // Every queued event, in order, to every listener in slot order. The events stay queued
    // until ClearEvents.
    void DispatchEvents();
    void ClearEvents() { eventCount_ = 0; }
    int32_t QueuedEventCount() const { return eventCount_; }

private:
    int32_t eventCount_ = 0;
    RoadPhantomEvent events_[kMaxEvents];
    int32_t listenerCount_ = 0;
    RoadPhantomCallback* listeners_[kMaxListeners] = {};
};
