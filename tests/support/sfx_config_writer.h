#pragma once
// SFXConfig.bin images: a node tree of three chunks (sample names, material pairs with
// their variants, layers and energy ranges, and the audio settings).
//
//   testsupport::SfxConfigSpec spec;
//   spec.samples = {"impact.wav"};
//   testsupport::SfxRange r; r.sample = 0; r.highEnergy = 10;
//   spec.pairs.push_back({3, 5, 0, {{0, 1e9f, 0, 1e9f, {{r}}}}});
//   std::vector<uint8_t> image = testsupport::WriteSfxConfig(spec);

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct SfxRange {
    int32_t sample = -1;
    float volumeLow = 1.0f, volumeHigh = 1.0f;
    float pitchLow = 1.0f, pitchHigh = 1.0f;
    float lowEnergy = 0.0f, highEnergy = 1000.0f;
    std::string particles[2];
    float emission[2] = {1.0f, 1.0f};
    float size[2] = {1.0f, 1.0f};
    float speed[2] = {1.0f, 1.0f};
};

struct SfxLayer {
    std::vector<SfxRange> ranges;
};

struct SfxVariant {
    float lowMassA = 0.0f, highMassA = 1e9f, lowMassB = 0.0f, highMassB = 1e9f;
    std::vector<SfxLayer> layers;
};

struct SfxPair {
    int32_t materialA = 0, materialB = 0, kind = 0;
    std::vector<SfxVariant> variants;
};

struct SfxConfigSpec {
    std::vector<std::string> samples;
    std::vector<SfxPair> pairs;
    bool withPairChunk = true;
    bool withSettings = true;
    float nearClip = 5.0f, farClip = 200.0f, refraction = 0.0f;
};

std::vector<uint8_t> WriteSfxConfig(const SfxConfigSpec& spec);

} // namespace testsupport
