#pragma once
// The linear congruential generator the game's services draw from, over a state each caller
// keeps: x' = 2147001325 x + 715136305 (mod 2^32).

#include <cstdint>

// A uniform integer in a..b (b >= a); advances the state.
inline int32_t LcgRandomInt(uint32_t& state, int32_t a, int32_t b)
{
    state = state * 2147001325u + 715136305u;
    const uint64_t span = uint64_t(int64_t(b) - int64_t(a) + 1);
    return int32_t(int64_t(a) + int64_t((uint64_t(state) * span) >> 32));
}
