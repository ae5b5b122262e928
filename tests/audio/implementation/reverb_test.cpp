// The reverb: taps from the room, the dry path, the delay line and its feedback filter.
#include "audio/implementation/ka_audio_reverb.h"
#include "support/fake_audio_backend.h"

#include <cmath>

namespace {

using ReverbTest = testsupport::FakeAudioEngineTest;

// A detached state with the attach-time defaults.
ReverbChannelState* NewReverbState(kaAudioReverb& reverb, kaAudioObject& parent)
{
    kaAudioObject::AddInput(&parent, &reverb);
    return reverb.GetState(0);
}

TEST_F(ReverbTest, RoomSizeSetsTheFirstTapAndItsGain)
{
    kaAudioObject parent(1, 1);
    kaAudioReverb reverb(1, "Hall");
    ReverbChannelState* s = NewReverbState(reverb, parent);
    ASSERT_NE(s, nullptr);
    reverb.SetRoom(0, 25.0f, 1, 0.0f);
    ASSERT_EQ(s->tapCount, 1);
    EXPECT_NEAR(s->taps[0].gain, std::pow(10.0f, -0.125f), 1e-5f);
    EXPECT_EQ(8 + int32_t(8192.0f * s->taps[0].delay), 7066);

    // An impulse comes back 7066 samples later, through the line's low-pass filter.
    reverb.SetDryWetRatio(0, 1.0f);
    reverb.SetDryVolume(0, 0.0f);
    std::vector<float> x(8192, 0.0f), y(8192, 0.0f);
    x[0] = 1000.0f;
    for (int32_t block = 0; block < 8; ++block)
        kaAudioReverb::ProcessChannel(*s, x.data() + block * 1024, y.data() + block * 1024, 1024);
    const float b = std::exp(-2.0f * 3.14159265f * 0.5f);
    for (int32_t i = 0; i < 7066; ++i)
        ASSERT_EQ(y[size_t(i)], 0.0f) << i;
    EXPECT_NEAR(y[7066], 1000.0f * (1.0f - b), 0.01f);

    // Diffusion 0: every tap at the full size, each with an equal share.
    reverb.SetRoom(0, 10.0f, 4, 0.0f);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(s->taps[k].normalisedGain, 0.25f);
        EXPECT_FLOAT_EQ(s->taps[k].delay, s->taps[0].delay);
    }
    kaAudioObject::RemoveAllInputs(&parent);
    EXPECT_EQ(reverb.GetState(0), nullptr); // the states go back with the detachment
}

TEST_F(ReverbTest, WithoutTapsTheOutputIsTheDryInputAndResetClearsTheLine)
{
    kaAudioObject parent(2, 2);
    kaAudioReverb reverb(2, "Room");
    NewReverbState(reverb, parent);
    reverb.SetRoom(1, 5.0f, 0, 0.5f);
    reverb.SetDryVolume(1, 0.5f);
    ReverbChannelState* s = reverb.GetState(1);
    std::vector<float> x(64, 300.0f), y(64, 1.0f);
    kaAudioReverb::ProcessChannel(*s, x.data(), y.data(), 64);
    for (float v : y)
        EXPECT_FLOAT_EQ(v, 151.0f);
    EXPECT_NE(s->line[10], 0.0f);
    EXPECT_EQ(s->writeIndex, 64);
    reverb.Reset();
    EXPECT_EQ(s->line[10], 0.0f);
    EXPECT_EQ(s->filterState, 0.0f);
    reverb.SetLowPassCutoff(1, 24000.0f);
    EXPECT_NEAR(s->cutoff, 0.5f, 1e-6f);
    kaAudioObject::RemoveAllInputs(&parent);
}

TEST_F(ReverbTest, ExhaustedMemoryLeavesAReverbWithoutStates)
{
    AudioMemInit(arena.get(), 60000); // room for one channel state, not five
    kaAudioObject parent(5, 5);
    kaAudioReverb reverb(5, "Big");
    kaAudioObject::AddInput(&parent, &reverb);
    EXPECT_EQ(reverb.GetState(0), nullptr);
    EXPECT_TRUE(Logged("Out of audio memory for reverb 'Big' (5 channels)"));
    reverb.SetRoom(0, 10.0f, 3, 0.5f); // ignored
    kaAudioObject::RemoveAllInputs(&parent);
}

} // namespace
