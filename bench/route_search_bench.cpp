// Route search on a generated network of about 2,600 roads: A* (AiRouteSearchContext::FindRoute)
// against a plain Dijkstra (binary heap, no node limit) over the same EdgeCount, Neighbour and
// EdgeCost, for the same fixed-seed start and goal pairs. Reports searches per second, nodes
// expanded per search, pool exhaustion, and the two ratios. With ROUTE_BENCH_COMPARE set, the
// pairs whose costs differ are listed first (turn costs make neither search exact). With
// ROUTE_BENCH_DUMP set, three passes of A* over the pairs print each result, its node count and its
// route (junction, side, edge, cost and the node's place in the pool), to compare two builds.
//   build/bench/bench/route_search_bench

#include "player_data/saved_road_discovery.h"

#include "bench_road_network.h"
#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>
#include <vector>

namespace {

struct RouteBenchWorld : BenchRoadNetwork {
    RouteBenchWorld() : BenchRoadNetwork(2600, 1234567u)
    {
        uint32_t state = 99991u;
        auto next = [&]() {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        const int32_t roads = ai.roadMap.RoadCount();
        while (pairs.size() < 200) {
            AiRoad* a = ai.roadMap.GetRoad(1 + next() % uint32_t(roads));
            AiRoad* b = ai.roadMap.GetRoad(1 + next() % uint32_t(roads));
            // The gated roads are closed: FindRoute refuses them before searching.
            if (!SavedRoadDiscovery::IsRoadAccessible(a->id) || !SavedRoadDiscovery::IsRoadAccessible(b->id))
                continue;
            AiRoadPos s{a, 0, 0, uint8_t(next() & 1), 0.0f};
            AiRoadPos g{b, 0, 0, 1, 0.0f};
            s.piece = int32_t(next() % uint32_t(a->Segment(0)->PieceCount()));
            g.piece = int32_t(next() % uint32_t(b->Segment(0)->PieceCount()));
            s.t = float(next() % 1000) / 1000.0f;
            g.t = float(next() % 1000) / 1000.0f;
            pairs.push_back({s, g});
        }
    }

    void Prepare(const AiRoadPos& start, const AiRoadPos& goal)
    {
        AiRouteSearchContext& c = ai.routeSearch;
        c.ReleaseResult();
        c.forwardOnly = 1;
        c.allowTurnAround = 1;
        c.ignoreOneWay = 0;
        c.start.Set(start, 0);
        c.goal.Set(goal, 0);
    }

    std::vector<std::pair<AiRoadPos, AiRoadPos>> pairs;
};

RouteBenchWorld& RouteBench()
{
    static RouteBenchWorld world;
    return world;
}

struct RouteBenchResult {
    double searchesPerSecond = 0.0;
    double expandedPerSearch = 0.0;
    int64_t exhausted = 0;
    int64_t found = 0;
};
RouteBenchResult gAStar, gDijkstra;

// Dijkstra over (id, side) states with lazy deletion; returns the cost of the goal (-1 when
// unreachable). nodes must have its capacity reserved.
int32_t RouteBenchDijkstra(AiRouteSearchContext& c, int32_t junctions, std::vector<AiRouteSearchNode>& nodes,
                           std::vector<int32_t>& best, int64_t* expanded)
{
    nodes.clear();
    best.assign(size_t(junctions + 3) * 3, -1);
    auto slot = [](int32_t id, uint32_t side) { return size_t(id + 2) * 3 + std::min<uint32_t>(side, 2); };
    using Entry = std::pair<int32_t, int32_t>; // g, node index
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    AiRouteSearchNode seed;
    seed.nodeId = -1;
    seed.edgeIndex = -1;
    nodes.push_back(seed);
    best[slot(-1, 0)] = 0;
    heap.push({0, 0});
    while (!heap.empty()) {
        auto [g, index] = heap.top();
        heap.pop();
        const AiRouteSearchNode q = nodes[size_t(index)];
        if (best[slot(q.nodeId, q.arrivalSide)] != g || nodes[size_t(index)].state)
            continue;
        nodes[size_t(index)].state = 1;
        ++*expanded;
        if (q.nodeId == -2)
            return g;
        const int32_t edges = c.EdgeCount(&nodes[size_t(index)]);
        for (int32_t k = 0; k < edges; ++k) {
            const int32_t n = c.Neighbour(&nodes[size_t(index)], k);
            if (n == 0 || n < -2 || n > junctions)
                continue;
            uint32_t side = 0;
            const int32_t cost = c.EdgeCost(&nodes[size_t(index)], k, n, &side);
            if (cost < 0)
                continue;
            const int32_t ng = g + cost;
            int32_t& known = best[slot(n, side)];
            if (known >= 0 && known <= ng)
                continue;
            known = ng;
            AiRouteSearchNode x;
            x.nodeId = n;
            x.arrivalSide = side;
            x.edgeIndex = k;
            x.g = ng;
            x.parent = &nodes[size_t(index)];
            // The storage is reserved up front so that parent pointers stay valid.
            if (nodes.size() == nodes.capacity())
                return -1;
            nodes.push_back(x);
            heap.push({ng, int32_t(nodes.size() - 1)});
        }
    }
    return -1;
}

void BM_RouteFindRoute(benchmark::State& state)
{
    RouteBenchWorld& w = RouteBench();
    int64_t searches = 0, expanded = 0, exhausted = 0, found = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [start, goal] = w.pairs[i++ % w.pairs.size()];
        w.Prepare(start, goal);
        int32_t result = w.ai.routeSearch.FindRoute();
        benchmark::DoNotOptimize(result);
        expanded += w.ai.routeSearch.ExpandedCount();
        exhausted += result == 2;
        found += result == 3;
        ++searches;
    }
    state.counters["searches/s"] = benchmark::Counter(double(searches), benchmark::Counter::kIsRate);
    state.counters["expanded/search"] = double(expanded) / double(searches);
    state.counters["pool exhausted"] = double(exhausted);
    gAStar = {0.0, double(expanded) / double(searches), exhausted, found};
}
BENCHMARK(BM_RouteFindRoute)->Unit(benchmark::kMicrosecond);

void BM_RouteDijkstra(benchmark::State& state)
{
    RouteBenchWorld& w = RouteBench();
    std::vector<AiRouteSearchNode> nodes;
    nodes.reserve(1 << 16);
    std::vector<int32_t> best;
    int64_t searches = 0, expanded = 0, found = 0;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [start, goal] = w.pairs[i++ % w.pairs.size()];
        w.Prepare(start, goal);
        w.ai.routeSearch.PrepareEnds();
        int32_t cost = RouteBenchDijkstra(w.ai.routeSearch, w.ai.roadMap.JunctionCount(), nodes, best, &expanded);
        benchmark::DoNotOptimize(cost);
        found += cost >= 0;
        ++searches;
    }
    state.counters["searches/s"] = benchmark::Counter(double(searches), benchmark::Counter::kIsRate);
    state.counters["expanded/search"] = double(expanded) / double(searches);
    gDijkstra = {0.0, double(expanded) / double(searches), 0, found};
}
BENCHMARK(BM_RouteDijkstra)->Unit(benchmark::kMicrosecond);

// Searches per second of one pass over every pair, outside the benchmark loop.
double RouteBenchRate(bool astar)
{
    RouteBenchWorld& w = RouteBench();
    std::vector<AiRouteSearchNode> nodes;
    nodes.reserve(1 << 16);
    std::vector<int32_t> best;
    int64_t expanded = 0;
    // The thread's own CPU clock: a pass that another process's work put off for a while
    // would count that while as its own on the wall clock.
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double begin = now();
    for (int32_t pass = 0; pass < 3; ++pass) {
        for (const auto& [start, goal] : w.pairs) {
            w.Prepare(start, goal);
            if (astar) {
                benchmark::DoNotOptimize(w.ai.routeSearch.FindRoute());
            } else {
                w.ai.routeSearch.PrepareEnds();
                benchmark::DoNotOptimize(RouteBenchDijkstra(w.ai.routeSearch, w.ai.roadMap.JunctionCount(), nodes, best, &expanded));
            }
        }
    }
    const double seconds = now() - begin;
    return double(3 * w.pairs.size()) / seconds;
}

// After the two benchmarks: the pairs compared (with ROUTE_BENCH_COMPARE), one timed pass of
// each search, and the ratios. A* must expand fewer nodes and search faster than Dijkstra.
void BM_RouteAgainstDijkstra(benchmark::State& state)
{
    RouteBenchWorld& w = RouteBench();
    for (auto _ : state) {
        if (getenv("ROUTE_BENCH_DUMP")) {
            const AiRouteSearchNode* base = nullptr;
            for (int pass = 0; pass < 3; ++pass) {
                for (size_t i = 0; i < w.pairs.size(); ++i) {
                    w.Prepare(w.pairs[i].first, w.pairs[i].second);
                    const int32_t r = w.ai.routeSearch.FindRoute();
                    std::printf("%d %zu: %d %d:", pass, i, r, w.ai.routeSearch.ExpandedCount());
                    for (const AiRouteSearchNode* n = w.ai.routeSearch.LastPopped(); n; n = n->parent) {
                        if (!base)
                            base = n;
                        std::printf(" %d/%u/%d/%d@%td", n->nodeId, n->arrivalSide, n->edgeIndex, n->g, n - base);
                    }
                    std::printf("\n");
                }
            }
        }
        if (getenv("ROUTE_BENCH_COMPARE")) {
            std::vector<AiRouteSearchNode> nodes;
            nodes.reserve(1 << 16);
            std::vector<int32_t> best;
            for (size_t i = 0; i < w.pairs.size(); ++i) {
                const auto& [start, goal] = w.pairs[i];
                w.Prepare(start, goal);
                int32_t r = w.ai.routeSearch.FindRoute();
                int32_t g = r == 3 ? w.ai.routeSearch.LastPopped()->g : -1;
                w.Prepare(start, goal);
                w.ai.routeSearch.PrepareEnds();
                int64_t e = 0;
                int32_t d = RouteBenchDijkstra(w.ai.routeSearch, w.ai.roadMap.JunctionCount(), nodes, best, &e);
                if (g != d)
                    std::printf("pair %zu: road %u -> %u: A* %d (%d), Dijkstra %d\n", i, start.road->id, goal.road->id,
                                g, r, d);
            }
        }
        // The best of three side-by-side passes of each, on the thread's CPU clock.
        double astar = 0.0, dijkstra = 0.0;
        for (int run = 0; run < 3; ++run) {
            astar = std::max(astar, RouteBenchRate(true));
            dijkstra = std::max(dijkstra, RouteBenchRate(false));
        }
        gAStar.searchesPerSecond = astar;
        gDijkstra.searchesPerSecond = dijkstra;
    }
    std::printf("\nNetwork: %d roads, %d junctions, %zu start and goal pairs\n", w.ai.roadMap.RoadCount(),
                w.ai.roadMap.JunctionCount(), w.pairs.size());
    std::printf("A*:       %10.0f searches/s, %8.1f nodes expanded per search, %lld found, %lld out of nodes\n",
                gAStar.searchesPerSecond, gAStar.expandedPerSearch, (long long)gAStar.found, (long long)gAStar.exhausted);
    std::printf("Dijkstra: %10.0f searches/s, %8.1f nodes expanded per search, %lld found\n",
                gDijkstra.searchesPerSecond, gDijkstra.expandedPerSearch, (long long)gDijkstra.found);
    const double expanded = gDijkstra.expandedPerSearch > 0.0 ? gAStar.expandedPerSearch / gDijkstra.expandedPerSearch : 1e9;
    BenchVerdict("A* x Dijkstra nodes expanded", expanded, BenchAim::kAtMost, 1.0);
    BenchVerdict("A* x Dijkstra searches/s", gAStar.searchesPerSecond / gDijkstra.searchesPerSecond, BenchAim::kAtLeast,
                 3.0);
}
BENCHMARK(BM_RouteAgainstDijkstra)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
