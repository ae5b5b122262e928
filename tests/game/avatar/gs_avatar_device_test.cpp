// A figure dressed from the sample avatar banks on the real render device (SwiftShader under
// Xvfb), validation on: its parts show, it draws at full detail, and its impostor's capture
// targets exist and enable their scenes for the capture countdown only.
#include "filesystem/file_settings.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "render/ka_render.h"
#include "render/render_scene.h"
#include "render/vulkan/render_device.h"
#include "support/avatar_writer.h"
#include "support/memory_avatar_bank_files.h"
#include "support/render_module_fixture.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

RenderScene* gAvatarDeviceScenes = nullptr;

RenderScene* AvatarDeviceScene(uint32_t row)
{
    return gAvatarDeviceScenes && row < 76 ? &gAvatarDeviceScenes[row] : nullptr;
}

} // namespace

TEST(AvatarServiceDevice, ADressedFigureShowsDrawsAndCapturesForItsCountdown)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    ASSERT_EQ(gKaSys.Init(), 0);
    gVkEnableValidationLayer = true;
    testsupport::TempDir dir;
    testsupport::MemoryAvatarBankFiles files;
    for (auto& [path, bytes] : testsupport::WriteSampleAvatarBanks())
        files.memory.files[GetFileServiceSettings().ResourceRoot() + path] = bytes;
    gpAvatarBankFiles = &files;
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
            service.ApplyConfiguration(avatar, service.defaultConfiguration, 0);
            for (int32_t frame = 0; frame < 16 && e.GetLoadState() != RenderAvatarBase::kShown; ++frame)
                service.Update(0, 0);
            ASSERT_EQ(e.GetLoadState(), RenderAvatarBase::kShown);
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
                EXPECT_EQ((scenes[5].sceneFlags & 1) != 0, on) << draw;
                EXPECT_EQ((scenes[14].sceneFlags & 1) != 0, on) << draw;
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
