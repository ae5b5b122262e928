/*
 * Checks the Rand15 generator: its fixed sequence from seed 1, reseeding, the 15-bit range and a
 * separate generator for each thread.
 */
#include "core/rand15.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr int kSeedOne[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};

TEST(Rand15, SeedOneGivesTheKnownSequenceAndReseedingRepeatsIt)
{
    Rand15 r;
    for (int expected : kSeedOne)
        EXPECT_EQ(r.Next(), expected);

    r.Seed(1);
    EXPECT_EQ(r.Next(), kSeedOne[0]);

    // Seed 0 starts one step earlier in the same recurrence: 0 * 214013 + 2531011 = 2531011 (38).
    r.Seed(0);
    // 2531011 / 65536 is about 38.6, so the value is taken from the upper half of the state.
    EXPECT_EQ(r.Next(), 38);

    // The state wraps modulo 2^32 and values stay within 15 bits.
    r.Seed(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i) {
        int v = r.Next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, Rand15::kMax);
    }
}

TEST(Rand15, EachThreadStartsItsOwnSequenceAtSeedOne)
{
    // The caller's generator is moved off its start first, so one shared between threads could not
    // give the new thread the seed-one values.
    Rand15::ForThisThread().Seed(99);
    Rand15::ForThisThread().Next();
    int first[3] = {};
    std::thread([&] {
        for (int& v : first)
            v = Rand15::ForThisThread().Next();
    }).join();
    EXPECT_EQ(first[0], kSeedOne[0]);
    EXPECT_EQ(first[1], kSeedOne[1]);
    EXPECT_EQ(first[2], kSeedOne[2]);
}

} // namespace
