// The avatar configurations the scenarios dress their characters in: a cleared configuration,
// and the lookup of a non-player character's configuration by name in the database, with the
// avatar service's default man wherever the name or its file is missing.
#include "database/database_fixture.h"
#include "database/gs_database.h"
#include "game/avatar/avatar_configuration.h"
#include "filesystem/file_settings.h"
#include "game/avatar/gs_avatar.h"
#include "support/avatar_writer.h"
#include "support/memory_avatar_bank_files.h"
#include "support/db_writer.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class AvatarCharacterTable : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
        const testsupport::MiniDatabase mini = testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, true);
        host.files["EURO/BNK/DataBase/DB.bnk"] = mini.tableBank;
        host.files["EURO/BNK/DataBase/DB_us.bnk"] = mini.stringBanks.at("us");
        db.SetHost(&host);
        ASSERT_TRUE(db.LoadDatabases("us", false));
        ASSERT_TRUE(db.RowsUsable(kDbPNJ));
    }
    void TearDown() override { unsetenv("RUVANE_DATA_BANK_KEY"); }

    FakeDatabaseHost host;
    GSDatabase db;
};

AvatarConfiguration StyledConfiguration(uint16_t style)
{
    AvatarConfiguration c;
    c.style = style;
    c.body = AvatarConfiguration::kBodyWoman;
    return c;
}

} // namespace

TEST(AvatarConfiguration, AClearedOneWearsNothing)
{
    AvatarConfiguration c;
    c.style = 4;
    c.clotheId[1][8] = 12;
    c.color[0][3] = 7;
    c.faceParam[30] = 15;
    c.motoClothes = 1;
    c.Clear();
    EXPECT_EQ(c.style + c.body + c.skin + c.eye, 0);
    for (const auto& set : c.clotheId)
        for (uint16_t id : set)
            EXPECT_EQ(id, AvatarConfiguration::kNoClothe);
    EXPECT_EQ(c.color[0][3] + c.faceParam[30] + c.motoClothes, 0);
    EXPECT_FALSE(c.IsFemale());
}

TEST_F(AvatarCharacterTable, ANameFindsItsRowsConfigurationElseTheDefaultMan)
{
    testsupport::MemoryAvatarBankFiles files;
    gpAvatarBankFiles = &files;
    files.memory.files[GetFileServiceSettings().ResourceRoot() + "Avatar/CONFIG/PNJ.bnk"] =
        testsupport::WriteAvatarBank({
            {"seller_bob.avt", 0, testsupport::WriteAvt({testsupport::AvtU16("_StyleID", 5)})},
            // not the row's file ("hostess_ann")
            {"ann.avt", 0, testsupport::WriteAvt({testsupport::AvtU16("_StyleID", 6)})},
        });
    GSAvatar service;
    service.LoadConfigurationBanks();
    gpAvatarBankFiles = nullptr;
    service.defaultConfiguration.style = 99;
    struct Case {
        const char* name;
        uint16_t style;
    } cases[] = {
        {"Seller_Bob", 5},   // the row's file is loaded
        {"seller_bob", 99},  // names compare case-sensitively
        {"Seller_Eve", 99},  // the row's file is not loaded
        {"Hostess_Ann", 99}, // the row's file ("hostess_ann") is not loaded
        {"Nobody", 99},
    };
    for (const Case& c : cases) {
        AvatarConfiguration out;
        LoadAvatarConfigurationByName(out, c.name);
        EXPECT_EQ(out.style, c.style) << c.name;
    }
    // The seller rule: the first row whose name starts with "Seller".
    const uint8_t* seller = FindAvatarRowByPrefix("Seller");
    ASSERT_NE(seller, nullptr);
    EXPECT_STREQ(AvatarRowName(seller), "Seller_Bob");
    EXPECT_STREQ(AvatarRowFileName(seller), "seller_bob");
    EXPECT_EQ(FindAvatarRowByPrefix("Cop"), nullptr);
}

TEST(AvatarConfiguration, WithoutTheServiceOrTheDatabaseANameGivesACleared)
{
    AvatarConfiguration out = StyledConfiguration(3);
    LoadAvatarConfigurationByName(out, "Seller_Bob");
    EXPECT_EQ(out.style, 0);
    EXPECT_FALSE(out.IsFemale());
    EXPECT_EQ(FindAvatarRowByPrefix("Seller"), nullptr);
}
