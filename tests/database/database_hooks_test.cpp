#include "database/database_hooks.h"
#include "database/gs_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every table empty before and after each case.
class DatabaseHostHooksTest : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        gDatabaseConfigHooks = DatabaseConfigHooks{};
        gDatabasePlayerHooks = DatabasePlayerHooks{};
        gDatabaseDebugHooks = DatabaseDebugHooks{};
    }
    DatabaseHost host;
};

} // namespace

TEST_F(DatabaseHostHooksTest, WithoutAnswersTheHostFallsBackToItsOwnDefaults)
{
    EXPECT_EQ(host.ResourceRoot(), "EURO/BNK/");
    EXPECT_TRUE(host.GarageCarIds().empty());
    EXPECT_FALSE(host.DebugHudSwitch());
    host.SetLanguageCode("it"); // nobody to store it with: kept by the host
    EXPECT_EQ(host.LanguageCode(), "it");
}

TEST_F(DatabaseHostHooksTest, TheAnsweringServicesDecide)
{
    std::string stored;
    gDatabaseConfigHooks.resourceRoot = [] { return std::string("DATA/"); };
    gDatabaseConfigHooks.language = [] { return std::string("gb"); };
    gDatabasePlayerHooks.garageCarIds = [] { return std::vector<uint32_t>{7, 9}; };
    gDatabasePlayerHooks.setLanguage = [&stored](const char* code) { stored = code; };
    gDatabaseDebugHooks.debugSwitch = [] { return true; };
    EXPECT_EQ(host.ResourceRoot(), "DATA/");
    EXPECT_EQ(host.GarageCarIds(), (std::vector<uint32_t>{7, 9}));
    EXPECT_TRUE(host.DebugHudSwitch());
    // The configuration's "gb" reads as "us" while the player names no language.
    EXPECT_EQ(host.LanguageCode(), "us");
    host.SetLanguageCode("sp");
    EXPECT_EQ(stored, "sp");

    // The player's language comes first, "gb" again read as "us"; an empty one gives way.
    const struct {
        const char* player;
        const char* expected;
    } kCases[] = {{"ge", "ge"}, {"gb", "us"}, {"", "sp"}};
    for (const auto& c : kCases) {
        const std::string player = c.player;
        gDatabasePlayerHooks.languageCode = [player] { return player; };
        EXPECT_EQ(host.LanguageCode(), c.expected) << c.player;
    }
}
