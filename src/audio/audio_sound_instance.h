#pragma once
// Bank sound instances: positioned voices owned by a spatial audio client. Their setters
// write a pending parameter block on the main thread; once per audio block the client
// copies its listener into it and commits it to the live block, where the spatialisation
// turns it into a listener-space position (for clustering and panning), a distance gain
// and a Doppler pitch.
//
// Also the sound-emitter description: an XMB node that describes a 1-, 2-, 4- or 5-channel
// emitter, from which a group of instances is built.

#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_stream.h"

#include <cstdint>
#include <memory>

class AudioClient;
class AudioSampleData;
class XmbNode;

struct SoundInstanceParams {
    float gain = 1.0f;
    float pitch = 1.0f;
    AudioListener listener;
    float position[3] = {0.0f, 0.0f, 0.0f};
    bool listenerRelative = false;
    float velocity[3] = {0.0f, 0.0f, 0.0f};
    float nearDistance = 10.0f;
    float farDistance[2] = {500.0f, 500.0f}; // only the second copy is read
    float farGain = 0.0f;
    float coneDirection[3] = {0.0f, 0.0f, 0.0f};
    float coneInner = 360.0f;
    float coneOuter = 360.0f;
    float coneOuterGain = 0.0f;
    float dopplerFactor = 1.0f;
    float rollOff = 0.0f;
};

// The distance gain of an emitter at listener-space position l: 1 up to the near distance,
// the far gain from the far distance on, an inverse-distance curve corrected by the
// roll-off factor in between.
float EmitterDistanceGain(const SoundInstanceParams& params, const float l[3]);

class AudioDispatcherPlaybackSoundInstance : public kaAudioStreamEntry {
public:
    AudioDispatcherPlaybackSoundInstance();

    void SetVolume(float gain) { pending.gain = gain; }
    void SetPitch(float value) { pending.pitch = value; }
    // Inline, as the vehicle sound sets them on every voice every frame.
    void SetPosition(float x, float y, float z, bool relative)
    {
        pending.position[0] = x;
        pending.position[1] = y;
        pending.position[2] = z;
        pending.listenerRelative = relative;
    }
    void SetVelocity(float x, float y, float z)
    {
        pending.velocity[0] = x;
        pending.velocity[1] = y;
        pending.velocity[2] = z;
    }
    // Also sets the gain at the far distance to 0.
    void SetClipDistances(float nearDistance, float farDistance)
    {
        pending.nearDistance = nearDistance;
        pending.farDistance[0] = farDistance;
        pending.farDistance[1] = farDistance;
        pending.farGain = 0.0f;
    }
    // The gain from the far distance on; set it after the clip distances.
    void SetFarGain(float gain) { pending.farGain = gain; }
    void SetDopplerFactor(float factor) { pending.dopplerFactor = factor; }
    // Stored when 0 <= factor < 1, else 0.
    void SetRefractionFactor(float factor) { pending.rollOff = factor >= 0.0f && factor < 1.0f ? factor : 0.0f; }
    // Detaches the sample and marks the instance free; the client reclaims it at the next
    // block. The instance must not be used afterwards.
    void ReleaseSample();

    // Audio thread: the client's listener for the pending block, then the commit.
    void SetPendingListener(const AudioListener& listener) { pendingListener = listener; }
    void CommitParams();
    virtual bool Spatialize(SoundInstanceParams& params);

    const SoundInstanceParams& GetLiveParams() const { return live; }
    // What the setters last gave, as the next block commits it (before its spatialisation);
    // the listener is the live one.
    SoundInstanceParams GetPendingParams() const;
    const float* GetListenerSpacePosition() const { return listenerSpace; }
    bool IsFree() const { return freeFlag; }

    AudioDispatcherPlaybackSoundInstance* next = nullptr; // the owning client's list

private:
    struct Pending {
        RelaxedAtomic<float> gain{1.0f};
        RelaxedAtomic<float> pitch{1.0f};
        RelaxedAtomic<float> position[3] = {0.0f, 0.0f, 0.0f};
        RelaxedAtomic<bool> listenerRelative{false};
        RelaxedAtomic<float> velocity[3] = {0.0f, 0.0f, 0.0f};
        RelaxedAtomic<float> nearDistance{10.0f};
        RelaxedAtomic<float> farDistance[2] = {500.0f, 500.0f};
        RelaxedAtomic<float> farGain{0.0f};
        RelaxedAtomic<float> dopplerFactor{1.0f};
        RelaxedAtomic<float> rollOff{0.0f};
    };

    SoundInstanceParams live;
    Pending pending;
    AudioListener pendingListener;
    float listenerSpace[3] = {0.0f, 0.0f, 0.0f};
    RelaxedAtomic<bool> freeFlag{false};
};

class SoundEmitterDescription {
public:
    static constexpr int32_t kMaxChannels = 5;

    // Null when "Channels" is not an array of 1, 2, 4 or 5 elements, without a client, or
    // when an instance cannot be created.
    static std::unique_ptr<SoundEmitterDescription> Create(XmbNode node, AudioClient* client);
    ~SoundEmitterDescription();

    void Play(float fadeIn);
    void Stop(float fadeOut);
    bool IsPlaying() const;
    void SetVolume(float value);
    void SetChannelGain(int32_t channel, float gain);
    void SetDopplerFactor(float factor);
    void SetBasePosition(float x, float y, float z, float w, bool listenerRelative);

    int32_t GetChannelCount() const { return channelCount; }
    float GetVolume() const { return volume; }
    float GetEmittersDistance() const { return emittersDistance; }
    AudioDispatcherPlaybackSoundInstance* GetInstance(int32_t channel) const;
    const float* GetOffset(int32_t channel) const;

private:
    struct Channel {
        float gain = 0.0f;
        float offset[4] = {};
        AudioDispatcherPlaybackSoundInstance* instance = nullptr;
        std::unique_ptr<AudioSampleData> sample;
    };
    void ApplyPositions();

    Channel channels[kMaxChannels];
    int32_t channelCount = 0;
    bool loop = false;
    float volume = 0.0f;
    float pitch = 0.0f;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    float emittersDistance = 0.0f;
    float attenuation = 0.0f;
    float dopplerFactor = 1.0f;
    float basePosition[4] = {};
    bool listenerRelative = false;
};
