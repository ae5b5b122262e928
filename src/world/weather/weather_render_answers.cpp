// The renderer's listeners follow the weather through one weather listener each, kept in the
// weather's list where the renderer asked for it; the wind is the random state's.
#include "world/weather/weather_render_answers.h"

#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Turns a weather notification into a renderer one: the state is converted to a RenderLighting on
// each call and handed to the target.
class RenderLightingRelay final : public WorldListener {
public:
    explicit RenderLightingRelay(RenderLightingListener* target) : target(target) {}
    void OnLightingChanged(const WeatherState& state) override { target->OnLightingChanged(WeatherRenderLighting(state)); }

    // Not owned, and also the key by which removal finds the relay.
    RenderLightingListener* const target;
};

// The weather's list holds raw pointers to the relays. Each relay has its own allocation, so its
// address stays the same when this vector grows or closes a gap.
std::vector<std::unique_ptr<RenderLightingRelay>>& LightingRelays()
{
    static std::vector<std::unique_ptr<RenderLightingRelay>> relays;
    return relays;
}

// Without a weather service the request is dropped, not kept for later. Adding the same listener
// twice makes two relays, so it is called twice for each change.
void AddRenderLightingListener(RenderLightingListener* listener)
{
    if (!gpWeather || !listener)
        return;
    LightingRelays().push_back(std::make_unique<RenderLightingRelay>(listener));
    gpWeather->AddListener(LightingRelays().back().get());
}

// Drops every relay of the listener, so one call undoes repeated additions.
void RemoveRenderLightingListener(RenderLightingListener* listener)
{
    auto& relays = LightingRelays();
    for (auto it = relays.begin(); it != relays.end();) {
        if ((*it)->target == listener) {
            // The relay leaves the weather's list before the erase destroys it, or the list would
            // keep a dangling pointer.
            if (gpWeather)
                gpWeather->RemoveListener(it->get());
            it = relays.erase(it);
        } else {
            ++it;
        }
    }
}

// Fills the wind at a time and place; false leaves `out` untouched. The refresh comes first so
// that the values are not read from a state still marked dirty.
bool WeatherWind(float time, const Vec4& place, RenderWind& out)
{
    if (!gpWeather)
        return false;
    gpWeather->RefreshIfDirty();
    const WeatherState& wind = gpWeather->GetRandomState();
    out.strength = wind.GetWindStrength();
    out.direction = wind.GetWindDirection();
    out.gust = wind.GetWindGust(time, place);
    out.sway = wind.GetWindSwayDirection(time, place);
    out.grass = wind.GetGrassWindStrength(place);
    return true;
}

// The same pattern as WeatherWind, but read from the working state and not the random one.
bool WeatherWorkingNow(RenderWeatherNow& out)
{
    if (!gpWeather)
        return false;
    gpWeather->RefreshIfDirty();
    const WeatherState& state = gpWeather->GetWorkingState();
    out.sunDirection = state.GetSunDirection();
    out.heightmapContrast = state.GetHeightmapContrast();
    out.carReflectionLuminance = state.GetCarReflectionLum();
    return true;
}

// The weather has one slot for each hook, so this replaces whatever was set before.
void WeatherAddBlendSteps(RenderWeatherStateStep state, RenderWeatherHdrStep hdr)
{
    if (!gpWeather)
        return;
    gpWeather->SetStateHook(state);
    gpWeather->SetHdrHook(hdr);
}

void WeatherRemoveBlendSteps(RenderWeatherStateStep state, RenderWeatherHdrStep hdr)
{
    if (!gpWeather)
        return;
    // A hook is cleared only while it is still the caller's, so a late removal does not take out
    // one that somebody else has set since.
    if (gpWeather->GetStateHook() == state)
        gpWeather->SetStateHook(nullptr);
    if (gpWeather->GetHdrHook() == hdr)
        gpWeather->SetHdrHook(nullptr);
}

// The weight is not clamped: 0 gives a, 1 gives b, and 0.25 between 2 and 6 gives 3.
Vec4 WeatherMapLerp(const Vec4& a, const Vec4& b, float w)
{
    return a * (1.0f - w) + b * w;
}

// Blends the state in place toward the "MAP" description, and leaves it alone when there is none.
// Calls on the same state add up: two at 0.5 cover 0.75 of the way.
void WeatherBlendStateTowardMap(WeatherState& state, float a)
{
    const WeatherState* map = gpWeather ? gpWeather->GetDescription(gpWeather->FindDescriptionIndex("MAP")) : nullptr;
    if (!map)
        return;
    auto mix = [a](float from, float to) { return from + (to - from) * a; };
    state.SetFogMax(mix(state.fogMax, map->fogMax));
    const Vec4 ambient = WeatherMapLerp(state.GetSunAmbientColor(), map->GetSunAmbientColor(), a);
    state.SetSunAmbientColor(ambient.x, ambient.y, ambient.z);
    const Vec4 diffuse = WeatherMapLerp(state.GetSunDiffuseColor(), map->GetSunDiffuseColor(), a);
    state.SetSunDiffuseColor(diffuse.x, diffuse.y, diffuse.z);
    const Vec4 specular = WeatherMapLerp(state.GetSunSpecularColor(), map->GetSunSpecularColor(), a);
    state.SetSunSpecularColor(specular.x, specular.y, specular.z);
    Vec4 sun = WeatherMapLerp(state.GetSunDirection(), map->GetSunDirection(), a);
    // A linear mix of two unit vectors is shorter than 1: halfway between two at right angles it
    // is about 0.707. It is scaled back to unit length, except when opposite directions cancel to
    // zero, where the division would fail.
    if (const float length = std::sqrt(Dot3(sun, sun)); length > 0.0f)
        sun = Vec4{sun.x / length, sun.y / length, sun.z / length, sun.w};
    state.SetSunDirection(sun.x, sun.y, sun.z);
    const Vec4 heightmap = WeatherMapLerp(state.GetHeightmapColor(), map->GetHeightmapColor(), a);
    state.SetHeightmapColor(heightmap.x, heightmap.y, heightmap.z);
    state.SetHeightmapContrast(mix(state.GetHeightmapContrast(), map->GetHeightmapContrast()));
}

// The HDR counterpart, also in place: a value of 1 with a map value of 3 and a = 0.25 becomes 1.5.
void WeatherBlendHdrTowardMap(HdrConfiguration& hdr, float a)
{
    const HdrConfiguration* map = gpWeather ? gpWeather->FindHdrConfig("MAP") : nullptr;
    if (!map)
        return;
    hdr.brightThresholdGlow += (map->brightThresholdGlow - hdr.brightThresholdGlow) * a;
    hdr.glowModulation += (map->glowModulation - hdr.glowModulation) * a;
    hdr.brightThresholdStar += (map->brightThresholdStar - hdr.brightThresholdStar) * a;
    hdr.starModulation += (map->starModulation - hdr.starModulation) * a;
}

} // namespace

RenderLighting WeatherRenderLighting(const WeatherState& state)
{
    RenderLighting lighting;
    lighting.ambient = state.GetGlobalAmbientColor();
    state.GetSunLight(lighting.sun);
    WeatherFog fog;
    state.GetFog(fog);
    lighting.fog.mode = fog.mode;
    // Only the first three colour components go over to the renderer's fog.
    std::copy(fog.colour, fog.colour + 3, lighting.fog.colour);
    lighting.fog.start = fog.start;
    lighting.fog.end = fog.end;
    lighting.fog.maximum = fog.maximum;
    lighting.heightmapColour = state.GetHeightmapColor();
    state.GetNightLighting(lighting.night);
    lighting.sunDirection = state.GetSunDirection();
    return lighting;
}

// The functions look up the weather service at each call, so the table may be filled before that
// service exists.
void InstallWeatherRenderAnswers()
{
    RenderWeather& weather = GetRenderWeather();
    weather.addLightingListener = &AddRenderLightingListener;
    weather.removeLightingListener = &RemoveRenderLightingListener;
    weather.wind = &WeatherWind;
    weather.now = &WeatherWorkingNow;
    weather.addBlendSteps = &WeatherAddBlendSteps;
    weather.removeBlendSteps = &WeatherRemoveBlendSteps;
    weather.blendStateTowardMap = &WeatherBlendStateTowardMap;
    weather.blendHdrTowardMap = &WeatherBlendHdrTowardMap;
}

void RemoveWeatherRenderAnswers()
{
    // The relays leave the weather's list with the answers.
    auto& relays = LightingRelays();
    if (gpWeather)
        for (const auto& relay : relays)
            gpWeather->RemoveListener(relay.get());
    // Destroyed only after the loop above has taken them off the weather's list.
    relays.clear();
    GetRenderWeather() = RenderWeather{};
}
