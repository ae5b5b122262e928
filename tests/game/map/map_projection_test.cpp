// The map's projections: world to screen and to the map movie's pixels (on 16:9 the 3D view
// covers the middle three quarters of the 4:3 movie), and the pick of the world point under a
// screen point, with and without a hit, off the island, and along the ground.
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game/map/map_projection.h"
#include "render/camera/camera.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A player of a movie built in a block of its own.

Camera* gMapTestCamera = nullptr;
FlashPlayer* gMapTestMovie = nullptr;
bool gMapTestWide = false;
float gMapTestHit = kMapNoRayHit;
float gMapTestTerrain = kMapNoTerrainHeight;
float gMapTestQueried[2] = {};

Camera* MapTestCamera() { return gMapTestCamera; }
const Matrix44* MapTestProjection()
{
    static const Matrix44 identity;
    return &identity;
}
FlashPlayer* MapTestMovieHook() { return gMapTestMovie; }
bool MapTestWide() { return gMapTestWide; }
float MapTestRay(const Vec4&, const Vec4&, float) { return gMapTestHit; }
float MapTestTerrainHeight(float x, float z)
{
    gMapTestQueried[0] = x;
    gMapTestQueried[1] = z;
    return gMapTestTerrain;
}

class MapProjectionTest : public testing::Test {
protected:
    MapProjectionTest()
    {
        gMapProjectionTestSeam.currentCamera = &MapTestCamera;
        gMapProjectionTestSeam.projection = &MapTestProjection;
        gMapProjectionTestSeam.mapMovie = &MapTestMovieHook;
        gMapProjectionTestSeam.wideScreen = &MapTestWide;
        gMapProjectionTestSeam.castRay = &MapTestRay;
        gMapProjectionTestSeam.terrainHeight = &MapTestTerrainHeight;
        gMapTestCamera = &flat_;
        gMapTestMovie = movie_.player;
        gMapTestHit = kMapNoRayHit;
        gMapTestTerrain = kMapNoTerrainHeight;
    }
    ~MapProjectionTest() override { gMapProjectionTestSeam = MapProjectionTestSeam{}; }

    // A camera at the eye looking at the target, 90 degrees high on a 4:3 view.
    void Look(const Vec4& eye, const Vec4& target, const Vec4& up)
    {
        game_.SetPosition(eye);
        game_.SetTarget(target);
        game_.up = up;
        game_.SetFieldOfView(1.5707964f);
        game_.SetAspectRatio(4.0f / 3.0f);
        game_.Update(0.0f, false, false);
        gMapTestCamera = &game_;
    }

    // With identity view and projection a point's x and y are its normalized coordinates.
    Camera flat_;
    CameraGame game_;
    testsupport::FlashTestPlayer movie_{testsupport::FlashMapMovie(), "MAP.vmf"};
};

TEST_F(MapProjectionTest, TheViewCoversTheMiddleThreeQuartersOfTheMovieOnAWideScreenAndAllOfItOnFourThree)
{
    // The movie's pixels: its stage's twips over 20.
    const float w = float(int32_t(movie_.player->Resource()->StageWidth()) / 20);
    const float h = float(int32_t(movie_.player->Resource()->StageHeight()) / 20);
    ASSERT_GT(h, 0.0f);
    const struct {
        bool wide;
        float ndcY, expected;
    } cases[] = {{true, 1.0f, 0.125f}, {true, -1.0f, 0.875f}, {false, 1.0f, 0.0f}, {false, -1.0f, 1.0f}};
    for (const auto& c : cases) {
        gMapTestWide = c.wide;
        float x = -1.0f, y = -1.0f;
        EXPECT_TRUE(ProjectWorldToMapMovie(nullptr, Vec4{0.0f, c.ndcY, 0.0f, 1.0f}, &x, &y)) << c.wide << c.ndcY;
        EXPECT_NEAR(y, c.expected * h, 0.01f * h) << c.wide << " " << c.ndcY;
        EXPECT_FLOAT_EQ(x, 0.5f * w);
    }
    // Without the movie nothing is placed.
    gMapTestMovie = nullptr;
    float x = 1.0f, y = 1.0f;
    EXPECT_FALSE(ProjectWorldToMapMovie(nullptr, Vec4{0, 0, 0, 1}, &x, &y));
}

TEST_F(MapProjectionTest, APointOutsideTheViewIsRefusedWithItsCoordinatesWritten)
{
    float u = 0.0f, v = 0.0f;
    EXPECT_TRUE(ProjectWorldToScreen(Vec4{0.5f, -0.5f, 0.0f, 1.0f}, nullptr, &u, &v));
    EXPECT_FLOAT_EQ(u, 0.75f);
    EXPECT_FLOAT_EQ(v, 0.75f);
    EXPECT_FALSE(ProjectWorldToScreen(Vec4{3.0f, 0.0f, 0.0f, 1.0f}, nullptr, &u, &v));
    EXPECT_FLOAT_EQ(u, 2.0f);
    EXPECT_FLOAT_EQ(v, 0.5f);
    // The point's w divides.
    EXPECT_TRUE(ProjectWorldToScreen(Vec4{1.0f, 1.0f, 0.0f, 2.0f}, nullptr, &u, &v));
    EXPECT_FLOAT_EQ(u, 0.75f);
    EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST_F(MapProjectionTest, TheCentrePicksTheLookAtPointOnAHitAndAMissEndsOnTheTerrainOrAtSeaLevel)
{
    Look({20000.0f, 500.0f, 30000.0f, 1.0f}, {20000.0f, 0.0f, 30000.0f, 1.0f}, {0.0f, 0.0f, -1.0f, 0.0f});
    gMapTestHit = 500.0f;
    Vec4 p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_NEAR(p.x, 20000.0f, 0.01f);
    EXPECT_NEAR(p.y, 0.0f, 0.01f);
    EXPECT_NEAR(p.z, 30000.0f, 0.01f);
    // Over the sea: nothing is hit and no terrain is known.
    gMapTestHit = kMapNoRayHit;
    p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_NEAR(p.y, 0.0f, 0.01f);
    EXPECT_NEAR(p.x, 20000.0f, 0.01f);
    // Over land the ray ends at the terrain's height.
    gMapTestTerrain = 40.0f;
    p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_NEAR(p.y, 40.0f, 0.01f);
    EXPECT_NEAR(p.z, 30000.0f, 0.01f);
    // Half the screen to the right lies half the view's width (aspect x view height) aside.
    p = PickWorldPointFromScreen(1.0f, 0.5f);
    EXPECT_NEAR(std::fabs(p.x - 20000.0f), 0.5f * 1000.0f * 4.0f / 3.0f * 460.0f / 500.0f, 1.0f);
    EXPECT_NEAR(p.z, 30000.0f, 0.01f);
}

TEST_F(MapProjectionTest, ARayAimedOffTheIslandClampsOnlyTheHeightLookup)
{
    Look({-5000.0f, 500.0f, 70000.0f, 1.0f}, {-5000.0f, 0.0f, 70000.0f, 1.0f}, {0.0f, 0.0f, -1.0f, 0.0f});
    gMapTestTerrain = 25.0f;
    const Vec4 p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(gMapTestQueried[0], 0.0f);
    EXPECT_FLOAT_EQ(gMapTestQueried[1], kMapIslandDepth);
    EXPECT_NEAR(p.x, -5000.0f, 0.01f);
    EXPECT_NEAR(p.z, 70000.0f, 0.01f);
    EXPECT_NEAR(p.y, 25.0f, 0.01f);
}

TEST_F(MapProjectionTest, ARayAlongTheGroundOrFromAnEyeAtSeaLevelGivesAFinitePoint)
{
    // Horizontal: twice the target's distance along the ray.
    Look({1000.0f, 100.0f, 1000.0f, 1.0f}, {1100.0f, 100.0f, 1000.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f});
    Vec4 p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_NEAR(p.x, 1200.0f, 0.01f);
    EXPECT_NEAR(p.y, 100.0f, 0.01f);
    // An eye at height 0 looking down at the sea: its own point, nothing divided by its height.
    Look({1000.0f, 0.0f, 1000.0f, 1.0f}, {1100.0f, -100.0f, 1000.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f});
    p = PickWorldPointFromScreen(0.5f, 0.5f);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_NEAR(p.x, 1000.0f, 0.01f);
}

TEST_F(MapProjectionTest, ASpriteIsPlacedThroughTheViewportAndShown)
{
    FlashPlayer* movie = movie_.player;
    const float w = movie->Resource()->StageWidth(), h = movie->Resource()->StageHeight();
    movie->ShowSprite("/target", false);
    const float at[2] = {0.5f, 0.25f};
    const float viewport[4] = {0.1f, 0.0f, 0.8f, 1.0f};
    const float alpha = 0.5f;
    PlaceSpriteOnMovie(movie, "/target", at, &alpha, nullptr, viewport);
    FlashSpriteRef sprite;
    ASSERT_TRUE(movie->GetSprite("/target", sprite));
    EXPECT_NEAR(sprite.GetProperty(0), w * (0.8f * 0.5f + 0.1f), 0.06f);
    EXPECT_NEAR(sprite.GetProperty(1), h * 0.25f, 0.06f);
    EXPECT_NEAR(sprite.GetProperty(6), 50.0f, 0.5f);
    EXPECT_TRUE(movie->Resource()->root.FindSprite("target")->GetFlagProperty(kFlashPropVisible));
    // A missing sprite is left alone.
    PlaceSpriteOnMovie(movie, "/nothing", at, nullptr, nullptr, nullptr);
}

} // namespace
