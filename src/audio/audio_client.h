#pragma once
// Audio clients: named groups of sounds with a volume, a mixer, a ducking priority and an
// output route. A direct client plays voices through its stereo pipeline into the engine's
// "Output"; a spatial client plays positioned sound instances, grouped every block into at
// most 16 panned clusters, into the spatial pipeline.
//
// Also the pipelines and the stereo source used by the clients' owners.

#include "audio/audio_clustering.h"
#include "audio/audio_settings.h"
#include "audio/implementation/ka_audio.h"
#include "audio/implementation/ka_audio_spatializer.h"
#include "audio/implementation/ka_audio_stream.h"

#include <memory>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;

// The client's root node: applies the client's volume rule each block and, for spatial
// clients, runs the clustering.
class ClientRootModule : public kaAudioObject {
public:
    ClientRootModule(int32_t channels, AudioClient* client) : kaAudioObject(channels, channels), client(client) {}
    bool Prepare(AudioRequest& request) override;

private:
    AudioClient* client;
};

// The stereo pipeline of a direct client: left and right one-channel buffers routed to the
// two sides of a stereo buffer, adapted to the root's channel count.
class AudioPipeline {
public:
    explicit AudioPipeline(kaAudioObject* root);
    ~AudioPipeline();
    void Connect(kaAudioStreamEntry* voice);
    void Disconnect(kaAudioStreamEntry* voice);
    class StereoSource;
    void ConnectStereo(StereoSource* source);
    void DisconnectStereo(StereoSource* source);

    kaAudioBuffer& GetStereoBuffer() { return stereoBuffer; }

private:
    kaAudioObject* root;
    kaAudioBuffer leftBuffer{1};
    kaAudioBuffer rightBuffer{1};
    kaAudioSpatializer leftRouter{1, 2};
    kaAudioSpatializer rightRouter{1, 2};
    kaAudioBuffer stereoBuffer{2};
    std::unique_ptr<kaAudioChannelAdapter> adapter;
};

// Two voices, "StereoSource Left" and "StereoSource Right".
class AudioPipeline::StereoSource {
public:
    StereoSource();
    ~StereoSource();
    bool SetSamples(const AudioSampleData* left, const AudioSampleData* right);
    void Play();
    void Stop(float fadeOut);
    void SetLoop(bool loop);
    void SetVolume(float volume);
    void SetPitch(float pitch);
    bool IsPlaying() const { return playing; }

    kaAudioStreamEntry left;
    kaAudioStreamEntry right;

private:
    bool playing = false;
};
using StereoSource = AudioPipeline::StereoSource;

// A mono voice path on any node: "PipelineMono" on the node, its adapter from one channel,
// and the mono buffer the voices are added to.
class AudioMonoPipeline {
public:
    ~AudioMonoPipeline() { Destroy(); }
    // False when the node is null or the pipeline exists.
    bool Build(kaAudioObject* node);
    void Destroy();
    kaAudioBuffer* GetBuffer() const { return buffer.get(); }

private:
    kaAudioObject* target = nullptr;
    std::unique_ptr<kaAudioObject> mono;
    std::unique_ptr<kaAudioChannelAdapter> adapter;
    std::unique_ptr<kaAudioBuffer> buffer;
};

class AudioClient {
public:
    static constexpr int32_t kClusterNodes = 16;
    static constexpr int32_t kSpatialChannels = 5;

    AudioClient(AudioClientConfig* config, AudioMixerConfig* mixer, kaAudioObject* parent, bool spatial);
    ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    // A bank sound instance in audio memory, owned by the client; null when memory ran out.
    AudioDispatcherPlaybackSoundInstance* NewSoundInstance();

    // Audio thread, inside the pull of the root: the volume rule, then the clustering.
    bool PrepareBlock();
    void UpdateClusters();

    AudioClientConfig* GetConfig() const { return config; }
    AudioMixerConfig* GetMixer() const { return mixer; }
    bool IsSpatial() const { return spatial; }
    ClientRootModule* GetRoot() const { return root.get(); }
    AudioPipeline* GetPipeline() const { return pipeline.get(); }
    kaAudioCluster* GetClusterNode(int32_t i) const { return clusterNodes[i].get(); }
    const AudioClusterSet& GetClusterSet() const { return clusterSet; }
    float GetSmoothedVolume() const { return smoothedVolume; }
    int32_t GetAudibleCount() const { return audibleCount; }

    RelaxedAtomic<float> duckingVolume{1.0f};

private:
    AudioClientConfig* config;
    AudioMixerConfig* mixer;
    RelaxedAtomic<float> smoothedVolume{0.0f};
    bool spatial;
    kaAudioObject* parent;
    std::unique_ptr<ClientRootModule> root;
    std::unique_ptr<AudioPipeline> pipeline;
    AudioClusterSet clusterSet;
    std::unique_ptr<kaAudioCluster> clusterNodes[kClusterNodes];
    int32_t usedClusterNodes = 0;
    AudioDispatcherPlaybackSoundInstance* instances = nullptr;
    AudioListener listener;
    RelaxedAtomic<int32_t> audibleCount{0};
};
