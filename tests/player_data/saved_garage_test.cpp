// The garage over a fake database of houses and cars: house places, free-place search, the
// temporary car and its mileage, the check after a load, and the save record.
#include "career_fixture.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

#include <map>

namespace {

// Checks how the garage hands out places to houses, keeps cars in them and lends a temporary car,
// using three invented houses and a car check that refuses only id 999. A place has a house key
// and may hold a car; place 640 is the temporary one. The garage changes the bound driver's
// currentCar when a temporary car comes or goes, so the tests read the result from the driver.
// They also write places directly, and PutCar then refreshes the garage's count.
class GarageTest : public CareerRecordTest {
protected:
    GarageTest()
    {
        CareerTables& hooks = GetCareerHooks();
        hooks.housePlaces = [this](uint64_t key) {
            auto it = places.find(key);
            return it == places.end() ? -1 : it->second;
        };
        hooks.houseCount = [this] { return uint32_t(places.size()); };
        // Houses come in key order 5, 10, 11, and n must be below houseCount because the iterator
        // is not checked.
        hooks.houseKey = [this](uint32_t n) {
            auto it = places.begin();
            std::advance(it, n);
            return it->first;
        };
        hooks.carExists = [](uint32_t carId) { return carId != 999; };
        hooks.vehicleBankExists = [](uint32_t) { return true; };
        // Only the garage learns of the driver here. A test that sets the current house must also
        // bind the garage to the driver.
        garage.BindDriver(&driver);
        garage.BindStatistics(&statistics);
        driver.Init("Ada", 1000000, 0, 0, 0, 0, 0, 0);
    }

    // Fills the first places with another house, leaving `free` places open.
    void LeaveFree(int32_t free)
    {
        // free must not exceed kSlots, or the unsigned subtraction wraps and the loop runs far
        // past the places.
        for (uint32_t i = 0; i < Garage::kSlots - uint32_t(free); ++i)
            garage.slots[i].houseKey.Set64(5);
    }

    void PutCar(uint32_t slot, uint32_t carId, uint32_t serial)
    {
        garage.slots[slot].Assign(carId, 0, 0, 0, serial);
        garage.RefreshCount();
    }

    std::map<uint64_t, int32_t> places = {{5, 636}, {10, 4}, {11, 2}};
    PlayerStatistics statistics;
    Driver driver;
    Garage garage;
};

TEST_F(GarageTest, AHouseTakesAllItsPlacesOrReportsFailure)
{
    LeaveFree(3);
    // House 10 needs four places and three are open. Those three are still assigned, so the count
    // reaches kSlots, but the call fails and counter 59 does not move.
    EXPECT_FALSE(garage.AssignHouse(10));
    EXPECT_EQ(garage.CountAssignedSlots(), int32_t(Garage::kSlots));
    EXPECT_EQ(statistics.GetCounter(59), 0u);

    Garage fresh;
    fresh.BindStatistics(&statistics);
    EXPECT_TRUE(fresh.AssignHouse(10));
    EXPECT_EQ(fresh.CountAssignedSlots(), 4);
    EXPECT_EQ(statistics.GetCounter(59), 1u);
    EXPECT_FALSE(fresh.AssignHouse(77)); // no such house
}

TEST_F(GarageTest, BuyingAnOwnedHouseAgainGivesFreshPlaces)
{
    ASSERT_TRUE(garage.AssignHouse(11));
    ASSERT_TRUE(garage.AssignHouse(10));
    PutCar(0, 117, 1);
    // The second purchase drops the two old places of house 11 together with the car in place 0,
    // then takes two empty ones. The total stays 4 + 2 = 6.
    ASSERT_TRUE(garage.AssignHouse(11));
    EXPECT_EQ(garage.CountAssignedSlots(), 6);
    EXPECT_EQ(garage.CountCarsInHouse(11), 0);
    EXPECT_FALSE(garage.slots[0].IsValid());
    EXPECT_EQ(garage.CountOwnedHouses(), 2);
    EXPECT_EQ(garage.GetNthOwnedHouse(1), 11u);
}

TEST_F(GarageTest, FreeSlotSearchSkipsFreeAndTemporaryPlaces)
{
    garage.slots[2].houseKey.Set64(10);
    garage.slots[4].houseKey.Set64(11);
    garage.slots[639].houseKey.Set64(11);
    PutCar(4, 117, 1);
    // A free place has a house key and no car, so 2 and 639 qualify while 4 is occupied. House 0
    // accepts a place of any house, and the second argument names a place that must not be
    // returned, -1 for none.
    EXPECT_EQ(garage.FindFreeSlot(0, -1), 2);
    EXPECT_EQ(garage.FindFreeSlot(11, -1), 639);
    EXPECT_EQ(garage.FindFreeSlot(11, 639), -1);
    EXPECT_EQ(garage.FindFreeSlot(0, 2), 639);
}

TEST_F(GarageTest, ReleasingTheTemporaryCarGoesBackToTheOwnedCar)
{
    PutCar(0, 117, 1);
    PutCar(3, 230, 2);
    driver.currentCar = 3;
    // Place 3 is remembered as the current car while the rental stands in place 640.
    garage.PutRentalCar(400, 0.0f, 0, 0, 0);
    EXPECT_EQ(driver.currentCar, Driver::kTemporarySlot);
    EXPECT_EQ(garage.slots[640].state, Garage::kStateRental);
    garage.ReleaseTemporaryCar();
    EXPECT_EQ(driver.currentCar, 3);
    // The temporary place keeps its own key after the release.
    EXPECT_EQ(garage.GetHouseKey(640), Garage::kTemporaryKey);

    garage.PutTestCar(401, 0, 0, 0);
    garage.slots[3].Clear(); // sold meanwhile
    // The remembered place 3 is empty now, so the driver falls back to the car in place 0.
    garage.ReleaseTemporaryCar();
    EXPECT_EQ(driver.currentCar, 0);
}

TEST_F(GarageTest, RentalMileageStaysBelowThirtyThousand)
{
    float lowest = 1e9f, highest = 0.0f;
    // 4294967 is about a thousandth of 2^32, so the clock values spread over the whole 32-bit
    // range without wrapping.
    for (uint32_t c = 0; c < 1000; ++c) {
        const float m = Garage::RentalMileage(c * 4294967u + 13u);
        lowest = std::min(lowest, m);
        highest = std::max(highest, m);
    }
    EXPECT_GE(lowest, 500.0f);
    EXPECT_LT(highest, 30000.0f);
    // The generator's extremes: x1 near 2^32 with any fraction still stays below.
    EXPECT_LT(Garage::RentalMileage(0xFFFFFFFFu), 30000.0f);
}

TEST_F(GarageTest, TheDriverIdComesFromTheSameGeneratorAndClock)
{
    // The remainder is 136305, so clock 0 gives driver id 1136305.
    gCareerFixtureClock = 0;
    // x1 = 715136305 from 0.
    EXPECT_EQ(NewCareerDriverId(), 715136305u % 1000000u + 1000000u);
    // The step is about 2^32 / 200, so the 199 clocks cover nearly the whole range.
    for (uint32_t c = 1; c < 200; ++c) {
        gCareerFixtureClock = c * 21474836u;
        const uint32_t id = NewCareerDriverId();
        EXPECT_GE(id, 1000000u);
        EXPECT_LE(id, 1999999u);
    }
}

TEST_F(GarageTest, ValidateRemovesCarsWithoutUniqueIdAndStopsAtAnUnknownCar)
{
    garage.slots[1].houseKey.Set64(10);
    // Serial 0xFFFFFFFF counts as having no unique id. Validate clears the car and the place's
    // house key and still returns true, whereas the unknown car 999 below makes it return false.
    PutCar(1, 117, 0xFFFFFFFFu);
    PutCar(2, 230, 7);
    EXPECT_TRUE(garage.Validate());
    EXPECT_FALSE(garage.slots[1].IsValid());
    EXPECT_EQ(garage.GetHouseKey(1), 0u);
    PutCar(5, 999, 8);
    EXPECT_FALSE(garage.Validate());
}

TEST_F(GarageTest, TheRecordKeepsCarsAndPlacesButNotTheTemporarySlot)
{
    ASSERT_TRUE(garage.AssignHouse(10));
    PutCar(1, 117, 5);
    garage.slots[1].flags = 9;
    // Fills the temporary place before saving, so finding it empty after the load shows that it is
    // not stored.
    garage.PutRentalCar(400, 0.0f, 0, 0, 0);
    kaStore out;
    garage.Save(out);

    Garage loaded;
    CareerNoteCounter notes;
    loaded.AddNotifier(&notes);
    kaStore in;
    Load(in, Bytes(out));
    loaded.Load(in);
    ASSERT_FALSE(in.has_error());
    EXPECT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.slots[1].GetCarId(), 117u);
    EXPECT_EQ(loaded.slots[1].flags, 9u);
    EXPECT_EQ(loaded.CountAssignedSlots(), 4);
    EXPECT_FALSE(loaded.slots[640].IsValid());
    EXPECT_EQ(notes.messages, std::vector<uint32_t>{0});
}

TEST_F(GarageTest, CurrentHouseOrderPutsTheCurrentCarFirst)
{
    ASSERT_TRUE(garage.AssignHouse(10));
    driver.BindGarage(&garage);
    // The house is accepted only because it already has places and the driver is bound to the
    // garage, so this call must follow both.
    driver.SetCurrentHouse(10);
    PutCar(0, 100, 1);
    PutCar(1, 101, 2);
    PutCar(2, 102, 3);
    driver.currentCar = 1;
    // With place 1 current the order of places is 1, 0, 2, giving serials 2, 1, 3. The house's
    // fourth place is empty and is not counted.
    EXPECT_EQ(garage.GetCarInCurrentHouse(0).serial, 2u);
    EXPECT_EQ(garage.GetCarInCurrentHouse(1).serial, 1u);
    EXPECT_EQ(garage.GetCarInCurrentHouse(2).serial, 3u);
    EXPECT_EQ(garage.IndexInCurrentHouse(garage.slots[2]), 2);
    EXPECT_EQ(garage.CountCurrentHouseEntries(), 3);
}

} // namespace
