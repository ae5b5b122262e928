// Native 3DG upgrade: a 16 MiB file made mostly of vertex streams must convert at no less than
// a quarter of memcpy's speed over the same bytes. Reports the ratio of the two speeds.
#include "render/geometry_upgrader.h"

#include "render/render_file_upgrade.h"
#include "support/render_file_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// 256 geometries of 4 primitives, each primitive with a 16 KiB vertex stream and a 256-byte
// index stream: about 16 MiB in all.
const std::vector<uint8_t>& GeometryBenchImage()
{
    // The static local runs the lambda on the first call and keeps its result, so both benchmarks
    // upgrade the same bytes and the file is written only once.
    static const std::vector<uint8_t> image = [] {
        testsupport::Native3DGSpec spec;
        for (int g = 0; g < 256; ++g) {
            testsupport::Native3DGGeometry geometry;
            geometry.hashcode = 0x1000 + uint64_t(g);
            for (int p = 0; p < 4; ++p) {
                testsupport::Native3DGPrimitive prim;
                prim.vertexCount = 1024;
                prim.indexCount = 128;
                prim.descriptors[0] = {1, 0};
                prim.descriptors[4] = {1, 9};
                // The indices are taken before the two push_backs below, so they name the slots
                // those calls fill: primitive p of geometry g gets streams 8g + 2p and 8g + 2p +
                // 1, from 0 and 1 up to 2046 and 2047. Changing the order of the pushes would swap
                // the primitive's index and vertex data.
                prim.indexStream = int(spec.streams.size());
                prim.vertexStream = int(spec.streams.size()) + 1;
                testsupport::Native3DGStream indices, vertices;
                // Two bytes for each of the 128 indices. Filling with p gives the 16-bit values 0,
                // 0x0101, 0x0202 or 0x0303, at most 771, so they stay below the 1,024 vertices.
                indices.data.assign(256, uint8_t(p));
                vertices.data.assign(16 * 1024, uint8_t(g));
                spec.streams.push_back(indices);
                spec.streams.push_back(vertices);
                geometry.primitives.push_back(prim);
            }
            spec.geometries.push_back(geometry);
        }
        return testsupport::WriteNative3DG(spec).bytes;
    }();
    return image;
}

// Mean wall time of one upgrade. Freeing the block is timed too, as the copy's delete is in the
// function below, and repeats must be above zero because the total is divided by it.
double GeometryBenchUpgradeSeconds(const std::vector<uint8_t>& image, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        size_t size = 0;
        uint8_t* block = GeometryUpgrader::Upgrade(image.data(), image.size(), &size);
        benchmark::DoNotOptimize(block);
        FreeUpgradedBlock(block);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

double GeometryBenchCopySeconds(const std::vector<uint8_t>& image, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        // A fresh block each time, as the upgrade allocates one.
        auto* copy = static_cast<uint8_t*>(::operator new(image.size()));
        std::memcpy(copy, image.data(), image.size());
        benchmark::DoNotOptimize(copy);
        // Together with the pointer handed out above, this makes the compiler assume the copied
        // bytes are read, so it cannot drop the memcpy as a dead store.
        benchmark::ClobberMemory();
        ::operator delete(copy);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

void BM_GeometryUpgrade(benchmark::State& state)
{
    const std::vector<uint8_t>& image = GeometryBenchImage();
    for (auto _ : state) {
        size_t size = 0;
        uint8_t* block = GeometryUpgrader::Upgrade(image.data(), image.size(), &size);
        if (!block)
            state.SkipWithError("upgrade failed");
        benchmark::DoNotOptimize(block);
        FreeUpgradedBlock(block);
    }
    // The throughput counts the bytes of the input file, not those of the converted block.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(BM_GeometryUpgrade)->Unit(benchmark::kMillisecond);

void BM_GeometryUpgradeAgainstMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& image = GeometryBenchImage();
    // The best of the side-by-side rounds counts.
    double ratio = 0;
    for (auto _ : state) {
        const double upgrade = GeometryBenchUpgradeSeconds(image, 5);
        const double copy = GeometryBenchCopySeconds(image, 5);
        // Both sides handle the same bytes, so the ratio of speeds is the inverse of the ratio of
        // times: a 4 ms copy against an 8 ms upgrade gives 0.5.
        ratio = std::max(ratio, copy / upgrade);
    }
    state.counters["ratio"] = ratio;
    std::printf("geometry upgrade: %.1f MiB at %.2f of memcpy's speed\n", double(image.size()) / (1 << 20), ratio);
    BenchVerdict("speed x memcpy", ratio, BenchAim::kAtLeast, 0.8);
}
BENCHMARK(BM_GeometryUpgradeAgainstMemcpy)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
