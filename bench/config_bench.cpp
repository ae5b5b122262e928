// Reading the command files of the sample game folder: the whole start of the configuration
// service (registering every command, then every file at its moment), and the reading alone.
#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "world/weather/gs_weather.h"

#include "bench_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

const char* const kFiles[] = {
    "SystemPC.ini", "Audio.ini", "ZeruDU.ini", "Physics.ini", "DevicesPC.ini", "Replay.ini",
    "EURO/BNK/FX/HDRIConf.ini", "EURO/BNK/FX/Weather.ini", "EURO/BNK/FX/Weather_HDRI.ini",
    "EURO/BNK/FX/WeatherDesc.ini", "EURO/BNK/FX/FX.ini", "EURO/BNK/Sound/Radio/Radio.ini",
    "EURO/BNK/DataBase/Leaderboards.ini",
};

struct SampleFolder {
    testsupport::TempDir dir;
    std::string previous = platform::GetCurrentFolder();
    SampleFolder()
    {
        testsupport::WriteSampleGameFolder(dir.Path().string());
        platform::SetCurrentFolder(dir.Path().c_str());
        platform::ClearCaseInsensitivePathCache();
    }
    ~SampleFolder() { platform::SetCurrentFolder(previous.c_str()); }
};

// The whole start of the service: every command registered, then every file at its moment.
void ConfigBenchStart(const char** argv)
{
    GSConfig config;
    config.SetArguments(argv, 1);
    config.SetLocaleSource([] { return std::string("en_US"); });
    config.Init(nullptr);
    config.LoadMainConfigs();
    config.LoadFxConfigs();
    config.LoadRadio();
    config.LoadLeaderboards();
    benchmark::DoNotOptimize(config.width);
}

void BM_ConfigServiceStart(benchmark::State& state)
{
    SampleFolder folder;
    const char* argv[] = {""};
    for (auto _ : state) {
        GSWeather weather;
        ConfigBenchStart(argv);
    }
}
BENCHMARK(BM_ConfigServiceStart)->Unit(benchmark::kMicrosecond);

void BM_ReadSampleCommandFiles(benchmark::State& state)
{
    SampleFolder folder;
    const char* argv[] = {""};
    GSWeather weather;
    GSConfig config;
    config.SetArguments(argv, 1);
    config.Init(nullptr);
    for (auto _ : state)
        for (const char* file : kFiles)
            benchmark::DoNotOptimize(config.LoadIni(file));
}
BENCHMARK(BM_ReadSampleCommandFiles)->Unit(benchmark::kMicrosecond);

// Registering the commands and the rest of the start may cost at most twice the reading
// itself: the whole start at most three times the reading alone (best of 200 of each).
void BM_ConfigStartAgainstReading(benchmark::State& state)
{
    SampleFolder folder;
    const char* argv[] = {""};
    GSWeather weather;
    double ratio = 0.0;
    for (auto _ : state) {
        double start = 1e9, reading = 1e9;
        for (int run = 0; run < 200; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            ConfigBenchStart(argv);
            GSConfig reader;
            reader.SetArguments(argv, 1);
            reader.Init(nullptr);
            const auto t1 = std::chrono::steady_clock::now();
            for (const char* file : kFiles)
                benchmark::DoNotOptimize(reader.LoadIni(file));
            const auto t2 = std::chrono::steady_clock::now();
            start = std::min(start, std::chrono::duration<double>(t1 - t0).count());
            reading = std::min(reading, std::chrono::duration<double>(t2 - t1).count());
        }
        ratio = start / reading;
    }
    state.counters["ratio"] = ratio;
    BenchVerdict("service start x reading alone", ratio, BenchAim::kAtMost, 3.0);
}
BENCHMARK(BM_ConfigStartAgainstReading)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
