// The traffic navigation on synthetic networks, cars moved kinematically along their drive
// targets: planning, the stop line, the following model, the speed-limit log, lost cars and
// the hazard reactions.
#include "traffic_fixture.h"

#include "ai/ai_debug_lines.h"
#include "core/logger.h"
#include "support/log_capture.h"

#include <cstring>
#include <string>

namespace {

using State = AiVehNavTraffic::State;

class TrafficNavTest : public TrafficTest {};

// The road changes are counted from the car's current road id, so going back to an earlier road
// counts as well. The loop ends at the third change, or after 1500 steps of 0.05 s, which is 75 s
// of driving.
TEST_F(TrafficNavTest, ACarDrivesOnAcrossJunctionsOfTheGrid)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& v = AddCar(At(1, 0.2f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    ASSERT_EQ(v.navigation, &nav);
    int32_t roadsSeen = 0;
    // Road 1 is where the car starts, so its first frames there do not count as a change.
    uint32_t lastRoad = 1;
    bool crossed = false;
    float top = 0.0f;
    for (int32_t i = 0; i < 1500 && roadsSeen < 3; ++i) {
        Step(0.05f);
        ASSERT_FALSE(v.removalPending) << v.removalReason;
        crossed = crossed || nav.state == AiVehNavTraffic::kOnJunction;
        top = std::max(top, v.speed);
        // A frame without a road is skipped and keeps lastRoad, so losing the road and finding the
        // same one again adds nothing.
        if (v.roadPosition.road && v.roadPosition.road->id != lastRoad) {
            lastRoad = v.roadPosition.road->id;
            ++roadsSeen;
        }
    }
    EXPECT_GE(roadsSeen, 3);
    EXPECT_TRUE(crossed);
    EXPECT_GT(top, 8.0f);
}

// The lane is read right after AddCar, before any step, so the limit has to be applied when the
// car is set up and not by later driving.
TEST_F(TrafficNavTest, AStartLaneBeyondTheRoadsLanesDrivesInTheLast)
{
    struct Case {
        bool twoLanes;
        bool forward;
        int32_t start, expected;
    };
    // On the two-lane road start lane 5 is cut to the last index, 1, while 1 is kept as it is.
    // Against the road's direction the last index is 0, so 2 becomes 0.
    const Case cases[] = {{false, true, 3, 0}, {true, true, 5, 1}, {true, true, 1, 1}, {true, false, 2, 0}};
    for (const Case& c : cases) {
        Bind(c.twoLanes ? TwoLaneNetwork(300.0f) : testsupport::GridNetwork(3, 3));
        AiVehicle& v = AddCar(At(1, 0.5f, c.forward), c.start, AiVehicle::kKindTraffic, AiVehicle::kControllerRoute,
                              AiVehicle::kNavigationTraffic, AiVehicle::kBehaviourPolice);
        EXPECT_EQ(v.navTraffic.spanLane, c.expected) << c.twoLanes << c.start;
        EXPECT_EQ(v.navTraffic.plannedLane, c.expected);
    }
    // A road without lanes in the direction of travel: lane 0.
    Bind(testsupport::OneWayNetwork());
    // With no lane this way, a plain limit of count minus one would give -1, which is no usable
    // lane index.
    AiVehicle& w = AddCar(At(1, 0.5f, false), 2, AiVehicle::kKindTraffic, AiVehicle::kControllerRoute,
                          AiVehicle::kNavigationTraffic, AiVehicle::kBehaviourPolice);
    EXPECT_EQ(w.navTraffic.spanLane, 0);
}

TEST_F(TrafficNavTest, TheStopLineCapsTheTargetInNormalFramesAndInterpolatesInSetupFrames)
{
    Bind(testsupport::GridNetwork(3, 3, 400.0f));
    AiVehicle& v = AddCar(At(1, 0.2f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    Step(0.05f);
    ASSERT_EQ(nav.state, uint32_t(AiVehNavTraffic::kOnRoad));
    struct Case {
        float dt, left;
        int32_t mode;  // after the update
        bool halted;
        // Two markers share the negative range: -1 expects the uncapped target, -2 the
        // interpolated one.
        float expected; // < 0: the uncapped target
    };
    const Case cases[] = {
        {0.05f, 10.0f, 1, false, -1.0f}, // outside the braking distance + 2 m
        {0.05f, 3.9f, 2, false, 1.0f},   // inside: creeping at 1 m/s
        {0.05f, 0.05f, 3, true, 0.0f},   // at the line: stopped
        {0.0f, 3.0f, 1, false, -2.0f},   // a setup frame: interpolated, r = (3 - 2) / 2
    };
    for (const Case& c : cases) {
        // The first update runs without a stop line and gives the uncapped target for the same
        // time step. It must exceed 2 m/s, or a cap to 1 m/s could hardly be told from no cap.
        nav.stopMode = 0;
        nav.Update(c.dt, now);
        const float uncapped = nav.targetSpeed;
        ASSERT_GT(uncapped, 2.0f);
        // Each case arms the stop anew, because the one before may have moved the mode on to 2 or
        // 3 and halted the car.
        nav.stopMode = 1;
        nav.stopDistanceLeft = c.left;
        nav.stopBrakeDistance = 2.0f;
        v.halted = false;
        nav.Update(c.dt, now);
        // With 3 m left and a braking distance of 2 m, r is 0.5: half the uncapped target plus
        // half the creeping speed of 1 m/s.
        const float expected = c.expected == -1.0f ? uncapped : c.expected == -2.0f ? 0.5f * uncapped + 0.5f : c.expected;
        EXPECT_NEAR(nav.targetSpeed, expected, 1e-4f) << c.left;
        EXPECT_EQ(nav.stopMode, c.mode) << c.left;
        EXPECT_EQ(v.halted, c.halted) << c.left;
    }
}

TEST_F(TrafficNavTest, FollowingScalesInsideTheStandstillDistanceAndFadesOutBeyondTheFarLimit)
{
    Bind(testsupport::GridNetwork(3, 3, 400.0f));
    AiVehicle& v = AddCar(At(1, 0.1f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    // No step runs in this test, so the path has to be advanced to the placed pose by hand before
    // the leader is looked for.
    Place(v, At(1, 0.1f), 0, 0.0f);
    nav.path.Advance(v.matrix);
    nav.secDistCoef = 0.5f;      // D0 7 m, time gap 1.8 s
    nav.distanceToRoadEnd = 40.0f; // near the junction: no extra distance
    struct Case {
        float gap, leaderSpeed, speed, weight;
    };
    // The weight falls evenly from D1 to D2: at a gap of 42 m it is (67 - 42) / (67 - 17) = 0.5.
    // Inside D0 the leader's speed is scaled by gap / D0, so 6.5 m behind a leader at 5 m/s gives
    // about 4.64 m/s.
    const Case cases[] = {
        {6.5f, 5.0f, 6.5f / 7.0f * 5.0f, 1.0f}, // 0.5 m inside D0
        {3.0f, 0.0f, 0.0f, 1.0f},               // a stopped leader
        {12.0f, 5.0f, 5.0f, 1.0f},              // between D0 and D1 = 17 m
        {42.0f, 5.0f, 5.0f, 0.5f},              // half way to D2 = 67 m
        {80.0f, 5.0f, 100.0f, 0.0f},            // beyond D2: the path's speed
    };
    for (const Case& c : cases) {
        // Centres apart by the gap and the two half lengths (2 m each).
        testsupport::FakeGameObject& leader = AddObject(At(1, 0.1f + (c.gap + 4.0f) / 400.0f), 0, c.leaderSpeed);
        float speed = 0.0f, weight = 0.0f;
        nav.ComputeFollowing(speed, weight, nullptr);
        EXPECT_NEAR(speed, c.speed, 0.05f) << c.gap;
        EXPECT_NEAR(weight, c.weight, 0.02f) << c.gap;
        if (c.leaderSpeed == 0.0f) {
            // Clearing the mark first proves that this update sets it to the current time.
            nav.blockedSince = -1.0f;
            nav.UpdateFollowing();
            EXPECT_EQ(nav.blockedSince, now);
            EXPECT_EQ(nav.followSpeed, 0.0f);
        }
        // The leader is taken out of both the object list and the road buckets. If it stayed, the
        // stopped car at 3 m would still be the nearest leader in the 12 m case.
        leader.RemoveFromList(&Ai().gameObjects);
        Ai().roadBuckets.RemoveObject(&leader);
    }
    // The stopped-leader case left blockedSince at a game time, and the road is now empty, so this
    // update has to bring back -1.
    nav.UpdateFollowing();
    EXPECT_EQ(nav.blockedSince, -1.0f); // no leader: not blocked
}

TEST_F(TrafficNavTest, TheSpeedLimitsAreLoggedOncePerRunNotPerCar)
{
    Bind(testsupport::GridNetwork(3, 3));
    LogSetVerbose(true);
    // The flag is static and outlives a test, so a car made by an earlier test in the same process
    // would otherwise suppress the lines.
    AiVehNavTraffic::speedLimitsLogged = false;
    testsupport::StderrLog log;
    AddCar(At(1, 0.2f), 0);
    AddCar(At(2, 0.2f), 0);
    const std::string text = log.Stop();
    // Verbose logging is switched off before the checks, since a failing ASSERT leaves the test at
    // once and would keep it on for later tests.
    LogSetVerbose(false);
    for (const char* line : {"Road speed limit 0: 13.900000", "Road speed limit 1: 25.000000"}) {
        // The second search starts one character after the first hit, so finding nothing means the
        // line was logged exactly once although two cars were added.
        const size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << line;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << line;
    }
    EXPECT_NE(text.find("ai/ai_veh_nav_traffic.cpp"), std::string::npos);
}

// Both cars start at the same place on the dead-end road and get one step each. Only the kind and
// behaviour differ, so these decide whether the car is removed.
TEST_F(TrafficNavTest, APlainRouteCarAtItsRoutesEndIsRemovedAsLost)
{
    Bind(testsupport::DeadEndNetwork());
    AiVehicle& lost = AddCar(At(2, 0.1f), 0);
    Step(0.05f);
    EXPECT_TRUE(lost.removalPending);
    EXPECT_STREQ(lost.removalReason, "traffic vehicle is lost");
    // The police drive on to the end of their plan.
    AiVehicle& cop = AddCar(At(2, 0.1f), 0, AiVehicle::kKindCop, AiVehicle::kControllerRoute,
                            AiVehicle::kNavigationTraffic, AiVehicle::kBehaviourPolice);
    Step(0.05f);
    EXPECT_FALSE(cop.removalPending);
}

} // namespace

namespace {

TEST_F(TrafficNavTest, TheDebugPageShowsTheFiguresAndTheState)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& v = AddCar(At(1, 0.2f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    struct Case {
        uint32_t state;
        int32_t reason;
        const char* line;
    };
    // State and reason are written straight into the fields, with no transition run. Wait reason 9
    // and state 3 have no label and must fall back to the same text instead of reading past a
    // table.
    const Case cases[] = {{AiVehNavTraffic::kOnRoad, 0, "state ON ROAD"},
                          {AiVehNavTraffic::kJuncWait, AiVehNavTraffic::kWaitCourtesy, "state JUNC WAIT: COURTESY"},
                          {AiVehNavTraffic::kJuncWait, 9, "unknown state"},
                          {AiVehNavTraffic::kCancelBackOvertake, 0, "state BACK-OVERTAKE CANCEL"},
                          {3, 0, "unknown state"}};
    for (const Case& c : cases) {
        nav.state = c.state;
        nav.waitReason = c.reason;
        // A new line buffer for each case keeps the count at 7 and the state line at index 6.
        AiDebugLines lines;
        nav.PrintDebug(lines);
        ASSERT_EQ(lines.count, 7);
        EXPECT_STREQ(lines.text[0], "nav     Max Speed    : 100.00");
        EXPECT_STREQ(lines.text[5], "traffic TTC : -1.00");
        EXPECT_STREQ(lines.text[6], c.line);
    }
    EXPECT_STREQ(AiVehNavTraffic::WaitReasonLabel(AiVehNavTraffic::kWaitRedLight), "JUNC WAIT: RED LIGHT");
}

} // namespace
