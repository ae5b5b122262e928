// Rows and strings of mod packs in the database tables, from the packs' content descriptors.
#include "database/gs_database.h"

#include "database_fixture.h"
#include "filesystem/log_lines.h"
#include "filesystem/mod_manager.h"
#include "support/mod_pack_writer.h"
#include "support/temp_dir.h"

#include <cstring>

using namespace testsupport;

namespace {

// Pack enumeration as the file service runs it, over a mods folder of the test.
class ModDatabaseHost : public FakeDatabaseHost {
public:
    ModManager* manager = nullptr;
    void EnumerateContext() override
    {
        ++enumerations;
        RunModMountPass(*manager, GetXmlInstaller(), ModMountServices{});
    }
};

class ModRowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("RUVANE_DATA_BANK_KEY", kTestDataBankKeyHex, 1);
        manager.SetDataRoot(root.Path().string());
        host.manager = &manager;
        host.PutMini(BuildMiniDatabase(kTestDataBankKey));
        db.SetHost(&host);
        GetXmlInstaller().Reset();
    }
    void TearDown() override
    {
        GetXmlInstaller().Reset();
        unsetenv("RUVANE_DATA_BANK_KEY");
    }

    void WriteDescriptorPack(const std::string& name, const std::string& actions)
    {
        WriteTextFile(root / ("ruvane_data/mods/" + name + "/contentdesc.xml"), "<CONTENTDESC>" + actions + "</CONTENTDESC>");
    }

    TempDir root;
    ModManager manager;
    ModDatabaseHost host;
    GSDatabase db;
};

const uint64_t kMenusHelloHash = 1002; // a string of the retail Menus list

} // namespace

TEST_F(ModRowsTest, PackRowsAndStringsComeAndGoWithThePack)
{
    WriteDescriptorPack("Zulu", "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">105;9777;9778;0;0;1;</ACTION>"
                                "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9777\">Zulu</ACTION>"
                                "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9778\">"
                                "<us>Zulu Motors</us><fr>Zulu Moteurs</fr></ACTION>");
    WriteDescriptorPack("Thief", "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"1002\">Stolen</ACTION>");
    WriteDescriptorPack("Broken", "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">106;4242;4242;0;0;1;</ACTION>");
    WriteTextFile(root / "ruvane_data/mods/mods.ini", "[Zulu]\nEnabled=1\n[Thief]\nEnabled=1\n[Broken]\nEnabled=1\n");
    {
        LogLines log;
        ASSERT_TRUE(db.LoadDatabases("us", false));
        EXPECT_EQ(log.Count("  -'Zulu' added 1 row(s) and 2 string(s) to KRV_Brands"), 1);
        EXPECT_EQ(log.Count("  -Rejected 'Thief' from KRV_Menus: it redefines a string hashcode already owned by the "
                            "base game"),
                  1);
        EXPECT_EQ(log.Count("  -Rejected 'Broken' from KRV_Brands: its rows do not parse"), 1);
    }
    EXPECT_EQ(db.rowCount[kDbBrands], 6u);
    EXPECT_STREQ(db.GetString(kDbBrands, 9777), "Zulu");
    EXPECT_STREQ(db.GetString(kDbBrands, 9778), "Zulu Motors");
    EXPECT_STRNE(db.GetString(kDbMenus, kMenusHelloHash), "Stolen");
    const uint8_t* row = db.Row(kDbBrands, 5);
    const char* name = nullptr;
    std::memcpy(&name, row + 8, sizeof(name));
    EXPECT_STREQ(name, "Zulu");

    // The French string file is UTF-16: the pack's French text is converted into it.
    db.DropStringLists(true);
    host.language = "fr";
    ASSERT_TRUE(db.LoadDatabases("fr", true));
    EXPECT_STREQ(db.GetString(kDbBrands, 9778), "Zulu Moteurs");

    manager.SetEnabled("Zulu", false);
    ASSERT_TRUE(manager.SaveState());
    db.DropStringLists(true);
    ASSERT_TRUE(db.LoadDatabases("fr", true));
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    EXPECT_EQ(db.GetString(kDbBrands, 9777), nullptr);
}
