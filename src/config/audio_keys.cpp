// Commands of the audio file: output factors, mixers, reverbs, clients and mix presets. Each
// hands its arguments to the audio service, which is installed before the file is read;
// without it the lines change nothing.
#include "audio/audio_settings.h"
#include "audio/gs_audio.h"
#include "config/gs_config.h"

using configtext::Atof;
using configtext::Atoi;

// The commands test gpAudio when they run, not when they are registered, so registration itself
// does not need the audio service. Where a command takes several arguments, one cursor moves
// through the text, and the order of the Parse calls is therefore the order of the arguments in
// the line.
void RegisterAudioKeys(GSConfig& config)
{
    GSConfig* c = &config;
    c->RegisterCommand("SETOUTPUTNBSPEAKERS", [](const char* v) {
        if (gpAudio)
            gpAudio->outputSpeakers = Atoi(v);
    });
    c->RegisterCommand("SETOUTPUTSPATIALFACTOR", [](const char* v) {
        // One argument fills both entries: 0.5 sets spatialFactor[0] and spatialFactor[1] to 0.5.
        if (gpAudio)
            gpAudio->spatialFactor[0] = gpAudio->spatialFactor[1] = float(Atof(v));
    });
    c->RegisterCommand("SETOUTPUTDOPPLERFACTOR", [](const char* v) {
        if (gpAudio)
            gpAudio->dopplerFactor[0] = gpAudio->dopplerFactor[1] = float(Atof(v));
    });
    c->RegisterCommand("ADDMIXER", [](const char* v) {
        // The copy gives the successive Parse calls one string for the cursor to index.
        const std::string value = v;
        size_t cursor = 0;
        MixerConfig mixer;
        mixer.name = GSConfig::ParseStringToken(value, cursor);
        mixer.parentName = GSConfig::ParseStringToken(value, cursor);
        mixer.volume = GSConfig::ParseFloatToken(value, cursor);
        // Any nonzero integer counts as true. Trailing arguments 0.8, 1, 0 give volume 0.8,
        // switched on and not muted.
        mixer.on = GSConfig::ParseIntToken(value, cursor) != 0;
        mixer.mute = GSConfig::ParseIntToken(value, cursor) != 0;
        if (gpAudio)
            gpAudio->AddMixer(mixer);
    });
    c->RegisterCommand("ADDREVERB", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        const std::string output = GSConfig::ParseStringToken(value, cursor);
        if (gpAudio)
            gpAudio->AddReverb(name, output);
    });
    c->RegisterCommand("ADDCLIENT", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        ClientConfig client;
        client.name = GSConfig::ParseStringToken(value, cursor);
        client.mixerName = GSConfig::ParseStringToken(value, cursor);
        client.volume = GSConfig::ParseFloatToken(value, cursor);
        client.duckingPriority = GSConfig::ParseIntToken(value, cursor);
        client.duckingLevel = GSConfig::ParseFloatToken(value, cursor);
        client.radioMute = GSConfig::ParseIntToken(value, cursor) != 0;
        // The output name comes last, after the radio flag; moving this call would shift every
        // argument read after it.
        client.outputName = GSConfig::ParseStringToken(value, cursor);
        // The pitch factor is not an argument of the line, so each client configured here starts
        // at 1.
        client.pitchFactor = 1.0f;
        if (gpAudio)
            gpAudio->AddClientConfig(client);
    });
    c->RegisterCommand("ADDMIXPRESET", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        std::vector<std::string> members;
        // The member list has no count: tokens are taken until an empty one comes back, so three
        // names after the preset's give three members. With no names the preset is still added,
        // with an empty list.
        for (;;) {
            std::string member = GSConfig::ParseStringToken(value, cursor);
            if (member.empty())
                break;
            members.push_back(std::move(member));
        }
        if (gpAudio)
            gpAudio->AddMixPreset(name, members);
    });
    c->RegisterCommand("SETGAMEMODEMIX", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        // The mode is read before the preset; both are strings, so swapping the two calls would
        // compile and silently exchange them.
        const std::string mode = GSConfig::ParseStringToken(value, cursor);
        const std::string preset = GSConfig::ParseStringToken(value, cursor);
        if (gpAudio)
            gpAudio->SetGameModeMix(mode, preset);
    });
    c->RegisterCommand("SETVEHICLEREVERBMODULE", [](const char* v) {
        size_t cursor = 0;
        // A single token is read, so the temporary string made from v is enough, and anything
        // after the name is ignored.
        const std::string name = GSConfig::ParseStringToken(v, cursor);
        if (gpAudio)
            gpAudio->SetVehicleReverbModule(name);
    });
    c->RegisterCommand("SETAMBIANCEREVERBMODULE", [](const char* v) {
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(v, cursor);
        if (gpAudio)
            gpAudio->SetAmbianceReverbModule(name);
    });
}
