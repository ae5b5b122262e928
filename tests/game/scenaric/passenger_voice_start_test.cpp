// A passenger's voice in a whole start: the engine started in-process in the sample folder (in
// a child process of its own) on SDL's disk driver; a riding hitch-hiker given voice type 0
// reads its voice bank through the real file service and a random line plays on
// "ClientVoicePassenger": the mix written to disk is not silent.
#include "audio/gs_audio.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_defaults.h"
#include "support/disk_audio.h"
#include "support/entity_record_writer_population.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Takes one passenger line from a bank file written on the spot to the mix on disk, and reports
// the first stage that fails as an exit code: 11 for the start, 12 for the bank file, 13 for its
// path, 14 for the channel's stream, 15 for the load, 16 for the line, 17 for silence. The
// language is set and the bank written before the passenger gets a voice type. One step function
// then drives the file service and the passenger through both waits.
int PassengerSpeaksInTheSample(const std::string& folder)
{
    const testsupport::SampleEngineStart start(folder, {"voice.raw", true, {}});
    if (const int failure = start.Failure(11))
        return failure;
    if (!gpAudio || !gpFile)
        return 11;
    const std::string& raw = start.audioPath;
    if (gpPlayerData)
        gpPlayerData->SetLanguage("US");
    SetPlayerLanguageCode("US", false);
    const std::string bankPath = GetFileServiceSettings().ResourceRoot() + "Sound/Voices/US/hh_standard.bnk";
    if (bankPath != "EURO/BNK/Sound/Voices/US/hh_standard.bnk")
        return 12;
    {
        const std::vector<uint8_t> bank = testsupport::WriteVoiceBank(
            {"V_M_HitchHiker_standard_002.wav", "V_M_HitchHiker_standard_003.wav", "V_M_HitchHiker_standard_004.wav",
             "V_M_HitchHiker_standard_005.wav"},
            48000);
        std::filesystem::create_directories((std::filesystem::path(folder) / bankPath).parent_path());
        // The enclosing block closes the stream, so the whole bank is on disk before the passenger
        // asks for it.
        std::ofstream out(std::filesystem::path(folder) / bankPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        if (!out)
            return 12;
    }
    auto hiker = std::make_unique<EntityAvatarHitchHiker>();
    hiker->SeatRiding();
    hiker->SetVoiceType(0);
    if (hiker->voice.bank.PathFor("standard") != bankPath)
        return 13;
    if (!hiker->voice.channel.stream)
        return 14;
    testsupport::HearOnlyAudioClient("ClientVoicePassenger");
    int frame = 0;
    // Game time comes from the frame count, not the clock: step 60 passes 1.0 second, however long
    // the sleeps took.
    auto step = [&] {
        gpFile->Pump();
        hiker->Update(nullptr, 1.0f / 60.0f, double(frame) / 60.0);
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // A failed read also leaves kLoading and ends this wait, so the check below tells the two
    // apart.
    testsupport::WaitUntil("the voice bank read", [&] {
        step();
        return hiker->voice.bank.state != PassengerVoiceBank::kLoading;
    });
    if (!hiker->voice.bank.IsReady() || !hiker->voice.bank.Sample(0))
        _exit(15);
    hiker->SpeakRandom(1.0f);
    if (!hiker->voice.channel.pendingSample)
        _exit(16);
    const bool heard = testsupport::WaitForDiskAudio(
        raw, 4096u * 8u, [](const std::array<float, 2>& peak) { return peak[0] > 0.05f || peak[1] > 0.05f; }, step);
    // The line was pending after SpeakRandom, so a cleared pendingSample means that the channel
    // has taken it. This is read before the passenger is destroyed.
    const bool played = hiker->voice.channel.playing || !hiker->voice.channel.pendingSample;
    hiker.reset();
    // _exit runs no destructors and flushes no stdio buffers, hence the explicit reset and flush.
    std::fflush(nullptr);
    _exit(heard && played ? 0 : 17);
}

} // namespace

TEST(PassengerVoiceStart, ARidingHitchHikersLinePlaysOnClientVoicePassenger)
{
    testsupport::ExpectSampleFolderChildSucceeds(&PassengerSpeaksInTheSample);
}
