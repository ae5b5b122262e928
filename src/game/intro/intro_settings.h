#pragma once
// The intro mode's configured start state.

#include <cstdint>

struct IntroSettings {
    int32_t startState = 0;
    int32_t secondValue = 0;
};
inline IntroSettings gIntroSettings;
