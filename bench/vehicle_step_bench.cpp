// Stepping vehicles: 1, 8 and 32 cars at full throttle and half steer on flat ground. Each
// step times the vehicles' pre-step and step apart from the library's own step of the same
// world. Reports vehicle steps per second, how many vehicles one 10 ms step holds at that
// rate, and the vehicles' time over the library's (the aim: the 32-car pool in at most a
// tenth of a step).
#include "database/car_physics_row.h"
#include "physics/gs_physics.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

struct VehicleWorld {
    std::unique_ptr<GSPhysics> service;
    std::vector<PhysicsVehicle*> cars;
    CarPhysicsRow row;

    explicit VehicleWorld(int32_t count)
    {
        physicsThreadMode = 0;
        service = std::make_unique<GSPhysics>();
        service->Init(nullptr);
        PhysicsSystem& system = *service->GetPhysicsSystem();
        const float l = 3000.0f;
        const std::vector<Vec4> vertices{{-l, 0, -l, 0}, {-l, 0, l, 0}, {l, 0, -l, 0}, {l, 0, l, 0}};
        const std::vector<MeshTriangle> triangles{{{0, 1, 2}, 0}, {{2, 1, 3}, 0}};
        BodyCreationSettings ground;
        ground.shape = Shape::CreateMesh(vertices, triangles, {nullptr});
        ground.motionType = EMotionType::Static;
        ground.objectLayer = Layers::kStatic;
        ground.userData = BodyTags::kMeshA;
        ground.friction = 1.0f;
        system.CreateAndAddBody(ground, EActivation::DontActivate);
        row.vehicleKind = "CAR";
        row.length = 4000;
        row.wheelbase = 2600;
        row.steeringRatio = 50;
        for (int32_t i = 0; i < count; ++i) {
            Matrix44 world;
            world.row[3] = Vec4{float(i % 8) * 40.0f - 140.0f, 0.7f, float(i / 8) * 40.0f - 60.0f, 1.0f};
            PhysicsVehicle* car = service->CreateVehicle(nullptr, world, &row, nullptr, nullptr, 0, 0);
            if (!car)
                continue;
            // The benchmark calls the vehicle steps itself, to time them apart.
            system.RemoveStepListener(car);
            car->SetIgnition(true, false);
            car->SetPedals(1.0f, 0.0f, 0.5f);
            cars.push_back(car);
        }
        for (int i = 0; i < 100; ++i)
            Step(nullptr, nullptr);
    }
    ~VehicleWorld()
    {
        PhysicsSystem& system = *service->GetPhysicsSystem();
        for (PhysicsVehicle* car : cars)
            system.AddStepListener(car); // released as it was set up
        service->Release();
    }

    void Step(double* vehicleSeconds, double* librarySeconds)
    {
        using Clock = std::chrono::steady_clock;
        PhysicsSystem& system = *service->GetPhysicsSystem();
        PhysicsLock lock;
        const auto t0 = Clock::now();
        for (PhysicsVehicle* car : cars)
            car->PreStep(0.01f);
        // Forces added before the library's step act in it, as they do from its pre-tick.
        for (PhysicsVehicle* car : cars)
            car->OnStep(0.01f, system);
        const auto t1 = Clock::now();
        system.Update(0.01f, 1);
        const auto t2 = Clock::now();
        for (PhysicsVehicle* car : cars)
            car->FinalStep();
        if (vehicleSeconds)
            *vehicleSeconds += std::chrono::duration<double>(t1 - t0).count();
        if (librarySeconds)
            *librarySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
};

void BM_VehicleStep(benchmark::State& state)
{
    VehicleWorld world(int32_t(state.range(0)));
    double vehicleSeconds = 0.0, librarySeconds = 0.0;
    for (auto _ : state)
        world.Step(&vehicleSeconds, &librarySeconds);
    const double vehicleSteps = double(state.iterations()) * double(world.cars.size());
    const double perSecond = vehicleSeconds > 0.0 ? vehicleSteps / vehicleSeconds : 0.0;
    state.counters["vehicle_steps_per_s"] = perSecond;
    state.counters["vehicles_per_10ms"] = perSecond * 0.01;
    state.counters["vehicles_over_library"] = librarySeconds > 0.0 ? vehicleSeconds / librarySeconds : 0.0;
    state.counters["pool_share_of_step"] = perSecond > 0.0 ? 32.0 / perSecond / 0.01 : 0.0;
    if (world.cars.size() == 32)
        BenchVerdict("32-car pool share of a 10 ms step", perSecond > 0.0 ? 32.0 / perSecond / 0.01 : 1e9,
                     BenchAim::kAtMost, 0.03);
}
BENCHMARK(BM_VehicleStep)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
