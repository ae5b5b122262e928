// The junction rules of the traffic navigation on the centre junction of a 3 x 3 grid (four
// roads) and on a highway split (three one-way roads): waiting at stop signs and lights, the
// right of way, courtesy between equal approaches, the approach lanes of a split and the other
// road a car takes when its lane cannot turn.
#include "traffic_fixture.h"

#include "ai/ai_road_map.h"

#include <vector>

namespace {

// The centre junction 5 of the grid, reached along road 3 from junction 4 (heading +x).
class JunctionRulesTest : public TrafficTest {
protected:
    // Binds the grid with the control bytes of the four roads at junction 5: road 3 (the own
    // approach), then roads 4, 8 and 11; `lights` traffic lights in the map.
    void BindCentre(uint8_t own, uint8_t east, uint8_t south, uint8_t north, uint32_t lights = 0)
    {
        testsupport::RoadNetworkSpec grid = testsupport::GridNetwork(3, 3);
        grid.roads[2].endControl = own;
        grid.roads[3].startControl = east;
        grid.roads[7].endControl = south;
        grid.roads[10].startControl = north;
        grid.headerWord = lights;
        Bind(grid);
    }
    // The own car 10 m (centre) before junction 5 on road 3, planned towards the road out.
    AiVehNavTraffic& Approach(uint32_t outRoad, float speed)
    {
        AiVehicle& v = AddCar(At(3, 0.9f), 0);
        Place(v, At(3, 0.9f), 0, speed);
        AiVehNavTraffic& nav = v.navTraffic;
        nav.path.Reset(true);
        AiRoadPos end;
        end.SetAtRoadEnd(Road(3), true);
        nav.path.QueueLinearStretch(At(3, 0.9f), end, 0.5f, 0.5f, &nav.plannedUntil, 10.0f);
        nav.path.Advance(v.matrix);
        nav.junction = Junction(5);
        nav.junctionIndexIn = Junction(5)->GetRoadIndex(Road(3));
        nav.junctionIndexOut = Junction(5)->GetRoadIndex(Road(outRoad));
        AiRoad* out = Road(outRoad);
        nav.nextFrom.SetAtRoadStart(out, out->start == Junction(5));
        nav.nextLane = 0;
        nav.giveWay = true;
        nav.distanceToRoadEnd = 10.0f;
        return nav;
    }
    // An object on the road coming towards junction 5 with its front the distance before it.
    testsupport::FakeGameObject& Coming(uint32_t road, float frontDistance, int32_t kind = 0)
    {
        AiRoad* r = Road(road);
        const bool towardsEnd = r->end == Junction(5);
        const float length = AiGetRoadPath(r)->totalLength;
        const float centre = (frontDistance + 2.0f) / length;
        return AddObject(At(road, towardsEnd ? 1.0f - centre : centre, towardsEnd), 0, 5.0f, kind);
    }
    // The road out of junction 5 of that turn kind from road 3.
    uint32_t RoadOfTurn(int32_t kind)
    {
        const AiJunction* j = Junction(5);
        const int32_t in = j->GetRoadIndex(Road(3));
        for (int32_t i = 0; i < j->slotCount; ++i)
            if (i != in && j->GetTurnKind(in, i, nullptr) == kind)
                return j->Roads()[i]->id;
        return 0;
    }
};

TEST_F(JunctionRulesTest, AStopSignHoldsTheCarUntilItIsDownTo1Point1MetresASecond)
{
    BindCentre(1, 0, 0, 0);
    struct Case {
        float speed;
        bool wait;
    };
    for (const Case& c : {Case{5.0f, true}, Case{1.2f, true}, Case{1.1f, false}, Case{0.0f, false}}) {
        AiVehNavTraffic& nav = Approach(4, c.speed);
        int32_t reason = -1;
        EXPECT_EQ(nav.ShouldWaitAtJunction(reason, true), c.wait) << c.speed;
        EXPECT_EQ(reason, AiVehNavTraffic::kWaitContinue);
    }
}

TEST_F(JunctionRulesTest, LightsAndTheRightOfWayTable)
{
    struct Case {
        const char* name;
        uint8_t own, east, south, north;
        uint32_t lights;
        float time;
        int32_t turn;         // of the road out
        uint32_t otherRoad;   // a car coming on it, 3 m before the junction (0: none; 5 inside the
                              // junction, 100 ahead on the approach, 101 just after the junction)
        int32_t otherKind;
        bool wait;
        int32_t reason;
    };
    // Light index 0 is green from 0 to 15 s, amber to 20 s, red to 40 s; index 1 the reverse.
    const Case cases[] = {
        {"red, straight on", 3, 0, 0, 0, 2, 25.0f, 2, 0, 0, true, AiVehNavTraffic::kWaitRedLight},
        {"amber, straight on", 3, 0, 0, 0, 2, 17.0f, 2, 0, 0, true, AiVehNavTraffic::kWaitRedLight},
        {"red, turning right: no light", 3, 1, 1, 1, 2, 25.0f, 4, 0, 0, false, AiVehNavTraffic::kWaitContinue},
        {"red, turning right: courtesy to a road without control", 3, 0, 1, 1, 2, 25.0f, 4, 4, 0, true,
         AiVehNavTraffic::kWaitCourtesy},
        {"green: a stop road gives way", 3, 1, 1, 1, 2, 5.0f, 2, 8, 0, false, AiVehNavTraffic::kWaitContinue},
        {"lights off: every road without red has priority", 3, 1, 1, 1, 0, 5.0f, 2, 8, 1, true,
         AiVehNavTraffic::kWaitPriority},
        {"yield against a road without control", 2, 0, 0, 0, 0, 5.0f, 2, 11, 1, true, AiVehNavTraffic::kWaitPriority},
        {"yield against a stop road", 2, 1, 1, 1, 0, 5.0f, 2, 11, 1, false, AiVehNavTraffic::kWaitContinue},
        {"yield against a red light", 2, 3, 4, 4, 2, 25.0f, 2, 4, 1, false, AiVehNavTraffic::kWaitContinue},
        {"yield against a green light", 2, 3, 3, 3, 2, 5.0f, 2, 4, 1, true, AiVehNavTraffic::kWaitPriority},
        {"yield, the junction occupied", 2, 1, 1, 1, 0, 5.0f, 2, 5, 1, true, AiVehNavTraffic::kWaitJunctionOccupied},
        {"a car ahead on the approach", 0, 1, 1, 1, 0, 5.0f, 2, 100, 1, true, AiVehNavTraffic::kWaitVehicleAhead},
        {"the lane after the junction taken", 0, 1, 1, 1, 0, 5.0f, 2, 101, 1, true,
         AiVehNavTraffic::kWaitDestinationOccupied},
    };
    for (const Case& c : cases) {
        BindCentre(c.own, c.east, c.south, c.north, c.lights);
        Ai().gameTime = c.time;
        const uint32_t out = RoadOfTurn(c.turn);
        ASSERT_NE(out, 0u) << c.name;
        AiVehNavTraffic& nav = Approach(out, 0.0f);
        if (c.otherRoad == 100) {
            AddObject(At(3, 0.96f), 0);
        } else if (c.otherRoad == 101) {
            AddObject(At(out, 0.05f, Road(out)->start == Junction(5)), 0);
        } else if (c.otherRoad == 5) {
            testsupport::FakeGameObject& inside = AddObject(At(3, 0.99f), 0);
            inside.SetInJunction(inside.matrix, Junction(5));
        } else if (c.otherRoad) {
            Coming(c.otherRoad, 3.0f, c.otherKind);
        }
        int32_t reason = -1;
        EXPECT_EQ(nav.ShouldWaitAtJunction(reason, true), c.wait) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        ClearObjects();
    }
}

TEST_F(JunctionRulesTest, OfTwoEqualApproachesTheHigherObjectIdWaits)
{
    BindCentre(0, 0, 0, 0);
    for (const int32_t offset : {-1, 1}) {
        AiVehNavTraffic& nav = Approach(4, 0.0f);
        // The own front 8 m before the end; the other car's within 2 m of that.
        testsupport::FakeGameObject& other = Coming(8, 8.0f + 1.5f, 0);
        const int32_t listed = other.listId; // the list finds its members by id
        other.listId = nav.vehicle->carState->listId + offset;
        int32_t reason = -1;
        const bool wait = nav.ShouldWaitAtJunction(reason, true);
        EXPECT_EQ(wait, offset < 0) << offset;
        EXPECT_EQ(reason, offset < 0 ? AiVehNavTraffic::kWaitCourtesy : AiVehNavTraffic::kWaitContinue);
        // A courtesy car clearly nearer the junction is waited for whatever the ids.
        other.listId = nav.vehicle->carState->listId + 1;
        AiRoadPos nearer = At(8, 1.0f - 3.0f / 100.0f, true);
        other.ComputeSegmentFrame(nearer, nullptr);
        EXPECT_TRUE(nav.ShouldWaitAtJunction(reason, true));
        other.listId = listed;
        ClearObjects();
    }
}

// A highway split: road 1 (three forward lanes) arrives at junction 2 from the west; roads 2
// and 3 leave it at headings 60 and 120 degrees, each with two lanes, all one-way.
testsupport::RoadNetworkSpec SplitNetwork()
{
    testsupport::RoadNetworkSpec spec;
    spec.profiles = {TrafficLaneProfile(0, 3), TrafficLaneProfile(0, 2)};
    spec.junctions = {testsupport::JunctionAt(100, 100), testsupport::JunctionAt(200, 100),
                      testsupport::JunctionAt(286.6f, 150), testsupport::JunctionAt(286.6f, 50)};
    const testsupport::RoadVec3 ends[3][2] = {
        {{100, 0, 100}, {200, 0, 100}}, {{200, 0, 100}, {286.6f, 0, 150}}, {{200, 0, 100}, {286.6f, 0, 50}}};
    const uint32_t to[3][2] = {{1, 2}, {2, 3}, {2, 4}};
    for (int32_t r = 0; r < 3; ++r) {
        testsupport::RoadSpec road = testsupport::StraightRoad(to[r][0], to[r][1], ends[r][0], ends[r][1]);
        road.segments[0].backwardLanes = 0;
        road.segments[0].forwardLanes = r == 0 ? 3 : 2;
        road.segments[0].laneProfileId = r == 0 ? 1 : 2;
        spec.roads.push_back(road);
    }
    return spec;
}

TEST_F(JunctionRulesTest, AThreeLaneHighwaySplitSendsLanesOneAndTwoToBranchA)
{
    Bind(SplitNetwork());
    const AiJunction* j = Junction(2);
    AiHighwayJunctionInfo info;
    j->ClassifyMerge(&info, 1);
    ASSERT_EQ(info.kind, 1); // a split
    const AiRoad* a = j->Roads()[info.firstPairRoad];
    const AiRoad* b = j->Roads()[info.secondPairRoad];
    AiVehicle& v = AddCar(At(1, 0.5f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    const int32_t toA[3] = {1, 1, 2}, toB[3] = {0, 1, 1};
    for (int32_t lane = 0; lane < 3; ++lane) {
        bool highway = false;
        EXPECT_EQ(nav.ChooseApproachLane(j, Road(1), a, lane, highway), toA[lane]) << lane;
        EXPECT_TRUE(highway);
        EXPECT_EQ(nav.ChooseApproachLane(j, Road(1), b, lane, highway), toB[lane]) << lane;
    }
    // No yielding at a highway junction.
    AiRoadPos end, start;
    end.SetAtRoadEnd(Road(1), true);
    start.SetAtRoadStart(const_cast<AiRoad*>(a), true);
    EXPECT_FALSE(nav.MustGiveWay(end, start, 1));
}

TEST_F(JunctionRulesTest, ACarInALaneThatCannotTurnTakesTheStraightestRoadItsLaneAllowsAsItBeginsToWait)
{
    // Road 3 into the centre with two forward lanes: lane 0 may turn right or go straight on,
    // lane 1 only straight on; a stop sign at the centre.
    testsupport::RoadNetworkSpec grid = testsupport::GridNetwork(3, 3, 200.0f);
    grid.profiles = {TrafficLaneProfile(1, 1), TrafficLaneProfile(1, 2)};
    testsupport::RoadSpec& road3 = grid.roads[2];
    road3.segments[0].forwardLanes = 2;
    road3.segments[0].laneProfileId = 2;
    road3.laneUse[2] = 4 | 2; // lane 0
    road3.laneUse[1] = 2;     // lane 1
    road3.endControl = 1;
    Bind(grid);
    const uint32_t right = RoadOfTurn(4), straight = RoadOfTurn(2);
    ASSERT_NE(right, 0u);
    AiVehicle& v = AddCar(At(3, 0.2f), 1);
    v.controller->TakeRoadAtJunction(int32_t(right));
    v.SetNavigation(AiVehicle::kNavigationTraffic); // plans again, turning right from lane 1
    AiVehNavTraffic& nav = v.navTraffic;
    ASSERT_EQ(nav.nextFrom.road, Road(right));
    ASSERT_EQ(nav.approachLane, 0);
    // Keep it in lane 1: the lane to its right is taken all along.
    AiRoadPos beside = At(3, 0.5f);
    testsupport::FakeGameObject& blocker = AddObject(beside, 0, 0.0f, 1);
    blocker.length = 400.0f;
    blocker.ComputeSegmentFrame(beside, nullptr);
    bool waited = false;
    for (int32_t i = 0; i < 600 && !waited; ++i) {
        Step(0.05f);
        waited = nav.state == AiVehNavTraffic::kJuncWait;
    }
    ASSERT_TRUE(waited);
    EXPECT_EQ(nav.nextFrom.road, Road(straight));
    AiRoadPos from, to;
    ASSERT_TRUE(v.controller->GetNextSpan(from, to));
    EXPECT_EQ(from.road, Road(straight));
}

} // namespace
