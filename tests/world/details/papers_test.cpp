// The papers: the push of the first active car near a sheet by its speed band, and the
// flying-leaf effect that the matching ambiance starts, the view moves and 'papr' off stops.
#include "world/details/papers.h"

#include "audio/gs_ambiance.h"
#include "support/ambiance_classes.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "render/particles/gs_particles.h"
#include "render/texture_cache.h"
#include "support/camera_service_scope.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

float PushLength(const Vec4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

TEST(PapersTest, TheFirstActiveCarWithinFiveUnitsPushesByItsSpeedBand)
{
    GSCarState cars;
    gpCarState = &cars;
    const Vec4 paper{10, 0, 10, 1};
    EXPECT_EQ(PushLength(Papers::CarPush(paper)), 0.0f);
    cars.SetOccupied(3, true);
    cars.slots[3].position = {13, 0, 10, 1};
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
    cars.slots[7].position = {10, 0, 11, 1};
    cars.slots[7].motion.speed = 100.0f;
    cars.slots[3].motion.speed = 30 / 3.6f;
    EXPECT_NEAR(PushLength(Papers::CarPush(paper)), 1.5f, 1e-4f);
    // Beyond 5 units it does not push.
    cars.slots[3].position = {15.01f, 0, 10, 1};
    EXPECT_NEAR(PushLength(Papers::CarPush(paper)), 2.5f, 1e-4f); // the second car now
    cars.SetOccupied(7, false);
    EXPECT_EQ(PushLength(Papers::CarPush(paper)), 0.0f);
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
