/*
 * Runs the database service against a fake host whose files are banks held in memory. A test puts
 * the mini database, or banks it writes or alters itself, into the host, and loads them through
 * Init, LoadDatabases or LoadBanks; the last reads tables without resolving references, which
 * ResolveReferences does afterwards. The checks follow raw byte offsets in the rows to strings and
 * other rows, and read the log and the host's counters to see what was loaded. Files and language
 * have to be in place before the load call.
 */
#include "database/gs_database.h"

#include "database_fixture.h"
#include "filesystem/log_lines.h"
#include "support/bnk_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using testsupport::BuildMiniDatabase;
using testsupport::DbTableSpec;
using testsupport::kTestDataBankKey;
using testsupport::WriteDbStringBank;
using testsupport::WriteDbStrings;
using testsupport::WriteDbTable;
using testsupport::WriteDbTableBank;

namespace {

const uint64_t kHelloHash = 1000 + 1 + 1; // second string of the Menus list ("Hello")

} // namespace

TEST_F(DatabaseTest, LoadsTablesAndStringsOfTheLanguage)
{
    LogLines log(true);
    host.PutMini(BuildMiniDatabase(kTestDataBankKey));
    // Init takes the language from the host, so it has to be set first; fr selects index 1 and
    // DB_fr.bnk.
    host.language = "fr";
    ASSERT_TRUE(db.Init(nullptr));
    EXPECT_TRUE(db.IsInstalled());
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.languageIndex, 1);
    EXPECT_STREQ(db.languageCode, "fr");
    EXPECT_EQ(db.databasePath, "EURO/BNK/DataBase");
    EXPECT_EQ(host.enumerations, 1);
    EXPECT_EQ(db.rowCount[kDbCarPhysicsData], 5u);
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    EXPECT_EQ(db.rowCount[kDbMenus], 4u);
    // Strings of the UTF-16 French file, found by their 64-bit hashcodes.
    EXPECT_STREQ(db.GetString(kDbMenus, kHelloHash), "Bonjour");
    EXPECT_STREQ(db.GetString(kDbMenus, 57615810), "Français");
    EXPECT_EQ(db.GetString(kDbMenus, 424242), nullptr);
    // Rows point to their strings and to the rows they reference.
    const uint8_t* car = db.FindCar(1001);
    ASSERT_NE(car, nullptr);
    // Offset 16 of a car row holds a string pointer and offset 8 a pointer to the brand row, whose
    // own offset 8 points to its name. The key in the reference cell has been replaced by an
    // address, so it can be compared with Row directly.
    EXPECT_STREQ(Field<const char*>(car, 16), "Roadster");
    const uint8_t* brand = Field<const uint8_t*>(car, 8);
    EXPECT_EQ(brand, db.Row(kDbBrands, 0));
    EXPECT_STREQ(Field<const char*>(brand, 8), "Alpha");
    EXPECT_STREQ(db.UnitTexts[0], "mph");
    EXPECT_STREQ(db.UnitTexts[1], "km/h");
    EXPECT_EQ(db.UnitTexts[2], nullptr);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("GServiceDatabase::Init ---- Init DataBase Manager:"), std::string::npos);
    EXPECT_NE(text.find("Active language : 'fr'"), std::string::npos);
    EXPECT_NE(text.find("Loading Databases."), std::string::npos);
    EXPECT_NE(text.find("Opening KRV_CarPhysicsData..."), std::string::npos);
    EXPECT_NE(text.find("Found 5 vehicles in DB"), std::string::npos);
    EXPECT_NE(text.find("CAR 1001 : 'Alpha Roadster GT'"), std::string::npos);
    // The string bank is read first, because hashcode cells in the tables can be turned into
    // pointers only once the strings are there.
    EXPECT_EQ(host.loads.front(), "EURO/BNK/DataBase/DB_fr.bnk");
}

TEST_F(DatabaseTest, LanguageCodes)
{
    // Codes without an entry of their own, such as nl, usa or the empty one, fall back to index 0,
    // which us and gb share. German is ge and Spanish sp here, so locale names have to be
    // translated first.
    const std::pair<const char*, int32_t> cases[] = {{"gb", 0}, {"us", 0}, {"fr", 1}, {"it", 2}, {"ge", 3}, {"sp", 4},
                                                     {"ja", 5}, {"ko", 6}, {"ch", 7}, {"ru", 8}, {"po", 9}, {"nl", 0},
                                                     {"usa", 0}, {"", 0}};
    for (const auto& [code, index] : cases)
        EXPECT_EQ(GSDatabase::GetLanguageIndex(code), index) << code;
    EXPECT_STREQ(GSDatabase::GetLanguageCode(3), "ge");
    EXPECT_STREQ(GSDatabase::GetLanguageCode(12), "us");
    EXPECT_EQ(GameLanguageFromLocale("de_DE"), "ge");
    EXPECT_EQ(GameLanguageFromLocale("es_ES"), "sp");
    EXPECT_EQ(GameLanguageFromLocale("en_GB"), "gb");
    EXPECT_EQ(GameLanguageFromLocale("en_US"), "us");
    EXPECT_EQ(GameLanguageFromLocale("nl_NL"), "us");
}

TEST_F(DatabaseTest, GbLoadsTheUsStrings)
{
    host.PutMini(BuildMiniDatabase(kTestDataBankKey));
    host.language = "gb";
    ASSERT_TRUE(db.LoadDatabases("gb", false));
    // The database keeps the code it was asked for while the host is switched to us, whose bank
    // supplies the texts.
    EXPECT_STREQ(db.languageCode, "gb");
    EXPECT_EQ(db.languageIndex, 0);
    EXPECT_EQ(host.language, "us");
    EXPECT_EQ(host.loads.front(), "EURO/BNK/DataBase/DB_us.bnk");
    EXPECT_STREQ(db.GetString(kDbMenus, kHelloHash), "Hello");
}

TEST_F(DatabaseTest, LanguageSwitchReloadsAndKeepsOldTextsReadable)
{
    LoadMini("us");
    const char* oldHello = db.GetString(kDbMenus, kHelloHash);
    const uint8_t* oldCar = db.FindCar(1001);
    const VehicleEntry* oldEntry = db.FindVehicle(1001);
    ASSERT_NE(oldEntry, nullptr);
    EXPECT_TRUE(db.SetLanguage(0)); // the current one: nothing loads
    EXPECT_EQ(oldHello, db.GetString(kDbMenus, kHelloHash));

    LogLines log;
    ASSERT_TRUE(db.SetLanguage(1));
    EXPECT_NE(log.Text().find("Database buffers retired rather than freed ("), std::string::npos);
    EXPECT_GT(db.RetiredBlockCount(), 0u);
    EXPECT_STREQ(db.GetString(kDbMenus, kHelloHash), "Bonjour");
    EXPECT_EQ(db.languageIndex, 1);
    EXPECT_EQ(host.language, "fr");
    // What callers held before the switch is still readable (sanitizers check the reads).
    EXPECT_STREQ(oldHello, "Hello");
    EXPECT_EQ(Field<uint32_t>(oldCar, 496), 1001u);
    // This walks from the old car row to the old brand row and on to its name, so rows and strings
    // of the previous load must be kept together; freeing one of them would break the chain.
    EXPECT_STREQ(Field<const char*>(Field<const uint8_t*>(oldCar, 8), 8), "Alpha");
    EXPECT_EQ(oldEntry->displayName, "Alpha Roadster GT");
    // The new load has rows of its own, so a caller that wants current data must look the car up
    // again.
    EXPECT_NE(db.FindCar(1001), oldCar);

    // An index past the table loads "us".
    ASSERT_TRUE(db.SetLanguage(12));
    EXPECT_STREQ(db.languageCode, "us");
    EXPECT_STREQ(db.GetString(kDbMenus, kHelloHash), "Hello");
}

TEST_F(DatabaseTest, ModChangeReloadsTables)
{
    LoadMini("us");
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    // The mod change brings a new table text (as a remounted pack would).
    auto mini = BuildMiniDatabase(kTestDataBankKey);
    // Lowers the brand count from 5 to 4 but leaves the fifth line in the text, where it stays
    // unread. Both strings have 11 characters, so the rest does not move.
    for (auto& [subtype, text] : mini.tables)
        if (subtype == 7)
            text.replace(text.find("// items: 5"), 11, "// items: 4");
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank(mini.tables, kTestDataBankKey);
    // Without force nothing reloads.
    EXPECT_TRUE(db.LoadDatabases("us", false));
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    db.DropStringLists(true);
    ASSERT_TRUE(db.LoadDatabases("us", true));
    EXPECT_EQ(db.rowCount[kDbBrands], 4u);
    EXPECT_EQ(host.enumerations, 2);
    EXPECT_TRUE(db.IsLoaded());
}

TEST_F(DatabaseTest, StopFreesStringsAndStartLoadsAgain)
{
    LoadMini("us");
    // Stopping drops the strings and sets the language index to -1, but leaves the row counts.
    // GetString then finds nothing until OnStart loads the language again.
    db.OnStop();
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_EQ(db.languageIndex, -1);
    EXPECT_EQ(db.GetString(kDbMenus, kHelloHash), nullptr);
    EXPECT_EQ(db.rowCount[kDbCarPhysicsData], 5u); // rows stay
    db.OnStart();
    EXPECT_TRUE(db.IsLoaded());
    EXPECT_STREQ(db.GetString(kDbMenus, kHelloHash), "Hello");
    db.Release();
    EXPECT_FALSE(db.IsLoaded());
    EXPECT_TRUE(db.Vehicles().empty());
}

TEST_F(DatabaseTest, MissingStringBankLeavesTablesEmptyButInitSucceeds)
{
    host.PutMini(BuildMiniDatabase(kTestDataBankKey));
    host.files.erase("EURO/BNK/DataBase/DB_us.bnk");
    LogLines log;
    // Without the strings no table is loaded, so the counts stay 0. LoadBanks reports this as
    // false, yet Init returns true on the same files, so callers must expect null from lookups
    // such as FindCar.
    EXPECT_FALSE(db.LoadBanks("us"));
    EXPECT_NE(log.Text().find("bLoadResult"), std::string::npos);
    for (int32_t i = 0; i < kNumDatabases; ++i)
        EXPECT_EQ(db.rowCount[i], 0u);
    EXPECT_TRUE(db.Init(nullptr));
    EXPECT_EQ(db.FindCar(1001), nullptr);
}

TEST_F(DatabaseTest, FailedTableStopsTheLoadAndKeepsThePreviousOne)
{
    LoadMini("us");
    const uint8_t* oldBrand = db.Row(kDbBrands, 0);
    auto mini = BuildMiniDatabase(kTestDataBankKey);
    // Puts an extra cell after the key of the first brand, so the name cell now holds 9999999 and
    // the remaining cells move one place to the right.
    for (auto& [subtype, text] : mini.tables)
        if (subtype == 7) // brands: a row that names a missing string
            text.replace(text.find("// items: 5\r\n100;"), 17, "// items: 5\r\n100;9999999;");
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank(mini.tables, kTestDataBankKey);
    LogLines log;
    db.DropStringLists(true);
    EXPECT_FALSE(db.LoadBanks("us"));
    EXPECT_NE(log.Text().find("Failed to open and load database KRV_Brands!"), std::string::npos);
    // A table that fails to parse must not replace the one in use: address, count and strings are
    // those of the first load, even though DropStringLists was called before.
    EXPECT_EQ(db.Row(kDbBrands, 0), oldBrand);
    EXPECT_EQ(db.rowCount[kDbBrands], 5u);
    EXPECT_STREQ(Field<const char*>(oldBrand, 8), "Alpha");
    EXPECT_STREQ(db.GetString(kDbBrands, 55838337), "NOBRAND"); // its strings stay with it
}

TEST_F(DatabaseTest, EntryTypesAndSubtypesOutsideTheRangeAreIgnored)
{
    const std::string menus = WriteDbTable({"KRV_Menus", 1, 1, {{"Name", 'h'}, {"Text", 'h'}, {"Flags", 'i'}},
                                            {{{"Name", "1"}, {"Text", "2"}, {"Flags", "1"}}}});
    const std::string subtitles = WriteDbTable({"KRV_SubTitles", 18, 0, {{"A", 'i'}}, {{{"A", "1"}}}});
    // Subtype 0 belongs to no table, so its text is not parsed and cannot fail the load. Subtype
    // 18 is a known table, yet its one row is not loaded and the call still succeeds.
    host.files["EURO/BNK/DataBase/DB.bnk"] =
        WriteDbTableBank({{1, menus}, {18, subtitles}, {0, "garbage"}}, kTestDataBankKey);
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = WriteDbStringBank(
        {{1, WriteDbStrings("KRV_Menus", {{1, "name"}, {2, "text"}}, false)}, {18, WriteDbStrings("KRV_SubTitles", {}, false)}});
    ASSERT_TRUE(db.LoadBanks("us"));
    EXPECT_EQ(db.rowCount[kDbMenus], 1u);
    EXPECT_EQ(db.rowCount[kDbSubTitles], 0u);
}

TEST_F(DatabaseTest, BrokenReferenceDisablesModsAndRetriesOnce)
{
    auto mini = BuildMiniDatabase(kTestDataBankKey);
    for (auto& [subtype, text] : mini.tables)
        if (subtype == 3) // a car rim naming a car that does not exist
            text.replace(text.find("1003;201;"), 9, "7777;201;");
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank(mini.tables, kTestDataBankKey);
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = mini.stringBanks["us"];
    LogLines log;
    EXPECT_FALSE(db.LoadDatabases("us", false));
    // The missing key is reported twice, once per attempt, but the notice about mods comes once:
    // the first failure turns mods off and starts a single retry, and the second gives up.
    EXPECT_EQ(log.Count("Database xreferences failed to resolve; mods will be disabled"), 1);
    EXPECT_EQ(log.Count("-->Bdd error (7777 not found) ("), 2);
    EXPECT_TRUE(db.ModsDisabled());
    EXPECT_FALSE(db.IsLoaded());
    // The car rims hold raw keys: the lookups do not follow them.
    EXPECT_FALSE(db.RowsUsable(kDbCarRims));
    EXPECT_EQ(db.CountCarRims(1001), 0);
    // Tables resolved before the failure stay usable.
    EXPECT_NE(db.FindCar(1001), nullptr);
}

TEST_F(DatabaseTest, ReferenceToAnEmptyTableIsReported)
{
    const std::string brands = WriteDbTable({"KRV_Brands", 7, 0, {{"Id", 'x'}}, {}});
    const std::string rims = WriteDbTable({"KRV_CarRims", 3, 0, {{"Car", 'r', 7}, {"Rim", 'r', 7}}, {{{"Car", "1"}}}});
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank({{7, brands}, {3, rims}}, kTestDataBankKey);
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = WriteDbStringBank(
        {{7, WriteDbStrings("KRV_Brands", {}, false)}, {3, WriteDbStrings("KRV_CarRims", {}, false)}});
    // LoadBanks succeeds although the reference leads nowhere, since only ResolveReferences
    // follows it. The message counts rows from 1, so lig 1 is the single row.
    ASSERT_TRUE(db.LoadBanks("us"));
    LogLines log;
    EXPECT_FALSE(db.ResolveReferences(kDbCarRims, kNumDatabases));
    EXPECT_NE(log.Text().find("-->Bdd error on KRV_CarRims col 1 lig 1"), std::string::npos);
}

TEST_F(DatabaseTest, ExternalStringReferences)
{
    const std::string brands = WriteDbTable({"KRV_Brands", 7, 1, {{"Id", 'x'}, {"Name", 'h'}}, {{{"Id", "5"}, {"Name", "11"}}}});
    // An l field names a string in another table's list, here table 7, and an r field names a row
    // there by its key. Label 11 exists among the brand strings, 12 does not.
    const std::string rims = WriteDbTable({"KRV_CarRims", 3, 0, {{"Label", 'l', 7}, {"Brand", 'r', 7}},
                                           {{{"Label", "11"}, {"Brand", "5"}}, {{"Label", "12"}, {"Brand", "5"}}}});
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank({{7, brands}, {3, rims}}, kTestDataBankKey);
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = WriteDbStringBank(
        {{7, WriteDbStrings("KRV_Brands", {{11, "Eleven"}}, false)}, {3, WriteDbStrings("KRV_CarRims", {}, false)}});
    ASSERT_TRUE(db.LoadBanks("us"));
    LogLines log;
    EXPECT_FALSE(db.ResolveReferences(kDbCarRims, kNumDatabases));
    EXPECT_NE(log.Text().find("-->Error:Reference (12) to External List (#6) wasn't found !"), std::string::npos);
    // The failure in row 1 does not undo row 0: its label at offset 0 and its brand at offset 8
    // both hold pointers.
    EXPECT_STREQ(Field<const char*>(db.Row(kDbCarRims, 0), 0), "Eleven");
    EXPECT_EQ(Field<const uint8_t*>(db.Row(kDbCarRims, 0), 8), db.Row(kDbBrands, 0));
}

TEST_F(DatabaseTest, DecipherStaysInsideTheEntry)
{
    // An entry whose declared size runs past the image: only the bytes present are touched.
    auto mini = BuildMiniDatabase(kTestDataBankKey);
    std::vector<uint8_t> bank = mini.tableBank;
    testsupport::BnkLayout layout;
    bank = testsupport::WriteBnk({{"a.db", 6, 1, std::vector<uint8_t>(40, 0x41)}}, {}, &layout);
    // Declared size of entry 0 (second word of its record, after the 8-byte block head).
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(bank.data() + layout.entryTable + 8 + 4, &huge, 4);
    // The size was patched after the bank was written, so the bank is sealed again; one turned
    // down on opening would not reach the deciphering.
    testsupport::ResealBnk(bank);
    host.files["EURO/BNK/DataBase/DB.bnk"] = bank;
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = mini.stringBanks["us"];
    LogLines log;
    EXPECT_FALSE(db.LoadBanks("us")); // the garbage table fails; nothing is written past the image
}

TEST_F(DatabaseTest, ItemCountBeyondTheTextIsRefusedBeforeAllocating)
{
    std::string menus = WriteDbTable({"KRV_Menus", 1, 0, {{"Flags", 'i'}}, {{{"Flags", "1"}}}});
    // Two thousand million still fits a signed 32-bit count, so the number itself parses. It is
    // refused because the text is far too short to hold that many rows.
    menus.replace(menus.find("// items: 1"), 11, "// items: 2000000000");
    host.files["EURO/BNK/DataBase/DB.bnk"] = WriteDbTableBank({{1, menus}}, kTestDataBankKey);
    host.files["EURO/BNK/DataBase/DB_us.bnk"] = WriteDbStringBank({{1, WriteDbStrings("KRV_Menus", {}, false)}});
    LogLines log;
    EXPECT_FALSE(db.LoadBanks("us"));
    EXPECT_NE(log.Text().find("2000000000 items in"), std::string::npos);
    EXPECT_EQ(db.rowCount[kDbMenus], 0u);
}

TEST_F(DatabaseTest, StartLoadsOnlyWhenNeededAndBadIndexesFindNothing)
{
    host.PutMini(BuildMiniDatabase(kTestDataBankKey));
    host.language = "gb";
    ASSERT_TRUE(db.Init(nullptr));
    EXPECT_EQ(host.language, "us");
    const size_t loads = host.loads.size();
    db.OnStart(); // loaded already: nothing is read again
    EXPECT_EQ(host.loads.size(), loads);
    LogLines log;
    // kNumDatabases is one past the last index and -1 one before the first. Both give null and log
    // the failed condition instead of ending the program.
    EXPECT_EQ(db.GetString(kNumDatabases, kHelloHash), nullptr);
    EXPECT_EQ(db.GetString(-1, kHelloHash), nullptr);
    EXPECT_NE(log.Text().find("dbIndex < kNumDatabases"), std::string::npos);
    EXPECT_TRUE(db.StringList(40).Empty());
    EXPECT_EQ(db.Row(kDbMenus, 99), nullptr);
}

TEST_F(DatabaseTest, DamagedBanksAreReportedAndTheStartGoesOn)
{
    const std::string tablePath = "EURO/BNK/DataBase/DB.bnk";
    const std::string stringPath = "EURO/BNK/DataBase/DB_us.bnk";
    const auto mini = BuildMiniDatabase(kTestDataBankKey);
    const size_t tableSize = mini.tableBank.size();
    // cutTo and flipAt are read together: 0 in both empties the file, since a cutTo of 0 alone
    // means no cut.
    struct Case {
        const char* what;
        const std::string& path;
        size_t cutTo;     // 0: not cut
        size_t flipAt;    // SIZE_MAX: nothing flipped
        const char* told; // a text the log must hold
    };
    // The cut of a tenth would take a bank of 1000 bytes to 900. A flipped byte near the front
    // stops the bank from opening, while one 40 bytes before the end lets it open and spoils a
    // table.
    const Case cases[] = {
        {"DB.bnk cut to 100 bytes", tablePath, 100, SIZE_MAX, "Database bank 'EURO/BNK/DataBase/DB.bnk' cannot be read: "},
        {"DB.bnk cut to 8 bytes", tablePath, 8, SIZE_MAX, "DB.bnk' cannot be read: not a bank"},
        {"DB.bnk emptied", tablePath, 0, 0, "DB.bnk' cannot be read: not a bank"},
        {"DB.bnk header byte flipped", tablePath, 0, 20, "DB.bnk' cannot be read: "},
        {"DB.bnk last tenth cut", tablePath, tableSize - tableSize / 10, SIZE_MAX, "DB.bnk'"},
        {"DB.bnk table text flipped", tablePath, 0, tableSize - 40, "Failed to open and load database "},
        {"DB_us.bnk cut to 100 bytes", stringPath, 100, SIZE_MAX, "Database bank 'EURO/BNK/DataBase/DB_us.bnk' cannot be read: "},
        {"DB_us.bnk header byte flipped", stringPath, 0, 20, "DB_us.bnk' cannot be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host and database for each case keep damage from carrying over. The host is
        // declared first, so it outlives the database that was given its address.
        FakeDatabaseHost damaged;
        damaged.PutMini(mini);
        std::vector<uint8_t>& bytes = damaged.files[c.path];
        if (c.flipAt == 0 && c.cutTo == 0)
            bytes.clear();
        if (c.cutTo != 0)
            bytes.resize(c.cutTo);
        // XOR with a nonzero value is sure to change the byte. The size check also skips the
        // emptied file, where flipAt is 0.
        if (c.flipAt != SIZE_MAX && c.flipAt < bytes.size())
            bytes[c.flipAt] ^= 0x5a;
        GSDatabase database;
        database.SetHost(&damaged);
        LogLines log(true);
        EXPECT_TRUE(database.Init(nullptr)); // a broken database never stops the start
        const std::string& text = log.Text();
        EXPECT_NE(text.find(c.told), std::string::npos) << text;
        EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    }
}
