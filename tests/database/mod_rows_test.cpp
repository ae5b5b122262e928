// Rows and strings of mod packs in the database tables, from the packs' content descriptors.
#include "database/gs_database.h"

#include "database_fixture.h"
#include "filesystem/file_service_fixture.h"
#include "filesystem/log_lines.h"
#include "filesystem/mod_installer.h"
#include "filesystem/mod_manager.h"
#include "support/mod_pack_writer.h"
#include "support/temp_dir.h"

#include <cstring>
#include <filesystem>

using namespace testsupport;

namespace {

// Pack enumeration as the file service runs it, over a mods folder of the test.
class ModDatabaseHost : public FakeDatabaseHost {
public:
    // Not owned. It must be set before the first load, because EnumerateContext dereferences it.
    ModManager* manager = nullptr;
    void EnumerateContext() override
    {
        ++enumerations;
        // Running the pass on each call lets a reload notice packs switched on or off since the
        // last one. The services stay empty because these packs consist of a descriptor only, with
        // no archive to mount.
        RunModMountPass(*manager, GetXmlInstaller(), ModMountServices{});
    }
};

// Gives each test its own mods folder, mod manager and in-memory database files. The XML installer
// is shared by the whole process, so it is reset before and after each test to keep one test's
// actions out of the next.
class ModRowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The hex form of the key the mini database is built with; it has to be in the environment
        // before a load.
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
        // The folder name is the pack's name in mods.ini and in the log.
        WriteTextFile(root / ("ruvane_data/mods/" + name + "/contentdesc.xml"), "<CONTENTDESC>" + actions + "</CONTENTDESC>");
    }

    // Members are destroyed in reverse order, so the database goes before the host and manager it
    // uses, and the folder goes last.
    TempDir root;
    ModManager manager;
    ModDatabaseHost host;
    GSDatabase db;
};

const uint64_t kMenusHelloHash = 1002; // a string of the retail Menus list

// The whole way of a pack's files: the file service's mount pass, its map lookups and reads.
class PackBankDatabaseTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        setenv("RUVANE_DATA_BANK_KEY", kTestDataBankKeyHex, 1);
        // This fixture uses the process-wide mod manager, so packs left by another test must be
        // cleared first.
        GetModManager().Packs().clear();
        GetXmlInstaller().Reset();
        host.SetLanguageCode("us");
        db.SetHost(&host);
    }
    void TearDown() override
    {
        GetXmlInstaller().Reset();
        GetModManager().Packs().clear();
        unsetenv("RUVANE_DATA_BANK_KEY");
        // The base class is torn down last, in the reverse order of SetUp.
        FileServiceTest::TearDown();
    }

    // The plain host, not the fake one, so that reads go through the file service and can reach
    // pack archives.
    DatabaseHost host;
    GSDatabase db;
};

} // namespace

TEST_F(ModRowsTest, PackRowsAndStringsComeAndGoWithThePack)
{
    // The row refers to its texts by hashcode: 9777 is the name and 9778 the title. A text without
    // language tags serves every language, while 9778 has one for each.
    WriteDescriptorPack("Zulu", "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">105;9777;9778;-1;0;0;1;</ACTION>"
                                "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9777\">Zulu</ACTION>"
                                "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9778\">"
                                "<us>Zulu Motors</us><fr>Zulu Moteurs</fr></ACTION>");
    // Hashcode 1002 already belongs to the base game's Menus, so this pack must be turned away and
    // the original text kept.
    WriteDescriptorPack("Thief", "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"1002\">Stolen</ACTION>");
    // The same shape as Zulu's row, but no descriptor here supplies the string 4242.
    WriteDescriptorPack("Broken", "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">106;4242;4242;-1;0;0;1;</ACTION>");
    WriteTextFile(root / "ruvane_data/mods/mods.ini", "[Zulu]\nEnabled=1\n[Thief]\nEnabled=1\n[Broken]\nEnabled=1\n");
    {
        LogLines log;
        ASSERT_TRUE(db.LoadDatabases("us", false));
        EXPECT_EQ(log.Count("  -'Zulu' added 1 row(s) and 2 string(s) to KRV_Brands"), 1) << log.Text();
        EXPECT_EQ(log.Count("  -Rejected 'Thief' from KRV_Menus: it redefines a string hashcode already owned by the "
                            "base game"),
                  1);
        EXPECT_EQ(log.Count("  -Rejected 'Broken' from KRV_Brands: its rows do not parse"), 1);
    }
    // Five base brands plus Zulu's; the rejected Broken adds none.
    EXPECT_EQ(db.rowCount[kDbBrands], 6u);
    EXPECT_STREQ(db.GetString(kDbBrands, 9777), "Zulu");
    EXPECT_STREQ(db.GetString(kDbBrands, 9778), "Zulu Motors");
    EXPECT_STRNE(db.GetString(kDbMenus, kMenusHelloHash), "Stolen");
    // Pack rows are appended after the base rows, so Zulu's is at index 5. By now the hashcode at
    // byte 8 has become a pointer to the text.
    const uint8_t* row = db.Row(kDbBrands, 5);
    const char* name = nullptr;
    std::memcpy(&name, row + 8, sizeof(name));
    EXPECT_STREQ(name, "Zulu");

    // The French string file is UTF-16: the pack's French text is converted into it.
    db.DropStringLists(true);
    host.language = "fr";
    ASSERT_TRUE(db.LoadDatabases("fr", true));
    EXPECT_STREQ(db.GetString(kDbBrands, 9778), "Zulu Moteurs");

    // Disabling the pack and loading again must remove both its row and its strings.
    manager.SetEnabled("Zulu", false);
    ASSERT_TRUE(manager.SaveState());
    db.DropStringLists(true);
    ASSERT_TRUE(db.LoadDatabases("fr", true));
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    EXPECT_EQ(db.GetString(kDbBrands, 9777), nullptr);
}

TEST_F(PackBankDatabaseTest, CompressedStringBankOfAPackIsReadWithThePackRows)
{
    const MiniDatabase mini = BuildMiniDatabase(kTestDataBankKey);
    // The base files go to disk here, since this fixture's host does not serve them from memory.
    ASSERT_TRUE(WriteMiniDatabase((dir.Path() / "EURO/BNK").string(), kTestDataBankKey));
    // The pack's English bank holds the French strings, so they show which bank was read.
    const std::vector<uint8_t>& bank = mini.stringBanks.at("fr");
    ModPackSpec spec;
    spec.files = {{"DataBase/DB_us.bnk.zc", bank, 1}};
    spec.descriptor = "<CONTENTDESC><ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">105;9777;9778;-1;0;0;1;</ACTION>"
                      "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9777\">Zeta</ACTION>"
                      "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"9778\">Zeta Motors</ACTION>"
                      "</CONTENTDESC>";
    WriteModPack("ruvane_data/mods/Zeta", spec);
    Write("ruvane_data/mods/mods.ini", "[Zeta]\nEnabled=1\n");
    // The bank inflates to more than the whole archive holds.
    ASSERT_GT(bank.size(), std::filesystem::file_size(dir.Path() / "ruvane_data/mods/Zeta/CarPack.big"));

    LogLines log;
    ASSERT_TRUE(db.LoadDatabases("us", false));
    EXPECT_EQ(log.Count("  -Mounted 'Zeta' on map 2: 1 entries"), 1);
    // The inflated size must not be measured against the archive's size, or this entry would be
    // refused as too long.
    EXPECT_EQ(log.Count("reaches past the end"), 0);
    EXPECT_EQ(log.Count("  -'Zeta' added 1 row(s) and 2 string(s) to KRV_Brands"), 1);
    // French text in an English load proves that the pack's bank replaced the base one. The
    // descriptor's strings are then added on top of it.
    EXPECT_STREQ(db.GetString(kDbMenus, kMenusHelloHash), "Bonjour");
    EXPECT_EQ(db.rowCount[kDbBrands], 6u);
    EXPECT_STREQ(db.GetString(kDbBrands, 9777), "Zeta");
    EXPECT_STREQ(db.GetString(kDbBrands, 9778), "Zeta Motors");
    const uint8_t* row = db.Row(kDbBrands, 5);
    ASSERT_NE(row, nullptr);
    const char* name = nullptr;
    std::memcpy(&name, row + 8, sizeof(name));
    EXPECT_STREQ(name, "Zeta");
}
