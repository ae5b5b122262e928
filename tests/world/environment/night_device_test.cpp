// The night lights on the real device (SwiftShader under Xvfb, validation layer on): a lamp's
// halo, the grass of a flat sector and what the per-draw hooks write, drawn through the
// materials' permutations with GLSL stand-ins (pinned below) and read back from "NEAR".
#include "world/mng_tall_grass.h"
#include "world/rvn_lights.h"

#include "support/device_shader_pairs.h"
#include "krv_instance.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/draw_record.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/permutation_hash.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"
#include "render/texture_cache.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/camera_service_scope.h"
#include "support/render_file_writer.h"
#include "support/render_service_rig.h"
#include "world/environment_settings.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/instance_layer.h"
#include "world/mng_ocean.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef RUVANE_NIGHT_TEST_SHADERS

namespace {

using NightPair = std::pair<uint64_t, uint64_t>;

// The permutations the materials select; the test table packs the stand-ins under them.
constexpr NightPair kNightHaloPair{0x8852772833F77D17ull, 0x08CA20DB1CDAF70Aull};
constexpr NightPair kNightGrassPair{0x2C3C61D929824B0Bull, 0xACA4362A06AFC116ull};
constexpr NightPair kNightHooksPair{0x130B744F5BE0F238ull, 0x939323BC74CD7825ull};
constexpr uint64_t kNightHooksMaterial = 0x4E16A7ull;

NightPair NightDevicePair(Material* material)
{
    return testsupport::DeviceShaderPair(material);
}

// The texel at (x, y) of a read-back, its four bytes as the device stores them.
const uint8_t* NightTexel(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y)
{
    // Returned by address, so it is static to outlive the call. A texel past the end of the buffer
    // reads as four zeros, so a failed or short read-back fails the checks for 255 instead of
    // reading outside the vector. Only the total size is tested: an x beyond the width lands in a
    // later row.
    static const uint8_t kNone[4] = {};
    const size_t at = (size_t(y) * width + x) * 4;
    return at + 4 <= bytes.size() ? &bytes[at] : kNone;
}

// One render service for the suite (its start is the slow part); each check puts back what
// it changed.
class NightOnDevice : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a display the rig stays null and `ready` false; SetUp then fails each test with
        // a readable message.
        if (!std::getenv("DISPLAY"))
            return;
        // Counted before the rig exists, so validation errors raised while the service starts are
        // charged to the suite too.
        suiteErrorsBefore = GetValidationErrorCount();
        rig = new testsupport::RenderServiceRig(RUVANE_NIGHT_TEST_SHADERS);
        // The steps depend on each other and stop at the first failure: the shaders are preloaded
        // only once the service has started and initialised.
        ready = rig->started && rig->render->Init(nullptr) &&
                testsupport::PreloadDeviceShaderPairs({kNightHaloPair, kNightGrassPair, kNightHooksPair}, "Night");
    }
    static void TearDownTestSuite()
    {
        // The cached textures go before the rig that runs the render service; the error count is
        // compared last, so that errors from the shutdown are included.
        TextureCache::Clear();
        delete rig;
        rig = nullptr;
        ready = false;
        EXPECT_EQ(GetValidationErrorCount(), suiteErrorsBefore);
    }
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        ASSERT_TRUE(ready);
        errorsBefore = GetValidationErrorCount();
        nearScene = rig->render->GetScene(kSceneNear);
        ASSERT_EQ(GetManagerMainView(), nearScene);
        savedCamera = nearScene->camera;
        // The scene's camera pointer and its view are set separately, and TearDown has to put both
        // back.
        nearScene->camera = &camera->renderCamera;
        nearScene->view.SetCamera(&camera->renderCamera, false);
        savedManager = gpWorld->GetStreamingManager();
        // The manager is a member of the fixture and dies with it, so TearDown must hand the world
        // its former one back or the world would keep a dangling pointer.
        gpWorld->SetStreamingManager(&streaming);
        savedHooks = gDrawHooks;
        savedLampHooks = gLampGlowDrawHooks;
        savedLampVector = gKaRender.lampVector;
        // Models and profiles left by an earlier test would change what is drawn here. The failure
        // mark is dropped as well, since one failed creation turns the glows off for the rest of
        // the run.
        gLampGlow = LampGlowTables{};
        ForgetLampGlowFailure();
        ResetLampGlowHookState();
    }
    void TearDown() override
    {
        // The last frame may still be using the resources released below, so the device has to be
        // idle first.
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        ReleaseLampGlows();
        ForgetLampGlowFailure();
        gLampGlow = LampGlowTables{};
        gKaRender.lampVector = savedLampVector;
        gDrawHooks = savedHooks;
        gLampGlowDrawHooks = savedLampHooks;
        ResetLampGlowHookState();
        gpWorld->SetStreamingManager(savedManager);
        if (nearScene) {
            nearScene->camera = savedCamera;
            nearScene->view.SetCamera(savedCamera, false);
        }
        TextureCache::Clear();
        // Compared after the releases, so an error caused by destroying something in the wrong
        // order fails the test that caused it.
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
    }
    // The camera at `eye` looking at `target`, 90 degrees.
    void Look(const Vec4& eye, const Vec4& up, const Vec4& target)
    {
        CameraGame& c = camera->renderCamera;
        c.SetFieldOfView(1.5707964f);
        c.SetAspectFromSize(320, 240);
        c.LookAt(eye, up, target);
        // The scene draws through renderCamera, but the grass test makes mainCamera the active
        // one; both must look from the same place.
        camera->mainCamera = c;
        nearScene->view.SetDepthRange(0.5f, 5000.0f);
        nearScene->view.UpdateProjection();
    }
    std::vector<uint8_t> Frame(uint32_t* width)
    {
        // Draw prepares the frame, RenderFrame runs it, and the wait makes sure the target is
        // finished before it is read back. The caller gets the width and works out the height from
        // the byte count, at four bytes a texel.
        rig->render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        gKaRender.GetDevice()->WaitIdle();
        RenderTarget* target = nearScene->targets[0];
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(gKaRender.GetDevice()->ReadRenderTargetPixels(target->GetTexture(), bytes));
        *width = uint32_t(target->GetWidth());
        return bytes;
    }

    // Shared by the whole suite, while the members that are not static are made anew for each
    // test.
    static inline testsupport::RenderServiceRig* rig = nullptr;
    static inline bool ready = false;
    static inline uint32_t suiteErrorsBefore = 0;
    testsupport::CameraServiceScope camera;
    StreamingManager streaming;
    RenderScene* nearScene = nullptr;

private:
    uint32_t errorsBefore = 0;
    Camera* savedCamera = nullptr;
    StreamingManager* savedManager = nullptr;
    DrawHooks savedHooks;
    LampGlowDrawHooks savedLampHooks;
    Vec4 savedLampVector;
};

// A flat sector of grass but for a bare strip west of x = 8.
Sector* gNightGrassSector = nullptr;

} // namespace

TEST_F(NightOnDevice, AHaloShinesAtItsLamp)
{
    testsupport::Bitmap2DBSpec spec;
    spec.name = "O_HALO_2";
    spec.loadFlags = 1;
    spec.flags = 0x400; // uploaded when its texture is made
    std::vector<uint8_t> image = testsupport::Write2DB(spec);
    Render2DB halo;
    ASSERT_TRUE(halo.Load(image.data(), image.size()));
    gpWorld->AddBitmapFile(&halo);
    LightModel model;
    model.key = 1;
    model.radius = 10.0f;
    gLampGlow.AddLightModel(model);
    Sector& sector = streaming.GetSector(0);
    sector.state = Sector::kResident;
    const Vec4 origin = WorldOrigin();
    // Lamps are stored in absolute coordinates, so the origin is added. Relative to it the lamp
    // stands at (0, 5, -20), exactly on the camera's line of sight, which puts the halo in the
    // middle of the picture. The last 0 is the index of the model added above.
    sector.content.layers[0].lamps = {{origin.x, origin.y + 5.0f, origin.z - 20.0f, 0.0f}};
    // x is the lamp intensity, here full; z, the self-lit strength, stays 0.
    gKaRender.lampVector = {1.0f, 0.0f, 0.0f, 0.0f};
    Look({0, 5, 0, 1}, {0, 1, 0, 0}, {0, 5, -20, 1});

    DrawLampGlows();
    ASSERT_NE(GetLampGlowMaterial(-1), nullptr);
    EXPECT_EQ(NightDevicePair(GetLampGlowMaterial(-1)), kNightHaloPair);
    uint32_t width = 0;
    const std::vector<uint8_t> bytes = Frame(&width);
    const uint32_t height = uint32_t(bytes.size() / 4 / std::max(width, 1u));
    const uint8_t* centre = NightTexel(bytes, width, width / 2, height / 2);
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 255);
    EXPECT_EQ(centre[2], 255);
    // The halo must not fill the whole picture: a texel near the corner has to differ from full
    // green.
    const uint8_t* corner = NightTexel(bytes, width, 10, 10);
    EXPECT_NE(corner[1], 255);

    gKaRender.GetDevice()->WaitIdle();
    // The halo material points at the bitmap section of `halo`, a local that is gone before
    // TearDown runs. The glows are therefore released first, then the bitmap is unlinked from the
    // world, and only then unloaded.
    ReleaseLampGlows();
    sector.content.layers[0].lamps.clear();
    sector.state = Sector::kEmpty;
    gpWorld->RemoveBitmapFile(&halo);
    halo.Unload();
}

TEST_F(NightOnDevice, TheHooksHandTheSelfLitAndWindowConstantsToTheShaders)
{
    const size_t bytes = Render2DM::ComputeBuildSize(0, 0);
    // The material lives inside this block, so the block is freed last, after the list and the
    // file, and with the same alignment it was allocated with.
    void* image = ::operator new(bytes, std::align_val_t(16));
    Material* material = Render2DM::BuildInMemory(image, kNightHooksMaterial, 0, 0, 0, 0);
    // Any glow needs this to be set, but the value is not the strength: the hook writes
    // lampVector.z, as the 0.6 below shows.
    material->colours[3][2] = 0.01f; // self-lit
    Render2DM file;
    ASSERT_TRUE(file.LoadBuilt(image, bytes));
    EXPECT_EQ(NightDevicePair(material), kNightHooksPair);
    DrawList quad;
    const DrawListFormat format = DrawListFormat::PositionsWith(0, 0);
    ASSERT_TRUE(quad.Create(1, 4, 0, true, &format, "NightHooks", false));
    InstallLampGlowHooks();
    Look({0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, -1, 1});
    auto draw = [&] {
        quad.Reset();
        quad.SetMaterial(material);
        ASSERT_TRUE(quad.Begin(4, 4));
        for (const auto& [x, y] : {std::pair<float, float>{0, 0}, {0, 1}, {1, 0}, {1, 1}})
            quad.Vertex(x, y, 0.0f);
        quad.End();
        nearScene->AddDrawList(&quad);
    };
    // A window value left from before: the hooks write zeros over it for a draw of no object.
    const float ones[4] = {1, 1, 1, 1};
    // Ones make the check on green meaningful: it can only read 0 if the hooks really overwrite
    // the register.
    GetCoreDevice()->SetShaderConstants(false, ones, 125, 1);
    // The self-lit strength 0.6 comes back as 0.6 x 255 = 153 in red. The lamp intensity of 0.5
    // must not show: only the road panels' material puts a value into c250.y.
    gKaRender.lampVector = {0.5f, 0.0f, 0.6f, 0.0f};
    draw();
    uint32_t width = 0;
    std::vector<uint8_t> texels = Frame(&width);
    // The bytes are stored blue, green, red, so c[2] is red and c[0] blue.
    const uint8_t* c = NightTexel(texels, width, width / 2, 20);
    // Red (c250.x) is the self-lit strength, green (c125.x) zero, blue (c250.y) zero.
    EXPECT_NEAR(c[2], 153, 1);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[0], 0);

    // Daytime: nothing is self-lit, and the last draw's clear left zeros behind.
    gKaRender.lampVector = {0.0f, 0.0f, 0.0f, 0.0f};
    draw();
    texels = Frame(&width);
    c = NightTexel(texels, width, width / 2, 20);
    EXPECT_EQ(c[2], 0);
    gKaRender.GetDevice()->WaitIdle();
    quad.Destroy();
    file.Unload();
    ::operator delete(image, std::align_val_t(16));
}

TEST_F(NightOnDevice, GrassCoversAFlatSectorButItsBareStrip)
{
    const GrassGround savedGround = gGrassGround;
    Sector sector;
    sector.state = Sector::kResident;
    gNightGrassSector = &sector;
    // The lambdas capture nothing and reach the local sector through the global, which is cleared
    // again at the end of the test.
    gGrassGround.sectorAt = [](float, float) { return gNightGrassSector; };
    // The strip ends just before x = 8: 7.9 answers -1, bare ground, and 8.0 already answers 200.
    gGrassGround.vegetation = [](const Sector*, float x, float) { return x < 8.0f ? -1 : 200; };
    gGrassGround.height = [](const Sector*, float, float) { return 0.0f; };
    MngOcean ocean;
    // Ten units below the ground, which the height answer puts at 0, so the water stays clear of
    // the grass.
    ocean.waterLevel = -10.0f;
    MngOcean* const savedOcean = gpMngOcean;
    gpMngOcean = &ocean;
    EngineInstance engine(nullptr, 0);
    const Vec4 origin = WorldOrigin();
    // Above (16, 0, 16), looking straight down with north up: east is to the right.
    Look({16 - origin.x, 30, 16 - origin.z, 1}, {0, 0, -1, 0}, {16 - origin.x, 0, 16 - origin.z, 1});
    camera->SetActiveCamera(&camera->mainCamera);
    {
        // The inner scope destroys the grass while the ocean, the ground answers and the sector it
        // was given are still in place.
        MngTallGrass grass;
        ASSERT_TRUE(grass.Init(nullptr));
        EXPECT_EQ(NightDevicePair(grass.Cell(0, 0)->GetMaterial()), kNightGrassPair);
        grass.Start();
        grass.Update(0.016f, 0.0f);
        // The resources are flushed between two updates; the cell is expected to be built and
        // visible only after the second.
        engine.FlushResources(false);
        grass.Update(0.016f, 0.0f);
        ASSERT_EQ(grass.Cell(0, 0)->state, TallGrassInstance::kBuilt);
        ASSERT_TRUE(grass.Cell(0, 0)->visible);
        grass.Draw();
        uint32_t width = 0;
        const std::vector<uint8_t> bytes = Frame(&width);
        const uint32_t height = uint32_t(bytes.size() / 4 / std::max(width, 1u));
        // The middle and a point east of it lie on grass, a point west of x = 8 on bare ground.
        for (uint32_t x : {width / 2, width / 2 + 40}) {
            // From a height of 30, 90 degrees reach 30 units to either side of x = 16 along the
            // axis the angle spans, so the edge at x = 8 lies left of the middle column, between
            // the grass texels and the bare one.
            const uint8_t* t = NightTexel(bytes, width, x, height / 2);
            EXPECT_EQ(t[1], 255) << x;
        }
        const uint8_t* bare = NightTexel(bytes, width, width / 2 - 60, height / 2);
        EXPECT_NE(bare[1], 255);
        gKaRender.GetDevice()->WaitIdle();
        grass.Release();
    }
    gpMngOcean = savedOcean;
    gGrassGround = savedGround;
    gNightGrassSector = nullptr;
}

#endif
