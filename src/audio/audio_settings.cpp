#include "audio/audio_settings.h"

#include "core/logger.h"
#include "game_mode_table.h"

#include <cstring>

AudioSettings gAudioSettings;

namespace {

std::string Cut31(const std::string& s)
{
    return s.substr(0, 31);
}

} // namespace

void AudioSettings::AddMixer(const MixerConfig& config)
{
    if (mixers.size() >= kMaxMixers) {
        LOG_WARN("Mixer pool is full; '%s' dropped\n", config.name.c_str());
        return;
    }
    Mixer m;
    m.name = Cut31(config.name);
    if (config.parentName != kRootOutput)
        for (size_t i = 0; i < mixers.size(); ++i)
            if (mixers[i].name == config.parentName) {
                m.parent = int32_t(i);
                break;
            }
    m.volume = config.volume;
    m.on = config.on;
    m.mute = config.mute;
    mixers.push_back(m);
}

void AudioSettings::AddReverb(const std::string& name, const std::string& output)
{
    bool known = output == kRootOutput;
    for (const ReverbRequest& r : reverbs)
        known = known || r.name == output;
    if (!known) {
        LOG_WARN("Reverb '%s' routes to unknown output '%s'\n", name.c_str(), output.c_str());
        return;
    }
    if (reverbs.size() >= kMaxReverbs) {
        LOG_WARN("Reverb pool is full; '%s' dropped\n", name.c_str());
        return;
    }
    reverbs.push_back({Cut31(name), output});
}

void AudioSettings::AddClientConfig(const ClientConfig& config)
{
    if (clients.size() >= kMaxClients) {
        LOG_WARN("Client config pool is full; '%s' dropped\n", config.name.c_str());
        return;
    }
    ClientConfig c = config;
    c.name = Cut31(c.name);
    c.mixerName = Cut31(c.mixerName);
    c.outputName = Cut31(c.outputName);
    clients.push_back(c);
}

void AudioSettings::AddMixPreset(const std::string& name, const std::vector<std::string>& members)
{
    if (presets.size() >= kMaxPresets) {
        LOG_WARN("Mix preset pool is full; '%s' dropped\n", name.c_str());
        return;
    }
    uint32_t mask = 0;
    for (const std::string& member : members) {
        bool found = false;
        for (const MixPreset& p : presets)
            if (p.name == member) {
                mask |= p.mask;
                found = true;
                break;
            }
        if (found)
            continue;
        for (size_t i = 0; i < clients.size() && i < 32; ++i)
            if (clients[i].name == member) {
                mask |= 1u << i;
                break;
            }
    }
    presets.push_back({Cut31(name), mask});
}

void AudioSettings::SetGameModeMix(const char* modeName, const std::string& presetName)
{
    if (!modeName)
        return;
    int32_t mode = -1;
    for (int32_t i = 0; i < kGameModeCount; ++i)
        if (std::strcmp(GetGameModeName(i), modeName) == 0) {
            mode = i;
            break;
        }
    if (mode < 0) {
        LOG_WARN("Unknown game mode '%s' in SetGameModeMix\n", modeName);
        return;
    }
    for (const MixPreset& p : presets)
        if (p.name == presetName) {
            modeMix[mode] = p.mask;
            modeMixSet[mode] = true;
            return;
        }
}

void AudioSettings::SetVehicleReverbModule(const std::string& name)
{
    vehicleReverb = -1;
    for (size_t i = 0; i < reverbs.size(); ++i)
        if (reverbs[i].name == name)
            vehicleReverb = int32_t(i);
    if (vehicleReverb < 0)
        LOG_WARN("Unknown vehicle reverb module '%s'\n", name.c_str());
}

void AudioSettings::SetAmbianceReverbModule(const std::string& name)
{
    ambianceReverb = -1;
    for (size_t i = 0; i < reverbs.size(); ++i)
        if (reverbs[i].name == name)
            ambianceReverb = int32_t(i);
    if (ambianceReverb < 0)
        LOG_WARN("Unknown ambiance reverb module '%s'\n", name.c_str());
}
