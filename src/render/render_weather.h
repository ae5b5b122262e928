#pragma once
// What the renderer and its effects learn of the weather: the lighting each change hands its
// listeners, and the wind of the weather's random state. The weather service fills the table
// while it is installed; each field says what the renderer sees while it is unset.

#include "core/vec4.h"

#include <cstdint>

struct RenderFog {
    uint32_t mode = 3;
    float colour[3] = {};
    float start = 0.0f;
    float end = 0.0f;
    float maximum = 1.0f;
};

// The lighting of one change.
struct RenderLighting {
    Vec4 ambient{};
    Vec4 sun[4]{};         // diffuse, ambient and specular colours, then the light's direction
    RenderFog fog;
    Vec4 heightmapColour{}; // w: the height map's contrast
    Vec4 night[2]{};       // the unlit scale, then the lamps
    Vec4 sunDirection{};
};

// The wind at a time and a place.
struct RenderWind {
    float strength = 0.0f;
    Vec4 direction{};
    float gust = 0.0f;
    Vec4 sway{};
    float grass = 0.0f;
};

// The weather's working state of the moment, as the shadows and reflections read it.
struct RenderWeatherNow {
    Vec4 sunDirection{0, -1, 0, 0};
    float heightmapContrast = 0.0f;
    float carReflectionLuminance = 0.0f;
};

struct WeatherState;
struct HdrConfiguration;

// Steps the weather runs over its working state and HDR values after each blend.
using RenderWeatherStateStep = void (*)(WeatherState& working);
using RenderWeatherHdrStep = void (*)(HdrConfiguration& working);

class RenderLightingListener {
public:
    virtual void OnLightingChanged(const RenderLighting& lighting) = 0;

protected:
    ~RenderLightingListener() = default;
};

struct RenderWeather {
    // Adds a listener behind the weather's other listeners; unset: no change reaches it.
    void (*addLightingListener)(RenderLightingListener* listener) = nullptr;
    // Takes a listener off; unset: nothing to take off.
    void (*removeLightingListener)(RenderLightingListener* listener) = nullptr;
    // The wind of the random state (brought up to date first) at `time` and `place`; unset:
    // false, still air.
    bool (*wind)(float time, const Vec4& place, RenderWind& out) = nullptr;
    // The working state (brought up to date first); unset: false, the record's defaults.
    bool (*now)(RenderWeatherNow& out) = nullptr;
    // Runs the two steps after each blend, and stops running those that are still the given
    // ones; unset: no step runs.
    void (*addBlendSteps)(RenderWeatherStateStep state, RenderWeatherHdrStep hdr) = nullptr;
    void (*removeBlendSteps)(RenderWeatherStateStep state, RenderWeatherHdrStep hdr) = nullptr;
    // Moves a working state or HDR values toward the "MAP" description and HDR configuration
    // by a fraction; unset (or no such description): nothing moves.
    void (*blendStateTowardMap)(WeatherState& state, float fraction) = nullptr;
    void (*blendHdrTowardMap)(HdrConfiguration& hdr, float fraction) = nullptr;
};

RenderWeather& GetRenderWeather();
