/*
 * Drives a bot through three states: a start state that waits for opponent navigation, free
 * roaming, and chasing the player. Each Update stores the time and dispatches one update event;
 * while roaming or chasing, that event first measures the player distance, which the chase tests
 * and the taunts then reuse. Switching between roaming and chasing changes the controller, the
 * state and the navigation together, while the personality pattern follows from the enter and exit
 * events.
 */
#include "ai/ai_veh_bhv_bot.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_pool.h"
#include "ai/ai_road_map.h"
#include "ai/ai_route_request.h"
#include "ai/ai_veh_bhv_police.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "player_data/saved_road_discovery.h"

#include <cmath>

namespace {
void AiBotAskNavigation(AiVehicle& vehicle, uint32_t state)
{
    if (vehicle.navigationType == AiVehicle::kNavigationOpponent)
        vehicle.navOpponent.RequestState(state);
}

// A personality pattern: the pattern with the bot's behaviour and difficulty indices.
void AiBotPattern(AiVehicle& vehicle, int32_t pattern)
{
    vehicle.ApplyPersonality(vehicle.driverProfile.difficulty, vehicle.driverProfile.behaviour, pattern);
}

// An exact float comparison works here because the marker is only ever assigned from the same
// constant, not calculated.
bool AiBotUnset(float t) { return t == AiVehBhvBot::kUnset; }
} // namespace

// The fields are reset before Start, since OnFsmEvent turns down every event while removed_ is
// still set from an earlier use.
void AiVehBhvBot::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    playerDistance = kUnknownDistance;
    freeRoamSince = kUnset;
    lastTauntTime = 0.0f;
    removed_ = false;
    Start(kStateStart);
}

bool AiVehBhvBot::CheckDistance()
{
    CarState* player = AiLocalPlayerCar();
    CarState* car = owner ? owner->Car() : nullptr;
    if (player && car) {
        const AiVec4 a = player->GetPosition(), b = car->GetPosition();
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        playerDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
    } else {
        // This value lies beyond kMaxPlayerDistance, so a missing car counts as too far.
        playerDistance = kUnknownDistance;
    }
    if (!AiVehBhvPolice::TutorialRunning() && playerDistance <= kMaxPlayerDistance && player)
        return true;
    owner->removable = true;
    // Set before the pool is called, so that an event arriving from then on is refused by
    // OnFsmEvent.
    removed_ = true;
    if (gpAI)
        gpAI->pool.RemoveVehicle(owner, "bot too far", true);
    return false;
}

// The cheap tests come first and the route search last, as it is needed only when the two cars are
// on different roads. It relies on playerDistance from this frame's CheckDistance.
bool AiVehBhvBot::ShouldChase() const
{
    CarState* player = AiLocalPlayerCar();
    if (!player || !owner)
        return false;
    if (AiDistrictOfPosition(player->GetPosition()) == kNoChaseDistrict)
        return false;
    if (playerDistance >= owner->driverProfile.personality.chase_distance_min)
        return false;
    AiRoadPos bot = owner->roadPosition;
    AiRoadPos target = gpAI ? gpAI->bubble.playerRoadPos : AiRoadPos::Empty();
    if (!bot.road || !target.road || !SavedRoadDiscovery::IsRoadAccessible(target.road->id))
        return false;
    if (bot.road == target.road) {
        // Chasing from behind: the player further along the bot's way, and not coming back
        // towards it.
        const bool botForward = bot.forward != 0;
        AiRoadPos a = bot, b = target;
        const bool playerAhead = AiRoadPos::CompareAlongRoad(&a, &b, botForward);
        return playerAhead && target.forward == bot.forward;
    }
    // Onto another road: only along a route to the start of the player's road that is short
    // enough and leaves the way the bot drives and arrives the way the player drives.
    AiRoadPos goal;
    goal.SetAtRoadStart(target.road, target.forward != 0);
    AiRouteRequest route;
    route.SetStart(bot, 0);
    route.SetGoal(goal);
    if (route.Search(false) != AiRouteRequest::kStatusFound || !route.firstSpan || !route.lastSpan)
        return false;
    // The limit is exclusive: a route exactly chase_distance_max long starts no chase.
    if (!(float(route.length) < owner->driverProfile.personality.chase_distance_max))
        return false;
    return AiUnpackRoutePoint(route.firstSpan->start).forward == bot.forward &&
           AiUnpackRoutePoint(route.lastSpan->end).forward == target.forward;
}

// A chase starts below chase_distance_min but ends on distance only at chase_distance_max, so a
// max above the min keeps the bot from flipping between states. A bot without a road goes on
// chasing, while a player without one ends the chase.
bool AiVehBhvBot::ShouldEndChase() const
{
    CarState* player = AiLocalPlayerCar();
    if (!player || !owner || playerDistance >= owner->driverProfile.personality.chase_distance_max)
        return true;
    const AiRoadPos& bot = owner->roadPosition;
    if (!bot.road)
        return false;
    const AiRoadPos target = gpAI ? gpAI->bubble.playerRoadPos : AiRoadPos::Empty();
    if (!target.road)
        return true;
    if (target.road == bot.road) {
        if (target.forward != bot.forward)
            return true;
        AiRoadPos a = bot, b = target;
        return !AiRoadPos::CompareAlongRoad(&a, &b, bot.forward != 0);
    }
    // On different roads the chase goes on without a new route search; only the distance can end
    // it.
    return false;
}

void AiVehBhvBot::Taunt(float now)
{
    if (!owner || !owner->driverProfile.personality.taunt)
        return;
    // Attach sets lastTauntTime to 0, so the first taunt also needs a game time above 10.
    if (!(now - lastTauntTime > 10.0f) || !(playerDistance < 100.0f))
        return;
    uint32_t& state = owner->randomState;
    state = state * 2147001325u + 715136305u;
    const uint32_t first = state;
    // Both numbers are drawn before the choice, so the vehicle's random state advances by two
    // steps whichever signal is picked. The first picks horn or headlights at about even odds; the
    // second, scaled to 0 to 1, goes to the horn.
    state = state * 2147001325u + 715136305u;
    const uint32_t second = state;
    AiVehicleSignals& signals = owner->signals;
    if (first < 0x7fffffffu) {
        signals.StartHorn(float(double(second) * (1.0 / 4294967296.0)), now);
    } else if (!signals.headlightRunning) {
        signals.headlights = !signals.headlightDefault;
        signals.headlightMarks[0] = 0.25f;
        signals.headlightMarks[1] = 0.5f;
        signals.headlightMarks[2] = 1.0f;
        signals.headlightMarks[3] = 0.0f;
        signals.headlightStep = 0;
        signals.headlightStart = now;
        signals.headlightRunning = true;
    }
    // The wait restarts even when the headlights were already running and nothing new was begun.
    lastTauntTime = now;
}

void AiVehBhvBot::Update(float, float now)
{
    // Events carry no time, so the handler reads it from here.
    now_ = now;
    Dispatch(kFsmUpdate);
}

bool AiVehBhvBot::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (!owner || removed_)
        return false;
    AiVehicle& vehicle = *owner;
    switch (inState) {
    case kStateStart:
        if (event == kFsmUpdate && vehicle.navigationType == AiVehicle::kNavigationOpponent &&
            (vehicle.navOpponent.state < 15 || vehicle.navOpponent.state > 17)) {
            vehicle.navOpponent.RequestState(15);
            RequestState(kStateFreeRoam);
        }
        return true;
    case kStateFreeRoam:
        if (event == kFsmEnter) {
            // On the first entry the time is unset and pattern 0 applies at once. After a chase,
            // the chase's exit has stored the time, so pattern 1 stays on for a while.
            if (AiBotUnset(freeRoamSince))
                AiBotPattern(vehicle, 0);
        } else if (event == kFsmExit) {
            freeRoamSince = kUnset;
        } else if (event == kFsmUpdate) {
            // On false the vehicle has been handed to the pool for removal, so nothing more is
            // done with it.
            if (!CheckDistance())
                return true;
            // Example: a chase left at 100 s brings pattern 0 back at the first update after 120
            // s, unless a new chase starts before.
            if (!AiBotUnset(freeRoamSince) && now_ - freeRoamSince > 20.0f) {
                AiBotPattern(vehicle, 0);
                freeRoamSince = kUnset;
            }
            if (ShouldChase()) {
                vehicle.SetController(AiVehicle::kControllerChase);
                // ShouldChase has just confirmed that there is a player car, so the target is not
                // null.
                vehicle.ctrlChase.SetTarget(AiLocalPlayerCar());
                RequestState(kStateChase);
                AiBotAskNavigation(vehicle, 15);
            }
            Taunt(now_);
        }
        return true;
    case kStateChase:
        if (event == kFsmEnter) {
            AiBotPattern(vehicle, 1);
        } else if (event == kFsmExit) {
            // Starts the 20 second delay that free roaming counts before it returns to pattern 0.
            freeRoamSince = now_;
        } else if (event == kFsmUpdate) {
            if (!CheckDistance())
                return true;
            if (ShouldEndChase()) {
                vehicle.SetController(AiVehicle::kControllerFreeRoam);
                RequestState(kStateFreeRoam);
                AiBotAskNavigation(vehicle, 15);
            }
            Taunt(now_);
        }
        return true;
    default:
        return false;
    }
}
