#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace platform {

uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint32_t TickCountMs()
{
    return uint32_t(MonotonicNs() / 1000000ull);
}

uint64_t PerformanceCounter()
{
    return MonotonicNs();
}

uint64_t PerformanceFrequency()
{
    return 1000000000ull;
}

bool FormatLocalTime(char* buffer, size_t size, const char* format)
{
    if (!buffer || size == 0)
        return false;
    buffer[0] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == std::time_t(-1) || !localtime_r(&now, &local))
        return false;
    return std::strftime(buffer, size, format, &local) != 0;
}

void SleepNs(uint64_t ns)
{
    if (ns == 0) {
        sched_yield();
        return;
    }
    timespec ts{};
    ts.tv_sec = time_t(ns / 1000000000ull);
    ts.tv_nsec = long(ns % 1000000000ull);
    // Resume after a signal with the time that is left; any other error ends the wait
    // (looping on it would never return).
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

} // namespace platform
