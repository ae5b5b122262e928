#include "game/cinematic/cinematic_voice_emitter.h"

#include "ai/ai_random.h"
#include "audio/audio_client.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/mechanism/game_mechanism.h"
#include "game/scenaric/gs_scenaric.h"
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

namespace {

// A line of the player's avatar: its part after the second underscore starts with "Avatar".
bool IsAvatarVoiceName(const std::string& name)
{
    const size_t first = name.find('_');
    const size_t second = first == std::string::npos ? first : name.find('_', first + 1);
    return second != std::string::npos && name.compare(second + 1, 6, "Avatar") == 0;
}

} // namespace

std::string GenderCinematicVoiceName(const std::string& name, bool female, uint32_t& randomState)
{
    if (!IsAvatarVoiceName(name))
        return name;
    const size_t first = name.find('_');
    std::string gendered = name;
    gendered[first + 1] = female ? 'F' : 'M';
    if (gendered.compare(first + 2, 14, "_Avatar_Arrest") == 0) {
        const size_t last = gendered.rfind('_');
        if (gendered.size() - last > 3)
            gendered[last + 3] = char('0' + AiRandomInt(randomState, 1, 8));
    }
    return gendered;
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

void CinematicVoiceEmitter::Prepare(const char* lineName, float lineVolume, const CinResCollection* collection)
{
    Release();
    std::snprintf(name, sizeof(name), "%s", lineName ? lineName : "");
    volume = lineVolume;
    owner = nullptr;
    // Lines the player's avatar speaks follow its gender; the other lines follow the speaker
    // an extra challenge asks for.
    std::string rewritten;
    if (IsAvatarVoiceName(name) && collection && collection->HasLiveActor("Avatar")) {
        static uint32_t ownRandom = 12345;
        uint32_t& random = gpScenaric ? gpScenaric->randomState : ownRandom;
        rewritten = GenderCinematicVoiceName(name, PlayerAvatarConfiguration().IsFemale(), random);
        std::snprintf(name, sizeof(name), "%s", rewritten.c_str());
    } else {
        rewritten = RewriteCinematicVoiceName(name, gCinematicVoiceChallenge);
    }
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
    if (!voice)
        return;
    position[0] = position[1] = position[2] = 0.0f;
    listenerRelative = true;
    voice->PlayNamed(name, 0.0f);
}

void CinematicVoiceEmitter::PlayFrom(Entity* speaker)
{
    MutexGuard lock(AudioMutex());
    owner = speaker;
    if (!voice)
        return;
    voice->SetSample(sample.get());
    voice->SetDescription("Voice Instance");
    voice->PlayNamed(name, 0.0f);
}

void CinematicVoiceEmitter::SetPosition(const float* worldPosition)
{
    MutexGuard lock(AudioMutex());
    std::memcpy(position, worldPosition, sizeof(position));
    listenerRelative = false;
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
    owner = nullptr;
    state = kEmpty;
}
