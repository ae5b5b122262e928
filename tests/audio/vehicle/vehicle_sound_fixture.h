/*
 * Lets a test play vehicle sounds from data it fills in by hand: cars, camera and rows in the fake
 * reader, bank files in a map. A test calls Init on the service itself, then adds a bank, a row
 * naming it and a car, and acquires an engine. The car's id leads to the row and the row's name to
 * the bank file, so the three must agree. Frame updates the service without mixing; MixBlocks
 * mixes and moves the clock that times the fades.
 */
#pragma once
// The vehicle sound on the fake audio output: an installed audio service with the vehicle
// client, banks served from memory, and made-up cars read through a fake car reader.

#include "audio/audio_client.h"
#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "audio/vehicle/vehicle_sound_car_view.h"
#include "audio/vehicle/vehicle_sound_engine.h"
#include "audio/vehicle/vehicle_voice_source.h"
#include "game/vehicle/car_state.h"
#include "support/audible_client.h"
#include "support/fake_audio_backend.h"
#include "support/memory_bank_files.h"
#include "support/vehicle_sound_writer.h"

#include <map>
#include <memory>
#include <string>

class FakeVehicleSoundCars final : public VehicleSoundCarReader {
public:
    struct Row {
        bool reservedBrand = false;
        std::string model, version, bank;
        bool nullBank = false;
    };

    void ReadCar(const CarState* car, VehicleSoundCarView& out) override
    {
        // A car that was not added reads as a default view, so nothing from an earlier call is
        // left in out.
        auto found = cars.find(car);
        out = found != cars.end() ? found->second : VehicleSoundCarView{};
    }
    void ReadCamera(VehicleSoundCamera& out) override { out = camera; }
    bool HasDatabase() override { return database; }
    bool FindCarRow(int32_t carId, VehicleSoundCarRow& out) override
    {
        auto found = rows.find(carId);
        if (found == rows.end())
            return false;
        out.reservedBrand = found->second.reservedBrand;
        // These pointers borrow the row's strings and hold only while the row stays in the map
        // unchanged.
        out.modelName = found->second.model.c_str();
        out.versionName = found->second.version.c_str();
        out.bankName = found->second.nullBank ? nullptr : found->second.bank.c_str();
        return true;
    }

    // A car of that id with a physics body, driven by the player unless said otherwise.
    VehicleSoundCarView& Add(const CarState* car, int32_t carId, int32_t kind = VehicleSoundCarView::kKindPlayer)
    {
        // Map nodes do not move, so the returned reference stays good while more cars are added.
        // Adding the same car again resets only the fields set here.
        VehicleSoundCarView& view = cars[car];
        view.carId = carId;
        view.kind = kind;
        view.hasPhysicsVehicle = view.hasBody = true;
        view.hasDisplay = view.fullCarDisplay = true;
        view.wheelCount = 4;
        return view;
    }

    std::map<const CarState*, VehicleSoundCarView> cars;
    std::map<int32_t, Row> rows;
    VehicleSoundCamera camera;
    bool database = true;
};

// The fades' clock follows the mixed audio.
inline double gVehicleSoundClock = 0.0;
inline double VehicleSoundClock()
{
    return gVehicleSoundClock;
}

class VehicleSoundTest : public testsupport::FakeAudioEngineTest {
protected:
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        gVehicleSoundClock = 0.0;
        kaAudioStreamEntry::SetClock(&VehicleSoundClock);
        gCommonVehicleSounds.Clear();
        audio = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio->Init(nullptr));
        testsupport::AddAudibleClient(*audio, "ClientVehicle", "Spatial");
        sound = std::make_unique<GSVehicleSound>();
        sound->SetCarReader(&reader);
        sound->SetBankSources({&files, nullptr, false});
    }
    void TearDown() override
    {
        // SetUp can stop at its failed assertion before sound is made, and gtest still runs
        // TearDown then.
        if (sound)
            sound->Release();
        sound.reset();
        gCommonVehicleSounds.Clear();
        audio.reset();
        kaAudioStreamEntry::SetClock(nullptr);
        FakeAudioEngineTest::TearDown();
    }

    void AddBank(const std::string& name, const testsupport::VehicleSoundBankSpec& spec)
    {
        // The name "Car0" becomes the file "Sound/Vehicules/Car0_audio.bnk".
        files.files["Sound/Vehicules/" + name + "_audio.bnk"] = testsupport::WriteVehicleSoundBank(spec);
    }
    // A car id whose row names that bank.
    void AddRow(int32_t carId, const std::string& bank, bool reserved = false)
    {
        FakeVehicleSoundCars::Row& row = reader.rows[carId];
        row.bank = bank;
        row.reservedBrand = reserved;
    }
    void Frame(const Vec4& listener = Vec4{0, 0, 0, 1})
    {
        sound->UpdateVehicles(listener);
        sound->Update(0.0f, 1.0f / 60.0f);
    }
    void MixBlocks(int n)
    {
        for (int i = 0; i < n; ++i) {
            // A block is 1024 frames at 48 kHz, about 21.3 ms. The clock moves after the mix, so
            // each block is mixed at the time it starts.
            MixFrames(1024);
            gVehicleSoundClock += 1024.0 / 48000.0;
        }
    }
    static int32_t CountOf(const std::string& text, const std::string& what)
    {
        int32_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The service is given the addresses of files and reader, so they are declared before it and
    // destroyed after it.
    testsupport::MemoryBankFiles files;
    FakeVehicleSoundCars reader;
    std::unique_ptr<GSAudio> audio;
    std::unique_ptr<GSVehicleSound> sound;
};
