#pragma once
// The blur behind the in-game menu of the world game modes.

struct MenuBlurParams {
    float fadeInDelay = 0.5f;
    float fadeOutDelay = 0.5f;
    float lumThreshold = 0.99f;
    float blurSize = 1.0f;
    float modCoeff0 = 1.0f;
    float modCoeff1 = 0.125f;
};
inline MenuBlurParams gMenuBlurParams;
