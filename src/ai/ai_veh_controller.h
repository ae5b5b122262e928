#pragma once
// The route controller of an AI vehicle: which roads the car takes, as a short plan of spans
// (pairs of road positions on one road and direction) the navigation consumes, and the route
// list the navigation paths read. This base plans nothing.

#include "ai/ai_road_pos.h"

#include <cstdint>

class AiVehicle;
class DebugDrawList;
class GameObject;
struct AiDebugLines;
struct AiGameEvent;
struct AiJunction;

// One span of a plan: two positions on one road, in its direction of travel.
struct AiRouteSpanPair {
    AiRoadPos from;
    AiRoadPos to;
};

// Copies the span out; true when both its ends lie on a road.
inline bool AiCopySpan(const AiRouteSpanPair& span, AiRoadPos& from, AiRoadPos& to)
{
    from = span.from;
    to = span.to;
    return from.road && to.road;
}

// The junction a position runs into (its road's end in its direction); null without one.
AiJunction* AiJunctionAhead(const AiRoadPos& position);
// Pulls a span end back by the police capture distance when the junction ahead leads to no
// other road the career lets the car use, never behind the span's start.
void AiPullBackAtDeadEnd(const AiRoadPos& from, AiRoadPos& to);
// The object's road location as a road position: the middle of its span along its road, in its
// direction of travel (kind 1), or, inside a junction (kind 2), the start of the junction's road
// whose heading is nearest the object's bearing from the junction. Answers the location kind
// (0 none and 3 off road leave the position untouched).
int32_t AiRoadPosOfLocation(const GameObject& object, AiRoadPos* out);

class AiVehController {
public:
    static constexpr int32_t kMaxRouteEntries = 64;

    virtual ~AiVehController() = default;
    virtual void Attach(AiVehicle& vehicle) { owner = &vehicle; }
    virtual void Reset(bool) {}
    virtual void Update(float, float) {}
    virtual void Detach() {}
    virtual void DrawDebug(DebugDrawList&) {}
    virtual void PrintDebug(AiDebugLines&) {}
    // The plan's first span; false (and empty positions) when there is none or a position
    // has no road.
    virtual bool GetCurrentSpan(AiRoadPos& from, AiRoadPos& to)
    {
        from = to = AiRoadPos::Empty();
        return false;
    }
    // The plan's second span, same rules.
    virtual bool GetNextSpan(AiRoadPos& from, AiRoadPos& to)
    {
        from = to = AiRoadPos::Empty();
        return false;
    }
    virtual int32_t GetSpanCount() { return 0; }
    // The span `index` counted from the current one; empty positions beyond the count.
    virtual void GetSpan(int32_t, AiRoadPos& from, AiRoadPos& to) { from = to = AiRoadPos::Empty(); }
    // The navigation finished the current span: drop it and refill.
    virtual void PopSpan() {}
    // Replans so that the junction ahead is left by the road with that id.
    virtual void TakeRoadAtJunction(int32_t) {}
    // The span continuing after `end` at its junction.
    virtual bool ChooseNextSpan(const AiRoadPos&, AiRoadPos& from, AiRoadPos& to)
    {
        from = to = AiRoadPos::Empty();
        return false;
    }
    virtual void OnGameEvent(const AiGameEvent&) {}

    int32_t RouteCount() const { return routeCount_; }
    // The entry's road position; null for an index outside the list.
    const AiRoadPos* RouteEntry(int32_t i) const { return i >= 0 && i < routeCount_ ? &route_[i] : nullptr; }
    void ClearRoute() { routeCount_ = 0; }
    // The route list rebuilt from the plan: entry k is where span k leaves its road.
    void SyncRoute();
    bool AppendRouteEntry(const AiRoadPos& position)
    {
        if (routeCount_ >= kMaxRouteEntries)
            return false;
        route_[routeCount_++] = position;
        return true;
    }

    AiVehicle* owner = nullptr;

private:
    int32_t routeCount_ = 0;
    AiRoadPos route_[kMaxRouteEntries];
};
