#include "world/weather/gs_weather.h"

#include "core/logger.h"

#include <cctype>
#include <cmath>

GSWeather* gpWeather = nullptr;

WeatherConfig::WeatherConfig()
{
    Clear();
}

void WeatherConfig::Clear()
{
    for (int32_t i = 0; i < kMaxNumConfig; ++i)
        normal[i] = hdr[i] = -1;
    periodCount = 0;
}

bool WeatherConfig::AddPeriod(GSWeather& weather, const std::string& descriptionName, const std::string& hdrConfigName)
{
    std::string upper = descriptionName;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const bool room = periodCount < kMaxNumConfig;
    int32_t i = weather.FindStateIndex(upper);
    if (i < 0)
        i = 0;
    if (room)
        normal[periodCount] = i;
    if (WeatherState* s = weather.GetState(i))
        s->hdrConfig = -1;
    int32_t j = weather.FindStateIndex("HDR_" + upper);
    if (j < 0)
        j = 0;
    if (room)
        hdr[periodCount] = j;
    if (WeatherState* s = weather.GetState(j); s && s->hdrConfig < 0)
        s->hdrConfig = weather.FindHdrConfig(hdrConfigName.empty() ? std::string("Default") : hdrConfigName);
    if (!room)
        return false;
    ++periodCount;
    return true;
}

WeatherState::WeatherState(const std::string& stateName, bool hdrState) : name(stateName), hdr(hdrState) {}

GSWeather::GSWeather()
{
    std::unique_ptr<WeatherState> normalState = std::make_unique<WeatherState>("DEFAULT", false);
    std::unique_ptr<WeatherState> hdrState = std::make_unique<WeatherState>("HDR_DEFAULT", true);
    AddState(normalState);
    AddState(hdrState);
    std::unique_ptr<WeatherConfig> config = std::make_unique<WeatherConfig>();
    config->name = "DEFAULT";
    config->normal[0] = 0;
    config->hdr[0] = 1;
    config->periodCount = 1;
    AddConfig(config);
    ASSERT(gpWeather == nullptr);
    gpWeather = this;
}

GSWeather::~GSWeather()
{
    if (gpWeather == this)
        gpWeather = nullptr;
}

WeatherConfig* GSWeather::FindConfig(const std::string& name)
{
    const int32_t i = FindConfigIndex(name);
    return i < 0 ? nullptr : configs[size_t(i)].get();
}

int32_t GSWeather::FindConfigIndex(const std::string& name) const
{
    for (size_t i = 0; i < configs.size(); ++i)
        if (configs[i]->name == name)
            return int32_t(i);
    return -1;
}

bool GSWeather::AddConfig(std::unique_ptr<WeatherConfig>& config)
{
    if (!config || configs.size() >= kMaxWeatherConfigs)
        return false;
    configs.push_back(std::move(config));
    return true;
}

WeatherConfig* GSWeather::GetConfig(int32_t index)
{
    return index < 0 || size_t(index) >= configs.size() ? nullptr : configs[size_t(index)].get();
}

int32_t GSWeather::FindStateIndex(const std::string& name) const
{
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i]->name == name)
            return int32_t(i);
    return -1;
}

WeatherState* GSWeather::GetState(int32_t index)
{
    return index < 0 || size_t(index) >= states.size() ? nullptr : states[size_t(index)].get();
}

namespace {

void Normalise(float* v, int n)
{
    float len2 = 0.0f;
    for (int i = 0; i < n; ++i)
        len2 += v[i] * v[i];
    if (len2 > 0.0f) {
        const float len = std::sqrt(len2);
        for (int i = 0; i < n; ++i)
            v[i] /= len;
    }
}

} // namespace

bool GSWeather::AddState(std::unique_ptr<WeatherState>& state)
{
    if (!state || states.size() >= kMaxWeatherStates)
        return false;
    Normalise(state->sunDirection, 3);
    Normalise(state->windDirection, 4);
    states.push_back(std::move(state));
    return true;
}

HdrConfig* GSWeather::CreateHdrConfig()
{
    if (hdrConfigs.size() >= kMaxHdrConfigs)
        return nullptr;
    hdrConfigs.push_back(std::make_unique<HdrConfig>());
    return hdrConfigs.back().get();
}

int32_t GSWeather::FindHdrConfig(const std::string& name) const
{
    for (size_t i = 0; i < hdrConfigs.size(); ++i)
        if (hdrConfigs[i]->name == name)
            return int32_t(i);
    return -1;
}

HdrConfig* GSWeather::GetHdrConfig(int32_t index)
{
    return index < 0 || size_t(index) >= hdrConfigs.size() ? nullptr : hdrConfigs[size_t(index)].get();
}

void GSWeather::SetModeConfigName(int32_t mode, const std::string& name)
{
    if (mode >= 0 && mode < kWeatherModeCount)
        modeConfigNames[mode] = name;
}
