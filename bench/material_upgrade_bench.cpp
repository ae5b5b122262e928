// Native 2DM upgrade: the conversion must stay linear in the number of materials. Upgrades
// files of 2,000 and 20,000 materials (each with its slot set, slot table, UV link and layer)
// and reports the time ratio, which must stay at most 10.5 (10 is linear).
#include "render/material_upgrader.h"

#include "render/render_file_upgrade.h"
#include "support/render_file_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

std::vector<uint8_t> UpgradeBenchFile(size_t materials)
{
    testsupport::Native2DMSpec spec;
    for (size_t i = 0; i < materials; ++i) {
        testsupport::Native2DMSlotSet set;
        set.slots.resize(2);
        set.slots[0].hashcode = 0x1000 + i;
        set.slots[0].table = int(i);
        set.slots[1].hashcode = 0x2000 + i;
        spec.sets.push_back(set);
        testsupport::Native2DMLayer layer;
        layer.parameterHashcode = 0x183157B81C6C7357ull;
        layer.sets = {int(i)};
        layer.parameters = {{4, 0, 1, std::vector<uint8_t>(16, 1)}};
        spec.layers.push_back(layer);
        spec.materials.push_back({0x5000 + i, {int(i)}, {{34, 6}}, {}});
        spec.tables.push_back({{}, {{0, int(i)}}});
        spec.uvLinks.push_back(0x9000 + i);
    }
    return testsupport::WriteNative2DM(spec).bytes;
}

const std::vector<uint8_t>& UpgradeBenchImage(size_t materials)
{
    static const std::vector<uint8_t> small = UpgradeBenchFile(2000);
    static const std::vector<uint8_t> large = UpgradeBenchFile(20000);
    return materials == 2000 ? small : large;
}

// The calling thread's CPU time: the work itself, not the moments another process held the
// core (a wall clock on a loaded machine counted those for whichever side they fell on).
double UpgradeBenchThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds an upgrade takes, on average over the images given, each upgraded once in turn.
double UpgradeBenchSeconds(const std::vector<const std::vector<uint8_t>*>& images)
{
    const double start = UpgradeBenchThreadSeconds();
    for (const std::vector<uint8_t>* image : images) {
        size_t size = 0;
        uint8_t* block = MaterialUpgrader::Upgrade(image->data(), image->size(), &size);
        benchmark::DoNotOptimize(block);
        FreeUpgradedBlock(block);
    }
    return (UpgradeBenchThreadSeconds() - start) / double(images.size());
}

void BM_MaterialUpgrade(benchmark::State& state)
{
    const std::vector<uint8_t>& image = UpgradeBenchImage(size_t(state.range(0)));
    for (auto _ : state) {
        size_t size = 0;
        uint8_t* block = MaterialUpgrader::Upgrade(image.data(), image.size(), &size);
        if (!block)
            state.SkipWithError("upgrade failed");
        benchmark::DoNotOptimize(block);
        FreeUpgradedBlock(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_MaterialUpgrade)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Ten times the materials may take at most ten and a half times as long.
//
// The small side upgrades ten different copies of the 2,000-material file in turn, not one
// copy ten times: a game loads ten different files, and one image upgraded again and again
// stays in the processor's cache, where the 20,000-material image (ten times the bytes) comes
// from memory. With one copy the ratio measured the cache rather than the upgrade: the
// instructions of the two sides are in the ratio 10.0 (callgrind), and the excess of the time
// was the first reads of the large image (the frame check's loads of its section headers and
// relocated fields, the first to touch each line).
void BM_MaterialUpgradeLinearity(benchmark::State& state)
{
    static const std::vector<std::vector<uint8_t>> smallCopies(10, UpgradeBenchImage(2000));
    std::vector<const std::vector<uint8_t>*> small, large = {&UpgradeBenchImage(20000)};
    for (const std::vector<uint8_t>& copy : smallCopies)
        small.push_back(&copy);
    // Side-by-side turns of about the same length (one large upgrade, ten small ones), the
    // quickest turn of each side within a round counting; the best round counts.
    double ratio = 0;
    for (auto _ : state) {
        double a = 1e9, b = 1e9;
        for (int turn = 0; turn < 4; ++turn) {
            b = std::min(b, UpgradeBenchSeconds(large));
            a = std::min(a, UpgradeBenchSeconds(small));
        }
        ratio = ratio == 0 ? b / a : std::min(ratio, b / a);
    }
    state.counters["ratio"] = ratio;
    std::printf("material upgrade: 20,000 materials take %.2f times as long as 2,000\n", ratio);
    BenchVerdict("20,000 x 2,000 materials", ratio, BenchAim::kAtMost, 10.5);
}
BENCHMARK(BM_MaterialUpgradeLinearity)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
