#pragma once
// The offline race session's rules that the AI drivers share: how many AI opponents the
// current race has.

#include <cstdint>

// What the opponent count is decided from: the scenario's flags and the current race object.
struct AiRaceFacts {
    bool networkRace = false;
    bool multiplayer[2] = {false, false};
    // The mission kind of the race object (3: a race; -1: no race object).
    int32_t missionKind = -1;
    // The opponent count of the race object's definition.
    int32_t definitionOpponents = 0;
};

// Where the running game mode publishes the facts of its current race; unset or false: no race.
inline bool (*gAiRaceFactsSource)(AiRaceFacts* out) = nullptr;

// 0 in a network race or for a race object of another kind than a race; ForceNbOpponent
// when it is 0 or more; 1 with both multiplayer flags; else the definition's count.
int32_t GetRaceOpponentCount(const AiRaceFacts& race);
// The count of the current race (0 without one).
int32_t GetRaceOpponentCount();
