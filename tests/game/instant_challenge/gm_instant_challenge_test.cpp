// The challenge editor and the instant-challenge set-up on their own: the new challenge's kind
// and player mode, the target a try-out drive sets, the stake the set-up takes, the save that
// cannot start, the messages handed on, the typed texts and the leave that waits for its area.
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_gps.h"
#include "render/gs_render.h"
#include "render/heightmap_tile_detail.h"
#include "support/scenario_bank_writer.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fixture that replaces the mode's hooks with recorders, so a test sends a message and then looks
// at what the mode asked of the game: money, stakes, saves and mode changes. Unlike a real game it
// has no player to place, and the area counts as not loaded until a test says so.
class InstantChallengeTest : public testing::Test {
protected:
    InstantChallengeTest()
    {
        mode_.SetEditorMovie(movie_.player);
        // Reading and writing share one member, so the money left after a stake is what the mode
        // itself wrote.
        mode_.hooks.money = [this] { return money_; };
        mode_.hooks.setMoney = [this](int32_t v) { money_ = v; };
        mode_.hooks.addStatistic = [this](uint32_t counter, int32_t v) {
            // Other counters are dropped, so stakes_ holds just the stakes.
            if (counter == GMInstantChallenge::kStatisticStakes)
                stakes_ += v;
        };
        mode_.hooks.requestSave = [this](int32_t kind) { saves_.push_back(kind); };
        // Records the modes really passed on. GetRequestedMode can already name a mode while this
        // list is still empty, because a leave may wait for its area.
        mode_.hooks.requestMode = [this](int32_t m) { modes_.push_back(m); };
        mode_.hooks.areaLoaded = [this](const Vec4&) { return areaLoaded_; };
        mode_.hooks.placePlayer = [](const Matrix44&) {};
    }
    ~InstantChallengeTest() override
    {
        // Both globals outlive the fixture; a pending meeting left behind would turn the next
        // test's editor into an instant challenge.
        gInstantChallengeMeeting = InstantChallengeMeeting{};
        gChallengeEditor = ChallengeEditorContext{};
    }
    bool Send(const char (&code)[5]) { return mode_.OnFlashMessage(FlashCode(code), movie_.player); }
    std::string Text(const char* path)
    {
        char buffer[256] = {};
        movie_.player->GetVariableText(path, buffer, sizeof buffer);
        return buffer;
    }

    // Declared before mode_, so the player is still there while the mode is destroyed.
    testsupport::FlashTestPlayer movie_{testsupport::FlashMapMovie(), "GMEDITOR.vmf"};
    GMInstantChallenge mode_;
    int32_t money_ = 0;
    int32_t stakes_ = 0;
    bool areaLoaded_ = false;
    std::vector<int32_t> saves_, modes_;
};

TEST_F(InstantChallengeTest, ANewChallengeTakesItsKindAndPlayerMode)
{
    // The last row shows that an unknown kind falls back to 0 and its type is dropped as well:
    // "club" gives the club mode with "race" but solo here.
    struct Case {
        const char* kind;
        const char* type;
        int32_t expectedKind, expectedMode;
    } const cases[] = {
        {"timeAttack", "multi", 0, GameModeDescription::kRunModeSolo},
        {"race", "club", 3, GameModeDescription::kRunModeClub},
        {"race", "multi", 3, GameModeDescription::kRunModeMulti},
        // The type's prefix regards case, the kind's name does not.
        {"RACE", "Multi", 3, GameModeDescription::kRunModeSolo},
        {"unknown", "club", 0, GameModeDescription::kRunModeSolo},
    };
    for (const Case& c : cases) {
        // "nech" reads both variables when it arrives, so they must be set before it is sent.
        movie_.player->SetVariableString("/:WhatGM", c.kind);
        movie_.player->SetVariableString("/:WhatGMType", c.type);
        EXPECT_TRUE(Send("nech"));
        EXPECT_EQ(mode_.GetDescription().gmth.value, c.expectedKind) << c.kind << " " << c.type;
        EXPECT_EQ(mode_.GetDescription().gmpm.value, c.expectedMode) << c.kind << " " << c.type;
    }
    EXPECT_EQ(Text("/:IsOverwriteGME"), "0");
    // A number without a name gives null, which a caller has to check before using the text.
    EXPECT_EQ(GMInstantChallenge::KindName(5), nullptr);
}

TEST_F(InstantChallengeTest, TheChosenKindIsDescribedWithItsType)
{
    // The kind's text is asked from table 0 and the type's from table 11. Ids not listed for table
    // 0 give null, as if the text were absent.
    mode_.hooks.databaseText = [](int32_t table, uint64_t id) -> const char* {
        if (table == 0 && id == 56574704)
            return "Driving";
        if (table == 11)
            return id == 58436841 ? "with friends" : "alone";
        return nullptr;
    };
    // Capitals on purpose: the kind is matched without regard to case, so this still leads to the
    // driving text.
    movie_.player->SetVariableString("/:WhatGM", "DRIVING");
    movie_.player->SetVariableString("/:WhatGMType", "club");
    EXPECT_TRUE(Send("degm"));
    EXPECT_EQ(Text("/:m_TextDescription"), "Driving with friends");
    EXPECT_EQ(Text("/:IsGMLocked"), "2");
    movie_.player->SetVariableString("/:WhatGMType", "solo");
    movie_.player->SetVariableString("/:WhatGM", "race");
    EXPECT_TRUE(Send("degm"));
    // The stub has no text for "race". The null counts as empty, and the joining space stays in
    // front of the type's text.
    EXPECT_EQ(Text("/:m_TextDescription"), " alone");
    EXPECT_EQ(Text("/:IsGMLocked"), "1");
}

TEST_F(InstantChallengeTest, ATryOutDriveSetsTheTarget)
{
    // The target is the measured value times 0.36: 1000 gives 360.
    EXPECT_EQ(GMInstantChallenge::SpeedTarget(1000), 360);
    EXPECT_EQ(GMInstantChallenge::SpeedTarget(0), 0);
    // What a try-out drive leaves for the editor: a filled buffer, the validated flag and the
    // result. Start reads them all.
    gChallengeEditor.testBuffer = {1, 2, 3};
    gChallengeEditor.validated = 1;
    gChallengeEditor.testResult = 95500;
    mode_.GetDescription().gmth.SetValue(GMInstantChallenge::kKindTimeAttack, false);
    mode_.Start();
    // In a time attack the result becomes the target unchanged.
    EXPECT_EQ(mode_.GetDescription().timG.value, 95500);
    // Start uses the buffer up, so a later start does not find the same drive again.
    EXPECT_TRUE(gChallengeEditor.testBuffer.empty());
    EXPECT_EQ(mode_.challengeValid, 1);
}

TEST_F(InstantChallengeTest, TheStakeIsAtMostTheMoney)
{
    gInstantChallengeMeeting.pending = true;
    // More than the player owns: the stake taken is the smaller of 5000 and 3000, which leaves no
    // money and never a debt.
    gInstantChallengeMeeting.stake = 5000;
    money_ = 3000;
    EXPECT_TRUE(Send("goch"));
    EXPECT_EQ(money_, 0);
    // The statistic counts what was taken, not what was offered.
    EXPECT_EQ(stakes_, 3000);
    // Exactly one save and one mode request come from the message; mode 5 is also what "test" asks
    // for.
    EXPECT_EQ(saves_, std::vector<int32_t>{1});
    EXPECT_EQ(modes_, std::vector<int32_t>{5});
    // The set-up ends with the request, so that the mission follows it.
    EXPECT_TRUE(mode_.IsExitRequested());
    // A stake below nothing takes nothing and gives nothing.
    EXPECT_EQ(GMInstantChallenge::TakenStake(3000, -200), 0);
    EXPECT_EQ(GMInstantChallenge::TakenStake(3000, 200), 200);
}

TEST_F(InstantChallengeTest, ASaveWithoutAValidRouteFails)
{
    EntityCheckPoint start;
    start.index = 1;
    // The point goes straight into the list, past AddPoint, so the route and the state derived
    // from it have to be brought up to date by hand.
    mode_.Points().push_back(&start);
    mode_.RebuildRoute();
    mode_.RefreshChallengeState();
    // The message counts as handled although the save fails; the failure shows in the movie's
    // variables, and no save request stays open.
    EXPECT_TRUE(Send("save"));
    EXPECT_EQ(Text("/:SaveMessage"), "SAVE FAILED");
    EXPECT_EQ(Text("/:IsSaveOver"), "1");
    EXPECT_EQ(mode_.saveRequested, 0);
    // The mode belongs to the fixture and outlives this local point, so the list must let go of it
    // first.
    mode_.Points().clear();
}

TEST_F(InstantChallengeTest, DesignerQueryIsHandedOnAndUnknownCodesAreNotHandled)
{
    // The answer is written to the movie, yet the result is false so that the message can be
    // handed on. False therefore does not mean that nothing was done.
    EXPECT_FALSE(Send("sbdd"));
    EXPECT_EQ(Text("/:IsDesigner"), "0");
    EXPECT_TRUE(Send("goto"));
    EXPECT_TRUE(Send("pain"));
    EXPECT_EQ(mode_.pauseOpen, 1);
    EXPECT_FALSE(Send("zzzz"));
}

TEST_F(InstantChallengeTest, TypedTextsKeepAtMost63Characters)
{
    const std::string typed(100, 'x');
    char field[GMInstantChallenge::kTextSize];
    // Filled with a visible character, so a missing terminator after the 63 copied ones would make
    // the string too long.
    std::memset(field, '?', sizeof field);
    GMInstantChallenge::CopyInputText(field, typed.c_str());
    EXPECT_EQ(std::string(field), std::string(63, 'x'));
    // "clav" takes the typed text from TxtInput and this letter says where it goes: "n" to the
    // challenge's name, "d" to its description.
    movie_.player->SetVariableString("/:VariableClavier", "n");
    movie_.player->SetVariableString("/:TxtInput", "night sprint");
    EXPECT_TRUE(Send("clav"));
    EXPECT_STREQ(mode_.GetOwnName(), "night sprint");
    movie_.player->SetVariableString("/:VariableClavier", "d");
    movie_.player->SetVariableString("/:TxtInput", "beach run");
    EXPECT_TRUE(Send("clav"));
    EXPECT_STREQ(mode_.GetOwnDescription(), "beach run");
}

TEST_F(InstantChallengeTest, TheEditorOpensAtTheOriginWithoutASpotAndLeavesOnceTheAreaIsLoaded)
{
    // No meeting, no place to return to and no scenario bank, so the start stays at the origin.
    mode_.Start();
    EXPECT_EQ(mode_.GetStartPosition().x, 0.0f);
    EXPECT_EQ(mode_.GetStartPosition().z, 0.0f);
    EXPECT_EQ(mode_.GetViewer().centre.x, 0.0f);
    EXPECT_EQ(mode_.GetViewState(), 2);
    EXPECT_TRUE(Send("gofr"));
    // The area is not loaded yet: the wish to leave is kept in the requested mode, but the hook is
    // not called.
    mode_.Update(0.016f, 0.0f);
    EXPECT_TRUE(modes_.empty());
    EXPECT_EQ(mode_.GetRequestedMode(), 1);
    areaLoaded_ = true;
    mode_.Update(0.016f, 0.016f);
    // A second update after loading, and the list still has one entry: the mode is passed on once,
    // not on each update.
    mode_.Update(0.016f, 0.032f);
    EXPECT_EQ(modes_, std::vector<int32_t>{1});
}

// Without a place to return to the first "SPOT" entity of the scenario service's banks gives
// the start.
TEST_F(InstantChallengeTest, AStartAtTheOriginTakesTheFirstSpotEntity)
{
    GSScenaric scenaric;
    ScenaricBank bank;
    Entity other, spot, later;
    // "XSPOT_1" contains the word but does not begin with it, and "SPOT_other" comes after a
    // match. Together they show that the name's beginning counts and the first hit wins.
    other.name = "XSPOT_1";
    other.world.row[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    spot.name = "SPOT_start";
    // The w of 0 is deliberate: the start position must come out as a point with w 1 whatever the
    // entity's row holds.
    spot.world.row[3] = {4000.0f, 12.0f, 5000.0f, 0.0f};
    later.name = "SPOT_other";
    for (Entity* e : {&other, &spot, &later})
        testsupport::AddArrayElement(bank.entities, uint64_t(e - &other) + 1, e);
    scenaric.worldBank = &bank;
    mode_.Start();
    EXPECT_EQ(mode_.GetStartPosition().x, 4000.0f);
    EXPECT_EQ(mode_.GetStartPosition().z, 5000.0f);
    EXPECT_EQ(mode_.GetStartPosition().w, 1.0f);
    EXPECT_EQ(mode_.GetViewer().centre.x, 4000.0f);
    // The entities are destroyed before the bank, so its array must not keep pointing at them.
    bank.entities.elements.clear();
}

// While the map is edited the player's car is out of the physics world; it comes back when
// the editor stops, unless the try-out drive (the mission) takes it over.
TEST_F(InstantChallengeTest, TheCarLeavesThePhysicsWorldWhileTheMapIsEdited)
{
    GSScenaric scenaric;
    CarState car;
    PhysicsVehicle physics;
    car.physicsVehicle = &physics;
    scenaric.localPlayer.carState = &car;
    // While the map is edited no spot scenery streams and hole tiles are filled.
    StreamingManager streaming;
    // The global is put back at the end, because the streaming manager used here is gone after the
    // test.
    StreamingManager* const before = gpStreamingManager;
    gpStreamingManager = &streaming;
    for (const bool tryOut : {false, true}) {
        SCOPED_TRACE(tryOut ? "a try-out follows" : "free ride follows");
        // Each pass begins with the opposite of what Start has to set, so the checks below cannot
        // pass on values left over from the pass before.
        physics.holdRequest = 0;
        streaming.Spots().SetStreamingWanted(true);
        SetFillHeightmapHoles(false);
        mode_.Start();
        EXPECT_EQ(physics.holdRequest, 1);
        EXPECT_EQ(mode_.GetWorldManager().mapView, 1);
        EXPECT_FALSE(streaming.Spots().IsStreamingWanted());
        EXPECT_TRUE(GetFillHeightmapHoles());
        EntityCheckPoint start;
        start.kind = EntityCheckPoint::kKindStart;
        // The start point is a local of this pass, so the mode must not free it.
        mode_.hooks.destroyPoint = [](EntityCheckPoint*) {};
        mode_.hooks.currentCarFits = [] { return true; };
        if (tryOut) {
            mode_.AddPoint(&start);
            mode_.challengeValid = 1;
            EXPECT_TRUE(Send("test"));
            // Without the request for mode 5 the pass would be an ordinary stop, and the
            // expectation below would test the wrong case.
            ASSERT_EQ(mode_.GetRequestedMode(), 5);
        }
        mode_.Stop();
        // 1 holds the car out of the physics world and 2 asks for it back. Before a try-out the
        // hold stays at 1, since the mission takes the car over.
        EXPECT_EQ(physics.holdRequest, tryOut ? 1 : 2);
        // The map view, spot streaming and hole filling are undone in both cases, unlike the car's
        // hold.
        EXPECT_EQ(mode_.GetWorldManager().mapView, 0);
        EXPECT_TRUE(streaming.Spots().IsStreamingWanted());
        EXPECT_FALSE(GetFillHeightmapHoles());
        // The point goes out of scope with this pass, while the mode lives on into the next one.
        mode_.Points().clear();
    }
    gpStreamingManager = before;
    // Unlinked from the outside in, because the car and its physics are destroyed before the
    // service that points to them.
    scenaric.localPlayer.carState = nullptr;
    car.physicsVehicle = nullptr;
}

// The editor draws the map in the movie's part of the screen; when it stops the next mode
// draws on the whole screen again.
TEST_F(InstantChallengeTest, StoppingGivesTheMapViewportsTheWholeScreenBack)
{
    GSRender render;
    // A part of the screen unlike the full one, so the values checked after Stop cannot be the
    // ones set here.
    render.SetMainViewports(0.25f, 0.1f, 0.5f, 0.8f);
    mode_.Start();
    mode_.Stop();
    for (const uint32_t record : {0u, 6u, 14u}) {
        const SceneViewport* viewport = render.GetViewport(record);
        ASSERT_NE(viewport, nullptr);
        EXPECT_FLOAT_EQ(viewport->x, 0.0f) << record;
        EXPECT_FLOAT_EQ(viewport->y, 0.0f) << record;
        EXPECT_FLOAT_EQ(viewport->width, 1.0f) << record;
        EXPECT_FLOAT_EQ(viewport->height, 1.0f) << record;
    }
}

// The map pan moves the map camera's centre by its scroll factor along its heading; the map
// viewer's centre follows inside the zoom level's rectangle, not while the zoom changes, nor at
// level 4 in an instant challenge.
TEST_F(InstantChallengeTest, TheMapPanMovesTheCameraAlongItsHeading)
{
    // With a time step of 1 and factor 1 the centre moves 2142.857 units; level 3 doubles that to
    // 4285.714 and level 5 keeps 214.2857. At heading 0 pan[1] raises x and pan[0] lowers it,
    // while at heading 90 pan[3] raises x.
    struct Case {
        const char* what;
        int32_t level;
        float heading;
        float pan[4];
        bool instant;
        Vec4 camera, viewer;
    } const cases[] = {
        {"right at level 3 (factor 2)", 3, 0.0f, {0, 1, 0, 0}, false,
         {30000 + 4285.714f, 5, 30000, 1}, {30000 + 4285.714f, 5, 30000, 1}},
        {"down, heading 90 degrees, level 2", 2, 90.0f, {0, 0, 0, 1}, false,
         {30000 + 2142.857f, 5, 30000, 1}, {30000 + 2142.857f, 5, 30000, 1}},
        {"level 5 keeps a tenth", 5, 0.0f, {1, 0, 0, 0}, false,
         {30000 - 214.2857f, 5, 30000, 1}, {30000 - 214.2857f, 5, 30000, 1}},
        {"level 4 in an instant challenge", 4, 0.0f, {0, 1, 0, 0}, true,
         {30000 + 2142.857f, 5, 30000, 1}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraGPS camera;
        camera.SetZoomLevel(c.level, c.level);
        // Ends the zoom at once; during a zoom change the viewer's centre would not follow and the
        // expected values would not be reached.
        camera.EndZoom();
        camera.zoomLevel = c.level;
        camera.heading = c.heading;
        camera.SetCenter({30000.0f, 5.0f, 30000.0f, 1.0f});
        gInstantChallengeMeeting.pending = c.instant;
        mode_.SetMapCamera(&camera);
        mode_.cursorActive = 1;
        // Back to the origin for each case, so that the last one can show the viewer did not move
        // at all.
        mode_.GetViewer().centre = {0, 0, 0, 1};
        mode_.UpdateMapCamera(1.0f, c.pan);
        const Vec4 centre = camera.GetCenter();
        EXPECT_NEAR(centre.x, c.camera.x, 0.5f);
        EXPECT_NEAR(centre.z, c.camera.z, 0.5f);
        EXPECT_NEAR(mode_.GetViewer().centre.x, c.viewer.x, 0.5f);
        EXPECT_NEAR(mode_.GetViewer().centre.z, c.viewer.z, 0.5f);
        // The camera is a local of this pass; the mode must drop its pointer before it goes.
        mode_.SetMapCamera(nullptr);
    }
    // Beyond the rectangle the viewer's centre stays on its edge; the cursor inactive, nothing.
    CameraGPS camera;
    camera.zoomLevel = 3;
    // Outside the rectangle on two sides, x too low and z too high, so the viewer is held at the
    // low x edge (entry 0) and the high z edge (entry 3).
    camera.SetCenter({100.0f, 0.0f, 60000.0f, 1.0f});
    gInstantChallengeMeeting.pending = false;
    mode_.SetMapCamera(&camera);
    const float none[4] = {};
    // Even without any pan the update carries the camera's centre over to the viewer and limits
    // it.
    mode_.UpdateMapCamera(0.016f, none);
    EXPECT_EQ(mode_.GetViewer().centre.x, mode_.GetViewer().scroll.rectangle[0]);
    EXPECT_EQ(mode_.GetViewer().centre.z, mode_.GetViewer().scroll.rectangle[3]);
    mode_.cursorActive = 0;
    const float right[4] = {0, 1, 0, 0};
    mode_.UpdateMapCamera(1.0f, right);
    // The camera keeps 100: the limit applies to the viewer's centre alone, and with the cursor
    // inactive the pan is ignored.
    EXPECT_EQ(camera.GetCenter().x, 100.0f);
    mode_.SetMapCamera(nullptr);
}

// "test" tries the challenge out only with a car the restriction accepts; another car gets the
// refusal's popup and stays in the editor.
TEST_F(InstantChallengeTest, ATryOutNeedsACarTheRestrictionAccepts)
{
    EntityCheckPoint start;
    start.kind = EntityCheckPoint::kKindStart;
    mode_.hooks.destroyPoint = [](EntityCheckPoint*) {};
    mode_.AddPoint(&start);
    mode_.hooks.databaseText = [](int32_t, uint64_t id) { return id == 63155810 ? "wrong car" : ""; };
    std::vector<std::string> popups;
    mode_.hooks.messagePopup = [&popups](const char* text) { popups.push_back(text); };
    // The refused car comes first, because a request for mode 5 would stay and hide that the
    // refusal leaves the mode at -1.
    for (const bool fits : {false, true}) {
        mode_.hooks.currentCarFits = [fits] { return fits; };
        // The route is declared valid in both passes, so the car alone decides.
        mode_.challengeValid = 1;
        EXPECT_TRUE(Send("test"));
        EXPECT_EQ(mode_.GetRequestedMode(), fits ? 5 : -1) << fits;
    }
    // A single popup from two tries: the accepted car shows none.
    EXPECT_EQ(popups, std::vector<std::string>{"wrong car"});
    mode_.Points().clear();
}

// "zoed" turns the movie's edit zone (stage pixels) into the cursor's four margins.
TEST_F(InstantChallengeTest, TheEditZoneSetsTheCursorsMargins)
{
    FlashPlayer* movie = movie_.player;
    const float w = movie->Resource()->StageWidth(), h = movie->Resource()->StageHeight();
    movie->SetVariableFloat("/:zoed_x", 0.1f * w);
    movie->SetVariableFloat("/:zoed_y", 0.2f * h);
    movie->SetVariableFloat("/:zoed_width", 0.5f * w);
    movie->SetVariableFloat("/:zoed_height", 0.6f * h);
    EXPECT_TRUE(Send("zoed"));
    // Margins run left, top, right, bottom as fractions of the stage. The right one is 1 - 0.1 -
    // 0.5 = 0.4 and the bottom one 1 - 0.2 - 0.6 = 0.2.
    const float* m = mode_.GetCursor().margins;
    EXPECT_NEAR(m[0], 0.1f, 0.01f);
    EXPECT_NEAR(m[1], 0.2f, 0.01f);
    EXPECT_NEAR(m[2], 0.4f, 0.01f);
    EXPECT_NEAR(m[3], 0.2f, 0.01f);
}

// "mapb" lays the preview out in the movie's rectangle, its camera taking the rectangle's
// aspect; a zero width hides it.
TEST_F(InstantChallengeTest, TheLayoutGivesThePreviewItsViewportAndAspect)
{
    FlashPlayer* movie = movie_.player;
    const float w = movie->Resource()->StageWidth(), h = movie->Resource()->StageHeight();
    movie->SetVariableFloat("/:ViewPort_x", 0.5f * w);
    movie->SetVariableFloat("/:ViewPort_y", 0.25f * h);
    movie->SetVariableFloat("/:ViewPort_width", 0.25f * w);
    movie->SetVariableFloat("/:ViewPort_height", 0.5f * h);
    // Shown beforehand, so the later change to hidden can come from the zero width.
    mode_.GetPreview().Show();
    EXPECT_TRUE(Send("mapb"));
    const MngPreview& preview = mode_.GetPreview();
    EXPECT_NEAR(preview.viewport[0], 0.5f, 0.01f);
    EXPECT_NEAR(preview.viewport[3], 0.5f, 0.01f);
    // 0.25 of the width over 0.5 of the height gives 0.5; the stage's own proportions do not
    // enter.
    EXPECT_NEAR(preview.camera.aspect, 0.5f, 0.01f) << "width over height of the screen fractions";
    EXPECT_EQ(preview.hidden, 0);
    movie->SetVariableFloat("/:ViewPort_width", 0.0f);
    EXPECT_TRUE(Send("mapb"));
    EXPECT_EQ(preview.hidden, 1);
}

TEST_F(InstantChallengeTest, AnInstantChallengeStartsAsARaceAtTheMeeting)
{
    gInstantChallengeMeeting.pending = true;
    gInstantChallengeMeeting.startPosition = Vec4{1200.0f, 5.0f, -300.0f, 1.0f};
    // Not zero, so that the 0 checked after Start proves the value was cleared.
    gInstantChallengeMeeting.values[1] = 7;
    // The opponent is a bot, and the challenge is set up in the solo mode.
    gInstantChallengeMeeting.participants[0].bot = 1;
    gInstantChallengeMeeting.participants[0].id = 3;
    mode_.Start();
    EXPECT_EQ(mode_.GetDescription().gmth.value, GMInstantChallenge::kKindRace);
    EXPECT_EQ(mode_.GetDescription().gmpm.value, GameModeDescription::kRunModeSolo);
    // No road network is bound in this fixture, so the meeting's position is taken as it is
    // instead of being moved onto a road.
    EXPECT_EQ(mode_.GetStartPosition().x, 1200.0f);
    EXPECT_EQ(mode_.GetViewer().centre.z, -300.0f);
    EXPECT_EQ(gInstantChallengeMeeting.values[1], 0);
    EXPECT_TRUE(mode_.IsLocalHost());
    mode_.Stop();
    // Stopping ends the meeting; otherwise the next start of the editor would again be an instant
    // challenge.
    EXPECT_FALSE(gInstantChallengeMeeting.pending);
}

TEST_F(InstantChallengeTest, PointsNumberedOutsideTheTableLeaveItAsItWas)
{
    EntityCheckPoint low, high, good;
    low.index = 0;
    // Numbers start at 1 and point n uses record n - 1, so 0 and 150 both fall outside the table
    // and must not be written to it.
    high.index = 150;
    good.index = 2;
    good.world.row[3] = Vec4{10.0f, 0.0f, 20.0f, 1.0f};
    mode_.Points() = {&low, &high, &good};
    mode_.RebuildRoute();
    // The count is the highest number accepted, not how many points there are: the single good
    // point is number 2, and record 0 stays unused below it.
    EXPECT_EQ(mode_.GetRouteCount(), 2);
    EXPECT_EQ(mode_.GetRoutePoint(1).used, 1);
    EXPECT_EQ(mode_.GetRoutePoint(1).frame.row[3].z, 20.0f);
    for (int32_t i = 0; i < GMInstantChallenge::kRouteRecords; ++i) {
        if (i != 1) {
            EXPECT_EQ(mode_.GetRoutePoint(i).used, 0) << i;
        }
    }
    // The points are locals, so the list is emptied before they go out of scope.
    mode_.Points().clear();
}

} // namespace
