// Free ride inside a whole start: the engine started in-process in the sample folder (in a
// child process of its own) runs the mode frame by frame; its car lands on the island's
// ground, held "CAR_ACCEL" reaches its vehicle, starts its engine and drives the car over 2 m
// within 200 frames, and the floating origin stays by the start.
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/test_deadline.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

float FreeRideDistance(const Vec4& a, const Vec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int FreeRideCarDrivesOnTheIsland(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    EngineInstance& instance = *engine.instance;
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world || !gpWorld)
        return 12;
    // The mode's set-up as the mode loop runs it, then its frames.
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    const auto frame = [&] { run.Frame(); };
    const Vec4 start = gpWorld->GetStartLocation().row[3];
    // The car comes to rest on its four wheels beside the start.
    int resting = 0;
    testsupport::WaitUntil("the free-ride car on its four wheels", [&] {
        frame();
        const CarState* car = world->GetPlayerCar();
        const bool standing = car && world->GetPlayerVehicle() && world->GetPlayerVehicle()->HasChassis() &&
                              car->motion.wheelsInContact == 4;
        resting = standing ? resting + 1 : 0;
        return resting >= 30;
    }, std::chrono::microseconds(0));
    if (resting < 30)
        return 13;
    const Vec4 landed = world->GetPlayerVehicle()->GetWorldMatrix().row[3];
    if (FreeRideDistance(landed, start) > 5.0f)
        return 14;
    // The accelerator held through a control of the test's own, as a pressed key holds it.
    InputAction* accelerate = GetPlayerInputConfig(0) ? GetPlayerInputConfig(0)->FindAction("CAR_ACCEL") : nullptr;
    if (!accelerate || accelerate->capacity < 1)
        return 15;
    DeviceControl held;
    held.kind = kControlDigital;
    held.value = 1.0f;
    held.state = DeviceControl::kDown;
    if (!accelerate->InsertBindingAtFront(false, &held)) {
        accelerate->bindings[0].control = &held;
        accelerate->bindings[0].inverted = 0;
    }
    for (int i = 0; i < 200; ++i)
        frame();
    // The pedal reaches the car's vehicle, which turns the key and drives the car off on its
    // four wheels.
    const PhysicsVehicle& vehicle = *world->GetPlayerVehicle();
    if (!(vehicle.driving.throttle > 0.99f))
        return 16;
    if (world->GetPlayerCar()->motion.wheelsInContact != 4)
        return 17;
    if (!vehicle.model.drivetrain.engine.ignitionRequest || vehicle.model.drivetrain.engine.stage != EngineStage::Running)
        return 19;
    if (FreeRideDistance(vehicle.GetWorldMatrix().row[3], landed) <= 2.0f)
        return 20;
    // The origin stays where the car is (it never runs off a whole shift per frame).
    const Vec4 origin = WorldOrigin();
    if (std::fabs(origin.x - start.x) > 2100.0f || std::fabs(origin.z - start.z) > 2100.0f)
        return 18;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(FreeRideStart, TheCarLandsOnItsFourWheelsAndTheHeldAcceleratorDrivesItOff)
{
    testsupport::ExpectSampleFolderChildSucceeds(&FreeRideCarDrivesOnTheIsland);
}
