// The traffic navigation's hazard reactions and lateral decisions: braking or swerving before
// a contact, the lane-change length and gap checks, the overtaking score, backing out of a
// queue and the police avoidance.
#include "traffic_fixture.h"

#include "ai/ai_road_map.h"
#include "support/recording_draw_list.h"

namespace {

class TrafficLanesTest : public TrafficTest {
protected:
    // The two-lane roads, road 1's end junctions of the kind.
    void BindTwoLanes(float length = 1000.0f, uint8_t junctionKind = 0) { Bind(TwoLaneNetwork(length, junctionKind)); }
    // A traffic car on road 1 at the fraction, lane and speed, driven kinematically.
    AiVehicle& CarAt(float t, int32_t lane, float speed)
    {
        AiVehicle& v = AddCar(At(1, t), lane);
        Place(v, At(1, t), lane, speed);
        v.navTraffic.path.Advance(v.matrix);
        return v;
    }
};

TEST_F(TrafficLanesTest, AContactAheadBrakesCautiousDriversAndSwervesOnlyFromFastNonAiCars)
{
    Bind(testsupport::GridNetwork(3, 3, 400.0f));
    struct Case {
        const char* name;
        float secDist, contactSpeed;
        bool aiCar;
        int32_t expected;
    };
    // Own car at 15 m/s; the contact in the same lane coming the other way, 16 m between bumpers.
    const Case cases[] = {
        {"cautious", 0.2f, 25.0f, false, AiVehNavTraffic::kHazardBrake},
        {"fast non-AI car", 0.5f, 25.0f, false, AiVehNavTraffic::kHazardSwerve},
        {"slow car", 0.5f, 15.0f, false, AiVehNavTraffic::kHazardBrake},
        {"AI car", 0.5f, 25.0f, true, AiVehNavTraffic::kHazardBrake},
    };
    for (const Case& c : cases) {
        AiVehicle& v = AddCar(At(1, 0.2f), 0);
        Place(v, At(1, 0.2f), 0, 15.0f);
        AiVehicle* other = nullptr;
        if (c.aiCar) {
            other = &AddCar(At(1, 0.25f, false), 1, AiVehicle::kKindTraffic, AiVehicle::kControllerNone,
                            AiVehicle::kNavigationNone);
            AiFrame frame;
            At(1, 0.25f).GetFrame(&frame, 0);
            frame.row[2] = frame.row[2] * -1.0f;
            frame.row[0] = frame.row[0] * -1.0f;
            SetPose(*other, frame, c.contactSpeed);
            other->Car()->ComputeSegmentFrame(At(1, 0.25f), nullptr);
        } else {
            testsupport::FakeGameObject& o = AddObject(At(1, 0.25f), 0, -c.contactSpeed);
            o.length = 4.0f;
            o.ComputeSegmentFrame(At(1, 0.25f), nullptr);
        }
        float ttc = -1.0f;
        AiVehNavTraffic& nav = v.navTraffic;
        EXPECT_EQ(nav.ClassifyHazard(v, ttc, c.secDist), c.expected) << c.name;
        EXPECT_GT(ttc, 0.0f) << c.name;
        ClearTraffic();
    }
}

TEST_F(TrafficLanesTest, ASwerveNeedsTenMetresASecondAndUrgentBrakeEndsOnlySlowAndClear)
{
    Bind(testsupport::GridNetwork(3, 3, 400.0f));
    AiVehicle& v = AddCar(At(1, 0.2f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    // Physics-driven for the swerve's rule, without a physics step behind it.
    v.locomotion = &v.locoTraffic;
    v.locoTraffic.physicsActive = 1;
    nav.secDistCoef = 0.5f;
    struct Case {
        float ownSpeed;
        bool swerves;
    };
    for (const Case& c : {Case{15.0f, true}, Case{8.0f, false}}) {
        Place(v, At(1, 0.2f), 0, c.ownSpeed);
        // Closing at 40 m/s whatever the own speed: the contact 0.4 s away.
        testsupport::FakeGameObject& o = AddObject(At(1, 0.25f), 0, -(40.0f - c.ownSpeed));
        o.ComputeSegmentFrame(At(1, 0.25f), nullptr);
        nav.state = AiVehNavTraffic::kOnRoad;
        nav.pending = 0;
        nav.stackDepth = 0;
        EXPECT_EQ(nav.CheckHazard(), c.swerves) << c.ownSpeed;
        EXPECT_EQ(nav.pending != 0 && nav.nextState == AiVehNavTraffic::kUrgentTurn, c.swerves);
        ClearObjects();
    }
    v.locoTraffic.physicsActive = 0;
    v.locomotion = nullptr;

    struct Pop {
        float speed;
        bool hazard, pops;
    };
    for (const Pop& p : {Pop{5.0f, false, false}, Pop{0.5f, true, false}, Pop{0.5f, false, true}}) {
        Place(v, At(1, 0.2f), 0, p.speed);
        if (p.hazard) {
            testsupport::FakeGameObject& o = AddObject(At(1, 0.21f), 0, 0.0f);
            o.ComputeSegmentFrame(At(1, 0.21f), nullptr);
        }
        nav.state = AiVehNavTraffic::kUrgentBrake;
        nav.stateStack[0] = AiVehNavTraffic::kOnRoad;
        nav.stackDepth = 1;
        nav.pending = 0;
        nav.OnFsmEvent(AiFsm::kFsmUpdate, AiVehNavTraffic::kUrgentBrake);
        EXPECT_EQ(nav.pending != 0 && nav.nextState == AiVehNavTraffic::kOnRoad, p.pops) << p.speed << p.hazard;
        ClearObjects();
    }
}

TEST_F(TrafficLanesTest, TheLaneChangeLengthGrowsWithSpeedFromTenToTwoHundredMetres)
{
    struct Case {
        float speed, length;
    };
    for (const Case& c : {Case{0.0f, 10.0f}, Case{1.0f, 10.0f}, Case{25.5f, 105.0f}, Case{50.0f, 200.0f},
                          Case{80.0f, 200.0f}})
        EXPECT_NEAR(AiVehNavTraffic::LaneChangeLength(c.speed), c.length, 1e-3f) << c.speed;
}

TEST_F(TrafficLanesTest, ALaneChangeNeedsItsLengthAndAMetreAheadAndTenMetresBehindInTheDirectionOfTravel)
{
    BindTwoLanes(400.0f);
    struct Case {
        bool forward;
        float centreToEnd; // metres from the car's centre to the road's end it drives to
        float centreToStart;
        bool room;
    };
    // At 1 m/s the change takes 10 m: 11 m must lie ahead of the 4 m car's front.
    const Case cases[] = {{true, 13.5f, 200.0f, true},  {true, 12.5f, 200.0f, false}, {false, 13.5f, 200.0f, true},
                          {false, 12.5f, 200.0f, false}, {true, 200.0f, 12.5f, true}, {true, 200.0f, 11.5f, false}};
    for (const Case& c : cases) {
        const float along = c.forward ? 1.0f - c.centreToEnd / 400.0f : c.centreToEnd / 400.0f;
        const float t = c.centreToStart < 100.0f ? (c.forward ? c.centreToStart / 400.0f : 1.0f - c.centreToStart / 400.0f)
                                                 : along;
        AiVehicle& v = AddCar(At(1, t, c.forward), 0);
        Place(v, At(1, t, c.forward), 0, 1.0f);
        EXPECT_EQ(v.navTraffic.CanChangeLane(0, 1, c.forward, AiVehNavTraffic::LaneChangeLength(1.0f), nullptr), c.room)
            << c.forward << " " << c.centreToEnd << " " << c.centreToStart;
        ClearTraffic();
    }
}

TEST_F(TrafficLanesTest, TheGapCheckOutlinesEachTestedOccupantGreenWhenFreeRedInConflict)
{
    BindTwoLanes();
    AiVehicle& v = AddCar(At(1, 0.5f), 0);
    Place(v, At(1, 0.5f), 0, 10.0f);
    AddObject(At(1, 0.6f), 0, 10.0f);  // ahead in the own lane, as fast: free
    AddObject(At(1, 0.505f), 1, 0.0f); // just ahead in the target lane, standing: in conflict
    testsupport::RecordingDrawList list;
    EXPECT_FALSE(v.navTraffic.CanChangeLane(0, 1, true, AiVehNavTraffic::LaneChangeLength(10.0f), &list));
    ASSERT_EQ(list.immediate.size(), 2u);
    EXPECT_EQ(list.immediate[0].colour, 0x7f00ff00u);
    EXPECT_EQ(list.immediate[1].colour, 0x7f0000ffu);
    EXPECT_EQ(list.immediate[1].xyz.size(), 8u * 3u); // the outline's four edges
}

TEST_F(TrafficLanesTest, TheGapConflictOfTwoPointsOnALine)
{
    struct Case {
        const char* name;
        float x, y, t0, t1, margin, vy, vx;
        bool conflict;
    };
    const Case cases[] = {
        {"equal speeds inside the margin", 0.0f, 0.5f, 0.0f, 5.0f, 1.0f, 10.0f, 10.0f, true},
        {"equal speeds outside the margin", 0.0f, 3.0f, 0.0f, 5.0f, 1.0f, 10.0f, 10.0f, false},
        {"closing inside the window", 0.0f, 20.0f, 0.0f, 5.0f, 1.0f, 5.0f, 10.0f, true},
        {"closing after the window", 0.0f, 60.0f, 0.0f, 5.0f, 1.0f, 5.0f, 10.0f, false},
        {"parting: met before the window", 0.0f, 20.0f, 0.0f, 5.0f, 1.0f, 15.0f, 10.0f, false},
        {"a faster car behind catches up", 0.0f, -15.0f, 0.0f, 5.0f, 1.0f, 15.0f, 10.0f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AiLaneGapConflict(c.x, c.y, c.t0, c.t1, c.margin, c.vy, c.vx), c.conflict) << c.name;
}

TEST_F(TrafficLanesTest, ASlowLeaderFarFromTheJunctionScoresOneAndTheCarPullsOut)
{
    // 100 m ahead at under 30 % of the desired speed, more than 10 s from the road's end.
    EXPECT_FLOAT_EQ(AiVehNavTraffic::OvertakeScore(0.29f * 14.0f, 14.0f, 100.0f, 11.0f), 1.0f);
    EXPECT_LT(AiVehNavTraffic::OvertakeScore(0.29f * 14.0f, 14.0f, 100.0f, 5.0f), 0.5f);
    EXPECT_LT(AiVehNavTraffic::OvertakeScore(0.8f * 14.0f, 14.0f, 100.0f, 11.0f), 0.5f);

    BindTwoLanes();
    AiVehicle& v = CarAt(0.2f, 0, 10.0f);
    AiVehNavTraffic& nav = v.navTraffic;
    Step(0.05f);
    nav.distanceToRoadEnd = 800.0f;
    nav.setupFrame = false;
    ASSERT_EQ(v.GetNearestLaneIndex(v.roadPosition), 0);
    testsupport::FakeGameObject& leader = AddObject(At(1, 0.2f + 0.1f), 0, 1.0f);
    leader.ComputeSegmentFrame(At(1, 0.3f), nullptr);
    ASSERT_TRUE(nav.TryLaneChange());
    EXPECT_EQ(nav.targetLane, 1);
    EXPECT_TRUE(nav.laneChangeActive);
    EXPECT_EQ(nav.plannedLane, 1);
}

TEST_F(TrafficLanesTest, ACarDrivesRoundAStoppedCarInTheOtherLane)
{
    BindTwoLanes();
    AiVehicle& v = CarAt(0.1f, 0, 10.0f);
    AiVehNavTraffic& nav = v.navTraffic;
    AddObject(At(1, 0.25f), 0, 0.0f); // 150 m ahead in lane 0
    bool changing = false, past = false;
    for (int32_t i = 0; i < 600 && !past; ++i) {
        Step(0.05f);
        changing = changing || nav.state == AiVehNavTraffic::kLaneChange;
        past = AiGetRoadPath(Road(1))->FractionFromPos(v.roadPosition) > 0.26f;
        ASSERT_FALSE(nav.state == AiVehNavTraffic::kUrgentBrake) << i;
    }
    EXPECT_TRUE(changing);
    ASSERT_TRUE(past);
    EXPECT_EQ(v.GetNearestLaneIndex(v.roadPosition), 1);
    EXPECT_GT(v.speed, 5.0f);
}

TEST_F(TrafficLanesTest, ACarStuckBehindAStoppedCarBacksUpItsLengthLessTheGapUnlessItsLaneBehindIsTaken)
{
    BindTwoLanes(400.0f);
    now = 100.0f; // blocked since a time of the game, not the -1 of "not blocked"
    struct Case {
        bool behindTaken;
        bool tries;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        AiVehicle& v = CarAt(0.2f, 0, 0.0f);
        AiVehNavTraffic& nav = v.navTraffic;
        Step(0.01f);
        Place(v, At(1, 0.2f), 0, 0.0f);
        nav.path.Advance(v.matrix);
        // A stopped car 1 m ahead (centres 5 m apart).
        AddObject(At(1, 0.2f + 5.0f / 400.0f), 0, 0.0f);
        if (c.behindTaken)
            AddObject(At(1, 0.2f - 8.0f / 400.0f), 0, 0.0f);
        nav.distanceToRoadEnd = 300.0f;
        nav.blockedSince = now - 6.0f;
        EXPECT_EQ(nav.TryBackOvertake(), c.tries) << c.behindTaken;
        if (c.tries) {
            EXPECT_NEAR(nav.backDistance, 3.0f, 0.05f); // 4 m long, 1 m gap
            EXPECT_EQ(nav.targetLane, 1);
            EXPECT_NEAR(nav.returnDistance, 8.0f, 1e-4f);
        } else {
            EXPECT_GT(nav.blockedSince, now - 6.0f); // retried later
        }
        ClearTraffic();
    }
}

TEST_F(TrafficLanesTest, TheBackOvertakeStatesTakeThePlayersInputsBackUpAndPullOut)
{
    BindTwoLanes(400.0f);
    now = 100.0f;
    AiVehicle& v = CarAt(0.2f, 0, 0.0f);
    AiVehNavTraffic& nav = v.navTraffic;
    Step(0.01f);
    Place(v, At(1, 0.2f), 0, 0.0f);
    nav.path.Advance(v.matrix);
    nav.backStartTime = now;
    nav.backStartPosition = v.Position();
    nav.targetLane = 1;
    nav.returnDistance = 8.0f;
    nav.clock = now;
    const auto next = [&](uint32_t s) {
        nav.pending = 0;
        nav.OnFsmEvent(AiFsm::kFsmUpdate, s);
        return nav.pending ? nav.nextState : s;
    };
    nav.OnFsmEvent(AiFsm::kFsmEnter, AiVehNavTraffic::kBackOvertake1);
    EXPECT_EQ(v.Car()->physicsVehicle->playerInput, 1);
    // Backing up starts the engine of a car that never pressed the throttle.
    EXPECT_FALSE(v.Car()->physicsVehicle->model.drivetrain.engine.ignitionRequest);
    nav.OnFsmEvent(AiFsm::kFsmEnter, AiVehNavTraffic::kBackOvertake2);
    EXPECT_TRUE(v.Car()->physicsVehicle->model.drivetrain.engine.ignitionRequest);
    // Within 0.1 s nothing moves on; then backing up when there is a distance to back up.
    nav.backDistance = 3.0f;
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake1), uint32_t(AiVehNavTraffic::kBackOvertake1));
    nav.clock = now + 0.2f;
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake1), uint32_t(AiVehNavTraffic::kBackOvertake2));
    // Backed up enough: stop the roll, then pull out into the target lane.
    Place(v, At(1, 0.2f - 2.5f / 400.0f), 0, 2.0f);
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake2), uint32_t(AiVehNavTraffic::kBackOvertake3));
    SetPose(v, v.matrix, -1.0f); // still rolling backwards
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake3), uint32_t(AiVehNavTraffic::kBackOvertake3));
    // Rolling at 2 m/s while the velocity still says rest: the roll has not ended.
    SetPose(v, v.matrix, 0.0f);
    v.speed = 2.0f;
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake3), uint32_t(AiVehNavTraffic::kBackOvertake3));
    SetPose(v, v.matrix, 0.0f);
    EXPECT_EQ(next(AiVehNavTraffic::kBackOvertake3), uint32_t(AiVehNavTraffic::kBackOvertake4));
    EXPECT_TRUE(nav.laneChangeActive);
    EXPECT_EQ(nav.plannedLane, 1);
    nav.OnFsmEvent(AiFsm::kFsmExit, AiVehNavTraffic::kBackOvertake4);
    EXPECT_EQ(v.Car()->physicsVehicle->playerInput, 0);
    EXPECT_FALSE(nav.backOvertakeArmed);
    // A cancelled one waits until the car no longer rolls back.
    nav.stateStack[0] = AiVehNavTraffic::kOnRoad;
    nav.stackDepth = 1;
    SetPose(v, v.matrix, -1.0f);
    EXPECT_EQ(next(AiVehNavTraffic::kCancelBackOvertake), uint32_t(AiVehNavTraffic::kCancelBackOvertake));
    SetPose(v, v.matrix, 0.0f);
    EXPECT_EQ(next(AiVehNavTraffic::kCancelBackOvertake), uint32_t(AiVehNavTraffic::kOnRoad));
}

TEST_F(TrafficLanesTest, BetweenTwoType2JunctionsABackOvertakeNeverTakesTheOncomingLanes)
{
    struct Case {
        uint8_t kind;
        bool tries;
    };
    now = 100.0f;
    for (const Case& c : {Case{0, true}, Case{2, false}}) {
        BindTwoLanes(400.0f, c.kind);
        // In the left forward lane (1): the only lane further left is the oncoming one.
        AiVehicle& v = CarAt(0.2f, 1, 0.0f);
        AiVehNavTraffic& nav = v.navTraffic;
        Step(0.01f);
        Place(v, At(1, 0.2f), 1, 0.0f);
        nav.path.Advance(v.matrix);
        ASSERT_EQ(v.GetNearestLaneIndex(v.roadPosition), 1);
        AddObject(At(1, 0.2f + 5.0f / 400.0f), 1, 0.0f);
        AddObject(At(1, 0.2f), 0, 0.0f); // the lane to the right is taken
        nav.distanceToRoadEnd = 300.0f;
        nav.blockedSince = now - 6.0f;
        EXPECT_EQ(nav.TryBackOvertake(), c.tries) << int(c.kind);
        if (c.tries) {
            EXPECT_EQ(nav.targetLane, 2);
        }
    }
}

TEST_F(TrafficLanesTest, PoliceAvoidanceWaitsOutACloseCopAndHoldsFiveSeconds)
{
    BindTwoLanes(1000.0f);
    AiVehicle& v = CarAt(0.5f, 0, 10.0f);
    AiVehNavTraffic& nav = v.navTraffic;
    Step(0.01f);
    // A chasing police car behind, driving towards the car.
    AiVehicle& cop = AddCar(At(1, 0.5f - 20.0f / 1000.0f), 0, AiVehicle::kKindCop, AiVehicle::kControllerNone,
                            AiVehicle::kNavigationNone);
    cop.behaviourType = AiVehicle::kBehaviourPolice;
    cop.navigationType = AiVehicle::kNavigationOpponent;
    cop.bhvPolice.state = 4;
    ASSERT_TRUE(cop.IsPoliceChasing());
    Place(v, At(1, 0.5f), 0, 10.0f);
    struct Case {
        float copBehind, after;
        bool on;
    };
    // 20 m behind: not switched on; 60 m: on; gone 2 s later: still on; 6 s later: off.
    const Case cases[] = {{20.0f, 0.0f, false}, {60.0f, 0.0f, true}, {-1.0f, 2.0f, true}, {-1.0f, 6.0f, false}};
    float switched = now;
    for (const Case& c : cases) {
        if (c.copBehind > 0.0f) {
            Place(cop, At(1, 0.5f - c.copBehind / 1000.0f), 0, 20.0f);
        } else {
            Ai().roadBuckets.RemoveObject(cop.carState);
            cop.carState->location.id = 2; // elsewhere
        }
        Place(v, At(1, 0.5f), 0, 10.0f);
        nav.laneChangeActive = false;
        nav.clock = switched + c.after;
        nav.UpdateAvoidPolice();
        EXPECT_EQ(nav.avoidPolice, c.on) << c.copBehind << " " << c.after;
        if (c.on && c.after == 0.0f)
            switched = nav.avoidPoliceChangedAt;
    }
}

} // namespace
