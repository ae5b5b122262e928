// The route tracer: the race distance over the segment lengths, the distance text, the
// segments a long course is routed over, and the ribbon drawn only where the map shows it.
#include "game/mng_trac_road.h"

#include "game/map/mng_map_viewer.h"

#include "ai/road_network_fixture.h"
#include "game/scenaric/game_mode_description.h"
#include "render/camera/camera_gps.h"
#include "support/camera_service_scope.h"
#include "support/overlay_draw_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int32_t gTracZoom = 3;
bool gTracInstant = true;

// The map tracer showing an instant challenge on the world map at the test's zoom.
struct TracRoadHooksScope {
    TracRoadHooksScope()
    {
        TracRoadTestSeam& h = GetTracRoadTestSeam();
        h.mapZoom = [] { return gTracZoom; };
        h.modeId = [] { return 3; };
        h.pickWorldPoint = [](float u, float v) { return Vec4{u * 1000.0f, 0.0f, v * 1000.0f, 1.0f}; };
        h.floatingOrigin = [](Vec4*) { return false; };
        h.submit = [](DrawList*) {};
        h.databaseText = [](uint64_t id) { return id == MngTracRoad::kKilometreText ? "KM" : "MI"; };
    }
    ~TracRoadHooksScope() { GetTracRoadTestSeam() = TracRoadTestSeam{}; }
};

void ShowInstantChallenge(MngTracRoadMap& tracer)
{
    tracer.source.challengesShown = [] { return true; };
    tracer.source.instantChallenge = [] { return gTracInstant; };
}

} // namespace

TEST(MngTracRoad, RaceDistanceCountsTheApproachAndTheLapsOfTheRoutedSegments)
{
    TracRoadHooksScope hooks;
    gTracZoom = 3;
    MngTracRoadMap tracer;
    ShowInstantChallenge(tracer);
    GameModeDescription d;
    for (int32_t i = 0; i < MngTracRoad::kSegments; ++i)
        tracer.segmentLength[i] = float(i + 1) * 10.0f;
    struct Case {
        const char* name;
        bool lap;
        int32_t checkpoints, lapStart, laps, opponents;
        float expected;
    } cases[] = {
        {"lap race, lap start 2, 3 laps", true, 5, 2, 3, 0, 10 + 3 * (20 + 30 + 40 + 50)},
        {"one checkpoint", false, 1, 1, 1, 0, 0},
        {"point to point", false, 3, 1, 1, 0, 10 + 20},
        {"nblp 0 counts the opponents", true, 3, 1, 0, 4, 4 * (10 + 20 + 30)},
        // 150 checkpoints: only segments 0 to 100 exist; no lap segment beyond them.
        {"long point to point", false, 150, 1, 1, 0, 10.0f * 101 * 102 / 2},
        {"long lap race", true, 150, 1, 2, 0, 2 * 10.0f * 101 * 102 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d.loop35.value = c.lap ? 1 : 0;
        d.lcpi.value = c.lapStart;
        d.nblp.value = c.laps;
        d.NbIA.value = c.opponents;
        tracer.SetCheckpointCount(c.checkpoints);
        EXPECT_FLOAT_EQ(ComputeRouteDistance(&d, &tracer), c.expected);
    }
}

TEST(MngTracRoad, DistanceTextIsKilometresOrMilesWithTheDatabaseUnit)
{
    TracRoadHooksScope hooks;
    char text[32];
    GetTracRoadTestSeam().unitSetting = [] { return 0; };
    FormatDistance(12.34f, text, sizeof text);
    EXPECT_STREQ(text, "12.3 KM");
    GetTracRoadTestSeam().unitSetting = [] { return 1; };
    FormatDistance(12.34f, text, sizeof text);
    EXPECT_STREQ(text, "7.7 MI");
}

class TracRoadRouteTest : public RoadNetworkTest {
protected:
    TracRoadRouteTest() { Bind(testsupport::GridNetwork(3, 3)); }
    // Checkpoint i on road 1 or 2 (along x), alternating.
    void PlaceCheckpoints(MngTracRoadMap& tracer, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i) {
            TracRoadCheckpoint& c = tracer.checkpoints[i % MngTracRoadMap::kMaxCheckpoints];
            c.position = AiRoadPos{Road(i % 2 ? 2 : 1), 0, 0, 1, 0.5f};
            c.snappedT = 0.5f;
        }
        tracer.SetCheckpointCount(n);
    }
};

TEST_F(TracRoadRouteTest, ALongCourseRoutesOnlyTheSegmentsItHoldsAndTheMapDrawsThem)
{
    TracRoadHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    gTracZoom = 3;
    MngTracRoadMap tracer;
    ShowInstantChallenge(tracer);
    ASSERT_TRUE(tracer.Init(nullptr));
    ASSERT_EQ(tracer.GetDrawList(), lists.Last());
    EXPECT_EQ(lists.Last()->name, "MngTracRoad");
    // More checkpoints than segments: the first 101 legs are routed, nothing beyond.
    PlaceCheckpoints(tracer, 128);
    tracer.ComputeSegmentPaths(1);
    for (int32_t i = 0; i < MngTracRoad::kSegments; ++i)
        ASSERT_EQ(tracer.segments[i].status, AiRouteRequest::kStatusFound) << i;
    EXPECT_GT(tracer.segmentLength[100], 0.0f);
    EXPECT_EQ(tracer.FindSegmentOfPosition(AiRoadPos{Road(12), 0, 0, 1, 0.5f}), -1);

    // A short course: its ribbon is red, raised and within the strip budget.
    PlaceCheckpoints(tracer, 2);
    tracer.checkpoints[1].position = AiRoadPos{Road(12), 0, 1, 1, 0.5f};
    tracer.ComputeSegmentPaths(1);
    ASSERT_EQ(tracer.segments[0].status, AiRouteRequest::kStatusFound);
    EXPECT_EQ(tracer.FindSegmentOfPosition(AiRoadPos{Road(2), 0, 0, 1, 0.5f}), 0);
    tracer.Update(0.016f, 0.0f);
    EXPECT_EQ(tracer.style, 2);
    const testsupport::OverlayDrawRecorder& list = *lists.Last();
    ASSERT_FALSE(list.primitives.empty());
    for (const testsupport::OverlayPrimitive& p : list.primitives) {
        EXPECT_EQ(p.type, OverlayDrawList::kTriangleStrip);
        ASSERT_FALSE(p.vertices.empty());
        EXPECT_EQ(p.vertices[0].colour, 0xFFFF3232u);
        EXPECT_GE(p.vertices[0].y, tracer.ribbonHeight); // raised above the road
        EXPECT_EQ(p.vertices.size() % 2, 0u);
    }
    EXPECT_LE(tracer.stripCount, MngTracRoad::kMaxStrips);

    // The world map at zoom 1 traces nothing.
    gTracZoom = 1;
    tracer.Update(0.016f, 0.0f);
    EXPECT_TRUE(lists.Last()->primitives.empty());
    EXPECT_FALSE(tracer.IsActive());

    // In the lobby the route is the selected challenge's while the lobby's map viewer lives
    // closed, whatever the spot filter shows.
    GetTracRoadTestSeam().modeId = [] { return int32_t(MngTracRoadMap::kLobbyMode); };
    tracer.source = MngTracRoadMap::Source{};
    EXPECT_FALSE(tracer.IsActive()); // no viewer
    {
        MngMapViewer viewer;
        EXPECT_TRUE(tracer.IsActive());
        viewer.state = MngMapViewer::kOpen;
        EXPECT_FALSE(tracer.IsActive());
    }
    EXPECT_FALSE(tracer.IsActive());
    tracer.Release();
}

// Without hooks the tracer follows the camera service: the GPS camera's zoom picks the style,
// the active camera's distance to its target the ribbon's size.
TEST(MngTracRoad, TheStyleAndTheRibbonFollowTheCamerasWithoutHooks)
{
    TracRoadHooksScope hooks;
    GetTracRoadTestSeam().mapZoom = nullptr;
    GetTracRoadTestSeam().cameraDistance = nullptr;
    testsupport::OverlayRecorderScope lists;
    MngTracRoadMap tracer;
    ShowInstantChallenge(tracer);
    ASSERT_TRUE(tracer.Init(nullptr));
    tracer.Update(0.016f, 0.0f);
    EXPECT_EQ(tracer.style, 3); // no camera service: zoom 4
    EXPECT_FLOAT_EQ(tracer.ribbonWidth, 15.0f);

    testsupport::CameraServiceScope camera;
    ASSERT_TRUE(camera->Init(nullptr));
    auto* gps = dynamic_cast<CameraGPS*>(camera->FindCamera(GSCamera::kGpsCameraId, nullptr));
    ASSERT_NE(gps, nullptr);
    camera->SetActiveCamera(gps);
    ASSERT_EQ(camera->GetActiveCamera(), gps);
    const struct {
        int32_t zoom;
        int32_t style;
        float distance, width;
    } cases[] = {{2, 1, 665.0f, 15.0f}, {3, 2, 665.0f + 14335.0f, 150.0f}, {5, 3, 665.0f + 14335.0f * 0.5f, 82.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        gps->zoomLevel = c.zoom;
        gps->position = Vec4{0, c.distance, 0, 1};
        gps->target = Vec4{0, 0, 0, 1};
        tracer.Update(0.016f, 0.0f);
        EXPECT_EQ(tracer.style, c.style);
        EXPECT_NEAR(tracer.ribbonWidth, c.width, 1e-3f);
    }
    tracer.Release();
}
