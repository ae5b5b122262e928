/*
 * Plays one positional sound for a scenario entity, with its sample either decoded from a WAV of
 * the bank or read from a cinematic music file. Cinematic messages lead to Start, which borrows a
 * sound instance from the cinematic voice client once and keeps it until ReleasePlayback. The
 * streamed variant adds a load state and a slot shared with the cinematics, moving from idle to
 * loading to done, and needs Release before it can load again. Both variants share currentSample,
 * which must be set before Start has any effect and must outlive the playback that reads it.
 */
#include "game/scenaric/entity/entity_sound_emitter.h"

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "filesystem/relative_name.h"
#include "flash/audio/flash_sounds.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "gs_timer.h"
#include "world/gs_world_streaming.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The random generator's seed: whole seconds since the timer's counter base (0 when the
// counter cannot be read).
uint32_t SoundEmitterSeed()
{
    const TimerClock clock = TimerClock::System();
    uint64_t now = 0;
    // counter fills now, so it has to run before the subtraction below; the other two entries are
    // only checked for presence here.
    if (!clock.counter || !clock.counter(now) || !clock.frequency || !clock.counterBase)
        return 0;
    const uint64_t frequency = clock.frequency();
    const uint64_t base = clock.counterBase();
    // With a base of 1000, a counter of 5001000 and a frequency of 1000000 the seed is 5. The test
    // on now keeps the unsigned subtraction from wrapping. Emitters built within the same second
    // get the same seed and draw the same sequence.
    return frequency && now >= base ? uint32_t((now - base) / frequency) : 0;
}

// Constant expressions, because OnCinematicMessage uses them as case labels.
constexpr uint32_t kSoundCodePlay = EntityCodeOf("play");
constexpr uint32_t kSoundCodeLoop = EntityCodeOf("pllo");
constexpr uint32_t kSoundCodeOnce = EntityCodeOf("plon");
constexpr uint32_t kSoundCodeStop = EntityCodeOf("stop");

} // namespace

// ---- the emitter

EntitySoundEmitter::EntitySoundEmitter() : randomState(SoundEmitterSeed()) {}

EntitySoundEmitter::~EntitySoundEmitter()
{
    // The instance holds this object as a listener, so it has to be detached before the object
    // goes.
    ReleasePlayback();
}

void EntitySoundEmitter::ReadSettings(RecordCursor& cursor)
{
    // The reads follow the record's field order, so reordering them would shift every later value.
    // The caller must already have consumed the sound field, which differs between the two record
    // kinds.
    volume = cursor.ReadF32();
    volumeVariation = cursor.ReadF32();
    pitch = cursor.ReadF32();
    pitchVariation = cursor.ReadF32();
    dopplerFactor = cursor.ReadF32();
    nearDistance = cursor.ReadF32();
    farDistance = cursor.ReadF32();
    loop = cursor.ReadU32() != 0;
}

void EntitySoundEmitter::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    // The reference is only present in the record when this word is nonzero; otherwise the
    // settings follow directly.
    if (cursor.ReadU32() != 0)
        soundKey = ReadRecordReference(cursor);
    ReadSettings(cursor);
}

void EntitySoundEmitter::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    // A copy of another type keeps just the base part. The sample, the playback and the random
    // state are not copied: the copy resolves its own sound and runs on its own seed.
    auto* emitter = dynamic_cast<EntitySoundEmitter*>(&copy);
    if (!emitter)
        return;
    emitter->soundKey = soundKey;
    emitter->volume = volume;
    emitter->volumeVariation = volumeVariation;
    emitter->pitch = pitch;
    emitter->pitchVariation = pitchVariation;
    emitter->dopplerFactor = dopplerFactor;
    emitter->nearDistance = nearDistance;
    emitter->farDistance = farDistance;
    emitter->loop = loop;
}

void EntitySoundEmitter::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    currentSample = nullptr;
    if (!soundKey)
        return;
    // soundKey points at a reference slot, not at the sound; the key is loaded from that slot.
    const uint64_t key = LoadReferenceSlot(soundKey);
    const uint8_t* wav = nullptr;
    uint32_t size = 0;
    if (gSoundEmitterWavResolver && gSoundEmitterWavResolver(bank, key, &wav, &size) && wav && size > 0) {
        // Decoding goes into a local first, so currentSample is only set for a WAV that decoded
        // completely. On failure it stays null and Start does nothing.
        auto decoded = std::make_unique<AudioSampleData>();
        if (decoded->LoadFromMemory(wav, size)) {
            sample = std::move(decoded);
            currentSample = sample.get();
        }
    }
    if (!currentSample)
        LOG_WARN("SoundEmitter '%s': wav %016llx could not be resolved from the bank\n", name.c_str(),
                 static_cast<unsigned long long>(key));
}

void EntitySoundEmitter::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    if (!collection)
        return;
    Matrix44 matrix;
    collection->PoseToWorld(pose, matrix.Data());
    SetTransform(matrix, true);
}

bool EntitySoundEmitter::OnCinematicMessage(const CinematicMessage& message)
{
    // A code of 0 or an unknown one returns false, which reports the message as not handled.
    const uint32_t code = CinematicCode(message.text);
    if (!code)
        return false;
    switch (code) {
    // "play" keeps the loop flag as it was read or last set, while the next two cases overwrite it
    // before Start reads it.
    case kSoundCodePlay: Start(); return true;
    case kSoundCodeLoop:
        loop = true;
        Start();
        return true;
    case kSoundCodeOnce:
        loop = false;
        Start();
        return true;
    case kSoundCodeStop:
        StopPlayback();
        return true;
    default: return false;
    }
}

float EntitySoundEmitter::DrawRandom()
{
    // A linear congruential step, relying on unsigned wrap at 32 bits. The multiplier less one is
    // divisible by 4 and the increment is odd, so it passes through every 32-bit state before
    // repeating. From state 0 the next state is 715136305, which scales to about 0.1665.
    randomState = randomState * 2147001325u + 715136305u;
    return float(double(randomState) * (1.0 / 4294967296.0));
}

float EntitySoundEmitter::VariedVolume()
{
    const float a = volumeVariation;
    if (a == 0.0f)
        return volume;
    // The variation is the full width of the range, centred on the volume: 0.8 with a variation of
    // 0.2 gives 0.7 to 0.9. Without a variation no random value is used up.
    return volume + DrawRandom() * a - a * 0.5f;
}

float EntitySoundEmitter::VariedPitch()
{
    const float j = pitchVariation;
    if (j == 0.0f)
        return pitch;
    // Maps the draw to -1 to 1. With a pitch of 1 and a variation of 0.5, a draw of 0.75 gives d =
    // 0.5 and a pitch of 1.25, and a draw of 0.25 gives d = -0.5 and 1 / 1.25 = 0.8.
    const float d = 2.0f * DrawRandom() - 1.0f;
    // The lower half mirrors the upper one as a division, so a pitch never reaches zero or
    // below and its bound is p / (1 + j).
    return d >= 0.0f ? pitch * (1.0f + d * j) : pitch / (1.0f - d * j);
}

bool EntitySoundEmitter::IsPlaying() const
{
    return playback && playback->GetState() == kaAudioStreamEntry::kPlaying;
}

void EntitySoundEmitter::Start()
{
    if (!currentSample)
        return;
    if (!playback) {
        // The instance comes from the cinematic voice client at the first start, with the
        // values of that start; without the client nothing plays.
        AudioClient* client = gpCinematics ? gpCinematics->GetVoiceClient() : nullptr;
        playback = client ? client->NewSoundInstance() : nullptr;
        if (!playback)
            return;
        Matrix44 transform;
        GetWorldTransform(transform);
        const Vec4 origin = WorldOrigin();
        const Vec4 at = transform.row[3];
        playback->SetSample(currentSample);
        // The instance takes a position relative to the world origin: x = 1200 with an origin at
        // 1000 is passed as 200. Later starts reuse the instance and do not set the position
        // again.
        playback->SetPosition(at.x - origin.x, at.y - origin.y, at.z - origin.z, false);
        playback->SetVolume(VariedVolume());
        playback->SetPitch(VariedPitch());
        playback->SetDopplerFactor(dopplerFactor);
        playback->SetClipDistances(nearDistance, farDistance);
        // The result is kept so that ReleasePlayback only removes a listener that was really
        // added.
        listenerRegistered = playback->AddListener(this);
    }
    const int32_t loops = loop ? -1 : 0;
    if (playback->GetLoopCount() != loops) {
        playback->SetLoopCount(loops);
        // A changed loop count asks for a new Play, but a voice that is still playing is not
        // interrupted; the request stays pending for a later Start.
        restartPending = true;
    }
    if (!IsPlaying() && restartPending) {
        playback->Play(0.0f);
        restartPending = false;
    }
}

void EntitySoundEmitter::StopPlayback()
{
    if (IsPlaying())
        playback->Stop(0.0f);
    // The instance is kept for reuse; this flag lets the next Start call Play again.
    restartPending = true;
}

void EntitySoundEmitter::ReleasePlayback()
{
    if (!playback)
        return;
    // The listener goes before Stop, so stopping here cannot reach OnStop and bring the front-end
    // music back.
    if (listenerRegistered)
        playback->RemoveListener(this);
    listenerRegistered = false;
    playback->Stop(0.0f);
    playback->ReleaseSample();
    playback = nullptr;
}

void EntitySoundEmitter::Deactivate()
{
    Entity::Deactivate();
    // Playback is released before the sample is destroyed, since the instance still refers to it.
    ReleasePlayback();
    currentSample = nullptr;
    sample.reset();
}

void EntitySoundEmitter::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    if (!IsPlaying())
        return;
    const AudioSampleData* playing = playback->GetSample();
    const float progress = playing && playing->frames > 0 ? float(playback->GetPosition()) / float(playing->frames) : 0.0f;
    // Progress only falls when the position jumped back. With 48000 frames, going from 47000
    // (0.98) to 480 (0.01) counts as a wrap and draws new values.
    if (progress < lastProgress) {
        playback->SetVolume(VariedVolume());
        playback->SetPitch(VariedPitch());
    }
    lastProgress = progress;
}

void EntitySoundEmitter::OnPlay(kaAudioStreamEntry*)
{
    if (gpFlashSounds)
        gpFlashSounds->StopMusic();
}

void EntitySoundEmitter::OnStop(kaAudioStreamEntry*)
{
    if (gpFlashSounds)
        gpFlashSounds->playFrontEndMusic(false);
}

void EntitySoundEmitter::OnEnd(kaAudioStreamEntry* voice)
{
    // A sound that runs out is treated like a stopped one, so the front-end music returns either
    // way.
    OnStop(voice);
}

// ---- the streamed channel

EntitySoundDensity::EntitySoundDensity() : liveness(std::make_shared<EntitySoundDensity*>(this)) {}

// The token is cleared first, so a completion that arrives during the wait does not call into an
// object being destroyed.
EntitySoundDensity::~EntitySoundDensity()
{
    *liveness = nullptr;
    // A read still under way writes into the buffer: it is cancelled or waited for first.
    if (loadState == kLoading && gpFile)
        gpFile->CancelOrWait(this);
    // Release returns at once when idle and keeps the buffer when loading, so the state is set to
    // done to make it free everything.
    loadState = kDone;
    Release();
}

void EntitySoundDensity::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    fileName = ReadRecordString(cursor);
    ReadSettings(cursor);
}

void EntitySoundDensity::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    // Calls the base entity directly and skips the emitter's bank lookup, because this sound comes
    // from a file.
    Entity::ResolveReferences(bank, count);
    buffer = nullptr;
    bufferSize = 0;
    currentSample = nullptr;
}

bool EntitySoundDensity::IsSafeFileName(const char* name)
{
    return IsRelativeNameInsideFolder(name);
}

void EntitySoundDensity::Refuse(const char* path)
{
    LOG_WARN("EntitySoundDensity: can't install '%s'\n", path);
    if (gpCinematics && slotIndex >= 0) {
        GSCinematics::SoundSlot& slot = gpCinematics->GetSoundSlot(slotIndex);
        // Done with null data tells the cinematics that nothing will arrive. The slot keeps its
        // owner until Release.
        slot.state = kDone;
        slot.data = nullptr;
    }
    loadState = kDone;
}

void EntitySoundDensity::Load()
{
    // Only an idle entity without data starts a load, so repeated calls while loading or after
    // completion do nothing.
    if (!fileName || currentSample || buffer || loadState != kIdle || !gpCinematics)
        return;
    int32_t free = -1;
    for (int32_t i = 0; i < GSCinematics::kSoundSlots && free < 0; ++i)
        if (!gpCinematics->GetSoundSlot(i).owner)
            free = i;
    // With every slot owned the state stays idle, so a later call can try again.
    if (free < 0)
        return;
    slotIndex = free;
    GSCinematics::SoundSlot& slot = gpCinematics->GetSoundSlot(slotIndex);
    slot.owner = this;
    slot.state = kIdle;

    char path[512];
    // The format puts no separator after the resource root, so the root must end with its own.
    std::snprintf(path, sizeof path, "%sSound/Cinematics/%s", GetFileServiceSettings().ResourceRoot().c_str(), fileName);
    // A name that would leave the sound folder is refused like a read the file service
    // refuses.
    if (!IsSafeFileName(fileName) || !gpFile) {
        Refuse(path);
        return;
    }
    // The completion holds only a weak reference, so it neither keeps the token alive nor touches
    // an entity that is gone.
    std::weak_ptr<EntitySoundDensity*> alive = liveness;
    const bool accepted = gpFile->LoadBankAsync(
        path, &buffer, &bufferSize, this,
        [alive](int32_t, int32_t success) {
            const std::shared_ptr<EntitySoundDensity*> token = alive.lock();
            if (token && *token)
                (*token)->Complete(success != 0);
        },
        0);
    if (!accepted) {
        std::free(buffer);
        buffer = nullptr;
        bufferSize = 0;
        Refuse(path);
        return;
    }
    slot.state = kLoading;
    slot.data = buffer;
    loadState = kLoading;
}

void EntitySoundDensity::Complete(bool succeeded)
{
    // A failed read ends the load as an empty one: the music emitter does not wait for it.
    if (!succeeded) {
        std::free(buffer);
        buffer = nullptr;
        bufferSize = 0;
    }
    loadState = kDone;
    if (gpCinematics && slotIndex >= 0) {
        GSCinematics::SoundSlot& slot = gpCinematics->GetSoundSlot(slotIndex);
        slot.state = kDone;
        slot.data = buffer;
    }
    // The previous sample is dropped before decoding, so a failed decode leaves none, although the
    // load still counts as done.
    sample.reset();
    currentSample = nullptr;
    if (!buffer || !bufferSize) {
        LOG_WARN("EntitySoundDensity: '%s' installed empty\n", name.empty() ? "<none>" : name.c_str());
        return;
    }
    auto decoded = std::make_unique<AudioSampleData>();
    if (!decoded->LoadFromMemory(buffer, bufferSize)) {
        LOG_WARN("EntitySoundDensity: '%s' is not a decodable sound\n", name.c_str());
        return;
    }
    LOG_DEBUG("Cinematic sound '%s' installed (%d frames at %dHz)\n", name.c_str(), decoded->frames, decoded->rate);
    sample = std::move(decoded);
    currentSample = sample.get();
}

void EntitySoundDensity::Release()
{
    if (loadState == kIdle)
        return;
    // Playback ends before the sample it reads is freed below.
    ReleasePlayback();
    if (loadState != kLoading) {
        sample.reset();
        std::free(buffer);
        buffer = nullptr;
        bufferSize = 0;
        currentSample = nullptr;
        if (gpCinematics && slotIndex >= 0) {
            GSCinematics::SoundSlot& slot = gpCinematics->GetSoundSlot(slotIndex);
            slot.owner = nullptr;
            slot.data = nullptr;
        }
    }
    loadState = kIdle;
    if (gpCinematics && slotIndex >= 0)
        gpCinematics->GetSoundSlot(slotIndex).state = kIdle;
}
