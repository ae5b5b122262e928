// The junction rules of the traffic navigation: the lane to approach in and to enter by,
// whether to be ready to yield, whether and why to wait at the line, and the other road a car
// takes when its lane cannot make the planned turn.
#include "ai/ai_veh_nav_traffic.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_occupants.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Lanes of the road leaving the junction.
int32_t JunctionLanesLeaving(const AiRoad* road, const AiJunction* j)
{
    // A missing road counts as having no lanes, so callers need no null check of their own.
    if (!road)
        return 0;
    // Traffic leaves along the road's own direction when the road starts at the junction, so the
    // forward lanes of its first segment count. Otherwise the road ends here and leaving traffic
    // runs backward on its last segment.
    if (road->start == j) {
        const AiRoadSegment* s = road->FirstSegment();
        return s ? s->forwardLanes : 0;
    }
    const AiRoadSegment* s = road->LastSegment();
    return s ? s->backwardLanes : 0;
}

// Lanes in the position's direction of travel on its segment.
int32_t JunctionLanesAlong(const AiRoadPos& p)
{
    const AiRoadSegment* s = p.Segment();
    return s ? (p.forward ? s->forwardLanes : s->backwardLanes) : 0;
}

// The lane-use byte of lane j of a car arriving at the road's end (or at its start).
uint8_t JunctionLaneUse(const AiRoad* road, bool atEnd, int32_t j)
{
    const int32_t e = road->GetEndLanes(true), s = road->GetEndLanes(false);
    int32_t p = atEnd ? e + s - 1 - j : e - 1 - j;
    // An index outside the combined lane count, or past the eighth entry, falls back to entry 0
    // rather than reading beyond the table.
    if (p < 0 || p >= e + s || p >= 8)
        p = 0;
    return road->laneUse[p];
}

// A zero byte puts no limit on the lane. Otherwise each bit of the turn kind must be present: use
// 6 admits kinds 2 and 4 but refuses kind 1.
bool JunctionUseAllows(uint8_t use, int32_t kind) { return use == 0 || (use & kind) == kind; }

uint8_t JunctionControlAt(const AiRoad* road, const AiJunction* j)
{
    return road->start == j ? road->startControl : road->endControl;
}

// How an arriving road ranks against the own one: Own is not looked at further, Other makes the
// car wait for an occupant near that road's end, and Courtesy is settled by comparing distances.
enum JunctionPriority { kPriorityOwn, kPriorityOther, kPriorityCourtesy };

} // namespace

// Returns the given lane when it can make the turn, otherwise the closest one that can.
// TryLaneChange relies on this: it passes a candidate lane and takes an unchanged result as a yes.
// Such a probe still writes the turnKind member and the highway output.
int32_t AiVehNavTraffic::ChooseApproachLane(const AiJunction* j, const AiRoad* cur, const AiRoad* next, int32_t lane,
                                            bool& highway)
{
    highway = false;
    if (!j || !cur)
        return 0;
    const bool atEnd = cur->start != j;
    const int32_t i = j->GetRoadIndex(cur), o = j->GetRoadIndex(next);
    turnKind = j->GetTurnKind(i, o, nullptr);
    const int32_t n = cur->GetEndLanes(atEnd);
    int32_t lo = 0, hi = n - 1;
    AiHighwayJunctionInfo info;
    j->ClassifyMerge(&info, cur->id);
    highway = info.kind != 0;
    const AiRoad* roadA = j->ClampedRoad(info.firstPairRoad);
    const AiRoad* roadB = j->ClampedRoad(info.secondPairRoad);
    const AiRoad* roadT = j->ClampedRoad(info.singleRoad);
    switch (info.kind) {
    case 0: {
        if (n <= 0)
            return 0;
        // Searches for the permitted lane nearest to the current one. The strict comparison keeps
        // the lower lane on a tie: from lane 1 with lanes 0 and 2 permitted, lane 0 wins. If no
        // lane permits the turn, lane 0 is returned.
        int32_t best = -1;
        for (int32_t k = 0; k < n; ++k)
            if (JunctionUseAllows(JunctionLaneUse(cur, atEnd, k), turnKind) &&
                (best < 0 || std::abs(k - lane) < std::abs(best - lane)))
                best = k;
        return best < 0 ? 0 : best;
    }
    case 1: {
        // The arriving lanes are shared between two exits, and an odd middle lane serves both.
        // With n = 3, h is 2: the first exit takes lanes 1 to 2 and the other 0 to 1, each
        // narrowed further if the exit has fewer lanes.
        const int32_t h = (n + 1) / 2;
        if (o == info.firstPairRoad)
            lo = n - std::min(h, JunctionLanesLeaving(roadA, j));
        else {
            lo = 0;
            hi = std::min(h, JunctionLanesLeaving(roadB, j)) - 1;
        }
        break;
    }
    case 2: {
        const int32_t f = std::min(n, JunctionLanesLeaving(roadT, j) / 2);
        if (i == info.firstPairRoad)
            lo = n - f;
        else {
            lo = 0;
            hi = f - 1;
        }
        break;
    }
    default:
        // Kind 3 is judged by the road the car arrives on, the remaining kinds by the road it
        // leaves on. The first road of the pair keeps to lane 1 and above, or to lane 0 if that is
        // the sole lane; the other case is held to lane 0.
        if ((info.kind == 3 ? i : o) == info.firstPairRoad)
            lo = n >= 2 ? 1 : n - 1;
        else
            lo = hi = 0;
        break;
    }
    if (lane < lo)
        return lo;
    if (lane > hi)
        return hi;
    return lane;
}

// Carries the approach lane number over to the next road and then fits it to the lanes available
// there. Without a junction ahead, only the cap by the next road's lane count applies.
int32_t AiVehNavTraffic::ChooseEntryLane(const AiRoadPos& end, const AiRoadPos& start, int32_t a) const
{
    const AiJunction* j = AiJunctionAhead(end);
    AiHighwayJunctionInfo info;
    if (j)
        j->ClassifyMerge(&info, end.road->id);
    const int32_t endIndex = j ? j->GetRoadIndex(end.road) : -1;
    if (info.kind == 3 && endIndex == info.secondPairRoad)
        return 0;
    if (info.kind == 2) {
        const AiRoad* t = j->ClampedRoad(info.singleRoad);
        // Each arriving road gets half of the shared road's lanes, rounded up. With d = 3, f is 2:
        // the first road enters lanes 1 to 2, so approach lane 0 becomes 1, while the other enters
        // 0 to 1. The max calls keep the bounds ordered when d is 0, which std::clamp requires.
        const int32_t d = JunctionLanesLeaving(t, j), f = (d + 1) / 2;
        if (endIndex == info.firstPairRoad)
            return std::clamp(a, d - f, std::max(d - f, d - 1));
        return std::clamp(a, 0, std::max(0, f - 1));
    }
    const int32_t d = JunctionLanesAlong(start);
    return a < d ? a : d - 1;
}

// Tells from the road layout alone whether yielding can arise at all. ShouldWaitAtJunction looks
// at traffic only while giveWay is set, so a false answer there means driving through without
// checks.
bool AiVehNavTraffic::MustGiveWay(const AiRoadPos& end, const AiRoadPos& start, int32_t kind) const
{
    if (!end.road || !start.road)
        return false;
    const AiJunction* j = AiJunctionAhead(end);
    if (!j)
        return false;
    AiHighwayJunctionInfo info;
    j->ClassifyMerge(&info, end.road->id);
    if (info.kind != 0)
        return false;
    if ((end.forward ? end.road->endControl : end.road->startControl) != 0)
        return true;
    if (kind == 2)
        return false;
    // With no control at the own end and a turn kind other than 2, yielding is needed only if a
    // third road can also turn into the chosen exit.
    const int32_t out = j->GetRoadIndex(start.road);
    for (int32_t i = 0; i < j->slotCount; ++i) {
        const AiRoad* r = j->Roads()[i];
        if (r && r != end.road && r != start.road && j->CanTurn(i, out))
            return true;
    }
    return false;
}

// Tests run from cheap to costly: blocked lanes, the control at the own end, ranking against the
// other roads, and last the junction area. TryBackOvertake passes checkAhead as false, because a
// car directly ahead is what it expects to find.
bool AiVehNavTraffic::ShouldWaitAtJunction(int32_t& reason, bool checkAhead)
{
    reason = kWaitContinue;
    if (!giveWay || !vehicle)
        return false;
    const GameObject* own = vehicle->carState;
    float gap = 0.0f, speed = 0.0f;
    // An occupant of the entry lane blocks when its gap in metres plus its speed stays below 10: a
    // gap of 4 at speed 5 waits, at speed 7 it does not. This is tested only if no car ahead was
    // found.
    if (checkAhead && own && own->location.Kind() == kGameLocationRoad &&
        AiFindOccupantAhead(*own, own->listId, &gap, &speed))
        reason = kWaitVehicleAhead;
    else if (nextFrom.road && vehicle->FindNextOccupantOnRoad(nextFrom, nextLane, &gap, &speed) && gap + speed < 10.0f)
        reason = kWaitDestinationOccupied;
    const NavPathPoint& p = path.TargetPoint();
    if (path.count == 0 || p.kind != kNavPointRoad || !p.roadPosition.road || !junction)
        return reason == kWaitVehicleAhead || reason == kWaitDestinationOccupied;
    const AiRoad* road = p.roadPosition.road;
    const int32_t t = p.roadPosition.forward ? road->endControl : road->startControl;
    const int32_t k = junction->GetTurnKind(junctionIndexIn, junctionIndexOut, nullptr);
    int32_t u = GSAI::kLightOff;
    // The car must first slow to 1.1 or less, whatever the traffic. The reason may still read
    // kWaitContinue on this return, so callers have to go by the returned value.
    if (t == 1) {
        if (OwnSpeed() > 1.1f)
            return true;
    } else if (t >= 3) {
        // Controls from 3 upward number the traffic lights, so control 5 reads light 2. Turn kind
        // 4 is not held by red or amber.
        float time = 0.0f;
        u = gpAI ? gpAI->GetTrafficLightState(t - 3, &time) : GSAI::kLightOff;
        if (k != 4 && (u == GSAI::kLightRed || u == GSAI::kLightAmber))
            reason = kWaitRedLight;
    }
    if (reason == kWaitVehicleAhead || reason == kWaitDestinationOccupied || reason == kWaitRedLight)
        return true;
    JunctionPriority priority[64];
    const int32_t count = std::min<int32_t>(junction->slotCount, 64);
    for (int32_t i = 0; i < count; ++i) {
        const AiRoad* r = junction->Roads()[i];
        priority[i] = kPriorityOwn;
        // Empty slots and the own road stay at kPriorityOwn. The later loops read a road's id only
        // for the other two ranks, so they never touch a null slot.
        if (!r || i == junctionIndexIn)
            continue;
        const int32_t o = JunctionControlAt(r, junction);
        float time = 0.0f;
        const bool wRed = o >= 3 && gpAI && gpAI->GetTrafficLightState(o - 3, &time) == GSAI::kLightRed;
        // Columns 0 to 2 are the other road's control value, and column 3 stands for a light of
        // whatever number. A road held at red ranks lower than one whose light is not red.
        const int32_t column = std::min(o, 3);
        JunctionPriority pr = kPriorityOwn;
        if (t == 0) {
            pr = column == 0 ? kPriorityCourtesy : kPriorityOwn;
        } else if (t == 1) {
            static constexpr JunctionPriority kRow[3] = {kPriorityOther, kPriorityCourtesy, kPriorityOther};
            pr = column < 3 ? kRow[column] : (wRed ? kPriorityOwn : kPriorityOther);
        } else if (t == 2) {
            static constexpr JunctionPriority kRow[3] = {kPriorityOther, kPriorityOwn, kPriorityCourtesy};
            pr = column < 3 ? kRow[column] : (wRed ? kPriorityOwn : kPriorityOther);
        } else if (u == GSAI::kLightGreen || k == 4) {
            static constexpr JunctionPriority kRow[3] = {kPriorityCourtesy, kPriorityOwn, kPriorityOwn};
            pr = column < 3 ? kRow[column] : (wRed ? kPriorityOwn : kPriorityCourtesy);
        } else {
            pr = column < 3 ? kPriorityOther : (wRed ? kPriorityCourtesy : kPriorityOther);
        }
        priority[i] = pr;
    }
    const int32_t junctionId = int32_t(junction->id);
    // Roads with priority are scanned before the courtesy cases, so one occupant there settles the
    // wait whatever the distances are.
    for (int32_t i = 0; i < count; ++i) {
        const GameObject* other = nullptr;
        float distance = 0.0f;
        if (priority[i] == kPriorityOther &&
            AiFindOccupantNearRoadEnd(junctionId, int32_t(junction->Roads()[i]->id), &other, &distance)) {
            reason = kWaitPriority;
            return true;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const GameObject* other = nullptr;
        float distance = 0.0f;
        if (priority[i] != kPriorityCourtesy ||
            !AiFindOccupantNearRoadEnd(junctionId, int32_t(junction->Roads()[i]->id), &other, &distance) || !other ||
            other->GetKind() != 0)
            continue;
        // The car waits if it is more than 2 m farther from the junction than the other, and goes
        // if it is more than 2 m closer. In between, the lower list id goes first: distances of 5
        // and 2 give g = 3 and a wait, while 4 and 4 are decided by id.
        const float g = distanceToRoadEnd - 0.5f * OwnLength() - distance;
        const int32_t ownId = own ? own->listId : 0;
        if (distanceToRoadEnd >= 0.0f && (g > 2.0f || (g > -2.0f && other->listId < ownId))) {
            reason = kWaitCourtesy;
            return true;
        }
    }
    if ((t == 1 || t == 2) && vehicle->IsJunctionOccupied(junctionId)) {
        reason = kWaitJunctionOccupied;
        return true;
    }
    reason = kWaitContinue;
    return false;
}

// Used when too little road is left to reach the approach lane: the lane is kept and the route
// changes instead. The new exit goes to the controller, and the junction plan and path are rebuilt
// around it.
void AiVehNavTraffic::RerouteForLane(const AiRoadPos& position, int32_t lane)
{
    if (!vehicle || (path.count == 0 && !vehicle->roadPosition.road) || !position.road)
        return;
    const AiJunction* j = AiJunctionAhead(position);
    AiVehController* controller = vehicle->controller;
    if (!j || !controller)
        return;
    AiHighwayJunctionInfo info;
    j->ClassifyMerge(&info, position.road->id);
    const AiRoad* chosen = nullptr;
    const bool atEnd = position.forward != 0;
    if (info.kind == 0) {
        const uint8_t use = JunctionLaneUse(position.road, atEnd, lane);
        const int32_t in = j->GetRoadIndex(position.road);
        const AiRoad* last = nullptr;
        float bestDiff = 1000.0f;
        for (int32_t i = 0; i < j->slotCount; ++i) {
            const AiRoad* r = j->Roads()[i];
            if (!r || JunctionLanesLeaving(r, j) <= 0)
                continue;
            last = r;
            float angle = 0.0f;
            const int32_t kind = j->GetTurnKind(in, i, &angle);
            if (angle != 0.0f && !JunctionUseAllows(use, kind))
                continue;
            // The permitted exit whose angle is closest to 180 wins: with angles of 90 and 170 the
            // differences are 90 and 10, so the second is taken. If none is permitted, the last
            // road with leaving lanes is used.
            const float diff = std::fabs(angle - 180.0f);
            if (diff < bestDiff) {
                bestDiff = diff;
                chosen = r;
            }
        }
        if (!chosen)
            chosen = last;
    } else if (info.kind == 1) {
        // Mirrors the split in ChooseApproachLane, with the middle lane going to the second road:
        // of three lanes, 0 and 1 lead there and lane 2 to the first.
        const int32_t lanes = position.road->GetEndLanes(atEnd);
        chosen = j->ClampedRoad(lane < (lanes + 1) / 2 ? info.secondPairRoad : info.firstPairRoad);
    } else if (info.kind == 2 || info.kind == 3) {
        chosen = j->ClampedRoad(info.singleRoad);
    } else {
        chosen = j->ClampedRoad(lane != 0 ? info.firstPairRoad : info.secondPairRoad);
    }
    if (!chosen)
        return;
    // The order matters: the controller takes the road first, its next span is then read back, and
    // the exit index and entry lane are derived from that span.
    controller->TakeRoadAtJunction(int32_t(chosen->id));
    controller->GetNextSpan(nextFrom, nextTo);
    const AiJunction* at = junction ? junction : j;
    junctionIndexOut = nextFrom.road ? at->GetRoadIndex(nextFrom.road) : -1;
    approachLane = lane;
    nextLane = ChooseEntryLane(position, nextFrom, lane);
    const NavPathPoint& p = path.TargetPoint();
    // Read before the reset below, since p refers into the path being cleared. An empty path falls
    // back to the car's own road position.
    plannedUntil = path.count > 0 && p.roadPosition.road ? p.roadPosition : vehicle->roadPosition;
    plannedLane = lane;
    path.Reset(true);
    RefreshSpans();
}
