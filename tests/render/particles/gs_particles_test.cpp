// The particle service: bank load of particle banks, types and the emitter budget,
// acquisition, the per-frame update with its stop rules, and the hand-over to "PARTICLES".
#include "render/particles/gs_particles.h"

#include "core/name_hash.h"
#include "support/replay_speed.h"
#include "particle_draw_reader.h"
#include "render/camera/camera.h"
#include "render/material.h"
#include "render/particles/particle_render_links.h"
#include "render/postfx/gs_postfx.h"
#include "render/render_2dm.h"
#include "render/render_scene.h"
#include "render/texture_cache.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr const char* kParticleTestBank = "EURO/BNK/FX/particles.bnk";

// The scenes the service reaches, made here: NEAR with a camera looking down -z, PARTICLES.
struct ParticleTestScenes {
    Camera camera;
    RenderScene nearScene;
    RenderScene particleScene;

    ParticleTestScenes()
    {
        nearScene.CreateContent(&camera, nullptr, nullptr, 0, "NEAR");
        particleScene.CreateContent(nullptr, nullptr, nullptr, 0, "PARTICLES");
        // These two rows make w equal to -z, so a point at z = -10 gets w = 10 and lies in front
        // of the camera.
        nearScene.view.projection.row[2].w = -1.0f;
        nearScene.view.projection.row[3].w = 0.0f;
        // The link functions capture nothing and reach the scenes through this pointer. Only one
        // object of this type may therefore be alive at a time.
        current = this;
        ParticleRenderLinks links;
        links.nearScene = [] { return &current->nearScene; };
        links.particleScene = [] { return &current->particleScene; };
        SetParticleRenderLinks(links);
    }
    ~ParticleTestScenes()
    {
        // The links are taken away before the pointer is cleared, or a call in between would
        // follow null.
        SetParticleRenderLinks(ParticleRenderLinks{});
        current = nullptr;
    }
    static inline ParticleTestScenes* current = nullptr;
};

class GSParticlesTest : public testing::Test {
protected:
    // A fixed seed makes the random choices the same in every run.
    void SetUp() override { GSParticles::SeedRandom(1); }
    // The cache is shared by all tests, so it is emptied here, while the fake texture device still
    // exists.
    void TearDown() override { TextureCache::Clear(); }

    void LoadBank(const testsupport::ParticleBankSpec& spec)
    {
        files.files[kParticleTestBank] = testsupport::WriteParticleBank(spec);
        service.LoadBank(&files, nullptr, kParticleTestBank, false);
    }

    // The service comes last and so is destroyed first, while the fake devices and the files it
    // worked with are still there.
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    GSParticles service;
};

// The rate is in particles per second and the life in seconds. The default material 0x42 is the
// one the tests put into their banks.
std::vector<uint8_t> ParticleTestSystem(float rate = 10, float life = 5, uint64_t material = 0x42)
{
    return testsupport::WritePrt(testsupport::SimplePrtSpec(64, rate, life, material));
}

} // namespace

TEST_F(GSParticlesTest, ABankWithoutSystemsGivesOnlyTheSparkles)
{
    uint64_t sparkles = 0;
    // The eight letters are used directly as the 64-bit key, for the material in the bank as well
    // as for the type.
    std::memcpy(&sparkles, "SPARKLES", 8);
    testsupport::ParticleBankSpec spec;
    spec.materials = {testsupport::WriteParticleMaterials({sparkles, 0x42})};
    LoadBank(spec);
    ASSERT_TRUE(service.IsBankLoaded());
    EXPECT_EQ(service.Get2DMCount(), 1u);
    ASSERT_EQ(service.GetTypes().size(), 1u);
    const ParticleType& type = *service.GetTypes()[0];
    EXPECT_EQ(type.name, "SPARKLES");
    EXPECT_EQ(type.index, 6);
    EXPECT_EQ(type.kind, ParticleType::kKindSparkles);
    EXPECT_EQ(type.key, sparkles);
    EXPECT_EQ(type.emitters.size(), 12u);
    // Each of the twelve emitters is charged 9600, which makes 115200.
    EXPECT_EQ(service.GetBudgetCharged(), 12u * 9600u);
    EXPECT_EQ(type.drawList.GetName(), "PrtSparkle");
    ASSERT_NE(type.sparkleMaterial, nullptr);
    // The fields are read at byte offsets within the record, so a change to its layout has to be
    // followed here.
    const uint8_t* record = reinterpret_cast<const uint8_t*>(type.sparkleMaterial);
    EXPECT_EQ(record[31], 20);
    EXPECT_EQ(record[40], 1);
    EXPECT_EQ(LoadU32(record + 56), 0x07020000u);
    EXPECT_EQ(type.sparkleMaterial->GetLayer(0)->parameterHashcode, GSParticles::kPlainTextureHashcode);
    // The service returns the body of the section inside the loaded file, not a copy, so the
    // pointer lasts only as long as the bank.
    EXPECT_EQ(service.FindMaterial(0x42), reinterpret_cast<Material*>(service.Get2DM(0)->FindMaterialSection(0x42)->Body()));
    EXPECT_EQ(service.FindMaterial(0x43), nullptr);

    EXPECT_EQ(LoadU32(record + 68), 0u) << "no post effects: no glow stencil bit";

    // Release gives back types and budget and leaves the service ready for another load, which the
    // second half relies on.
    service.Release();
    EXPECT_TRUE(service.GetTypes().empty());
    EXPECT_EQ(service.GetBudgetCharged(), 0u);
    EXPECT_FALSE(service.IsBankLoaded());

    // Post effects that have not allocated their glow bit add none either.
    GSPostFX postfx;
    LoadBank(spec);
    // Makes sure the load ran with the bit still at -1, a value that must not find its way into
    // the material's stencil field.
    ASSERT_EQ(postfx.GetStencilBit(GSPostFX::kStepGlowPause), -1);
    ASSERT_EQ(service.GetTypes().size(), 1u);
    EXPECT_EQ(LoadU32(reinterpret_cast<const uint8_t*>(service.GetTypes()[0]->sparkleMaterial) + 68), 0u);
    service.Release();
}

// The file name without folder and extension names the type. A known name brings its own index and
// emitter count, an unknown one gets index -1 and four emitters.
TEST_F(GSParticlesTest, SystemsBecomeTypesByTheirNames)
{
    testsupport::ParticleBankSpec spec;
    std::vector<uint8_t> broken = ParticleTestSystem();
    // One changed byte makes this system unusable. It is left out without stopping the load, so
    // the third type is the sparkles and not "broken".
    broken[20] = 5;
    spec.systems = {{"FX\\Particles\\prt_dust.prt", ParticleTestSystem()},
                    {"FX\\Particles\\My_Own_Smoke.prt", ParticleTestSystem()},
                    {"FX\\Particles\\broken.prt", broken}};
    LoadBank(spec);
    ASSERT_EQ(service.GetTypes().size(), 3u);
    const ParticleType& dust = *service.GetTypes()[0];
    EXPECT_EQ(dust.name, "prt_dust");
    EXPECT_EQ(dust.index, 2);
    EXPECT_EQ(dust.emitters.size(), 10u);
    // The type keeps the spelling of the file name, but its key does not depend on upper or lower
    // case.
    EXPECT_EQ(dust.key, ComputeNameKey("PRT_DUST"));
    const PrtView& view = dust.emitters[0]->view;
    const uint32_t record = view.HeaderU32(prt::kHRecords);
    EXPECT_EQ(view.U8(record + prt::kRAlphaCutOff), 16);
    EXPECT_EQ(view.U8(record + prt::kRFillBudget), 50);
    const ParticleType& own = *service.GetTypes()[1];
    EXPECT_EQ(own.index, -1);
    EXPECT_EQ(own.emitters.size(), 4u);
    EXPECT_EQ(service.GetTypes()[2]->name, "SPARKLES");

    // The name starts after the last slash, backslash or colon and ends at the first dot, so both
    // extensions go. Names are cut to 31 characters.
    EXPECT_EQ(ParticleNameFromPath("a/b\\c:PRT_X.prt.bak"), "PRT_X");
    EXPECT_EQ(ParticleNameFromPath("plain"), "plain");
    EXPECT_EQ(ParticleNameFromPath(std::string(40, 'n')).size(), 31u);
}

TEST_F(GSParticlesTest, EmittersAreChargedAgainstTheBudget)
{
    testsupport::PrtSpec large = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    // Padding sets the size of the image, and with it the charge for each emitter: two of these
    // come to 1000000.
    large.padTo = 500000;
    const std::vector<uint8_t> big = testsupport::WritePrt(large);
    ASSERT_EQ(big.size(), 500000u);
    const ParticleType* burn = service.CreateType("PRT_BURN", big.data(), uint32_t(big.size()));
    EXPECT_EQ(burn->emitters.size(), 2u); // the third is refused, and no uncharged last one is made
    EXPECT_EQ(service.GetBudgetCharged(), 1000000u);

    GSParticles::SeedRandom(1);
    // Gives back the first type's charge, or the total below would start from 1000000.
    service.Release();
    testsupport::PrtSpec small = testsupport::SimplePrtSpec(8, 10, 1, 0x42);
    small.padTo = 10000;
    const std::vector<uint8_t> little = testsupport::WritePrt(small);
    const ParticleType* mine = service.CreateType("mine", little.data(), uint32_t(little.size()));
    EXPECT_EQ(mine->emitters.size(), 4u);
    // Four emitters but only three charges of 10000: the last emitter is made without one. For the
    // large type the third charge was already refused, so that extra emitter was not made.
    EXPECT_EQ(service.GetBudgetCharged(), 30000u);
}

// The type has ten emitters. Once all are running a request gets null, until one of them is
// stopping and can be taken over.
TEST_F(GSParticlesTest, AcquisitionTakesFreeThenStoppingEmitters)
{
    const std::vector<uint8_t> image = ParticleTestSystem();
    service.CreateType("PRT_SMOKE", image.data(), uint32_t(image.size()));
    std::vector<ParticleEmitter*> taken;
    for (int i = 0; i < 10; ++i)
        taken.push_back(service.StartEffect(ComputeNameKey("prt_smoke"), true));
    EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), 0);
    EXPECT_EQ(taken[0]->colour.x, 1.0f);
    EXPECT_EQ(taken[0]->state, ParticleEmitter::kStateRunning);
    EXPECT_EQ(service.StartEffectByIndex(1, true), nullptr);
    // The state tells the service that the emitter may be reused, while Stop sets the stopped bits
    // in its particle groups. Starting it again has to undo both.
    taken[3]->state = ParticleEmitter::kStateStopping;
    taken[3]->Stop();
    EXPECT_EQ(service.StartEffectByIndex(1, false), taken[3]);
    // The stopped bits are cleared again.
    const PrtView& view = taken[3]->view;
    EXPECT_EQ(view.U8(view.HeaderU32(prt::kHGroups) + prt::kGFlags) & prt::kGroupStopped, 0);
    EXPECT_EQ(service.StartEffect(0x1234, true), nullptr);

    taken[5]->state = ParticleEmitter::kStateStopping;
    // Only emitters in the given state are freed, so the running neighbour is left alone until
    // KillAllEmitters.
    service.KillEmittersInState(ParticleEmitter::kStateStopping);
    EXPECT_EQ(taken[5]->state, ParticleEmitter::kStateFree);
    EXPECT_EQ(taken[4]->state, ParticleEmitter::kStateRunning);
    service.KillAllEmitters();
    EXPECT_EQ(taken[4]->state, ParticleEmitter::kStateFree);
}

TEST_F(GSParticlesTest, StoppingEmittersAreFreedWhenInactiveOrAfterEightSeconds)
{
    ParticleTestScenes scenes;
    // Particles that live 100 s keep this emitter active far beyond the limit, so only the time
    // can free it. Those of the second type live 0.2 s and are soon gone.
    const std::vector<uint8_t> longLived = ParticleTestSystem(10, 100);
    service.CreateType("PRT_FACTORY", longLived.data(), uint32_t(longLived.size()));
    const std::vector<uint8_t> shortLived = ParticleTestSystem(10, 0.2f);
    service.CreateType("PRT_OLD", shortLived.data(), uint32_t(shortLived.size()));
    ParticleEmitter* lasting = service.StartEffectByIndex(15, true);
    ParticleEmitter* fading = service.StartEffectByIndex(16, true);
    // One update while running gives both emitters live particles before they are stopped.
    service.Update(0, 0.5f);
    lasting->state = fading->state = ParticleEmitter::kStateStopping;
    lasting->Stop();
    fading->Stop();
    service.Update(0, 0.5f); // the short-lived particles are dying
    service.Update(0, 0.5f);
    EXPECT_EQ(fading->state, ParticleEmitter::kStateFree);
    // Two updates since the stop and thirteen more make 15 x 0.5 = 7.5 s. The next one reaches 8
    // s.
    for (int i = 0; i < 13; ++i)
        service.Update(0, 0.5f);
    EXPECT_EQ(lasting->state, ParticleEmitter::kStateStopping); // 7.5 s
    service.Update(0, 0.5f);
    EXPECT_EQ(lasting->state, ParticleEmitter::kStateFree);
    // Still active, so it was the time limit and not a lack of particles that freed it.
    EXPECT_TRUE(lasting->view.IsActive());

    // Without the NEAR scene nothing is simulated.
    ParticleEmitter* idle = service.StartEffectByIndex(15, true);
    SetParticleRenderLinks(ParticleRenderLinks{});
    service.Update(0, 0.5f);
    // A running emitter gives birth at its first update, so a live count of 0 shows that the
    // simulation was skipped.
    EXPECT_EQ(idle->view.I32(idle->view.HeaderU32(prt::kHGroups) + prt::kGLive), 0);
}

TEST_F(GSParticlesTest, ReplayPlaybackScalesTheParticleTime)
{
    // A divisor above 1 goes before the multiplier: 4 and 3 give 0.25, not 0.75. In state 0 both
    // are ignored and time runs at 1.
    const struct {
        int32_t state, divisor, multiplier;
        float factor;
    } cases[] = {{5, 2, 1, 0.5f}, {5, 1, 3, 3.0f}, {5, 4, 3, 0.25f}, {5, 1, 1, 1.0f}, {0, 2, 3, 1.0f}};
    for (const auto& c : cases) {
        testsupport::SetReplaySpeed(c.state, c.divisor, c.multiplier);
        EXPECT_EQ(GSParticles::ReplayTimeFactor(), c.factor);
    }
    // The replay speed outlasts the test, so it is put back for the tests that follow.
    testsupport::SetReplaySpeed();
}

TEST_F(GSParticlesTest, ADustEmitterBeforeTheNearCameraHandsItsQuadsToTheParticleScene)
{
    ParticleTestScenes scenes;
    testsupport::ParticleBankSpec spec;
    spec.materials = {testsupport::WriteParticleMaterials({0x42})};
    spec.systems = {{"FX\\PRT_DUST.prt", ParticleTestSystem(10, 5)}};
    LoadBank(spec);
    ParticleEmitter* dust = service.StartEffect(ComputeNameKey("PRT_DUST"), true);
    ASSERT_NE(dust, nullptr);
    // Ten units in front of the NEAR camera, which looks down -z.
    dust->world.row[3] = {0, 0, -10, 1};
    // Twenty steps of 0.05 s make one second. With a life of 5 s no particle has died by then, so
    // every birth is still counted below.
    for (int i = 0; i < 20; ++i)
        service.Update(0, 0.05f);
    service.Draw(0.05f);
    const std::vector<DrawList*>& lists = scenes.particleScene.GetContent()->drawLists;
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->GetName(), "ParticleRList");
    EXPECT_EQ(lists[0]->GetNumPrimitives(), 11u); // one birth at once, then one per 0.1 s
    EXPECT_EQ(lists[0]->GetPrimitiveMaterial(0), service.FindMaterial(0x42));
    EXPECT_FLOAT_EQ(ReadParticlePrimitive(*lists[0], 0)[0].z, -10.0f);
}

TEST_F(GSParticlesTest, ThePanelSpawnsInFrontOfTheCameraOrAtAPosition)
{
    ParticleTestScenes scenes;
    scenes.camera.world.row[3] = {1, 2, 3, 1};
    const std::vector<uint8_t> image = ParticleTestSystem();
    service.CreateType("PRT_GLASS", image.data(), uint32_t(image.size()));
    // With the flag set the spawn point comes from the camera and the position argument is
    // ignored: z is 3 - 5 = -2, and x stays at the camera's 1. The fourth colour component becomes
    // the alpha.
    ParticleEmitter* front = service.SpawnTestEffect(0, Vec4{1, 0.5f, 0, 0.25f}, 2, 3, 4, true, Vec4{9, 9, 9, 1});
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->world.row[3].z, -2.0f); // 5 along minus the back axis
    EXPECT_EQ(front->world.row[3].x, 1.0f);
    EXPECT_EQ(front->alpha, 0.25f);
    EXPECT_EQ(front->density, 4.0f);
    ParticleEmitter* placed = service.SpawnTestEffect(0, Vec4{1, 1, 1, 1}, 1, 1, 1, false, Vec4{9, 8, 7, 1});
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->world.row[3].y, 8.0f);
    // Only one type exists, so number 5 is out of range and gives null.
    EXPECT_EQ(service.SpawnTestEffect(5, Vec4{}, 1, 1, 1, false, Vec4{}), nullptr);
}
