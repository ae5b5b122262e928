#pragma once
// The route controller of an AI vehicle, as far as the navigation paths use it: its route
// list, one road position per route entry.

#include "ai/ai_road_pos.h"

#include <cstdint>

class AiVehController {
public:
    static constexpr int32_t kMaxRouteEntries = 64;

    int32_t RouteCount() const { return routeCount_; }
    // The entry's road position; null for an index outside the list.
    const AiRoadPos* RouteEntry(int32_t i) const { return i >= 0 && i < routeCount_ ? &route_[i] : nullptr; }
    void ClearRoute() { routeCount_ = 0; }
    bool AppendRouteEntry(const AiRoadPos& position)
    {
        if (routeCount_ >= kMaxRouteEntries)
            return false;
        route_[routeCount_++] = position;
        return true;
    }

private:
    int32_t routeCount_ = 0;
    AiRoadPos route_[kMaxRouteEntries];
};
