#pragma once
// A clock for the frame timer that the test moves by hand: nanoseconds that stand still until
// the test (or the timer's sleep) advances them.

#include "gs_timer.h"

#include <cstdint>

namespace testsupport {

struct ManualTimerClock {
    uint64_t ns = 1000;
    uint64_t slept = 0;

    TimerClock Make()
    {
        TimerClock c;
        c.nowNs = [this] { return ns; };
        c.sleepNs = [this](uint64_t d) {
            slept += d;
            ns += d;
        };
        c.counter = [this](uint64_t& v) {
            v = ns;
            return true;
        };
        c.frequency = [] { return uint64_t(1000000000); };
        c.counterBase = [] { return uint64_t(1000); };
        return c;
    }
};

} // namespace testsupport
