// The lateral decisions of the traffic navigation: lane changes with their gap checks,
// backing out of a queue to overtake it, and keeping to the lane's edge while a chasing
// police car comes from behind.
#include "ai/ai_veh_nav_traffic.h"

#include "ai/ai_random.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_occupants.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "debug/debug_draw_list.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// A fraction and a rate of the road's own frame, seen along the direction of travel.
float LanesAlong(float fraction, bool forward) { return forward ? fraction : 1.0f - fraction; }
// A rate only changes sign with the direction, whereas a fraction is mirrored about the road's
// length.
float LanesRate(float rate, bool forward) { return forward ? rate : -rate; }

int32_t LanesAlongCount(const AiRoadPos& p)
{
    const AiRoadSegment* s = p.Segment();
    return s ? (p.forward ? s->forwardLanes : s->backwardLanes) : 0;
}

void LanesSetPlayerInput(AiVehicle* v, bool on)
{
    // Without a car or its physics vehicle this does nothing. The flag is written under the
    // physics lock because the vehicle belongs to the simulation.
    CarState* car = v ? v->Car() : nullptr;
    if (car && car->physicsVehicle) {
        PhysicsLock lock;
        car->physicsVehicle->playerInput = on ? 1 : 0;
    }
}

void LanesStartEngine(AiVehicle* v)
{
    CarState* car = v ? v->Car() : nullptr;
    if (car && car->physicsVehicle) {
        PhysicsLock lock;
        car->physicsVehicle->SetIgnition(true, false);
    }
}

// Below this speed (m/s) the car is at rest; from this forward speed it surely rolls forward.
constexpr float kBackRollRestSpeed = 0.5f;
constexpr float kBackRollForwardSpeed = 0.1f;

} // namespace

bool AiTrafficPresenceOf(const GameObject& object, AiTrafficPresence* out)
{
    AiOccupantSpan span;
    if (!AiOccupantSpanOf(object, &span))
        return false;
    AiRoad* road = AiOccupantRoad(object.location.id);
    if (!road)
        return false;
    out->road = road;
    out->length = AiOccupantRoadLength(road);
    out->forward = object.location.Forward();
    out->along[0] = span.along[0];
    out->along[1] = span.along[1];
    out->lateral[0] = span.lateral[0];
    out->lateral[1] = span.lateral[1];
    out->alongRate = span.alongRate;
    out->lateralRate = span.lateralRate;
    // A true result promises a positive length, and callers divide by it to turn metres into
    // fractions. On this last failure the output has already been filled in, so its contents must
    // not be used.
    return out->length > 0.0f;
}

bool AiLaneGapConflict(float x, float y, float t0, float t1, float margin, float vy, float vx)
{
    // With nearly equal rates the distance stays constant and the division would blow up, so the
    // present distance decides. The threshold is in the caller's units: CanChangeLane passes
    // fractions per second, which makes it 1 m/s on a 1000 m road.
    if (std::fabs(vy - vx) < 0.001f)
        return y - margin <= x && x <= y + margin;
    const float ta = (x - y + margin) / (vy - vx), tb = (x - y - margin) / (vy - vx);
    // Which of the two times comes first depends on the sign of the relative rate, hence the max
    // and min.
    return t0 < std::max(ta, tb) && t1 >= std::min(ta, tb);
}

void DrawGapCheck(DebugDrawList* list, const GameObject& occupant, bool conflict)
{
    if (!list)
        return;
    const AiFrame box = occupant.GetBox();
    const AiVec4 c = box.row[3], x = box.row[0] * 0.5f, z = box.row[2] * 0.5f;
    // The fifth corner repeats the first, so the loop below closes the rectangle with four lines,
    // two vertices each, matching the eight announced to Begin.
    const AiVec4 corners[5] = {c + x + z, c - x + z, c - x - z, c + x - z, c + x + z};
    list->SetColor(0, conflict ? 0x7f0000ffu : 0x7f00ff00u);
    if (!list->Begin(kDebugPrimitiveLines, 8))
        return;
    for (int32_t i = 0; i < 4; ++i) {
        list->Vertex(corners[i].x, corners[i].y, corners[i].z);
        list->Vertex(corners[i + 1].x, corners[i + 1].y, corners[i + 1].z);
    }
    list->End();
}

// ---- lane changes ----

float AiVehNavTraffic::OvertakeScore(float s, float V, float gap, float f)
{
    // Four factors from 0 to 1 are multiplied, so one poor factor vetoes the overtake. A leader at
    // 30% of the desired speed or less scores fully, as do a gap up to 100 m and at least 10 s of
    // road. A leader at 10 against a desired 20, 50 m ahead with 20 s left, gives 0.5 / 0.7, about
    // 0.71. Negative leader speeds lower the score, down to zero at -30.
    return std::clamp((1.0f - s / V) / 0.7f, 0.0f, 1.0f) * std::clamp((350.0f - gap) * 0.004f, 0.0f, 1.0f) *
           (1.0f - std::clamp((10.0f - f) / 9.0f, 0.0f, 1.0f)) * (1.0f - std::clamp(-s / 30.0f, 0.0f, 1.0f));
}

// Projects the nearest occupants forward over the time the manoeuvre takes and refuses if one of
// them comes too close. Positions and rates are first turned into the direction of travel, so the
// same arithmetic serves both directions of the road.
bool AiVehNavTraffic::CanChangeLane(int32_t fromLane, int32_t toLane, bool forward, float e, DebugDrawList* dbg) const
{
    AiTrafficPresence O;
    if (!hazardVehicle || !hazardVehicle->carState || !AiTrafficPresenceOf(*hazardVehicle->carState, &O))
        return false;
    const float L = O.length;
    const float rear = LanesAlong(O.Rear(), forward), front = LanesAlong(O.Front(), forward);
    // Requires 10 m of road behind the rear and the whole change length plus 1 m ahead of the
    // front. On a 200 m road a front at 0.9 leaves 20 m, so a change of 30 m is refused.
    if (rear * L < 10.0f || (1.0f - front) * L < e + 1.0f)
        return false;
    float v = LanesRate(O.alongRate, forward);
    // Speeds below 10 m/s are raised to 10, which bounds the window and avoids a division by zero
    // at rest. A change of 30 m at 5 m/s is thus judged over 3 s.
    if (std::fabs(L * v) < 10.0f)
        v = 10.0f / L;
    const float T = e / (L * v);
    const int32_t roadId = int32_t(O.road->id);
    const float centre = O.Centre();
    const int32_t own = hazardVehicle->carState->listId;
    struct Check {
        const GameObject* other;
        bool useFront; // the other's front (a car behind) or its rear
        float mine;
        // The window is in seconds and the margin in metres. The scales multiply the two rates to
        // make the forecast more cautious.
        float window, margin, otherScale, ownScale;
    };
    // The leader in the old lane matters for half the manoeuvre and needs a margin of just 1 m. In
    // the new lane the margin is 10 m over the full time: a car behind is assumed 25% faster while
    // the changing one is 25% slower, and a car ahead is assumed 10% slower.
    const Check checks[3] = {
        {AiFindOccupantInLane(roadId, centre, fromLane, forward, forward, own), false, front, 0.5f * T, 1.0f, 1.0f, 1.0f},
        {AiFindOccupantInLane(roadId, centre, toLane, forward, !forward, own), true, rear, T, 10.0f, 1.25f, 0.75f},
        {AiFindOccupantInLane(roadId, centre, toLane, forward, forward, own), false, front, T, 10.0f, 0.9f, 1.0f},
    };
    bool free = true;
    for (const Check& c : checks) {
        AiTrafficPresence K;
        // An empty place or an occupant that cannot be located on a road puts no limit on the
        // change.
        if (!c.other || !AiTrafficPresenceOf(*c.other, &K))
            continue;
        // Both ends in the direction of travel: a car behind shows its front, one ahead its rear.
        const float kRear = LanesAlong(forward ? K.along[0] : K.along[1], forward);
        // The ends are picked by the direction argument and not by the occupant's own heading, so
        // an oncoming car is ordered the same way. When travelling backward, ends at 0.3 and 0.4
        // become a rear of 0.6 and a front of 0.7.
        const float kFront = LanesAlong(forward ? K.along[1] : K.along[0], forward);
        const bool conflict = AiLaneGapConflict(c.mine, c.useFront ? kFront : kRear, 0.0f, c.window, c.margin / L,
                                                c.otherScale * LanesRate(K.alongRate, forward), c.ownScale * v);
        // The loop does not stop at the first conflict, so that the debug view shows the outcome
        // for each occupant.
        DrawGapCheck(dbg, *c.other, conflict);
        free = free && !conflict;
    }
    return free;
}

// True only when both side edges of the car lie in lane n, so a car straddling the line is not
// there yet. A missing position, road path or lane profile also gives false, which keeps a running
// change from being ended by absent data.
bool AiVehNavTraffic::IsInTargetLane(int32_t n) const
{
    AiTrafficPresence O;
    if (!vehicle || !vehicle->carState || !AiTrafficPresenceOf(*vehicle->carState, &O))
        return false;
    const AiRoadPath* cache = AiGetRoadPath(O.road);
    if (!cache)
        return false;
    AiRoadPos p;
    cache->PosFromFraction(O.along[0], &p);
    const AiRoadSegment* s = p.Segment();
    const AiLaneProfile* profile = s ? s->laneProfile : nullptr;
    return profile && profile->GetLaneAt(O.forward, O.lateral[0]) == n && profile->GetLaneAt(O.forward, O.lateral[1]) == n;
}

// Picks at most one neighbouring lane per call, in order of urgency: leaving a lane that is not
// for this direction or clearing the way for police, then reaching the approach lane, then
// overtaking, then letting a faster car by. A true result means the path has been replaced and
// laneChangeActive is set.
bool AiVehNavTraffic::TryLaneChange()
{
    const AiRoadPos pos = vehicle->roadPosition;
    if (!nextFrom.road || path.count == 0 || path.TargetPoint().kind != kNavPointRoad || !pos.road || laneChangeActive ||
        setupFrame)
        return false;
    const int32_t l = vehicle->GetNearestLaneIndex(pos);
    if (l < 0)
        return false;
    const bool forward = pos.forward != 0;
    const float b = distanceToRoadEnd, v = OwnSpeed();
    const float e = LaneChangeLength(v);
    // At 1 m/s or less the distance itself stands in for the time, which avoids dividing by almost
    // zero: 40 m left at 0.5 m/s counts as 40 s.
    const float f = v > 1.0f ? b / v : b;
    const int32_t h = LanesAlongCount(pos);
    int32_t target = l;
    // Lane indexes from h upward belong to the opposite direction, as after an overtake there, so
    // the car works its way back down. Avoiding police also moves it down, but only with more than
    // 50 m of road left.
    if ((h > 0 && l >= h) || (avoidPolice && l > 0 && b > 50.0f)) {
        target = l - 1;
        if (!CanChangeLane(l, target, forward, e, nullptr))
            return false;
    } else if (f < 5.0f || b < 2.0f * e) {
        const int32_t u = approachLane;
        if (l == u)
            return false;
        // Moves one lane at a time however far the approach lane is: from 0 towards 3 the target
        // is 1, and from 2 towards 1 it is 1.
        target = u - l >= 2 ? l + 1 : (u - l < -1 ? l - 1 : u);
        // With no room left for the change, the car keeps its lane and takes an exit that this
        // lane can reach.
        if (b <= e + 1.0f) {
            RerouteForLane(pos, l);
            return false;
        }
        if (!CanChangeLane(l, target, forward, e, nullptr))
            return false;
    } else {
        float c = path.GetPointSpeed(path.TargetPoint());
        if (c >= 10000.0f)
            c = -1.0f;
        const float V = std::min(std::max(0.1f * vehicle->topSpeed, 2.0f * targetSpeed), c);
        float gap = 0.0f, s = 0.0f;
        const GameObject* leader = vehicle->FindNextOccupantOnRoad(pos, l, &gap, &s);
        const float score = OvertakeScore(s, V, gap, f);
        int32_t o = l;
        if (leader && score >= 0.5f) {
            // The higher lane is tried first and needs a score of 0.5. The lower one asks for
            // 0.85, so passing on that side takes a much slower leader.
            int32_t candidates[2], count = 0;
            if (l + 1 < h)
                candidates[count++] = l + 1;
            if (l > 0 && score >= 0.85f)
                candidates[count++] = l - 1;
            for (int32_t i = 0; i < count && o == l; ++i) {
                float cg = 0.0f, cs = 0.0f;
                const GameObject* first = vehicle->FindNextOccupantOnRoad(pos, candidates[i], &cg, &cs);
                // A lane is worth taking only if it is empty ahead or its first occupant is more
                // than 3 m/s faster than the present leader.
                if ((!first || cs > s + 3.0f) && CanChangeLane(l, candidates[i], forward, e, nullptr))
                    o = candidates[i];
            }
        }
        target = o;
        // No overtake was found, so the car considers making room for one behind it, provided
        // there is a lower lane and more than 150 m of road left.
        if (o == l && l > 0 && b > 150.0f && V > 0.0f) {
            AiTrafficPresence O;
            if (vehicle->carState && AiTrafficPresenceOf(*vehicle->carState, &O)) {
                const GameObject* B = AiFindOccupantInLane(int32_t(O.road->id), O.Centre(), l, forward, !forward,
                                                           vehicle->carState->listId);
                AiTrafficPresence K;
                if (B && B->GetKind() == 0 && AiTrafficPresenceOf(*B, &K)) {
                    const float d = std::fabs(K.Centre() - O.Centre()) * O.length;
                    const float w = O.length * LanesRate(K.alongRate, forward);
                    // The follower must be less than 3 s away at its own speed and faster than 95%
                    // of the own speed. With the own car at 20 m/s, a follower doing 22 at 50 m
                    // qualifies, since 50 is below 66.
                    if (d < 3.0f * w && w - 0.95f * v > 0.0f) {
                        float lg = 0.0f, ls = 0.0f;
                        const GameObject* inLower = vehicle->FindNextOccupantOnRoad(pos, l - 1, &lg, &ls);
                        // Moving down is pointless behind an occupant within 150 m that is slower
                        // than V, and too tight if one is within 10 m.
                        const bool blocked = inLower && lg <= 150.0f && (ls < V || lg <= 10.0f);
                        if (!blocked && CanChangeLane(l, l - 1, forward, e, nullptr))
                            target = l - 1;
                    }
                }
            }
        }
    }
    if (target == l)
        return false;
    AiRoadPos q = pos;
    // Nothing has been altered up to here, so failing to find the end point simply leaves the old
    // path in force.
    if (!q.Advance(e, true))
        return false;
    path.Reset(true);
    // One stretch of length e leads from the old lane's lateral to the new lane's. The planned
    // position and lane set below mark where later planning picks up.
    path.QueueRoadStretch(pos, q, LaneLateral(pos, l, -2.0f), LaneLateral(q, target, -2.0f), GetRoadSpeedLimit(q), 50.0f);
    plannedUntil = q;
    plannedLane = target;
    laneChangeActive = true;
    targetLane = target;
    // If the new lane can also make the planned turn, it becomes the approach lane, so the
    // junction branch above will not steer the car back. Otherwise the old approach lane stands
    // and the car returns to it nearer the junction. Lanes of the opposite direction are excluded
    // by the lane count.
    if (target != approachLane && target < LanesAlongCount(q) && nextFrom.road) {
        bool highway = false;
        if (ChooseApproachLane(AiJunctionAhead(q), q.road, nextFrom.road, target, highway) == target) {
            approachLane = target;
            nextLane = ChooseEntryLane(spanTo, nextFrom, target);
        }
    }
    return true;
}

// Runs the ordinary drive step first and stops if that has ended the update or left this state, as
// the path may then no longer belong to the lane change.
void AiVehNavTraffic::UpdateLaneChange()
{
    if (!DriveStep(true, true) || state != kLaneChange)
        return;
    const AiRoadPos pos = vehicle->roadPosition;
    AiTrafficPresence O;
    if (pos.road && vehicle->carState && AiTrafficPresenceOf(*vehicle->carState, &O) && !IsInTargetLane(targetLane)) {
        // While the car is not yet fully across, the stretch of target lane beside it must stay
        // free, with 2 m to spare at either end: for a car 4.4 m long that is 4.2 m each way from
        // its position.
        const float half = 0.5f * OwnLength() + 2.0f;
        if (!vehicle->IsLaneSpanFree(targetLane, pos, 0.0f, -half, half)) {
            // Gives the change up: the new path starts at the car's actual lateral position, so
            // there is no jump, and eases over 100 m to the middle of the lane under its first
            // side edge.
            AiRoadPos q = pos;
            q.Advance(100.0f, true);
            const AiRoadSegment* s = pos.Segment();
            const AiLaneProfile* profile = s ? s->laneProfile : nullptr;
            const int32_t m = profile ? profile->GetLaneAt(O.forward, O.lateral[0]) : 0;
            float lo = 0.0f, hi = 0.0f;
            if (profile)
                profile->GetLaneBounds(m, pos.forward != 0, &lo, &hi);
            path.Reset(true);
            path.QueueRoadStretch(pos, q, 0.5f * (O.lateral[0] + O.lateral[1]), 0.5f * (lo + hi), GetRoadSpeedLimit(q),
                                  1000.0f);
            plannedUntil = q;
            plannedLane = m;
            RequestState(kOnRoad);
            return;
        }
    }
    // The change is complete when both edges are in the target lane, or when the path's target
    // point has come within 5 m on the road path's distance measure.
    const NavPathPoint& p = path.TargetPoint();
    if ((path.count > 0 && p.kind == kNavPointRoad && p.roadPosition.road &&
         AiRoadPath::DistanceAlong(AiGetRoadPath(p.roadPosition.road), true, p.roadPosition) < 5.0f) ||
        IsInTargetLane(targetLane))
        RequestState(kOnRoad);
}

// ---- back-overtakes ----

bool AiVehNavTraffic::TryBackOvertake()
{
    // Decides whether a car stuck in a queue should back up and drive around it, and stores the
    // plan for the kBackOvertake states. A negative blockedSince means the car is not blocked;
    // otherwise five seconds of standing are needed first.
    const float now = Now();
    if (blockedSince < 0.0f || now - blockedSince < 5.0f)
        return false;
    const auto refuse = [&]() {
        // Shifts the start of the blockage by a random amount, so the costly search below is not
        // repeated on every update and waiting cars do not all retry together.
        blockedSince += AiRandomUniform(vehicle->randomState);
        return false;
    };
    AiTrafficPresence O;
    const AiRoadPos pos = vehicle->roadPosition;
    int32_t reason = 0;
    if (path.count == 0 || path.TargetPoint().kind != kNavPointRoad || !vehicle->carState || !pos.road ||
        !AiTrafficPresenceOf(*vehicle->carState, &O))
        return refuse();
    // Within 150 m of the road's end, a car that itself has to wait at the junction stays in line,
    // since passing the queue would gain nothing.
    if (!(distanceToRoadEnd >= 150.0f || !giveWay || !ShouldWaitAtJunction(reason, false)))
        return refuse();
    const int32_t lane = vehicle->GetNearestLaneIndex(pos);
    if (lane < 0)
        return refuse();
    float g = 0.0f, aheadSpeed = 0.0f;
    if (!AiFindOccupantAhead(*vehicle->carState, vehicle->carState->listId, &g, &aheadSpeed))
        g = 1000.0f;
    // Backs up just far enough to have one own length free ahead: a 4.5 m car with a gap of 1.5 m
    // backs 3 m. The gap of 1000 used when nobody is ahead makes this zero.
    const float backDist = std::max(0.0f, OwnLength() - g);
    // The lane behind must be free for the backing distance plus 5 m, which is 8 m in that
    // example.
    if (backDist > 0.0f && !vehicle->IsLaneSpanFree(lane, pos, 10.0f, -(backDist + 5.0f), -1.0f))
        return refuse();
    const GameObject* queue[16];
    const bool forward = O.forward;
    // The search runs from the own rear to the road's end in the direction of travel, within the
    // own lane, and takes in at most 16 occupants.
    const int32_t n = AiCollectRoadOccupants(int32_t(O.road->id), queue, 16, O.Rear(), forward ? 1.0f : 0.0f, lane, forward);
    const float L = O.length;
    float queueEnd = -1.0f; // along the direction of travel
    bool any = false;
    for (int32_t i = 0; i < n; ++i) {
        AiTrafficPresence K;
        if (queue[i] == vehicle->carState || !AiTrafficPresenceOf(*queue[i], &K))
            continue;
        const float kRear = LanesAlong(K.Rear(), forward), kFront = LanesAlong(K.Front(), forward);
        // A hole of more than 20 m ends the queue: if it reaches 60 m and the next rear is at 85
        // m, that car is left out. This walk relies on the occupants being ordered along the
        // direction of travel.
        if (any && (kRear - queueEnd) * L > 20.0f)
            break;
        any = true;
        queueEnd = std::max(queueEnd, kFront);
    }
    if (!any)
        return refuse();
    const float ownStart = LanesAlong(O.Rear(), forward);
    const float queueDistance = (queueEnd - ownStart) * L;
    const AiRoadSegment* seg = pos.Segment();
    const int32_t along = LanesAlongCount(pos);
    const int32_t opposite = seg ? (pos.forward ? seg->backwardLanes : seg->forwardLanes) : 0;
    const bool bothType2 = O.road->start && O.road->end && O.road->start->kind == 2 && O.road->end->kind == 2;
    // Lanes of the opposite direction are numbered on from the own ones and may be used unless
    // both junctions of the road are of kind 2.
    const int32_t usable = along + (bothType2 ? 0 : opposite);
    // The free stretch must cover the whole queue, measured from the own rear, plus two own
    // lengths to pull clear.
    const float reach = queueDistance + 2.0f * OwnLength();
    const int32_t up = lane + 1 < usable ? lane + 1 : -1;
    const int32_t down = lane - 1;
    const bool upFree = up >= 0 && vehicle->IsLaneSpanFree(up, pos, 20.0f, -5.0f, reach);
    const bool downFree = down >= 0 && vehicle->IsLaneSpanFree(down, pos, 20.0f, -5.0f, reach);
    int32_t target = -1;
    // The higher lane is preferred if it runs in the own direction. If it belongs to oncoming
    // traffic, a free lower lane wins: with two own lanes and the car in lane 1, lane 0 is chosen
    // over lane 2.
    if (upFree && (!downFree || up < along))
        target = up;
    else if (downFree)
        target = down;
    if (target < 0)
        return refuse();
    // An oncoming lane is accepted only for queues up to 200 m, while lanes of the own direction
    // have no such limit.
    if (target < along || queueDistance <= 200.0f) {
        // From here the plan lives in members: the start position measures how far the car has
        // backed, the start time runs the opening pause, and the return distance shapes the path
        // around the queue.
        backOvertakeArmed = true;
        backStartPosition = vehicle->Position();
        backStartTime = now;
        backDistance = backDist;
        returnDistance = 2.0f * OwnLength();
        targetLane = target;
        return true;
    }
    return refuse();
}

// Builds the path out of the queue: a stretch over returnDistance from the current lane into
// targetLane, then up to 20 m along it. It starts at the car's present position, so it is called
// once backing is over, or at once if none was needed.
bool AiVehNavTraffic::PlanBackOvertakeReturn()
{
    const NavPathPoint& p = path.TargetPoint();
    if (path.count == 0 || p.kind != kNavPointRoad || !p.roadPosition.road || !vehicle->carState)
        return false;
    AiRoad* road = p.roadPosition.road;
    const AiRoadPath* cache = AiGetRoadPath(road);
    if (!cache)
        return false;
    const bool forward = p.roadPosition.forward != 0;
    // The presence read next comes from the object's stored location, so that location is first
    // renewed for the road the path is on. The road is compared afterwards because the car may
    // turn out not to be there.
    vehicle->carState->LocateOnSegment(road, nullptr);
    AiTrafficPresence O;
    if (!AiTrafficPresenceOf(*vehicle->carState, &O) || O.road != road)
        return false;
    AiRoadPos pos;
    cache->PosFromFraction(O.Centre(), &pos);
    pos = pos.TurnedTo(forward);
    const int32_t d = std::max(vehicle->GetNearestLaneIndex(pos), 0);
    AiRoadPos q = pos;
    q.Advance(returnDistance, true);
    path.Reset(true);
    path.QueueRoadStretch(pos, q, LaneLateral(pos, d, -2.0f), LaneLateral(q, targetLane, -2.0f), GetRoadSpeedLimit(q),
                          1000.0f);
    plannedLane = targetLane;
    plannedUntil = q;
    AiRoadPos q2 = q;
    // If the road has no further 20 m, the first stretch alone makes up the path and plannedUntil
    // keeps its end.
    if (q2.Advance(20.0f, true))
        path.QueueLinearStretch(q, q2, LaneLateral(q, targetLane, -2.0f), LaneLateral(q2, targetLane, -2.0f), &plannedUntil,
                                GetRoadSpeedLimit(q2));
    // Keeps TryLaneChange and UpdateAvoidPolice from replacing this path. kBackOvertake4 clears it
    // on reaching the lane.
    laneChangeActive = true;
    if (targetLane != approachLane && targetLane < LanesAlongCount(pos) && nextFrom.road) {
        bool highway = false;
        if (ChooseApproachLane(AiJunctionAhead(pos), pos.road, nextFrom.road, targetLane, highway) == targetLane) {
            approachLane = targetLane;
            nextLane = ChooseEntryLane(spanTo, nextFrom, targetLane);
        }
    }
    return true;
}

// Runs the manoeuvre as a chain: 1 pauses, 2 reverses, 3 stops the roll, 4 drives the new path
// around the queue, and the cancel state only stops the roll. States 1 to 3 and the cancel state
// set the pedals by hand; state 4 leaves the driving to the AI.
bool AiVehNavTraffic::OnBackOvertakeEvent(uint32_t event, uint32_t s)
{
    AiVehLocomotion* loco = vehicle->locomotion;
    const auto manual = [&](float throttle, float brake) {
        if (loco) {
            loco->SetAiControlled(false);
            loco->SetManualInputs(throttle, brake, 0.0f, 0.0f, 0.0f);
        }
    };
    const auto release = [&]() {
        if (loco)
            loco->SetAiControlled(true);
    };
    const float signedSpeed = AiDot3(vehicle->velocity, vehicle->Forward());
    // The velocity lags the speed by a frame or more: a car that moves while its velocity
    // does not yet say forward still counts as rolling back.
    const bool rollingBack = signedSpeed < 0.0f || (signedSpeed <= kBackRollForwardSpeed && vehicle->speed > kBackRollRestSpeed);
    // Leaving a hand-driven state returns control to the AI, and the next one takes it again on
    // entry. The player input flag set in state 1 lasts across steps and is cleared on leaving
    // state 4 or the cancel state.
    if (event == kFsmExit) {
        if (s == kBackOvertake4) {
            LanesSetPlayerInput(vehicle, false);
            backOvertakeArmed = false;
        } else {
            release();
            if (s == kCancelBackOvertake)
                LanesSetPlayerInput(vehicle, false);
        }
        return true;
    }
    if (event == kFsmEnter) {
        switch (s) {
        case kBackOvertake1: {
            manual(0.0f, 0.0f);
            LanesSetPlayerInput(vehicle, true);
            // Only larger draws sound the horn: 0.8 gives 0.2, while 0.5 gives -0.25 and silence.
            const float x = 1.5f * AiRandomUniform(vehicle->randomState) - 1.0f;
            if (x >= 0.0f)
                vehicle->signals.StartHorn(x, Now());
            return true;
        }
        case kBackOvertake2:
            // Full brake with no throttle is the input that drives the car backward here, and the
            // full throttle of the next state works against that roll.
            manual(0.0f, 1.0f);
            // Backing up needs the engine: a car blocked since its spawn has never pressed
            // the throttle that starts it.
            LanesStartEngine(vehicle);
            return true;
        case kBackOvertake3:
        case kCancelBackOvertake: manual(1.0f, 0.0f); return true;
        // State 4 needs no inputs on entry, as leaving the state before it has already handed
        // control back.
        default: return false;
        }
    }
    switch (s) {
    case kBackOvertake1:
        manual(0.0f, 0.0f);
        // After a short pause the car skips the reversing states if it already has enough room
        // ahead. If no path can be built, the manoeuvre is abandoned.
        if (Now() - backStartTime > 0.1f) {
            if (backDistance > 0.0f)
                RequestState(kBackOvertake2);
            else if (PlanBackOvertakeReturn())
                RequestState(kBackOvertake4);
            else
                PopState();
        }
        return true;
    case kBackOvertake2: {
        const float moved = AiDistance3(vehicle->Position(), backStartPosition);
        const float left = backDistance - moved;
        const float slope = vehicle->roadPosition.road ? vehicle->roadPosition.GetGrade() : 0.0f;
        float ttc = -1.0f;
        // Stopping starts once the braking distance uses up what is left: with 3 m planned and 2 m
        // done, a braking distance of 1.1 m exceeds the remaining 1 m. The car must also have
        // covered a tenth of the plan.
        if (vehicle->GetBrakingDistance(std::fabs(signedSpeed), 0.0f, slope) >= left && moved > 0.1f * backDistance)
            RequestState(kBackOvertake3);
        else if (hazardVehicle && ClassifyHazard(*hazardVehicle, ttc, secDistCoef) == kHazardBrake)
            RequestState(kCancelBackOvertake);
        return true;
    }
    case kBackOvertake3:
        // The path is planned from the car's position, so planning waits until it has stopped
        // moving backward.
        if (rollingBack)
            return true;
        if (PlanBackOvertakeReturn())
            RequestState(kBackOvertake4);
        else
            PopState();
        return true;
    case kBackOvertake4: {
        RefreshSpans();
        // A hazard may already have changed the state, so nothing more is done in this update.
        if (CheckHazard())
            return true;
        UpdateFollowing();
        // The lane counts as reached once both side edges are in it. The flag is cleared before
        // the pop, so the resumed state can change lanes again.
        if (IsInTargetLane(targetLane)) {
            laneChangeActive = false;
            PopState();
            return true;
        }
        const float half = 0.5f * OwnLength();
        // If the lane beside the car is taken, the car is told to stop. This comes after
        // UpdateFollowing so that its result cannot replace the zero speed.
        if (vehicle->roadPosition.road && !vehicle->IsLaneSpanFree(targetLane, vehicle->roadPosition, 10.0f, -half, half)) {
            followSpeed = 0.0f;
            followWeight = 1.0f;
        }
        return true;
    }
    case kCancelBackOvertake:
        if (!rollingBack)
            PopState();
        return true;
    default: return false;
    }
}

// ---- police avoidance ----

void AiVehNavTraffic::UpdateAvoidPolice()
{
    // Decides whether the car should keep to the lane edge for a chasing police car and, when that
    // changes, bends the path from the old lateral offset to the new one. Five seconds must pass
    // between switches, which prevents swaying, and a running lane change is left alone.
    const float now = Now();
    AiTrafficPresence O;
    if ((avoidPoliceChangedAt >= 0.0f && now - avoidPoliceChangedAt < 5.0f) || !vehicle->carState ||
        !AiTrafficPresenceOf(*vehicle->carState, &O) || !vehicle->roadPosition.road || laneChangeActive)
        return;
    const float L = O.length, t = O.Centre();
    const GameObject* around[32];
    // The search covers 500 m either way, converted to road fractions. Its limit of 32 occupants
    // also bounds the police arrays below.
    const int32_t n = AiCollectRoadOccupants(int32_t(O.road->id), around, 32, t - 500.0f / L, t + 500.0f / L, -1, true);
    bool haveReference = false;
    float u = 0.0f;
    float policeAt[32], policeRate[32];
    int32_t police = 0;
    for (int32_t i = 0; i < n; ++i) {
        const GameObject* o = around[i];
        AiTrafficPresence K;
        // Only objects of kind 0 are cars, so this test has to precede the cast below.
        if (o == vehicle->carState || o->GetKind() != 0 || !AiTrafficPresenceOf(*o, &K))
            continue;
        const CarState* car = static_cast<const CarState*>(o);
        // The car with these control words is the reference for the chase. If several match, the
        // last one found sets u.
        if (car->controlWords[0] == 0 && car->controlWords[1] == 1) {
            haveReference = true;
            u = K.Centre();
        }
        if (car->aiVehicle && car->aiVehicle->IsPoliceChasing()) {
            policeAt[police] = K.Centre();
            policeRate[police++] = K.alongRate;
        }
    }
    bool mode = false;
    if (police > 0) {
        bool near = false, between = false;
        for (int32_t k = 0; k < police; ++k) {
            near = near || std::fabs(t - policeAt[k]) * L <= 25.0f;
            // The product is negative when the own car lies between the reference and the police
            // car: at 0.5 with the others at 0.6 and 0.3 it is -0.1 times 0.2. When both are on
            // the same side it is positive.
            between = between || (haveReference && (t - u) * (t - policeAt[k]) <= 0.0f);
        }
        // With police already within 25 m, the car does not start moving aside. One that is
        // already avoiding goes on to the tests below.
        if (!avoidPolice && near)
            return;
        // When a reference exists, only cars between it and the police react. A police car counts
        // while it closes in or stands still: from 0.3 at a positive rate towards 0.5 it does, but
        // once past at 0.6 the product turns negative and the mode ends.
        if (!haveReference || between)
            for (int32_t k = 0; k < police && !mode; ++k)
                mode = (t - policeAt[k]) * policeRate[k] >= 0.0f;
    }
    if (mode == avoidPolice)
        return;
    // The mode and its hold time change even if one of the returns below leaves the current path
    // as it is.
    avoidPoliceChangedAt = now;
    // Taken before the flag flips, so the new stretch begins at the offset the old path ended
    // with.
    const float oldSelector = avoidPolice ? laneOffsetAvoid : laneOffsetNormal;
    avoidPolice = mode;
    const float newSelector = avoidPolice ? laneOffsetAvoid : laneOffsetNormal;
    // The sideways shift takes about one second of travel, but at least 10 m and at most 50 m.
    const float F = std::clamp(OwnSpeed(), 10.0f, 50.0f);
    const NavPathPoint& p = path.TargetPoint();
    if (p.kind != kNavPointRoad || !p.roadPosition.road)
        return;
    const AiRoadSegment* segment = p.roadPosition.Segment();
    if (segment) {
        AiVec4 control[4];
        segment->ControlPoints(p.roadPosition.piece, control);
        if (AiDistance3(p.roadPosition.GetOffsetPoint(0.0f, 0.0f), control[0]) < F)
            return;
    }
    // Copied before the reset because p refers into the path. The shift starts at the path's
    // target point and not at the car, so it joins on to where the old path was leading.
    const AiRoadPos from = p.roadPosition;
    AiRoadPos q = from;
    q.Advance(F, true);
    const int32_t l = std::max(vehicle->GetNearestLaneIndex(vehicle->roadPosition), 0);
    path.Reset(true);
    path.QueueRoadStretch(from, q, LaneLateral(from, l, oldSelector), LaneLateral(q, l, newSelector), GetRoadSpeedLimit(q),
                          1000.0f);
    plannedUntil = q;
    plannedLane = l;
}
