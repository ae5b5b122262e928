#pragma once
// The weather service's store: named weather configurations (cycles of day periods), weather
// descriptions, HDR glow configurations, the per-mode configuration names, the default
// configuration, the time scale and the clock switch. The weather commands fill it.

#include "core/vec4.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Color4 {
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
};

// The fog a weather state gives a render scene: its mode (3, fog on), colour, start, end and
// the largest amount of fog.
struct WeatherFog {
    uint32_t mode = 3;
    float colour[3] = {};
    float start = 0.0f;
    float end = 0.0f;
    float maximum = 1.0f;
};

struct HdrConfig {
    std::string name = "NoName";
    float brightThresholdGlow = 0.5f;
    float glowModulation = 3.0f;
    float brightThresholdStar = 0.5f;
    float starModulation = 3.0f;
};

constexpr int32_t kMaxNumConfig = 64;
constexpr size_t kMaxWeatherConfigs = 80;
constexpr size_t kMaxWeatherStates = 160;
constexpr size_t kMaxHdrConfigs = 16;
constexpr int32_t kWeatherModeCount = 31;

class GSWeather;

struct WeatherConfig {
    std::string name;
    int32_t periodCount = 0;
    int32_t normal[kMaxNumConfig];
    int32_t hdr[kMaxNumConfig];

    WeatherConfig();
    void Clear();
    // One day period: the upper-cased description and its "HDR_" counterpart.
    bool AddPeriod(GSWeather& weather, const std::string& descriptionName, const std::string& hdrConfigName);
};

struct WeatherState {
    std::string name = "WEATHER_CFG_UNKNOWN";
    bool hdr = false;
    int32_t hdrConfig = -1; // index into the HDR configurations, -1: none
    std::vector<std::string> cloudNames;
    std::vector<Color4> cloudColors;

    Color4 globalAmbient{1, 1, 1, 1};
    Color4 sunAmbient{0.4f, 0.4f, 0.4f, 1};
    Color4 sunDiffuse{0.8f, 0.8f, 0.8f, 1};
    Color4 sunSpecular{1, 1, 1, 1};
    float sunDirection[4] = {-0.4f, 0.0f, -1.0f, 0.0f};
    float oceanAmplitude = 6.0f;
    float windSpeed = 0.0f;
    float windDirection[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    float cloudsPerlinCover = 0.5f;
    float cloudsPerlinSharpness = 0.05f;
    float cloudsPerlinOpacifier = 1.0f;
    Color4 cloudsPerlinColor{1, 1, 1, 1};
    float cloudsPerlinScaleU = 2.5f;
    float cloudsPerlinScaleV = 2.5f;
    float cloudsPerlinAlphaStart = 90000.0f;
    float cloudsPerlinAlphaLength = 20000.0f;
    float fogStart = 0.0f;
    float fogEnd = 12500.0f;
    float fogMax = 1.0f;
    Color4 fogColor{0.39f, 0.58f, 0.79f, 1};
    float sunMarkerSize = 0.05f;
    Color4 sunCoreColor{1, 1, 1, 1};
    Color4 sunHaloColor{1, 1, 1, 1};
    float sunCoeff = 0.2f;
    float sunCoeffHalo = 0.4f;
    float sunDazzleThreshold = 0.6f;
    float sunDazzleDecreaseSpeed = 0.5f;
    std::string domeName = "dome";
    Color4 domeEmissive{1, 1, 1, 1};
    float cloudsEmissive = 1.0f;
    float sunEmissive = 1.0f;
    std::string filterName;
    std::string sunName;
    std::string sunHaloName;
    Color4 heightmapColor{1, 1, 1, 1};
    float heightmapContrast = 1.0f;
    float contrast = 1.0f;
    float desaturation = 1.0f;
    float balance[3] = {};
    float carGlobalFactor = 100.0f;
    float carGlobalEnv = 0.7f;
    float carLumMin = 0.0f;
    float carLumMax = 1.0f;
    float carAmbiantFactor = 0.5f;
    float carDiffuseFactor = 1.0f;
    float carSpecularFactor = 0.7f;
    float carReflectionFactor = 0.0f;
    float carReflectionLum = 1.2f;
    float carCloudsGroundFactor = 0.2f;
    float unlitScale = 1.0f;
    float bakedShadow = 1.0f;
    float stars = 0.0f;
    float moon = 0.0f;
    float lamps = 0.0f;
    float hdrExposure = 0.0f;
    float emissive = 0.0f;
    float spareValue = 0.0f; // no command sets it; it blends with the other night values

    WeatherState() = default;
    WeatherState(const std::string& stateName, bool hdrState);

    // What the lighting of the render service and the other renderers read.
    Vec4 GetGlobalAmbientColor() const { return ToVec4(globalAmbient); }
    Vec4 GetSunAmbientColor() const { return ToVec4(sunAmbient); }
    Vec4 GetSunDiffuseColor() const { return ToVec4(sunDiffuse); }
    Vec4 GetSunSpecularColor() const { return ToVec4(sunSpecular); }
    // The direction sunlight travels in (y negative while the sun is up); w 0.
    Vec4 GetSunDirection() const { return {sunDirection[0], sunDirection[1], sunDirection[2], 0.0f}; }
    // A light record's colours and vector, in order: diffuse, ambient, specular, direction.
    void GetSunLight(Vec4 out[4]) const
    {
        out[0] = GetSunDiffuseColor();
        out[1] = GetSunAmbientColor();
        out[2] = GetSunSpecularColor();
        out[3] = GetSunDirection();
    }
    void GetFog(WeatherFog& out) const
    {
        out.mode = 3;
        out.colour[0] = fogColor.r;
        out.colour[1] = fogColor.g;
        out.colour[2] = fogColor.b;
        out.start = fogStart;
        out.end = fogEnd;
        out.maximum = fogMax;
    }
    // Red, green and blue of the heightmap colour, and the heightmap contrast.
    Vec4 GetHeightmapColor() const
    {
        return {heightmapColor.r, heightmapColor.g, heightmapColor.b, heightmapContrast};
    }
    float GetHeightmapContrast() const { return heightmapContrast; }
    // The eight night-lighting values as two vectors: (unlit scale, baked shadow, stars, moon)
    // and (lamps, HDR exposure, emissive, spare value).
    void GetNightLighting(Vec4 out[2]) const
    {
        out[0] = {unlitScale, bakedShadow, stars, moon};
        out[1] = {lamps, hdrExposure, emissive, spareValue};
    }
    Vec4 GetWindDirection() const { return {windDirection[0], windDirection[1], windDirection[2], windDirection[3]}; }
    float GetWindStrength() const { return windSpeed; }

private:
    static Vec4 ToVec4(const Color4& c) { return {c.r, c.g, c.b, c.a}; }
};

class GSWeather {
public:
    GSWeather();
    ~GSWeather();
    GSWeather(const GSWeather&) = delete;
    GSWeather& operator=(const GSWeather&) = delete;

    WeatherConfig* FindConfig(const std::string& name);
    int32_t FindConfigIndex(const std::string& name) const;
    // False (and nothing added) when full.
    bool AddConfig(std::unique_ptr<WeatherConfig>& config);
    WeatherConfig* GetConfig(int32_t index);
    size_t GetConfigCount() const { return configs.size(); }

    int32_t FindStateIndex(const std::string& name) const;
    WeatherState* GetState(int32_t index);
    int32_t GetStateCount() const { return int32_t(states.size()); }
    // Normalises the sun and wind directions, appends; false when full.
    bool AddState(std::unique_ptr<WeatherState>& state);

    // Null when 16 exist.
    HdrConfig* CreateHdrConfig();
    int32_t FindHdrConfig(const std::string& name) const;
    HdrConfig* GetHdrConfig(int32_t index);
    size_t GetHdrConfigCount() const { return hdrConfigs.size(); }

    void SetEnabled(bool on) { enabled = on; }
    bool IsEnabled() const { return enabled; }
    void SetDefaultConfigName(const std::string& name) { defaultConfigName = name; }
    const std::string& GetDefaultConfigName() const { return defaultConfigName; }
    void SetModeConfigName(int32_t mode, const std::string& name);
    const std::string& GetModeConfigName(int32_t mode) const { return modeConfigNames[mode]; }
    void SetTimeScale(float scale) { timeScale = scale; }
    float GetTimeScale() const { return timeScale; }

private:
    std::vector<std::unique_ptr<WeatherConfig>> configs;
    std::vector<std::unique_ptr<WeatherState>> states;
    std::vector<std::unique_ptr<HdrConfig>> hdrConfigs;
    std::string defaultConfigName = "DEFAULT";
    std::string modeConfigNames[kWeatherModeCount];
    float timeScale = 50.0f;
    bool enabled = true;
};
extern GSWeather* gpWeather;
