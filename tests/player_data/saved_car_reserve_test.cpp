// The car reserve over a fake car table: a stock rebuilt from its seed, the reserved car,
// rarity bounds, the play-time roll across a save and the dealer's lock; the trade offers.
#include "career_fixture.h"
#include "player_data/saved_car_reserve.h"

#include <map>

namespace {

// Runs the car reserve against an in-memory rarity table reached through the career hooks, so the
// tests control everything a roll reads. The constructor installs the hooks before a test builds
// its first reserve, and they read the fixture's members at call time, so a test steers the next
// roll by writing timerSeconds, mode or gCareerFixtureClock first. A new reserve already has a
// stock. The tests then drive it through Refresh, Update, Save and Load and compare seeds and
// entries; the last test checks the trade offers on their own.
class CarReserveTest : public CareerRecordTest {
protected:
    CarReserveTest()
    {
        for (uint32_t id = 100; id < 140; ++id)
            rarity[id] = float(id - 100) / 40.0f; // 0 to 0.975
        rarity[200] = 1.0f;
        CareerTables& hooks = GetCareerHooks();
        hooks.carRowCount = [this] { return uint32_t(rarity.size()); };
        // The map is ordered by id, so row 0 is car 100 and row 40 is car 200. The caller must
        // keep n below the row count, because the iterator is not checked against the end.
        hooks.carRowId = [this](uint32_t n) {
            auto it = rarity.begin();
            std::advance(it, n);
            return it->first;
        };
        // An unknown id gives -1, which cannot be confused with the real rarity 0 of car 100.
        hooks.carRarity = [this](uint32_t id) {
            auto it = rarity.find(id);
            return it == rarity.end() ? -1.0f : it->second;
        };
        // The option counts differ by car: 104 has 4 colours and 3 rims, and its colour 3 has 5
        // interiors. Ids divisible by 5 have no colours at all, so a roll meets that case too.
        hooks.colourCount = [](uint32_t id) { return int32_t(id % 5); };
        hooks.interiorCount = [](uint32_t, int32_t colour) { return colour + 2; };
        hooks.rimCount = [](uint32_t id) { return int32_t(id % 3 + 1); };
        hooks.accumulatedTime = [this] { return timerSeconds; };
        hooks.gameMode = [this] { return mode; };
    }

    // The asserts leave only this function, not the calling test. Details are compared only for
    // entries that are present.
    static void ExpectSameStock(const SavedCarReserve& a, const SavedCarReserve& b)
    {
        for (uint32_t i = 0; i < SavedCarReserve::kEntries; ++i) {
            ASSERT_EQ(a.present[i], b.present[i]) << i;
            if (!a.present[i])
                continue;
            EXPECT_EQ(a.stockCars[i], b.stockCars[i]) << i;
            EXPECT_EQ(a.colour[i], b.colour[i]) << i;
            EXPECT_EQ(a.interior[i], b.interior[i]) << i;
            EXPECT_EQ(a.rim[i], b.rim[i]) << i;
        }
    }

    std::map<uint32_t, float> rarity;
    double timerSeconds = 1234.56;
    int32_t mode = 1;
};

TEST_F(CarReserveTest, ASaveRebuildsTheSameStock)
{
    SavedCarReserve reserve;
    int32_t inStock = 0;
    for (bool used : reserve.present)
        inStock += used ? 1 : 0;
    EXPECT_GT(inStock, 5);
    EXPECT_LT(reserve.IndexOf(100), 0); // rarity 0 never enters
    EXPECT_LT(reserve.IndexOf(200), 0); // rarity 1 is not rolled...
    EXPECT_TRUE(reserve.IsAvailable(200)); // ...and always available
    EXPECT_FALSE(reserve.IsAvailable(100));
    kaStore out;
    reserve.Save(out);
    ASSERT_EQ(out.get_size(), 16u);

    // The first stock was rolled at 1234.56, so a Load that rolled from the current time instead
    // of the saved seed would use a different seed.
    timerSeconds = 99.0;
    SavedCarReserve loaded;
    // Drops the stock the constructor rolled, so what is compared below comes from Load.
    loaded.Reset();
    kaStore in;
    Load(in, Bytes(out));
    loaded.Load(in);
    ExpectSameStock(reserve, loaded);
}

TEST_F(CarReserveTest, AReservedCarThatArrivesStaysUntilAnotherArrives)
{
    SavedCarReserve reserve;
    // The rarest car that is out of stock now.
    uint32_t wanted = 0;
    for (uint32_t id = 101; id < 140 && !wanted; ++id)
        if (reserve.IndexOf(id) < 0)
            wanted = id;
    ASSERT_NE(wanted, 0u);
    reserve.ReserveCar(wanted);
    EXPECT_TRUE(reserve.IsReservedCar(wanted));
    // The seed comes from the timer, so each roll needs a new time. The cap of 200 turns a car
    // that never arrives into a failed assertion instead of an endless loop.
    for (int roll = 0; roll < 200 && reserve.IndexOf(wanted) < 0; ++roll) {
        timerSeconds += 7.0;
        reserve.Refresh(false);
    }
    ASSERT_GE(reserve.IndexOf(wanted), 0);
    EXPECT_EQ(reserve.arrivedCar, wanted);
    EXPECT_EQ(reserve.reservedCar, 0u);
    for (int roll = 0; roll < 50; ++roll) {
        timerSeconds += 11.0;
        reserve.Refresh(false);
        EXPECT_GE(reserve.IndexOf(wanted), 0) << roll;
    }
    reserve.ReserveCar(101);
    EXPECT_EQ(reserve.arrivedCar, 0u);
}

TEST_F(CarReserveTest, HalfAnHourOfPlayAcrossASaveRollsAnew)
{
    gCareerFixtureClock = 1000;
    SavedCarReserve reserve;
    gCareerFixtureClock = 1000 + 1000000;
    kaStore out;
    reserve.Save(out);
    const uint32_t firstSeed = reserve.seed;

    // The clock jumps to an unrelated value, as in a new session, so only the saved elapsed time
    // may count.
    gCareerFixtureClock = 7000000;
    SavedCarReserve loaded;
    loaded.Reset();
    kaStore in;
    Load(in, Bytes(out));
    loaded.Load(in);
    EXPECT_EQ(loaded.elapsed, 1000000u);
    timerSeconds = 4321.0;
    // 1000000 + 800000 is exactly half an hour in milliseconds and does not roll yet; one
    // millisecond more does. The new seed is the timer in hundredths, 4321.0 giving 432100.
    gCareerFixtureClock = 7000000 + 800000;
    loaded.Update();
    EXPECT_EQ(loaded.seed, firstSeed);
    gCareerFixtureClock += 1;
    loaded.Update();
    EXPECT_EQ(loaded.seed, 432100u);
    EXPECT_EQ(loaded.elapsed, 0u);
}

TEST_F(CarReserveTest, TheDealerKeepsItsStock)
{
    SavedCarReserve reserve;
    const uint32_t seed = reserve.seed;
    mode = SavedCarReserve::kShopMode;
    timerSeconds = 5.0;
    // In shop mode the call is refused and the seed stays, although the timer has moved.
    EXPECT_FALSE(reserve.Refresh(false));
    EXPECT_EQ(reserve.seed, seed);
    mode = 1;
    EXPECT_TRUE(reserve.Refresh(false));
    EXPECT_EQ(reserve.seed, 500u);
}

TEST_F(CarReserveTest, TradeOffersResetTheirSelectionAndOffers)
{
    EbayList list;
    list.offers[3].offerId = 17;
    list.offers[3].car.Assign(117, 0, 0, 0, 4);
    list.selection[0] = 2;
    list.selection[2] = 1;
    // With false, selection 2 is cleared while selection 0 and the offers stay; with true they go
    // as well.
    list.Reset(false);
    EXPECT_EQ(list.selection[0], 2);
    EXPECT_EQ(list.selection[2], -1);
    EXPECT_EQ(list.offers[3].offerId, 17);
    list.Reset(true);
    EXPECT_EQ(list.offers[3].offerId, -1);
    EXPECT_FALSE(list.offers[3].car.IsValid());
    EXPECT_EQ(list.selection[0], -1);
}

} // namespace
