// End to end: a box dropped on a floor whose surfaces the effect configuration pairs plays
// its impact through the contact listener, the collision effects service and the audio
// service into SDL's disk driver.
#include "audio/gs_audio.h"
#include "collision_world_fixture.h"
#include "physics/gs_physicsfx.h"
#include "physics/surface_materials.h"
#include "support/audible_client.h"
#include "support/bnk_writer.h"
#include "support/disk_audio.h"
#include "support/memory_bank_files.h"
#include "support/sfx_config_writer.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"
#include "support/test_deadline.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Adds nothing of its own: the base supplies the service that steps the world and the System() the
// bodies go into, and the subclass only gives these tests their own suite name.
class PhysicsFXDiskTest : public testsupport::CollisionWorldTest {};

TEST_F(PhysicsFXDiskTest, ABoxDroppedOnAPairedFloorIsHeard)
{
    testsupport::TempDir dir;
    const std::string raw = dir / "impact.raw";
    // The output refers to a file inside dir, so it is declared second and destroyed first.
    const testsupport::DiskAudioOutput diskOutput(raw);
    {
        // The inner block ends before the raw file is read back, so audio is destroyed by then. fx
        // is declared after audio and therefore goes away before it.
        GSAudio audio;
        ASSERT_TRUE(audio.Init(nullptr));
        testsupport::AddAudibleClient(audio, "ClientPhysicSFX", "Spatial");

        GSPhysicsFX fx;
        testsupport::MemoryBankFiles files;
        testsupport::WavSpec wav;
        wav.samples = testsupport::ToneSamples(48000, 1, 16384.0f, 96);
        files.files["Samples.bnk"] = testsupport::WriteBnk({{"Sound\\Physics\\impact.wav", 0, 0, testsupport::WriteWav(wav)}});
        ASSERT_TRUE(fx.Load(&files, "Samples.bnk"));
        fx.SetAudioClient(audio.AcquireClient("ClientPhysicSFX"));
        ASSERT_NE(fx.GetAudioClient(), nullptr);
        testsupport::SfxConfigSpec spec;
        spec.samples = {"impact.wav"};
        testsupport::SfxRange range;
        range.sample = 0;
        testsupport::SfxVariant variant;
        variant.layers = {{{range}}};
        // Both shapes below carry surface 5, so the pair names material 5 on both sides.
        spec.pairs = {{5, 5, 0, {variant}}};
        const std::vector<uint8_t> image = testsupport::WriteSfxConfig(spec);
        fx.LoadFromImage(image.data(), uint32_t(image.size()));
        ASSERT_TRUE(fx.IsLoaded());

        BodyCreationSettings floor;
        floor.shape = Shape::CreateBox(Vec4{10, 0.5f, 10, 0}, 0.05f, SurfaceMaterialTable::Get(5));
        // A half height of 0.5 around y = -0.5 puts the floor's top at y = 0.
        floor.position = Vec4{0, -0.5f, 0, 0};
        floor.motionType = EMotionType::Static;
        floor.userData = 7;
        System().CreateAndAddBody(floor, EActivation::DontActivate);
        BodyCreationSettings box;
        box.shape = Shape::CreateBox(Vec4{0.5f, 0.5f, 0.5f, 0}, 0.05f, SurfaceMaterialTable::Get(5));
        // The box's underside starts at 2.0 - 0.5 = 1.5 above the floor.
        box.position = Vec4{0, 2.0f, 0, 0};
        box.objectLayer = 1;
        box.userData = 7;
        const BodyID dropped = System().CreateAndAddBody(box, EActivation::Activate);
        bool started = false;
        // 200 steps of 0.01 allow two simulated seconds; a fall of 1.5 at 9.81 takes about 0.55,
        // or some 55 steps.
        for (int i = 0; i < 200 && !started; ++i) {
            service->Update(0.0f, 0.01f); // a running frame steps the world
            // Runs after the world step, so a contact reported in that step can start its effect
            // in the same pass.
            fx.Update(0.0f, 0.01f);
            started = fx.CountActiveSlots() > 0;
        }
        ASSERT_TRUE(started) << "no impact effect started; the box is at " << System().GetPosition(dropped).y;
        testsupport::WaitForDiskAudio(raw, 4096u * 8u, [](const std::array<float, 2>& peak) {
            return std::max(peak[0], peak[1]) > 0.01f;
        });
        // The effects hold a client acquired from audio, so they are stopped and released while
        // audio still exists.
        fx.StopAll();
        fx.Release();
    }
    const std::string bytes = dir.ReadFile("impact.raw");
    ASSERT_GE(bytes.size(), 4096u * 8u) << "the disk driver wrote too little";
    const std::array<float, 2> peak = testsupport::DiskAudioStereoPeaks(bytes);
    // The threshold is the one the wait looked for, so a wait that ended without hearing anything
    // fails here.
    EXPECT_GT(std::max(peak[0], peak[1]), 0.01f);
}

} // namespace
