/*
 * Tells the career the time from the platform's performance counter and the local calendar, unless
 * a replacement function is set, which then answers alone. The driver id takes its seed from the
 * same clock, so a fixed replacement clock gives a fixed id.
 */
#include "player_data/career_clock.h"

#include "platform/clock.h"

#include <ctime>

namespace {

CareerClockFunction gCareerClockOverride = nullptr;
CareerDateFunction gCareerDateOverride = nullptr;

} // namespace

uint32_t CareerClockMs()
{
    if (gCareerClockOverride)
        return gCareerClockOverride();
    const uint64_t frequency = platform::PerformanceFrequency();
    if (!frequency)
        return 0;
    const uint64_t counter = platform::PerformanceCounter();
    // Split so that the product does not overflow for long uptimes.
    const uint64_t ms = (counter / frequency) * 1000u + (counter % frequency) * 1000u / frequency;
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return uint32_t(ms);
}

void CareerToday(int32_t& year, int32_t& month, int32_t& day)
{
    if (gCareerDateOverride) {
        gCareerDateOverride(year, month, day);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) {
        // 0/0/0 marks a failed conversion; it is no calendar date.
        year = month = day = 0;
        return;
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

uint32_t NewCareerDriverId()
{
    // The result lies in 1000000 to 1999999: seed 0 draws 715136305, which leaves 136305 and gives
    // 1136305.
    CareerGenerator generator(CareerClockMs());
    return generator.Next() % 1000000u + 1000000u;
}

void SetCareerClock(CareerClockFunction clock) { gCareerClockOverride = clock; }
void SetCareerDate(CareerDateFunction date) { gCareerDateOverride = date; }
