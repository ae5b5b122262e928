// The database answers the career records through their hook table while it exists: the
// garage takes a house's places from the house table, the car queries see the car rows.
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "database_fixture.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
#include "player_data/career_hooks.h"
#include "player_data/saved_garage.h"

namespace {

// Each test starts with a sample database already loaded. SetUp reads edits at that point, so a
// derived fixture can alter the database from its constructor, which GoogleTest runs before SetUp.
class CareerAnswersTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base step sets the data bank key in the environment and gives db its host; the load
        // below needs both.
        DatabaseTest::SetUp();
        host.PutMini(testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, false, true, false, false, edits));
        ASSERT_TRUE(db.LoadDatabases("us", false));
    }
    testsupport::MiniDatabaseEdits edits;
};

// The second house is the bonus house: its agency text marks it so.
class CareerAnswersBonusTest : public CareerAnswersTest {
protected:
    // Set in the constructor because SetUp builds the database; a change made in the test body
    // would come after the load.
    CareerAnswersBonusTest() { edits.cabinAgency = "ERE_BONUS"; }
};

} // namespace

TEST_F(CareerAnswersTest, TheGarageTakesAHousesPlacesFromTheHouseTable)
{
    const uint64_t loft = ComputeNameKey("EPH_TEST_01");
    const uint64_t cabin = ComputeNameKey("EPH_TEST_02");
    EXPECT_EQ(db.GetHousePrice(loft), 50000);
    EXPECT_EQ(db.GetHousePrice(ComputeNameKey("EPH_NONE")), -1);

    const CareerTables& hooks = GetCareerHooks();
    ASSERT_TRUE(hooks.houseCount && hooks.houseKey);
    EXPECT_EQ(hooks.houseCount(), 2u);
    EXPECT_EQ(hooks.houseKey(1), cabin);
    // Rows count from 0, so with two houses index 2 is one past the end and gives the key 0.
    EXPECT_EQ(hooks.houseKey(2), 0u);

    Garage garage;
    EXPECT_TRUE(garage.AssignHouse(loft));
    EXPECT_TRUE(garage.OwnsHouse(loft));
    EXPECT_EQ(Garage::GetPlacesOfHouse(loft), 3);
    EXPECT_EQ(garage.CountOwnedHouses(), 1);
    EXPECT_EQ(garage.GetNthOwnedHouse(0), loft);
    // A key with no row in the house table is refused, so the garage still owns just the loft.
    EXPECT_FALSE(garage.AssignHouse(ComputeNameKey("EPH_NONE")));
    EXPECT_FALSE(garage.OwnsHouse(cabin));
}

TEST_F(CareerAnswersTest, TheCarQueriesSeeTheCarRows)
{
    const CareerTables& hooks = GetCareerHooks();
    ASSERT_TRUE(hooks.carRowCount && hooks.carRowId && hooks.carExists && hooks.carPrice);
    ASSERT_EQ(hooks.carRowCount(), db.rowCount[kDbCarPhysicsData]);
    for (uint32_t i = 0; i < hooks.carRowCount(); ++i)
        EXPECT_TRUE(hooks.carExists(hooks.carRowId(i))) << i;
    EXPECT_EQ(hooks.carRowId(hooks.carRowCount()), 0u);
    EXPECT_FALSE(hooks.carExists(42));
    EXPECT_EQ(hooks.vehicleKindBit(1004), 1u); // its name entry is the placeholder
    EXPECT_EQ(hooks.vehicleKindBit(1001), 0u);
    EXPECT_EQ(hooks.vehicleKindBit(42), 0u);
    EXPECT_EQ(hooks.colourCount(1001), 2);
    EXPECT_EQ(hooks.rimCount(1001), 2);
    EXPECT_EQ(hooks.interiorCount(1001, 0), db.CountColorSlots(db.GetCarColor(1001, 0)));
    EXPECT_EQ(hooks.interiorCount(1001, -1), 0);
    EXPECT_EQ(hooks.carPrice(1001, 1, 1, 0), db.GetCarPrice(1001, 1, 1, 0));
    // A car without a row gets a negative price, so a caller can tell it from a car that costs
    // nothing.
    EXPECT_LT(hooks.carPrice(42, 0, 0, 0), 0.0f);
    ASSERT_TRUE(hooks.menuString);
    EXPECT_STREQ(hooks.menuString(5929587), "mph");
}

TEST_F(CareerAnswersBonusTest, AllHousesLeaveTheBonusHouseOutAndBrandsCompareByName)
{
    const AchievementWorld& world = GetAchievementWorld();
    ASSERT_TRUE(world.houseListed && world.brandKey);
    EXPECT_TRUE(world.houseListed(0));
    EXPECT_FALSE(world.houseListed(1)) << "sold by the bonus agency";
    EXPECT_FALSE(world.houseListed(2)) << "no such row";

    // The brand rows' own keys (100, 101) are not the name keys the checks compare.
    EXPECT_EQ(world.brandKey(1001), ComputeNameKey("ALPHA"));
    EXPECT_EQ(world.brandKey(1005), ComputeNameKey("Bravo"));
    EXPECT_EQ(world.brandKey(42), 0u);

    // Owning the one listed house completes all houses.
    Garage garage;
    ASSERT_TRUE(garage.AssignHouse(ComputeNameKey("EPH_TEST_01")));
    AchievementsData data;
    AchievementCareer career;
    // The career holds a pointer, so garage has to outlive the Progress call.
    career.garage = &garage;
    data.BindCareer(career);
    const auto allHouses = CreateAchievementCheck(62836935);
    uint32_t total = 0;
    // Two houses are in the table but the bonus one is not listed, so the total is 1 and the one
    // owned house gives progress 1 of 1.
    EXPECT_EQ(allHouses->Progress(data, &total), 1u);
    EXPECT_EQ(total, 1u);
}

TEST(CareerAnswers, TheHooksAnswerNoServiceOnceTheDatabaseIsGone)
{
    {
        // The hooks are set while this object exists; the inner block ends its life so that the
        // checks after it see them empty.
        GSDatabase db;
        EXPECT_TRUE(GetCareerHooks().housePlaces);
        // Without a house table every house is unknown.
        EXPECT_EQ(GetCareerHooks().housePlaces(ComputeNameKey("EPH_TEST_01")), -1);
    }
    EXPECT_FALSE(GetCareerHooks().housePlaces);
    EXPECT_FALSE(GetCareerHooks().carPrice);
    EXPECT_FALSE(GetAchievementWorld().houseListed);
    EXPECT_FALSE(GetAchievementWorld().brandKey);
    Garage garage;
    // With no hook to ask, the garage cannot look the house up and refuses it, though the same key
    // is accepted with a database loaded.
    EXPECT_FALSE(garage.AssignHouse(ComputeNameKey("EPH_TEST_01")));
}
