#pragma once
// The AI's linear congruential generator over a state its caller keeps: the scenario
// service's, or a camera's own for its random turns.

#include "core/lcg_random.h"

#include <cstdint>

// A uniform integer in a..b (b >= a); advances the state.
inline int32_t AiRandomInt(uint32_t& state, int32_t a, int32_t b)
{
    return LcgRandomInt(state, a, b);
}

// A uniform value in [0, 1); advances the state.
inline float AiRandomUniform(uint32_t& state)
{
    state = state * 2147001325u + 715136305u;
    return float(double(state) * (1.0 / 4294967296.0));
}
// An index drawn by the weights: the first whose running sum reaches the draw's share of the
// total (count - 1 when rounding leaves none); with a total of 0 or less an even draw over
// the count. Advances the state once; 0 for an empty list.
inline int32_t AiRandomWeighted(uint32_t& state, const float* weights, int32_t count)
{
    if (count <= 0)
        return 0;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        sum += weights[i];
    state = state * 2147001325u + 715136305u;
    const double u = double(state) * (1.0 / 4294967296.0);
    if (sum <= 0.0f) {
        const int32_t index = int32_t(double(count) * u);
        return index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
    }
    const double target = u * double(sum);
    double running = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        running += double(weights[i]);
        if (running >= target)
            return i;
    }
    return count - 1;
}
