// Taking the player's car out of the world: the driver unseated and given back to the avatar
// bank, the driving control cleared, the player unbound and the car's slot freed; the outro
// also drops the driver's visibility reference and gives it the static environment map.
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/local_player.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"

#include "support/driver_avatar_bank.h"
#include "support/log_capture.h"
#include <gtest/gtest.h>

TEST(LocalPlayerCar, TheReleaseUnseatsAndGivesBackTheDriverAndFreesTheCarsSlot)
{
    for (const bool outro : {false, true}) {
        SCOPED_TRACE(outro ? "the outro" : "a house mode");
        GSScenaric scenaric;
        GSCarState cars;
        testsupport::DriverAvatarBank driverBank;
        ScenaricAvatarBank* savedBank = gpScenaric->avatarBank;
        gpScenaric->avatarBank = &driverBank.avatars;
        // The bank keeps its own reference to the driver; the car holds a second one.
        EntityAvatar* held = driverBank.avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver);
        ASSERT_NE(held, nullptr);
        EntityDriver* driver = driverBank.avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver)
                                   ->AsDriver();
        ASSERT_EQ(driver, held->AsDriver());
        const uint32_t references = driverBank.avatars.GetReferenceCount(driver);
        CarState* car = cars.ClaimFreeSlot();
        ASSERT_NE(car, nullptr);
        const uint32_t slot = uint32_t(car - cars.slots);
        ASSERT_TRUE(cars.IsOccupied(slot));
        PhysicsVehicle vehicle;
        // Any control: only its clearing is looked at.
        vehicle.drivingControl = reinterpret_cast<PhysicsDrivingControl*>(&cars);
        car->physicsVehicle = &vehicle;
        car->driver = driver;
        driver->SetCarState(car);
        driver->showCount = 2;
        gpScenaric->GetLocalPlayer().SetCarState(car);
        {
            testsupport::StderrLog quiet;
            ReleaseLocalPlayerCar(outro);
        }
        EXPECT_EQ(gpScenaric->GetLocalPlayer().carState, nullptr);
        EXPECT_EQ(driver->carState, nullptr);
        EXPECT_EQ(driverBank.avatars.GetReferenceCount(driver), references - 1);
        EXPECT_EQ(driver->showCount, outro ? 1 : 2);
        EXPECT_EQ(vehicle.drivingControl, nullptr);
        EXPECT_FALSE(cars.IsOccupied(slot));
        driverBank.avatars.ReleaseAvatar(held);
        gpScenaric->avatarBank = savedBank;
    }
}
