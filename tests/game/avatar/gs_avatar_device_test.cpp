// A figure dressed from the sample avatar banks on the real render device (SwiftShader under
// Xvfb), validation on: its parts show, it draws at full detail, and its impostor's capture
// targets exist and enable their scenes for the capture countdown only; through the render
// service's own scene table and capture cameras, a capture draws the figure into its front
// target.
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/texture_cache.h"
#include "render/vulkan/render_device.h"
#include "support/avatar_writer.h"
#include "support/memory_avatar_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/render_service_rig.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"
#include "support/device_shader_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

RenderScene* gAvatarDeviceScenes = nullptr;

RenderScene* AvatarDeviceScene(uint32_t row)
{
    return gAvatarDeviceScenes && row < 76 ? &gAvatarDeviceScenes[row] : nullptr;
}

// The sample avatar banks, in memory, as the bank reads find them.
void AvatarDeviceBanks(testsupport::MemoryAvatarBankFiles& files)
{
    for (auto& [path, bytes] : testsupport::WriteSampleAvatarBanks())
        files.memory.files[GetFileServiceSettings().ResourceRoot() + path] = bytes;
    gpAvatarBankFiles = &files;
}

// Dresses the figure in the default configuration; true once it shows everything.
bool AvatarDeviceDress(GSAvatar& service, EntityAvatar& avatar)
{
    PooledAvatarEntry& e = *avatar.renderObject;
    service.ApplyConfiguration(avatar, service.defaultConfiguration, 0);
    for (int32_t frame = 0; frame < 16 && e.GetLoadState() != RenderAvatarBase::kShown; ++frame)
        service.Update(0, 0);
    return e.GetLoadState() == RenderAvatarBase::kShown;
}

} // namespace

TEST(AvatarServiceDevice, ADressedFigureShowsDrawsAndCapturesForItsCountdown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    gVkEnableValidationLayer = true;
    testsupport::TempDir dir;
    testsupport::MemoryAvatarBankFiles files;
    AvatarDeviceBanks(files);
    auto scenes = std::make_unique<RenderScene[]>(76);
    for (int32_t i = 0; i < 76; ++i)
        scenes[i].CreateContent(nullptr, nullptr, nullptr, 0, "avatar device test");
    gAvatarDeviceScenes = scenes.get();
    GetAvatarRenderHooks().scene = AvatarDeviceScene;
    {
        testsupport::RenderModuleFixture started;
        ASSERT_EQ(started.state, 0);
        kaRender& module = gKaRender;
        module.SetPipelineCacheFolder(dir / "cache");
        ASSERT_TRUE(module.StartDevice());
        RenderDevice* device = module.GetDevice();
        {
            GSAvatar service;
            service.Install();
            EntityAvatar avatar;
            avatar.renderObject = service.pool.Acquire();
            ASSERT_NE(avatar.renderObject, nullptr);
            PooledAvatarEntry& e = *avatar.renderObject;
            e.Activate();
            ASSERT_NE(e.impostorObject.front.target, nullptr);
            ASSERT_NE(e.impostorObject.back.target, nullptr);
            // Every impostor names its captures alike: they stay out of the texture cache, which
            // would keep only the first (and report each later one).
            EXPECT_EQ(TextureCache::Find(ComputeNameKey("AVT_FRT")), nullptr);
            EXPECT_EQ(TextureCache::Find(ComputeNameKey("AVT_BCK")), nullptr);
            ASSERT_TRUE(AvatarDeviceDress(service, avatar));
            for (int32_t slot : {2, 3, 4, 6})
                EXPECT_NE(e.clothes[slot].hierarchy, nullptr) << slot;
            EXPECT_NE(e.body.hierarchy, nullptr);

            RenderScene& scene = scenes[0];
            e.DrawFull(&scene);
            const auto& drawn = scene.GetContent()->hierarchies;
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), e.body.hierarchy), drawn.end());
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), e.clothes[3].hierarchy), drawn.end());
            scene.ClearFrameLists();

            // The capture scenes of entry 0 (5 and 14) run while the countdown does.
            EXPECT_EQ(e.impostorObject.captureCountdown, 2);
            for (int32_t draw = 0; draw < 3; ++draw) {
                service.Draw(0);
                const bool on = draw < 2;
                EXPECT_EQ(scenes[5].IsEnabled(), on) << draw;
                EXPECT_EQ(scenes[14].IsEnabled(), on) << draw;
                EXPECT_FALSE(scenes[5].IsOrthographic()) << draw;
                module.RenderFrame(true);
            }
            device->WaitIdle();
            avatar.renderObject->ReleaseAll();
            service.Release();
        }
        module.RenderFrame(true); // deletions run once the frame retires
        module.RenderFrame(true);
        device->WaitIdle();
        module.Shutdown();
        module.SetPipelineCacheFolder(std::string());
    }
    GetAvatarRenderHooks().scene = nullptr;
    gAvatarDeviceScenes = nullptr;
    gpAvatarBankFiles = nullptr;
    EXPECT_EQ(GetValidationErrorCount(), 0u);
    gVkEnableValidationLayer = false;
    gKaSys.Shutdown();
}

#ifdef RUVANE_AVATAR_TEST_SHADERS

// The pair the sample parts' materials select; the test table packs a stand-in under it that
// puts a part's triangle straight into a corner of the picture, in opaque white.
constexpr std::pair<uint64_t, uint64_t> kAvatarDevicePartPair{0x21CB32689F5FE10Bull, 0xA153659BB0726B16ull};

TEST(AvatarServiceDevice, ACaptureDrawsTheFigureIntoItsFrontTargetThroughTheServiceScenes)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const uint32_t errorsBefore = GetValidationErrorCount();
    testsupport::MemoryAvatarBankFiles files;
    AvatarDeviceBanks(files);
    {
        testsupport::RenderServiceRig rig(RUVANE_AVATAR_TEST_SHADERS);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(rig.render->Init(nullptr));
        ASSERT_TRUE(testsupport::PreloadDeviceShaderPairs({kAvatarDevicePartPair}, "Avatar"));
        RenderDevice* device = gKaRender.GetDevice();
        GSAvatar service;
        service.Install();
        EntityAvatar avatar;
        avatar.renderObject = service.pool.Acquire();
        ASSERT_NE(avatar.renderObject, nullptr);
        PooledAvatarEntry& e = *avatar.renderObject;
        e.Activate();
        RenderTarget* front = e.impostorObject.front.target;
        ASSERT_NE(front, nullptr);
        // The service's capture scene of entry 0 draws into the figure's front target alone:
        // a scene binds all the slots of its list.
        RenderScene* frontScene = rig.render->GetScene(AvatarImpostor::kFrontSceneRow);
        ASSERT_NE(frontScene->targets, nullptr);
        EXPECT_EQ(frontScene->targets[0], front);
        for (uint32_t slot = 1; slot < kaRender::kNumTargetSlots; ++slot)
            EXPECT_EQ(frontScene->targets[slot], nullptr) << slot;
        // Running the capture leaves the table's orthographic view of the scene alone.
        ASSERT_TRUE(frontScene->IsOrthographic());
        ASSERT_TRUE(AvatarDeviceDress(service, avatar));
        EXPECT_EQ(testsupport::DeviceShaderPair(e.body.materialFile.GetMaterial(0)), kAvatarDevicePartPair);
        ASSERT_GT(e.impostorObject.captureCountdown, 0);
        service.Draw(0);
        ASSERT_TRUE(frontScene->IsEnabled());
        EXPECT_TRUE(frontScene->IsOrthographic());
        rig.render->Draw(1.0f / 60.0f);
        ASSERT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        device->WaitIdle();

        // The capture viewport clears to opaque grey; the figure's parts cover a corner in white.
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(device->ReadRenderTargetPixels(front->GetTexture(), bytes));
        ASSERT_EQ(bytes.size(), size_t(front->GetWidth()) * front->GetHeight() * 4);
        size_t clear = 0, white = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            uint32_t texel = 0;
            std::memcpy(&texel, &bytes[at], 4);
            clear += texel == 0xFF7F7F7Fu;
            white += texel == 0xFFFFFFFFu;
        }
        EXPECT_GT(clear, 0u) << "the capture viewport was not cleared";
        EXPECT_GT(white, 0u) << "nothing was drawn into the front capture target";
        EXPECT_EQ(clear + white, bytes.size() / 4);

        avatar.renderObject->ReleaseAll();
        service.Release();
        gKaRender.RenderFrame(true); // deletions run once the frame retires
        gKaRender.RenderFrame(true);
        device->WaitIdle();
    }
    gpAvatarBankFiles = nullptr;
    EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
}

#endif
