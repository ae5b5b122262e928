/*
 * Loads a complete sample game folder from disk and checks row counts, a vehicle lookup and a
 * French text. The key comes from a file in that folder and must be in the environment before
 * LoadDatabases runs.
 */
#include "database/gs_database.h"

#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class SampleHost : public DatabaseHost {
public:
    std::string root;
    std::string ResourceRoot() override { return root + "/EURO/BNK/"; }
    // No packs are enumerated, so the counts below come from the base tables alone.
    void EnumerateContext() override {}
};

} // namespace

TEST(SampleGameDatabase, LoadsWithTheKeyOfTheFolder)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    std::string key = dir.ReadFile(testsupport::kSampleKeyFile);
    // Strips trailing newlines. For an empty file npos + 1 is 0, so the erase is still valid.
    key.erase(key.find_last_not_of("\n") + 1);
    ASSERT_EQ(key.size(), 32u);
    setenv("RUVANE_DATA_BANK_KEY", key.c_str(), 1);
    SampleHost host;
    host.root = dir.Path().string();
    host.SetLanguageCode("fr");
    GSDatabase db;
    db.SetHost(&host);
    EXPECT_TRUE(db.LoadDatabases("fr", false));
    unsetenv("RUVANE_DATA_BANK_KEY");
    // With the two traffic cars, the police car and the free-ride car.
    EXPECT_EQ(db.rowCount[kDbCarPhysicsData], 9u);
    EXPECT_EQ(db.FindVehicleByNames("NOBRAND", "SUV", "1"), 1006);
    EXPECT_EQ(db.rowCount[kDbCarShops], 5u); // three car dealers, a car rental and a clothes shop
    EXPECT_EQ(db.rowCount[kDbBots], 3u);
    EXPECT_EQ(db.clotheRows.size(), 5u);
    EXPECT_STREQ(db.GetString(kDbMenus, 1002), "Bonjour");
}
