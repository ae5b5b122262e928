// The real output: SDL's disk driver writes what the engine queued to a file, read back here.
#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "filesystem/bank.h"
#include "support/audible_client.h"
#include "support/bnk_writer.h"
#include "support/disk_audio.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

TEST(AudioDeviceTest, ADirectClientsToneFromABankComesBackFromTheDiskDriver)
{
    testsupport::TempDir dir;
    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "device.log").c_str()));
    const std::string raw = dir / "mixed.raw";
    // Declared ahead of the service and destroyed after it, so the disk output is in place for the
    // engine's whole life.
    const testsupport::DiskAudioOutput diskOutput(raw);

    testsupport::WavSpec wav;
    // The amplitude 16384 is half of the 16-bit full scale of 32768, which is where the 0.5 peak
    // expected at the end comes from.
    wav.samples = testsupport::ToneSamples(4800, 1, 16384.0f, 96);
    std::vector<uint8_t> bank = testsupport::WriteBnk({{"Sound\\tone.wav", 0, 0, testsupport::WriteWav(wav)}});
    BankData data;
    ASSERT_EQ(data.Parse(bank.data(), uint32_t(bank.size())), BankData::kOk);
    BankEntry entry;
    ASSERT_EQ(data.GetEntryByName("Sound\\tone.wav", entry), BankData::kOk);
    AudioSampleData tone;
    ASSERT_TRUE(tone.LoadFromMemory(entry.data, entry.usableSize));

    {
        // The inner scope destroys the service before the log and the raw file are checked, so no
        // more audio is being queued by then.
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "Tone", "Output");
        AudioClient* client = audio.AcquireClient("Tone");
        ASSERT_NE(client, nullptr);
        kaAudioStreamEntry voice;
        client->GetPipeline()->Connect(&voice);
        voice.SetSample(&tone);
        voice.SetLoopCount(-1);
        voice.Play(0.0f);
        // A client's volume is smoothed, so the first blocks can be quieter than the tone. The
        // wait ends once the weaker side reaches 0.495, the lower edge of the tolerance checked
        // below.
        testsupport::WaitForDiskAudio(raw, 4096u * 8u, [](const std::array<float, 2>& peak) {
            return std::min(peak[0], peak[1]) >= 0.5f - 0.005f; // the tone's peak reached on both sides
        });
        // The voice is declared after the service and is therefore destroyed before it, so it has
        // to leave the pipeline here.
        client->GetPipeline()->Disconnect(&voice);
        audio.ReleaseClient(client);
    }
    const std::string log = dir.ReadFile("device.log");
    LogResetForTests();
    EXPECT_NE(log.find("Audio output opened (2 channels, 48000Hz, 1024 frames per block)"), std::string::npos)
        << log;

    const std::string bytes = dir.ReadFile("mixed.raw");
    // Stops the test on a short file, before peaks are taken from too little audio.
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    EXPECT_NEAR(peak[0], 0.5f, 0.005f);
    EXPECT_NEAR(peak[1], 0.5f, 0.005f);
}

} // namespace
