#pragma once
// The sound entities of a scenario bank. A sound emitter ("SDEM") is a positional WAV of its
// bank with pitch, volume, distance and loop settings and a random variation of pitch and
// volume; cinematics start and stop it with messages. A sound density ("SDEN") holds one
// channel of a cinematic's streamed music instead: a file under the cinematic sound folder,
// loaded when the cinematic asks and decoded on arrival. Both step the game's music aside
// while their stream plays.

#include "audio/implementation/ka_audio_stream.h"
#include "game/cinematic/cinematic_music_emitter.h"
#include "game/scenaric/entity/entity.h"

#include <cstdint>
#include <memory>

class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;

// Finds a WAV resource of a bank by key (the bank's WAV table, then every bank the scenario
// service knows); filled by the scenario service once its banks carry resource tables.
// False when none is found.
using SoundEmitterWavResolver = bool (*)(const ScenaricBank* bank, uint64_t key, const uint8_t** data, uint32_t* size);
inline SoundEmitterWavResolver gSoundEmitterWavResolver = nullptr;

class EntitySoundEmitter : public Entity, public kaAudioStreamEntryListener, public CinematicMusicSound {
public:
    EntitySoundEmitter();
    ~EntitySoundEmitter() override;

    // "play", "pllo" (loop), "plon" (no loop) start; "stop" stops at once.
    bool OnCinematicMessage(const CinematicMessage& message) override;
    // The frame's transform, absolute, without the visibility and without the physics lock.
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;
    const char* GetTypeName() const override { return "Actor"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override;
    // The loop's wrap draws a new volume and pitch.
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    // Slots 34 to 36: the streamed file's load, its release and its load state.
    virtual void Load() {}
    virtual void Release() {}
    virtual int32_t GetLoadState() const { return 0; }

    // ---- the cinematic music emitter's side
    const AudioSampleData* GetSample() const override { return currentSample; }
    int32_t GetSoundState() const override { return GetLoadState(); }
    void PrepareSound() override { Load(); }
    void DetachSound() override { ReleasePlayback(); }

    // ---- the stream listener's side: the game's music steps aside while the stream plays
    void OnPlay(kaAudioStreamEntry* voice) override;
    void OnStop(kaAudioStreamEntry* voice) override;
    void OnEnd(kaAudioStreamEntry* voice) override;

    // Starts the current sample (no fade), following the loop flag.
    void Start();
    void StopPlayback();
    // The varied values (each draws one random value).
    float VariedVolume();
    float VariedPitch();
    float DrawRandom();
    bool IsPlaying() const;

    uint8_t* soundKey = nullptr;
    std::unique_ptr<AudioSampleData> sample;
    const AudioSampleData* currentSample = nullptr;
    AudioDispatcherPlaybackSoundInstance* playback = nullptr;
    bool restartPending = true;
    float lastProgress = 0.0f;
    uint32_t randomState = 0;
    bool listenerRegistered = false;

    float volume = 1.0f;
    float volumeVariation = 0.0f;
    float pitch = 1.0f;
    float pitchVariation = 0.0f;
    float dopplerFactor = 0.0f;
    float nearDistance = 5.0f;
    float farDistance = 1000.0f;
    bool loop = false;

protected:
    // The settings after the sound field, common to both records.
    void ReadSettings(RecordCursor& cursor);
    // Detaches and releases the playback instance.
    void ReleasePlayback();
};

class EntitySoundDensity : public EntitySoundEmitter {
public:
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kDone = 2;

    EntitySoundDensity();
    ~EntitySoundDensity() override;

    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override { Release(); }
    void ReadSerialized(RecordCursor& cursor) override;

    void Load() override;
    void Release() override;
    int32_t GetLoadState() const override { return loadState; }

    // Whether a file name may be read under the sound folder: no "..", no leading "/" or
    // "\\", no ":".
    static bool IsSafeFileName(const char* fileName);

    const char* fileName = nullptr;
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    int32_t slotIndex = -1;
    int32_t loadState = kIdle;

private:
    void Refuse(const char* path);
    void Complete(bool succeeded);
    // Shared with the file completion: it finds the entity gone when this is cleared.
    std::shared_ptr<EntitySoundDensity*> liveness;
};
