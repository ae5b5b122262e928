// The police radio inside a whole start: the engine started in-process in the sample folder
// (in a child process of its own) on SDL's disk audio driver; the player's car of brand "AC"
// crosses the wanted limit in free ride and the dispatcher's line for the brand is heard
// through the cop client.
#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "filesystem/gs_file.h"
#include "game/gm_base.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "database/gs_database.h"
#include "support/disk_audio.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The player's car is of brand "AC".
struct CopVoiceStartRows : VehicleRowSource {
    VehicleEntry entry;
    const VehicleEntry* FindVehicle(uint32_t carId) override { return carId == 77 ? &entry : nullptr; }
};

int CopVoiceIsHeardInFreeRide(const std::string& folder)
{
    // The dispatcher's line for the brand, a tone.
    testsupport::WavSpec wav;
    wav.samples = testsupport::ToneSamples(4 * 48000, 1, 12000.0f, 48);
    const std::vector<uint8_t> image = testsupport::WriteWav(wav);
    const std::filesystem::path voices = std::filesystem::path(folder) / "EURO/BNK/Sound/Voices/us";
    std::filesystem::create_directories(voices);
    std::ofstream(voices / "V_F_Police_Dispatcher_001.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const std::string raw = folder + "/cop_voice.raw";
    const testsupport::DiskAudioOutput diskOutput(raw);

    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    if (!gpAI || !gpAudio || !gpFile || !gpCarState)
        return 12;
    AiCopMng& cops = gpAI->copManager;
    if (!cops.voiceClient || !cops.GetVoiceSlot().stream)
        return 13; // "ClientVoiceCop" of the sample's Audio.ini
    CopVoiceStartRows rows;
    rows.entry.brandName = "AC";
    SetVehicleRowSource(&rows);
    GameMode mode;
    mode.SetModeId(1);
    CarState* car = gpCarState->ClaimSlot(0);
    if (!car)
        return 14;
    car->kind = kCarKindPlayer;
    car->simulated = 1;
    car->carId = 77;
    gpAI->copsDisabled = 0;
    gpAI->gameTime = 50.0f;
    cops.enabled = true;
    // The mode's fade is not run: its sound is up from the start, whatever the window's focus.
    testsupport::HearOnlyAudioClient("ClientVoiceCop");

    // A full collision crosses the limit.
    if (!(gAiConfig.InfCollisionValue >= gAiConfig.InfLimit))
        return 15;
    car->infringement.AddCollision(InfringementState::kCollisionCar, nullptr, car);
    if (!car->infringement.IsWanted() || cops.LastPlayed(0) != 50.0f || !cops.GetVoiceSlot().loading)
        return 16;
    const bool heard = testsupport::WaitForDiskAudio(
        raw, 4096u * 8u, [](const std::array<float, 2>& peak) { return peak[0] + peak[1] > 0.05f; },
        // The file service's completions and the audio service's frame (the mode's mix is
        // kept open).
        [] {
            gpFile->Pump();
            gpAudio->Update(0.0f, 0.01f);
            testsupport::HearOnlyAudioClient("ClientVoiceCop");
        });
    if (!heard)
        return 17;
    SetVehicleRowSource(nullptr);
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(CopVoiceStart, TheBrandLineOfTheWantedCarIsHeardThroughTheCopClient)
{
    testsupport::ExpectSampleFolderChildSucceeds(&CopVoiceIsHeardInFreeRide);
}

