#pragma once
// Switches and values of the environment managers: sun flare, ocean, tall grass, sky.

#include "render/ocean_effect_settings.h"

#include <cstdint>

struct EnvironmentSwitches {
    bool sunFlare = false;      // MngSunFlare
    bool ocean = false;         // MngOcean
    bool tallGrass = true;      // MngTallGrass
    bool domeSkyFixes = true;   // MngBackground
};
inline EnvironmentSwitches gEnvironmentSwitches;

struct GrassBelt {
    int32_t count;
    float alphaStart, alphaLength;
    float scaleStart, scaleLength, scaleFactor;
};

struct TallGrassParams {
    // ultra near, near (grass), far (bushes)
    GrassBelt belts[3] = {{1000, 26.0f, 33.0f, 66.0f, 233.0f, 10.0f},
                          {1000, 80.0f, 103.0f, 200.0f, 700.0f, 10.0f},
                          {1200, 200.0f, 700.0f, 200.0f, 700.0f, 10.0f}};
    float grassHeight = 0.8f;
    float grassWidthRatio = 1.4f;
    float grassSizeDelta = 0.3f;
    float bushHeight = 1.0f;
    float bushWidthRatio = 1.0f;
    float bushSizeDelta = 0.3f;
    int32_t alphaRef = 100;
};
inline TallGrassParams gTallGrassParams;
