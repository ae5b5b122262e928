/*
 * Decides under a mutex whether a report is due, once per cause or once per period.
 */
#include "core/log_repeats.h"

#include "platform/clock.h"

bool LogCauseSet::First(uint64_t cause)
{
    std::lock_guard<std::mutex> guard(mutex);
    return seen.insert(cause).second;
}

void LogCauseSet::Clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    seen.clear();
}

uint64_t LogCauseSet::Combine(std::initializer_list<uint64_t> values)
{
    // FNV-1a over the values' bytes.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t value : values)
        for (int i = 0; i < 8; ++i) {
            // Bytes enter lowest first, and the order of the values counts.
            hash ^= (value >> (8 * i)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    return hash;
}

bool LogRateLimit::Due(uint64_t nowNs, uint32_t& skipped)
{
    std::lock_guard<std::mutex> guard(mutex);
    // any lets the very first line through, even when nowNs is still below periodNs and lastNs is
    // 0.
    if (any && nowNs - lastNs < periodNs) {
        ++left;
        return false;
    }
    skipped = left;
    left = 0;
    lastNs = nowNs;
    any = true;
    return true;
}

bool LogRateLimit::Due(uint32_t& skipped)
{
    return Due(platform::MonotonicNs(), skipped);
}
