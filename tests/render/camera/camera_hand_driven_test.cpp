// The cameras the player's devices move: the free-fly camera's speed and reset, the
// first-person fall reset, the focus camera's closest distance, the editor camera's tilt and
// leash, the bike camera's zoom, and the steady-cam's toggles, walk pitch, step time, near
// plane and car follow.
#include "ai/gs_ai.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_bike_driver.h"
#include "render/camera/camera_focus_object.h"
#include "render/camera/camera_gme.h"
#include "render/camera/camera_mouse.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_steady_cam.h"
#include "render/camera/gs_camera.h"
#include "support/camera_input_scope.h"
#include "support/camera_service_scope.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::CameraInputScope;

namespace {

constexpr float kHandPi = 3.14159265358979f;

// Gives each test fresh input and a fresh camera service, and clears the state that is global and
// would otherwise carry over. The destructor's body runs before the members are destroyed, so both
// scopes still exist while it clears.
class HandDrivenTest : public testing::Test {
protected:
    ~HandDrivenTest() override
    {
        // A test's physics object is a local that is already gone here, so the global pointer must
        // not keep pointing at it for the next test.
        SetCameraPhysics(nullptr);
        // The steady-cam's shared part is static and outlives each camera. A key delay left in it
        // would swallow the first toggle of a later test.
        CameraSteadyCam::shared = CameraSteadyCam::Shared{};
    }
    CameraInputScope input;
    testsupport::CameraServiceScope service;
};

TEST_F(HandDrivenTest, TheFreeFlySpeedStaysInItsRangeAndThreeButtonsReset)
{
    CameraMouse camera;
    DeviceControl& wheel = CameraInputScope::Mouse("WHEEL_UP");
    wheel.value = 1.0f;
    CameraInputScope::Hold(wheel, true, true);
    // One wheel step from 4.9 would pass the upper limit, so the speed lands on 5 and the second
    // update must leave it there. The lower limit is tried below from exactly 0.001.
    camera.speed = 4.9f;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.speed, 5.0f);
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.speed, 5.0f);
    // The wheel is released before the other direction is held, so only one of them acts on the
    // speed.
    CameraInputScope::Hold(wheel, false);
    DeviceControl& down = CameraInputScope::Mouse("WHEEL_DOWN");
    down.value = 1.0f;
    CameraInputScope::Hold(down, true, true);
    camera.speed = 0.001f;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.speed, 0.001f);
    CameraInputScope::Hold(down, false);

    for (const char* button : {"BUTTON_0", "BUTTON_1", "BUTTON_2"})
        CameraInputScope::Hold(CameraInputScope::Mouse(button), true);
    // The yaw is moved away from zero first, so that the reset to zero can be seen.
    camera.yaw = 1.0f;
    EXPECT_TRUE(camera.Update(0.01f, false, false));
    EXPECT_FLOAT_EQ(camera.position.x, 2.0f);
    EXPECT_FLOAT_EQ(camera.position.y, 1.0f);
    EXPECT_FLOAT_EQ(camera.position.z, 2.0f);
    EXPECT_FLOAT_EQ(camera.target.x + camera.target.y + camera.target.z, 0.0f);
    EXPECT_FLOAT_EQ(camera.yaw, 0.0f);
}

// A character that falls as far as the test says.
class FallingPhysics : public CameraPhysics {
public:
    // The movement asked for is ignored and the test's height is returned as the place reached,
    // which lets one update stand for a whole fall.
    bool MoveCharacter(void*, const Vec4&, float, Vec4* p) override
    {
        *p = {0, fallTo, 0, 1};
        return true;
    }
    void SetCharacterPosition(void*, const Vec4& p) override { placed = p; }
    float fallTo = 0.0f;
    // No test puts a character at -1, so this value still being there means that
    // SetCharacterPosition was not called.
    Vec4 placed{-1, -1, -1, -1};
};

TEST_F(HandDrivenTest, AFirstPersonFallPastTwentyFiveUnitsPutsTheCharacterBack)
{
    FallingPhysics physics;
    SetCameraPhysics(&physics);
    CameraFirstPerson camera;
    // Only the address serves, as a handle that is not null. The fake physics never looks at it.
    int body = 0;
    camera.character = &body;
    camera.safePosition = {5, 10, 5, 1};
    // The fall is measured from the safe height of 10, so the character reaches -15 here. The next
    // case goes to -15.1 and is the first to be put back.
    physics.fallTo = 10.0f - 25.0f; // exactly 25: kept
    camera.Update(0.01f, false, false);
    // The camera sits 1.65 above the character's position, both here and after the character has
    // been put back.
    EXPECT_FLOAT_EQ(camera.position.y, -15.0f + 1.65f);
    EXPECT_FLOAT_EQ(physics.placed.x, -1.0f);
    physics.fallTo = 10.0f - 25.1f;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(physics.placed.y, 10.0f);
    EXPECT_FLOAT_EQ(camera.position.x, 5.0f);
    EXPECT_FLOAT_EQ(camera.position.y, 10.0f + 1.65f);

    // French key positions: Z forward, D right; together as fast as either alone.
    CameraFirstPerson walker;
    CameraInputScope::Hold(CameraInputScope::Key("Z"), true);
    walker.Update(1.0f, false, false);
    // The step is one second, so the horizontal distance covered equals the speed.
    const float alone = std::sqrt(walker.position.x * walker.position.x + walker.position.z * walker.position.z);
    EXPECT_NEAR(alone, walker.walkSpeed, 1e-4f);
    EXPECT_LT(walker.position.z, 0.0f); // yaw 0 looks along -z
    CameraFirstPerson both;
    CameraInputScope::Hold(CameraInputScope::Key("D"), true);
    both.Update(1.0f, false, false);
    // Z is still held here together with D. Adding the two directions without normalising them
    // would give about 1.41 times the walking speed.
    EXPECT_NEAR(std::sqrt(both.position.x * both.position.x + both.position.z * both.position.z), walker.walkSpeed, 1e-4f);
}

TEST_F(HandDrivenTest, TheFocusCameraComesNoCloserThanATenth)
{
    PhysicsVehicle vehicle;
    // The service outlives this local vehicle, so the pointer is cleared again at the end of the
    // test.
    service->followedVehicle = &vehicle;
    CameraFocusObject camera;
    camera.Activate();
    CameraInputScope::Hold(CameraInputScope::Mouse("BUTTON_0"), true);
    // 500 steps of 0.05 s are 25 s of moving closer, meant to be far more than the limit needs.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(camera.Update(0.05f, false, false));
    EXPECT_FLOAT_EQ(camera.distance, 0.1f);
    // The near plane follows the distance at 7 percent of it, so at the closest it lies at 0.007.
    EXPECT_FLOAT_EQ(camera.near, 0.07f * 0.1f);
    service->followedVehicle = nullptr;
}

TEST_F(HandDrivenTest, TheEditorCameraKeepsItsTiltAndItsLeash)
{
    CameraGME camera;
    GmeEditorInput editor;
    camera.editor = &editor;
    camera.mode = 1;
    camera.Activate();
    editor.tiltUp = 1.0f;
    // 20 s of tilting one way must end exactly on the limit, and the same time the other way on
    // the opposite one.
    for (int i = 0; i < 400; ++i)
        camera.Update(0.05f, false, false);
    EXPECT_FLOAT_EQ(camera.tilt, CameraGME::kMaxTilt);
    editor.tiltUp = 0.0f;
    editor.tiltDown = 1.0f;
    for (int i = 0; i < 400; ++i)
        camera.Update(0.05f, false, false);
    EXPECT_FLOAT_EQ(camera.tilt, CameraGME::kMinTilt);

    // Scrolling away from the selected item stops at 5347 units; back towards it is free.
    editor.tiltDown = 0.0f;
    editor.hasSelection = true;
    editor.selection = {0, 0, 0, 1};
    // The target starts 7 units inside the leash, so the limit is reached soon and most of the 200
    // steps push against it.
    camera.SetTarget({5340, 0, 0, 1});
    editor.scroll[1] = true; // along +x, away from the item
    for (int i = 0; i < 200; ++i) {
        camera.Update(0.05f, false, false);
        // A single step may carry the target past the leash before the next one is refused, so up
        // to 30 units beyond it are allowed.
        ASSERT_LE(camera.target.x, 5347.0f + 30.0f);
    }
    // The same allowance in squared form: (L + 30)^2 is L^2 + 2 * L * 30 + 900, and the 900 is
    // left out, which makes this bound slightly tighter.
    EXPECT_LT(camera.target.x * camera.target.x, CameraGME::kLeashSquared + 2.0f * 5347.0f * 30.0f);
    const float held = camera.target.x;
    // The target must be held near the leash and not thrown back towards the item.
    EXPECT_GT(held, 5300.0f);
    editor.scroll[1] = false;
    editor.scroll[0] = true;
    // The target is at the limit here, so the leash has to look at the direction of the scroll as
    // well as the distance. Otherwise the camera would be stuck.
    for (int i = 0; i < 20; ++i)
        camera.Update(0.05f, false, false);
    EXPECT_LT(camera.target.x, held);

    // Equal distance bounds: the distance stays 50 and the detail level is the nearest.
    camera.mode = 2;
    editor.farther = 1.0f;
    camera.Update(0.05f, false, false);
    EXPECT_FLOAT_EQ(camera.distance, 50.0f);
    EXPECT_FLOAT_EQ(editor.detailLevel, 2.5f);
    // The editor input was declared after the camera and is destroyed first, so the camera is
    // deactivated while the input still exists.
    camera.Deactivate();
}

TEST_F(HandDrivenTest, LeavingTheEditorCameraSwitchesStreamingAndDrawingBackOn)
{
    StreamingManager streaming;
    // All five switches start off, so finding them on at the end can only be the work of the
    // deactivation.
    streaming.bStreamSector = streaming.areasEnabled = false;
    streaming.drawAreas = streaming.drawSectors = streaming.drawLevelTerrain = false;
    gpStreamingManager = &streaming;
    CameraGME camera;
    camera.Deactivate(); // never activated: nothing to give back
    EXPECT_FALSE(streaming.bStreamSector);
    camera.Activate();
    camera.Deactivate();
    // The global pointer is cleared before the checks, as the streaming manager is a local. The
    // checks read the object directly.
    gpStreamingManager = nullptr;
    EXPECT_TRUE(streaming.bStreamSector);
    EXPECT_TRUE(streaming.areasEnabled);
    EXPECT_TRUE(streaming.drawAreas);
    EXPECT_TRUE(streaming.drawSectors);
    EXPECT_TRUE(streaming.drawLevelTerrain);
}

TEST_F(HandDrivenTest, TheBikeCameraZoomsWithTheDistanceAndStaysWherePlaced)
{
    CarState car;
    PhysicsVehicle vehicle;
    car.physicsVehicle = &vehicle;
    car.status = 1;
    service->followedCar = &car;
    vehicle.transform.row[3] = {0, 0, 0, 1};
    CameraBikeDriver camera;
    camera.Activate();
    camera.Update(0.01f, true, false);
    const Vec4 placed = camera.cameraPoint;
    // The expected angle is (pi/2 - atan(d / 40)) / 4 for the distance d. At 0 this is pi/8 or
    // 22.5 degrees, and at 300, where d / 40 is 7.5, about 1.9 degrees.
    camera.cameraPoint = {0, 0.5f, 0, 1}; // at the bike
    camera.Update(0.01f, true, false);
    EXPECT_NEAR(camera.fov, 22.5f * kHandPi / 180.0f, 1e-5f);
    camera.cameraPoint = {300, 0.5f, 0, 1};
    camera.Update(0.01f, true, false);
    EXPECT_NEAR(camera.fov, (kHandPi / 2 - std::atan(7.5f)) / 4, 1e-5f);
    // Passing bikes leave the camera at its point until a new activation.
    camera.cameraPoint = placed;
    // The bike moves 40 units along x, and the camera must stay where it was placed and not move
    // along with it.
    vehicle.transform.row[3] = {40, 0, 0, 1};
    camera.Update(0.01f, true, false);
    EXPECT_FLOAT_EQ(camera.relPosition.x, placed.x);
    // A car without the status bit is not filmed.
    car.status = 0;
    // The update reports failure and leaves the last position alone, so the view does not jump
    // when the car stops being filmed.
    EXPECT_FALSE(camera.Update(0.01f, false, false));
    EXPECT_FLOAT_EQ(camera.relPosition.x, placed.x);
    service->followedCar = nullptr;
}

TEST_F(HandDrivenTest, SteadyCamTogglesActOneAtATimeAndWalkPitchStopsAtSeventyDegrees)
{
    CameraSteadyCam camera;
    // Both keys are down in the same update, and only the first may act. It starts a delay of half
    // a second during which the second has to wait.
    CameraInputScope::Hold(CameraInputScope::Key("PAD_1"), true, true);
    CameraInputScope::Hold(CameraInputScope::Key("PAD_2"), true, true);
    camera.Update(0.0f, false, false);
    EXPECT_TRUE(camera.bankTurns);
    EXPECT_FALSE(camera.levelMode);
    // A step of 0 counts as 1/90 s: half a second is 45 of them.
    CameraInputScope::Hold(CameraInputScope::Key("PAD_1"), false);
    // After 44 steps 44/90 = 0.489 s have passed, so the delay still holds. The two updates after
    // the loop make 46 steps or 0.511 s, which leaves one step of room for rounding.
    for (int i = 0; i < 44; ++i)
        camera.Update(0.0f, false, false);
    EXPECT_FALSE(camera.levelMode);
    camera.Update(0.0f, false, false);
    camera.Update(0.0f, false, false);
    EXPECT_TRUE(camera.levelMode);
    CameraInputScope::Hold(CameraInputScope::Key("PAD_2"), false);

    // Walking: the pitch stops at 70 degrees; flying, it does not.
    camera.levelMode = false;
    camera.walkMode = true;
    // 2 radians are about 115 degrees, well past the walking limit of about 1.22 radians.
    camera.pitch = 2.0f;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.pitch, CameraSteadyCam::kWalkPitchLimit);
    camera.walkMode = false;
    camera.pitch = 2.0f;
    camera.Update(0.01f, false, false);
    EXPECT_FLOAT_EQ(camera.pitch, 2.0f);
}

TEST_F(HandDrivenTest, SteadyCamActivationHandsOverTheStreamTheFlashInputAndTheTrafficBubble)
{
    GSAI ai; // the service's pointer comes and goes with it
    uint8_t worldFlag = 0;
    // Bit 0 is already set and stands for somebody else's pause. The camera may add and remove
    // only its own bit 0x400, so this one must survive both calls.
    uint32_t pause = 0x1;
    gCameraNeighbours.worldStreamFlag = &worldFlag;
    gCameraNeighbours.flashPauseBits = &pause;
    CameraSteadyCam camera;
    camera.Deactivate(); // never activated: nothing to give back
    EXPECT_EQ(pause, 0x1u);
    camera.Activate();
    EXPECT_EQ(worldFlag, 1);
    EXPECT_EQ(pause, 0x401u);
    EXPECT_TRUE(ai.bubble.cameraMode);
    camera.Deactivate();
    EXPECT_EQ(worldFlag, 0);
    EXPECT_EQ(pause, 0x1u);
    EXPECT_FALSE(ai.bubble.cameraMode);
    // The neighbours point at locals of this test, so they are reset before those go away.
    gCameraNeighbours = CameraNeighbours{};
}

TEST_F(HandDrivenTest, SteadyCamNearPlaneFollowsTheFieldOfView)
{
    CameraSteadyCam camera;
    const struct {
        float fov, near;
    } cases[] = {{60, 0.1f}, {70, 0.1f}, {45, 1.0f}, {30, 1.0f}, {52.5f, 0.55f}};
    // The near plane is 1 up to 45 degrees and 0.1 from 60 on, with a straight line between. 52.5
    // lies halfway, which gives (1 + 0.1) / 2 = 0.55.
    for (const auto& c : cases) {
        camera.fovDegrees = c.fov;
        camera.Update(0.01f, false, false);
        EXPECT_NEAR(camera.near, c.near, 1e-4f) << c.fov;
    }
}

TEST_F(HandDrivenTest, SteadyCamFollowingCarsWithoutBodiesEndsWhereItStarted)
{
    GSCarState cars;
    gpCarState = &cars;
    CameraSteadyCam camera;
    camera.followCars = true;
    camera.lookPoint = {7, 8, 9, 1};
    camera.carIndex = 5;
    // None of the 32 states has a body, so the search must stop after one round, back at 5, and
    // leave the look point alone.
    camera.Update(0.01f, false, false);
    EXPECT_EQ(camera.carIndex, 5);
    EXPECT_FLOAT_EQ(camera.lookPoint.x, 7.0f);
    // A value from outside names one of the 32 states; the keypad's step wraps.
    camera.carIndex = 37;
    camera.Update(0.01f, false, false);
    EXPECT_EQ(camera.carIndex, 5);
    camera.carIndex = 31;
    CameraInputScope::Hold(CameraInputScope::Key("PAD_0"), true, true);
    // The delay between keys is shared and may still be running from earlier updates, so it is set
    // below zero to let the key act at once.
    CameraSteadyCam::shared.cooldown = -1.0f;
    camera.Update(0.01f, false, false);
    EXPECT_EQ(camera.carIndex, 0);
    // A state with a body is followed.
    PhysicsVehicle vehicle;
    vehicle.chassis = BodyID(0); // any valid body: the cameras only ask whether there is one
    vehicle.transform.row[3] = {100, 0, 0, 1};
    cars.slots[3].physicsVehicle = &vehicle;
    CameraInputScope::Hold(CameraInputScope::Key("PAD_0"), false);
    // The key is up, so the search alone moves the index: from 0 it passes the states without a
    // body and stops at 3.
    camera.Update(0.01f, false, false);
    EXPECT_EQ(camera.carIndex, 3);
    // The body is at x = 100 and the look point started at 7. The check asks only that the point
    // has moved towards the car, not that it arrives in one step.
    EXPECT_GT(camera.lookPoint.x, 7.0f);
    // The states are a local of this test, so the global pointer must not outlive them.
    gpCarState = nullptr;
}

} // namespace
