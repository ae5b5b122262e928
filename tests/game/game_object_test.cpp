// Game objects on the road network: the object list, locating on roads and in junction
// areas, the road frame of an object, and the comparisons of two road locations.
#include "ai/road_network_fixture.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_path.h"
#include "game/game_object.h"
#include "render/frustum.h"
#include "support/fake_game_object.h"
#include "support/log_capture.h"
#include "support/recording_draw_list.h"

namespace {

using testsupport::FakeGameObject;

class GameObjectTest : public RoadNetworkTest {
protected:
    // Road 1 of the divided network runs from (100, 100) to (200, 100) into divided junction 2.
    void SetUp() override { Bind(testsupport::DividedJunctionNetwork()); }

    // Makes the AI pool drive on road 1 (its first slot).
    void DriveOnRoad(uint32_t id)
    {
        AiActiveRoadSlot& slot = Ai().pool.activeRoads[0];
        slot.active = 1;
        slot.firstRoad = Road(id);
        slot.entryCount = 1;
        slot.entries[0].road = Road(id);
    }

    AiRoadPos PositionOn(uint32_t id, float fraction)
    {
        AiRoadPos position;
        AiGetRoadPath(Road(id))->PosFromFraction(fraction, &position);
        return position;
    }
};

TEST_F(GameObjectTest, ListIdsAndRemoval)
{
    FakeGameObject a, b;
    GameObjectList list;
    a.AddToList(&list);
    b.AddToList(&list);
    a.AddToList(&list); // already listed: unchanged
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(a.listId, 1);
    EXPECT_EQ(b.listId, 2);
    EXPECT_EQ(list.head, &b);
    EXPECT_EQ(list.Find(1), &a);

    testsupport::StderrLog log;
    b.RemoveFromList(&list);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("game/game_object.cpp"), std::string::npos);
    EXPECT_NE(text.find("UNIMPLEMENTED"), std::string::npos);
    EXPECT_EQ(list.head, &a);
    EXPECT_EQ(b.listId, 0);
    EXPECT_EQ(b.next, nullptr);
}

TEST_F(GameObjectTest, OnARoadTheObjectGetsItsExtentAndBucket)
{
    FakeGameObject car(150.0f, 0.5f, 102.0f, 1.5707963f); // along +x, 2 m off the centre line
    car.AddToList(&Ai().gameObjects);
    car.LocateOnSegment(Road(1), nullptr);
    ASSERT_EQ(car.location.Kind(), kGameLocationRoad);
    EXPECT_EQ(car.location.id, 1);
    EXPECT_TRUE(car.location.Forward());
    // 4 m long on a 100 m road, centred at the middle.
    EXPECT_NEAR(car.location.extent[0], 0.48f, 1e-3f);
    EXPECT_NEAR(car.location.extent[1], 0.52f, 1e-3f);
    // 2 m wide on a 4 m half width, 2 m to the side (the road's side vector points to +z).
    EXPECT_NEAR(car.location.extent[2], 0.25f, 1e-3f);
    EXPECT_NEAR(car.location.extent[3], 0.75f, 1e-3f);
    EXPECT_FALSE(car.IsOffCentre()); // the reference point is the object's origin
    AiRoadBucket* bucket = Ai().roadBuckets.GetRoadBucket(1);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->count, 1u);
    EXPECT_EQ(bucket->first, &car);

    AiVec4 centre;
    ASSERT_TRUE(car.GetRoadCentre(&centre));
    EXPECT_NEAR(centre.x, 150.0f, 0.05f);

    // Off road: out of the road bucket.
    car.SetOffRoad();
    EXPECT_EQ(car.location.Kind(), kGameLocationOffRoad);
    EXPECT_EQ(bucket->count, 0u);
    EXPECT_EQ(bucket->first, nullptr);
}

// With a debug list the located object draws its road frame: the across, along and up rows
// from 2 units above the road point, and its reference point from the tip of the up row.
TEST_F(GameObjectTest, WithADebugListTheRoadFrameIsDrawn)
{
    FakeGameObject car(150.0f, 0.5f, 102.0f, 1.5707963f);
    car.AddToList(&Ai().gameObjects);
    testsupport::RecordingDrawList list;
    car.LocateOnSegment(Road(1), &list);
    ASSERT_EQ(list.immediate.size(), 1u);
    const testsupport::RecordingDrawList::Primitive& lines = list.immediate[0];
    EXPECT_EQ(lines.type, kDebugPrimitiveLines);
    ASSERT_EQ(lines.xyz.size(), 30u);
    const std::vector<uint32_t> colours = {0xFFFF0000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF00FF00u, 0xFF0000FFu,
                                           0xFF0000FFu, 0xFFFF00FFu, 0xFFFF00FFu, 0xFFFFFF00u, 0xFFFFFF00u};
    EXPECT_EQ(lines.colours, colours);
    // Road 1 runs along +x for 100 m, 4 m half width, its side to +z; the reference point is
    // the car's origin, so its two lines have no length.
    const float along = 150.0f + 100.0f * car.location.reference[0];
    const float across = 100.0f + 4.0f * car.location.reference[1];
    const float expected[10][3] = {{150, 2, 100}, {150, 2, 104}, {150, 2, 100}, {250, 2, 100}, {150, 2, 100},
                                   {150, 3, 100}, {150, 3, 100}, {along, 3, 100}, {150, 3, 100}, {150, 3, across}};
    for (size_t v = 0; v < 10; ++v)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(lines.xyz[v * 3 + k], expected[v][k], 0.05f) << "vertex " << v << " axis " << k;
}

TEST_F(GameObjectTest, HeightBelowTheRoadDecides)
{
    DriveOnRoad(2);
    struct HeightCase {
        float y;
        uint8_t kind;
    };
    for (const HeightCase& c : {HeightCase{-0.5f, kGameLocationRoad}, HeightCase{-1.5f, kGameLocationOffRoad}}) {
        FakeGameObject car(150.0f, c.y, 101.0f, 1.5707963f);
        car.LocateOnSegment(Road(1), nullptr);
        EXPECT_EQ(car.location.Kind(), c.kind) << c.y;
    }
}

TEST_F(GameObjectTest, CandidatesAtTheRoadEndsAreRejected)
{
    // Road 1 is only a candidate of the active slot: a projection at its very start (t = 0)
    // does not count, one inside does.
    DriveOnRoad(1);
    FakeGameObject atStart(98.0f, 0.0f, 100.0f, 1.5707963f);
    atStart.LocateOnSegment(nullptr, nullptr);
    EXPECT_NE(atStart.location.Kind(), kGameLocationRoad);
    FakeGameObject inside(120.0f, 0.0f, 100.5f, 1.5707963f);
    inside.LocateOnSegment(nullptr, nullptr);
    EXPECT_EQ(inside.location.Kind(), kGameLocationRoad);
    EXPECT_EQ(inside.location.id, 1);
}

TEST_F(GameObjectTest, JunctionAreaAndItsEdge)
{
    DriveOnRoad(1);
    FakeGameObject inArea(205.0f, 0.0f, 105.0f);
    inArea.LocateOnSegment(nullptr, nullptr);
    ASSERT_EQ(inArea.location.Kind(), kGameLocationJunction);
    EXPECT_EQ(inArea.location.id, 2);
    EXPECT_FLOAT_EQ(inArea.location.extent[0], 5.0f);
    EXPECT_FLOAT_EQ(inArea.location.extent[1], 5.0f);
    EXPECT_EQ(Ai().roadBuckets.GetJunctionBucket(2)->count, 1u);

    // Outside the area, its edge 2 m away: off road, close to the edge.
    FakeGameObject nearEdge(205.0f, 0.0f, 112.0f);
    nearEdge.LocateOnSegment(nullptr, nullptr);
    EXPECT_EQ(nearEdge.location.Kind(), kGameLocationOffRoad);
    EXPECT_TRUE(nearEdge.location.NearEdge());
    FakeGameObject far(205.0f, 0.0f, 130.0f);
    far.LocateOnSegment(nullptr, nullptr);
    EXPECT_EQ(far.location.Kind(), kGameLocationOffRoad);
    EXPECT_FALSE(far.location.NearEdge());
}

TEST_F(GameObjectTest, LinkedObjectLendsItsRoad)
{
    FakeGameObject tractor(150.0f, 0.0f, 100.0f, 1.5707963f), trailer(143.0f, 0.0f, 100.0f, 1.5707963f);
    tractor.AddToList(&Ai().gameObjects);
    trailer.AddToList(&Ai().gameObjects);
    tractor.LocateOnSegment(Road(1), nullptr);
    trailer.linkedId = tractor.listId;
    trailer.LocateOnSegment(nullptr, nullptr); // no active roads: only the link can place it
    EXPECT_EQ(trailer.location.Kind(), kGameLocationRoad);
    EXPECT_EQ(trailer.location.id, 1);
}

TEST_F(GameObjectTest, LocateAllFollowsTheDriversWish)
{
    GameObjectList& list = Ai().gameObjects;
    FakeGameObject plain(150.0f, 0.0f, 100.0f, 1.5707963f), resting(150.0f, 0.0f, 100.0f, 1.5707963f),
        waiting(150.0f, 0.0f, 100.0f, 1.5707963f);
    resting.kind = waiting.kind = 0;
    resting.hasDriver = waiting.hasDriver = true;
    resting.driver.state = 5;
    waiting.driver.state = 7; // located while its location is still unknown
    for (FakeGameObject* o : {&plain, &resting, &waiting})
        o->AddToList(&list);
    // Each is linked to itself so that it finds road 1 without active roads.
    plain.linkedId = resting.linkedId = waiting.linkedId = 0;
    DriveOnRoad(1);
    GameObject::LocateAll(&list, 0.0f, nullptr); // no time passed: nothing
    EXPECT_EQ(plain.location.Kind(), kGameLocationNone);
    GameObject::LocateAll(&list, 0.1f, nullptr);
    EXPECT_EQ(plain.location.Kind(), kGameLocationRoad);
    EXPECT_EQ(resting.location.Kind(), kGameLocationNone);
    EXPECT_EQ(waiting.location.Kind(), kGameLocationRoad);
}

class GameObjectTestFrustum : public Frustum {
public:
    bool TestSphere(const AiVec4& centre, float radius) const override
    {
        tested = radius;
        return centre.x + radius > 0.0f;
    }
    mutable float tested = 0.0f;
};

TEST(GameObjectVisibilityTest, TheBoundingSphereStandsInForAMissingOne)
{
    GameObjectTestFrustum frustum;
    FakeGameObject car(-1.0f, 0.0f, 0.0f);
    car.width = 6.0f;
    car.length = 8.0f;
    EXPECT_TRUE(car.IsVisible(frustum, -1.0f, nullptr));
    EXPECT_FLOAT_EQ(frustum.tested, 5.0f);
    const AiVec4 elsewhere = AiPoint(-10.0f, 0.0f, 0.0f);
    EXPECT_FALSE(car.IsVisible(frustum, 2.0f, &elsewhere));
    EXPECT_TRUE(car.IsVisible(frustum, -1.0f, &elsewhere));
}

struct LocationCase {
    const char* name;
    int32_t idA, idB;
    bool forwardA, forwardB;
    float fromA, toA, fromB, toB;
    float refA, refB;
    float gap;
    bool ahead, overlaps, sameHeading;
};

TEST(GameObjectComparisonTest, TableOfLocations)
{
    const LocationCase cases[] = {
        {"other road", 1, 2, true, true, 0.1f, 0.2f, 0.5f, 0.6f, 0, 0, 1000000.0f, false, false, false},
        {"B ahead", 1, 1, true, true, 0.1f, 0.2f, 0.5f, 0.6f, 0.1f, 0.2f, 0.3f, true, false, true},
        {"B behind", 1, 1, true, true, 0.5f, 0.6f, 0.1f, 0.2f, 0.1f, -0.2f, 0.3f, false, false, false},
        {"overlap", 1, 1, true, true, 0.1f, 0.3f, 0.2f, 0.4f, 0.0f, 0.0f, 0.0f, true, true, true},
        {"backward A", 1, 1, false, true, 0.5f, 0.6f, 0.1f, 0.2f, 0.1f, -0.1f, 0.3f, true, false, true},
    };
    for (const LocationCase& c : cases) {
        FakeGameObject a, b;
        a.location.SetKind(kGameLocationRoad);
        b.location.SetKind(kGameLocationRoad);
        a.location.id = c.idA;
        b.location.id = c.idB;
        a.location.flags |= c.forwardA ? GameRoadLocation::kForwardBit : 0;
        b.location.flags |= c.forwardB ? GameRoadLocation::kForwardBit : 0;
        a.location.extent[0] = c.fromA;
        a.location.extent[1] = c.toA;
        b.location.extent[0] = c.fromB;
        b.location.extent[1] = c.toB;
        a.location.reference[0] = c.refA;
        b.location.reference[0] = c.refB;
        EXPECT_NEAR(a.RoadGap(b), c.gap, 1e-5f) << c.name;
        EXPECT_EQ(a.IsAhead(b), c.ahead) << c.name;
        EXPECT_EQ(a.OverlapsAlongRoad(b), c.overlaps) << c.name;
        EXPECT_EQ(a.IsSameHeading(b), c.sameHeading) << c.name;
    }
    FakeGameObject side;
    side.location.SetKind(kGameLocationRoad);
    side.location.reference[1] = 0.45f;
    EXPECT_TRUE(side.IsOffCentre());
    side.location.reference[1] = -0.4f;
    EXPECT_FALSE(side.IsOffCentre());
}

} // namespace
