// A car from banks on disk under cinematic control, on the real physics over a flat ground
// with the physics thread running: its locomotion drives it towards the aim point.
#include "game/vehicle/disk_car_test.h"

#include "ai/ai_vehicle.h"
#include "physics/physics_lock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

class AiVehicleDriveTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        DiskCarTest::SetUp();
        // The fixture's physics runs on the main thread; this one steps on its own thread.
        physics->Release();
        physics.reset();
        physicsThreadMode = 1;
        physics = std::make_unique<GSPhysics>();
        ASSERT_TRUE(physics->Init(nullptr));
        testsupport::AddFlatPhysicsGround(*physics);
        ASSERT_TRUE(physics->IsThreadRunning());
    }
    void TearDown() override
    {
        physicsThreadMode = 0;
        DiskCarTest::TearDown();
    }
};

TEST_F(AiVehicleDriveTest, ACinematicCarTurnsTowardsItsAimAndSpeedsUp)
{
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnAiCar);
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->physicsVehicle, nullptr);
    // Settle on the wheels first.
    float now = 0.0f;
    for (int32_t i = 0; i < 30; ++i) {
        physics->Update(now, 0.01f);
        cars.Update(now, 0.01f);
        now += 0.01f;
    }

    AiVehicle vehicle;
    vehicle.SetupCinematic(car);
    ASSERT_EQ(vehicle.Car(), car);
    ASSERT_EQ(car->physicsVehicle->drivingControl, vehicle.locomotion);
    const Vec4 start = car->motion.worldTransform.row[3];
    AiVehNavCinematic& nav = vehicle.navCinematic;
    nav.SetAnchor(AiPoint(start.x, start.y, start.z));
    nav.SetAimPoint(AiPoint(start.x + 25.0f, start.y, start.z + 100.0f));
    nav.SetAimSpeed(10.0f);
    nav.SetHoldMarker(0.0f);

    // The physics thread steps in wall-clock time and the AI in this loop's: on a loaded machine
    // either may run ahead of the other. The car has 5 s to speed up by each clock, and the
    // time it took is the lesser of the two.
    const uint32_t firstStep = physics->GetStepCounter();
    const float aiStart = now;
    float timeAtSpeed = -1.0f;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        physics->Update(now, 0.01f);
        cars.Update(now, 0.01f);
        vehicle.Update(0.01f, now);
        now += 0.01f;
        const float stepTime = float(physics->GetStepCounter() - firstStep) * 0.01f;
        const float aiTime = now - aiStart;
        if (car->motion.speed > 5.0f) {
            timeAtSpeed = std::min(stepTime, aiTime);
            break;
        }
        if (stepTime > 5.0f && aiTime > 5.0f)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(timeAtSpeed, 0.0f) << "speed " << car->motion.speed;
    EXPECT_LE(timeAtSpeed, 5.0f);
    const Vec4 forward = car->motion.worldTransform.row[2];
    EXPECT_GT(forward.x, 0.02f); // turned to the aim's side
    EXPECT_GT(car->motion.worldTransform.row[3].z, start.z + 1.0f);

    vehicle.Detach();
    vehicle.ClearCarLink();
    {
        PhysicsLock lock;
        EXPECT_EQ(car->physicsVehicle->drivingControl, nullptr);
    }
}

} // namespace
