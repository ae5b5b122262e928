#pragma once
// Matrix nodes of the audio graph: the spatializer (an 8 x 8 gain matrix from input to
// output channels, applied to the first listed buffer), the channel adapter (a spatializer
// preset for one channel layout change) and the cluster (a 1-to-5 spatializer over an
// embedded one-channel buffer, one per group of positioned sounds).

#include "audio/implementation/ka_audio_object.h"

class kaAudioSpatializer : public kaAudioObject {
public:
    static constexpr int32_t kMaxChannels = 8;

    kaAudioSpatializer(int32_t inputChannels, int32_t outputChannels);
    void Process(const AudioRequest& request, const AudioInputList& inputs) override;

    void SetGain(float value, int32_t inputChannel, int32_t outputChannel);
    void SetAllGains(float value);
    float GetGain(int32_t inputChannel, int32_t outputChannel) const;
    // Raises the gains of one input column toward a direction (x right, y up, z forward);
    // gains only rise, so callers zero the matrix first.
    void PanDirection(const float direction[3], float spread, int32_t inputChannel);

protected:
    float gains[kMaxChannels][kMaxChannels] = {}; // [output][input]
};

class kaAudioChannelAdapter : public kaAudioSpatializer {
public:
    kaAudioChannelAdapter(int32_t inputChannels, int32_t outputChannels);
};

class kaAudioCluster : public kaAudioSpatializer {
public:
    kaAudioCluster();
    ~kaAudioCluster() override;

    kaAudioBuffer& GetBuffer() { return buffer; }
    float lastPosition[3] = {};

private:
    kaAudioBuffer buffer{1};
};
