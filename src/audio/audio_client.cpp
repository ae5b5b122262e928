/*
 * Wires sound sources into the audio graph and steers each client's volume. A client owns a root
 * node whose Prepare calls back into PrepareBlock, which follows the mixer chain and smooths the
 * volume. A plain client feeds its root through a stereo pipeline; a spatial one regroups its
 * sound instances into clusters on each PrepareBlock and pans every cluster as a unit. Teardown
 * and regrouping hold the audio mutex, and teardown unlinks a node from its parent before freeing
 * it.
 */
#include "audio/audio_client.h"

#include "audio/audio_sound_instance.h"
#include "audio/implementation/audio_memory.h"
#include "core/mutex.h"

#include <new>

// ---------------------------------------------------------------------------------------
// Pipelines

AudioPipeline::AudioPipeline(kaAudioObject* root) : root(root)
{
    leftBuffer.SetDescription("PipelineStereo Left Buffer");
    rightBuffer.SetDescription("PipelineStereo Right Buffer");
    leftRouter.SetDescription("PipelineStereo Left Router");
    rightRouter.SetDescription("PipelineStereo Right Router");
    // Both routers take their single input at full gain; the left one sends it to channel 0 and
    // the right one to channel 1, which makes the stereo pair.
    leftRouter.SetGain(1.0f, 0, 0);
    rightRouter.SetGain(1.0f, 0, 1);
    stereoBuffer.SetDescription("PipelineStereo Buffer");
    // Converts two channels to whatever the root takes in; without a root it stays at two.
    adapter = std::make_unique<kaAudioChannelAdapter>(2, root ? root->GetInputChannels() : 2);
    adapter->SetDescription("PipelineStereo Adapter");
    kaAudioObject::AddInput(&leftRouter, &leftBuffer);
    kaAudioObject::AddInput(&rightRouter, &rightBuffer);
    kaAudioObject::AddInput(&stereoBuffer, &leftRouter);
    kaAudioObject::AddInput(&stereoBuffer, &rightRouter);
    kaAudioObject::AddInput(adapter.get(), &stereoBuffer);
    // Linked to the root last, when the chain behind it is complete.
    kaAudioObject::AddInput(root, adapter.get());
}

AudioPipeline::~AudioPipeline()
{
    MutexGuard guard(AudioMutex());
    // Cutting the link to the root first takes the whole chain out of the running graph. The loop
    // then clears the nodes from output to input, which also releases voices that are still
    // connected.
    kaAudioObject::RemoveInput(root, adapter.get());
    for (kaAudioObject* node : {static_cast<kaAudioObject*>(adapter.get()), static_cast<kaAudioObject*>(&stereoBuffer),
                                static_cast<kaAudioObject*>(&leftRouter), static_cast<kaAudioObject*>(&rightRouter),
                                static_cast<kaAudioObject*>(&leftBuffer), static_cast<kaAudioObject*>(&rightBuffer)})
        kaAudioObject::RemoveAllInputs(node);
}

// A voice enters at the stereo buffer and so bypasses the left and right routers that a
// StereoSource goes through.
void AudioPipeline::Connect(kaAudioStreamEntry* voice)
{
    kaAudioObject::AddInput(&stereoBuffer, voice);
}

void AudioPipeline::Disconnect(kaAudioStreamEntry* voice)
{
    kaAudioObject::RemoveInput(&stereoBuffer, voice);
}

void AudioPipeline::ConnectStereo(StereoSource* source)
{
    if (!source)
        return;
    kaAudioObject::AddInput(&leftBuffer, &source->left);
    kaAudioObject::AddInput(&rightBuffer, &source->right);
}

void AudioPipeline::DisconnectStereo(StereoSource* source)
{
    if (!source)
        return;
    kaAudioObject::RemoveInput(&leftBuffer, &source->left);
    kaAudioObject::RemoveInput(&rightBuffer, &source->right);
}

AudioPipeline::StereoSource::StereoSource()
{
    left.SetDescription("StereoSource Left");
    right.SetDescription("StereoSource Right");
}

AudioPipeline::StereoSource::~StereoSource()
{
    // Samples are dropped first, then both halves leave whatever parent they have, because they
    // are members and their storage ends with this object.
    left.SetSample(nullptr);
    right.SetSample(nullptr);
    MutexGuard guard(AudioMutex());
    kaAudioObject::RemoveInput(left.GetParent(), &left);
    kaAudioObject::RemoveInput(right.GetParent(), &right);
}

bool AudioPipeline::StereoSource::SetSamples(const AudioSampleData* l, const AudioSampleData* r)
{
    // Both results are taken before they are combined, so a failure on the left does not keep the
    // right from being set.
    const bool a = left.SetSample(l);
    const bool b = right.SetSample(r);
    return a && b;
}

void AudioPipeline::StereoSource::Play()
{
    left.Play(0.0f);
    right.Play(0.0f);
    playing = true;
}

void AudioPipeline::StereoSource::Stop(float fadeOut)
{
    left.Stop(fadeOut);
    right.Stop(fadeOut);
    // Cleared at once, even when a fade-out time was given.
    playing = false;
}

void AudioPipeline::StereoSource::SetLoop(bool loop)
{
    // A count of -1 repeats without end, and 0 plays through once.
    left.SetLoopCount(loop ? -1 : 0);
    right.SetLoopCount(loop ? -1 : 0);
}

void AudioPipeline::StereoSource::SetVolume(float volume)
{
    left.volume = volume;
    right.volume = volume;
}

void AudioPipeline::StereoSource::SetPitch(float pitch)
{
    left.pitch = pitch;
    right.pitch = pitch;
}

// Makes the chain buffer, adapter, mono node and target, widening one channel to the target's
// count. A second call is refused until Destroy has run, so an existing chain is not replaced
// while linked.
bool AudioMonoPipeline::Build(kaAudioObject* node)
{
    if (!node || mono)
        return false;
    const int32_t n = node->GetInputChannels();
    target = node;
    mono = std::make_unique<kaAudioObject>(n, n);
    mono->SetDescription("PipelineMono");
    adapter = std::make_unique<kaAudioChannelAdapter>(1, n);
    adapter->SetDescription("PipelineMono Adapter");
    buffer = std::make_unique<kaAudioBuffer>(1);
    buffer->SetDescription("PipelineMono Buffer");
    kaAudioObject::AddInput(adapter.get(), buffer.get());
    kaAudioObject::AddInput(mono.get(), adapter.get());
    kaAudioObject::AddInput(node, mono.get());
    return true;
}

// Does nothing when no chain was built, so it may be called repeatedly. The target is unlinked
// first and the nodes are freed only after their inputs are gone.
void AudioMonoPipeline::Destroy()
{
    if (!mono)
        return;
    MutexGuard guard(AudioMutex());
    kaAudioObject::RemoveInput(target, mono.get());
    kaAudioObject::RemoveAllInputs(buffer.get());
    kaAudioObject::RemoveAllInputs(adapter.get());
    kaAudioObject::RemoveAllInputs(mono.get());
    buffer.reset();
    adapter.reset();
    mono.reset();
    target = nullptr;
}

// ---------------------------------------------------------------------------------------
// Client

bool ClientRootModule::Prepare(AudioRequest& request)
{
    return client->PrepareBlock();
}

AudioClient::AudioClient(AudioClientConfig* config, AudioMixerConfig* mixer, kaAudioObject* parent, bool spatial)
    : config(config), mixer(mixer), spatial(spatial), parent(parent)
{
    // The parent's channel count is used only for a plain client that has a parent.
    const int32_t channels = spatial || !parent ? kSpatialChannels : parent->GetInputChannels();
    root = std::make_unique<ClientRootModule>(channels, this);
    root->SetDescription(config ? config->name : "Pipeline Spatial");
    if (spatial) {
        for (auto& node : clusterNodes)
            node = std::make_unique<kaAudioCluster>();
        clusterSet.Reset();
    } else {
        pipeline = std::make_unique<AudioPipeline>(root.get());
    }
    // Comes last because the root calls back into PrepareBlock, which needs the cluster nodes to
    // exist.
    kaAudioObject::AddInput(parent, root.get());
}

AudioClient::~AudioClient()
{
    MutexGuard guard(AudioMutex());
    kaAudioObject::RemoveInput(parent, root.get());
    // The pipeline goes before the root, since its destructor still unlinks itself from that root.
    pipeline.reset();
    for (int32_t i = 0; i < usedClusterNodes; ++i)
        kaAudioObject::RemoveAllInputs(&clusterNodes[i]->GetBuffer());
    kaAudioObject::RemoveAllInputs(root.get());
    for (auto& node : clusterNodes)
        node.reset();
    while (instances) {
        AudioDispatcherPlaybackSoundInstance* instance = instances;
        instances = instance->next;
        // Instances were built with placement new in audio memory, so they need an explicit
        // destructor call and AudioMemFree instead of delete.
        instance->~AudioDispatcherPlaybackSoundInstance();
        AudioMemFree(instance);
    }
    root.reset();
}

// Allocates and constructs outside the lock and holds it only to push the instance onto the list.
// Returns null when memory runs out. The client keeps ownership and frees the instance later.
AudioDispatcherPlaybackSoundInstance* AudioClient::NewSoundInstance()
{
    void* memory = AudioMemAlloc(uint32_t(sizeof(AudioDispatcherPlaybackSoundInstance)));
    if (!memory)
        return nullptr;
    auto* instance = new (memory) AudioDispatcherPlaybackSoundInstance();
    MutexGuard guard(AudioMutex());
    instance->next = instances;
    instances = instance;
    return instance;
}

bool AudioClient::PrepareBlock()
{
    float m = 1.0f;
    bool mixerMute = false;
    // Multiplies the volumes up the parent chain, so 0.5 under 0.8 gives 0.4. A level that is off
    // is skipped and passes on neither its volume nor its mute.
    for (const AudioMixerConfig* chain = mixer; chain; chain = chain->parent)
        if (chain->on) {
            m *= chain->volume;
            mixerMute = mixerMute || chain->mute;
        }
    float target;
    bool paused = false;
    if (config) {
        const float b = config->volume * duckingVolume * m;
        paused = config->paused;
        // Pausing or muting lowers the target to one percent instead of zero, and a mixer mute is
        // not applied on top of it.
        target = paused || config->muted ? b * 0.01f : b * (mixerMute ? 0.01f : 1.0f);
    } else {
        target = m * (mixerMute ? 0.01f : 1.0f);
    }
    // Halves the distance to the target on each call, which turns volume jumps into a short fade.
    const float smoothed = (target + smoothedVolume) * 0.5f;
    smoothedVolume = smoothed;
    root->volume = smoothed;
    if (config)
        root->pitch = float(config->pitch);
    // The root is muted outright only when paused and faded below 0.01. Pausing at 0.5 aims at
    // 0.005 and passes 0.2525, 0.129 and so on, reaching 0.0089 on the seventh call. Resuming
    // clears the mute at once.
    if (!config || !paused)
        root->muted = false;
    else if (smoothed < 0.01f)
        root->muted = true;
    if (spatial)
        UpdateClusters();
    return true;
}

// Undoes the previous grouping, drops finished instances, clusters the rest by direction from the
// listener and links each cluster through one node to the root. The Held calls are used because
// the mutex is already taken here.
void AudioClient::UpdateClusters()
{
    listener = gAudioListener;
    MutexGuard guard(AudioMutex());
    for (int32_t i = 0; i < usedClusterNodes; ++i)
        kaAudioObject::RemoveAllInputsHeld(&clusterNodes[i]->GetBuffer());
    kaAudioObject::RemoveAllInputsHeld(root.get());
    usedClusterNodes = 0;
    clusterSet.Reset();

    int32_t audible = 0;
    // Points at the link that leads to the current instance, so removing one needs no separate
    // case for the head of the list. Finished ones can be freed here because the cluster inputs
    // were cleared above.
    AudioDispatcherPlaybackSoundInstance** link = &instances;
    while (AudioDispatcherPlaybackSoundInstance* instance = *link) {
        if (instance->IsFree()) {
            *link = instance->next;
            instance->~AudioDispatcherPlaybackSoundInstance();
            AudioMemFree(instance);
            continue;
        }
        // The listener is set and the parameters committed before the listener-space position is
        // read for clustering.
        instance->SetPendingListener(listener);
        instance->CommitParams();
        if (clusterSet.AddPoint(instance->GetListenerSpacePosition(), 1.0f, instance) &&
            instance->GetState() == kaAudioStreamEntry::kPlaying && !instance->muted)
            ++audible;
        link = &instance->next;
    }
    audibleCount = audible;
    if (clusterSet.pointCount == 0)
        return;
    clusterSet.Build();

    const int32_t k = clusterSet.clusterCount;
    for (int32_t c = 0; c < k; ++c) {
        const AudioClusterSet::Cluster& cluster = clusterSet.clusters[c];
        kaAudioCluster* node = nullptr;
        // Takes the nearest node without a parent, so a node tends to follow the same group
        // between calls. With nodes at 0 and 10, a cluster at 9 compares 81 with 1 and takes the
        // second, leaving the first for a cluster at 1.
        float best = 0.0f;
        for (int32_t i = 0; i < k; ++i) {
            kaAudioCluster* candidate = clusterNodes[i].get();
            if (candidate->GetParent())
                continue;
            float d2 = 0.0f;
            for (int a = 0; a < 3; ++a) {
                const float d = candidate->lastPosition[a] - cluster.centroid[a];
                d2 += d * d;
            }
            if (!node || d2 < best) {
                node = candidate;
                best = d2;
            }
        }
        if (!node)
            break;
        // Removes the panning of the previous members before the current ones are panned in.
        node->SetAllGains(0.0f);
        for (int a = 0; a < 3; ++a)
            node->lastPosition[a] = cluster.centroid[a];
        // The walk ends at the member count or at the end of the list, whichever comes first.
        int32_t left = cluster.memberCount;
        for (const AudioClusterSet::Point* p = cluster.head; p && left > 0; p = p->next, --left) {
            node->PanDirection(p->direction, 1.0f, 0);
            kaAudioObject::AddInputHeld(&node->GetBuffer(), clusterSet.instances[p->index]);
        }
        // Gives the node a parent, which marks it as taken for the clusters that follow.
        kaAudioObject::AddInputHeld(root.get(), node);
    }
    // Tells the next regrouping and the destructor how many cluster buffers to empty.
    usedClusterNodes = k;
}
