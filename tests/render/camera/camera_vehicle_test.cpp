// The vehicle camera over a stub car and scripted physics: the speed-dependent field of view,
// the view without a car, ceilings, obstructions and the ground, fixed mounts with their
// planes, coasting, and the mount springs.
#include "render/camera/camera_vehicle.h"

#include "game/scenaric/entity/entity_driver.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/camera/gs_camera.h"
#include "support/camera_service_scope.h"
#include "world/gs_world_streaming.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Vertical rays meet the ceiling hits, the others the obstruction hits.
class VehicleScriptedPhysics : public CameraPhysics {
public:
    void CastRayAllHits(const Vec4& from, const Vec4& to, std::vector<CameraRayHit>* hits) override
    {
        const bool vertical = to.y > from.y && to.x == from.x && to.z == from.z;
        *hits = vertical ? ceilingHits : alongHits;
    }
    float GetTerrainHeight(const Vec4&, Vec4*) override { return terrain; }

    std::vector<CameraRayHit> ceilingHits;
    std::vector<CameraRayHit> alongHits;
    float terrain = kNoGround;
};

// A car at the origin heading along +Z, followed by a camera service of the test's own.
class CameraVehicleTest : public testing::Test {
protected:
    CameraVehicleTest()
    {
        vehicle.chassis = BodyID(0); // any valid body: the camera only asks whether there is one
        car.display = &display;
        car.physicsVehicle = &vehicle;
        car.motion.dimensions = {2, 1.4f, 2, 0}; // half extents (1, 0.7, 1)
        service->followedCar = &car;
        service->followedVehicle = &vehicle;
        SetCameraPhysics(&physics);
        SetCameraPlaneReceiver([](float n, float f, float in, float inf) {
            gpCamera->nearPlane = n;
            gpCamera->farPlane = f;
            gpCamera->indoorNearPlane = in;
            gpCamera->indoorFarPlane = inf;
        });
    }
    ~CameraVehicleTest() override { SetCameraPhysics(nullptr); }
    // One update after a reset (no smoothing), without the obstruction test unless asked.
    bool Step(bool obstruction = false)
    {
        camera.Reset();
        return camera.Update(0.01f, false, !obstruction);
    }

    testsupport::CameraServiceScope service;
    VehicleScriptedPhysics physics;
    testsupport::FakeVehicleDisplay display;
    PhysicsVehicle vehicle;
    CarState car;
    CameraVehicle camera;
};

TEST_F(CameraVehicleTest, TheFieldOfViewFollowsTheSpeedBetweenItsLimits)
{
    camera.vehFlags = CameraVehicle::kSpeedFov;
    const struct {
        float kmh;
        uint8_t low, high;
        int degrees;
    } cases[] = {{0, 50, 150, 63},   {30, 50, 150, 63},  {50, 50, 150, 63},  {110, 50, 150, 70},
                 {150, 50, 150, 75}, {200, 50, 150, 75}, {-40, 50, 150, 63}, {120, 100, 100, 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kmh);
        camera.fovSpeedLow = c.low;
        camera.fovSpeedHigh = c.high;
        vehicle.speed = c.kmh / 3.6f;
        EXPECT_TRUE(Step());
        EXPECT_EQ(camera.fovDegrees, c.degrees);
    }
    camera.fovSpeedLow = 50;
    camera.fovSpeedHigh = 150;
    vehicle.speed = 150 / 3.6f;
    Step();
    EXPECT_NEAR(camera.fov, 75.0f * 3.14159265f / 180.0f, 1e-5f);
    // Without the flag the stored degrees stand.
    camera.vehFlags = 0;
    camera.fovDegrees = 40;
    Step();
    EXPECT_NEAR(camera.fov, 40.0f * 3.14159265f / 180.0f, 1e-5f);
}

TEST_F(CameraVehicleTest, WithoutAFollowedBodyTheViewLooksFromTheFloatingOriginAlongZ)
{
    // An interior far from the world's zero point moves the floating origin there and takes the
    // car away: the view (and the stream position read from it) stays at the interior.
    ASSERT_NE(gpWorldStreaming, nullptr);
    gpWorldStreaming->Init(nullptr);
    for (const float originX : {0.0f, 48000.0f}) {
        gpWorldStreaming->SetTarget({originX, 0, 0, 0});
        gpWorldStreaming->UpdateOrigin();
        ASSERT_FLOAT_EQ(gpWorldStreaming->GetOrigin().x, originX);
        for (int without = 0; without < 2; ++without) {
            SCOPED_TRACE(testing::Message() << "origin " << originX << (without ? ", no body" : ", no car"));
            if (without == 0)
                service->followedCar = nullptr;
            else
                vehicle.chassis = BodyID();
            EXPECT_FALSE(camera.Update(0.01f, true, true));
            EXPECT_FLOAT_EQ(camera.relPosition.x, 0.0f);
            EXPECT_FLOAT_EQ(camera.position.x, originX);
            EXPECT_FLOAT_EQ(camera.position.z, 0.0f);
            EXPECT_FLOAT_EQ(camera.target.x, originX);
            EXPECT_FLOAT_EQ(camera.target.z, 1.0f);
            EXPECT_FLOAT_EQ(camera.world.row[2].z, -1.0f); // looks along -back = +Z
            service->followedCar = &car;
            vehicle.chassis = BodyID(0);
        }
    }
    gpWorldStreaming->Release();
}

TEST_F(CameraVehicleTest, TheChaseViewSitsBehindAndAboveTheCar)
{
    EXPECT_TRUE(Step());
    EXPECT_NEAR(camera.relPosition.y, 1.7f, 1e-4f);
    EXPECT_NEAR(camera.relPosition.z, -5.1f, 1e-4f);
    EXPECT_NEAR(camera.relTarget.y, 2.0f, 1e-4f);
    EXPECT_NEAR(camera.relTarget.z, 5.0f, 1e-4f);
    EXPECT_FLOAT_EQ(camera.up.y, 1.0f);
    // A chase camera keeps its own planes and hands them on with both override bits.
    EXPECT_FLOAT_EQ(gpCamera->nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(gpCamera->farPlane, 40000.0f);
}

TEST_F(CameraVehicleTest, ACeilingCloseAboveTheEyePushesItDown)
{
    CameraRayHit ceiling;
    ceiling.point = {0, 1.7f + 2.0f, -5.1f, 1};
    ceiling.normal = {0, -1, 0, 0};
    physics.ceilingHits = {ceiling};
    Step();
    EXPECT_NEAR(camera.relPosition.y, 0.7f, 1e-4f); // 3 below the ceiling
    physics.ceilingHits[0].normal = {0, 1, 0, 0};   // a floor above is no ceiling
    Step();
    EXPECT_NEAR(camera.relPosition.y, 1.7f, 1e-4f);
}

TEST_F(CameraVehicleTest, ObstructionsPullTheEyeInUnlessTheirLayerIsIgnored)
{
    const float length = std::sqrt(1.7f * 1.7f + 5.1f * 5.1f);
    const float pulled = (length * 0.5f - 0.5f) / length;
    const struct {
        uint32_t layer;
        float halfDepth;
        float y, z;
    } cases[] = {{8, 1, 1.7f, -5.1f},           {9, 1, 1.7f, -5.1f},         {11, 1, 1.7f, -5.1f},
                 {10, 1, 1.7f * pulled, -5.1f * pulled}, {1, 1, 1.7f * pulled, -5.1f * pulled},
                 {10, 2.2f, 0.7f + 1.5f, -5.1f * pulled}}; // within the car's box: lifted over it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        CameraRayHit wall;
        wall.fraction = 0.5f;
        wall.layer = c.layer;
        wall.normal = {0, 0, 1, 0};
        physics.alongHits = {wall};
        car.motion.dimensions.z = 2.0f * c.halfDepth;
        Step(true);
        EXPECT_NEAR(camera.relPosition.y, c.y, 1e-4f);
        EXPECT_NEAR(camera.relPosition.z, c.z, 1e-4f);
    }
}

TEST_F(CameraVehicleTest, TheGroundLiftsTheEyeByItsClearanceRule)
{
    const struct {
        float terrain;
        bool raised;
        float y;
    } cases[] = {{CameraPhysics::kNoGround, false, 1.7f},
                 {-9500.0f, false, 1.7f}, // at or below -9000: no ground
                 {-1.0f, false, 1.7f},    // far below: 1.5 clearance is met
                 {5.0f, false, 7.4f},     // 5 + LerpClamp(1.5, 3, 2.55 x 0.2352941)
                 {5.0f, true, 5.75f},
                 {10.0f, true, 1.7f}}; // 7 or more below the raised ground: left alone
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terrain);
        physics.terrain = c.terrain;
        car.raisedClearance = c.raised;
        Step();
        EXPECT_NEAR(camera.relPosition.y, c.y, 1e-3f);
    }
}

TEST_F(CameraVehicleTest, ACockpitMountTakesTheSeatOffsetsAndTheCockpitPlanes)
{
    camera.vehFlags = CameraVehicle::kFixedMount;
    camera.showFlags = CameraGame::kShowCockpit;
    camera.mountPosition = {0, 1.1f, 0.2f, 1};
    camera.mountTarget[1] = 1.1f;
    camera.mountTarget[2] = 1.2f;
    vehicle.transform.row[3] = {10, 0, 0, 1};
    service->cockpitHeight = 0.05f;
    service->cockpitDepth = -0.1f;
    Step();
    EXPECT_NEAR(camera.relPosition.x, 10.0f, 1e-4f);
    EXPECT_NEAR(camera.relPosition.y, 1.15f, 1e-4f);
    EXPECT_NEAR(camera.relPosition.z, 0.1f, 1e-4f);
    EXPECT_NEAR(camera.relTarget.z, 20.2f, 1e-4f);
    EXPECT_FLOAT_EQ(gpCamera->indoorNearPlane, 0.05f);
    EXPECT_FLOAT_EQ(gpCamera->indoorFarPlane, 3.0f);
    EXPECT_FLOAT_EQ(gpCamera->nearPlane, 0.8f);

    // A seated driver's head places the eye instead, without the seat offsets.
    EntityDriver driver;
    driver.carState = &car;
    car.driver = &driver;
    car.motion.secondaryTransforms[1].row[3] = {0, 0.2f, 0, 1}; // the head in the car frame
    Step();
    EXPECT_NEAR(camera.relPosition.y, 1.3f, 1e-4f);
    EXPECT_NEAR(camera.relPosition.z, 0.2f, 1e-4f);
    car.driver = nullptr;
}

TEST_F(CameraVehicleTest, AScriptedMoveCoastsOnTheLastVelocity)
{
    vehicle.linearVelocity = {0, 0, 10, 0};
    Step();
    const float z = camera.relPosition.z;
    EntityDriver driver; // seated, held by the move
    driver.carState = &car;
    driver.driving = false;
    car.driver = &driver;
    vehicle.scriptedMove[0] = vehicle.scriptedMove[1] = 1;
    EXPECT_FALSE(camera.Update(0.1f, false, true));
    EXPECT_NEAR(camera.relPosition.z, z + 1.0f, 1e-4f);
    EXPECT_NEAR(camera.coastVelocity.z, 9.5f, 1e-4f);
    car.driver = nullptr;
}

TEST(CameraMountSpringTest, LimitsStopTheSpringAndStoresSaturate)
{
    CameraMountSpring atLimit;
    atLimit.upperLimit = 10; // 0.04
    atLimit.lowerLimit = 10;
    atLimit.position = 39;
    atLimit.velocity = 1000;
    EXPECT_FLOAT_EQ(atLimit.Step(0.01f, 0.0f), 0.04f);
    EXPECT_EQ(atLimit.position, 40);
    EXPECT_EQ(atLimit.velocity, 0);

    // A velocity near 40 does not fit 16 bits x 1000: it saturates, both ways.
    for (int sign : {1, -1}) {
        CameraMountSpring fast;
        fast.upperLimit = fast.lowerLimit = 255;
        fast.inputGain = 100;
        fast.inputClamp = 255;
        fast.stiffness = 255;
        fast.velocity = int16_t(sign * 32767);
        fast.Step(0.007f, float(sign) * 10.0f);
        EXPECT_EQ(fast.velocity, sign > 0 ? 32767 : -32768);
        EXPECT_NEAR(fast.position, sign * 279, 1);
    }

    // Damping pulls a resting spring back.
    CameraMountSpring damped;
    damped.upperLimit = damped.lowerLimit = 255;
    damped.stiffness = 10; // k = 4
    damped.positionDamping = 10;
    damped.position = 500;
    damped.Step(0.1f, 0.0f); // a = -0.1 x 4 x 10 x 0.5 = -2: v = -0.2, p = 0.48
    EXPECT_EQ(damped.velocity, -200);
    EXPECT_NEAR(damped.position, 480, 1);
}

TEST(LerpClampTest, StaysBetweenItsEnds)
{
    EXPECT_FLOAT_EQ(LerpClamp(1.5f, 3.0f, 0.5f), 2.25f);
    EXPECT_FLOAT_EQ(LerpClamp(1.5f, 3.0f, 4.0f), 3.0f);
    EXPECT_FLOAT_EQ(LerpClamp(1.5f, 3.0f, -4.0f), 1.5f);
    EXPECT_FLOAT_EQ(LerpClamp(3.0f, 1.0f, 2.0f), 1.0f);
}

} // namespace
