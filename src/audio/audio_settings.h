#pragma once
// The audio definitions that the audio command file hands to the audio service: output
// factors, mixers, reverbs, client configurations, mix presets and the per-mode mixes.
// The audio service builds its graph from these pools when it starts.

#include <cstdint>
#include <string>
#include <vector>

struct MixerConfig {
    std::string name;
    std::string parentName;
    float volume = 0.0f;
    bool on = false;
    bool mute = false;
};

struct ReverbRequest {
    std::string name;
    std::string outputName;
};

struct ClientConfig {
    std::string name;
    std::string mixerName;
    std::string outputName;
    float volume = 0.0f;
    float pitchFactor = 1.0f;
    int32_t duckingPriority = 0;
    float duckingLevel = 0.0f;
    bool radioMute = false;
};

struct MixPreset {
    std::string name;
    uint32_t mask = 0;
};

class AudioSettings {
public:
    static constexpr size_t kMaxMixers = 9;
    static constexpr size_t kMaxReverbs = 2;
    static constexpr size_t kMaxClients = 20;
    static constexpr size_t kMaxPresets = 16;
    static constexpr const char* kRootOutput = "Output";

    int32_t numSpeakers = 5;
    float spatialFactor[2] = {0.03f, 0.03f};
    float dopplerFactor[2] = {1.0f, 1.0f};

    struct Mixer {
        std::string name;
        int32_t parent = -1; // -1: the root output
        float volume = 0.0f;
        bool on = false;
        bool mute = false;
    };
    std::vector<Mixer> mixers;
    std::vector<ReverbRequest> reverbs;
    std::vector<ClientConfig> clients;
    std::vector<MixPreset> presets;
    uint32_t modeMix[31] = {};
    bool modeMixSet[31] = {};
    int32_t vehicleReverb = -1;
    int32_t ambianceReverb = -1;

    void AddMixer(const MixerConfig& config);
    // The output is the root output or a reverb added earlier.
    void AddReverb(const std::string& name, const std::string& output);
    void AddClientConfig(const ClientConfig& config);
    void AddMixPreset(const std::string& name, const std::vector<std::string>& members);
    void SetGameModeMix(const char* modeName, const std::string& presetName);
    void SetVehicleReverbModule(const std::string& name);
    void SetAmbianceReverbModule(const std::string& name);
};
extern AudioSettings gAudioSettings;
