// The chase controller: a route to the target car, or to where a car was last seen.
#include "ai/ai_veh_ctrl_chase.h"

#include "ai/ai_config.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_route_request.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"

#include <algorithm>

namespace {

// The object's road position from its location; outside the network the nearest road
// position, only when `keep` has no road yet. False (position unchanged) when none.
bool ChaseLocate(const GameObject& object, AiRoadPos& position)
{
    AiRoadPos p;
    const int32_t kind = AiRoadPosOfLocation(object, &p);
    if (kind == kGameLocationRoad || kind == kGameLocationJunction) {
        if (!p.road)
            return false;
        position = p;
        return true;
    }
    // A car that has left the network keeps its last road position; the nearest-road search is for
    // one that has none yet.
    if (position.road)
        return false;
    AiRoadMap* map = AiLoadedRoadMap();
    AiRoad* road = map ? map->FindNearestRoad(object.GetPosition(), true) : nullptr;
    AiFrame frame;
    if (!road || !road->detail || !AiProjectOntoRoadDirect(object.GetMatrix(), &p, &frame, false, road))
        return false;
    position = p;
    return true;
}

} // namespace

AiVehCtrlChase::AiVehCtrlChase() = default;
AiVehCtrlChase::~AiVehCtrlChase() = default;

void AiVehCtrlChase::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    route = std::make_unique<AiRouteRequest>();
    Start(kStateIdle);
}

// The request is freed whatever `full` says, and both ways of planning need it, so no route is
// planned again until Attach makes a new one. The node pointers lead into the request's spans and
// have to go with it.
void AiVehCtrlChase::Reset(bool full)
{
    if (full && route)
        route->Clear();
    route.reset();
    currentNode = nextNode = nullptr;
    nodeCount = 0;
    current = next = AiRouteSpanPair{};
    target = beacon = nullptr;
    targetPos = searchStart = ownPos = AiRoadPos::Empty();
    ClearRoute();
}

void AiVehCtrlChase::Detach()
{
    if (route)
        route->Clear();
    route.reset();
    Reset(true);
}

void AiVehCtrlChase::SetTarget(CarState* car)
{
    target = car;
    beacon = nullptr;
    searchStart = AiRoadPos::Empty();
    // Emptied before locating, since ChaseLocate falls back to the nearest road only for a
    // position without one. The previous target's road would otherwise survive when the new car is
    // off the network.
    targetPos = AiRoadPos::Empty();
    if (car)
        ChaseLocate(*car, targetPos);
    RequestState(kStateTarget);
}

void AiVehCtrlChase::SetBeacon(CarState* car)
{
    beacon = car;
    searchStart = AiRoadPos::Empty();
    if (car)
        ChaseLocate(*car, searchStart);
    RequestState(kStateBeacon);
}

bool AiVehCtrlChase::IsOnTargetRoad(const AiRoadPos& position) const
{
    return !targetPos.road || position.road == targetPos.road;
}

void AiVehCtrlChase::Update(float, float now)
{
    if (!owner)
        return;
    // A car with no current span does not wait for its turn but plans at once; one that has a span
    // keeps it until the turn comes round.
    const bool turn = gpAI && gpAI->pool.chaseTurn == owner->carStateSlot;
    if (!turn && current.from.road)
        return;
    if (owner->carState)
        ChaseLocate(*owner->carState, ownPos);
    if (!ownPos.road)
        return;
    if (target) {
        // A failed lookup leaves the previous position in place, so the chase goes on towards the
        // road where the target was last located.
        ChaseLocate(*target, targetPos);
    } else if (beacon && !beacon->lastSeenPosition.road) {
        // Filled in only while the car has no last seen position, so one already recorded is not
        // overwritten.
        beacon->lastSeenPosition = searchStart;
        beacon->lastSeenTime = now;
    }
    Dispatch(kFsmUpdate);
}

// Entering a state plans in the same way as an update does. The event counts as handled even when
// a missing position or car prevents planning.
bool AiVehCtrlChase::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (event != kFsmEnter && event != kFsmUpdate)
        return false;
    if (inState == kStateTarget) {
        if (target && targetPos.road)
            PlanTowardsTarget();
        return true;
    }
    if (inState == kStateBeacon) {
        if (beacon && searchStart.road && ownPos.road && route) {
            route->SetStart(ownPos, 0);
            route->SetGoal(searchStart);
            route->Search(false);
            // Set before the spans are taken, because that step ends in SyncRoute, which reads the
            // count through GetSpanCount.
            nodeCount = route->spanCount;
            TakeSpansFromResult();
        }
        return true;
    }
    return inState == kStateIdle;
}

// Plans in one of two ways. A bot on the target's road, or police there while collisions are
// enabled, gets a single span built by hand; the other cases search a route to the target's road.
void AiVehCtrlChase::PlanTowardsTarget()
{
    if (!owner || !route || !ownPos.road)
        return;
    const bool bot = owner->kind == AiVehicle::kKindBot;
    const bool sameRoad = ownPos.road == targetPos.road;
    const bool policeDirect = owner->kind == AiVehicle::kKindCop && gAiConfig.CanCollide && sameRoad;
    if (policeDirect || (bot && sameRoad)) {
        bool forward = targetPos.forward != 0;
        if (policeDirect) {
            // Both positions are turned to the road's forward direction before they are compared,
            // so the answer does not depend on which way either car faces. A bot skips this and
            // takes the target's direction of travel.
            AiRoadPos a = ownPos.TurnedTo(true), b = targetPos.TurnedTo(true);
            forward = AiRoadPos::CompareAlongRoad(&a, &b, true);
        }
        ownPos = ownPos.TurnedTo(forward);
        current.from = ownPos;
        // The span runs to the end of the road, not to the target's position, so it need not be
        // rebuilt for small movements of the target.
        current.to.SetAtRoadEnd(ownPos.road, forward);
        AiPullBackAtDeadEnd(current.from, current.to);
        next = AiRouteSpanPair{};
        route->Clear();
        // Clearing the request drops the spans these pointed into. A count of 1 with null nodes is
        // the mark of a hand-built plan, which GetSpan answers from `current`.
        currentNode = nextNode = nullptr;
        nodeCount = 1;
        SyncRoute();
        return;
    }
    // A bot aims for the beginning of the target's road, in the target's direction; the others aim
    // for its far end, so that their route covers the road itself.
    AiRoadPos goal;
    if (bot)
        goal.SetAtRoadStart(targetPos.road, targetPos.forward != 0);
    else
        goal.SetAtRoadEnd(targetPos.road, targetPos.forward != 0);
    AiRoadPos goalFrom;
    goalFrom.SetAtRoadStart(targetPos.road, targetPos.forward != 0);
    AiPullBackAtDeadEnd(goalFrom, goal);
    route->SetStart(ownPos, 0);
    route->SetGoal(goal);
    // Zero, which respects one-way roads, needs both a bot and a personality that respects them.
    // Police and other bots get 1.
    route->ignoreOneWay = bot && owner->driverProfile.personality.respect_way ? 0 : 1;
    route->Search(false);
    nodeCount = route->spanCount;
    // Writes the pulled-back goal into the last span before the spans are unpacked, so that the
    // plan ends exactly there.
    if (route->lastSpan)
        AiPackRoutePoint(goal, &route->lastSpan->end);
    TakeSpansFromResult();
}

// Caches the first two spans of the result as road positions and keeps pointers to their nodes.
// Without a found route all four are emptied. The caller sets nodeCount first.
void AiVehCtrlChase::TakeSpansFromResult()
{
    currentNode = nextNode = nullptr;
    current = next = AiRouteSpanPair{};
    if (route && route->status == AiRouteRequest::kStatusFound && route->firstSpan) {
        currentNode = route->firstSpan;
        nextNode = currentNode->next;
        current = {AiUnpackRoutePoint(currentNode->start), AiUnpackRoutePoint(currentNode->end)};
        if (nextNode)
            next = {AiUnpackRoutePoint(nextNode->start), AiUnpackRoutePoint(nextNode->end)};
    }
    SyncRoute();
}

bool AiVehCtrlChase::GetCurrentSpan(AiRoadPos& from, AiRoadPos& to) { return AiCopySpan(current, from, to); }

bool AiVehCtrlChase::GetNextSpan(AiRoadPos& from, AiRoadPos& to) { return AiCopySpan(next, from, to); }

void AiVehCtrlChase::GetSpan(int32_t k, AiRoadPos& from, AiRoadPos& to)
{
    // A plan without nodes can answer only for index 0; otherwise the outputs stay as the caller
    // passed them.
    if (nodeCount == 1 || !currentNode) {
        if (k == 0 && nodeCount > 0) {
            from = current.from;
            to = current.to;
        }
        return;
    }
    const AiRouteSpan* s = currentNode;
    // An index past the end is clamped: with three nodes, k = 5 follows two links and gives the
    // third span.
    for (int32_t i = std::clamp(k, 0, nodeCount - 1); i > 0 && s->next; --i)
        s = s->next;
    from = AiUnpackRoutePoint(s->start);
    to = AiUnpackRoutePoint(s->end);
}

// Moves the window on by one node without touching the request. The nodes already driven stay in
// its list, and GetSpan counts from currentNode.
void AiVehCtrlChase::PopSpan()
{
    if (nodeCount <= 0)
        return;
    --nodeCount;
    currentNode = nextNode;
    nextNode = currentNode ? currentNode->next : nullptr;
    current = next;
    next = nextNode ? AiRouteSpanPair{AiUnpackRoutePoint(nextNode->start), AiUnpackRoutePoint(nextNode->end)}
                    : AiRouteSpanPair{};
    SyncRoute();
}
