/*
 * Checks the navigation that steers a cinematic car by an anchor, an aim point, an aim speed and a
 * hold marker. The fixture attaches the car at (10, 0, 10) facing +z; a test then sets these
 * values and asks GetDriveTarget for a direction and speed, which takes them up without an Update
 * in between.
 */
#include "ai_vehicle_fixture.h"

namespace {

class AiCinematicNavigationTest : public AiVehicleTest {
protected:
    void SetUp() override
    {
        car.motion.worldTransform.row[3] = AiPoint(10.0f, 0.0f, 10.0f); // facing +z
        vehicle.SetupCinematic(&car);
        // A failure here keeps the test body from running.
        ASSERT_EQ(vehicle.navigation, &vehicle.navCinematic);
    }
    AiVehNavCinematic& nav() { return vehicle.navCinematic; }
};

TEST_F(AiCinematicNavigationTest, AfterAttachTheCarIsHeld)
{
    AiVec4 direction;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    float speed = -1.0f;
    EXPECT_TRUE(nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(speed, 0.0f);
    EXPECT_TRUE(vehicle.halted);
    EXPECT_FLOAT_EQ(vehicle.locoTraffic.steeringSmoothing, 0.25f);
    EXPECT_EQ(vehicle.locoTraffic.outOfSimulation, 0); // physics on
    EXPECT_FALSE(vehicle.removable);
}

TEST_F(AiCinematicNavigationTest, AZeroAnchorHasNoTarget)
{
    nav().SetAnchor(AiVec4{0.0f, 0.0f, 0.0f, 0.0f});
    nav().SetAimSpeed(10.0f);
    AiVec4 direction;
    float speed = -1.0f;
    // Even when it returns false the call fills both outputs: +x and no speed.
    EXPECT_FALSE(nav().GetDriveTarget(direction, speed));
    EXPECT_EQ(direction.x, 1.0f);
    EXPECT_EQ(direction.z, 0.0f);
    EXPECT_EQ(speed, 0.0f);
}

TEST_F(AiCinematicNavigationTest, TheAimGivesTheDirectionAndBehindTheCarItsHeading)
{
    nav().SetAnchor(AiPoint(10.0f, 0.0f, 10.0f));
    nav().SetAimSpeed(8.0f);
    nav().SetHoldMarker(0.0f);
    struct Case {
        AiVec4 aim;
        float x, z;
    };
    // The second aim is (3, 4) away at distance 5, giving (0.6, 0.8). The first lies 5 higher,
    // which the flat direction ignores.
    const Case cases[] = {
        {AiPoint(10.0f, 5.0f, 110.0f), 0.0f, 1.0f},
        {AiPoint(13.0f, 0.0f, 14.0f), 0.6f, 0.8f},
        {AiPoint(10.0f, 0.0f, -50.0f), 0.0f, 1.0f}, // behind: the car's forward axis
        {AiPoint(10.0f, 0.0f, 10.01f), 0.0f, 1.0f}, // too near to give a direction
    };
    for (const Case& c : cases) {
        nav().SetAimPoint(c.aim);
        AiVec4 direction;
        float speed = 0.0f;
        EXPECT_TRUE(nav().GetDriveTarget(direction, speed));
        EXPECT_NEAR(direction.x, c.x, 1e-5f);
        EXPECT_NEAR(direction.z, c.z, 1e-5f);
        EXPECT_EQ(direction.y, 0.0f);
        EXPECT_FLOAT_EQ(speed, 8.0f);
        EXPECT_FALSE(vehicle.halted);
    }
    // Off the anchor past its side the car hurries, up to half as fast again.
    nav().SetAnchor(AiPoint(9.5f, 0.0f, 10.0f));
    AiVec4 direction;
    float speed = 0.0f;
    nav().GetDriveTarget(direction, speed);
    // Half a metre off the anchor already gives the full rise, from 8 to 12.
    EXPECT_FLOAT_EQ(speed, 1.5f * 8.0f);
    // A negative hold marker halts the car at its update.
    nav().SetHoldMarker(-1.0f);
    nav().Update(0.1f, 1.0f);
    EXPECT_TRUE(vehicle.halted);
}

} // namespace
