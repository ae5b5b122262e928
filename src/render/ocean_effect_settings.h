#pragma once
// The ocean's effect settings: the keys of "FX/FX.ini" fill the process-wide record; the ocean
// reads the record its settings pointer names (the GPS map look points it at a blended copy
// of 18 floats, in this order).

#include <cstdint>

struct OceanEffectSettings {
    float reflectionBlurriness = 0.25f;  // FXO_REFLECTIONBLURINESS
    float specularPower = 64.0f;         // FXO_SPECULARPOWER
    float blurrinessAttenuation = 0.01f; // FXO_BLURINESS_ATTENUATION
    float fresnelAttenuation = 0.001f;   // FXO_FRESNEL_ATTENUATION
    float further[3] = {0.001f, 0.001f, 0.01f};
    float normalMapLowRes = 1.0f;  // FXO_NMAP_LR
    float normalMapHighRes = 1.0f; // FXO_NMAP_HR
    float normalMapScaler = 0.1f;  // FXO_NMAP_SCALER
    float furtherPair[2] = {0.0f, 0.0f};
    float reflectionColor[4] = {0.25f, 0.25f, 0.8f, 1.0f}; // FXO_REFLECTION_COLOR sets red, green, blue
    float fresnel[2] = {0.1f, 2.0f};                        // FXO_FRESNEL: bias, power

    static constexpr uint32_t kFloats = 18;
    // The record as its 18 floats.
    float* Floats() { return reinterpret_cast<float*>(this); }
    const float* Floats() const { return reinterpret_cast<const float*>(this); }
};
static_assert(sizeof(OceanEffectSettings) == OceanEffectSettings::kFloats * sizeof(float),
              "the ocean settings are 18 floats");
inline OceanEffectSettings gOceanEffectSettings;
