// The vehicle sound service: engines per car state, the bank cache, muting by category, the
// common bank, the voice source and the interior reverb.
#include "vehicle_sound_fixture.h"

#include "audio/implementation/audio_sample_data.h"
#include "audio/implementation/ka_audio_reverb.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/wav_writer.h"
#include "support/fake_vehicle_display.h"

#include <cstring>

namespace {

// Builds a bank of one wave and one slot. The distance goes into both far-clip fields, so neither
// cuts the slot off before the other.
testsupport::VehicleSoundBankSpec OneLoopBank(float clipFar = 100.0f)
{
    testsupport::VehicleSoundBankSpec spec;
    spec.waves = {{"loop.wav", testsupport::VehicleToneWav(48000)}};
    testsupport::VehicleSoundSlotSpec slot = testsupport::VehicleSoundSlot(0, 0, true);
    slot.clipFar = slot.trackingClipFar = clipFar;
    spec.slots = {slot};
    return spec;
}

} // namespace

// Runs Init three times on one service while the file map changes: no common bank, a bank lacking
// one listed wave, and a bank without its configuration. It returns true each time, so a bad
// common bank costs sounds but not the service.
TEST_F(VehicleSoundTest, InstallLoadsTheCommonBankOrWarnsAndAlwaysSucceeds)
{
    ASSERT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(Logged("Failed to load the common vehicle sound bank 'Sound/Vehicules/Common.bnk'!"));
    EXPECT_TRUE(Logged("Vehicle sounds that share the common bank will be silent"));
    EXPECT_NE(sound->GetClient(), nullptr);

    testsupport::CommonVehicleSoundsSpec common;
    common.waves = {{"horn.wav", {}}, {"bell.wav", {}}};
    // The missing file stands in the middle on purpose: its entry keeps its place with null data,
    // so bell.wav stays at index 2 instead of moving up to 1.
    common.sampleFiles = {"horn.wav", "missing.wav", "bell.wav"};
    files.files["Sound/Vehicules/Common.bnk"] = testsupport::WriteCommonVehicleSounds(common);
    ASSERT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(Logged("Common vehicle sounds loaded ('Sound/Vehicules/Common.bnk', 3 waves)"));
    ASSERT_EQ(gCommonVehicleSounds.waves.size(), 3u);
    EXPECT_NE(gCommonVehicleSounds.waves[0].data, nullptr);
    EXPECT_EQ(gCommonVehicleSounds.waves[1].data, nullptr);
    EXPECT_NE(gCommonVehicleSounds.waves[2].data, nullptr);

    // The common sounds are global and outlast an Init, so they are emptied here to let the next
    // load start from nothing.
    gCommonVehicleSounds.Clear();
    common.withConfig = false;
    files.files["Sound/Vehicules/Common.bnk"] = testsupport::WriteCommonVehicleSounds(common);
    ASSERT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(Logged("'Sound/Vehicules/Common.bnk' has no usable CommonVSTConfig.xmb!"));
}

// Drives two limits of 32, engines and cached banks, and frees them at different moments: an
// engine goes at its release, its bank only at a later Update.
TEST_F(VehicleSoundTest, EnginesShareCachedBanksAndTheCacheAndSlotsAreBounded)
{
    ASSERT_TRUE(sound->Init(nullptr));
    static CarState cars[40];
    // Car i has id 100 + i and the bank "Car" + i, so cars[32] asks for a 33rd bank that exists as
    // a file but finds no room.
    for (int32_t i = 0; i < 34; ++i) {
        AddBank("Car" + std::to_string(i), OneLoopBank());
        AddRow(100 + i, "Car" + std::to_string(i));
    }
    // 32 cars of 32 models fill the engines and the ordinary list.
    for (int32_t i = 0; i < 32; ++i) {
        reader.Add(&cars[i], 100 + i);
        ASSERT_NE(sound->AcquireEngine(&cars[i]), nullptr) << i;
    }
    EXPECT_EQ(sound->AcquireEngine(&cars[3]), sound->GetEngine(3)); // asked again: the same
    EXPECT_TRUE(Logged("Loaded vehicle sound bank 'Car0' (car 100)"));
    EXPECT_EQ(sound->GetBanks(false).size(), 32u);
    // The 33rd car state gets none while 32 engines exist.
    reader.Add(&cars[32], 132);
    EXPECT_EQ(sound->AcquireEngine(&cars[32]), nullptr);

    // One engine goes; its bank stays cached until the next update, so a 33rd model finds the
    // cache full and its car stays silent, while a car of a cached model shares its bank.
    sound->ReleaseEngine(&cars[0]);
    VehicleSoundEngine* silent = sound->AcquireEngine(&cars[32]);
    ASSERT_NE(silent, nullptr);
    // A car whose bank cannot be had still gets an engine. Callers must check bank for null and
    // not take an engine as proof of sound.
    EXPECT_EQ(silent->bank, nullptr);
    EXPECT_TRUE(Logged("Vehicle sound bank cache is full; 'Car32' dropped"));
    EXPECT_TRUE(Logged("No vehicle sound bank for 'Car32'; car will be silent"));
    sound->ReleaseEngine(&cars[32]);
    // Id 101 is the row of Car1, which cars[1] already uses in engine slot 1, so no new cache
    // entry is needed.
    reader.Add(&cars[33], 101);
    VehicleSoundEngine* shared = sound->AcquireEngine(&cars[33]);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->bank, sound->GetEngine(1)->bank);
    // The count is of engines on the bank: those of cars[1] and cars[33].
    EXPECT_EQ(shared->bank->references, 2);

    // Unloaded at the update after its last engine went, not before.
    sound->ReleaseEngine(&cars[1]);
    // Car0 has had no engine since cars[0] was released and goes now; Car1 is still held by
    // cars[33].
    sound->Update(0.0f, 0.0f);
    EXPECT_TRUE(Logged("Unloaded vehicle sound bank 'Car0'"));
    EXPECT_FALSE(Logged("Unloaded vehicle sound bank 'Car1'"));
    sound->ReleaseEngine(&cars[33]);
    EXPECT_FALSE(Logged("Unloaded vehicle sound bank 'Car1'"));
    sound->Update(0.0f, 0.0f);
    // Counted rather than just looked for, so that a second unload of the same bank would fail the
    // test.
    EXPECT_EQ(CountOf(Log(), "Unloaded vehicle sound bank 'Car1'"), 1);
    // The 32 cached banks less Car0 and Car1; Car32 was dropped and never joined the list.
    EXPECT_EQ(sound->GetBanks(false).size(), 30u);
}

TEST_F(VehicleSoundTest, RowsWithoutABankNameGiveNoEngineAndReservedBrandsUseModelAndVersion)
{
    ASSERT_TRUE(sound->Init(nullptr));
    CarState unnamed, nullBank, unknown, reserved, noDatabase;
    AddRow(1, "??");
    reader.rows[2].nullBank = true;
    reader.Add(&unnamed, 1);
    reader.Add(&nullBank, 2);
    reader.Add(&unknown, 3);
    EXPECT_EQ(sound->AcquireEngine(&unnamed), nullptr);
    EXPECT_EQ(sound->AcquireEngine(&unnamed), nullptr); // asked again, silently
    EXPECT_EQ(sound->AcquireEngine(&nullBank), nullptr);
    EXPECT_EQ(sound->AcquireEngine(&unknown), nullptr);
    EXPECT_EQ(sound->AcquireEngine(nullptr), nullptr);
    EXPECT_FALSE(Logged("No vehicle sound bank"));

    FakeVehicleSoundCars::Row& row = reader.rows[4];
    row.reservedBrand = true;
    row.model = "Proto";
    row.version = "GT";
    // Filled in so that a lookup by bank name would ask for "ignored" and miss; the name used is
    // model and version joined, "Proto" + "GT".
    row.bank = "ignored";
    AddBank("ProtoGT", OneLoopBank());
    reader.Add(&reserved, 4);
    VehicleSoundEngine* engine = sound->AcquireEngine(&reserved);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->bank, nullptr);
    EXPECT_EQ(engine->bank->name, "ProtoGT");
    // Reserved brands are cached in a list of their own, so this bank takes no place among the
    // ordinary ones.
    EXPECT_EQ(sound->GetBanks(true).size(), 1u);
    EXPECT_TRUE(sound->GetBanks(false).empty());

    // Id 4 gave an engine just above, so only the absent database can be the reason for the
    // refusal.
    reader.database = false;
    reader.Add(&noDatabase, 4);
    EXPECT_EQ(sound->AcquireEngine(&noDatabase), nullptr);
}

TEST_F(VehicleSoundTest, MutedCategoriesPauseAndResumeTheirCarsOverATenthOfASecond)
{
    // Bits: 1 unsimulated AI, 2 no world lighting, 4 ordinary brand, 8 reserved brand, 16 showroom.
    const struct {
        int32_t kind;
        int32_t simulated;
        bool noWorldLighting;
        bool showroom;
        bool audibleUnder30;
        bool audibleUnder12;
    } cases[] = {
        {VehicleSoundCarView::kKindAi, 0, false, false, true, true},
        {VehicleSoundCarView::kKindAi, 1, false, false, false, false},
        {VehicleSoundCarView::kKindPlayer, 1, false, false, false, false},
        {VehicleSoundCarView::kKindPlayer, 1, true, false, false, true},
        {VehicleSoundCarView::kKindPlayer, 1, false, true, false, true},
    };
    for (const auto& c : cases) {
        VehicleSoundCarView car;
        car.kind = c.kind;
        car.simulated = c.simulated;
        car.noWorldLighting = c.noWorldLighting;
        car.showroom = c.showroom;
        for (bool reserved : {false, true}) {
            // A car stays audible while it has a bit outside the muted mask. 30 is 2 + 4 + 8 + 16
            // and leaves only bit 1; 12 is 4 + 8, so bit 2 or 16 is enough to be heard. Both masks
            // hold both brand bits, which is why the brand does not change the result.
            const uint32_t bits = GSVehicleSound::CategoryBits(car, reserved);
            EXPECT_EQ((bits & ~30u) != 0, c.audibleUnder30) << c.kind << c.simulated;
            EXPECT_EQ((bits & ~12u) != 0, c.audibleUnder12) << c.kind << c.simulated;
        }
    }

    ASSERT_TRUE(sound->Init(nullptr));
    CarState car;
    AddBank("Loop", OneLoopBank());
    AddRow(7, "Loop");
    reader.Add(&car, 7);
    VehicleSoundEngine* engine = sound->AcquireEngine(&car);
    ASSERT_NE(engine, nullptr);
    Frame();
    EXPECT_TRUE(Logged("Vehicle sound engine built from 'Loop' (1 valid samples)"));
    AudioDispatcherPlaybackSoundInstance* voice = engine->GetSlot(0).voices[0];
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->GetState(), kaAudioStreamEntry::kPlaying);

    sound->SetMutedCategories(30);
    EXPECT_EQ(sound->GetMutedCategories(), 30u);
    Frame();
    // The engine counts as paused from this frame on, while its voice plays until the fade has run
    // out.
    EXPECT_TRUE(engine->IsPaused());
    MixBlocks(1); // 21 ms: still fading out
    EXPECT_EQ(voice->GetState(), kaAudioStreamEntry::kPlaying);
    // Six blocks in all make 128 ms, past the fade's 100 ms.
    MixBlocks(5);
    EXPECT_EQ(voice->GetState(), kaAudioStreamEntry::kPaused);

    sound->SetMutedCategories(0);
    Frame();
    EXPECT_FALSE(engine->IsPaused());
    // The same voice has to come back: a pause keeps it in its slot, and resuming does not make a
    // new one.
    EXPECT_EQ(engine->GetSlot(0).voices[0], voice);
    EXPECT_EQ(voice->GetState(), kaAudioStreamEntry::kPlaying);
    MixBlocks(1);
    EXPECT_LT(voice->GetCurrentGain(), float(voice->volume)); // fading back in
}

TEST_F(VehicleSoundTest, AWaveIsDecodedOnceAndNeverPastItsBankEntry)
{
    // The null stands for the client: finding and purging samples work without one, making a voice
    // does not.
    VehicleVoiceSource source(nullptr);
    testsupport::WavSpec spec;
    spec.samples = testsupport::ToneSamples(480, 1, 1000.0f, 48);
    std::vector<uint8_t> wav = testsupport::WriteWav(spec);
    const AudioSampleData* sample = source.FindSample(wav.data(), uint32_t(wav.size()));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->frames, 480);
    // The same bytes at the same address give back the same sample object.
    EXPECT_EQ(source.FindSample(wav.data(), uint32_t(wav.size())), sample);

    // A header claiming 64 KiB more than the entry holds is read only as far as the entry.
    std::vector<uint8_t> lying = wav;
    // The RIFF size at offset 4 leaves out the first 8 bytes, hence the - 8 before the excess is
    // added.
    const uint32_t riff = uint32_t(lying.size() - 8 + 65536);
    std::memcpy(lying.data() + 4, &riff, 4);
    source.FindSample(lying.data(), uint32_t(lying.size()));

    // A RIFF file whose form type is AVI instead of WAVE; its size field is right, 48 - 8 = 40, so
    // only the type can rule it out.
    const uint8_t notWave[48] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'A', 'V', 'I', ' '};
    EXPECT_EQ(source.FindSample(notWave, sizeof notWave), nullptr);
    EXPECT_EQ(source.FindSample(nullptr, 0), nullptr);
    // Four different inputs were asked for and three are cached, so a failed decode is remembered
    // too.
    EXPECT_EQ(source.GetCacheSize(), 3u);
    // Without a client no voice is made.
    float duration = 1.0f;
    // duration starts at 1 so that the 0 written on failure can be seen.
    EXPECT_EQ(source.CreateVoice(wav.data(), uint32_t(wav.size()), "x", true, &duration), nullptr);
    EXPECT_EQ(duration, 0.0f);
    // Purging goes by address range, so the altered copy in its own buffer stays cached.
    EXPECT_EQ(source.PurgeSamples(wav.data(), wav.size()), 1);
    EXPECT_EQ(source.PurgeSamples(nullptr, 10), 0);
    EXPECT_EQ(source.GetCacheSize(), 2u);
}

TEST_F(VehicleSoundTest, TheInteriorReverbFollowsTheOpennessOfTheListenedCar)
{
    // The reverb has to exist and be named as the vehicle one before Init for the service to find
    // it here.
    audio->AddReverb("Cabin", "Output");
    audio->SetVehicleReverbModule("Cabin");
    testsupport::CommonVehicleSoundsSpec common;
    common.reverbPresets = {{0.4f, 0.6f, 0.3f, 6000, 0.5f, 4, 0.25f}};
    files.files["Sound/Vehicules/Common.bnk"] = testsupport::WriteCommonVehicleSounds(common);
    ASSERT_TRUE(sound->Init(nullptr));
    kaAudioReverb* reverb = sound->GetVehicleReverb();
    ASSERT_NE(reverb, nullptr);
    ASSERT_NE(reverb->GetState(0), nullptr);

    testsupport::VehicleSoundBankSpec spec = OneLoopBank();
    // Index 0 is the only preset in the common bank above.
    spec.reverbInternal = 0;
    AddBank("Cabin", spec);
    AddRow(9, "Cabin");
    CarState car;
    reader.Add(&car, 9);
    reader.camera = {true, 22, 0}; // a tracking view from outside
    VehicleSoundEngine* engine = sound->AcquireEngine(&car);
    ASSERT_NE(engine, nullptr);
    // Each frame moves the openness a tenth of the way to 1: 0.9 * 0 + 0.1 = 0.1, then 0.09 + 0.1
    // = 0.19, then 0.171 + 0.1 = 0.271.
    const float expected[] = {0.1f, 0.19f, 0.271f};
    for (float c : expected) {
        Frame();
        EXPECT_NEAR(engine->reverbOpenness, c, 1e-5f);
        for (int32_t ch = 0; ch < reverb->GetInputChannels(); ++ch) {
            // Openness blends from the preset's 0.4 dry and 0.6 wet to fully dry. At 0.1 that
            // gives 0.9 * 0.4 + 0.1 = 0.46 dry and 0.54 wet.
            EXPECT_NEAR(reverb->GetState(ch)->dryVolume, (1.0f - c) * 0.4f + c, 1e-5f);
            EXPECT_NEAR(reverb->GetState(ch)->wetVolume, (1.0f - c) * 0.6f, 1e-5f);
        }
    }
    // Going inside a closed car pushes the preset's room once and closes the openness.
    reader.camera.showFlags = VehicleSoundCamera::kShowInterior;
    Frame();
    EXPECT_FALSE(engine->reverbDirty);
    // The target is now 0, so the same step only shrinks the value: 0.9 * 0.271 = 0.2439.
    EXPECT_NEAR(engine->reverbOpenness, 0.9f * 0.271f, 1e-5f);
    EXPECT_NEAR(reverb->GetState(0)->dryWetRatio, 0.3f, 1e-5f);

    // An untracked car leaves the reverb alone.
    reader.cars[&car].kind = VehicleSoundCarView::kKindAi;
    const float before = engine->reverbOpenness;
    Frame();
    // Compared exactly, since even one step toward either end would change it.
    EXPECT_EQ(engine->reverbOpenness, before);
}

// Reads one car three times into the same view: null, then with a display only, then with a
// physics vehicle as well.
TEST(CarStateSoundReaderTest, ReadsTheCarStateItsPhysicsVehicleAndItsDisplay)
{
    CarStateSoundReader reader;
    VehicleSoundCarView view;
    reader.ReadCar(nullptr, view);
    EXPECT_FALSE(view.hasPhysicsVehicle);

    CarState car;
    car.carId = 1030;
    car.kind = CarState::kKindPlayer;
    car.simulated = 1;
    car.motion.speed = 10.0f;
    car.motion.lightBits = 0x48;
    car.wheelCount = 2;
    car.wheels[1].wheelFlags = CarWheelState::kInContact;
    car.motion.worldTransform.row[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    testsupport::FakeVehicleDisplay display;
    display.kind = 1; // a bike
    car.display = &display;
    reader.ReadCar(&car, view);
    EXPECT_EQ(view.carId, 1030);
    EXPECT_TRUE(view.IsPlayerDriven());
    // Speed is stored in m/s and shown in km/h: 10 * 3.6 = 36.
    EXPECT_FLOAT_EQ(view.speedKmh, 36.0f);
    EXPECT_EQ(view.lightBits, 0x48);
    EXPECT_EQ(view.wheelCount, 2);
    EXPECT_FALSE(view.wheels[0].contact);
    EXPECT_TRUE(view.wheels[1].contact);
    EXPECT_FLOAT_EQ(view.world.row[3].z, 3.0f);
    EXPECT_TRUE(view.hasDisplay);
    // A bike has a display but not that of a full car, so the two flags are told apart.
    EXPECT_FALSE(view.fullCarDisplay);
    EXPECT_FALSE(view.hasPhysicsVehicle);

    PhysicsVehicle vehicle;
    vehicle.engineSpeed = 100.0f;
    // The stored gear is one above the gear in the view, so 3 reads as 2.
    vehicle.model.drivetrain.gear = 3; // second gear
    vehicle.model.gearbox.shiftStage = ShiftStage::Downshifting;
    vehicle.model.drivetrain.engine.stage = EngineStage::Cranking;
    vehicle.model.mass = 1200.0f;
    vehicle.linearVelocity = {4.0f, 0.0f, -2.0f, 0.0f};
    car.physicsVehicle = &vehicle;
    reader.ReadCar(&car, view);
    EXPECT_TRUE(view.hasPhysicsVehicle);
    EXPECT_FALSE(view.hasBody); // no chassis
    // Engine speed is in radians per second: 100 * 60 / (2 * pi) = 954.93 rpm.
    EXPECT_NEAR(view.engineRpm, 954.93f, 0.01f);
    EXPECT_EQ(view.gear, 2);
    EXPECT_EQ(view.shiftDirection, -1);
    EXPECT_TRUE(view.cranking);
    EXPECT_FLOAT_EQ(view.mass, 1200.0f);
    EXPECT_FLOAT_EQ(view.velocity[2], -2.0f);

    VehicleSoundCamera camera;
    reader.ReadCamera(camera);
    EXPECT_FALSE(camera.active);
    VehicleSoundCarRow row;
    EXPECT_FALSE(reader.FindCarRow(1030, row)); // no database loaded
}
