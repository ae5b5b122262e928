// The trainer navigation's three tests and its statistics over a scripted car: the test sets
// the car's velocity, speed, position and wheel slips before every frame, as the physics would.
#include "ai_vehicle_fixture.h"

#include "debug/debug_text_printer.h"
#include "render/text_renderer.h"

#include <cmath>
#include <string>

namespace {

constexpr float kTrainerDt = 0.0625f; // exact in binary, so the times add up exactly

class AiVehNavTrainerTest : public AiVehicleTest {
protected:
    void SetUp() override
    {
        physics.wheelCount = 4;
        SetupTypes(AiVehicle::kKindOpponent, AiVehicle::kBehaviourNone, AiVehicle::kControllerNone,
                   AiVehicle::kNavigationTrainer, AiVehicle::kLocomotionTraffic);
        ASSERT_EQ(vehicle.navigation, &nav());
        SetGrip(true);
    }

    AiVehNavTrainer& nav() { return vehicle.navTrainer; }

    // One frame with the car moving along +z at the speed (its velocity, speed and body).
    void Frame(float speed)
    {
        car.motion.linearVelocity = Vec4{0.0f, 0.0f, speed, 0.0f};
        car.motion.speed = speed;
        physics.linearVelocity = Vec4{0.0f, 0.0f, speed, 0.0f};
        position += speed * kTrainerDt;
        car.motion.worldTransform.row[3] = Vec4{0.0f, 0.0f, position, 1.0f};
        now += kTrainerDt;
        nav().Update(kTrainerDt, now);
    }
    // The wheels roll; without grip the rear ones slide (oversteer).
    void SetGrip(bool grip)
    {
        for (int32_t i = 0; i < 4; ++i) {
            physics.model.wheels[i].longitudinalSpeed = 10.0f;
            physics.model.wheels[i].lateralSpeed = (!grip && i >= 2) ? 4.0f : 0.0f;
        }
    }

    float now = 100.0f;
    float position = 0.0f;
};

TEST_F(AiVehNavTrainerTest, BrakingBeginsAfterAnUnbrokenHoldAndTimesTheStopWithoutItsConfirmation)
{
    nav().StartBrakingTest(Matrix44{}, 20.0f, 1.0f);
    EXPECT_EQ(vehicle.locoTraffic.throttleCommand, 1.0f);
    // The smoothed speed settles, then one slow frame moves it by exactly 1 m/s: the hold
    // starts again.
    for (int32_t i = 0; i < 12; ++i)
        Frame(20.0f);
    ASSERT_EQ(nav().state, AiVehNavTrainer::kSeqBrakeHold);
    ASSERT_GT(nav().markTime, 0.0f);
    float settled = nav().smoothSpeed;
    Frame(settled - 2.0f); // the smoothed speed is 1 m/s lower after this frame
    ASSERT_FLOAT_EQ(nav().smoothSpeed, settled - 1.0f);
    Frame(20.0f);
    EXPECT_LT(nav().markTime, 0.0f);
    const float restart = nav().simuTime;
    while (nav().state == AiVehNavTrainer::kSeqBrakeHold && nav().simuTime < restart + 3.0f)
        Frame(20.0f);
    ASSERT_EQ(nav().state, AiVehNavTrainer::kSeqBrakeStop);
    // The hold began in the frame after the restart and lasted more than 1 s.
    EXPECT_FLOAT_EQ(nav().sequenceStart, restart + 1.0f + kTrainerDt);
    EXPECT_EQ(vehicle.locoTraffic.aiControlled, 0);
    EXPECT_EQ(vehicle.locoTraffic.manualBrake, 1.0f);

    // The car slows evenly to a standstill 2.0 s after the brake and stays still.
    const float brake = nav().sequenceStart;
    const float start = nav().startPoint.z;
    float stopPosition = -1.0f;
    for (int32_t i = 0; i < 100 && nav().state == AiVehNavTrainer::kSeqBrakeStop; ++i) {
        const float t = nav().simuTime + kTrainerDt - brake;
        Frame(t >= 2.0f ? 0.0f : 20.0f * (1.0f - t / 2.0f));
        if (stopPosition < 0.0f && t >= 2.0f)
            stopPosition = position;
    }
    ASSERT_EQ(nav().state, AiVehNavTrainer::kSeqNothing);
    EXPECT_FLOAT_EQ(nav().sequenceTime, 2.0f);
    EXPECT_FLOAT_EQ(nav().measuredDistance, stopPosition - start);
    EXPECT_NEAR(nav().measuredDistance, 18.75f, 1.25f);
    EXPECT_TRUE(vehicle.halted);
    EXPECT_EQ(vehicle.locoTraffic.aiControlled, 1);
}

TEST_F(AiVehNavTrainerTest, TurningEndsOnALastingGripLossAboveFourMetresPerSecond)
{
    nav().StartTurningTest(Matrix44{}, 20.0f);
    EXPECT_FLOAT_EQ(nav().startPoint.x, 20.0f); // the circle's centre lies on the side axis
    float speed = 1.0f;
    Frame(speed); // enters the test
    auto run = [&](float seconds, bool grip) {
        SetGrip(grip);
        for (float t = 0.0f; t < seconds - 1e-4f && nav().state == AiVehNavTrainer::kSeqTurningSpeed;
             t += kTrainerDt) {
            speed += 0.5f * kTrainerDt;
            Frame(speed);
        }
    };
    run(1.0f, true);
    EXPECT_GT(nav().rampSpeed, nav().smoothSpeed);
    // Sliding at 4 m/s or less does not count, however long.
    run(3.0f, false);
    ASSERT_LE(nav().smoothSpeed, 4.0f);
    EXPECT_EQ(nav().state, AiVehNavTrainer::kSeqTurningSpeed);
    run(4.0f, true);
    ASSERT_GT(nav().smoothSpeed, 4.0f);
    // A loss of 0.25 s does not end the test.
    run(0.25f + kTrainerDt, false);
    run(1.0f, true);
    EXPECT_EQ(nav().state, AiVehNavTrainer::kSeqTurningSpeed);
    // The loss that lasts is reported with the speed of its first frame.
    SetGrip(false);
    Frame(speed += 0.5f * kTrainerDt);
    Frame(speed += 0.5f * kTrainerDt); // the sequence sees last frame's statistics
    const float atLoss = nav().resultSpeed;
    EXPECT_LT(atLoss, nav().smoothSpeed);
    run(1.0f, false);
    EXPECT_EQ(nav().state, AiVehNavTrainer::kSeqNothing);
    EXPECT_FLOAT_EQ(nav().resultSpeed, atLoss);
    EXPECT_TRUE(vehicle.halted);
}

TEST_F(AiVehNavTrainerTest, TurningFailsWithoutAGainOfSpeedForFiveSeconds)
{
    nav().StartTurningTest(Matrix44{}, 20.0f);
    Frame(8.0f);
    for (int32_t i = 0; i < 2000 && nav().state == AiVehNavTrainer::kSeqTurningSpeed; ++i)
        Frame(8.0f);
    EXPECT_EQ(nav().state, AiVehNavTrainer::kSeqError);
    EXPECT_GT(nav().lowAccelTime, 5.0f);
    EXPECT_LT(nav().lowAccelTime, 5.0f + 2.0f * kTrainerDt);
    EXPECT_TRUE(vehicle.halted);
}

TEST_F(AiVehNavTrainerTest, AccelerationSamplesEveryMetreBeyondTenFromWhereTheCarStartedToMove)
{
    nav().StartAccelerationTest(Matrix44{}, 0.0f, 20.0f);
    // Creeping below 1 m/s: the start point follows.
    for (int32_t i = 0; i < 8; ++i)
        Frame(0.5f);
    EXPECT_EQ(vehicle.locoTraffic.manualThrottle, 0.5f);
    EXPECT_FLOAT_EQ(nav().startPoint.z, position);
    const float moved = position;
    float speed = 1.0f;
    float firstSample = -1.0f;
    for (int32_t i = 0; i < 2000 && nav().state == AiVehNavTrainer::kSeqAccel; ++i) {
        speed += 4.0f * kTrainerDt;
        const float before = nav().resultSpeed;
        Frame(speed);
        if (firstSample < 0.0f && nav().resultSpeed > before && nav().state == AiVehNavTrainer::kSeqAccel) {
            firstSample = nav().measuredDistance;
            EXPECT_FLOAT_EQ(nav().resultMeanSpeed, speed);
            EXPECT_GT(position - moved, 10.0f);
            EXPECT_LE(position - moved - speed * kTrainerDt, 10.0f); // the frame before was within 10 m
        }
    }
    ASSERT_EQ(nav().state, AiVehNavTrainer::kSeqNothing);
    EXPECT_GT(firstSample, 10.0f);
    EXPECT_GE(nav().resultSpeed, 20.0f);
    EXPECT_GT(nav().resultMeanSpeed, 5.0f);
    EXPECT_LT(nav().resultMeanSpeed, 20.0f);
    EXPECT_EQ(vehicle.locoTraffic.aiControlled, 1);
}

TEST_F(AiVehNavTrainerTest, AccelerationEndsByItsSpeedThreshold)
{
    struct Case {
        float initial, end;
        uint32_t state;
        bool meanIsFinal; // ended before the first sample
    } cases[] = {
        {15.0f, 8.0f, AiVehNavTrainer::kSeqError, false},   // not above min(15, 10)
        {10.0f, 10.0f, AiVehNavTrainer::kSeqError, false},  // not above 10
        {0.0f, 3.0f, AiVehNavTrainer::kSeqNothing, true},   // 3 m/s within 10 m
        {5.0f, 12.0f, AiVehNavTrainer::kSeqNothing, false}, // above 5
    };
    for (const Case& c : cases) {
        nav().StartAccelerationTest(Matrix44{}, c.initial, c.end);
        float speed = 1.0f;
        Frame(speed);
        for (int32_t i = 0; i < 2000 && nav().state == AiVehNavTrainer::kSeqAccel; ++i)
            Frame(speed += 2.0f * kTrainerDt);
        EXPECT_EQ(nav().state, c.state) << c.initial << " " << c.end;
        if (c.meanIsFinal) {
            EXPECT_FLOAT_EQ(nav().resultMeanSpeed, nav().resultSpeed);
            EXPECT_GE(nav().resultSpeed, 3.0f);
        }
        EXPECT_TRUE(std::isfinite(nav().resultMeanSpeed));
    }
}

TEST_F(AiVehNavTrainerTest, StatisticsStartWithTheFirstFrameAndStayDefinedOverAFrameWithoutTime)
{
    nav().Reset(true);
    now = 40.0f;
    Frame(5.0f);
    EXPECT_FLOAT_EQ(nav().simuTime, kTrainerDt);
    EXPECT_FLOAT_EQ(nav().instSpeed, 5.0f);
    EXPECT_FLOAT_EQ(nav().smoothSpeed, 2.5f);
    EXPECT_FLOAT_EQ(nav().meanSpeed, 5.0f);
    // A paused frame: the times go on, nothing is divided by its zero step.
    car.motion.linearVelocity = Vec4{0.0f, 0.0f, 9.0f, 0.0f};
    nav().Update(0.0f, now + 1.0f);
    EXPECT_FLOAT_EQ(nav().simuTime, 1.0f);
    for (float v : {nav().instAccel, nav().smoothAccel, nav().meanSpeed, nav().smoothSpeed})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(nav().instSpeed, 5.0f);
    now += 1.0f;
    Frame(6.0f);
    EXPECT_FLOAT_EQ(nav().instAccel, 1.0f / kTrainerDt);
    // The turning test's progress check survives the set-up's zero-time frame.
    nav().StartTurningTest(Matrix44{}, 20.0f);
    car.motion.linearVelocity = Vec4{};
    nav().Update(0.0f, now);
    float speed = 1.0f;
    for (int32_t i = 0; i < 120; ++i)
        Frame(speed += 1.0f * kTrainerDt);
    EXPECT_EQ(nav().state, AiVehNavTrainer::kSeqTurningSpeed);
    EXPECT_TRUE(std::isfinite(nav().smoothAccel));
    EXPECT_LT(nav().lowAccelStart, 0.0f);
}

TEST_F(AiVehNavTrainerTest, DriveTargetsAndTheStatisticsPage)
{
    AiVec4 direction;
    float speed = -1.0f;
    nav().StartBrakingTest(Matrix44{}, 12.0f, 1.0f);
    Frame(0.0f);
    ASSERT_TRUE(nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(speed, 12.0f);
    EXPECT_FLOAT_EQ(direction.z, 1.0f);
    nav().StartAccelerationTest(Matrix44{}, 0.0f, 33.0f);
    Frame(0.0f);
    ASSERT_TRUE(nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(speed, 33.0f);
    // Back to idle first, as the training mode waits for the end of a test: the acceleration
    // test's update would move the circle's centre.
    nav().Reset(true);
    Frame(0.0f);
    // On the circle the car at the side of the centre at (20, 0, 0) drives along it.
    nav().StartTurningTest(Matrix44{}, 20.0f);
    Frame(0.0f);
    ASSERT_TRUE(nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(speed, nav().rampSpeed);
    EXPECT_FLOAT_EQ(nav().GetCircleError(), 0.0f);

    gTextRenderer.ReleaseQueue();
    DebugTextPrinter printer;
    nav().PrintStatistics(printer);
    ASSERT_EQ(gTextRenderer.GetLineCount(), 10u);
    EXPECT_EQ(std::string(gTextRenderer.GetLine(0).text), "SEQ_TURNING_SPEED");
    EXPECT_EQ(std::string(gTextRenderer.GetLine(1).text), "Simu time: 0.06 sec.");
    EXPECT_EQ(std::string(gTextRenderer.GetLine(9).text).rfind("Smooth accel: ", 0), 0u);
    EXPECT_NE(std::string(gTextRenderer.GetLine(9).text).find(" m/s"), std::string::npos);
    gTextRenderer.ReleaseQueue();
}

} // namespace
