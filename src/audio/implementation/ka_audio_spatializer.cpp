#include "audio/implementation/ka_audio_spatializer.h"

#include "core/mutex.h"
#include "audio/implementation/audio_memory.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSpatialDiagonal = 0.70710677f;

// One unit vector per output channel (x right, y up, z forward); 5 and above: none.
constexpr float kSpeakerDirections[5][3] = {
    {-kSpatialDiagonal, 0.0f, kSpatialDiagonal}, {kSpatialDiagonal, 0.0f, kSpatialDiagonal},
    {-kSpatialDiagonal, 0.0f, -kSpatialDiagonal}, {kSpatialDiagonal, 0.0f, -kSpatialDiagonal},
    {0.0f, 0.0f, 1.0f}};

} // namespace

kaAudioSpatializer::kaAudioSpatializer(int32_t inputChannels, int32_t outputChannels)
    : kaAudioObject(std::clamp(inputChannels, 0, kMaxChannels), std::clamp(outputChannels, 0, kMaxChannels))
{
    SetDescription("Spatializer");
}

void kaAudioSpatializer::SetGain(float value, int32_t inputChannel, int32_t outputChannel)
{
    if (inputChannel >= 0 && inputChannel < kMaxChannels && outputChannel >= 0 && outputChannel < kMaxChannels)
        gains[outputChannel][inputChannel] = value;
}

void kaAudioSpatializer::SetAllGains(float value)
{
    for (int32_t o = 0; o < outputChannels; ++o)
        for (int32_t i = 0; i < inputChannels; ++i)
            gains[o][i] = value;
}

float kaAudioSpatializer::GetGain(int32_t inputChannel, int32_t outputChannel) const
{
    if (inputChannel < 0 || inputChannel >= kMaxChannels || outputChannel < 0 || outputChannel >= kMaxChannels)
        return 0.0f;
    return gains[outputChannel][inputChannel];
}

void kaAudioSpatializer::PanDirection(const float direction[3], float spread, int32_t inputChannel)
{
    if (inputChannel < 0 || inputChannel >= kMaxChannels)
        return;
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (length == 0.0f) {
        for (int32_t o = 0; o < outputChannels; ++o)
            gains[o][inputChannel] = 1.0f;
        return;
    }
    const float d[3] = {direction[0] / length, direction[1] / length, direction[2] / length};
    for (int32_t o = 0; o < outputChannels; ++o) {
        const float* t = o < 5 ? kSpeakerDirections[o] : nullptr;
        const float dot = t ? d[0] * t[0] + d[1] * t[1] + d[2] * t[2] : 0.0f;
        const float g = 1.0f + spread * (1.0f - std::fabs(d[1])) * (dot - 1.0f);
        if (g > gains[o][inputChannel])
            gains[o][inputChannel] = g;
    }
}

void kaAudioSpatializer::Process(const AudioRequest& request, const AudioInputList& inputs)
{
    if (inputs.count == 0 || !request.buffer || !inputs.buffers[0])
        return;
    const float* in = inputs.buffers[0];
    const size_t n = size_t(std::max(request.frames, 0));
    for (int32_t o = 0; o < outputChannels; ++o) {
        float sum = 0.0f;
        for (int32_t i = 0; i < inputChannels; ++i)
            sum += gains[o][i];
        if (sum <= 0.0f)
            continue;
        float* out = request.buffer + size_t(o) * n;
        for (int32_t i = 0; i < inputChannels; ++i) {
            const float g = gains[o][i];
            if (g <= 0.0f)
                continue;
            AudioBlockAddScaled(out, in + size_t(i) * n, g, n);
        }
    }
}

kaAudioChannelAdapter::kaAudioChannelAdapter(int32_t in, int32_t out) : kaAudioSpatializer(in, out)
{
    auto g = [this](int32_t o, int32_t i, float v) { SetGain(v, i, o); };
    auto fiveToSurround = [&](bool withSixth) {
        for (int32_t c = 0; c < 5; ++c)
            g(c, c, 1.0f);
        if (withSixth)
            for (int32_t c = 0; c < 4; ++c)
                g(5, c, 0.25f);
    };
    if (in == out) {
        for (int32_t c = 0; c < inputChannels; ++c)
            g(c, c, 1.0f);
    } else if (in == 1) {
        if (out == 2 || out == 4 || out == 5 || out == 6 || out == 8) {
            const int32_t full = out == 2 ? 2 : out == 4 || out == 5 ? 4 : 6;
            for (int32_t o = 0; o < full; ++o)
                g(o, 0, 1.0f);
            if (out == 5)
                g(4, 0, 0.5f);
        }
    } else if (in == 2) {
        if (out == 1) {
            g(0, 0, kSpatialDiagonal);
            g(0, 1, kSpatialDiagonal);
        } else if (out == 4) {
            g(0, 0, 0.5f);
            g(1, 1, 0.5f);
            g(2, 0, 0.5f);
            g(3, 1, 0.5f);
        } else if (out == 5 || out == 6 || out == 8) {
            g(0, 0, 1.0f);
            g(1, 1, 1.0f);
            g(2, 0, 1.0f);
            g(3, 1, 1.0f);
            g(4, 0, 0.5f);
            g(4, 1, 0.5f);
            if (out != 5) {
                g(5, 0, 0.5f);
                g(5, 1, 0.5f);
            }
        }
    } else if (in == 4 || in == 5) {
        if (out == 1) {
            for (int32_t i = 0; i < in; ++i)
                g(0, i, 0.5f);
        } else if (out == 2) {
            g(0, 0, 0.5f);
            g(0, 2, 0.5f);
            g(1, 1, 0.5f);
            g(1, 3, 0.5f);
        } else if (in == 4 && (out == 5 || out == 6 || out == 8)) {
            for (int32_t c = 0; c < 4; ++c)
                g(c, c, 1.0f);
            g(4, 0, 0.5f);
            g(4, 1, 0.5f);
            if (out != 5)
                for (int32_t c = 0; c < 4; ++c)
                    g(5, c, 0.25f);
        } else if (in == 5 && out == 4) {
            g(0, 0, 1.0f);
            g(0, 4, 0.5f);
            g(1, 1, 1.0f);
            g(1, 4, 0.5f);
            g(2, 2, 1.0f);
            g(3, 3, 1.0f);
        } else if (in == 5 && (out == 6 || out == 8)) {
            fiveToSurround(true);
        }
    }
}

kaAudioCluster::kaAudioCluster() : kaAudioSpatializer(1, 5)
{
    SetDescription("Cluster");
    buffer.SetDescription("Cluster buffer");
    kaAudioObject::AddInput(this, &buffer);
}

kaAudioCluster::~kaAudioCluster()
{
    MutexGuard guard(AudioMutex());
    kaAudioObject::RemoveInput(this, &buffer);
    kaAudioObject::RemoveAllInputs(&buffer);
    kaAudioObject::RemoveAllInputs(this);
}
