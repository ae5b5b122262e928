// The debug race of the AI panel: its route ahead of the player's car, the grid of up to
// three opponents, their cars and AI vehicles, the race events and the release.
#include "road_network_fixture.h"

#include "ai/ai_debug_race.h"
#include "ai/ai_vehicle.h"
#include "game/mng_gps.h"
#include "race_cars_fixture.h"
#include "support/ai_pool_cars.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// A mission's race of its own.
class MissionRace : public AiRaceDescriptor {
public:
    int32_t GetCheckpointCount() override { return 0; }
    bool GetCheckpoint(int32_t, AiRoadPos&) override { return false; }
    void SetCheckpoint(int32_t, const AiRoadPos&) override {}
};

// Five junctions 100 m apart along x at z = 100, the player's car on the first road facing +x.
class DebugRaceTest : public RoadNetworkTest {
protected:
    DebugRaceTest()
    {
        Bind(testsupport::GridNetwork(5, 1));
        ClaimPlayer();
    }
    void ClaimPlayer()
    {
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
        ASSERT_NE(player_, nullptr);
        player_->carId = 7;
        player_->motion.worldTransform = Matrix44{{Vec4{0.0f, 0.0f, -1.0f, 0.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f},
                                                   Vec4{1.0f, 0.0f, 0.0f, 0.0f}, Vec4{110.0f, 0.0f, 100.0f, 1.0f}}};
    }
    ~DebugRaceTest() override { race_.Release(); }

    std::string Spawn()
    {
        testsupport::StderrLog log;
        race_.SpawnOpponent();
        return log.Stop();
    }

    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    CarState* player_ = nullptr;
    FakeRaceCars cars_;
    AiDebugRace race_;
};

TEST_F(DebugRaceTest, TheFirstSpawnBuildsTheRouteAndThreeOpponentsTakeTheGridBehindIt)
{
    EXPECT_EQ(race_.GetCheckpointCount(), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Spawn(), "");
    ASSERT_EQ(race_.GetCheckpointCount(), 2);
    AiRoadPos grid, finish, none;
    ASSERT_TRUE(race_.GetCheckpoint(1, grid));
    ASSERT_TRUE(race_.GetCheckpoint(2, finish));
    EXPECT_FALSE(race_.GetCheckpoint(3, none));
    EXPECT_FALSE(race_.GetCheckpoint(-1, none));
    // The grid 40 m ahead of the car; the finish the road nearest to 1500 m ahead: the end
    // of the line at x = 500.
    EXPECT_EQ(grid.road, Road(1));
    EXPECT_EQ(finish.road, Road(4));
    EXPECT_NEAR(race_.gridFrame.row[3].x, 150.0f, 1.0f);
    EXPECT_NEAR(std::fabs(race_.gridFrame.row[2].x), 1.0f, 1e-3f);

    // Three loads of the player's model (rims -1, stored 1, no flags, pack 0, not async); the
    // fourth spawn found no free slot.
    ASSERT_EQ(cars_.records.size(), 3u);
    for (auto& record : cars_.records) {
        EXPECT_EQ(record->carId, 7u);
        EXPECT_EQ(record->rim, -1);
        EXPECT_EQ(record->stored, 1);
        EXPECT_EQ(record->flags, 0);
        EXPECT_EQ(record->pack, 0u);
        EXPECT_FALSE(record->async);
    }
    const AiFrame& g = race_.gridFrame;
    const float back[3] = {10.0f, 20.0f, 30.0f}, side[3] = {-2.5f, 2.5f, -2.5f};
    for (int k = 0; k < 3; ++k) {
        const AiDebugRace::Slot& slot = race_.slots[k];
        EXPECT_EQ(slot.state, AiDebugRace::kSlotLoading) << k;
        for (int a = 0; a < 3; ++a) {
            const float expected = (&g.row[3].x)[a] - back[k] * (&g.row[2].x)[a] + side[k] * (&g.row[0].x)[a];
            EXPECT_NEAR((&slot.transform.row[3].x)[a], expected, 1e-3f) << k << " axis " << a;
        }
    }

    // Loaded, each slot gets its car at its place and an opponent vehicle starting at the grid.
    race_.Update();
    EXPECT_EQ(race_.slots[0].state, AiDebugRace::kSlotLoading) << "nothing before the banks are in";
    cars_.FinishLoads();
    race_.Update();
    ASSERT_EQ(cars_.cars.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const AiDebugRace::Slot& slot = race_.slots[k];
        FakeRaceCars::Car& car = *cars_.Of(slot.car);
        EXPECT_EQ(slot.state, AiDebugRace::kSlotOnRoad);
        ASSERT_NE(slot.vehicle, nullptr) << k;
        EXPECT_EQ(slot.car->aiVehicle, slot.vehicle);
        EXPECT_EQ(slot.vehicle->kind, AiVehicle::kKindOpponent);
        EXPECT_EQ(slot.vehicle->bhvOpponent.opponentSlot, k + 1);
        EXPECT_EQ(slot.vehicle->startPosition.road, grid.road);
        EXPECT_TRUE(car.teleported && car.snapped);
        EXPECT_EQ(car.teleportedTo.row[3].x, slot.transform.row[3].x);
        EXPECT_EQ(slot.car->motion.worldTransform.row[3].z, slot.transform.row[3].z);
        EXPECT_EQ(car.params.useTransform, 0);
        EXPECT_EQ(car.params.keyframed + car.params.keepInputMode, 2);
        EXPECT_EQ(car.params.snapToGround + car.params.startFrozen + car.params.teleport, 0);
        EXPECT_EQ(car.params.collisionMode, 0);
    }
    EXPECT_EQ(Ai().pool.VehicleCount(), 3);

    // Released: the vehicles leave the pool as "RemoveOpponent", the cars go at once, the
    // route is forgotten and the race is no longer current.
    race_.Prepare();
    EXPECT_EQ(Ai().currentRace, &race_);
    testsupport::StderrLog log;
    race_.Release();
    const std::string released = log.Stop();
    EXPECT_EQ(Ai().pool.VehicleCount(), 0);
    for (auto& car : cars_.cars)
        EXPECT_TRUE(car->released);
    for (const AiDebugRace::Slot& slot : race_.slots) {
        EXPECT_EQ(slot.state, AiDebugRace::kSlotFree);
        EXPECT_EQ(slot.car, nullptr);
        EXPECT_EQ(slot.vehicle, nullptr);
        EXPECT_EQ(slot.transform.row[3].x, 0.0f);
    }
    EXPECT_EQ(race_.GetCheckpointCount(), -1);
    EXPECT_EQ(Ai().currentRace, nullptr);
    EXPECT_EQ(cars_.cars[0]->state.aiVehicle, nullptr);
}

TEST_F(DebugRaceTest, AReversedGridFacesAwayFromTheRouteAndAChosenCarIdIsLoaded)
{
    race_.reverseGrid = true;
    race_.carId = 9;
    Spawn();
    ASSERT_EQ(race_.slots[0].state, AiDebugRace::kSlotLoading);
    const AiFrame& g = race_.gridFrame;
    const AiFrame& t = race_.slots[0].transform;
    for (int r : {0, 2})
        EXPECT_NEAR(t.row[r].x, -g.row[r].x, 1e-6f) << r;
    EXPECT_NEAR(t.row[1].y, g.row[1].y, 1e-6f) << "upright";
    EXPECT_NEAR(t.row[3].x, g.row[3].x - 10.0f * g.row[2].x - 2.5f * g.row[0].x, 1e-3f);
    EXPECT_EQ(cars_.records[0]->carId, 9u);
}

TEST_F(DebugRaceTest, WithAGpsRouteTheFinishIsItsDestinationWhateverTheDistance)
{
    MngGPS gps;
    gpGPS = &gps;
    AiRoadPos from = AiRoadPos::Empty(), to = AiRoadPos::Empty();
    from.SetAtRoadStart(Road(1), true);
    to.SetAtRoadStart(Road(3), true);
    to.t = 0.5f;
    gps.route.SetStart(from, 0);
    gps.route.SetGoal(to);
    ASSERT_EQ(gps.route.Search(false), AiRouteRequest::kStatusFound);
    race_.finishDistance = 20.0f;
    Spawn();
    gpGPS = nullptr;
    AiRoadPos finish;
    ASSERT_TRUE(race_.GetCheckpoint(2, finish));
    EXPECT_EQ(finish.road, Road(3));
    EXPECT_NEAR(finish.t, 0.5f, 1e-3f);

    // Without it, the finish distance decides.
    race_.Release();
    race_.finishDistance = 150.0f;
    Spawn();
    ASSERT_TRUE(race_.GetCheckpoint(2, finish));
    EXPECT_EQ(finish.road, Road(2));
}

TEST_F(DebugRaceTest, TheRaceEventsMakeTheDebugRaceCurrentAndItsReleaseLeavesAMissionsRaceInPlace)
{
    using Button = void (AiDebugRace::*)();
    for (Button button : {&AiDebugRace::Prepare, &AiDebugRace::Go, &AiDebugRace::Stop}) {
        Ai().currentRace = nullptr;
        (race_.*button)();
        EXPECT_EQ(Ai().currentRace, &race_);
    }
    MissionRace mission;
    Ai().currentRace = &mission;
    race_.Release();
    EXPECT_EQ(Ai().currentRace, &mission);
    Ai().currentRace = nullptr;
}

TEST_F(DebugRaceTest, SpawnFailuresLeaveTheSlotFree)
{
    // No player car: nothing at all.
    carStates_->Uninstantiate(player_, false);
    player_ = nullptr;
    EXPECT_EQ(Spawn(), "");
    EXPECT_EQ(race_.GetCheckpointCount(), -1);
    ClaimPlayer();

    // No road map, so no road near the player.
    Ai().roadMapLoaded = 0;
    std::string log = Spawn();
    Ai().roadMapLoaded = 1;
    EXPECT_NE(log.find("[WARN]  ai/ai_debug_race.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(">> Debug race: no road around the player\n"), std::string::npos) << log;
    EXPECT_TRUE(cars_.records.empty());

    // A load that cannot start gives its record back.
    cars_.refuseLoads = true;
    log = Spawn();
    EXPECT_NE(log.find(">> Debug race: failed to load car 7\n"), std::string::npos) << log;
    EXPECT_EQ(race_.slots[0].state, AiDebugRace::kSlotFree);
    ASSERT_EQ(cars_.records.size(), 1u);
    EXPECT_TRUE(cars_.records[0]->freed);
    EXPECT_EQ(race_.GetCheckpointCount(), 2) << "the route stays";

    // A car that cannot be built frees the slot and its record.
    cars_.refuseLoads = false;
    cars_.refuseCars = true;
    cars_.loadAtOnce = true;
    Spawn();
    race_.Update();
    EXPECT_EQ(race_.slots[0].state, AiDebugRace::kSlotFree);
    EXPECT_TRUE(cars_.records[1]->freed);
    EXPECT_EQ(race_.slots[0].resources, nullptr);
}

} // namespace
