// WAV images held in memory: decoding to planar 16-bit samples, and the loop points and
// markers of their cue points, including malformed cue and label data.
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_stream.h"
#include "support/fake_audio_backend.h"
#include "support/wav_writer.h"

namespace {

using SampleDataTest = testsupport::FakeAudioEngineTest;

AudioSampleData LoadWavSpec(const testsupport::WavSpec& spec)
{
    const std::vector<uint8_t> image = testsupport::WriteWav(spec);
    AudioSampleData sample;
    EXPECT_TRUE(sample.LoadFromMemory(image.data(), image.size()));
    return sample;
}

TEST_F(SampleDataTest, PcmAndFloatImagesDecodeToPlanarSamples)
{
    testsupport::WavSpec wav;
    wav.channels = 2;
    wav.rate = 44100;
    wav.samples = {1, -1, 2, -2, 3, -3};
    AudioSampleData pcm = LoadWavSpec(wav);
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.frames, 3);
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.samples, (std::vector<int16_t>{1, 2, 3, -1, -2, -3}));
    EXPECT_EQ(pcm.loopStart, -1);
    EXPECT_EQ(pcm.loopEnd, -1);

    wav.asFloat = true;
    wav.channels = 3;
    wav.samples = {16384, -16384, 0, 8192, 4096, -32768};
    AudioSampleData flt = LoadWavSpec(wav);
    EXPECT_EQ(flt.channels, 3);
    const std::vector<int16_t> planar = {16384, 8192, -16384, 4096, 0, -32768};
    ASSERT_EQ(flt.samples.size(), planar.size());
    for (size_t i = 0; i < planar.size(); ++i)
        EXPECT_NEAR(flt.samples[i], planar[i], 1) << i; // the converter scales floats by 32767

    AudioSampleData bad;
    const uint8_t junk[] = "RIFF\x04\0\0\0WAVEjunk";
    EXPECT_FALSE(bad.LoadFromMemory(junk, sizeof junk));
    EXPECT_FALSE(bad.LoadFromMemory(nullptr, 10));
    EXPECT_TRUE(bad.samples.empty());
    EXPECT_TRUE(Logged("Failed to decode in-memory sample: '"));

    // A data chunk that declares far more than the image holds is refused before decoding.
    testsupport::WavSpec small;
    small.samples = {1, 2, 3, 4};
    std::vector<uint8_t> image = testsupport::WriteWav(small);
    image[40] = 0x60;
    image[41] = 0x09;
    image[42] = 0xD5;
    image[43] = 0xA8; // the data chunk's size field
    EXPECT_FALSE(bad.LoadFromMemory(image.data(), image.size()));
    EXPECT_TRUE(Logged("'a chunk runs past the end of the image'"));

    // The same sample without its "RIFF" head, which the decoder would still take, with the
    // data chunk's size unchecked.
    std::vector<uint8_t> headless(image.begin() + 8, image.end());
    EXPECT_FALSE(bad.LoadFromMemory(headless.data(), headless.size()));
    EXPECT_TRUE(Logged("'not a RIFF WAVE image'"));
}

TEST_F(SampleDataTest, CueLabelsGiveLoopPointsAndEveryOtherCueIsAMarker)
{
    testsupport::WavSpec wav;
    wav.samples = testsupport::RampSamples(8000);
    wav.cues = {{1, 6000}, {2, 500}, {3, 2000}, {4, 4000}, {5, 7000}, {6, 100}};
    wav.labels = {{2, "loop"}, {3, "Marker"}, {4, "loopA"}, {5, "loopB"}, {6, "lo"}};
    AudioSampleData s = LoadWavSpec(wav);
    EXPECT_EQ(s.loopStart, 500);
    EXPECT_EQ(s.loopEnd, 4000);
    // In position order: no label, "lo" (too short), "Marker", a third "loop" label.
    EXPECT_EQ(s.markers, (std::vector<int32_t>{100, 2000, 6000, 7000}));

    // A cue named by two labels takes the first.
    testsupport::WavSpec twice = wav;
    twice.labels = {{3, "loop"}, {3, "Marker"}, {2, "Marker"}, {2, "loop"}};
    AudioSampleData first = LoadWavSpec(twice);
    EXPECT_EQ(first.loopStart, 2000);
    EXPECT_EQ(first.loopEnd, -1);

    // The first LIST chunk is not an "adtl" list: no labels at all.
    wav.chunksAfterData = {{"LIST", {'I', 'N', 'F', 'O'}}};
    std::vector<uint8_t> image = testsupport::WriteWav(wav);
    // The same chunks with a copy of the INFO list in front of the cue and adtl chunks.
    testsupport::WavSpec infoFirst = wav;
    infoFirst.cues.clear();
    infoFirst.labels.clear();
    std::vector<uint8_t> head = testsupport::WriteWav(infoFirst);
    std::vector<uint8_t> tail(image.begin() + ptrdiff_t(head.size() - 12), image.end());
    AudioSampleData plain;
    plain.frames = 8000;
    std::vector<uint8_t> reordered(head.begin(), head.end());
    reordered.insert(reordered.end(), tail.begin(), tail.end());
    plain.ReadLoopPoints(reordered.data(), reordered.size());
    EXPECT_EQ(plain.loopStart, -1);
    EXPECT_EQ(plain.markers.size(), 6u);

    AudioSampleData tiny;
    tiny.ReadLoopPoints(reinterpret_cast<const uint8_t*>("RIFF0000WAV"), 11);
    EXPECT_TRUE(tiny.markers.empty());
}

TEST_F(SampleDataTest, CuePositionsOutsideTheDataAreClampedAndTheLoopKeepsLooping)
{
    testsupport::WavSpec wav;
    wav.samples = testsupport::RampSamples(1000);
    wav.cues = {{1, 100}, {2, 99999}, {3, -5}};
    wav.labels = {{1, "loop"}, {2, "loop"}};
    AudioSampleData s = LoadWavSpec(wav);
    EXPECT_EQ(s.loopStart, 100);
    EXPECT_EQ(s.loopEnd, 1000);
    EXPECT_EQ(s.markers, (std::vector<int32_t>{0}));

    kaAudioObject parent(1, 1);
    kaAudioStreamEntry voice;
    kaAudioObject::AddInput(&parent, &voice);
    voice.SetSample(&s);
    voice.SetLoopCount(-1);
    voice.Play(0.0f);
    std::vector<float> out(1024);
    for (int block = 0; block < 4; ++block) {
        std::fill(out.begin(), out.end(), 0.0f);
        AudioRequest r;
        r.frames = 1024;
        r.buffer = out.data();
        parent.Pull(r);
    }
    EXPECT_EQ(voice.GetState(), kaAudioStreamEntry::kPlaying);
    EXPECT_EQ(voice.GetLoopsDone(), 4); // 4096 frames: 1000, then 900 a loop
    kaAudioObject::RemoveAllInputs(&parent);
}

TEST_F(SampleDataTest, TheLabelWalkStaysInsideItsList)
{
    // A label whose size runs past the end of its LIST chunk (but not past the image): the
    // cue it names is not read as a loop point.
    testsupport::WavSpec wav;
    wav.samples = testsupport::RampSamples(1000);
    wav.cues = {{1, 300}};
    std::vector<uint8_t> list = {'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 40, 0, 0, 0, 1, 0, 0, 0};
    wav.chunksAfterData = {{"LIST", list}, {"pad ", std::vector<uint8_t>(64, 0)}};
    std::vector<uint8_t> image = testsupport::WriteWav(wav);
    // The text "loop" sits in the following chunk, where a walk past the list would read it.
    const size_t pad = image.size() - 64;
    image[pad] = 'l';
    image[pad + 1] = 'o';
    image[pad + 2] = 'o';
    image[pad + 3] = 'p';
    AudioSampleData s;
    s.frames = 1000;
    s.ReadLoopPoints(image.data(), image.size());
    EXPECT_EQ(s.loopStart, -1);
    EXPECT_EQ(s.markers, (std::vector<int32_t>{300}));
}

} // namespace
