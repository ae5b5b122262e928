// Placing check points from the template bank at the road under the map cursor, on roads of
// the road network writer: the snap and hover flags, placing, turning the start, the traced
// route and its length, moving, inserting on the traced segment, the finish and its cancel,
// and the margin kept from a road end without junction.
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "game/freeride/freeride_settings.h"
#include "game/freeride/mng_fr_meeting_ic.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/scenaric/editor_files.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"
#include "support/scenario_bank_writer.h"

#include "../../ai/road_network_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

class EditorPlacingTest : public RoadNetworkTest {
protected:
    EditorPlacingTest()
    {
        mode_.SetEditorMovie(movie_.player);
        // The map screen shows a 1000-unit square: screen x = x / 1000, y = z / 1000.
        mode_.hooks.project = [](const Vec4& p, float* x, float* y) {
            *x = p.x / 1000.0f;
            *y = p.z / 1000.0f;
            return true;
        };
        mode_.hooks.cursorGround = [this] { return ground_; };
        // The bank numbers its templates by kind: start, finish, check point, radar.
        for (int32_t kind = 1; kind <= 4; ++kind) {
            EntityCheckPoint& t = templates_[kind - 1];
            std::memcpy(blocks_[kind - 1] + 12, &kind, 4);
            t.block = blocks_[kind - 1];
            t.kind = kind;
            headers_[kind - 1].typeCode = EntityCodeOf("CHPT");
            headers_[kind - 1].rotation[3] = 1.0f;
            t.record = reinterpret_cast<const uint8_t*>(&headers_[kind - 1]);
            testsupport::AddArrayElement(mode_.GetTemplateBank().entities, 0xC900 + uint64_t(kind), &t);
        }
    }
    ~EditorPlacingTest() override
    {
        mode_.EraseAllPoints();
        mode_.GetTemplateBank().entities.elements.clear();
        gInstantChallengeMeeting = InstantChallengeMeeting{};
        gChallengeEditor = ChallengeEditorContext{};
        gFreerideSettings.gmeDesigner = false;
    }
    // The cursor over a ground point, its hover state taken.
    void CursorAt(float x, float z)
    {
        ground_ = {x, 0.0f, z, 1.0f};
        mode_.GetCursor().x = x / 1000.0f;
        mode_.GetCursor().y = 1.0f - z / 1000.0f;
        mode_.UpdateHover();
    }
    bool Send(const char (&code)[5]) { return mode_.OnFlashMessage(FlashCode(code), movie_.player); }
    std::string Text(const char* path)
    {
        char buffer[64] = {};
        movie_.player->GetVariableText(path, buffer, sizeof buffer);
        return buffer;
    }
    // Places a point at the cursor over the ground point; the placed point.
    EntityCheckPoint* PlaceAt(float x, float z)
    {
        CursorAt(x, z);
        const int32_t before = mode_.GetRouteCount();
        Send("setp");
        return mode_.GetRouteCount() > before ? mode_.FindPoint(mode_.GetRouteCount()) : nullptr;
    }

    bool Visible(const char* path)
    {
        FlashSprite* sprite = movie_.player->Resource()->root.FindSprite(path);
        return sprite && sprite->GetFlagProperty(kFlashPropVisible);
    }

    testsupport::FlashTestPlayer movie_{testsupport::FlashEditorMovie(), "GMEDITOR.vmf"};
    GMInstantChallenge mode_;
    EntityCheckPoint templates_[4];
    uint8_t blocks_[4][EntityCheckPoint::kBlockSize] = {};
    EntityRecordHeader headers_[4] = {};
    Vec4 ground_{0, 0, 0, 1};
};

TEST_F(EditorPlacingTest, PointsComeFromTheTemplatesOnTheRoadUnderTheCursor)
{
    Bind(testsupport::GridNetwork(3, 1));
    mode_.RefreshChallengeState();
    EXPECT_EQ(mode_.GetCurrentTemplate(), &templates_[0]) << "a start comes first";
    // Off every road by more than 100 units the movie is told nothing can be placed.
    CursorAt(150.0f, 250.0f);
    EXPECT_EQ(mode_.hoverFlags, 0u);
    EXPECT_TRUE(Send("chkp"));
    EXPECT_EQ(Text("/:IsSpotOK"), "0");
    CursorAt(130.0f, 104.0f);
    EXPECT_TRUE(Send("chkp"));
    EXPECT_EQ(Text("/:IsSpotOK"), "1");

    EntityCheckPoint* start = PlaceAt(130.0f, 104.0f);
    ASSERT_NE(start, nullptr);
    EXPECT_NE(start, &templates_[0]) << "a clone";
    EXPECT_EQ(start->templateEntity, &templates_[0]);
    EXPECT_TRUE(mode_.GetActors().Contains(start));
    EXPECT_TRUE(start->placementFlags & Entity::kPlacementEditor);
    EXPECT_EQ(start->kind, EntityCheckPoint::kKindStart);
    EXPECT_EQ(start->index, 1);
    EXPECT_NEAR(start->world.row[3].x, 130.0f, 0.1f);
    EXPECT_NEAR(start->world.row[3].z, 100.0f, 0.1f) << "snapped onto the road";
    EXPECT_NE(mode_.GetRoutePoint(0).road.position.road, nullptr);
    EXPECT_STRNE(mode_.GetOwnName(), "Vevidov Evovodoz") << "named after the place";
    EXPECT_EQ(mode_.GetCurrentTemplate(), &templates_[2]) << "check points follow";

    // The second point, on the next road, turns the start towards it.
    EntityCheckPoint* second = PlaceAt(220.0f, 96.0f);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index, 2);
    EXPECT_EQ(second->kind, EntityCheckPoint::kKindCheckpoint);
    EXPECT_FALSE(GMInstantChallenge::IsFacingAway(start->world, Vec4{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(GMInstantChallenge::IsFacingAway(second->world, Vec4{1.0f, 0.0f, 0.0f, 0.0f}));
    const Matrix44& car = mode_.GetCarStart();
    EXPECT_NEAR(car.row[3].x, 130.0f + 5.0f * start->world.row[2].x, 0.01f);
    EXPECT_NEAR(car.row[3].y, start->world.row[3].y + 1.0f, 0.01f);
    // The traced route over both roads: 90 m.
    EXPECT_NEAR(mode_.routeLengthKm, 0.09f, 0.005f);
    EXPECT_EQ(Text("/:NbCheckpoints"), "2");

    // The finish: "fish" asks (refused near a point on the screen), the next confirmation
    // places the finish template.
    CursorAt(250.0f, 100.0f);
    EXPECT_TRUE(Send("fish"));
    EXPECT_EQ(Text("/:IsSpotOK"), "0");
    CursorAt(295.0f, 100.0f);
    EXPECT_TRUE(Send("fish"));
    EXPECT_EQ(Text("/:IsSpotOK"), "1");
    EntityCheckPoint* finish = PlaceAt(295.0f, 100.0f);
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->kind, EntityCheckPoint::kKindFinish);
    EXPECT_EQ(mode_.finishPlaced, 1);
    EXPECT_EQ(Text("/:IsChaValid"), "1");
    EXPECT_EQ(mode_.GetActors().GetEntityCount(), 3u);
}

// The start faces along the traced route, not the straight line to the second point: the
// route leaves west to the nearer junction, while the second point lies a little east.
TEST_F(EditorPlacingTest, TheStartFacesAlongTheTracedRoute)
{
    Bind(testsupport::GridNetwork(3, 3));
    mode_.RefreshChallengeState();
    EntityCheckPoint* start = PlaceAt(120.0f, 100.0f);
    ASSERT_NE(start, nullptr);
    EntityCheckPoint* second = PlaceAt(160.0f, 300.0f);
    ASSERT_NE(second, nullptr);
    EXPECT_NEAR(mode_.routeLengthKm, 0.28f, 0.005f) << "west 20, north 200, east 60";
    // The negated forward axes point along the route.
    EXPECT_GT(start->world.row[2].x, 0.99f) << "leaving west";
    EXPECT_LT(second->world.row[2].x, -0.99f) << "arriving eastward";
}

TEST_F(EditorPlacingTest, AHoveredPointMovesToTheCursorKeepingItsNumber)
{
    Bind(testsupport::GridNetwork(3, 1));
    mode_.RefreshChallengeState();
    PlaceAt(120.0f, 100.0f);
    PlaceAt(160.0f, 100.0f);
    PlaceAt(240.0f, 100.0f);
    // The cursor on point 2 (within 0.04 of the screen) hovers it.
    CursorAt(162.0f, 101.0f);
    EXPECT_EQ(mode_.hoverFlags & GMInstantChallenge::kHoverPoint, GMInstantChallenge::kHoverPoint);
    EntityCheckPoint* second = mode_.hovered;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->index, 2);
    EXPECT_TRUE(Send("movp"));
    EXPECT_EQ(mode_.GetEditState(), 2);
    EXPECT_EQ(mode_.GetMovingPoint(), second);
    CursorAt(280.0f, 100.0f);
    EXPECT_TRUE(Send("setp"));
    EXPECT_EQ(mode_.GetEditState(), 1);
    EXPECT_EQ(mode_.GetMovingPoint(), nullptr);
    EntityCheckPoint* moved = mode_.FindPoint(2);
    ASSERT_NE(moved, nullptr);
    EXPECT_NEAR(moved->world.row[3].x, 280.0f, 0.1f);
    EXPECT_EQ(moved->kind, EntityCheckPoint::kKindCheckpoint);
    EXPECT_EQ(mode_.GetRouteCount(), 3);
    EXPECT_NEAR(mode_.GetRoutePoint(1).frame.row[3].x, 280.0f, 0.1f);
    EXPECT_EQ(mode_.GetActors().GetEntityCount(), 3u) << "the old copy is gone";
    // Without a hovered point "movp" does nothing.
    CursorAt(180.0f, 100.0f);
    EXPECT_TRUE(Send("movp"));
    EXPECT_EQ(mode_.GetEditState(), 1);
}

TEST_F(EditorPlacingTest, InsertingOnTheTracedSegmentUnderTheCursor)
{
    Bind(testsupport::GridNetwork(3, 1));
    mode_.RefreshChallengeState();
    PlaceAt(110.0f, 100.0f);
    EntityCheckPoint* second = PlaceAt(260.0f, 100.0f);
    EntityCheckPoint* third = PlaceAt(295.0f, 100.0f);
    ASSERT_NE(third, nullptr);
    // Between points 1 and 2, far from both on screen: on the traced segment 0.
    CursorAt(185.0f, 100.0f);
    EXPECT_EQ(mode_.hoverFlags, GMInstantChallenge::kHoverRoad | GMInstantChallenge::kHoverSegment);
    EXPECT_EQ(mode_.routeSegment, 0);
    EXPECT_TRUE(Send("insp"));
    EntityCheckPoint* inserted = mode_.FindPoint(2);
    ASSERT_NE(inserted, nullptr);
    EXPECT_NEAR(inserted->world.row[3].x, 185.0f, 0.1f);
    EXPECT_EQ(second->index, 3);
    EXPECT_EQ(third->index, 4);
    EXPECT_EQ(mode_.GetRouteCount(), 4);
    EXPECT_NEAR(mode_.GetRoutePoint(1).frame.row[3].x, 185.0f, 0.1f);
    EXPECT_NEAR(mode_.GetRoutePoint(2).frame.row[3].x, 260.0f, 0.1f);
    // Off the route (no segment under the cursor) nothing is inserted.
    CursorAt(100.0f, 150.0f);
    EXPECT_EQ(mode_.routeSegment, -1);
    EXPECT_TRUE(Send("insp"));
    EXPECT_EQ(mode_.GetRouteCount(), 4);
}

TEST_F(EditorPlacingTest, TheInstantFinishIsPlacedAndCancelled)
{
    Bind(testsupport::GridNetwork(3, 1));
    gInstantChallengeMeeting.pending = true;
    gFreerideSettings.gmeDesigner = true; // the length window is the designer's to ignore
    mode_.RefreshChallengeState();
    ASSERT_NE(PlaceAt(120.0f, 100.0f), nullptr);
    CursorAt(280.0f, 100.0f);
    EXPECT_TRUE(Send("icsp"));
    EXPECT_EQ(Text("/:IsPointOK"), "1");
    EXPECT_EQ(mode_.finishPlaced, 1);
    ASSERT_NE(mode_.FindPoint(2), nullptr);
    EXPECT_NEAR(mode_.FindPoint(2)->world.row[3].x, 280.0f, 0.1f);
    EXPECT_TRUE(Send("canp"));
    EXPECT_EQ(mode_.finishPlaced, 0);
    EXPECT_EQ(mode_.FindPoint(2), nullptr);
    EXPECT_EQ(mode_.GetRouteCount(), 1);
    EXPECT_EQ(mode_.GetActors().GetEntityCount(), 1u);
    EXPECT_EQ(mode_.cursorShown, 1);
}

TEST_F(EditorPlacingTest, FinalisingReplacesTheLastPointByTheFinishTemplate)
{
    Bind(testsupport::GridNetwork(3, 1));
    mode_.RefreshChallengeState();
    PlaceAt(120.0f, 100.0f);
    EntityCheckPoint* last = PlaceAt(180.0f, 100.0f);
    ASSERT_NE(last, nullptr);
    const Matrix44 at = last->world;
    mode_.FinaliseLastPoint();
    EntityCheckPoint* finish = mode_.FindPoint(2);
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->templateEntity, &templates_[1]);
    EXPECT_EQ(finish->kind, EntityCheckPoint::kKindFinish);
    EXPECT_FLOAT_EQ(finish->world.row[3].x, at.row[3].x);
    EXPECT_EQ(mode_.GetActors().GetEntityCount(), 2u);
    // Deleting the start of a start and its finish does nothing at all.
    mode_.hovered = mode_.FindPoint(1);
    mode_.hoverFlags = GMInstantChallenge::kHoverRoad | GMInstantChallenge::kHoverPoint;
    EXPECT_TRUE(Send("delp"));
    EXPECT_EQ(mode_.GetRouteCount(), 2);
}

TEST_F(EditorPlacingTest, TheCursorKeepsAwayFromARoadEndWithoutJunction)
{
    Bind(testsupport::DeadEndNetwork()); // road 2 runs from junction 2 at x 200 to nothing at 300
    struct Case {
        float x;
        float snapped;
    } const cases[] = {
        {295.0f, 285.0f}, // 15 units short of the dead end
        {250.0f, 250.0f}, // far from it
        {203.0f, 203.0f}, // the junction end is left alone
    };
    for (const Case& c : cases) {
        CursorAt(c.x, 102.0f);
        EXPECT_NEAR(mode_.cursorFrame.row[3].x, c.snapped, 0.5f) << c.x;
        EXPECT_NEAR(mode_.cursorFrame.row[3].z, 100.0f, 0.5f) << c.x;
    }
}

// The save context of the editor files in memory.
class MemoryEditorFiles : public EditorFileStorage {
public:
    bool QueueSave(const std::string& fileName, std::vector<uint8_t>&& bytes) override
    {
        files[fileName] = std::move(bytes);
        return true;
    }
    bool SaveIdle() override { return true; }
    bool DeleteFromContext(const std::string& fileName) override
    {
        deleted.push_back(fileName);
        return files.erase(fileName) > 0;
    }
    int32_t PrepareContext() override { return kContextReady; }
    bool OpenContext() override { return true; }
    bool LoadFromContext(const char*, const std::string& fileName, std::vector<uint8_t>& out) override
    {
        auto it = files.find(fileName);
        if (it == files.end())
            return false;
        out = it->second;
        return true;
    }
    bool ListContext(std::vector<EditorStoredFile>& out) override
    {
        for (const auto& [name, bytes] : files)
            out.push_back(EditorStoredFile{name, true, 2026, 12, 17});
        return true;
    }
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> deleted;
};

// The set-up of an instant challenge puts its start on the road nearest the meeting, 80 units
// away from a road end without junction.
TEST_F(EditorPlacingTest, AnInstantChallengeStartsOnTheRoadNearestTheMeeting)
{
    Bind(testsupport::DeadEndNetwork());
    gInstantChallengeMeeting.pending = true;
    gInstantChallengeMeeting.participants[0].bot = true;
    gInstantChallengeMeeting.startPosition = {295.0f, 0.0f, 104.0f, 1.0f};
    mode_.Start();
    const EntityCheckPoint* start = mode_.FindStartPoint();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->kind, EntityCheckPoint::kKindStart);
    EXPECT_NEAR(start->world.row[3].x, 220.0f, 0.5f);
    EXPECT_NEAR(start->world.row[3].z, 100.0f, 0.5f);
    EXPECT_NEAR(gInstantChallengeMeeting.startPosition.x, 220.0f, 0.5f);
    EXPECT_EQ(mode_.GetRouteCount(), 1);
}

// Each point's marker stands at its screen point, the moving one half transparent; markers of
// points that are gone are hidden.
TEST_F(EditorPlacingTest, MarkersStandAtThePointsAndTheMovingOneIsHalfTransparent)
{
    Bind(testsupport::GridNetwork(3, 1));
    mode_.RefreshChallengeState();
    PlaceAt(120.0f, 100.0f);
    PlaceAt(180.0f, 100.0f);
    PlaceAt(260.0f, 100.0f);
    CursorAt(181.0f, 100.0f);
    EXPECT_TRUE(Send("movp"));
    mode_.UpdateCursorDisplay();
    mode_.DrawCursorAndMarkers();
    FlashPlayer* movie = movie_.player;
    const float w = movie->Resource()->StageWidth(), h = movie->Resource()->StageHeight();
    FlashSpriteRef sprite;
    ASSERT_TRUE(movie->GetSprite("/p_start", sprite));
    EXPECT_TRUE(Visible("p_start"));
    EXPECT_NEAR(sprite.GetProperty(0), w * 0.12f, 0.5f);
    EXPECT_NEAR(sprite.GetProperty(1), h * 0.1f, 0.5f);
    EXPECT_NEAR(sprite.GetProperty(6), 100.0f, 0.5f);
    ASSERT_TRUE(movie->GetSprite("/p_check_02", sprite));
    EXPECT_NEAR(sprite.GetProperty(6), 50.0f, 0.5f) << "the moving point";
    EXPECT_TRUE(Visible("p_check_03"));
    EXPECT_FALSE(Visible("p_finish"));
    EXPECT_TRUE(Visible("curseur"));
    Send("erch");
    mode_.DrawCursorAndMarkers();
    for (const char* marker : {"p_start", "p_check_02", "p_check_03"})
        EXPECT_FALSE(Visible(marker)) << marker;
}

// A saved challenge comes back with "edch": the same points, numbers, kinds and places, its
// last point saved as the finish; "delc" deletes the selected row's file.
TEST_F(EditorPlacingTest, ASavedChallengeLoadsBackAndIsDeletedFromTheList)
{
    Bind(testsupport::GridNetwork(3, 1));
    GSScenaric scenaric;
    scenaric.checkpointPack = &mode_.GetTemplateBank();
    MemoryEditorFiles storage;
    SetEditorFileStorage(&storage);
    mode_.GetDescription().GenerateCode();
    const std::string fileName = std::string(mode_.SaveFileName()) + ".IGE";
    mode_.RefreshChallengeState();
    PlaceAt(120.0f, 100.0f);
    PlaceAt(180.0f, 100.0f);
    PlaceAt(260.0f, 100.0f);
    ASSERT_EQ(mode_.GetRouteCount(), 3);
    mode_.saveRequested = 1;
    mode_.SaveStep();
    ASSERT_EQ(storage.files.count(fileName), 1u) << fileName;
    mode_.SaveStep();
    EXPECT_EQ(Text("/:IsOverwriteGME"), "1");
    EXPECT_EQ(gChallengeEditor.modified, 0);
    EXPECT_EQ(mode_.FindPoint(3)->kind, EntityCheckPoint::kKindFinish) << "finalised before the write";

    Send("erch");
    EXPECT_EQ(mode_.GetActors().GetEntityCount(), 0u);
    // The list opens on its "loch" message and reads the save context's files.
    const uint32_t other[] = {FlashCode("para"), FlashCode("open"), 0};
    EXPECT_FALSE(mode_.GetChallengeList().OnMessage(other, movie_.player));
    const uint32_t open[] = {FlashCode("loch"), FlashCode("open"), 0};
    EXPECT_TRUE(mode_.GetChallengeList().OnMessage(open, movie_.player));
    EditorFileCatalogue& list = *mode_.GetChallengeList().catalogue;
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.entries[0].fileName, mode_.SaveFileName());
    EXPECT_EQ(list.entries[0].fromSave, 1);
    EXPECT_TRUE(Send("edch"));
    ASSERT_EQ(mode_.GetRouteCount(), 3);
    const int32_t kinds[] = {EntityCheckPoint::kKindStart, EntityCheckPoint::kKindCheckpoint,
                             EntityCheckPoint::kKindFinish};
    const float xs[] = {120.0f, 180.0f, 260.0f};
    for (int32_t n = 1; n <= 3; ++n) {
        const EntityCheckPoint* p = mode_.FindPoint(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->kind, kinds[n - 1]) << n;
        EXPECT_NEAR(p->world.row[3].x, xs[n - 1], 0.1f) << n;
        EXPECT_TRUE(mode_.GetActors().Contains(p));
    }
    EXPECT_EQ(mode_.finishPlaced, 1);
    EXPECT_EQ(Text("/:IsMultiTab"), "2");

    EXPECT_TRUE(Send("delc"));
    EXPECT_EQ(storage.deleted, std::vector<std::string>{fileName});
    EXPECT_TRUE(storage.files.empty());
    list.count = 0;
    EXPECT_TRUE(Send("delc"));
    EXPECT_EQ(storage.deleted.size(), 1u) << "no row, nothing deleted";
    SetEditorFileStorage(nullptr);
}

} // namespace
