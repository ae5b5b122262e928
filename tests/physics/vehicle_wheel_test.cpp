// The tyre model of one wheel: the magic formula with the placeholder coefficients, the
// combined-slip lateral loss, the load curves at their edges, and the wheel sub-step's brakes.
#include "physics/vehicle/vehicle_wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(VehicleTyre, MagicFormulaWithPlaceholderCoefficientsAndLateralLoss)
{
    struct Case {
        float slipRatio;
        float forceLat;
    };
    // 4000 N at 5 degrees: the lateral force falls by the combined-slip loss from 0.06 on.
    const Case cases[] = {{0.05f, -1920.4f}, {0.1f, -1920.4f * 0.82222f}, {0.15f, -1152.2f}, {0.3f, -1152.2f}};
    for (const Case& c : cases) {
        VehicleWheel w;
        TyreMagicFormula(w, 5.0f, c.slipRatio, 4000.0f);
        EXPECT_NEAR(w.forceLat, c.forceLat, 0.6f) << c.slipRatio;
        if (c.slipRatio == 0.1f) {
            EXPECT_NEAR(w.forceLong, 3508.9f, 0.5f);
        }
    }
    VehicleWheel w;
    TyreMagicFormula(w, 5.0f, 0.1f, 0.0f);
    EXPECT_EQ(w.forceLong, 0.0f);
    EXPECT_EQ(w.forceLat, 0.0f);
}

TEST(VehicleTyre, LoadCurveStaysInsideItsSegments)
{
    const float values[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    EXPECT_EQ(EvaluateLoadCurve(values, 1, 8000.0f, 500.0f), 1.0f);
    EXPECT_FLOAT_EQ(EvaluateLoadCurve(values, 4, 8000.0f, 1000.0f), 1.5f);
    // Past the span: the last two points, clamped.
    EXPECT_FLOAT_EQ(EvaluateLoadCurve(values, 4, 8000.0f, 1e9f), 8.0f);
    EXPECT_FLOAT_EQ(EvaluateLoadCurve(values, 4, 8000.0f, -50.0f), 1.0f);
    // NaN loads and a span of 0 give finite values of the curve.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float maxLoad : {0.0f, 8000.0f})
        for (float load : {nan, 0.0f, 100.0f, std::numeric_limits<float>::infinity()}) {
            const float r = EvaluateLoadCurve(values, 4, maxLoad, load);
            EXPECT_TRUE(std::isfinite(r)) << maxLoad << " " << load;
        }
    EXPECT_FLOAT_EQ(EvaluateLoadCurve(values, 4, 0.0f, 100.0f), 8.0f);
    EXPECT_FLOAT_EQ(EvaluateLoadCurve(values, 4, 0.0f, 0.0f), 1.0f);
}

TEST(VehicleTyre, RestingWheelOrNoLoadGivesNoForce)
{
    VehicleWheel w;
    w.load = 4000.0f;
    w.longitudinalSpeed = 0.2f;
    w.lateralSpeed = -0.2f;
    w.spinSpeed = 0.05f;
    ComputeTyreForces(w);
    EXPECT_FALSE(w.sliding);
    EXPECT_EQ(w.forceLong, 0.0f);
    w.longitudinalSpeed = 10.0f;
    w.load = 0.0f;
    ComputeTyreForces(w);
    EXPECT_FALSE(w.sliding);
    EXPECT_EQ(w.forceLat, 0.0f);
    w.load = 4000.0f;
    w.spinSpeed = 11.0f / w.radius;
    ComputeTyreForces(w);
    EXPECT_TRUE(w.sliding);
    EXPECT_GT(w.forceLong, 0.0f);
}

TEST(VehicleTyre, BrakedWheelNeverReversesItsSpin)
{
    const WheelStepAids aids;
    WheelStepInputs in;
    in.brake = 1.0f;
    for (float spin : {30.0f, 0.5f, -4.0f}) {
        VehicleWheel w;
        w.contact = true;
        w.load = 4000.0f;
        w.maxBrakeTorque = 50000.0f;
        w.longitudinalSpeed = spin * w.radius;
        w.spinSpeed = spin;
        StepWheel(w, aids, in, 0.001f);
        EXPECT_GE(w.spinSpeed * spin, -1e-3f) << spin;
        EXPECT_LE(std::fabs(w.spinSpeed), std::fabs(spin) + 1e-3f) << spin;
    }
    // In the air: no brake torque, only the drive torque turns the wheel.
    VehicleWheel air;
    air.driveTorque = 10.0f;
    StepWheel(air, aids, in, 0.01f);
    EXPECT_EQ(air.appliedBrake, 0.0f);
    EXPECT_FLOAT_EQ(air.spinSpeed, 0.1f);
}
