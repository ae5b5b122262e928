#pragma once
// The career's pseudo-random generator and its clocks: the 32-bit millisecond clock that seeds
// the driver id and the rental mileage and measures the car reserve's play time, and today's
// date that dates the news. Tests replace the clock and the date.

#include <cstdint>

// x' = 2147001325 x + 715136305 (mod 2^32).
class CareerGenerator {
public:
    explicit CareerGenerator(uint32_t seed = 0) : state(seed) {}
    uint32_t Next()
    {
        state = state * 2147001325u + 715136305u;
        return state;
    }
    uint32_t state;
};

// A new driver's id: the generator's first value from the clock, mod 1000000, + 1000000.
uint32_t NewCareerDriverId();

// The performance counter in milliseconds, truncated to 32 bits (or the test's clock).
uint32_t CareerClockMs();
// Today's local date (or the test's date).
void CareerToday(int32_t& year, int32_t& month, int32_t& day);

// Null restores the real ones.
using CareerClockFunction = uint32_t (*)();
using CareerDateFunction = void (*)(int32_t& year, int32_t& month, int32_t& day);
void SetCareerClock(CareerClockFunction clock);
void SetCareerDate(CareerDateFunction date);
