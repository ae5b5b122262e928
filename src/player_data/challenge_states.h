#pragma once
// The player's extra-challenge states (16-bit entries: the low byte the state, 2 completed;
// bit 0x1000 a further flag) and the challenge lock, set while the options' simulation page
// is open and cleared when a new game starts. The states are the flags of the active career's
// item table, indexed by the challenge's number; without a career, the entries put in place
// here (none by default).

#include <cstdint>
#include <vector>

struct PlayerChallengeStates {
    static constexpr uint16_t kCompleted = 2;
    static constexpr uint16_t kFlagged = 0x1000;

    bool lock = false;
    std::vector<uint16_t> states;
    // The active career's item-table flags (null while no career is active).
    const uint16_t* career = nullptr;
    uint32_t careerCount = 0;

    uint16_t Get(uint32_t index) const
    {
        if (career)
            return index < careerCount ? career[index] : 0;
        return index < states.size() ? states[index] : 0;
    }
};

inline PlayerChallengeStates gPlayerChallengeStates;
