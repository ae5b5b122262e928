// The map viewer: the edge latch, the scroll by level, the drag glide, animated moves, the
// clamps between levels 4 and 5, the open sequence's restriction mask, and the stream position
// it hands the car-state service.
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/map/map_filter.h"
#include "game/map/map_projection.h"
#include "game/map/mng_map_viewer.h"
#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/gs_car_state.h"
#include "krv_instance.h"
#include "game_mode_table.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "world/environment_settings.h"
#include "world/mng_electrical_network.h"
#include "world/mng_sun_flare.h"
#include "world/mng_tall_grass.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The projection seam is given plain functions, which cannot capture a fixture, so the movie and
// the camera of the running test are reached through file globals.
FlashPlayer* gViewerTestMovie = nullptr;
FlashPlayer* ViewerTestMovieHook() { return gViewerTestMovie; }
// Null means the projection has no camera, which is enough for tests that don't drag. The drag
// test points it at a camera on its own stack, so the fixture's constructor clears it before the
// next test.
Camera* gViewerTestCamera = nullptr;
Camera* ViewerTestCamera() { return gViewerTestCamera; }

// Gives each test a map movie and a viewer that is already open, with the projection seam led to
// that movie. The seam, the filters and the restriction mask are process globals, so the
// destructor puts them back for whatever test runs next.
class MapViewerTest : public testing::Test {
protected:
    MapViewerTest()
    {
        gViewerTestMovie = movie_.player;
        gMapProjectionTestSeam.mapMovie = &ViewerTestMovieHook;
        gMapProjectionTestSeam.currentCamera = &ViewerTestCamera;
        gViewerTestCamera = nullptr;
        // Far from the clamp edges the tests meet (x -616 or 384, z 54912), so scrolls of a few
        // hundred units show their full length.
        viewer_.centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
    }
    ~MapViewerTest() override
    {
        // This body runs before the members are destroyed, so the seam has let go of the movie by
        // the time the movie goes away.
        gMapProjectionTestSeam = MapProjectionTestSeam{};
        gMapFilter = gMapSavedFilter = 1;
        gMapRestrictionMask = 0xFFFFFFFFu;
    }
    // A step at a settled level: no level change is running, the previous level equals the current
    // one, and the blend weight of 1 leaves the level's own rectangle as the clamp.
    void Step(const MapScrollInput& input, int32_t level, float dt = 0.1f) { viewer_.ScrollStep(dt, input, level, false, level, 1.0f); }

    testsupport::FlashTestPlayer movie_{testsupport::FlashMapMovie(), "MAP.vmf"};
    // Starts in the open state directly, so scrolling can be tested without running the open
    // sequence.
    MngMapViewer viewer_{MngMapViewer::kOpen};
};

MapScrollInput MouseAt(float x, float y)
{
    // Positions are fractions of the screen: 0 is the left edge, 0.5 the middle. The buttons and
    // actions keep their defaults, so just the pointer acts.
    MapScrollInput input;
    input.mouse[0] = x;
    input.mouse[1] = y;
    return input;
}

TEST_F(MapViewerTest, AMouseRestingAtAnEdgeScrollsOnlyAfterLeavingAllBandsOnce)
{
    // The pointer already rests at the left edge on the first step. The latch is not armed, so the
    // map must not run off by itself.
    Step(MouseAt(0.0f, 0.5f), 3);
    EXPECT_FLOAT_EQ(viewer_.centre.x, 30000.0f);
    EXPECT_EQ(viewer_.scroll.edgeArmed, 0);
    // The middle lies outside all edge bands. This step arms the latch but moves nothing.
    Step(MouseAt(0.5f, 0.5f), 3);
    EXPECT_EQ(viewer_.scroll.edgeArmed, 1);
    EXPECT_FLOAT_EQ(viewer_.centre.x, 30000.0f);
    // Back at the left edge: the full edge speed, 2000 units a second at level 3's factor 2.
    Step(MouseAt(0.0f, 0.5f), 3);
    // 2 x 2000 x 0.1 s is 400 units, so the centre goes from 30000 to 29600; z stays, as the
    // pointer is in the middle vertically.
    EXPECT_NEAR(viewer_.centre.x, 30000.0f - 2.0f * 2000.0f * 0.1f, 0.5f);
    EXPECT_FLOAT_EQ(viewer_.centre.z, 30000.0f);
    EXPECT_EQ(viewer_.scroll.scrolled, 1);
}

TEST_F(MapViewerTest, LevelOneScrollsNothingAndLevelTwoOnlyTheCursorsEdgeRequest)
{
    // A full deflection to the right. Levels 1 and 2 must ignore it, while the same input scrolls
    // at level 3.
    MapScrollInput right;
    right.right = 1.0f;
    for (int32_t level : {1, 2}) {
        viewer_.centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
        Step(right, level);
        EXPECT_FLOAT_EQ(viewer_.centre.x, 30000.0f) << level;
        // An edge request left by the cursor. The step consumes it at both levels, so it can't act
        // twice, but only level 2 turns it into movement: 150 units in 0.1 s.
        viewer_.scroll.edgeAxes[0] = 0.7f;
        Step(MapScrollInput{}, level);
        EXPECT_FLOAT_EQ(viewer_.scroll.edgeAxes[0], 0.0f);
        EXPECT_NEAR(viewer_.centre.x, 30000.0f + (level == 2 ? 1500.0f * 0.1f : 0.0f), 0.5f) << level;
    }
    // At level 3 the action scrolls, at its full speed.
    viewer_.centre = Vec4{30000.0f, 0.0f, 30000.0f, 1.0f};
    Step(right, 3);
    EXPECT_NEAR(viewer_.centre.x, 30000.0f + 2.0f * 2000.0f * 0.1f, 0.5f);
    // The action has a dead zone. Below 0.3 the speed is zero, and at 0.3 it starts at 500 units a
    // second instead of rising from nothing.
    EXPECT_FLOAT_EQ(viewer_.ActionSpeed(0.29f), 0.0f);
    EXPECT_FLOAT_EQ(viewer_.ActionSpeed(0.3f), 500.0f);
}

TEST_F(MapViewerTest, ADragGlideDecaysAndStopsAlsoForANegativeXAlone)
{
    // A glide moves the centre against its sign, so -5 pushes x up by 5, and each step then keeps
    // nine tenths of the velocity.
    viewer_.scroll.dragVelocity[0] = -5.0f;
    Step(MapScrollInput{}, 3);
    EXPECT_NEAR(viewer_.centre.x, 30005.0f, 1e-3f);
    EXPECT_FLOAT_EQ(viewer_.scroll.dragVelocity[0], -4.5f);
    int steps = 1;
    // The cap ends the loop if the velocity shrinks without reaching an exact zero, so a broken
    // cut-off fails the test instead of hanging it.
    while (viewer_.scroll.dragVelocity[0] != 0.0f && steps < 1000) {
        Step(MapScrollInput{}, 3);
        ++steps;
    }
    EXPECT_LT(steps, 100);
    EXPECT_FLOAT_EQ(viewer_.scroll.dragVelocity[1], 0.0f);
    // The steps 5 + 4.5 + 4.05 + ... add up to 5 / (1 - 0.9) = 50. Cutting the glide at velocity v
    // loses 10 v of that, so the tolerance of 0.1 demands a cut-off near 0.01 or lower.
    EXPECT_NEAR(viewer_.centre.x, 30050.0f, 0.1f);
}

TEST_F(MapViewerTest, ADragKeepsItsGlideOverAFrameOfNoTimeAndAViewAlongTheGroundMovesNothing)
{
    CameraGame camera;
    camera.SetPosition({30000.0f, 1000.0f, 30000.0f, 1.0f});
    camera.SetTarget({30000.0f, 0.0f, 30000.0f, 1.0f});
    // The camera looks straight down, so its up vector has to be horizontal; the usual vertical
    // one would be parallel to the view and give no orientation.
    camera.up = {0.0f, 0.0f, -1.0f, 0.0f};
    camera.SetFieldOfView(1.0f);
    camera.SetAspectRatio(4.0f / 3.0f);
    camera.Update(0.0f, false, false);
    gViewerTestCamera = &camera;
    MapScrollInput press = MouseAt(0.5f, 0.5f);
    // The press frame fixes the ground point under the pointer. Later frames set held alone and
    // are measured against it.
    press.pressed = press.held = true;
    Step(press, 3);
    MapScrollInput drag = MouseAt(0.6f, 0.5f);
    drag.held = true;
    Step(drag, 3);
    const float vx = viewer_.scroll.dragVelocity[0];
    EXPECT_NE(vx, 0.0f);
    EXPECT_NE(viewer_.centre.x, 30000.0f);
    // A frame of zero length must not derive a velocity by dividing by its time, which would leave
    // an infinity or a NaN in the glide and then in the centre.
    Step(drag, 3, 0.0f);
    EXPECT_FLOAT_EQ(viewer_.scroll.dragVelocity[0], vx);
    EXPECT_TRUE(std::isfinite(viewer_.centre.x) && std::isfinite(viewer_.centre.z));
    // Along the ground there is no reference: a drag moves nothing.
    camera.SetTarget({31000.0f, 1000.0f, 30000.0f, 1.0f});
    // With a horizontal view the vertical up vector is valid again.
    camera.up = {0.0f, 1.0f, 0.0f, 0.0f};
    camera.Update(0.0f, false, false);
    const Vec4 before = viewer_.centre;
    // The first half left a glide running, so the centre can stay put only if this press also ends
    // it.
    Step(press, 3);
    Step(MouseAt(0.9f, 0.9f), 3);
    MapScrollInput far = MouseAt(0.9f, 0.9f);
    // Held without a new press, far from the pressed point: a drag that had a reference would move
    // the map here.
    far.held = true;
    Step(far, 3);
    EXPECT_FLOAT_EQ(viewer_.centre.x, before.x);
    EXPECT_FLOAT_EQ(viewer_.centre.z, before.z);
}

TEST_F(MapViewerTest, AnAnimatedMoveEndsExactlyOnItsTargetAndThenSetsTheQuitFlag)
{
    const Vec4 target{31234.5f, 7.0f, 28765.25f, 1.0f};
    // The quit flag is 0 while the move runs and becomes 1 on arrival, so the movie can wait for
    // it.
    viewer_.MoveTo(target, 2.5f);
    EXPECT_EQ(movie_.player->GetVariableInt("/:IsMapQuit"), 0);
    EXPECT_TRUE(viewer_.scroll.IsMoving());
    for (int i = 0; i < 24; ++i)
        Step(MapScrollInput{}, 3, 0.1f);
    EXPECT_TRUE(viewer_.scroll.IsMoving());
    EXPECT_EQ(movie_.player->GetVariableInt("/:IsMapQuit"), 0);
    // 24 steps of 0.1 s make 2.4 s of the 2.5. This one passes the end at 2.53 s, and the
    // overshoot must not carry the centre beyond the target.
    Step(MapScrollInput{}, 3, 0.13f);
    EXPECT_FALSE(viewer_.scroll.IsMoving());
    // Compared exactly, not within a tolerance: the last step has to assign the target instead of
    // adding up a final piece.
    EXPECT_EQ(viewer_.centre.x, target.x);
    EXPECT_EQ(viewer_.centre.z, target.z);
    EXPECT_EQ(movie_.player->GetVariableInt("/:IsMapQuit"), 1);
}

TEST_F(MapViewerTest, LevelFourFromFiveClampsToTheBlendOfTheirRectangles)
{
    // Well outside the rectangle on both axes, so the result is the clamp edge itself.
    viewer_.centre = Vec4{-10000.0f, 0.0f, 100000.0f, 1.0f};
    viewer_.ScrollStep(0.1f, MapScrollInput{}, 4, true, 5, 0.25f);
    // The weight belongs to the level being entered: 0.25 x -616 + 0.75 x 384 = 134, between the
    // left edges of levels 4 and 5.
    EXPECT_NEAR(viewer_.centre.x, 0.25f * -616.0f + 0.75f * 384.0f, 1e-3f);
    EXPECT_NEAR(viewer_.centre.z, 54912.0f, 1e-3f);
    viewer_.centre.x = -10000.0f;
    viewer_.ScrollStep(0.1f, MapScrollInput{}, 4, false, 4, 1.0f);
    EXPECT_FLOAT_EQ(viewer_.centre.x, -616.0f);
    viewer_.centre.x = -10000.0f;
    // The other direction does not blend. Entering level 5 clamps to its own edge, 384, at once,
    // where a half-and-half mix would give -116.
    viewer_.ScrollStep(0.1f, MapScrollInput{}, 5, true, 4, 0.5f);
    EXPECT_FLOAT_EQ(viewer_.centre.x, 384.0f);
    // The factor 0 is why nothing scrolls at level 1; the 2 of level 3 is the one in the 400-unit
    // steps.
    EXPECT_FLOAT_EQ(MngMapViewer::ZoomFactor(1), 0.0f);
    EXPECT_FLOAT_EQ(MngMapViewer::ZoomFactor(3), 2.0f);
    EXPECT_FLOAT_EQ(MngMapViewer::ZoomFactor(5), 0.1f);
    EXPECT_FLOAT_EQ(MngMapViewer::ZoomFactor(7), 1.0f);
}

TEST_F(MapViewerTest, MessagesOpenWithTheGameTypesMaskAndCloseOnlyWhenOpen)
{
    StreamingManager streaming;
    StreamingManager* const before = gpStreamingManager;
    // The viewer reaches the streaming manager through this global, which has to be put back
    // before the local manager dies.
    gpStreamingManager = &streaming;
    // Starts as wanted, so that the false read after opening can come from the viewer alone.
    streaming.Spots().SetStreamingWanted(true);
    MngMapViewer lobby;
    EXPECT_FALSE(lobby.OnFlashMessage(FlashCode("maon"))); // no host movie yet
    lobby.hostMovie = movie_.player;
    // "maof" outside the open state is recognised and changes nothing.
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("maof")));
    EXPECT_EQ(lobby.state, MngMapViewer::kClosed);
    // A value other than the 1 that opening sets, so that RestoreFilters can be seen to bring it
    // back.
    gMapFilter = 4;
    movie_.player->SetVariableString("/:GameType", "host_intra");
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("maon")));
    EXPECT_EQ(lobby.state, MngMapViewer::kOpened);
    EXPECT_EQ(gMapRestrictionMask, MngMapViewer::kMaskIntra);
    EXPECT_EQ(gMapFilter, 1);
    EXPECT_FALSE(streaming.Spots().IsStreamingWanted()) << "no spot scenery streams under the open map";
    // Opening ends in kOpened, while "maof" acts in kOpen, so the test moves the state on by hand.
    lobby.state = MngMapViewer::kOpen;
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("maof")));
    EXPECT_EQ(lobby.state, MngMapViewer::kClosingWaitWorld);
    EXPECT_TRUE(streaming.Spots().IsStreamingWanted());
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("stof")));
    EXPECT_EQ(lobby.scroll.scrollingOn, 0);
    EXPECT_EQ(lobby.interactionOff, 1);
    EXPECT_FALSE(lobby.OnFlashMessage(FlashCode("xxxx")));
    lobby.RestoreFilters();
    EXPECT_EQ(gMapFilter, 4);
    EXPECT_EQ(gMapRestrictionMask, 0xFFFFFFFFu);
    movie_.player->SetVariableString("/:GameType", "host_inter");
    lobby.RunOpenSequence();
    EXPECT_EQ(gMapRestrictionMask, MngMapViewer::kMaskInter);
    lobby.Stop();
    EXPECT_TRUE(streaming.Spots().IsStreamingWanted()) << "stopping the host turns spot streaming back on";
    gpStreamingManager = before;
}

// "chch" takes the selected entry's spot as the entry and the second entry, "cbhm" and "cbhs"
// as the second entry only; without a selection nothing changes.
TEST_F(MapViewerTest, TheSelectedEntryBecomesTheViewersEntries)
{
    MngSpots spots;
    spots.items.resize(2);
    // Two blocks with equal contents but different addresses: the entries are compared by pointer,
    // which tells which spot was taken.
    static const uint8_t kFirst[SpotData::kSize] = {}, kSecond[SpotData::kSize] = {};
    spots.items[0].spot = kFirst;
    spots.items[1].spot = kSecond;
    MngMapViewer lobby;
    lobby.hostMovie = movie_.player;
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("chch")));
    EXPECT_EQ(lobby.entry, nullptr);
    EXPECT_EQ(lobby.secondEntry, nullptr);
    spots.current = &spots.items[0];
    EXPECT_TRUE(lobby.OnFlashMessage(FlashCode("chch")));
    EXPECT_EQ(lobby.entry, kFirst);
    EXPECT_EQ(lobby.secondEntry, kFirst);
    spots.current = &spots.items[1];
    for (const uint32_t code : {FlashCode("cbhm"), FlashCode("cbhs")}) {
        // Cleared before each code, so a value left by the previous message can't pass for a new
        // one. The entry itself must stay on the first spot.
        lobby.secondEntry = nullptr;
        EXPECT_TRUE(lobby.OnFlashMessage(code));
        EXPECT_EQ(lobby.entry, kFirst);
        EXPECT_EQ(lobby.secondEntry, kSecond);
    }
}

// Over the lobby the viewer keeps the spot manager hidden until the map shows, switches the
// world's overlays off while it is open, and on closing gives the camera and the overlays back
// and hands a challenge entry to the lobby (elsewhere nobody takes it).
TEST_F(MapViewerTest, TheLobbysMapHidesTheOverlaysWhileOpenAndGivesTheCameraBackOnClosing)
{
    EngineInstance engine{nullptr, 0};
    engine.RequestGameMode(GM_LOBBY);
    GSCamera cameras;
    CameraGame chase;
    cameras.SetActiveCamera(&chase);
    MngSunFlare flare;
    MngTallGrass grass;
    MngElectricalNetwork lines;
    MngSpots spots;
    uint8_t challenge[SpotData::kSize] = {};
    // The kind decides whether closing hands the entry over, so the otherwise zero block needs it
    // set.
    challenge[28] = SpotData::kChallenge; // the kind byte
    int handOvers = 0;
    // The counter lives outside the loop: the first pass raises it to 1, and the second, without a
    // callback, has to leave it there.
    for (const bool lobbyTakesIt : {true, false}) {
        SCOPED_TRACE(lobbyTakesIt ? "the lobby takes the entry" : "no lobby behind the viewer");
        MngMapViewer viewer;
        viewer.spots = &spots;
        if (lobbyTakesIt)
            viewer.startChallengeEntry = [&] { return ++handOvers > 0; };
        // The w of 0 is deliberate: Bind must turn the position into a point, with w 1.
        const Vec4 at{1200.0f, 5.0f, 3400.0f, 0.0f};
        viewer.Bind(challenge, &at, movie_.player);
        EXPECT_FALSE(spots.cursorShown);
        EXPECT_FALSE(spots.panelEnabled);
        EXPECT_EQ(spots.movie, movie_.player);
        EXPECT_FLOAT_EQ(spots.cursorWorld.z, 3400.0f);
        EXPECT_FLOAT_EQ(spots.cursorWorld.w, 1.0f);
        // Switched on by hand so that the open sequence has something to turn off.
        gEnvironmentSwitches.tallGrass = true;
        viewer.RunOpenSequence();
        EXPECT_EQ(flare.active, 0);
        EXPECT_FALSE(gEnvironmentSwitches.tallGrass);
        EXPECT_EQ(lines.display, 0);
        EXPECT_EQ(viewer.savedCamera, &chase);
        EXPECT_TRUE(spots.panelAllowed);
        EXPECT_EQ(cameras.requestedView, GSCamera::kGpsCameraId);
        // Set as if the map had been shown, to prove that closing clears both.
        spots.cursorShown = spots.panelEnabled = true;
        viewer.RunCloseSequence();
        EXPECT_EQ(viewer.state, MngMapViewer::kClosed);
        EXPECT_EQ(flare.active, 1);
        EXPECT_TRUE(gEnvironmentSwitches.tallGrass);
        EXPECT_EQ(lines.display, 1);
        EXPECT_FALSE(spots.cursorShown);
        EXPECT_FALSE(spots.panelEnabled);
        EXPECT_EQ(cameras.requestedCamera, &chase);
        // Closing asks for the saved camera object, so the view id that opening requested must be
        // withdrawn, or the two requests would compete.
        EXPECT_EQ(cameras.requestedView, -1);
        EXPECT_EQ(viewer.savedCamera, nullptr);
        EXPECT_EQ(handOvers, 1);
    }
}

TEST_F(MapViewerTest, WhileOpenTheCarStateServiceStreamsAtTheViewersPosition)
{
    ASSERT_NE(gCarStateMapStreamSource, nullptr);
    Vec4 p;
    ASSERT_TRUE(gCarStateMapStreamSource(&p));
    EXPECT_FLOAT_EQ(p.x, 30000.0f);
    // While a move is requested the service is given its target instead of the centre, so the
    // world there can load ahead of the view. The w of 0 comes back as 1.
    viewer_.moveRequested = 1;
    viewer_.moveTarget = Vec4{100.0f, 0.0f, 200.0f, 0.0f};
    ASSERT_TRUE(gCarStateMapStreamSource(&p));
    EXPECT_FLOAT_EQ(p.z, 200.0f);
    EXPECT_FLOAT_EQ(p.w, 1.0f);
    // With the map closed the source reports no position and the caller has to use its own.
    viewer_.state = MngMapViewer::kClosed;
    EXPECT_FALSE(gCarStateMapStreamSource(&p));
}

} // namespace
