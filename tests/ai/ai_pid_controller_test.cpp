/*
 * Checks a PID controller through its public fields as well as its output, then the response
 * curves on their own. A helper builds a controller with only the proportional gain set, and the
 * step cases feed it measured value, target and time step, then read the terms, the sample ring
 * and the running sums that one update leaves for the next. The remaining tests cover the output
 * limits, the absence of heap use after set-up, and the curve formulas.
 */
#include "ai/ai_pid_controller.h"

#include "ai_allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

AiPidController MakePid(int32_t mode, float window = 1.0f, int32_t capacity = 100)
{
    AiPidController pid;
    pid.Init(-1.0f, 1.0f, window, false, capacity);
    pid.SetMode(mode);
    pid.SetGains(1.0f, 0.0f, 0.0f);
    return pid;
}

TEST(AiPidControllerTest, StepCases)
{
    // Mode 0's first update has no change term; mode 2's is the measured value over dt.
    AiPidController error = MakePid(AiPidController::kModeError);
    error.Update(0.3f, 0.1f, 0.1f);
    EXPECT_FLOAT_EQ(error.pInput, 0.2f);
    EXPECT_FLOAT_EQ(error.dInput, 0.0f);
    AiPidController absolute = MakePid(AiPidController::kModeAbsolute);
    // The target of 0.1 plays no part in this mode: the proportional term is the measured 0.3
    // itself, and the change term is 0.3 / 0.1 = 3.
    absolute.Update(0.3f, 0.1f, 0.1f);
    EXPECT_FLOAT_EQ(absolute.dInput, 3.0f);
    EXPECT_FLOAT_EQ(absolute.pInput, 0.3f);

    // A tiny error is exactly 0 as a term; the sample keeps the raw difference.
    AiPidController tiny = MakePid(AiPidController::kModeError);
    tiny.Update(0.00005f, 0.0f, 0.1f);
    EXPECT_EQ(tiny.pInput, 0.0f);
    EXPECT_FLOAT_EQ(tiny.history[0].error, 0.00005f);

    // A full ring drops its oldest sample even though the window is far from full.
    AiPidController ring = MakePid(AiPidController::kModeError, 100.0f, 3);
    for (float e : {1.0f, 2.0f, 3.0f, 4.0f})
        ring.Update(e, 0.0f, 0.1f);
    EXPECT_EQ(ring.count, 3);
    EXPECT_NEAR(ring.integral, (2.0f + 3.0f + 4.0f) * 0.1f, 1e-5f);
    EXPECT_NEAR(ring.windowTime, 0.3f, 1e-6f);

    // A step longer than the window leaves only the new sample.
    AiPidController longStep = MakePid(AiPidController::kModeError);
    longStep.Update(1.0f, 0.0f, 0.2f);
    longStep.Update(1.0f, 0.0f, 0.3f);
    // The samples of 0.2 s and 0.3 s are dropped, yet the new one keeps its full 2 s, so
    // windowTime may exceed the 1 s window. The integral is 0.5 * 2 = 1.
    longStep.Update(0.5f, 0.0f, 2.0f);
    EXPECT_EQ(longStep.count, 1);
    EXPECT_NEAR(longStep.integral, 1.0f, 1e-6f);
    EXPECT_NEAR(longStep.windowTime, 2.0f, 1e-6f);

    // A disabled controller and a tiny step change nothing.
    AiPidController idle;
    idle.SetGains(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(idle.Update(5.0f, 0.0f, 0.1f), 0.0f);
    AiPidController still = MakePid(AiPidController::kModeError);
    still.Update(0.5f, 0.0f, 0.000001f);
    EXPECT_EQ(still.count, 0);
}

TEST(AiPidControllerTest, OutputStaysWithinItsLimits)
{
    for (int32_t mode : {0, 1, 2}) {
        AiPidController pid = MakePid(mode);
        // Gains of mixed sign and jumps such as 100 to -100 within 0.016 s push the raw sum far
        // past both limits.
        pid.SetGains(-4.0f, 3.0f, -0.4f);
        for (float m : {100.0f, -100.0f, 0.5f, -1e6f, 1e6f, 0.0f}) {
            const float out = pid.Update(m, 0.25f, 0.016f);
            EXPECT_GE(out, -1.0f) << mode;
            EXPECT_LE(out, 1.0f) << mode;
        }
    }
}

TEST(AiPidControllerTest, UpdatesAllocateNothingAfterInit)
{
    if (!AiAllocationCounter::Available())
        GTEST_SKIP() << "no allocation hooks in this build";
    AiPidController pid = MakePid(AiPidController::kModeError, 1.0f, 100);
    AiAllocationCounter::Count() = 0;
    AiAllocationCounter::On() = true;
    // About 62 steps fill the 1 s window, fewer than the capacity of 100, so old samples leave by
    // age here.
    for (int32_t i = 0; i < 500; ++i)
        pid.Update(std::sin(float(i)), 0.0f, 0.016f);
    pid.ResetState(true);
    pid.SetMode(AiPidController::kModeRate);
    pid.Update(1.0f, 0.0f, 0.016f);
    // Counting stops before the check, so that the test framework's own allocations stay out of
    // the count.
    AiAllocationCounter::On() = false;
    EXPECT_EQ(AiAllocationCounter::Count().load(), 0);
}

TEST(AiPidControllerTest, ResponseCurves)
{
    struct Case {
        int32_t type;
        float x, expected;
    };
    // gain 2, offset 0.5
    const Case cases[] = {
        {0, 3.0f, 6.5f},
        {1, -3.0f, 18.5f},
        {2, 3.0f, 18.5f},
        {2, -3.0f, -17.5f},
        {3, -2.0f, -15.5f},
        {4, 0.0f, 2.5f},
        {5, 0.0f, 2.5f},
        {5, -3.14159265f, 1.5f},
        {6, 1.57079633f, 2.5f},
        {9, -7.0f, -7.0f},
        {-1, 0.25f, 0.25f},
    };
    // Type 1 squares: 2 * 9 + 0.5 = 18.5. Type 2 squares but keeps the sign: -18 + 0.5 = -17.5.
    // The unknown types 9 and -1 return x without gain or offset.
    for (const Case& c : cases) {
        const AiResponseCurve curve{c.type, 2.0f, 0.5f};
        EXPECT_NEAR(curve.Apply(c.x), c.expected, 1e-4f) << "type " << c.type << " x " << c.x;
    }
}

} // namespace
