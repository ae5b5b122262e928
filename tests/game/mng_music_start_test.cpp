// The screens' music in a whole start: the engine started in-process in the sample folder (in
// a child process of its own) on SDL's disk driver; a scene mode's music manager reads a
// track, installs it on "ClientMenuMusic" and plays it: the mix written to disk is not silent.
#include "audio/gs_audio.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/mng_music.h"
#include "support/audible_client.h"
#include "support/disk_audio.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/wav_writer.h"
#include "support/xmb_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Writes a two-channel track of tones, has MngMusic load and play it, and judges the result by the
// peaks in the raw file that the disk driver writes. One test runs inside a started engine in a
// child process, whose exit code carries the verdict; the other sets up only the file service, the
// audio service and the manager in a temporary folder. In both, playback is requested straight
// after LoadMusic, and a frame callback that pumps the file service before updating the manager
// has to keep running, since the asynchronous read and the playback advance through it.
std::string MusicStartRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteMusicStartTrack(const std::filesystem::path& path)
{
    using namespace testsupport::xmb;
    std::vector<Node> buffers;
    // Each buffer gets its own period, so the two channels carry different tones; 22050 samples at
    // 22050 Hz last one second.
    for (uint32_t period : {40u, 60u}) {
        testsupport::WavSpec wav;
        wav.channels = 1;
        wav.rate = 22050;
        wav.samples = testsupport::ToneSamples(22050, 1, 16384.0f, period);
        buffers.push_back(Group("", {Blob("Data", testsupport::WriteWav(wav))}));
    }
    const std::vector<uint8_t> bytes =
        Build(Group("root", {Array("Channels", {Group("", {UInt32("BufferIndex", 0)}), Group("", {UInt32("BufferIndex", 1)})}),
                             Array("Buffers", buffers)}))
            .bytes;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The exit code names the step that stopped the child: 11 a missing service, 12 the track's file,
// 13 the client, 14 the install, 15 the log line, 16 silence; 0 is success. Failures before the
// music is loaded return, later ones leave through _exit, which runs no destructors.
int MusicPlaysInTheSample(const std::string& folder)
{
    const testsupport::SampleEngineStart start(folder, {"music.raw", true, {}});
    if (const int failure = start.Failure(11))
        return failure;
    if (!gpAudio || !gpFile)
        return 11;
    const std::string& raw = start.audioPath;
    // The / operator would drop the folder if its right side were an absolute path, so this relies
    // on a relative resource root.
    if (!WriteMusicStartTrack(std::filesystem::path(folder) / (GetFileServiceSettings().ResourceRoot() +
                                                                "Sound/Musics/menu_theme.xmb")))
        return 12;
    MngMusic music;
    music.Init(nullptr);
    if (!music.GetClient())
        return 13;
    music.LoadMusic("menu_theme.xmb", 1.0f);
    music.playRequested = 1;
    testsupport::HearOnlyAudioClient("ClientMenuMusic");
    int frame = 0;
    // The manager's own frame: the engine's loop would run the start's first-run set-up, which
    // keeps the master gain faded out.
    auto step = [&] {
        gpFile->Pump();
        music.Update(1.0f / 60.0f, float(frame) / 60.0f);
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // The state leaves kInstalling on failure as well as on success, so the check after the wait
    // is what tells them apart.
    testsupport::WaitUntil("the track installed", [&] {
        step();
        return music.GetInstallState() != MngMusic::kInstalling;
    });
    if (music.GetInstallState() != MngMusic::kInstalled)
        _exit(14);
    const bool heard = testsupport::WaitForDiskAudio(
        raw, 4096u * 8u, [](const std::array<float, 2>& peak) { return peak[0] > 0.05f && peak[1] > 0.05f; }, step);
    music.Release();
    // _exit does not flush stdio buffers, and the log is read back next, so all output streams are
    // flushed here.
    std::fflush(nullptr);
    const std::string log = MusicStartRead(folder + "/ruvane.log");
    if (log.find("Music 'menu_theme.xmb' installed (22050 frames at 22050Hz, volume 1.00)") == std::string::npos)
        _exit(15);
    _exit(heard ? 0 : 16);
}

} // namespace

TEST(MusicStart, AModesMusicThroughClientMenuMusicIsNotSilent)
{
    testsupport::ExpectSampleFolderChildSucceeds(&MusicPlaysInTheSample);
}

// The same track with the file and audio services alone: installed on "ClientMenuMusic", it
// is heard on both sides.
TEST(MusicStart, TheInstalledTrackIsHeardOnBothSides)
{
    testsupport::TempDir dir;
    const std::string raw = (dir.Path() / "music.raw").string();
    ASSERT_TRUE(WriteMusicStartTrack(dir.Path() / (GetFileServiceSettings().ResourceRoot() + "Sound/Musics/theme.xmb")));
    const std::string saved = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    {
        // The inner scope destroys the services and the disk output before the working directory
        // is restored and the temporary folder goes away.
        const testsupport::DiskAudioOutput diskOutput(raw);
        GSFile file;
        ASSERT_TRUE(file.Init(nullptr));
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientMenuMusic", "Output");
        MngMusic music;
        music.Init(nullptr);
        ASSERT_NE(music.GetClient(), nullptr);
        music.LoadMusic("theme.xmb", 1.0f);
        music.playRequested = 1;
        const auto frame = [&] {
            file.Pump();
            music.Update(0.01f, 0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        // Keeps the peaks of the latest poll, so that a failure message shows whether one side or
        // both stayed too quiet.
        std::array<float, 2> last = {0.0f, 0.0f};
        EXPECT_TRUE(testsupport::WaitForDiskAudio(
            raw, 4096u * 8u,
            [&last](const std::array<float, 2>& peak) {
                last = peak;
                return peak[0] > 0.05f && peak[1] > 0.05f;
            },
            frame))
            << last[0] << " " << last[1] << " state " << music.GetInstallState();
        EXPECT_TRUE(music.IsPlaying());
        music.Release();
        audio.Release();
        file.Release();
    }
    std::filesystem::current_path(saved);
}
