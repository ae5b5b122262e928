// The action interpreter on a tight arithmetic loop over movie variables (add, compare, If,
// Jump), in actions per second, against the same loop in plain C++ in the same run; the
// counter "ratio" says how many times slower the script runs per loop turn.
#include "flash/implementation/flash_resource.h"
#include "support/action_assembler.h"
#include "support/vmf_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr int kActionsBenchTurns = 20000;

// s = s + i, i = i + 1 while i < turns.
const char* const kActionsBenchListing =
    "Push \"i\" 0; SetVariable; Push \"s\" 0; SetVariable\n"
    "loop: Push \"s\"; Push \"s\"; GetVariable; Push \"i\"; GetVariable; Add; SetVariable\n"
    "Push \"i\"; Push \"i\"; GetVariable; Push 1; Add; SetVariable\n"
    "Push \"i\"; GetVariable; Push 20000; Less; Not; If done\n"
    "Jump loop\n"
    "done: Push \"end\" 1; SetVariable";

double ActionsBenchPlainLoop()
{
    volatile float s = 0.0f, i = 0.0f;
    for (;;) {
        s = s + i;
        i = i + 1.0f;
        if (!(i < float(kActionsBenchTurns)))
            break;
    }
    return double(s);
}

struct ActionsBenchMovie {
    std::vector<uint8_t> image;
    std::vector<uint8_t> script = testsupport::AssembleActions(kActionsBenchListing);
    FlashResource movie;

    ActionsBenchMovie()
    {
        testsupport::VmfMovie m;
        m.root.ShowFrame();
        image = m.Write();
        movie.BindMovie(image.data(), uint32_t(image.size()), "bench.vmf");
        movie.stepBudget = int64_t(1) << 40;
    }
    // Runs the loop once; returns the actions it ran.
    int64_t Run()
    {
        FlashActiveScope active(&movie);
        movie.ResetBudget();
        FlashActionList list{script.data(), uint32_t(script.size())};
        movie.root.action.ExecuteActions(list);
        return movie.stepBudget - movie.budgetLeft;
    }
};

void BM_FlashActionsLoop(benchmark::State& state)
{
    ActionsBenchMovie bench;
    int64_t actions = 0, runs = 0;
    const auto scriptBegin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        actions += bench.Run();
        ++runs;
    }
    const double scriptSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - scriptBegin).count();
    // The plain loop, timed in the same run.
    const auto begin = std::chrono::steady_clock::now();
    int plainRuns = 0;
    double sink = 0.0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(200)) {
        sink += ActionsBenchPlainLoop();
        ++plainRuns;
    }
    benchmark::DoNotOptimize(sink);
    const double plainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double plainTurnsPerSecond = double(plainRuns) * kActionsBenchTurns / plainSeconds;
    state.counters["actions_per_second"] = benchmark::Counter(double(actions), benchmark::Counter::kIsRate);
    state.counters["script_turns_per_second"] = benchmark::Counter(double(runs) * kActionsBenchTurns, benchmark::Counter::kIsRate);
    state.counters["plain_turns_per_second"] = plainTurnsPerSecond;
    state.counters["actions_per_turn"] = runs ? double(actions) / double(runs) / kActionsBenchTurns : 0.0;
    const double scriptTurnsPerSecond = scriptSeconds > 0.0 ? double(runs) * kActionsBenchTurns / scriptSeconds : 0.0;
    state.counters["ratio"] = scriptTurnsPerSecond > 0.0 ? plainTurnsPerSecond / scriptTurnsPerSecond : 0.0;
    // An interpreter of movie scripts within 40 times compiled C++ on the same loop.
    BenchVerdict("script x plain C++", scriptTurnsPerSecond > 0.0 ? plainTurnsPerSecond / scriptTurnsPerSecond : 1e9,
                 BenchAim::kAtMost, 40.0);
}
BENCHMARK(BM_FlashActionsLoop)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ActionsBenchPlainLoop());
    state.counters["turns_per_second"] = benchmark::Counter(double(state.iterations()) * kActionsBenchTurns,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
