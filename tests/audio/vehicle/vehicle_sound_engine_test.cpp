// The per-car sound model: curves, the slot table build, events and voices.
#include "vehicle_sound_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A bank loaded from memory, as the service loads it.
class EngineRig {
public:
    explicit EngineRig(const testsupport::VehicleSoundBankSpec& spec, const char* name = "Rig")
    {
        files.files[std::string("Sound/Vehicules/") + name + "_audio.bnk"] = testsupport::WriteVehicleSoundBank(spec);
        loaded = bank.Load({&files, nullptr, false}, "", name);
    }
    testsupport::MemoryBankFiles files;
    VehicleSoundBank bank;
    bool loaded = false;
};

testsupport::VehicleSoundBankSpec RoleBank()
{
    testsupport::VehicleSoundBankSpec spec;
    spec.waves = {{"a.wav", testsupport::VehicleToneWav(48000)}};
    for (uint32_t id : {32u, 33u, 34u, 35u, 36u, 37u, 39u}) {
        testsupport::VehicleSoundSlotSpec s = testsupport::VehicleSoundSlot(id, 0);
        s.trigger = true;
        spec.slots.push_back(s);
    }
    return spec;
}

} // namespace

TEST(VehicleSoundCurveTest, PiecewiseLinearWithClampedEndsAndOneOutOfOrder)
{
    const float rising[] = {0.0f, 0.0f, 10.0f, 1.0f, 20.0f, 3.0f};
    const float one[] = {5.0f, 0.25f};
    const float falling[] = {0.0f, 0.5f, 20.0f, 0.8f, 10.0f, 0.9f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const float* points;
        uint32_t count;
        float x;
        float y;
    } cases[] = {
        {rising, 3, 5.0f, 0.5f},   {rising, 3, 15.0f, 2.0f}, {rising, 3, -1.0f, 0.0f},
        {rising, 3, 20.0f, 3.0f},  {rising, 3, 99.0f, 3.0f}, {rising, 3, nan, 0.0f},
        {one, 1, -100.0f, 0.25f},  {one, 1, 5.0f, 0.25f},    {one, 1, 100.0f, 0.25f},
        {falling, 3, 10.0f, 0.65f}, {falling, 3, 20.0f, 0.9f}, {falling, 3, 25.0f, 0.9f},
        {nullptr, 0, 3.0f, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(VehicleSoundEngine::EvaluateCurve(c.points, c.count, c.x), c.y, 1e-6f) << c.x;
        // The engine's form, with the slopes worked out at build: the same bits.
        float slopes[2] = {};
        for (uint32_t k = 0; k + 1 < c.count; ++k)
            slopes[k] = (c.points[2 * k + 3] - c.points[2 * k + 1]) / (c.points[2 * k + 2] - c.points[2 * k]);
        const float plain = VehicleSoundEngine::EvaluateCurve(c.points, c.count, c.x);
        const float sloped = VehicleSoundEngine::EvaluateCurve(c.points, slopes, c.count, c.x);
        EXPECT_EQ(std::memcmp(&plain, &sloped, sizeof plain), 0) << c.x;
    }
    // Below the first point (also for points out of rising order) the curve gives the first y;
    // where no segment, end or comparison applies, 1.
    const float reversed[] = {10.0f, 0.5f, 0.0f, 0.7f};
    EXPECT_FLOAT_EQ(VehicleSoundEngine::EvaluateCurve(reversed, 2, 5.0f), 0.5f);
    const float broken[] = {0.0f, 0.5f, nan, 0.7f, 10.0f, 0.2f};
    EXPECT_FLOAT_EQ(VehicleSoundEngine::EvaluateCurve(broken, 3, 5.0f), 1.0f);
    EXPECT_EQ(VehicleSoundEngine::ListeningClass(43), 2);
    EXPECT_EQ(VehicleSoundEngine::ListeningClass(10), 6);
    EXPECT_EQ(VehicleSoundEngine::ListeningClass(3), -1);
}

TEST_F(VehicleSoundTest, TheBuildSkipsBadIdsAndReadsOnlyTheVolumesAndIndicesThatExist)
{
    testsupport::VehicleSoundBankSpec spec;
    spec.waves = {{"a.wav", {}}, {"b.wav", {}}};
    spec.sampleFiles = {"a.wav", "No sample file", "b.wav"};
    testsupport::VehicleSoundSlotSpec bad = testsupport::VehicleSoundSlot(43, 0);
    testsupport::VehicleSoundSlotSpec shortVolumes = testsupport::VehicleSoundSlot(1, 0, true);
    shortVolumes.stateVolumes = std::vector<float>{0.5f, 0.25f};
    shortVolumes.baseVolume = 0.8f;
    // A negative input index is ignored; an index of the input vector bends the volume.
    shortVolumes.links = {{{-1}, 1, {0.0f, 0.0f, 1.0f, 0.0f}}, {{4}, 1, {0.0f, 0.5f, 2.0f, 0.5f}}};
    testsupport::VehicleSoundSlotSpec noVolumes = testsupport::VehicleSoundSlot(2, 0, true);
    noVolumes.stateVolumes = std::vector<float>{};
    testsupport::VehicleSoundSlotSpec emptyPlace = testsupport::VehicleSoundSlot(3, 1);
    testsupport::VehicleSoundSlotSpec outOfTable = testsupport::VehicleSoundSlot(4, 3);
    testsupport::VehicleSoundSlotSpec common = testsupport::VehicleSoundSlot(5, 0);
    common.bank = 1;
    testsupport::VehicleSoundSlotSpec doors = testsupport::VehicleSoundSlot(34, 2);
    doors.positions = {{5.0f, 5.0f, 5.0f}};
    spec.slots = {bad, shortVolumes, noVolumes, emptyPlace, outOfTable, common, doors};
    EngineRig rig(spec);
    ASSERT_TRUE(rig.loaded);
    EXPECT_EQ(rig.bank.waveCount, 3);

    VehicleSoundEngine engine;
    ASSERT_TRUE(engine.Build(&rig.bank, &gCommonVehicleSounds));
    EXPECT_TRUE(Logged("'Rig' SamplesConfig[0] has SampleID 43, out of the 43 slot table; skipped"));
    const VehicleSampleSlot& s1 = engine.GetSlot(1);
    EXPECT_TRUE(s1.valid);
    EXPECT_TRUE(s1.hasStateVolumes);
    const float volumes[6] = {0.5f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(s1.stateVolumes[k], volumes[k]) << k;
    EXPECT_TRUE(engine.GetSlot(2).valid);
    EXPECT_FALSE(engine.GetSlot(2).hasStateVolumes);
    EXPECT_FALSE(engine.GetSlot(3).valid); // "No sample file"
    EXPECT_FALSE(engine.GetSlot(4).valid); // beyond the bank's waves
    EXPECT_FALSE(engine.GetSlot(5).valid); // no common bank loaded
    EXPECT_EQ(engine.GetSlot(34).positionCount, 2);
    EXPECT_FLOAT_EQ(engine.GetSlot(34).positions[1][0], -1.0f);
    EXPECT_EQ(engine.CountValidSamples(), 3);

    // Voice 0 of a player's car seen from outside on no surface: bits 2 | 4, so volume
    // 0.8 x 0.25 x 1, then x 0.5 from the curve over input 4.
    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindPlayer;
    car.hasPhysicsVehicle = true;
    car.wheelCount = 1;
    engine.ReadInputs(car, VehicleSoundCamera{}, true);
    const float panels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    engine.EvaluateSlot(1, 0, panels);
    EXPECT_NEAR(engine.GetSlot(1).volume, 0.8f * 0.25f * 0.5f, 1e-6f);
    EXPECT_EQ(engine.GetSlot(1).voiceStates[0], VehicleSoundEngine::kVoiceStart);
    // A slot without playback state volumes never sounds.
    ASSERT_TRUE(sound->Init(nullptr));
    engine.DetectEvents();
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    engine.UpdateVoices(panels, origin, sound->GetVoiceSource());
    EXPECT_NE(engine.GetSlot(1).voices[0], nullptr);
    EXPECT_EQ(engine.GetSlot(2).voices[0], nullptr);
    // Slot 1's voice and the two door voices of the player's car.
    EXPECT_EQ(engine.ReleaseVoices(sound->GetVoiceSource()), 3);
}

TEST_F(VehicleSoundTest, ASlotDescribedAgainIsItsLastDescriptionAndEachSlotKeepsItsOwnCurve)
{
    testsupport::VehicleSoundBankSpec spec;
    spec.waves = {{"a.wav", {}}};
    auto slot = [](uint32_t id, float base, float level) {
        testsupport::VehicleSoundSlotSpec s = testsupport::VehicleSoundSlot(id, 0, true);
        s.baseVolume = base;
        s.links = {{{4}, 1, {0.0f, level, 2.0f, level}}};
        return s;
    };
    testsupport::VehicleSoundSlotSpec dropped = slot(1, 0.2f, 0.25f);
    dropped.links.push_back({{4}, 1, {0.0f, 0.0f, 2.0f, 0.0f}});
    spec.slots = {dropped, slot(2, 1.0f, 0.75f), slot(1, 0.8f, 0.5f), slot(3, 1.0f, 0.75f)};
    EngineRig rig(spec);
    ASSERT_TRUE(rig.loaded);
    VehicleSoundEngine engine;
    ASSERT_TRUE(engine.Build(&rig.bank, &gCommonVehicleSounds));
    EXPECT_EQ(engine.GetSlot(1).linkCount, 1);
    EXPECT_FLOAT_EQ(engine.GetSlot(1).baseVolume, 0.8f);

    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindPlayer;
    car.hasPhysicsVehicle = true;
    car.wheelCount = 1;
    engine.ReadInputs(car, VehicleSoundCamera{}, true);
    const float panels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float volumes[4] = {0.0f, 0.8f * 0.5f, 0.75f, 0.75f};
    for (int32_t id = 1; id <= 3; ++id) {
        engine.EvaluateSlot(id, 0, panels);
        EXPECT_NEAR(engine.GetSlot(id).volume, volumes[id], 1e-6f) << id;
    }
}

TEST_F(VehicleSoundTest, EventsStartTheRoleSlotsOnTheirSides)
{
    ASSERT_TRUE(sound->Init(nullptr));
    EngineRig rig(RoleBank());
    ASSERT_TRUE(rig.loaded);
    VehicleSoundEngine engine;
    ASSERT_TRUE(engine.Build(&rig.bank, nullptr));
    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindPlayer;
    car.hasPhysicsVehicle = car.hasDisplay = car.fullCarDisplay = true;
    car.gear = 1; // first gear
    car.world.row[3] = {10.0f, 0.0f, 0.0f, 1.0f};
    const float panels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float listener[3] = {0.0f, 0.0f, 0.0f};
    auto frame = [&] {
        engine.ReadInputs(car, VehicleSoundCamera{}, true);
        engine.DetectEvents();
        engine.UpdateVoices(panels, listener, sound->GetVoiceSource());
        MixBlocks(1);
    };
    // A fresh engine compares with zeros: a car in first gear shifts up on its first frame.
    frame();
    EXPECT_TRUE(engine.GetEvents().gearUp);
    EXPECT_NE(engine.GetSlot(32).voices[0], nullptr);
    EXPECT_EQ(engine.GetSlot(33).voices[0], nullptr);
    frame();
    EXPECT_FALSE(engine.GetEvents().gearUp);

    car.doorAngle[0] = 0.5f;
    frame();
    EXPECT_TRUE(engine.GetEvents().leftDoorOpened);
    car.doorAngle[1] = -0.5f;
    frame();
    EXPECT_TRUE(engine.GetEvents().rightDoorOpened);
    const VehicleSampleSlot& doors = engine.GetSlot(34);
    ASSERT_NE(doors.voices[0], nullptr);
    ASSERT_NE(doors.voices[1], nullptr);
    EXPECT_FLOAT_EQ(doors.voices[0]->GetLiveParams().position[0], 11.0f);
    EXPECT_FLOAT_EQ(doors.voices[1]->GetLiveParams().position[0], 9.0f);
    EXPECT_EQ(engine.GetSlot(35).voices[0], nullptr);
    EXPECT_NEAR(engine.GetInputs().values[VehicleSoundInputs::kDoorAngle], 0.5f, 1e-6f);

    // Cranking starts slot 39 and its end stops it; light bit 6 does the same for slot 37.
    car.cranking = true;
    car.lightBits = 0x40;
    frame();
    AudioDispatcherPlaybackSoundInstance* crank = engine.GetSlot(39).voices[0];
    ASSERT_NE(crank, nullptr);
    ASSERT_NE(engine.GetSlot(37).voices[0], nullptr);
    car.cranking = false;
    car.lightBits = 0;
    frame();
    EXPECT_EQ(crank->GetState(), kaAudioStreamEntry::kStopped);
    frame();
    EXPECT_EQ(engine.GetSlot(39).voices[0], nullptr); // freed once stopped
    EXPECT_EQ(engine.GetSlot(37).voices[0], nullptr);

    // The window motor runs while the window moves.
    car.windowOpen[0] = 0.5f;
    frame();
    EXPECT_TRUE(engine.GetEvents().windowStarted);
    EXPECT_NE(engine.GetSlot(36).voices[1], nullptr);
    frame();
    EXPECT_TRUE(engine.GetEvents().windowStopped);
    // A trigger outside the role slots never plays.
    EXPECT_EQ(engine.GetSlot(38).voices[0], nullptr);
}

TEST_F(VehicleSoundTest, LoopedVoicesStaggerOnTheTrackedCarAndMergeIntoOneOutside)
{
    ASSERT_TRUE(sound->Init(nullptr));
    testsupport::VehicleSoundBankSpec spec;
    spec.waves = {{"tyres.wav", testsupport::VehicleToneWav(48000)}};
    testsupport::VehicleSoundSlotSpec tyres = testsupport::VehicleSoundSlot(12, 0, true);
    tyres.positions = {{1.0f, 0.0f, 2.0f}, {-1.0f, 0.0f, 2.0f}, {1.0f, 0.0f, -2.0f}, {-1.0f, 0.0f, -2.0f}};
    tyres.clipFar = 50.0f;
    tyres.trackingClipFar = 50.0f;
    // The volume follows the wheel speed of each voice's wheel.
    tyres.links = {{{14, 15, 16, 17}, 1, {0.0f, 0.0f, 100.0f, 1.0f}}};
    spec.slots = {tyres};
    EngineRig rig(spec);
    VehicleSoundEngine engine;
    ASSERT_TRUE(engine.Build(&rig.bank, nullptr));
    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindAi;
    car.hasPhysicsVehicle = true;
    car.wheelCount = 4;
    for (int i = 0; i < 4; ++i)
        car.wheels[i].speedKmh = 20.0f + 10.0f * float(i);
    const float panels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float listener[3] = {0.0f, 0.0f, 0.0f};
    auto frame = [&](const VehicleSoundCamera& camera) {
        engine.ReadInputs(car, camera, true);
        engine.DetectEvents();
        engine.UpdateVoices(panels, listener, sound->GetVoiceSource());
        MixBlocks(1);
    };

    // Outside: one voice at the car's origin, driven by the largest wheel speed.
    frame(VehicleSoundCamera{});
    const VehicleSampleSlot& slot = engine.GetSlot(12);
    ASSERT_NE(slot.voices[0], nullptr);
    EXPECT_EQ(slot.voices[1], nullptr);
    EXPECT_FLOAT_EQ(engine.GetInputs().values[14], 50.0f);
    EXPECT_NEAR(slot.volume, 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(slot.voices[0]->GetLiveParams().position[0], 0.0f);
    EXPECT_FLOAT_EQ(slot.voices[0]->GetLiveParams().position[2], 0.0f);
    engine.ReleaseVoices(sound->GetVoiceSource());

    // The player's car on a tracking view: four voices at the wheels, a quarter wave apart.
    car.kind = VehicleSoundCarView::kKindPlayer;
    frame(VehicleSoundCamera{true, 22, 0});
    for (int j = 0; j < 4; ++j) {
        ASSERT_NE(slot.voices[j], nullptr) << j;
        const int32_t start = 12000 * j;
        EXPECT_GE(slot.voices[j]->GetPosition(), start) << j;
        EXPECT_LE(slot.voices[j]->GetPosition(), start + 1024) << j;
        EXPECT_FLOAT_EQ(slot.voices[j]->GetLiveParams().position[2], j < 2 ? 2.0f : -2.0f);
    }
    EXPECT_FLOAT_EQ(slot.duration, 1.0f);

    // Back outside, the voices of the other wheels stop and go back.
    frame(VehicleSoundCamera{true, 3, 0});
    frame(VehicleSoundCamera{true, 3, 0});
    EXPECT_NE(slot.voices[0], nullptr);
    for (int j = 1; j < 4; ++j)
        EXPECT_EQ(slot.voices[j], nullptr) << j;

    // Out of clip far the voice is stopped and freed; back in range it starts again.
    const VehicleSoundCamera outside{true, 3, 0};
    car.world.row[3] = {80.0f, 0.0f, 0.0f, 1.0f};
    frame(outside);
    frame(outside);
    EXPECT_EQ(slot.voices[0], nullptr);
    car.world.row[3] = {20.0f, 0.0f, 0.0f, 1.0f};
    frame(outside);
    ASSERT_NE(slot.voices[0], nullptr);
    EXPECT_EQ(slot.voices[0]->GetState(), kaAudioStreamEntry::kPlaying);
    EXPECT_FLOAT_EQ(slot.voices[0]->GetLiveParams().position[0], 20.0f);
}

TEST(VehicleSoundInsideTest, TheOutsideFlagHearsTheCarFromOutsideWhateverTheCamera)
{
    VehicleSoundEngine engine;
    VehicleSoundCarView car;
    car.kind = VehicleSoundCarView::kKindPlayer;
    car.hasPhysicsVehicle = true;
    car.wheelCount = 4;
    const VehicleSoundCamera cockpit{true, 22, VehicleSoundCamera::kShowInterior};
    const struct {
        bool outside;
        bool inside;
    } frames[] = {{false, true}, {true, false}, {false, true}};
    for (const auto& f : frames) {
        engine.outside = f.outside;
        engine.ReadInputs(car, cockpit, true);
        engine.DetectEvents();
        EXPECT_EQ(engine.GetInputs().inside, f.inside) << f.outside;
    }
    // Each switch is a change of listening place (the interior reverb follows it).
    EXPECT_TRUE(engine.GetEvents().insideChanged);
    // Cleared, a camera outside the car still hears it from outside.
    engine.ReadInputs(car, VehicleSoundCamera{true, 22, 0}, true);
    EXPECT_FALSE(engine.GetInputs().inside);
}
