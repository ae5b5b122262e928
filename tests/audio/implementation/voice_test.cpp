// Voices: resampling step, loops, markers, listener calls, fades, channel mapping and the
// play, pause and stop transitions.
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "support/fake_audio_backend.h"
#include "support/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

double gVoiceTestNow = 0.0;
double VoiceTestClock()
{
    return gVoiceTestNow;
}

class VoiceEventRecorder : public kaAudioStreamEntryListener {
public:
    void OnPlay(kaAudioStreamEntry*) override { events += "play "; }
    void OnStop(kaAudioStreamEntry*) override { events += "stop "; }
    void OnPause(kaAudioStreamEntry*) override { events += "pause "; }
    void OnResume(kaAudioStreamEntry*) override { events += "resume "; }
    void OnEnd(kaAudioStreamEntry*) override { events += "end "; }
    void OnLoop(kaAudioStreamEntry*) override { events += "loop "; }
    void OnMarker(kaAudioStreamEntry*, int32_t index) override { events += "marker" + std::to_string(index) + " "; }
    std::string events;
};

class VoiceTest : public testsupport::FakeAudioEngineTest {
protected:
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        gVoiceTestNow = 0.0;
        kaAudioStreamEntry::SetClock(&VoiceTestClock);
    }
    void TearDown() override
    {
        kaAudioObject::RemoveAllInputs(&mono);
        kaAudioObject::RemoveAllInputs(&stereo);
        kaAudioStreamEntry::SetClock(nullptr);
        FakeAudioEngineTest::TearDown();
    }

    // One block of n frames of a parent with `channels` planes.
    std::vector<float> Pull(kaAudioObject& parent, int32_t channels, int32_t n = 1024)
    {
        std::vector<float> out(size_t(channels) * size_t(n), 0.0f);
        AudioRequest r;
        r.frames = n;
        r.buffer = out.data();
        parent.Pull(r);
        return out;
    }

    // The frames of `blocks` blocks of the mono parent, one after the other.
    std::vector<float> PullFrames(int32_t blocks)
    {
        std::vector<float> all;
        for (int32_t b = 0; b < blocks; ++b) {
            const std::vector<float> block = Pull(mono, 1);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    static AudioSampleData Ramp(int32_t frames)
    {
        AudioSampleData s;
        s.channels = 1;
        s.frames = frames;
        s.rate = 48000;
        s.samples = testsupport::RampSamples(uint32_t(frames));
        return s;
    }

    kaAudioObject mono{1, 1};
    kaAudioObject stereo{2, 2};
    kaAudioStreamEntry voice;
    VoiceEventRecorder recorder;
};

TEST_F(VoiceTest, StepIsTheRateRatioIn26BitFixedPointCappedAt16)
{
    EXPECT_EQ(kaAudioStreamEntry::ComputeStep(44100, 1.0f), 61656268);
    EXPECT_EQ(kaAudioStreamEntry::ComputeStep(48000, 1.0f), 1 << 26);
    EXPECT_EQ(kaAudioStreamEntry::ComputeStep(48000, 40.0f), 16 << 26);
    EXPECT_EQ(kaAudioStreamEntry::ComputeStep(48000, -0.5f), 1 << 25);
    EXPECT_EQ(kaAudioStreamEntry::ComputeStep(48000, std::nanf("")), 0); // a damaged pitch plays nothing
}

TEST_F(VoiceTest, LoopLabelsPlayTheHeadThenTheLoopForever)
{
    testsupport::WavSpec wav;
    wav.samples = testsupport::RampSamples(6000);
    wav.cues = {{7, 5000}, {3, 1000}};
    wav.labels = {{3, "loop start"}, {7, "loop end"}};
    AudioSampleData sample;
    const std::vector<uint8_t> image = testsupport::WriteWav(wav);
    ASSERT_TRUE(sample.LoadFromMemory(image.data(), image.size()));
    ASSERT_EQ(sample.loopStart, 1000);
    ASSERT_EQ(sample.loopEnd, 5000);

    kaAudioObject::AddInput(&mono, &voice);
    voice.AddListener(&recorder);
    ASSERT_TRUE(voice.SetSample(&sample));
    voice.SetLoopCount(-1);
    voice.Play(0.0f);
    const std::vector<float> out = PullFrames(12);
    // Output frame k holds source frame k - 1 (the interpolation starts from silence).
    auto source = [](int32_t n) { return n < 5000 ? n : 1000 + (n - 5000) % 4000; };
    for (int32_t k = 1; k < int32_t(out.size()); ++k)
        ASSERT_FLOAT_EQ(out[size_t(k)], float(source(k - 1))) << "frame " << k;
    EXPECT_EQ(recorder.events, "play loop loop ");
    EXPECT_EQ(voice.GetLoopsDone(), 2);
}

TEST_F(VoiceTest, ALoopCountPlaysTheLoopThatManyTimesMoreThenEnds)
{
    AudioSampleData sample = Ramp(6000);
    sample.loopStart = 1000;
    sample.loopEnd = 5000;
    kaAudioObject::AddInput(&mono, &voice);
    voice.AddListener(&recorder);
    voice.SetSample(&sample);
    voice.SetLoopCount(2);
    voice.Play(0.0f);
    PullFrames(16);
    EXPECT_EQ(recorder.events, "play loop loop end stop ");
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kStopped);
    // A voice that ran out must be given its sample again.
    EXPECT_FALSE(voice.HasReader());
}

TEST_F(VoiceTest, MarkersFireInOrderAndAWholeSampleLoopsWithoutLabels)
{
    AudioSampleData sample = Ramp(1000);
    sample.markers = {100, 300, 700};
    kaAudioObject::AddInput(&mono, &voice);
    voice.AddListener(&recorder);
    voice.SetSample(&sample);
    voice.Play(0.0f);
    PullFrames(1);
    EXPECT_EQ(recorder.events, "play marker0 marker1 marker2 end stop ");

    recorder.events.clear();
    voice.SetSample(&sample);
    voice.SetLoopCount(-1);
    voice.Play(0.0f);
    PullFrames(3); // 3072 frames: three passes over the sample
    EXPECT_EQ(recorder.events,
              "play marker0 marker1 marker2 loop marker0 marker1 marker2 loop marker0 marker1 marker2 loop ");
}

TEST_F(VoiceTest, StopRampsWithinABlockOrFadesOverItsTime)
{
    AudioSampleData sample = Ramp(30000);
    std::fill(sample.samples.begin(), sample.samples.end(), int16_t(1000));
    kaAudioObject::AddInput(&mono, &voice);
    voice.AddListener(&recorder);
    voice.SetSample(&sample);
    voice.Play(0.0f);
    EXPECT_FLOAT_EQ(Pull(mono, 1)[500], 1000.0f);
    voice.Stop(0.0f);
    const std::vector<float> last = Pull(mono, 1);
    EXPECT_GT(last[0], 990.0f);
    EXPECT_LT(last[1023], 2.0f);
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kStopped);
    EXPECT_TRUE(voice.HasReader()); // stopped by request: it can play again

    recorder.events.clear();
    voice.Play(0.0f);
    Pull(mono, 1);
    voice.Stop(0.5f);
    gVoiceTestNow = 0.25;
    EXPECT_NEAR(Pull(mono, 1)[1023], 500.0f, 1.0f);
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kPlaying);
    gVoiceTestNow = 0.375;
    EXPECT_NEAR(Pull(mono, 1)[1023], 250.0f, 1.0f);
    gVoiceTestNow = 0.6;
    EXPECT_LT(Pull(mono, 1)[1023], 1.0f);
    EXPECT_EQ(recorder.events, "play stop ");
}

TEST_F(VoiceTest, ChannelsMapCyclicallyOntoTheParent)
{
    AudioSampleData two;
    two.channels = 2;
    two.frames = 64;
    two.rate = 48000;
    two.samples.assign(64, 100);
    two.samples.resize(128, -7);
    kaAudioObject::AddInput(&mono, &voice);
    voice.SetSample(&two);
    voice.Play(0.0f);
    EXPECT_FLOAT_EQ(Pull(mono, 1, 16)[8], 100.0f);
    kaAudioObject::RemoveInput(&mono, &voice);

    AudioSampleData one = Ramp(64);
    kaAudioObject::AddInput(&stereo, &voice);
    voice.SetSample(&one);
    voice.Play(0.0f);
    const std::vector<float> out = Pull(stereo, 2, 16);
    for (int32_t k = 1; k < 16; ++k) {
        EXPECT_FLOAT_EQ(out[size_t(k)], float(k - 1));
        EXPECT_FLOAT_EQ(out[16 + size_t(k)], float(k - 1));
    }
}

TEST_F(VoiceTest, A44kSampleInterpolatesAlongItsStepAndAPitchRampJoinsSmoothly)
{
    AudioSampleData sample = Ramp(30000);
    sample.rate = 44100;
    kaAudioObject::AddInput(&stereo, &voice);
    voice.SetSample(&sample);
    voice.Play(0.0f);
    // A ramp interpolates to the position one source frame back: frame k is at k x 30105
    // (the step's upper 15 fraction bits) in 1/32768 of a source frame.
    constexpr double kVoiceTestStep = 30105.0 / 32768.0;
    std::vector<float> all;
    for (int b = 0; b < 3; ++b) {
        const std::vector<float> block = Pull(stereo, 2);
        for (int32_t k = 0; k < 1024; ++k) {
            ASSERT_EQ(block[size_t(k)], block[1024 + size_t(k)]) << "frame " << k; // both sides alike
            all.push_back(block[size_t(k)]);
        }
    }
    for (int32_t k = 2; k < int32_t(all.size()); ++k)
        ASSERT_NEAR(all[size_t(k)], double(k) * kVoiceTestStep - 1.0, 1e-3) << "frame " << k;

    // The parent's pitch doubles: the step ramps across one block, then holds.
    stereo.pitch = 2.0f;
    float last = all.back();
    for (int b = 0; b < 3; ++b) {
        const std::vector<float> block = Pull(stereo, 2);
        for (int32_t k = 0; k < 1024; ++k) {
            // Above one source frame per output frame the sample just passed may lie two
            // frames back, so the rise varies, but the ramp never goes backwards.
            const float rise = block[size_t(k)] - last;
            ASSERT_GE(rise, 0.0f) << "block " << b << " frame " << k;
            ASSERT_LT(rise, 4.0f * float(kVoiceTestStep)) << "block " << b << " frame " << k;
            last = block[size_t(k)];
        }
    }
    EXPECT_NEAR(last - all.back(), 1024.0 * kVoiceTestStep * 1.5 + 2048.0 * 2.0 * kVoiceTestStep, 2.0);
}

TEST_F(VoiceTest, AGainRampEndsOnItsTargetHoweverTheBlockSplitsIntoPasses)
{
    // Steps within one source frame and above it; one chunk per block, and a short loop that
    // splits every block into passes.
    struct Case {
        int32_t rate;
        int32_t frames;
    };
    for (const Case& c : {Case{48000, 30000}, Case{96000, 30000}, Case{48000, 300}, Case{96000, 300}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames");
        AudioSampleData sample = Ramp(c.frames);
        std::fill(sample.samples.begin(), sample.samples.end(), int16_t(1000));
        kaAudioStreamEntry entry;
        kaAudioObject::AddInput(&mono, &entry);
        entry.SetSample(&sample);
        entry.SetLoopCount(c.frames < 1000 ? -1 : 0);
        entry.Play(0.0f);
        mono.volume = 1.0f;
        Pull(mono, 1);
        mono.volume = 0.25f;
        const std::vector<float> ramp = Pull(mono, 1);
        for (int32_t k = 0; k < 1024; ++k)
            ASSERT_NEAR(ramp[size_t(k)], 1000.0 * (1.0 - 0.75 * double(k) / 1024.0), 1e-3) << "frame " << k;
        EXPECT_EQ(entry.GetCurrentGain(), 0.25f);
        const std::vector<float> held = Pull(mono, 1);
        for (int32_t k = 0; k < 1024; ++k)
            ASSERT_EQ(held[size_t(k)], 250.0f) << "frame " << k;
        kaAudioObject::RemoveInput(&mono, &entry);
    }
}

TEST_F(VoiceTest, APitchRampWithinOneSourceFrameMovesAlongTheSumOfItsSteps)
{
    AudioSampleData sample = Ramp(30000);
    kaAudioObject::AddInput(&mono, &voice);
    voice.SetSample(&sample);
    voice.Play(0.0f);
    const float start = Pull(mono, 1)[1023]; // source frame 1022, one frame a frame
    ASSERT_EQ(start, 1022.0f);
    // The pitch halves: step k of the block is one frame less k/2048 frames, so frame k lies
    // k - k(k + 1)/4096 frames on, and the block ends on exactly half a frame a frame.
    mono.pitch = 0.5f;
    const std::vector<float> ramp = Pull(mono, 1);
    for (int32_t k = 0; k < 1024; ++k)
        ASSERT_NEAR(ramp[size_t(k)], 1023.0 + double(k) - double(k) * double(k + 1) / 4096.0, 1e-3) << "frame " << k;
    EXPECT_EQ(voice.GetCurrentStep(), 1 << 25);
    const std::vector<float> held = Pull(mono, 1);
    EXPECT_NEAR(held[1] - held[0], 0.5f, 1e-4f);
    EXPECT_NEAR(held[0], 1023.0 + 1024.0 - 1024.0 * 1025.0 / 4096.0, 1e-3);
}

TEST_F(VoiceTest, PlayRestartsAPlayingVoiceAndResumesAPausedOne)
{
    AudioSampleData sample = Ramp(20000);
    kaAudioObject::AddInput(&mono, &voice);
    voice.AddListener(&recorder);
    voice.SetSample(&sample);
    voice.Play(0.0f);
    Pull(mono, 1, 100);
    voice.Play(0.0f);
    EXPECT_FLOAT_EQ(Pull(mono, 1, 100)[50], 49.0f);

    voice.Pause(0.0f);
    Pull(mono, 1, 100); // ramps to silence
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kPaused);
    EXPECT_FLOAT_EQ(Pull(mono, 1, 100)[50], 0.0f); // not processed while paused
    voice.Play(0.0f);
    // It goes on where it paused (200 frames in), gain and step ramping up from zero, so
    // that the block covers about 50 source frames.
    const std::vector<float> resumed = Pull(mono, 1, 100);
    EXPECT_NEAR(resumed[99] / 0.99f, 250.0f, 3.0f);
    EXPECT_EQ(recorder.events, "play play pause resume ");

    voice.Pause(0.0f);
    Pull(mono, 1, 100);
    voice.Stop(0.0f); // a paused voice stops at once
    EXPECT_EQ(recorder.events, "play play pause resume pause stop ");
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kStopped);
}

TEST_F(VoiceTest, AFullListenerTableRefusesTheFifth)
{
    VoiceEventRecorder five[5];
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(voice.AddListener(&five[i]));
    EXPECT_FALSE(voice.AddListener(&five[4]));
    voice.RemoveListener(&five[1]);
    EXPECT_TRUE(voice.AddListener(&five[4]));
}

// The voice's resampling one frame at a time, as its description gives it (frame k of a
// block at the block's first gain plus k gain steps): the reference that the voice's vector
// passes must match bit for bit. The reader hands out chunks of at most 2048 frames; a
// position that runs past a chunk's end keeps only its fraction in the next one.
class VoiceModel {
public:
    VoiceModel(const AudioSampleData& sample, int32_t outputs) : sample(sample), outputs(outputs) {}

    // One block of n frames at this gain and pitch, added to `out` (planar, outputs x n).
    void Block(float gain, float pitch, int32_t n, std::vector<float>& out)
    {
        const int32_t target = kaAudioStreamEntry::ComputeStep(sample.rate, pitch);
        if (first) {
            g = gain;
            d = target;
            first = false;
        }
        if (ended)
            return;
        float gainStep = (gain - g) / float(n);
        if (std::fabs(gain - g) <= 1.0f / 32768.0f)
            gainStep = 0.0f;
        const int32_t stepStep = (target - d) / n;
        int32_t k = 0;
        for (; k < n; ++k) {
            while (!ended && (e >> 15) >= uint32_t(available)) {
                chunk += available;
                available = std::min(kaAudioSampleReader::kMaxReadFrames, sample.frames - chunk);
                e &= 0x7FFFu;
                ended = available <= 0;
            }
            if (ended)
                break;
            const uint32_t m = e >> 15;
            const float gk = gainStep != 0.0f ? g + float(k) * gainStep : g;
            for (int32_t c = 0; c < outputs; ++c) {
                const float v = previous[c];
                const float s = At(c, m);
                out[size_t(c) * size_t(n) + size_t(k)] += (v + float(e & 0x7FFFu) * (1.0f / 32768.0f) * (s - v)) * gk;
            }
            d += stepStep;
            e += uint32_t(d >> 11);
            if ((e >> 15) > m)
                for (int32_t c = 0; c < outputs; ++c)
                    previous[c] = At(c, m);
        }
        if (gainStep != 0.0f)
            g = k >= n ? gain : g + float(k) * gainStep;
    }

private:
    float At(int32_t c, uint32_t m) const
    {
        return float(sample.samples[size_t(c % sample.channels) * size_t(sample.frames) + size_t(chunk) + m]);
    }

    const AudioSampleData& sample;
    int32_t outputs;
    bool first = true;
    bool ended = false;
    float g = 0.0f;
    int32_t d = 0;
    uint32_t e = 0;
    int32_t chunk = 0;
    int32_t available = 0;
    float previous[8] = {};
};

TEST_F(VoiceTest, EveryPassMixesTheSamplesOfTheFrameByFrameResampler)
{
    struct Case {
        const char* name;
        int32_t rate, channels, outputs, frames, block;
        std::vector<std::pair<float, float>> gainPitch; // a block each
    };
    const std::vector<std::pair<float, float>> fine = {{1.0f, 1.0f},  {0.8f, 0.7f},  {0.8f, 0.7f}, {0.5f, 0.95f},
                                                       {0.5f, 0.95f}, {0.9f, 0.55f}, {0.9f, 0.56f}};
    const std::vector<std::pair<float, float>> coarse = {{1.0f, 1.3f}, {0.6f, 1.9f}, {0.6f, 1.9f},
                                                         {0.9f, 1.2f}, {0.9f, 1.2f}, {0.3f, 3.5f}};
    const std::vector<std::pair<float, float>> crossing = {{1.0f, 0.8f}, {1.0f, 1.25f}, {0.7f, 0.9f},
                                                           {0.7f, 1.6f}, {0.7f, 0.6f},  {1.0f, 1.0f}};
    std::vector<std::pair<float, float>> tiny;
    for (int32_t b = 0; b < 40; ++b)
        tiny.push_back({0.5f + 0.01f * float(b % 7), 0.6f + 0.05f * float(b % 13)});
    const Case cases[] = {
        {"steps within one source frame", 48000, 1, 1, 40000, 1024, fine},
        {"every step leaves a frame", 48000, 1, 1, 40000, 1024, coarse},
        {"the step ramps across one frame", 48000, 1, 1, 40000, 1024, crossing},
        {"44.1 kHz stereo into stereo, odd blocks", 44100, 2, 2, 40000, 333, crossing},
        {"22.05 kHz mono into stereo", 22050, 1, 2, 40000, 800, fine},
        {"mono into four channels", 48000, 1, 4, 40000, 800, crossing},
        {"96 kHz stereo into mono", 96000, 2, 1, 60000, 1024, coarse},
        {"a short sample ends within a block", 48000, 1, 1, 3000, 1024, coarse},
        {"tiny blocks", 48000, 1, 1, 40000, 7, tiny},
        {"a gain change below the ramp's threshold", 48000, 1, 1, 40000, 512,
         {{1.0f, 1.0f}, {1.00001f, 0.9f}, {0.99999f, 1.1f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSampleData sample;
        sample.channels = c.channels;
        sample.frames = c.frames;
        sample.rate = c.rate;
        uint32_t seed = 12345;
        for (int32_t i = 0; i < c.channels * c.frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            sample.samples.push_back(int16_t(seed >> 16));
        }
        kaAudioObject parent(c.outputs, c.outputs);
        kaAudioStreamEntry entry;
        kaAudioObject::AddInput(&parent, &entry);
        entry.SetSample(&sample);
        entry.Play(0.0f);
        VoiceModel model(sample, c.outputs);
        for (size_t b = 0; b < c.gainPitch.size(); ++b) {
            parent.volume = c.gainPitch[b].first;
            parent.pitch = c.gainPitch[b].second;
            const std::vector<float> mixed = Pull(parent, c.outputs, c.block);
            std::vector<float> expected(mixed.size(), 0.0f);
            model.Block(c.gainPitch[b].first, c.gainPitch[b].second, c.block, expected);
            for (size_t k = 0; k < mixed.size(); ++k)
                ASSERT_EQ(mixed[k], expected[k]) << "block " << b << " channel " << k / size_t(c.block) << " frame "
                                                 << k % size_t(c.block);
        }
        kaAudioObject::RemoveInput(&parent, &entry);
    }
}

} // namespace
