#pragma once
// The player's extra-challenge states (16-bit entries: the low byte the state, 2 completed;
// bit 0x1000 a further flag) and the challenge lock, set while the options' simulation page
// is open and cleared when a new game starts. The career fills the states when it keeps them.

#include <cstdint>
#include <vector>

struct PlayerChallengeStates {
    static constexpr uint16_t kCompleted = 2;
    static constexpr uint16_t kFlagged = 0x1000;

    bool lock = false;
    std::vector<uint16_t> states;
    uint16_t Get(uint32_t index) const { return index < states.size() ? states[index] : 0; }
};

inline PlayerChallengeStates gPlayerChallengeStates;
