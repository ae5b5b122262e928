/*
 * Finds a route between two road positions and keeps it as a linked list of spans, each a pair of
 * packed points on one road. The ends are set first, from positions or by projecting frames onto
 * the nearest road. Search then runs the AI service's route search and follows the result from the
 * goal through the parent nodes to the start, turning both end positions to the direction in which
 * their roads are driven. PopFront and Append edit the list and keep links, count and length in
 * step; ComputeBounds fills in each span's box.
 */
#include "ai/ai_route_request.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "core/logger.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Remaining distance to the road's end in the direction of travel.
float RequestRemaining(const AiRoadPos& position)
{
    // The false flag selects the distance still ahead; Search passes true to get the distance
    // already covered.
    return AiRoadPath::DistanceAlong(AiGetRoadPath(position.road), false, position);
}

// Turns the position without moving it: t 0.2 forward becomes t 0.8 backward at the same point.
void RequestSetDirection(AiRoadPos& position, bool forward)
{
    if ((position.forward != 0) != forward)
        position.Reverse();
}

// NaN becomes 0. The clamp runs in double because INT32_MAX has no exact float value, and casting
// an out-of-range value would be undefined.
int32_t RequestTruncate(float v) { return v == v ? int32_t(std::clamp<double>(v, INT32_MIN, INT32_MAX)) : 0; }

// Route lengths saturate: damaged geometry must not overflow them.
void RequestAddLength(int32_t& length, int64_t add)
{
    length = int32_t(std::clamp<int64_t>(int64_t(length) + add, INT32_MIN, INT32_MAX));
}

void RequestWiden(AiRouteSpan* span, const AiVec4& p)
{
    span->minX = std::min(span->minX, p.x);
    span->minZ = std::min(span->minZ, p.z);
    span->maxX = std::max(span->maxX, p.x);
    span->maxZ = std::max(span->maxZ, p.z);
}

} // namespace

// Packs a position into 32 bits plus t: bit 0 is the direction, bit 1 is set away from the road's
// ends, bits 2 to 15 hold the road id, 16 to 23 the segment and 24 to 31 the piece. Road 5,
// segment 2, piece 1, forward in mid-road gives 0x01020017.
bool AiPackRoutePoint(const AiRoadPos& position, AiPackedRoutePoint* out)
{
    const uint32_t roadId = position.road ? position.road->id : 0;
    if (roadId > 16383 || position.segment < 0 || position.segment > 255 || position.piece < 0 || position.piece > 255)
        return false;
    // A hundredth of slack counts as the edge, so t 0.995 on the last piece leaves bit 1 clear.
    const bool edge = (position.IsOnFirstPiece() && position.t <= 0.01f) || (position.IsOnLastPiece() && position.t >= 0.99f);
    out->bits = (position.forward ? 1u : 0u) | (edge ? 0u : 2u) | (roadId << 2) | (uint32_t(position.segment) << 16) |
                (uint32_t(position.piece) << 24);
    out->t = position.t;
    return true;
}

AiRoadPos AiUnpackRoutePoint(const AiPackedRoutePoint& point)
{
    AiRoadPos position;
    // Id 0, which a position without a road packs to, comes back as a null road, and so does any
    // id while there is no AI service. Segment, piece and t are filled in regardless.
    const uint32_t id = (point.bits >> 2) & 0x3FFFu;
    position.road = id != 0 && gpAI ? gpAI->roadMap.GetRoad(id) : nullptr;
    position.segment = int32_t((point.bits >> 16) & 0xFFu);
    position.piece = int32_t(point.bits >> 24);
    position.forward = uint8_t(point.bits & 1u);
    position.t = point.t;
    return position;
}

// ---- ends ----

void AiRouteRequest::SetStart(const AiRoadPos& position, uint32_t arrivalSide)
{
    // Emptying the start makes a later Search fail on the missing road instead of using an old
    // position.
    if (!position.road) {
        startPosition = AiRoadPos::Empty();
        requestedStartFrame = startRoadFrame = AiFrame::Identity();
        startArrivalSide = 0;
        return;
    }
    startPosition = position;
    position.GetFrame(&startRoadFrame, -1);
    requestedStartFrame = startRoadFrame;
    startArrivalSide = arrivalSide;
}

void AiRouteRequest::SetGoal(const AiRoadPos& position)
{
    // Same rules as SetStart, but without an arrival side: Search passes side 0 for the goal and
    // fills goalArrivalSide from the result.
    if (!position.road) {
        goalPosition = AiRoadPos::Empty();
        requestedGoalFrame = goalRoadFrame = AiFrame::Identity();
        return;
    }
    goalPosition = position;
    position.GetFrame(&goalRoadFrame, -1);
    requestedGoalFrame = goalRoadFrame;
}

void AiRouteRequest::SetStartFromFrame(const AiFrame& frame)
{
    // The caller's frame is kept as requested, while the projection writes startPosition and
    // startRoadFrame, so the two frames may differ. On success status is left as it was.
    requestedStartFrame = frame;
    const AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map ? map->FindNearestRoadAll(frame, true) : nullptr;
    if (!road || !AiProjectOntoRoadDirect(frame, &startPosition, &startRoadFrame, false, road))
        status = kStatusFailed;
}

void AiRouteRequest::SetGoalFromFrame(const AiFrame& frame)
{
    requestedGoalFrame = frame;
    const AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map ? map->FindNearestRoadAll(frame, true) : nullptr;
    if (!road || !AiProjectOntoRoadDirect(frame, &goalPosition, &goalRoadFrame, false, road))
        status = kStatusFailed;
}

// ---- the list ----

AiRouteSpan* AiRouteRequest::TakeSpan()
{
    // Null when no pool is set or it has run dry; Search then reports a partial result.
    AiRouteSpan* span = routeNodePool ? routeNodePool->Take() : nullptr;
    if (span)
        *span = AiRouteSpan{};
    return span;
}

void AiRouteRequest::GiveSpan(AiRouteSpan* span)
{
    // Spans of a pool that is gone (the AI service was replaced) are only forgotten.
    if (span && routeNodePool && gpAI && routeNodePool == &gpAI->routeNodePool.routeNodes)
        routeNodePool->Give(span);
}

void AiRouteRequest::Prepend(AiRouteSpan* span)
{
    // Search builds the list from the goal backwards, so new spans go in front. The first one put
    // into an empty list is also its last.
    span->previous = nullptr;
    span->next = firstSpan;
    if (firstSpan)
        firstSpan->previous = span;
    else
        lastSpan = span;
    firstSpan = span;
    ++spanCount;
}

bool AiRouteRequest::FillSpan(AiRouteSpan* span, const AiRoadPos& from, const AiRoadPos& to)
{
    return AiPackRoutePoint(from, &span->start) && AiPackRoutePoint(to, &span->end);
}

void AiRouteRequest::Clear()
{
    // The next pointer is read before the span goes back to the pool. The ends, the rule flags and
    // the pool pointer stay, so the request can be searched again.
    while (firstSpan) {
        AiRouteSpan* span = firstSpan;
        firstSpan = span->next;
        GiveSpan(span);
    }
    lastSpan = nullptr;
    spanCount = 0;
    length = 0;
    status = kStatusNone;
}

uint32_t AiRouteRequest::Fail(uint32_t result)
{
    // Clear resets status to none, so the result has to be stored after it.
    Clear();
    status = result;
    return result;
}

uint32_t AiRouteRequest::Search(bool forwardOnly)
{
    if (!gpAI)
        return Fail(kStatusFailed);
    // Old spans must go back before routeNodePool is replaced, because GiveSpan compares that
    // pointer with the current service's pool.
    Clear();
    routeNodePool = &gpAI->routeNodePool.routeNodes;
    if (!startPosition.road || !goalPosition.road)
        return Fail(kStatusFailed);
    // Snaps ends that are almost on a piece boundary to it: t 0.0004 becomes 0 and 0.9995 becomes
    // 1.
    for (AiRoadPos* p : {&startPosition, &goalPosition}) {
        if (p->t < 0.001f)
            p->t = 0.0f;
        else if (p->t > 0.999f)
            p->t = 1.0f;
    }
    AiRouteSearchContext& context = gpAI->routeSearch;
    context.ReleaseResult();
    context.forwardOnly = forwardOnly ? 1 : 0;
    context.ignoreOneWay = ignoreOneWay;
    context.allowTurnAround = allowTurnAround;
    context.ignoreClosed = ignoreClosed;
    context.start.Set(startPosition, startArrivalSide);
    context.goal.Set(goalPosition, 0);
    // FindRoute's numbers match the Status values: 1 failed, 2 out of search nodes, 3 found. On 1
    // and 2 the list is still empty from the Clear above.
    status = uint32_t(context.FindRoute());
    if (status != kStatusFound)
        return status;

    // The last popped node is the goal, id -2; its parent tells from where the goal's road was
    // entered.
    const AiRouteSearchNode* p = context.LastPopped();
    if (p && p->nodeId == -2)
        p = p->parent;
    if (!p)
        return Fail(kStatusFailed);

    if (p->nodeId == -1) {
        // Direct route on one road.
        RequestSetDirection(goalPosition, startPosition.forward != 0);
        // With both ends facing the same way, a start beyond the goal means driving the other way,
        // so both are reversed. Two ends at the same place keep their direction.
        if (!startPosition.IsBehind(goalPosition) && !startPosition.IsNear(goalPosition, 0.0f)) {
            startPosition.Reverse();
            goalPosition.Reverse();
        }
        startPosition.GetFrame(&startRoadFrame, -1);
        goalPosition.GetFrame(&goalRoadFrame, -1);
        AiRouteSpan* span = TakeSpan();
        if (!span)
            return Fail(kStatusPartial);
        if (!FillSpan(span, startPosition, goalPosition)) {
            GiveSpan(span);
            LOG_ERROR("A route point on road %u cannot be packed\n", startPosition.road->id);
            return Fail(kStatusFailed);
        }
        Prepend(span);
        // A start with 300 m ahead of it and a goal with 120 m ahead give a length of 180.
        length = RequestTruncate(std::fabs(RequestRemaining(startPosition) - RequestRemaining(goalPosition)));
        startArrivalSide = goalArrivalSide = p->arrivalSide;
        status = kStatusFound;
        return status;
    }

    // The goal road, reached from the junction of p.
    AiRoad* goalRoad = goalPosition.road;
    const AiJunction* c = gpAI->roadMap.GetJunction(uint64_t(std::max(p->nodeId, 0)));
    // On a loop road the junction does not tell the direction, so the shorter way to the goal is
    // taken. With 100 m in total and 30 m remaining, the present direction would cost 70 m, so the
    // goal is reversed.
    if (goalRoad->start == c && goalRoad->end == c) {
        const float remaining = RequestRemaining(goalPosition);
        const AiRoadPath* path = AiGetRoadPath(goalRoad);
        const float total = path ? path->totalLength : float(goalRoad->length);
        if (remaining < total - remaining)
            goalPosition.Reverse();
    } else if (goalRoad->end == c) {
        RequestSetDirection(goalPosition, false);
    } else if (goalRoad->start == c) {
        RequestSetDirection(goalPosition, true);
    }
    goalPosition.GetFrame(&goalRoadFrame, -1);
    AiRoadPos from;
    from.SetAtRoadStart(goalRoad, goalPosition.forward != 0);
    AiRouteSpan* span = TakeSpan();
    if (!span)
        return Fail(kStatusPartial);
    if (!FillSpan(span, from, goalPosition)) {
        GiveSpan(span);
        LOG_ERROR("A route point on road %u cannot be packed\n", goalRoad->id);
        return Fail(kStatusFailed);
    }
    Prepend(span);
    length = RequestTruncate(AiRoadPath::DistanceAlong(AiGetRoadPath(goalRoad), true, goalPosition));
    goalArrivalSide = p->arrivalSide;

    // Back towards the start, one span per road.
    const AiRouteSearchNode* previous = p;
    // A node's edgeIndex counts the roads at its parent's junction, so the road between the two is
    // found at node's junction with previous's index.
    const AiRouteSearchNode* node = p->parent;
    bool reachedStart = false;
    while (node) {
        // A node without a parent is the search's seed; its id -1 shows that the chain ran back to
        // the start.
        if (!node->parent) {
            reachedStart = node->nodeId == -1;
            break;
        }
        if (node->nodeId < 0) {
            node = node->parent;
            continue;
        }
        const AiJunction* junction = gpAI->roadMap.GetJunction(uint64_t(node->nodeId));
        AiRoad* road = junction ? junction->ClampedRoad(previous->edgeIndex) : nullptr;
        if (!road)
            break;
        const AiJunction* next = gpAI->roadMap.GetJunction(uint64_t(std::max(previous->nodeId, 0)));
        const bool forward = road->end == next;
        AiRoadPos a, b;
        a.SetAtRoadStart(road, forward);
        b.SetAtRoadEnd(road, forward);
        AiRouteSpan* b2 = TakeSpan();
        // Running out of spans keeps those collected so far, the goal's end of the route.
        // reachedStart stays false, so the status becomes partial.
        if (!b2)
            break;
        if (!FillSpan(b2, a, b)) {
            GiveSpan(b2);
            LOG_ERROR("A route point on road %u cannot be packed\n", road->id);
            return Fail(kStatusFailed);
        }
        Prepend(b2);
        RequestAddLength(length, road->length);
        previous = node;
        node = node->parent;
    }
    startArrivalSide = previous->arrivalSide;
    AiRouteSpan* first = reachedStart ? TakeSpan() : nullptr;
    if (!first) {
        status = kStatusPartial;
        return status;
    }

    // The start road, leaving towards the first junction.
    AiRoad* startRoad = startPosition.road;
    const AiJunction* d = gpAI->roadMap.GetJunction(uint64_t(std::max(previous->nodeId, 0)));
    // The same choice for leaving a loop road: with 100 m in total and 70 m remaining, the start
    // is reversed and leaves after 30 m.
    if (startRoad->start == d && startRoad->end == d) {
        const float remaining = RequestRemaining(startPosition);
        const AiRoadPath* path = AiGetRoadPath(startRoad);
        const float total = path ? path->totalLength : float(startRoad->length);
        if (remaining > total - remaining)
            startPosition.Reverse();
    } else if (startRoad->end == d) {
        RequestSetDirection(startPosition, true);
    } else if (startRoad->start == d) {
        RequestSetDirection(startPosition, false);
    }
    startPosition.GetFrame(&startRoadFrame, -1);
    AiRoadPos to;
    to.SetAtRoadEnd(startRoad, startPosition.forward != 0);
    if (!FillSpan(first, startPosition, to)) {
        GiveSpan(first);
        LOG_ERROR("A route point on road %u cannot be packed\n", startRoad->id);
        return Fail(kStatusFailed);
    }
    Prepend(first);
    RequestAddLength(length, RequestTruncate(RequestRemaining(startPosition)));
    status = kStatusFound;
    return status;
}

void AiRouteRequest::PopFront()
{
    AiRouteSpan* span = firstSpan;
    if (!span)
        return;
    firstSpan = span->next;
    if (firstSpan) {
        firstSpan->previous = nullptr;
        AiRoadPos a = AiUnpackRoutePoint(span->start), b = AiUnpackRoutePoint(span->end);
        // Subtracts the part driven in this span: 250 m ahead at a and 0 at b shorten the route by
        // 250.
        RequestAddLength(length, -int64_t(RequestTruncate(RequestRemaining(a) - RequestRemaining(b))));
    } else {
        lastSpan = nullptr;
        // An empty route has length 0 exactly, whatever the truncations of earlier pops left over.
        length = 0;
    }
    --spanCount;
    GiveSpan(span);
}

void AiRouteRequest::Append(AiRouteRequest& other, bool join)
{
    if (other.firstSpan) {
        if (!firstSpan) {
            // An empty request takes over the pool as well, so that GiveSpan can later return the
            // spans to where they came from.
            routeNodePool = other.routeNodePool;
            status = other.status;
            ignoreOneWay = other.ignoreOneWay;
            allowTurnAround = other.allowTurnAround;
            ignoreClosed = other.ignoreClosed;
            requestedStartFrame = other.requestedStartFrame;
            startRoadFrame = other.startRoadFrame;
            startPosition = other.startPosition;
            startArrivalSide = other.startArrivalSide;
            requestedGoalFrame = other.requestedGoalFrame;
            goalRoadFrame = other.goalRoadFrame;
            goalPosition = other.goalPosition;
            goalArrivalSide = other.goalArrivalSide;
            firstSpan = other.firstSpan;
            lastSpan = other.lastSpan;
            spanCount = other.spanCount;
            length = other.length;
        } else {
            AiRouteSpan* rest = other.firstSpan;
            int32_t count = other.spanCount;
            // Joining stretches the last span over the first span of other when both run along the
            // same road in the same direction: 3 spans joined with 4 make 6.
            if (join && lastSpan->end.SameRoadAndDirection(rest->start)) {
                lastSpan->end = rest->end;
                AiRouteSpan* merged = rest;
                rest = rest->next;
                GiveSpan(merged);
                --count;
            }
            // rest is null when other's single span was merged; lastSpan then stays the tail.
            if (rest) {
                rest->previous = lastSpan;
                lastSpan->next = rest;
                lastSpan = other.lastSpan;
            }
            spanCount += count;
            RequestAddLength(length, other.length);
            requestedGoalFrame = other.requestedGoalFrame;
            goalRoadFrame = other.goalRoadFrame;
            goalPosition = other.goalPosition;
        }
    }
    // The spans now belong to this request. other must forget them, or its destructor would give
    // them back a second time.
    other.firstSpan = other.lastSpan = nullptr;
    other.spanCount = 0;
    other.length = 0;
    other.status = kStatusNone;
}

void AiRouteRequest::ComputeBounds()
{
    for (AiRouteSpan* span = firstSpan; span; span = span->next) {
        AiRoadPos a = AiUnpackRoutePoint(span->start), b = AiUnpackRoutePoint(span->end);
        AiVec4 p = a.GetOffsetPoint(0.0f, 0.0f);
        // Seeding the box with the start point gives the first widening real values to compare
        // with.
        span->minX = span->maxX = p.x;
        span->minZ = span->maxZ = p.z;
        bool stepped = a.StepPiece(false);
        // Takes one point per piece while the walker is still behind the end, then adds the end
        // point. The box encloses these sampled points without a margin.
        while (stepped && a.IsBehind(b)) {
            RequestWiden(span, a.GetOffsetPoint(0.0f, 0.0f));
            stepped = a.StepPiece(false);
        }
        RequestWiden(span, b.GetOffsetPoint(0.0f, 0.0f));
    }
}
