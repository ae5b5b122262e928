// Check-point editing: the start's orientation and its car start, renumbering on delete and
// insert, the spot queries' answers, the instant challenge's length window and the facing
// test's angle table.
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture that hands the editor bare points with no road network behind them. The mode keeps raw
// pointers while owned_ owns the points; messages go in through Send and the answers are read back
// from the movie's variables through Text.
class CheckPointEditingTest : public testing::Test {
protected:
    CheckPointEditingTest()
    {
        mode_.SetEditorMovie(movie_.player);
        // One id gives "too short" and any other id gives "too long", so the text read back tells
        // which message was looked up.
        mode_.hooks.databaseText = [](int32_t, uint64_t id) { return id == 53476810 ? "too short" : "too long"; };
        // Left empty because owned_ frees the points; a hook that deleted them would free them
        // twice.
        mode_.hooks.destroyPoint = [](EntityCheckPoint*) {};
    }
    ~CheckPointEditingTest() override
    {
        // owned_ is declared after mode_ and so is destroyed first. Emptying the list here keeps
        // the mode from holding freed points during its own destruction.
        mode_.Points().clear();
        gInstantChallengeMeeting = InstantChallengeMeeting{};
        gChallengeEditor = ChallengeEditorContext{};
    }
    // A point of the kind on the straight road along +z, facing +z.
    EntityCheckPoint* Point(int32_t kind, float z)
    {
        owned_.push_back(std::make_unique<EntityCheckPoint>());
        EntityCheckPoint* p = owned_.back().get();
        p->kind = kind;
        p->world.row[3] = Vec4{0.0f, 0.0f, z, 1.0f};
        return p;
    }
    std::string Text(const char* path)
    {
        char buffer[64] = {};
        movie_.player->GetVariableText(path, buffer, sizeof buffer);
        return buffer;
    }
    bool Send(const char (&code)[5]) { return mode_.OnFlashMessage(FlashCode(code), movie_.player); }

    // Declared before mode_, so the movie's player outlives the mode that holds it.
    testsupport::FlashTestPlayer movie_{testsupport::FlashMapMovie(), "GMEDITOR.vmf"};
    GMInstantChallenge mode_;
    std::vector<std::unique_ptr<EntityCheckPoint>> owned_;
};

TEST_F(CheckPointEditingTest, TheSecondPointTurnsTheStartAndItsCarStart)
{
    EntityCheckPoint* start = Point(EntityCheckPoint::kKindStart, 0.0f);
    mode_.AddPoint(start);
    ASSERT_TRUE(mode_.HasCarStart());
    mode_.AddPoint(Point(EntityCheckPoint::kKindCheckpoint, 100.0f));
    // The start's negated forward axis now points at the second point.
    EXPECT_FLOAT_EQ(start->world.row[2].z, -1.0f);
    const Matrix44& car = mode_.GetCarStart();
    // The car stands 5 units along the start's forward axis, which now points to -z: 0 + 5 * -1 =
    // -5. It is raised by 1 and looks the opposite way, towards the second point.
    EXPECT_FLOAT_EQ(car.row[3].z, -5.0f);
    EXPECT_FLOAT_EQ(car.row[3].y, 1.0f);
    EXPECT_FLOAT_EQ(car.row[2].z, 1.0f);
    EXPECT_EQ(mode_.GetRouteCount(), 2);
}

TEST_F(CheckPointEditingTest, DeletingTheStartMakesTheNextPointTheStart)
{
    EntityCheckPoint* start = Point(EntityCheckPoint::kKindStart, 0.0f);
    EntityCheckPoint* second = Point(EntityCheckPoint::kKindCheckpoint, 100.0f);
    EntityCheckPoint* third = Point(EntityCheckPoint::kKindCheckpoint, 200.0f);
    for (EntityCheckPoint* p : {start, second, third})
        mode_.AddPoint(p);
    // Hover state is set by hand, since no cursor or projection runs here; "delp" acts on the
    // hovered point.
    mode_.hovered = start;
    mode_.hoverFlags = GMInstantChallenge::kHoverRoad | GMInstantChallenge::kHoverPoint;
    EXPECT_TRUE(Send("delp"));
    // Points behind the deleted one move down by one number, 2 to 1 and 3 to 2, and whichever
    // becomes number 1 also changes its kind to start.
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(third->index, 2);
    EXPECT_EQ(second->kind, EntityCheckPoint::kKindStart);
    EXPECT_TRUE(mode_.HasCarStart());
    EXPECT_EQ(mode_.GetRouteCount(), 2);
    EXPECT_FLOAT_EQ(mode_.GetRoutePoint(0).frame.row[3].z, 100.0f);
    // The hovered pointer has to go with the point, or the next message would act on a removed
    // one.
    EXPECT_EQ(mode_.hovered, nullptr);
}

TEST_F(CheckPointEditingTest, InsertingOnTheFirstSegmentNumbersTheNewPointTwo)
{
    EntityCheckPoint* start = Point(EntityCheckPoint::kKindStart, 0.0f);
    EntityCheckPoint* second = Point(EntityCheckPoint::kKindCheckpoint, 100.0f);
    EntityCheckPoint* third = Point(EntityCheckPoint::kKindCheckpoint, 200.0f);
    for (EntityCheckPoint* p : {start, second, third})
        mode_.AddPoint(p);
    EntityCheckPoint* inserted = Point(EntityCheckPoint::kKindCheckpoint, 50.0f);
    // Segment 0 joins points 1 and 2, so the new point takes number 0 + 2 = 2 and the points from
    // there on move up by one.
    mode_.InsertPoint(0, inserted);
    EXPECT_EQ(inserted->index, 2);
    EXPECT_EQ(second->index, 3);
    EXPECT_EQ(third->index, 4);
    EXPECT_EQ(mode_.GetRouteCount(), 4);
    EXPECT_FLOAT_EQ(mode_.GetRoutePoint(1).frame.row[3].z, 50.0f);
    EXPECT_FLOAT_EQ(mode_.GetRoutePoint(2).frame.row[3].z, 100.0f);
    // Without a segment nothing happens.
    mode_.InsertPoint(-1, Point(EntityCheckPoint::kKindCheckpoint, 10.0f));
    EXPECT_EQ(mode_.GetRouteCount(), 4);
}

TEST_F(CheckPointEditingTest, ASpeedChallengeTakesRadarsOnlyWithSpeedTraps)
{
    mode_.GetDescription().gmth.SetValue(GMInstantChallenge::kKindSpeed, false);
    mode_.GetDescription().ChST.SetValue(0, false);
    mode_.AddPoint(Point(EntityCheckPoint::kKindStart, 0.0f));
    // Zero means that no further point can be added: without speed traps a speed challenge stops
    // after its start.
    EXPECT_EQ(mode_.GetNextKind(), 0);
    mode_.GetDescription().ChST.SetValue(1, false);
    // The description was changed directly, so the state derived from it is refreshed before the
    // next kind is asked.
    mode_.RefreshChallengeState();
    // Eight radars fit, at 100 to 800; with the start that makes nine points, and then the next
    // kind is 0 again.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(mode_.GetNextKind(), EntityCheckPoint::kKindRadar) << i;
        mode_.AddPoint(Point(EntityCheckPoint::kKindRadar, 100.0f * float(i + 1)));
    }
    EXPECT_EQ(mode_.GetNextKind(), 0);
    EXPECT_TRUE(Send("chkp"));
    // A route that takes no more points answers "2", distinct from the "0" and "1" that tell
    // whether the spot will do.
    EXPECT_EQ(Text("/:IsSpotOK"), "2");
}

TEST_F(CheckPointEditingTest, AnErasedRouteWithAFinishRefusesOnlyTheCheckPointQuery)
{
    // Set without any finish point, so the flag alone makes "chkp" refuse. "chki" disregards it
    // and follows the road flag, as the last query shows.
    mode_.finishPlaced = 1;
    EXPECT_TRUE(Send("erch"));
    mode_.RefreshChallengeState();
    mode_.hoverFlags = GMInstantChallenge::kHoverRoad;
    EXPECT_TRUE(Send("chkp"));
    EXPECT_EQ(Text("/:IsSpotOK"), "0");
    EXPECT_TRUE(Send("chki"));
    EXPECT_EQ(Text("/:IsSpotOK"), "1");
    mode_.hoverFlags = 0;
    EXPECT_TRUE(Send("chki"));
    EXPECT_EQ(Text("/:IsSpotOK"), "0");
}

TEST_F(CheckPointEditingTest, AnInstantFinishNeedsARouteInsideTheLengthWindow)
{
    gInstantChallengeMeeting.pending = true;
    mode_.AddPoint(Point(EntityCheckPoint::kKindStart, 0.0f));
    mode_.hoverFlags = GMInstantChallenge::kHoverRoad;
    // Written after AddPoint and read by PlaceInstantFinish: 1.607 km lies below the window, 2.5
    // km inside it.
    mode_.routeLengthKm = 1.607f;
    mode_.PlaceInstantFinish(Point(EntityCheckPoint::kKindFinish, 1607.0f));
    EXPECT_EQ(Text("/:IsPointOK"), "0");
    EXPECT_EQ(Text("/:m_IceAvert"), "too short");
    // A refused finish is not added to the route, which is why the accepted one below brings the
    // count to 2.
    EXPECT_EQ(mode_.finishPlaced, 0);
    mode_.routeLengthKm = 2.5f;
    mode_.PlaceInstantFinish(Point(EntityCheckPoint::kKindFinish, 2500.0f));
    EXPECT_EQ(Text("/:IsPointOK"), "1");
    EXPECT_EQ(mode_.finishPlaced, 1);
    EXPECT_EQ(mode_.GetRouteCount(), 2);
}

TEST(CheckPointFacing, AQuarterTurnOrMoreFacesAway)
{
    Matrix44 point; // forward +z: the negated forward axis points along -z
    // Angles are measured from -z. (1, 0.2) is about 101 degrees off and faces away, while (1, -1)
    // is 45 degrees off and does not.
    struct Case {
        float x, z;
        bool away;
    } const cases[] = {{0, -1, false}, {0, 1, true}, {1, 0.2f, true}, {-1, 0.2f, true}, {1, -1, false}, {-1, -2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(GMInstantChallenge::IsFacingAway(point, Vec4{c.x, 0, c.z, 0}), c.away) << c.x << " " << c.z;
}

} // namespace
