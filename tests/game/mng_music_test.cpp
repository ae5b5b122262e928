// The screens' music: a track read asynchronously and decoded into its stereo pair, requests
// while it installs, the release with a read pending.
#include "game/mng_music.h"

#include "filesystem/file_service_fixture.h"
#include "support/log_capture.h"
#include "support/test_deadline.h"
#include "support/wav_writer.h"
#include "support/xmb_writer.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> MusicWav(uint32_t frames)
{
    testsupport::WavSpec wav;
    wav.channels = 1;
    wav.rate = 22050;
    wav.samples = testsupport::ToneSamples(frames, 1, 8000.0f, 50);
    return testsupport::WriteWav(wav);
}

// Channels naming their buffers; a buffer index past the buffers leaves that channel empty.
std::vector<uint8_t> MusicTrack(std::vector<uint32_t> bufferOfChannel, uint32_t buffers)
{
    using namespace testsupport::xmb;
    std::vector<Node> channels, data;
    for (uint32_t b : bufferOfChannel)
        channels.push_back(Group("", {UInt32("BufferIndex", b)}));
    for (uint32_t i = 0; i < buffers; ++i)
        data.push_back(Group("", {Blob("Data", MusicWav(1000 + i))}));
    return Build(Group("root", {Array("Channels", channels), Array("Buffers", data)})).bytes;
}

class MusicTest : public FileServiceTest {
protected:
    void WriteTrack(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Write(GetFileServiceSettings().ResourceRoot() + "Sound/Musics/" + name, bytes);
    }
    void PumpUntilSettled(MngMusic& music)
    {
        testsupport::WaitUntil("the track's read", [&] {
            file->Pump();
            return music.GetInstallState() != MngMusic::kInstalling;
        });
    }
};

} // namespace

TEST_F(MusicTest, ATrackWithoutItsStereoPairIsRefusedAndARequestWhileInstallingIsIgnored)
{
    WriteTrack("mono.xmb", MusicTrack({0, 5}, 1));
    WriteTrack("other.xmb", MusicTrack({0, 1}, 2));
    MngMusic music;
    EXPECT_EQ(gpMngMusic, &music);
    EXPECT_STREQ(music.GetName(), "Music");
    testsupport::StderrLog log;
    music.LoadMusic("mono.xmb", 0.7f);
    EXPECT_EQ(music.GetInstallState(), MngMusic::kInstalling);
    music.LoadMusic("other.xmb", 0.2f); // ignored: the first one is being read
    EXPECT_STREQ(music.GetTrackName(), "mono.xmb");
    PumpUntilSettled(music);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("MngMusic::InstallMusicAsyncCLBK: 'mono.xmb' has no usable stereo pair"), std::string::npos)
        << text;
    EXPECT_EQ(music.GetInstallState(), MngMusic::kNone);

    // A stereo pair without the audio client installs nothing and says nothing more; a new
    // request for the failed name reads it again rather than hanging in the installing state.
    music.LoadMusic("other.xmb", 0.2f);
    PumpUntilSettled(music);
    EXPECT_EQ(music.GetInstallState(), MngMusic::kNone);
    music.LoadMusic("other.xmb", 0.2f);
    EXPECT_EQ(music.GetInstallState(), MngMusic::kInstalling);
    PumpUntilSettled(music);
    music.Release();
}

TEST_F(MusicTest, AMissingTrackWarnsAndLeavesTheManagerSilent)
{
    MngMusic music;
    testsupport::StderrLog log;
    music.LoadMusic("absent.xmb", 1.0f);
    PumpUntilSettled(music);
    const std::string text = log.Stop();
    EXPECT_EQ(music.GetInstallState(), MngMusic::kNone);
    EXPECT_TRUE(text.find("can't install") != std::string::npos || text.find("can't find music") != std::string::npos)
        << text;
    music.playRequested = 1;
    music.Update(0.016f, 0.0f);
    EXPECT_FALSE(music.IsPlaying());
}

// Releasing the mode while the track is read: the read is cancelled or waited for, its buffer
// freed (no leak under the sanitizer), and nothing lands in the released manager.
TEST_F(MusicTest, AReleaseDuringTheReadCancelsItAndFreesItsBuffer)
{
    WriteTrack("big.xmb", MusicTrack({0, 1}, 2));
    auto music = std::make_unique<MngMusic>();
    testsupport::StderrLog log;
    music->LoadMusic("big.xmb", 0.5f);
    ASSERT_EQ(music->GetInstallState(), MngMusic::kInstalling);
    music->Release();
    const std::string text = log.Stop();
    EXPECT_NE(text.find("MngMusic: 'big.xmb' is still installing"), std::string::npos) << text;
    EXPECT_EQ(music->GetInstallState(), MngMusic::kNone);
    music.reset();
    file->WaitAllRequests();
    for (int i = 0; i < 3; ++i)
        file->Pump();
    EXPECT_EQ(gpMngMusic, nullptr);
}
