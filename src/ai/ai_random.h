#pragma once
// The AI's linear congruential generator over a state its caller keeps: the scenario
// service's, or a camera's own for its random turns.

#include <cstdint>

// A uniform integer in a..b (b >= a); advances the state.
inline int32_t AiRandomInt(uint32_t& state, int32_t a, int32_t b)
{
    state = state * 2147001325u + 715136305u;
    const uint64_t span = uint64_t(int64_t(b) - int64_t(a) + 1);
    return int32_t(int64_t(a) + int64_t((uint64_t(state) * span) >> 32));
}
