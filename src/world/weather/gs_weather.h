#pragma once
// The weather service: the in-game clock, the day cycles that cut the day into periods, the
// weather descriptions each period names (a normal and an HDR variant), the working state
// blended from the current and the next period, the random state with a wind gust added, and
// the listeners told of a new period, new lighting or a new day cycle. The weather commands
// of the FX files fill its lists.

#include "core/rand15.h"
#include "core/vec4.h"
#include "game_system.h"
#include "world/weather/world_listener.h"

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

// The HDR glow and star values a description links to.
struct HdrConfiguration {
    std::string name = "NoName";
    float brightThresholdGlow = 0.5f;
    float glowModulation = 3.0f;
    float brightThresholdStar = 0.5f;
    float starModulation = 3.0f;
};

constexpr int32_t kMaxNumConfig = 64;
constexpr size_t kMaxWeatherConfigs = 80;
constexpr size_t kMaxWeatherDescriptions = 160;
constexpr size_t kMaxHdrConfigs = 16;
constexpr int32_t kWeatherModeCount = 31;
constexpr float kSecondsPerDay = 86400.0f;

// A time of day; the seconds are not bounded until normalised.
struct TimeOfDay {
    float hours = 0.0f, minutes = 0.0f, seconds = 0.0f;

    float Seconds() const { return hours * 3600.0f + minutes * 60.0f + seconds; }
    // The time of a seconds value, wrapped into one day.
    static TimeOfDay Normalized(float seconds);
};

class GSWeather;

// One day cycle: per period, the description used with normal lighting and the one used with
// HDR lighting (indices into the service's descriptions, -1 unset).
struct WeatherConfiguration {
    std::string name;
    int32_t periodCount = 0;
    int32_t normal[kMaxNumConfig];
    int32_t hdr[kMaxNumConfig];

    WeatherConfiguration();
    void Clear();
    // One more period: the upper-cased description and its "HDR_" counterpart. False when
    // a description is unknown (the period is not counted) or 64 periods exist.
    bool AddPeriod(GSWeather& weather, const std::string& descriptionName, const std::string& hdrConfigName);
    bool SetPeriodDescription(GSWeather& weather, const std::string& descriptionName);
    bool SetPeriodHdrDescription(GSWeather& weather, const std::string& descriptionName,
                                 const std::string& hdrConfigName);
};

// One complete set of the values that light the world. Fields the blend scales and adds are
// listed by VisitBlended; the others come from the current description alone.
struct WeatherState {
    std::string name = "WEATHER_CFG_UNKNOWN";
    bool hdr = false;
    HdrConfiguration* hdrConfiguration = nullptr; // not owned
    std::vector<std::string> cloudNames;
    std::vector<Color4> cloudColors; // only the first one blends

    Color4 globalAmbient{1, 1, 1, 1};
    Color4 sunAmbient{0.4f, 0.4f, 0.4f, 1};
    Color4 sunDiffuse{0.8f, 0.8f, 0.8f, 1};
    Color4 sunSpecular{1, 1, 1, 1};
    float sunDirection[4] = {-0.4f, 0.0f, -1.0f, 0.0f}; // the way sunlight travels; w unused
    float windDirection[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    float windSpeed = 0.0f;
    float gustWavelength = 5.0f;
    float gustPeriod = 2.5f;
    float swayAmplitude = 5.0f;
    float gustAmplitude = 0.8f;
    float grassWindFactor = 1.5f;
    Color4 cloudsPerlinColor{1, 1, 1, 1};
    float cloudsPerlinScaleU = 2.5f;
    float cloudsPerlinScaleV = 2.5f;
    float cloudsPerlinCover = 0.5f;
    float cloudsPerlinSharpness = 0.05f;
    float cloudsPerlinOpacifier = 1.0f;
    float cloudsPerlinAlphaStart = 90000.0f;
    float cloudsPerlinAlphaLength = 20000.0f;
    float fogStart = 0.0f;
    float fogEnd = 12500.0f;
    float fogMax = 1.0f;
    Color4 fogColor{0.39f, 0.58f, 0.79f, 1};
    Color4 spareColor{1, 1, 1, 1}; // no command sets it and nothing reads it
    Color4 sunCoreColor{1, 1, 1, 1};
    Color4 sunHaloColor{1, 1, 1, 1};
    float sunCoeff = 0.2f;
    float sunCoeffHalo = 0.4f;
    float sunMarkerSize = 0.05f;
    float sunDazzleDecreaseSpeed = 0.5f;
    float sunDazzleThreshold = 0.6f;
    float oceanAmplitude = 6.0f;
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
    float carLumMin = 0.0f;
    float carLumMax = 1.0f;
    float carGlobalFactor = 100.0f;
    float carGlobalEnv = 0.7f;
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
    explicit WeatherState(const std::string& stateName, bool hdrState = false);

    // The blend: every blended field times f; plus the other's blended fields.
    void Scale(float f);
    void Accumulate(const WeatherState& other);
    // The global ambient colour from the sun colours (the working state's, after a blend).
    Color4 ComputeGlobalAmbient();
    // Sun direction and wind direction to unit length (a zero vector stays zero).
    bool Normalize();

    // Setters the commands, the GPS map look and the debug panel use.
    void SetGlobalAmbientColor(float r, float g, float b) { globalAmbient = {r, g, b, 1.0f}; }
    void SetSunAmbientColor(float r, float g, float b) { sunAmbient = {r, g, b, 1.0f}; }
    void SetSunDiffuseColor(float r, float g, float b) { sunDiffuse = {r, g, b, 1.0f}; }
    void SetSunSpecularColor(float r, float g, float b) { sunSpecular = {r, g, b, 1.0f}; }
    void SetSunDirection(float x, float y, float z);
    void SetWindDirection(const float v[4]);
    void SetWindStrength(float strength) { windSpeed = strength; }
    void SetFogMax(float value) { fogMax = value; }
    void SetHeightmapColor(float r, float g, float b) { heightmapColor = {r, g, b, 1.0f}; }
    void SetHeightmapContrast(float value) { heightmapContrast = value; }
    void SetSunCoreColor(const Color4& c);
    void SetSunHaloColor(const Color4& c);
    void SetBalance(const float v[3]);
    void AddCloudName(const std::string& cloud) { cloudNames.push_back(cloud); }
    void AddCloudColor(const Color4& c) { cloudColors.push_back(c); }
    void SetHdrConfiguration(HdrConfiguration* link) { hdrConfiguration = link; }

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
    Vec4 GetHeightmapColor() const { return {heightmapColor.r, heightmapColor.g, heightmapColor.b, heightmapContrast}; }
    float GetHeightmapContrast() const { return heightmapContrast; }
    // The eight night-lighting values as two vectors: (unlit scale, baked shadow, stars, moon)
    // and (lamps, HDR exposure, emissive, spare value).
    void GetNightLighting(Vec4 out[2]) const
    {
        out[0] = {unlitScale, bakedShadow, stars, moon};
        out[1] = {lamps, hdrExposure, emissive, spareValue};
    }
    const float* GetBalance() const { return balance; }
    float GetContrast() const { return contrast; }
    float GetDesaturation() const { return desaturation; }
    const HdrConfiguration* GetHdrConfiguration() const { return hdrConfiguration; }
    float GetCarAmbientFactor() const { return carAmbiantFactor; }
    float GetCarDiffuseFactor() const { return carDiffuseFactor; }
    float GetCarGlobalEnv() const { return carGlobalEnv; }
    float GetCarGlobalFactor() const { return carGlobalFactor; }
    float GetCarLumMax() const { return carLumMax; }
    float GetCarLumMin() const { return carLumMin; }
    float GetCarReflectionFactor() const { return carReflectionFactor; }
    float GetCarSpecularFactor() const { return carSpecularFactor; }
    float GetCarReflectionLum() const { return carReflectionLum; }
    float GetCloudsAlphaLength() const { return cloudsPerlinAlphaLength; }
    float GetCloudsAlphaStart() const { return cloudsPerlinAlphaStart; }
    Vec4 GetCloudsColor() const { return ToVec4(cloudsPerlinColor); }
    float GetCloudsCover() const { return cloudsPerlinCover; }
    float GetCloudsOpacifier() const { return cloudsPerlinOpacifier; }
    float GetCloudsScaleU() const { return cloudsPerlinScaleU; }
    float GetCloudsScaleV() const { return cloudsPerlinScaleV; }
    float GetCloudsSharpness() const { return cloudsPerlinSharpness; }
    float GetCloudsEmissive() const { return cloudsEmissive; }
    float GetSunCoeff() const { return sunCoeff; }
    float GetSunCoeffHalo() const { return sunCoeffHalo; }
    Vec4 GetSunCoreColor() const { return ToVec4(sunCoreColor); }
    Vec4 GetSunHaloColor() const { return ToVec4(sunHaloColor); }
    float GetSunMarkerSize() const { return sunMarkerSize; }
    float GetSunDazzleThreshold() const { return sunDazzleThreshold; }
    float GetSunEmissive() const { return sunEmissive; }
    Vec4 GetWindDirection() const { return {windDirection[0], windDirection[1], windDirection[2], windDirection[3]}; }
    float GetWindStrength() const { return windSpeed; }
    // The wind strength with a travelling gust at a scale k and a place p.
    float GetWindGust(float k, const Vec4& p) const;
    // The horizontal wind direction turned by the same gust.
    Vec4 GetWindSwayDirection(float k, const Vec4& p) const;
    float GetGrassWindStrength(const Vec4&) const { return windSpeed * grassWindFactor * 0.1f; }

    // Calls f(pointer, count) for every blended field, in a fixed order.
    template <class State, class F>
    static void VisitBlended(State& s, F&& f);

private:
    static Vec4 ToVec4(const Color4& c) { return {c.r, c.g, c.b, c.a}; }
    float GustSine(float k, const Vec4& p) const;
};

// The random wind gusts: a ring of random targets that the offset moves toward, farther and
// faster the stronger the wind.
struct WindGustState {
    float values[32] = {};
    uint32_t index = 0;
    float amplitude = 0.0f;
    float lastTime = 0.0f;
    float nextChangeTime = 0.0f;
    float currentOffset = 0.0f;
    Rand15 random;

    // The gust table row for a wind strength (0 to 5).
    static int32_t SelectRow(float windStrength);
    void Reset(float now);
    void Apply(WeatherState& state, float now);

private:
    float NextValue() { return float(random.Next() & 0x7FFF) * (1.0f / 32767.0f) * 2.0f - 1.0f; }
};

// What the avatars take of the weather for their light: the three light colours, the sun
// direction, a blend weight per colour, the luminance range, the luminance blend and the light
// scale. The weather's fill is still to come: until then the values are neutral.
struct AvatarLightState {
    Vec4 ambient{1, 1, 1, 1};
    Vec4 sunAmbient{1, 1, 1, 1};
    Vec4 sunDiffuse{1, 1, 1, 1};
    Vec4 sunDirection{0, -1, 0, 0};
    float weights[3] = {0.0f, 0.0f, 0.0f}; // ambient, sun ambient, sun diffuse
    float minLuminance = 0.0f;
    float maxLuminance = 1.0f;
    float luminanceBlend = 0.0f;
    float lightScale = 1.0f;
};

class GSWeather : public GameSystem {
public:
    static constexpr uint8_t kFlagClockEnabled = 1u << 0;
    static constexpr uint8_t kFlagFrozen = 1u << 1;
    static constexpr uint8_t kFlagTimeSkip = 1u << 2;
    static constexpr uint8_t kFlagDirty = 1u << 3;

    using StateHook = void (*)(WeatherState& working);
    using HdrHook = void (*)(HdrConfiguration& working);

    GSWeather();
    ~GSWeather() override;

    const char* GetName() const override { return "GSWeather"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // The clock advanced by a game time step (what Update does).
    void Advance(float delta);
    void SetConfig(const char* name);
    void SetTimeOfDay(bool notify, const TimeOfDay& time);
    void DebugSetTime(const TimeOfDay& time);
    void Refresh();
    void RefreshIfDirty()
    {
        if (IsDirty())
            Refresh();
    }
    // The avatar light state, after a pending refresh.
    const AvatarLightState& GetAvatarLightState()
    {
        RefreshIfDirty();
        return avatarLight;
    }
    AvatarLightState avatarLight;

    void AddListener(WorldListener* listener) { listeners.push_back(listener); }
    void RemoveListener(WorldListener* listener);
    // How often the listener is registered.
    size_t CountListener(const WorldListener* listener) const;

    WeatherConfiguration* FindConfig(const std::string& name);
    int32_t FindConfigIndex(const std::string& name) const;
    // Takes the record on success; false (record kept by the caller) when null or full.
    bool AddConfig(std::unique_ptr<WeatherConfiguration>& config);
    WeatherConfiguration* GetConfig(int32_t index);
    size_t GetConfigCount() const { return configurations.size(); }

    int32_t FindDescriptionIndex(const std::string& name) const;
    WeatherState* GetDescription(int32_t index);
    int32_t GetDescriptionCount() const { return int32_t(descriptions.size()); }
    // Normalises the directions, takes the record; false when null or full.
    bool AddDescription(std::unique_ptr<WeatherState>& description);

    // Null when 16 exist.
    HdrConfiguration* NewHdrConfig();
    HdrConfiguration* FindHdrConfig(const std::string& name);
    HdrConfiguration* GetHdrConfig(int32_t index);
    size_t GetHdrConfigCount() const { return hdrConfigurations.size(); }

    void SetTimeScale(float scale) { timeScale = scale; }
    float GetTimeScale() const { return timeScale; }
    void SetClockEnabled(bool on) { SetFlag(kFlagClockEnabled, on); }
    bool IsClockEnabled() const { return (flags_ & kFlagClockEnabled) != 0; }
    void SetFrozen(bool on) { SetFlag(kFlagFrozen, on); }
    bool IsFrozen() const { return (flags_ & kFlagFrozen) != 0; }
    bool IsDirty() const { return (flags_ & kFlagDirty) != 0; }
    void SetDirty() { SetFlag(kFlagDirty, true); }
    // Forgets a pending refresh (a scene leaving its weather behind).
    void ClearDirty() { SetFlag(kFlagDirty, false); }
    void SetDefaultConfigName(const std::string& name) { defaultConfigName = name; }
    void SetDefaultConfigName(const char* name)
    {
        if (name)
            defaultConfigName = name;
    }
    const std::string& GetDefaultConfigName() const { return defaultConfigName; }
    void SetModeConfigName(int32_t slot, const std::string& name);
    const std::string& GetModeConfigName(int32_t slot) const { return modeConfigNames[slot]; }
    // Stored for the game modes; the clock does not act on it.
    void RequestTimeSkip(bool on, const TimeOfDay& offset);
    bool IsTimeSkipRequested() const { return (flags_ & kFlagTimeSkip) != 0; }
    const TimeOfDay& GetTimeSkipTarget() const { return timeSkipTarget; }

    void SetStateHook(StateHook hook) { stateHook = hook; }
    void SetHdrHook(HdrHook hook) { hdrHook = hook; }
    StateHook GetStateHook() const { return stateHook; }
    HdrHook GetHdrHook() const { return hdrHook; }

    int32_t FindPeriod(const TimeOfDay& time) const;
    float ComputeBlendFactor(int32_t p, int32_t q) const;
    int32_t NextPeriod(int32_t p) const;

    // The descriptions a day period shows and fades toward (both period 0's with one period,
    // else the period's and the next one's modulo the count), from the HDR table while the
    // render service's HDR switch is set; false (both null) without a configuration or when
    // either is missing.
    bool GetPeriodDescriptions(int32_t period, const WeatherState** current, const WeatherState** next) const;
    const TimeOfDay& GetTimeOfDay() const { return timeOfDay; }
    const TimeOfDay& GetPeriodStart(int32_t i) const { return periodStart[i]; }
    int32_t GetCurrentPeriod() const { return currentPeriod; }
    float GetBlendFactor() const { return blendFactor; }
    const WeatherConfiguration* GetCurrentConfig() const { return currentConfig; }
    const WeatherConfiguration* GetDefaultConfig() const { return defaultConfig; }
    WeatherState& GetWorkingState() { return working; }
    WeatherState& GetRandomState() { return random; }
    HdrConfiguration& GetWorkingHdrConfig() { return workingHdr; }
    WindGustState& GetWindGustState() { return gusts; }
    // The light colour of objects lit without the lighting pipeline; white without the service.
    static uint32_t GetAmbientLightRGBA();
    // The light colour of the world details (0.9 x the sun ambient plus the global ambient of
    // the working state); white without the service.
    static uint32_t GetDetailLightColor();

private:
    void SetFlag(uint8_t bit, bool on) { flags_ = on ? uint8_t(flags_ | bit) : uint8_t(flags_ & ~bit); }
    void ComputePeriodTable();
    // The description a table entry names (HDR table with the render service's HDR switch).
    const WeatherState* DescriptionAt(int32_t period) const;
    const WeatherState* CurrentDescription() const;
    static bool HdrSwitchOn();
    void NotifyPeriod();
    void NotifyLighting();

    uint8_t flags_ = kFlagClockEnabled | kFlagDirty;
    float blendFactor = 0.0f;
    float timeScale = 50.0f;
    int32_t currentPeriod = 0;
    std::vector<WorldListener*> listeners;
    std::vector<WeatherConfiguration*> configurations; // [0] the built-in one
    std::vector<WeatherState*> descriptions;           // [0], [1] the built-in ones
    std::vector<std::unique_ptr<HdrConfiguration>> hdrConfigurations;
    WeatherState defaultDescription{"DEFAULT", false};
    WeatherState hdrDefaultDescription{"HDR_DEFAULT", true};
    WeatherConfiguration defaultConfiguration;
    std::string defaultConfigName = "DEFAULT";
    WeatherConfiguration* defaultConfig = nullptr;
    WeatherConfiguration* currentConfig = nullptr;
    std::string modeConfigNames[32];
    TimeOfDay timeOfDay;
    TimeOfDay timeSkipTarget;
    TimeOfDay periodStart[kMaxNumConfig];
    HdrConfiguration workingHdr;
    WeatherState working;
    WeatherState random;
    WindGustState gusts;
    StateHook stateHook = nullptr;
    HdrHook hdrHook = nullptr;
    float debugTargetT = 0.0f;
};
extern GSWeather* gpWeather;

template <class State, class F>
void WeatherState::VisitBlended(State& s, F&& f)
{
    f(&s.globalAmbient.r, 4);
    f(&s.sunAmbient.r, 4);
    f(&s.sunDiffuse.r, 4);
    f(&s.sunSpecular.r, 4);
    f(s.sunDirection, 3);
    f(s.windDirection, 4);
    f(&s.windSpeed, 1);
    f(&s.cloudsPerlinScaleU, 1);
    f(&s.cloudsPerlinScaleV, 1);
    f(&s.cloudsPerlinCover, 1);
    f(&s.cloudsPerlinSharpness, 1);
    f(&s.cloudsPerlinOpacifier, 1);
    f(&s.cloudsPerlinAlphaStart, 1);
    f(&s.cloudsPerlinAlphaLength, 1);
    f(&s.fogStart, 1);
    f(&s.fogEnd, 1);
    f(&s.fogMax, 1);
    f(&s.fogColor.r, 4);
    f(&s.spareColor.r, 4);
    f(&s.sunCoreColor.r, 4);
    f(&s.sunHaloColor.r, 4);
    f(&s.sunCoeff, 1);
    f(&s.sunCoeffHalo, 1);
    f(&s.sunMarkerSize, 1);
    f(&s.sunDazzleDecreaseSpeed, 1);
    f(&s.sunDazzleThreshold, 1);
    f(&s.oceanAmplitude, 1);
    f(&s.domeEmissive.r, 4);
    f(&s.cloudsEmissive, 1);
    f(&s.sunEmissive, 1);
    f(&s.heightmapColor.r, 4);
    f(&s.heightmapContrast, 1);
    f(&s.contrast, 1);
    f(&s.desaturation, 1);
    f(s.balance, 3);
    f(&s.carLumMin, 1);
    f(&s.carLumMax, 1);
    f(&s.carGlobalFactor, 1);
    f(&s.carGlobalEnv, 1);
    f(&s.carAmbiantFactor, 1);
    f(&s.carDiffuseFactor, 1);
    f(&s.carSpecularFactor, 1);
    f(&s.carReflectionFactor, 1);
    f(&s.carReflectionLum, 1);
    f(&s.carCloudsGroundFactor, 1);
    f(&s.unlitScale, 1);
    f(&s.bakedShadow, 1);
    f(&s.stars, 1);
    f(&s.moon, 1);
    f(&s.lamps, 1);
    f(&s.hdrExposure, 1);
    f(&s.emissive, 1);
    f(&s.spareValue, 1);
}
