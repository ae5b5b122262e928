// The HUD minimap: zoom views at the island's edges, the placeholder's size in pixels, zoom
// steps and their blend, the trail across a teleport, the finish marker's arrival prompt, the
// ring of distance ticks and a full draw list.
#include "game/hud_minimap.h"

#include "game/mng_gps.h"
#include "game/mng_hud.h"
#include "hud_test_movies.h"
#include "render/gs_render.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "support/overlay_draw_recorder.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <vector>

namespace {

// The car's place as the hooks below report it: a test moves the car by writing here before
// Update. It starts 100 units from the island's left edge, nearer than half of the closest view,
// so that view is held at the edge.
float gMinimapCarX = 100.0f, gMinimapCarZ = 30000.0f;
// The prompt numbers asked of the GPS, in order. The hooks' scope empties it on entry, so a test
// sees its own prompts.
std::vector<int32_t> gMinimapPrompts;

// Keeps the minimap's and the GPS's hooks in place for one test. Tests declare it first, so it is
// destroyed last and the hooks still answer while the HUD and the movie are torn down. The car's
// position is not part of what it puts back.
struct MinimapHooksScope {
    MinimapHooksScope()
    {
        gMinimapPrompts.clear();
        MinimapTestSeam& h = GetMinimapTestSeam();
        // The hooks capture nothing and read the globals at each call, so a position written
        // between two updates counts from the next one.
        h.carPosition = [](float* x, float* z) {
            *x = gMinimapCarX;
            *z = gMinimapCarZ;
            return true;
        };
        h.modeId = [] { return 1; };
        // The area under the car is resident (without one the frame ends after the island).
        h.currentArea = [](int32_t* column, int32_t* row) {
            *column = int32_t(gMinimapCarX / 6144.0f);
            *row = int32_t(gMinimapCarZ / 6144.0f);
            return true;
        };
        // Nothing is handed on to a renderer: the tests read the lists from the recorder instead.
        h.submit = [](OverlayDrawList*) {};
        GetGpsTestSeam().playPrompt = [](int32_t n) {
            gMinimapPrompts.push_back(n);
            return true;
        };
    }
    ~MinimapHooksScope()
    {
        // Both seams go back to their defaults, not to what they held before, which also drops a
        // hook that a test added itself, such as areaTile.
        GetMinimapTestSeam() = MinimapTestSeam{};
        GetGpsTestSeam() = GpsTestSeam{};
    }
};

} // namespace

TEST(HudMinimap, ZoomViewsStayInsideTheIslandAndMoveTheCursorInstead)
{
    const float w = HudMinimap::kWorldWidth, h = HudMinimap::kWorldHeight;
    // The closest view is 800 units wide. Centred on x = 100 it would run from -300 to 500, so it
    // slides to 0..800 and the cursor moves to 100 / 800 = 0.125 across. In z the car is far from
    // both edges, and the cursor stays at 0.5.
    MinimapZoomView v = HudMinimap::GetZoomView(3, w, h, 100.0f, 30000.0f);
    EXPECT_FLOAT_EQ(v.xmin, 0.0f);
    EXPECT_FLOAT_EQ(v.xmax, 800.0f);
    EXPECT_FLOAT_EQ(v.cu, 0.125f);
    EXPECT_FLOAT_EQ(v.cv, 0.5f);
    EXPECT_FLOAT_EQ(v.u1, 800.0f / w);
    // Level 2 spans 3072 units. Held at the right edge, the view's centre is 1536 units from it
    // and the car 100, so the cursor goes 1436 / 3072 past the middle, to about 0.97.
    v = HudMinimap::GetZoomView(2, w, h, w - 100.0f, h - 300.0f);
    EXPECT_FLOAT_EQ(v.xmax, w);
    EXPECT_FLOAT_EQ(v.cu, 0.5f + (1536.0f - 100.0f) / 3072.0f);
    EXPECT_FLOAT_EQ(v.zmin, h - 3072.0f);
    // Level 0 shows the whole island and cannot slide, so the cursor's place is the car's own
    // fraction of the world.
    v = HudMinimap::GetZoomView(0, w, h, w / 4, h / 2);
    EXPECT_FLOAT_EQ(v.cu, 0.25f);
    EXPECT_FLOAT_EQ(v.cv, 0.5f);
    EXPECT_FLOAT_EQ(v.xmax, w);
    v = HudMinimap::GetZoomView(1, 0.0f, h, 10.0f, 10.0f); // no world size: nothing
    EXPECT_FLOAT_EQ(v.xmax, 0.0f);
}

// The cursor is placed in pixels across the placeholder, so the placeholder is measured in
// pixels: the fixture's lure spans 3/20 of the 640 x 480 pixel stage in both directions.
TEST(HudMinimap, TheLureIsMeasuredInPixelsSoTheCursorCanCrossTheWholeMap)
{
    hudtest::Movie movie(testsupport::FlashHudMinimapMovie());
    ASSERT_NE(movie.player, nullptr);
    HudMinimap map;
    map.Bind(movie.player, "/hud/minimap");
    // The map scene draws into the part of its target that the lure shows, a texel more.
    RenderManagerAccess table;
    // MeasureLure writes the map scene's viewport through the table's row. The start value of 0.25
    // is there to be overwritten.
    SceneViewport view;
    view.width = view.height = 0.25f;
    table.rows[HudMinimap::kMapScene].viewport = &view;
    // The table and the viewport are locals, so the globals that point to them must be put back
    // before the test ends. That happens ahead of the checks, since a failed ASSERT leaves the
    // function at once.
    RenderManagerAccess* savedTable = gpRenderManagerAccess;
    GSRender* savedRender = gpRender;
    const uint32_t savedSize[2] = {gRender.width, gRender.height};
    gpRenderManagerAccess = &table;
    gpRender = &gRender;
    // A render size far from the stage's 640 x 480: the lure must still measure 3/20 of the stage,
    // 96 x 72, and not 3/20 of this.
    gRender.width = 64;
    gRender.height = 48;
    map.MeasureLure();
    gRender.width = savedSize[0];
    gRender.height = savedSize[1];
    gpRender = savedRender;
    gpRenderManagerAccess = savedTable;
    EXPECT_NEAR(map.lurePixels[0], 96.0f, 0.5f);
    EXPECT_NEAR(map.lurePixels[1], 72.0f, 0.5f);
    ASSERT_GT(map.targetFraction[0], 0.0f);
    // The texel is 1/256 of the target, and the sum is capped at 1 so the viewport cannot grow
    // past the target.
    EXPECT_FLOAT_EQ(view.width, std::min(1.0f, map.targetFraction[0] + 1.0f / 256.0f));
    EXPECT_FLOAT_EQ(view.height, std::min(1.0f, map.targetFraction[1] + 1.0f / 256.0f));
}

TEST(HudMinimap, FourZoomStepsComeBackAndEachBlendsOverHalfASecond)
{
    MinimapHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngHud hud;
    HudMinimap& map = hud.minimap;
    map.Init();
    map.Bind(movie.player, "/hud/minimap");
    EXPECT_EQ(map.zoomLevel, 3);
    std::vector<int32_t> levels;
    for (int32_t i = 0; i < 4; ++i) {
        // A step goes up one level and wraps from 3 to 0, so the first one leads from the closest
        // view to the whole island.
        map.CycleZoom();
        levels.push_back(map.zoomLevel);
        EXPECT_FLOAT_EQ(map.zoomTransition, 0.0f);
        // A blend lasts half a second, so 0.125 s is a quarter of it.
        map.Update(0.125f);
        EXPECT_FLOAT_EQ(map.zoomTransition, 0.25f);
        map.Update(0.125f);
        // Halfway: the view is the mean of the two levels' views.
        const MinimapZoomView a = HudMinimap::GetZoomView(map.previousZoomLevel, HudMinimap::kWorldWidth,
                                                          HudMinimap::kWorldHeight, gMinimapCarX, gMinimapCarZ);
        const MinimapZoomView b = HudMinimap::GetZoomView(map.zoomLevel, HudMinimap::kWorldWidth,
                                                          HudMinimap::kWorldHeight, gMinimapCarX, gMinimapCarZ);
        // In the last step, from level 2 to 3 with the car at x = 100, the right edges are 3072
        // and 800, and halfway it stands at 1936.
        EXPECT_NEAR(map.viewMax[0], (a.xmax + b.xmax) * 0.5f, 0.01f);
        map.Update(0.25f);
        EXPECT_FLOAT_EQ(map.zoomTransition, 1.0f);
        EXPECT_NEAR(map.viewMax[0], b.xmax, 0.01f);
    }
    EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 2, 3}));
    map.Release();
}

TEST(HudMinimap, ATeleportDrawsItsTrailSegmentTransparent)
{
    MinimapHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngHud hud;
    HudMinimap& map = hud.minimap;
    map.Init();
    map.Bind(movie.player, "/hud/minimap");
    ASSERT_TRUE(map.IsInitialised());
    // Distance is taken from the last point kept: 1010 is dropped, then 1020 is 20 units from 1000
    // and stays. The points are 1000, 1020, 1040, 6000 and 6020, and the jump is the third
    // segment.
    for (float x : {1000.0f, 1010.0f, 1020.0f, 1040.0f, 6000.0f, 6020.0f}) {
        gMinimapCarX = x;
        map.Update(0.02f);
    }
    // 1010 is closer than 16 units to 1000: five points, four segments.
    EXPECT_EQ(map.trailCount, 5);
    const testsupport::OverlayDrawRecorder& list = *lists.Last();
    const testsupport::OverlayPrimitive* trail = nullptr;
    for (const auto& p : list.primitives)
        if (p.type == OverlayDrawList::kLines)
            trail = &p;
    ASSERT_NE(trail, nullptr);
    // Each segment has two vertices of its own, so four segments give eight, and the loop below
    // reads one colour per segment.
    ASSERT_EQ(trail->vertices.size(), 8u);
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < trail->vertices.size(); i += 2)
        colours.push_back(trail->vertices[i].colour);
    // The top byte is alpha. The jump keeps its vertices and its red but has alpha 0, so it stays
    // in the list unseen.
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFFFF0000u, 0xFFFF0000u, 0x00FF0000u, 0xFFFF0000u}));
    // The trail keeps its last 300 points.
    for (int32_t i = 0; i < 400; ++i) {
        // Steps of 20 units exceed the 16 unit minimum, so the spacing rule drops none of these
        // 400 points and the limit alone sets the count.
        gMinimapCarX = 6100.0f + float(i) * 20.0f;
        map.AddTrailPoint(gMinimapCarX, gMinimapCarZ);
    }
    EXPECT_EQ(map.trailCount, HudMinimap::kTrailPoints);
    // The position outlives the test and the hooks' scope does not reset it, so it is put back by
    // hand.
    gMinimapCarX = 100.0f;
    map.Release();
}

// The roads, the trail and the cars draw without a material after the area tiles drew with
// theirs: a list's primitive takes the material set when it begins.
TEST(HudMinimap, TheLinesAfterTheTilesDrawWithoutTheTilesMaterial)
{
    MinimapHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    // The area's tile and the minimap's own tile materials (which Init makes only with the
    // world and render services up), built in memory.
    alignas(16) static uint8_t blocks[5][1024];
    // Static, because the hook below captures nothing and can still name it. The fifth block is
    // the area's tile, the other four are the map's own materials.
    static Material* tile = Render2DM::BuildInMemory(blocks[4], 0x1234, 1, 0, 0, 1);
    GetMinimapTestSeam().areaTile = [](int32_t, int32_t) { return tile; };
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngHud hud;
    HudMinimap& map = hud.minimap;
    map.Init();
    map.Bind(movie.player, "/hud/minimap");
    ASSERT_TRUE(map.IsInitialised());
    for (int i = 0; i < 4; ++i)
        map.mapMaterialRecords[i] = Render2DM::BuildInMemory(blocks[i], 0x230588678A67836Dull, 1, 0, 0, 1);
    // The points lie 40 units apart, so each is kept and the trail has segments to draw.
    for (float x : {1000.0f, 1040.0f, 1080.0f}) {
        gMinimapCarX = x;
        map.Update(0.02f);
    }
    const testsupport::OverlayDrawRecorder& list = *lists.Last();
    int tiles = 0, trails = 0;
    for (const auto& p : list.primitives) {
        // Counts the strips drawn with one of the map's own materials. Without at least one, a
        // line with no material would prove nothing about what the tiles leave set.
        if (p.type == OverlayDrawList::kTriangleStrip && p.material)
            tiles += std::find(std::begin(map.mapMaterialRecords), std::end(map.mapMaterialRecords), p.material) !=
                     std::end(map.mapMaterialRecords);
        if (p.type == OverlayDrawList::kLines) {
            ++trails;
            EXPECT_EQ(p.material, nullptr);
        }
    }
    EXPECT_GT(tiles, 0);
    EXPECT_EQ(trails, 1);
    gMinimapCarX = 100.0f;
    // These materials live in the static blocks, so the map must let go of them before Release.
    std::fill(std::begin(map.mapMaterialRecords), std::end(map.mapMaterialRecords), nullptr);
    map.Release();
}

TEST(HudMinimap, AFinishMarkerReachedInFreeRidePlaysTheArrivalOnce)
{
    MinimapHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngHud hud;
    HudMinimap& map = hud.minimap;
    map.Init();
    // Links the map to the HUD's GPS, whose prompt hook records the arrival.
    map.SetGps(&hud.gps);
    map.Bind(movie.player, "/hud/minimap");
    // At 60 units the marker is not yet reached; at 30, set further down, it is.
    const float far[4] = {gMinimapCarX + 60.0f, 0.0f, gMinimapCarZ, 0.0f};
    hud.objectives[0].name = "finish";
    std::copy(far, far + 4, hud.objectives[0].position);
    hud.objectives[1].name = "start";
    map.Update(0.02f);
    EXPECT_TRUE(gMinimapPrompts.empty());
    hud.objectives[0].position[0] = gMinimapCarX + 30.0f;
    // The "start" marker is put right on the car, so its name is what keeps it from arriving, not
    // its distance.
    hud.objectives[1].position[0] = gMinimapCarX;
    hud.objectives[1].position[2] = gMinimapCarZ;
    map.Update(0.02f);
    // The second update finds the marker still in reach, but its name was emptied by the first, so
    // the prompt is not repeated.
    map.Update(0.02f);
    EXPECT_EQ(gMinimapPrompts, std::vector<int32_t>{MngGPS::kPromptArrival});
    ASSERT_NE(hud.objectives[0].name, nullptr);
    EXPECT_STREQ(hud.objectives[0].name, "");
    EXPECT_STREQ(hud.objectives[1].name, "start"); // only "finish" markers arrive
    map.Release();
}

TEST(HudMinimap, OneFarObjectiveLightsTenTicksASideAroundTheRingsEnds)
{
    HudMinimap map;
    // Ticks on a circle of radius 100 around (128, 128), tick 0 at the top.
    for (int32_t i = 0; i < HudMinimap::kDistanceTicks; ++i) {
        // The angle runs clockwise from the top, as y grows downwards. With 62 ticks a step is
        // about 0.101 radians.
        const float a = float(i) * 6.2831853f / HudMinimap::kDistanceTicks;
        map.distanceTicks[i].x = 128.0f + 100.0f * std::sin(a);
        map.distanceTicks[i].y = 128.0f - 100.0f * std::cos(a);
    }
    // The nearest tick itself stays dark, so lit counts its neighbours on both sides. In the
    // second case the point lies about 0.076 radians left of the top, three quarters of a step,
    // which makes tick 61 the nearest.
    struct Case {
        float x, y;
        int32_t nearest;
        size_t lit;
    } cases[] = {
        {128.0f, -500.0f, 0, 20},                                     // far above: ten each side of tick 0
        {128.0f - 400.0f * std::sin(0.1f), -400.0f, 61, 20},          // just left of the top: around 61
        {128.0f, 28.0f - 15.0f, 0, 4},                                // 15 pixels off: two a side
    };
    for (const Case& c : cases) {
        // The same map serves each case, so a call must also put out the ticks of the one before:
        // the third expects 4 lit after the second's 20.
        const int32_t k = map.LightDistanceTicks(c.x, c.y);
        EXPECT_EQ(k, c.nearest);
        std::set<int32_t> lit;
        for (int32_t i = 0; i < HudMinimap::kDistanceTicks; ++i)
            if (map.distanceTicks[i].shown)
                lit.insert(i);
        EXPECT_EQ(lit.size(), c.lit);
        EXPECT_EQ(lit.count(k), 0u);
        EXPECT_EQ(lit.count((k + 1) % 62), 1u);
        // Adding 61 modulo 62 steps back one tick without going negative: from tick 0 it gives 61.
        EXPECT_EQ(lit.count((k + 61) % 62), 1u);
    }
    // Two objectives are clamped to the map's edge; one outside goes to the ticks.
    float u = 1.4f, v = -0.3f;
    EXPECT_TRUE(HudMinimap::PlaceObjectiveOnMap(2, &u, &v));
    EXPECT_FLOAT_EQ(u, 1.0f);
    EXPECT_FLOAT_EQ(v, 0.0f);
    u = 1.4f;
    v = 0.5f;
    EXPECT_FALSE(HudMinimap::PlaceObjectiveOnMap(1, &u, &v));
    u = 0.4f;
    EXPECT_TRUE(HudMinimap::PlaceObjectiveOnMap(1, &u, &v));
}

TEST(HudMinimap, AFullListDropsTheQuadThatDoesNotFit)
{
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    HudMinimap map;
    map.Init();
    ASSERT_EQ(lists.Last()->name, "HudMapRList");
    EXPECT_EQ(lists.Last()->primitiveLimit, 40u);
    EXPECT_EQ(lists.Last()->vertexLimit, 6144u);
    // The 41 quads need 164 vertices, far below 6144, so it is the limit of 40 primitives that
    // drops the last one.
    for (int32_t i = 0; i < 41; ++i)
        map.DrawQuad(0, 0, 1, 1, float(i), 0, float(i) + 1, 1);
    ASSERT_EQ(lists.Last()->primitives.size(), 40u);
    const auto& quad = lists.Last()->primitives[0].vertices;
    ASSERT_EQ(quad.size(), 4u);
    // (x0, y1), (x1, y1), (x0, y0), (x1, y0) with their texture corners.
    EXPECT_FLOAT_EQ(quad[0].y, 1.0f);
    EXPECT_FLOAT_EQ(quad[0].v, 1.0f);
    EXPECT_FLOAT_EQ(quad[3].x, 1.0f);
    EXPECT_FLOAT_EQ(quad[3].v, 0.0f);
    map.Release();
}

TEST(HudMinimap, FreeRideIconsShowTheFilteredMarkersInsideTheView)
{
    MinimapHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    testsupport::ShaderTableFixture shaders;
    // Static, so that the hook can return its address without a capture. The test knows the icons
    // by that address.
    static Material atlas{};
    GetLogoSourceTestSeam().findAtlas = [](const char*, int32_t* w, int32_t* h) {
        *w = *h = 256;
        return &atlas;
    };
    const SpotFilter savedFilter = gSpotFilter;
    gSpotFilter.menu = SpotFilter::kMenuServices;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngLogoDisplay logos;
    MngHud hud;
    HudMinimap& map = hud.minimap;
    map.Init();
    map.Bind(movie.player, "/hud/minimap");
    // The two lists run in parallel, a marker and its filter block sharing an index, so they are
    // emptied and filled together.
    map.markers.clear();
    map.markerFilters.clear();
    // A service inside the closest view, one beyond it, and one the filter refuses.
    const float at[3][2] = {{gMinimapCarX + 50.0f, gMinimapCarZ}, {gMinimapCarX + 5000.0f, gMinimapCarZ},
                            {gMinimapCarX, gMinimapCarZ + 20.0f}};
    for (int32_t i = 0; i < 3; ++i) {
        MapMarker m;
        m.position[0] = at[i][0];
        m.position[2] = at[i][1];
        SpotFilterBlock block;
        // The third marker lies 20 units from the car, well inside the view, so its category alone
        // keeps it out.
        block.categories = i == 2 ? SpotFilterBlock::kCategoryChallenge : SpotFilterBlock::kCategoryService;
        block.serviceBits = 1;
        map.markers.push_back(m);
        map.markerFilters.push_back(block);
    }
    map.Update(0.02f);
    ASSERT_EQ(map.visibleMarkers.size(), 1u);
    // The visible list points into markers, so adding to markers afterwards could leave those
    // pointers dangling.
    EXPECT_EQ(map.visibleMarkers[0], &map.markers[0]);
    const testsupport::OverlayPrimitive* icons = nullptr;
    for (const auto& p : lists.Last()->primitives)
        if (p.material == &atlas)
            icons = &p;
    ASSERT_NE(icons, nullptr);
    ASSERT_EQ(icons->vertices.size(), 4u);
    EXPECT_EQ(icons->vertices[0].colour, 0xBFFFFFFFu);
    // The icon's size follows the view's width: 800 * 0.00125 is 1, so half an icon is 22.5 and a
    // whole one 45.
    const float half = 800.0f * 0.00125f * 22.5f;
    // Vertices 0 and 2 lie on opposite sides here, unlike in DrawQuad's order, where they share
    // x0.
    EXPECT_FLOAT_EQ(icons->vertices[2].x - icons->vertices[0].x, 2.0f * half);
    map.Release();
    gSpotFilter = savedFilter;
    GetLogoSourceTestSeam() = LogoSourceTestSeam{};
}
