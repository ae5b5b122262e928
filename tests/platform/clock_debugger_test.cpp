/*
 * Tests the clock functions and the debugger output against the real system. The clock tests
 * measure a short sleep and format the current time into buffers that are large enough and too
 * small. The debugger test captures stderr around one quiet and one forced message.
 */
#include "platform/clock.h"
#include "platform/debugger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

TEST(Clock, CountersAdvanceAndSleepWaits)
{
    EXPECT_EQ(platform::PerformanceFrequency(), 1'000'000'000ull);
    const uint64_t counter = platform::PerformanceCounter();
    const uint32_t tick = platform::TickCountMs();
    platform::SleepNs(0); // a yield: returns at once
    platform::SleepNs(3'000'000);
    EXPECT_GE(platform::PerformanceCounter() - counter, 3'000'000ull);
    // The unsigned 32-bit difference stays right if the tick wraps in between: 1 - 0xFFFFFFFF
    // gives 2. One millisecond less than the sleep is accepted.
    EXPECT_GE(uint32_t(platform::TickCountMs() - tick), 2u);
}

TEST(Clock, LocalTimeFormats)
{
    char buffer[64];
    ASSERT_TRUE(platform::FormatLocalTime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S"));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n stores the characters read so far but doesn't count as a conversion, so six fields give 6
    // and used becomes 19.
    EXPECT_EQ(std::sscanf(buffer, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used), 6);
    EXPECT_EQ(std::strlen(buffer), 19u) << buffer;
    EXPECT_EQ(used, 19) << buffer;
    char tiny[4];
    EXPECT_FALSE(platform::FormatLocalTime(tiny, sizeof tiny, "%Y-%m-%d"));
    EXPECT_STREQ(tiny, "");
}

TEST(Debugger, OutputOnlyWhenForcedOrAttachedAndBreakIsHarmlessWithoutDebugger)
{
    if (platform::IsDebuggerAttached())
        GTEST_SKIP() << "runs under a tracer";
    testing::internal::CaptureStderr();
    platform::DebuggerOutput("quiet\n");
    platform::DebuggerBreak(); // no SIGTRAP without a debugger
    platform::SetDebuggerOutputForced(true);
    platform::DebuggerOutput("loud\n");
    // Switched back before the checks, so the forced state doesn't carry over into later tests of
    // this process.
    platform::SetDebuggerOutputForced(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
}

} // namespace
