// The audio memory arena and the generic graph nodes: buffers, mixers, muting, the
// spatializer matrix, the channel adapter presets and panning.
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_spatializer.h"
#include "audio/implementation/ka_audio_stream.h"
#include "support/fake_audio_backend.h"

#include <cmath>
#include <vector>

namespace {

using AudioGraphTest = testsupport::FakeAudioEngineTest;

// Pulls a node for one block of n frames into a zeroed buffer of `channels` planes.
std::vector<float> GraphPull(kaAudioObject& node, int32_t channels, int32_t n)
{
    std::vector<float> buffer(size_t(channels) * size_t(n), 0.0f);
    AudioRequest r;
    r.frames = n;
    r.buffer = buffer.data();
    const float* written = node.Pull(r);
    if (written && written != buffer.data())
        buffer.assign(written, written + size_t(channels) * size_t(n));
    return buffer;
}

// A constant mono sample at 48 kHz.
AudioSampleData GraphConstantSample(int16_t value, int32_t frames)
{
    AudioSampleData s;
    s.channels = 1;
    s.frames = frames;
    s.rate = 48000;
    s.samples.assign(size_t(frames), value);
    return s;
}

// Feeds its one-channel inputs a fixed pattern per input channel.
class GraphPatternNode : public kaAudioObject {
public:
    explicit GraphPatternNode(std::vector<float> perChannel) : kaAudioObject(0, 0), values(std::move(perChannel)) {}
    void Process(const AudioRequest& r, const AudioInputList&) override
    {
        for (size_t c = 0; c < values.size(); ++c)
            for (int32_t k = 0; k < r.frames; ++k)
                r.buffer[c * size_t(r.frames) + size_t(k)] += values[c];
    }
    std::vector<float> values;
};

TEST_F(AudioGraphTest, ArenaHandsOutWholeGranulesFirstFitAndMergesNeighbours)
{
    const AudioMemStats start = AudioMemGetStats();
    EXPECT_EQ(start.total % 128, 0u);
    void* a = AudioMemAlloc(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(uintptr_t(a) % 128, 0u);
    EXPECT_EQ(AudioMemGetStats().used, 128u);
    void* b = AudioMemAlloc(129);
    void* c = AudioMemAlloc(128);
    EXPECT_EQ(static_cast<uint8_t*>(b), static_cast<uint8_t*>(a) + 128);
    EXPECT_EQ(static_cast<uint8_t*>(c), static_cast<uint8_t*>(b) + 256);
    EXPECT_EQ(AudioMemGetStats().used, 512u);
    EXPECT_EQ(AudioMemAlloc(0), nullptr);

    AudioMemFree(a);
    AudioMemFree(b);
    AudioMemStats mid = AudioMemGetStats();
    EXPECT_EQ(mid.freeBlocks, 2u); // a+b merged, and the tail after c
    EXPECT_EQ(mid.allocatedBlocks, 1u);
    // The merged hole serves a request of both sizes at its start (first fit).
    EXPECT_EQ(AudioMemAlloc(384), a);
    AudioMemFree(static_cast<uint8_t*>(c) + 1); // not a block start: ignored
    EXPECT_EQ(AudioMemGetStats().allocatedBlocks, 2u);
    AudioMemFree(a);
    AudioMemFree(c);
    const AudioMemStats end = AudioMemGetStats();
    EXPECT_EQ(end.freeBlocks, 1u);
    EXPECT_EQ(end.used, 0u);
    EXPECT_EQ(AudioMemFreeBytes(), start.total);
    EXPECT_EQ(AudioMemAlloc(uint32_t(start.total) + 1), nullptr);
}

TEST_F(AudioGraphTest, ArenaGivesEveryBlockOfAMixedRunBackAndHandsOutTheSameAddressesAgain)
{
    // Many blocks, freed every other one first (holes between neighbours still held), then
    // the rest from the back (each merging with the holes beside it): the records emptied by
    // the merges are found again by the next run's splits.
    const AudioMemStats start = AudioMemGetStats();
    const auto run = [] {
        std::vector<void*> blocks;
        for (uint32_t i = 0; i < 300; ++i)
            blocks.push_back(AudioMemAlloc(1 + 128 * (i % 5)));
        return blocks;
    };
    const std::vector<void*> first = run();
    for (size_t i = 0; i < first.size(); i += 2)
        AudioMemFree(first[i]);
    for (size_t i = first.size() - 1; i < first.size(); i -= 2)
        AudioMemFree(first[i]);
    AudioMemStats freed = AudioMemGetStats();
    EXPECT_EQ(freed.used, 0u);
    EXPECT_EQ(freed.allocatedBlocks, 0u);
    EXPECT_EQ(freed.freeBlocks, 1u);
    const std::vector<void*> second = run();
    EXPECT_EQ(second, first);
    for (void* block : second)
        AudioMemFree(block);
    EXPECT_EQ(AudioMemGetStats().freeBlocks, start.freeBlocks);
    EXPECT_EQ(AudioMemFreeBytes(), start.total - start.used);
}

TEST_F(AudioGraphTest, VoicesUnderABufferSumAndAMutedVoiceAdvancesSilently)
{
    const AudioSampleData one = GraphConstantSample(100, 300);
    const AudioSampleData two = GraphConstantSample(20, 300);
    kaAudioObject root(1, 1);
    kaAudioBuffer buffer(1);
    kaAudioMixer mixer(1);
    kaAudioStreamEntry a, b;
    kaAudioObject::AddInput(&root, &mixer);
    kaAudioObject::AddInput(&mixer, &buffer);
    kaAudioObject::AddInput(&buffer, &a);
    kaAudioObject::AddInput(&buffer, &b);
    a.SetSample(&one);
    b.SetSample(&two);
    a.Play(0.0f);
    b.Play(0.0f);
    const std::vector<float> first = GraphPull(root, 1, 64);
    EXPECT_FLOAT_EQ(first[0], 0.0f); // the interpolation starts from silence
    EXPECT_FLOAT_EQ(first[10], 120.0f);

    // Muted, b ramps to silence within a block and then contributes nothing, but keeps
    // its place: both voices of 300 frames end in the same block.
    b.muted = true;
    EXPECT_NEAR(GraphPull(root, 1, 64)[63], 100.0f, 0.5f);
    EXPECT_FLOAT_EQ(GraphPull(root, 1, 64)[10], 100.0f);
    b.muted = false;
    EXPECT_EQ(a.GetState(), kaAudioStreamEntry::kPlaying);
    GraphPull(root, 1, 64);
    EXPECT_EQ(a.GetState(), kaAudioStreamEntry::kPlaying);
    GraphPull(root, 1, 64);
    EXPECT_EQ(a.GetState(), kaAudioStreamEntry::kStopped);
    EXPECT_EQ(b.GetState(), kaAudioStreamEntry::kStopped);

    buffer.muted = true;
    EXPECT_FLOAT_EQ(GraphPull(root, 1, 64)[0], 0.0f);
    kaAudioObject::RemoveAllInputs(&buffer);
    kaAudioObject::RemoveAllInputs(&mixer);
    kaAudioObject::RemoveAllInputs(&root);
    EXPECT_EQ(AudioMemGetStats().used, 0u); // the buffer gave its memory back
}

TEST_F(AudioGraphTest, SpatializerAppliesOnlyPositiveGains)
{
    kaAudioSpatializer s(2, 2);
    GraphPatternNode source({1000.0f, 10.0f});
    kaAudioBuffer in(2);
    kaAudioObject::AddInput(&s, &in);
    kaAudioObject::AddInput(&in, &source);
    s.SetGain(-1.0f, 0, 0);
    s.SetGain(-0.5f, 1, 1);
    std::vector<float> out = GraphPull(s, 2, 4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    // A row with a positive sum applies its positive entries only.
    s.SetGain(2.0f, 1, 0);
    s.SetGain(0.75f, 0, 1);
    out = GraphPull(s, 2, 4);
    EXPECT_FLOAT_EQ(out[0], 20.0f);
    EXPECT_FLOAT_EQ(out[4], 750.0f);
    kaAudioObject::RemoveAllInputs(&in);
    kaAudioObject::RemoveAllInputs(&s);
}

TEST_F(AudioGraphTest, ChannelAdapterPresets)
{
    const struct {
        int32_t in, out;
        std::vector<float> expected; // output channels for inputs 1, 10, 100, 1000, 10000
    } cases[] = {
        {5, 2, {0.5f * (1 + 100), 0.5f * (10 + 1000)}},
        {5, 6, {1, 10, 100, 1000, 10000, 0.25f * 1111}},
        {5, 4, {1 + 5000, 10 + 5000, 100, 1000}},
        {2, 5, {1, 10, 1, 10, 5.5f}},
        {1, 5, {1, 1, 1, 1, 0.5f}},
        {4, 6, {1, 10, 100, 1000, 5.5f, 277.75f}},
        {2, 1, {0.70710677f * 11}},
        {3, 2, {0, 0}},
        {2, 2, {1, 10}},
    };
    for (const auto& c : cases) {
        kaAudioChannelAdapter adapter(c.in, c.out);
        std::vector<float> values = {1, 10, 100, 1000, 10000};
        values.resize(size_t(c.in));
        GraphPatternNode source(values);
        kaAudioBuffer in(c.in);
        kaAudioObject::AddInput(&adapter, &in);
        kaAudioObject::AddInput(&in, &source);
        const std::vector<float> out = GraphPull(adapter, c.out, 2);
        for (size_t o = 0; o < c.expected.size(); ++o)
            EXPECT_NEAR(out[o * 2], c.expected[o], 1e-3f) << c.in << "->" << c.out << " channel " << o;
        kaAudioObject::RemoveAllInputs(&in);
        kaAudioObject::RemoveAllInputs(&adapter);
    }
}

TEST_F(AudioGraphTest, PanningRaisesGainsTowardADirection)
{
    kaAudioSpatializer s(1, 5);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    s.PanDirection(up, 1.0f, 0);
    for (int32_t o = 0; o < 5; ++o)
        EXPECT_FLOAT_EQ(s.GetGain(0, o), 1.0f);

    s.SetAllGains(0.0f);
    const float right[3] = {3.0f, 0.0f, 0.0f}; // normalised first
    s.PanDirection(right, 1.0f, 0);
    EXPECT_NEAR(s.GetGain(0, 1), 0.70710677f, 1e-6f);
    EXPECT_NEAR(s.GetGain(0, 3), 0.70710677f, 1e-6f);
    for (int32_t o : {0, 2, 4})
        EXPECT_LE(s.GetGain(0, o), 0.0f) << o;

    // Gains only rise; the zero direction opens every speaker.
    const float none[3] = {0.0f, 0.0f, 0.0f};
    s.PanDirection(none, 1.0f, 0);
    EXPECT_FLOAT_EQ(s.GetGain(0, 0), 1.0f);
}

} // namespace
