// The market's default services over the game database of the database tests: the facts of
// a car row, its prices, the brand step's qualification and the showroom's qualifying rows.
#include "../../database/database_fixture.h"
#include "game/living/trade_services.h"
#include "game/living/trading_showroom.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

class DefaultTradeServices : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        LoadMini("us");
        for (const char* bank : {"alpha_rs", "alpha_rs_s"})
            host.existing.insert(std::string("EURO/BNK/Vehicules/") + bank + ".bnk");
        services = MakeDefaultTradeServices();
        SetTradeServices(&services);
    }
    void TearDown() override
    {
        SetTradeServices(nullptr);
        DatabaseTest::TearDown();
    }
    TradeServices services;
};

} // namespace

TEST_F(DefaultTradeServices, CarFactsAndPricesComeFromTheRows)
{
    const TradeCar roadster = TradeFindCar(1001);
    EXPECT_TRUE(roadster.exists);
    EXPECT_TRUE(roadster.enabled);
    EXPECT_TRUE(roadster.bankExists);
    EXPECT_FALSE(roadster.special);
    EXPECT_FALSE(roadster.bike);
    ASSERT_NE(roadster.brandName, nullptr);
    EXPECT_STREQ(roadster.brandName, "Alpha");
    EXPECT_STREQ(roadster.modelName, "Roadster");
    const TradeCar wreck = TradeFindCar(1005); // flags 32: special, not enabled
    EXPECT_TRUE(wreck.special);
    EXPECT_FALSE(wreck.enabled);
    EXPECT_FALSE(TradeFindCar(1004).enabled); // the reserved brand
    EXPECT_FALSE(TradeFindCar(9).exists);
    EXPECT_FLOAT_EQ(services.carPrice(1001, -1, -1, -1), 1000.0f);
    EXPECT_FLOAT_EQ(services.resalePrice(1001, -1, -1, -1), 500.0f);
    EXPECT_EQ(services.colourCount(1001), 2);
    EXPECT_EQ(services.colourSlots(1001, 0), 2);
    EXPECT_EQ(services.colourSlots(1001, 5), -1);
    EXPECT_EQ(services.rimCount(1001), 2);
}

TEST_F(DefaultTradeServices, BrandsQualifyWithAnEnabledCarOfTheKind)
{
    ASSERT_GE(services.brandCount(), 3u);
    EXPECT_STREQ(services.brandName(0), "Alpha");
    EXPECT_TRUE(services.brandQualifies(0, 0));
    EXPECT_FALSE(services.brandQualifies(0, 1)); // no bike of the brand
    EXPECT_FALSE(services.brandQualifies(2, 0)); // no car of the brand
}

TEST_F(DefaultTradeServices, TheShowroomTakesEachOfTheTwoQualifyingRowsOnce)
{
    // 1003 has no bank on disk, 1004 the reserved brand, 1005 is not enabled.
    std::set<uint32_t> ids;
    for (const ShowroomCarChoice& car : FillRandomCars(99))
        ids.insert(car.carId);
    EXPECT_EQ(ids, (std::set<uint32_t>{1001, 1002}));
}
