// The MP3 reader over files made from tones: frames, data before the first frame, seeking
// and the not-decodable rule; the stream player on a client of the audio service.
#include "audio/radio/radio_mp3_reader.h"
#include "audio/radio/radio_stream_player.h"

#include "audio/audio_service_fixture.h"
#include "filesystem/file_direct_access.h"
#include "support/id3_writer.h"
#include "support/mp3_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Frame = std::vector<int16_t>;

// Each test writes its MP3 files into the fixture's own folder and opens them from there. ReadAll
// drains a reader into copied frames, so two readers, or one reader before and after a seek, can
// be compared with a plain ==.
class RadioMp3ReaderTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        dir.WriteFile(name, bytes.data(), bytes.size());
        return dir / name;
    }
    // The name is fixed, so a second call in one test writes over the first file; the frame test
    // closes its file before it goes round again. An EXPECT is used because a fatal assertion
    // cannot stand in a function that returns a value.
    std::string ToneFile(const testsupport::Mp3ToneSpec& spec = {})
    {
        const std::vector<uint8_t>& tone = testsupport::Mp3Tone(spec);
        EXPECT_FALSE(tone.empty()) << testsupport::Mp3FixtureError();
        return Write("tone.mp3", tone);
    }
    // Every frame a reader gives until its end, each as its planes.
    static std::vector<Frame> ReadAll(RadioMp3Reader& reader, int32_t channels)
    {
        std::vector<Frame> frames;
        int32_t count = 0;
        // A null return ends the loop. count is per channel, while channel c starts at c * 1152
        // whatever count is; packing the planes by count leaves 576 values for a short mono frame
        // and 2 * 1152 = 2304 for a stereo one.
        while (const int16_t* planes = reader.Read(count)) {
            Frame f;
            for (int32_t c = 0; c < channels; ++c)
                f.insert(f.end(), planes + c * 1152, planes + c * 1152 + count);
            frames.push_back(std::move(f));
        }
        return frames;
    }
    testsupport::TempDir dir;
};

TEST_F(RadioMp3ReaderTest, FramesComeOutPlanarAtTheFilesRateAndChannels)
{
    struct Case {
        int32_t rate, channels, samples;
    };
    // MPEG-1 rates carry 1152 samples in a Layer III frame and MPEG-2 rates 576. Half a second is
    // about 19 frames either way (22050 / 1152 and 11025 / 576), enough for the ten asked for
    // below.
    for (const Case c : {Case{44100, 2, 1152}, Case{22050, 1, 576}}) {
        const std::string path = ToneFile(testsupport::BareTone(c.rate, c.channels, 0.5));
        FileDirectAccess file;
        ASSERT_TRUE(file.Open(path.c_str(), true, false));
        RadioMp3Reader reader(&file);
        AudioStreamInfo info;
        EXPECT_FALSE(reader.GetInfo(info)); // nothing decoded yet
        ASSERT_TRUE(reader.Open());
        ASSERT_TRUE(reader.GetInfo(info));
        EXPECT_EQ(info.channels, c.channels);
        // The distance between planes stays 1152 even where a frame holds 576 samples, which
        // ReadAll counts on.
        EXPECT_EQ(info.channelStride, 1152);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.totalFrames, 0);
        EXPECT_EQ(info.markerCount, 0);
        const std::vector<Frame> frames = ReadAll(reader, c.channels);
        ASSERT_GE(frames.size(), 10u) << c.rate;
        EXPECT_EQ(frames[3].size(), size_t(c.samples * c.channels));
        int16_t peak = 0;
        for (int16_t s : frames[5])
            peak = std::max<int16_t>(peak, s);
        EXPECT_GT(peak, 1000) << "the tone is audible";
        if (c.channels == 2) { // the tone is the same on both sides
            EXPECT_TRUE(std::equal(frames[5].begin(), frames[5].begin() + 1152, frames[5].begin() + 1152));
        }
        file.Close();
    }
}

TEST_F(RadioMp3ReaderTest, ATagInFrontIsSkippedAndSeekingLandsOnFrameStarts)
{
    std::vector<uint8_t> tagged = testsupport::Id3v2Filler(3000);
    const std::vector<uint8_t>& tone = testsupport::Mp3Tone();
    ASSERT_FALSE(tone.empty()) << testsupport::Mp3FixtureError();
    tagged.insert(tagged.end(), tone.begin(), tone.end());
    const std::string bare = Write("bare.mp3", tone);
    const std::string path = Write("tagged.mp3", tagged);

    FileDirectAccess bareFile, file;
    ASSERT_TRUE(bareFile.Open(bare.c_str(), true, false));
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    RadioMp3Reader bareReader(&bareFile), reader(&file);
    ASSERT_TRUE(bareReader.Open());
    ASSERT_TRUE(reader.Open());
    // The file without a tag gives the reference frames for the comparisons below, including those
    // that follow a seek.
    const std::vector<Frame> expected = ReadAll(bareReader, 2);
    ASSERT_GE(expected.size(), 6u);
    const std::vector<Frame> tagFrames = ReadAll(reader, 2);
    EXPECT_EQ(tagFrames, expected) << "the 3000 bytes in front only delay the first frame";

    // Inside the fifth frame: its start, and the next read gives that whole frame.
    EXPECT_EQ(reader.Seek(5000), 4608);
    // 5000 / 1152 is 4.3, so the sample lies in frame index 4, which starts at 4 * 1152 = 4608.
    // Layer III frames lean on the ones before them, so matching the frame from the straight run
    // also shows that the decoder was in the right state after the jump.
    int32_t count = 0;
    const int16_t* planes = reader.Read(count);
    ASSERT_NE(planes, nullptr);
    ASSERT_EQ(count, 1152);
    EXPECT_EQ(Frame(planes, planes + 1152), Frame(expected[4].begin(), expected[4].begin() + 1152));
    // On a frame start, past the end, and back to the start as a fresh reader.
    EXPECT_EQ(reader.Seek(2304), 2304);
    // A position beyond the end is held to the end of the last frame, the frame count times 1152.
    EXPECT_EQ(reader.Seek(1 << 30), int32_t(expected.size() * 1152));
    EXPECT_EQ(reader.Seek(0), 0);
    EXPECT_EQ(ReadAll(reader, 2), expected);
}

TEST_F(RadioMp3ReaderTest, DataWithoutAFrameIsNotDecodable)
{
    // A frame header starts with set bits, so 40 KB of zeros holds none. The tone at the end shows
    // that the function does not simply refuse everything.
    EXPECT_FALSE(IsDecodableMp3(Write("zeros.mp3", std::vector<uint8_t>(40 * 1024, 0)).c_str()));
    EXPECT_FALSE(IsDecodableMp3(Write("empty.mp3", {}).c_str()));
    EXPECT_FALSE(IsDecodableMp3((dir / "missing.mp3").c_str()));
    EXPECT_TRUE(IsDecodableMp3(ToneFile().c_str()));
}

// The voice's notifications, counted.
struct CountingListener : kaAudioStreamEntryListener {
    void OnPlay(kaAudioStreamEntry*) override { ++plays; }
    void OnEnd(kaAudioStreamEntry*) override { ++ends; }
    int plays = 0;
    int ends = 0;
};

TEST_F(AudioServiceTest, TheRadioPlayerPlaysATrackOnceAndWarnsOfAnUndecodableOne)
{
    AddClient("ClientRadio", "Output");
    audio->SetClientMuteMask(1);
    AudioClient* client = audio->AcquireClient("ClientRadio");
    ASSERT_NE(client, nullptr);
    const std::vector<uint8_t>& tone = testsupport::Mp3Tone(testsupport::BareTone(44100, 2, 0.2));
    ASSERT_FALSE(tone.empty()) << testsupport::Mp3FixtureError();
    dir.WriteFile("tone.mp3", tone.data(), tone.size());
    const std::vector<uint8_t> zeros(40 * 1024, 0);
    dir.WriteFile("zeros.mp3", zeros.data(), zeros.size());
    {
        // The listener is declared before the player and so outlives it. The block also ends the
        // player before the log is read and before its client is released.
        CountingListener listener;
        RadioStreamPlayer player(client, &listener);
        ASSERT_NE(player.GetVoice(), nullptr);
        EXPECT_FALSE(player.Play((dir / "missing.mp3").c_str(), false));
        EXPECT_FALSE(player.Play((dir / "zeros.mp3").c_str(), false));
        EXPECT_TRUE(player.Play((dir / "tone.mp3").c_str(), false));
        // The two refused files come first, so a count of one shows that they sent no OnPlay.
        EXPECT_EQ(listener.plays, 1);
        EXPECT_EQ(player.GetVoice()->GetLoopCount(), 0);
        float peak = 0.0f;
        for (int block = 0; block < 12; ++block) // 0.25 s: the 0.2 s tone and its end
            for (float s : MixFrames(1024))
                peak = std::max(peak, s);
        EXPECT_EQ(listener.ends, 1);
        EXPECT_GT(peak, 0.05f);
        player.SetVolume(0.5f);
        EXPECT_FLOAT_EQ(player.GetVoice()->volume, 0.5f);
    }
    const std::string log = dir.ReadFile("audio.log");
    EXPECT_NE(log.find("Radio track '" + (dir / "zeros.mp3") + "' is not decodable"), std::string::npos) << log;
    EXPECT_EQ(log.find("missing.mp3"), std::string::npos) << "a file that does not open fails quietly";
    // Without a client there is no voice and nothing plays.
    RadioStreamPlayer silent(nullptr, nullptr);
    EXPECT_EQ(silent.GetVoice(), nullptr);
    EXPECT_FALSE(silent.Play((dir / "tone.mp3").c_str(), false));
    audio->ReleaseClient(client);
}

} // namespace
