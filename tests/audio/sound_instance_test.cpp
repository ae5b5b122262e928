// Positioned sounds: distance gain, Doppler pitch, muting, the commit of pending values
// and sound-emitter descriptions.
#include "audio_service_fixture.h"

#include "core/ka_xmb.h"
#include "support/wav_writer.h"
#include "support/xmb_writer.h"

#include <cmath>

namespace {

// Checks how a positioned sound's pending settings become a gain, a pitch and a mute flag, first
// through the distance curve alone and then through whole instances. In the instance tests the
// setters only store values; CommitParams works out the listener-space position, volume and pitch
// that the assertions read, so it has to run between a setter and its check. The last test builds
// a multi-channel emitter from a binary description and follows its settings into the channels'
// live parameters. The helper here gives the curve's base case: full gain up to 10 units, silence
// from 500.
SoundInstanceParams InstanceTestParams(float rollOff = 0.0f)
{
    SoundInstanceParams p;
    p.nearDistance = 10.0f;
    p.farDistance[0] = p.farDistance[1] = 500.0f;
    p.farGain = 0.0f;
    p.rollOff = rollOff;
    return p;
}

TEST(EmitterDistanceGainTest, NearFarAndTheCurveBetween)
{
    // Without roll-off the expected curve is near/d minus a straight line that brings it to
    // exactly zero at the far distance: at 500, 10/500 is 0.02 and 10/(500 * 490) * 490 is 0.02 as
    // well. At 20 units this leaves 0.5 - 0.0004 = 0.4996.
    const struct {
        float distance;
        float farGain;
        float rollOff;
        float gain;
    } cases[] = {
        {5.0f, 0.0f, 0.0f, 1.0f},
        {10.0f, 0.0f, 0.0f, 1.0f},
        {20.0f, 0.0f, 0.0f, 10.0f / 20.0f - 10.0f / (500.0f * 490.0f) * 10.0f},
        {500.0f, 0.25f, 0.0f, 0.25f},
        {900.0f, 0.0f, 0.0f, 0.0f},
        // Roll-off 0.5: m = n, so the curve starts flatter.
        {20.0f, 0.0f, 0.5f, 20.0f / 30.0f - 20.0f / (510.0f * 490.0f) * 10.0f},
    };
    for (const auto& c : cases) {
        SoundInstanceParams p = InstanceTestParams(c.rollOff);
        p.farGain = c.farGain;
        const float l[3] = {0.0f, 0.0f, c.distance};
        EXPECT_NEAR(EmitterDistanceGain(p, l), c.gain, 1e-5f) << c.distance;
    }
    SoundInstanceParams p = InstanceTestParams();
    // An offset over two axes: sqrt(144 + 256) = 20, so the gain has to match the 20-unit case
    // above, which lies on z alone.
    const float twenty[3] = {12.0f, 0.0f, 16.0f};
    EXPECT_NEAR(EmitterDistanceGain(p, twenty), 0.4996f, 1e-4f);
}

using SoundInstanceTest = AudioServiceTest;

TEST_F(SoundInstanceTest, AFarGainHoldsBeyondTheFarDistanceUntilTheClipDistancesChange)
{
    AudioDispatcherPlaybackSoundInstance instance;
    auto sample = ConstantSample(100);
    instance.SetSample(sample.get());
    instance.Play(0.0f);
    // The expected gains take the table's distance as the full distance to the emitter, which
    // holds only with the default listener at the origin.
    instance.SetPendingListener(AudioListener{});
    // Must come before SetFarGain, because setting the clip distances puts the far gain back to
    // zero, as the end of this test shows.
    instance.SetClipDistances(50.0f, 2000.0f);
    instance.SetFarGain(0.8f);
    const struct {
        float distance;
        float gain;
    } cases[] = {{3000.0f, 0.8f}, {2000.0f, 0.8f}, {1000.0f, 50.0f / 1000.0f - 50.0f / (2000.0f * 1950.0f) * 950.0f}};
    // At 1000 units the plain curve gives 0.05 - 0.0122 = 0.0378; scaled by 1 - 0.8 and raised by
    // 0.8 it becomes about 0.8076, so the gain meets 0.8 at the far distance without a jump.
    for (const auto& c : cases) {
        instance.SetPosition(0.0f, 0.0f, c.distance, false);
        instance.CommitParams();
        // Between the distances the curve is lifted towards the far gain.
        const float expected = c.distance < 2000.0f ? c.gain * 0.2f + 0.8f : c.gain;
        EXPECT_NEAR(float(instance.volume), expected, 1e-5f) << c.distance;
        EXPECT_FALSE(instance.muted);
    }
    instance.SetPosition(0.0f, 0.0f, 3000.0f, false);
    instance.SetClipDistances(50.0f, 2000.0f); // back to silence beyond the far distance
    instance.CommitParams();
    EXPECT_EQ(instance.GetLiveParams().farGain, 0.0f);
    // Mute follows from the gain, not from distance alone: the same 3000 units were audible while
    // the far gain was 0.8.
    EXPECT_TRUE(instance.muted);
}

TEST_F(SoundInstanceTest, SpatialisationGivesListenerSpaceDopplerAndMute)
{
    AudioDispatcherPlaybackSoundInstance instance;
    auto sample = ConstantSample(100);
    instance.SetSample(sample.get());
    instance.Play(0.0f);
    AudioListener listener;
    listener.position[0] = 100.0f;
    // The listener looks along +x: its right is -z.
    listener.forward[0] = 1.0f;
    listener.forward[2] = 0.0f;
    listener.right[0] = 0.0f;
    listener.right[2] = -1.0f;
    instance.SetPendingListener(listener);

    // The Doppler factor expected is 1 / (1 + v / 340), with v positive when receding. The speed
    // is clamped to 339, which keeps the divisor above zero, and the result to 16.
    const struct {
        float velocity; // of the emitter along +x, 20 units ahead of the listener
        float dopplerFactor;
        float pitch;
    } cases[] = {
        {400.0f, 1.0f, 1.0f / (339.0f / 340.0f + 1.0f)}, // receding, clamped at 339
        {-339.0f, 1.0f, 16.0f},                           // approaching: 340 before the clamp
        {-339.0f, 0.0f, 1.0f},
        {0.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        instance.SetPosition(120.0f, 0.0f, 0.0f, false);
        instance.SetVelocity(c.velocity, 0.0f, 0.0f);
        instance.SetDopplerFactor(c.dopplerFactor);
        // A pitch other than 1 shows that Doppler multiplies it after the clamp: the approaching
        // case must give 2 * 16 = 32.
        instance.SetPitch(2.0f);
        instance.CommitParams();
        EXPECT_NEAR(instance.GetListenerSpacePosition()[2], 20.0f, 1e-5f);
        EXPECT_NEAR(instance.GetLiveParams().pitch, 2.0f * c.pitch, 1e-3f) << c.velocity;
        EXPECT_NEAR(float(instance.pitch), 2.0f * c.pitch, 1e-3f);
        // No clip distances have been set here, so this relies on the instance's defaults giving
        // the same gain at 20 units as near 10 and far 500.
        EXPECT_NEAR(float(instance.volume), 0.4996f, 1e-4f);
        EXPECT_FALSE(instance.muted);
    }
    EXPECT_NEAR(1.0f / (339.0f / 340.0f + 1.0f), 0.5007f, 1e-4f);

    // Listener-relative positions are taken as given; beyond the far distance it is muted.
    instance.SetPosition(-3.0f, 0.0f, 0.0f, true);
    instance.CommitParams();
    EXPECT_FLOAT_EQ(instance.GetListenerSpacePosition()[0], -3.0f);
    instance.SetPosition(0.0f, 0.0f, 0.0f, false);
    // The emitter now sits at the world origin, 100 units from the listener, so a far distance of
    // 50 puts it out of range.
    instance.SetClipDistances(1.0f, 50.0f);
    instance.CommitParams();
    EXPECT_TRUE(instance.muted);
    EXPECT_NEAR(instance.GetListenerSpacePosition()[2], -100.0f, 1e-4f); // behind the listener

    // Two calls before one commit: the later value is the one that reaches the live roll-off.
    instance.SetRefractionFactor(1.0f);
    instance.SetRefractionFactor(0.5f);
    instance.CommitParams();
    EXPECT_FLOAT_EQ(instance.GetLiveParams().rollOff, 0.5f);
    // A negative factor is clamped to zero instead of being passed to the curve.
    instance.SetRefractionFactor(-0.1f);
    instance.CommitParams();
    EXPECT_FLOAT_EQ(instance.GetLiveParams().rollOff, 0.0f);

    // A stopped voice is left alone.
    instance.Stop(0.0f);
    instance.Pause(0.0f);
    instance.SetSample(nullptr);
    SoundInstanceParams p = InstanceTestParams();
    EXPECT_FALSE(instance.Spatialize(p));
}

TEST_F(SoundInstanceTest, EmitterDescriptionsBuildOneInstancePerChannel)
{
    AddClient("Ambiance", "Spatial");
    AudioClient* client = audio->AcquireClient("Ambiance");
    testsupport::WavSpec wav;
    wav.samples = testsupport::ToneSamples(480, 1, 1000.0f, 48);
    const std::vector<uint8_t> sample = testsupport::WriteWav(wav);
    using namespace testsupport::xmb;
    // The alternative blob is three bytes that cannot be a WAV, giving a channel that exists but
    // has no usable sample.
    auto channel = [&](bool withSample) {
        return withSample ? Group("", {Blob("Sample", sample)}) : Group("", {Blob("Sample", {1, 2, 3})});
    };
    auto describe = [&](int channels) {
        std::vector<Node> list;
        for (int i = 0; i < channels; ++i)
            list.push_back(channel(i != 1));
        return Build(Group("Emitter", {Array("Channels", list), Bool("LoopState", true), Float("Volume", 0.8f),
                                       Float("Pitch", 1.5f), Float("ClipFar", 300.0f), Float("ClipNear", 50.0f),
                                       Float("EmittersDistance", 2.0f), Float("Attenuation", 0.25f)}));
    };

    // These channel counts are refused outright, while a single bad sample, as in channel 1 below,
    // is not.
    for (int bad : {0, 3, 6}) {
        const Image image = describe(bad);
        EXPECT_EQ(SoundEmitterDescription::Create(XmbNode::OpenRoot(image.Data(), image.Size()), client), nullptr)
            << bad;
    }
    const Image four = describe(4);
    EXPECT_EQ(SoundEmitterDescription::Create(XmbNode::OpenRoot(four.Data(), four.Size()), nullptr), nullptr);

    auto d = SoundEmitterDescription::Create(XmbNode::OpenRoot(four.Data(), four.Size()), client);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetChannelCount(), 4);
    // EmittersDistance is 2, so the channels checked lie on diagonals 2 units from the base: 2 *
    // 0.7071 = 1.414 along both x and z.
    const float q = 0.70710677f * 2.0f;
    EXPECT_FLOAT_EQ(d->GetOffset(0)[0], -q);
    EXPECT_FLOAT_EQ(d->GetOffset(0)[2], q);
    EXPECT_FLOAT_EQ(d->GetOffset(3)[0], q);
    EXPECT_FLOAT_EQ(d->GetOffset(3)[2], -q);
    EXPECT_NE(d->GetInstance(0)->GetSample(), nullptr);
    EXPECT_EQ(d->GetInstance(1)->GetSample(), nullptr); // its blob is no WAV image
    EXPECT_EQ(d->GetInstance(0)->GetLoopCount(), -1);
    EXPECT_STREQ(d->GetInstance(2)->GetDescription(), "SoundEmitterChannel");

    d->SetChannelGain(0, 0.5f);
    d->SetBasePosition(10.0f, 0.0f, 0.0f, 0.0f, true);
    d->Play(0.0f);
    EXPECT_TRUE(d->IsPlaying());
    d->GetInstance(0)->CommitParams();
    EXPECT_NEAR(d->GetInstance(0)->GetListenerSpacePosition()[0], 10.0f - q, 1e-5f);
    // The channel gain scales the description's Volume: 0.8 * 0.5 = 0.4.
    EXPECT_NEAR(d->GetInstance(0)->GetLiveParams().gain, 0.4f, 1e-6f);
    // The description's Attenuation arrives as the curve's roll-off.
    EXPECT_FLOAT_EQ(d->GetInstance(0)->GetLiveParams().rollOff, 0.25f);
    EXPECT_FLOAT_EQ(d->GetInstance(0)->GetLiveParams().farDistance[1], 300.0f);
    // Mixing while the emitter plays means the zero count below is reached after real use, not by
    // an emitter that was never mixed.
    MixBlocks(2);
    d.reset(); // releases the instances; the client reclaims them at the next block
    MixBlocks(1);
    EXPECT_EQ(client->GetClusterSet().pointCount, 0);
    // The client goes last, since it still has to reclaim the instances released just before.
    audio->ReleaseClient(client);
}

} // namespace
