#pragma once
// The 15-bit pseudo-random generator that the game's data were tuned with.
//
// Wherever the game draws "random" numbers, it must draw them from this recurrence so
// that tables of odds, spawn choices and the like behave as the data expect. The C
// library's rand() differs between platforms and must not be used.
//
//     state = state * 214013 + 2531011 (modulo 2^32); result = bits 16..30 of state
//
// Seeded with 1 (the default), the first values are 41, 18467, 6334, 26500, ...

#include <cstdint>

class Rand15 {
public:
    static constexpr int kMax = 32767;

    explicit Rand15(uint32_t seed = 1) : state_(seed) {}

    void Seed(uint32_t seed) { state_ = seed; }

    // Next value in 0..kMax.
    int Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return int((state_ >> 16) & 0x7FFFu);
    }

    uint32_t State() const { return state_; }

    // The calling thread's own generator, seeded with 1 when the thread first uses it:
    // the shared source for code that has no generator of its own.
    static Rand15& ForThisThread();

private:
    uint32_t state_;
};
