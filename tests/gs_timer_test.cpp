/*
 * Drives the engine timer with a clock the tests move by hand, so a frame's length is exactly the
 * nanoseconds added before Tick. A test builds the timer on that clock, calls Init, advances the
 * clock and ticks, then reads the deltas, the running times or the sleep the frame cap asked for.
 * The frame cap and the fixed-time settings are shared by all timers, so the fixture resets them
 * around each test. The last test reads time and game mode through the career hooks, with the
 * services alive and after they are gone.
 */
#include "gs_timer.h"
#include "krv_instance.h"
#include "player_data/career_hooks.h"
#include "support/manual_timer_clock.h"

#include <gtest/gtest.h>

namespace {

using FakeClock = testsupport::ManualTimerClock;

struct TimerTest : ::testing::Test {
    void SetUp() override
    {
        GSTimer::SetMaxFrameRate(0);
        gTimerFixedTime = TimerFixedTime{};
    }
    // Reset here as well as in SetUp, because a cap or fixed step left set would change the frames
    // of later tests outside this fixture.
    void TearDown() override
    {
        GSTimer::SetMaxFrameRate(0);
        gTimerFixedTime = TimerFixedTime{};
    }
};

TEST_F(TimerTest, LongFrameIsClampedToOneSecondAndScaledByGameSpeed)
{
    FakeClock clock;
    GSTimer timer(clock.Make());
    timer.Init(nullptr);
    timer.SetGameSpeed(0.5f);
    // A 2.5 s frame counts as 1.0 s of system time, and half speed makes that 0.5 s of game time.
    clock.ns += 2500000000ull;
    timer.Tick();
    EXPECT_FLOAT_EQ(timer.GetSystemDelta(), 1.0f);
    EXPECT_FLOAT_EQ(timer.GetGameDelta(), 0.5f);
    EXPECT_FLOAT_EQ(timer.GetGameTime(), 0.5f);

    timer.SetGameSpeed(0.0f); // paused: game time stays, system time goes on
    clock.ns += 100000000ull;
    timer.Tick();
    EXPECT_FLOAT_EQ(timer.GetGameTime(), 0.5f);
    EXPECT_NEAR(timer.GetSystemTime(), 1.1f, 1e-6);
}

TEST_F(TimerTest, FixedTimeIgnoresRealTime)
{
    FakeClock clock;
    GSTimer timer(clock.Make());
    timer.Init(nullptr);
    // Two steps of 0.02 s give 0.04 s per tick, whatever the clock did in between.
    gTimerFixedTime = {true, 2, 0.02f};
    for (int i = 0; i < 3; ++i) {
        clock.ns += 777777777ull;
        timer.Tick();
        EXPECT_FLOAT_EQ(timer.GetGameDelta(), 0.04f);
    }
}

TEST_F(TimerTest, FrameCapSleepsOutThePeriod)
{
    FakeClock clock;
    GSTimer timer(clock.Make());
    timer.Init(nullptr);
    GSTimer::SetMaxFrameRate(50);
    timer.Tick(); // no previous frame end yet: no sleep
    // At 50 frames per second the period is 20 ms; 5 ms are used up, so 15 ms are left to sleep.
    clock.ns += 5000000ull;
    timer.Tick();
    EXPECT_EQ(clock.slept, 15000000ull);
}

TEST_F(TimerTest, DeltasStayExactAfterHoursOfPlay)
{
    FakeClock clock;
    GSTimer timer(clock.Make());
    timer.Init(nullptr);
    // Near 36000 s a float can only step by about 0.004 s, so deltas taken from times held as
    // float seconds would miss the tolerance below.
    clock.ns += 10ull * 3600ull * 1000000000ull; // ten hours in one stall (clamped)
    timer.Tick();
    for (int i = 0; i < 3; ++i) {
        clock.ns += 16666667ull;
        timer.Tick();
        EXPECT_NEAR(timer.GetSystemDelta(), 0.016666667f, 1e-6);
    }
}

TEST_F(TimerTest, MaxFrameRateSettersAndCommandLineFlag)
{
    GSTimer::SetMaxFrameRateFromCommandLine("0");
    EXPECT_EQ(GSTimer::GetMaxFrameRate(), 0);
    EXPECT_TRUE(GSTimer::IsMaxFrameRateFromCommandLine());
    // A negative rate becomes 0, and a plain set also clears the mark that the value came from the
    // command line.
    GSTimer::SetMaxFrameRate(-5);
    EXPECT_EQ(GSTimer::GetMaxFrameRate(), 0);
    EXPECT_FALSE(GSTimer::IsMaxFrameRateFromCommandLine());
    GSTimer::SetMaxFrameRateFromCommandLine("144");
    EXPECT_EQ(GSTimer::GetMaxFrameRate(), 144);
}

} // namespace

// The car reserve's seed and the statistics' game mode come from the installed services.
TEST_F(TimerTest, TheCareerRecordsReadTheTimeAndTheModeOfTheInstalledServices)
{
    {
        FakeClock clock;
        GSTimer timer(clock.Make());
        timer.Init(nullptr);
        clock.ns += 250000000ull;
        timer.Tick();
        EXPECT_DOUBLE_EQ(CareerAccumulatedTime(), double(timer.GetSystemTime()));
        EXPECT_GT(CareerAccumulatedTime(), 0.0);
    }
    // The timer died with the block above, and with none installed the hook answers a negative
    // time instead of reading a dead object.
    EXPECT_LT(CareerAccumulatedTime(), 0.0);
    {
        EngineInstance engine(nullptr, 0);
        EXPECT_EQ(CareerGameMode(), engine.GetActiveGameMode());
    }
    EXPECT_EQ(CareerGameMode(), -1);
}
