// A cinematic of a scenario bank with its two streamed music channels, played to its end by
// the real cinematics service on SDL's disk audio driver.
#include "audio/gs_audio.h"
#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_sound_emitter.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "support/audible_client.h"
#include "support/cinematic_event_log.h"
#include "support/cinematic_writer.h"
#include "support/disk_audio.h"
#include "support/entity_record_writer.h"
#include "support/game_folder.h"
#include "support/scenario_bank_writer.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The code parameter is a reference to an array of five chars, so a literal such as "CINE" fits
// with its terminator and one of another length does not compile. The 32 given to the writer has
// to match the version of the bank that receives the record.
std::vector<uint8_t> MusicRunRecord(const char* name, const char (&code)[5], const std::vector<uint8_t>& payload)
{
    testsupport::EntityRecordSpec header;
    header.name = name;
    header.typeCode = testsupport::EntityTypeCode(code);
    return testsupport::WriteEntityRecordWith(header, payload, 32);
}

size_t MusicRunCount(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Each search resumes one character after the start of the last match, so overlapping matches
    // count too: "aa" in "aaa" gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(CinematicMusicOnDisk, ARecordWithTwoChannelsPlaysItsMusicToTheEnd)
{
    testsupport::GameFolder folder;
    ASSERT_TRUE(folder.Entered());
    testsupport::TempDir& dir = folder.dir;
    testsupport::WavSpec wav;
    wav.rate = 48000;
    // 48000 samples at 48000 Hz last one second, so the sound is shorter than the three-second
    // timeline.
    wav.samples = testsupport::ToneSamples(48000, 1, 16384.0f, 48);
    const std::vector<uint8_t> tone = testsupport::WriteWav(wav);
    dir.WriteFile("Sound/Cinematics/music_l.wav", tone.data(), tone.size());
    dir.WriteFile("Sound/Cinematics/music_r.wav", tone.data(), tone.size());

    // A three-second timeline whose event at 0 plays the music; the CINE record names the
    // two channels and keys its block in the cinematic data list.
    testsupport::CinBlockSpec timeline;
    timeline.duration = 3.0f;
    timeline.refs = {{11, false, 0, true, "play"}};
    timeline.eventTracks.push_back(testsupport::CinTrack(0x73D8CCAE, 0, {0.0f}, {testsupport::CinEventKey(0, 3.0f)}));
    testsupport::CinematicRecordSpec record;
    // Both values have to appear in the bank's entityKeys, which run parallel to its entities:
    // C_MUSIC is 0xC1, Music_L 0x11 and Music_R 0x12. Reordering one list without the other would
    // link the wrong records.
    record.musicLeft = 0x11;
    record.musicRight = 0x12;
    record.dataReferences = {0xDA7A};
    testsupport::ScenarioBankSpec spec;
    spec.version = 32;
    spec.raw.push_back({"cine\\c_music.cin", 0, 0, testsupport::WriteCinematic(timeline)});
    spec.entities = {MusicRunRecord("C_MUSIC", "CINE", testsupport::WriteCinematicPayload(record, 32)),
                     MusicRunRecord("Music_L", "SDEN", testsupport::WriteSoundDensityPayload("music_l.wav", {})),
                     MusicRunRecord("Music_R", "SDEN", testsupport::WriteSoundDensityPayload("music_r.wav", {}))};
    spec.entityKeys = {0xC1, 0x11, 0x12};
    // Ten lists are made first so that the index on the next line is in range; the other nine stay
    // empty.
    spec.keyLists.resize(10);
    spec.keyLists[ScenaricBank::kListCinematicData] = {{0, 0xDA7A}};
    std::vector<uint8_t> image = testsupport::WriteScenarioBank(spec);

    LogResetForTests();
    ASSERT_TRUE(LogOpen((dir / "music.log").c_str()));
    LogSetVerbose(true);
    const std::string raw = dir / "mixed.raw";
    // The event log and the result live outside the block, because the cinematic keeps a pointer
    // to the log and both are checked after the services are gone.
    testsupport::CinematicEventLog log;
    bool finished = false;
    {
        // Created before the audio service, so the disk driver is in place when Init runs, and
        // destroyed after it.
        const testsupport::DiskAudioOutput diskOutput(raw);
        GSFile file;
        ASSERT_TRUE(file.Init(nullptr));
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientCinematicMusic", "Output");
        audio.AddMixPreset("MixCinematicDefault", {"ClientCinematicMusic"});
        GSCinematics service;
        ASSERT_TRUE(service.Init(nullptr));
        ASSERT_NE(service.GetMusicClient(), nullptr);
        MngCinematics manager;
        manager.Init(nullptr);
        GSScenaric scenario;
        ScenaricBank bank;
        bank.LoadFromMemory(image.data(), uint32_t(image.size()), 0, 0, nullptr, false);
        bank.UpdateLoad();
        EntityCinematic* cinematic = bank.FindCinematic("C_MUSIC");
        ASSERT_NE(cinematic, nullptr);
        ASSERT_NE(cinematic->GetMusic(), nullptr);
        // Set before Play, because the first event, 0, is already expected right after that call.
        cinematic->listener = &log;
        ASSERT_TRUE(cinematic->Play());
        // The start waits for both channels to load.
        EXPECT_EQ(log.events, std::vector<int32_t>{0});

        // One pass of the game loop: files are pumped first, then the cinematics advance. The
        // short sleep leaves time to other threads instead of spinning.
        const auto frame = [&] {
            file.Pump();
            service.Update(0.0f, 0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        testsupport::WaitForDiskAudio(
            raw, 4096u * 8u, [](const std::array<float, 2>& peak) { return peak[0] + peak[1] > 0.05f; }, frame);
        // The condition itself runs a frame on each poll; without that nothing would move the
        // cinematic forward. The result is stored rather than asserted here, so the releases below
        // still run after a timeout.
        finished = testsupport::WaitUntil("the cinematic's end", [&] {
            frame();
            return cinematic->IsFinished();
        });
        service.Release();
        audio.Release();
        file.Release();
    }
    LogSetVerbose(false);
    LogResetForTests();
    ASSERT_TRUE(finished) << "the cinematic did not reach its end within the test deadline";
    // The next checks read three events from the front and four from the back. With eight events,
    // indices 0 to 2 and 4 to 7 are taken and index 3 is left for the 6, which neither end
    // contains.
    ASSERT_GE(log.events.size(), 8u);
    EXPECT_EQ(std::vector<int32_t>(log.events.begin(), log.events.begin() + 3), (std::vector<int32_t>{0, 10, 5}));
    EXPECT_GT(log.Count(6), 0u);
    EXPECT_EQ(std::vector<int32_t>(log.events.end() - 4, log.events.end()), (std::vector<int32_t>{7, 2, 3, 9}));
    const std::string text = dir.ReadFile("music.log");
    // Exactly one match is wanted: 0 means the channel never loaded, 2 that it was installed
    // twice.
    EXPECT_EQ(MusicRunCount(text, "Cinematic sound 'Music_L' installed (48000 frames at 48000Hz)"), 1u) << text;
    EXPECT_EQ(MusicRunCount(text, "Cinematic sound 'Music_R' installed (48000 frames at 48000Hz)"), 1u) << text;
    EXPECT_EQ(MusicRunCount(text, "owns a music emitter (both sound emitters resolved)"), 1u) << text;
    const std::string bytes = dir.ReadFile("mixed.raw");
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    // Checked apart from the right channel, because the wait above adds both peaks and would
    // accept sound on one side only.
    EXPECT_GT(peak[0], 0.05f) << "the left channel is silent";
    EXPECT_GT(peak[1], 0.05f) << "the right channel is silent";
}
