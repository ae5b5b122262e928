// The driving aids: aids off, an unmatched profile name, the low-speed help's hysteresis
// and the reverse-gear rule.
#include "physics/physics_tuning.h"
#include "physics/vehicle/vehicle_aids.h"
#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the driving aids on a small made-up car and reads the results straight from their public
// fields. The fixture holds the tuning block, drivetrain, wheels and aids that the update calls
// take, and each test changes just the values it is about. The aids keep state between calls, so
// the order of updates within a test matters.
struct AidsFixture {
    AidsFixture()
    {
        // This name matches neither profile below, so a test that wants a match must overwrite it
        // first.
        std::strcpy(tuning.electronicParams, "MINE");
        std::strcpy(tuning.electronicParamNames[0], "SECURE");
        std::strcpy(tuning.electronicParamNames[1], "SPORT");
        tuning.electronicParamCount = 2;
        tuning.electronicParamValues[0] = 0.8f;
        const float points[3] = {100.0f, 300.0f, 600.0f}, factors[3] = {1.0f, 1.0f, 1.0f};
        std::memcpy(tuning.electronicPowerCoefA, points, sizeof points);
        std::memcpy(tuning.electronicPowerCoefB, factors, sizeof factors);
        // A forward gear; the reverse test sets gear 0 instead.
        train.gear = 2;
        for (int i = 0; i < 4; ++i)
            wheels[i].isRear = i >= 2;
    }
    AidStepInputs Inputs(float speed) const
    {
        AidStepInputs in;
        in.speed = speed;
        in.dt = 0.01f;
        return in;
    }
    DrivingTuningBlock tuning;
    VehicleDrivetrain train;
    VehicleWheel wheels[4];
    float xVel[4] = {};
    VehicleAids aids;
};

} // namespace

TEST(VehicleAids, AidsOffLeaveTheScalesAtOne)
{
    AidsFixture f;
    f.aids.aidsMode = 3;
    // A value other than 1 is planted so that the check below proves Update resets the scale.
    f.aids.stabilitySlipScaleRear = 4.0f;
    f.aids.Update(f.tuning, f.Inputs(20.0f), f.train, f.wheels, f.xVel, 4);
    EXPECT_FALSE(f.aids.stabilityActive);
    EXPECT_EQ(f.aids.stabilitySlipScaleFront, 1.0f);
    EXPECT_EQ(f.aids.stabilitySlipScaleRear, 1.0f);
    EXPECT_EQ(f.aids.brakeSlipScaleFront, 1.0f);
    EXPECT_EQ(f.aids.brakeSlipScaleRear, 1.0f);
}

TEST(VehicleAids, AnUnmatchedProfileNameGivesLevelNine)
{
    AidsFixture f;
    f.aids.ApplyHelpProfile(f.tuning, false, false, false);
    EXPECT_EQ(f.aids.helpLevel, 9);
    EXPECT_EQ(f.aids.aidsMode, 1);
    EXPECT_EQ(f.aids.requestedHelpLevel, -2);
    f.train.layout.rear = true;
    f.aids.Update(f.tuning, f.Inputs(20.0f), f.train, f.wheels, f.xVel, 4);
    EXPECT_EQ(f.aids.powerFactor, 0.0f);
    // The layout is reset first, or the rear flag would stay set beside the front one. At level 9
    // the rear-driven car gets power factor 0 and the front-driven one 1.
    f.train.layout = DriveLayout{};
    f.train.layout.front = true;
    f.aids.Update(f.tuning, f.Inputs(20.0f), f.train, f.wheels, f.xVel, 4);
    EXPECT_EQ(f.aids.powerFactor, 1.0f);
    // A matching name, and the level checks of SetHelpLevel.
    std::strcpy(f.tuning.electronicParams, "SPORT");
    f.aids.ApplyHelpProfile(f.tuning, true, false, false);
    EXPECT_EQ(f.aids.helpLevel, 1);
    EXPECT_EQ(f.aids.aidsMode, 2);
    // Two profiles make 0 and 1 the valid levels, so 2 is refused with -1 and also invalidates the
    // aids. Setting level 0 afterwards brings mode 1 back.
    EXPECT_EQ(f.aids.SetHelpLevel(f.tuning, 2), -1);
    EXPECT_FALSE(f.aids.aidsValid);
    EXPECT_EQ(f.aids.aidsMode, 0);
    EXPECT_EQ(f.aids.SetHelpLevel(f.tuning, 0), 0);
    EXPECT_EQ(f.aids.aidsMode, 1);
}

TEST(VehicleAids, ReverseTurnsTheStabilityTorqueAndBrakeTargetOff)
{
    AidsFixture f;
    f.aids.helpLevel = 0;
    f.train.gear = 0;
    f.aids.Update(f.tuning, f.Inputs(5.0f), f.train, f.wheels, f.xVel, 4);
    EXPECT_FALSE(f.aids.stabilityActive);
    EXPECT_FALSE(f.aids.brakeTargetMode);
    EXPECT_EQ(f.aids.brakeSlipScaleRear, 10.0f);
}

TEST(VehicleAids, LowSpeedHelpTurnsOffAbove50AndOnBelow5)
{
    AidsFixture f;
    struct Step {
        float kmh;
        bool on;
    };
    // All steps run on the same aids, and between 5 and 50 the earlier state holds: 40 stays on
    // after 3, while 20 and 6 stay off after 51.
    const Step steps[] = {{3.0f, true}, {40.0f, true}, {51.0f, false}, {20.0f, false}, {6.0f, false}, {4.0f, true}};
    for (const Step& s : steps) {
        // The factor is 1 / 3.6, from km/h to metres per second: 51 km/h is passed as about 14.17.
        f.aids.UpdateGripAssist(s.kmh * 0.2777778f, 0.0f, 0.0f, f.train, f.wheels, 4, 1200.0f, false);
        EXPECT_EQ(f.aids.lowSpeedAssist, s.on) << s.kmh;
    }
}
