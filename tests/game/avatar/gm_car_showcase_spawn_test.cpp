// The car showcase's car over the real car-state pool, car display and physics on banks on
// disk: the shown car stands in neutral at its place with its display, and the next car's
// choice gives everything back.
#include "game/avatar/gm_car_showcase.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/vehicle/physics_vehicle.h"

#include "game/vehicle/disk_car_test.h"

namespace {

class CarShowcaseSpawnTest : public DiskCarTest {};

} // namespace

TEST_F(CarShowcaseSpawnTest, TheShownCarStandsInNeutralWithItsDisplayAndGoesBackWhole)
{
    GMCarShowcase showcase;
    showcase.GetCarIds() = {10};
    ASSERT_TRUE(showcase.SpawnCurrentCar());
    CarState* car = showcase.GetCarState();
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->carId, 10);
    ASSERT_NE(car->display, nullptr);
    EXPECT_EQ(showcase.GetDisplay(), car->display);
    ASSERT_NE(car->physicsVehicle, nullptr);
    EXPECT_EQ(car->physicsVehicle->driving.transmissionMode, 1);
    EXPECT_EQ(showcase.GetCurrentCarId(), 10);
    EXPECT_EQ(cars.GetResourcesPool().count, 1u);

    showcase.ReleaseShownCar();
    EXPECT_EQ(showcase.GetCarState(), nullptr);
    EXPECT_FALSE(cars.IsOccupied(uint32_t(car->slotIndex)));
    EXPECT_EQ(cars.GetResourcesPool().count, 0u);
}
