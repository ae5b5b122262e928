#pragma once
// The weather service's working lighting state as the render managers read it: the sun
// direction, the shadow dimming, the sphere value of the environment map and the fields the
// GPS map look blends toward the "MAP" configuration through the service's two blend
// callback slots. The blended state itself is still to come in the weather service; until
// then the pointer stays null and the managers use their defaults.

#include "core/vec4.h"

struct WeatherLightingState {
    float firstScalar = 0.0f;
    Vec4 sunAmbient{0.4f, 0.4f, 0.4f, 1.0f};
    Vec4 sunDiffuse{0.8f, 0.8f, 0.8f, 1.0f};
    Vec4 thirdColour{1.0f, 1.0f, 1.0f, 1.0f};
    // From the sun to the ground, y negative by day.
    Vec4 sunDirection{0.0f, -1.0f, 0.0f, 0.0f};
    Vec4 furtherVector;
    float shadowDimming = 0.0f; // 0 to 1
    Vec4 lastVectors[2];
    // Copied into the environment map's sphere parameter every frame.
    float sphereValue = 1.35f;
    // The four floats the second blend callback works on.
    float blendRecord[4] = {};
};

using WeatherBlendCallback = void (*)(WeatherLightingState& state, void* user);

struct WeatherLighting {
    WeatherLightingState current;
    // The state of the "MAP" weather configuration, null when there is none.
    const WeatherLightingState* mapState = nullptr;
    WeatherBlendCallback callbacks[2] = {};
    void* callbackUsers[2] = {};
};

inline WeatherLighting* gpWeatherLighting = nullptr;
