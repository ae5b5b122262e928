// .ini command files: any text through the reader and every command table, each input from
// the records' start values.
#include "config/command_file_source.h"
#include "config/gs_config.h"
#include "support/config_records.h"
#include "world/weather/gs_weather.h"

#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static const char* argv[] = {""};
    // The configuration finds no command file of its own: every input reads the same whatever
    // folder the fuzzer runs in, and none searches that folder for the system file again.
    static const bool noFiles = [] {
        CommandFileSource none;
        none.read = [](const std::string&, bool) { return std::optional<std::string>(); };
        none.exists = [](const std::string&) { return false; };
        none.mountPacks = [] {};
        SetCommandFileSource(std::move(none));
        return true;
    }();
    (void)noFiles;
    ResetConfigRecords();
    GSWeather weather;
    GSConfig config;
    config.SetArguments(argv, 1);
    config.SetLocaleSource([] { return std::string("en_US"); });
    config.Init(nullptr);
    // The first byte chooses the weather variant, the rest is the file.
    if (size > 0)
        config.SetLoadFlag(kLoadHdrWeatherSet, (data[0] & 1) != 0);
    const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    config.ParseIni(text, "fuzz.ini");
    return 0;
}
