// Stepping the physics world: N boxes dropped on a generated 513 x 513 height field, stepped
// at 0.01 s. Reports steps per second and how many times faster than real time at 100 Hz that
// is (the aim: 1000 bodies at twice real time). The world is set up as the physics service
// sets up the game's: its solver settings and the terrain's own box contact generator.
#include "physics/backend/physics_backend.h"
#include "physics/havok/havok_container.h"
#include "physics/physics_layers.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <memory>
#include <vector>

namespace {

struct DropWorld {
    KRVBPLayerInterface layers;
    KRVObjectVsBroadPhaseLayerFilter objectVsBroadPhase;
    KRVObjectLayerPairFilter pairs;
    PhysicsSystem system;

    explicit DropWorld(int32_t bodies)
    {
        PhysicsSystem::InstallAllocationHooks();
        RegisterBoxVsHeightFieldCollide();
        system.Init(65536, 0, 65536, 20480, layers, objectVsBroadPhase, pairs);
        PhysicsSettings settings;
        settings.numVelocitySteps = 24;
        settings.numPositionSteps = 4;
        settings.pointVelocitySleepThreshold = 0.1f;
        system.SetPhysicsSettings(settings);
        system.SetSimCollideBodyVsBody(SimCollideAsphalt);
        system.SetCombineFriction(CombineFriction);
        system.SetCombineRestitution(CombineRestitution);

        // Rolling hills over 512 m at 1 m spacing.
        constexpr uint32_t n = 513;
        std::vector<float> heights(size_t(n) * n);
        for (uint32_t z = 0; z < n; ++z)
            for (uint32_t x = 0; x < n; ++x)
                heights[size_t(z) * n + x] = 3.0f * std::sin(float(x) * 0.05f) * std::cos(float(z) * 0.04f);
        BodyCreationSettings field;
        field.shape = Shape::CreateHeightField(heights, n, Vec4{-256, 0, -256, 0}, Vec4{1, 1, 1, 0});
        field.motionType = EMotionType::Static;
        field.objectLayer = Layers::kStatic;
        field.userData = BodyTags::kTerrain;
        system.CreateAndAddBody(field, EActivation::DontActivate);

        const ShapeRef box = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0});
        const int32_t side = int32_t(std::ceil(std::sqrt(float(bodies))));
        for (int32_t i = 0; i < bodies; ++i) {
            BodyCreationSettings s;
            s.shape = box;
            s.position = Vec4{float(i % side) * 3.0f - float(side) * 1.5f, 6.0f + float(i % 3),
                              float(i / side) * 3.0f - float(side) * 1.5f, 0};
            s.objectLayer = Layers::kMoving;
            system.CreateAndAddBody(s, EActivation::Activate);
        }
    }
};

void BM_PhysicsStep(benchmark::State& state)
{
    DropWorld world(int32_t(state.range(0)));
    for (auto _ : state)
        world.system.Update(0.01f, 1);
    state.counters["steps_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // 100 steps make one second of game time.
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) / 100.0, benchmark::Counter::kIsRate);
}

// The target: the first six seconds of game time of 1000 dropped bodies (falling, landing,
// settling) in at most half that time. The best of two drops counts, each a world of its
// own, so that a drop another process slowed down does not.
void BM_PhysicsStepThousandBodies(benchmark::State& state)
{
    double best = 0.0;
    for (auto _ : state)
        for (int drop = 0; drop < 2; ++drop) {
            DropWorld world(1000);
            const auto start = std::chrono::steady_clock::now();
            for (int step = 0; step < 600; ++step)
                world.system.Update(0.01f, 1);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, 6.0 / seconds);
        }
    state.counters["x_real_time"] = best;
    BenchVerdict("1000 bodies x real time", best, BenchAim::kAtLeast, 8.0);
}
BENCHMARK(BM_PhysicsStepThousandBodies)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PhysicsStep)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
