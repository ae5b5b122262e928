// The renderer's listeners follow the weather through one weather listener each, kept in the
// weather's list where the renderer asked for it; the wind is the random state's.
#include "world/weather/weather_render_answers.h"

#include "world/weather/gs_weather.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class RenderLightingRelay final : public WorldListener {
public:
    explicit RenderLightingRelay(RenderLightingListener* target) : target(target) {}
    void OnLightingChanged(const WeatherState& state) override { target->OnLightingChanged(WeatherRenderLighting(state)); }

    RenderLightingListener* const target;
};

std::vector<std::unique_ptr<RenderLightingRelay>>& LightingRelays()
{
    static std::vector<std::unique_ptr<RenderLightingRelay>> relays;
    return relays;
}

void AddRenderLightingListener(RenderLightingListener* listener)
{
    if (!gpWeather || !listener)
        return;
    LightingRelays().push_back(std::make_unique<RenderLightingRelay>(listener));
    gpWeather->AddListener(LightingRelays().back().get());
}

void RemoveRenderLightingListener(RenderLightingListener* listener)
{
    auto& relays = LightingRelays();
    for (auto it = relays.begin(); it != relays.end();) {
        if ((*it)->target == listener) {
            if (gpWeather)
                gpWeather->RemoveListener(it->get());
            it = relays.erase(it);
        } else {
            ++it;
        }
    }
}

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

} // namespace

RenderLighting WeatherRenderLighting(const WeatherState& state)
{
    RenderLighting lighting;
    lighting.ambient = state.GetGlobalAmbientColor();
    state.GetSunLight(lighting.sun);
    WeatherFog fog;
    state.GetFog(fog);
    lighting.fog.mode = fog.mode;
    std::copy(fog.colour, fog.colour + 3, lighting.fog.colour);
    lighting.fog.start = fog.start;
    lighting.fog.end = fog.end;
    lighting.fog.maximum = fog.maximum;
    lighting.heightmapColour = state.GetHeightmapColor();
    state.GetNightLighting(lighting.night);
    lighting.sunDirection = state.GetSunDirection();
    return lighting;
}

void InstallWeatherRenderAnswers()
{
    RenderWeather& weather = GetRenderWeather();
    weather.addLightingListener = &AddRenderLightingListener;
    weather.removeLightingListener = &RemoveRenderLightingListener;
    weather.wind = &WeatherWind;
}

void RemoveWeatherRenderAnswers()
{
    // The relays leave the weather's list with the answers.
    auto& relays = LightingRelays();
    if (gpWeather)
        for (const auto& relay : relays)
            gpWeather->RemoveListener(relay.get());
    relays.clear();
    GetRenderWeather() = RenderWeather{};
}
