// The opponent navigation: its life cycle, the per-frame step with the drive target and the
// catch-up of leaders, the tracking refresh, the span bookkeeping and the state machine.
#include "ai/ai_veh_nav_opponent.h"

#include "ai/ai_config.h"
#include "ai/ai_debug_lines.h"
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

// Marks a fraction, lateral or width ratio as unknown. Restart compares the lateral with it
// exactly, so it has to be assigned as it stands and never computed.
constexpr float kNavOppUnset = -1000.0f;

float NavOppFraction(const AiRoadPos& p)
{
    const AiRoadPath* path = p.road ? AiGetRoadPath(p.road) : nullptr;
    return path ? path->FractionFromPos(p) : kNavOppUnset;
}

// Returns 0 when there is no road or no path for it, so callers test for a positive length before
// they divide by it.
float NavOppRoadLength(AiRoad* road)
{
    const AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    return path ? path->totalLength : 0.0f;
}

// Id 0 stands for no road, which matches the value Reset gives currentSpanRoadId: the first real
// span then counts as a change of road.
int32_t NavOppRoadId(const AiRoadPos& p) { return p.road ? int32_t(p.road->id) : 0; }

// The junction depends on the direction of travel: a forward position heads for the road's end, a
// reversed one for its start.
AiJunction* NavOppJunctionAhead(const AiRoadPos& p)
{
    if (!p.road)
        return nullptr;
    return p.forward ? p.road->end : p.road->start;
}

} // namespace

// ---- life cycle ----

void AiVehNavOpponent::Attach(AiVehicle& v)
{
    owner = &v;
    vehicle = &v;
    navPath.Init(&v);
    optPath.Init(this, &v, &tracking);
    scratchPath.Init(this, &v, &tracking);
    solver.Bind(this, &v, &optPath, &navPath, &tracking);
    planner.Attach(this, &v, &optPath, &navPath, &tracking);
    // The tracker is cleared in place, so the address handed to the paths, solver and planner
    // above stays good. Its own pointers are lost with the old contents and must be set again
    // before Reset, which uses the tracker to copy path points.
    tracking = AiOptPathTracker{};
    tracking.vehicle = &v;
    tracking.line = &optPath;
    tracking.densePath = &navPath;
    fullBrakeDistance = v.GetBrakingDistance(v.topSpeed, 0.0f, 0.0f);
    Reset(true);
}

void AiVehNavOpponent::Reset(bool full)
{
    targetDir = AiVec4{1.0f, 0.0f, 0.0f, 0.0f};
    targetSpeed = 100.0f;
    speedCap = plannerCap = 100.0f;
    fullBrakeDistance = 0.0f;
    currentSpanJunction = currentSpanEndJunction = nullptr;
    currentSpanRoadId = 0;
    lastPathPointId = -1;
    now = lastProgressTime = lastRecoveryTime = 0.0f;
    missedCheckpointFrames = 0;
    stopTime = finishSpeed = -1.0f;
    gridLow = 1.0f;
    gridHigh = 0.0f;
    gridActive = true;
    lastPathSyncTime = 0.0f;
    plannerActive = false;
    checkpointPos = AiRoadPos::Empty();
    // A partial reset ends here and keeps the spans, the state and both paths. The rest is for a
    // full restart of the navigation.
    if (!full)
        return;
    previousSpanFrom = previousSpanTo = currentSpanFrom = currentSpanTo = AiRoadPos::Empty();
    pendingSpanTo = nextSpanFrom = nextSpanTo = AiRoadPos::Empty();
    pending = 0;
    stackDepth = 0;
    // Police start waiting for a route, a car whose held bit is set starts on hold, and the others
    // start idle. The state is written directly and given its enter event, so no exit step runs
    // for the state held before.
    uint32_t first = kIdle;
    if (vehicle && vehicle->behaviourType == AiVehicle::kBehaviourPolice)
        first = kPoliceWait;
    else if (vehicle && vehicle->Car() && (vehicle->Car()->controlByte & CarState::kControlHeld) != 0)
        first = kHold;
    state = first;
    OnFsmEvent(kFsmEnter, first);
    ClearNavPath();
    ResetOptPath();
    solver.Restart(false);
    planner.Reset();
}

void AiVehNavOpponent::Detach()
{
    navPath.Reset(true);
    optPath.Release();
    scratchPath.Release();
    solver.Unbind();
    planner.Release();
}

void AiVehNavOpponent::DrawDebug(DebugDrawList&)
{
    // The line and its corridors are not drawn yet.
    UNIMPLEMENTED_ONCE();
}

void AiVehNavOpponent::PrintDebug(AiDebugLines& lines)
{
    if (IsPolice())
        lines.Print("NAV_OPPONENT => IN_CHASE");
}

bool AiVehNavOpponent::GetDriveTarget(AiVec4& direction, float& speed)
{
    // Hands out what the last Update worked out. Both outputs are written even when the result is
    // false, which it is with 1 m or less of dense path left: a length of 50 with 49.2 travelled
    // leaves 0.8 and gives false.
    direction = targetDir;
    speed = targetSpeed;
    return navPath.count > 0 && navPath.totalLength - navPath.travelled > 1.0f && vehicle && vehicle->poseValid;
}

void AiVehNavOpponent::GetGroundHeight(float& height, float& bank)
{
    bank = 0.0f;
    CarState* car = vehicle ? vehicle->Car() : nullptr;
    if (car && car->physicsVehicle) {
        const Matrix44& m = car->physicsVehicle->transform;
        // The wheel offset is measured along the car's up axis, so its share of the height shrinks
        // as the car tilts: y 12, offset 0.5 and an up axis with y 0.8 give 11.6.
        height = m.row[3].y - car->physicsVehicle->GetMeanWheelGroundOffset() * m.row[1].y;
        return;
    }
    height = vehicle ? vehicle->Position().y : 0.0f;
}

// ---- the common steps ----

void AiVehNavOpponent::ClearNavPath()
{
    // With the dense path empty none of the line counts as converted, so the feed cursor goes back
    // to the first point. The tracker's copy is renewed as well, because PlanDone reads that copy
    // and not the path.
    navPath.Reset(true);
    optPath.convertedIndex = 0;
    tracking.CopyDensePoint();
}

void AiVehNavOpponent::ResetOptPath()
{
    // The solver's record and pass count describe the points being dropped, so they have to go
    // together with the line.
    optPath.Reset(true);
    solver.record.Clear();
    solver.passesDone = -1;
    tracking.CopyLinePoint();
}

void AiVehNavOpponent::Optimise()
{
    // The line's progress also measures how far the car has strayed from it, which the lateral
    // step's relaxation of the line towards the car reads.
    if (optPath.count > 0) {
        optPath.UpdateProgress(&tracking.optimiseArg);
        tracking.distanceToLine = tracking.optimiseArg;
        tracking.speedValue = tracking.speed;
    }
}

void AiVehNavOpponent::Sync()
{
    tracking.CopyDensePoint();
    tracking.CopyLinePoint();
}

void AiVehNavOpponent::Seed(const AiRoadPos& position, float lateral)
{
    if (!position.road)
        return;
    // The line gets the point first and the dense path then starts from the line's newest point,
    // so the two begin at the same place. If the line is still empty after the call, the dense
    // path gets nothing.
    optPath.AddRoadPoint(position, 0, lateral, true);
    if (optPath.count > 0)
        navPath.AddRoadPoint(optPath.NewestPoint().roadPosition, lateral, 100.0f, true);
}

bool AiVehNavOpponent::HasTurn() const
{
    // The pool names one car slot at a time, which spreads the costly lateral step and the path
    // rebuild over the frames. With no AI or no vehicle there is nobody to share with, and the
    // answer is yes.
    return !gpAI || !vehicle || gpAI->pool.opponentTurn == vehicle->carStateSlot;
}

bool AiVehNavOpponent::IsPolice() const { return vehicle && vehicle->behaviourType == AiVehicle::kBehaviourPolice; }

bool AiVehNavOpponent::PoliceBehaviourInState3() const { return vehicle && vehicle->bhvPolice.state == 3; }

int32_t AiVehNavOpponent::SpanCount() const
{
    return vehicle && vehicle->controller ? vehicle->controller->GetSpanCount() : 0;
}

bool AiVehNavOpponent::OnRoad() const { return (tracking.locationFlags & 3) == kGameLocationRoad; }

// ---- the per-frame step ----

float AiVehNavOpponent::CatchUpFactor(float d)
{
    const float nearDistance = gAiConfig.OppSlowdownNearDistance;
    const float farDistance = gAiConfig.OppSlowdownFarDistance;
    // The second test keeps the division below from a zero or negative range. Between the two
    // distances the factor falls in a straight line: near 50, far 150 and a drop of 0.3 give 0.85
    // at 100 m, and 0.7 from 150 m on.
    if (!(d > nearDistance) || !(farDistance > nearDistance))
        return 1.0f;
    return 1.0f - (std::min(d, farDistance) - nearDistance) * gAiConfig.OppSlowdownMaxDrop / (farDistance - nearDistance);
}

void AiVehNavOpponent::ApplyCatchUp()
{
    float f = 1.0f;
    if (state == kRace && gAiRaceHooks.modeId && gAiRaceHooks.modeId() == kAiRaceMode && gAiRaceHooks.standingAt) {
        CarState* player = AiLocalPlayerCar();
        // The standings are walked from place 1 to the number of opponents plus one for the
        // player, and the walk stops early once both cars are found.
        const int32_t last = GetRaceOpponentCount() + 1;
        int32_t playerPos = -1, ownPos = -1;
        for (int32_t i = 1; i <= last && (playerPos < 0 || ownPos < 0); ++i) {
            CarState* car = gAiRaceHooks.standingAt(i);
            if (car && car == player)
                playerPos = i;
            if (car && car == vehicle->Car())
                ownPos = i;
        }
        // Both must be in the standings walked: a car not found there is not slowed.
        if (player && ownPos >= 1 && playerPos >= 1 && ownPos < playerPos) {
            const float d = AiDistance3(player->GetPosition(), vehicle->Position());
            f = CatchUpFactor(d);
        }
    }
    // The difficulty scales the speed in each state that gets here; the catch-up factor differs
    // from 1 only in the race state of the race mode, while this car is ahead of the player.
    targetSpeed = gAiConfig.OpponentDifficulty * targetSpeed * f;
}

void AiVehNavOpponent::Update(float, float time)
{
    if (!vehicle)
        return;
    // The states read the tracker rather than the vehicle, so it is brought up to date before the
    // dispatch, and again at the end because the state may have changed the spans and the paths.
    RefreshTracking();
    // The cap lasts one frame. A state that wants the car slowed has to lower it again in each
    // update.
    speedCap = 100.0f;
    now = time;
    Dispatch(kFsmUpdate);
    // With no path to follow the car is told to stand, facing the way it already points. The
    // waiting states rely on this: they keep the dense path empty.
    if (navPath.count == 0 || navPath.totalLength - navPath.travelled <= 1.0f) {
        // The car's road, or the last one it was known on: a car that stands off the roads
        // the pool drives (on the grid, after a re-placement) is found on it again.
        AiRoad* road = tracking.carRoadPos.road ? tracking.carRoadPos.road : tracking.lastRoadPos.road;
        if (vehicle->carState && road)
            vehicle->carState->LocateOnSegment(road, nullptr);
        targetDir = vehicle->Forward();
        targetSpeed = 0.0f;
    } else {
        navPath.Advance(vehicle->matrix);
        navPath.ComputeSteeringTarget(&targetDir, &targetSpeed, -1.0f, 1.0f);
        float limit = speedCap;
        // The car must be able to stop before the dense path runs out. With 25 m left and a
        // braking distance of 30 m the limit drops to 0 until the path has been extended or the
        // car is slow enough.
        if (navPath.totalLength - navPath.travelled < vehicle->GetBrakingDistance(vehicle->speed, 0.0f, 0.0f)) {
            speedCap = 0.0f;
            limit = 0.0f;
        }
        if (vehicle->kind != AiVehicle::kKindCop && vehicle->kind != AiVehicle::kKindBot)
            ApplyCatchUp();
        // The limit is applied after the catch-up, so a difficulty above 1 cannot lift the speed
        // over the cap or undo a stop.
        targetSpeed = std::min(targetSpeed, limit);
    }
    RefreshTracking();
}

// ---- the tracking ----

void AiVehNavOpponent::TakePose()
{
    tracking.carMatrix = vehicle->matrix;
    tracking.position = vehicle->Position();
}

void AiVehNavOpponent::RefreshLocation()
{
    tracking.carStateFlag = vehicle->CarStateFlag() ? 1 : 0;
    if (vehicle->carState)
        tracking.carLocation = vehicle->carState->location;
    const GameRoadLocation& l = tracking.carLocation;
    tracking.roadId = l.id;
    tracking.locationFlags = l.flags & 0x0F;
    // Until the car has been located on a road, the vehicle's own road position serves as the last
    // known one, which gives Restart and Rebuild something to start from.
    if (!tracking.lastRoadPos.road && vehicle->roadPosition.road)
        tracking.lastRoadPos = vehicle->roadPosition;
    // While the tracker is suspended, the road values of the last refresh stay as they were; the
    // location, id and flags above are already new.
    if (tracking.IsSuspended())
        return;
    tracking.junction = nullptr;
    AiRoadMap* map = AiLoadedRoadMap();
    if (l.Kind() == kGameLocationRoad) {
        // The location gives the car's footprint as ranges along and across the road, and the
        // middle of each is taken as its place: 0.40 to 0.42 along the road gives 0.41.
        tracking.carFraction = 0.5f * (l.extent[0] + l.extent[1]);
        tracking.lateralMid = 0.5f * (l.extent[2] + l.extent[3]);
        tracking.carLengthFraction = tracking.spanTolerance * vehicle->length;
        // Emptied first, so a road without a path leaves no stale position here, while lastRoadPos
        // keeps the last good one.
        tracking.roadPosition = AiRoadPos::Empty();
        AiRoad* road = map ? map->GetRoad(uint64_t(l.id)) : nullptr;
        AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
        if (path) {
            AiRoadPos p;
            path->PosFromFraction(tracking.carFraction, &p);
            // The position is turned to the way the car faces, not to the way its route runs;
            // comparisons with a span have to allow for that.
            p = p.TurnedTo(l.Forward());
            tracking.carRoadPos = p;
            tracking.roadPosition = p;
            tracking.lastRoadPos = p;
            vehicle->roadPosition = p;
            tracking.lateral = tracking.lateralMid;
            const AiRoadSegment* segment = p.Segment();
            // The ratio sets the car's width, with a tenth added, against half the lane profile's
            // width: a 2 m car on an 11 m profile gives 2 / 5.5 * 1.1 = 0.4. Without a profile it
            // stays unset.
            const float half = segment && segment->laneProfile ? 0.5f * segment->laneProfile->width : 0.0f;
            tracking.widthRatio = half > 0.0f ? vehicle->width / half * 1.1f : kNavOppUnset;
        }
        return;
    }
    // Off the roads the current values are marked unknown, but lastRoadPos and lateral are left
    // alone, since the restart and the rebuild go back to them.
    tracking.carFraction = tracking.carLengthFraction = tracking.lateralMid = tracking.widthRatio = kNavOppUnset;
    tracking.carRoadPos = tracking.roadPosition = AiRoadPos::Empty();
    if (l.Kind() == kGameLocationJunction && map)
        tracking.junction = map->GetJunction(uint64_t(l.id));
}

void AiVehNavOpponent::RefreshSpans()
{
    AiVehController* controller = vehicle->controller;
    const int32_t n = controller ? controller->GetSpanCount() : 0;
    // The span slots are emptied before they are read, so a route with one span leaves the next
    // one without a road, and the fractions below come out unset.
    tracking.spanFrom = tracking.spanTo = tracking.nextSpanFrom = tracking.nextSpanTo = AiRoadPos::Empty();
    if (n > 0)
        controller->GetSpan(0, tracking.spanFrom, tracking.spanTo);
    if (n >= 2)
        controller->GetSpan(1, tracking.nextSpanFrom, tracking.nextSpanTo);
    tracking.spanFromFraction = tracking.spanFrom.road ? NavOppFraction(tracking.spanFrom) : kNavOppUnset;
    tracking.spanToFraction = tracking.spanTo.road ? NavOppFraction(tracking.spanTo) : kNavOppUnset;
    tracking.nextSpanFromFraction = tracking.nextSpanFrom.road ? NavOppFraction(tracking.nextSpanFrom) : kNavOppUnset;
    tracking.nextSpanToFraction = tracking.nextSpanTo.road ? NavOppFraction(tracking.nextSpanTo) : kNavOppUnset;
    tracking.spanTolerance = tracking.nextSpanTolerance = -1.0f;
    if (!tracking.spanFrom.road)
        return;
    // A chasing police car with exactly two spans needs the second to end on the target's road. If
    // it does not, the plan is marked invalid; entering a wait state clears the mark.
    if (IsPolice() && vehicle->controllerType == AiVehicle::kControllerChase && n == 2 &&
        !vehicle->ctrlChase.IsOnTargetRoad(tracking.nextSpanTo))
        tracking.planInvalid = true;
    tracking.spanToCopy = tracking.spanTo;
    const float length = NavOppRoadLength(tracking.spanFrom.road);
    // Expresses 1.1 m as a fraction of the road, the unit the car and span positions are compared
    // in: a 550 m road gives 0.002. A value of -1 means there is no usable length.
    tracking.spanTolerance = length > 0.0f ? 1.1f / length : -1.0f;
    if (tracking.nextSpanFrom.road) {
        tracking.nextSpanFromCopy = tracking.nextSpanFrom;
        const float nextLength = NavOppRoadLength(tracking.nextSpanFrom.road);
        tracking.nextSpanTolerance = nextLength > 0.0f ? 1.1f / nextLength : -1.0f;
    }
}

void AiVehNavOpponent::RefreshTracking()
{
    // The order leaves two values one refresh behind: the location step scales the car's length by
    // the span tolerance found last time, and the progress step stores the speed measured last
    // time.
    RefreshLocation();
    Optimise();
    TakePose();
    tracking.speed = vehicle->Car() ? AiLength3(vehicle->Car()->GetVelocity()) : vehicle->speed;
    RefreshSpans();
    Sync();
    if (vehicle->kind == AiVehicle::kKindCop || vehicle->kind == AiVehicle::kKindBot)
        tracking.CheckRoute();
}

// ---- spans ----

bool AiVehNavOpponent::SpanReached(bool second)
{
    const AiOptPathTracker& t = tracking;
    // In a junction the road tests cannot work, so the span counts as reached when this is the
    // junction its end leads into.
    if ((t.locationFlags & 3) == kGameLocationJunction) {
        AiJunction* end = NavOppJunctionAhead(t.spanTo);
        return end && int32_t(end->id) == t.roadId;
    }
    if (!OnRoad() || !t.carRoadPos.road)
        return false;
    if (t.nextSpanTo.road && t.carRoadPos.road == t.nextSpanTo.road) {
        if (second)
            return true;
        // When the next span starts and ends on one road longer than 2 m, the tolerance becomes
        // 1.1 / length * length / 2 = 0.55, whatever the length. The car may then be up to just
        // over half the road from the span's start and the old span still counts as done.
        float tolerance = t.nextSpanTolerance;
        const float length = NavOppRoadLength(t.nextSpanTo.road);
        if (length > 2.0f)
            tolerance *= 0.5f * length;
        if (std::fabs(t.carFraction - t.nextSpanFromFraction) < tolerance)
            return true;
    }
    if (!t.spanTo.road || t.carRoadPos.road != t.spanTo.road)
        return false;
    // The race states ask for the car to be within about 1.1 m of the span's end on either side. A
    // car that jumps over this window in one frame is caught by the tests above, once it is in the
    // junction or on the next road.
    if (!second)
        return std::fabs(t.carFraction - t.spanToFraction) < t.spanTolerance;
    // The car's position is turned to the span's direction first, as being behind has a meaning
    // only between positions that run the same way.
    const AiRoadPos car = t.carRoadPos.TurnedTo(t.spanTo.forward != 0);
    return t.spanTo.IsBehind(car) || car.IsNear(t.spanTo, 0.0f);
}

void AiVehNavOpponent::UpdateSpanHistory()
{
    const AiRoadPos& from = tracking.spanFrom;
    if (!from.road) {
        // When the route runs out the current span is also kept as the current one, so Restart can
        // still use it as an anchor.
        previousSpanFrom = currentSpanFrom;
        previousSpanTo = currentSpanTo;
        pendingSpanTo = nextSpanFrom = nextSpanTo = AiRoadPos::Empty();
        return;
    }
    // The history moves on when the road changes, not when the span does: a new span on the same
    // road shows up below as a pending end instead.
    if (NavOppRoadId(from) != currentSpanRoadId) {
        previousSpanFrom = currentSpanFrom;
        previousSpanTo = currentSpanTo;
        currentSpanRoadId = NavOppRoadId(from);
        currentSpanFrom = from;
        currentSpanTo = tracking.spanTo;
        currentSpanJunction = NavOppJunctionAhead(currentSpanFrom);
        currentSpanEndJunction = NavOppJunctionAhead(currentSpanTo);
    }
    // The current end is stored when the road is entered. If the route has since moved the end
    // along that road, the new end is kept as pending; if both are the same place, nothing is
    // pending.
    pendingSpanTo = tracking.spanTo.SamePlace(currentSpanTo) ? AiRoadPos::Empty() : tracking.spanTo;
    if (tracking.nextSpanFrom.road && NavOppRoadId(tracking.nextSpanFrom) != currentSpanRoadId) {
        if (nextSpanFrom.road != tracking.nextSpanFrom.road) {
            nextSpanFrom = tracking.nextSpanFrom;
            nextSpanTo = tracking.nextSpanTo;
        }
    } else {
        nextSpanFrom = nextSpanTo = AiRoadPos::Empty();
    }
}

void AiVehNavOpponent::PopSpan()
{
    // The controller drops its span first, then the line's points have their route indices moved
    // to match, and then the tracker reads the spans again. In between, indices and spans do not
    // agree, so nothing should read them there.
    if (vehicle->controller)
        vehicle->controller->PopSpan();
    optPath.ShiftRouteIndices();
    RefreshSpans();
    tracking.CheckRoute();
    // One span is not enough for police to drive a route, so they go back to waiting, unless their
    // behaviour is in state 3.
    if (SpanCount() == 1 && IsPolice() && !PoliceBehaviourInState3() && state != kPoliceWait)
        RequestState(kPoliceWait);
    UpdateSpanHistory();
}

// ---- the states ----

bool AiVehNavOpponent::OnFsmEvent(uint32_t event, uint32_t s)
{
    // The result tells whether the state is known, not whether the event did anything: an idle
    // state returns true for each event.
    if (s > kRetired || !vehicle)
        return false;
    const bool enter = event == kFsmEnter, update = event == kFsmUpdate, exit = event == kFsmExit;
    switch (s) {
    case kIdle:
    case kHold:
    case kTargetLost:
        return true;
    case kRestart:
        if (enter)
            Restart();
        else if (update)
            RestartUpdate();
        return true;
    case kGrid:
        if (enter)
            GridEnter();
        else if (update)
            GridUpdate();
        else if (exit) {
            // The time on the grid must not count as being stuck, so the progress clock and place
            // start from the moment the car leaves it.
            TakePose();
            lastProgressTime = lastRecoveryTime = now;
            lastProgressPos = tracking.position;
            gridActive = false;
        }
        return true;
    case kRace:
        if (enter) {
            if (CarState* car = vehicle->Car())
                car->aiHold &= ~1u;
            lastPathSyncTime = now;
            missedCheckpointFrames = 0;
        } else if (update) {
            RaceUpdate();
        }
        return true;
    case kPoliceWait:
    case kFreeWait:
        if (enter) {
            gridActive = true;
            ResetOptPath();
            ClearNavPath();
            // An invalid plan is what sends a car here, so the mark is cleared on entry; left set,
            // it would send the car straight back once it had a new route.
            tracking.planInvalid = false;
        } else if (update) {
            WaitUpdate(s == kPoliceWait);
        } else if (exit) {
            // Leaving the wait lays the first points of the new path, because the wait kept both
            // paths empty.
            Rebuild(s == kFreeWait);
        }
        return true;
    case kPoliceRoute:
        if (enter) {
            if (CarState* car = vehicle->Car())
                car->aiHold &= ~1u;
        } else if (update) {
            // Applies on the span's own road alone, with the car facing against the span. On
            // another road or in a junction the directions cannot be compared, and the spans are
            // followed as usual.
            if (OnRoad() && tracking.spanFrom.road && tracking.carRoadPos.road == tracking.spanFrom.road &&
                tracking.carLocation.Forward() != (tracking.spanFrom.forward != 0))
                WrongWayRule();
            else
                FollowSpans();
        }
        return true;
    case kInChase:
        if (update)
            InChaseUpdate();
        return true;
    case kUTurn:
        if (enter)
            UTurnEnter();
        else if (update)
            UTurnUpdate();
        else if (exit) {
            ResetOptPath();
            ClearNavPath();
        }
        return true;
    case kStopped:
        if (update && vehicle->kind != AiVehicle::kKindPlayerTracker) {
            CarState* car = vehicle->Car();
            if (car && car->physicsVehicle && car->physicsVehicle->EngineState() == 2) {
                // The engine is tested before the lock is taken, so a car standing in this state
                // with its engine in another state does not take the physics lock each frame.
                PhysicsLock lock;
                car->physicsVehicle->SetIgnition(false, true);
            }
        }
        return true;
    case kFreeRoute:
        if (enter) {
            if (CarState* car = vehicle->Car())
                car->aiHold &= ~1u;
            lastPathSyncTime = now;
        } else if (update) {
            FreeRouteUpdate();
        }
        return true;
    case kFreeChase:
        if (update)
            FreeChaseUpdate();
        return true;
    case kPassiveGrid:
        if (update)
            GridPlanRefresh();
        return true;
    case kPassiveRace:
        if (enter)
            gridActive = false;
        else if (update)
            PassiveRaceUpdate();
        return true;
    case kCoolDown:
        if (enter)
            CoolDownEnter();
        else if (update)
            CoolDownUpdate();
        return true;
    case kRetired:
        if (enter) {
            ResetOptPath();
            ClearNavPath();
        }
        return true;
    default:
        return false;
    }
}

void AiVehNavOpponent::Restart()
{
    TakePose();
    RefreshSpans();
    // The anchors are in order of preference: the present span, the last road driven, then the
    // remembered spans. The first with a road wins, and with none the paths are left as they are.
    const AiRoadPos* anchors[] = {&tracking.spanFrom, &tracking.lastRoadPos, &currentSpanFrom, &previousSpanFrom,
                                  &nextSpanFrom};
    const AiRoadPos* anchor = nullptr;
    for (const AiRoadPos* a : anchors)
        if (a->road) {
            anchor = a;
            break;
        }
    if (!anchor)
        return;
    AiRoadPath* path = AiGetRoadPath(anchor->road);
    AiRoadPos projection = *anchor;
    // The car is projected onto the anchor's road before anything is cleared, so a failed
    // projection leaves the old paths in use.
    if (!path || !AiProjectOntoRoad(AiFrame::IdentityAt(tracking.position), &projection, nullptr, false, path))
        return;
    projection = projection.TurnedTo(anchor->forward != 0);
    tracking.lastRoadPos = projection;
    if (tracking.lateral == kNavOppUnset)
        tracking.lateral = 0.0f;
    float g = 0.0f;
    AiLateralOfPoint(projection, tracking.position, &g);
    float lo = 0.0f, hi = 0.0f, unused = 0.0f;
    const AiRoadSegment* segment = projection.Segment();
    if (segment && segment->laneProfile) {
        segment->laneProfile->GetLaneBounds(0, false, &lo, &unused);
        segment->laneProfile->GetLaneBounds(0, true, &unused, &hi);
        // The two outer bounds may come in either order, and the clamp below needs the lower one
        // first. Without a lane profile both stay 0 and the car is sent to the middle.
        if (lo > hi)
            std::swap(lo, hi);
    }
    // A car outside the lanes goes to the nearest edge, one inside them to the edge on its own
    // side of travel. With bounds -4 and 4, a lateral of 6 gives 4, while 1 gives 4 going forward
    // and -4 in reverse.
    tracking.lateral = g > hi ? hi : g < lo ? lo : (projection.forward ? hi : lo);
    ResetOptPath();
    ClearNavPath();
    optPath.AddRoadPoint(tracking.lastRoadPos, 0, tracking.lateral, true);
    if (optPath.count > 0)
        navPath.AddRoadPoint(optPath.OldestPoint().roadPosition, tracking.lateral, 100.0f, true);
    Sync();
    Optimise();
    solver.Rebuild();
}

void AiVehNavOpponent::RestartUpdate()
{
    RefreshLocation();
    const uint8_t kind = tracking.carLocation.Kind();
    if (kind == kGameLocationOffRoad || kind == kGameLocationNone) {
        // Off the roads the car stays in this state. The stuck check is left out while the dense
        // path is heading for a free point, as such a path is meant to run off the road.
        if (!(navPath.count > 1 && navPath.At(std::min(navPath.targetIndex, navPath.count - 1)).kind == kNavPointFree))
            StuckCheck();
        return;
    }
    if (IsPolice()) {
        // Back on a road, each kind of car returns to the state its route allows: police with
        // fewer than two spans wait, and a chasing bot in that position follows the target freely.
        RequestState(SpanCount() < 2 && !PoliceBehaviourInState3() ? kPoliceWait : kPoliceRoute);
    } else if (vehicle->kind != AiVehicle::kKindBot) {
        RequestState(kRace);
    } else {
        RequestState(vehicle->controllerType == AiVehicle::kControllerChase && SpanCount() < 2 ? kFreeChase
                                                                                                : kFreeRoute);
    }
}

void AiVehNavOpponent::WaitUpdate(bool police)
{
    TakePose();
    // Waiting is not being stuck, so the progress clock and place are moved along in each update
    // until the car leaves.
    lastProgressTime = lastRecoveryTime = now;
    lastProgressPos = tracking.position;
    ResetOptPath();
    ClearNavPath();
    if (SpanCount() < 1 || !tracking.spanFrom.road)
        return;
    if (police) {
        // One span is enough to join a chase, while driving the route takes two, or a behaviour in
        // state 3.
        RequestState(SpanCount() >= 2 || PoliceBehaviourInState3() ? kPoliceRoute : kInChase);
    } else if (vehicle->kind == AiVehicle::kKindOpponent && vehicle->behaviourType == AiVehicle::kBehaviourOpponent) {
        // A race opponent after its last span (the autopilot, of the same kind, has no
        // behaviour and roams on).
        RequestState(kCoolDown);
    } else {
        RequestState(vehicle->controllerType == AiVehicle::kControllerChase && SpanCount() < 2 ? kFreeChase
                                                                                                : kFreeRoute);
    }
}

void AiVehNavOpponent::Rebuild(bool fromFreeWait)
{
    ResetOptPath();
    ClearNavPath();
    if (fromFreeWait)
        TakePose();
    RefreshLocation();
    // The line starts at the car's present road, or failing that at the last one with the lateral
    // last used there. With neither, the span start is tried further down.
    if (OnRoad() && tracking.carRoadPos.road)
        Seed(tracking.carRoadPos, tracking.lateralMid);
    else if (tracking.lastRoadPos.road)
        Seed(tracking.lastRoadPos, tracking.lateral);
    lastProgressPos = tracking.position;
    lastProgressTime = lastRecoveryTime = now;
    if (!fromFreeWait)
        fullBrakeDistance = vehicle->GetBrakingDistance(vehicle->topSpeed, 0.0f, 0.0f);
    // With fewer than two spans the seed is all there is to do: the line is not extended and
    // gridActive keeps its value.
    if (SpanCount() < 2)
        return;
    UpdateSpanHistory();
    RefreshLocation();
    if (optPath.count == 0)
        Seed(tracking.spanFrom, tracking.lateralMid);
    Optimise();
    Sync();
    if (fromFreeWait && vehicle->kind == AiVehicle::kKindOpponent)
        return;
    solver.Rebuild();
    gridActive = false;
}

void AiVehNavOpponent::RebuildNavFromOpt()
{
    // The clear put the feed cursor back at the line's first point, the one the car has just
    // passed: the rebuilt dense path starts with the stretch the car is driving, so the
    // curvature of the points at the car still knows the turn it is in.
    Optimise();
    const int32_t cursor = std::max(0, optPath.convertedIndex);
    if (cursor + 1 < optPath.count) {
        AiOptPathPoint& a = optPath.At(cursor);
        const AiOptPathPoint& b = optPath.At(cursor + 1);
        if (a.IsRoad() && b.IsRoad() && tracking.spanTolerance > 0.0f) {
            // A side lateral set by the planner goes before the point's own lateral, which is how
            // a swerve reaches the dense path.
            const auto lateralOf = [](const AiOptPathPoint& p) {
                return p.sideLateral != AiOptPathPoint::kNoLateral ? p.sideLateral : p.lateral;
            };
            const float l0 = lateralOf(a), l1 = lateralOf(b);
            // The gap is a fraction of the road and the tolerance stands for 1.1 m, so the limits
            // are about 11 m for a curve and 3.3 m for a stretch. On a 550 m road a gap of 0.02 is
            // 11 m.
            const float gap = std::fabs(NavOppFraction(b.roadPosition) - NavOppFraction(a.roadPosition));
            // A curve or a ramp samples the one road both points lie on.
            const bool oneRoad =
                a.roadPosition.road == b.roadPosition.road && a.roadPosition.forward == b.roadPosition.forward;
            bool bridged = false;
            if (oneRoad && gap > 10.0f * tracking.spanTolerance) {
                NavRoadPair pairs[4];
                solver.RoadCurveControls(cursor, pairs);
                bridged = navPath.AddRoadCurve(a.roadPosition, b.roadPosition, pairs, a.position, b.position);
                if (bridged)
                    a.turnSpeed = vehicle->GetTurningSpeed(navPath.LastPoint().radius);
            }
            // Each form falls back to a simpler one: a curve that could not be laid is tried as a
            // stretch, and what is still not bridged gets the single end point.
            if (!bridged && oneRoad && gap > 3.0f * tracking.spanTolerance)
                bridged = navPath.AddRoadStretch(a.roadPosition, b.roadPosition, l0, l1, 100.0f, nullptr);
            if (!bridged)
                navPath.AddRoadPoint(b.roadPosition, l1, 100.0f, false);
            // Moves the feed cursor to the point just laid, so the next conversion goes on from
            // there and does not lay this piece twice.
            optPath.convertedIndex = cursor + 1;
        } else {
            // Off the roads the dense path goes on from the line's next road point, at its place.
            for (int32_t k = cursor + 1; k < optPath.count; ++k) {
                const AiOptPathPoint& p = optPath.At(k);
                if (!p.IsRoad())
                    continue;
                NavPathPoint point;
                point.position = p.position;
                point.kind = kNavPointRoad;
                point.roadPosition = p.roadPosition;
                point.lateral = NavPathPoint::kNoLateral;
                point.speedLimit = 100.0f;
                navPath.AppendPoint(point, true);
                optPath.convertedIndex = k;
                break;
            }
        }
    }
    lastPathSyncTime = now;
    plannerActive = false;
    navPath.RecomputeCurvatures();
    tracking.CopyDensePoint();
}

void AiVehNavOpponent::ExtendAndSmooth()
{
    // Along the road and across the junctions alike, the builder's route step extends the line:
    // it carries the line through a junction where the route leaves a road and lays it afresh
    // when the route was planned again, and then converts it into the dense path.
    solver.Rebuild();
    // The working copy keeps a point that sits on its lateral as fixed (its corridor shut).
    scratchPath.Reset(true);
    scratchPath.batch = true;
    for (int32_t i = 0; i < optPath.count && !scratchPath.Full(); ++i) {
        AiOptPathPoint p = optPath.At(i);
        if (std::fabs(p.lateral) <= 1.0f) {
            p.corridorStart[0] = p.corridorEnd[0] = p.centre[0];
            p.corridorStart[1] = p.corridorEnd[1] = p.centre[1];
        }
        // The counter is set just below the point's id for each commit and to the line's own
        // counter after the loop, so the copy's numbering follows that of the line.
        scratchPath.pointCounter = p.id - 1;
        scratchPath.CommitPoint(p);
    }
    scratchPath.pointCounter = optPath.pointCounter;
    scratchPath.batch = false;
    scratchPath.RecomputeCurvatures();
    optPath.RecomputeCurvatures();
    // Turning speeds come from the radius, so they have to follow the curvature step above.
    for (int32_t i = 0; i < optPath.count; ++i)
        optPath.At(i).turnSpeed = vehicle->GetTurningSpeed(optPath.At(i).radius);
    const float avoidJump = vehicle->driverProfile.avoidJumpFactor;
    for (int32_t i = 0; i < navPath.count; ++i) {
        const float crest = navPath.GetCrestSpeed(i);
        // A negative crest speed means no limit and stays -1. Others are scaled by the driver's
        // factor but kept at 1 or more: 20 with 0.9 gives 18, and a very small one still lets the
        // car creep over.
        navPath.At(i).crestSpeed = crest < 0.0f ? -1.0f : std::max(1.0f, crest * avoidJump);
    }
    // The planner's cap is worked out only on the car's turn, while speedCap starts afresh each
    // frame, so the stored cap has to be applied again here.
    speedCap = std::min(plannerCap, speedCap);
}

void AiVehNavOpponent::LateralStep()
{
    if (tracking.IsSuspended() || !HasTurn() || optPath.count <= 1)
        return;
    Optimise();
    // The cap starts from the top speed again, so a stop ordered on an earlier turn ends once its
    // obstacle is gone.
    plannerCap = vehicle->topSpeed;
    // With no obstacles the old side placements are cleared, or the car would go on swerving round
    // something that is no longer there.
    if (!planner.CollectObstacles()) {
        const int32_t cursor = std::clamp(optPath.progressIndex, 0, optPath.count - 1);
        if (optPath.At(cursor).IsRoad()) {
            optPath.ClearSidePlacement(0, optPath.count - 1);
            // A car more than 3 m off its line rejoins it along side offsets from where it is.
            if (!tracking.carStateFlag && tracking.optimiseArg > 3.0f)
                optPath.PlanSideOffsets();
        }
        return;
    }
    plannerActive = true;
    bool mustStop = false;
    // From here on the planner has found no way to go round: the car brakes, except for the
    // autopilot kind and cars whose physics are not in collision mode 1.
    if (planner.CheckCorridor(mustStop) || vehicle->kind == AiVehicle::kKindAutopilot)
        return;
    CarState* car = vehicle->Car();
    const PhysicsVehicle* physics = car ? car->physicsVehicle : nullptr;
    if (physics && physics->collisionMode != 1)
        return;
    if (mustStop) {
        plannerCap = 0.0f;
    } else if ((car && car->infringement.autopilot) || vehicle->driverProfile.personality.avoid_collision ||
               !vehicle->IsPhysicsDriven()) {
        // Halving the present speed rather than a fixed one slows the car step by step over its
        // turns: 30 gives a cap of 15, and a car then at 15 gets 7.5.
        plannerCap = std::min(vehicle->speed * 0.5f, plannerCap);
    }
}

void AiVehNavOpponent::Refresh(bool full)
{
    (void)full; // see ExtendAndSmooth: one route step serves both extensions
    const bool nextOnRoad =
        navPath.count > 0 && navPath.At(std::min(navPath.targetIndex, navPath.count - 1)).kind == kNavPointRoad;
    const int32_t cursor = std::clamp(optPath.progressIndex, 0, std::max(0, optPath.count - 1));
    const bool optOnRoad = optPath.count > 0 && optPath.At(cursor).IsRoad();
    // The dense path is laid afresh only while the car, its dense target and its place on the line
    // are all on roads, and the path's last point is not the one noted in lastPathPointId.
    bool resync = OnRoad() && navPath.count > 0 && optPath.count > 0 && navPath.LastPoint().id != lastPathPointId &&
                  nextOnRoad && optOnRoad;
    if (resync) {
        const NavPathPoint& a = navPath.At(std::min(navPath.targetIndex, navPath.count - 1));
        const AiOptPathPoint& b = optPath.At(cursor);
        // On the same road with opposite directions the two paths disagree about the way to go,
        // and the dense path is then not rebuilt from the line.
        resync = a.roadPosition.road != b.roadPosition.road || a.roadPosition.forward == b.roadPosition.forward;
    }
    // The order counts: the dense path is cleared, the planner shifts the line sideways, and the
    // rebuild then picks up the shifted points. A car without its turn goes on to the plain
    // conversion below, or to the extension.
    if (resync && HasTurn()) {
        ClearNavPath();
        if (vehicle->kind != AiVehicle::kKindPlayerTracker)
            LateralStep();
        RebuildNavFromOpt();
    } else if (optPath.count - std::max(0, optPath.progressIndex) > 3) {
        // The line keeps at most two passed points behind the car: it is extended once no more
        // than three are left from the point the car drives towards, while the dense path still
        // reaches past it (the dense path ends a point short of the line's newest).
        solver.ConvertToDensePath();
        speedCap = std::min(plannerCap, speedCap);
        return;
    }
    ExtendAndSmooth();
}

void AiVehNavOpponent::FollowSpans()
{
    if (tracking.planInvalid) {
        PlanInvalidRule();
        return;
    }
    if (SpanCount() < 2 && IsPolice() && !PoliceBehaviourInState3()) {
        // Police with too short a route go to the wait state, but a car already in the chase
        // carries on to the span step with the one span it has.
        if (state != kInChase && state != kPoliceWait)
            RequestState(kPoliceWait);
        if (state != kInChase)
            return;
    }
    SpanStep();
}

void AiVehNavOpponent::SpanStep()
{
    // The wider test is used here: being anywhere on the next span's road, or past the end of this
    // one, is enough to drop the span.
    if (SpanReached(true))
        PopSpan();
    if (tracking.spanFrom.road) {
        if (StuckCheck()) {
            // A restart throws both paths away, so the step ends before it extends them.
            RequestState(kRestart);
            return;
        }
        Refresh(true);
    } else if (OnRoad()) {
        // No span road: the car holds still where it last was on a road.
        ClearNavPath();
        ResetOptPath();
        speedCap = 0.0f;
        Seed(tracking.lastRoadPos, tracking.lateral);
        Sync();
    }
}

void AiVehNavOpponent::PlanInvalidRule()
{
    if (IsPolice()) {
        // The change waits until the car is on a road, so a car crossing a junction finishes that
        // first. A bot off the roads is checked for being stuck meanwhile; the other kinds do
        // nothing.
        if (OnRoad() && state != kPoliceWait)
            RequestState(kPoliceWait);
    } else if (vehicle->kind == AiVehicle::kKindBot) {
        if (OnRoad())
            RequestState(kFreeWait);
        else if (StuckCheck())
            RequestState(kRestart);
    }
}

bool AiVehNavOpponent::PlanDone() const
{
    // A car under the autopilot is never done, even with an empty path, so RaceUpdate does not
    // take it out of the race here.
    if (vehicle->kind == AiVehicle::kKindAutopilot || (vehicle->Car() && vehicle->Car()->infringement.autopilot))
        return false;
    // A free point ahead means the path has already left the route, and an empty path has nothing
    // more to follow: both count as done.
    if (tracking.densePoint.kind == kNavPointFree || navPath.count == 0)
        return true;
    if (tracking.nextSpanTo.road)
        return false;
    // With no further span, the plan is done once the dense path's present point lies near the
    // last span's end.
    return !tracking.spanTo.road || tracking.densePoint.roadPosition.IsNear(tracking.spanTo, 0.01f);
}

void AiVehNavOpponent::RaceUpdate()
{
    RefreshLocation();
    if (SpanReached(false))
        PopSpan();
    if (!tracking.spanFrom.road || PlanDone()) {
        // The straight run-out is added while the path's last point differs from the one noted in
        // lastPathPointId; otherwise the present path is driven to its end.
        if (navPath.count > 0 && navPath.LastPoint().id != lastPathPointId) {
            ExtendStraight();
            Optimise();
            Sync();
        }
        const int32_t cursor = std::clamp(optPath.progressIndex, 0, std::max(0, optPath.count - 1));
        if (optPath.count > 0 && optPath.At(cursor).kind == kAiOptPointEnd) {
            // At the line's end point the car is handed to free roam and waits for a route. If it
            // already roams there is nobody to hand it to, so it is held at speed 0.
            if (vehicle->controllerType != AiVehicle::kControllerFreeRoam) {
                vehicle->SetController(AiVehicle::kControllerFreeRoam);
                RequestState(kFreeWait);
            } else {
                speedCap = 0.0f;
            }
        }
        return;
    }
    if (MissedCheckpoint())
        return;
    // Towards a free point the progress clock is simply moved along, so a car on such a stretch is
    // not restarted as stuck.
    if (navPath.count > 0 && navPath.At(std::min(navPath.targetIndex, navPath.count - 1)).kind == kNavPointFree)
        lastProgressTime = now;
    else if (StuckCheck()) {
        RequestState(kRestart);
        return;
    }
    Refresh(false);
    Optimise();
    Sync();
}

void AiVehNavOpponent::PassiveRaceUpdate()
{
    RefreshLocation();
    if (SpanReached(false))
        PopSpan();
    // Unlike the race step this one has no checkpoint or stuck rule and does not change the
    // controller: once the plan is done it just stops extending the paths.
    if (tracking.spanFrom.road && !PlanDone()) {
        Refresh(false);
        Optimise();
        Sync();
    }
}

void AiVehNavOpponent::FreeRouteUpdate()
{
    if (tracking.planInvalid) {
        PlanInvalidRule();
        return;
    }
    // A chasing car needs two spans to drive a route. The state test matters because
    // FreeChaseUpdate calls this method too, and would otherwise ask for the state it is in.
    if (SpanCount() < 2 && vehicle->controllerType == AiVehicle::kControllerChase && state != kFreeChase) {
        RequestState(kFreeChase);
        return;
    }
    SpanStep();
}

void AiVehNavOpponent::FreeChaseUpdate()
{
    if (vehicle->kind != AiVehicle::kKindBot)
        return;
    if (SpanCount() >= 2) {
        RequestState(kFreeRoute);
        return;
    }
    FreeRouteUpdate();
    CarState* player = AiLocalPlayerCar();
    if (player && OnRoad() && player->location.Kind() == kGameLocationJunction) {
        const float playerSpeed = AiLength3(player->GetVelocity());
        // Brakes for a slower player in a junction when slowing to the player's speed takes more
        // than the gap less 2 m: needing 28 m with a gap of 29 m sets the cap to 0. This comes
        // after the route step, which may have set the cap itself.
        if (playerSpeed > 10.0f && playerSpeed < tracking.speed &&
            vehicle->GetBrakingDistance(tracking.speed, playerSpeed, 0.0f) >
                AiDistance3(player->GetPosition(), tracking.position) - 2.0f)
            speedCap = 0.0f;
    }
    if (StuckCheck())
        RequestState(kRestart);
}
