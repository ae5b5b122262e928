// Bank parse throughput: parsing a 64 MiB bank (every block checksummed, the data area
// included) against copying the same bytes and running zlib's crc32 over them.
#include "filesystem/bank.h"

#include "support/bnk_writer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <zlib.h>

namespace {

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
        uLong crc = ::crc32(0L, copy.data(), uInt(copy.size()));
        benchmark::DoNotOptimize(crc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

} // namespace

BENCHMARK(BM_BankParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyAndZlibCrc32)->Unit(benchmark::kMillisecond);
