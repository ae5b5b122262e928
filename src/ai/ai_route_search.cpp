/*
 * A* search over the road network, with junctions as nodes and roads as edges. The start and the
 * goal join the graph as nodes -1 and -2, linked to the junctions at the ends of their roads.
 * FindRoute prepares these links, and Run expands the cheapest open node until the goal is popped;
 * FindReach shares Run but stops at a junction far enough from the start. The result is read by
 * following parents from the last popped node, before the context is reset. Run does not tidy up
 * after an earlier search, so ReleaseResult has to come before the next one.
 */
#include "ai/ai_route_search.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Added to the weighted distance when a forward-only start may still leave against its direction.
constexpr int32_t kRouteTurnAroundCost = 250;
// Both limits end the search as failed. This one counts the nodes expanded in one search, the next
// one the updates within one Propagate call.
constexpr int32_t kRouteExpansionLimit = 1000000;
constexpr int32_t kRoutePropagationLimit = 1000001;
// A fresh tag per search makes the index entries of earlier searches stale without clearing the
// table.
uint32_t gRouteSearchTagCounter = 0;

// Keeps the INT32_MAX estimate of an unknown junction from wrapping: adding 50 leaves it at
// INT32_MAX, behind smaller costs.
int32_t RouteSaturatingAdd(int32_t a, int32_t b)
{
    int64_t s = int64_t(a) + int64_t(b);
    return int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

int32_t RouteTruncate(float v)
{
    // NaN is the one value that differs from itself; it becomes 0.
    if (!(v == v))
        return 0;
    return int32_t(std::clamp<double>(v, INT32_MIN, INT32_MAX));
}

bool RouteRoadOpen(const AiRoad* road) { return SavedRoadDiscovery::IsRoadAccessible(road->id); }

} // namespace

void AiRouteNodePool::Init(int32_t searchNodeCount, int32_t routeNodeCount)
{
    searchNodes.Init(searchNodeCount);
    routeNodes.Init(routeNodeCount);
    initialised = 1;
}

void AiRouteSearchEnd::Set(const AiRoadPos& p, uint32_t side)
{
    position = p;
    arrivalSide = side;
    // The estimates measure straight lines from this point, so a new position has to come in
    // through Set to keep the two in step.
    point = p.GetLanePoint(-1);
}

void AiRouteSearchEnd::Clear() { *this = AiRouteSearchEnd{}; }

// ---- context life cycle ----

void AiRouteSearchContext::Init(AiRouteNodePool* pool)
{
    lastPopped_ = nullptr;
    resultHeld_ = false;
    pool_ = pool;
    Reset();
}

void AiRouteSearchContext::Reset()
{
    // Nodes are merely unlinked here; the open and closed lists below are what gives them back to
    // the pool.
    while (update_) {
        AiRouteSearchNode* n = update_;
        update_ = n->updateLink;
        n->updateLink = nullptr;
        n->inUpdateList = 0;
    }
    // The open nodes go back to the pool in the order the search would have taken them.
    OpenToList();
    listMode_ = false;
    openOrder_ = 0;
    for (AiRouteSearchNode** list : {&open_, &closed_}) {
        while (*list) {
            AiRouteSearchNode* n = *list;
            *list = n->listLink;
            if (pool_)
                pool_->searchNodes.Give(n);
        }
    }
    // A held result was popped but not closed, so it is in neither list and outlives the reset.
    // Its parents are closed nodes and do go back to the pool, so a route must be read before
    // resetting.
    if (!resultHeld_)
        lastPopped_ = nullptr;
}

void AiRouteSearchContext::ReleaseResult()
{
    // Reset's lists do not hold the result node, so it has to be given back here.
    if (resultHeld_ && lastPopped_ && pool_)
        pool_->searchNodes.Give(lastPopped_);
    resultHeld_ = false;
    lastPopped_ = nullptr;
    Reset();
}

bool AiRouteSearchContext::BindMap()
{
    map_ = gpAI ? &gpAI->roadMap : nullptr;
    if (!map_ || !pool_ || !pool_->initialised)
        return false;
    // Three slots for each id from -2 to the junction count. 10 junctions need (10 + 3) * 3 = 39,
    // and the highest slot used is (10 + 2) * 3 + 2 = 38.
    size_t need = (size_t(std::max(map_->JunctionCount(), 0)) + 3) * 3;
    if (index_.size() < need)
        index_.resize(need, nullptr);
    // Open nodes come from the pool, so its capacity bounds the heap and push_back need not
    // reallocate during a search.
    if (heap_.capacity() < size_t(pool_->searchNodes.Capacity()))
        heap_.reserve(size_t(pool_->searchNodes.Capacity()));
    tag_ = ++gRouteSearchTagCounter;
    // Zeroed nodes carry tag 0, so 0 must not become the current tag after the counter wraps.
    if (tag_ == 0)
        tag_ = ++gRouteSearchTagCounter;
    expanded_ = 0;
    return true;
}

// ---- the graph ----

int32_t AiRouteSearchContext::EdgeCount(const AiRouteSearchNode* node) const
{
    // An end has up to two edges, edge 0 to firstId and edge 1 to secondId; an id of 0 leads
    // nowhere.
    if (node->nodeId == -1 || node->nodeId == -2) {
        const AiRouteSearchEnd& e = node->nodeId == -1 ? start : goal;
        return e.secondId ? 2 : e.firstId ? 1 : 0;
    }
    const AiJunction* j = map_ ? map_->GetJunction(uint64_t(std::max(node->nodeId, 0))) : nullptr;
    if (!j)
        return 0;
    // An end attached through an extra edge adds one past the junction's own roads. With 4 roads
    // and both ends attached here there are 6 edges, 0 to 5.
    int32_t count = j->edgeCount;
    for (const AiRouteSearchEnd* e : {&start, &goal}) {
        if (e->extraFirst && e->firstId == node->nodeId)
            ++count;
        if (e->extraSecond && e->secondId == node->nodeId)
            ++count;
    }
    return count;
}

int32_t AiRouteSearchContext::Neighbour(const AiRouteSearchNode* node, int32_t edge) const
{
    if (node->nodeId == -1 || node->nodeId == -2) {
        const AiRouteSearchEnd& e = node->nodeId == -1 ? start : goal;
        return edge == 0 ? e.firstId : edge == 1 ? e.secondId : 0;
    }
    // The ends are asked before the junction's own roads, so that the road carrying the start or
    // the goal leads to that end and not on to the junction beyond it.
    if (start.IsPair(node->nodeId, edge))
        return -1;
    if (goal.IsPair(node->nodeId, edge))
        return -2;
    const AiJunction* j = map_ ? map_->GetJunction(uint64_t(std::max(node->nodeId, 0))) : nullptr;
    const AiRoad* road = j ? j->ClampedRoad(edge) : nullptr;
    if (!road)
        return 0;
    if (road->start == j)
        return road->end ? int32_t(road->end->id) : 0;
    if (road->end == j)
        return road->start ? int32_t(road->start->id) : 0;
    return 0;
}

// Works out on which side of a divided junction (kind 2) the edge arrives or leaves, and returns
// false if the node cannot take it from the side it arrived on. The computed sides are 1 and 2,
// while 0 means none is known. If neither junction is divided, the node's side is passed on.
bool AiRouteSearchContext::DividedJunctionSide(const AiRouteSearchNode* node, int32_t edge, int32_t neighbourId,
                                               uint32_t* side) const
{
    const AiJunction* q = node->nodeId > 0 ? map_->GetJunction(uint64_t(node->nodeId)) : nullptr;
    const AiJunction* n = neighbourId > 0 ? map_->GetJunction(uint64_t(neighbourId)) : nullptr;
    const bool qDivided = q && q->kind == 2, nDivided = n && n->kind == 2;
    *side = node->arrivalSide;
    if (!qDivided && !nDivided)
        return true;
    AiRoad* road;
    if (node->nodeId == -1)
        road = start.position.road;
    else if (node->nodeId == -2)
        road = goal.position.road;
    else if (start.IsPair(node->nodeId, edge))
        road = start.position.road;
    else if (goal.IsPair(node->nodeId, edge))
        road = goal.position.road;
    else
        road = q ? q->ClampedRoad(edge) : nullptr;
    // A road between two divided junctions leaves the side unchanged.
    if (!road || (road->start && road->start->kind == 2 && road->end && road->end->kind == 2))
        return true;
    // d is the divided junction and p the place where the road meets it: the end of the drive when
    // arriving, its beginning when leaving.
    const AiJunction* d = nDivided ? n : q;
    AiRoadPos p;
    if (d == n)
        p.SetAtRoadEnd(road, road->end == n);
    else
        p.SetAtRoadStart(road, road->start == q);
    AiVec4 lane = p.GetLanePoint(0);
    int32_t b = d->IsRightOfDivider(lane.x, lane.z) ? 1 : 0;
    // The first road of d that links two divided junctions settles how the sides are numbered. If
    // it ends at d they are swapped, so right of the divider becomes 1 instead of 2.
    for (int32_t i = 0; i < d->edgeCount; ++i) {
        const AiRoad* r = d->ClampedRoad(i);
        if (r && r->start && r->start->kind == 2 && r->end && r->end->kind == 2) {
            if (r->end == d)
                b = 1 - b;
            break;
        }
    }
    const uint32_t computed = b ? 2u : 1u;
    *side = computed;
    // Leaving a divided junction for an ordinary one needs the same side or no known side;
    // arriving at one just records the side.
    if (qDivided && !nDivided)
        return node->arrivalSide == 0 || node->arrivalSide == computed;
    return true;
}

int32_t AiRouteSearchContext::TurnCost(const AiRouteSearchNode* node, int32_t outIndex) const
{
    // The road driven in is known through the parent, so the seed and nodes that are not junctions
    // have no turn cost.
    const AiRouteSearchNode* parent = node->parent;
    if (!parent || parent->nodeId == 0 || node->nodeId <= 0)
        return 0;
    const AiJunction* j = map_->GetJunction(uint64_t(node->nodeId));
    if (!j)
        return 0;
    int32_t in = -1;
    if (parent->nodeId == -1 || parent->nodeId == -2) {
        const AiRouteSearchEnd& e = parent->nodeId == -1 ? start : goal;
        bool first = e.firstId == node->nodeId, second = e.secondId == node->nodeId;
        // Both edges of a loop road lead to this junction; the edge taken then decides which of
        // the road's two entries was used.
        if (first && (!second || node->edgeIndex == 0))
            in = e.roadIndexFirst;
        else if (second)
            in = e.roadIndexSecond;
    } else if (const AiJunction* pj = map_->GetJunction(uint64_t(parent->nodeId))) {
        in = j->GetRoadIndex(pj->ClampedRoad(node->edgeIndex));
    }
    if (in < 0)
        return 0;
    // Opposite headings mean straight on and cost 0, equal headings mean turning back and cost
    // 100. Differences of 90 and of 270 both give 90 / 180 * 100 = 50, so headings need no
    // wrapping first.
    float hIn = j->GetRoadHeading(in), hOut = j->GetRoadHeading(outIndex);
    return int32_t(std::fabs(std::fabs(hIn - hOut) - 180.0f) / 180.0f * 100.0f);
}

int32_t AiRouteSearchContext::EdgeCost(const AiRouteSearchNode* node, int32_t edge, int32_t neighbourId,
                                       uint32_t* arrivalSide) const
{
    // A result of -1 means the edge cannot be driven. arrivalSide is written as soon as the side
    // check passes, even if a later test refuses the edge.
    uint32_t side = 0;
    if (!map_ || !DividedJunctionSide(node, edge, neighbourId, &side))
        return -1;
    *arrivalSide = side;
    // Leaving an end uses the costs prepared for it, without a turn cost.
    if (node->nodeId == -1 || node->nodeId == -2) {
        const AiRouteSearchEnd& e = node->nodeId == -1 ? start : goal;
        return edge == 0 ? e.costToFirst : edge == 1 ? e.costToSecond : -1;
    }
    int32_t cost;
    if (neighbourId == -1 || neighbourId == -2) {
        // An end is entered along the edge that stands for its road; the cost covers the part of
        // the road up to the position.
        const AiRouteSearchEnd& e = neighbourId == -1 ? start : goal;
        if (e.firstId == node->nodeId && e.roadIndexFirst == edge)
            cost = e.costFromFirst;
        else if (e.secondId == node->nodeId && e.roadIndexSecond == edge)
            cost = e.costFromSecond;
        else
            return -1;
    } else {
        const AiJunction* j = map_->GetJunction(uint64_t(std::max(node->nodeId, 0)));
        const AiJunction* n = map_->GetJunction(uint64_t(std::max(neighbourId, 0)));
        const AiRoad* road = j ? j->ClampedRoad(edge) : nullptr;
        if (!road || !n)
            return -1;
        // This covers roads between junctions; FindRoute has already tested the roads of the two
        // ends.
        if (!ignoreClosed && !RouteRoadOpen(road))
            return -1;
        AiVec4 arrival;
        int32_t lanes;
        // The direction driven picks both the knot where the road meets the neighbour and the
        // lanes that count.
        if (road->start == n && road->end == j) {
            arrival = road->FirstKnot();
            lanes = road->backwardLanes;
        } else if (road->end == n && road->start == j) {
            arrival = road->LastKnot();
            lanes = road->forwardLanes;
        } else {
            return -1;
        }
        if (lanes == 0 && !ignoreOneWay)
            return -1;
        int64_t approach = road->detail ? RouteTruncate(AiDistance3(arrival, n->Centre())) : 0;
        // costByte makes a road dearer: approach 10 and length 190 with costByte 128 give 200 *
        // (256 + 64) / 256 = 250. The product is formed in 64 bits so that it cannot wrap before
        // the clamp.
        cost = int32_t(std::min<int64_t>((approach + road->length) * (256 + (road->costByte >> 1)) / 256, INT32_MAX));
    }
    // An end's forbidden cost of -1 must be caught before a turn cost could lift it to a valid
    // value.
    if (cost < 0)
        return -1;
    return RouteSaturatingAdd(cost, TurnCost(node, edge));
}

// ---- the ends ----

void AiRouteSearchContext::BuildEnd(AiRouteSearchEnd& e, bool isStart)
{
    AiRoad* road = e.position.road;
    const AiRoadPath* path = AiGetRoadPath(road);
    const float total = path ? path->totalLength : float(road->length);
    const float ahead = AiRoadPath::DistanceAlong(path, false, e.position);
    // The float counterpart of the weight in EdgeCost: costByte 255 gives 1.5.
    const float w = 1.0f + float(road->costByte) / 510.0f;
    const int32_t h = RouteTruncate(ahead * w);
    int32_t l = RouteTruncate(total * w - ahead * w);
    // On a 400 m road with 150 m ahead and costByte 0, h is 150 and l is 250. Under forward only,
    // the start's l becomes 500 if it may turn around and -1 if not.
    if (isStart && forwardOnly)
        l = allowTurnAround ? RouteTruncate(total * w - ahead * w + kRouteTurnAroundCost) : -1;
    const bool forward = e.position.forward != 0;
    const AiJunction* aheadJunction = forward ? road->end : road->start;
    const AiJunction* behindJunction = forward ? road->start : road->end;
    e.extraFirst = e.extraSecond = 0;
    e.costToFirst = h;
    e.costToSecond = l;
    e.costFromFirst = h;
    e.costFromSecond = l;
    if (aheadJunction && aheadJunction == behindJunction) {
        // On a loop road both edges lead to one junction and differ by the road's first and second
        // entry there. Returning here leaves both ways open whatever the lanes.
        e.firstId = e.secondId = int32_t(aheadJunction->id);
        e.roadIndexFirst = aheadJunction->GetRoadIndexNth(road, 0);
        e.roadIndexSecond = aheadJunction->GetRoadIndexNth(road, 1);
        return;
    }
    if (!ignoreOneWay) {
        const int32_t towardsEnd = road->GetEndLanes(forward);
        const int32_t towardsStart = road->GetEndLanes(!forward);
        // Without lanes in the direction of travel, the position can neither be left ahead nor
        // reached from behind.
        if (towardsEnd == 0)
            e.costToFirst = e.costFromSecond = -1;
        if (towardsStart == 0)
            e.costToSecond = e.costFromFirst = -1;
    }
    if (aheadJunction && behindJunction) {
        e.firstId = int32_t(aheadJunction->id);
        e.roadIndexFirst = aheadJunction->GetRoadIndex(road);
        e.secondId = int32_t(behindJunction->id);
        e.roadIndexSecond = behindJunction->GetRoadIndex(road);
    } else if (aheadJunction || behindJunction) {
        const AiJunction* only = aheadJunction ? aheadJunction : behindJunction;
        // A single junction goes into the first slot, so if it lies behind, the costs of the
        // second slot move with it.
        if (!aheadJunction) {
            e.costToFirst = e.costToSecond;
            e.costFromFirst = e.costFromSecond;
        }
        e.firstId = int32_t(only->id);
        e.extraFirst = 1;
        // One past the junction's own roads, the edge that EdgeCount adds for extraFirst.
        e.roadIndexFirst = only->edgeCount;
        e.secondId = 0;
        e.roadIndexSecond = 0;
        e.costToSecond = e.costFromSecond = -1;
    } else {
        e.firstId = e.secondId = 0;
        e.costToFirst = e.costToSecond = e.costFromFirst = e.costFromSecond = -1;
    }
}

void AiRouteSearchContext::BuildSameRoadEnds()
{
    AiRoad* road = start.position.road;
    // Both ends must face the same way before they can be ordered as rear and front.
    if (goal.position.forward != start.position.forward)
        goal.position.Reverse();
    const bool startIsRear = start.position.IsBehind(goal.position);
    AiRouteSearchEnd& rear = startIsRear ? start : goal;
    AiRouteSearchEnd& front = startIsRear ? goal : start;
    const AiRoadPath* path = AiGetRoadPath(road);
    const float total = path ? path->totalLength : float(road->length);
    const float w = 1.0f + float(road->costByte) / 510.0f;
    // Splits the weighted road into g before the rear end, m beyond the front end and the gap
    // between them. On 500 m with costByte 0, a rear at 100 and a front at 350 give g 100, m 150
    // and gap 250.
    const float g = (total - AiRoadPath::DistanceAlong(path, false, rear.position)) * w;
    const float m = AiRoadPath::DistanceAlong(path, false, front.position) * w;
    const int32_t gap = RouteTruncate(total * w - m - g);
    const int32_t l = RouteTruncate(g);
    const int32_t t = RouteTruncate(m);
    int32_t u = l;
    // Under forward only, the start moving against its direction turns around first.
    int32_t backGap = gap;
    // A start in the rear pays on u, a start in front on backGap: a gap of 250 becomes 500, or -1
    // when turning around is not allowed.
    if (forwardOnly) {
        int32_t turned = allowTurnAround ? RouteTruncate(g + kRouteTurnAroundCost) : -1;
        if (startIsRear)
            u = turned;
        else
            backGap = allowTurnAround ? RouteSaturatingAdd(gap, kRouteTurnAroundCost) : -1;
    }
    const bool forward = start.position.forward != 0;
    const AiJunction* behindJunction = forward ? road->start : road->end;
    const AiJunction* aheadJunction = forward ? road->end : road->start;
    const bool loop = behindJunction && behindJunction == aheadJunction;

    // The first edge of each end leads straight to the other end and the second to the junction on
    // its own side, so a way round over other roads competes with the direct one.
    rear.firstId = startIsRear ? -2 : -1;
    front.firstId = startIsRear ? -1 : -2;
    rear.extraFirst = front.extraFirst = 0;
    rear.roadIndexFirst = front.roadIndexFirst = 0;
    rear.extraSecond = front.extraSecond = 0;
    rear.secondId = behindJunction ? int32_t(behindJunction->id) : 0;
    front.secondId = aheadJunction ? int32_t(aheadJunction->id) : 0;
    if (behindJunction)
        rear.roadIndexSecond = aheadJunction ? behindJunction->GetRoadIndexNth(road, 0) : behindJunction->edgeCount;
    if (!aheadJunction && behindJunction)
        rear.extraSecond = 1;
    if (aheadJunction) {
        // With no junction behind, the road is attached as an extra edge. A loop takes the road's
        // second entry here because the rear end uses the first.
        front.roadIndexSecond = !behindJunction ? aheadJunction->edgeCount
                                : loop          ? aheadJunction->GetRoadIndexNth(road, 1)
                                                : aheadJunction->GetRoadIndex(road);
        if (!behindJunction)
            front.extraSecond = 1;
    }
    // gap is the cost from rear to front, backGap the cost from front to rear.
    rear.costToFirst = gap;
    front.costFromFirst = gap;
    front.costToFirst = backGap;
    rear.costFromFirst = backGap;
    rear.costToSecond = u;
    rear.costFromSecond = l;
    front.costToSecond = t;
    front.costFromSecond = t;
    if (!ignoreOneWay && !loop) {
        // Without lanes in the direction of travel, coming in from behind, crossing from rear to
        // front and leaving ahead are ruled out; the test below does the same for the other
        // direction.
        if (road->GetEndLanes(forward) == 0)
            rear.costFromSecond = front.costToSecond = rear.costToFirst = front.costFromFirst = -1;
        if (road->GetEndLanes(!forward) == 0)
            rear.costToSecond = front.costToFirst = rear.costFromFirst = front.costFromSecond = -1;
    }
}

bool AiRouteSearchContext::PrepareEnds()
{
    if (!BindMap() || !start.position.road || !goal.position.road)
        return false;
    // Ends on one road need a direct link between them, which BuildEnd does not make.
    if (start.position.road == goal.position.road) {
        BuildSameRoadEnds();
        return true;
    }
    BuildEnd(start, true);
    const uint8_t savedForwardOnly = forwardOnly, savedTurnAround = allowTurnAround;
    forwardOnly = allowTurnAround = 0;
    BuildEnd(goal, false);
    forwardOnly = savedForwardOnly;
    allowTurnAround = savedTurnAround;
    // Both ends would claim the same extra edge of this junction. With 4 roads the start keeps
    // edge 4 and the goal moves to 5.
    if (start.firstId == goal.firstId && start.extraFirst && goal.extraFirst &&
        start.roadIndexFirst == goal.roadIndexFirst)
        goal.roadIndexFirst = start.roadIndexFirst + 1;
    return true;
}

int32_t AiRouteSearchContext::FindRoute()
{
    if (!start.position.road || !goal.position.road)
        return 1;
    // EdgeCost does not ask whether the ends' own roads are open, so that is settled here.
    if (!ignoreClosed && (!RouteRoadOpen(start.position.road) || !RouteRoadOpen(goal.position.road)))
        return 1;
    if (!PrepareEnds())
        return 1;
    return Run(false, 0);
}

// ---- the search ----

AiRouteSearchNode*& AiRouteSearchContext::IndexSlot(int32_t id, uint32_t side) const
{
    // Adding 2 moves id -2 to the first row. Junction 7 with side 1 lands in slot 9 * 3 + 1 = 28.
    size_t slot = (size_t(id + 2) * 3) + std::min<uint32_t>(side, 2);
    return index_[slot];
}

AiRouteSearchNode* AiRouteSearchContext::Find(int32_t id, uint32_t side) const
{
    if (id < -2 || id > (map_ ? map_->JunctionCount() : 0))
        return nullptr;
    AiRouteSearchNode* n = IndexSlot(id, side);
    // Slots survive from earlier searches and Relax may change a node's side, so an entry counts
    // only if tag, id and side still match.
    if (!n || n->searchTag != tag_ || n->nodeId != id || n->arrivalSide != side)
        return nullptr;
    // The node being expanded is in neither state and is therefore not found.
    return n->state == kNodeOpen || n->state == kNodeClosed ? n : nullptr;
}

AiRouteSearchNode* AiRouteSearchContext::TakeNode()
{
    // The ring holds only zeroed nodes: it starts zeroed and zeroes each node given back.
    AiRouteSearchNode* n = pool_->searchNodes.Take();
    // Without the current tag, Find would dismiss the node as one from an earlier search.
    if (n)
        n->searchTag = tag_;
    return n;
}

namespace {

// The open order: lower f first, and of equal f the later entry.
template <class Entry>
bool RouteEntryBefore(const Entry& a, const Entry& b)
{
    return a.f < b.f || (a.f == b.f && a.order > b.order);
}

} // namespace

void AiRouteSearchContext::SiftUp(int32_t index)
{
    // The entry is held aside while worse parents move down into the gap. Each move updates
    // heapIndex, which ReinsertOpen relies on to find its entry.
    const OpenEntry entry = heap_[size_t(index)];
    while (index > 0) {
        const int32_t up = (index - 1) / 2;
        if (!RouteEntryBefore(entry, heap_[size_t(up)]))
            break;
        heap_[size_t(index)] = heap_[size_t(up)];
        heap_[size_t(index)].node->heapIndex = index;
        index = up;
    }
    heap_[size_t(index)] = entry;
    entry.node->heapIndex = index;
}

void AiRouteSearchContext::SiftDown(int32_t index)
{
    const int32_t count = int32_t(heap_.size());
    const OpenEntry entry = heap_[size_t(index)];
    for (;;) {
        int32_t child = 2 * index + 1;
        if (child >= count)
            break;
        // The better of the two children has to move up, or it would end up below a worse one.
        if (child + 1 < count && RouteEntryBefore(heap_[size_t(child + 1)], heap_[size_t(child)]))
            ++child;
        if (!RouteEntryBefore(heap_[size_t(child)], entry))
            break;
        heap_[size_t(index)] = heap_[size_t(child)];
        heap_[size_t(index)].node->heapIndex = index;
        index = child;
    }
    heap_[size_t(index)] = entry;
    entry.node->heapIndex = index;
}

// Lays the heap out as the sorted list it stands for and carries on with the list.
void AiRouteSearchContext::OpenToList()
{
    if (listMode_)
        return;
    // Sorting by the heap's own order lets PopOpen carry on with the same sequence. List mode then
    // lasts until Reset.
    std::sort(heap_.begin(), heap_.end(), RouteEntryBefore<OpenEntry>);
    AiRouteSearchNode** link = &open_;
    for (const OpenEntry& e : heap_) {
        e.node->heapIndex = -1;
        *link = e.node;
        link = &e.node->listLink;
    }
    *link = nullptr;
    heap_.clear();
    listMode_ = true;
}

AiRouteSearchNode* AiRouteSearchContext::PopOpen()
{
    AiRouteSearchNode* q;
    if (listMode_) {
        q = open_;
        if (q)
            open_ = q->listLink;
    } else {
        if (heap_.empty())
            return nullptr;
        q = heap_.front().node;
        const OpenEntry last = heap_.back();
        heap_.pop_back();
        // If the last entry was q itself, the heap is now empty and has no front to refill.
        if (last.node != q) {
            heap_.front() = last;
            SiftDown(0);
        }
        q->heapIndex = -1;
    }
    if (q)
        q->listLink = nullptr;
    return q;
}

// An open node reached again moves ahead of its equals (its f is the same or lower).
void AiRouteSearchContext::ReinsertOpen(AiRouteSearchNode* node)
{
    if (listMode_) {
        UnlinkOpen(node);
        InsertOpen(node);
        return;
    }
    // The newer order wins ties and f has not risen, so the entry can only move towards the top
    // and SiftUp is enough.
    node->openOrder = ++openOrder_;
    heap_[size_t(node->heapIndex)].f = node->f;
    heap_[size_t(node->heapIndex)].order = node->openOrder;
    SiftUp(node->heapIndex);
}

void AiRouteSearchContext::InsertOpen(AiRouteSearchNode* node)
{
    node->state = kNodeOpen;
    if (!listMode_) {
        node->openOrder = ++openOrder_;
        heap_.push_back({node->f, node->openOrder, node});
        SiftUp(int32_t(heap_.size()) - 1);
        return;
    }
    AiRouteSearchNode** link = &open_;
    // Stopping at the first f that is not lower puts the node ahead of its equals, as in the heap.
    while (*link && (*link)->f < node->f)
        link = &(*link)->listLink;
    node->listLink = *link;
    *link = node;
}

void AiRouteSearchContext::UnlinkOpen(AiRouteSearchNode* node)
{
    // Walking the links instead of the nodes lets the head be removed like any other entry.
    for (AiRouteSearchNode** link = &open_; *link; link = &(*link)->listLink) {
        if (*link == node) {
            *link = node->listLink;
            node->listLink = nullptr;
            return;
        }
    }
}

int32_t AiRouteSearchContext::Heuristic(int32_t id, bool reach, int32_t radius) const
{
    // For reach, the estimate is the straight distance still missing to the radius: radius 500 and
    // a junction 180 from the start give 320.
    if (reach) {
        if (id == -1)
            return radius;
        const AiJunction* j = map_->GetJunction(uint64_t(std::max(id, 0)));
        if (!j)
            return INT32_MAX;
        return std::max(0, RouteTruncate(float(radius) - AiDistance3(j->Centre(), start.point)));
    }
    if (id == -2)
        return 0;
    if (id == -1)
        return RouteTruncate(AiDistance3(start.point, goal.point));
    const AiJunction* j = map_->GetJunction(uint64_t(std::max(id, 0)));
    // An unknown junction gets the highest estimate and so sorts behind the others.
    return j ? RouteTruncate(AiDistance3(j->Centre(), goal.point)) : INT32_MAX;
}

// A child beyond the sixteenth is not recorded, so Relax does not reach it from this parent.
static void RouteAddChild(AiRouteSearchNode* parent, AiRouteSearchNode* child)
{
    if (parent->childCount < 16)
        parent->children[parent->childCount++] = child;
}

void AiRouteSearchContext::Relax(AiRouteSearchNode* x)
{
    for (int32_t c = 0; c < x->childCount; ++c) {
        AiRouteSearchNode* child = x->children[c];
        int32_t best = -1, bestEdge = 0;
        uint32_t bestSide = 0;
        const int32_t edges = EdgeCount(x);
        // Several roads may link the same two junctions, so the cheapest usable edge is looked for
        // again.
        for (int32_t k = 0; k < edges; ++k) {
            if (Neighbour(x, k) != child->nodeId)
                continue;
            uint32_t side = 0;
            int32_t cost = EdgeCost(x, k, child->nodeId, &side);
            if (cost >= 0 && (best < 0 || cost < best)) {
                best = cost;
                bestEdge = k;
                bestSide = side;
            }
        }
        if (best < 0)
            continue;
        int32_t g = RouteSaturatingAdd(x->g, best);
        // Going on only when the cost really drops is what lets the updates run out.
        if (g >= child->g)
            continue;
        // An open node's f changes where it stands: the heap can no longer say the list's order.
        if (child->state == kNodeOpen)
            OpenToList();
        child->arrivalSide = bestSide;
        child->edgeIndex = bestEdge;
        child->parent = x;
        child->g = g;
        child->f = RouteSaturatingAdd(g, child->h);
        // The flag keeps a node from being linked twice, which would break the chain.
        if (!child->inUpdateList) {
            child->inUpdateList = 1;
            child->updateLink = update_;
            update_ = child;
        }
    }
}

bool AiRouteSearchContext::Propagate(AiRouteSearchNode* node)
{
    // Hands a lowered cost on to the nodes reached from here, because closed nodes are not opened
    // again. The update list works as a stack, so the node linked last is relaxed first.
    Relax(node);
    for (int32_t i = 0; update_; ++i) {
        if (i >= kRoutePropagationLimit) {
            // The list is emptied so that no flags or links stay behind; false makes Run fail.
            while (update_) {
                AiRouteSearchNode* n = update_;
                update_ = n->updateLink;
                n->updateLink = nullptr;
                n->inUpdateList = 0;
            }
            return false;
        }
        AiRouteSearchNode* n = update_;
        update_ = n->updateLink;
        n->updateLink = nullptr;
        n->inUpdateList = 0;
        Relax(n);
    }
    return true;
}

void AiRouteSearchContext::CloseNode(AiRouteSearchNode* node)
{
    // listLink served the open list before, so the node must have left that list first.
    node->state = kNodeClosed;
    node->listLink = closed_;
    closed_ = node;
}

int32_t AiRouteSearchContext::Run(bool reach, int32_t radius)
{
    // Returns 3 when the target was popped, 2 when the pool has no node left and 1 otherwise. On
    // 3, lastPopped_ is the result.
    AiRouteSearchNode* seed = TakeNode();
    if (!seed)
        return 2;
    seed->nodeId = -1;
    seed->edgeIndex = -1;
    seed->arrivalSide = start.arrivalSide;
    seed->g = 0;
    seed->h = seed->f = reach ? radius : RouteTruncate(AiDistance3(start.point, goal.point));
    IndexSlot(-1, seed->arrivalSide) = seed;
    InsertOpen(seed);

    while (AiRouteSearchNode* q = PopOpen()) {
        q->state = kNodePopped;
        lastPopped_ = q;
        // The goal counts when it is popped, not when it is first seen, because a cheaper way to
        // it may still turn up while it is open.
        if (!reach && q->nodeId == -2) {
            resultHeld_ = true;
            return 3;
        }
        if (reach && q->nodeId > 0) {
            const AiJunction* j = map_->GetJunction(uint64_t(q->nodeId));
            // Measured in a straight line from the start, not along the roads driven.
            if (j && AiDistance3(j->Centre(), start.point) >= float(radius)) {
                resultHeld_ = true;
                return 3;
            }
        }
        const int32_t edges = EdgeCount(q);
        for (int32_t k = 0; k < edges; ++k) {
            const int32_t n = Neighbour(q, k);
            // 0 means no neighbour, and the range test keeps IndexSlot inside the table.
            if (n == 0 || n < -2 || n > map_->JunctionCount())
                continue;
            uint32_t side = 0;
            const int32_t cost = EdgeCost(q, k, n, &side);
            if (cost < 0)
                continue;
            const int32_t g = RouteSaturatingAdd(q->g, cost);
            if (AiRouteSearchNode* x = Find(n, side)) {
                // Recorded even when this way is no cheaper, so that a later drop in q's cost can
                // still be passed on to x.
                RouteAddChild(q, x);
                const bool improved = g < x->g;
                if (improved) {
                    x->arrivalSide = side;
                    x->f = RouteSaturatingAdd(g, x->h);
                    x->edgeIndex = k;
                    x->parent = q;
                    x->g = g;
                }
                // An open node is reinserted even with an unchanged f, which moves it ahead of its
                // equals. A closed node stays closed and passes an improvement on through
                // Propagate.
                if (x->state == kNodeOpen) {
                    ReinsertOpen(x);
                } else if (improved && !Propagate(x)) {
                    CloseNode(q);
                    return 1;
                }
                continue;
            }
            AiRouteSearchNode* x = TakeNode();
            if (!x) {
                CloseNode(q); // the context keeps every node of a failed search until its reset
                return 2;
            }
            x->nodeId = n;
            x->arrivalSide = side;
            x->edgeIndex = k;
            x->parent = q;
            x->g = g;
            x->h = Heuristic(n, reach, radius);
            x->f = RouteSaturatingAdd(g, x->h);
            // The slot depends on the side too, so a junction reached on another side becomes a
            // node of its own.
            IndexSlot(n, side) = x;
            InsertOpen(x);
            RouteAddChild(q, x);
        }
        CloseNode(q);
        if (++expanded_ > kRouteExpansionLimit)
            return 1;
    }
    return 1;
}

// ---- reach ----

void AiReachSearchContext::PrepareReach(int32_t radius)
{
    reachRadius = radius;
    // Drops any goal left from before, since a reach search has a radius instead of a goal.
    goal.Clear();
}

int32_t AiReachSearchContext::FindReach()
{
    AiRoad* road = start.position.road;
    if (!road || !BindMap())
        return 1;
    const AiRoadPath* path = AiGetRoadPath(road);
    const float total = path ? path->totalLength : float(road->length);
    const float ahead = AiRoadPath::DistanceAlong(path, false, start.position);
    const bool forward = start.position.forward != 0;
    const AiJunction* aheadJunction = forward ? road->end : road->start;
    const AiJunction* behindJunction = forward ? road->start : road->end;
    // Plain distances without the road's weight: 300 m with 120 m ahead gives 120 and 180. -1
    // shuts a direction that is not allowed.
    const int32_t toAhead = allowAhead ? RouteTruncate(ahead) : -1;
    const int32_t toBehind = allowBehind ? RouteTruncate(total - ahead) : -1;
    AiRouteSearchEnd& e = start;
    e.extraFirst = e.extraSecond = 0;
    // The start can be left but not entered again.
    e.costFromFirst = e.costFromSecond = -1;
    e.costToFirst = toAhead;
    e.costToSecond = toBehind;
    if (aheadJunction && aheadJunction == behindJunction) {
        e.firstId = e.secondId = int32_t(aheadJunction->id);
        e.roadIndexFirst = aheadJunction->GetRoadIndexNth(road, 0);
        e.roadIndexSecond = aheadJunction->GetRoadIndexNth(road, 1);
    } else if (aheadJunction && behindJunction) {
        e.firstId = int32_t(aheadJunction->id);
        e.roadIndexFirst = aheadJunction->GetRoadIndex(road);
        e.secondId = int32_t(behindJunction->id);
        e.roadIndexSecond = behindJunction->GetRoadIndex(road);
    } else if (aheadJunction || behindJunction) {
        const AiJunction* only = aheadJunction ? aheadJunction : behindJunction;
        e.firstId = int32_t(only->id);
        e.extraFirst = 1;
        e.roadIndexFirst = only->edgeCount;
        // The single junction takes the first slot on whichever side it lies, so the cost has to
        // be picked to match.
        e.costToFirst = aheadJunction ? toAhead : toBehind;
        e.secondId = 0;
        e.costToSecond = -1;
    } else {
        e.firstId = e.secondId = 0;
    }
    // With both ids 0, the goal is linked to no junction and the radius decides when Run stops.
    goal.firstId = goal.secondId = 0;
    goal.roadIndexFirst = goal.roadIndexSecond = 0;
    goal.extraFirst = goal.extraSecond = 0;
    return Run(true, reachRadius);
}
