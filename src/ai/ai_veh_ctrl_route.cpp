// The ring of spans of traffic, patrolling police and bots, and their two ways of choosing the
// road after a junction.
#include "ai/ai_veh_ctrl_route.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/ai_random.h"
#include "ai/ai_road_map.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "player_data/saved_road_discovery.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>

namespace {

// The traffic zone of a segment: the zone the configuration forces on the sector under its
// first knot, else zone 0 (the converted segments carry no zone of their own).
int32_t RouteSegmentZone(const AiRoadSegment* segment)
{
    if (!segment)
        return 0;
    GridCell cell;
    const AiVec4 k = segment->Knot(0);
    if (StreamingManager::WorldToCell(Vec4{k.x, k.y, k.z, 1.0f}, &cell)) {
        // The configured count is capped by the table's size, and the zone found is clamped below,
        // so the result can index the zone table directly.
        for (int32_t i = 0; i < std::min(gAiConfig.hardcodedZoneCount, AiConfig::kHardcodedZoneCount); ++i) {
            const AiHardcodedZone& z = gAiConfig.hardcodedZones[i];
            if (z.areaX == cell.areaX && z.areaY == cell.areaZ && z.sectorX == cell.sectorX && z.sectorY == cell.sectorZ)
                return std::clamp(z.zone, 0, AiConfig::kZoneCount - 1);
        }
    }
    return 0;
}

// Returns 0 for a car the zone does not list. Entries with neither frequency nor id are skipped,
// so a car with id 0 does not match an unused one.
float RouteZoneFrequency(int32_t zone, int32_t carId)
{
    const AiTrafficZone& z = gAiConfig.zones[zone];
    for (const AiTrafficZone::Entry& e : z.entries)
        if ((e.frequency != 0.0f || e.database_id != 0) && e.database_id == carId)
            return e.frequency;
    return 0.0f;
}

// The span over the road from the junction to its far end, travelling away from the junction.
AiRouteSpanPair RouteSpanFrom(AiRoad* road, const AiJunction* j)
{
    // A road that starts at the junction is driven forward, any other one backward, so the
    // junction must be one of the road's two ends.
    const bool forward = road->start == j;
    AiRouteSpanPair s;
    s.from.SetAtRoadStart(road, forward);
    s.to.SetAtRoadEnd(road, forward);
    return s;
}

int32_t RouteCarId(const AiVehicle* v)
{
    const CarState* car = v ? v->Car() : nullptr;
    return car ? car->carId : -1;
}

// The district of the world area under a junction; -1 off the grid.
int32_t RouteJunctionDistrict(const AiJunction* j)
{
    GridCell cell;
    const AiVec4 c = j->Centre();
    if (!StreamingManager::WorldToCell(Vec4{c.x, c.y, c.z, 1.0f}, &cell))
        return -1;
    return AiDistrictOfArea(cell.areaX, cell.areaZ);
}

AiJunction* RouteFarJunction(const AiRoad* road, const AiJunction* j) { return road->start == j ? road->end : road->start; }

bool RouteJoinsKind2(const AiRoad* road)
{
    return road && road->start && road->end && road->start->kind == 2 && road->end->kind == 2;
}

} // namespace

// Sizes the ring for the kind of vehicle and plans as far ahead as it can from the start position.
// Without a start road the ring stays empty.
void AiVehCtrlRoute::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    Reset(true);
    const int32_t size = vehicle.kind == AiVehicle::kKindTraffic ? kTrafficRingSize : kRingSize;
    ring.assign(size_t(size), AiRouteSpanPair{});
    spanCount = 0;
    ringHead = 0;
    // The tail is the slot before the current span and the head is the next slot to write. A tail
    // of size - 1 therefore puts the current span in slot 0.
    ringTail = size - 1;
    if (vehicle.startPosition.road) {
        AiRouteSpanPair first;
        first.from = vehicle.startPosition;
        first.to.SetAtRoadEnd(first.from.road, first.from.forward != 0);
        AiPullBackAtDeadEnd(first.from, first.to);
        WriteSpan(first.from, first.to);
        Refill();
    }
    SyncRoute();
}

// Empties the spans but keeps the ring's size, so it can be filled again at once.
void AiVehCtrlRoute::Reset(bool)
{
    spanCount = 0;
    ringHead = 0;
    ringTail = RingSize() - 1;
    for (AiRouteSpanPair& s : ring)
        s = AiRouteSpanPair{};
    ClearRoute();
}

void AiVehCtrlRoute::Detach()
{
    // With no slots left, WriteSpan and Refill do nothing until Attach sizes the ring again.
    ring.clear();
    spanCount = 0;
    ringHead = 0;
    ringTail = -1;
    ClearRoute();
}

// A span offered to a full ring is dropped; spans not yet driven are never overwritten.
void AiVehCtrlRoute::WriteSpan(const AiRoadPos& from, const AiRoadPos& to)
{
    if (ring.empty() || spanCount >= RingSize())
        return;
    ring[size_t(ringHead)] = AiRouteSpanPair{from, to};
    ++spanCount;
    ringHead = (ringHead + 1) % RingSize();
}

// Extends the plan span by span, each chosen from the end of the one before, until the ring is
// full or no road can be chosen.
void AiVehCtrlRoute::Refill()
{
    while (!ring.empty() && spanCount < RingSize()) {
        AiRoadPos end;
        // The slot of the last span: with 4 slots, tail 3 and two spans, (3 + 2) % 4 is slot 1. An
        // empty ring leaves `end` without a road, which ChooseNextSpan refuses, so the first span
        // has to be written by other means.
        if (spanCount > 0)
            end = ring[size_t((ringTail + spanCount) % RingSize())].to;
        AiRoadPos from, to;
        if (!ChooseNextSpan(end, from, to))
            break;
        WriteSpan(from, to);
    }
}

void AiVehCtrlRoute::GetSpan(int32_t k, AiRoadPos& from, AiRoadPos& to)
{
    if (k < 0 || k >= spanCount || ring.empty()) {
        from = to = AiRoadPos::Empty();
        return;
    }
    const AiRouteSpanPair& s = ring[size_t((ringTail + 1 + k) % RingSize())];
    from = s.from;
    to = s.to;
}

bool AiVehCtrlRoute::GetCurrentSpan(AiRoadPos& from, AiRoadPos& to)
{
    GetSpan(0, from, to);
    return spanCount > 0 && from.road && to.road;
}

bool AiVehCtrlRoute::GetNextSpan(AiRoadPos& from, AiRoadPos& to)
{
    GetSpan(1, from, to);
    return spanCount > 1 && from.road && to.road;
}

// Moving the tail on makes the second span the current one and frees a slot. Refill needs both the
// new tail and the new count to find the last span, so it comes after them.
void AiVehCtrlRoute::PopSpan()
{
    if (spanCount <= 0)
        return;
    --spanCount;
    ringTail = (ringTail + 1) % RingSize();
    Refill();
    SyncRoute();
}

// Keeps the current span, puts the asked road behind it and plans anew from there. The plan is
// left alone when no road at the junction has that id.
void AiVehCtrlRoute::TakeRoadAtJunction(int32_t roadId)
{
    AiRoadPos from, to;
    if (!GetCurrentSpan(from, to))
        return;
    const AiJunction* j = AiJunctionAhead(to);
    if (!j)
        return;
    for (int32_t i = 0; i < j->slotCount; ++i) {
        AiRoad* road = j->Roads()[i];
        if (!road || int32_t(road->id) != roadId)
            continue;
        const AiRouteSpanPair next = RouteSpanFrom(road, j);
        // Clears the whole ring; the current span survives because `from` and `to` are copies.
        Reset(true);
        WriteSpan(from, to);
        WriteSpan(next.from, next.to);
        Refill();
        SyncRoute();
        return;
    }
}

// Draws the next road at random among those the junction lets the car turn into, weighted by
// lanes, by how common this car is in the road's zone and by the zone's traffic density.
bool AiVehCtrlRoute::ChooseNextSpan(const AiRoadPos& end, AiRoadPos& from, AiRoadPos& to)
{
    from = to = AiRoadPos::Empty();
    const AiJunction* j = AiJunctionAhead(end);
    if (!end.road || !j)
        return false;
    const int32_t in = j->GetRoadIndex(end.road);
    struct Candidate {
        AiRoad* road;
        float lanes, frequency, density;
    };
    Candidate candidates[64];
    int32_t n = 0;
    const int32_t carId = RouteCarId(owner);
    for (int32_t i = 0; i < j->slotCount && n < 64; ++i) {
        AiRoad* road = j->Roads()[i];
        if (!road || road == end.road)
            continue;
        const bool leavesForward = road->start == j;
        // Counts the lanes leading away from the junction; a road whose lanes all come towards it
        // is no candidate.
        const int32_t lanes = leavesForward ? road->forwardLanes : road->backwardLanes;
        if (lanes <= 0 || !j->CanTurn(in, i))
            continue;
        // The segment next to the junction decides the zone of the whole road.
        const AiRoadSegment* seg = leavesForward ? road->FirstSegment() : road->LastSegment();
        const int32_t zone = RouteSegmentZone(seg);
        candidates[n++] = {road, float(lanes), RouteZoneFrequency(zone, carId),
                           gAiConfig.zones[zone].nb_traffic_per_lane_kilometer};
    }
    // When no turn is allowed, the opposite road is taken without checking lanes or turns, and as
    // the sole candidate its weights of 1 do not matter. Without such a road the plan ends here.
    if (n == 0) {
        const int32_t o = j->FindOppositeRoad(in, nullptr);
        AiRoad* road = o >= 0 ? j->Roads()[o] : nullptr;
        if (!road || road == end.road)
            return false;
        candidates[n++] = {road, 1.0f, 1.0f, 1.0f};
    }
    float frequencies = 0.0f, densities = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        frequencies += candidates[i].frequency;
        densities += candidates[i].density;
    }
    const bool police = owner && owner->behaviourType == AiVehicle::kBehaviourPolice;
    const bool forceDensity = gpAI && gpAI->pool.forceTrafficDensity;
    float weights[64];
    for (int32_t i = 0; i < n; ++i) {
        // Lanes 2 and 1 with frequencies 0.3 and 0.1 give 1.5 and 0.25; densities of 10 and 20
        // then make them 15 and 5. Police, and cars listed in none of these zones, go by lanes
        // alone.
        float w = police || frequencies < 0.001f ? candidates[i].lanes
                                                  : candidates[i].lanes * candidates[i].frequency / frequencies;
        // Densities that sum to almost nothing are left out, as multiplying by them would wipe out
        // the weights and the lanes would no longer count.
        if (densities >= 0.001f && !forceDensity)
            w *= candidates[i].density;
        weights[i] = w;
    }
    uint32_t scratch = 12345;
    // Drawing from the vehicle's own state advances it, so an extra draw anywhere changes the
    // roads it picks later. Without an owner the fixed seed repeats the same draw.
    uint32_t& state = owner ? owner->randomState : scratch;
    const AiRouteSpanPair s = RouteSpanFrom(candidates[AiRandomWeighted(state, weights, n)].road, j);
    from = s.from;
    to = s.to;
    return true;
}

// Tries again on each update, because a choice that failed earlier leaves the ring partly filled.
void AiVehCtrlFreeRoam::Update(float, float)
{
    Refill();
    SyncRoute();
}

// Scores the roads at the junction and picks at random among the best. A negative score rules a
// road out, and when all are ruled out no span is planned.
bool AiVehCtrlFreeRoam::ChooseNextSpan(const AiRoadPos& end, AiRoadPos& from, AiRoadPos& to)
{
    from = to = AiRoadPos::Empty();
    if (!end.road)
        return false;
    const AiJunction* j = AiJunctionAhead(end);
    // Stays false when there is no junction, so the turn-around below is then certain to be filled
    // in before it is returned.
    bool otherAccessible = false;
    for (int32_t i = 0; j && i < j->slotCount; ++i) {
        const AiRoad* r = j->Roads()[i];
        otherAccessible = otherAccessible || (r && r != end.road && SavedRoadDiscovery::IsRoadAccessible(r->id));
    }
    AiRouteSpanPair turnAround;
    bool haveTurnAround = false;
    if (!otherAccessible) {
        // Starts at the same point facing the other way and runs to the opposite end of the same
        // road.
        turnAround.from = end.TurnedTo(end.forward == 0);
        turnAround.to.SetAtRoadEnd(end.road, turnAround.from.forward != 0);
        haveTurnAround = true;
    }
    if (!j) {
        from = turnAround.from;
        to = turnAround.to;
        return true;
    }
    const bool respectWay = owner && owner->driverProfile.personality.respect_way;
    const int32_t home = owner ? owner->driverProfile.homeDistrict : -1;
    int32_t scores[16];
    // Slots beyond the sixteenth are not considered, which keeps the index inside both arrays.
    const int32_t count = std::min<int32_t>(j->slotCount, 16);
    for (int32_t i = 0; i < count; ++i) {
        AiRoad* r = j->Roads()[i];
        int32_t score = 0;
        if (!r) {
            scores[i] = -1;
            continue;
        }
        // At a junction of kind 2 a road must pass a further test. If the incoming road joins two
        // such junctions, the sides of the divider decide; otherwise the candidate itself must
        // join two of them.
        if (j->kind == 2) {
            bool passes = false;
            if (RouteJoinsKind2(end.road)) {
                // The opponent navigation's lateral offset is needed while the plan is short;
                // without it the choice cannot be made.
                float l = 0.0f;
                if (spanCount < 2)
                    return false;
                AiRoadPos first, last, unused;
                GetSpan(0, first, unused);
                GetSpan(spanCount - 1, unused, last);
                AiRoadPos startOfRoad;
                startOfRoad.SetAtRoadStart(first.road, first.forward != 0);
                const AiJunction* lastJunction = AiJunctionAhead(last);
                const AiVec4 a = startOfRoad.GetSurfacePoint(0.5f), b = last.GetSurfacePoint(0.0f);
                // The offset applies when the start of the first planned road and the end of the
                // last span lie on different sides of the last junction's divider.
                if (lastJunction && lastJunction->IsRightOfDivider(a.x, a.z) != lastJunction->IsRightOfDivider(b.x, b.z))
                    l = -0.5f;
                AiRoadPos atJ;
                // Both branches give the candidate's end at this junction. Facing forward in both
                // cases keeps start and end the road's own, whichever way it would be driven.
                if (r->start == j)
                    atJ.SetAtRoadStart(r, true);
                else
                    atJ.SetAtRoadEnd(r, true);
                const AiVec4 e = end.GetSurfacePoint(l), g = atJ.GetSurfacePoint(0.0f);
                // The candidate passes when its end and the incoming road's end, shifted by the
                // offset, lie on the same side.
                passes = j->IsRightOfDivider(e.x, e.z) == j->IsRightOfDivider(g.x, g.z);
            } else {
                passes = RouteJoinsKind2(r);
            }
            if (!passes)
                score = -1;
        }
        if (score >= 0) {
            // Ten points outweigh the two others together: the road back reaches 2 at most, while
            // another usable road has at least 10. Turning back therefore wins only when the other
            // roads are ruled out.
            if (r != end.road)
                score += 10;
            const AiJunction* far = RouteFarJunction(r, j);
            // Access is checked for the road back as well, so it too can be ruled out.
            if (!far || !SavedRoadDiscovery::IsRoadAccessible(r->id)) {
                scores[i] = -1;
                continue;
            }
            if (home >= 0 && RouteJunctionDistrict(far) == home)
                score += 1;
            const bool drivable = r->start == j ? r->forwardLanes > 0 : r->backwardLanes > 0;
            // For a driver who respects one-way roads, the wrong way costs this point but is not
            // forbidden: such a road scores 10 where a drivable one scores 11.
            if (!respectWay || drivable)
                score += 1;
        }
        scores[i] = score;
    }
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i)
        best = std::max(best, scores[i]);
    if (best < 0) {
        // The provisional turn-around stays in the outputs, but no span is planned.
        if (haveTurnAround) {
            from = turnAround.from;
            to = turnAround.to;
        }
        return false;
    }
    // At least one road has the best score here, so the draw below has something to pick from.
    int32_t ties[16], tieCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (scores[i] == best)
            ties[tieCount++] = i;
    uint32_t scratch = 12345;
    uint32_t& state = owner ? owner->randomState : scratch;
    AiRoad* road = j->Roads()[ties[AiRandomInt(state, 0, tieCount - 1)]];
    const AiRouteSpanPair s = RouteSpanFrom(road, j);
    from = s.from;
    to = s.to;
    // The chosen road may itself lead nowhere else, so its span is shortened before the next one
    // is planned from its end.
    AiPullBackAtDeadEnd(from, to);
    return true;
}
