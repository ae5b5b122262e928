#pragma once
// A route request: its two ends (road positions with frames), the rule flags, and after a
// search the route as a doubly linked list of spans (one per road travelled) taken from the
// AI service's pool of route nodes, with the route's length in whole metres and a status.

#include "ai/ai_math.h"
#include "ai/ai_road_pos.h"
#include "ai/ai_route_search.h"

#include <cstdint>

class AiRouteRequest {
public:
    enum Status : uint32_t { kStatusNone = 0, kStatusFailed = 1, kStatusPartial = 2, kStatusFound = 3 };

    AiRouteRequest() = default;
    ~AiRouteRequest() { Clear(); }
    AiRouteRequest(const AiRouteRequest&) = delete;
    AiRouteRequest& operator=(const AiRouteRequest&) = delete;

    void SetStart(const AiRoadPos& position, uint32_t arrivalSide);
    void SetGoal(const AiRoadPos& position);
    void SetStartFromFrame(const AiFrame& frame);
    void SetGoalFromFrame(const AiFrame& frame);
    uint32_t Search(bool forwardOnly);
    void Clear();
    void PopFront();
    void Append(AiRouteRequest& other, bool join);
    void ComputeBounds();

    AiNodeRing<AiRouteSpan>* routeNodePool = nullptr;
    uint32_t status = kStatusNone;
    uint8_t ignoreOneWay = 1;
    uint8_t allowTurnAround = 1;
    uint8_t ignoreClosed = 0;
    AiFrame requestedStartFrame;
    AiFrame startRoadFrame;
    AiRoadPos startPosition;
    uint32_t startArrivalSide = 0;
    AiFrame requestedGoalFrame;
    AiFrame goalRoadFrame;
    AiRoadPos goalPosition;
    uint32_t goalArrivalSide = 0;
    AiRouteSpan* firstSpan = nullptr;
    AiRouteSpan* lastSpan = nullptr;
    int32_t spanCount = 0;
    int32_t length = 0;

private:
    AiRouteSpan* TakeSpan();
    void GiveSpan(AiRouteSpan* span);
    void Prepend(AiRouteSpan* span);
    bool FillSpan(AiRouteSpan* span, const AiRoadPos& from, const AiRoadPos& to);
    uint32_t Fail(uint32_t result);
};

// False (nothing written) for a road id above 16383 or a segment or piece outside 0-255.
bool AiPackRoutePoint(const AiRoadPos& position, AiPackedRoutePoint* out);
AiRoadPos AiUnpackRoutePoint(const AiPackedRoutePoint& point);
