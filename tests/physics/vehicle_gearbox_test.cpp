// The gearbox's stage machine: when an upshift starts and what it shows, the downshift
// timing without braking, second to first, the handbrake block and SetGear's range.
#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_gearbox.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <gtest/gtest.h>

namespace {

// Steps the gearbox by hand, 1 ms at a time, against a six-entry gear table and a car rolling at
// 10 on all wheels. The context holds pointers to the fixture's own train and wheels, so a speed,
// gear or throttle written by a test is seen by the next Step without filling the context again.
// Nothing steps the drivetrain here: the engine speed is whatever the test last set, unless the
// gearbox changes it. A shift passes through a Begin stage first, and its timed stage follows on
// the next call.
class GearboxTest : public ::testing::Test {
protected:
    GearboxTest()
    {
        const TorquePoint points[] = {{100.0f, 200.0f}, {400.0f, 300.0f}, {700.0f, 250.0f}};
        train.engine.BuildCurves(points, 3, 200.0f, 1.0f, 0.2f);
        train.engine.revLimitSpeed = 700.0f;
        train.gearCount = 6;
        const float ratios[] = {-4.0f, 0.0f, 3.0f, 2.0f, 1.5f, 1.0f};
        for (int i = 0; i < 6; ++i)
            train.gearRatio[i] = ratios[i];
        train.layout.rear = true;
        train.clutch.mode = LaunchClutchMode::Locked;
        for (VehicleWheel& w : wheels) {
            w.contact = true;
            w.load = 3000.0f;
            SetWheelSpeed(w, 10.0f);
        }
        vehicle.drivetrain = &train;
        vehicle.wheels = wheels;
        vehicle.wheelCount = 4;
        vehicle.mass = 1200.0f;
    }
    static void SetWheelSpeed(VehicleWheel& w, float groundSpeed)
    {
        w.longitudinalSpeed = groundSpeed;
        // Spin matches ground speed, so the wheels roll without slip.
        w.spinSpeed = groundSpeed / w.radius;
    }
    VehicleDrivetrain train;
    VehicleWheel wheels[4];
    VehicleGearbox box;
    VehicleGearbox::Context vehicle;
};

} // namespace

TEST_F(GearboxTest, AnUpshiftShowsNeutralForItsFirstHalf)
{
    train.gear = 2;
    train.clutch.mode = LaunchClutchMode::Locked;
    train.engine.speed = 705.0f;
    train.engine.throttle = 1.0f;
    const float h = 0.001f;
    // The first call only leaves Ready and the second enters Upshifting, so the time is measured
    // from after both.
    box.Step(vehicle, 0.0f, 0.0f, h);
    EXPECT_EQ(box.shiftStage, ShiftStage::BeginUpshift);
    box.Step(vehicle, 0.0f, 0.0f, h);
    ASSERT_EQ(box.shiftStage, ShiftStage::Upshifting);
    float elapsed = 0.0f;
    while (box.shiftStage == ShiftStage::Upshifting) {
        box.Step(vehicle, 0.0f, 0.0f, h);
        elapsed += h;
        // The 2 ms around the midpoint of 0.15 s are left unchecked, since summed float steps may
        // put the switch one step to either side.
        if (elapsed < 0.149f) {
            EXPECT_EQ(box.shownGear, 1) << elapsed;
        } else if (elapsed > 0.151f) {
            EXPECT_EQ(box.shownGear, 3) << elapsed;
        }
    }
    EXPECT_NEAR(elapsed, 0.3f, 0.002f);
    EXPECT_EQ(train.gear, 3);
    EXPECT_EQ(train.engine.throttle, 1.0f);
}

TEST_F(GearboxTest, HandbrakeBlocksUpshifts)
{
    train.gear = 3;
    train.engine.speed = 705.0f;
    train.engine.throttle = 1.0f;
    // The block starts at 0.25 inclusive: the same car at 0.24 begins its upshift on the next
    // call.
    box.Step(vehicle, 0.0f, 0.25f, 0.001f);
    EXPECT_EQ(box.shiftStage, ShiftStage::Ready);
    box.Step(vehicle, 0.0f, 0.24f, 0.001f);
    EXPECT_EQ(box.shiftStage, ShiftStage::BeginUpshift);
}

TEST_F(GearboxTest, SecondFallsToFirstOffThrottleWithAThreefoldDownshift)
{
    train.gear = 3;
    train.engine.throttle = 0.0f;
    for (VehicleWheel& w : wheels)
        SetWheelSpeed(w, 2.0f);
    // Half of the 700 limit is the threshold: 351 stays in gear, 349 starts the downshift.
    train.engine.speed = 700.0f * 0.5f + 1.0f;
    box.Step(vehicle, 0.0f, 0.0f, 0.001f);
    EXPECT_EQ(box.shiftStage, ShiftStage::Ready);
    train.engine.speed = 700.0f * 0.5f - 1.0f;
    box.Step(vehicle, 0.0f, 0.0f, 0.001f);
    EXPECT_EQ(box.shiftStage, ShiftStage::BeginDownshift);
    EXPECT_EQ(box.shiftDelta, -1);
    box.Step(vehicle, 0.0f, 0.0f, 0.001f);
    // Three times the 0.3 s that an upshift takes.
    EXPECT_FLOAT_EQ(box.downshiftDuration, 0.9f);
    // The cap of 2000 steps, 2 s, is more than twice the shift time, so a stuck stage fails the
    // test instead of hanging it.
    for (int i = 0; i < 2000 && box.shiftStage == ShiftStage::Downshifting; ++i)
        box.Step(vehicle, 0.0f, 0.0f, 0.001f);
    EXPECT_EQ(train.gear, 2);
    // First gear never shifts down.
    for (int i = 0; i < 10; ++i)
        box.Step(vehicle, 0.0f, 0.0f, 0.001f);
    EXPECT_EQ(train.gear, 2);
}

TEST_F(GearboxTest, SetGearKeepsToTheTable)
{
    box.SetGear(train, 4);
    EXPECT_EQ(train.gear, 4);
    EXPECT_EQ(box.shownGear, 4);
    // The count is 6 and the last index 5, so this is the first index past the end; like -1 it
    // must leave gear 4 in place.
    box.SetGear(train, train.gearCount);
    box.SetGear(train, -1);
    EXPECT_EQ(train.gear, 4);
}
