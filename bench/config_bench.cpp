// Reading the command files of the sample game folder: the whole start of the configuration
// service (registering every command, then every file at its moment), and the reading alone.
#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "world/weather/gs_weather.h"

#include <benchmark/benchmark.h>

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

void BM_ConfigServiceStart(benchmark::State& state)
{
    SampleFolder folder;
    const char* argv[] = {""};
    for (auto _ : state) {
        GSWeather weather;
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

} // namespace
