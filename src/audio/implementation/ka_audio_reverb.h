#pragma once
// kaAudioReverb: a multi-tap echo with a low-passed feedback loop over everything below it.
// The sound to reverberate is attached to the reverb's internal buffer; the reverb writes
// the dry input plus the tapped echoes into its parent's buffer. Per-channel states live in
// audio memory while the reverb is attached.

#include "audio/implementation/ka_audio_object.h"

struct ReverbChannelState {
    static constexpr int32_t kLineLength = 8192;
    static constexpr int32_t kGuard = 8;
    static constexpr int32_t kMaxTaps = 100;

    struct Tap {
        float gain;
        float normalisedGain;
        float delay; // fraction of the delay line
        float unused;
    };

    int32_t writeIndex;
    float line[kLineLength + kGuard];
    float dryWetRatio;
    float dryVolume;
    float wetVolume;
    float cutoff; // fraction of 48000 Hz
    float filterState;
    int32_t tapCount;
    Tap taps[kMaxTaps];
};
static_assert(sizeof(ReverbChannelState) == 34428, "the reverb's per-channel state block");

class kaAudioReverb : public kaAudioObject {
public:
    kaAudioReverb(int32_t channels, const char* name);
    ~kaAudioReverb() override;

    void OnAttached(kaAudioObject* parent) override;
    void OnDetached(kaAudioObject* parent) override;
    void Process(const AudioRequest& request, const AudioInputList& inputs) override;

    // Setters of one channel's state (owners loop over the channels); ignored without states.
    void SetDryVolume(int32_t channel, float value);
    void SetWetVolume(int32_t channel, float value);
    void SetDryWetRatio(int32_t channel, float value);
    void SetLowPassCutoff(int32_t channel, float hertz);
    void SetRoom(int32_t channel, float size, int32_t complexity, float diffusion);
    // Clears every channel's filter state and delay line.
    void Reset();

    kaAudioBuffer& GetBuffer() { return buffer; }
    ReverbChannelState* GetState(int32_t channel) const;

    // The channel algorithm over one channel's n frames (y += dry and tapped echoes).
    static void ProcessChannel(ReverbChannelState& state, const float* x, float* y, int32_t n);

private:
    void FreeStates();

    ReverbChannelState* states = nullptr;
    kaAudioBuffer buffer;
};
