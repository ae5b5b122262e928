// One simulation step of 16 emitters of 2048 live particles each (a group with one
// acceleration node and one drag node), against a plain loop that updates the same system
// over the same arrays, the two in turn in the same run: each particle's age against its
// lifetime, its force from the acceleration and its drag, its move and its new velocity,
// read from and written to the particle records, velocities and positions the step uses.
// Reports particles per second of the fastest step of each and their ratio. The earlier
// baseline, which only moved the positions by the velocities (no force, no age, and no read
// of the 64-byte particle records, more than half of the 112 bytes a particle's step must
// touch), stays as "x_position_only".
//   build/bench/bench/particle_step_bench

#include "core/rand15.h"
#include "render/particles/prt_view.h"
#include "support/prt_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kParticleBenchEmitters = 16;
constexpr int32_t kParticleBenchCount = 2048;

struct ParticleBenchImage {
    testsupport::PrtLayout layout;
    std::vector<uint8_t> bytes;
    PrtView view;
};

std::vector<std::unique_ptr<ParticleBenchImage>> MakeParticleBenchImages()
{
    testsupport::PrtSpec spec = testsupport::SimplePrtSpec(kParticleBenchCount, 0, 1.0e6f, 0x42);
    // A spread of directions and speeds; a full group does not recycle.
    spec.emitters[0].U8(prt::kENoRecycle, 1).U8(prt::kEShape, 2).U8(prt::kEShapeFlags, 0x01);
    spec.emitters[0].U8(prt::kESpeedDistribution, 1).F32(prt::kESpeed, 3.0f).F32(prt::kESpeed + 4, 1.0f);
    spec.emitters[0].F32(prt::kEMassBase, 1.0f).F32(prt::kEDragBase, 0.1f);
    testsupport::PrtForceSpec gravity{testsupport::DefaultPrtForce(prt::kForceAcceleration), {}};
    gravity.node.Vec(prt::kFAcceleration, 0, -9.8f, 0).U8(prt::kFWorldSpace, 1);
    testsupport::PrtForceSpec drag{testsupport::DefaultPrtForce(prt::kForceDrag), {}};
    drag.node.F32(prt::kFDrag, 0.2f).U8(prt::kFWorldSpace, 1);
    spec.forces = {gravity, drag};
    spec.groups[0].forces = {0, 1};
    std::vector<std::unique_ptr<ParticleBenchImage>> images;
    ParticleRandom().Seed(11);
    for (int i = 0; i < kParticleBenchEmitters; ++i) {
        auto image = std::make_unique<ParticleBenchImage>();
        image->bytes = testsupport::WritePrt(spec, &image->layout);
        image->view.Open(image->bytes.data(), uint32_t(image->bytes.size()));
        image->view.Reset(uint32_t(i + 1));
        image->view.Simulate(0.016f); // every slot is born
        images.push_back(std::move(image));
    }
    return images;
}

// Only the position integration, over the same position and velocity arrays.
void ParticleBenchPlainStep(ParticleBenchImage& image, float dt)
{
    float* positions = reinterpret_cast<float*>(image.bytes.data() + image.layout.positions);
    const float* velocities = reinterpret_cast<const float*>(image.bytes.data() + image.layout.velocities);
    for (int32_t i = 0; i < kParticleBenchCount; ++i) {
        positions[4 * i + 0] += dt * velocities[8 * i + 4];
        positions[4 * i + 1] += dt * velocities[8 * i + 5];
        positions[4 * i + 2] += dt * velocities[8 * i + 6];
    }
}

// The group's update in plain C++: the ageing, the acceleration and drag forces (the drag
// coefficient of the node plus the particle's own), the move by the velocity and the new
// velocity by the force, each particle's record, velocity and position as the step keeps them.
void ParticleBenchPlainSystemStep(ParticleBenchImage& image, float dt)
{
    uint8_t* records = image.bytes.data() + image.layout.particles;
    float* positions = reinterpret_cast<float*>(image.bytes.data() + image.layout.positions);
    float* velocities = reinterpret_cast<float*>(image.bytes.data() + image.layout.velocities);
    const float gravity = -9.8f, nodeDrag = 0.2f;
    for (int32_t i = 0; i < kParticleBenchCount; ++i, records += prt::kParticleSize) {
        float age, lifetime, inverseMass, drag, timeScale;
        std::memcpy(&age, records + prt::kPAge, 4);
        std::memcpy(&lifetime, records + prt::kPLifetime, 4);
        age += dt;
        std::memcpy(records + prt::kPAge, &age, 4);
        if (!(age <= lifetime))
            continue;
        std::memcpy(&inverseMass, records + prt::kPInverseMass, 4);
        std::memcpy(&drag, records + prt::kPDrag, 4);
        std::memcpy(&timeScale, records + prt::kPTimeScale, 4);
        float* v = velocities + 8 * i;
        float* x = positions + 4 * i;
        const float k = -(nodeDrag + drag);
        const float fx = k * v[4], fy = gravity + k * v[5], fz = k * v[6];
        v[0] = fx, v[1] = fy, v[2] = fz;
        const float move = dt * timeScale, push = dt * inverseMass;
        x[0] += move * v[4], x[1] += move * v[5], x[2] += move * v[6];
        v[4] += push * fx, v[5] += push * fy, v[6] += push * fz;
    }
}

void BM_ParticleStep(benchmark::State& state)
{
    std::vector<std::unique_ptr<ParticleBenchImage>> images = MakeParticleBenchImages();
    int32_t live = 0;
    for (const auto& image : images)
        live += image->view.I32(image->layout.groups + prt::kGLive);
    using Clock = std::chrono::steady_clock;
    // Each side starts from the same cache: a read of other memory, twice the size of a
    // core's second-level cache, leaves it clean and holding neither side's data (without
    // it the plain loop began by writing back the lines the step had left dirty).
    std::vector<uint8_t> other(2u << 20, 1);
    const auto evict = [&other] {
        uint32_t sum = 0;
        for (size_t k = 0; k < other.size(); k += 64)
            sum += other[k];
        benchmark::DoNotOptimize(sum);
    };
    // The two sides in turn each iteration; the fastest step of each side counts (both do the
    // same work every time), so that an iteration another process preempts on one side does not.
    double simulated = 1e9, plain = 1e9, positionOnly = 1e9;
    for (auto _ : state) {
        evict();
        const Clock::time_point a = Clock::now();
        for (const auto& image : images)
            image->view.Simulate(0.016f);
        const Clock::time_point b = Clock::now();
        evict();
        const Clock::time_point c = Clock::now();
        for (const auto& image : images)
            ParticleBenchPlainSystemStep(*image, 0.016f);
        const Clock::time_point d = Clock::now();
        evict();
        const Clock::time_point e = Clock::now();
        for (const auto& image : images)
            ParticleBenchPlainStep(*image, 0.016f);
        const Clock::time_point f = Clock::now();
        simulated = std::min(simulated, std::chrono::duration<double>(b - a).count());
        plain = std::min(plain, std::chrono::duration<double>(d - c).count());
        positionOnly = std::min(positionOnly, std::chrono::duration<double>(f - e).count());
        benchmark::DoNotOptimize(images[0]->bytes.data());
    }
    const double particles = double(live);
    state.counters["live particles"] = double(live);
    state.counters["simulated particles/s"] = particles / simulated;
    state.counters["plain particles/s"] = particles / plain;
    state.counters["ratio"] = simulated / plain;
    state.counters["x_position_only"] = simulated / positionOnly;
    // The step with its acceleration and drag nodes within 2.5 times the plain integration.
    BenchVerdict("step x plain integration", simulated / plain, BenchAim::kAtMost, 2.5);
}

} // namespace

BENCHMARK(BM_ParticleStep)->Unit(benchmark::kMicrosecond);
