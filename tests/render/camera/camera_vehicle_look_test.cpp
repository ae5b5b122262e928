// The vehicle camera's look and effects: head-look aims and smoothing, the look snap and the
// camera lock, swing, impact shake, body shake and the radial-blur parameters, and records
// without values giving finite poses.
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "support/camera_service_scope.h"

#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr float kLookPi = 3.14159265358979f;

// Only x, y and z are looked at; w is ignored.
bool LookFinite(const Vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A car at the origin heading along +Z, an empty world, a camera service of the test's own.
class VehicleLookTest : public testing::Test {
protected:
    // The camera gets its car from the service, not as an argument, so both followed pointers are
    // set here. The two lock switches are globals and are therefore put back on the way in and on
    // the way out: 1 in gCameraLock means unlocked, 0 locked.
    VehicleLookTest()
    {
        vehicle.chassis = BodyID(0); // any valid body: the cameras only ask whether there is one
        car.display = &display;
        car.physicsVehicle = &vehicle;
        car.motion.dimensions = {2, 1.4f, 2, 0}; // half extents (1, 0.7, 1)
        service->followedCar = &car;
        service->followedVehicle = &vehicle;
        gCameraLock = 1;
        gCameraSpeedLock = 0;
    }
    ~VehicleLookTest() override
    {
        gCameraLock = 1;
        gCameraSpeedLock = 0;
        // Only tests that called InstallBlur have a post-effect service to release.
        if (postfx)
            postfx->Release();
    }
    // A post-effect service with only its radial-blur step.
    PostFXNodeRadialBlur& InstallBlur()
    {
        postfx = std::make_unique<GSPostFX>();
        auto* step = new PostFXStepRadialBlur();
        step->blur = new PostFXNodeRadialBlur();
        postfx->steps[GSPostFX::kStepRadialBlur] = step;
        return *step->blur;
    }
    // The yaw of the view in the car's frame (0 straight ahead).
    float ViewYaw() const
    {
        // The car never turns in these tests, so its frame is the world's: +Z gives 0 and +X a
        // positive quarter turn.
        const Vec4 d = camera.relTarget - camera.relPosition;
        return std::atan2(d.x, d.z);
    }

    testsupport::CameraServiceScope service;
    testsupport::FakeVehicleDisplay display;
    PhysicsVehicle vehicle;
    CarState car;
    CameraVehicle camera;
    std::unique_ptr<GSPostFX> postfx;
};

TEST_F(VehicleLookTest, FullHeadLookAimsAtTheYawLimitAndApproachesIt)
{
    camera.vehFlags = CameraVehicle::kHeadLook | CameraVehicle::kHeadLookYaw | CameraVehicle::kHeadingLag;
    camera.lookYawMax = 90;
    camera.lookSmoothing = 50;
    for (const float side : {1.0f, -1.0f}) {
        SCOPED_TRACE(side);
        // Without a fresh start the second side would swing from +90 to -90 degrees through zero,
        // and the check below that the magnitude never shrinks would fail.
        camera.Reset();
        service->headLeft = side > 0 ? 1.0f : 0.0f;
        // Left and right are separate inputs of opposite sign: the right one runs from 0 to -1.
        service->headRight = side > 0 ? 0.0f : -1.0f;
        float previous = 0.0f;
        for (int i = 0; i < 400; ++i) {
            camera.Update(0.01f, false, true);
            ASSERT_GE(std::fabs(camera.lookYaw), std::fabs(previous) - 1e-6f);
            // Together with the line above this demands an approach without overshoot; the 90
            // degrees of the limit are pi / 2 radians.
            ASSERT_LE(std::fabs(camera.lookYaw), kLookPi / 2 + 1e-4f);
            previous = camera.lookYaw;
        }
        EXPECT_NEAR(camera.lookYaw, side * kLookPi / 2, 1e-3f);
        EXPECT_TRUE(LookFinite(camera.position));
    }
}

TEST_F(VehicleLookTest, AFixedMountWithTheSnapSwitchJumpsToTheLockedAngle)
{
    camera.vehFlags = CameraVehicle::kFixedMount | CameraVehicle::kHeadLook | CameraVehicle::kHeadLookYaw;
    camera.mountPosition = {0, 1, 0, 1};
    camera.mountTarget[2] = 1.0f;
    camera.lookYawMax = 90;
    camera.lockedLookAngle = 45;
    gCameraSpeedLock = 1;
    service->headLeft = 0.2f; // 18 degrees: beyond 0.1 rad
    camera.Reset();
    camera.Update(0.01f, false, true);
    // The head input asks for 0.2 * 90 = 18 degrees, or 0.314 rad, but the aim is the locked 45
    // degrees. The first step covers a quarter of that, 0.196 rad.
    EXPECT_NEAR(camera.lookYaw, 0.25f * kLookPi / 4, 1e-5f); // a quarter of the way per step
    // Each step leaves three quarters of the remaining gap, so after 61 steps far less than the
    // tolerance is left.
    for (int i = 0; i < 60; ++i)
        camera.Update(0.01f, false, true);
    EXPECT_NEAR(camera.lookYaw, kLookPi / 4, 1e-4f);
    EXPECT_NEAR(ViewYaw(), kLookPi / 4, 1e-3f);
    EXPECT_EQ(gCameraLock, 1); // a fixed mount unlocks
}

TEST_F(VehicleLookTest, ALockedChaseViewKeepsTheYawItHadWhenLocked)
{
    camera.vehFlags = CameraVehicle::kHeadLook | CameraVehicle::kHeadLookYaw;
    camera.lookYawMax = 60;
    camera.Reset();
    service->headLeft = 0.5f;
    for (int i = 0; i < 200; ++i)
        camera.Update(0.01f, false, true);
    const float held = camera.lookYaw;
    // Half the head input times the limit of 60 degrees gives 30 degrees, or 0.524 rad.
    EXPECT_NEAR(held, 0.5f * kLookPi / 3, 1e-3f);
    // The lock is set before the head input drops to 0; unlocked, the view would follow it back to
    // the centre.
    gCameraLock = 0;
    service->headLeft = 0.0f;
    for (int i = 0; i < 200; ++i)
        camera.Update(0.01f, false, true);
    EXPECT_NEAR(camera.lookYaw, held, 1e-4f);
    gCameraLock = 1; // unlocked: back to the centre
    for (int i = 0; i < 400; ++i)
        camera.Update(0.01f, false, true);
    EXPECT_NEAR(camera.lookYaw, 0.0f, 1e-3f);
}

TEST_F(VehicleLookTest, SwingTurnsTheViewByTheLateralValueUpToItsLimit)
{
    camera.vehFlags = CameraVehicle::kSwing;
    camera.swingLow = 10;   // 0.1
    camera.swingHigh = 50;  // 0.5
    camera.swingMax = 100;  // 10 degrees
    // Between the two bounds the angle grows linearly: 0.3 is (0.3 - 0.1) / (0.5 - 0.1) = half of
    // the range, so 5 of the 10 degrees. Below 0.1 nothing turns, and above 0.5 the angle stays at
    // its limit.
    const struct {
        float lateral, degrees;
    } cases[] = {{0.05f, 0}, {0.3f, 5}, {1.0f, 10}, {-0.3f, -5}, {-2.0f, -10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateral);
        car.lateral = c.lateral;
        camera.Reset();
        camera.Update(0.01f, false, true);
        // Measured from straight behind the car, where x is 0 and z negative. The comparison below
        // uses magnitudes, so it does not fix the side.
        const float eyeAngle = std::atan2(camera.relPosition.x, -camera.relPosition.z);
        EXPECT_NEAR(std::fabs(eyeAngle), std::fabs(c.degrees) * kLookPi / 180, 1e-4f);
    }
}

TEST_F(VehicleLookTest, ImpactShakeKeepsWithinThreeTenths)
{
    // A second camera without effects supplies the resting pose. The car stays where it is, so one
    // update serves as the reference for all 600 steps.
    CameraVehicle calm;
    calm.vehFlags = 0;
    calm.Reset();
    calm.Update(0.01f, false, true);
    camera.vehFlags = CameraVehicle::kSpeedBlend;
    camera.Activate();
    float largest = 0.0f;
    for (int i = 0; i < 600; ++i) {
        vehicle.lateralG = i % 40 == 0 ? 150.0f : 0.0f; // a kick now and then
        camera.Update(0.01f, false, true);
        const Vec4 d = camera.relPosition - calm.relPosition;
        const float offset = std::sqrt(Dot3(d, d));
        // The limit of 0.3 holds for each of two axes, so the combined offset may reach the root
        // of 0.09 + 0.09, about 0.424.
        ASSERT_LE(offset, std::sqrt(0.18f) + 1e-4f) << i;
        largest = std::max(largest, offset);
    }
    // A camera that never shook would pass the upper limit too, so some visible movement is
    // required.
    EXPECT_GT(largest, 0.05f);
}

TEST_F(VehicleLookTest, RadialBlurCentreAndStrengthFollowTheCarsAngle)
{
    PostFXNodeRadialBlur& blur = InstallBlur();
    service->blurOption = 1.0f;
    // A fixed mount lets each case choose the view direction through the mount target alone.
    camera.vehFlags = CameraVehicle::kFixedMount;
    camera.mountPosition = {0, 1, -3, 1};
    camera.blurLow = 10;   // 0.4
    camera.blurHigh = 20;  // 0.8
    camera.blurSpeedLow = 0;
    camera.blurSpeedHigh = 100;
    camera.blurAngle = 0.5f;
    camera.blurFadeAngle = 1.0f;
    camera.blurShiftX = 0.3f;
    camera.blurShiftY = 0.2f;
    camera.blurPitchScale = 1.0f;
    // Multiplied by 3.6 * 0.2 this speed gives 50, the middle of 0 to 100, so the strength factor
    // is the middle of 0.4 and 0.8.
    vehicle.speed = 50.0f / (3.6f * 0.2f); // halfway between the blur speeds
    const struct {
        float tx, tz;
        float centreX, strength;
    } cases[] = {
        {0, 1, 0.5f, 30 * 0.6f},      // straight from behind
        {1, 0, 0.8f, 0.0f},           // 90 degrees, the car heading to the view's right: faded
        {-1, 0, 0.2f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tx);
        camera.mountTarget[0] = c.tx;
        // The target is level with the mount, so there is no pitch and the vertical centre stays
        // at 0.5.
        camera.mountTarget[1] = 1.0f;
        camera.mountTarget[2] = -3.0f + c.tz;
        camera.Reset();
        camera.Update(0.01f, false, true);
        EXPECT_NEAR(blur.centreX, c.centreX, 1e-4f);
        EXPECT_NEAR(blur.centreY, 0.5f, 1e-4f);
        EXPECT_NEAR(blur.strength, c.strength, 1e-3f);
    }
}

TEST_F(VehicleLookTest, ARecordWithoutValuesGivesFinitePosesAndBlur)
{
    PostFXNodeRadialBlur& blur = InstallBlur();
    service->blurOption = 1.0f;
    service->shakeOption = 1.0f;
    // Every effect on, every limit and amplitude 0.
    camera.vehFlags = CameraVehicle::kSwing | CameraVehicle::kSpeedBlend | CameraVehicle::kBodyShake |
                      CameraVehicle::kHeadLook | CameraVehicle::kHeadLookYaw | CameraVehicle::kHeadLookPitch |
                      CameraVehicle::kSpeedFov;
    // Equal bounds make a speed range of zero width, where a plain division by the width would not
    // give a finite number.
    camera.fovSpeedLow = camera.fovSpeedHigh = 0;
    camera.showFlags |= CameraGame::kShowYawRateLook;
    // The lateral value, speed and skid are not zero, so the effects get real input to work on
    // while their limits are 0.
    car.lateral = 0.7f;
    vehicle.speed = 20.0f;
    vehicle.wheels[0].skid = 1.0f;
    camera.Activate();
    // Several steps are run because a value that is not finite could also arise later, from state
    // kept between updates.
    for (int i = 0; i < 50; ++i) {
        camera.Update(0.01f, false, true);
        ASSERT_TRUE(LookFinite(camera.position)) << i;
        ASSERT_TRUE(LookFinite(camera.target)) << i;
        ASSERT_TRUE(std::isfinite(camera.fov));
        ASSERT_TRUE(std::isfinite(blur.centreX) && std::isfinite(blur.centreY) && std::isfinite(blur.strength));
    }
}

} // namespace
