// The world viewer's menu: the two views toggle the free camera whichever is chosen, the
// bookmarks move the free camera, and the menu draws in headless ImGui.
#include "game/gm_sandbox.h"

#include "krv_instance.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>

namespace {

TEST(GMSandbox, ViewChoicesToggleTheFreeCameraAndBookmarksMoveIt)
{
    EngineInstance engine{nullptr, 0};
    testsupport::CameraServiceScope camera;
    {
        testsupport::StderrLog quiet;
        camera->Init(nullptr);
    }
    camera->SelectCameraById(0, 0, 0.0f);
    GMSandbox sandbox;
    EXPECT_EQ(sandbox.GetViewMode(), 0);

    // "Default" while in Default still switches the free camera on.
    sandbox.ChooseView(0);
    EXPECT_EQ(sandbox.GetViewMode(), 0);
    EXPECT_TRUE(camera->freeFly);
    sandbox.ChooseView(1);
    EXPECT_EQ(sandbox.GetViewMode(), 1);
    EXPECT_FALSE(camera->freeFly);

    int32_t pearl = -1;
    for (int32_t i = 0; i < GMSandbox::kBookmarkCount; ++i)
        if (std::strcmp(GMSandbox::kBookmarks[i].label, "Pearl City") == 0)
            pearl = i;
    ASSERT_EQ(pearl, 10);
    sandbox.GoToBookmark(pearl);
    const CameraGame* free = camera->FindMouseCamera();
    ASSERT_NE(free, nullptr);
    EXPECT_FLOAT_EQ(free->position.x, 31846.57f);
    EXPECT_FLOAT_EQ(free->position.y, 20.22f);
    EXPECT_FLOAT_EQ(free->position.z, 37179.66f);
    sandbox.GoToBookmark(11); // none

    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Game Mode Debug Menu");
        sandbox.DrawDebugMenu(0.016f);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    ImGui::DestroyContext();
    camera->Release();
    gpWorldStreaming->SetTrackedPosition(nullptr);
}

} // namespace
