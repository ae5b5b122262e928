// The road occupants: the rates a located object carries, and the queries of the AI vehicles
// about who drives where on a road (road 1 of a 3 x 3 grid: (100, 100) to (200, 100), 100 m,
// lanes of 4 m each way: the forward lane 0 is the lateral [0, 1], lane 1 [-1, 0]).
#include "road_network_fixture.h"

#include "ai/ai_road_occupants.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "support/fake_game_object.h"

#include <deque>

namespace {

using testsupport::FakeGameObject;

class RoadOccupantsTest : public RoadNetworkTest {
protected:
    RoadOccupantsTest() { Bind(testsupport::GridNetwork(3, 3)); }

    // An object filed on road 1 with its span, travel direction and rates as given.
    FakeGameObject* Occupant(float t0, float t1, float lat0, float lat1, bool forward = true, float alongRate = 0.0f,
                             float lateralRate = 0.0f)
    {
        objects_.emplace_back();
        FakeGameObject* o = &objects_.back();
        o->AddToList(&Ai().gameObjects);
        o->location.SetKind(kGameLocationRoad);
        o->location.id = 1;
        o->location.flags = uint8_t(forward ? o->location.flags | GameRoadLocation::kForwardBit
                                            : o->location.flags & ~GameRoadLocation::kForwardBit);
        o->location.extent[0] = t0;
        o->location.extent[1] = t1;
        o->location.extent[2] = lat0;
        o->location.extent[3] = lat1;
        o->location.alongRate = alongRate;
        o->location.lateralRate = lateralRate;
        Ai().roadBuckets.AddObject(o);
        return o;
    }
    AiRoadPos At(float t, bool forward = true)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(1))->PosFromFraction(t, &p);
        return forward ? p : p.TurnedTo(false);
    }

    std::deque<FakeGameObject> objects_;
};

TEST_F(RoadOccupantsTest, ALocatedObjectCarriesItsRatesAndItsSideInTheRoadsFrame)
{
    struct Case {
        float heading;
        AiVec4 velocity;
        bool forward;
        float alongRate, lateralRate;
    };
    // 1 m towards +z of the centre line is lateral +0.25 of the road whichever way one drives.
    const Case cases[] = {
        {1.5707963f, AiDirection(10.0f, 0.0f, 2.0f), true, 0.1f, 0.5f},
        {-1.5707963f, AiDirection(-10.0f, 0.0f, 2.0f), false, -0.1f, 0.5f}, // rates against the road
    };
    for (const Case& c : cases) {
        FakeGameObject o(150.0f, 0.0f, 101.0f, c.heading);
        o.width = 1.0f;
        o.velocity = c.velocity;
        o.ComputeSegmentFrame(At(0.5f, c.forward), nullptr);
        AiOccupantSpan span;
        ASSERT_TRUE(AiOccupantSpanOf(o, &span));
        EXPECT_EQ(o.location.Forward(), c.forward);
        EXPECT_NEAR(o.location.alongRate, c.alongRate, 1e-4f);
        EXPECT_NEAR(span.lateralRate, c.lateralRate, 1e-4f);
        EXPECT_NEAR(0.5f * (span.lateral[0] + span.lateral[1]), 0.25f, 1e-3f) << c.forward;
        EXPECT_NEAR(0.5f * (span.along[0] + span.along[1]), 0.5f, 1e-3f);
    }
}

TEST_F(RoadOccupantsTest, CollectingFindingAheadAndInLane)
{
    FakeGameObject* a = Occupant(0.2f, 0.25f, 0.1f, 0.4f);
    FakeGameObject* b = Occupant(0.5f, 0.55f, 0.1f, 0.4f, true, 0.1f);
    FakeGameObject* c = Occupant(0.3f, 0.35f, -0.6f, -0.3f, false); // the other lane
    FakeGameObject* d = Occupant(0.9f, 0.95f, 0.1f, 0.4f);

    const GameObject* out[8] = {};
    ASSERT_EQ(AiCollectRoadOccupants(1, out, 8, 0.1f, 0.8f, 0, true), 2);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    ASSERT_EQ(AiCollectRoadOccupants(1, out, 8, 0.1f, 0.8f, -1, true), 3);
    EXPECT_EQ(out[1], c);
    ASSERT_EQ(AiCollectRoadOccupants(1, out, 1, 0.1f, 0.8f, -1, true), 1);
    EXPECT_EQ(out[0], a); // the nearest kept
    ASSERT_EQ(AiCollectRoadOccupants(1, out, 8, 0.8f, 0.1f, -1, false), 3);
    EXPECT_EQ(out[0], b); // travelling backwards the order turns
    EXPECT_EQ(out[2], a);

    float gap = 0.0f, speed = 0.0f;
    EXPECT_EQ(AiFindOccupantAhead(*a, 0, &gap, &speed), b);
    EXPECT_NEAR(gap, 25.0f, 0.05f);
    EXPECT_NEAR(speed, 10.0f, 0.05f);
    EXPECT_EQ(AiFindOccupantAhead(*a, b->listId, &gap, &speed), d);
    EXPECT_NEAR(gap, 65.0f, 0.05f);
    EXPECT_EQ(AiFindOccupantAhead(*d, 0, &gap, &speed), nullptr);

    AiVehicle vehicle;
    vehicle.carState = b;
    EXPECT_EQ(vehicle.FindNextOccupantOnRoad(At(0.4f), 0, &gap, &speed), d); // its own car skipped
    EXPECT_NEAR(gap, 50.0f, 0.05f);
    vehicle.carState = a;
    EXPECT_EQ(vehicle.FindNextOccupantOnRoad(At(0.4f), 0, &gap, &speed), b);
    EXPECT_NEAR(gap, 10.0f, 0.05f);
    // Backwards from 0.6: the lane is the other side.
    EXPECT_EQ(vehicle.FindNextOccupantOnRoad(At(0.6f, false), 0, &gap, &speed), c);
    EXPECT_NEAR(gap, 25.0f, 0.05f);

    EXPECT_EQ(AiFindOccupantInLane(1, 0.4f, 0, true, true, 0), b);
    EXPECT_EQ(AiFindOccupantInLane(1, 0.4f, 0, true, false, 0), a);
    EXPECT_EQ(AiFindOccupantInLane(1, 0.4f, 0, true, false, a->listId), nullptr);
}

TEST_F(RoadOccupantsTest, AnOccupantNearTheRoadEndByDistanceOrByTime)
{
    const int32_t end = int32_t(Road(1)->end->id);
    const int32_t start = int32_t(Road(1)->start->id);
    const GameObject* found = nullptr;
    float distance = 0.0f;
    FakeGameObject* slow = Occupant(0.2f, 0.25f, 0.1f, 0.4f, true, 0.01f); // 75 m, 1 m/s
    EXPECT_FALSE(AiFindOccupantNearRoadEnd(end, 1, &found, &distance));
    EXPECT_EQ(found, slow);
    EXPECT_NEAR(distance, 75.0f, 0.05f);
    slow->location.alongRate = 0.1f; // 7.5 s away
    EXPECT_TRUE(AiFindOccupantNearRoadEnd(end, 1, &found, &distance));
    EXPECT_FALSE(AiFindOccupantNearRoadEnd(start, 1, &found, &distance)); // nobody drives that way
    EXPECT_FALSE(AiFindOccupantNearRoadEnd(99, 1, &found, &distance));
    FakeGameObject* near = Occupant(0.5f, 0.6f, 0.1f, 0.4f); // 40 m, standing
    EXPECT_TRUE(AiFindOccupantNearRoadEnd(end, 1, &found, &distance));
    EXPECT_EQ(found, near);
    near->linkedId = 7; // a trailer or a rider is not a driver
    slow->location.alongRate = 0.0f;
    EXPECT_FALSE(AiFindOccupantNearRoadEnd(end, 1, &found, &distance));
}

TEST_F(RoadOccupantsTest, ALaneSpanIsFreeUnlessSomethingEntersItWithinTheWindow)
{
    AiVehicle vehicle;
    vehicle.carState = Occupant(0.4f, 0.6f, 0.1f, 0.4f); // its own car, in the span
    const AiRoadPos from = At(0.3f);
    // Checked: 10 to 30 m ahead, [0.4, 0.6], lane 0.
    EXPECT_TRUE(vehicle.IsLaneSpanFree(0, from, 3.0f, 10.0f, 30.0f));
    EXPECT_FALSE(vehicle.IsLaneSpanFree(0, from, 3.0f, 10.0f, 80.0f)); // leaves the road
    EXPECT_FALSE(vehicle.IsLaneSpanFree(0, At(0.3f, false), 3.0f, 10.0f, 40.0f));

    struct Case {
        const char* what;
        float t0, t1, lat0, lat1, alongRate, lateralRate, window;
        bool free;
    };
    const Case cases[] = {
        {"standing inside", 0.45f, 0.5f, 0.1f, 0.4f, 0.0f, 0.0f, 3.0f, false},
        {"standing in the other lane", 0.45f, 0.5f, -0.6f, -0.2f, 0.0f, 0.0f, 3.0f, true},
        {"changing into the lane in 2 s", 0.45f, 0.5f, -0.6f, -0.2f, 0.0f, 0.1f, 3.0f, false},
        {"changing into the lane after the window", 0.45f, 0.5f, -0.6f, -0.2f, 0.0f, 0.1f, 1.0f, true},
        {"oncoming, there in 2 s", 0.8f, 0.85f, 0.1f, 0.4f, -0.1f, 0.0f, 3.0f, false},
        {"oncoming, later", 0.8f, 0.85f, 0.1f, 0.4f, -0.1f, 0.0f, 1.0f, true},
        {"driving away ahead", 0.65f, 0.7f, 0.1f, 0.4f, 0.1f, 0.0f, 3.0f, true},
        // A long standing body over the whole stretch has no end inside it and still fills it.
        {"standing over the whole stretch", 0.3f, 0.7f, 0.1f, 0.4f, 0.0f, 0.0f, 3.0f, false},
    };
    for (const Case& c : cases) {
        FakeGameObject* o = Occupant(c.t0, c.t1, c.lat0, c.lat1, true, c.alongRate, c.lateralRate);
        EXPECT_EQ(vehicle.IsLaneSpanFree(0, from, c.window, 10.0f, 30.0f), c.free) << c.what;
        Ai().roadBuckets.RemoveObject(o);
    }
    Occupant(0.45f, 0.5f, -0.6f, -0.2f);
    EXPECT_FALSE(vehicle.IsLaneSpanFree(-1, from, 3.0f, 10.0f, 30.0f)); // the whole width
}

TEST_F(RoadOccupantsTest, TheFirstContactOnTheSameRoadAndTheNearestLane)
{
    AiVehicle vehicle;
    FakeGameObject* own = Occupant(0.2f, 0.25f, 0.1f, 0.4f, true, 0.1f);
    vehicle.carState = own;
    Occupant(0.45f, 0.5f, 0.2f, 0.3f); // 20 m ahead, standing: 2 s at 10 m/s
    Occupant(0.3f, 0.35f, -0.6f, -0.2f); // beside the lane: never
    const GameObject* hit = nullptr;
    EXPECT_FLOAT_EQ(vehicle.FindFirstContact(&hit), -1.0f); // not moving
    vehicle.moving = true;
    EXPECT_NEAR(vehicle.FindFirstContact(&hit), 2.0f, 1e-3f);
    EXPECT_EQ(hit, &objects_[1]);

    struct Case {
        float lat0, lat1;
        int32_t lane;
    };
    const Case lanes[] = {{0.1f, 0.4f, 0}, {-0.1f, 0.4f, 0}, {-0.4f, 0.1f, 1}, {-0.6f, -0.2f, 1}};
    for (const Case& c : lanes) {
        own->location.extent[2] = c.lat0;
        own->location.extent[3] = c.lat1;
        EXPECT_EQ(vehicle.GetNearestLaneIndex(At(0.2f)), c.lane) << c.lat0 << " " << c.lat1;
    }
    AiRoadPos other;
    other.SetAtRoadStart(Road(2), true);
    EXPECT_EQ(vehicle.GetNearestLaneIndex(other), -1); // the car is not on that road
}

} // namespace
