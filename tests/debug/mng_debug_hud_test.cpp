/*
 * Draws the debug HUD and checks the text lines it leaves in the global text renderer's queue:
 * their text, position and colour. A drawing test turns on a display option, installs the
 * callbacks that supply positions, calls Draw and then reads the queued lines by index. The option
 * flags, the callbacks and the queue are all global, so the fixture empties the queue before a
 * test and resets all of them after it.
 */
#include "database/gs_database.h"
#include "debug/mng_debug_hud.h"
#include "debug/fps_counter.h"
#include "krv_instance.h"
#include "render/camera/gs_camera.h"
#include "render/text_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MngDebugHudTest : ::testing::Test {
    void SetUp() override { gTextRenderer.ReleaseQueue(); }
    void TearDown() override
    {
        // Both options go back to off because the test with neither option sets no flag itself and
        // relies on finding them cleared.
        gDebugHudShowFps = gDebugHudShowPositions = false;
        ResetDebugHudSources();
        gTextRenderer.ReleaseQueue();
    }
    static void SetCamera()
    {
        GetDebugHudSources().activeCamera = [](float p[3], const char*& name) {
            p[0] = 1;
            p[1] = 2;
            p[2] = 3;
            name = "CameraGame";
            return true;
        };
    }
    static void SetSector()
    {
        GetDebugHudSources().currentSector = [](int32_t s[4]) {
            s[0] = 3;
            s[1] = 1;
            s[2] = 4;
            s[3] = 1;
            return true;
        };
    }
    static void SetOrigin()
    {
        GetDebugHudSources().floatingOrigin = [](float o[3]) {
            o[0] = 100;
            o[1] = 0;
            o[2] = -50;
            return true;
        };
    }
    MngDebugHUD hud;
};

} // namespace

TEST_F(MngDebugHudTest, WithNeitherOptionNothingIsQueued)
{
    EXPECT_EQ(gpDebugHUD, &hud);
    // The camera source is installed so that the empty queue below is due to the options being off
    // and not to missing data.
    SetCamera();
    hud.Draw();
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}

TEST_F(MngDebugHudTest, FpsShowsTheVersionAndTheCountInBlue)
{
    gDebugHudShowFps = true;
    hud.Draw();
    ASSERT_EQ(gTextRenderer.GetLineCount(), 2u);
    const TextRenderer::Line& version = gTextRenderer.GetLine(0);
    EXPECT_STREQ(version.text, GetVersionString());
    EXPECT_EQ(version.x, 50);
    EXPECT_EQ(version.y, 20);
    EXPECT_EQ(version.colour, 0xFF0000FFu);
    const TextRenderer::Line& count = gTextRenderer.GetLine(1);
    // The expected text is built from the latched count itself, so the check does not depend on
    // how fast the test runs.
    EXPECT_EQ(std::string(count.text), std::to_string(GetLatchedFps()));
    EXPECT_EQ(count.x, 360);
    EXPECT_EQ(count.y, 20);
    EXPECT_EQ(count.colour, 0xFF0000FFu);
}

TEST_F(MngDebugHudTest, WithoutAPlayerCarTheCameraLineMovesUp)
{
    gDebugHudShowPositions = true;
    SetCamera();
    SetSector();
    hud.Draw();
    // No car source is installed, so the car line takes no row: the camera gets the first one at y
    // 50 and the sector follows 12 lower, at 62.
    ASSERT_EQ(gTextRenderer.GetLineCount(), 2u);
    EXPECT_STREQ(gTextRenderer.GetLine(0).text, "CAMERA..........1.00 2.00 3.00  (CameraGame)");
    EXPECT_EQ(gTextRenderer.GetLine(0).x, 100);
    EXPECT_EQ(gTextRenderer.GetLine(0).y, 50);
    EXPECT_EQ(gTextRenderer.GetLine(0).colour, 0xFFFFFFFFu);
    EXPECT_STREQ(gTextRenderer.GetLine(1).text, "CUR_SECTOR......3-1-4-1");
    EXPECT_EQ(gTextRenderer.GetLine(1).y, 62);
}

TEST_F(MngDebugHudTest, TheCameraLineShowsTheCameraServicesActiveCamera)
{
    // The camera service pointer is global, so it is cleared before the local service exists and
    // put back once the block has destroyed that service.
    GSCamera* saved = gpCamera;
    gpCamera = nullptr;
    {
        GSCamera service;
        CameraGame camera;
        camera.name = "CHASE";
        camera.LookAt({4, 5, 6, 1}, {0, 1, 0, 0}, {0, 0, 0, 1});
        gDebugHudShowPositions = true;
        hud.Draw(); // no active camera: no line
        EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
        service.SetActiveCamera(&camera);
        hud.Draw();
        ASSERT_EQ(gTextRenderer.GetLineCount(), 1u);
        EXPECT_STREQ(gTextRenderer.GetLine(0).text, "CAMERA..........4.00 5.00 6.00  (CHASE)");
    }
    gpCamera = saved;
}

TEST_F(MngDebugHudTest, TheCarLineAddsTheFloatingOriginAndTheCameraLineDoesNot)
{
    gDebugHudShowPositions = true;
    SetCamera();
    SetOrigin();
    GetDebugHudSources().playerCarPosition = [](float p[3]) {
        p[0] = 1;
        p[1] = 2;
        p[2] = 3;
        return true;
    };
    hud.Draw();
    ASSERT_EQ(gTextRenderer.GetLineCount(), 2u);
    // The car is at 1, 2, 3 and the origin at 100, 0, -50, which sums to 101, 2, -47. The camera
    // has the same raw position and must keep it unchanged.
    EXPECT_STREQ(gTextRenderer.GetLine(0).text, "CAR.............101.00 2.00 -47.00");
    EXPECT_EQ(gTextRenderer.GetLine(0).y, 50);
    EXPECT_STREQ(gTextRenderer.GetLine(1).text, "CAMERA..........1.00 2.00 3.00  (CameraGame)");
    EXPECT_EQ(gTextRenderer.GetLine(1).y, 62);
}

TEST_F(MngDebugHudTest, TheDatabaseSeesTheDebugSwitchWhileTheManagerExists)
{
    DatabaseHost host;
    // The host is never handed the HUD, so the switch has to reach it through shared state.
    EXPECT_FALSE(host.DebugHudSwitch());
    hud.SetDebugSwitch(true);
    EXPECT_TRUE(host.DebugHudSwitch());
}
