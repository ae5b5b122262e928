/*
 * Tests two helpers that thin out repeated log lines: a set that accepts each cause once until
 * cleared, and a limiter that passes one line a second and counts the rest.
 */
#include "core/log_repeats.h"

#include <gtest/gtest.h>

namespace {

TEST(LogRepeats, ACauseIsReportedOnceAndCombinedCausesKeepTheirOrder)
{
    LogCauseSet causes;
    EXPECT_TRUE(causes.First(7));
    EXPECT_FALSE(causes.First(7));
    EXPECT_TRUE(causes.First(8));
    const uint64_t ab = LogCauseSet::Combine({1, 2});
    EXPECT_NE(ab, LogCauseSet::Combine({2, 1}));
    EXPECT_NE(ab, LogCauseSet::Combine({1, 2, 0}));
    EXPECT_TRUE(causes.First(ab));
    EXPECT_FALSE(causes.First(LogCauseSet::Combine({1, 2})));
    causes.Clear();
    EXPECT_TRUE(causes.First(7));
}

TEST(LogRepeats, OneLineASecondTellsHowManyWereLeftOut)
{
    LogRateLimit limit;
    uint32_t skipped = 99;
    const uint64_t s = 1000000000ull;
    EXPECT_TRUE(limit.Due(5 * s, skipped));
    EXPECT_EQ(skipped, 0u);
    // Nine tries, from 5.1 to 5.9 seconds, are refused, so the line at 6 seconds reports 9.
    for (uint64_t t = 1; t < 10; ++t)
        EXPECT_FALSE(limit.Due(5 * s + t * (s / 10), skipped));
    EXPECT_TRUE(limit.Due(6 * s, skipped));
    EXPECT_EQ(skipped, 9u);
    EXPECT_TRUE(limit.Due(60 * s, skipped));
    EXPECT_EQ(skipped, 0u);
}

} // namespace
