// GPS guidance: turn codes by the junction's headings, distance prompts and the shown
// distance, arrival in free ride, the track's 400 points and the reroute once 300 are passed,
// and the route's direction on a road.
#include "game/mng_gps.h"

#include "ai/ai_road_path.h"
#include "ai/road_network_fixture.h"
#include "game/game_object.h"
#include "hud_test_movies.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "support/overlay_draw_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

// The prompt hook appends here, so a test can check number, order and repeats together; the scope
// below empties it at its start.
std::vector<int32_t> gGpsPrompts;
GameRoadLocation gGpsCar;
AiVec4 gGpsCarPosition{};
AiVec4 gGpsTarget{};
int32_t gGpsMode = 1;
FlashPlayer* gGpsMovie = nullptr;

// Points the GPS at the globals above for one test. Car, target and mode keep their values from
// one test to the next, so a test that reads them must set them first; the movie pointer is
// cleared because the movie it names dies with its test.
struct GpsHooksScope {
    GpsHooksScope()
    {
        gGpsPrompts.clear();
        GpsTestSeam& h = GetGpsTestSeam();
        h.hudMovie = [] { return gGpsMovie; };
        h.playPrompt = [](int32_t n) {
            gGpsPrompts.push_back(n);
            return true;
        };
        h.modeId = [] { return gGpsMode; };
        h.car = [](GameRoadLocation* l, AiVec4* p) {
            *l = gGpsCar;
            *p = gGpsCarPosition;
            return true;
        };
        h.imperial = [] { return false; };
        h.playerCount = [](bool) { return 1; };
        h.marker = [](int32_t index, AiVec4* p, const char** name) {
            if (index != 2)
                return false;
            *p = gGpsTarget;
            *name = "objective";
            return true;
        };
    }
    ~GpsHooksScope()
    {
        GetGpsTestSeam() = GpsTestSeam{};
        gGpsMovie = nullptr;
    }
};

} // namespace

TEST(MngGPS, TurnCodesFollowTheAngleAndTheJunctionsOtherRoads)
{
    // Headings are in degrees and both run outward from the junction, so a difference of 180 is
    // straight on. {90, 170} turns by 80 and gives the same arrow as {0, 80}, which shows that the
    // difference counts, not the heading itself.
    struct Case {
        float in, out;
        std::vector<float> others;
        int32_t code;
    } cases[] = {
        {0, 180, {}, kGpsUp},
        {0, 90, {}, kGpsRight},
        {0, 80, {}, kGpsRight},
        {0, 80, {120}, kGpsRightDown}, // another road between 89 and 136 degrees
        {90, 170, {}, kGpsRight},
        {0, 270, {}, kGpsLeft},
        {0, 30, {}, kGpsRightDown},
        {0, 330, {}, kGpsLeftDown},
        {0, 140, {}, kGpsRightUp},
        {0, 150, {}, kGpsUp},
        {0, 220, {}, kGpsLeftUp},
    };
    for (const Case& c : cases) {
        std::vector<float> headings = {c.in, c.out};
        headings.insert(headings.end(), c.others.begin(), c.others.end());
        float angle = -1.0f;
        EXPECT_EQ(ClassifyGpsTurn(c.in, c.out, headings.data(), int32_t(headings.size()), &angle), c.code)
            << c.in << " to " << c.out;
        EXPECT_GE(angle, 0.0f);
    }
    EXPECT_STREQ(GpsDirectionLabel(kGpsEmpty), "empty");
    EXPECT_STREQ(GpsDirectionLabel(kGpsRightUp), "rightup");
}

TEST(MngGPS, DistancePromptsAndTheShownDistance)
{
    // A step of 60 units across 3000 gives the prompt, a step of 200 across it gives none.
    EXPECT_EQ(GpsDistancePrompt(3020.0f, 2960.0f, false), 9);
    EXPECT_EQ(GpsDistancePrompt(3100.0f, 2900.0f, false), -1); // stepped too far past
    for (bool imperial : {false, true}) {
        std::vector<int32_t> prompts;
        const float k = imperial ? 0.621504f : 1.0f;
        // Two hundred steps of 30 units stand in for frames of driving. Each of the five prompts
        // must come once, farthest first; k shrinks both distances for the imperial run.
        for (float d = 6000.0f; d > 0.0f; d -= 30.0f) {
            const int32_t p = GpsDistancePrompt(d * k, (d - 30.0f) * k, imperial);
            if (p >= 0)
                prompts.push_back(p);
        }
        EXPECT_EQ(prompts, imperial ? (std::vector<int32_t>{14, 13, 12, 11, 10}) : (std::vector<int32_t>{9, 8, 7, 6, 5}));
    }
    // Tenths are rounded up: 1.234 becomes 1.3, an exact 1.0 stays, and 1000 units are about 0.62
    // miles, shown as 0.7.
    EXPECT_FLOAT_EQ(GpsShownDistance(1234.0f, false), 1.3f);
    EXPECT_FLOAT_EQ(GpsShownDistance(1000.0f, false), 1.0f);
    EXPECT_FLOAT_EQ(GpsShownDistance(1000.0f, true), 0.7f);
}

class GpsRouteTest : public RoadNetworkTest {
protected:
    // Road 1 leaves junction 1 to the south, road 2 to the west, road 3 to the north.
    GpsRouteTest() { Bind(testsupport::HeadingJunctionNetwork({180, 270, 0}, 8000.0f)); }

    // The car on road 1 at a fraction, driving towards junction 1 (against the road).
    void PutCarOnRoad1(float fraction)
    {
        gGpsCar = GameRoadLocation{};
        gGpsCar.SetKind(kGameLocationRoad);
        gGpsCar.id = 1;
        gGpsCar.extent[0] = gGpsCar.extent[1] = fraction;
        AiGetRoadPath(Road(1))->PointAtFraction(fraction, 0.0f, &gGpsCarPosition);
    }
    // The same place as a route start. A position that comes out forward is reversed, because the
    // car drives towards junction 1 and the route has to set off that way.
    AiRoadPos CarPosition(float fraction)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(1))->PosFromFraction(fraction, &p);
        if (p.forward)
            p.Reverse();
        return p;
    }
};

TEST_F(GpsRouteTest, ARightTurnIsAnnouncedAt200And50Units)
{
    GpsHooksScope hooks;
    MngGPS gps;
    ASSERT_TRUE(gps.Init(nullptr));
    // The target is set by hand and SetRoute called directly, so no marker or update takes part.
    gps.targetRoadPos = AiRoadPos{Road(2), 0, 0, 1, 0.5f};
    PutCarOnRoad1(0.1f);
    gps.SetRoute(CarPosition(0.1f), 1, false, false);
    // One span is the stretch on road 1; without a second there would be no turn at junction 1 to
    // announce.
    ASSERT_GE(gps.route.spanCount, 2);
    EXPECT_EQ(AiUnpackRoutePoint(gps.route.firstSpan->start).road, Road(1));
    const float l = float(Road(1)->length);
    // NextTurn takes the distance left as a fraction of the road, hence the division by its
    // length. With 250 as the previous distance, 190 passes the 200 mark and 45 then passes the 50
    // mark, each with its own prompt.
    gps.lastTurnDistance = 250.0f;
    EXPECT_EQ(gps.NextTurn(gGpsCar, 190.0f / l), kGpsRight);
    EXPECT_EQ(gGpsPrompts, std::vector<int32_t>{1});
    EXPECT_EQ(gps.NextTurn(gGpsCar, 45.0f / l), kGpsRight);
    EXPECT_EQ(gGpsPrompts, (std::vector<int32_t>{1, 2}));
    // Driving the other way: "down" only after two seconds of it.
    GameRoadLocation against = gGpsCar;
    against.flags |= GameRoadLocation::kForwardBit;
    EXPECT_EQ(gps.NextTurn(against, 0.5f), kGpsEmpty);
    gps.wrongWayTime = 3.0f;
    EXPECT_EQ(gps.NextTurn(against, 0.5f), kGpsDown);

    AiVec4 direction{};
    // Road 1 is on the route and gets a direction; road 3 leaves the same junction but is not on
    // it, so the answer is false.
    EXPECT_TRUE(gps.GetRouteDirection(1, gGpsCarPosition, &direction));
    EXPECT_NEAR(direction.z, 1.0f, 1e-3f); // back north, against road 1
    EXPECT_FALSE(gps.GetRouteDirection(3, gGpsCarPosition, &direction));
}

TEST_F(GpsRouteTest, TheTrackStopsAt400PointsAndPassing300AsksForANewRoute)
{
    GpsHooksScope hooks;
    testsupport::OverlayRecorderScope lists;
    MngGPS gps;
    ASSERT_TRUE(gps.Init(nullptr));
    // The route covers most of road 1 and most of road 3, more than 400 points can follow, so the
    // track is cut at its limit.
    gps.targetRoadPos = AiRoadPos{Road(3), 0, 1, 1, 0.9f};
    PutCarOnRoad1(0.95f);
    gps.SetRoute(CarPosition(0.95f), 1, false, false);
    EXPECT_EQ(gps.trackPointCount, MngGPS::kTrackPoints);
    EXPECT_FALSE(gps.rerouteRequested);
    testsupport::OverlayDrawRecorder list;
    list.Create(40, 6144, 0, false, "map");
    // No update runs here, so the road state and the car's place are set directly. At 0.9 the car
    // is just past the start at 0.95, with few points behind it.
    gps.roadState = 1;
    gps.carFraction = 0.9f;
    gps.DrawTrack(Matrix44{}, &list);
    EXPECT_FALSE(gps.rerouteRequested);
    ASSERT_EQ(list.primitives.size(), 1u);
    EXPECT_EQ(list.primitives[0].type, OverlayDrawList::kLineStrip);
    EXPECT_EQ(list.primitives[0].vertices[0].colour, MngGPS::kTrackColour);
    // Near the junction, more than 300 of road 1's points lie behind the car.
    list.Reset();
    gps.carFraction = 0.1f;
    gps.DrawTrack(Matrix44{}, &list);
    EXPECT_TRUE(gps.rerouteRequested);
    ASSERT_EQ(list.primitives.size(), 1u);
    // More than 300 of the 400 points are passed, which leaves fewer than 100 to draw.
    EXPECT_LT(list.primitives[0].vertices.size(), 100u);
}

TEST_F(GpsRouteTest, InFreeRideCloseToTheDestinationTheArrowIsEmpty)
{
    GpsHooksScope hooks;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    gGpsMovie = movie.player;
    gGpsMode = 1;
    MngGPS gps;
    ASSERT_TRUE(gps.Init(nullptr));
    PutCarOnRoad1(0.5f);
    gGpsTarget = gGpsCarPosition;
    gGpsTarget.x += 40.0f; // within 60 units
    gps.Update(0.1f, 0.0f);
    EXPECT_TRUE(gps.nearTarget);
    EXPECT_EQ(gps.shownCode, kGpsEmpty);
    EXPECT_FLOAT_EQ(gps.distance, 0.0f);
    // The new destination was announced once.
    EXPECT_EQ(gGpsPrompts, std::vector<int32_t>{MngGPS::kPromptNewDestination});
    // The target has not moved, so a second update must not announce it again.
    gps.Update(0.6f, 0.0f);
    EXPECT_EQ(gGpsPrompts.size(), 1u);

    // Far from it the route gives a distance in tenths of kilometres.
    gGpsTarget = AiVec4{1000.0f - 3000.0f, 0.0f, 1000.0f, 1.0f}; // 3 km west on road 2
    gps.Update(0.6f, 0.0f);
    gps.Update(0.6f, 0.0f);
    EXPECT_FALSE(gps.nearTarget);
    // The distance runs along the route: the rest of road 1 up to the junction comes on top of the
    // 3000 units on road 2.
    EXPECT_GT(gps.distance, 3000.0f);
    EXPECT_STREQ(gps.shownUnit, "km");
    EXPECT_FLOAT_EQ(gps.shownDistance, GpsShownDistance(gps.distance, false));
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", double(gps.shownDistance));
    EXPECT_EQ(movie.Text("obj_Distance"), shown);
    EXPECT_EQ(movie.Text("gps_Unit"), "km");
    // The player count reaches the movie.
    gps.SetPlayerCount(4, 0);
    EXPECT_EQ(movie.player->GetVariableInt("/:nb_FRplayers"), 4);
}

// Without a unit hook the GPS speaks the player's own unit, as the HUD shows it.
TEST_F(GpsRouteTest, TheShownUnitFollowsThePlayersUnitSetting)
{
    GpsHooksScope hooks;
    // This has to follow the scope, whose constructor installs a metric hook that would hide the
    // player's setting.
    GetGpsTestSeam().imperial = nullptr;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    gGpsMovie = movie.player;
    gGpsMode = 1;
    for (const bool imperial : {false, true}) {
        SCOPED_TRACE(imperial);
        GSPlayerData player;
        player.GetCommonData().imperialUnits = imperial ? 1 : 0;
        MngGPS gps;
        ASSERT_TRUE(gps.Init(nullptr));
        PutCarOnRoad1(0.5f);
        gGpsTarget = AiVec4{1000.0f - 3000.0f, 0.0f, 1000.0f, 1.0f};
        gps.Update(0.6f, 0.0f);
        gps.Update(0.6f, 0.0f);
        EXPECT_STREQ(gps.shownUnit, imperial ? "mi." : "km");
        EXPECT_EQ(movie.Text("gps_Unit"), imperial ? "mi." : "km");
        EXPECT_FLOAT_EQ(gps.shownDistance, GpsShownDistance(gps.distance, imperial));
    }
}
