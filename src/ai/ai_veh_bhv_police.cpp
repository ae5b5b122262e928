// The police behaviour: patrol, detection, search, chase, capture and the road block.
#include "ai/ai_veh_bhv_police.h"
#include "core/logger.h"

#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/ai_debug_lines.h"
#include "ai/ai_pool.h"
#include "ai/ai_route_request.h"
#include "ai/ai_veh_controller.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "game/gm_world.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/fade_requests.h"

#include <cmath>

namespace {

constexpr float kPolicePi = 3.14159265358979f;

float PoliceNow() { return gpAI ? gpAI->gameTime : 0.0f; }

float PoliceDistance(const CarState& a, const CarState& b) { return AiDistance3(a.GetPosition(), b.GetPosition()); }

bool PoliceOnRoad(const CarState& car) { return car.location.Kind() == kGameLocationRoad; }

// Junctions count here but not in PoliceOnRoad: starting a chase needs a road, while the
// off-network capture rule tolerates a junction as well.
bool PoliceOnNetwork(const CarState& car)
{
    const uint8_t kind = car.location.Kind();
    return kind == kGameLocationRoad || kind == kGameLocationJunction;
}

AiCopMng* PoliceManager() { return gpAI ? &gpAI->copManager : nullptr; }

void PoliceVoice(int32_t event)
{
    if (AiCopMng* manager = PoliceManager())
        manager->PlayVoiceEvent(event);
}

} // namespace

const char* AiVehBhvPolice::StateName(uint32_t s)
{
    // The order must follow the State enum, and the bound below must grow with it when a state is
    // added.
    static const char* const kNames[] = {"Lost",  "Init",       "Patrol", "Search",
                                         "Chase", "Aggressive", "Arrest", "Police Dam"};
    return s < 8 ? kNames[s] : "?";
}

bool AiVehBhvPolice::ModeAllowsPursuit()
{
    const int32_t mode = AiCopMng::ModeId();
    // Free ride has no switch that forbids pursuits: it always allows them.
    if (mode == 1 || mode == 9)
        return true;
    // A missing world and a world without a mechanism both end as null here, and null allows the
    // pursuit.
    const GameMechanism* mechanism = gpGameModeWorld ? gpGameModeWorld->GetMechanism() : nullptr;
    return !mechanism || mechanism->GetState() == 5;
}

bool AiVehBhvPolice::TutorialRunning() { return gpScenaric && gpScenaric->GetTutorial().IsRunning(); }

void AiVehBhvPolice::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    targetDistance = -1.0f;
    stateTimer = -1.0f;
    // The clock is set before Start so that state handlers never see a stale time. PatrolDecision
    // measures its initial delay from attachTime.
    attachTime = now_ = PoliceNow();
    chaseTarget = searchTarget = nullptr;
    // One linear congruential step moves the random state on; the unsigned arithmetic wraps on
    // overflow.
    vehicle.randomState = vehicle.randomState * 2147001325u + 715136305u;
    // The handler for kInit only runs the removal checks and requests no other state itself.
    Start(kInit);
}

void AiVehBhvPolice::Update(float, float now)
{
    // State handlers receive no time, so the clock is stored before the dispatch; the timers below
    // all compare against it.
    now_ = now;
    Dispatch(kFsmUpdate);
}

void AiVehBhvPolice::PrintDebug(AiDebugLines& lines)
{
    lines.Print("Behavior : Police");
    lines.Print("Behavior State : %s", StateName(state));
}

// The arguments are pattern, behaviour and difficulty, passed on in reverse. The respect_way flag
// is forced afterwards so that the pattern just applied cannot decide it.
void AiVehBhvPolice::Pattern(int32_t a, int32_t b, int32_t c)
{
    owner->ApplyPersonality(c, b, a);
    owner->driverProfile.personality.respect_way = true;
}

bool AiVehBhvPolice::RemovalChecks(const CarState& player)
{
    const CarState* car = owner->Car();
    if (!car)
        return false;
    const char* reason = nullptr;
    // The first matching reason wins, but it changes only the text; the removal is the same for
    // each.
    if (TutorialRunning())
        reason = "no police during tutorial";
    else if (car->GetPosition().y < kSeaLevel)
        reason = "police vehicle below sea level";
    else if (PoliceDistance(*car, player) > gAiConfig.PoliceDeleteDistance)
        reason = "police vehicle too far 2";
    if (!reason)
        return false;
    owner->removable = true;
    owner->ScheduleRemoval(-1.0f, reason);
    return true;
}

bool AiVehBhvPolice::InView(const CarState* target) const
{
    const CarState* car = owner ? owner->Car() : nullptr;
    const float search = gAiConfig.PoliceSearchDistance, capture = gAiConfig.PoliceCaptureDistance;
    // A search distance of zero or less switches the view off, even for a car within the capture
    // distance.
    if (!target || !car || search <= 0.0f)
        return false;
    const AiVec4 p = car->GetPosition(), q = target->GetPosition();
    const float d = AiDistance3(p, q);
    if (d <= capture)
        return true;
    if (d > search)
        return false;
    if (allInView)
        return true;
    // The share of the way from capture to search distance narrows the cone. With 20 and 100, a
    // car at 60 gives e = 0.5 and a limit of 90 - 22.5 = 67.5 degrees to each side.
    const float e = search > capture ? (d - capture) / (search - capture) : 1.0f;
    const AiVec4 forward = car->GetMatrix().row[2];
    // Only the horizontal direction counts for the angle, although the distance above is
    // three-dimensional.
    const float fx = forward.x, fz = forward.z, dx = q.x - p.x, dz = q.z - p.z;
    const float lengths = std::sqrt((fx * fx + fz * fz) * (dx * dx + dz * dz));
    // A target straight above or below has no horizontal direction and would cause a division by
    // zero.
    if (!(lengths > 0.0f))
        return false;
    // Rounding can push the cosine slightly past 1, where acos yields NaN, hence the clamp.
    const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, (fx * dx + fz * dz) / lengths)));
    return angle < 0.5f * kPolicePi - e * 0.25f * kPolicePi;
}

bool AiVehBhvPolice::Detect(CarState& player, CarState** searchCandidate)
{
    InfringementState& record = player.infringement;
    // For a car already being chased, view, mode and grace period are skipped and only room among
    // the chasers counts: at wanted level 3, two chasers admit another and three do not.
    if (record.chased)
        return record.chasingCount < record.wantedLevel;
    if (const AiVehicle* driver = player.aiVehicle)
        if (driver->behaviourType == AiVehicle::kBehaviourPolice || player.kind == CarState::kKindTraffic)
            return false;
    if (!ModeAllowsPursuit() || now_ < record.graceEnd)
        return false;
    const CarState* car = owner->Car();
    // InView accepts anything within the capture distance, so the second test still bounds the
    // result when that distance is set larger than the search distance.
    const bool seen = InView(&player) && car && PoliceDistance(*car, player) < gAiConfig.PoliceSearchDistance;
    if (!seen) {
        // An unseen car is offered for a search only if it is already wanted; an unseen offence
        // starts nothing.
        if (record.IsWanted() && searchCandidate)
            *searchCandidate = &player;
        return false;
    }
    // A recent offence by a car not yet wanted counts once an officer sees the car. The offence
    // time is cleared so that it drops out of the window, and the wanted state is asked again
    // because the added score may have changed it.
    if (!record.IsWanted() && gAiConfig.PoliceWitnessOffences &&
        now_ - record.previousOffenceTime < gAiConfig.WitnessedOffenceTime) {
        record.previousOffenceTime = 0.0f;
        record.witnessedScore = gAiConfig.WitnessedOffenceValue;
        PoliceVoice(6);
        if (record.IsWanted()) {
            // The deadline uses the extension before it grows. With a minimum of 30, a step of 10
            // and no extension yet, a sighting at 100 gives 130; one at 200 would then give 240.
            record.loweringDeadline = record.searchExtension + now_ + gAiConfig.PoliceSearchMinTime;
            record.searchExtension += gAiConfig.PoliceSearchMinTimeStep;
        }
    }
    return record.IsWanted() && record.chasingCount < record.wantedLevel;
}

// Searches a route from the police car to the target and compares the direction in which its last
// span ends with the target's own. Equal directions mean the police car would arrive from behind.
// Either car being off a road, or no route being found, gives false.
bool AiVehBhvPolice::ChaseRouteLeadsBehind(const CarState& target) const
{
    const CarState* car = owner->Car();
    AiRoadPos from, to;
    if (!car || AiRoadPosOfLocation(*car, &from) != kGameLocationRoad ||
        AiRoadPosOfLocation(target, &to) != kGameLocationRoad || !from.road || !to.road)
        return false;
    AiRouteRequest route;
    route.SetStart(from, 0);
    route.SetGoal(to);
    const bool found = route.Search(false) == AiRouteRequest::kStatusFound && route.lastSpan;
    // The last span belongs to the route, so it is read before Clear.
    const bool behind = found && AiUnpackRoutePoint(route.lastSpan->end).forward == to.forward;
    route.Clear();
    return behind;
}

// The caller has already set chaseTarget; this hands the car to the chase controller and turns the
// record from searched to chased. From then on Detect takes its short path for this car, which
// admits further police by count alone.
void AiVehBhvPolice::StartChase(CarState& target)
{
    owner->SetController(AiVehicle::kControllerChase);
    owner->ctrlChase.SetTarget(&target);
    searchTarget = nullptr;
    InfringementState& record = target.infringement;
    record.chased = true;
    record.searched = false;
    record.searchValue = 0;
    record.searchPosition = AiRoadPos::Empty();
    RequestState(kChase);
    LOG_DEBUG("Police chase starts: score %.1f, wanted level %d\n", double(record.GetScore()), int(record.wantedLevel));
    PoliceVoice(1);
}

void AiVehBhvPolice::PatrolDecision()
{
    CarState* player = AiLocalPlayerCar();
    if (!player)
        return;
    // SearchUpdate reads this distance after the call. The negative default means no distance was
    // measured, which keeps a search running.
    targetDistance = kNoTargetDistance;
    stateTimer = -1.0f;
    CarState* candidate = nullptr;
    // A newly attached car detects nothing for its first half second.
    if (now_ - attachTime > 0.5f) {
        if (gAiConfig.PoliceForceChase) {
            if (PoliceOnRoad(*player))
                chaseTarget = player;
        } else if (Detect(*player, &candidate)) {
            chaseTarget = player;
        }
    }
    if (chaseTarget) {
        CarState& target = *chaseTarget;
        const CarState* car = owner->Car();
        bool start = false;
        if (car && PoliceOnRoad(*car) && PoliceOnRoad(target)) {
            // The route test is made only between different roads. On the same road
            // CanChaseFromAhead alone decides.
            if (car->location.id != target.location.id)
                start = ChaseRouteLeadsBehind(target);
            start = start || gAiConfig.CanChaseFromAhead;
        }
        if (start && target.infringement.chasingCount < target.infringement.wantedLevel) {
            StartChase(target);
            return;
        }
        // A car that may not start a chase can still capture a target close by. The reference
        // stays usable even if the capture clears chaseTarget, and a busy target is marked so that
        // the capture can follow once it is free.
        bool busy = false;
        CaptureTest(&busy);
        if (busy)
            target.infringement.policeFlag = true;
        // The target is dropped again, so the next update has to detect it anew.
        chaseTarget = nullptr;
        return;
    }
    // During a search searchTarget is already set, so the repeated calls from SearchUpdate do not
    // restart it.
    if (!searchTarget && candidate && PoliceOnRoad(*candidate)) {
        owner->SetController(AiVehicle::kControllerChase);
        owner->ctrlChase.SetBeacon(candidate);
        searchTarget = candidate;
        candidate->infringement.searched = true;
        RequestState(kSearch);
    }
}

void AiVehBhvPolice::SearchUpdate()
{
    if (searchTarget && searchTarget->infringement.IsWanted()) {
        const CarState* car = owner->Car();
        if (owner->controllerType == AiVehicle::kControllerChase && owner->controller && car) {
            AiRoadPos from, to;
            const bool span = owner->controller->GetCurrentSpan(from, to) && to.road;
            // The search drive ends when no span is left or its end lies within half the search
            // distance, for example 100 for a distance of 200. The car then follows the route
            // controller, and its opponent navigation is told to wait. The span test comes first
            // because the surface point needs a road.
            if (!span || AiDistance3(to.GetSurfacePoint(0.0f), car->GetPosition()) <
                             0.5f * gAiConfig.PoliceSearchDistance) {
                owner->SetController(AiVehicle::kControllerRoute);
                if (owner->navigationType == AiVehicle::kNavigationOpponent &&
                    owner->navOpponent.state != AiVehNavOpponent::kPoliceWait)
                    owner->navOpponent.RequestState(AiVehNavOpponent::kPoliceWait);
            }
        }
        PatrolDecision();
        // If PatrolDecision has just started a chase, the distance is still the negative default,
        // so this return keeps the patrol request below from replacing the chase.
        if (!(targetDistance > gAiConfig.PoliceDeleteDistance))
            return;
    }
    searchTarget = nullptr;
    RequestState(kPatrol);
}

// Works in stages: general conditions, the off-network timer, distance, then the time and speed
// rules. The target's policeFlag, set by callers after a busy result, skips all but the first
// stage once the car is free. Success goes through Release, which clears chaseTarget.
bool AiVehBhvPolice::CaptureTest(bool* busy)
{
    *busy = false;
    if (PeekFadeRequest() != FadeRequest::kNone || !chaseTarget)
        return false;
    CarState& target = *chaseTarget;
    InfringementState& record = target.infringement;
    if (record.GetScore() < gAiConfig.InfLimit || !ModeAllowsPursuit())
        return false;
    const bool targetBusy = target.IsBusy();
    // A capture that fell due while the car was busy goes ahead as soon as it is free.
    if (targetBusy || !record.policeFlag) {
        bool outside = false, outsideMet = false;
        if (!PoliceOnNetwork(target) && !gAiConfig.OutsideAllowed) {
            // The same timer serves the off-network rule and the time rule. Once a target has been
            // off the network for the capture time, distance and speed no longer matter.
            if (stateTimer < 0.0f)
                stateTimer = now_;
            outside = true;
            outsideMet = now_ - stateTimer >= gAiConfig.PoliceCaptureTime;
        }
        if (!outsideMet) {
            const CarState* car = owner->Car();
            // Without a car of its own the distance becomes huge, so the target counts as out of
            // range.
            targetDistance = car ? PoliceDistance(*car, target) : 1e8f;
            const float far = 1.2f * gAiConfig.PoliceSearchDistance;
            if (targetDistance > far) {
                const AiCopMng* manager = PoliceManager();
                // The chase is given up only if the manager's nearest police distance is also
                // beyond the margin, and not while the off-network timer is running. A search
                // distance of 100 gives a margin of 120.
                if (manager && far < manager->nearestCopDistance && !outside)
                    GiveUp();
                return false;
            }
            if (targetDistance >= gAiConfig.PoliceCaptureDistance) {
                // Leaving the capture distance restarts the time rule from nothing, unless the
                // off-network rule is using the timer.
                if (!outside)
                    stateTimer = -1.0f;
                return false;
            }
            if (targetBusy) {
                *busy = true;
                return false;
            }
            if (AiCopMng* manager = PoliceManager())
                if (manager->IsChatterDue())
                    manager->PlayVoiceEvent(10);
            const bool timeRule = gAiConfig.NeedSpeedANDTime || gAiConfig.CaptureByTime;
            bool timeMet = false;
            if (timeRule) {
                // The first update in range only starts the timer. Started at 50 with a capture
                // time of 3, the rule is met from 53.
                if (stateTimer < 0.0f)
                    stateTimer = now_;
                else
                    timeMet = now_ - stateTimer >= gAiConfig.PoliceCaptureTime;
            }
            const bool speedMet =
                gAiConfig.CaptureBySpeed && AiLength3(target.GetVelocity()) < gAiConfig.PoliceCaptureSpeed;
            // With NeedSpeedANDTime the time must be met, and the speed too if that rule is
            // enabled; otherwise either one suffices. With every rule off nothing is met here.
            const bool met = gAiConfig.NeedSpeedANDTime ? timeMet && (!gAiConfig.CaptureBySpeed || speedMet)
                                                        : (timeRule && timeMet) || speedMet;
            if (!met)
                return false;
        }
        // Reached by a target whose off-network time has run out; it too must wait until it is no
        // longer busy.
        if (targetBusy) {
            *busy = true;
            return false;
        }
    }
    Release(target);
    return true;
}

void AiVehBhvPolice::Release(CarState& target)
{
    stateTimer = -1.0f;
    chaseTarget = nullptr;
    // A car that already has an AI driver is not taken over again. The police car returns to
    // patrol only if that driver is marked removable, and a road block keeps its state.
    if (const AiVehicle* driver = target.aiVehicle) {
        if (driver->removable && !owner->roadBlock)
            RequestState(kPatrol);
        return;
    }
    // The pool takes the car over before the arrest state is requested.
    if (gpAI)
        gpAI->pool.TakeOverPlayerCar(0, &target);
    if (!owner->roadBlock)
        RequestState(kArrest);
}

// Does nothing on patrol. A road block keeps both its target and its state and only has its timer
// stopped.
void AiVehBhvPolice::GiveUp()
{
    if (state == kPatrol)
        return;
    if (!owner->roadBlock) {
        chaseTarget = nullptr;
        RequestState(kPatrol);
    }
    stateTimer = -1.0f;
}

void AiVehBhvPolice::ChaseUpdate()
{
    CarState* player = AiLocalPlayerCar();
    if (!player)
        return;
    // The result is ignored: a car scheduled for removal carries on with this update.
    RemovalChecks(*player);
    // Controller, navigation and locomotion are put right in that order, at most one per update,
    // and the chase logic runs only once all three fit.
    if (owner->controllerType != AiVehicle::kControllerChase) {
        owner->SetController(AiVehicle::kControllerChase);
        return;
    }
    if (owner->navigationType != AiVehicle::kNavigationOpponent) {
        owner->SetNavigation(AiVehicle::kNavigationOpponent);
        return;
    }
    if (owner->locomotionType != AiVehicle::kLocomotionOpponent) {
        owner->SetLocomotion(AiVehicle::kLocomotionOpponent, true, false);
        return;
    }
    if (!chaseTarget || chaseTarget->infringement.GetScore() < gAiConfig.InfLimit) {
        if (state != kPatrol && !owner->roadBlock) {
            chaseTarget = nullptr;
            RequestState(kPatrol);
        }
        stateTimer = -1.0f;
        return;
    }
    CarState& target = *chaseTarget;
    InfringementState& record = target.infringement;
    if (record.graceEnd > now_) {
        GiveUp();
        return;
    }
    // A driver marked removable on a car under arrest ends the case: the record is reset before
    // the chase is dropped.
    if (target.aiVehicle && target.aiVehicle->removable && record.underArrest) {
        record.Reset();
        GiveUp();
        return;
    }
    AiCopMng* manager = PoliceManager();
    // Only asks the manager for a road block. The tests for existing cars and a pending request
    // keep several chasers from asking again on each update.
    if (manager && manager->roadBlocksAllowed && manager->roadBlockCarCount == 0 && !manager->IsRoadBlockPending() &&
        record.GetScore() >= gAiConfig.InfPoliceDamLimit && !TutorialRunning()) {
        manager->roadBlockTarget = &target;
        manager->roadBlockRequested = true;
        manager->PlayVoiceEvent(4);
    }
    // A forced chase never captures, and it ends only when both the search margin and the delete
    // distance are exceeded.
    if (gAiConfig.PoliceForceChase) {
        const float d = owner->Car() ? PoliceDistance(*owner->Car(), target) : 1e8f;
        if (d > 1.2f * gAiConfig.PoliceSearchDistance && d > gAiConfig.PoliceDeleteDistance)
            GiveUp();
        return;
    }
    if (owner->controllerType == AiVehicle::kControllerNone) {
        GiveUp();
        return;
    }
    bool busy = false;
    CaptureTest(&busy);
    if (busy)
        record.policeFlag = true;
}

void AiVehBhvPolice::RoadBlockUpdate()
{
    AiCopMng* manager = PoliceManager();
    // The target is fetched from the manager on each update, so a road block follows changes
    // there. Without one, the player's car serves for the distance check.
    chaseTarget = manager ? manager->roadBlockTarget : nullptr;
    const CarState* reference = chaseTarget ? chaseTarget : AiLocalPlayerCar();
    const CarState* car = owner->Car();
    if (car && reference && PoliceDistance(*car, *reference) > gAiConfig.PoliceDeleteDistance) {
        owner->removable = true;
        owner->ScheduleRemoval(-1.0f, "police vehicle too far");
        return;
    }
    // A copy is kept because a successful capture sets chaseTarget to null.
    CarState* target = chaseTarget;
    bool busy = false;
    CaptureTest(&busy);
    if (busy && target)
        target->infringement.policeFlag = true;
}

// Returns true for every known state, even when the event needs no action, and false without an
// owner or for an unknown state.
bool AiVehBhvPolice::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (!owner)
        return false;
    AiVehicle& vehicle = *owner;
    CarState* player = AiLocalPlayerCar();
    AiVehicleSignals& signals = vehicle.signals;
    switch (inState) {
    case kInit:
    case kArrest:
    case kLost:
        if (event == kFsmUpdate && player)
            RemovalChecks(*player);
        return true;
    case kPatrol:
        if (event == kFsmEnter) {
            vehicle.removable = false;
            if (vehicle.controllerType != AiVehicle::kControllerRoute)
                vehicle.SetController(AiVehicle::kControllerRoute);
            if (vehicle.navigationType != AiVehicle::kNavigationTraffic)
                vehicle.SetNavigation(AiVehicle::kNavigationTraffic);
            if (vehicle.locomotionType != AiVehicle::kLocomotionTraffic)
                vehicle.SetLocomotion(AiVehicle::kLocomotionTraffic, false, false);
            targetDistance = kNoTargetDistance;
            stateTimer = -1.0f;
        } else if (event == kFsmUpdate) {
            if (player)
                RemovalChecks(*player);
            // The parts are corrected one per update, and the patrol decision waits until all of
            // them fit.
            if (vehicle.controllerType != AiVehicle::kControllerRoute)
                vehicle.SetController(AiVehicle::kControllerRoute);
            else if (vehicle.navigationType != AiVehicle::kNavigationTraffic)
                vehicle.SetNavigation(AiVehicle::kNavigationTraffic);
            else if (vehicle.locomotionType != AiVehicle::kLocomotionTraffic)
                vehicle.SetLocomotion(AiVehicle::kLocomotionTraffic, false, false);
            else
                PatrolDecision();
        }
        return true;
    case kSearch:
        if (event == kFsmEnter) {
            vehicle.removable = false;
            if (vehicle.navigationType != AiVehicle::kNavigationOpponent)
                vehicle.SetNavigation(AiVehicle::kNavigationOpponent);
            Pattern(0, 0, 2);
        } else if (event == kFsmUpdate && player) {
            RemovalChecks(*player);
            SearchUpdate();
        }
        return true;
    case kChase:
        if (event == kFsmEnter) {
            vehicle.removable = false;
            // The light and horn fields are filled first and pushed together at the end; cars
            // without police signals skip the whole block.
            if (signals.policeSignals) {
                signals.horn = signals.headlights = signals.policeLights = true;
                for (int32_t i = 0; i < 5; ++i)
                    signals.headlightMarks[i] = 0.05f;
                signals.headlightMarks[5] = 0.25f;
                signals.headlightStep = 0;
                signals.headlightLoop = true;
                signals.headlightRunning = true;
                signals.headlightStart = now_;
                signals.Push();
            }
            stateTimer = -1.0f;
            if (vehicle.navigationType != AiVehicle::kNavigationOpponent)
                vehicle.SetNavigation(AiVehicle::kNavigationOpponent);
            // Set on each entry without testing the current type, unlike the navigation above.
            vehicle.SetLocomotion(AiVehicle::kLocomotionOpponent, true, false);
            Pattern(1, 0, 2);
        } else if (event == kFsmUpdate) {
            ChaseUpdate();
        } else if (event == kFsmExit) {
            if (signals.policeSignals) {
                // The headlights flag is left as it is; only their loop, the horn and the police
                // lights are switched off.
                signals.horn = signals.policeLights = false;
                signals.headlightLoop = false;
                signals.Push();
            }
            targetDistance = kNoTargetDistance;
            stateTimer = -1.0f;
        }
        return true;
    case kAggressive:
        if (event == kFsmEnter) {
            vehicle.removable = false;
            Pattern(2, 0, 2);
        } else if (event == kFsmUpdate) {
            // Shares the chase logic, but entry touches no signals and leaving the state resets
            // neither timer nor distance.
            ChaseUpdate();
        }
        return true;
    case kPoliceDam:
        if (event == kFsmEnter) {
            vehicle.removable = false;
            if (signals.policeSignals) {
                signals.horn = signals.policeLights = true;
                signals.Push();
            }
            chaseTarget = gpAI ? gpAI->copManager.roadBlockTarget : nullptr;
        } else if (event == kFsmUpdate && player) {
            // A road block car just scheduled for removal attempts no further capture in this
            // update.
            if (!RemovalChecks(*player))
                RoadBlockUpdate();
        }
        return true;
    default:
        return false;
    }
}
