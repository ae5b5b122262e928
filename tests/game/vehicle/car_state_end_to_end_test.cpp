// A player car from banks on disk, on the real physics over a flat ground, with its display:
// it settles on its four wheels with its display where the car is, and its release gives
// back its slot, record, display and physics vehicle.
#include "filesystem/file_service_fixture.h"

#include "ai/ai_vehicle.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/local_player.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/gs_physics.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/file_collection_3d.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "physics/backend/physics_backend.h"
#include "support/fake_geometry_device.h"
#include "support/physics_ground.h"
#include "support/fake_texture_device.h"
#include "support/shader_table_fixture.h"
#include "support/vehicle_scene_writer.h"
#include "disk_car_test.h"

#include <cstring>

namespace {

class CarStateEndToEndTest : public DiskCarTest {
protected:
    uint32_t FreeDisplaySlots()
    {
        uint32_t free = 0;
        for (uint8_t kind = 0; kind < 4; ++kind)
            free += display.CountFreeSlots(kind);
        return free;
    }

};

TEST_F(CarStateEndToEndTest, APlayerCarFromDiskBanksSettlesWithItsDisplayAndGivesEverythingBack)
{
    const uint32_t freeSlots = FreeDisplaySlots();
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    ASSERT_NE(car, nullptr);
    PhysicsVehicle* vehicle = car->physicsVehicle;
    VehicleResources* record = car->resources;
    ASSERT_NE(vehicle, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(car->display, nullptr);
    EXPECT_NE(car->display->GetDisplayNode(VehicleBase::kElementBody), nullptr);
    EXPECT_LT(FreeDisplaySlots(), freeSlots);
    for (int i = 0; i < 100; ++i) {
        physics->Update(0.0f, 0.01f);
        cars.Update(0.0f, 0.01f);
        display.Update(0.0f, 0.01f);
    }
    EXPECT_TRUE(car->carFlags & CarState::kMotionValid);
    EXPECT_EQ(car->motion.wheelsInContact, 4);
    const Vec4 position = car->motion.worldTransform.row[3];
    EXPECT_NEAR(position.x, 10.0f, 0.05f);
    EXPECT_NEAR(position.z, 20.0f, 0.05f);
    const RenderInstance* body = car->display->GetDisplayRenderInstance(VehicleBase::kElementBody);
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(body->world.row[3].x, position.x, 1e-3f);
    EXPECT_NEAR(body->world.row[3].y, position.y, 1e-3f);
    EXPECT_NEAR(body->world.row[3].z, position.z, 1e-3f);

    cars.Release(car, false, false);
    EXPECT_FALSE(cars.IsOccupied(0));
    EXPECT_EQ(car->display, nullptr);
    EXPECT_FALSE(vehicle->HasChassis());
    EXPECT_EQ(cars.FindByPhysicsVehicle(vehicle), nullptr);
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
    EXPECT_EQ(FreeDisplaySlots(), freeSlots);
}

// The car's place is its read-back world transform: a vehicle moved 10 m is seen there by the
// car state's position and forward axis and by a listener of the pool's events (the local
// player's last position); its box, its class and its driver's state come from their sources.
TEST_F(CarStateEndToEndTest, AVehicleMovedTenMetresIsSeenThereByTheCarsReaders)
{
    Matrix44 at;
    at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    ASSERT_NE(car, nullptr);
    ASSERT_NE(car->physicsVehicle, nullptr);
    LocalPlayer player;
    player.SetCarState(car);
    const auto step = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            physics->Update(0.0f, 0.01f);
            cars.Update(0.0f, 0.01f);
        }
    };
    step(50);
    const Vec4 before = car->GetPosition();
    EXPECT_NEAR(before.x, 10.0f, 0.05f);
    EXPECT_NEAR(before.z, 20.0f, 0.05f);

    // Turned to face +x and put 10 m further along it.
    Matrix44 moved;
    moved.row[0] = {0, 0, -1, 0};
    moved.row[2] = {1, 0, 0, 0};
    moved.row[3] = {before.x + 10.0f, before.y, before.z, 1.0f};
    {
        PhysicsLock lock;
        car->physicsVehicle->Teleport(moved, true);
    }
    step(5);
    const Vec4 after = car->GetPosition();
    EXPECT_NEAR(after.x, before.x + 10.0f, 0.1f);
    EXPECT_NEAR(after.z, before.z, 0.1f);
    EXPECT_NEAR(car->GetForward().x, 1.0f, 0.05f);
    EXPECT_NEAR(player.lastPosition.x, after.x, 1e-4f);
    EXPECT_NEAR(player.lastPosition.z, after.z, 1e-4f);

    EXPECT_EQ(car->GetHalfExtents().x, car->motion.dimensions.x * 0.5f);
    EXPECT_EQ(car->GetHalfExtents().z, car->motion.dimensions.z * 0.5f);
    EXPECT_EQ(car->vehicleClass, 0);
    EXPECT_EQ(car->flags & CarState::kFlagBike, 0u);
    EXPECT_EQ(car->GetDriverState(), 0);
    EntityDriver driver;
    driver.carState = car;
    car->driver = &driver;
    EXPECT_EQ(car->GetDriverState(), 1); // seated, driving
    driver.driving = false;
    EXPECT_EQ(car->GetDriverState(), 3); // seated, held by a scene
    car->driver = nullptr;
    player.SetCarState(nullptr);
    cars.Release(car, false, false);
}

// A contact of the player's car with an AI car halves both cars' speed only while the AI
// vehicle pushes (its push flag), each car once whatever the number of contacts.
TEST_F(CarStateEndToEndTest, APushingAiCarHalvesBothCarsOnceAndNoneWithoutTheFlag)
{
    for (const uint8_t pushing : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(pushing));
        Matrix44 at;
        at.row[3] = {10.0f, 0.8f, 20.0f, 1.0f};
        CarState* player = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
        at.row[3].x = 20.0f;
        CarState* other = cars.SpawnVehicle(10, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnAiCar);
        ASSERT_TRUE(player && player->physicsVehicle);
        ASSERT_TRUE(other && other->physicsVehicle);
        AiVehicle ai;
        ai.pushing = pushing;
        other->aiVehicle = &ai;
        for (CarState* car : {player, other}) {
            PhysicsLock lock;
            car->physicsVehicle->SetLinearVelocity(Vec4{0.0f, 0.0f, 8.0f, 0.0f}, false);
            car->physicsVehicle->linearVelocity = Vec4{0.0f, 0.0f, 8.0f, 0.0f};
        }
        VehicleCollisionEvent e;
        e.kind = VehicleCollisionEvent::kVehicle;
        e.other.vehicle = other->physicsVehicle;
        e.energy = 10.0f;
        CarCollisionEvent raw;
        std::memcpy(raw.bytes, &e, sizeof e);
        player->motion.collisionEvents = {raw, raw};
        player->ProcessCollisionEvents();
        const float expected = pushing ? 4.0f : 8.0f;
        for (CarState* car : {player, other}) {
            PhysicsVehicle& v = *car->physicsVehicle;
            EXPECT_FLOAT_EQ(v.physicsSystem->GetLinearVelocity(v.chassis).z, expected);
        }
        other->aiVehicle = nullptr;
        cars.Release(other, false, false);
        cars.Release(player, false, false);
    }
}

class BikeStateEndToEndTest : public DiskCarTest {
protected:
    BikeStateEndToEndTest() : DiskCarTest(11) {}
};

TEST_F(BikeStateEndToEndTest, ABikeRowGivesTheBikeClassAndFlag)
{
    rows.cars[11].bike = true;
    Matrix44 at;
    at.row[3] = {0.0f, 0.8f, 0.0f, 1.0f};
    CarState* car = cars.SpawnVehicle(11, 0, -1, UINT64_MAX, CarSpawnParams::At(at), -1, 0, kSpawnPlayer);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->vehicleClass, CarState::kClassBike);
    EXPECT_NE(car->flags & CarState::kFlagBike, 0u);
    cars.Release(car, false, false);
    // A released slot is no bike any more.
    EXPECT_EQ(car->vehicleClass, 0);
    EXPECT_EQ(car->flags & CarState::kFlagBike, 0u);
}

} // namespace
