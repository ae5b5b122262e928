#include "audio/implementation/ka_audio_reverb.h"

#include "audio/implementation/audio_memory.h"
#include "core/logger.h"
#include "core/mutex.h"
#include "core/rand15.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kReverbDenormal = 1.0f / 32768.0f;

void InitReverbState(ReverbChannelState& s)
{
    std::memset(&s, 0, sizeof s);
    s.dryWetRatio = 0.5f;
    s.dryVolume = 1.0f;
    s.wetVolume = 1.0f;
    s.cutoff = 0.5f;
}

void RenormaliseReverbTaps(ReverbChannelState& s)
{
    float sum = 0.0f;
    for (int32_t k = 0; k < s.tapCount; ++k)
        sum += s.taps[k].gain;
    for (int32_t k = 0; k < s.tapCount; ++k)
        s.taps[k].normalisedGain = sum > 0.0f ? s.taps[k].gain / sum : s.taps[k].gain;
}

} // namespace

kaAudioReverb::kaAudioReverb(int32_t channels, const char* name) : kaAudioObject(channels, channels), buffer(channels)
{
    SetDescription(name);
    buffer.SetDescription("Reverb buffer");
    kaAudioObject::AddInput(this, &buffer);
}

kaAudioReverb::~kaAudioReverb()
{
    MutexGuard guard(AudioMutex());
    kaAudioObject::RemoveInput(this, &buffer);
    kaAudioObject::RemoveAllInputs(&buffer);
    kaAudioObject::RemoveAllInputs(this);
    FreeStates();
}

void kaAudioReverb::FreeStates()
{
    AudioMemFree(states);
    states = nullptr;
}

void kaAudioReverb::OnAttached(kaAudioObject* parent)
{
    FreeStates();
    states = static_cast<ReverbChannelState*>(AudioMemAlloc(uint32_t(inputChannels) * sizeof(ReverbChannelState)));
    if (!states) {
        LOG_ERROR("Out of audio memory for reverb '%s' (%i channels)\n", GetDescription(), inputChannels);
        return;
    }
    for (int32_t c = 0; c < inputChannels; ++c)
        InitReverbState(states[c]);
}

void kaAudioReverb::OnDetached(kaAudioObject* parent)
{
    FreeStates();
}

ReverbChannelState* kaAudioReverb::GetState(int32_t channel) const
{
    if (!states || channel < 0 || channel >= inputChannels)
        return nullptr;
    return &states[channel];
}

void kaAudioReverb::SetDryVolume(int32_t channel, float value)
{
    if (ReverbChannelState* s = GetState(channel))
        s->dryVolume = value;
}

void kaAudioReverb::SetWetVolume(int32_t channel, float value)
{
    if (ReverbChannelState* s = GetState(channel))
        s->wetVolume = value;
}

void kaAudioReverb::SetDryWetRatio(int32_t channel, float value)
{
    if (ReverbChannelState* s = GetState(channel))
        s->dryWetRatio = std::clamp(value, 0.0f, 1.0f);
}

void kaAudioReverb::SetLowPassCutoff(int32_t channel, float hertz)
{
    if (ReverbChannelState* s = GetState(channel))
        s->cutoff = hertz * 2.0833333e-5f;
}

void kaAudioReverb::SetRoom(int32_t channel, float size, int32_t complexity, float diffusion)
{
    ReverbChannelState* s = GetState(channel);
    if (!s)
        return;
    const int32_t count = std::clamp(complexity, 0, ReverbChannelState::kMaxTaps);
    for (int32_t k = count; k < s->tapCount; ++k)
        s->taps[k] = ReverbChannelState::Tap{};
    s->tapCount = count;
    RenormaliseReverbTaps(*s);
    size = std::clamp(size, 0.0f, 25.0f);
    if (count == 0)
        return;
    const float spread = std::clamp(diffusion, 0.0f, 1.0f);
    float distance = size;
    for (int32_t k = 0; k < count; ++k) {
        s->taps[k].gain = std::clamp(std::pow(10.0f, -0.005f * distance), 0.0f, 1.0f);
        RenormaliseReverbTaps(*s);
        s->taps[k].delay = distance * 96000.0f / (340.0f * 8192.0f);
        const float r = float(Rand15::ForThisThread().Next()) / 32767.0f;
        distance = size * (1.0f - r * spread);
    }
}

void kaAudioReverb::Reset()
{
    if (!states)
        return;
    for (int32_t c = 0; c < inputChannels; ++c) {
        states[c].filterState = 0.0f;
        std::memset(states[c].line, 0, sizeof states[c].line);
    }
}

void kaAudioReverb::ProcessChannel(ReverbChannelState& s, const float* x, float* y, int32_t n)
{
    constexpr uint32_t mask = ReverbChannelState::kLineLength - 1;
    float filter = s.filterState;
    if (std::isnan(filter)) {
        filter = 0.0f;
        std::memset(s.line, 0, sizeof s.line);
    }
    if (std::fabs(filter) < kReverbDenormal)
        filter = 0.0f;
    filter = std::clamp(filter, -32768.0f, 32767.0f);
    std::memcpy(s.line + ReverbChannelState::kLineLength, s.line, ReverbChannelState::kGuard * sizeof(float));
    const int32_t taps = std::clamp(s.tapCount, 0, ReverbChannelState::kMaxTaps);
    uint32_t offsets[ReverbChannelState::kMaxTaps];
    for (int32_t k = 0; k < taps; ++k)
        offsets[k] = uint32_t(8 + int32_t(8192.0f * s.taps[k].delay));
    const float b = std::exp(-2.0f * 3.14159265f * s.cutoff);
    const float ratio = s.dryWetRatio;
    const uint32_t write = uint32_t(s.writeIndex) & mask;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t at = write + uint32_t(i);
        float sum = 0.0f;
        for (int32_t k = 0; k < taps; ++k)
            sum += s.line[(at - offsets[k]) & mask] * s.taps[k].normalisedGain;
        y[i] += sum * s.wetVolume + x[i] * s.dryVolume;
        float f = ((1.0f - ratio) * sum + ratio * x[i]) * (1.0f - b) + b * filter;
        if (std::fabs(f) < kReverbDenormal)
            f = 0.0f;
        filter = f;
        s.line[at & mask] = f;
    }
    s.filterState = filter;
    s.writeIndex = int32_t((write + uint32_t(std::max(n, 0))) & mask);
}

void kaAudioReverb::Process(const AudioRequest& request, const AudioInputList& inputs)
{
    if (inputs.count == 0 || !states || !request.buffer || !inputs.buffers[0])
        return;
    const size_t n = size_t(std::max(request.frames, 0));
    for (int32_t c = 0; c < inputChannels; ++c)
        ProcessChannel(states[c], inputs.buffers[0] + size_t(c) * n, request.buffer + size_t(c) * n,
                       int32_t(n));
}
