// The world viewer's menu: the two views toggle the free camera whichever is chosen, the
// bookmarks move the free camera, and the menu draws in headless ImGui.
#include "game/gm_sandbox.h"

#include "filesystem/file_service_fixture.h"
#include "flash/gs_flash.h"
#include "krv_instance.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "support/fake_flash_bank_services.h"
#include "support/flash_movies.h"
#include "support/log_capture.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

TEST(GMSandbox, ViewChoicesToggleTheFreeCameraAndBookmarksMoveIt)
{
    EngineInstance engine{nullptr, 0};
    testsupport::CameraServiceScope camera;
    {
        // Swallows what the camera service logs while it starts.
        testsupport::StderrLog quiet;
        camera->Init(nullptr);
    }
    camera->SelectCameraById(0, 0, 0.0f);
    GMSandbox sandbox;
    EXPECT_EQ(sandbox.GetViewMode(), 0);

    // "Default" while in Default still switches the free camera on.
    sandbox.ChooseView(0);
    EXPECT_EQ(sandbox.GetViewMode(), 0);
    // Choosing a view toggles the free camera; it does not set it to match the view. That is why
    // view 0 switches it on here and view 1 switches it off again.
    EXPECT_TRUE(camera->freeFly);
    sandbox.ChooseView(1);
    EXPECT_EQ(sandbox.GetViewMode(), 1);
    EXPECT_FALSE(camera->freeFly);

    // Looked up by its label and then pinned to index 10, so a reordered table fails here and not
    // at the coordinates below.
    int32_t pearl = -1;
    for (int32_t i = 0; i < GMSandbox::kBookmarkCount; ++i)
        if (std::strcmp(GMSandbox::kBookmarks[i].label, "Pearl City") == 0)
            pearl = i;
    ASSERT_EQ(pearl, 10);
    sandbox.GoToBookmark(pearl);
    // The free camera was switched off by the second choice, yet the bookmark still moves it: the
    // position is read from the camera itself and not from the picture.
    const CameraGame* free = camera->FindMouseCamera();
    ASSERT_NE(free, nullptr);
    EXPECT_FLOAT_EQ(free->position.x, 31846.57f);
    EXPECT_FLOAT_EQ(free->position.y, 20.22f);
    EXPECT_FLOAT_EQ(free->position.z, 37179.66f);
    sandbox.GoToBookmark(11); // none

    // ImGui runs without a window or a renderer here. The font atlas has to be built before the
    // first NewFrame, which fetching its pixels does, and the null file name keeps ImGui from
    // writing its settings to disk.
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // ImGui sizes a new window from the contents of its first frame, so the vertices are counted
    // after a second one.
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

// The file service in a temporary working folder, from which the flash service loads the
// "SANDBOX" movie.
struct SandboxFiles : FileServiceTest {
    // GoogleTest leaves this method pure virtual; the empty body lets the fixture be created as a
    // plain object inside another test.
    void TestBody() override {}
    // SetUp and TearDown are protected and GoogleTest does not run them for such an object, so the
    // test calls them through these two.
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    using FileServiceTest::Write;
};

// A start of the mode with the "SANDBOX" movie loaded, with and without the "-worldviewer"
// switch, then its first update.
TEST(GMSandbox, TheFirstUpdateAfterAStartPlacesTheChosenCameraAtPointBFacingPointA)
{
    SandboxFiles files;
    files.Up();
    testsupport::InstalledFakeFlashBankServices flashServices;
    gFlash.ResetConfiguration();
    const std::vector<uint8_t> bank = testsupport::FlashMovieBank("SANDBOX", testsupport::FlashSandboxMovie());
    // The same bank goes into both resolution folders, so the movie is found whichever one is in
    // use.
    files.Write("ui/HiRes/SANDBOX.bnk", bank);
    files.Write("ui/LowRes/SANDBOX.bnk", bank);
    gFlash.RegisterMovie({"SANDBOX", -1, 64, 100, 1000, "ui/"});
    gFlash.PushLevel(0, nullptr, false);
    GSFlash* savedFlash = std::exchange(gpFlash, &gFlash);
    const bool savedSwitch = gWorldViewer;
    {
        EngineInstance engine{nullptr, 0};
        engine.RequestGameMode(12);
        testsupport::CameraServiceScope camera;
        {
            testsupport::StderrLog quiet;
            camera->Init(nullptr);
        }
        ASSERT_NE(gFlash.GetPlayer("SANDBOX"), nullptr);
        // The run with the switch comes first and leaves the free camera on, so the second run
        // also shows that nothing of it stays behind.
        for (const bool viewer : {true, false}) {
            SCOPED_TRACE(viewer ? "-worldviewer" : "without the switch");
            camera->SelectCameraById(0, 0, 0.0f);
            // There is only a toggle, so the state is checked first; both runs then start with the
            // free camera off.
            if (camera->freeFly)
                camera->ToggleFreeFly();
            // Set before the mode is built and started, so that both see the chosen value.
            gWorldViewer = viewer;
            GMSandbox sandbox;
            sandbox.Start();
            EXPECT_EQ(sandbox.GetSandboxMovie(), gFlash.GetPlayer("SANDBOX"));
            // Start alone does not finish the placing; the checks below hold after this first
            // update.
            sandbox.Update(1.0f / 30.0f, 1.0f / 30.0f);
            EXPECT_EQ(sandbox.GetViewMode(), viewer ? 1 : 0);
            EXPECT_EQ(camera->freeFly, viewer);
            int32_t level = 0, index = 0;
            ASSERT_TRUE(gFlash.FindMovie("SANDBOX", level, index));
            GSFlash::Slot* slot = gFlash.FindMoviePlayer(level, index);
            ASSERT_NE(slot, nullptr);
            // The viewer pauses the movie through the lowest bit of its pause word; without the
            // switch the movie keeps running.
            EXPECT_EQ(slot->words[GSFlash::kPause], viewer ? 1u : 0u);
            // The viewer places the free camera, the plain start the camera with id 0 of the
            // followed car. The expected position and target are the same for both.
            const CameraGame* seen = viewer ? camera->FindMouseCamera() : camera->FindCamera(0, camera->followedCar);
            ASSERT_NE(seen, nullptr);
            EXPECT_FLOAT_EQ(seen->position.x, GMSandbox::kPointB[0]);
            EXPECT_FLOAT_EQ(seen->position.y, GMSandbox::kPointB[1]);
            EXPECT_FLOAT_EQ(seen->position.z, GMSandbox::kPointB[2]);
            EXPECT_FLOAT_EQ(seen->target.x, GMSandbox::kPointA[0]);
            EXPECT_FLOAT_EQ(seen->target.y, GMSandbox::kPointA[1]);
            EXPECT_FLOAT_EQ(seen->target.z, GMSandbox::kPointA[2]);
            sandbox.Stop();
            // The next start begins with the movie shown, as a new mode's movies do.
            slot->words[GSFlash::kPause] = 0;
        }
        if (camera->freeFly)
            camera->ToggleFreeFly();
        // The start made streaming follow the base camera, which goes with the service.
        if (gpWorld)
            gpWorld->TrackStreamPosition(nullptr);
        camera->Release();
        // Streaming keeps a pointer to the position it follows, so it is cleared along with the
        // cameras.
        gpWorldStreaming->SetTrackedPosition(nullptr);
    }
    gWorldViewer = savedSwitch;
    gpFlash = savedFlash;
    // The levels are popped before the configuration they were loaded from is reset.
    while (gFlash.LevelCount() > 0)
        gFlash.PopLevel();
    gFlash.ResetConfiguration();
    files.Down();
}

} // namespace
