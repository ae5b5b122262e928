// Two traffic cars from banks on disk on the real physics over a flat ground, driving a 3 x 3
// grid whose centre junction has stop signs on every approach: they keep to the network,
// the follower keeps its distance, and each stops at the line before it crosses.
#include "game/vehicle/disk_car_test.h"

#include "ai/ai_config.h"
#include "ai/ai_road_path.h"
#include "ai/ai_vehicle.h"
#include "physics/physics_lock.h"
#include "road_network_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

class AiTrafficDriveTest : public DiskCarTest {
protected:
    void SetUp() override
    {
        DiskCarTest::SetUp();
        ai = std::make_unique<GSAI>();
        ai->Install();
        gAiConfig.speedDistribution.min = 0.95f;
        gAiConfig.speedDistribution.count = 2;
        gAiConfig.speedDistribution.points[0] = {0.95f, 1.0f};
        gAiConfig.speedDistribution.points[1] = {1.05f, 1.0f};
        gAiConfig.safetyDistanceDistribution.min = 0.45f;
        gAiConfig.safetyDistanceDistribution.count = 2;
        gAiConfig.safetyDistanceDistribution.points[0] = {0.45f, 1.0f};
        gAiConfig.safetyDistanceDistribution.points[1] = {0.55f, 1.0f};
        // Junctions 150 m apart around the origin; junction 5, the centre, has a stop sign on
        // each of its four roads.
        testsupport::RoadNetworkSpec grid = testsupport::GridNetwork(3, 3, 150.0f, -150.0f);
        for (testsupport::RoadSpec& road : grid.roads) {
            if (road.startJunction == 5)
                road.startControl = 1;
            if (road.endJunction == 5)
                road.endControl = 1;
        }
        // Junction areas 20 m across, so that a car between the crossing's points is found in
        // the junction it crosses.
        for (testsupport::JunctionSpec& j : grid.junctions) {
            const float x = j.centre.x, z = j.centre.z;
            j.hasArea = true;
            j.area.first = {{x - 10, 0, z - 10}, {x + 10, 0, z - 10}, {x + 10, 0, z + 10}, {x - 10, 0, z + 10}};
        }
        images = std::make_unique<BoundRoadImages>(testsupport::WriteRoadNetwork(grid));
        ASSERT_TRUE(ai->BindRoadMap(images->roadMap.data(), images->roadMapSize, images->details.data(),
                                    images->detailsSize));
        // The roads the pool's vehicles drive on, as the traffic population lists them.
        AiActiveRoadSlot& slot = ai->pool.activeRoads[0];
        slot.active = 1;
        slot.entryCount = std::min<int32_t>(ai->roadMap.RoadCount(), AiActiveRoadSlot::kMaxEntries);
        for (int32_t i = 0; i < slot.entryCount; ++i)
            slot.entries[i].road = ai->roadMap.GetRoad(uint64_t(i + 1));
        slot.firstRoad = slot.entries[0].road;
    }
    void TearDown() override
    {
        for (AiVehicle& v : vehicles) {
            v.Detach();
            v.ClearCarLink();
        }
        cars.Release();
        ai.reset();
        images.reset();
        DiskCarTest::TearDown();
        gAiConfig = AiConfig{};
    }
    // A car on the road at the fraction, set up as traffic.
    CarState* SpawnTraffic(uint64_t road, float t, AiVehicle& vehicle, bool forward = true)
    {
        AiRoadPos at;
        CarState* car = SpawnParked(road, t, &at, forward);
        if (!car)
            return nullptr;
        vehicle.randomState = uint32_t(1000.0f * t) + 7u;
        vehicle.Setup(AiVehicle::kKindTraffic, car, at, 0, AiVehicle::kBehaviourNone, AiVehicle::kControllerRoute,
                      AiVehicle::kNavigationTraffic, AiVehicle::kLocomotionTraffic, false);
        return car;
    }
    // A car without a driver on the road at the fraction, settled on its wheels.
    CarState* SpawnParked(uint64_t road, float t, AiRoadPos* where = nullptr, bool forward = true)
    {
        AiRoadPos at;
        AiGetRoadPath(ai->roadMap.GetRoad(road))->PosFromFraction(t, &at);
        at = at.TurnedTo(forward);
        if (where)
            *where = at;
        AiFrame frame;
        at.GetFrame(&frame, 0);
        Matrix44 m = AiMatrixOf(frame);
        m.row[3].y = 0.8f;
        CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(m), -1, 0, kSpawnAiCar);
        if (!car)
            return nullptr;
        // Settled on its wheels first, so that the car state holds the place.
        for (int32_t i = 0; i < 30; ++i) {
            physics->Update(settleTime, 0.01f);
            cars.Update(settleTime, 0.01f);
            settleTime += 0.01f;
        }
        return car;
    }

    std::unique_ptr<BoundRoadImages> images;
    std::unique_ptr<GSAI> ai;
    AiVehicle vehicles[2];
    float settleTime = 0.0f;
};

// The bumper gap of two cars on one road in one direction: the follower's front to the
// leader's rear (m); false when they are not so placed.
bool TrafficDriveGap(const CarState& follower, const CarState& leader, float* gap)
{
    const GameRoadLocation &f = follower.location, &l = leader.location;
    if (f.Kind() != kGameLocationRoad || l.Kind() != kGameLocationRoad || f.id != l.id || f.Forward() != l.Forward())
        return false;
    AiRoad* road = gpAI->roadMap.GetRoad(uint64_t(f.id));
    const float length = AiGetRoadPath(road)->totalLength;
    const float fFront = f.Forward() ? std::max(f.extent[0], f.extent[1]) : 1.0f - std::min(f.extent[0], f.extent[1]);
    const float lRear = l.Forward() ? std::min(l.extent[0], l.extent[1]) : 1.0f - std::max(l.extent[0], l.extent[1]);
    if (lRear < fFront - 0.5f / length - 0.05f)
        return false; // not behind it
    *gap = (lRear - fFront) * length;
    return true;
}

TEST_F(AiTrafficDriveTest, TwoCarsDriveTheGridFollowingAndStoppingAtTheCentreStopSigns)
{
    CarState* follower = SpawnTraffic(3, 0.05f, vehicles[0]);
    CarState* leader = SpawnTraffic(3, 0.25f, vehicles[1]);
    ASSERT_NE(follower, nullptr);
    ASSERT_NE(leader, nullptr);
    ASSERT_EQ(vehicles[0].navigation, &vehicles[0].navTraffic);
    CarState* both[2] = {follower, leader};

    constexpr float kStep = 0.01f;
    float now = settleTime;
    float minGap = 1000.0f;
    float standstill = 1000.0f;
    for (AiVehicle& v : vehicles)
        standstill = std::min(standstill, std::clamp(4.0f + 6.0f * v.navTraffic.secDistCoef, 1.0f, 100.0f));
    // Per car: the lowest speed within 20 m of the centre's stop line on the current approach,
    // and the crossings seen with that speed.
    float approachLow[2] = {1000.0f, 1000.0f};
    int32_t crossings[2] = {0, 0};
    float crossingSpeed[2] = {0.0f, 0.0f};
    int32_t lastKind[2] = {0, 0};
    bool lastApproach[2] = {false, false};
    for (int32_t frame = 0; frame < 6000; ++frame) {
        physics->Update(now, kStep);
        cars.Update(now, kStep);
        now += kStep;
        ai->gameTime = now;
        for (AiVehicle& v : vehicles)
            v.Update(kStep, now);
        for (int32_t k = 0; k < 2; ++k) {
            const GameRoadLocation& where = both[k]->location;
            ASSERT_TRUE(where.Kind() == kGameLocationRoad || where.Kind() == kGameLocationJunction)
                << "car " << k << " frame " << frame << " kind " << int(where.Kind());
            ASSERT_FALSE(vehicles[k].stopped) << "car " << k << " frame " << frame;
            AiRoad* road = where.Kind() == kGameLocationRoad ? ai->roadMap.GetRoad(uint64_t(where.id)) : nullptr;
            if (road) {
                const bool towardsEnd = where.Forward();
                const AiJunction* ahead = towardsEnd ? road->end : road->start;
                const float along = towardsEnd ? std::max(where.extent[0], where.extent[1])
                                               : 1.0f - std::min(where.extent[0], where.extent[1]);
                const float toLine = (1.0f - along) * AiGetRoadPath(road)->totalLength;
                // The body's speed: the ground speed of locked wheels reads 0 while sliding.
                if (ahead && ahead->id == 5 && toLine < 20.0f)
                    approachLow[k] = std::min(approachLow[k], AiLength3(both[k]->motion.linearVelocity));
                else if (!ahead || ahead->id != 5)
                    approachLow[k] = 1000.0f; // a new approach
            }
            if (where.Kind() == kGameLocationJunction && where.id == 5 && lastKind[k] == kGameLocationRoad &&
                lastApproach[k]) {
                crossingSpeed[k] = std::max(crossingSpeed[k], approachLow[k]);
                ++crossings[k];
            }
            lastKind[k] = where.Kind();
            lastApproach[k] = approachLow[k] < 1000.0f;
        }
        float gap = 0.0f;
        if (TrafficDriveGap(*follower, *leader, &gap) || TrafficDriveGap(*leader, *follower, &gap))
            minGap = std::min(minGap, gap);
    }
    for (int32_t k = 0; k < 2; ++k) {
        EXPECT_GE(crossings[k], 1) << "car " << k;
        EXPECT_LE(crossingSpeed[k], 1.1f) << "car " << k;
    }
    EXPECT_GE(minGap, standstill);
    EXPECT_LT(minGap, 30.0f); // they did follow each other
    EXPECT_GT(AiDistance3(follower->GetPosition(), AiPoint(-150.0f + 7.5f, 0.0f, 0.0f)), 20.0f);
}

TEST_F(AiTrafficDriveTest, ACarBlockedCloseBehindAStoppedCarBacksUpOnTheBrakeAndPullsOut)
{
    // Road 1 runs 150 m from the corner junction 1 to junction 2; the car drives towards the
    // corner, where it need not give way, up to a stopped car 30 m ahead.
    CarState* blocker = SpawnParked(1, 0.5f, nullptr, false);
    CarState* car = SpawnTraffic(1, 0.7f, vehicles[0], false);
    ASSERT_NE(blocker, nullptr);
    ASSERT_NE(car, nullptr);
    {
        PhysicsLock lock; // the stopped car stays put
        blocker->physicsVehicle->SetPedals(0.0f, 1.0f, 0.0f);
        blocker->physicsVehicle->SetHandbrake(1.0f);
    }
    AiVehNavTraffic& nav = vehicles[0].navTraffic;
    constexpr float kStep = 0.01f;
    float now = settleTime;
    AiVec4 start{}, heading{};
    float backedUp = 0.0f;
    bool closed = false, reversed = false, flagged = false, pulledOut = false;
    // Until the car is back in the lane it pulled out into, with its own inputs again.
    for (int32_t frame = 0; frame < 6000 && !(pulledOut && car->physicsVehicle->playerInput == 0); ++frame) {
        physics->Update(now, kStep);
        cars.Update(now, kStep);
        now += kStep;
        ai->gameTime = now;
        GameObject::LocateAll(&ai->gameObjects, kStep, nullptr); // the stopped car has no driver
        vehicles[0].Update(kStep, now);
        const AiVec4 p = car->GetPosition();
        if (!closed && nav.blockedSince >= 0.0f) {
            // It waits at its distance; the stopped car is moved back to 1 m from its bumper.
            closed = true;
            start = p;
            const AiVec4 b = blocker->GetPosition();
            heading = AiNormalise3(AiDirection(b.x - p.x, 0.0f, b.z - p.z));
            Matrix44 m = blocker->physicsVehicle->GetWorldMatrix();
            m.row[3] = Vec4{p.x + 5.0f * heading.x, m.row[3].y, p.z + 5.0f * heading.z, 1.0f};
            PhysicsLock lock;
            blocker->physicsVehicle->SetWorldTransform(m);
        }
        if (closed)
            backedUp = std::max(backedUp, -((p.x - start.x) * heading.x + (p.z - start.z) * heading.z));
        flagged = flagged || car->physicsVehicle->playerInput != 0;
        reversed = reversed || car->physicsVehicle->GetGear() == -1;
        pulledOut = pulledOut || nav.state == AiVehNavTraffic::kBackOvertake4;
    }
    ASSERT_TRUE(closed);
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(reversed);
    EXPECT_GT(backedUp, 1.5f); // about its length less the gap
    EXPECT_TRUE(pulledOut) << "state " << nav.state;
    EXPECT_EQ(car->physicsVehicle->playerInput, 0);
    EXPECT_LT(nav.state, uint32_t(AiVehNavTraffic::kBackOvertake1));
}

} // namespace
