// The opponent navigation's special situations: the stuck check and the re-placement on the
// road, the missed checkpoint, the run-out after the last span, the start grid, the police
// pursuit, the wrong-way rule and the U-turn, and the cool-down after the finish.
#include "ai/ai_veh_nav_opponent.h"

#include "ai/ai_config.h"
#include "ai/ai_path_geometry.h"
#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/game_session_offline.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// Half the road's width in metres, or 0 when the position has no segment or lane profile. Callers
// rely on the 0: they test it before dividing, and distance limits built from it can't be met.
float SituationHalfWidth(const AiRoadPos& p)
{
    const AiRoadSegment* segment = p.Segment();
    return segment && segment->laneProfile ? 0.5f * segment->laneProfile->width : 0.0f;
}

// The point of the road's cross-section at the lateral (half widths): its offset and height.
AiVec4 SituationCrossSectionPoint(const AiRoadPos& p, float lateral)
{
    // Without a lane profile both stay 0, so the point is taken at the road position itself,
    // whatever the lateral.
    float offset = 0.0f, height = 0.0f;
    const AiRoadSegment* segment = p.Segment();
    if (segment && segment->laneProfile)
        segment->laneProfile->SampleCrossSection(lateral, &offset, &height);
    return p.GetOffsetPoint(offset, height);
}

// A transform at the point whose forward axis follows the tangent (a rotation about Y).
Matrix44 SituationPose(const AiVec4& point, const AiVec4& tangent)
{
    // The tangent's height is dropped before normalising, so the car is set down level even on a
    // slope. A tangent with no horizontal part falls back to +Z instead of dividing by zero.
    AiVec4 f = AiDirection(tangent.x, 0.0f, tangent.z);
    const float length = std::sqrt(f.x * f.x + f.z * f.z);
    f = length > 0.0f ? AiDirection(f.x / length, 0.0f, f.z / length) : AiDirection(0.0f, 0.0f, 1.0f);
    Matrix44 m;
    // The side axis is the forward axis turned a quarter about Y: forward (0, 0, 1) gives side (1,
    // 0, 0), which keeps the rows perpendicular.
    m.row[0] = AiDirection(f.z, 0.0f, -f.x);
    m.row[1] = AiDirection(0.0f, 1.0f, 0.0f);
    m.row[2] = f;
    m.row[3] = AiPoint(point.x, point.y, point.z);
    return m;
}

} // namespace

// ---- stuck detection and recovery ----

bool AiVehNavOpponent::StuckCheck()
{
    // Each call picks a time limit from the car's situation and decides whether it is a candidate.
    // A call that finds nothing wrong restarts the clock, so the limit measures how long the
    // trouble has lasted without a break.
    CarState* car = vehicle->Car();
    PhysicsVehicle* physics = car ? car->physicsVehicle : nullptr;
    // A stalled or switched-off engine is started again (it runs once cranked).
    if (physics && physics->EngineState() == 0) {
        PhysicsLock lock;
        physics->SetIgnition(true, false);
    }
    float limit = 10.0f;
    bool candidate = false;
    if (tracking.IsSuspended()) {
        // A negative limit passes both time tests further down, so a suspended car is put back at
        // once, without the 10 s wait since the last recovery.
        limit = -10.0f;
        candidate = true;
    } else {
        const float moved = AiDistance3(lastProgressPos, tracking.position);
        // The reference position moves only when the car is no candidate, so this asks whether the
        // car has left a 1 m circle, not how far it went in one frame. A car held by a zero cap is
        // standing on purpose and is not counted.
        if (moved < 1.0f && speedCap != 0.0f && plannerCap != 0.0f) {
            limit = 7.0f;
            candidate = true;
        }
    }
    const int32_t road = OnRoad() ? tracking.roadId : 0;
    const auto roadOf = [](const AiRoadPos& p) { return p.road ? int32_t(p.road->id) : 0; };
    // The car is on a road that is neither the current, the next nor the previous span's, so it
    // has left its plan. This replaces the limit chosen above, even the negative one.
    if (road != 0 && tracking.spanFrom.road && road != roadOf(tracking.spanFrom) && road != roadOf(nextSpanFrom) &&
        road != roadOf(previousSpanFrom)) {
        candidate = true;
        // The path index is clamped because the target may lie beyond the last point. Free points,
        // such as those ExtendStraight adds, may lead off the road, so a car heading for one is
        // not counted as lost.
        limit = 1.0f;
    } else if ((!candidate || limit > 3.0f) && tracking.carLocation.Kind() == kGameLocationOffRoad && navPath.count > 0 &&
               navPath.At(std::min(navPath.targetIndex, navPath.count - 1)).kind != kNavPointFree) {
        if (gAiRaceHooks.modeId && gAiRaceHooks.modeId() == kAiRaceMode && gAiRaceHooks.raceType &&
            gAiRaceHooks.raceType() == kAiSpecialRaceKind) {
            // Only the limit is shortened here; being off the road does not by itself make the car
            // a candidate in this kind of race.
            limit = std::min(limit, 1.0f);
        } else if (tracking.speed < 4.0f) {
            limit = std::min(limit, tracking.speed < 2.0f ? 1.0f : 3.0f);
            candidate = true;
        }
    }
    // The second row is the car's up axis. A car lying exactly on its side has 0 here and counts
    // as upside down too.
    const bool upsideDown = tracking.carMatrix.row[1].y <= 0.0f;
    if (upsideDown)
        limit = std::min(limit, 1.0f);
    if (!candidate && !upsideDown) {
        lastProgressPos = tracking.position;
        lastProgressTime = now;
        return false;
    }
    // With a limit of 7 and the last progress at 100 s, the car is put back on the first call
    // after 107 s, provided the last recovery is more than 10 s old. Returning false here leaves
    // the clock running.
    if (!((now - lastRecoveryTime > 10.0f || limit < 0.0f) && now - lastProgressTime > limit))
        return false;
    ++recoveries;
    if (IsPolice() && !gAiConfig.PoliceCanBackOnTrack) {
        vehicle->blocked = true;
        vehicle->ScheduleRemoval(-1.0f, "Police car blocked");
        return true;
    }
    AiRoadPos position;
    float lateral = 0.0f;
    if (PlacementPosition(&position, &lateral))
        PlaceCarOnRoad(position, lateral, true);
    // Both times are set even if no position was found, so a failed attempt also waits before the
    // next one.
    lastRecoveryTime = lastProgressTime = now;
    // The new pose is read before the location and the line are worked out, since both depend on
    // where the car now stands. The progress position is copied last, so movement is measured from
    // the new place.
    TakePose();
    RefreshLocation();
    Optimise();
    lastProgressPos = tracking.position;
    return true;
}

bool AiVehNavOpponent::PlacementPosition(AiRoadPos* position, float* lateral)
{
    // The car's position is projected onto the current span's road and moved to the edge on the
    // side where it already is. The call can also change the controller, because a dead end drops
    // the current span.
    AiVehController* controller = vehicle->controller;
    AiRoadPos from, to;
    if (!controller || !controller->GetCurrentSpan(from, to) || !from.road)
        return false;
    AiRoadPath* path = AiGetRoadPath(from.road);
    AiRoadPos p = from;
    if (!path || !AiProjectOntoRoad(AiFrame::IdentityAt(tracking.position), &p, nullptr, false, path))
        return false;
    p = p.TurnedTo(from.forward != 0);
    float v = 0.0f;
    AiLateralOfPoint(p, tracking.position, &v);
    const float half = SituationHalfWidth(p);
    // The car's outer flank ends up 1 m inside the edge. For a car 2 m wide and a half width of 8
    // m, c is (1 + 1) / 8 = 0.25, so the lateral is 0.75 or -0.75, with the centre 6 m from the
    // middle.
    const float c = half > 0.0f ? (0.5f * vehicle->width + 1.0f) / half : 0.0f;
    *lateral = v > 0.0f ? 1.0f - c : c - 1.0f;
    // A projection that lands exactly on the span's start is moved off the segment's end, inwards
    // by a tenth.
    if (p.SamePlace(from)) {
        if (p.t == 0.0f)
            p.t = 0.1f;
        else if (p.t == 1.0f)
            p.t = 0.9f;
    }
    // The junction ahead in the direction of travel is searched for a road other than this one. A
    // missing junction or one with only this road counts as a dead end.
    AiJunction* end = p.forward ? p.road->end : p.road->start;
    bool leadsOn = false;
    for (int32_t i = 0; end && i < end->slotCount; ++i) {
        AiRoad* other = end->ClampedRoad(i);
        leadsOn = leadsOn || (other && other != p.road);
    }
    // At a dead end the car is turned to face back the way it came, and the span leading into the
    // dead end is dropped so that the plan does not send it there again.
    if (!leadsOn) {
        controller->PopSpan();
        p.Reverse();
    }
    *position = p;
    return true;
}

void AiVehNavOpponent::PlaceCarOnRoad(const AiRoadPos& position, float lateral, bool ghost)
{
    CarState* car = vehicle->Car();
    const Matrix44 pose = SituationPose(SituationCrossSectionPoint(position, lateral), position.GetTangent());
    PhysicsVehicle* physics = car ? car->physicsVehicle : nullptr;
    if (physics) {
        // The lock covers all three changes. The velocity comes after the teleport and points
        // along +Z, the car's own forward axis, so the car drives off along the road.
        PhysicsLock lock;
        physics->Teleport(pose, false);
        physics->SetLinearVelocity(AiDirection(0.0f, 0.0f, 10.0f), true);
        physics->SetIgnition(true, false); // the teleport stopped it
    }
    // The ghosted car is drawn half transparent with another collision mode requested, so the two
    // signs of a re-placement go together. A car already in mode 5 keeps its mode and its look.
    if (ghost && physics && physics->collisionMode != 5) {
        physics->RequestCollisionMode(2, 1.0f);
        vehicle->SetDisplayAlpha(0.5f);
        vehicle->replacementFade = true;
    }
    // Done even without a physics vehicle, so the navigation's own pose follows the move in either
    // case.
    vehicle->SetPoseFromCar(AiFrameOf(pose));
}

// ---- the missed checkpoint ----

bool AiVehNavOpponent::MissedCheckpoint()
{
    AiRoadPos checkpoint;
    int32_t number = -1;
    // Each hook is tested for null before it is called, so the order of these conditions matters.
    // Whenever the rule does not apply the count is cleared, so only consecutive frames add up.
    if (!gAiRaceHooks.modeId || gAiRaceHooks.modeId() != kAiRaceMode || !gAiRaceHooks.raceKind ||
        gAiRaceHooks.raceKind() != 3 || vehicle->behaviourType != AiVehicle::kBehaviourOpponent ||
        !gAiRaceHooks.nextCheckpoint || !gAiRaceHooks.nextCheckpoint(vehicle->Car(), &checkpoint, &number) ||
        !checkpoint.road) {
        missedCheckpointFrames = 0;
        return false;
    }
    // The stored position is the last place where the car was seen before the checkpoint on its
    // road. It is worthless once the next checkpoint lies on another road.
    if (checkpointPos.road != checkpoint.road)
        checkpointPos = AiRoadPos::Empty();
    bool past = false;
    const AiRoadPos& last = tracking.lastRoadPos;
    if (last.road == checkpoint.road) {
        // Both positions must face the same way before they are compared, or the test for behind
        // would give the opposite answer.
        const AiRoadPos car = last.TurnedTo(checkpoint.forward != 0);
        if (!checkpoint.IsBehind(car)) {
            checkpointPos = car;
        } else {
            past = true;
            // The car was never seen before the checkpoint on this road. The span's start serves
            // if it lies on the road, faces the same way and comes before the checkpoint;
            // otherwise the road's start does.
            if (!checkpointPos.road) {
                const AiRoadPos from = tracking.spanFrom;
                if (from.road == checkpoint.road && from.forward == checkpoint.forward && !checkpoint.IsBehind(from))
                    checkpointPos = from;
                else
                    checkpointPos.SetAtRoadStart(checkpoint.road, checkpoint.forward != 0);
            }
        }
    } else {
        // Off the checkpoint's road, the checkpoint counts as missed only if the car had already
        // been on that road. A car still on its way there has no stored position.
        past = checkpointPos.road != nullptr;
    }
    if (!past) {
        missedCheckpointFrames = 0;
        return false;
    }
    // Ten frames in a row are tolerated; the eleventh puts the car back.
    if (++missedCheckpointFrames <= 10)
        return false;
    AiRoadPos back = checkpointPos;
    back.Advance(-0.5f, true);
    const float half = SituationHalfWidth(back);
    const float d = half > 0.0f ? vehicle->width / (2.0f * half) * 0.5f * 1.2f : 0.0f;
    // The side follows the direction of travel: a positive lateral going forward along the road, a
    // negative one going against it.
    const float lateral = std::clamp(back.forward ? 1.0f - d : d - 1.0f, -1.0f, 1.0f);
    const Matrix44 pose = SituationPose(SituationCrossSectionPoint(back, lateral), back.GetTangent());
    CarState* car = vehicle->Car();
    // Unlike PlaceCarOnRoad, this sets no speed, ignition or ghosting. It also requests the
    // restart itself, where StuckCheck leaves that to its caller.
    if (car && car->physicsVehicle) {
        PhysicsLock lock;
        car->physicsVehicle->Teleport(pose, false);
    }
    vehicle->SetPoseFromCar(AiFrameOf(pose));
    LOG_DEBUG("Opponent %d put back before checkpoint %d\n", vehicle->bhvOpponent.opponentSlot, number);
    missedCheckpointFrames = 0;
    RequestState(kRestart);
    return true;
}

// ---- the run-out after the last span ----

void AiVehNavOpponent::ExtendStraight()
{
    // The direction needs two existing points, and both paths must have room before either is
    // changed, so that they stay in step.
    if (navPath.Free() < 3 || optPath.Free() < 3 || navPath.count < 2)
        return;
    const AiVec4 p = navPath.At(navPath.count - 2).position;
    const AiVec4 l = navPath.LastPoint().position;
    // Both points are measured from the old last point in units of the last step. If that step was
    // 2 m, they lie 600 m and 620 m further on, in a straight line.
    for (const float k : {300.0f, 310.0f}) {
        const AiVec4 at = l + (l - p) * k;
        NavPathPoint point;
        point.position = AiPoint(at.x, at.y, at.z);
        point.kind = kNavPointFree;
        point.speedLimit = 100.0f;
        point.lateral = NavPathPoint::kNoLateral;
        navPath.AppendPoint(point, true);
        AiOptPathPoint free;
        free.position = point.position;
        free.kind = kAiOptPointEnd;
        free.lateral = free.sideLateral = AiOptPathPoint::kNoLateral;
        optPath.AppendPoint(free, true, -1);
    }
    // Recording the new last point keeps CoolDownUpdate from taking the run-out for a changed path
    // and rebuilding it.
    lastPathPointId = navPath.LastPoint().id;
    Sync();
}

// ---- the grid ----

void AiVehNavOpponent::GridEnter()
{
    gridActive = true;
    // GridUpdate widens the personality's rev band to at least these bounds. The defaults of 1 and
    // 0 would leave the personality's own values in force.
    gridLow = 0.1f;
    gridHigh = 0.9f;
    TakePose();
    // Starting both clocks now means that earlier standing time is not held against the car, and
    // ordinary re-placements are barred for the first 10 s.
    lastProgressTime = lastRecoveryTime = now;
    lastProgressPos = tracking.position;
    fullBrakeDistance = vehicle->GetBrakingDistance(100.0f, 0.0f, 0.0f);
    if (vehicle->locomotion)
        vehicle->locomotion->SetManualInputs(0.3f, 0.0f, 0.0f, 0.0f, 0.0f);
}

// An empty path is only seeded, and the result is false. True comes on a later call that has its
// turn and has rebuilt the path, so the caller knows that a plan is in place.
bool AiVehNavOpponent::GridPlanRefresh()
{
    AiRoadPos from, to;
    if (!vehicle->controller || !vehicle->controller->GetCurrentSpan(from, to) || !from.road || !to.road)
        return false;
    RefreshSpans();
    if (navPath.count == 0) {
        UpdateSpanHistory();
        if (vehicle->carState && tracking.spanFrom.road)
            vehicle->carState->LocateOnSegment(tracking.spanFrom.road, nullptr);
        RefreshLocation();
        // A lateral of -1000 marks one that is not known; the line then starts in the middle of
        // the road.
        Seed(tracking.spanFrom, tracking.lateralMid == -1000.0f ? 0.0f : tracking.lateralMid);
        Sync();
        return false;
    }
    if (!HasTurn())
        return false;
    RebuildNavFromOpt();
    solver.Rebuild();
    return true;
}

void AiVehNavOpponent::GridUpdate()
{
    CarState* car = vehicle->Car();
    // The refresh stands first in the condition because it must run for every car, not just for
    // one on autopilot.
    if (GridPlanRefresh() && car && car->infringement.autopilot)
        RequestState(kFreeRoute);
    const AiBotPersonality& personality = vehicle->driverProfile.personality;
    // With a personality range of 0.3 to 0.7 and grid bounds of 0.1 and 0.9, lo is 0.1 and hi is
    // 0.9. At 0.9 of the top engine speed the throttle drops to 0.1, and it returns to 0.9 once
    // the revs fall to 0.1. In between, the last input stays, so the revs swing up and down.
    const float lo = std::min(gridLow, personality.roaring_level_min);
    const float hi = std::max(personality.roaring_level_max, gridHigh);
    PhysicsVehicle* physics = car ? car->physicsVehicle : nullptr;
    if (!physics || !(physics->maxEngineSpeed > 0.0f) || !vehicle->locomotion)
        return;
    const float r = physics->GetEngineSpeed() / physics->maxEngineSpeed;
    if (r >= hi)
        vehicle->locomotion->SetManualInputs(lo, 0.0f, 0.0f, 0.0f, 0.0f);
    else if (r <= lo)
        vehicle->locomotion->SetManualInputs(hi, 0.0f, 0.0f, 0.0f, 0.0f);
}

// ---- the police pursuit ----

bool AiVehNavOpponent::DirectCurve(const AiVec4& target)
{
    const AiVec4 car = tracking.position;
    speedCap = std::min(20.0f, speedCap);
    ClearNavPath();
    // The inner control points lie on the straight line to the target, at about a third and two
    // thirds of the way: 9.9 m and 19.8 m for a target 30 m off.
    navPath.AddCurve(nullptr, car, car + (target - car) * 0.33f, car + (target - car) * 0.66f, target);
    // If the curve gave no points, the car's own place on its last known road is added instead, so
    // the path is not left empty while a road is known.
    if (navPath.count == 0 && tracking.lastRoadPos.road) {
        AiRoadPos p = tracking.lastRoadPos;
        AiRoadPath* path = AiGetRoadPath(p.road);
        if (path && AiProjectOntoRoad(AiFrame::IdentityAt(car), &p, nullptr, false, path))
            navPath.AddRoadPoint(p, 0.0f, 100.0f, true);
    }
    return true;
}

void AiVehNavOpponent::InChaseUpdate()
{
    // Two or more spans mean there is still a route to drive, so the pursuit goes back to waiting
    // for one. This return and the one for a lost target skip the stuck check.
    if (SpanCount() >= 2) {
        if (state != kPoliceWait)
            RequestState(kPoliceWait);
        return;
    }
    CarState* target = vehicle->bhvPolice.chaseTarget;
    if (!target) {
        RequestState(kTargetLost);
        return;
    }
    const GameRoadLocation& own = tracking.carLocation;
    const GameRoadLocation& other = target->location;
    const AiVec4 targetPos = target->GetPosition();
    const float distance = AiDistance3(targetPos, tracking.position);
    const float roadWidth = 2.0f * SituationHalfWidth(tracking.lastRoadPos);
    if (own.Kind() == kGameLocationJunction) {
        FollowSpans();
    } else if (own.Kind() != kGameLocationRoad) {
        // Driving straight at the target is kept for short distances, here three road widths. With
        // no known width the limit is 0 and the spans are followed.
        if (tracking.lastRoadPos.road && distance < 3.0f * roadWidth)
            DirectCurve(targetPos);
        else
            FollowSpans();
    } else if (other.Kind() != kGameLocationRoad) {
        if (other.Kind() == kGameLocationJunction) {
            FollowSpans();
            const float targetSpeed = AiLength3(target->GetVelocity());
            // The car stops when braking down to the target's speed would take more than the gap
            // less 2 m.
            if (targetSpeed < tracking.speed &&
                vehicle->GetBrakingDistance(tracking.speed, targetSpeed, 0.0f) > distance - 2.0f)
                speedCap = 0.0f;
        } else if (distance < 2.0f * roadWidth) {
            DirectCurve(targetPos);
        } else {
            FollowSpans();
        }
    } else if (other.id == own.id) {
        // The first two extents run along the road and the last two across it; their means give
        // the target's centre.
        const float targetFraction = 0.5f * (other.extent[0] + other.extent[1]);
        const float g = std::fabs(targetFraction - tracking.carFraction);
        const float e = std::fabs(tracking.spanToFraction - tracking.carFraction);
        const bool forward = own.Forward();
        if (g < 2.0f * tracking.spanTolerance) {
            // Almost level with the target, the path becomes a sideways move: two points at the
            // same road position, from the car's own lateral to the target's.
            ClearNavPath();
            navPath.AddRoadPoint(tracking.carRoadPos, tracking.lateralMid, 10.0f, true);
            // The comparison works in both directions: at 0.4 with the target at 0.6, the target
            // is ahead going forward and behind going the other way.
            navPath.AddRoadPoint(tracking.carRoadPos, 0.5f * (other.extent[2] + other.extent[3]), 10.0f, true);
        } else if ((targetFraction > tracking.carFraction) == forward) {
            if (optPath.count > 0 && optPath.NewestPoint().marker == kAiOptMarkerRouteEnd) {
                const float fromStart = forward ? tracking.carFraction : 1.0f - tracking.carFraction;
                if (tracking.spanTolerance > 0.0f &&
                    fromStart / tracking.spanTolerance < vehicle->GetBrakingDistance(tracking.speed, 0.0f, 0.0f))
                    speedCap = 0.0f;
            }
            if (gAiConfig.CanCollide && gpAI && gpAI->copManager.pursuit[0] != 0.0f)
                target->infringement.GetScore();
            FollowSpans();
        } else if (other.Forward() == forward) {
            FollowSpans();
            if (e < g)
                speedCap = 0.0f;
            // Without more than two tolerances of span left ahead, the car stops.
            const float beyond = tracking.carFraction + (forward ? 2.0f : -2.0f) * tracking.spanTolerance;
            if (forward ? !(tracking.spanToFraction > beyond) : !(tracking.spanToFraction < beyond))
                speedCap = 0.0f;
            const float gap = std::fabs(tracking.spanToFraction - targetFraction);
            if (speedCap != 0.0f && gap > 0.0f && tracking.spanTolerance > 0.0f)
                speedCap = (1.0f / tracking.spanTolerance) / gap * AiLength3(target->GetVelocity()) * e * 0.8f;
        } else {
            WrongWayRule();
        }
    } else {
        return; // on different roads: nothing, not even the stuck check
    }
    if (StuckCheck())
        RequestState(kRestart);
}

// ---- the wrong way and the U-turn ----

float AiVehNavOpponent::TurnRoom(const AiRoadPos& position) const
{
    float from = 0.0f, to = 0.0f;
    solver.LaneSwing(position, &from, &to);
    // The swing is in half widths, so a range from -0.75 to 0.75 on a half width of 8 m gives 12
    // m. A road without a lane profile gives 0 and so never allows a U-turn.
    return std::min(16.0f, std::fabs(to - from) * SituationHalfWidth(position));
}

void AiVehNavOpponent::WrongWayRule()
{
    const float room = TurnRoom(tracking.carRoadPos.road ? tracking.carRoadPos : tracking.lastRoadPos);
    // A slow car turns at once if there are 8 m to do it in; otherwise it drives on along its
    // spans.
    if (tracking.speed <= 5.0f) {
        if (room >= 8.0f)
            RequestState(kUTurn);
        else
            FollowSpans();
        return;
    }
    FollowSpans();
    const AiRoadPath* path = AiGetRoadPath(tracking.carRoadPos.road);
    const float length = path ? path->totalLength : 0.0f;
    const bool forward = tracking.carLocation.Forward();
    // The fraction counts from the road's start, so it is mirrored for a car going forward.
    // Without a path the length is 0, which leads to the crawl below.
    const float toEnd = (forward ? 1.0f - tracking.carFraction : tracking.carFraction) * length;
    // With a braking distance of 20 m the threshold is 40 m. Further from the end than that, a car
    // with room stops here and can turn on a later call; nearer, it rolls on at no more than 5.
    if (toEnd > 1.2f * vehicle->GetBrakingDistance(tracking.speed, 0.0f, 0.0f) + 16.0f) {
        if (room >= 8.0f)
            speedCap = std::min(speedCap, 0.0f);
    } else if (speedCap > 5.0f) {
        speedCap = 5.0f;
    }
}

void AiVehNavOpponent::UTurnEnter()
{
    // The new line has three parts in driving order: the car's place facing back, the reversal a
    // little ahead, and the stretch back to the end it came from.
    ResetOptPath();
    AiRoadPos reversed = tracking.carRoadPos;
    reversed.Reverse();
    optPath.AddRoadPoint(reversed, 0, tracking.lateralMid, true);
    Optimise();
    ClearNavPath();
    const bool forward = tracking.carLocation.Forward();
    // The reversal lies four tolerances ahead in the direction of travel, kept on the road: at 0.5
    // with a tolerance of 0.01, going forward, that is 0.54.
    const float x = std::clamp(tracking.carFraction + (forward ? 4.0f : -4.0f) * tracking.spanTolerance, 0.0f, 1.0f);
    AiRoadPath* path = AiGetRoadPath(tracking.carRoadPos.road);
    if (!path)
        return;
    AiRoadPos p;
    path->PosFromFraction(x, &p);
    p = p.TurnedTo(forward);
    float from = 0.0f, to = 0.0f;
    solver.LaneSwing(p, &from, &to);
    optPath.AddReversal(p, 0, 0, from, to);
    const AiRoad* road = p.road;
    float h = 0.0f;
    // Between two junctions of kind 2 the way back keeps to the side where the reversal ended.
    // Elsewhere it takes the lane for the opposite direction, or the middle if lanes are not
    // respected.
    if (road && road->start && road->end && road->start->kind == 2 && road->end->kind == 2)
        h = optPath.count > 0 && optPath.NewestPoint().lateral > 0.0f ? 0.5f : -0.5f;
    else if (respectLane)
        AiRoadPos::TravelSideLateral(p.TurnedTo(!forward), &h);
    AiRoadPos end;
    end.SetAtRoadEnd(p.road, !forward);
    if (optPath.count > 0)
        optPath.AddRoadStretch(optPath.NewestPoint().roadPosition, end, 0, h, h);
}

void AiVehNavOpponent::UTurnUpdate()
{
    solver.ConvertToDensePath();
    // The clamp keeps the index valid for an empty line, which then reads as having no marker and
    // ends the U-turn.
    const int32_t cursor = std::clamp(optPath.progressIndex, 0, std::max(0, optPath.count - 1));
    const int32_t marker = optPath.count > 0 ? optPath.At(cursor).marker : kAiOptMarkerNone;
    // The state lasts while progress is on the first reversal point, or on the second with at
    // least three path points left.
    if (marker != kAiOptMarkerReversalFirst && !(marker == kAiOptMarkerReversalSecond && navPath.count >= 3))
        RequestState(kPoliceWait);
    if (StuckCheck())
        RequestState(kRestart);
}

// ---- the cool-down ----

float AiVehNavOpponent::CoolDownCoastTime(bool* ranked, int32_t* place) const
{
    *ranked = false;
    if (!gAiRaceHooks.modeId || gAiRaceHooks.modeId() != kAiRaceMode || !gAiRaceHooks.raceKind ||
        gAiRaceHooks.raceKind() != 3 || !gAiRaceHooks.standingAt)
        return 2.0f;
    const int32_t n = GetRaceOpponentCount();
    for (int32_t i = 1; i <= n + 1; ++i) {
        if (CarState* car = gAiRaceHooks.standingAt(i); car && car == vehicle->Car()) {
            *ranked = true;
            if (place)
                *place = i;
            // With 7 opponents there are 8 places: the winner coasts (8 - 1) * 2 + 4 = 18 s and
            // the last car 4 s, each place 2 s less than the one before.
            return float((n + 1 - i) * 2 + 4);
        }
    }
    return 2.0f;
}

void AiVehNavOpponent::CoolDownEnter()
{
    if (vehicle->carState && tracking.lastRoadPos.road)
        vehicle->carState->ComputeSegmentFrame(tracking.lastRoadPos, nullptr);
    vehicle->ApplyPersonality(0, 0, 2);
    // The speed at the finish is kept as a ceiling, so the car cannot speed up again while
    // coasting.
    finishSpeed = tracking.speed;
    bool ranked = false;
    int32_t place = 0;
    const float coast = CoolDownCoastTime(&ranked, &place);
    stopTime = now + coast;
    if (ranked)
        LOG_DEBUG("Opponent %d finished %d of %d: stops after %.1f s\n", vehicle->bhvOpponent.opponentSlot, place,
                  GetRaceOpponentCount() + 1, coast);
    CarState* player = AiLocalPlayerCar();
    const bool multiplayer = gAiRaceHooks.multiplayer && gAiRaceHooks.multiplayer();
    // In single player only the local player's own ranked car reports the finish; in multiplayer
    // each ranked car that enters this state does.
    if (ranked && ((player && player == vehicle->Car()) || multiplayer) && gAiRaceHooks.setFinishedByPlayer)
        gAiRaceHooks.setFinishedByPlayer();
}

void AiVehNavOpponent::CoolDownUpdate()
{
    speedCap = std::min(finishSpeed, speedCap);
    AiVehLocomotion* locomotion = vehicle->locomotion;
    const auto brake = [&]() {
        // Taking control away from the AI makes this a one-time step, since later calls find the
        // flag cleared.
        if (locomotion && locomotion->aiControlled) {
            locomotion->SetAiControlled(false);
            locomotion->SetManualInputs(0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        }
    };
    const uint8_t kind = tracking.carLocation.Kind();
    if (kind == kGameLocationRoad) {
        if (tracking.spanFrom.road && SpanReached(true))
            PopSpan();
        if (now > stopTime) {
            speedCap = 0.0f;
            // The zero cap does the main slowing; the brakes are applied by hand only for the last
            // bit, below a speed of 1.
            if (tracking.speed > 0.0f && tracking.speed < 1.0f)
                brake();
        }
    } else if (kind == kGameLocationJunction) {
        AiJunction* end = tracking.spanTo.road ? (tracking.spanTo.forward ? tracking.spanTo.road->end
                                                                           : tracking.spanTo.road->start)
                                               : nullptr;
        // On a junction the tracked road id is the junction's, so a match with the span's far end
        // means that the span has been driven.
        if (end && int32_t(end->id) == tracking.roadId)
            PopSpan();
    } else {
        // Off the road the car stops without waiting for its coasting time to run out.
        speedCap = 0.0f;
        if (tracking.speed < 5.0f)
            brake();
    }
    // With the spans used up, a car on a road gets a short line at its own place to come to rest
    // on; elsewhere the existing path is left alone.
    if (!tracking.spanFrom.road) {
        if (kind == kGameLocationRoad) {
            ClearNavPath();
            ResetOptPath();
            speedCap = 0.0f;
            Seed(tracking.carRoadPos, tracking.lateralMid);
            Optimise();
            Sync();
        }
        return;
    }
    if (now <= stopTime) {
        Refresh(false);
        return;
    }
    // After the stop time the path is rebuilt only if it is empty or its last point is not the
    // recorded one. Otherwise a line of more than three points is just made dense again, and a
    // shorter one is still extended below.
    const bool resync = navPath.count == 0 || (OnRoad() && optPath.count > 0 && navPath.LastPoint().id != lastPathPointId);
    if (!resync || !HasTurn()) {
        if (optPath.count > 3) {
            solver.ConvertToDensePath();
            return;
        }
    } else {
        ClearNavPath();
        RebuildNavFromOpt();
    }
    LateralStep();
    ExtendAndSmooth();
}
