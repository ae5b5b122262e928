// The papers: the push of the first active car near a sheet by its speed band, the sheets
// thrown as pieces of the cloth service (placement, force, ageing out of view, giving back),
// and the flying-leaf effect that the matching ambiance starts, the view moves and 'papr'
// off stops.
#include "world/details/papers.h"

#include "audio/gs_ambiance.h"
#include "support/ambiance_classes.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/car_state_world_answers.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_cloth_system.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/particles/gs_particles.h"
#include "render/texture_cache.h"
#include "support/camera_service_scope.h"
#include "support/detail_bank_writer.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "world/environment/sky_fake_rig.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float PushLength(const Vec4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The papers of a loaded "Papers.bnk" under a camera 20 units up looking down -z, with a cloth
// service whose view looks the same way, wide enough to see every sheet thrown.
class PapersClothTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> names;
        for (const Papers::Kind& kind : Papers::kKindTable)
            names.push_back(kind.materialName);
        rig.files.files["EURO/BNK/Details/Papers.bnk"] = testsupport::WriteDetailBank(names, 8);
        KRVDetail::SetBankSource(&rig.files, nullptr);
        KRVDetail::Generator().Seed(7);
        camera->mainCamera.world.row[3] = {0, 20, 0, 1};
        rig.PlaceCamera({0, 20, 0, 1}, {0, 20, -10, 1}, 2.6f);
        ASSERT_TRUE(cloths.Init(nullptr));
        ASSERT_TRUE(papers.Load());
        ASSERT_TRUE(papers.IsLoaded());
    }
    void TearDown() override
    {
        papers.Unload();
        cloths.Release();
        KRVDetail::SetBankSource(nullptr, nullptr);
    }
    // Runs the spawn countdown out with the paper ambiance on: one wave of two sheets.
    void ThrowWave()
    {
        classes.Set(6, true);
        papers.Update(1.0f);
        classes.Set(6, false);
    }
    int32_t ActiveCloths()
    {
        int32_t n = 0;
        for (int32_t i = 0; i < GSClothSystem::kSlots; ++i)
            n += cloths.GetSlot(i).state == ClothInstance::kActive;
        return n;
    }

    SkyFakeRig rig;
    testsupport::CameraServiceScope camera;
    GSAmbiance ambiance;
    testsupport::AmbianceClasses classes{ambiance};
    GSClothSystem cloths;
    Papers papers;
};

} // namespace

TEST(PapersTest, TheFirstActiveCarWithinFiveUnitsPushesByItsSpeedBand)
{
    GSCarState cars;
    gpCarState = &cars;
    InstallCarStateWorldAnswers();
    const Vec4 paper{10, 0, 10, 1};
    EXPECT_EQ(PushLength(Papers::CarPush(paper)), 0.0f);
    cars.SetOccupied(3, true);
    cars.slots[3].motion.worldTransform.row[3] = {13, 0, 10, 1};
    struct Case {
        float kmh;
        float push;
    } cases[] = {{10, 0.5f}, {30, 1.5f}, {40, 2.5f}, {90, 2.5f}};
    for (const Case& c : cases) {
        cars.slots[3].motion.speed = c.kmh / 3.6f;
        const Vec4 push = Papers::CarPush(paper);
        EXPECT_NEAR(PushLength(push), c.push, 1e-4f) << c.kmh;
        EXPECT_GT(push.y, 0.0f); // always lifted
    }
    // A second car nearer and faster changes nothing: the first active one in order pushes.
    cars.SetOccupied(7, true);
    cars.slots[7].motion.worldTransform.row[3] = {10, 0, 11, 1};
    cars.slots[7].motion.speed = 100.0f;
    cars.slots[3].motion.speed = 30 / 3.6f;
    EXPECT_NEAR(PushLength(Papers::CarPush(paper)), 1.5f, 1e-4f);
    // Beyond 5 units it does not push.
    cars.slots[3].motion.worldTransform.row[3] = {15.01f, 0, 10, 1};
    EXPECT_NEAR(PushLength(Papers::CarPush(paper)), 2.5f, 1e-4f); // the second car now
    cars.SetOccupied(7, false);
    EXPECT_EQ(PushLength(Papers::CarPush(paper)), 0.0f);
    RemoveCarStateWorldAnswers();
    gpCarState = nullptr;
}

TEST(PapersTest, TheFlyingLeafRunsInItsAmbianceAndSwitchingPapersOffStopsIt)
{
    testsupport::FakeTextureDevice textures;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    testsupport::ParticleBankSpec spec;
    spec.systems = {{"FX\\PRT_FLYING_LEAF.prt", testsupport::WritePrt(testsupport::SimplePrtSpec(16, 10, 5, 0x42))}};
    files.files["leaf.bnk"] = testsupport::WriteParticleBank(spec);
    {
        GSParticles particles;
        particles.LoadBank(&files, nullptr, "leaf.bnk", false);
        testsupport::CameraServiceScope camera;
        camera->mainCamera.world.row[3] = {0, 20, 0, 1};
        GSAmbiance ambiance;
        testsupport::AmbianceClasses classes(ambiance);
        Papers papers;
        papers.Update(0.1f);
        EXPECT_EQ(papers.GetFlyingLeaf(), nullptr);
        classes.Set(5, true);
        papers.Update(0.1f);
        ParticleEmitter* leaf = papers.GetFlyingLeaf();
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->state, ParticleEmitter::kStateRunning);
        EXPECT_FLOAT_EQ(leaf->scale, 1.3f);
        EXPECT_LT(leaf->world.row[3].z, 0.0f); // in front of the camera
        EXPECT_GE(leaf->world.row[3].y, 20.5f);
        EXPECT_LE(leaf->world.row[3].y, 22.0f);

        classes.Set(5, false);
        papers.Update(0.1f);
        EXPECT_EQ(papers.GetFlyingLeaf(), nullptr);
        EXPECT_EQ(leaf->state, ParticleEmitter::kStateStopping); // its particles die out

        classes.Set(0, true);
        papers.Update(0.1f);
        leaf = papers.GetFlyingLeaf();
        ASSERT_NE(leaf, nullptr);
        papers.SetEnabled(false);
        EXPECT_EQ(papers.GetFlyingLeaf(), nullptr);
        EXPECT_EQ(leaf->state, ParticleEmitter::kStateFree);
    }
    TextureCache::Clear();
}

TEST_F(PapersClothTest, AWaveInThePaperAmbianceThrowsUprightSheetsThatTheClothServiceRuns)
{
    papers.Update(1.0f);
    EXPECT_EQ(ActiveCloths(), 0); // no paper ambiance
    classes.Set(6, true);
    papers.Update(0.5f);
    EXPECT_EQ(ActiveCloths(), 0); // only when the countdown runs out
    GSClothSystem* service = gpClothSystem;
    gpClothSystem = nullptr;
    papers.Update(0.5f);
    gpClothSystem = service;
    EXPECT_EQ(ActiveCloths(), 0); // nor without a cloth service

    ThrowWave();
    ASSERT_EQ(ActiveCloths(), 2);
    for (uint32_t slot = 0; slot < Papers::kSlots; ++slot) {
        const Papers::Paper& paper = papers.GetPaper(slot);
        if (slot >= 2) {
            EXPECT_LT(paper.life, 0.0f) << slot;
            EXPECT_EQ(paper.cloth, nullptr) << slot;
            continue;
        }
        ASSERT_NE(paper.cloth, nullptr) << slot;
        const ClothInstance& cloth = *paper.cloth;
        const Papers::Kind& kind = Papers::kKindTable[slot];
        EXPECT_FLOAT_EQ(paper.life, 0.5f);
        EXPECT_EQ(cloth.state, ClothInstance::kActive);
        EXPECT_EQ(cloth.material, papers.GetKindMaterial(slot));
        EXPECT_EQ(cloth.columns, kind.columns);
        EXPECT_EQ(cloth.rows, kind.rows);
        EXPECT_FLOAT_EQ(cloth.width, kind.width);
        EXPECT_EQ(cloth.iterations, 2);
        EXPECT_EQ(cloth.groundCollision, 1);
        // Without terrain: the camera's height plus 0.5 to 1; in front, 20 to 90 units away.
        EXPECT_GE(cloth.anchor.y, 20.5f);
        EXPECT_LE(cloth.anchor.y, 21.0f);
        const float away = std::sqrt(cloth.anchor.x * cloth.anchor.x + cloth.anchor.z * cloth.anchor.z);
        EXPECT_LT(cloth.anchor.z, 0.0f);
        EXPECT_GE(away, 20.0f - 1e-3f);
        EXPECT_LE(away, 90.0f + 1e-3f);
        // Upright: the width runs along the view (-z), the height hangs down.
        const ClothParticle& far = const_cast<ClothInstance&>(cloth).Particle(cloth.columns - 1, 0);
        const ClothParticle& low = const_cast<ClothInstance&>(cloth).Particle(0, cloth.rows - 1);
        EXPECT_NEAR(far.position.z, -kind.width, 1e-5f);
        EXPECT_NEAR(far.position.x + far.position.y, 0.0f, 1e-5f);
        EXPECT_NEAR(low.position.y, -kind.height, 1e-5f);
        EXPECT_NEAR(low.position.x + low.position.z, 0.0f, 1e-5f);
    }
    EXPECT_NE(papers.GetPaper(0).cloth, papers.GetPaper(1).cloth);

    // The cloth service steps and draws them.
    const float top = papers.GetPaper(0).cloth->Particle(0, 1).position.y;
    cloths.Update(0.0f, 0.1f);
    cloths.Draw(0.0f);
    EXPECT_GT(papers.GetPaper(0).cloth->stepsDone, 0);
    EXPECT_LT(papers.GetPaper(0).cloth->Particle(0, 1).position.y, top);
    EXPECT_GT(cloths.GetDrawList()->GetNumPrimitives(), 0u);

    // The next wave fills the next free slots with their own kinds.
    ThrowWave();
    ASSERT_EQ(ActiveCloths(), 4);
    ASSERT_NE(papers.GetPaper(3).cloth, nullptr);
    EXPECT_EQ(papers.GetPaper(3).cloth->columns, 2);
    EXPECT_EQ(papers.GetPaper(3).cloth->rows, 3);
    EXPECT_EQ(papers.GetPaper(3).cloth->material, papers.GetKindMaterial(3));
}

TEST_F(PapersClothTest, ASheetIsBlownByTheWindAndPushedByTheFirstCarNearIt)
{
    GSWeather weather;
    weather.RefreshIfDirty(); // a refresh takes the wind of the weather's description
    const float east[4] = {1, 0, 0, 0};
    weather.GetRandomState().SetWindDirection(east);
    weather.GetRandomState().SetWindStrength(10.0f);
    ThrowWave();
    ClothInstance* cloth = papers.GetPaper(0).cloth;
    ASSERT_NE(cloth, nullptr);
    const Vec4 wind{0.6f, 0.3f, 0.0f, 0.0f}; // (x, 0.5, z) x strength x 0.06
    EXPECT_NEAR(cloth->wind.x, wind.x, 1e-5f);
    EXPECT_NEAR(cloth->wind.y, wind.y, 1e-5f);
    EXPECT_EQ(cloth->wind.z, 0.0f);

    GSCarState cars;
    gpCarState = &cars;
    InstallCarStateWorldAnswers();
    const Vec4 centre{cloth->anchor.x + cloth->centre.x, cloth->anchor.y + cloth->centre.y,
                      cloth->anchor.z + cloth->centre.z, 1};
    cars.SetOccupied(2, true);
    cars.slots[2].motion.worldTransform.row[3] = {centre.x - 3, centre.y, centre.z, 1};
    cars.slots[2].motion.speed = 30 / 3.6f;
    papers.Update(0.1f);
    const Vec4 push{cloth->wind.x - wind.x, cloth->wind.y - wind.y, cloth->wind.z - wind.z, 0};
    EXPECT_NEAR(PushLength(push), 1.5f, 1e-4f);
    EXPECT_GT(push.x, 0.0f); // away from the car
    EXPECT_EQ(cloth->wind.w, 0.0f);
    RemoveCarStateWorldAnswers();
    gpCarState = nullptr;
}

TEST_F(PapersClothTest, ASheetOutOfViewLivesHalfASecondAndEveryPieceIsGivenBack)
{
    ThrowWave();
    ASSERT_EQ(ActiveCloths(), 2);
    ClothInstance* first = papers.GetPaper(0).cloth;
    // In view it never ages.
    for (int frame = 0; frame < 3; ++frame) {
        cloths.Update(0.0f, 0.1f);
        cloths.Draw(0.0f);
        papers.Update(1.0f);
    }
    EXPECT_FLOAT_EQ(papers.GetPaper(0).life, 0.5f);
    // Turned away, the cloth service stops simulating it: half a second later it is given back.
    rig.PlaceCamera({0, 20, 0, 1}, {0, 20, 10, 1}, 1.0f);
    cloths.Update(0.0f, 0.1f);
    cloths.Draw(0.0f);
    EXPECT_EQ(first->visible, 0);
    papers.Update(0.3f);
    EXPECT_NEAR(papers.GetPaper(0).life, 0.2f, 1e-5f);
    EXPECT_EQ(papers.GetPaper(0).cloth, first);
    papers.Update(0.3f);
    EXPECT_LT(papers.GetPaper(0).life, 0.0f);
    EXPECT_EQ(papers.GetPaper(0).cloth, nullptr);
    EXPECT_EQ(first->state, ClothInstance::kFree);
    EXPECT_EQ(ActiveCloths(), 0);

    // A piece the cloth service took back (a sector-lit sheet with no loaded sector under it)
    // and another owner took next is forgotten, never given back by the papers.
    rig.PlaceCamera({0, 20, 0, 1}, {0, 20, -10, 1}, 2.6f);
    ThrowWave();
    ClothInstance* taken = papers.GetPaper(0).cloth;
    ASSERT_NE(taken, nullptr);
    taken->state = ClothInstance::kFree;
    taken->material = nullptr;
    taken->visible = 0;
    std::vector<uint8_t> flagMaterial(sizeof(Material) + 64, 0);
    ClothInstance* flag = cloths.AcquireSlot();
    ASSERT_EQ(flag, taken);
    flag->Create(8, 4, 2.0f, 1.0f, Matrix44{}, reinterpret_cast<Material*>(flagMaterial.data()), 8);
    papers.Update(0.1f);
    EXPECT_LT(papers.GetPaper(0).life, 0.0f);
    EXPECT_EQ(papers.GetPaper(0).cloth, nullptr);
    EXPECT_EQ(flag->state, ClothInstance::kActive);

    // Unloading gives back every sheet it holds, and only those.
    ASSERT_NE(papers.GetPaper(1).cloth, nullptr);
    papers.Unload();
    EXPECT_EQ(ActiveCloths(), 1);
    EXPECT_EQ(flag->state, ClothInstance::kActive);
    for (uint32_t slot = 0; slot < Papers::kSlots; ++slot)
        EXPECT_EQ(papers.GetPaper(slot).cloth, nullptr) << slot;
    flag->Release();
}
