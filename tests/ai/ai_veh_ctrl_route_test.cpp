// The route controllers over synthetic networks: the ring of traffic, police and bots, the
// dead-end pull-back, the road choice at junctions, taking a given road, and the race path's
// legs between checkpoints.
#include "traffic_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_game_event.h"
#include "ai/ai_race_descriptor.h"
#include "ai/ai_route_request.h"
#include "world/streaming_manager.h"

#include <map>
#include <vector>

namespace {

// The config is global, and the weights test fills in zones and hard-coded cells that would go on
// steering the road choice in later tests if they were not reset.
class RouteControllerTest : public TrafficTest {
protected:
    ~RouteControllerTest() override { gAiConfig = AiConfig{}; }
};

// The ring is filled as soon as the car is added, without an update. Its size depends on the kind
// of car: 2 spans for traffic, 32 for cops and bots.
TEST_F(RouteControllerTest, TrafficKeepsTwoSpansCopsAndBotsThirtyTwoInStepWithTheRouteList)
{
    Bind(testsupport::GridNetwork(3, 3));
    struct Case {
        int32_t kind, controller, spans;
    };
    const Case cases[] = {{AiVehicle::kKindTraffic, AiVehicle::kControllerRoute, 2},
                          {AiVehicle::kKindCop, AiVehicle::kControllerRoute, 32},
                          {AiVehicle::kKindBot, AiVehicle::kControllerFreeRoam, 32}};
    for (const Case& c : cases) {
        // With no navigation, nothing uses up spans while the test looks at them.
        AiVehicle& v = AddCar(At(1, 0.3f), 0, c.kind, c.controller, AiVehicle::kNavigationNone);
        ASSERT_NE(v.controller, nullptr);
        EXPECT_EQ(v.controller->GetSpanCount(), c.spans) << c.kind;
        EXPECT_EQ(v.controller->RouteCount(), c.spans);
        for (int32_t k = 0; k < c.spans; ++k) {
            AiRoadPos from, to;
            v.controller->GetSpan(k, from, to);
            ASSERT_NE(to.road, nullptr);
            // The route list holds the far end of each span, so entry k has to be the same place
            // as the end of span k. The two are kept in parallel, and a change to one needs the
            // matching change to the other.
            EXPECT_TRUE(v.controller->RouteEntry(k)->SamePlace(to));
            if (k > 0) {
                // Each span starts at the junction where the one before ends.
                AiRoadPos previousFrom, previousTo;
                v.controller->GetSpan(k - 1, previousFrom, previousTo);
                // A position travelling forward leaves its road at the end junction, one
                // travelling backward at the start junction. The next line applies the mirrored
                // rule to the road being entered.
                const AiJunction* j = previousTo.forward ? previousTo.road->end : previousTo.road->start;
                EXPECT_EQ(from.forward ? from.road->start : from.road->end, j);
            }
        }
        // Popping refills the ring.
        v.controller->PopSpan();
        EXPECT_EQ(v.controller->GetSpanCount(), c.spans);
    }
}

// The span's end is pulled back 50 m from a dead end, but never to a point behind the car. Road 2
// is 100 m long, so fractions read as metres.
TEST_F(RouteControllerTest, ADeadEndSpanStopsTheCaptureDistanceBeforeTheEndNeverBehindItsStart)
{
    Bind(testsupport::DeadEndNetwork()); // road 2: 100 m from junction 2 to nowhere
    AiVehicle& early = AddCar(At(2, 0.1f), 0);
    AiRoadPos from, to;
    ASSERT_TRUE(early.controller->GetCurrentSpan(from, to));
    EXPECT_NEAR(AiGetRoadPath(Road(2))->FractionFromPos(to), 0.5f, 0.01f); // 50 m before the end
    // There is no road to go on to, so the plan consists of the current span alone.
    EXPECT_FALSE(early.controller->GetNextSpan(from, to));

    // The car starts at 70 m, already past the stopping point at 50 m. Moving the end there would
    // ask it to drive backward, so the span shrinks to a single point.
    AiVehicle& late = AddCar(At(2, 0.7f), 0);
    ASSERT_TRUE(late.controller->GetCurrentSpan(from, to));
    EXPECT_TRUE(to.SamePlace(from));

    // Towards junction 2, which leads on to road 1: the span runs to the road's end.
    AiVehicle& back = AddCar(At(2, 0.7f, false), 0);
    ASSERT_TRUE(back.controller->GetCurrentSpan(from, to));
    EXPECT_NEAR(AiGetRoadPath(Road(2))->FractionFromPos(to), 0.0f, 1e-4f);
}

TEST_F(RouteControllerTest, LanesThatAllowNoTurnGoStraightOnOrStopThePlan)
{
    testsupport::RoadNetworkSpec grid = testsupport::GridNetwork(3, 3);
    // Road 3 runs from junction 4 (100, 200) into the centre junction 5; its forward lane
    // allows none of the three turns.
    grid.roads[2].laneUse[1] = 8;
    Bind(grid);
    AiVehicle& v = AddCar(At(3, 0.5f), 0);
    AiRoadPos from, to;
    // Without an allowed turn the choice would be empty, so the road straight across is the
    // fallback.
    ASSERT_TRUE(v.controller->GetNextSpan(from, to));
    EXPECT_EQ(from.road->id, 4u); // straight across, to junction 6
    EXPECT_TRUE(from.forward);

    // A junction with no other road: the plan ends there.
    Bind(testsupport::OneWayNetwork());
    // The car faces the road's start, where no other road joins. The ring stays at one span
    // instead of the two that traffic normally gets; a short ring is a valid plan.
    AiVehicle& w = AddCar(At(1, 0.5f, false), 0);
    EXPECT_EQ(w.controller->GetSpanCount(), 1);
}

// Arriving at junction 5 on road 3, the car can pick roads 4, 8 or 11. In the zone case road 8
// weighs 9 and the others 1 each, giving 9 / (9 + 1 + 1) = 0.82; by lanes all three weigh the
// same, giving one third.
TEST_F(RouteControllerTest, WeightsFollowZoneFrequenciesForTrafficAndLaneCountsForPolice)
{
    // 800 m apart the junctions lie in sectors of their own; the road towards junction 2
    // takes its zone from junction 2's sector.
    Bind(testsupport::GridNetwork(3, 3, 800.0f, 100.0f));
    GridCell far, centre;
    ASSERT_TRUE(StreamingManager::WorldToCell(Vec4{900.0f, 0.0f, 100.0f, 1.0f}, &far));
    ASSERT_TRUE(StreamingManager::WorldToCell(Vec4{900.0f, 0.0f, 900.0f, 1.0f}, &centre));
    // Were both points in one cell, the hard-coded zone would cover all three roads and the
    // weights would no longer differ.
    ASSERT_FALSE(far == centre);
    // The cell around junction 2 is given zone 1; the other roads fall back on zone 0.
    gAiConfig.hardcodedZones[0] = {far.areaX, far.areaZ, far.sectorX, far.sectorZ, 1};
    gAiConfig.hardcodedZoneCount = 1;
    // An entry pairs a frequency with a car id, so car 100 is nine times as frequent in zone 1 as
    // in zone 0, and car 200 appears in neither.
    gAiConfig.zones[0].entries[0] = {1.0f, 100};
    gAiConfig.zones[1].entries[0] = {9.0f, 100};
    struct Case {
        int32_t behaviour, carId;
        float shareTowardsJunction2;
    };
    const Case cases[] = {
        {AiVehicle::kBehaviourNone, 100, 9.0f / 11.0f}, // the zones' frequencies
        {AiVehicle::kBehaviourPolice, 100, 1.0f / 3.0f}, // lane counts only
        {AiVehicle::kBehaviourNone, 200, 1.0f / 3.0f},  // listed nowhere: the lanes decide
    };
    for (const Case& c : cases) {
        // Set before AddCar, so that the new car is made with this id.
        carId = c.carId;
        AiVehicle& v = AddCar(At(3, 0.5f), 0, AiVehicle::kKindTraffic, AiVehicle::kControllerRoute,
                              AiVehicle::kNavigationNone, c.behaviour);
        AiRoadPos end;
        // Each draw starts from the same place, the forward end of road 3 at junction 5, so the
        // draws can be compared with one fixed set of weights.
        end.SetAtRoadEnd(Road(3), true);
        int32_t towards2 = 0;
        constexpr int32_t kDraws = 3000;
        for (int32_t i = 0; i < kDraws; ++i) {
            AiRoadPos from, to;
            ASSERT_TRUE(v.controller->ChooseNextSpan(end, from, to));
            // Road 8 joins junctions 2 and 5, so choosing it means heading for junction 2.
            towards2 += from.road->id == 8u ? 1 : 0;
        }
        // With 3000 draws the standard deviation of the share is below 0.009, so a tolerance of
        // 0.04 is more than four deviations wide and still tells 0.33 from 0.82.
        EXPECT_NEAR(float(towards2) / kDraws, c.shareTowardsJunction2, 0.04f) << c.behaviour << " " << c.carId;
    }
}

// The request is honoured only if the road meets the junction at the end of the current span;
// otherwise the whole plan has to stay as it was.
TEST_F(RouteControllerTest, TakingARoadAtTheJunctionAheadReplansOnlyForARoadThere)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& v = AddCar(At(3, 0.5f), 0, AiVehicle::kKindCop, AiVehicle::kControllerRoute, AiVehicle::kNavigationNone);
    // The planned roads are chosen at random, so they are recorded here to compare with later.
    std::vector<uint32_t> before;
    for (int32_t k = 0; k < v.controller->GetSpanCount(); ++k) {
        AiRoadPos from, to;
        v.controller->GetSpan(k, from, to);
        before.push_back(from.road->id);
    }
    v.controller->TakeRoadAtJunction(1); // road 1 does not touch junction 5
    for (int32_t k = 0; k < v.controller->GetSpanCount(); ++k) {
        AiRoadPos from, to;
        v.controller->GetSpan(k, from, to);
        EXPECT_EQ(from.road->id, before[size_t(k)]);
    }
    // Picks a road at junction 5 that the plan does not already take next: 8 if it takes 11,
    // otherwise 11. Asking for the road already planned would prove nothing.
    const uint32_t other = before[1] == 11u ? 8u : 11u;
    v.controller->TakeRoadAtJunction(int32_t(other));
    AiRoadPos from, to;
    ASSERT_TRUE(v.controller->GetNextSpan(from, to));
    EXPECT_EQ(from.road->id, other);
    // Everything after the new road is planned afresh, and both the ring and the route list are
    // full again.
    EXPECT_EQ(v.controller->GetSpanCount(), 32);
    EXPECT_EQ(v.controller->RouteCount(), 32);
}

// A race whose checkpoints are a plain list that the test fills in. Checkpoints are numbered from
// 1, and reads counts how often each index is asked for, so a test can prove that an index was
// never requested.
class FixedRace : public AiRaceDescriptor {
public:
    // Entry 0 is a placeholder, so three entries mean two checkpoints, numbered 1 and 2.
    int32_t GetCheckpointCount() override { return int32_t(points.size()) - 1; }
    bool GetCheckpoint(int32_t i, AiRoadPos& out) override
    {
        // Counted before the range check, so that requests beyond the last checkpoint leave a
        // trace too.
        ++reads[i];
        if (i < 0 || i >= int32_t(points.size()))
            return false;
        out = points[size_t(i)];
        // A checkpoint without a road counts as missing, although out has been written by then.
        return out.road != nullptr;
    }
    void SetCheckpoint(int32_t i, const AiRoadPos& p) override
    {
        if (i >= 0 && i < int32_t(points.size()))
            points[size_t(i)] = p;
    }
    std::vector<AiRoadPos> points; // entry 0 unused
    std::map<int32_t, int32_t> reads;
};

// The path is planned one leg at a time: the next leg is added only when the number of nodes left
// is not above replanBelow.
TEST_F(RouteControllerTest, TheRacePathPlansALegOnlyWithFewNodesLeftAndNeverPastTheLastCheckpoint)
{
    Bind(testsupport::GridNetwork(4, 1)); // roads 1, 2, 3 in a row along x
    FixedRace race;
    race.points = {AiRoadPos{}, At(1, 0.8f), At(3, 0.5f)};
    Ai().currentRace = &race;
    AiVehicle& v = AddCar(At(1, 0.2f), 0, AiVehicle::kKindOpponent, AiVehicle::kControllerRacePath,
                          AiVehicle::kNavigationNone);
    AiVehCtrlRacePath& c = v.ctrlRacePath;
    c.OnGameEvent(AiGameEvent{0, 1});
    // A threshold of zero holds back the second leg for as long as any node is left, so the first
    // leg can be checked alone.
    c.replanBelow = 0;
    v.Update(0.1f, 0.1f); // enters the start state
    v.Update(0.1f, 0.1f);
    ASSERT_EQ(c.checkpointIndex, 1);
    ASSERT_EQ(c.GetSpanCount(), 1); // the car's road up to the first checkpoint
    v.Update(0.1f, 0.2f);
    EXPECT_EQ(c.checkpointIndex, 1); // one node is above the threshold of 0
    // The single node left is no longer above the threshold, so the next update plans the leg to
    // checkpoint 2.
    c.replanBelow = 1;
    v.Update(0.1f, 0.3f);
    EXPECT_EQ(c.checkpointIndex, 2);
    // Road 1 is not listed twice: its node, which ended at the first checkpoint, now reaches the
    // road's end, so the new leg adds only two nodes.
    EXPECT_EQ(c.GetSpanCount(), 3); // road 1 on to its end, road 2, road 3 to the checkpoint
    AiRoadPos from, to;
    c.GetSpan(2, from, to);
    EXPECT_EQ(from.road->id, 3u);
    // Four pops against three spans empty the path and go one further. Each update then finds few
    // enough nodes to plan again, yet the index has to stay at 2.
    for (int32_t i = 0; i < 4; ++i) {
        c.PopSpan();
        v.Update(0.1f, 0.4f);
    }
    EXPECT_EQ(c.checkpointIndex, 2);
    EXPECT_EQ(race.reads[3], 0); // never asked beyond the last
    // The race is a local object, so the global pointer to it is cleared before the test returns.
    Ai().currentRace = nullptr;
}

} // namespace

namespace {

class ChaseControllerTest : public TrafficTest {};

// A cop plans to the far end of the road the target travels, a bot only to its start. On a shared
// road one node suffices, even for a cop facing away.
TEST_F(ChaseControllerTest, AChasePlansToTheTargetsRoadOrAlongItWhenBothShareIt)
{
    Bind(testsupport::GridNetwork(3, 3));
    // Without controller or navigation the target stays at the middle of road 4, so each case
    // plans to the same place.
    AiVehicle& target = AddCar(At(4, 0.5f), 0, AiVehicle::kKindTraffic, AiVehicle::kControllerNone,
                               AiVehicle::kNavigationNone);
    struct Case {
        const char* name;
        int32_t kind;
        uint32_t road;
        float t;
        bool forward;
        int32_t nodes;         // -1: a searched route of more than one node
        bool endsAtTargetRoadEnd;
    };
    const Case cases[] = {
        {"a cop on the target's road, behind it", AiVehicle::kKindCop, 4, 0.1f, true, 1, true},
        {"a cop on the target's road, facing away", AiVehicle::kKindCop, 4, 0.1f, false, 1, true},
        {"a cop elsewhere", AiVehicle::kKindCop, 1, 0.5f, true, -1, true},
        {"a bot elsewhere aims at the road's start", AiVehicle::kKindBot, 1, 0.5f, true, -1, false},
    };
    for (const Case& c : cases) {
        AiVehicle& v = AddCar(At(c.road, c.t, c.forward), 0, c.kind, AiVehicle::kControllerChase,
                              AiVehicle::kNavigationNone);
        AiVehCtrlChase& chase = v.ctrlChase;
        chase.SetTarget(target.Car());
        v.Update(0.05f, 1.0f); // enters the target state and plans
        AiRoadPos from, to;
        ASSERT_TRUE(chase.GetCurrentSpan(from, to)) << c.name;
        EXPECT_EQ(from.road->id, c.road) << c.name;
        if (c.nodes > 0)
            EXPECT_EQ(chase.GetSpanCount(), c.nodes) << c.name;
        else
            EXPECT_GT(chase.GetSpanCount(), 1) << c.name;
        // The last span shows where the plan as a whole leads, however many roads the search put
        // in between.
        AiRoadPos last, lastTo;
        chase.GetSpan(chase.GetSpanCount() - 1, last, lastTo);
        EXPECT_EQ(lastTo.road->id, 4u) << c.name;
        // The target travels along road 4's own direction; its end lies at t 1 of the road.
        const float f = AiGetRoadPath(Road(4))->FractionFromPos(lastTo);
        EXPECT_NEAR(f, c.endsAtTargetRoadEnd ? 1.0f : 0.0f, 1e-3f) << c.name;
        // The test is by road, not by distance: any point on road 4 counts, and road 2 does not.
        EXPECT_TRUE(chase.IsOnTargetRoad(At(4, 0.9f)));
        EXPECT_FALSE(chase.IsOnTargetRoad(At(2, 0.9f)));
        const int32_t before = chase.GetSpanCount();
        AiRoadPos second, secondTo;
        // Read before the pop, because the second span has to become the current one. It is used
        // only when the plan has more than one node.
        chase.GetSpan(1, second, secondTo);
        chase.PopSpan();
        // Nothing is planned at the far end in exchange, unlike with the ring of the route
        // controllers.
        EXPECT_EQ(chase.GetSpanCount(), before - 1) << c.name;
        if (before > 1) {
            ASSERT_TRUE(chase.GetCurrentSpan(from, to));
            EXPECT_TRUE(from.SamePlace(second)) << c.name;
        }
        // Takes the chase away from this car before the next case adds its own.
        v.SetController(AiVehicle::kControllerNone);
    }
}

// A beacon differs from a target in that the plan leads to a recorded place, which is kept on the
// wanted car itself.
TEST_F(ChaseControllerTest, ABeaconIsSearchedWhereItWasLastSeen)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& wanted = AddCar(At(4, 0.5f), 0, AiVehicle::kKindTraffic, AiVehicle::kControllerNone,
                               AiVehicle::kNavigationNone);
    AiVehicle& v = AddCar(At(1, 0.5f), 0, AiVehicle::kKindCop, AiVehicle::kControllerChase, AiVehicle::kNavigationNone);
    v.ctrlChase.SetBeacon(wanted.Car());
    v.Update(0.05f, 3.0f);
    // The first update fills in the record: the road the car is on now and the update's own time,
    // 3.
    EXPECT_EQ(wanted.Car()->lastSeenPosition.road, Road(4));
    EXPECT_EQ(wanted.Car()->lastSeenTime, 3.0f);
    AiRoadPos from, to;
    ASSERT_TRUE(v.ctrlChase.GetCurrentSpan(from, to));
    EXPECT_EQ(from.road, Road(1));
    // The route starts on the cop's own road 1 and needs further roads to reach road 4.
    EXPECT_GT(v.ctrlChase.GetSpanCount(), 1);
}

// The span covers the whole road in the direction of travel, not just the part ahead of the car.
TEST_F(ChaseControllerTest, TheCurrentRoadControllerDrivesTheCarsRoadStartToEnd)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& v = AddCar(At(2, 0.4f, false), 0, AiVehicle::kKindTraffic, AiVehicle::kControllerCurrentRoad,
                          AiVehicle::kNavigationNone);
    v.Update(0.05f, 1.0f);
    AiRoadPos from, to;
    ASSERT_TRUE(v.controller->GetCurrentSpan(from, to));
    EXPECT_EQ(from.road, Road(2));
    EXPECT_FALSE(from.forward);
    // The car is at 0.4 facing backward, yet the span starts at 1 and ends at 0, so part of it
    // lies behind the car.
    EXPECT_NEAR(AiGetRoadPath(Road(2))->FractionFromPos(from), 1.0f, 1e-4f);
    EXPECT_NEAR(AiGetRoadPath(Road(2))->FractionFromPos(to), 0.0f, 1e-4f);
    EXPECT_EQ(v.controller->GetSpanCount(), 1);
    // The controller plans nothing beyond this road, so whoever follows the plan has to cope with
    // having no next span.
    EXPECT_FALSE(v.controller->GetNextSpan(from, to));
}

} // namespace

namespace {

class FreeRoamTest : public TrafficTest {};

// Each case looks only at the second span, the first decision the bot makes on leaving road 1. No
// update runs, so the plan comes from adding the car.
TEST_F(FreeRoamTest, BotsLeaveByAnotherRoadTurnBeforeDeadEndsAndKeepOutOfDividedJunctionsFromPlainRoads)
{
    struct Case {
        const char* name;
        testsupport::RoadNetworkSpec network;
        int32_t spans;      // planned from road 1 (forward) with a ring of 32
        uint32_t nextRoad;  // of span 1 (0: none)
        bool nextForward;
    };
    const Case cases[] = {
        {"a plain junction: on to the other road", testsupport::TurnNetwork(0), 32, 2, true},
        {"a dead end beyond: back along the own road", testsupport::DeadEndNetwork(), 32, 1, false},
        {"a divided junction from a plain road", testsupport::DividedJunctionNetwork(), 1, 0, true},
    };
    for (const Case& c : cases) {
        Bind(c.network);
        AiVehicle& v = AddCar(At(1, 0.5f), 0, AiVehicle::kKindBot, AiVehicle::kControllerFreeRoam,
                              AiVehicle::kNavigationNone);
        // The ring is either filled to 32 or stops after the current road: a junction the bot may
        // not enter ends the plan rather than forcing a bad choice.
        EXPECT_EQ(v.controller->GetSpanCount(), c.spans) << c.name;
        AiRoadPos from, to;
        if (c.nextRoad == 0) {
            EXPECT_FALSE(v.controller->GetNextSpan(from, to)) << c.name;
            // With no second span there is no road or direction to compare.
            continue;
        }
        ASSERT_TRUE(v.controller->GetNextSpan(from, to)) << c.name;
        EXPECT_EQ(from.road->id, c.nextRoad) << c.name;
        EXPECT_EQ(from.forward != 0, c.nextForward) << c.name;
    }
}

} // namespace
