/*
 * Runs the day clock and blends the weather of the current day period into that of the next. A
 * WeatherConfiguration lists descriptions by index, one normal and one HDR per period. Advance
 * moves the clock, finds the period and blend factor, and marks the state dirty; Refresh then
 * mixes two descriptions into the working state and derives a copy with wind gusts. Listeners are
 * told about periods and lighting after that refresh. Since Refresh does nothing while the state
 * is not dirty, code that changes its inputs must call SetDirty first.
 */
#include "world/weather/gs_weather.h"

#include "core/logger.h"
#include "world/weather/weather_render_answers.h"
#include "gs_timer.h"
#include "render/gs_render.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

// Set by the constructor and cleared by the destructor of the one service; the static light colour
// getters read it.
GSWeather* gpWeather = nullptr;

namespace {

// The end of the last period: 23:59:59.999, which rounds to 86400 in single precision.
float WeatherDayEnd()
{
    return TimeOfDay{23.0f, 59.0f, 59.999f}.Seconds();
}

float WeatherNow()
{
    // Without a timer the time stays 0, so gusts keep a fixed phase.
    return gpTimer ? gpTimer->GetGameTime() : 0.0f;
}

// A zero vector is left as it is rather than divided by its length.
void WeatherNormalise(float* v, int n)
{
    float length2 = 0.0f;
    for (int i = 0; i < n; ++i)
        length2 += v[i] * v[i];
    if (length2 > 0.0f) {
        const float length = std::sqrt(length2);
        for (int i = 0; i < n; ++i)
            v[i] /= length;
    }
}

std::string WeatherUpper(const std::string& text)
{
    std::string upper = text;
    // The cast matters: toupper is undefined for negative char values, which bytes above 127 have
    // where char is signed.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// One step of the gust table: from which wind strength it applies, how far the wind may be pushed,
// and how long one gust target lasts on the game timer.
struct WeatherGustRow {
    float threshold, amplitude, duration;
};
// Thresholds must stay in ascending order, because SelectRow scans from the end and takes the
// first that fits.
constexpr WeatherGustRow kWeatherGustRows[6] = {{1.0f, 1.0f, 2.5f},   {5.0f, 3.0f, 1.5f},  {11.0f, 6.0f, 1.0f},
                                                {19.0f, 10.0f, 0.75f}, {28.0f, 14.0f, 0.5f}, {38.0f, 19.0f, 0.5f}};

constexpr float kWeatherTwoPi = 6.2831855f;

Color4 WeatherClamped(const Color4& c)
{
    return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f),
            std::clamp(c.a, 0.0f, 1.0f)};
}

} // namespace

// Wraps any number of seconds into one day. 90061 becomes 01:01:01.
TimeOfDay TimeOfDay::Normalized(float x)
{
    // fmod keeps the sign of its input, so negative times need a day added: -3600 becomes 82800,
    // which is 23:00:00.
    float r = std::fmod(x, kSecondsPerDay);
    if (r < 0.0f)
        r += kSecondsPerDay;
    TimeOfDay t;
    // Hours and minutes become whole numbers, while the seconds keep the fraction.
    t.hours = std::floor(r / 3600.0f);
    t.minutes = std::floor((r - 3600.0f * t.hours) / 60.0f);
    t.seconds = r - 3600.0f * t.hours - 60.0f * t.minutes;
    return t;
}

// ---------------------------------------------------------------------------------------------
// Day cycles

WeatherConfiguration::WeatherConfiguration()
{
    Clear();
}

// An index of -1 means no description; DescriptionAt answers null for it. The name is kept.
void WeatherConfiguration::Clear()
{
    for (int32_t i = 0; i < kMaxNumConfig; ++i)
        normal[i] = hdr[i] = -1;
    periodCount = 0;
}

// Fills the slot at periodCount without counting it; AddPeriod advances the count. An unknown name
// falls back to description 0, so a true result does not prove that the name was found.
bool WeatherConfiguration::SetPeriodDescription(GSWeather& weather, const std::string& descriptionName)
{
    const int32_t found = weather.FindDescriptionIndex(WeatherUpper(descriptionName));
    const int32_t index = found < 0 ? 0 : found;
    // With the table full nothing is stored, although the description is still unlinked below.
    if (periodCount < kMaxNumConfig)
        normal[periodCount] = index;
    WeatherState* description = weather.GetDescription(index);
    // A description used for a normal period carries no HDR record, and this also drops a link it
    // had before.
    if (description)
        description->SetHdrConfiguration(nullptr);
    return description != nullptr;
}

// Looks for the HDR twin of the same description: "Storm" is searched as "HDR_STORM". It falls
// back to index 0 in the same way and writes the slot that SetPeriodDescription just used.
bool WeatherConfiguration::SetPeriodHdrDescription(GSWeather& weather, const std::string& descriptionName,
                                                   const std::string& hdrConfigName)
{
    const int32_t found = weather.FindDescriptionIndex(WeatherUpper("HDR_" + descriptionName));
    const int32_t index = found < 0 ? 0 : found;
    if (periodCount < kMaxNumConfig)
        hdr[periodCount] = index;
    WeatherState* description = weather.GetDescription(index);
    // The first link wins, so a description shared by several periods keeps the HDR configuration
    // it received first.
    if (description && !description->hdrConfiguration)
        description->SetHdrConfiguration(weather.FindHdrConfig(hdrConfigName.empty() ? "Default" : hdrConfigName));
    return description != nullptr;
}

// Both halves are written before either result is tested. Only the increment makes the slot count,
// so after a failure the next AddPeriod overwrites it.
bool WeatherConfiguration::AddPeriod(GSWeather& weather, const std::string& descriptionName,
                                     const std::string& hdrConfigName)
{
    const bool normalFound = SetPeriodDescription(weather, descriptionName);
    const bool hdrFound = SetPeriodHdrDescription(weather, descriptionName, hdrConfigName);
    if (!normalFound || !hdrFound || periodCount >= kMaxNumConfig)
        return false;
    ++periodCount;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Weather states

WeatherState::WeatherState(const std::string& stateName, bool hdrState) : name(stateName), hdr(hdrState) {}

// Multiplies the blended fields in place, so a shared description must be copied before it is
// scaled. Of the cloud colours only the first takes part.
void WeatherState::Scale(float f)
{
    VisitBlended(*this, [f](float* p, int n) {
        for (int i = 0; i < n; ++i)
            p[i] *= f;
    });
    if (!cloudColors.empty()) {
        Color4& c = cloudColors.front();
        c = {c.r * f, c.g * f, c.b * f, c.a * f};
    }
}

// Adds field by field in two passes: the first notes where the other state's values are, the
// second adds them to this one. This relies on VisitBlended visiting both states in the same order
// with the same lengths, and on no more than 64 visits.
void WeatherState::Accumulate(const WeatherState& other)
{
    std::array<const float*, 64> theirs{};
    size_t count = 0;
    VisitBlended(other, [&](const float* p, int) { theirs[count++] = p; });
    size_t i = 0;
    VisitBlended(*this, [&](float* p, int n) {
        for (int k = 0; k < n; ++k)
            p[k] += theirs[i][k];
        ++i;
    });
    if (!other.cloudColors.empty()) {
        const Color4& o = other.cloudColors.front();
        // An empty list counts as zero, so the other colour is taken over whole.
        if (cloudColors.empty()) {
            cloudColors.push_back(o);
        } else {
            Color4& c = cloudColors.front();
            c = {c.r + o.r, c.g + o.g, c.b + o.b, c.a + o.a};
        }
    }
}

// Derives the global ambient from the sun's diffuse colour, dimmed as ambient grows relative to
// diffuse in luminance. Grey ambient 0.3 and diffuse 0.6 give a ratio of 0.5 and a result of 0.6 /
// 0.5 * 0.2 = 0.24.
Color4 WeatherState::ComputeGlobalAmbient()
{
    const float a = 0.299f * sunAmbient.r + 0.587f * sunAmbient.g + 0.114f * sunAmbient.b;
    const float s = 0.299f * sunDiffuse.r + 0.587f * sunDiffuse.g + 0.114f * sunDiffuse.b;
    // The floor of 0.01 prevents a division by zero at night, and the clamp limits the ratio's
    // influence to a factor of two either way.
    const float r = std::clamp(a / std::max(s, 0.01f), 0.5f, 2.0f);
    globalAmbient = {sunDiffuse.r / r * 0.2f, sunDiffuse.g / r * 0.2f, sunDiffuse.b / r * 0.2f, 1.0f};
    return globalAmbient;
}

// Needed after blending, since a mix of unit vectors is shorter than one: half of x plus half of z
// has length 0.71.
bool WeatherState::Normalize()
{
    WeatherNormalise(sunDirection, 3);
    WeatherNormalise(windDirection, 4);
    return true;
}

// Stored as given; the length is corrected only when Normalize runs.
void WeatherState::SetSunDirection(float x, float y, float z)
{
    sunDirection[0] = x;
    sunDirection[1] = y;
    sunDirection[2] = z;
}

void WeatherState::SetWindDirection(const float v[4])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // A zero vector has no direction, so the wind falls back to +x, keeping a usable axis for
    // GetWindSwayDirection.
    if (length == 0.0f) {
        windDirection[0] = 1.0f;
        windDirection[1] = windDirection[2] = windDirection[3] = 0.0f;
        return;
    }
    for (int i = 0; i < 4; ++i)
        windDirection[i] = v[i] / length;
}

void WeatherState::SetSunCoreColor(const Color4& c)
{
    sunCoreColor = WeatherClamped(c);
}

void WeatherState::SetSunHaloColor(const Color4& c)
{
    sunHaloColor = WeatherClamped(c);
}

void WeatherState::SetBalance(const float v[3])
{
    for (int i = 0; i < 3; ++i)
        balance[i] = std::clamp(v[i], -1.0f, 1.0f);
}

// A wave in time and in distance from the origin, with k multiplying both frequencies. With k = 1,
// a quarter of gustPeriod at the origin gives sin(pi / 2) = 1, and half a wavelength of distance
// reverses the sign. Period and wavelength must not be zero. The w of p counts toward the
// distance.
float WeatherState::GustSine(float k, const Vec4& p) const
{
    const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
    const float now = WeatherNow();
    return std::sin(kWeatherTwoPi * k * now / gustPeriod + kWeatherTwoPi * k * distance / gustWavelength);
}

// Swings around the steady speed: a speed of 10 with amplitude 0.3 ranges from 7 to 13.
float WeatherState::GetWindGust(float k, const Vec4& p) const
{
    return windSpeed * (1.0f + gustAmplitude * GustSine(k, p));
}

Vec4 WeatherState::GetWindSwayDirection(float k, const Vec4& p) const
{
    // As tuned: the amplitude over 180 pi, not a conversion to radians.
    const float angle = GustSine(k, p) * swayAmplitude / (180.0f * 3.1415927f);
    // Rotates the horizontal wind about the vertical axis; any vertical part of the wind is
    // dropped.
    const float x = windDirection[0], z = windDirection[2];
    const float c = std::cos(angle), s = std::sin(angle);
    return {x * c + z * s, 0.0f, z * c - x * s, 0.0f};
}

// ---------------------------------------------------------------------------------------------
// Wind gusts

int32_t WindGustState::SelectRow(float windStrength)
{
    // A strength of 12 gives row 2. Anything below 5 ends in row 0, even under that row's own
    // threshold of 1.
    for (int32_t row = 5; row >= 1; --row)
        if (kWeatherGustRows[row].threshold <= windStrength)
            return row;
    return 0;
}

// Setting nextChangeTime to now makes the next Apply pick a fresh gust at once, which also sets
// the amplitude for the current wind.
void WindGustState::Reset(float now)
{
    for (float& v : values)
        v = NextValue();
    index = 0;
    currentOffset = 0.0f;
    lastTime = nextChangeTime = now;
}

// Reads the steady strength from the given state and writes the gusted one back, so it must get a
// fresh copy each time. Applied twice to the same state, the offsets would add up.
void WindGustState::Apply(WeatherState& state, float now)
{
    const float strength = state.GetWindStrength();
    if (now >= nextChangeTime) {
        // The used value is replaced before the index moves on, so the ring of 32 does not repeat
        // itself.
        values[index] = NextValue();
        index = (index + 1) % 32;
        const WeatherGustRow& row = kWeatherGustRows[SelectRow(strength)];
        amplitude = row.amplitude;
        nextChangeTime = now + row.duration;
    }
    // Moves the offset toward its target by the share of the remaining time that has passed,
    // arriving as the gust ends. From 0 toward 3 with 1.0 left, a step of 0.25 gives 0.75.
    // Renewing nextChangeTime above keeps the divisor positive while time runs forward.
    currentOffset += (values[index] * amplitude - currentOffset) / (nextChangeTime - lastTime) * (now - lastTime);
    lastTime = now;
    // If the gust would turn the strength negative, the steady value stays in place.
    if (strength + currentOffset >= 0.0f)
        state.SetWindStrength(strength + currentOffset);
}

// ---------------------------------------------------------------------------------------------
// The service

GSWeather::GSWeather()
{
    // The built-in entries go in first, which fixes their places: description 0 is the normal
    // default, 1 the HDR default, and configuration 0 joins them. Release depends on this order,
    // as these are members and must not be deleted.
    defaultConfiguration.name = "DEFAULT";
    defaultConfiguration.normal[0] = 0;
    defaultConfiguration.hdr[0] = 1;
    defaultConfiguration.periodCount = 1;
    configurations.push_back(&defaultConfiguration);
    descriptions.push_back(&defaultDescription);
    descriptions.push_back(&hdrDefaultDescription);
    defaultDescription.Normalize();
    hdrDefaultDescription.Normalize();
    defaultConfig = currentConfig = &defaultConfiguration;
    working.SetHdrConfiguration(&workingHdr);
    random.SetHdrConfiguration(&workingHdr);
    ASSERT(gpWeather == nullptr);
    gpWeather = this;
    // Needs currentConfig, set above.
    ComputePeriodTable();
    gusts.Reset(WeatherNow());
}

GSWeather::~GSWeather()
{
    Release();
    if (gpWeather == this)
        gpWeather = nullptr;
}

// Configurations must be added before this runs for defaultConfigName to be found; otherwise the
// built-in "DEFAULT" is used. Only the default changes here, and currentConfig waits for
// SetConfig.
bool GSWeather::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    if (!FindConfig(defaultConfigName))
        defaultConfigName = "DEFAULT";
    defaultConfig = FindConfig(defaultConfigName);
    SetFlag(kFlagDirty, false);
    blendFactor = 0.0f;
    currentPeriod = 0;
    InstallWeatherRenderAnswers();
    return true;
}

void GSWeather::Release()
{
    RemoveWeatherRenderAnswers();
    hdrConfigurations.clear();
    // Starts at 2 to pass over the two member descriptions; the configurations below start at 1
    // for the same reason.
    for (size_t i = 2; i < descriptions.size(); ++i)
        delete descriptions[i];
    descriptions.clear();
    for (size_t i = 1; i < configurations.size(); ++i) {
        // Pointers to a configuration about to be deleted are cleared, while one to the built-in
        // configuration stays.
        if (currentConfig == configurations[i])
            currentConfig = nullptr;
        if (defaultConfig == configurations[i])
            defaultConfig = nullptr;
        delete configurations[i];
    }
    configurations.clear();
    // The working states may link a listed record: only the service's own stays linked.
    working.SetHdrConfiguration(&workingHdr);
    random.SetHdrConfiguration(&workingHdr);
}

void GSWeather::RemoveListener(WorldListener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

size_t GSWeather::CountListener(const WorldListener* listener) const
{
    return size_t(std::count(listeners.begin(), listeners.end(), listener));
}

WeatherConfiguration* GSWeather::FindConfig(const std::string& name)
{
    const int32_t i = FindConfigIndex(name);
    return i < 0 ? nullptr : configurations[size_t(i)];
}

int32_t GSWeather::FindConfigIndex(const std::string& name) const
{
    // The comparison is exact, including case, and the first of several equal names wins.
    for (size_t i = 0; i < configurations.size(); ++i)
        if (configurations[i]->name == name)
            return int32_t(i);
    return -1;
}

// Takes ownership only on success. On false the caller's pointer still holds the configuration.
bool GSWeather::AddConfig(std::unique_ptr<WeatherConfiguration>& config)
{
    if (!config || configurations.size() >= kMaxWeatherConfigs)
        return false;
    configurations.push_back(config.release());
    return true;
}

WeatherConfiguration* GSWeather::GetConfig(int32_t index)
{
    return index < 0 || size_t(index) >= configurations.size() ? nullptr : configurations[size_t(index)];
}

int32_t GSWeather::FindDescriptionIndex(const std::string& name) const
{
    for (size_t i = 0; i < descriptions.size(); ++i)
        if (descriptions[i]->name == name)
            return int32_t(i);
    return -1;
}

WeatherState* GSWeather::GetDescription(int32_t index)
{
    return index < 0 || size_t(index) >= descriptions.size() ? nullptr : descriptions[size_t(index)];
}

// Ownership moves as in AddConfig. Directions are normalised on the way in, so that both sides of
// a blend start from unit length.
bool GSWeather::AddDescription(std::unique_ptr<WeatherState>& description)
{
    if (!description || descriptions.size() >= kMaxWeatherDescriptions)
        return false;
    description->Normalize();
    descriptions.push_back(description.release());
    return true;
}

HdrConfiguration* GSWeather::NewHdrConfig()
{
    if (hdrConfigurations.size() >= kMaxHdrConfigs)
        return nullptr;
    // Each record is allocated on its own, so pointers to it survive growth of the list.
    hdrConfigurations.push_back(std::make_unique<HdrConfiguration>());
    return hdrConfigurations.back().get();
}

HdrConfiguration* GSWeather::FindHdrConfig(const std::string& name)
{
    for (const std::unique_ptr<HdrConfiguration>& h : hdrConfigurations)
        if (h->name == name)
            return h.get();
    return nullptr;
}

HdrConfiguration* GSWeather::GetHdrConfig(int32_t index)
{
    return index < 0 || size_t(index) >= hdrConfigurations.size() ? nullptr : hdrConfigurations[size_t(index)].get();
}

void GSWeather::SetModeConfigName(int32_t slot, const std::string& name)
{
    ASSERT(slot > -1 && slot < 31);
    if (slot > -1 && slot < kWeatherModeCount)
        modeConfigNames[slot] = name;
}

// The target is fixed at the time of the request and wraps past midnight: 23:00 plus 2 hours gives
// 01:00. Switching off leaves the old target in place.
void GSWeather::RequestTimeSkip(bool on, const TimeOfDay& offset)
{
    SetFlag(kFlagTimeSkip, on);
    if (on)
        timeSkipTarget = TimeOfDay::Normalized(timeOfDay.Seconds() + offset.Seconds());
}

// ---------------------------------------------------------------------------------------------
// The clock

void GSWeather::ComputePeriodTable()
{
    // Divides the day evenly: four periods start at 00:00, 06:00, 12:00 and 18:00. Must run again
    // whenever currentConfig changes, since FindPeriod and ComputeBlendFactor read the table.
    if (!currentConfig || currentConfig->periodCount <= 0)
        return;
    const int32_t n = currentConfig->periodCount;
    ASSERT(n <= (int32_t)kMaxNumConfig);
    const float span = std::fmod(kSecondsPerDay / float(n), kSecondsPerDay);
    for (int32_t i = 0; i < std::min(n, kMaxNumConfig); ++i)
        periodStart[i] = TimeOfDay::Normalized(float(i) * span);
}

int32_t GSWeather::FindPeriod(const TimeOfDay& time) const
{
    if (!currentConfig || currentConfig->periodCount < 2)
        return 0;
    const int32_t n = std::min(currentConfig->periodCount, kMaxNumConfig);
    const float x = time.Seconds();
    for (int32_t i = 0; i < n; ++i) {
        const float s = periodStart[i].Seconds();
        const float e = i + 1 < n ? periodStart[i + 1].Seconds() : WeatherDayEnd();
        // A start belongs to its own period and an end to the next, so with four periods 06:00
        // exactly is period 1. A time that fits nowhere falls to 0.
        if (s <= x && x < e)
            return i;
    }
    return 0;
}

int32_t GSWeather::NextPeriod(int32_t p) const
{
    // After the last period comes the first, which ComputeBlendFactor takes as crossing midnight.
    return currentConfig && currentConfig->periodCount == p + 1 ? 0 : p + 1;
}

// How far the clock has moved from the start of p to the start of q. With four periods, 09:00 lies
// halfway from 06:00 to 12:00 and gives 0.5.
float GSWeather::ComputeBlendFactor(int32_t p, int32_t q) const
{
    const float b = periodStart[std::clamp(p, 0, kMaxNumConfig - 1)].Seconds();
    const float x = timeOfDay.Seconds();
    if (x == b)
        return 0.0f;
    // Next period 0 starts tomorrow, so the span ends at the close of the day rather than at its
    // table entry of 0.
    const float e = q == 0 ? WeatherDayEnd() : periodStart[std::clamp(q, 0, kMaxNumConfig - 1)].Seconds();
    if (x == e)
        return 1.0f;
    return std::clamp((x - b) / (e - b), 0.0f, 1.0f);
}

void GSWeather::Update(float /*time*/, float delta)
{
    Advance(delta);
}

void GSWeather::Advance(float delta)
{
    // Set ahead of the notifications, whose Refresh would otherwise return early and hand
    // listeners the old state.
    SetDirty();
    if (IsClockEnabled() && !IsFrozen())
        timeOfDay = TimeOfDay::Normalized(timeOfDay.Seconds() + delta * timeScale);
    const int32_t p = FindPeriod(timeOfDay);
    const int32_t q = NextPeriod(p);
    blendFactor = ComputeBlendFactor(p, q);
    // Compared before currentPeriod is overwritten, as the change could not be seen afterwards.
    const bool changed = p != currentPeriod;
    currentPeriod = p;
    // While frozen, period and blend factor are still worked out and the state stays dirty, but no
    // listener is called.
    if (!IsFrozen()) {
        if (changed)
            NotifyPeriod();
        NotifyLighting();
    }
    // Where a requested time skip would be carried out.
    UNIMPLEMENTED_ONCE();
}

void GSWeather::NotifyPeriod()
{
    Refresh();
    // The size is read on each pass, so a listener added during a callback is reached in the same
    // round.
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->OnDayPeriodChanged(uint32_t(currentPeriod));
}

void GSWeather::NotifyLighting()
{
    // Does no work when NotifyPeriod has just refreshed and nothing has marked the state dirty
    // since.
    Refresh();
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->OnLightingChanged(working);
}

// A null, empty or unknown name selects the default configuration. Listeners hear of the
// configuration first, then the period, then the lighting, and the period is announced even if its
// index is unchanged.
void GSWeather::SetConfig(const char* name)
{
    SetDirty();
    WeatherConfiguration* found = name && *name ? FindConfig(name) : nullptr;
    currentConfig = found ? found : defaultConfig;
    // Must come before FindPeriod, which would otherwise search the previous configuration's start
    // times.
    ComputePeriodTable();
    currentPeriod = FindPeriod(timeOfDay);
    gusts.Reset(WeatherNow());
    Refresh();
    if (currentConfig)
        for (size_t i = 0; i < listeners.size(); ++i)
            listeners[i]->OnWeatherConfigChanged(*currentConfig);
    NotifyPeriod();
    NotifyLighting();
}

// Stores the time as given, without wrapping it. With notify off only the time and period change:
// the state is not marked dirty and no listener is called.
void GSWeather::SetTimeOfDay(bool notify, const TimeOfDay& time)
{
    timeOfDay = time;
    const int32_t p = FindPeriod(time);
    const bool changed = p != currentPeriod;
    currentPeriod = p;
    if (!notify)
        return;
    if (changed) {
        SetDirty();
        NotifyPeriod();
    }
    // Marked again because the refresh inside NotifyPeriod cleared the flag.
    SetDirty();
    NotifyLighting();
}

void GSWeather::DebugSetTime(const TimeOfDay& time)
{
    SetTimeOfDay(true, time);
    const int32_t p = currentPeriod;
    const int32_t q = currentConfig && currentConfig->periodCount > 0 ? NextPeriod(p) : p + 1;
    // SetTimeOfDay leaves the blend factor alone, so it is worked out here and the state blended
    // again with it.
    blendFactor = ComputeBlendFactor(p, q);
    SetDirty();
    Refresh();
}

// ---------------------------------------------------------------------------------------------
// The blend

bool GSWeather::HdrSwitchOn()
{
    // Looked up on each call, so a changed switch selects the other set of descriptions at the
    // next blend.
    return gpRender && (gpRender->flags & GSRender::kFlagHdrRequested) != 0;
}

// Answers null for a period outside the configuration and for an entry that names no listed
// description, so callers must test the result.
const WeatherState* GSWeather::DescriptionAt(int32_t period) const
{
    if (!currentConfig || period < 0 || period >= std::min(currentConfig->periodCount, kMaxNumConfig))
        return nullptr;
    const int32_t entry = HdrSwitchOn() ? currentConfig->hdr[period] : currentConfig->normal[period];
    return entry >= 0 && size_t(entry) < descriptions.size() ? descriptions[size_t(entry)] : nullptr;
}

// Gives both descriptions or neither: if one is absent, both outputs stay null. A configuration
// with one period blends with itself.
bool GSWeather::GetPeriodDescriptions(int32_t period, const WeatherState** current, const WeatherState** next) const
{
    *current = *next = nullptr;
    if (!currentConfig || currentConfig->periodCount <= 0)
        return false;
    const int32_t count = currentConfig->periodCount;
    const WeatherState* a = count == 1 ? DescriptionAt(0) : DescriptionAt(period);
    const WeatherState* b = count == 1 ? a : DescriptionAt((period + 1) % count);
    if (!a || !b)
        return false;
    *current = a;
    *next = b;
    return true;
}

const WeatherState* GSWeather::CurrentDescription() const
{
    const WeatherState* current = DescriptionAt(currentPeriod);
    return current ? current : DescriptionAt(0);
}

void GSWeather::Refresh()
{
    // Without a configuration the flag stays set, so the blend is made once there is one.
    if (!IsDirty() || !currentConfig)
        return;
    const WeatherState* current = CurrentDescription();
    const WeatherState* next = DescriptionAt(NextPeriod(currentPeriod));
    // The two weights add up to 1: a blend factor of 0.25 takes 0.75 of the current period and
    // 0.25 of the next.
    const float c = std::clamp(1.0f - blendFactor, 0.0f, 1.0f);
    const float d = 1.0f - c;
    if (current) {
        working = *current;
        working.Scale(c);
        if (next) {
            // Scaled in a copy, because Scale works in place and would alter the listed
            // description for good.
            WeatherState scaled = *next;
            scaled.Scale(d);
            working.Accumulate(scaled);
        }
    }
    // The hook runs before the ambient is derived, so changes it makes to the sun colours carry
    // through.
    if (stateHook)
        stateHook(working);
    working.ComputeGlobalAmbient();
    // When either side has no HDR record, workingHdr keeps its earlier values.
    if (current && next && current->hdrConfiguration && next->hdrConfiguration) {
        const HdrConfiguration& a = *current->hdrConfiguration;
        const HdrConfiguration& b = *next->hdrConfiguration;
        workingHdr.brightThresholdGlow = c * a.brightThresholdGlow + d * b.brightThresholdGlow;
        workingHdr.glowModulation = c * a.glowModulation + d * b.glowModulation;
        workingHdr.brightThresholdStar = c * a.brightThresholdStar + d * b.brightThresholdStar;
        workingHdr.starModulation = c * a.starModulation + d * b.starModulation;
    }
    // Links the blended record again, since the assignment from the description replaced the
    // working state.
    working.SetHdrConfiguration(&workingHdr);
    if (hdrHook)
        hdrHook(workingHdr);
    // Gusts go only into this copy. The working state keeps the steady wind, so offsets do not
    // build up from one refresh to the next.
    random = working;
    gusts.Apply(random, WeatherNow());
    // Last, because both the blend and the hook can leave directions that are not of unit length.
    working.Normalize();
    random.Normalize();
    SetFlag(kFlagDirty, false);
}

namespace {

// clamp(0.9 a + b, 0, 1) x 255 per channel, red in the lowest byte and 255 in the highest.
uint32_t WeatherLightRGBA(const Color4& a, const Color4& b)
{
    const float scaled[3] = {a.r, a.g, a.b};
    const float added[3] = {b.r, b.g, b.b};
    uint32_t colour = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const float v = std::clamp(0.9f * scaled[i] + added[i], 0.0f, 1.0f) * 255.0f;
        // The fraction is cut off: a = 0.5 and b = 0.2 give 0.65 * 255 = 165.75, stored as 165.
        colour |= uint32_t(v) << (8 * i);
    }
    return colour;
}

} // namespace

// Uses the working state as last refreshed and does not refresh it. Without a service the answer
// is opaque white.
uint32_t GSWeather::GetAmbientLightRGBA()
{
    if (!gpWeather)
        return 0xFFFFFFFFu;
    const WeatherState& s = gpWeather->working;
    return WeatherLightRGBA(s.sunDiffuse, s.sunAmbient);
}

// Here the sun's ambient colour is the scaled part and the derived global ambient is added, so
// ComputeGlobalAmbient must have run, as it does in Refresh.
uint32_t GSWeather::GetDetailLightColor()
{
    if (!gpWeather)
        return 0xFFFFFFFFu;
    const WeatherState& s = gpWeather->working;
    return WeatherLightRGBA(s.sunAmbient, s.globalAmbient);
}
