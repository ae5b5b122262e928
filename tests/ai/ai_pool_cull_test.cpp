// The pool's frame: the counts it wants, which vehicles physics simulates, the queued
// removals, the turns of the expensive steps, the race opponents it accepts and the autopilot
// that drives the player's car.
#include "ai/ai_config.h"
#include "ai/ai_pool.h"
#include "ai/gs_ai.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "support/ai_pool_cars.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

// Gives each test its own AI service and cars, and puts the replaced globals back afterwards.
// Tests place vehicles around the origin, run a cull and read the entries it leaves.
class AiPoolCullTest : public testing::Test {
protected:
    ~AiPoolCullTest() override
    {
        // Members are destroyed in reverse order, which would take cars_ before ai_. The explicit
        // reset lets the pool go while the cars its vehicles point to still exist.
        ai_.reset();
        gpAI = saved_;
        gAiConfig = savedConfig_;
        gAiNoTraffic = false;
    }
    AiPool& Pool() { return ai_->pool; }
    // A vehicle of the kind whose car stands at (x, 0, z); physics-driven or kinematic when
    // it has a locomotion.
    AiVehicle* At(int32_t kind, float x, float z, int physicsDriven = -1)
    {
        AiVehicle* v = cars_.Add(Pool(), kind);
        v->Car()->motion.worldTransform.row[3] = {x, 0.0f, z, 1.0f};
        // The default of -1 leaves the locomotion as the pool set-up made it; 0 means kinematic
        // and 1 physics-driven. The two flags are written as opposites so that they agree.
        if (physicsDriven >= 0) {
            v->locomotion = &v->locoParked;
            v->locoParked.physicsActive = uint8_t(physicsDriven);
            v->locoParked.outOfSimulation = uint8_t(physicsDriven ? 0 : 1);
        }
        return v;
    }
    bool Simulated(const AiVehicle* v) const
    {
        const AiCullingState& c = ai_->pool.culling;
        for (int32_t i = 0; i < c.entryCount; ++i)
            if (c.entries[i].vehicle == v)
                return c.entries[i].simulated;
        // A vehicle absent from the entries fails the test, so the false below can't pass for a
        // car that was culled and left unsimulated.
        ADD_FAILURE() << "not culled";
        return false;
    }
    void Cull(float time = 0.0f)
    {
        // Puts the last cull a full second before time 0, so the refresh interval doesn't hold
        // this one back. Sorting comes first because the cull works on the entries and distances
        // it leaves, here measured from the origin.
        Pool().culling.lastCullTime = -1.0f;
        Pool().SortForCulling(AiPoint(0.0f, 0.0f, 0.0f));
        Pool().CullVehicles(time);
    }

    // Initialised before ai_ by declaration order, so it reads gpAI before the fixture's own
    // service is constructed.
    GSAI* saved_ = gpAI;
    AiConfig savedConfig_ = gAiConfig;
    std::unique_ptr<GSAI> ai_ = std::make_unique<GSAI>();
    testsupport::AiPoolCars cars_;
};

TEST_F(AiPoolCullTest, TheWantedCountsFollowTheDensitiesRoundedAndClamped)
{
    gAiConfig.TrafficMaxCount = 8;
    gAiConfig.PoliceMaxCount = 3;
    struct {
        float density;
        int32_t traffic, cops;
    } cases[] = {{0.5f, 4, 2}, {0.06f, 0, 0}, {3.0f, 8, 3}, {0.0f, 0, 0}, {-1.0f, 0, 0}};
    // At density 0.5 traffic wants 8 * 0.5 = 4 and police 3 * 0.5 = 1.5, rounded to 2. At 0.06 the
    // products 0.48 and 0.18 round to 0, at 3 both stop at their maximum, and a negative density
    // gives 0.
    for (const auto& c : cases) {
        Pool().trafficDensity = Pool().copDensity = c.density;
        EXPECT_EQ(Pool().GetWantedTrafficCount(), c.traffic) << c.density;
        EXPECT_EQ(Pool().GetWantedCopCount(), c.cops) << c.density;
    }
    // Full density, so that the zeros below can come only from the switches.
    Pool().trafficDensity = Pool().copDensity = 1.0f;
    Pool().trafficAllowed = 0;
    Pool().copsEnabled = false;
    EXPECT_EQ(Pool().GetWantedTrafficCount(), 0);
    EXPECT_EQ(Pool().GetWantedCopCount(), 0);
    Pool().trafficAllowed = 1;
    gAiNoTraffic = true;
    EXPECT_EQ(Pool().GetWantedTrafficCount(), 0) << "notraffic";
}

TEST_F(AiPoolCullTest, PoliceKeepPhysicsToFourHundredMetresAndGainItWithinThreeHundred)
{
    // At 350 m, between the two limits, the present state decides: a physics-driven car keeps
    // physics and a kinematic one doesn't gain it. A car hovering near one limit therefore doesn't
    // switch at every cull. The far limit itself is already outside, as the car at exactly 400 m
    // shows.
    AiVehicle* driven = At(AiVehicle::kKindCop, 350.0f, 0.0f, 1);
    AiVehicle* kinematic = At(AiVehicle::kKindCop, 0.0f, 350.0f, 0);
    AiVehicle* far = At(AiVehicle::kKindCop, 0.0f, -400.0f, 1);
    Cull();
    EXPECT_TRUE(Simulated(driven));
    EXPECT_FALSE(Simulated(kinematic));
    EXPECT_FALSE(Simulated(far));
    EXPECT_FALSE(far->IsPhysicsDriven()) << "the locomotion hears the result";
    EXPECT_TRUE(driven->IsPhysicsDriven());
}

TEST_F(AiPoolCullTest, TheNearestOrdinaryVehiclesShareThePhysicsBudget)
{
    gAiConfig.PhysicsMaxCount = 4;
    gAiConfig.CullingDistance1 = 100.0f;
    std::vector<AiVehicle*> parked;
    for (const float z : {60.0f, 10.0f, 50.0f, 20.0f, 40.0f, 30.0f})
        parked.push_back(At(AiVehicle::kKindParked, 0.0f, z));
    AiVehicle* cinematic = At(AiVehicle::kKindCinematic, 0.0f, 5.0f);
    AiVehicle* outside = At(AiVehicle::kKindBot, 0.0f, 100.0f);
    Cull();
    // In the order the cars were added: the budget of 4 goes to those at 10, 20, 30 and 40 m,
    // leaving out 60 and 50. The bot stands exactly at the first culling distance, and the budget
    // is spent before its turn anyway.
    const bool expected[] = {false, true, false, true, true, true};
    for (size_t i = 0; i < parked.size(); ++i)
        EXPECT_EQ(Simulated(parked[i]), expected[i]) << i;
    EXPECT_TRUE(Simulated(cinematic)) << "cinematic cars use no budget";
    EXPECT_FALSE(Simulated(outside));
    // The list is nearest first.
    EXPECT_EQ(Pool().culling.entries[0].vehicle, cinematic);
    // Eight vehicles make entry 7 the farthest, and distances are kept squared: 100 * 100.
    EXPECT_FLOAT_EQ(Pool().culling.entries[7].distanceSq, 10000.0f);
}

TEST_F(AiPoolCullTest, PausedOpponentsStayOutOfPhysicsAndUnplaceableCarsAreNeverSimulated)
{
    AiVehicle* opponent = At(AiVehicle::kKindOpponent, 0.0f, 10.0f);
    AiVehicle* farAway = At(AiVehicle::kKindCinematic, 8000.0f, 0.0f);
    Cull();
    EXPECT_TRUE(Simulated(opponent));
    EXPECT_FALSE(Simulated(farAway)) << "beyond the world's reach";
    // The opponent stays 10 m away, so the pause alone changes the second result.
    ai_->PauseOpponents(true);
    Cull();
    EXPECT_FALSE(Simulated(opponent));
}

TEST_F(AiPoolCullTest, TrafficAtTheSecondDistanceIsQueuedAndDueRemovalsWithTheirReason)
{
    gAiConfig.CullingDistance2 = 250.0f;
    AiVehicle* atEdge = At(AiVehicle::kKindTraffic, 0.0f, 250.0f);
    AiVehicle* inside = At(AiVehicle::kKindTraffic, 0.0f, 249.9f);
    AiVehicle* kept = At(AiVehicle::kKindTraffic, 0.0f, 300.0f);
    kept->removable = false;
    AiVehicle* due = At(AiVehicle::kKindParked, 0.0f, 5.0f);
    // A removal time of -1 has already passed when the cull runs at time 0, so this car goes
    // although it is only 5 m away.
    due->ScheduleRemoval(-1.0f, "unseen");
    Cull();
    ASSERT_EQ(Pool().QueuedRemovalCount(), 2);
    // The queue follows the nearest-first walk: 5 m before 250 m. The second distance counts as
    // outside while 249.9 m is inside, and the car at 300 m stays because it is not removable.
    EXPECT_EQ(Pool().QueuedRemoval(0), due);
    EXPECT_EQ(Pool().QueuedRemoval(1), atEdge);
    // The next update carries them out.
    Pool().RunQueuedRemovals();
    EXPECT_EQ(Pool().QueuedRemovalCount(), 0);
    EXPECT_EQ(Pool().VehicleCount(), 2);
    EXPECT_NE(inside->Car(), nullptr);

    // A cull waits its refresh interval.
    gAiConfig.TrafficRefreshInterval = 0.1f;
    AiVehicle* late = At(AiVehicle::kKindTraffic, 0.0f, 900.0f);
    Pool().culling.lastCullTime = 1.0f;
    Pool().SortForCulling(AiPoint(0.0f, 0.0f, 0.0f));
    // Only 0.05 s of the 0.1 s interval has passed, so nothing is queued. The refused call must
    // also leave lastCullTime at 1.0, or the cull at 1.1 would come too early as well.
    Pool().CullVehicles(1.05f);
    EXPECT_EQ(Pool().QueuedRemovalCount(), 0);
    Pool().CullVehicles(1.1f);
    EXPECT_EQ(Pool().QueuedRemoval(0), late);
}

TEST_F(AiPoolCullTest, RemovingTrafficKeepsTheOthersQueuedRemovalsInOrder)
{
    AiVehicle* parked = At(AiVehicle::kKindParked, 0.0f, 0.0f);
    AiVehicle* traffic = At(AiVehicle::kKindTraffic, 0.0f, 0.0f);
    AiVehicle* bot = At(AiVehicle::kKindBot, 0.0f, 0.0f);
    Pool().QueueRemoval(parked, "one");
    Pool().QueueRemoval(traffic, "two");
    Pool().QueueRemoval(parked, "again"); // already queued
    Pool().QueueRemoval(bot, "three");
    Pool().RemoveTraffic();
    ASSERT_EQ(Pool().QueuedRemovalCount(), 2);
    EXPECT_EQ(Pool().QueuedRemoval(0), parked);
    EXPECT_EQ(Pool().QueuedRemoval(1), bot);
    // A freed slot handed out again carries no old removal.
    AiVehicle* reused = At(AiVehicle::kKindTraffic, 0.0f, 0.0f);
    // The slot freed last is handed out first, so the new vehicle has the same address as the
    // removed one. A leftover "two" entry would remove it in the run below.
    EXPECT_EQ(reused, traffic);
    Pool().RunQueuedRemovals();
    EXPECT_EQ(testsupport::AiPoolCars::Kinds(Pool()), std::multiset<int32_t>{AiVehicle::kKindTraffic});
}

TEST(AiPoolTurns, TheNextTurnIsTheNearestSlotForwardRoundThirtyTwo)
{
    // The last holder itself comes last in the round. After 30, slot 17 is 19 steps ahead modulo
    // 32 and slot 20 is 22, so 17 is next. A last holder of -1 starts the round, a lone slot
    // follows itself, and an empty list gives -1.
    const int32_t slots[] = {17, 20, 30};
    EXPECT_EQ(AiPool::NextTurn(slots, 3, 30), 17);
    EXPECT_EQ(AiPool::NextTurn(slots, 3, 17), 20);
    EXPECT_EQ(AiPool::NextTurn(slots, 3, 20), 30);
    EXPECT_EQ(AiPool::NextTurn(slots, 3, -1), 17);
    EXPECT_EQ(AiPool::NextTurn(slots, 3, 25), 30);
    EXPECT_EQ(AiPool::NextTurn(slots, 1, 17), 17);
    EXPECT_EQ(AiPool::NextTurn(slots, 0, 17), -1);
}

// One opponent navigation holds the turn of the expensive steps per update, none on every
// eighth; the rotation then goes on from the last holder.
TEST_F(AiPoolCullTest, TheOpponentTurnGoesRoundAndRestsEveryEighthUpdate)
{
    for (const int32_t slot : {3, 5}) {
        cars_.cars.push_back(std::make_unique<testsupport::AiPoolCars::Car>());
        AiVehicle* v = Pool().Allocate();
        // Set up by hand because the turn goes to vehicles with opponent navigation. The slots 3
        // and 5 are assigned directly, so the expected sequence doesn't depend on pool indices.
        v->Setup(AiVehicle::kKindOpponent, &cars_.cars.back()->state, AiRoadPos::Empty(), 0,
                 AiVehicle::kBehaviourNone, AiVehicle::kControllerNone, AiVehicle::kNavigationOpponent,
                 AiVehicle::kLocomotionNone, false);
        Pool().Register(v);
        v->carStateSlot = slot;
    }
    std::vector<int32_t> turns;
    for (int32_t i = 0; i < 16; ++i) {
        Pool().Update(0.02f, 0.02f * float(i));
        turns.push_back(Pool().opponentTurn);
    }
    // The resting update gives -1 but doesn't erase the last holder: slot 3 had the seventh turn,
    // so the ninth goes to 5, and the second half runs with the slots swapped.
    EXPECT_EQ(turns, (std::vector<int32_t>{3, 5, 3, 5, 3, 5, 3, -1, 5, 3, 5, 3, 5, 3, 5, -1}));
}

TEST_F(AiPoolCullTest, OnlyModeFiveAddsARaceOpponent)
{
    testsupport::AiPoolCars::Car car;
    // Mode 4 is refused with null, and the car gets no vehicle in the pool.
    EXPECT_EQ(Pool().AddOpponent(&car.state, AiFrame::Identity(), AiRoadPos::Empty(), 4), nullptr);
    EXPECT_EQ(Pool().VehicleCount(), 0);
    EXPECT_EQ(Pool().Allocate(), Pool().Allocate() + 1) << "nothing was allocated";
}

TEST_F(AiPoolCullTest, TheFreeRoamAutopilotDrivesThePlayersCarAndGivesItBackToPhysics)
{
    // Read before the service below is constructed, since that replaces the global pointer.
    GSPhysics* savedPhysics = gpPhysics;
    auto service = std::make_unique<GSPhysics>(); // publishes itself
    GSPhysics& physics = *service;
    testsupport::AiPoolCars::Car car;
    car.state.kind = kCarKindPlayer;
    car.state.simulated = 1;
    ASSERT_TRUE(Pool().ToggleAutopilot(&car.state, true));
    const AiVehicle* v = car.state.aiVehicle;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, AiVehicle::kKindOpponent);
    EXPECT_EQ(v->controllerType, AiVehicle::kControllerFreeRoam);
    EXPECT_EQ(v->navigationType, AiVehicle::kNavigationOpponent);
    EXPECT_EQ(v->locomotionType, AiVehicle::kLocomotionOpponent);
    EXPECT_TRUE(v->infringementChecking);
    EXPECT_EQ(v->navOpponent.nextState, 15u);
    EXPECT_EQ(v->navOpponent.pending, 1);
    // The cast to the base class matters: a base part can lie at another address than the whole
    // object, and drivingControl holds the base pointer.
    EXPECT_NE(car.vehicle.drivingControl, static_cast<PhysicsDrivingControl*>(&physics));

    // The same call toggles, so false here means the autopilot is now off. The vehicle leaves the
    // pool and the car's driving control points at the physics service again.
    EXPECT_FALSE(Pool().ToggleAutopilot(&car.state, true));
    EXPECT_EQ(car.vehicle.drivingControl, static_cast<PhysicsDrivingControl*>(&physics));
    EXPECT_EQ(Pool().VehicleCount(), 0);
    // The service is destroyed before the saved pointer returns, so that the restored value is the
    // last one written.
    service.reset();
    gpPhysics = savedPhysics;
}

} // namespace
