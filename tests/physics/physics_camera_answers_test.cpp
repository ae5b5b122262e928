// What the physics service answers the cameras: the terrain under a point (the height fields
// alone), the query sphere's contacts, the dome over a vehicle and the freeze of a vehicle.
#include "collision_world_fixture.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_vehicle.h"

#include <cmath>

namespace {

using PhysicsCameraAnswersTest = testsupport::CollisionWorldTest;

TEST_F(PhysicsCameraAnswersTest, TheTerrainHeightIsTheHeightFieldsUnderABridgeAndNoneBesideThem)
{
    // A flat terrain at 3 over 0..8, with a deck at 10 over part of it.
    testsupport::TerrainHeightInput t =
        testsupport::MakeTerrainHeights(2, 4, 1.0f, [](int32_t, int32_t) { return 3.0f; });
    ASSERT_FALSE(service->AddTerrainHeightField(this, t.heights.data(), t.stride, t.spacing, 0.0f, 0.0f, nullptr,
                                                0, 0)
                     .IsInvalid());
    StaticBox(Vec4{2, 10, 2, 0}, Vec4{1, 0.5f, 1, 0});
    CameraPhysics& physics = GetCameraPhysics();
    Vec4 normal;
    EXPECT_NEAR(physics.GetTerrainHeight(Vec4{2, 20, 2, 1}, &normal), 3.0f, 1e-4f);
    EXPECT_NEAR(normal.y, 1.0f, 1e-4f);
    // The vehicle camera keeps out of that ground.
    EXPECT_NEAR(GroundHeightAt(Vec4{5, 4, 5, 1}, nullptr), 3.0f, 1e-4f);
    // The ground query sees the deck; the terrain query does not.
    float ground = 0.0f;
    ASSERT_TRUE(physics.GetGroundHeight(Vec4{2, 20, 2, 1}, &ground, nullptr));
    EXPECT_NEAR(ground, 10.5f, 1e-4f);
    EXPECT_EQ(GroundHeightAt(Vec4{50, 4, 50, 1}, nullptr), CameraPhysics::kNoGround);
}

TEST_F(PhysicsCameraAnswersTest, AQuerySphereTouchesWhatLiesWithinItsRadiusOnlyWhileTheWorldExists)
{
    StaticBox(Vec4{0, 0, 0, 0}, Vec4{5, 1, 5, 0});
    CameraPhysics& physics = GetCameraPhysics();
    void* probe = physics.CreateQuerySphere(Vec4{0, 0, 0, 1}, 1.0f);
    ASSERT_NE(probe, nullptr);
    physics.MoveQueryObject(probe, Vec4{0, 1.5f, 0, 1});
    std::vector<CameraContact> contacts;
    physics.CollectContacts(probe, Vec4{0, 1.5f, 0, 1}, &contacts);
    ASSERT_FALSE(contacts.empty());
    EXPECT_NEAR(contacts[0].point.y, 1.0f, 0.05f); // on the box's top face
    EXPECT_FLOAT_EQ(contacts[0].distance, 1.0f);
    physics.CollectContacts(probe, Vec4{0, 3.0f, 0, 1}, &contacts);
    EXPECT_TRUE(contacts.empty());
    physics.RemoveQueryObject(probe);
    physics.RemoveQueryObject(nullptr);
}

TEST_F(PhysicsCameraAnswersTest, ADomeRisesOverAVehicleAndAFrozenVehicleLeavesTheWorld)
{
    PhysicsVehicle car;
    car.chassis = BodyID(1);
    car.model.bodyLength = 2.0f;
    car.model.bodyWidth = 1.0f;
    car.model.displayHeight = 1.2f;
    car.model.groundClearanceFront = 0.2f;
    car.transform.row[3] = Vec4{10, 0, 20, 1};
    CameraPhysics& physics = GetCameraPhysics();
    // Over the middle: k = 1, (1.2 x 1.5 + 0.2) - 0.6 - 0.2 = 1.2 above the display pose.
    const float top = physics.GetDomeHeight(&car, Vec4{10, 5, 20, 1}, 1.0f, 1.0f, 1.5f);
    EXPECT_NEAR(top, 1.2f + car.displayPose.row[3].y, 1e-4f);
    EXPECT_EQ(physics.GetDomeHeight(&car, Vec4{12.5f, 5, 20, 1}, 1.0f, 1.0f, 1.5f), CameraPhysics::kNoGround);
    EXPECT_EQ(physics.GetDomeHeight(nullptr, Vec4{10, 5, 20, 1}, 1.0f, 1.0f, 1.5f), CameraPhysics::kNoGround);

    physics.SetVehicleFrozen(&car, true);
    EXPECT_EQ(car.collisionRequest, 1);
    physics.SetVehicleFrozen(&car, false);
    EXPECT_EQ(car.collisionRequest, 2);
    car.chassis = BodyID();
}

} // namespace
