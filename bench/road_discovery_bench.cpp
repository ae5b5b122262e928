// Road discovery queries on a generated network of about 2,600 roads: route search and the
// nearest-road lookups ask IsSegmentUndiscovered once per segment, and every answer deciphers
// one enciphered word. Timed over all segments of the map (half of them marked) against a
// plain bit test of the same words; reports queries per second of both and their ratio.
//   build/bench/bench/road_discovery_bench

#include "player_data/saved_road_discovery.h"

#include "bench_road_network.h"
#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

struct DiscoveryBenchWorld : BenchRoadNetwork {
    DiscoveryBenchWorld() : BenchRoadNetwork(2600, 1234567u)
    {
        plain.assign(SavedRoadDiscovery::kWordCount, 0);
        const AiRoad* roads = ai.roadMap.Roads();
        for (int32_t r = 0; r < ai.roadMap.RoadCount(); ++r) {
            for (int32_t s = 0; s < roads[r].SegmentCount(); ++s) {
                queries.push_back({roads[r].id, uint32_t(s)});
                if ((r + s) % 2 == 0) {
                    record.MarkSegment(roads[r].id, uint32_t(s));
                    const uint64_t word = uint64_t(roads[r].id) + uint32_t(s) / 64;
                    if (word < plain.size())
                        plain[word] |= uint64_t(1) << (s % 64);
                }
            }
        }
    }

    bool PlainUndiscovered(uint32_t road, uint32_t segment) const
    {
        const uint64_t word = uint64_t(road) + segment / 64;
        return word >= plain.size() || (plain[word] & (uint64_t(1) << (segment % 64))) == 0;
    }

    SavedRoadDiscovery record;
    std::vector<uint64_t> plain;
    std::vector<std::pair<uint32_t, uint32_t>> queries;
};

DiscoveryBenchWorld& DiscoveryBench()
{
    static DiscoveryBenchWorld world;
    return world;
}

// Seconds for one pass over every segment.
template <class Query>
double DiscoveryPass(const DiscoveryBenchWorld& w, Query query, int64_t& undiscovered)
{
    const auto begin = std::chrono::steady_clock::now();
    for (const auto& [road, segment] : w.queries)
        undiscovered += query(road, segment) ? 1 : 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_DiscoveryEnciphered(benchmark::State& state)
{
    DiscoveryBenchWorld& w = DiscoveryBench();
    int64_t undiscovered = 0;
    for (auto _ : state)
        DiscoveryPass(w, [&](uint32_t r, uint32_t s) { return SavedRoadDiscovery::IsSegmentUndiscovered(&w.record, r, s); },
                      undiscovered);
    benchmark::DoNotOptimize(undiscovered);
    state.counters["queries/s"] =
        benchmark::Counter(double(w.queries.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoveryEnciphered)->Unit(benchmark::kMicrosecond);

void BM_DiscoveryPlainBits(benchmark::State& state)
{
    DiscoveryBenchWorld& w = DiscoveryBench();
    int64_t undiscovered = 0;
    for (auto _ : state)
        DiscoveryPass(w, [&](uint32_t r, uint32_t s) { return w.PlainUndiscovered(r, s); }, undiscovered);
    benchmark::DoNotOptimize(undiscovered);
    state.counters["queries/s"] =
        benchmark::Counter(double(w.queries.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoveryPlainBits)->Unit(benchmark::kMicrosecond);

// The two answers agree, and the cost of the enciphered words against the plain bits, taken
// side by side: a route search of a few thousand expanded segments must stay well inside a
// frame (a query under 2 microseconds).
void BM_DiscoveryAgainstPlain(benchmark::State& state)
{
    DiscoveryBenchWorld& w = DiscoveryBench();
    for (const auto& [road, segment] : w.queries)
        if (SavedRoadDiscovery::IsSegmentUndiscovered(&w.record, road, segment) != w.PlainUndiscovered(road, segment)) {
            state.SkipWithError("the enciphered and the plain answers differ");
            return;
        }
    double perQuery = 0.0, ratio = 0.0;
    for (auto _ : state) {
        int64_t sink = 0;
        const int passes = BenchLargeRun() ? 200 : 40;
        double enciphered = 0.0, plainTime = 0.0;
        for (int p = 0; p < passes; ++p) {
            enciphered += DiscoveryPass(
                w, [&](uint32_t r, uint32_t s) { return SavedRoadDiscovery::IsSegmentUndiscovered(&w.record, r, s); },
                sink);
            plainTime += DiscoveryPass(w, [&](uint32_t r, uint32_t s) { return w.PlainUndiscovered(r, s); }, sink);
        }
        benchmark::DoNotOptimize(sink);
        perQuery = enciphered / (double(passes) * double(w.queries.size()));
        ratio = plainTime > 0.0 ? enciphered / plainTime : 0.0;
    }
    std::printf("road discovery: %zu segments, %.1f ns per enciphered query, %.1fx a plain bit test\n",
                w.queries.size(), perQuery * 1e9, ratio);
    state.counters["ns/query"] = perQuery * 1e9;
    state.counters["ratio"] = ratio;
    BenchVerdict("enciphered query (us)", perQuery * 1e6, BenchAim::kAtMost, 2.0);
}
BENCHMARK(BM_DiscoveryAgainstPlain)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
