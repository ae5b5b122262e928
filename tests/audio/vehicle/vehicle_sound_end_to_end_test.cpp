// A player car spawned by the car-state service on the real physics, heard through SDL's
// disk audio driver: its sound engine is built from a made-up bank and its looped slot
// reaches the output.
#include "audio/gs_audio.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "audio/vehicle/vehicle_sound_car_view.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "core/logger.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_fixture.h"
#include "physics/gs_physics.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/audible_client.h"
#include "support/disk_audio.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/physics_ground.h"
#include "support/temp_dir.h"
#include "support/vehicle_sound_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The game's reader of car states and the camera, with the car rows of the test in place of
// the database.
class DiskCarSoundReader final : public VehicleSoundCarReader {
public:
    void ReadCar(const CarState* car, VehicleSoundCarView& out) override { cars.ReadCar(car, out); }
    void ReadCamera(VehicleSoundCamera& out) override { cars.ReadCamera(out); }
    bool HasDatabase() override { return true; }
    bool FindCarRow(int32_t carId, VehicleSoundCarRow& out) override
    {
        out = VehicleSoundCarRow{};
        if (carId != 10)
            return false;
        out.bankName = "Roadster";
        return true;
    }
    CarStateSoundReader cars;
};

TEST(VehicleSoundEndToEnd, ASpawnedPlayerCarBuildsItsEngineAndItsLoopIsHeardOnTheDiskDriver)
{
    testsupport::TempDir dir;
    const std::string raw = dir / "mixed.raw";
    testsupport::VehicleWorld world;
    testsupport::VehicleBankSpec carBank = testsupport::VehicleBankOf(1);
    carBank.carData = std::vector<uint8_t>(64, 1);
    for (const char* name : {"Roadster", "Roadster_I", "rim/Default/Default_F_01"})
        world.files.AddBank(name, testsupport::WriteVehicleBank(carBank));
    testsupport::DrivableCarRow(world.rows.Add(10, "Roadster"));

    testsupport::MemoryBankFiles soundFiles;
    testsupport::VehicleSoundBankSpec soundBank;
    soundBank.waves = {{"loop.wav", testsupport::VehicleToneWav(48000)}};
    soundBank.slots = {testsupport::VehicleSoundSlot(0, 0, true)};
    soundFiles.files["Sound/Vehicules/Roadster_audio.bnk"] = testsupport::WriteVehicleSoundBank(soundBank);
    DiskCarSoundReader reader;

    physicsThreadMode = 0;
    physicsRate = 100;
    std::string text;
    {
        const testsupport::DiskAudioOutput diskOutput(raw);
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientVehicle", "Spatial");
        GSVehicleSound sound;
        sound.SetCarReader(&reader);
        sound.SetBankSources({&soundFiles, nullptr, false});
        ASSERT_TRUE(sound.Init(nullptr));
        GSPhysics physics;
        ASSERT_TRUE(physics.Init(nullptr));
        testsupport::AddFlatPhysicsGround(physics);
        GSCarState cars;
        testsupport::StderrLog log;
        Matrix44 at; // where the listener is without a camera
        at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
        CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
        ASSERT_NE(car, nullptr);
        const auto frame = [&] {
            physics.Update(0.0f, 0.01f);
            cars.Update(0.0f, 0.01f);
            sound.Update(0.0f, 0.01f);
        };
        for (int i = 0; i < 40; ++i)
            frame();
        // Frames go on until the mix holds the car's loop.
        testsupport::WaitForDiskAudio(raw, 4096u * 8u, [](const std::array<float, 2>& peak) {
            return std::min(peak[0], peak[1]) > 8000.0f / 32768.0f - 0.005f;
        }, frame);
        text = log.Stop();
        ASSERT_NE(sound.GetEngine(0), nullptr);
        EXPECT_EQ(car->sound, sound.GetEngine(0));
        EXPECT_TRUE(sound.GetEngine(0)->built);
        cars.Release(car, false, false);
        EXPECT_EQ(car->sound, nullptr);
        EXPECT_EQ(sound.GetEngine(0), nullptr);
        cars.Release();
        physics.Release();
        sound.Release();
        audio.Release();
    }
    ResetPhysicsTuning();
    EXPECT_NE(text.find("Vehicle sound engine built from 'Roadster' (1 valid samples)"), std::string::npos) << text;
    const std::string bytes = dir.ReadFile("mixed.raw");
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    // The car stands at the listener, inside the slot's near clip: the tone at full volume on both sides.
    for (float side : peak)
        EXPECT_NEAR(side, 8000.0f / 32768.0f, 0.005f) << "the car's loop is not heard";
}

} // namespace
