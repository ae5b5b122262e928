/*
 * Exercises the lookups of a loaded GSDatabase: vehicles, cars, colours, prices, brands, shops,
 * tuning packs and the car list the AI walks. The fixture loads a small "us" database and tells
 * the fake host which bank files exist, so the expected numbers follow from those rows and that
 * list. Tests then steer results through the host's garage, files and debug flag. Shop
 * availability is cached, so a changed bank list shows in the shop counts only after
 * DropStringLists and another LoadDatabases.
 */
#include "ai/ai_config.h"
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "database_fixture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class LookupsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since LoadMini works on what it prepares. The banks can be
        // listed after the load because their existence is asked when a lookup needs it.
        DatabaseTest::SetUp();
        LoadMini("us");
        // The bank bravo_coupe is left out, so car 1003 has no bank until the shop test adds it.
        for (const char* bank : {"alpha_rs", "alpha_rs_s", "nocar", "bravo_wreck"})
            host.existing.insert(std::string("EURO/BNK/Vehicules/") + bank + ".bnk");
    }
    // These helpers take a row index, not an id: the brand in row 0 has the id 100 in the Brands
    // test.
    const uint8_t* Brand(uint32_t i) { return db.Row(kDbBrands, i); }
    const uint8_t* Pack(uint32_t i) { return db.Row(kDbCarPacks, i); }
    const uint8_t* Shop(uint32_t i) { return db.Row(kDbCarShops, i); }
};

} // namespace

TEST_F(LookupsTest, VehicleListAndCars)
{
    ASSERT_EQ(db.Vehicles().size(), 5u);
    const VehicleEntry* v = db.FindVehicle(1002);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->displayName, "Alpha Roadster");
    EXPECT_EQ(v->brandName, "Alpha");
    EXPECT_EQ(v->bankName, "alpha_rs_s");
    EXPECT_EQ(v->value124, 124);
    EXPECT_EQ(v->value268, 268);
    EXPECT_EQ(v->value404, 404);
    EXPECT_FLOAT_EQ(v->value400, 4.5f);
    EXPECT_FLOAT_EQ(v->value408, 40.25f);
    // A traffic car's bank is named after its model and version.
    EXPECT_EQ(v->trafficName[0] + v->trafficName[1], "RoadsterS");
    EXPECT_EQ(db.FindVehicle(5), nullptr);

    // Starts at a value no lookup here returns, so the checks prove that both a hit and a miss
    // write the index.
    int32_t index = 7;
    EXPECT_EQ(db.FindVehicleByNames("alpha", "ROADSTER", "", &index), 1001); // empty version: the first
    EXPECT_EQ(index, 0);
    // Names match without regard to case: version "s" finds the vehicle whose traffic name ends in
    // "S".
    EXPECT_EQ(db.FindVehicleByNames("Alpha", "Roadster", "s", &index), 1002);
    EXPECT_EQ(index, 1);
    // Brand and model must match in the same vehicle; Coupe exists, but under Bravo.
    EXPECT_EQ(db.FindVehicleByNames("Alpha", "Coupe", nullptr, &index), -1);
    EXPECT_EQ(index, -1);

    EXPECT_EQ(db.GetCarRowIndex(1003), 2);
    EXPECT_EQ(db.GetCarRowIndex(9), -1);
    EXPECT_EQ(db.FindCar(9), nullptr);
    EXPECT_EQ(db.ComposeCarName(db.FindCar(1001)), "Alpha Roadster GT");
    EXPECT_EQ(db.ComposeCarName(db.FindCar(1003)), "Bravo Coupe Sport");
    // A car of the placeholder brand yields the brand name alone, without model or version.
    EXPECT_EQ(db.ComposeCarName(db.FindCar(1004)), "NOBRAND");
    EXPECT_EQ(db.ComposeCarName(nullptr), "");

    EXPECT_TRUE(db.IsCarNamePlaceholder(db.FindCar(1004)));
    EXPECT_FALSE(db.IsCarNamePlaceholder(db.FindCar(1001)));
    EXPECT_FALSE(db.IsCarNamePlaceholder(nullptr));
    EXPECT_TRUE(db.IsBrandPlaceholder(db.FindCar(1004)));
    EXPECT_FALSE(db.IsBrandPlaceholder(db.FindCar(1003)));
    EXPECT_FALSE(db.IsBrandPlaceholder(nullptr));

    EXPECT_EQ(db.VehicleBankPath(db.FindCar(1001)), "EURO/BNK/Vehicules/alpha_rs.bnk");
    EXPECT_TRUE(db.VehicleBankExists(db.FindCar(1001)));
    EXPECT_FALSE(db.VehicleBankExists(db.FindCar(1003)));
}

TEST_F(LookupsTest, ColoursRimsInteriorsAndPrices)
{
    EXPECT_EQ(db.CountCarColors(1001), 2);
    EXPECT_EQ(db.CountCarRims(1001), 2);
    EXPECT_EQ(db.CountCarColors(42), 0);
    EXPECT_EQ(db.CountCarRims(1002), 0);
    // Rim indexes start at 0, so with two rims index 1 is the last and index 2 gives null. The 70
    // read here is the rim's price in the sums below.
    const uint8_t* rim1 = db.GetCarRim(1001, 1);
    ASSERT_NE(rim1, nullptr);
    EXPECT_EQ(Field<uint32_t>(rim1, 56), 70u);
    EXPECT_EQ(db.GetCarRim(1001, 2), nullptr);
    EXPECT_EQ(db.GetCarRimIndex(1001, rim1), 1);
    // A null rim counts as index 0, while a rim that is not among the car's own gives -1.
    EXPECT_EQ(db.GetCarRimIndex(1001, nullptr), 0);
    EXPECT_EQ(db.GetCarRimIndex(42, rim1), -1);
    EXPECT_EQ(db.GetCarRimIndex(1003, rim1), -1);

    const uint8_t* first = db.GetCarColor(1001, 0);
    const uint8_t* plain = db.GetCarColor(1001, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(db.GetCarColorOfRow(db.FindCar(1001), 1), plain);
    EXPECT_EQ(db.GetCarColor(1001, 2), nullptr);
    EXPECT_EQ(db.CountColorSlots(first), 2);
    EXPECT_EQ(Field<uint32_t>(db.GetColorSlot(first, 1), 48), 40u);
    EXPECT_EQ(db.GetColorSlot(first, 2), nullptr);
    EXPECT_EQ(db.CountColorSlots(plain), 0); // every slot is the first Interior row

    // Base 1000.7 truncates to 1000.
    EXPECT_FLOAT_EQ(db.GetCarPrice(1001, -1, -1, -1), 1000.0f);
    // The arguments after the id are colour, rim and interior: rim 1 adds 70, colour 0 adds 10 and
    // its interior slot 1 adds 40, giving 1120.
    EXPECT_FLOAT_EQ(db.GetCarPrice(1001, 0, 1, 1), 1000.0f + 70 + 10 + 40);
    EXPECT_FLOAT_EQ(db.GetCarPrice(1001, -1, 0, 1), 1050.0f); // no colour: the interior index is ignored
    EXPECT_FLOAT_EQ(db.GetCarPrice(1001, 5, 0, 0), 1050.0f);  // a missing colour stops the sum
    // Half of 1020: no rim is chosen, and colour 1 has no interior slots, so interior 0 adds
    // nothing.
    EXPECT_FLOAT_EQ(db.GetCarPriceHalf(1001, 1, -1, 0), 510.0f);
    // An unknown car gives -1, which cannot be mistaken for a price of zero.
    EXPECT_FLOAT_EQ(db.GetCarPrice(42, 0, 0, 0), -1.0f);
}

TEST_F(LookupsTest, Brands)
{
    // Selectable: Alpha (0) and Bravo (1); TRAFFIC (2) and hidden (4) never; NOBRAND (3) has
    // only a placeholder car.
    EXPECT_TRUE(db.IsBrandSelectable(0, false, 0));
    EXPECT_TRUE(db.IsBrandSelectable(1, false, 1));
    EXPECT_FALSE(db.IsBrandSelectable(2, false, 0));
    EXPECT_FALSE(db.IsBrandSelectable(4, false, 0));
    // The last argument decides whether a brand with only placeholder cars passes: brand 3 is
    // refused with 1 and accepted with 2.
    EXPECT_TRUE(db.IsBrandSelectable(3, false, 2));
    EXPECT_FALSE(db.IsBrandSelectable(3, false, 1));
    EXPECT_FALSE(db.IsBrandSelectable(17, false, 0));
    EXPECT_FALSE(db.IsBrandSelectable(-1, false, 0));
    // The search begins beside the given row, so -1 starts at the first brand. It does not wrap:
    // after Bravo the result is -1.
    EXPECT_EQ(db.NextBrand(-1, false, 1), 0);
    EXPECT_EQ(db.NextBrand(0, false, 1), 1);
    EXPECT_EQ(db.NextBrand(1, false, 1), -1);
    // Starting one past the last row, the search skips the hidden brand 4. Brand 3 is accepted
    // because the last argument is 0.
    EXPECT_EQ(db.PreviousBrand(5, false, 0), 3);
    EXPECT_EQ(db.PreviousBrand(0, false, 0), -1);
    // Owned only: the garage decides.
    EXPECT_EQ(db.NextBrand(-1, true, 0), -1);
    // Car 1003 is a Bravo, so Bravo becomes the first brand with an owned car.
    host.garage = {1003};
    EXPECT_EQ(db.NextBrand(-1, true, 0), 1);

    const uint64_t alpha = 100, bravo = 101;
    // Takes a brand id and a position among its usable cars, and returns a car row: position 0 of
    // Bravo is row 2, car 1003.
    EXPECT_EQ(db.GetBrandCar(alpha, 1, false), 1);
    EXPECT_EQ(db.GetBrandCar(alpha, 2, false), -1);
    EXPECT_EQ(db.GetBrandCar(bravo, 0, false), 2);
    EXPECT_EQ(db.GetBrandCar(bravo, 1, false), -1); // the wreck is not usable
    EXPECT_EQ(db.GetBrandCar(alpha, 0, true), -1);
    // The reverse of GetBrandCar: from a car id to its position within the brand.
    EXPECT_EQ(db.GetCarIndexInBrand(alpha, 1002), 1);
    EXPECT_EQ(db.GetCarIndexInBrand(bravo, 1005), -1);

    EXPECT_TRUE(db.BrandHasUsableCar(Brand(0)));
    EXPECT_FALSE(db.BrandHasUsableCar(Brand(2)));
    EXPECT_FALSE(db.BrandHasUsableCar(nullptr));
    EXPECT_TRUE(db.BrandHasPlaceholderCar(Brand(3), true));
    // With the flag false the answers turn round: NOBRAND fails and Alpha passes.
    EXPECT_FALSE(db.BrandHasPlaceholderCar(Brand(3), false));
    EXPECT_TRUE(db.BrandHasPlaceholderCar(Brand(0), false));
    EXPECT_TRUE(db.IsBrandNameReserved(nullptr));
    EXPECT_TRUE(db.IsBrandNameReserved(Brand(3)));
    EXPECT_TRUE(db.IsBrandNameReserved(Brand(2))); // no car of that brand
    EXPECT_FALSE(db.IsBrandNameReserved(Brand(1)));
}

TEST_F(LookupsTest, ShopsAndTheShopCache)
{
    EXPECT_EQ(db.FindCarShopByName(ComputeNameKey("shopnorth")), Shop(0));
    EXPECT_EQ(db.FindCarShopByName(ComputeNameKey("ShopWest")), nullptr);
    EXPECT_EQ(db.FindShopOfCar(db.FindCar(1003)), Shop(0));
    EXPECT_EQ(db.FindShopOfCar(nullptr), nullptr);

    // Slot 0 and 1: usable cars with banks; 2: no bank; 3: placeholder brand; 4: unusable car;
    // 5 and later: masked out.
    const bool expected[] = {true, true, false, false, false, false};
    for (uint32_t s = 0; s < 6; ++s)
        EXPECT_EQ(db.IsShopCarAvailable(Shop(0), s), expected[s]) << s;
    EXPECT_FALSE(db.IsShopCarAvailable(Shop(0), 15));
    EXPECT_EQ(db.CountShopCars(Shop(0)), 2);
    EXPECT_EQ(db.CountShopCars(Shop(1)), 0);
    // One entry for each shop counted so far; the zero of shop 1 is kept too.
    EXPECT_EQ(db.ShopCacheEntries(), 2u);
    host.existing.insert("EURO/BNK/Vehicules/bravo_coupe.bnk");
    EXPECT_EQ(db.CountShopCars(Shop(0)), 2); // cached for the rest of the load
    host.debugHud = true;
    // The debug flag takes precedence over the cached count of 0.
    EXPECT_EQ(db.CountShopCars(Shop(1)), 8);
    host.debugHud = false;

    // A reload refreshes the cache with the new rows.
    db.DropStringLists(true);
    ASSERT_TRUE(db.LoadDatabases("us", true));
    EXPECT_EQ(db.ShopCacheEntries(), 0u);
    // The two cars from before plus slot 2, whose bank now exists. Shop(0) fetches the row again,
    // so no pointer from the earlier load is used.
    EXPECT_EQ(db.CountShopCars(Shop(0)), 3);
}

TEST_F(LookupsTest, TuningPacks)
{
    EXPECT_EQ(db.FindAfterMarketPack(78), db.Row(kDbAfterMarketPacks, 1));
    EXPECT_EQ(db.FindAfterMarketPack(UINT64_MAX), nullptr);
    EXPECT_EQ(db.FindAfterMarketPack(5), nullptr);

    EXPECT_TRUE(db.IsPackAvailable(Pack(0)));
    EXPECT_TRUE(db.IsPackAvailable(Pack(1)));
    EXPECT_FALSE(db.IsPackAvailable(Pack(2))); // its stage cars are not usable
    EXPECT_FALSE(db.IsPackAvailable(nullptr));
    EXPECT_EQ(db.GetPackStageCount(Pack(0)), 3);
    EXPECT_EQ(db.GetPackStageCount(Pack(1)), 1); // stage 2: placeholder brand and kit "None"
    EXPECT_EQ(db.GetPackStageCount(Pack(2)), 0);

    EXPECT_EQ(db.CountShopPacks(Shop(0)), 2);
    EXPECT_EQ(db.GetShopPack(Shop(0), 1), Pack(1));
    EXPECT_EQ(db.GetShopPack(Shop(0), 2), nullptr);
    EXPECT_EQ(db.CountShopPacks(Shop(1)), 0);

    int32_t stages = -1;
    EXPECT_EQ(db.GetTuningStage(db.FindCar(1001), 79, &stages), 2); // base car, kit of stage 2
    EXPECT_EQ(stages, 3);
    EXPECT_EQ(db.GetTuningStage(db.FindCar(1001), 0, &stages), 0);
    EXPECT_EQ(db.GetTuningStage(db.FindCar(1002), 0, &stages), 1); // stage-1 car of pack 0
    EXPECT_EQ(db.GetTuningStage(db.FindCar(1005), 0, &stages), 1); // stage car of a pack that is not available
    // The stage can exceed the stage count: 1004 sits at stage 2 of pack 1, but its placeholder
    // brand keeps that stage out of the count of 1.
    EXPECT_EQ(db.GetTuningStage(db.FindCar(1004), 0, &stages), 2);
    EXPECT_EQ(stages, 1);
    EXPECT_EQ(db.GetTuningStage(nullptr, 0, &stages), 0);

    EXPECT_TRUE(db.IsCarInAvailablePack(1004));
    EXPECT_FALSE(db.IsCarInAvailablePack(1005));
    // IsCarInPack looks at the pack's content alone, so it finds 1005 even though pack 2 is not
    // available.
    EXPECT_TRUE(db.IsCarInPack(Pack(2), 1005));
    const uint64_t north = ComputeNameKey("ShopNorth"), south = ComputeNameKey("ShopSouth");
    EXPECT_TRUE(db.IsCarInShopPacks(&north, 1003));
    EXPECT_FALSE(db.IsCarInShopPacks(&south, 1002));
}

TEST_F(LookupsTest, TablesWithAnotherLayoutAreNotFollowed)
{
    // A brands table whose name field is a number: the lookups must not read it as a text.
    auto mini = testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey);
    for (auto& [subtype, text] : mini.tables)
        if (subtype == 7)
            text.replace(text.find("{Name} h"), 8, "{Name} x");
    host.files["EURO/BNK/DataBase/DB.bnk"] = testsupport::WriteDbTableBank(mini.tables, testsupport::kTestDataBankKey);
    db.DropStringLists(true);
    // The load itself still succeeds; the mismatch only marks the tables as unusable.
    ASSERT_TRUE(db.LoadDatabases("us", true));
    EXPECT_FALSE(db.RowsUsable(kDbBrands));
    EXPECT_FALSE(db.IsBrandSelectable(0, false, 0));
    // Cars point to those brands, and shops and packs to the cars: none is followed.
    EXPECT_FALSE(db.RowsUsable(kDbCarPhysicsData));
    EXPECT_FALSE(db.RowsUsable(kDbCarShops));
    EXPECT_EQ(db.FindCar(1001), nullptr);
    EXPECT_EQ(db.CountShopCars(Shop(0)), 0);
    EXPECT_TRUE(db.RowsUsable(kDbMenus));
}

TEST_F(LookupsTest, TheAiWalksTheCarsWithTheirBanks)
{
    AiCarList& cars = db.AiCars();
    // The list covers every car row, usable or not, so callers must ask Usable before taking a
    // row.
    ASSERT_EQ(cars.Count(), int32_t(db.rowCount[kDbCarPhysicsData]));
    std::vector<int32_t> usable;
    for (int32_t row = 0; row < cars.Count(); ++row)
        if (cars.Usable(row))
            usable.push_back(cars.CarId(row));
    // Only cars with a vehicle entry, a brand of their own and a bank on disk.
    for (int32_t id : usable) {
        const uint8_t* car = db.FindCar(uint32_t(id));
        EXPECT_FALSE(db.IsBrandPlaceholder(car)) << id;
        EXPECT_TRUE(db.VehicleBankExists(car)) << id;
        EXPECT_NE(db.FindVehicle(uint32_t(id)), nullptr) << id;
    }
    EXPECT_FALSE(usable.empty());
    EXPECT_EQ(std::find(usable.begin(), usable.end(), 1004), usable.end()); // the placeholder brand
    // The AI functions read this global list, so the test puts its own in place and restores the
    // old one at the end.
    AiCarList* saved = gpAiCarList;
    gpAiCarList = &cars;
    // The search wraps: after the last usable car comes the first.
    EXPECT_EQ(AiNextAvailableCarId(usable.back()), usable.front());
    // The fastest usable row; the cars the AI cannot use are faster still.
    EXPECT_FLOAT_EQ(AiHighestTopSpeed(), 255.0f);
    EXPECT_FLOAT_EQ(cars.TopSpeed(4), 410.0f);
    gpAiCarList = saved;
}
