// The main of every benchmark: Google Benchmark's run, then the verdicts of bench_target.h.
#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct BenchRecordedVerdict {
    std::string figure;
    double value;
    BenchAim aim;
    double target;
};

std::vector<BenchRecordedVerdict>& BenchVerdicts()
{
    static std::vector<BenchRecordedVerdict> verdicts;
    return verdicts;
}

// The console report, noting the benchmarks that stopped with an error.
class BenchErrorReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the logs of scripts/bench stay plain text.
    BenchErrorReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.error_occurred)
                errors.push_back(run.benchmark_name() + ": " + run.error_message);
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<std::string> errors;
};

std::string BenchFormat(double value)
{
    char text[64];
    const double magnitude = value < 0 ? -value : value;
    std::snprintf(text, sizeof text, magnitude != 0.0 && magnitude < 0.01 ? "%.3g" : "%.2f", value);
    return text;
}

} // namespace

// Google Benchmark calls a benchmark more than once while it settles the iteration count:
// the figure of the last call, the one reported, stands.
void BenchVerdict(const char* figure, double value, BenchAim aim, double target)
{
    for (BenchRecordedVerdict& v : BenchVerdicts())
        if (v.figure == figure) {
            v = {figure, value, aim, target};
            return;
        }
    BenchVerdicts().push_back({figure, value, aim, target});
}

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    // A smoke run asks for the least time a measurement may take (a benchmark that sets its
    // own iterations or time keeps them).
    std::vector<char*> arguments(argv, argv + argc);
    char shortest[] = "--benchmark_min_time=0.01";
    const bool smoke = BenchSmokeRun();
    if (smoke)
        arguments.insert(arguments.begin() + 1, shortest);
    argc = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    BenchErrorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Every figure, then one line: the program, its figures and targets, pass or miss.
    bool missed = !reporter.errors.empty() || BenchVerdicts().empty();
    std::string summary;
    std::printf("\n");
    for (const std::string& error : reporter.errors)
        std::printf("error: %s\n", error.c_str());
    for (const BenchRecordedVerdict& v : BenchVerdicts()) {
        const bool meets = BenchMeets(v.value, v.aim, v.target);
        missed = missed || (!meets && !smoke);
        const std::string text = v.figure + " " + BenchFormat(v.value) +
                                 (v.aim == BenchAim::kAtMost ? " (target at most " : " (target at least ") +
                                 BenchFormat(v.target) + ")";
        std::printf("%s: %s\n", meets ? "pass" : "MISS", text.c_str());
        summary += (summary.empty() ? "" : ", ") + text;
    }
    if (BenchVerdicts().empty())
        summary = "no figure measured";
    else if (!reporter.errors.empty())
        summary += ", " + std::to_string(reporter.errors.size()) + " benchmark(s) failed";
    std::printf("%s: %s: %s\n", name.c_str(), summary.c_str(), missed ? "miss" : smoke ? "ran (smoke run, not judged)" : "pass");
    std::fflush(stdout);
    return missed ? 1 : 0;
}
