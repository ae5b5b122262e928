#pragma once
// Ambiance fixtures: "Sound/Ambiance/common.xmb" (reverb presets and environments, each with
// an optional sound-emitter description of 1, 2, 4 or 5 looped tone channels) and the
// "ESDZ"/"ZONE" zone resources of the sector banks, built from polygons on the ground plane.

#include "support/xmb_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct AmbianceReverbSpec {
    std::string name = "Reverb";
    float dryVolume = 0.5f, wetVolume = 0.5f, dryWetRatio = 0.3f;
    uint32_t cutoff = 8000;
    float roomSize = 0.4f;
    uint32_t complexity = 8;
    float diffusion = 0.5f;
    uint32_t priority = 0;
};

struct AmbianceEnvironmentSpec {
    std::string typeName = "Env";
    uint32_t typeId = 0, classId = 0, rank = 0;
    float priorityFactor = 1.0f;
    bool tunnel = false;
    float fadeStart = 0.0f, fadeStop = 100.0f, attenuation = 0.0f;
    uint32_t reverbPresetIndex = 0;
    uint32_t channels = 0; // 0: no "Resource" (silent)
    float emittersDistance = 2.0f;
    float volume = 1.0f;
};

struct AmbianceCommonSpec {
    std::vector<AmbianceReverbSpec> presets;
    std::vector<AmbianceEnvironmentSpec> environments;
};

struct AmbianceZoneSpec {
    uint32_t environment = 0;
    float x = 0.0f, z = 0.0f;                   // origin
    std::vector<std::array<float, 2>> points;   // (x, z) relative to the origin
};

xmb::Image WriteAmbianceCommon(const AmbianceCommonSpec& spec);
std::vector<uint8_t> WriteAmbianceZones(const std::vector<AmbianceZoneSpec>& zones);

// A square zone of half size h around (x, z).
AmbianceZoneSpec AmbianceSquare(uint32_t environment, float x, float z, float h);

} // namespace testsupport
