// The map mode on its own: its filters, the GPS target, zoom level 1's hidden cursor and
// refused zoom-out, "plse", the cursor held in its rectangle, the centre moves, the ways back
// to free ride, the camera hop and the bookmark's heading.
#include "ai/road_network_fixture.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/gs_flash.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_flash_localize.h"
#include "game/map/gm_map.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "game/overlay_draw_list.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/scenaric_tutorial.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/gs_brand_car.h"
#include "player_data/career_hooks.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_road_discovery.h"
#include "render/heightmap_tile_detail.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "world/gs_aircraft.h"
#include "world/gs_boat.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"
#include "support/audible_client.h"
#include "support/camera_input_scope.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"
#include "support/log_capture.h"
#include "support/overlay_draw_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

Camera* gModeTestCamera = nullptr;
Camera* ModeTestCamera() { return gModeTestCamera; }
float ModeTestRay(const Vec4&, const Vec4&, float) { return kMapNoRayHit; }

class MapModeTest : public testing::Test {
protected:
    MapModeTest()
    {
        gps_.SetZoomLevel(3, 3);
        gps_.EndZoom();
        gps_.SetCenter(Vec4{30000.0f, 0.0f, 30000.0f, 1.0f});
        gModeTestCamera = &gps_;
        gMapProjectionTestSeam.currentCamera = &ModeTestCamera;
        gMapProjectionTestSeam.castRay = &ModeTestRay;
        mode_.SetMapCamera(&gps_);
        mode_.SetMapMovie(movie_.player);
        mode_.GetViewer().camera = &gps_;
        mode_.GetViewer().centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
    }
    ~MapModeTest() override
    {
        gMapProjectionTestSeam = MapProjectionTestSeam{};
        gMapFilter = gMapSavedFilter = 1;
        gMapDebug = MapDebugSettings{};
    }
    bool Send(const char (&code)[5]) { return mode_.OnFlashMessage(FlashCode(code), movie_.player); }
    bool Visible(const char* path)
    {
        FlashSprite* sprite = movie_.player->Resource()->root.FindSprite(path);
        return sprite && sprite->GetFlagProperty(kFlashPropVisible);
    }

    testsupport::FlashTestPlayer movie_{testsupport::FlashMapMovie(), "MAP.vmf"};
    CameraGPS gps_;
    GMMap mode_;
};

TEST_F(MapModeTest, FiltersAndTheFreeCursor)
{
    EXPECT_TRUE(Send("map3"));
    EXPECT_EQ(gMapFilter, 4);
    // The spot manager's filter is the map's: it lists and selects that category.
    EXPECT_EQ(gSpotFilter.menu, SpotFilter::kMenu3);
    EXPECT_TRUE(Send("frmo"));
    EXPECT_EQ(gMapFilter, kMapFilterFreeCursor);
    EXPECT_EQ(gMapSavedFilter, 4);
    EXPECT_EQ(gSpotFilter.menu, SpotFilter::kFreeCursor);
    EXPECT_EQ(gSpotFilter.savedMenu, SpotFilter::kMenu3);
    // A second free-cursor request keeps the saved category.
    EXPECT_TRUE(Send("frmo"));
    EXPECT_EQ(gMapSavedFilter, 4);
    EXPECT_TRUE(Send("spmo"));
    EXPECT_EQ(gMapFilter, 4);
    EXPECT_TRUE(Send("frmo"));
    EXPECT_TRUE(Send("map1"));
    EXPECT_EQ(gMapFilter, 1);
    EXPECT_FALSE(Send("xxxx"));
}

// The target is the scenario service's, kept beyond the map: set at the selected entry with
// its spot record, else at the road point picked under the cursor.
TEST_F(MapModeTest, TheTargetIsToggledAndForcedAtThePickedPoint)
{
    GSScenaric scenaric;
    const GSScenaric::GpsTarget& target = scenaric.gpsTarget;
    // No road within reach: "targ" sets nothing, "tgfo" sets the target all the same.
    EXPECT_TRUE(Send("targ"));
    EXPECT_STREQ(target.label, "");
    EXPECT_TRUE(Send("tgfo"));
    EXPECT_STREQ(target.label, "finish");
    EXPECT_EQ(target.spot, nullptr);
    EXPECT_FLOAT_EQ(target.position.w, 1.0f);
    EXPECT_TRUE(Send("targ"));
    EXPECT_STREQ(target.label, "");
    // With free teleport every point is reachable: "targ" sets it, then clears it.
    gMapDebug.freeTeleport = true;
    EXPECT_TRUE(Send("targ"));
    EXPECT_STREQ(target.label, "finish");
    EXPECT_TRUE(Send("targ"));
    EXPECT_STREQ(target.label, "");
    // A selected entry gives its own position and spot record.
    MngSpots& spots = mode_.GetSpots();
    spots.items.resize(1);
    static const uint8_t kSpotRecord[SpotData::kSize] = {};
    spots.items[0].spot = kSpotRecord;
    spots.items[0].position = Vec4{31000.0f, 5.0f, 30500.0f, 0.0f};
    spots.current = &spots.items[0];
    EXPECT_TRUE(Send("targ"));
    EXPECT_STREQ(target.label, "finish");
    EXPECT_EQ(target.spot, kSpotRecord);
    EXPECT_FLOAT_EQ(target.position.x, 31000.0f);
    EXPECT_FLOAT_EQ(target.position.z, 30500.0f);
    EXPECT_FLOAT_EQ(target.position.w, 1.0f);
    EXPECT_TRUE(Send("targ"));
    EXPECT_FALSE(target.IsSet());
    EXPECT_EQ(target.spot, nullptr) << "a cleared target keeps no spot";
    spots.current = nullptr;
}

// After the login the map opens at the scenario service's remembered position, or at the
// built-in one while none is remembered (a length below 1).
TEST(MapRememberedPosition, TheScenarioServicesPositionElseTheBuiltInOne)
{
    GSScenaric scenaric;
    Vec4 out;
    GMMap::GetRememberedPlayerPosition(&out);
    EXPECT_FLOAT_EQ(out.x, 48783.555f);
    EXPECT_FLOAT_EQ(out.z, 52610.99f);
    scenaric.rememberedPlayerPosition = Vec4{0.5f, 0.0f, 0.5f, 0.0f};
    GMMap::GetRememberedPlayerPosition(&out);
    EXPECT_FLOAT_EQ(out.x, 48783.555f) << "shorter than 1";
    scenaric.rememberedPlayerPosition = Vec4{1200.0f, 40.0f, 3400.0f, 1.0f};
    GMMap::GetRememberedPlayerPosition(&out);
    EXPECT_FLOAT_EQ(out.x, 1200.0f);
    EXPECT_FLOAT_EQ(out.y, 40.0f);
    EXPECT_FLOAT_EQ(out.z, 3400.0f);
}

TEST_F(MapModeTest, AtLevelOneTheCursorHidesZoomOutIsRefusedAndNoRoadIsPicked)
{
    gps_.SetZoomLevel(1, 1);
    gMapDebug.freeTeleport = true;
    AiFrame frame;
    EXPECT_EQ(mode_.PickRoadUnderCursor(&frame), 0);
    EXPECT_TRUE(Send("zoou"));
    EXPECT_EQ(gps_.zoomLevel, 1);
    movie_.player->ShowSprite("/curseur", true);
    mode_.UpdateMapCursor();
    EXPECT_FALSE(Visible("curseur"));
    // At level 3 the free teleport picks.
    gps_.SetZoomLevel(3, 3);
    EXPECT_EQ(mode_.PickRoadUnderCursor(&frame), 2);
}

TEST_F(MapModeTest, PlseReportsTheOpenEndEveryTime)
{
    testsupport::StderrLog log;
    EXPECT_TRUE(Send("plse"));
    EXPECT_TRUE(Send("plse"));
    const std::string text = log.Stop();
    const std::string line = "game/map/gm_map.cpp";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;
}

namespace {

// How often the map mode's source reports an open end in a log.
size_t MapOpenEndReports(const std::string& text)
{
    const std::string line = "game/map/gm_map.cpp:";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        count += text.substr(at, text.find('\n', at) - at).find("Assertion failure") != std::string::npos;
    return count;
}

FlashPlayer* gTargetTestMovie = nullptr;
FlashPlayer* TargetTestMovie() { return gTargetTestMovie; }
// A small projection, so that a point near the view's centre lies on the stage.
const Matrix44* TargetTestProjection()
{
    static const Matrix44 shrink = [] {
        Matrix44 m;
        m.row[0].x = m.row[1].y = 0.01f;
        return m;
    }();
    return &shrink;
}

} // namespace

// The target marker shows a labelled target and one named by its second label alone (an open
// end reported once); without either it hides.
TEST_F(MapModeTest, TheTargetMarkerShowsATargetOfEitherLabelAndReportsTheSecondLabelOnce)
{
    gTargetTestMovie = movie_.player;
    gMapProjectionTestSeam.mapMovie = &TargetTestMovie;
    gMapProjectionTestSeam.projection = &TargetTestProjection;
    // The map camera looks straight down on the target.
    gps_.SetPosition(Vec4{30000.0f, 1000.0f, 30003.0f, 1.0f});
    gps_.SetTarget(Vec4{30000.0f, 0.0f, 30003.0f, 1.0f});
    gps_.up = Vec4{0.0f, 0.0f, -1.0f, 0.0f};
    gps_.CameraGame::Update(0.0f, false, false);
    GSScenaric scenaric;
    GSScenaric::GpsTarget& target = scenaric.gpsTarget;
    target.position = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
    struct Case {
        const char* label;
        const char* second;
        bool shown;
        size_t reports;
    };
    const Case cases[] = {
        {"", "", false, 0}, {"finish", "", true, 0}, {"", "shop", true, 1}, {"", "shop", true, 0}, {"", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + "/" + c.second);
        std::snprintf(target.label, sizeof target.label, "%s", c.label);
        std::snprintf(target.secondLabel, sizeof target.secondLabel, "%s", c.second);
        testsupport::StderrLog log;
        mode_.UpdateTargetMarker();
        const std::string text = log.Stop();
        EXPECT_EQ(Visible("/target"), c.shown);
        EXPECT_EQ(MapOpenEndReports(text), c.reports) << text;
    }
}

// The update's reserved step is reported once, and only with the camera, the movie and the
// localisation manager all there.
TEST_F(MapModeTest, TheUpdatesOpenEndNeedsTheLocalisationManager)
{
    MngFlashLocalize* const before = gpMngFlashLocalize;
    gpMngFlashLocalize = nullptr;
    testsupport::StderrLog quiet;
    mode_.Update(1.0f / 60.0f, 0.0f);
    EXPECT_EQ(MapOpenEndReports(quiet.Stop()), 0u);
    MngFlashLocalize localize;
    gpMngFlashLocalize = &localize;
    testsupport::StderrLog log;
    mode_.Update(1.0f / 60.0f, 0.0f);
    mode_.Update(1.0f / 60.0f, 0.0f);
    const std::string text = log.Stop();
    EXPECT_EQ(MapOpenEndReports(text), 1u) << text;
    EXPECT_NE(text.find("(only reported once)"), std::string::npos) << text;
    gpMngFlashLocalize = before;
}

TEST_F(MapModeTest, TheCursorStaysInItsRectangleAndAsksToScrollOnlyTowardTheEdgeItHolds)
{
    Send("frmo");
    mode_.mapRectangle[0] = 0.1f;
    mode_.mapRectangle[1] = 0.1f;
    mode_.mapRectangle[2] = 0.8f;
    mode_.mapRectangle[3] = 0.8f;
    mode_.cursor[0] = 0.05f;
    mode_.cursor[1] = 0.5f;
    // No player configuration in the test: the cursor does not move, and no edge is asked for
    // beyond the held action (none).
    mode_.UpdateMapCursor();
    EXPECT_FLOAT_EQ(mode_.GetViewer().scroll.edgeAxes[1], 0.0f);
    EXPECT_GE(mode_.cursor[0], 0.05f);
}

TEST_F(MapModeTest, CentreMovesOfTenUnitsOrAtLevelsOneAndTwoAreImmediate)
{
    MngMapViewer& viewer = mode_.GetViewer();
    mode_.MoveMapCentre(Vec4{30010.0f, 0.0f, 30000.0f, 1.0f});
    EXPECT_FALSE(viewer.scroll.IsMoving());
    EXPECT_FLOAT_EQ(viewer.centre.x, 30010.0f);
    mode_.MoveMapCentre(Vec4{31000.0f, 0.0f, 30000.0f, 1.0f});
    EXPECT_TRUE(viewer.scroll.IsMoving());
    EXPECT_FLOAT_EQ(viewer.scroll.moveDuration, GMMap::kMoveSeconds);
    viewer.scroll.moveElapsed = -1.0f;
    gps_.SetZoomLevel(2, 2);
    mode_.MoveMapCentre(Vec4{35000.0f, 0.0f, 30000.0f, 1.0f});
    EXPECT_FALSE(viewer.scroll.IsMoving());
    EXPECT_FLOAT_EQ(viewer.centre.x, 35000.0f);
}

TEST_F(MapModeTest, GospWithNothingSelectedAndGofrGoBackToFreeRideWithTheHopWaitingForTheMove)
{
    EXPECT_TRUE(Send("gosp"));
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveFreeRide);
    // The world start (none here: the origin) is far away: the move takes 2.5 s.
    EXPECT_TRUE(mode_.GetViewer().scroll.IsMoving());
    EXPECT_EQ(mode_.GetViewer().scroll.scrollingOn, 0);
    mode_.RunLeaveAction();
    EXPECT_FALSE(mode_.IsExitRequested());
    // Half-way the camera is raised by the whole hop.
    CameraGPS::LevelView view;
    mode_.GetViewer().scroll.moveElapsed = 1.25f;
    GMMap::MapCameraHop(&mode_, &view);
    EXPECT_NEAR(view.position.y, 5000.0f, 0.01f);
    EXPECT_NEAR(GMMap::HopHeight(0.25f), 5000.0f * std::sin(3.14159265f * 0.25f), 0.01f);
    EXPECT_NEAR(GMMap::HopHeight(2.0f), 0.0f, 0.01f);
    mode_.GetViewer().scroll.moveElapsed = -1.0f;
    mode_.RunLeaveAction();
    EXPECT_TRUE(mode_.IsExitRequested());
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveNone);
}

TEST_F(MapModeTest, StartAndStopSwitchTheBoatsMapViewTheImpostorsAndTheDistrictNames)
{
    GSBoat boats;
    GSAircraft aircraft;
    std::vector<uint32_t> evaluated;
    GetCareerHooks().evaluateAchievements = [&](uint32_t mask) { evaluated.push_back(mask); };
    mode_.Start();
    GetCareerHooks().evaluateAchievements = nullptr;
    EXPECT_EQ(evaluated, std::vector<uint32_t>{7u}) << "the achievements are evaluated once, with mask 7";
    EXPECT_TRUE(boats.IsMapView());
    EXPECT_TRUE(aircraft.IsMapView());
    EXPECT_EQ(mode_.GetImpostor().topViewOnly, 1);
    EXPECT_EQ(mode_.GetImpostor().allImpostors, 1);
    EXPECT_FALSE(mode_.GetSectorNames().IsEnabled()) << "no district names over the map";
    mode_.Stop();
    EXPECT_FALSE(boats.IsMapView());
    EXPECT_FALSE(aircraft.IsMapView());
    EXPECT_EQ(mode_.GetImpostor().topViewOnly, 0);
    EXPECT_EQ(mode_.GetImpostor().allImpostors, 0);
}

bool MiniMapHookRegistered()
{
    for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
        if (std::string(gFlashRenderHooks.At(i).name) == "map_hg" && gFlashRenderHooks.At(i).callback == &GMMap::MiniMapHook)
            return true;
    return false;
}

// While the map runs no spot scenery streams and hole tiles stay unfilled; the mini-map's hook
// lives from the movie's arrival to the stop.
TEST_F(MapModeTest, WhileTheMapRunsSpotBanksDoNotStreamAndTheMiniMapHookIsRegistered)
{
    StreamingManager streaming;
    StreamingManager* const before = gpStreamingManager;
    gpStreamingManager = &streaming;
    streaming.Spots().SetStreamingWanted(true);
    SetFillHeightmapHoles(true);
    mode_.BindMapMovie(movie_.player);
    EXPECT_TRUE(MiniMapHookRegistered());
    mode_.BindMapMovie(movie_.player);
    uint32_t hooks = 0;
    for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
        hooks += gFlashRenderHooks.At(i).callback == &GMMap::MiniMapHook;
    EXPECT_EQ(hooks, 1u) << "a second arrival of the movie registers no second hook";
    mode_.Start();
    EXPECT_FALSE(streaming.Spots().IsStreamingWanted());
    EXPECT_EQ(streaming.Spots().flags[0], 0);
    EXPECT_FALSE(GetFillHeightmapHoles());
    SetFillHeightmapHoles(true);
    mode_.Stop();
    EXPECT_TRUE(streaming.Spots().IsStreamingWanted());
    EXPECT_EQ(streaming.Spots().flags[0], 1);
    EXPECT_FALSE(GetFillHeightmapHoles());
    EXPECT_FALSE(MiniMapHookRegistered());
    gpStreamingManager = before;
}

// The mini-map's box marks the island's area under the map camera's centre, clamped into the
// 11 x 9 grid between the two corner sprites.
TEST_F(MapModeTest, TheMiniMapBoxMarksTheAreaUnderTheCentre)
{
    struct Case {
        float x, z;
        int32_t column, row;
    };
    const Case cases[] = {
        {100.0f, 100.0f, 0, 0},         {6144.0f * 3.5f, 6144.0f * 7.2f, 3, 7},
        {-500.0f, 1e6f, 0, 8},          {1e6f, -1.0f, 10, 0},
        {std::nanf(""), 6144.0f * 2.0f, 0, 2},
    };
    movie_.player->SetSpriteProperty("/mini_map/map_hg", 0, 0.0f);
    movie_.player->SetSpriteProperty("/mini_map/map_hg", 1, 0.0f);
    movie_.player->SetSpriteProperty("/mini_map/map_bd", 0, 110.0f);
    movie_.player->SetSpriteProperty("/mini_map/map_bd", 1, 90.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.z));
        int32_t column = -1, row = -1;
        GMMap::MiniMapCell(Vec4{c.x, 0.0f, c.z, 1.0f}, &column, &row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
        if (std::isnan(c.x))
            continue;
        gps_.SetCenter(Vec4{c.x, 0.0f, c.z, 1.0f});
        mode_.PlaceMiniMapCase();
        FlashSpriteRef box;
        ASSERT_TRUE(movie_.player->GetSprite("/mini_map/mm_case", box));
        EXPECT_NEAR(box.GetProperty(0), 10.0f * float(c.column), 1e-3f);
        EXPECT_NEAR(box.GetProperty(1), 10.0f * float(c.row), 1e-3f);
    }
}

// Driving off, teleporting and going back set the scenario's placed-by-map switch; entering a
// spot leaves it to the spot.
TEST_F(MapModeTest, LeavingByTheRoadTeleportOrBackSetsThePlacedByMapSwitch)
{
    GSScenaric scenaric;
    MngSpots& spots = mode_.GetSpots();
    spots.items.resize(1);
    static const uint8_t kSpotRecord[SpotData::kSize] = {};
    spots.items[0].spot = kSpotRecord;
    spots.items[0].position = Vec4{31000.0f, 0.0f, 30000.0f, 1.0f};
    struct Case {
        uint32_t code;
        bool selected;
        uint8_t placed;
    };
    for (const Case& c : {Case{FlashCode("gofr"), false, 1}, Case{FlashCode("gotp"), false, 1},
                          Case{FlashCode("gosp"), false, 1}, Case{FlashCode("gosp"), true, 1},
                          Case{FlashCode("goin"), true, 0}}) {
        SCOPED_TRACE(std::to_string(c.code) + (c.selected ? " selected" : ""));
        spots.current = c.selected ? &spots.items[0] : nullptr;
        scenaric.streamStartSet = 0;
        EXPECT_TRUE(mode_.OnFlashMessage(c.code, movie_.player));
        EXPECT_EQ(scenaric.streamStartSet, c.placed);
    }
    spots.current = nullptr;
}

// The mouse: in spot mode, moved over the open map it frees the cursor (unless a button drags
// the map); in free cursor mode it places the cursor; outside the map's rectangle, or resting,
// it changes nothing.
TEST_F(MapModeTest, TheMouseFreesAndPlacesTheCursorInsideTheMapRectangle)
{
    testsupport::CameraInputScope input; // the cursor moves only with a player configuration
    struct Case {
        bool freeBefore;
        GMMap::MouseState mouse;
        bool freeAfter;
        float cursor[2];
    };
    const Case cases[] = {
        {false, {true, false, {0.3f, 0.4f}}, true, {0.3f, 0.4f}},
        {false, {true, true, {0.3f, 0.4f}}, false, {0.5f, 0.5f}},
        {false, {true, false, {0.05f, 0.4f}}, false, {0.5f, 0.5f}},
        {false, {false, false, {0.3f, 0.4f}}, false, {0.5f, 0.5f}},
        {true, {true, false, {0.7f, 0.2f}}, true, {0.7f, 0.2f}},
        {true, {false, false, {0.7f, 0.2f}}, true, {0.5f, 0.5f}},
        {true, {true, false, {0.95f, 0.2f}}, true, {0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mouse.position[0]) + (c.freeBefore ? " free" : " spot") +
                     (c.mouse.moved ? " moved" : "") + (c.mouse.buttonHeld ? " held" : ""));
        if (c.freeBefore)
            Send("frmo");
        else
            Send("spmo");
        mode_.mapRectangle[0] = mode_.mapRectangle[1] = 0.1f;
        mode_.mapRectangle[2] = mode_.mapRectangle[3] = 0.8f;
        mode_.cursor[0] = mode_.cursor[1] = 0.5f;
        mode_.UpdateMapCursor(1.0f / 60.0f, c.mouse);
        EXPECT_EQ(gMapFilter == kMapFilterFreeCursor, c.freeAfter);
        EXPECT_NEAR(mode_.cursor[0], c.cursor[0], 1e-6f);
        EXPECT_NEAR(mode_.cursor[1], c.cursor[1], 1e-6f);
    }
}

TEST_F(MapModeTest, ArrivingAtLevelOneSilencesOnlyTheRadio)
{
    GSAudio audio;
    testsupport::AddAudibleClient(audio, "ClientMusic", "Output");
    testsupport::AddAudibleClient(audio, "ClientRadio", "Output");
    testsupport::AddAudibleClient(audio, "ClientEngine", "Output");
    audio.SetClientMuteMask(0x7u);
    // Zooming out from 3 to 2 leaves the radio on; from 2 to 1 it goes quiet.
    EXPECT_TRUE(Send("zoou"));
    EXPECT_EQ(audio.GetMixState(), 0x7u);
    gps_.SetZoomLevel(2, 2);
    gps_.EndZoom();
    EXPECT_TRUE(Send("zoou"));
    EXPECT_EQ(gps_.GetToLevel(), 1);
    EXPECT_EQ(audio.GetMixState(), 0x7u & ~audio.GetClientMask("ClientRadio"));
    EXPECT_EQ(audio.GetMixState(), 0x5u);
    EXPECT_EQ(mode_.GetViewer().scroll.scrollingOn, 0);
}

TEST_F(MapModeTest, HeldCursorActionsStopAtTheRectangleAndScrollOnlyTowardTheEdgeHeld)
{
    testsupport::CameraInputScope input;
    Send("frmo");
    struct Case {
        const char* action;
        float start[2];
        int frames;
        float end[2];
        float edges[2];
    };
    const Case cases[] = {
        {"MAP_CURSOR_LEFT", {0.12f, 0.5f}, 30, {0.1f, 0.5f}, {-1.0f, 0.0f}},
        {"MAP_CURSOR_RIGHT", {0.88f, 0.5f}, 30, {0.9f, 0.5f}, {1.0f, 0.0f}},
        {"MAP_CURSOR_UP", {0.5f, 0.12f}, 30, {0.5f, 0.1f}, {0.0f, -1.0f}},
        {"MAP_CURSOR_DOWN", {0.5f, 0.88f}, 30, {0.5f, 0.9f}, {0.0f, 1.0f}},
        // At the left edge but moving up: no sideways scroll.
        {"MAP_CURSOR_UP", {0.1f, 0.5f}, 1, {0.1f, 0.5f - 0.5f / 60.0f}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.start[0]) + "," + std::to_string(c.start[1]));
        mode_.mapRectangle[0] = mode_.mapRectangle[1] = 0.1f;
        mode_.mapRectangle[2] = mode_.mapRectangle[3] = 0.8f;
        mode_.cursor[0] = c.start[0];
        mode_.cursor[1] = c.start[1];
        input.SetAction(c.action, 1.0f);
        input.StepActions();
        for (int i = 0; i < c.frames; ++i)
            mode_.UpdateMapCursor(1.0f / 60.0f);
        input.SetAction(c.action, 0.0f);
        input.StepActions();
        EXPECT_NEAR(mode_.cursor[0], c.end[0], 1e-5f);
        EXPECT_NEAR(mode_.cursor[1], c.end[1], 1e-5f);
        EXPECT_FLOAT_EQ(mode_.GetViewer().scroll.edgeAxes[0], c.edges[0]);
        EXPECT_FLOAT_EQ(mode_.GetViewer().scroll.edgeAxes[1], c.edges[1]);
    }
}

// A small projection so that the road points near the view's centre lie on the screen.
const Matrix44* ModeTestProjection()
{
    static const Matrix44 shrink = [] {
        Matrix44 m;
        m.row[0].x = m.row[1].y = 0.01f;
        return m;
    }();
    return &shrink;
}

TEST_F(MapModeTest, AnUndiscoveredRoadShowsTheGhostButNeitherTheTargetMarkNorTheTeleport)
{
    // Declared first: the service unbinds before the images go.
    BoundRoadImages images(testsupport::WriteRoadNetwork(testsupport::GridNetwork(3, 2)));
    GSAI ai;
    ai.Install();
    ASSERT_TRUE(ai.BindRoadMap(images.roadMap.data(), images.roadMapSize, images.details.data(), images.detailsSize));
    gMapProjectionTestSeam.projection = &ModeTestProjection;
    // The map camera looks straight down on road 1, which runs along z = 100.
    gps_.SetPosition(Vec4{150.0f, 1000.0f, 103.0f, 1.0f});
    gps_.SetTarget(Vec4{150.0f, 0.0f, 103.0f, 1.0f});
    gps_.up = Vec4{0.0f, 0.0f, -1.0f, 0.0f};
    gps_.CameraGame::Update(0.0f, false, false);
    testsupport::CameraInputScope input; // the cursor moves only with a player configuration
    Send("frmo");
    movie_.player->ShowSprite("/curseur_ghost", false);
    SavedRoadDiscovery nothingSeen;
    struct Case {
        const SavedRoadDiscovery* record;
        int32_t result;
        const char* mark;
        int32_t teleport;
    };
    for (const Case c : {Case{&nothingSeen, 1, "off", 0}, Case{nullptr, 2, "on", 1}}) {
        SCOPED_TRACE(c.result);
        SavedRoadDiscovery::SetCurrent(c.record);
        AiFrame frame;
        EXPECT_EQ(mode_.PickRoadUnderCursor(&frame), c.result);
        EXPECT_NEAR(frame.row[3].x, 150.0f, 0.5f);
        mode_.UpdateMapCursor(1.0f / 60.0f);
        EXPECT_TRUE(mode_.IsGhostShown());
        EXPECT_TRUE(Visible("curseur_ghost"));
        movie_.player->Advance(0, false, false);
        EXPECT_TRUE(movie_.player->IsOnLabel("/curseur/cible", c.mark));
        EXPECT_TRUE(Send("tpok"));
        EXPECT_EQ(movie_.player->GetVariableInt("/:IsTeleportOK"), c.teleport);
        EXPECT_EQ(movie_.player->GetVariableInt("/:IsTargetOK"), 1) << "a road in view may be the target";
    }
    SavedRoadDiscovery::SetCurrent(nullptr);
}

TEST_F(MapModeTest, TheSelectedEntryChoosesTheWayOutAndOneThatVanishesFallsBackToFreeRide)
{
    MngSpots spots;
    spots.items.resize(1);
    SpotMapItem& entry = spots.items[0];
    entry.position = Vec4{31000.0f, 0.0f, 30000.0f, 1.0f};
    spots.bookmarkCount = 1;
    spots.bookmarks[0].position[0] = 32000.0f;
    spots.bookmarks[0].position[2] = 30000.0f;
    static const uint8_t kSpotRecord[SpotData::kSize] = {};
    struct Case {
        uint32_t message;
        bool selected;
        int32_t bookmark;
        const uint8_t* spot;
        int32_t action;
        float towardX; // where the map moves to (the world start, not checked, for free ride)
    };
    const Case cases[] = {
        {FlashCode("gosp"), false, -1, nullptr, GMMap::kLeaveFreeRide, -1.0f},
        {FlashCode("gosp"), true, 0, nullptr, GMMap::kLeaveBookmark, 32000.0f},
        {FlashCode("gosp"), true, -1, nullptr, GMMap::kLeaveSpotRoad, 31000.0f},
        {FlashCode("goin"), false, -1, nullptr, GMMap::kLeaveFreeRide, -1.0f},
        {FlashCode("goin"), true, -1, kSpotRecord, GMMap::kLeaveEnterSpot, 31000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        entry.bookmarkIndex = c.bookmark;
        entry.spot = c.spot;
        spots.current = c.selected ? &entry : nullptr;
        mode_.GetViewer().centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
        mode_.GetViewer().scroll.moveElapsed = -1.0f;
        EXPECT_TRUE(mode_.OnFlashMessage(c.message, movie_.player));
        EXPECT_EQ(mode_.GetLeaveAction(), c.action);
        if (c.towardX >= 0.0f) {
            EXPECT_NEAR(mode_.GetViewer().moveTarget.x, c.towardX, 0.5f);
        }
    }
    // The entry goes away while the map moves to it: the way out is back to free ride.
    entry.bookmarkIndex = 0;
    spots.current = &entry;
    EXPECT_TRUE(Send("gosp"));
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveBookmark);
    spots.current = nullptr;
    mode_.GetViewer().scroll.moveElapsed = -1.0f;
    mode_.RunLeaveAction();
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveFreeRide);
    EXPECT_FALSE(mode_.IsExitRequested());
    // A bookmark still selected is reached once the move has ended.
    spots.current = &entry;
    EXPECT_TRUE(Send("gosp"));
    mode_.GetViewer().scroll.moveElapsed = -1.0f;
    mode_.RunLeaveAction();
    EXPECT_TRUE(mode_.IsExitRequested());
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveNone);
}

// The map sorts its items again while its view moves: a chosen spot is still chosen when
// another item of the list now holds it, and the map leaves through that spot.
TEST_F(MapModeTest, AChosenSpotSortedToAnotherPlaceOfTheListIsStillEntered)
{
    MngSpots spots;
    spots.items.resize(2);
    static const uint8_t kSpotRecord[SpotData::kSize] = {};
    spots.items[0].position = Vec4{31000.0f, 0.0f, 30000.0f, 1.0f};
    spots.items[0].spot = kSpotRecord;
    spots.items[1].position = Vec4{33000.0f, 0.0f, 30000.0f, 1.0f};
    spots.current = &spots.items[0];
    mode_.GetViewer().centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
    EXPECT_TRUE(Send("goin"));
    ASSERT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveEnterSpot);
    std::swap(spots.items[0], spots.items[1]);
    spots.current = &spots.items[1];
    mode_.GetViewer().scroll.moveElapsed = -1.0f;
    mode_.RunLeaveAction();
    EXPECT_EQ(mode_.GetLeaveAction(), GMMap::kLeaveNone) << "the chosen spot counted as gone";
    EXPECT_TRUE(mode_.IsExitRequested());
}

// The debug switch "Unlock demo roads again" marks every road of the career discovered and
// clears itself.
TEST_F(MapModeTest, UnlockingTheDemoRoadsMarksEveryRoadOfTheCareer)
{
    GSPlayerData player;
    ASSERT_TRUE(player.Init(nullptr));
    IPlayerData* career = player.Get();
    ASSERT_NE(career, nullptr);
    SavedRoadDiscovery& roads = career->GetRoadDiscovery();
    roads.Reset();
    ASSERT_EQ(roads.Word(0), 0u);
    gMapDebug.unlockDemoRoads = true;
    mode_.Update(1.0f / 60.0f, 0.0f);
    EXPECT_FALSE(gMapDebug.unlockDemoRoads);
    EXPECT_NE(roads.Word(0), 0u);
}

// "Display Zones" draws the demo's four zones each update as screen-space strips: the areas 9 to
// 11 by 7 to 9 in red, the same shrunk by the debug offsets and two fixed rectangles in blue.
TEST_F(MapModeTest, DisplayZonesDrawsTheFourDemoZonesThroughTheMapCamera)
{
    testsupport::OverlayRecorderScope recorder;
    ASSERT_TRUE(mode_.Init(nullptr));
    const auto* zones = dynamic_cast<const testsupport::OverlayDrawRecorder*>(mode_.GetDemoZones());
    ASSERT_NE(zones, nullptr);
    mode_.Update(1.0f / 60.0f, 0.0f);
    EXPECT_TRUE(zones->primitives.empty()) << "off until switched on";
    gMapDebug.displayZones = true;
    gMapDebug.minOffsetX = 500.0f;
    for (int frame = 0; frame < 2; ++frame)
        mode_.Update(1.0f / 60.0f, 0.0f);
    ASSERT_EQ(zones->primitives.size(), 4u) << "drawn anew each update";
    const uint32_t colours[4] = {GMMap::kZoneRed, GMMap::kZoneBlue, GMMap::kZoneBlue, GMMap::kZoneBlue};
    for (size_t i = 0; i < 4; ++i) {
        const testsupport::OverlayPrimitive& strip = zones->primitives[i];
        EXPECT_EQ(strip.type, OverlayDrawList::kTriangleStrip);
        ASSERT_EQ(strip.vertices.size(), 4u);
        EXPECT_EQ(strip.vertices[0].colour, colours[i]) << i;
    }
    // The shrunk zone's first corner, projected through the map camera.
    float u = 0.0f, v = 0.0f;
    ProjectWorldToScreen(Vec4{9.0f * 6144.0f + 500.0f, 0.0f, 7.0f * 6144.0f + 1000.0f, 1.0f}, &gps_, &u, &v);
    EXPECT_NEAR(zones->primitives[1].vertices[0].x, u, 1e-5f);
    EXPECT_NEAR(zones->primitives[1].vertices[0].y, v, 1e-5f);
    mode_.Release();
    EXPECT_EQ(mode_.GetDemoZones(), nullptr);
}

// No brand car is parked while the map lives; its route trace sits among its managers with
// the spot manager behind it.
TEST(MapManagers, TheMapSuspendsTheBrandCarsAndTracesRoutesForItsSpots)
{
    GSBrandCar brands;
    GSCamera camera;
    GSAI ai;
    camera.stateFlags = 0x01;
    {
        GMMap map;
        EXPECT_TRUE(brands.IsSuspended());
        EXPECT_EQ(camera.stateFlags, 0x81) << "the overhead-view bit joins the others";
        EXPECT_EQ(ai.pool.paused, 1);
        const auto& managers = map.GetManagers();
        const auto trace = std::find_if(managers.begin(), managers.end(),
                                        [](Manager* m) { return dynamic_cast<MngTracRoadMap*>(m) != nullptr; });
        ASSERT_NE(trace, managers.end());
        EXPECT_EQ(static_cast<MngTracRoadMap*>(*trace)->spots, &map.GetSpots());
    }
    EXPECT_FALSE(brands.IsSuspended());
    EXPECT_EQ(camera.stateFlags, 0x01);
    EXPECT_EQ(ai.pool.paused, 0);
}

TEST(MapBookmark, TheHeadingIsNormalisedAndOneWithNoHorizontalLengthFacesForward)
{
    Matrix44 m = GMMap::BookmarkTransform(Vec4{1, 2, 3, 1}, Vec4{0.0f, 5.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(m.row[2].z, 1.0f);
    EXPECT_FLOAT_EQ(m.row[0].x, 1.0f);
    EXPECT_FLOAT_EQ(m.row[3].y, 2.0f);
    for (int r = 0; r < 3; ++r)
        for (float c : {m.row[r].x, m.row[r].y, m.row[r].z})
            EXPECT_TRUE(std::isfinite(c));
    m = GMMap::BookmarkTransform(Vec4{0, 0, 0, 1}, Vec4{3.0f, 0.0f, 4.0f, 0.0f});
    EXPECT_FLOAT_EQ(m.row[2].x, 0.6f);
    EXPECT_FLOAT_EQ(m.row[2].z, 0.8f);
    EXPECT_FLOAT_EQ(m.row[0].x, 0.8f);
    EXPECT_FLOAT_EQ(m.row[0].z, -0.6f);
}

} // namespace

// The map owns the spot manager among its managers; through the mode's host it sees the map
// camera, and the movie's filter messages reach it.
TEST_F(MapModeTest, TheSpotManagerIsAManagerOfTheMapAndTakesItsFilterMessages)
{
    MngSpots& spots = mode_.GetSpots();
    const auto& managers = mode_.GetManagers();
    EXPECT_NE(std::find(managers.begin(), managers.end(), static_cast<Manager*>(&spots)), managers.end());
    EXPECT_EQ(gpMngSpots, &spots);
    ASSERT_NE(spots.host, nullptr);
    EXPECT_TRUE(spots.host->HasOwner());
    EXPECT_EQ(spots.host->ZoomLevel(), 3);
    EXPECT_FALSE(spots.host->InFreeCursor());
    EXPECT_TRUE(Send("frmo"));
    EXPECT_TRUE(spots.host->InFreeCursor());
    spots.host->LeaveFreeCursor();
    EXPECT_FALSE(spots.host->InFreeCursor());

    const SpotFilter saved = gSpotFilter;
    spots.BindMovie(movie_.player);
    movie_.player->SetVariableString("/:WhatFilter", "chall_rest");
    const uint32_t before = gSpotFilter.challengeSelection;
    EXPECT_TRUE(Send("nefi"));
    const uint32_t next = MngSpots::StepChallengeGroups(before, true);
    EXPECT_EQ(gSpotFilter.challengeSelection, next);
    EXPECT_TRUE(Send("prfi"));
    EXPECT_EQ(gSpotFilter.challengeSelection, MngSpots::StepChallengeGroups(next, false));
    gSpotFilter = saved;
}

// When the tutorial's map step asked for the map, the map opens at level 4; leaving the map
// clears the request.
TEST_F(MapModeTest, TheTutorialsMapStepOpensTheMapAtLevelFourOnce)
{
    GSScenaric scenaric;
    scenaric.tutorial.mapFlag = true;
    mode_.Start();
    EXPECT_EQ(gps_.zoomLevel, 4);
    mode_.Stop();
    EXPECT_FALSE(scenaric.tutorial.mapFlag);
    gps_.SetZoomLevel(3, 3);
    gps_.EndZoom();
    mode_.Start();
    EXPECT_EQ(gps_.zoomLevel, 3);
    mode_.Stop();
}
