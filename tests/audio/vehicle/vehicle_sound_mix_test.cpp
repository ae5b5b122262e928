// The mixed output of a fixed drive, sample for sample: six cars on the full bank sweep their
// engines and wheels up and down (gear changes, voices starting and stopping over the rpm, one
// car driving out of its slots' reach and back, all cars paused and resumed), each frame
// updated and mixed, some frames mixed twice. Every output sample goes into one fingerprint
// that must stay the recorded one: a change to the resampler, the mixer, the spatial client or
// the sound model that moves a single bit of the output shows here.
#include "vehicle_sound_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// FNV-1a over the bits of every sample.
uint64_t VehicleMixFingerprint(uint64_t hash, const std::vector<float>& samples)
{
    for (float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, 4);
        for (int32_t b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

} // namespace

TEST_F(VehicleSoundTest, AFixedDriveMixesToTheRecordedSamples)
{
    ASSERT_TRUE(sound->Init(nullptr));
    AddBank("Sweep", testsupport::FullVehicleSoundBankSpec());
    AddRow(3, "Sweep");
    constexpr int32_t kCars = 6;
    CarState cars[kCars];
    VehicleSoundEngine* engines[kCars] = {};
    for (int32_t i = 0; i < kCars; ++i) {
        VehicleSoundCarView& view =
            reader.Add(&cars[i], 3, i == 0 ? VehicleSoundCarView::kKindPlayer : VehicleSoundCarView::kKindAi);
        view.mass = 1400.0f;
        const double angle = 6.283185307 * double(i) / double(kCars);
        view.world.row[3] = {float(i == 0 ? 0.0 : 40.0 * std::cos(angle)), 0.0f,
                             float(i == 0 ? 0.0 : 40.0 * std::sin(angle)), 1.0f};
        engines[i] = sound->AcquireEngine(&cars[i]);
        ASSERT_NE(engines[i], nullptr);
    }
    reader.camera = {true, 22, 0}; // the player's car heard from its tracking view
    gKaAudio.SetMasterVolume(0.05f); // below full scale: nothing is clipped

    const Vec4 listener{0.0f, 1.0f, -6.0f, 1.0f};
    uint64_t fingerprint = 14695981039346656037ull;
    float peak = 0.0f;
    int64_t heard = 0;
    auto mix = [&] {
        const std::vector<float> block = MixFrames(800);
        for (float sample : block) {
            peak = std::max(peak, std::fabs(sample));
            heard += sample != 0.0f ? 1 : 0;
        }
        fingerprint = VehicleMixFingerprint(fingerprint, block);
        gVehicleSoundClock += 800.0 / 48000.0;
    };
    for (int32_t frame = 0; frame < 240; ++frame) {
        for (int32_t i = 0; i < kCars; ++i) {
            VehicleSoundCarView& v = reader.cars[&cars[i]];
            // A 3 s sweep, each car a little behind the one before it.
            const float phase = float(frame + 17 * i) / 60.0f;
            const float sweep = 0.5f - 0.5f * std::cos(phase * 6.283185f / 3.0f);
            v.engineRpm = 800.0f + 6200.0f * sweep;
            v.speedKmh = 180.0f * sweep;
            v.gear = 1 + int32_t(sweep * 5.0f);
            for (int32_t w = 0; w < 4; ++w) {
                v.wheels[w].speedKmh = v.speedKmh * (1.0f + 0.02f * float(w));
                v.wheels[w].slipRatio = 0.1f * sweep;
                v.wheels[w].slipKmh = 5.0f * sweep;
                v.wheels[w].load = 3400.0f;
                v.wheels[w].contact = true;
                v.wheels[w].surfaceKind = (frame / 40 + w) % 3;
            }
        }
        // The last car drives beyond its slots' 400 m and comes back.
        reader.cars[&cars[kCars - 1]].world.row[3].x = frame >= 90 && frame < 130 ? 450.0f : 40.0f;
        // Every car muted for a while: its voices fade out, pause and fade back in.
        sound->SetMutedCategories(frame >= 160 && frame < 175 ? 30u : 0u);
        Frame(listener);
        mix();
        if (frame % 5 == 4)
            mix();
        if (frame == 120) {
            int32_t farVoices = 0;
            for (int32_t slot = 0; slot < VehicleSoundEngine::kSlots; ++slot)
                for (const AudioDispatcherPlaybackSoundInstance* voice : engines[kCars - 1]->GetSlot(slot).voices)
                    farVoices += voice ? 1 : 0;
            EXPECT_EQ(farVoices, 0);
        }
        if (frame == 170)
            EXPECT_TRUE(engines[0]->IsPaused());
    }
    // Loud enough to be heard and never clipped, so every bit of the mix reaches the output.
    EXPECT_GT(heard, 200000);
    EXPECT_LT(peak, 1.0f);
    EXPECT_EQ(fingerprint, 0x24cb15c723cba375ull) << std::hex << fingerprint;
}
