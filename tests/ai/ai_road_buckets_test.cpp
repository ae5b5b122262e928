// Road occupants reported by the road phantoms, and the road and junction buckets.
#include "road_network_fixture.h"

#include "ai/ai_vehicle.h"

#include "ai/ai_road_buckets.h"
#include "ai/ai_road_path.h"
#include "physics/backend/physics_backend.h"
#include "physics/physics_layers.h"
#include "physics/road_phantom_manager.h"
#include "support/fake_game_object.h"

#include <deque>

namespace {

using testsupport::FakeGameObject;

class RoadBucketsTest : public RoadNetworkTest {
protected:
    RoadBucketsTest()
    {
        system_.Init(2048, 0, 1024, 1024, layers_, objectVsBroadPhase_, pairs_);
        phantoms_.Init();
        ai_->Install(&phantoms_);
        Bind(testsupport::GridNetwork(3, 3));
    }
    // The buckets leave the phantoms before these go.
    ~RoadBucketsTest() override { ai_->Release(); }

    // One enter or leave event of the object on a road piece, through a phantom of its own
    // that the object's body starts (and for a leave, then stops) touching.
    void Report(uint8_t entered, uint32_t road, int32_t segment, int32_t piece, GameObject* object)
    {
        const int32_t slot = phantoms_.CountPhantoms();
        phantoms_.AddPhantom(&system_, this, Vec4{}, Vec4{1, 1, 1, 0}, int32_t(road), segment, piece);
        const RoadPhantom* phantom = phantoms_.GetPhantom(slot);
        ASSERT_NE(phantom, nullptr);
        phantoms_.OnContactAdded(phantom->body, 1, object);
        if (!entered) {
            phantoms_.ClearEvents();
            phantoms_.OnContactRemoved(phantom->body, 1);
        }
        ASSERT_EQ(phantoms_.QueuedEventCount(), 1);
        phantoms_.DispatchEvents();
        phantoms_.ClearEvents();
    }

    std::vector<int32_t> OccupantIds(uint32_t road)
    {
        std::vector<int32_t> ids;
        for (AiRoadOccupant* e = AiGetRoadPath(Road(road))->occupantHead; e; e = e->next)
            ids.push_back(e->object->listId);
        return ids;
    }

    FakeGameObject* NewObject()
    {
        objects_.emplace_back();
        objects_.back().AddToList(&Ai().gameObjects);
        return &objects_.back();
    }

    KRVBPLayerInterface layers_;
    KRVObjectVsBroadPhaseLayerFilter objectVsBroadPhase_;
    KRVObjectLayerPairFilter pairs_;
    PhysicsSystem system_;
    RoadPhantomManager phantoms_;
    std::deque<FakeGameObject> objects_;
};

TEST_F(RoadBucketsTest, OccupantsStaySortedBySectionInArrivalOrder)
{
    EXPECT_TRUE(Ai().roadBuckets.IsRegistered());
    FakeGameObject* a = NewObject();
    FakeGameObject* b = NewObject();
    FakeGameObject* c = NewObject();
    FakeGameObject* d = NewObject();
    Report(1, 1, 0, 2, a);
    Report(1, 1, 0, 1, b);
    Report(1, 1, 0, 2, c); // equal section: after a
    Report(1, 1, 0, 0, d);
    EXPECT_EQ(OccupantIds(1), (std::vector<int32_t>{d->listId, b->listId, a->listId, c->listId}));
    EXPECT_EQ(AiGetRoadPath(Road(1))->occupantTail->object, c);
    Report(0, 1, 0, 2, a);
    Report(0, 1, 0, 1, c); // c is not listed in that section: nothing
    EXPECT_EQ(OccupantIds(1), (std::vector<int32_t>{d->listId, b->listId, c->listId}));
    EXPECT_EQ(AiGetRoadPath(Road(1))->occupantCount, 3);
    // Road ids outside the map are ignored.
    Report(1, 0, 0, 0, a);
    Report(1, uint32_t(Map().RoadCount() + 1), 0, 0, a);
    EXPECT_EQ(Ai().roadBuckets.OccupantsInUse(), 3u);
    // A released road path hands its occupants back.
    AiGetRoadPath(Road(1))->Release();
    EXPECT_EQ(Ai().roadBuckets.OccupantsInUse(), 0u);
}

TEST_F(RoadBucketsTest, AFullPoolDropsReportsSilently)
{
    FakeGameObject* first = NewObject();
    for (int32_t i = 0; i < 256; ++i)
        Report(1, 2, 0, 0, i == 0 ? first : NewObject());
    FakeGameObject* late = NewObject();
    Report(1, 2, 0, 0, late); // the 257th
    EXPECT_EQ(AiGetRoadPath(Road(2))->occupantCount, 256);
    Report(0, 2, 0, 0, first);
    Report(1, 2, 0, 0, late);
    EXPECT_EQ(AiGetRoadPath(Road(2))->occupantCount, 256);
    EXPECT_EQ(AiGetRoadPath(Road(2))->occupantTail->object, late);
}

TEST_F(RoadBucketsTest, BucketsOfRoadsAndJunctions)
{
    AiRoadBuckets& buckets = Ai().roadBuckets;
    // An id outside the map gives the first bucket.
    for (int32_t id : {0, -3, Map().RoadCount() + 1})
        EXPECT_EQ(buckets.GetRoadBucket(id), buckets.GetRoadBucket(1)) << id;
    EXPECT_EQ(buckets.GetJunctionBucket(Map().JunctionCount() + 5), buckets.GetJunctionBucket(1));
    EXPECT_NE(buckets.GetRoadBucket(2), buckets.GetRoadBucket(1));

    FakeGameObject* a = NewObject();
    FakeGameObject* b = NewObject();
    for (FakeGameObject* o : {a, b}) {
        o->location.SetKind(kGameLocationRoad);
        o->location.id = 3;
        buckets.AddObject(o);
    }
    EXPECT_EQ(buckets.GetRoadBucket(3)->count, 2u);
    EXPECT_EQ(buckets.GetRoadBucket(3)->first, b);
    buckets.RemoveObject(a);
    EXPECT_EQ(buckets.GetRoadBucket(3)->count, 1u);
    EXPECT_EQ(b->bucketLink, nullptr);
    FakeGameObject* j = NewObject();
    j->location.SetKind(kGameLocationJunction);
    j->location.id = 2;
    buckets.AddObject(j);
    EXPECT_EQ(buckets.GetJunctionBucket(2)->first, j);
    FakeGameObject* off = NewObject();
    off->location.SetKind(kGameLocationOffRoad);
    buckets.AddObject(off); // no bucket
    EXPECT_EQ(buckets.GetRoadBucket(1)->count, 0u);

    // Released, the buckets leave the road phantoms.
    Ai().Release();
    EXPECT_FALSE(buckets.IsRegistered());
    EXPECT_TRUE(phantoms_.AddListener(&buckets));
    phantoms_.RemoveListener(&buckets);
}

TEST_F(RoadBucketsTest, AJunctionIsOccupiedOnlyByOthersThanTheVehiclesCar)
{
    AiRoadBuckets& buckets = Ai().roadBuckets;
    AiVehicle vehicle;
    FakeGameObject* own = NewObject();
    FakeGameObject* other = NewObject();
    vehicle.carState = own;
    for (FakeGameObject* o : {own, other}) {
        o->location.SetKind(kGameLocationJunction);
        o->location.id = 2;
    }
    buckets.AddObject(own);
    EXPECT_FALSE(vehicle.IsJunctionOccupied(2));
    EXPECT_FALSE(vehicle.IsJunctionOccupied(3));
    buckets.AddObject(other);
    EXPECT_TRUE(vehicle.IsJunctionOccupied(2));
    buckets.RemoveObject(other);
    EXPECT_FALSE(vehicle.IsJunctionOccupied(2));
}

// The service step locates its objects on the roads the road phantoms report them on (a
// player's car has no AI to place it): one that no phantom reports stays off road, even on
// the same road.
TEST_F(RoadBucketsTest, TheServiceStepLocatesItsObjectsOnTheRoadsThePhantomsReport)
{
    FakeGameObject* car = NewObject();
    FakeGameObject* unreported = NewObject();
    car->Place(150.0f, 0.0f, 101.0f, 1.5707963f); // on road 1
    unreported->Place(160.0f, 0.0f, 99.0f, 1.5707963f);
    RoadPhantomEvent entered;
    entered.entered = 1;
    entered.road = 1;
    entered.object = car;
    Ai().roadBuckets.OnEnterRoad(entered);
    entered.piece = 1; // a second piece of the same road lists the car once
    Ai().roadBuckets.OnEnterRoad(entered);
    Ai().Update(0.0f, 0.1f);
    EXPECT_EQ(car->location.Kind(), kGameLocationRoad);
    EXPECT_EQ(car->location.id, 1);
    EXPECT_EQ(Ai().roadBuckets.GetRoadBucket(1)->first, car);
    EXPECT_EQ(unreported->location.Kind(), kGameLocationOffRoad);
    int32_t listed = 0;
    for (const AiActiveRoadSlot& slot : Ai().pool.activeRoads)
        for (int32_t e = 0; slot.active && e < slot.entryCount; ++e)
            listed += slot.entries[e].owner == car && slot.entries[e].road == Road(1) ? 1 : 0;
    EXPECT_EQ(listed, 1);

    // Once it left the road's pieces it is no longer located there.
    entered.entered = 0;
    Ai().roadBuckets.OnLeaveRoad(entered);
    entered.piece = 0;
    Ai().roadBuckets.OnLeaveRoad(entered);
    Ai().Update(0.1f, 0.1f);
    EXPECT_EQ(car->location.Kind(), kGameLocationOffRoad);
}

} // namespace
