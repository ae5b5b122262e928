#pragma once
// An event the AI service hands to the behaviour and the controller of every opponent and of
// the player tracker; only channel 0 is acted upon. Race codes: 0 grid, 3 go, 6 stop, 7 race
// over.

#include <cstdint>

struct AiGameEvent {
    static constexpr int32_t kGrid = 0;
    static constexpr int32_t kCountdown = 2;
    static constexpr int32_t kGo = 3;
    static constexpr int32_t kStop = 6;
    static constexpr int32_t kRaceOver = 7;

    int32_t channel = 0;
    int32_t code = 0;
};
