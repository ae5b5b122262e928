// The navigation-path display: its trail of six passed points, and a ribbon of two vertices
// for every path point and trail entry, idle outside training races and during replays.
#include "game/mission/mng_nav_path_display.h"

#include "ai/ai_vehicle.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"

#include "support/overlay_draw_recorder.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool gNavTraining = true;
int32_t gNavReplay = 0;
float gNavStart = 0.0f;

struct NavPathHooksScope {
    NavPathHooksScope()
    {
        NavPathDisplayTestSeam& h = GetNavPathDisplayTestSeam();
        h.training = [] { return gNavTraining; };
        h.replayState = [] { return gNavReplay; };
        h.path = [](Vec4* out, int32_t capacity) {
            const int32_t n = capacity < 5 ? capacity : 5;
            for (int32_t i = 0; i < n; ++i)
                out[i] = Vec4{gNavStart + float(i) * 5.0f, 0.0f, 0.0f, 1.0f};
            return n;
        };
    }
    ~NavPathHooksScope() { GetNavPathDisplayTestSeam() = NavPathDisplayTestSeam{}; }
};

const Vec4 kEast{1.0f, 0.0f, 0.0f, 0.0f};

} // namespace

TEST(MngNavPathDisplay, TheTrailKeepsSixEntriesCutsAtANearPointAndReplacesOneItIsBehind)
{
    MngNavPathDisplay d;
    for (int32_t i = 0; i < 10; ++i)
        d.AddTrail(Vec4{float(i) * 3.0f, 0, 0, 1}, kEast);
    EXPECT_EQ(d.trailCount, MngNavPathDisplay::kTrailEntries);
    EXPECT_FLOAT_EQ(d.TrailAt(0).position.x, 12.0f);
    EXPECT_FLOAT_EQ(d.TrailAt(5).position.x, 27.0f);
    // Within one unit of the third entry: cut before it, the point not added.
    d.AddTrail(Vec4{18.5f, 0, 0, 1}, kEast);
    EXPECT_EQ(d.trailCount, 2);
    EXPECT_FLOAT_EQ(d.TrailAt(1).position.x, 15.0f);
    // Behind the first entry: it replaces that entry and the trail ends there.
    d.AddTrail(Vec4{5.0f, 0, 0, 1}, kEast);
    EXPECT_EQ(d.trailCount, 1);
    EXPECT_FLOAT_EQ(d.TrailAt(0).position.x, 5.0f);
    d.Start();
    EXPECT_EQ(d.trailCount, 0);
}

TEST(MngNavPathDisplay, TheRibbonHasTwoVerticesForEveryPathPointAndTrailEntry)
{
    NavPathHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    gNavTraining = false;
    {
        MngNavPathDisplay idle;
        EXPECT_TRUE(idle.Init(nullptr));
        EXPECT_FALSE(idle.ready);
        EXPECT_EQ(lists.Last(), nullptr);
    }
    gNavTraining = true;
    MngNavPathDisplay d;
    ASSERT_TRUE(d.Init(nullptr));
    ASSERT_TRUE(d.ready);
    ASSERT_NE(lists.Last(), nullptr);
    EXPECT_EQ(lists.Last()->name, "MngNavPathDisplay");
    EXPECT_TRUE(lists.Last()->indexed);
    for (int32_t frame = 0; frame < 3; ++frame) {
        gNavStart = float(frame) * 5.0f;
        d.Update(0.016f, 0.0f);
        ASSERT_EQ(lists.Last()->primitives.size(), 1u);
        const testsupport::OverlayPrimitive& p = lists.Last()->primitives[0];
        EXPECT_EQ(p.vertices.size(), size_t(2 * (5 + d.trailCount)));
        EXPECT_EQ(p.vertices[0].colour, MngNavPathDisplay::kColour);
        EXPECT_FLOAT_EQ(p.matrix.row[3].y, 0.4f);
        // Half a metre across the road (east-west path: the side runs along z).
        EXPECT_NEAR(p.vertices[1].z - p.vertices[0].z, 0.5f, 1e-5f);
    }
    EXPECT_EQ(d.trailCount, 3);
    gNavReplay = 5;
    d.Update(0.016f, 0.0f);
    EXPECT_TRUE(lists.Last()->primitives.empty());
    gNavReplay = 0;
    d.Release();
    EXPECT_FALSE(d.ready);
}

// Without a path hook the ribbon follows the local player's car's navigation path while its AI
// vehicle drives it by the opponent navigation, and shows nothing otherwise.
TEST(MngNavPathDisplay, TheRibbonFollowsThePlayersCarsNavigationPath)
{
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    NavPathDisplayTestSeam& h = GetNavPathDisplayTestSeam();
    h.training = [] { return true; };
    h.replayState = [] { return 0; };
    GSScenaric scenaric;
    CarState car;
    AiVehicle vehicle;
    scenaric.localPlayer.carState = &car;
    car.aiVehicle = &vehicle;
    vehicle.navOpponent.navPath.Init(&vehicle);
    for (int32_t i = 0; i < 4; ++i) {
        NavPathPoint p;
        p.position = AiPoint(10.0f + 5.0f * float(i), 1.0f, 20.0f);
        vehicle.navOpponent.navPath.AppendPoint(p, true);
    }
    MngNavPathDisplay d;
    ASSERT_TRUE(d.Init(nullptr));
    struct Case {
        const char* name;
        int32_t navigation;
        size_t vertices;
    } cases[] = {{"traffic navigation", AiVehicle::kNavigationTraffic, 0},
                 {"opponent navigation", AiVehicle::kNavigationOpponent, 2 * (4 + 1)}};
    for (const Case& c : cases) {
        vehicle.navigationType = c.navigation;
        d.Update(0.016f, 0.0f);
        const std::vector<testsupport::OverlayPrimitive>& primitives = lists.Last()->primitives;
        ASSERT_EQ(primitives.size(), c.vertices ? 1u : 0u) << c.name;
        if (!c.vertices)
            continue;
        const testsupport::OverlayPrimitive& p = primitives[0];
        EXPECT_EQ(p.vertices.size(), c.vertices) << c.name;
        // The trail's entry, then the path from its oldest point, 0.25 to each side.
        EXPECT_FLOAT_EQ(p.vertices[2].x, 10.0f);
        EXPECT_FLOAT_EQ(p.vertices[2].z, 19.75f);
        EXPECT_FLOAT_EQ(p.vertices[9].x, 25.0f);
        EXPECT_FLOAT_EQ(p.vertices[9].y, 1.0f);
    }
    vehicle.navOpponent.navPath.Reset(true);
    d.Update(0.016f, 0.0f);
    EXPECT_TRUE(lists.Last()->primitives.empty()) << "fewer than two points";
    d.Release();
    car.aiVehicle = nullptr;
    GetNavPathDisplayTestSeam() = NavPathDisplayTestSeam{};
}
