// The cameras over the road network of the writer: the replay road camera's shots (road
// side, no road, no shot length, the helicopter's course) and the road-follow camera's
// speed steps, dead ends and junction choices.
#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/road_network_fixture.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_replay_road.h"
#include "render/camera/camera_road_follow.h"
#include "render/camera/gs_camera.h"
#include "render/camera/replay_camera_settings.h"
#include "support/camera_input_scope.h"
#include "support/camera_service_scope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

// Looks at x, y and z only; w takes no part.
bool RoadFinite(const Vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A followed vehicle heading along +x at (200, 0, 100) over the writer's networks.
class RoadCameraTest : public RoadNetworkTest {
protected:
    // The road network is left to each test. One that doesn't call Bind runs the cameras without
    // any road.
    RoadCameraTest()
    {
        vehicle.chassis = BodyID(0); // any valid body: the cameras only ask whether there is one
        // Row 0 is the vehicle's right and row 2 its forward, so a heading along +x puts its right
        // along -z. The shots below are expected to stand off to the side in z for that reason.
        vehicle.transform.row[0] = {0, 0, -1, 0};
        vehicle.transform.row[2] = {1, 0, 0, 0};
        vehicle.transform.row[3] = {200, 0, 100, 1};
        car.physicsVehicle = &vehicle;
        service->followedCar = &car;
        service->followedVehicle = &vehicle;
    }
    // The settings are global, and the next test may count on them being 0.
    ~RoadCameraTest() override { gReplayCameraSettings = ReplayCameraSettings{}; }

    testsupport::CameraInputScope input;
    testsupport::CameraServiceScope service;
    PhysicsVehicle vehicle;
    CarState car;
};

TEST_F(RoadCameraTest, ARoadsideShotStandsItsWidthFromTheRoadPoint)
{
    Bind(testsupport::DeadEndNetwork()); // a straight road along x at z = 100
    gReplayCameraSettings.swapLength = 50.0f;
    gReplayCameraSettings.width = 5.0f;
    CameraReplayRoad camera;
    // Repeated because the side of the road may differ from shot to shot; the distance of 5 has to
    // hold on either side.
    for (int shot = 0; shot < 8; ++shot) {
        camera.shotMode = CameraReplayRoad::kShotRoadsideZoom;
        // A request is good for one placement and is raised again for each shot. Update returns
        // true when it places one, which tells the caller to cut.
        camera.placeRequest = true;
        EXPECT_TRUE(camera.Update(0.01f, false, false));
        // The vehicle is at x = 200, so 0.9 * 50 ahead is 245.
        EXPECT_NEAR(camera.shotPosition.x, 245.0f, 1e-2f); // 0.9 L ahead
        EXPECT_NEAR(std::fabs(camera.shotPosition.z - 100.0f), 5.0f, 1e-3f);
        EXPECT_FALSE(camera.Update(0.01f, false, false)); // no new shot: no cut
    }
}

TEST_F(RoadCameraTest, WithoutARoadTheShotStandsAcrossTheVehicleAtTheCandidatePoint)
{
    gReplayCameraSettings.swapLength = 50.0f;
    gReplayCameraSettings.width = 5.0f;
    CameraReplayRoad camera;
    camera.shotMode = CameraReplayRoad::kShotRoadsideWide;
    camera.placeRequest = true;
    camera.Update(0.01f, false, false);
    // The same point as with a road, 200 + 0.9 * 50. With no road to give a direction, the width
    // of 5 is laid off along the vehicle's right, which leads to z = 95 or 105.
    EXPECT_NEAR(camera.shotPosition.x, 245.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(camera.shotPosition.z - 100.0f), 5.0f, 1e-3f); // along the vehicle's right row
}

TEST_F(RoadCameraTest, NoShotLengthReportsOutOfRangeWithAFiniteLens)
{
    // Every setting still 0.
    for (int32_t mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        CameraReplayRoad camera;
        camera.shotMode = mode;
        camera.placeRequest = true;
        // The first update places the shot and the second runs it in place, so both paths meet the
        // zero length.
        camera.Update(0.01f, false, false);
        camera.Update(0.01f, false, false);
        // Modes 0 to 3 report a vehicle out of range when the shot has no length; 4 and 5 don't.
        EXPECT_EQ(camera.outOfRange, mode < 4);
        // A division by the zero length would show up here as an infinity or NaN.
        EXPECT_TRUE(std::isfinite(camera.fov));
        EXPECT_TRUE(RoadFinite(camera.position));
        EXPECT_TRUE(RoadFinite(camera.target));
    }
}

TEST_F(RoadCameraTest, TheHelicopterTurnsByTheSameStepWhateverItsLength)
{
    gReplayCameraSettings.helicoSpeeds[0] = 30.0f;
    gReplayCameraSettings.helicoSpeeds[1] = 1000.0f;
    gReplayCameraSettings.helicoSpeeds[2] = 40.0f;
    gReplayCameraSettings.helicoSpeeds[4] = 0.5f;
    gReplayCameraSettings.helicoHeight = 20.0f;
    gReplayCameraSettings.helicoAim[0] = 30.0f;
    gReplayCameraSettings.helicoAim[1] = 60.0f;
    vehicle.linearVelocity = {20, 0, 0, 0};
    float turns[2];
    const float steps[2] = {0.01f, 0.02f};
    for (int i = 0; i < 2; ++i) {
        // The same seed and starting place for both runs, so that the length of the second step is
        // the only difference between them.
        service->randomState = 77;
        vehicle.transform.row[3] = {200, 0, 100, 1};
        CameraReplayRoad camera;
        camera.shotMode = CameraReplayRoad::kShotHelicopter;
        camera.placeRequest = true;
        camera.Update(0.0f, false, false); // placed; the first step has no length
        const float before = camera.heliHeading;
        // 30 units to the side. If the vehicle had stayed on the course, the helicopter might have
        // had nothing to turn towards.
        vehicle.transform.row[3] = {200, 0, 130, 1}; // the aim point moved off the course
        camera.Update(steps[i], false, false);
        turns[i] = camera.heliHeading - before;
    }
    // Two turns of 0 would also be equal, so this comes first.
    EXPECT_NE(turns[0], 0.0f);
    // Steps of 0.01 and 0.02 s turn the heading by the same amount: the turn goes by the update
    // and isn't scaled by time.
    EXPECT_FLOAT_EQ(turns[0], turns[1]);
}

TEST_F(RoadCameraTest, TheCarMountedSpringStopsAtItsBoxWithoutSpeed)
{
    ReplayCameraSettings& s = gReplayCameraSettings;
    s.springTimeScale = 1.0f;
    // The three axes get the same spring and a box of 0.1 to either side; the lateral load shows
    // up on x.
    for (int i = 0; i < 3; ++i) {
        s.springMinPos[i] = -0.1f;
        s.springMaxPos[i] = 0.1f;
        s.springForceScale[i] = 1.0f;
        s.springForceClamping[i] = 100.0f;
        s.springRate[i] = 4.0f;
    }
    s.fovCar = 50.0f;
    vehicle.lateralG = 10.0f; // far past what the spring can hold
    CameraReplayRoad camera;
    camera.shotMode = CameraReplayRoad::kShotCarMounted;
    camera.shotVariant = 2;
    camera.placeRequest = true;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.shotPosition.x, 2.0f);
    for (int i = 0; i < 100; ++i)
        camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.springOffset.x, 0.1f);
    // The speed has to be dropped at the wall. If it kept building up there, the spring would
    // first have to use it up before it could come back.
    EXPECT_FLOAT_EQ(camera.springVelocity.x, 0.0f);
    // The setting is in degrees and the camera's fov in radians: 50 is about 0.873.
    EXPECT_NEAR(camera.fov, 50.0f * 3.14159265f / 180.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.near, 0.1f);
    // Let go: only the spring force brings it back.
    vehicle.lateralG = 0.0f;
    // One step is enough to move inwards, since the spring starts from rest at 0.1.
    camera.Update(0.01f, false, false);
    EXPECT_LT(camera.springOffset.x, 0.1f);
    EXPECT_LT(camera.springVelocity.x, 0.0f);
}

TEST_F(RoadCameraTest, TheRoadFollowSpeedStepsByTheWheel)
{
    CameraRoadFollow camera;
    DeviceControl& up = testsupport::CameraInputScope::Mouse("WHEEL_UP");
    DeviceControl& down = testsupport::CameraInputScope::Mouse("WHEEL_DOWN");
    camera.ReadControls();
    EXPECT_FLOAT_EQ(camera.speed, 0.0f);
    // The control stays down across both reads and each read takes a step: from 0 straight to 1,
    // then on to 1.1. In the other direction a step from 1 goes straight to 0.
    up.SetDown(true);
    camera.ReadControls();
    EXPECT_FLOAT_EQ(camera.speed, 1.0f);
    camera.ReadControls();
    EXPECT_FLOAT_EQ(camera.speed, 1.1f);
    up.SetDown(false);
    camera.speed = 1.0f;
    down.SetDown(true);
    camera.ReadControls();
    EXPECT_FLOAT_EQ(camera.speed, 0.0f);
    down.SetDown(false);
    // Both keypad keys: closer wins; the limits hold.
    testsupport::CameraInputScope::Key("PAD_PLUS").SetDown(true);
    testsupport::CameraInputScope::Key("PAD_MINUS").SetDown(true);
    for (int i = 0; i < 100; ++i)
        camera.ReadControls();
    EXPECT_FLOAT_EQ(camera.distance, camera.minDistance);
}

TEST_F(RoadCameraTest, TheRoadFollowStartsOnTheRoadOfTheScenariosPlayerCar)
{
    Bind(testsupport::GridNetwork(3, 3));
    // Puts the global aside for the test. The inner block ends the scenario's life before the old
    // pointer is put back.
    GSScenaric* savedScenaric = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenario;
        CarState player;
        // Two units off the road at z = 300. The road point must land on the road and not on the
        // car, within the tolerance of 3.
        player.motion.worldTransform.row[3] = {250, 0, 302, 1}; // beside the road from (200, 300) to (300, 300)
        scenario.localPlayer.carState = &player;
        CameraRoadFollow camera;
        camera.Activate();
        ASSERT_NE(camera.roadPos.road, nullptr);
        EXPECT_NEAR(camera.roadPoint.x, 250.0f, 1.0f);
        EXPECT_NEAR(camera.roadPoint.z, 300.0f, 3.0f);
        // Without it the player's last position is the start.
        scenario.localPlayer.carState = nullptr;
        // Near a different road, 200 units from the first, so a start left over from the first
        // Activate can't pass.
        scenario.localPlayer.lastPosition = {250, 0, 102, 1}; // beside the road from (200, 100) to (300, 100)
        camera.Activate();
        ASSERT_NE(camera.roadPos.road, nullptr);
        EXPECT_NEAR(camera.roadPoint.x, 250.0f, 1.0f);
        EXPECT_NEAR(camera.roadPoint.z, 100.0f, 3.0f);
    }
    gpScenaric = savedScenaric;
}

TEST_F(RoadCameraTest, ADeadEndLoopsBackOntoTheSameRoad)
{
    Bind(testsupport::DeadEndNetwork());
    CameraRoadFollow camera;
    AiRoad* road = Road(2); // leaves junction 2, ends nowhere
    AiRoadPos start;
    // Placed just short of the end, so that few steps are needed to reach it.
    AiGetRoadPath(road)->PosFromFraction(0.99f, &start);
    camera.PlaceOnRoad(start);
    camera.speed = 20.0f;
    ASSERT_TRUE(start.forward);
    bool looped = false;
    // Stops at the first step in transition, so the checks below see the moment the road was
    // chosen. The bound of 200 makes a camera that never loops fail at the assertion instead of
    // running on.
    for (int i = 0; i < 200 && !looped; ++i) {
        camera.Advance(0.05f);
        looped = camera.inTransition;
    }
    ASSERT_TRUE(looped);
    // With nowhere to go on to, the camera keeps the road and only turns its direction round.
    EXPECT_EQ(camera.roadPos.road, road);
    EXPECT_FALSE(camera.roadPos.forward);
    // Round the loop and back along the road, away from its end.
    for (int i = 0; i < 100 && camera.inTransition; ++i)
        camera.Advance(0.05f);
    EXPECT_FALSE(camera.inTransition);
    const float x0 = camera.roadPoint.x;
    camera.Advance(0.05f);
    // The way to the end led along +x, so a falling x shows that the camera really travels back.
    EXPECT_LT(camera.roadPoint.x, x0);
}

TEST_F(RoadCameraTest, TheStraightestPreferenceTakesTheRoadAtHalfATurn)
{
    Bind(testsupport::GridNetwork(3, 3));
    CameraRoadFollow camera;
    AiRoadPos start;
    AiGetRoadPath(Road(3))->PosFromFraction(0.99f, &start); // along +x into the centre junction
    camera.PlaceOnRoad(start);
    camera.speed = 20.0f;
    camera.turnPreference = CameraRoadFollow::kStraightest;
    for (int i = 0; i < 50 && !camera.inTransition; ++i)
        camera.Advance(0.05f);
    ASSERT_TRUE(camera.inTransition);
    // Road 3 comes in along +x and road 4 is the one that goes straight on across the junction.
    EXPECT_EQ(camera.roadPos.road, Road(4));
    for (const int32_t preference : {CameraRoadFollow::kSmallestTurn, CameraRoadFollow::kLargestTurn}) {
        // A fresh camera for each preference, since the first is already in its transition with a
        // road chosen.
        CameraRoadFollow turning;
        turning.PlaceOnRoad(start);
        turning.speed = 20.0f;
        turning.turnPreference = preference;
        for (int i = 0; i < 50 && !turning.inTransition; ++i)
            turning.Advance(0.05f);
        ASSERT_TRUE(turning.inTransition);
        EXPECT_NE(turning.roadPos.road, Road(4));
        // Neither turn may be straight on, and going back along the road it came by doesn't count
        // as the largest turn.
        EXPECT_NE(turning.roadPos.road, Road(3));
    }
}

} // namespace
