// Bank parse throughput: parsing a 64 MiB bank (every block checksummed, the data area
// included) against copying the same bytes and running zlib's crc32 over them.
#include "filesystem/bank.h"

#include "support/bnk_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <zlib.h>

namespace {

// Builds the bank image on the first call and hands out the same static bytes afterwards, so the
// three benchmarks measure identical input and none of them times its construction. The payload is
// 1024 entries of 65,472 bytes, 67,043,328 in all, which is 64 KiB short of 64 MiB before the
// writer adds its own blocks.
const std::vector<uint8_t>& Bank64MiB()
{
    static const std::vector<uint8_t> image = [] {
        std::vector<testsupport::BnkEntrySpec> entries(1024);
        uint32_t x = 12345;
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].path = "Level\\Sector_" + std::to_string(i) + ".bin";
            entries[i].type = int16_t(i % 7);
            entries[i].data.resize(65536 - 64);
            for (uint8_t& b : entries[i].data) {
                // One xorshift state runs on through all entries, so their contents differ yet
                // repeat from run to run. The seed must not be zero, since the shifts and xors
                // would then yield zero for ever.
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                b = uint8_t(x);
            }
        }
        testsupport::BnkOptions options;
        options.dataInFifthBlock = true;
        options.alignment = 64;
        return testsupport::WriteBnk(entries, options);
    }();
    return image;
}

void BM_BankParse(benchmark::State& state)
{
    // A private copy, so that nothing the parse does to its buffer can reach the shared image.
    std::vector<uint8_t> image = Bank64MiB();
    BankData view;
    for (auto _ : state) {
        int result = view.Parse(image.data(), uint32_t(image.size()));
        if (result != 0)
            state.SkipWithError("bank did not parse");
        benchmark::DoNotOptimize(view.header);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void BM_MemcpyAndZlibCrc32(benchmark::State& state)
{
    const std::vector<uint8_t>& image = Bank64MiB();
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        // The CRC reads the copy rather than the source, which ties it to the memcpy before it.
        uLong crc = ::crc32(0L, copy.data(), uInt(copy.size()));
        benchmark::DoNotOptimize(crc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

// The parse checksums every byte as zlib's crc32 does, without the copy: it may take at most
// as long as the copy and the CRC (the best of five of each, taken in turn).
void BM_BankParseAgainstCopyAndCrc(benchmark::State& state)
{
    std::vector<uint8_t> image = Bank64MiB();
    std::vector<uint8_t> copy(image.size());
    BankData view;
    double ratio = 0.0;
    for (auto _ : state) {
        double parse = 1e9, plain = 1e9;
        for (int run = 0; run < 5; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            if (view.Parse(image.data(), uint32_t(image.size())) != 0)
                state.SkipWithError("bank did not parse");
            benchmark::DoNotOptimize(view.header);
            // t1 closes the parse and opens the copy, so each round measures both sides under
            // nearly the same load.
            auto t1 = std::chrono::steady_clock::now();
            std::memcpy(copy.data(), image.data(), image.size());
            uLong crc = ::crc32(0L, copy.data(), uInt(copy.size()));
            benchmark::DoNotOptimize(crc);
            benchmark::ClobberMemory();
            auto t2 = std::chrono::steady_clock::now();
            parse = std::min(parse, std::chrono::duration<double>(t1 - t0).count());
            plain = std::min(plain, std::chrono::duration<double>(t2 - t1).count());
        }
        // Compares the two minima, which need not come from the same round: 20 ms against 40 ms
        // gives 0.5 and meets the 0.67 bound below, 30 ms against 40 ms gives 0.75 and misses it.
        ratio = parse / plain;
    }
    state.counters["ratio"] = ratio;
    BenchVerdict("parse x copy and crc32", ratio, BenchAim::kAtMost, 0.67);
}

} // namespace

BENCHMARK(BM_BankParseAgainstCopyAndCrc)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BankParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAndZlibCrc32)->Unit(benchmark::kMillisecond);
