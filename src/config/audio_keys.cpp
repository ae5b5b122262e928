// Commands of the audio file: output factors, mixers, reverbs, clients and mix presets.
#include "audio/audio_settings.h"
#include "config/gs_config.h"

using configtext::Atof;
using configtext::Atoi;

void RegisterAudioKeys(GSConfig& config)
{
    GSConfig* c = &config;
    AudioSettings& audio = gAudioSettings;
    c->RegisterCommand("SETOUTPUTNBSPEAKERS", [&audio](const char* v) { audio.numSpeakers = Atoi(v); });
    c->RegisterCommand("SETOUTPUTSPATIALFACTOR", [&audio](const char* v) {
        audio.spatialFactor[0] = audio.spatialFactor[1] = float(Atof(v));
    });
    c->RegisterCommand("SETOUTPUTDOPPLERFACTOR", [&audio](const char* v) {
        audio.dopplerFactor[0] = audio.dopplerFactor[1] = float(Atof(v));
    });
    c->RegisterCommand("ADDMIXER", [&audio](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        MixerConfig mixer;
        mixer.name = GSConfig::ParseStringToken(value, cursor);
        mixer.parentName = GSConfig::ParseStringToken(value, cursor);
        mixer.volume = GSConfig::ParseFloatToken(value, cursor);
        mixer.on = GSConfig::ParseIntToken(value, cursor) != 0;
        mixer.mute = GSConfig::ParseIntToken(value, cursor) != 0;
        audio.AddMixer(mixer);
    });
    c->RegisterCommand("ADDREVERB", [&audio](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        const std::string output = GSConfig::ParseStringToken(value, cursor);
        audio.AddReverb(name, output);
    });
    c->RegisterCommand("ADDCLIENT", [&audio](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        ClientConfig client;
        client.name = GSConfig::ParseStringToken(value, cursor);
        client.mixerName = GSConfig::ParseStringToken(value, cursor);
        client.volume = GSConfig::ParseFloatToken(value, cursor);
        client.duckingPriority = GSConfig::ParseIntToken(value, cursor);
        client.duckingLevel = GSConfig::ParseFloatToken(value, cursor);
        client.radioMute = GSConfig::ParseIntToken(value, cursor) != 0;
        client.outputName = GSConfig::ParseStringToken(value, cursor);
        client.pitchFactor = 1.0f;
        audio.AddClientConfig(client);
    });
    c->RegisterCommand("ADDMIXPRESET", [&audio](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        std::vector<std::string> members;
        for (;;) {
            std::string member = GSConfig::ParseStringToken(value, cursor);
            if (member.empty())
                break;
            members.push_back(std::move(member));
        }
        audio.AddMixPreset(name, members);
    });
    c->RegisterCommand("SETGAMEMODEMIX", [&audio](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string mode = GSConfig::ParseStringToken(value, cursor);
        const std::string preset = GSConfig::ParseStringToken(value, cursor);
        audio.SetGameModeMix(mode.c_str(), preset);
    });
    c->RegisterCommand("SETVEHICLEREVERBMODULE", [&audio](const char* v) {
        size_t cursor = 0;
        audio.SetVehicleReverbModule(GSConfig::ParseStringToken(v, cursor));
    });
    c->RegisterCommand("SETAMBIANCEREVERBMODULE", [&audio](const char* v) {
        size_t cursor = 0;
        audio.SetAmbianceReverbModule(GSConfig::ParseStringToken(v, cursor));
    });
}
