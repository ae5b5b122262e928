#pragma once
// The road phantoms: an invisible sensor box over every road piece of the loaded sectors.
// The contact listener tells the manager which vehicle bodies start and stop overlapping a
// box; the manager counts them per phantom, queues enter and leave events (at most 16 per
// update; occupant counts stay exact when events are dropped) and hands them once per
// update to up to four listeners, the AI's road buckets among them.

#include "core/mutex.h"
#include "core/vec4.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class GameObject;
class PhysicsSystem;

struct RoadPhantomEvent {
    uint8_t entered = 0; // 1 the object began touching the road piece, 0 it stopped
    uint8_t unused1[3] = {};
    uint32_t road = 0;   // 1-based road id
    int32_t segment = 0;
    int32_t piece = 0;
    GameObject* object = nullptr; // the owner of the vehicle body (its car state)
};

class RoadPhantomCallback {
public:
    virtual ~RoadPhantomCallback() = default;
    virtual void OnEnterRoad(const RoadPhantomEvent& event) = 0;
    virtual void OnLeaveRoad(const RoadPhantomEvent& event) = 0;
};

// A body overlapping a phantom, through as many contact pairs as `count` says.
struct RoadPhantomOccupant {
    uint32_t body = 0;
    void* owner = nullptr;
    int32_t count = 0;
};

struct RoadPhantom {
    uint32_t body = 0;
    const void* owner = nullptr; // the sector that registered it
    int32_t road = 0;
    int32_t segment = 0;
    int32_t piece = 0;
    std::vector<RoadPhantomOccupant> occupants;
};

class RoadPhantomManager {
public:
    static constexpr int32_t kMaxPhantoms = 1050;
    static constexpr int32_t kMaxListeners = 4;
    static constexpr int32_t kMaxEvents = 16;
    // Phantom bodies carry slot x 256 + this tag in their user data.
    static constexpr uint8_t kPhantomTag = 16;

    RoadPhantomManager();
    ~RoadPhantomManager();
    RoadPhantomManager(const RoadPhantomManager&) = delete;
    RoadPhantomManager& operator=(const RoadPhantomManager&) = delete;

    // Sizes and clears the phantom slots (at most 1050), the listener slots (at most four)
    // and the event queue. The records of phantoms still held are freed; their bodies go
    // with their physics system.
    void Init(int32_t phantomSlots = kMaxPhantoms, int32_t listenerSlots = kMaxListeners);
    // A kinematic sensor box over the box (physics coordinates) in the first free slot;
    // nothing without a free slot or a physics system. The caller holds the physics lock.
    void AddPhantom(PhysicsSystem* system, const void* owner, const Vec4& boxMin, const Vec4& boxMax, int32_t road,
                    int32_t segment, int32_t piece);
    // The contact listener's reports, from the step's threads: a sensor contact of a
    // phantom with a vehicle body began, and a contact pair of a phantom ended. Bodies that
    // are not phantoms change nothing.
    void OnContactAdded(uint32_t phantomBody, uint32_t otherBody, void* owner);
    void OnContactRemoved(uint32_t phantomBody, uint32_t otherBody);
    // Removes the owner's phantoms, queueing a leave event for each of their occupants
    // (within the 16-event limit). The caller holds the physics lock.
    void RemoveOwner(PhysicsSystem* system, const void* owner);

    // True when a free listener slot took the listener.
    bool AddListener(RoadPhantomCallback* listener);
    // Clears the slot that holds the listener; nothing when it is not registered.
    void RemoveListener(RoadPhantomCallback* listener);
    // Every queued event, in order, to every listener in slot order. The events stay queued
    // until ClearEvents. Called under the physics lock, when no step runs.
    void DispatchEvents();
    void ClearEvents() { eventCount_ = 0; }
    int32_t QueuedEventCount() const { return eventCount_; }
    const RoadPhantomEvent& GetQueuedEvent(int32_t n) const { return events_[n < 0 || n >= kMaxEvents ? 0 : n]; }

    int32_t GetPhantomSlotCount() const { return slotCount_; }
    const RoadPhantom* GetPhantom(int32_t slot) const
    {
        return slot >= 0 && slot < slotCount_ ? slots_[size_t(slot)].get() : nullptr;
    }
    int32_t CountPhantoms() const;

private:
    // Under the mutex; false (the event dropped) when 16 are queued.
    bool QueueEvent(uint8_t entered, const RoadPhantom& phantom, void* owner);
    RoadPhantom* Find(uint32_t phantomBody);

    int32_t slotCount_ = 0;
    std::vector<std::unique_ptr<RoadPhantom>> slots_;
    int32_t eventCount_ = 0;
    RoadPhantomEvent events_[kMaxEvents];
    int32_t listenerCount_ = 0;
    RoadPhantomCallback* listeners_[kMaxListeners] = {};
    std::unordered_map<uint32_t, int32_t> bodyMap_;
    Mutex mutex_;
};
