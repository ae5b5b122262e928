// The GPS map camera: the level views and their heights, zoom lengths and curves, the globe
// pass of a zoom from space to a free view, the zoom-level variable of a movie, and ending a
// zoom on deactivation.
#include "config/gs_config.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "render/camera/camera_gps.h"
#include "support/camera_service_scope.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Dot3 leaves out the fourth component, so this is the plain distance between camera and target
// whatever their w holds.
float GpsTestDistance(const CameraGPS::LevelView& v)
{
    const Vec4 d = v.position - v.target;
    return std::sqrt(Dot3(d, d));
}

// The camera point before the level-2 tilt of 15 degrees about X.
Vec4 GpsUntilted(const Vec4& p)
{
    // Turning by -15 degrees undoes the tilt. The turn is about the X axis through the world's
    // origin and not through the target, so y and z can be compared directly with the untilted
    // numbers.
    const float a = -15.0f * 3.14159265358979f / 180.0f;
    return {p.x, p.y * std::cos(a) - p.z * std::sin(a), p.y * std::sin(a) + p.z * std::cos(a), 1.0f};
}

TEST(CameraGpsTest, LevelViewsHaveTheIslandsNumbers)
{
    testsupport::CameraServiceScope service;
    // The global pointer is put aside before the local config exists and restored after the inner
    // scope has destroyed it, so later tests see the pointer they had before.
    GSConfig* saved = gpConfig;
    gpConfig = nullptr;
    {
        GSConfig config;
        CameraGPS gps;
        const struct {
            bool wide;
            float targetZ, height;
        } cases[] = {{true, 26648.0f, 91748.2f}, {false, 24648.0f, 126748.2f}};
        for (const auto& c : cases) {
            config.SetWideScreen(c.wide);
            // The origin passed as centre has no effect here, since the island view has its own
            // target. The last check of this test passes another centre and expects the same
            // height.
            const CameraGPS::LevelView island = gps.ComputeLevelView(2, {0, 0, 0, 1});
            EXPECT_NEAR(island.target.x, 46792.0f, 1e-2f);
            EXPECT_NEAR(island.target.z, c.targetZ, 1e-2f);
            const Vec4 point = GpsUntilted(island.position);
            EXPECT_NEAR(point.y, c.height, 0.1f);
            EXPECT_NEAR(point.z, c.targetZ, 0.1f);
        }
        const Vec4 centre{100, 0, 200, 1};
        // These are distances along the tilted line of sight, indexed by level - 3. The camera's
        // height above the centre is smaller, by the cosine of 25 degrees.
        const float heights[3] = {13708.2f, 3708.2f, 1012.1f};
        for (int32_t level = 3; level <= 5; ++level) {
            const CameraGPS::LevelView v = gps.ComputeLevelView(level, centre);
            EXPECT_NEAR(GpsTestDistance(v), heights[level - 3], 0.1f) << level;
            EXPECT_NEAR(v.target.x, 100.0f, 1e-3f);
            // The near plane is one hundredth of the distance, about 137 at level 3 and 10 at
            // level 5.
            EXPECT_NEAR(v.near, 0.01f * GpsTestDistance(v), 1e-2f);
            // 25 degrees of tilt toward +z.
            EXPECT_NEAR(std::atan2(v.position.z - 200.0f, v.position.y), 25.0f * 3.14159265f / 180.0f, 1e-4f);
        }
        // A pitch override replaces the tilt of level 4 but not the island's.
        gps.pitch = 0.5f;
        const CameraGPS::LevelView turned = gps.ComputeLevelView(4, centre);
        EXPECT_NEAR(std::atan2(turned.position.z - 200.0f, turned.position.y), 0.5f, 1e-4f);
        // The loop above ended with the narrow screen, so the wide one is set again to match the
        // height expected next.
        config.SetWideScreen(true);
        EXPECT_NEAR(GpsUntilted(gps.ComputeLevelView(2, centre).position).y, 91748.2f, 0.1f);
    }
    gpConfig = saved;
}

TEST(CameraGpsTest, ZoomsLastTheirTimeAndEndOnce)
{
    testsupport::CameraServiceScope service;
    // The duration depends on the pair of levels and not on the direction: 1.25 s between 3 and 4,
    // 1.5 s between 1 and 2.
    const struct {
        int32_t from, to;
        float seconds;
    } cases[] = {{3, 4, 1.25f}, {2, 1, 1.5f}, {4, 3, 1.25f}, {1, 2, 1.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        CameraGPS gps;
        int ends = 0;
        // The callback adds the value registered with it, here 1, so the sum counts the calls and
        // also shows that the value arrives unchanged.
        gps.SetEndCallback([](void* user, uint64_t value) { *static_cast<int*>(user) += int(value); }, &ends, 1);
        gps.SetZoomLevel(c.from, c.to);
        ASSERT_TRUE(gps.IsZooming());
        EXPECT_FLOAT_EQ(gps.GetDuration(), c.seconds);
        float t = 0.0f;
        // The limit of 3 s keeps a zoom that does not end from hanging the test.
        while (gps.IsZooming() && t < 3.0f) {
            gps.Update(0.05f, false, false);
            t += 0.05f;
        }
        // A zoom can only end on a step, so the measured time may be one step of 0.05 s too long.
        // The extra 0.001 takes up the rounding of the sum.
        EXPECT_NEAR(t, c.seconds, 0.051f);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(gps.zoomLevel, c.to);
    }
    CameraGPS top;
    // Equal levels place the camera without starting a zoom. The refusals that follow therefore
    // come from the ends of the range, 5 inward and 1 outward, and not from a zoom in progress.
    top.SetZoomLevel(5, 5);
    EXPECT_FALSE(top.ZoomIn());
    top.SetZoomLevel(1, 1);
    EXPECT_FALSE(top.ZoomOut());
    EXPECT_TRUE(top.ZoomIn());
    EXPECT_FALSE(top.ZoomIn()); // during a zoom
}

TEST(CameraGpsTest, FromSpaceToAFreeViewPassesOverTheIslandAtHalfTime)
{
    testsupport::CameraServiceScope service;
    CameraGPS gps;
    gps.SetFreeView({10, 20, 30, 1}, {0, 0, 0, 1}, {0, 1, 0, 0}, 1.0f, 100.0f, 1.0f, 1.5f);
    gps.SetZoomLevel(1, 0);
    gps.Update(0.75f, false, false); // half of 1.5 s
    const CameraGPS::LevelView island = gps.ComputeLevelView(2, {0, 0, 0, 1});
    EXPECT_NEAR(gps.position.x, island.position.x, 1.0f);
    EXPECT_NEAR(gps.position.y, island.position.y, 1.0f);
    EXPECT_NEAR(gps.position.z, island.position.z, 1.0f);
    // Twice 0.75 is exactly 1.5 in binary floating point, so the zoom ends on this step with no
    // remainder.
    gps.Update(0.75f, false, false);
    EXPECT_FALSE(gps.IsZooming());
    EXPECT_NEAR(gps.position.x, 10.0f, 1e-3f);
}

TEST(CameraGpsTest, MovingTheCentreDuringAZoomMovesOnlyItsEnd)
{
    testsupport::CameraServiceScope service;
    CameraGPS gps;
    gps.SetCenter({0, 0, 0, 1});
    gps.SetZoomLevel(4, 5);
    gps.SetCenter({1000, 0, 0, 1});
    gps.Update(0.0001f, false, false); // barely begun: still the start view around the old centre
    // The new centre is 1000 units away, so a tolerance of 1 separates the old start view from one
    // that had jumped with the centre.
    EXPECT_NEAR(gps.target.x, 0.0f, 1.0f);
    while (gps.IsZooming())
        gps.Update(0.05f, false, false);
    EXPECT_NEAR(gps.target.x, 1000.0f, 1e-3f);
    EXPECT_FLOAT_EQ(gps.GetPanSpeed(), 0.1f);
}

TEST(CameraGpsTest, DeactivatingMidZoomRunsTheEndCallbackOnce)
{
    testsupport::CameraServiceScope service;
    CameraGPS gps;
    int ends = 0;
    // A requested zoom waits for the activation. Until then the camera does not count as zooming,
    // and the callback is kept with the request.
    gps.RequestZoom(3, 4, [](void* user, uint64_t) { ++*static_cast<int*>(user); }, &ends, 0);
    EXPECT_FALSE(gps.IsZooming());
    gps.Activate();
    ASSERT_TRUE(gps.IsZooming());
    gps.Update(0.1f, false, false);
    // Only 0.1 s of the 1.25 s has passed, so it is the deactivation that ends the zoom. The
    // second call finds no zoom left and must not report another end.
    gps.Deactivate();
    gps.Deactivate();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(gps.IsZooming());
    EXPECT_FLOAT_EQ(gps.GetCurvedProgress(), 1.0f);
}

TEST(CameraGpsTest, TheZoomVariableShowsSixMinusTheLevel)
{
    testsupport::CameraServiceScope service;
    testsupport::VmfMovie movie;
    movie.root.ShowFrame();
    std::vector<uint8_t> image = movie.Write();
    const size_t size = gKaFlash.BlockSize(image.data());
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // whole blocks of 64: 100 bytes would become 128.
    void* block = std::aligned_alloc(64, (size + 63) / 64 * 64);
    FlashPlayer* player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "gps.vmf", size);
    ASSERT_NE(player, nullptr);
    CameraGPS gps;
    gps.SetZoomLevel(1, 1);
    gps.ShowZoomLevel(player);
    EXPECT_EQ(player->GetVariableInt("/:WhatZoom"), 5);
    gps.SetZoomLevel(5, 5);
    gps.ShowZoomLevel(player);
    EXPECT_EQ(player->GetVariableInt("/:WhatZoom"), 1);
    // Level 0 is the free view and has no number to show. The variable keeps the 1 from level 5,
    // where six minus zero would have given 6.
    gps.SetZoomLevel(0, 0);
    gps.ShowZoomLevel(player);
    EXPECT_EQ(player->GetVariableInt("/:WhatZoom"), 1);
    // The player was created in this block, so it is destroyed before the block is freed.
    kaFlash::DestroyPlayer(player);
    std::free(block);
}

} // namespace
