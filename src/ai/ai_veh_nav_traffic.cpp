// The traffic navigation: its life cycle, the state machine, the span bookkeeping, the road
// values, the following model and the hazard handling. The junction rules and the lateral
// decisions live in their own units.
#include "ai/ai_veh_nav_traffic.h"

#include "ai/ai_config.h"
#include "ai/ai_debug_lines.h"
#include "ai/ai_random.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_occupants.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// Half the largest extent of an object's box, its half length along its own forward axis and
// its half width.
void TrafficObjectExtents(const GameObject& o, float* halfLargest, float* halfLength, float* halfWidth)
{
    // The box rows are axes scaled to the object's full size, so their lengths are width, height
    // and length. Lengths of 2, 1.5 and 4.5 give a half largest of 2.25, a half length of 2.25 and
    // a half width of 1.
    const AiFrame box = o.GetBox();
    const float w = AiLength3(box.row[0]), h = AiLength3(box.row[1]), l = AiLength3(box.row[2]);
    *halfLargest = 0.5f * std::max({w, h, l});
    *halfLength = 0.5f * l;
    *halfWidth = 0.5f * w;
}

// Whether two rectangles in x/z overlap (centres, unit axes along their lengths, half sizes).
bool TrafficRectanglesOverlap(float ax, float az, float aux, float auz, float ahl, float ahw, float bx, float bz,
                              float bux, float buz, float bhl, float bhw)
{
    // Separating axis test: two rectangles are apart exactly when their shadows are apart on one
    // of the four edge directions, so these axes are enough in the plane.
    const float axes[4][2] = {{aux, auz}, {-auz, aux}, {bux, buz}, {-buz, bux}};
    const float dx = bx - ax, dz = bz - az;
    for (const auto& n : axes) {
        const float d = std::fabs(dx * n[0] + dz * n[1]);
        const float ra = ahl * std::fabs(aux * n[0] + auz * n[1]) + ahw * std::fabs(-auz * n[0] + aux * n[1]);
        const float rb = bhl * std::fabs(bux * n[0] + buz * n[1]) + bhw * std::fabs(-buz * n[0] + bux * n[1]);
        // Strictly greater, so rectangles that just touch count as overlapping.
        if (d > ra + rb)
            return false;
    }
    return true;
}

// Angle in radians that turns a onto b in the x/z plane, positive from +x towards +z: (1, 0) to
// (0, 1) gives +pi/2. Neither vector needs unit length, as their scale cancels inside atan2.
float TrafficSignedAngle(float ax, float az, float bx, float bz)
{
    return std::atan2(ax * bz - az * bx, ax * bx + az * bz);
}

} // namespace

const char* AiVehNavTraffic::StateName(uint32_t s)
{
    // An unknown state gives an empty string rather than null, and PrintDebug tests its first
    // character to tell the two cases apart.
    switch (s) {
    case kLost: return "LOST";
    case kOnRoad: return "ON ROAD";
    case kUrgentBrake: return "URGENT BRAKE";
    case kJuncApproach: return "JUNC APPROACH";
    case kJuncWait: return "JUNC WAIT";
    case kOnJunction: return "ON JUNCTION";
    case kNoPlane: return "NO PLANE";
    case kLaneChange: return "LANE CHANGE";
    case kBackOvertake1: return "ON BACK-OVERTAKE1";
    case kBackOvertake2: return "ON BACK-OVERTAKE2";
    case kBackOvertake3: return "ON BACK-OVERTAKE3";
    case kBackOvertake4: return "ON BACK-OVERTAKE4";
    case kCancelBackOvertake: return "CANCEL BACK-OTK";
    case kUrgentTurn: return "URGENT TURN";
    case kUrgentTurn2: return "URGENT TURN 2";
    default: return "";
    }
}

const char* AiVehNavTraffic::WaitReasonLabel(int32_t r)
{
    // Indexed directly by the wait reason, so the order here and in WaitReasonLine must follow the
    // reason values. The range check below guards the table against other numbers.
    static const char* const kLabels[7] = {"JUNC WAIT: CONTINUE",  "JUNC WAIT: VEH AHEAD", "JUNC WAIT: JUNC OCC.",
                                           "JUNC WAIT: DEST OCC.", "JUNC WAIT: PRIORITY",  "JUNC WAIT: RED LIGHT",
                                           "JUNC WAIT: COURTESY"};
    return r >= 0 && r <= 6 ? kLabels[r] : "";
}

const char* AiVehNavTraffic::WaitReasonLine(int32_t r)
{
    static const char* const kLines[7] = {
        "state JUNC WAIT: CONTINUE",          "state JUNC WAIT: VEHICLE AHEAD", "state JUNC WAIT: JUNCTION OCCUPIED",
        "state JUNC WAIT: DESTINATION OCCUPIED", "state JUNC WAIT: RIGHT PRIORITY", "state JUNC WAIT: TRAFFIC LIGHT",
        "state JUNC WAIT: COURTESY"};
    return r >= 0 && r <= 6 ? kLines[r] : "unknown state";
}

// Grows linearly from 10 at speed 1 to 200 at speed 50 and is held at those ends. At 25.5 it is 10
// + 24.5 * 190 / 49 = 105.
float AiVehNavTraffic::LaneChangeLength(float v) { return std::clamp(10.0f + (v - 1.0f) * 190.0f / 49.0f, 10.0f, 200.0f); }

float AiVehNavTraffic::OwnSpeed() const { return vehicle ? vehicle->speed : 0.0f; }
// The fallback sizes let the geometry code run before a vehicle is attached.
float AiVehNavTraffic::OwnLength() const { return vehicle ? vehicle->length : 4.5f; }
float AiVehNavTraffic::OwnWidth() const { return vehicle ? vehicle->width : 2.0f; }
bool AiVehNavTraffic::HasLocomotion() const { return vehicle && vehicle->locomotion; }

// ---- life cycle ----

void AiVehNavTraffic::Attach(AiVehicle& v)
{
    vehicle = &v;
    owner = &v;
    path.InitStretchRing(&v);
    // A partial reset. It must come before the sampling below, because Reset puts fixed values in
    // speedCoef and secDistCoef that would overwrite the drawn ones.
    Reset(false);
    hazardVehicle = &v;
    ClearStopLine();
    // Drawn once per attach from the vehicle's own random state: speedCoef scales the road speed
    // limits, and secDistCoef sets the following distance and the readiness to swerve.
    speedCoef = gAiConfig.speedDistribution.Sample(v.randomState);
    secDistCoef = gAiConfig.safetyDistanceDistribution.Sample(v.randomState);
    laneOffsetNormal = 0.0f;
    laneOffsetAvoid = 1.0f;
    // Begins without a path; UpdateNoPlane then queues the first stretch and moves on to ON ROAD.
    Start(kNoPlane);
}

void AiVehNavTraffic::Reset(bool full)
{
    followSpeed = 150.0f;
    followWeight = 1.0f;
    // Negative times mean unset here: not blocked, no contact expected, no overtake started.
    blockedSince = -1.0f;
    timeToContact = -1.0f;
    turnKind = 2;
    distanceToRoadEnd = 0.0f;
    spanLane = approachLane = nextLane = 0;
    junction = nullptr;
    junctionIndexIn = junctionIndexOut = 0;
    giveWay = false;
    plannedLane = 0;
    waitReason = kWaitContinue;
    laneChangeActive = false;
    targetLane = 0;
    targetSpeed = 0.0f;
    driveDirection = AiVec4{1.0f, 0.0f, 0.0f, 0.0f};
    speedCoef = 1.0f;
    secDistCoef = 0.5f;
    laneOffsetNormal = 0.0f;
    laneOffsetAvoid = 1.0f;
    backOvertakeArmed = false;
    backStartPosition = AiVec4{0.0f, 0.0f, 0.0f, 1.0f};
    backStartTime = -1.0f;
    backDistance = returnDistance = 0.0f;
    avoidPolice = false;
    avoidPoliceChangedAt = -1.0f;
    setupFrame = false;
    // A partial reset ends here and leaves the spans, the state stack, the path and the stop line
    // as they are; only a full one clears them too.
    if (!full)
        return;
    spanFrom = spanTo = nextFrom = nextTo = plannedUntil = AiRoadPos::Empty();
    state = nextState = 0;
    pending = 0;
    stackDepth = 0;
    path.Reset(true);
    ClearStopLine();
}

void AiVehNavTraffic::Detach()
{
    // CheckHazard and DistanceToStopLine test this pointer and do nothing special once it is null.
    // The vehicle pointer itself stays set.
    hazardVehicle = nullptr;
    path.Clear();
}

void AiVehNavTraffic::ClearStopLine()
{
    // Mode 0 is no stop line, 1 is approaching it, 2 is creeping and 3 is standing. JUNC WAIT sets
    // 1 on entry, Update raises it, and leaving that state comes back here.
    stopMode = 0;
    stopDistanceStart = stopDistanceLeft = 0.0f;
}

bool AiVehNavTraffic::GetDriveTarget(AiVec4& direction, float& speed)
{
    // Both outputs are written even when the result is false, so the caller must look at the
    // result before using them.
    direction = driveDirection;
    speed = targetSpeed;
    return vehicle && vehicle->Car() != nullptr;
}

void AiVehNavTraffic::GetGroundHeight(float& height, float& bank)
{
    AiVec4 p;
    path.PositionAndBankAt(path.travelled, &p, &bank);
    height = p.y;
}

void AiVehNavTraffic::Update(float dt, float now)
{
    clock = now;
    // A step of zero or less marks a setup frame, in which the stop line scales the speed by
    // distance instead of switching to creeping.
    setupFrame = dt <= 0.0f;
    if (!vehicle || !vehicle->Car())
        return;
    // Nothing is planned, so the state machine has to build a first stretch before there is
    // something to steer along.
    if (path.count == 0)
        RequestState(kNoPlane);
    Dispatch(kFsmUpdate);
    // A state handler can replace the vehicle's navigation. From then on this object must not
    // write drive targets or halt flags.
    if (vehicle->navigation != this)
        return; // stopped for good meanwhile
    // Runs after the dispatch, so stretches queued by the state handler and the fresh following
    // values already count in this frame's steering target.
    path.Advance(vehicle->matrix);
    if (!path.ComputeSteeringTarget(&driveDirection, &targetSpeed, followSpeed, followWeight)) {
        vehicle->Stop();
        return;
    }
    if (stopMode == 0)
        return;
    // Decided afresh each frame while a stop line is active, and set again only when the vehicle
    // stands at the line.
    vehicle->halted = false;
    // Once within 0.1 of the line the mode latches at 3, so the vehicle stays held even if the
    // measured distance grows again. ClearStopLine releases it.
    if (stopMode == 3 || stopDistanceLeft < 0.1f) {
        stopMode = 3;
        targetSpeed = std::min(targetSpeed, 0.0f);
        vehicle->halted = true;
    } else if (stopMode == 2 || stopDistanceLeft <= stopBrakeDistance + 2.0f) {
        // In normal frames the speed is capped at 1 from the braking distance plus 2 onwards, and
        // mode 2 keeps the cap until the line is reached.
        if (!setupFrame) {
            stopMode = 2;
            targetSpeed = std::min(targetSpeed, 1.0f);
        } else {
            // Blends the target speed down to 1 as the line nears. With 12 left and a braking
            // distance of 20, r is 0.5 and a target of 10 becomes 10 * 0.5 + 0.5 = 5.5.
            const float r = stopBrakeDistance > 0.0f ? std::clamp((stopDistanceLeft - 2.0f) / stopBrakeDistance, 0.0f, 1.0f)
                                                     : 0.0f;
            targetSpeed = std::min(targetSpeed, targetSpeed * r + (1.0f - r));
        }
    }
}

// ---- planning ----

void AiVehNavTraffic::PlanJunction(int32_t lane)
{
    junction = AiJunctionAhead(spanTo);
    // A junction is planned only if the next span lies on another road. Otherwise the indices
    // become -1, which RefreshSpans reads as joining the next span directly, in the same lane.
    if (junction && nextFrom.road && nextFrom.road != spanTo.road) {
        junctionIndexIn = junction->GetRoadIndex(spanTo.road);
        junctionIndexOut = junction->GetRoadIndex(nextFrom.road);
        bool highway = false;
        approachLane = ChooseApproachLane(junction, spanTo.road, nextFrom.road, lane, highway);
        nextLane = ChooseEntryLane(spanTo, nextFrom, approachLane);
        // The highway result of the lane choice rules out giving way, so the priority rules are
        // not consulted then.
        giveWay = highway ? false : MustGiveWay(spanTo, nextFrom, turnKind);
    } else {
        junctionIndexIn = junctionIndexOut = -1;
        approachLane = nextLane = lane;
        giveWay = false;
    }
}

void AiVehNavTraffic::UpdateNoPlane()
{
    AiVehController* controller = vehicle->controller;
    if (!controller)
        return;
    int32_t d = vehicle->startLane;
    // Without a current span the state does not change, so the attempt is repeated on the next
    // update.
    if (!controller->GetCurrentSpan(spanFrom, spanTo))
        return;
    controller->GetNextSpan(nextFrom, nextTo);
    // A span with almost no length gives the path no direction. Its start is pulled back by 5
    // along the road if the road allows it.
    if (spanFrom.IsNear(spanTo, 2.5e-5f)) {
        AiRoadPos back = spanFrom;
        if (back.Advance(-5.0f, true))
            spanFrom = back;
    }
    const AiRoadSegment* segment = spanFrom.Segment();
    // Lanes are counted per driving direction. The start lane is clamped to that count: lane 3 on
    // a side with two lanes becomes 1, and a side without lanes gives 0.
    const int32_t lanes = segment ? (spanFrom.forward ? segment->forwardLanes : segment->backwardLanes) : 0;
    if (d >= lanes)
        d = lanes > 0 ? lanes - 1 : 0;
    d = std::max(d, 0);
    spanLane = d;
    PlanJunction(d);
    // The selector -2 lies outside -1..1, so LaneLateral uses the vehicle's own offset in the
    // lane. plannedUntil receives how far the path is laid.
    path.QueueLinearStretch(spanFrom, spanTo, LaneLateral(spanFrom, d, -2.0f), LaneLateral(spanTo, d, -2.0f),
                            &plannedUntil, GetRoadSpeedLimit(spanTo));
    plannedLane = d;
    RequestState(kOnRoad);
}

void AiVehNavTraffic::RefreshSpans()
{
    AiVehController* controller = vehicle->controller;
    // A route vehicle other than police that has no next road or no junction ahead cannot
    // continue. It is scheduled for removal, which DriveStep checks for before going on.
    if (vehicle->controllerType == AiVehicle::kControllerRoute && (!nextFrom.road || !junction) &&
        vehicle->behaviourType != AiVehicle::kBehaviourPolice) {
        vehicle->ScheduleRemoval(-1.0f, "traffic vehicle is lost");
        return;
    }
    // With no current span the vehicle drives out what is already queued and halts when less than
    // 20 of the path remains.
    if (!spanFrom.road || !spanTo.road) {
        if (path.totalLength - path.travelled < 20.0f)
            vehicle->halted = true;
        return;
    }
    // The path ends short of the span's end on the same road, so the remaining piece is filled in
    // first. The junction or next span can only be joined at the end itself.
    if (plannedUntil.road == spanTo.road && plannedUntil.IsBehind(spanTo))
        path.QueueLinearStretch(plannedUntil, spanTo, LaneLateral(plannedUntil, plannedLane, -2.0f),
                                LaneLateral(spanTo, plannedLane, -2.0f), &plannedUntil, GetRoadSpeedLimit(spanTo));
    if (plannedUntil.IsNear(spanTo, 0.0f)) {
        if (junctionIndexOut == -1 && nextFrom.road && nextTo.road) {
            path.QueueLinearStretch(nextFrom, nextTo, LaneLateral(nextFrom, nextLane, -2.0f),
                                    LaneLateral(nextTo, nextLane, -2.0f), &plannedUntil, GetRoadSpeedLimit(nextTo));
            plannedLane = nextLane;
        } else if (junctionIndexOut != -1 && path.CanQueueJunction()) {
            // When giving way the crossing is planned at 10 times the speed coefficient, otherwise
            // at the limit of the road being left.
            const float s = giveWay ? speedCoef * 10.0f : GetRoadSpeedLimit(spanFrom);
            if (path.QueueJunctionCrossing(spanTo, LaneLateral(spanTo, plannedLane, -2.0f), nextFrom,
                                           LaneLateral(nextFrom, nextLane, -2.0f), s)) {
                // Moved on only after the crossing was queued. A refused crossing is tried again
                // on a later update, and an accepted one is not queued twice.
                plannedUntil = nextFrom;
                plannedLane = nextLane;
            }
        }
    }
    if (path.count == 0 || !controller)
        return;
    // The hand-over follows the path's target point, not the vehicle's own position, so the
    // controller's span changes as soon as steering aims beyond the old one.
    const NavPathPoint& p = path.TargetPoint();
    bool handOver = false;
    if (junctionIndexOut == -1)
        handOver = p.kind == kNavPointRoad && nextFrom.road && p.roadPosition.road == nextFrom.road &&
                   !p.roadPosition.IsBehind(nextFrom);
    else
        handOver = p.kind == kNavPointJunction && p.junction == junction && plannedUntil.road == nextFrom.road;
    if (!handOver)
        return;
    // The finished span must be dropped before the spans are read again, or the same pair would
    // come back.
    controller->PopSpan();
    controller->GetCurrentSpan(spanFrom, spanTo);
    controller->GetNextSpan(nextFrom, nextTo);
    // Must be taken before PlanJunction, which overwrites nextLane with the entry lane of the
    // following junction.
    spanLane = nextLane;
    PlanJunction(spanLane);
}

// ---- road values ----

float AiVehNavTraffic::DistanceToRoadEnd() const
{
    const AiRoadPos& p = vehicle->roadPosition;
    // A huge distance stands for no road. DistanceToStopLine passes values above 1000 through
    // unchanged, and they keep the near-junction rules from applying.
    if (!p.road)
        return 100000.0f;
    const AiRoadPath* cache = AiGetRoadPath(p.road);
    if (!cache)
        return AiRoadPath::DistanceAlong(nullptr, false, p);
    // The fraction runs in the road's own direction, so backward traffic has f of the length left.
    // At 0.25 on a road of 200 that is 150 forward and 50 backward.
    const float f = cache->FractionFromPos(p);
    return p.forward ? (1.0f - f) * cache->totalLength : f * cache->totalLength;
}

float AiVehNavTraffic::DistanceToStopLine(float d) const
{
    if (d > 1000.0f || !hazardVehicle || !hazardVehicle->roadPosition.road)
        return d;
    // The cross-sections carry no stop setback: the line is the road's end.
    return std::max(0.0f, d - 0.5f * OwnLength());
}

float AiVehNavTraffic::GetRoadSpeedLimit(const AiRoadPos& position) const
{
    const AiRoadMap* map = AiLoadedRoadMap();
    if (!map)
        return 0.0f;
    // The table is logged on the first query that finds a loaded map, and not again by this
    // object.
    if (!speedLimitsLogged) {
        speedLimitsLogged = true;
        for (int32_t i = 0; i < map->SpeedLimitCount(); ++i)
            LOG_DEBUG("Road speed limit %d: %f\n", i, double(map->SpeedLimit(i)));
    }
    const AiRoadSegment* segment = position.Segment();
    // A position without a segment uses entry 0. The driver's coefficient applies to each limit,
    // so 15 with a coefficient of 1.1 gives 16.5.
    return map->SpeedLimit(segment ? segment->speedLimitIndex : 0) * speedCoef;
}

float AiVehNavTraffic::LaneLateral(const AiRoadPos& position, int32_t lane, float selector) const
{
    const AiRoadSegment* segment = position.Segment();
    const AiLaneProfile* profile = segment ? segment->laneProfile : nullptr;
    if (!profile)
        return 0.0f;
    const bool forward = position.forward != 0;
    float lo = 0.0f, hi = 0.0f;
    // The bounds are in the units of the result, the edges below in the units of the vehicle's
    // width. Their ratio converts the side margin from one to the other.
    profile->GetLaneBounds(lane, forward, &lo, &hi);
    float left = 0.0f, right = 0.0f, lh = 0.0f, rh = 0.0f;
    profile->GetLaneEdges(forward, lane, &left, &right, &lh, &rh);
    const float w = right - left;
    if (!(w > 0.0f))
        return 0.5f * (lo + hi);
    // Keeps half the vehicle's width plus 0.1 away from both lane edges. For bounds 0.5 to 1, a
    // lane 4 wide and a vehicle 2 wide, m is 1.1 * 0.5 / 4 = 0.1375.
    const float m = (0.5f * OwnWidth() + 0.1f) * (hi - lo) / w;
    // The vehicle does not fit between the margins, so it drives in the middle of the lane.
    if (lo + m > hi - m)
        return 0.5f * (lo + hi);
    // A selector within -1..1 is used as given; another value, such as -2, picks the vehicle's
    // normal offset or the one for avoiding police.
    const float s = selector >= -1.0f && selector <= 1.0f ? selector : (avoidPolice ? laneOffsetAvoid : laneOffsetNormal);
    const float k = 0.5f * (s + 1.0f);
    // Backward traffic is mirrored, so a selector means the same side as seen by the driver. With
    // the numbers above, +1 gives 0.8625 forward and 0.6375 backward.
    return forward ? (1.0f - k) * (lo + m) + k * (hi - m) : (1.0f - k) * (hi - m) + k * (lo + m);
}

// ---- following ----

const GameObject* AiVehNavTraffic::FindLeaderOnPath(float& distance, float& speed) const
{
    distance = speed = 0.0f;
    if (!gpAI || !vehicle || path.count < 2)
        return nullptr;
    // Starts one point before the target so that the piece the vehicle is currently on is searched
    // too.
    const int32_t first = std::max(path.targetIndex - 1, 0);
    AiVec4 lo = path.At(first).position, hi = lo;
    for (int32_t i = first; i < path.count; ++i) {
        const AiVec4& p = path.At(i).position;
        lo = AiVec4{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), 1.0f};
        hi = AiVec4{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), 1.0f};
    }
    // The height slack of 5 keeps objects whose centre is off the path's height, yet leaves out
    // traffic on a road well above or below.
    lo.y -= 5.0f;
    hi.y += 5.0f;
    struct Candidate {
        const GameObject* object;
        AiVec4 position;
        float halfLength, halfWidth;
        AiVec4 axis;
    };
    Candidate candidates[128];
    int32_t n = 0;
    // Objects are first gathered by their overlap with the path's bounding box, which spares the
    // pieces below the full list. The count limit keeps the array in bounds.
    for (const GameObject* o = gpAI->gameObjects.head; o && n < 128; o = o->next) {
        if (o == vehicle->carState)
            continue;
        float r = 0.0f, hl = 0.0f, hw = 0.0f;
        TrafficObjectExtents(*o, &r, &hl, &hw);
        const AiVec4 p = o->GetPosition();
        if (p.x + r < lo.x || p.x - r > hi.x || p.y + r < lo.y || p.y - r > hi.y || p.z + r < lo.z || p.z - r > hi.z)
            continue;
        const AiFrame box = o->GetBox();
        AiVec4 axis = AiDirection(box.row[2].x, 0.0f, box.row[2].z);
        const float len = AiLength3(axis);
        // The box axis is flattened to the ground plane. One that points almost straight up has no
        // direction there, so +z is used instead of dividing by nearly zero.
        axis = len > 1e-5f ? axis * (1.0f / len) : AiDirection(0.0f, 0.0f, 1.0f);
        candidates[n++] = {o, p, hl, hw, axis};
    }
    if (n == 0)
        return nullptr;
    const AiVec4 own = vehicle->Position(), fwd = vehicle->Forward();
    float before = 0.0f; // path length from point 0 to point i
    // The spacing of a point is the path length from the point before it, so the sum starts at 1.
    for (int32_t i = 1; i <= first; ++i)
        before += path.At(i).spacing;
    for (int32_t i = first; i + 1 < path.count; ++i) {
        const AiVec4 a = path.At(i).position, b = path.At(i + 1).position;
        AiVec4 u = AiDirection(b.x - a.x, 0.0f, b.z - a.z);
        const float pieceLength = AiLength3(u);
        // A piece without length has no direction and would divide by zero. Its spacing is still
        // added, so later distances stay right.
        if (pieceLength < 1e-4f) {
            before += path.At(i + 1).spacing;
            continue;
        }
        u = u * (1.0f / pieceLength);
        const float h = 0.5f * pieceLength;
        const float mx = 0.5f * (a.x + b.x), mz = 0.5f * (a.z + b.z);
        // Lies above the clamped range 0..1, so the first overlapping candidate is accepted
        // whatever its place on the piece.
        float bestS = 2.0f;
        const Candidate* best = nullptr;
        for (int32_t c = 0; c < n; ++c) {
            const Candidate& k = candidates[c];
            const float dx = k.position.x - a.x, dz = k.position.z - a.z;
            // Cheap rejection before the rectangle test: 4h is twice the piece's length, so on a
            // piece of 5 a centre more than 10 from its start is dropped.
            if (dx * dx + dz * dz > 16.0f * h * h)
                continue;
            // The piece is treated as a strip as wide as the vehicle, so an object counts when its
            // box reaches into that strip, even if its centre lies beside the path.
            if (!TrafficRectanglesOverlap(mx, mz, u.x, u.z, h, 0.5f * OwnWidth(), k.position.x, k.position.z, k.axis.x,
                                          k.axis.z, k.halfLength, k.halfWidth))
                continue;
            const float s = std::clamp((dx * (b.x - a.x) + dz * (b.z - a.z)) / (pieceLength * pieceLength), 0.0f, 1.0f);
            // The first piece can begin behind the vehicle. Objects whose nearest point on it lies
            // behind the vehicle's centre are not leaders.
            if (i == first) {
                const float px = a.x + s * (b.x - a.x) - own.x, pz = a.z + s * (b.z - a.z) - own.z;
                if (px * fwd.x + pz * fwd.z < 0.0f)
                    continue;
            }
            if (s < bestS) {
                bestS = s;
                best = &k;
            }
        }
        // Pieces are walked in driving order, so the first one with a hit holds the nearest leader
        // and the search can end.
        if (best) {
            // Measured along the path from the vehicle. With 40 before the piece, 32 travelled and
            // a hit halfway along a piece of 4, it is 10.
            distance = before - path.travelled + bestS * pieceLength;
            const AiVec4 v = best->object->GetVelocity();
            // The leader's speed along the path, so crossing traffic counts as slow and oncoming
            // traffic as negative.
            speed = v.x * u.x + v.z * u.z;
            return best->object;
        }
        before += path.At(i + 1).spacing;
    }
    return nullptr;
}

void AiVehNavTraffic::ComputeFollowing(float& speed, float& weight, DebugDrawList*) const
{
    speed = 100.0f;
    weight = 1.0f;
    float D = 0.0f, vL = 0.0f;
    const GameObject* leader = FindLeaderOnPath(D, vL);
    if (!leader)
        return;
    float r = 0.0f, leaderHalfLength = 0.0f, hw = 0.0f;
    TrafficObjectExtents(*leader, &r, &leaderHalfLength, &hw);
    // The path distance runs between centres; taking off both half lengths leaves the bumper gap.
    // Two vehicles 4.5 long at distance 20 have 15.5 between them.
    const float gap = std::max(0.0f, D - 0.5f * OwnLength() - leaderHalfLength);
    const float e = secDistCoef;
    // D0 is the standing distance and T the time gap. The default coefficient of 0.5 gives 7 and
    // 1.8.
    float D0 = std::clamp(4.0f + 6.0f * e, 1.0f, 100.0f);
    const float T = std::clamp(0.6f + 2.4f * e, 0.1f, 10.0f);
    // Adds room behind a slow leader far from the road's end: up to 17.5 at coefficient 0.5. It
    // fades out within 100 to 50 of the end and as the leader nears speed 10, so queues close up
    // at junctions. It is left out during a lane change.
    if (!laneChangeActive)
        D0 += std::clamp((distanceToRoadEnd - 50.0f) * 0.02f, 0.0f, 1.0f) * std::clamp((10.0f - vL) * 0.1f, 0.0f, 1.0f) *
              (10.0f + 15.0f * e);
    const float slope = vehicle->roadPosition.road ? std::clamp(vehicle->roadPosition.GetGrade(), -0.5f, 0.5f) : 0.0f;
    const float b = vehicle->GetBrakingDistance(OwnSpeed(), vL, slope);
    // D1 is the wanted distance and D2 the end of the leader's influence. A leader at 10 with D0 =
    // 7 and T = 1.8 gives D1 = 26, and with a short braking distance D2 = 76.
    const float D1 = T * vL + D0 + 1.0f;
    const float D2 = D1 + std::max(50.0f, 4.0f * b);
    if (gap < D0) {
        // Inside D0 the speed drops below the leader's so that the gap opens: a gap of 3.5 out of
        // 7 allows half its speed.
        speed = gap / D0 * vL;
    } else if (gap < D1) {
        speed = vL;
    } else if (gap < D2) {
        speed = vL;
        // The weight fades from 1 at D1 to 0 at D2. With limits 26 and 76, a gap of 51 gives 0.5.
        weight = 1.0f - std::clamp((gap - D1) / (D2 - D1), 0.0f, 1.0f);
    } else {
        weight = 0.0f;
    }
    // An oncoming leader has a negative speed. Clamping gives exactly zero, the value
    // UpdateFollowing compares with to detect a blocked vehicle.
    if (speed < 0.0f)
        speed = 0.0f;
}

void AiVehNavTraffic::UpdateFollowing()
{
    ComputeFollowing(followSpeed, followWeight, nullptr);
    if (followSpeed == 0.0f && followWeight == 1.0f) {
        // Set only when the blockage begins, so it keeps the start time until the way is free
        // again.
        if (blockedSince < 0.0f)
            blockedSince = Now();
    } else {
        blockedSince = -1.0f;
    }
}

// ---- hazards ----

int32_t AiVehNavTraffic::ClassifyHazard(AiVehicle& v, float& ttc, float e)
{
    const GameObject* c = nullptr;
    ttc = v.FindFirstContact(&c);
    // Stored even when the caller passes a local variable, as URGENT BRAKE does, so the debug
    // output stays current.
    timeToContact = ttc;
    if (ttc < 0.0f || !c || !v.carState)
        return kHazardNone;
    const CarState* cCar = c->GetKind() == 0 ? static_cast<const CarState*>(c) : nullptr;
    const bool aiCar = cCar && cCar->aiVehicle;
    AiTrafficPresence O, K;
    const bool oOn = AiTrafficPresenceOf(*v.carState, &O), kOn = AiTrafficPresenceOf(*c, &K);
    bool geometric = true;
    // With both objects placed on a road, their road coordinates decide first; the flag sends
    // unclear cases on to the distance test below.
    if (oOn && kOn) {
        geometric = false;
        if (O.road != K.road)
            return kHazardHarmless;
        // The road comparison needs the vehicle to hold its lateral position. If it drifts faster
        // than 0.4 either way, or the other does, the lanes say little about the contact.
        if (O.lateralRate >= -0.4f && O.lateralRate <= 0.4f) {
            const bool kChanging = std::fabs(K.lateralRate) > 0.4f;
            const bool overlapLateral = O.lateral[0] <= K.lateral[1] && K.lateral[0] <= O.lateral[1];
            // The road coordinate falls when driving backward, so the comparison uses the opposite
            // ends of both intervals.
            const bool kAhead = O.forward ? K.along[0] >= O.along[0] : K.along[1] <= O.along[1];
            if (kChanging) {
                geometric = true;
            } else if (!overlapLateral) {
                return kHazardHarmless;
            } else if (!kAhead) {
                geometric = true;
            } else {
                const float so = O.forward ? O.alongRate : -O.alongRate;
                const float sk = K.forward == O.forward ? (O.forward ? K.alongRate : -K.alongRate)
                                                        : (O.forward ? K.alongRate : -K.alongRate);
                const bool sameWay = (so > 0.001f) == (sk > 0.001f) && (so < -0.001f) == (sk < -0.001f);
                const AiFrame mo = v.carState->GetMatrix(), mk = c->GetMatrix();
                const float dot = mo.row[2].x * mk.row[2].x + mo.row[2].z * mk.row[2].z;
                const float nf = std::sqrt((mo.row[2].x * mo.row[2].x + mo.row[2].z * mo.row[2].z) *
                                           (mk.row[2].x * mk.row[2].x + mk.row[2].z * mk.row[2].z));
                // Same direction of travel and headings within 60 degrees: this is an ordinary
                // vehicle ahead, which the following model already slows down for.
                if (sameWay && nf > 0.0f && dot / nf >= 0.5f)
                    return kHazardHarmless;
                if (!AiGetRoadPath(O.road)) {
                    geometric = true;
                } else {
                    float vO = O.length * O.alongRate, vK = O.length * K.alongRate;
                    // Flips both speeds so that the vehicle's own is positive, whichever way it
                    // drives along the road.
                    if (vO < 0.0f) {
                        vO = -vO;
                        vK = -vK;
                    }
                    // The smaller of the two end-to-end distances is the one between facing
                    // bumpers. On a road of 200, intervals 0.10 to 0.12 and 0.20 to 0.22 give 16
                    // and 24, so 16.
                    const float bumper =
                        O.length * std::min(std::fabs(O.along[1] - K.along[0]), std::fabs(O.along[0] - K.along[1]));
                    if (v.GetBrakingDistance(vO + vK, 0.0f, 0.0f) >= bumper)
                        return kHazardBrake;
                    // The limit grows with the coefficient e. For a length of 4.5 it is 0.45 at e
                    // = 0, 0.9 at 0.5 and 1.35 at 1.
                    if (ttc <= 0.2f * v.length * ((1.0f - e) * 0.5f + e * 1.5f)) {
                        // Swerving is kept for fast objects above 20 that are not AI cars, and for
                        // drivers with a coefficient above 0.2. Other cases brake.
                        if (e <= 0.2f || std::fabs(vK) <= 20.0f || aiCar)
                            return kHazardBrake;
                        return kHazardSwerve;
                    }
                    geometric = true;
                }
            }
        } else {
            geometric = true;
        }
    }
    if (!geometric)
        return kHazardHarmless;
    const AiVec4 cp = c->GetPosition(), vp = v.Position();
    const AiVec4 d = AiDirection(cp.x - vp.x, cp.y - vp.y, cp.z - vp.z);
    const float r = AiLength3(d);
    // Centres that coincide give no direction to divide by, so the answer is to brake.
    if (r < 1e-5f)
        return kHazardBrake;
    const AiVec4 cv = c->GetVelocity();
    const AiVec4 rel = AiDirection(v.velocity.x - cv.x, v.velocity.y - cv.y, v.velocity.z - cv.z);
    const float closing = AiDot3(rel, d) / r;
    // Distance closed before the contact, or the plain distance if the two are not approaching.
    // Closing at 10 with 1.5 to go gives 15, which is harmless if the vehicle can brake within 12.
    const float reach = closing > 0.0f ? closing * ttc : r;
    if (reach > v.GetBrakingDistance(v.speed, 0.0f, 0.0f) + 1.0f)
        return kHazardHarmless;
    // Braking helps only against something on the side the vehicle is moving towards.
    return AiDot3(d, v.velocity) > 0.0f ? kHazardBrake : kHazardHarmless;
}

bool AiVehNavTraffic::CheckHazard()
{
    if (!hazardVehicle)
        return false;
    const int32_t h = ClassifyHazard(*hazardVehicle, timeToContact, secDistCoef);
    if (h == kHazardBrake) {
        // Pushed rather than requested, so the interrupted state comes back when URGENT BRAKE pops
        // itself.
        PushState(kUrgentBrake);
        return true;
    }
    if (h == kHazardSwerve && OwnSpeed() > 10.0f && vehicle->IsPhysicsDriven() && vehicle->kind != AiVehicle::kKindCop) {
        PushState(kUrgentTurn);
        return true;
    }
    return false;
}

float AiVehNavTraffic::ComputeSwerveSteering(DebugDrawList*) const
{
    const GameObject* c = nullptr;
    if (!vehicle || vehicle->FindFirstContact(&c) < 0.0f || !c)
        return 0.0f;
    const AiFrame m = c->GetMatrix();
    const AiVec4 v = c->GetVelocity();
    // The contact must move within 20 degrees of where it faces. For one that slides sideways or
    // reverses, no side is chosen.
    if (std::fabs(TrafficSignedAngle(m.row[2].x, m.row[2].z, v.x, v.z)) > 0.34906587f)
        return 0.0f;
    const AiVec4 cp = c->GetPosition(), own = vehicle->Position(), fwd = vehicle->Forward();
    const float a2 = TrafficSignedAngle(fwd.x, fwd.z, cp.x - own.x, cp.z - own.z);
    const float a3 = TrafficSignedAngle(v.x, v.z, own.x - cp.x, own.z - cp.z);
    constexpr float kLimit = 0.02617994f;
    // Steers only when exactly one of the two angles exceeds 1.5 degrees: -0.1 and 0.1 give -1,
    // 0.1 and -0.1 give 1. If both agree the result is 0, and URGENT TURN goes straight to its
    // second stage.
    if ((a2 <= kLimit) == (a3 > kLimit))
        return a2 <= kLimit ? -1.0f : 1.0f;
    return 0.0f;
}

// ---- signals ----

void AiVehNavTraffic::Indicate(bool sideB)
{
    if (vehicle)
        vehicle->signals.SetIndicator(sideB, Now());
}

void AiVehNavTraffic::IndicatorsOff()
{
    if (vehicle)
        vehicle->signals.ClearIndicators();
}

// ---- the state machine ----

bool AiVehNavTraffic::DriveStep(bool hazard, bool police)
{
    // May schedule the vehicle's removal, hence the check right after it. A false result tells the
    // caller that the step is over and it must not choose another state.
    RefreshSpans();
    if (vehicle->navigation != this || vehicle->removalPending)
        return false;
    // The following values are left alone once an emergency state has been pushed, as that state
    // sets its own.
    if (hazard && CheckHazard())
        return false;
    UpdateFollowing();
    if (police)
        UpdateAvoidPolice();
    return true;
}

bool AiVehNavTraffic::OnFsmEvent(uint32_t event, uint32_t s)
{
    // The result says whether the state handled the event, so a handler that stops early on an
    // update still returns true.
    const bool enter = event == kFsmEnter, update = event == kFsmUpdate, exit = event == kFsmExit;
    switch (s) {
    case kLost:
        if (enter)
            vehicle->halted = true;
        else if (exit)
            vehicle->halted = false;
        return enter || exit;
    case kOnRoad: {
        if (exit) {
            laneChangeActive = false;
            return true;
        }
        if (!update)
            return false;
        // Must be current before DriveStep, because ComputeFollowing uses it for the extra
        // distance behind slow leaders.
        distanceToRoadEnd = DistanceToRoadEnd();
        if (!DriveStep(true, true) || path.count == 0)
            return true;
        const NavPathPoint& p = path.TargetPoint();
        const float stop = DistanceToStopLine(distanceToRoadEnd);
        const float brake = vehicle->GetBrakingDistance(OwnSpeed(), 0.0f, 0.0f);
        // The order is the priority: entering the junction beats waiting, waiting beats
        // overtaking, and overtaking beats a lane change. Waiting starts 1.2 braking distances
        // before the line, so at 24 if the vehicle needs 20.
        if (p.kind == kNavPointJunction)
            RequestState(kOnJunction);
        else if (p.kind == kNavPointRoad && stop <= 1.2f * brake && distanceToRoadEnd >= 0.0f && giveWay)
            RequestState(kJuncWait);
        else if (TryBackOvertake())
            PushState(kBackOvertake1);
        else if (TryLaneChange())
            RequestState(kLaneChange);
        else if (distanceToRoadEnd >= 0.0f && distanceToRoadEnd < 150.0f && (turnKind == 1 || turnKind == 4))
            Indicate(turnKind == 4);
        return true;
    }
    case kUrgentBrake: {
        if (enter) {
            // This state does not call UpdateFollowing, so the zero speed at full weight holds
            // until the state ends.
            followSpeed = 0.0f;
            followWeight = 1.0f;
            const AiVehicleSignals& sig = vehicle->signals;
            // Sounds the horn if it has not been used yet or was last started more than 3 ago, so
            // repeated braking does not restart it.
            if (sig.hornStart < 0.0f || Now() - sig.hornStart > 3.0f)
                vehicle->signals.StartHorn(AiRandomUniform(vehicle->randomState), Now());
            return true;
        }
        if (!update)
            return false;
        RefreshSpans();
        float ttc = -1.0f;
        const int32_t h = hazardVehicle ? ClassifyHazard(*hazardVehicle, ttc, secDistCoef) : kHazardNone;
        if (h == kHazardSwerve && OwnSpeed() > 10.0f && vehicle->IsPhysicsDriven() && vehicle->kind != AiVehicle::kKindCop)
            RequestState(kUrgentTurn);
        else if (OwnSpeed() <= 1.0f && h <= kHazardHarmless)
            PopState();
        return true;
    }
    case kJuncApproach:
        if (!update)
            return false;
        // The stop line was cleared on leaving JUNC WAIT, so the vehicle rolls on here until its
        // target point lies in the junction.
        if (DriveStep(true, true) && path.count > 0 && path.TargetPoint().kind == kNavPointJunction)
            RequestState(kOnJunction);
        return true;
    case kJuncWait:
        if (enter) {
            distanceToRoadEnd = DistanceToRoadEnd();
            // The distances must be filled before the mode arms the line, since Update acts on
            // them as soon as the mode is not 0.
            stopDistanceStart = stopDistanceLeft = DistanceToStopLine(distanceToRoadEnd);
            stopMode = 1;
            const int32_t lane = vehicle->GetNearestLaneIndex(vehicle->roadPosition);
            // The vehicle may have ended up in another lane than the planned one. The route is
            // then adapted to the lane it is really in.
            if (lane >= 0 && lane != approachLane)
                RerouteForLane(vehicle->roadPosition, lane);
            return true;
        }
        if (exit) {
            // Without this Update would go on holding the vehicle at a line it no longer waits
            // for.
            ClearStopLine();
            vehicle->halted = false;
            return true;
        }
        if (update)
            UpdateJuncWait();
        return update;
    case kOnJunction:
        if (exit) {
            IndicatorsOff();
            return true;
        }
        if (!update)
            return false;
        // Hazards are not checked while crossing; the following model still runs.
        if (DriveStep(false, true) && path.count > 0) {
            const NavPathPoint& p = path.TargetPoint();
            // The target point reaches the new road before the vehicle does, so the vehicle's own
            // road must match as well.
            if (p.kind == kNavPointRoad && p.roadPosition.road == vehicle->roadPosition.road)
                RequestState(kOnRoad);
        }
        return true;
    case kNoPlane:
        if (update)
            UpdateNoPlane();
        return update;
    case kLaneChange:
        if (enter) {
            const int32_t lane = vehicle->GetNearestLaneIndex(vehicle->roadPosition);
            Indicate(targetLane < lane);
            return true;
        }
        if (exit) {
            laneChangeActive = false;
            IndicatorsOff();
            return true;
        }
        if (update)
            UpdateLaneChange();
        return update;
    case kBackOvertake1:
    case kBackOvertake2:
    case kBackOvertake3:
    case kBackOvertake4:
    case kCancelBackOvertake:
        return OnBackOvertakeEvent(event, s);
    case kUrgentTurn:
        if (enter) {
            followSpeed = 0.0f;
            followWeight = 1.0f;
            const float steer = ComputeSwerveSteering(nullptr);
            if (vehicle->locomotion) {
                // Takes the controls from the AI driver so that the inputs below hold. The present
                // throttle is kept, limited to 0..1, while the steering goes fully to the chosen
                // side.
                vehicle->locomotion->SetAiControlled(false);
                vehicle->locomotion->SetManualInputs(std::clamp(vehicle->locomotion->throttleCommand, 0.0f, 1.0f), 0.0f,
                                                     0.0f, steer, 0.0f);
            }
            if (steer == 0.0f)
                RequestState(kUrgentTurn2);
            return true;
        }
        if (!update)
            return false;
        RefreshSpans();
        if (OwnSpeed() <= 1.0f || !vehicle->IsPhysicsDriven()) {
            vehicle->Stop();
        } else {
            AiTrafficPresence O;
            // The first stage ends when the vehicle is off the road network or both its sides lie
            // beyond 1 from the road's lateral origin.
            if (!vehicle->carState || !AiTrafficPresenceOf(*vehicle->carState, &O) ||
                (std::fabs(O.lateral[0]) > 1.0f && std::fabs(O.lateral[1]) > 1.0f))
                RequestState(kUrgentTurn2);
        }
        return true;
    case kUrgentTurn2:
        if (enter) {
            if (vehicle->locomotion) {
                vehicle->locomotion->SetAiControlled(false);
                // Second stage: no throttle, the second input at full and the steering at its end,
                // held until the speed falls to 1 and the vehicle is stopped.
                vehicle->locomotion->SetManualInputs(0.0f, 1.0f, 0.0f, -1.0f, 0.0f);
            }
            return true;
        }
        if (!update)
            return false;
        RefreshSpans();
        if (OwnSpeed() <= 1.0f || !vehicle->IsPhysicsDriven())
            vehicle->Stop();
        return true;
    default:
        return false;
    }
}

void AiVehNavTraffic::UpdateJuncWait()
{
    if (!DriveStep(true, true))
        return;
    if (path.count > 0 && path.TargetPoint().kind == kNavPointJunction) {
        RequestState(kOnJunction);
        return;
    }
    distanceToRoadEnd = DistanceToRoadEnd();
    // Also stores the reason, which PrintDebug shows. While waiting, the distances are renewed
    // each update because Update turns them into a speed cap right after the dispatch.
    if (ShouldWaitAtJunction(waitReason, true)) {
        stopDistanceLeft = DistanceToStopLine(distanceToRoadEnd);
        // The factor of 1.2 makes slowing begin before the last moment at which the vehicle could
        // still stop.
        stopBrakeDistance = 1.2f * vehicle->GetBrakingDistance(OwnSpeed(), 0.0f, 0.0f);
    } else {
        RequestState(kJuncApproach);
    }
}

// ---- debug ----

void AiVehNavTraffic::PrintDebug(AiDebugLines& lines)
{
    lines.Print("nav     Max Speed    : %.2f", double(followSpeed));
    lines.Print("nav     Target Speed : %.2f", double(targetSpeed));
    lines.Print("nav     Real Speed   : %.2f", double(OwnSpeed()));
    lines.Print("nav     Speed Coef   : %.2f", double(speedCoef));
    lines.Print("nav     Sec Dist Coef: %.2f", double(secDistCoef));
    lines.Print("traffic TTC : %.2f", double(timeToContact));
    // Waiting and the cancelled overtake have their own wording and must be tested before the
    // general name lookup.
    if (state == kJuncWait)
        lines.Print("%s", WaitReasonLine(waitReason));
    else if (state == kCancelBackOvertake)
        lines.Print("state BACK-OVERTAKE CANCEL");
    else if (StateName(state)[0])
        lines.Print("state %s", StateName(state));
    else
        lines.Print("unknown state");
}
