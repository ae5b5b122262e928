/*
 * Speaks the GPS prompts, samples from a bank chosen by language, one at a time on a single voice.
 * Load requests the bank into the work area that FlashSounds owns; loadContent then ties entries
 * to prompt slots, builds the voice and sets state to kReady, which Play insists on. Unload takes
 * the voice down before the samples it reads and returns state to kNotLoaded. The audio client
 * outlives that and is released only in the destructor, so Reload keeps using it.
 */
#include "flash/audio/gps_voice.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/audio/flash_sounds.h"
#include "player_data/player_defaults.h"

#include <cstring>
#include <string>

namespace {

// The position in this table is the index that Play takes, so the order must not change.
constexpr const char* kGpsPromptNames[GPSVoice::kPromptCount] = {
    "V_F_GPS_Voice_001.wav", "V_F_GPS_Voice_002.wav", "V_F_GPS_Voice_003.wav", "V_F_GPS_Voice_004.wav",
    "V_F_GPS_Voice_005.wav", "V_F_GPS_Voice_006.wav", "V_F_GPS_Voice_007.wav", "V_F_GPS_Voice_008.wav",
    "V_F_GPS_Voice_009.wav", "V_F_GPS_Voice_010.wav", "V_F_GPS_Voice_011.wav", "V_F_GPS_Voice_012.wav",
    "V_F_GPS_Voice_013.wav", "V_F_GPS_Voice_014.wav", "V_F_GPS_Voice_015.wav", "V_F_GPS_Voice_016.wav",
    "V_F_GPS_Voice_017.wav"};

// Bank entries of WAV samples.
constexpr int32_t kGpsSampleType = 10;
constexpr int32_t kGpsSampleSubtype = 6;

// Compares name keys of the part after the last backslash: voices\V_F_GPS_Voice_003.wav gives 2.
// Answers -1 for a name outside the table.
int32_t GpsPromptOfName(const std::string& name)
{
    const size_t slash = name.find_last_of('\\');
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (leaf.empty())
        return -1;
    const uint64_t key = ComputeNameKey(leaf.c_str());
    for (int32_t i = 0; i < GPSVoice::kPromptCount; ++i)
        if (ComputeNameKey(kGpsPromptNames[i]) == key)
            return i;
    return -1;
}

// The player's language: the database's, which follows the player data, else the default.
std::string GpsLanguage()
{
    if (gpDatabase) {
        const std::string code = gpDatabase->Host().LanguageCode();
        if (!code.empty())
            return code;
    }
    return gPlayerLanguage.code;
}

} // namespace

GPSVoice::GPSVoice() = default;

// The voice and pipeline go before the client, because the pipeline hangs on the client's root.
GPSVoice::~GPSVoice()
{
    Unload();
    DestroyVoice();
    if (clientAcquired && gpAudio)
        gpAudio->ReleaseClient(client);
}

const char* GPSVoice::PromptName(int32_t index)
{
    return index >= 0 && index < kPromptCount ? kGpsPromptNames[index] : "";
}

const AudioSampleData* GPSVoice::GetPrompt(int32_t index) const
{
    return index >= 0 && index < kPromptCount ? prompts[index].get() : nullptr;
}

// The answer is true on every path and says nothing about success; state does. Without a work
// area, or once a load was requested, nothing happens.
bool GPSVoice::Load()
{
    if (state != kNotLoaded || !workArea)
        return true;
    const std::string path = GetFileServiceSettings().ResourceRoot() + "Sound/Voices/" + GpsLanguage() +
                             "/GPS.bnk";
    if (IsLoaded())
        return true;
    BankFileSource* source = files ? files : gpFile;
    state = Bank::Load(source, path.c_str(), workArea, FlashSounds::kWorkAreaSize, true) ? kRequested : kNotLoaded;
    return true;
}

// Load builds its path from the current language again, so this is how a change of language
// reaches the prompts.
void GPSVoice::Reload()
{
    Unload();
    Load();
}

// The voice stops and drops its sample first, then leaves the pipeline under the audio mutex, and
// only then is destroyed, so that the pipeline keeps no pointer to it. A second call finds nothing
// to do.
void GPSVoice::DestroyVoice()
{
    if (voice) {
        voice->Stop(0.0f);
        voice->SetSample(nullptr);
        if (pipeline && pipeline->GetBuffer()) {
            MutexGuard guard(AudioMutex());
            kaAudioObject::RemoveAllInputs(pipeline->GetBuffer());
        }
        voice.reset();
    }
    if (pipeline)
        pipeline->Destroy();
    pipeline.reset();
}

void GPSVoice::Unload()
{
    DestroyVoice();
    for (auto& prompt : prompts)
        prompt.reset();
    Bank::Unload();
    state = kNotLoaded;
}

void GPSVoice::loadContent()
{
    const BankData& view = View();
    const uint32_t count = view.GetEntryCount();
    // More entries than the 17 prompts means this is not a prompt bank, and nothing is bound.
    if (count > uint32_t(kPromptCount)) {
        state = kNotLoaded;
        return;
    }
    BankEntry entry;
    entry.resolveNames = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk || entry.type != kGpsSampleType ||
            entry.subtype != kGpsSampleSubtype)
            continue;
        const int32_t prompt = GpsPromptOfName(entry.name);
        // The prompts come first in the bank: anything else ends the binding.
        if (prompt < 0)
            break;
        auto sample = std::make_unique<AudioSampleData>();
        // A sample that fails to load leaves its slot as it was, and Play reports an empty slot as
        // missing.
        if (entry.data && entry.usableSize > 0 && sample->LoadFromMemory(entry.data, entry.usableSize))
            prompts[prompt] = std::move(sample);
    }
    if (!clientAcquired && gpAudio) {
        client = gpAudio->AcquireClient("ClientGPS");
        // Set only for a real client, so a failed acquire is tried again on the next load.
        clientAcquired = client != nullptr;
    }
    if (!pipeline && client) {
        pipeline = std::make_unique<AudioMonoPipeline>();
        if (!pipeline->Build(client->GetRoot()))
            pipeline.reset();
    }
    if (pipeline && !voice) {
        voice = std::make_unique<kaAudioStreamEntry>();
        voice->SetDescription("GPSVoice");
        kaAudioObject::AddInput(pipeline->GetBuffer(), voice.get());
    }
    // Reached even when no voice could be built, which is why Play tests voice as well as state.
    state = kReady;
}

// A prompt never interrupts another: while one plays, a valid request is refused with a warning.
// An index out of range or an empty slot ends in the last warning.
bool GPSVoice::Play(int32_t index)
{
    if (state != kReady || !voice)
        return false;
    // Tested before each use of prompts[index], which has no bounds check of its own.
    const bool valid = index >= 0 && index < kPromptCount;
    const bool playing = voice->GetState() == kaAudioStreamEntry::kPlaying;
    const char* sampleName = nullptr;
    if (playing && valid) {
        LOG_WARN("Can't play GPS sound (state was:%s) (asked:%d) (sample:%s)\n", "playing", index,
                 prompts[index] ? "present" : "missing");
        return false;
    }
    if (valid && prompts[index]) {
        if (!voice->SetSample(prompts[index].get()))
            return false;
        sampleName = kGpsPromptNames[index];
        voice->SetLoopCount(0);
        voice->volume = 1.0f;
        voice->pitch = 1.0f;
        voice->PlayNamed(sampleName, 0.0f);
        return true;
    }
    LOG_WARN("Can't play GPS sound (state was:%s) (asked:%d) (sample:%s)\n", playing ? "playing" : "stopped", index,
             "missing");
    return false;
}
