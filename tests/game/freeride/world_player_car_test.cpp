// The world modes' player car over real banks and physics: spawned at a transform and bound
// to the mode, teleported keeping its orientation, and removed with everything given back.
#include "game/gm_world.h"

#include "game/vehicle/disk_car_test.h"
#include "physics/vehicle/physics_vehicle.h"

#include <gtest/gtest.h>

namespace {

class WorldPlayerCarTest : public DiskCarTest {};

} // namespace

TEST_F(WorldPlayerCarTest, TheCarIsSpawnedBoundTeleportedAndRemoved)
{
    GameModeWorld mode;
    EXPECT_FALSE(mode.TeleportPlayer(Vec4{1, 2, 3, 1})); // no car yet
    Matrix44 at;
    at.row[0] = {0, 0, -1, 0}; // turned a quarter about y
    at.row[2] = {1, 0, 0, 0};
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    ASSERT_TRUE(mode.SpawnPlayerCar(at, 10, -1));
    CarState* car = mode.GetPlayerCar();
    ASSERT_NE(car, nullptr);
    ASSERT_NE(mode.GetPlayerVehicle(), nullptr);
    EXPECT_EQ(mode.GetPlayerVehicle(), car->physicsVehicle);
    for (int i = 0; i < 20; ++i) {
        physics->Update(0.0f, 0.01f);
        cars.Update(0.0f, 0.01f);
    }
    ASSERT_TRUE(mode.TeleportPlayer(Vec4{30.0f, 0.8f, -5.0f, 1.0f}));
    for (int i = 0; i < 50; ++i) {
        physics->Update(0.0f, 0.01f);
        cars.Update(0.0f, 0.01f);
    }
    const Matrix44 placed = mode.GetPlayerVehicle()->GetWorldMatrix();
    EXPECT_NEAR(placed.row[3].x, 30.0f, 0.1f);
    EXPECT_NEAR(placed.row[3].z, -5.0f, 0.1f);
    // The orientation is kept.
    EXPECT_NEAR(placed.row[2].x, 1.0f, 0.02f);
    mode.RemovePlayerCar();
    EXPECT_EQ(mode.GetPlayerCar(), nullptr);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
}
