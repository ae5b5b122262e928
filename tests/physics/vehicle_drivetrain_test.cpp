// The drivetrain: the engine's ignition stages and rev limiter, the curves, the coupling
// clamp and the differentials' torque split.
#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Drives a rear-driven car of four loaded wheels through the drivetrain and reads back the engine
// and wheel state. The constructor builds a three-point torque curve and a gear table. Tests then
// set the ignition request and the gear and call Step in slices of 10 ms, directly or through Run.
// Engine, train and wheels keep their state from one Step to the next, so a test can bring the
// engine up in neutral first and engage a gear later. The tuning is global and is reset before and
// after each test.
class DrivetrainTest : public ::testing::Test {
protected:
    DrivetrainTest()
    {
        ResetPhysicsTuning();
        const TorquePoint points[] = {{100.0f, 200.0f}, {400.0f, 300.0f}, {700.0f, 250.0f}};
        train.engine.BuildCurves(points, 3, 200.0f, 1.0f, 0.2f);
        train.engine.revLimitSpeed = 650.0f;
        train.engine.revCutWindow = 0.05f;
        train.gearCount = 4;
        // Index 0 holds the negative ratio and index 1 is left at its default, so gear 2 is the
        // first forward gear, at 3.0.
        train.gearRatio[0] = -3.0f;
        train.gearRatio[2] = 3.0f;
        train.gearRatio[3] = 2.0f;
        train.drivelineEfficiency = 1.0f;
        train.layout.rear = true;
        train.rearDiff.type = DifferentialSettings::kOpen;
        for (int i = 0; i < 4; ++i) {
            wheels[i].contact = true;
            wheels[i].load = 3000.0f;
            // Wheels 2 and 3 are the driven rear pair; the lowest bit of the index gives the side,
            // so 0 and 2 share one side, 1 and 3 the other.
            wheels[i].driven = i >= 2;
            wheels[i].isRear = i >= 2;
            wheels[i].side = i & 1;
        }
    }
    ~DrivetrainTest() override { ResetPhysicsTuning(); }
    void Run(float seconds, float throttle)
    {
        WheelStepInputs in;
        in.throttle = throttle;
        // The added half rounds to the nearest whole step, so a product just under a whole number
        // doesn't lose one: 1.0 s gives int(100.5), 100 steps.
        for (int i = 0; i < int(seconds * 100.0f + 0.5f); ++i)
            train.Step(gCarTuning, wheels, 4, nullptr, in, 10, 0.01f, true);
    }
    VehicleDrivetrain train;
    VehicleWheel wheels[4];
};

} // namespace

TEST_F(DrivetrainTest, AnEngineNeverStartedStaysStillAndDrivesNothing)
{
    // A gear is engaged and the throttle is open, so the missing ignition request is what must
    // hold everything at zero.
    train.gear = 2;
    Run(1.0f, 1.0f);
    EXPECT_EQ(train.engine.stage, EngineStage::Off);
    EXPECT_EQ(train.engine.speed, 0.0f);
    for (const VehicleWheel& w : wheels)
        EXPECT_EQ(w.driveTorque, 0.0f);
}

TEST_F(DrivetrainTest, FullThrottleInNeutralSawsAtTheRevLimit)
{
    train.engine.ignitionRequest = true;
    WheelStepInputs in;
    in.throttle = 1.0f;
    float highest = 0.0f, lowestAfterLimit = 1e9f;
    bool reached = false;
    int cuts = 0;
    float previousTimer = 0.0f;
    for (int i = 0; i < 300; ++i) {
        train.Step(gCarTuning, wheels, 4, nullptr, in, 10, 0.01f, true);
        highest = std::max(highest, train.engine.speed);
        // Counts as reached 10 below the limit of 650, so the lows are gathered from the approach
        // onwards.
        if (train.engine.speed >= 640.0f)
            reached = true;
        if (reached)
            lowestAfterLimit = std::min(lowestAfterLimit, train.engine.speed);
        // A timer lower than at the step before has been restarted; the test wants at least four
        // such restarts.
        if (train.engine.stageTimer < previousTimer)
            ++cuts;
        previousTimer = train.engine.stageTimer;
        for (const VehicleWheel& w : wheels) {
            // Checked at each step, so neutral must pass on neither torque nor engine inertia
            // while the engine starts, revs and cuts.
            EXPECT_EQ(w.driveTorque, 0.0f);
            EXPECT_EQ(w.drivelineInertiaShare, 0.0f);
        }
    }
    EXPECT_EQ(train.engine.stage, EngineStage::Running);
    EXPECT_TRUE(reached);
    EXPECT_LT(highest, 655.0f);
    EXPECT_LT(lowestAfterLimit, 648.0f);
    EXPECT_GT(cuts, 3);
}

TEST_F(DrivetrainTest, CurvesOfOnePointGiveNoTorque)
{
    VehicleEngine engine;
    const TorquePoint one[] = {{300.0f, 400.0f}};
    engine.BuildCurves(one, 1, 200.0f, 1.0f, 0.2f);
    for (float speed : {0.0f, 300.0f, 900.0f})
        EXPECT_EQ(engine.GetTorque(speed, 1.0f, false), 0.0f);
    // No throttle can deliver 100 from a flat zero curve, and the answer must still be a plain 0.
    EXPECT_EQ(engine.GetThrottleForTorque(100.0f, 300.0f), 0.0f);
    // The built curves reach the rated power at their peak.
    const TorquePoint points[] = {{100.0f, 200.0f}, {400.0f, 300.0f}, {700.0f, 250.0f}};
    engine.BuildCurves(points, 3, 200.0f, 1.0f, 0.2f);
    engine.revLimitSpeed = 800.0f;
    // The raw point would give 250 x 700 x 0.0013597, about 238; expecting 200 shows that the
    // built curve is scaled to the rating.
    EXPECT_NEAR(engine.GetTorque(700.0f, 1.0f, false) * 700.0f * 0.0013597f, 200.0f, 0.05f);
    EXPECT_FLOAT_EQ(engine.speedAtPeakPower, 700.0f);
    // With the throttle closed the torque is negative, here -50: the engine brakes itself.
    EXPECT_FLOAT_EQ(engine.GetTorque(500.0f, 0.0f, false), -250.0f * 0.2f);
}

TEST_F(DrivetrainTest, DifferentialsSplitByTheirType)
{
    struct Case {
        int32_t type;
        float reactionA, reactionB, spinA, spinB;
        float expectA, expectB;
    };
    // In the first case B takes the 30 it can react and the other 70 goes to A. In the second both
    // reactions exceed half of 100, so the halves stay even. The locked type ignores the reactions
    // at equal spin.
    const Case cases[] = {
        {DifferentialSettings::kOpen, 0.0f, -30.0f, 10.0f, 10.0f, 70.0f, 30.0f},  // A in the air
        {DifferentialSettings::kOpen, -80.0f, -90.0f, 10.0f, 10.0f, 50.0f, 50.0f},
        {DifferentialSettings::kLocked, 0.0f, -30.0f, 10.0f, 10.0f, 50.0f, 50.0f},
        {DifferentialSettings::kNone, 0.0f, -30.0f, 10.0f, 10.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        DifferentialSettings settings;
        settings.type = c.type;
        VehicleWheel a, b;
        a.reactionTorque = c.reactionA;
        b.reactionTorque = c.reactionB;
        a.spinSpeed = c.spinA;
        b.spinSpeed = c.spinB;
        Differential::Split(settings, 100.0f, a, b);
        EXPECT_FLOAT_EQ(a.driveTorque, c.expectA) << c.type;
        EXPECT_FLOAT_EQ(b.driveTorque, c.expectB) << c.type;
    }
}

TEST_F(DrivetrainTest, TheCouplingLimitHolds)
{
    gPhysicsDebug.maxCouplingTorque = 100.0f;
    train.engine.ignitionRequest = true;
    // A second in neutral lets the engine start and rev up before the gear loads the coupling.
    Run(1.0f, 1.0f);
    train.gear = 2;
    WheelStepInputs in;
    in.throttle = 1.0f;
    for (int i = 0; i < 200; ++i) {
        train.Step(gCarTuning, wheels, 4, nullptr, in, 10, 0.01f, true);
        EXPECT_LE(std::fabs(train.couplingTorque), 100.0f);
    }
    // Guards against a limit that holds only because nothing is transmitted: the driven wheels
    // must have been turned.
    EXPECT_GT(wheels[2].spinSpeed + wheels[3].spinSpeed, 0.0f);
}

// The tyre terms a step keeps over its sub-steps are let go at its end: a profile changed
// between steps, at the same load, gives the next step's forces of the new profile.
TEST_F(DrivetrainTest, ATyreProfileChangedBetweenStepsTakesEffectAtTheSameLoad)
{
    for (VehicleWheel& w : wheels) {
        w.longitudinalSpeed = 10.0f;
        w.lateralSpeed = 1.5f;
        // The rim runs at 11 over ground passing at 10, and the wheel also slides sideways, so the
        // tyre has slip in both directions.
        w.spinSpeed = 11.0f / w.radius;
    }
    WheelStepInputs in;
    train.Step(gCarTuning, wheels, 4, nullptr, in, 10, 0.01f, true);
    const float before = wheels[0].forceLat;
    ASSERT_NE(before, 0.0f);

    for (float stiffness : {1800.0f, 450.0f}) {
        wheels[0].a[3] = stiffness;
        // The copy is taken after the new stiffness is written and before the step, so it gives
        // the reference force for the state the step starts from. The step then runs a single
        // sub-step, which allows an exact comparison.
        VehicleWheel fresh = wheels[0];
        ComputeTyreForces(fresh);
        train.Step(gCarTuning, wheels, 4, nullptr, in, 1, 0.01f, true);
        EXPECT_EQ(wheels[0].forceLat, fresh.forceLat) << stiffness;
        EXPECT_NE(wheels[0].forceLat, before) << stiffness;
    }
}
