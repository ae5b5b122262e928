#pragma once
// Traffic cars on a bound road network without physics: each car is a car state with a
// physics vehicle that is never set up, driven by an AI vehicle; the fixture moves the cars
// kinematically along their navigation's drive targets (a bounded acceleration towards the
// target speed, the heading turned to the target direction), so the driving logic runs frame
// by frame as on the road.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/fake_game_object.h"

#include <cmath>
#include <deque>
#include <memory>

// A lane profile of 4 m lanes: `low` lanes on the low-lateral side, `high` on the high side.
inline testsupport::RoadLaneProfileSpec TrafficLaneProfile(uint32_t low, uint32_t high)
{
    testsupport::RoadLaneProfileSpec p;
    const uint32_t n = low + high;
    p.width = 4.0f * float(n);
    p.lowSideLanes = low;
    p.highSideLanes = high;
    p.entries.clear();
    for (uint32_t i = 0; i <= n; ++i)
        p.entries.push_back({-2.0f * float(n) + 4.0f * float(i), 0.0f, i < n ? 2u : 0u});
    return p;
}

// Junctions 1 (100, 100), 2 (100 + length, 100) and 3 (100 + 2 length, 100) along x, the first
// two of the kind; roads 1 and 2 have two forward lanes (lane 0 the lateral [1/3, 1], lane 1
// [-1/3, 1/3]) and one backward.
inline testsupport::RoadNetworkSpec TwoLaneNetwork(float length, uint8_t junctionKind = 0)
{
    testsupport::RoadNetworkSpec spec;
    spec.profiles = {TrafficLaneProfile(1, 2)};
    for (int32_t i = 0; i < 3; ++i) {
        spec.junctions.push_back(testsupport::JunctionAt(100.0f + length * float(i), 100.0f));
        spec.junctions.back().kind = i < 2 ? junctionKind : 0;
    }
    for (uint32_t r = 1; r <= 2; ++r) {
        const float x0 = 100.0f + length * float(r - 1);
        testsupport::RoadSpec road = testsupport::StraightRoad(r, r + 1, {x0, 0, 100}, {x0 + length, 0, 100}, 8);
        road.segments[0].forwardLanes = 2;
        spec.roads.push_back(road);
    }
    return spec;
}

class TrafficTest : public RoadNetworkTest {
protected:
    struct Car {
        PhysicsVehicle physics;
        CarState state;
        AiVehicle vehicle;
        Car() { state.physicsVehicle = &physics; }
    };

    // The drivers' factors drawn near 1 (speed) and 0.5 (caution).
    TrafficTest()
    {
        gAiConfig.speedDistribution = Narrow(0.95f, 1.05f);
        gAiConfig.safetyDistanceDistribution = Narrow(0.45f, 0.55f);
    }
    static AiValueDistribution Narrow(float lo, float hi)
    {
        AiValueDistribution d;
        d.min = lo;
        d.max = hi;
        d.count = 2;
        d.points[0] = {lo, 1.0f};
        d.points[1] = {hi, 1.0f};
        return d;
    }
    ~TrafficTest() override
    {
        gAiConfig = AiConfig{};
        ClearTraffic();
    }
    // Every car and object gone from the AI's lists.
    void ClearTraffic()
    {
        for (auto& c : cars_) {
            c->vehicle.Detach();
            c->vehicle.ClearCarLink();
            Ai().roadBuckets.RemoveObject(&c->state);
            c->state.RemoveFromList(&Ai().gameObjects);
        }
        cars_.clear();
        ClearObjects();
    }
    void ClearObjects()
    {
        for (auto& o : objects_)
            o.RemoveFromList(&Ai().gameObjects);
        objects_.clear();
    }
    // A network bound afresh, without the cars and objects of the one before.
    AiRoadMap& Bind(const testsupport::RoadNetworkSpec& spec)
    {
        ClearTraffic();
        return RoadNetworkTest::Bind(spec);
    }

    // The road position at a fraction of the road in a direction.
    AiRoadPos At(uint32_t road, float t, bool forward = true)
    {
        AiRoadPos p;
        AiGetRoadPath(Road(road))->PosFromFraction(t, &p);
        return p.TurnedTo(forward);
    }
    // A car at the position's lane point, heading along the road, set up with the driving
    // types (behaviour none, locomotion none unless given).
    AiVehicle& AddCar(const AiRoadPos& at, int32_t lane, int32_t kind = AiVehicle::kKindTraffic,
                      int32_t controller = AiVehicle::kControllerRoute, int32_t navigation = AiVehicle::kNavigationTraffic,
                      int32_t behaviour = AiVehicle::kBehaviourNone)
    {
        cars_.push_back(std::make_unique<Car>());
        Car& c = *cars_.back();
        c.state.carId = carId;
        AiFrame frame;
        at.GetFrame(&frame, lane);
        c.state.motion.worldTransform = AiMatrixOf(frame);
        c.state.AddToList(&Ai().gameObjects);
        c.vehicle.randomState = seed++;
        c.vehicle.Setup(kind, &c.state, at, lane, behaviour, controller, navigation, AiVehicle::kLocomotionNone, false);
        c.vehicle.matrix = frame;
        return c.vehicle;
    }
    // A located obstacle at the lane point of the position, moving along the road at the speed.
    testsupport::FakeGameObject& AddObject(const AiRoadPos& at, int32_t lane, float speed = 0.0f, int32_t kind = 1)
    {
        objects_.emplace_back();
        testsupport::FakeGameObject& o = objects_.back();
        AiFrame frame;
        at.GetFrame(&frame, lane);
        o.matrix = frame;
        o.kind = kind;
        o.velocity = AiDirection(frame.row[2].x * speed, 0.0f, frame.row[2].z * speed);
        o.AddToList(&Ai().gameObjects);
        o.ComputeSegmentFrame(at, nullptr);
        return o;
    }
    // Places a car (kinematically) at a position and speed, and locates it there.
    void Place(AiVehicle& v, const AiRoadPos& at, int32_t lane, float speed)
    {
        AiFrame frame;
        at.GetFrame(&frame, lane);
        SetPose(v, frame, speed);
        v.roadPosition = at;
        v.carState->ComputeSegmentFrame(at, nullptr);
    }
    static void SetPose(AiVehicle& v, const AiFrame& frame, float speed)
    {
        CarState* car = v.Car();
        car->motion.worldTransform = AiMatrixOf(frame);
        v.matrix = frame;
        v.speed = v.smoothedSpeed = speed;
        v.velocity = AiDirection(frame.row[2].x * speed, frame.row[2].y * speed, frame.row[2].z * speed);
        car->motion.linearVelocity = v.velocity;
        car->motion.speed = speed;
        v.moving = true;
    }
    // One frame for every car: the AI's update, then a kinematic move along the drive target.
    void Step(float dt)
    {
        now += dt;
        Ai().gameTime = now;
        for (auto& c : cars_) {
            AiVehicle& v = c->vehicle;
            if (!v.Car())
                continue;
            v.Update(dt, now);
            AiVec4 direction;
            float target = 0.0f;
            const bool driving = v.navigation && v.navigation->GetDriveTarget(direction, target);
            if (!driving || v.halted || v.stopped)
                target = 0.0f;
            float speed = v.speed;
            speed += std::clamp(target - speed, -8.0f * dt, 4.0f * dt);
            AiFrame frame = v.matrix;
            const float len = std::sqrt(direction.x * direction.x + direction.z * direction.z);
            if (driving && len > 1e-4f) {
                const AiVec4 f = AiDirection(direction.x / len, 0.0f, direction.z / len);
                frame.row[2] = f;
                frame.row[0] = AiDirection(f.z, 0.0f, -f.x);
                frame.row[1] = AiDirection(0.0f, 1.0f, 0.0f);
            }
            frame.row[3] = frame.row[3] + frame.row[2] * (speed * dt);
            frame.row[3].w = 1.0f;
            SetPose(v, frame, speed);
        }
    }

    std::deque<std::unique_ptr<Car>> cars_;
    std::deque<testsupport::FakeGameObject> objects_;
    float now = 0.0f;
    int32_t carId = 100;
    uint32_t seed = 1;
};
