/*
 * Turns race events on channel 0 into requests to an AI car's navigation, locomotion and
 * controller. The opponent's start event settles the driver's identity, difficulty and behaviour,
 * applies a personality pattern and then lets the ratio of the race values replace the
 * acceleration limit, an order that matters because the last step edits the personality. It also
 * records the time from which Update redraws the driver profile. Race data arrives through the
 * global hooks, and a hook that is not set falls back to a neutral value. The passive behaviour
 * shares the navigation and pattern helpers but takes no identity and has no rubber band.
 */
#include "ai/ai_veh_bhv_opponent.h"
#include "ai/ai_veh_bhv_passive.h"

#include "ai/ai_config.h"
#include "ai/ai_game_event.h"
#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

AiRaceHooks gAiRaceHooks;

namespace {
// Seconds after the race start from which the opponent's factors are drawn anew every update.
constexpr float kAiOpponentRedrawDelay = 3.0f;

// The opponent navigation's state n, when the vehicle navigates as an opponent.
void AiOpponentAskNavigation(AiVehicle& vehicle, uint32_t state)
{
    // A request made while another navigation type is selected is dropped, so callers need not
    // test the type first.
    if (vehicle.navigationType == AiVehicle::kNavigationOpponent)
        vehicle.navOpponent.RequestState(state);
}

// A personality pattern: the pattern, the behaviour index and the difficulty index.
void AiOpponentPattern(AiVehicle& vehicle, int32_t pattern, int32_t behaviour, int32_t difficulty)
{
    // ApplyPersonality takes the three numbers in the opposite order; all are plain integers, so a
    // swap would compile unnoticed.
    vehicle.ApplyPersonality(difficulty, behaviour, pattern);
}

// The car's display shown; a given alpha (0 to 1) is set too, while none (below 0) leaves a
// running fade-in alone.
void AiOpponentShow(CarState* car, float alpha)
{
    if (!car || !car->display)
        return;
    car->display->displayFlags |= VehicleBase::kDisplayShown;
    if (alpha >= 0.0f)
        car->display->alpha = alpha;
}

// The fallback of -1 differs from kAiRaceMode, so without the hook neither the special race nor
// the rubber band applies.
int32_t AiOpponentMode() { return gAiRaceHooks.modeId ? gAiRaceHooks.modeId() : -1; }
int32_t AiOpponentRaceKind() { return gAiRaceHooks.raceKind ? gAiRaceHooks.raceKind() : -1; }
} // namespace

// With setting 1, r = 0.95 gives about 0.94 x 0.88 = 0.82, while r = 0.8 gives 0.66 and is raised
// to 0.75. With setting 0, r = 1 gives 0.75 and the cap of 1 is reached near r = 1.25. The negated
// comparison also catches NaN.
float AiRubberBandMaxAccel(float r, int32_t difficultySetting, float current)
{
    // An opponent without a valid slot races against no value: its limit stays.
    if (!(r > 0.0f) || !std::isfinite(r))
        return current;
    if (difficultySetting == 1)
        return r >= 1.0f ? current : std::clamp(std::pow(r, 1.3f) * 0.88f, 0.75f, 1.0f);
    if (difficultySetting == 0)
        return std::clamp(std::pow(r, 1.3f) * 0.75f, 0.5f, 1.0f);
    return current;
}

void AiVehBhvOpponent::Update(float, float now)
{
    // The comparison is strict: a race begun at 10 s redraws on updates after 13 s. The random
    // state shared by the AI is preferred, the vehicle's own being the fallback when no AI exists.
    if (owner && now - raceBeginTime > kAiOpponentRedrawDelay)
        owner->driverProfile.Draw(gpAI ? gpAI->randomState : owner->randomState);
}

void AiVehBhvOpponent::RaceStart(float now)
{
    // The owner is dereferenced without a test here; OnGameEvent makes that test before it calls.
    AiVehicle& vehicle = *owner;
    CarState* car = vehicle.Car();
    raceBeginTime = now;
    AiOpponentShow(car, -1.0f);
    AiOpponentAskNavigation(vehicle, 2);
    // No start mode goes to the physics vehicle: nothing in it reads one (README, "What it
    // does not do yet").
    if (vehicle.locomotion)
        vehicle.locomotion->SetAiControlled(false);
    const bool specialRace = AiOpponentMode() == kAiRaceMode && AiOpponentRaceKind() == kAiSpecialRaceKind;
    int32_t difficulty = 0, behaviour = 2;
    AiDriverProfile& profile = vehicle.driverProfile;
    // A driver without an id, or settings forced from the ini, races anonymously. The id is
    // cleared even if it was valid, so later starts take this branch too.
    if (profile.botId < 0 || gAiConfig.WantedFromIni) {
        profile.botId = -1;
        profile.homeDistrict = -1;
        std::snprintf(profile.name, sizeof profile.name, "%s", "Pas dans le DVD");
        // Any value other than 0 or 1, negative ones included, counts as difficulty 2.
        difficulty = gAiConfig.WantedDifficulty == 0 ? 0 : gAiConfig.WantedDifficulty == 1 ? 1 : 2;
        behaviour = gAiConfig.WantedBehavior >= 0 && gAiConfig.WantedBehavior < 4 ? gAiConfig.WantedBehavior : 2;
    } else {
        // The identity is set before difficulty and behaviour are read, so whatever the call
        // writes to the profile is what gets used.
        vehicle.SetBotIdentity(profile.botId);
        difficulty = profile.difficulty;
        behaviour = specialRace ? 0 : profile.behaviour;
    }
    profile.difficulty = difficulty;
    profile.behaviour = behaviour;
    AiOpponentPattern(vehicle, 2, behaviour, difficulty);
    // The local player's car gets a second pattern with difficulty 2 whatever its profile says;
    // the rubber band below still receives the profile's difficulty.
    if (car && car->IsLocalPlayerCar())
        AiOpponentPattern(vehicle, 2, specialRace ? 0 : 2, 2);
    ApplyRubberBand(difficulty, behaviour);
    LOG_DEBUG("Opponent %d race start: max_accel %.2f\n", opponentSlot, profile.personality.max_accel);
}

void AiVehBhvOpponent::ApplyRubberBand(int32_t difficulty, int32_t behaviour)
{
    if (AiOpponentMode() != kAiRaceMode || (gAiRaceHooks.rubberBandSuppressed && gAiRaceHooks.rubberBandSuppressed()))
        return;
    float player = 0.0f, opponent = -1.0f;
    if (!gAiRaceHooks.raceValues || !gAiRaceHooks.raceValues(opponentSlot, &player, &opponent))
        return;
    AiDriverProfile& profile = owner->driverProfile;
    // A zero opponent value becomes ratio -1, which leaves the limit unchanged. Values 900 and
    // 1000 give r = 0.9 and, with setting 1, a limit of about 0.77.
    const float r = opponent != 0.0f ? player / opponent : -1.0f;
    const int32_t setting = gAiRaceHooks.difficultySetting ? gAiRaceHooks.difficultySetting() : 1;
    AiBotPersonality& personality = profile.personality;
    if (setting == 1 && difficulty == 0)
        profile.steeringFilter = behaviour == 2 ? 0 : behaviour == 1 ? 1 : profile.steeringFilter;
    if (setting == 0 && difficulty == 0) {
        profile.steeringFilter = behaviour == 2 ? 1 : behaviour == 1 ? 2 : profile.steeringFilter;
        // The easiest opponents shift no gears themselves: the gearbox is automatic.
        if (CarState* car = owner->Car(); car && car->physicsVehicle) {
            // Both gearbox flags are written under one lock, which is held to the end of this
            // block.
            PhysicsLock lock;
            car->physicsVehicle->options.automatic = car->physicsVehicle->model.gearbox.automatic = true;
        }
    }
    personality.max_accel = AiRubberBandMaxAccel(r, setting, personality.max_accel);
}

void AiVehBhvOpponent::OnGameEvent(const AiGameEvent& event)
{
    if (!owner || event.channel != 0)
        return;
    AiVehicle& vehicle = *owner;
    CarState* car = vehicle.Car();
    switch (event.code) {
    case 0:
        RaceStart(gpAI ? gpAI->gameTime : 0.0f);
        break;
    case AiGameEvent::kCountdown:
        // The countdown widens the grid band to the personality's own roaring levels.
        if (vehicle.navigationType == AiVehicle::kNavigationOpponent) {
            vehicle.navOpponent.gridLow = 1.0f;
            vehicle.navOpponent.gridHigh = 0.0f;
        }
        break;
    case 3:
        if (vehicle.locomotion)
            vehicle.locomotion->SetAiControlled(true);
        AiOpponentAskNavigation(vehicle, 3);
        break;
    case 6: {
        AiOpponentShow(car, 1.0f);
        vehicle.SetController(AiVehicle::kControllerRacePath);
        // The driver's id is carried across Reset, so the next race start finds the same identity.
        const int32_t botId = vehicle.driverProfile.botId;
        vehicle.Reset(true);
        vehicle.driverProfile.botId = botId;
        vehicle.removable = false;
        if (vehicle.locomotion) {
            vehicle.locomotion->SetAiControlled(false);
            vehicle.locomotion->SetManualInputs(0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        }
        if (car && car->physicsVehicle) {
            PhysicsLock lock;
            car->physicsVehicle->SetLinearVelocity(Vec4{0.0f, 0.0f, 0.0f, 0.0f}, false);
            car->physicsVehicle->driveState = 0;
        }
        AiOpponentAskNavigation(vehicle, 12);
        break;
    }
    case 7:
        if (vehicle.locomotion)
            vehicle.locomotion->SetAiControlled(true);
        AiOpponentAskNavigation(vehicle, 21);
        vehicle.halted = true;
        vehicle.speed = 0.0f;
        break;
    default:
        break;
    }
}

// Unlike the opponent, this keeps no driver id across Reset and ignores the countdown and event 7.
void AiVehBhvPassive::OnGameEvent(const AiGameEvent& event)
{
    if (!owner || event.channel != 0)
        return;
    AiVehicle& vehicle = *owner;
    switch (event.code) {
    case 0:
        AiOpponentAskNavigation(vehicle, 18);
        AiOpponentPattern(vehicle, 2, 2, 2);
        break;
    case 3:
        AiOpponentAskNavigation(vehicle, 19);
        break;
    case 6:
        vehicle.SetController(AiVehicle::kControllerRacePath);
        vehicle.Reset(true);
        vehicle.removable = false;
        AiOpponentAskNavigation(vehicle, 12);
        break;
    default:
        break;
    }
}
