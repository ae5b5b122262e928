#pragma once
// The behaviour of race opponents and the autopilot: it follows the race's events (grid,
// go, back to the start, finish), takes the driver's identity and personality at the race
// start and ties the opponent's acceleration to how the player races against it.

#include "ai/ai_veh_behaviour.h"

#include <cstdint>

class CarState;
struct AiRoadPos;

// What the behaviours read of the running game mode and the player's settings; unset: no
// race is running and the difficulty setting is 1.
struct AiRaceHooks {
    // The running mode's number (-1: none) and the kind value of its current race record
    // (-1: no race).
    int32_t (*modeId)() = nullptr;
    int32_t (*raceKind)() = nullptr;
    // The player's race value and that of the opponent slot (-1 for a slot that is not one
    // of the race's opponents); false without race data.
    bool (*raceValues)(int32_t opponentSlot, float* player, float* opponent) = nullptr;
    // The player data's difficulty setting.
    int32_t (*difficultySetting)() = nullptr;
    // The scenario service holds the rubber band back.
    bool (*rubberBandSuppressed)() = nullptr;

    // What the opponent navigation reads of the race: the car at a 1-based position of the
    // standings (null when none; the hook unset: no standings), the race definition's type,
    // the checkpoint after the one the car's participant reached and its number (false when
    // none), the scenario's multiplayer flag, and the race's finished-by-player flag, which it
    // sets.
    CarState* (*standingAt)(int32_t position) = nullptr;
    int32_t (*raceType)() = nullptr;
    bool (*nextCheckpoint)(const CarState* car, AiRoadPos* out, int32_t* number) = nullptr;
    bool (*multiplayer)() = nullptr;
    void (*setFinishedByPlayer)() = nullptr;
};
extern AiRaceHooks gAiRaceHooks;

// The race mode and the race kind whose opponents race as their own kind.
constexpr int32_t kAiRaceMode = 5;
constexpr int32_t kAiSpecialRaceKind = 16;

// The rubber band's acceleration limit for the ratio r of the player's race value to the
// opponent's under the difficulty setting: clamp(r^1.3 x 0.88, 0.75, 1) with setting 1 (none
// from r >= 1), clamp(r^1.3 x 0.75, 0.5, 1) with 0; otherwise, and for a ratio that is not
// positive (an opponent without a valid slot), the current limit stays.
float AiRubberBandMaxAccel(float r, int32_t difficultySetting, float current);

class AiVehBhvOpponent : public AiVehBehaviour {
public:
    void Update(float dt, float now) override;
    void OnGameEvent(const AiGameEvent& event) override;
    void RaceStart(float now);
    // Step 4 of the race start: the rubber band of the race mode.
    void ApplyRubberBand(int32_t difficulty, int32_t behaviour);

    float raceBeginTime = 0.0f;
    int32_t opponentSlot = -1;
};
