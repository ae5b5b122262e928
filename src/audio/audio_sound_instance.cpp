/*
 * Turns the settings of positioned voices into the volume, pitch and listener-space position they
 * play with, and builds groups of such voices from an XMB node. Once per block CommitParams copies
 * the pending values over the live ones, then Spatialize scales the gain by distance and the pitch
 * by relative speed. SoundEmitterDescription sits on top: it owns the samples and channel gains,
 * while the client owns the instances. Its setters write through to the pending values, so a
 * change takes effect at the next commit.
 */
#include "audio/audio_sound_instance.h"

#include "audio/audio_client.h"
#include "audio/implementation/audio_memory.h"
#include "audio/implementation/audio_sample_data.h"
#include "core/ka_xmb.h"
#include "core/mutex.h"

#include <algorithm>
#include <cmath>

namespace {

float InstanceDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

float EmitterDistanceGain(const SoundInstanceParams& p, const float l[3])
{
    const float n = p.nearDistance;
    const float d = p.farDistance[1];
    const float g = p.farGain;
    const float k = p.rollOff;
    const float e = std::sqrt(InstanceDot(l, l));
    if (e <= n)
        return 1.0f;
    // Testing near before far also covers a far distance at or below the near one: everything
    // beyond near then gets the far gain, and d - n below stays positive.
    if (e >= d)
        return g;
    // The roll-off k shifts the curve by m so that it falls more slowly; k must stay below 1,
    // which SetRefractionFactor ensures. The subtracted straight line is 0 at n and makes the
    // curve land exactly on g at d. With n 10, d 500, g 0 and e 100, k 0 gives 0.1 - 0.0037 =
    // 0.096, while k 0.5 gives m 10 and about 0.175.
    const float m = (1.0f / (1.0f - k) - 1.0f) * n;
    return ((n + m) / (m + e) - (n + m) / ((d + m) * (d - n)) * (e - n)) * (1.0f - g) + g;
}

AudioDispatcherPlaybackSoundInstance::AudioDispatcherPlaybackSoundInstance() = default;

void AudioDispatcherPlaybackSoundInstance::ReleaseSample()
{
    // The sample goes first, because the client may reclaim the instance once the flag is set.
    SetSample(nullptr);
    freeFlag = true;
}

void AudioDispatcherPlaybackSoundInstance::CommitParams()
{
    // Gain and pitch must be reloaded every block: Spatialize multiplies them in place, so without
    // this the distance gain would compound from block to block.
    live.gain = pending.gain;
    live.pitch = pending.pitch;
    live.listener = pendingListener;
    for (int i = 0; i < 3; ++i) {
        live.position[i] = pending.position[i];
        live.velocity[i] = pending.velocity[i];
    }
    live.listenerRelative = pending.listenerRelative;
    live.nearDistance = pending.nearDistance;
    live.farDistance[0] = pending.farDistance[0];
    live.farDistance[1] = pending.farDistance[1];
    live.farGain = pending.farGain;
    live.dopplerFactor = pending.dopplerFactor;
    live.rollOff = pending.rollOff;
    Spatialize(live);
    volume = live.gain;
    pitch = live.pitch;
}

SoundInstanceParams AudioDispatcherPlaybackSoundInstance::GetPendingParams() const
{
    // Starting from the live block supplies the listener and the cone fields, which have no
    // pending copy. The live gain and pitch are already spatialised, so they are replaced.
    SoundInstanceParams p = live;
    p.gain = pending.gain;
    p.pitch = pending.pitch;
    for (int i = 0; i < 3; ++i) {
        p.position[i] = pending.position[i];
        p.velocity[i] = pending.velocity[i];
    }
    p.listenerRelative = pending.listenerRelative;
    p.nearDistance = pending.nearDistance;
    p.farDistance[0] = pending.farDistance[0];
    p.farDistance[1] = pending.farDistance[1];
    p.farGain = pending.farGain;
    p.dopplerFactor = pending.dopplerFactor;
    p.rollOff = pending.rollOff;
    return p;
}

bool AudioDispatcherPlaybackSoundInstance::Spatialize(SoundInstanceParams& p)
{
    const int32_t s = GetState();
    // A stopped or paused voice keeps its last listener-space position and mute state, and
    // CommitParams then applies the plain gain and pitch.
    if (s == kStopped || s == kPaused)
        return false;
    const AudioListener& ls = p.listener;
    if (p.listenerRelative) {
        for (int i = 0; i < 3; ++i)
            listenerSpace[i] = p.position[i];
    } else {
        const float r[3] = {p.position[0] - ls.position[0], p.position[1] - ls.position[1],
                            p.position[2] - ls.position[2]};
        // Projecting on the listener's axes gives x to the right, y up and z forward.
        listenerSpace[0] = InstanceDot(r, ls.right);
        listenerSpace[1] = InstanceDot(r, ls.up);
        listenerSpace[2] = InstanceDot(r, ls.forward);
    }
    p.gain = p.gain * EmitterDistanceGain(p, listenerSpace);

    const float length = std::sqrt(InstanceDot(listenerSpace, listenerSpace));
    // A source exactly at the listener has no direction; u stays zero, so v is 0 and the pitch is
    // unchanged.
    float u[3] = {0.0f, 0.0f, 0.0f};
    if (length != 0.0f)
        for (int i = 0; i < 3; ++i)
            u[i] = listenerSpace[i] / length;
    const float w[3] = {p.velocity[0] - ls.velocity[0], p.velocity[1] - ls.velocity[1],
                        p.velocity[2] - ls.velocity[2]};
    // Speed along the line to the source, positive when it moves away. With a Doppler factor of 1,
    // v = 34 gives 1 / 1.1 = 0.91 and v = -34 gives 1 / 0.9 = 1.11.
    float v = u[0] * InstanceDot(w, ls.right) + u[1] * InstanceDot(w, ls.up) + u[2] * InstanceDot(w, ls.forward);
    // Keeps the divisor above zero for factors up to 1. Larger factors can still make it zero or
    // negative; the clamp below then yields 16 or 0, and 0 mutes the voice.
    v = std::clamp(v, -339.0f, 339.0f);
    float f = 1.0f / (v * p.dopplerFactor / 340.0f + 1.0f);
    f = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 16.0f);
    p.pitch = f * p.pitch;
    muted = p.gain < 0.001f || p.pitch < 0.001f;
    return true;
}

// ---------------------------------------------------------------------------------------
// Sound-emitter description

std::unique_ptr<SoundEmitterDescription> SoundEmitterDescription::Create(XmbNode node, AudioClient* client)
{
    XmbNode list = node.GetChild("Channels");
    const uint32_t count = list.IsArray() ? list.GetArrayCount() : 0;
    if (count != 1 && count != 2 && count != 4 && count != 5)
        return nullptr;
    if (!client)
        return nullptr;
    std::unique_ptr<SoundEmitterDescription> d(new SoundEmitterDescription());
    d->channelCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        Channel& channel = d->channels[i];
        channel.instance = client->NewSoundInstance();
        // Returning here destroys d, which releases the instances created so far.
        if (!channel.instance)
            return nullptr;
        uint32_t bytes = 0;
        const uint8_t* data = list.GetArrayElement(i).GetChild("Sample").GetByteArray(bytes);
        if (data && bytes > 0) {
            channel.sample = std::make_unique<AudioSampleData>();
            if (!channel.sample->LoadFromMemory(data, bytes))
                channel.sample.reset();
        }
        // A channel whose sample is missing or fails to load still gets its instance, with a null
        // sample.
        channel.instance->SetSample(channel.sample.get());
        channel.instance->SetDescription("SoundEmitterChannel");
    }
    d->loop = node.GetChildBool("LoopState", false);
    d->volume = node.GetChildFloat("Volume", 0.0f);
    d->pitch = node.GetChildFloat("Pitch", 0.0f);
    d->farDistance = node.GetChildFloat("ClipFar", 0.0f);
    d->nearDistance = node.GetChildFloat("ClipNear", 0.0f);
    d->emittersDistance = node.GetChildFloat("EmittersDistance", 0.0f);
    d->attenuation = node.GetChildFloat("Attenuation", 0.0f);
    for (int32_t i = 0; i < d->channelCount; ++i) {
        AudioDispatcherPlaybackSoundInstance* instance = d->channels[i].instance;
        instance->SetLoopCount(d->loop ? -1 : 0);
        // Channel gains start at 0, so every channel is muted until SetChannelGain raises it,
        // whatever the node's volume.
        instance->SetVolume(d->channels[i].gain * d->volume);
        instance->SetPitch(d->pitch);
        instance->SetClipDistances(d->nearDistance, d->farDistance);
    }
    const float r = d->emittersDistance;
    // Scaling by the cosine of 45 degrees puts the four corners at distance r from the centre: r =
    // 2 gives corners at 1.414 on each axis. The fifth channel sits straight ahead at r, and a
    // single channel keeps a zero offset.
    const float q = 0.70710677f * r;
    const float offsets[5][3] = {{-q, 0.0f, q}, {q, 0.0f, q}, {-q, 0.0f, -q}, {q, 0.0f, -q}, {0.0f, 0.0f, r}};
    for (int32_t i = 0; i < d->channelCount; ++i) {
        float* o = d->channels[i].offset;
        if (d->channelCount == 2) {
            o[0] = i == 0 ? -r : r;
        } else if (d->channelCount >= 4) {
            o[0] = offsets[i][0];
            o[2] = offsets[i][2];
        }
    }
    d->ApplyPositions();
    for (int32_t i = 0; i < d->channelCount; ++i)
        d->channels[i].instance->SetRefractionFactor(d->attenuation);
    // An attenuation outside 0 to just below 1 has been stored as a roll-off of 0.
    return d;
}

SoundEmitterDescription::~SoundEmitterDescription()
{
    // Walks all five slots, as Create may have failed with only some filled. Each instance lets go
    // of its sample before the sample is freed; the instance itself is left to the client.
    for (Channel& channel : channels) {
        if (channel.instance)
            channel.instance->ReleaseSample();
        channel.instance = nullptr;
        channel.sample.reset();
    }
}

void SoundEmitterDescription::ApplyPositions()
{
    // Offsets are added unrotated, along the listener's axes when the position is relative and
    // along the world axes otherwise.
    for (int32_t i = 0; i < channelCount; ++i) {
        const float* o = channels[i].offset;
        channels[i].instance->SetPosition(basePosition[0] + o[0], basePosition[1] + o[1], basePosition[2] + o[2],
                                          listenerRelative);
    }
}

void SoundEmitterDescription::Play(float fadeIn)
{
    for (int32_t i = 0; i < channelCount; ++i)
        channels[i].instance->Play(fadeIn);
}

void SoundEmitterDescription::Stop(float fadeOut)
{
    for (int32_t i = 0; i < channelCount; ++i)
        channels[i].instance->Stop(fadeOut);
}

bool SoundEmitterDescription::IsPlaying() const
{
    // One channel outside these states makes the whole emitter count as not playing; channels
    // still stopping or pausing count as playing.
    for (int32_t i = 0; i < channelCount; ++i) {
        const int32_t s = channels[i].instance->GetState();
        if (s != kaAudioStreamEntry::kPlaying && s != kaAudioStreamEntry::kStopping &&
            s != kaAudioStreamEntry::kPausing)
            return false;
    }
    return channelCount > 0;
}

void SoundEmitterDescription::SetVolume(float value)
{
    volume = value;
    // Each channel plays at its own gain times the common volume, so 0.5 and 0.8 give 0.4 before
    // the distance gain.
    for (int32_t i = 0; i < channelCount; ++i)
        channels[i].instance->SetVolume(channels[i].gain * volume);
}

void SoundEmitterDescription::SetChannelGain(int32_t channel, float gain)
{
    if (channel < 0 || channel >= channelCount)
        return;
    // The gain is kept so that a later SetVolume can apply it again.
    channels[channel].gain = gain;
    channels[channel].instance->SetVolume(gain * volume);
}

void SoundEmitterDescription::SetDopplerFactor(float factor)
{
    dopplerFactor = factor;
    for (int32_t i = 0; i < channelCount; ++i)
        channels[i].instance->SetDopplerFactor(factor);
}

void SoundEmitterDescription::SetBasePosition(float x, float y, float z, float w, bool relative)
{
    basePosition[0] = x;
    basePosition[1] = y;
    basePosition[2] = z;
    basePosition[3] = w;
    listenerRelative = relative;
    ApplyPositions();
}

AudioDispatcherPlaybackSoundInstance* SoundEmitterDescription::GetInstance(int32_t channel) const
{
    // The pointer is borrowed: the instance is released when this description is destroyed.
    return channel >= 0 && channel < channelCount ? channels[channel].instance : nullptr;
}

const float* SoundEmitterDescription::GetOffset(int32_t channel) const
{
    return channel >= 0 && channel < channelCount ? channels[channel].offset : nullptr;
}
