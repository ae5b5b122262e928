// The action interpreter on a tight arithmetic loop over movie variables (add, compare, If,
// Jump), in actions per second, against the same loop in plain C++ in the same run; the
// counter "ratio" says how many times slower the script runs per loop turn.
#include "flash/implementation/flash_resource.h"
#include "support/action_assembler.h"
#include "support/vmf_writer.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    for (auto _ : state) {
        actions += bench.Run();
        ++runs;
    }
    state.counters["actions_per_second"] = benchmark::Counter(double(actions), benchmark::Counter::kIsRate);
    state.counters["script_turns_per_second"] = benchmark::Counter(double(runs) * kActionsBenchTurns, benchmark::Counter::kIsRate);
    state.counters["actions_per_turn"] = runs ? double(actions) / double(runs) / kActionsBenchTurns : 0.0;
    // The ratio: the script and the plain loop side by side in rounds of some 50 ms each,
    // taken in turn. A round that a busy machine slows (another process on the core) can
    // double one side, so each measurement takes the faster of each side's rounds, and the
    // best of up to five measurements counts.
    constexpr double kScriptTarget = 10.0;
    double sink = 0.0;
    double plainTurnsPerSecond = 0.0;
    const auto measure = [&] {
        using Clock = std::chrono::steady_clock;
        double script = 1e9, plain = 1e9; // seconds a turn
        for (int round = 0; round < 4; ++round) {
            const auto t0 = Clock::now();
            int scriptRuns = 0;
            while (Clock::now() - t0 < std::chrono::milliseconds(50)) {
                bench.Run();
                ++scriptRuns;
            }
            const auto t1 = Clock::now();
            int plainRuns = 0;
            while (Clock::now() - t1 < std::chrono::milliseconds(50)) {
                sink += ActionsBenchPlainLoop();
                ++plainRuns;
            }
            const auto t2 = Clock::now();
            script = std::min(script, std::chrono::duration<double>(t1 - t0).count() / (double(scriptRuns) * kActionsBenchTurns));
            plain = std::min(plain, std::chrono::duration<double>(t2 - t1).count() / (double(plainRuns) * kActionsBenchTurns));
        }
        plainTurnsPerSecond = 1.0 / plain;
        return script / plain;
    };
    const double ratio = BenchBestOf(5, BenchAim::kAtMost, kScriptTarget, measure);
    benchmark::DoNotOptimize(sink);
    state.counters["plain_turns_per_second"] = plainTurnsPerSecond;
    state.counters["ratio"] = ratio;
    // An interpreter of movie scripts within 10 times compiled C++ on the same loop.
    BenchVerdict("script x plain C++", ratio, BenchAim::kAtMost, kScriptTarget);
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
