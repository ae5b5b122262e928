// The camera service's debug panel over headless ImGui: it draws with and without an active
// camera, for a showcase camera too, and its free-fly switch hands the view to the mouse
// camera and back, with the streaming manager reading synchronously meanwhile.
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

TEST(GSCameraPanel, DrawsHeadlessForEveryKindOfActiveCamera)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Two frames: a window shows from its second.
    auto frame = [&service]() {
        for (int i = 0; i < 2; ++i) {
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1280, 720);
            io.DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            ImGui::Begin("Camera");
            service->DrawDebug(0.016f);
            ImGui::End();
            ImGui::Render();
        }
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    EXPECT_GT(frame(), 0); // nothing active
    service->SelectCameraById(6, 0, 0.0f);
    ASSERT_NE(dynamic_cast<CameraShowcase*>(service->activeCamera), nullptr);
    EXPECT_GT(frame(), 0);
    ImGui::DestroyContext();
    service->Release();
}

TEST(GSCameraPanel, FreeFlyTakesTheViewAndTheStreamAndGivesThemBack)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    CameraGame* base = service->SelectCameraById(0, 0, 0.0f);
    base->SetPosition({1, 2, 3, 1});
    base->SetTarget({1, 2, 10, 1});
    const Vec4 tracked{5, 5, 5, 1};
    gpWorldStreaming->SetTrackedPosition(&tracked);
    StreamingManager streaming;
    gpStreamingManager = &streaming;
    service->ToggleFreeFly();
    EXPECT_TRUE(service->freeFly);
    EXPECT_TRUE(streaming.syncUpdates);
    CameraGame* mouse = service->FindMouseCamera();
    EXPECT_EQ(service->activeCamera, mouse);
    EXPECT_FLOAT_EQ(mouse->position.z, 3.0f);
    EXPECT_EQ(gpWorldStreaming->GetTrackedPosition(), &mouse->position);
    service->ToggleFreeFly();
    EXPECT_FALSE(service->freeFly);
    EXPECT_EQ(service->activeCamera, base);
    EXPECT_EQ(gpWorldStreaming->GetTrackedPosition(), &tracked);
    EXPECT_FALSE(streaming.syncUpdates);
    gpStreamingManager = nullptr;
    gpWorldStreaming->SetTrackedPosition(nullptr);
    service->Release();
}

} // namespace
