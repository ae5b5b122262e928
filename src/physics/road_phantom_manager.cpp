#include "physics/road_phantom_manager.h"

#include <algorithm>

void RoadPhantomManager::Init(int32_t listenerSlots)
{
    listenerCount_ = std::clamp(listenerSlots, 0, kMaxListeners);
    std::fill(std::begin(listeners_), std::end(listeners_), nullptr);
    eventCount_ = 0;
}

bool RoadPhantomManager::AddListener(RoadPhantomCallback* listener)
{
    for (int32_t i = 0; i < listenerCount_; ++i) {
        if (!listeners_[i]) {
            listeners_[i] = listener;
            return true;
        }
    }
    return false;
}

void RoadPhantomManager::RemoveListener(RoadPhantomCallback* listener)
{
    for (int32_t i = 0; i < listenerCount_; ++i) {
        if (listeners_[i] == listener) {
            listeners_[i] = nullptr;
            return;
        }
    }
}

bool RoadPhantomManager::QueueEvent(const RoadPhantomEvent& event)
{
    if (eventCount_ >= kMaxEvents)
        return false;
    events_[eventCount_++] = event;
    return true;
}

void RoadPhantomManager::DispatchEvents()
{
    const int32_t count = std::min(eventCount_, kMaxEvents);
    for (int32_t e = 0; e < count; ++e) {
        for (int32_t i = 0; i < listenerCount_; ++i) {
            RoadPhantomCallback* listener = listeners_[i];
            if (!listener)
                continue;
            if (events_[e].entered != 0)
                listener->OnEnterRoad(events_[e]);
            else
                listener->OnLeaveRoad(events_[e]);
        }
    }
}
