#pragma once
// Keeps reports that come per draw, per frame or per contact from flooding the log: a report
// of one cause is written the first time only, and a line that comes many times a second is
// written once a second with a count of the ones left out.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <unordered_set>

// The causes a report has already been written for. Thread-safe.
class LogCauseSet {
public:
    // True the first time a cause is seen (the report is due), false after.
    bool First(uint64_t cause);
    // Forgets every cause (a new session of the same reports).
    void Clear();

    // A cause made of several values.
    static uint64_t Combine(std::initializer_list<uint64_t> values);

private:
    std::mutex mutex;
    std::unordered_set<uint64_t> seen;
};

// A line that may come many times a second: at most one is written per second; the next
// one written tells how many were left out before it.
class LogRateLimit {
public:
    explicit LogRateLimit(uint64_t periodNs = 1000000000ull) : periodNs(periodNs) {}

    // True when the line is due now; skipped is then the count left out since the last
    // written one. False counts the line as left out.
    bool Due(uint64_t nowNs, uint32_t& skipped);
    // As above on the monotonic clock.
    bool Due(uint32_t& skipped);

private:
    std::mutex mutex;
    uint64_t periodNs;
    uint64_t lastNs = 0;
    bool any = false;
    uint32_t left = 0;
};
