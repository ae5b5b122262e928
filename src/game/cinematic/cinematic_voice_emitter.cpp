#include "game/cinematic/cinematic_voice_emitter.h"

#include "audio/audio_client.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/mechanism/game_mechanism.h"
#include "player_data/player_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CinematicVoiceChallenge gCinematicVoiceChallenge;

namespace {

// Line names come from the REFS texts of scenario banks, which mods replace: a name that
// would leave the voice folder loads nothing.
bool IsPlainLineName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

} // namespace

std::string RewriteCinematicVoiceName(const std::string& name, const CinematicVoiceChallenge& challenge)
{
    const size_t underscore = name.rfind('_');
    // A name without underscores stays as it is under every rule.
    if (!challenge.active || underscore == std::string::npos)
        return name;
    const std::string last = name.substr(underscore + 1);
    if (!challenge.hasType)
        return last;
    const char* prefix = nullptr;
    const int32_t v = challenge.variant;
    switch (challenge.tag) {
    case MechTag("CVOY"):
        if (name == "V_M_CarEscort_CarRental_004")
            return name;
        if (v == 0)
            return "V_M_CarEscort_CarDealer_001";
        if (v == 1)
            return "V_M_CarEscort_CarRental_002";
        break;
    case MechTag("HIHI"): {
        static const char* const prefixes[] = {nullptr, "V_M_HitchHiker_Idiot_", "V_M_HitchHiker_Hippy_"};
        if (v == 0)
            return name;
        if (v > 0 && v < 3)
            prefix = prefixes[v];
        break;
    }
    case MechTag("SHOG"): {
        static const char* const prefixes[] = {nullptr,
                                               "V_F_Shopping_Trucker_",
                                               "V_F_Shopping_Seductive_",
                                               "V_F_Shopping_Stuckup_",
                                               "V_F_Shopping_Foreign_",
                                               "V_F_Shopping_Hurry_"};
        if (v == 0)
            return name;
        if (v > 0 && v < 6)
            prefix = prefixes[v];
        break;
    }
    case MechTag("TRAN"): {
        static const char* const prefixes[] = {"V_M_Errands_Character1_", "V_M_Errands_Character2_",
                                               "V_M_Errands_Character3_"};
        if (name == "V_M_CarEscort_CarRental_004")
            return name;
        if (v >= 0 && v < 3)
            prefix = prefixes[v];
        break;
    }
    default: break;
    }
    return prefix ? std::string(prefix) + last : last;
}

CinematicVoiceEmitter::CinematicVoiceEmitter() = default;

CinematicVoiceEmitter::~CinematicVoiceEmitter()
{
    Release();
}

bool CinematicVoiceEmitter::LoadSample(const std::string& path)
{
    if (!gpFile)
        return false;
    void* data = nullptr;
    uint32_t size = 0;
    if (!gpFile->LoadFile(path.c_str(), &data, &size) || !data)
        return false;
    auto decoded = std::make_unique<AudioSampleData>();
    const bool ok = decoded->LoadFromMemory(data, size);
    std::free(data);
    if (!ok)
        return false;
    sample = std::move(decoded);
    return true;
}

void CinematicVoiceEmitter::Prepare(const char* lineName, float lineVolume)
{
    Release();
    std::snprintf(name, sizeof(name), "%s", lineName ? lineName : "");
    volume = lineVolume;
    // The avatar's gender in lines spoken by the player's avatar comes with the avatars.
    const std::string rewritten = RewriteCinematicVoiceName(name, gCinematicVoiceChallenge);
    state = kLoading;
    const std::string root = GetFileServiceSettings().ResourceRoot() + "Sound/Voices/";
    const bool loaded = IsPlainLineName(rewritten) && IsPlainLineName(name) &&
                        (LoadSample(root + gPlayerLanguage.code + "/" + rewritten + ".wav") ||
                         LoadSample(root + "US/" + name + ".wav"));
    if (!loaded) {
        LOG_WARN("Missing cinematic voice '%s'\n", rewritten.c_str());
        return;
    }
    state = kPrepared;
    AudioClient* client = gpCinematics ? gpCinematics->GetVoiceClient() : nullptr;
    if (client && client->GetPipeline()) {
        voice = std::make_unique<kaAudioStreamEntry>();
        client->GetPipeline()->Connect(voice.get());
        voice->SetDescription("Voice Instance");
        voice->SetSample(sample.get());
    }
}

void CinematicVoiceEmitter::Play()
{
    MutexGuard lock(AudioMutex());
    if (voice)
        voice->PlayNamed(name, 0.0f);
}

void CinematicVoiceEmitter::Stop()
{
    MutexGuard lock(AudioMutex());
    if (voice)
        voice->Stop(0.0f);
}

void CinematicVoiceEmitter::Release()
{
    if (state == kEmpty)
        return;
    {
        MutexGuard lock(AudioMutex());
        if (voice) {
            voice->Stop(0.0f);
            voice->SetSample(nullptr);
        }
    }
    if (voice) {
        AudioClient* client = gpCinematics ? gpCinematics->GetVoiceClient() : nullptr;
        if (client && client->GetPipeline())
            client->GetPipeline()->Disconnect(voice.get());
        voice.reset();
    }
    sample.reset();
    state = kEmpty;
}
