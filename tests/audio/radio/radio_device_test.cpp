// The radio on the real output: SDL's disk driver writes what the engine mixed, read back.
#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/radio/gs_radio_pc.h"
#include "audio/radio/radio_mp3_reader.h"
#include "audio/radio/radio_stream_player.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_direct_access.h"
#include "fake_radio_hud.h"
#include "support/audible_client.h"
#include "support/disk_audio.h"
#include "support/mp3_fixture.h"
#include "support/station_writer.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Counts the voice's starts and ends. The counters are atomic, so the test can poll them whichever
// thread makes the callbacks.
struct RadioVoiceCounter : kaAudioStreamEntryListener {
    void OnPlay(kaAudioStreamEntry*) override { ++plays; }
    void OnEnd(kaAudioStreamEntry*) override { ++ends; }
    std::atomic<int> plays{0};
    std::atomic<int> ends{0};
};

TEST(RadioDeviceTest, AOneTrackStationSoundsAtFullVolumeAndItsEndStartsTheNextTrack)
{
    const std::vector<uint8_t>& tone = testsupport::Mp3Tone(testsupport::BareTone(44100, 2, 0.25));
    ASSERT_FALSE(tone.empty()) << testsupport::Mp3FixtureError();
    testsupport::TempDir dir;
    dir.WriteFile("Radio/One/tone.mp3", tone.data(), tone.size());
    testsupport::StationFileSpec spec;
    spec.name = u"One";
    spec.tracks = {{u"tone.mp3", u"Tone", u"Ruvane"}};
    const std::vector<uint8_t> stationFile = testsupport::WriteStationFile(spec);
    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "device.log").c_str()));
    const std::string raw = dir / "mixed.raw";
    // Declared outside the block below, so it is in place before the engine's Init and outlives
    // the engine.
    const testsupport::DiskAudioOutput diskOutput(raw);

    // Lives outside the block because it is never removed from the voice's listeners and so must
    // outlast the voice.
    RadioVoiceCounter counter;
    {
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientRadio", "Output");
        FakeRadioHud hud;
        GSRadioPC radio;
        radio.SetHud(&hud);
        ASSERT_TRUE(radio.Init(nullptr));
        ASSERT_NE(radio.GetPlayer()->GetVoice(), nullptr);
        radio.GetPlayer()->GetVoice()->AddListener(&counter);
        RadioStation* station = radio.GetFilePool()->Take();
        // The folder stops at "Radio/"; the "One" level of the track's path has to come from the
        // station file.
        const std::string folder = (dir.Path() / "Radio").string() + "/";
        station->ParseStationFile(stationFile.data(), stationFile.size(), folder.c_str());
        radio.AddStation(station);

        kaStore store;
        // The saved state is a station key followed by a volume, pushed in the order LoadState
        // takes them. A volume of 1 switches the radio on without any input.
        store.begin_write(1);
        store.push_ulonglong(ComputeNameKey("One"));
        store.push_float(1.0f);
        ASSERT_EQ(store.begin_read(1), 0);
        radio.LoadState(store);
        ASSERT_TRUE(radio.IsOn());
        float time = 0.0f;
        // Each poll advances the radio's own clock by 0.01 and runs one update. The loop needs
        // those updates, since the track's end only leads to a new start if the radio keeps
        // running.
        testsupport::WaitUntil("the track's second start", [&] {
            time += 0.01f;
            radio.Update(time, 0.01f);
            return counter.plays >= 2;
        });
        EXPECT_GE(counter.ends.load(), 1);
        EXPECT_EQ(counter.plays.load(), 2) << "the end of the only track starts it again";
        EXPECT_STREQ(radio.GetTitle(), "Tone");
        // Released while the engine and the HUD still exist; both are declared before the radio.
        radio.Release();
    }
    LogResetForTests();

    // Read only after the block has destroyed the engine, so nothing is still being mixed into the
    // file.
    const std::string bytes = dir.ReadFile("mixed.raw");
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    // At volume 1 the output peaks where the file's decoded samples do.
    FileDirectAccess file;
    ASSERT_TRUE(file.Open((dir / "Radio/One/tone.mp3").c_str(), true, false));
    RadioMp3Reader reader(&file);
    ASSERT_TRUE(reader.Open());
    int32_t frames = 0, decoded = 0;
    // Read returns null at the end of the track. Only the first "frames" samples of a block are
    // scanned, and that single peak is compared with both output channels, so the tone must be
    // equally loud in both.
    while (const int16_t* planes = reader.Read(frames))
        for (int32_t j = 0; j < frames; ++j)
            decoded = std::max<int32_t>(decoded, std::abs(planes[j]));
    file.Close();
    // The tolerance of 0.005 is about 164 steps of a 16-bit sample, room for conversion and mixing
    // but not for a wrong volume.
    EXPECT_NEAR(peak[0], float(decoded) / 32768.0f, 0.005f);
    EXPECT_NEAR(peak[1], float(decoded) / 32768.0f, 0.005f);
}

} // namespace
