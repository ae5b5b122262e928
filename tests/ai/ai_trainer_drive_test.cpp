// The trainer navigation's tests on a car from banks on disk, on the real physics over a flat
// ground: what the tests report is what the physics does with the car.
#include "game/vehicle/disk_car_test.h"

#include "ai/ai_vehicle.h"

#include <cstdio>

namespace {

// Runs the trainer navigation's braking and acceleration tests on a simulated car and checks the
// figures it reports. SetUp drops the car, lets it settle and only then gives it to the AI
// vehicle. Every step advances physics, cars and vehicle on one shared clock, and RunTest repeats
// steps until the navigation reports an end, an error or the time limit passes. A test starts a
// sequence, runs it and reads the results from the navigation object.
class AiTrainerDriveTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        DiskCarTest::SetUp();
        Matrix44 at;
        at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
        car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnAiCar);
        ASSERT_NE(car, nullptr);
        ASSERT_NE(car->physicsVehicle, nullptr);
        // These 30 steps are 0.3 s, in which the car falls from 0.8 m onto its wheels. The vehicle
        // is updated too, although it has no car yet.
        for (int32_t i = 0; i < 30; ++i)
            Step();
        // As the training mode sets its car up.
        vehicle.Setup(AiVehicle::kKindOpponent, car, AiRoadPos::Empty(), 0, AiVehicle::kBehaviourNone,
                      AiVehicle::kControllerNone, AiVehicle::kNavigationTrainer, AiVehicle::kLocomotionTraffic, false);
        ASSERT_EQ(vehicle.Car(), car);
        vehicle.locomotion->SetPhysicsActive(true, false);
    }
    void TearDown() override
    {
        // The vehicle gives up its car before the base class takes the cars and the physics down.
        vehicle.Detach();
        vehicle.ClearCarLink();
        DiskCarTest::TearDown();
    }
    void Step()
    {
        // The physics moves first, so the vehicle decides on the state of this step; all three see
        // the same time, and the clock advances last.
        physics->Update(now, kStep);
        cars.Update(now, kStep);
        vehicle.Update(kStep, now);
        now += kStep;
    }
    // Runs until the test is over or the game time limit passes; the end state.
    uint32_t RunTest(float limit)
    {
        const float end = now + limit;
        AiVehNavTrainer& nav = vehicle.navTrainer;
        // One step runs before the first check, so that an idle state left from before the start
        // cannot end the loop at once. A limit of 60 allows about 6000 steps.
        Step();
        while (now < end && nav.state != AiVehNavTrainer::kSeqNothing && nav.state != AiVehNavTrainer::kSeqError)
            Step();
        return nav.state;
    }

    static constexpr float kStep = 0.01f;
    CarState* car = nullptr;
    AiVehicle vehicle;
    float now = 0.0f;
};

TEST_F(AiTrainerDriveTest, BrakingFromTwentyMetresPerSecondMeasuresATimeAndADistance)
{
    Matrix44 start;
    start.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    AiVehNavTrainer& nav = vehicle.navTrainer;
    nav.StartBrakingTest(start, 20.0f, 1.0f);
    EXPECT_EQ(RunTest(60.0f), AiVehNavTrainer::kSeqNothing) << AiVehNavTrainer::SequenceName(nav.state);
    std::printf("braking from 20 m/s: %.2f s, %.1f m\n", double(nav.sequenceTime), double(nav.measuredDistance));
    EXPECT_GT(nav.sequenceTime, 0.0f);
    EXPECT_GT(nav.measuredDistance, 1.0f);
    // The sequence may only end once the car has all but stopped.
    EXPECT_LT(car->motion.speed, 0.5f);
}

TEST_F(AiTrainerDriveTest, AcceleratingToTwentyMetresPerSecondSamplesTheSpeedOnTheWay)
{
    Matrix44 start;
    start.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    AiVehNavTrainer& nav = vehicle.navTrainer;
    nav.StartAccelerationTest(start, 0.0f, 20.0f);
    EXPECT_EQ(RunTest(90.0f), AiVehNavTrainer::kSeqNothing) << AiVehNavTrainer::SequenceName(nav.state) << " at "
                                                             << car->motion.speed << " m/s";
    std::printf("accelerating to 20 m/s: final %.2f m/s, mean %.2f m/s over %.1f m\n", double(nav.resultSpeed),
                double(nav.resultMeanSpeed), double(nav.measuredDistance));
    EXPECT_GE(nav.resultSpeed, 20.0f);
    // The run starts from a standstill, so the mean includes the slow part and must lie below the
    // final speed.
    EXPECT_LT(nav.resultMeanSpeed, nav.resultSpeed);
    EXPECT_GT(nav.resultMeanSpeed, 0.0f);
}

} // namespace
