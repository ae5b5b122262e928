// A benchmark's verdict: the figure it measured against the target that figure must meet.
// The benchmarks' own main (bench_main.cpp) prints every verdict after the run, the last
// line one summary, and exits non-zero when a figure misses its target or a benchmark
// failed, so that a benchmark can fail a script.
#pragma once

#include <cstdlib>

enum class BenchAim { kAtMost, kAtLeast };

// Records a figure (its name as printed, its value) and its target.
void BenchVerdict(const char* figure, double value, BenchAim aim, double target);

// Whether the value meets the target.
inline bool BenchMeets(double value, BenchAim aim, double target)
{
    return aim == BenchAim::kAtMost ? value <= target : value >= target;
}

// The larger run ("RUVANE_BENCH_LARGE=1" in the environment, as scripts/bench --large sets):
// benchmarks that shorten their default run for a busy machine run their full size.
inline bool BenchLargeRun()
{
    const char* large = std::getenv("RUVANE_BENCH_LARGE");
    return large && *large && *large != '0';
}

// The smoke run ("RUVANE_BENCH_SMOKE=1", as the test build's CTest entries set): every
// benchmark runs once, as short as it allows, and prints its figures; only a benchmark that
// fails or measures nothing fails the run, since the test build's sanitizers and a busy
// machine say nothing about the targets (scripts/bench judges them).
inline bool BenchSmokeRun()
{
    const char* smoke = std::getenv("RUVANE_BENCH_SMOKE");
    return smoke && *smoke && *smoke != '0';
}

// Side-by-side measurements on a shared machine: measure() returns one figure, made of
// the measurements it compares taken in turn; the best of `runs` counts (the lowest for
// kAtMost, the highest for kAtLeast), and the runs stop early once one meets the target.
template <class Measure>
double BenchBestOf(int runs, BenchAim aim, double target, Measure measure)
{
    double best = measure();
    if (BenchSmokeRun())
        return best;
    for (int r = 1; r < runs && !BenchMeets(best, aim, target); ++r) {
        const double value = measure();
        best = aim == BenchAim::kAtMost ? (value < best ? value : best) : (value > best ? value : best);
    }
    return best;
}
