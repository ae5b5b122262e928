/*
 * Plays the interface's sounds on a fixed set of voices and picks the music for the current
 * screen. SetWorkArea comes first; Load then builds the voices, opens the bank, has ParseSoundsIni
 * fill the message and music tables, and starts the GPS bank. A message name leads through
 * messages to a sample name, through GetSample to decoded data, and on to the first stopped voice,
 * whose group tag StopGroup looks for later. For music, playFrontEndMusic turns a scene's name or
 * the mode number into a slot and hands it to gpFrontEndMusic.
 */
#include "flash/audio/flash_sounds.h"

#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_stream.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "flash/front_end_game.h"
#include "render/camera/camera_views.h"
#include "running_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kSoundsBankPath = "FrontEnd/sounds/fe_snd.bnk";

// Up to four tokens after the command word: spaces and tabs separate them, a double quote
// runs to the next one (a missing closing quote ends the tokens).
std::vector<std::string> SoundsIniTokens(const std::string& text)
{
    // The text ig_move "my move.wav" 0.5 gives three tokens, the second with its space and without
    // its quotes. A pair of quotes with nothing between gives an empty token, and whatever follows
    // the fourth token is ignored.
    std::vector<std::string> tokens;
    size_t i = 0;
    while (tokens.size() < 4) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        if (text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos)
                break;
            tokens.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Cuts text to capacity - 1 characters and always ends it with a null, so an overlong name from
// the ini can't run past its slot.
void SoundsCopy(char* out, size_t capacity, const std::string& text)
{
    std::snprintf(out, capacity, "%s", text.c_str());
}

// Chooses the music key by the kind of spot the player is at; the sub-kind matters only for kind
// 8. Null, when the hook is unset, finds no spot or the kind has no entry, ends in no mode music,
// since FindMusic accepts a null key.
const char* SoundsShopKey()
{
    int32_t kind = 0, subKind = 0;
    if (!gFrontEndScenarioHooks.currentSpotKinds || !gFrontEndScenarioHooks.currentSpotKinds(kind, subKind))
        return nullptr;
    switch (kind) {
    case 1:
    case 2:
        return "CARDEAL";
    case 4:
        return "TUNING";
    case 8:
        switch (subKind) {
        case 0:
            return "CARWASH";
        case 1:
        case 9:
            return "CARPAINT";
        case 2:
        case 3:
            return "CARRENT";
        case 4:
            return "REALTOR";
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

bool SoundsCreditsCamera()
{
    if (!CurrentCameraViews())
        return false;
    const GpsCameraView* gps = CurrentCameraViews()->GpsCamera();
    return gps && gps->modeWord == 1;
}

} // namespace

FlashSounds::FlashSounds() = default;

// Unload releases the client and clears clientAcquired, so the second release runs only for a
// client that Unload did not handle.
FlashSounds::~FlashSounds()
{
    if (ready)
        Unload();
    if (clientAcquired && gpAudio)
        gpAudio->ReleaseClient(client);
}

void* FlashSounds::NewWorkArea()
{
    // aligned_alloc wants a size that is a multiple of the alignment: 1179650 is rounded up to
    // 1179664, which is 73729 times 16. The buffer has to be given back with std::free, as Unload
    // does.
    return std::aligned_alloc(16, kWorkAreaAllocation);
}

// Hands over ownership: Unload frees the buffer with std::free, so it must come from NewWorkArea
// or an equivalent allocation. The GPS bank is loaded into this same buffer, and gps only borrows
// it.
bool FlashSounds::SetWorkArea(void* buffer)
{
    workArea = buffer;
    gps.SetWorkArea(buffer);
    ready = true;
    return true;
}

void FlashSounds::SetFileSources(BankFileSource* fileSource, BankBootSource* bootSource)
{
    files = fileSource;
    boot = bootSource;
    gps.SetFileSource(fileSource);
}

BankFileSource* FlashSounds::Files() const
{
    return files ? files : gpFile;
}

// Can be called again after a failure or a partial build: the client is acquired once, a pipeline
// that fails to build is dropped so that the next call retries, and voices that exist are kept.
// Without a client the pipeline hangs on the root of gKaAudio.
bool FlashSounds::BuildVoices()
{
    if (!clientAcquired && gpAudio) {
        AudioClient* pAudioClient = gpAudio->AcquireClient("ClientMenuSFX");
        ASSERT(pAudioClient != nullptr);
        client = pAudioClient;
        clientAcquired = true;
    }
    if (!pipeline) {
        pipeline = std::make_unique<AudioMonoPipeline>();
        if (!pipeline->Build(client ? client->GetRoot() : gKaAudio.GetRoot())) {
            pipeline.reset();
            return false;
        }
    }
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        if (voices[i])
            continue;
        voices[i] = std::make_unique<kaAudioStreamEntry>();
        char name[32];
        std::snprintf(name, sizeof name, "FlashSounds %d", int(i));
        voices[i]->SetDescription(name);
        kaAudioObject::AddInput(pipeline->GetBuffer(), voices[i].get());
    }
    return true;
}

// Returns early, with the GPS bank not requested either, when there is no audio output, the voices
// can't be built or the bank fails to load.
void FlashSounds::Load()
{
    if (IsLoaded())
        return;
    if (!gpAudio || !gKaAudio.GetRoot()) {
        LOG_WARN("No audio output, front end sounds stay silent\n");
        return;
    }
    if (!BuildVoices())
        return;
    const std::string path = GetFileServiceSettings().ResourceRoot() + kSoundsBankPath;
    // A custom file source brings its own boot source, even a null one, so that it is never mixed
    // with the global boot data.
    BankBootSource* bootSource = files ? boot : gpBootDatas;
    if (!LoadWithBootDatas(Files(), bootSource, path.c_str(), GetFileServiceSettings().searchInBootFirst)) {
        LOG_ERROR("Failed to load front end sound bank '%s'!\n", path.c_str());
        return;
    }
    const BankData& view = View();
    const uint32_t count = view.GetEntryCount();
    BankEntry entry;
    // The search below compares entry names, so the view is asked to resolve them.
    entry.resolveNames = true;
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
        if (view.GetEntry(int32_t(i), entry) != BankData::kOk)
            continue;
        // Only the part after the last slash or backslash counts, in any letter case:
        // data\Sounds.INI matches. The first match ends the search.
        const size_t slash = entry.name.find_last_of("\\/");
        const std::string leaf = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
        if (strcasecmp(leaf.c_str(), "sounds.ini") != 0)
            continue;
        found = true;
        ParseSoundsIni(reinterpret_cast<const char*>(entry.data), entry.data ? entry.usableSize : 0);
    }
    if (!found)
        LOG_WARN("No sounds.ini in the front end bank, sounds will play unattenuated\n");
    gps.Load();
    LOG_INFO("Front end sounds loaded ('%s', %d entries, %zu messages, %d music tracks)\n", path.c_str(), int(count),
             messages.size(), int(musicCount));
}

void FlashSounds::ParseSoundsIni(const char* text, size_t size)
{
    if (!text)
        return;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        // Each of the three characters ends a line, so a CR LF pair yields an extra empty line,
        // which the length checks below discard.
        while (end < size && text[end] != '\n' && text[end] != '\r' && text[end] != '\0')
            ++end;
        const std::string line(text + start, end - start);
        start = end + 1;
        if (line.compare(0, 2, "//") == 0)
            continue;
        size_t at = line.size() >= 8 ? line.find("SetMusic") : std::string::npos;
        const bool isMusic = at != std::string::npos;
        if (!isMusic) {
            at = line.size() >= 10 ? line.find("AddFESound") : std::string::npos;
            if (at == std::string::npos)
                continue;
        }
        // Skips the command word itself: 8 letters for SetMusic, 10 for AddFESound.
        const std::vector<std::string> args = SoundsIniTokens(line.substr(at + (isMusic ? 8 : 10)));
        if (args.size() < 2 || args[0].empty() || args[1].empty())
            continue;
        const float volume = args.size() > 2 ? float(std::atof(args[2].c_str())) : 1.0f;
        if (!isMusic) {
            // A message declared twice keeps its last sample and volume. Music differs: both slots
            // are stored and FindMusic returns the first.
            messages[args[0]] = {args[1], volume};
            continue;
        }
        if (musicCount >= kMusicSlotCount) {
            LOG_WARN("sounds.ini declares more than %d SetMusic entries; '%s' was dropped\n", int(kMusicSlotCount),
                     args[0].c_str());
            continue;
        }
        MusicSlot& slot = music[musicCount++];
        SoundsCopy(slot.key, sizeof slot.key, args[0]);
        SoundsCopy(slot.sample, sizeof slot.sample, args[1]);
        slot.volume = volume;
        slot.waitCinematic = args.size() > 3 && std::atoi(args[3].c_str()) != 0;
    }
}

// Decodes a sample the first time it is asked for. The cache owns the result, so the pointer holds
// until Unload clears samples, and voices must let go of it before that.
const AudioSampleData* FlashSounds::GetSample(const char* name)
{
    if (!IsLoaded() || !name || !name[0])
        return nullptr;
    auto cached = samples.find(name);
    if (cached != samples.end())
        return cached->second.get();
    std::unique_ptr<AudioSampleData> sample;
    BankEntry entry;
    if (View().GetEntryByName(name, entry) == BankData::kOk && entry.data && entry.usableSize > 0) {
        sample = std::make_unique<AudioSampleData>();
        if (!sample->LoadFromMemory(entry.data, entry.usableSize))
            sample.reset();
    }
    // A failure is stored as null too, so a missing sample is not looked up in the bank again on
    // each play.
    return (samples[name] = std::move(sample)).get();
}

// With queue set, this only stores the text and refuses a second one until FlushPendingMessage has
// run; whether the message exists is not checked until then. Otherwise false means an unknown
// message, a sample that can't be used or no stopped voice: a sound already playing is never cut
// off to make room.
bool FlashSounds::PlayMessageSound(const char* text, bool loop, bool queue)
{
    if (!text)
        return false;
    if (queue) {
        if (pending[0])
            return false;
        std::snprintf(pending, sizeof pending, "%s", text);
        pendingLoop = loop;
        return true;
    }
    // Splits at the first colon: "ent_map:menu" plays the message ent_map under the group menu.
    // Without a colon the group is empty.
    const char* colon = std::strchr(text, ':');
    const std::string name = colon ? std::string(text, size_t(colon - text)) : std::string(text);
    const char* group = colon ? colon + 1 : "";
    auto message = messages.find(name);
    if (message == messages.end()) {
        LOG_WARN("Can't find sample for flash message '%s'\n", name.c_str());
        return false;
    }
    const AudioSampleData* sample = GetSample(message->second.sample.c_str());
    if (!sample) {
        LOG_WARN("Front end sound '%s' -> '%s' is not in the bank\n", name.c_str(), message->second.sample.c_str());
        return false;
    }
    int32_t free = -1;
    for (int32_t i = 0; i < kVoiceCount && free < 0; ++i)
        if (voices[i] && voices[i]->GetState() == kaAudioStreamEntry::kStopped)
            free = i;
    if (free < 0)
        return false;
    kaAudioStreamEntry& voice = *voices[free];
    if (!voice.SetSample(sample))
        return false;
    voice.SetLoopCount(loop ? -1 : 0);
    voice.volume = message->second.volume;
    // Replaces the tag left by the voice's previous sound. A tag holds eight characters, and
    // StopGroup compares whole names, so group names have to fit in eight.
    std::snprintf(groups[free], sizeof groups[free], "%s", group);
    voice.Play(0.0f);
    return true;
}

void FlashSounds::FlushPendingMessage()
{
    if (!pending[0])
        return;
    // The slot is emptied before playing, so a message that can't be played is dropped rather than
    // tried again on the next flush.
    char text[sizeof pending];
    std::memcpy(text, pending, sizeof text);
    pending[0] = '\0';
    PlayMessageSound(text, pendingLoop, false);
}

// Answers whether a voice carried the tag, not whether one was sounding: a sound that ended by
// itself keeps its tag until the voice is reused or the tag is cleared.
bool FlashSounds::StopGroup(const char* group, float fade)
{
    if (!group)
        return false;
    bool any = false;
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        if (std::strcmp(groups[i], group) != 0)
            continue;
        any = true;
        // Cleared at once, even if the voice goes on to fade, so a second call won't find it and
        // restart the fade.
        groups[i][0] = '\0';
        kaAudioStreamEntry* voice = voices[i].get();
        if (!voice || voice->GetState() != kaAudioStreamEntry::kPlaying)
            continue;
        float time = fade;
        if (fade < 0.0f) {
            // The rest of the pass the voice is in.
            const AudioSampleData* sample = voice->GetSample();
            // Frames divided by the rate give seconds. A sample of 44100 frames at 22050 lasts 2.0
            // s; at position 11025, or 0.5 s, the time left is 1.5 s. A missing or zero rate falls
            // back to kAudioSampleRate, which avoids a division by zero.
            const float rate = sample && sample->rate > 0 ? float(sample->rate) : float(kAudioSampleRate);
            const float length = sample ? float(sample->frames) / rate : 0.0f;
            const float position = float(voice->GetPosition()) / rate;
            time = std::max(0.0f, length - position);
        }
        voice->Stop(time);
    }
    return any;
}

// Stops tagged voices only, without a fade; sounds played without a group run on to their end.
void FlashSounds::StopAllGroups()
{
    for (int32_t i = 0; i < kVoiceCount; ++i) {
        if (groups[i][0] && voices[i] && voices[i]->GetState() == kaAudioStreamEntry::kPlaying)
            voices[i]->Stop(0.0f);
        groups[i][0] = '\0';
    }
}

const char* FlashSounds::GetGroupName(int32_t voice) const
{
    return voice >= 0 && voice < kVoiceCount ? groups[voice] : "";
}

bool FlashSounds::IsVoicePlaying(int32_t voice) const
{
    return voice >= 0 && voice < kVoiceCount && voices[voice] &&
           voices[voice]->GetState() == kaAudioStreamEntry::kPlaying;
}

kaAudioStreamEntry* FlashSounds::GetVoice(int32_t voice) const
{
    return voice >= 0 && voice < kVoiceCount ? voices[voice].get() : nullptr;
}

FlashSoundsHudHooks& GetFlashSoundsHudHooks()
{
    static FlashSoundsHudHooks hooks;
    return hooks;
}

// Null means the mode has no music of its own. Modes 2, 4 and 5 depend on more than the number:
// the GPS camera, the current spot and the challenge type. Each key returned must fit the 11
// characters of MusicSlot::key, or FindMusic could not match it.
const char* FlashSounds::MusicKeyForMode(int32_t modeId)
{
    switch (modeId) {
    case 2:
        return SoundsCreditsCamera() ? "CREDITS" : "MAP";
    case 8:
        return "MAP";
    case 3:
        return "HOME";
    case 4:
        return SoundsShopKey();
    case 5:
    {
        int32_t (*challengeType)() = GetFlashSoundsHudHooks().challengeType;
        return challengeType && challengeType() == 6 ? "RANKING" : nullptr;
    }
    case 6:
        return "GMEDITOR";
    case 10:
        return "GARAGE";
    case 11:
        return "LIVING";
    case 13:
        return "GOODIES";
    case 15:
        return "DRIVEIN";
    case 16:
        return "DRESSING";
    case 17:
        return "TUNING";
    case 21:
        return "REALTOR";
    case 22:
        return "CLUB";
    case 23:
        return "LOBBY";
    case 24:
        return "LOGIN";
    case 27:
        return "OUT_DEMO";
    case 29:
        return "JAIL";
    case 30:
        return "IN_DEMO";
    default:
        return nullptr;
    }
}

const FlashSounds::MusicSlot* FlashSounds::FindMusic(const char* key) const
{
    if (!key)
        return nullptr;
    for (int32_t i = 0; i < musicCount; ++i)
        if (std::strcmp(music[i].key, key) == 0)
            return &music[i];
    return nullptr;
}

// True means there is nothing left to start: the music was requested, or there is no slot or no
// music manager. False means it was held back, because no scenario is present, the mode is being
// left or the slot waits for its cinematic.
bool FlashSounds::playFrontEndMusic(bool fromCinematic)
{
    if (!gFrontEndScenarioHooks.present || !gFrontEndScenarioHooks.present())
        return false;
    if (gpRunningMode && gpRunningMode->IsExitRequested()) {
        LOG_DEBUG("FlashSounds::playFrontEndMusic: leaving this game mode, no need to play music now\n");
        return false;
    }
    const MusicSlot* slot = nullptr;
    const char* sceneMusic = gpFrontEndScene ? gpFrontEndScene->GetMusicOverride() : nullptr;
    if (sceneMusic && sceneMusic[0]) {
        slot = FindMusic(sceneMusic);
        if (!slot)
            LOG_WARN("The music you have referenced in your .bnk is not referenced in sounds.ini : %s\n", sceneMusic);
    }
    // A scene name that sounds.ini does not know falls back to the music of the mode. Without a
    // running mode, -1 selects no key.
    if (!slot)
        slot = FindMusic(MusicKeyForMode(gpRunningMode ? gpRunningMode->GetModeId() : -1));
    if (!slot || !gpFrontEndMusic) {
        LOG_DEBUG("FlashSounds::playFrontEndMusic: aborted, no music set\n");
        return true;
    }
    // Such a slot starts only from a call with fromCinematic true.
    if (!fromCinematic && slot->waitCinematic) {
        LOG_DEBUG("FlashSounds::playFrontEndMusic: wait cine is true and fromcine is false for file: %s\n",
                  slot->sample);
        return false;
    }
    LOG_INFO("Playing music: %s\n", slot->sample);
    gpFrontEndMusic->LoadMusic(slot->sample, slot->volume);
    gpFrontEndMusic->playRequested = 1;
    return true;
}

void FlashSounds::StopMusic()
{
    LOG_DEBUG("Stoping music\n");
    if (gpFrontEndMusic)
        gpFrontEndMusic->playRequested = 0;
}

// Takes things down in order of dependence: voices stop and leave the pipeline, drop their
// samples, and only then are the samples freed. Does nothing until SetWorkArea has set ready.
void FlashSounds::Unload()
{
    if (!ready)
        return;
    if (pipeline && pipeline->GetBuffer()) {
        for (auto& voice : voices)
            if (voice)
                voice->Stop(0.0f);
        // The inputs are raw pointers to the voices, so they are removed under the audio mutex
        // before the voices are destroyed.
        MutexGuard guard(AudioMutex());
        kaAudioObject::RemoveAllInputs(pipeline->GetBuffer());
    }
    for (auto& voice : voices) {
        if (voice)
            voice->SetSample(nullptr);
        voice.reset();
    }
    for (auto& group : groups)
        group[0] = '\0';
    samples.clear();
    // The GPS bank lives in workArea, so it has to be unloaded before the buffer is freed.
    gps.Unload();
    std::free(workArea);
    workArea = nullptr;
    gps.SetWorkArea(nullptr);
    if (pipeline)
        pipeline->Destroy();
    pipeline.reset();
    // Released after the pipeline, which was built on the client's root. Clearing clientAcquired
    // lets a later BuildVoices acquire a client again.
    if (clientAcquired && gpAudio && client)
        gpAudio->ReleaseClient(client);
    client = nullptr;
    clientAcquired = false;
    // The bank and its tables go too, so that a later start loads them afresh.
    Bank::Unload();
    messages.clear();
    musicCount = 0;
    pending[0] = '\0';
    ready = false;
}
