/*
 * Checks that database fields are found by their header names rather than at fixed bytes. The
 * first tests write one small table, parse it and resolve its DbLayout through Resolve. The later
 * ones go through LoadEdited, which builds the sample database, lets the test change the table
 * texts, writes the bank again and loads it into db. The results are then read as raw rows, typed
 * records and log lines. A second load replaces the earlier tables, so a test that compares two
 * loads must keep the first one's values as text.
 */
#include "database/db_fields.h"

#include "ai/ai_bot_manager.h"
#include "ai/ai_config.h"
#include "ai/gs_ai.h"
#include "core/name_hash.h"
#include "database/car_physics_row.h"
#include "database/db_bot_row.h"
#include "database_fixture.h"
#include "filesystem/log_lines.h"
#include "game/shop/shop_logic.h"
#include "game/vehicle/vehicle_resources.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/career_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

using testsupport::DbFieldSpec;
using testsupport::DbTableSpec;
using testsupport::WriteDbStrings;
using testsupport::WriteDbTable;

namespace {

// One table text parsed and its layout resolved, with the header ids of the tables given.
struct ResolvedTable {
    DbTextReader reader;
    // The string list in lists points at this member, so a ResolvedTable must stay where it is
    // after Resolve; a copy would still point into the first one.
    DbStringStore store;
    DbStringList lists[kNumDatabases];
    std::vector<uint8_t> rows;
    DbLayout layout;
    // Stays false when the header does not parse, so callers check it before they read a row.
    bool ok = false;
};

// Takes the table through the steps of a load: write the text, parse the header, build the string
// list, parse the rows, then resolve the layout. The order matters, as the later steps use what
// the earlier ones left in t.
void Resolve(ResolvedTable& t, int32_t dbIndex, const DbTableSpec& spec, int32_t recordSize,
             const std::vector<testsupport::DbStringSpec>& strings = {})
{
    const std::string text = WriteDbTable(spec);
    const std::vector<uint8_t> stringFile = WriteDbStrings(spec.name, strings, false);
    t.reader.name = spec.name;
    t.reader.text = text.data();
    t.reader.textSize = text.size();
    // The reader keeps bare pointers into text and stringFile, which are locals of this function;
    // they are set to null below before the locals go.
    t.reader.stringText = stringFile.data();
    t.reader.stringSize = stringFile.size();
    t.reader.recordSize = recordSize;
    if (!t.reader.ParseHeader())
        return;
    if (BuildDbStringList(t.reader, t.store)) {
        t.lists[dbIndex].name = spec.name;
        t.lists[dbIndex].store = &t.store;
    }
    // ParseRows writes into this buffer, so it must have its full size first: one row of a
    // 504-byte record gives 504 zero bytes.
    t.rows.assign(size_t(t.reader.items) * size_t(recordSize), 0);
    t.ok = t.reader.ParseRows(t.rows.data(), recordSize, t.lists[dbIndex]);
    t.reader.text = nullptr;
    t.reader.stringText = nullptr;
    // Header ids by database index: the rims are table 2, the brands table 7.
    int64_t ids[kNumDatabases];
    // -1 marks a table with no header id here, so a reference field can match just the rims, the
    // brands or the table itself.
    for (int64_t& id : ids)
        id = -1;
    ids[kDbRims] = 2;
    ids[kDbBrands] = 7;
    // Set last, so the table under test keeps its own id whatever the two lines above gave.
    ids[dbIndex] = spec.tableId;
    t.layout.Resolve(dbIndex, t.reader, ids, t.lists);
}

} // namespace

// A field is found by its name without case, '_' and blanks, at the byte its header places it,
// and only with a letter it accepts and a reference to the table it expects.
TEST(DbFields, HeaderCasesPlaceOrRefuseTheField)
{
    // One header per case, with the cell text given to its fields. Offsets follow from the fields
    // in front: after an 'x' field topSpeed starts at byte 8, and after an 's' row text at byte
    // 24.
    struct Case {
        const char* label;
        std::vector<DbFieldSpec> fields;
        const char* cell;
        int32_t offset;
        int32_t topSpeed;
        const char* missing; // the start of the missing list
    } cases[] = {
        {"an integer", {{"Id", 'x'}, {"TopSpeed", 'i'}}, "198", 8, 198, "weight"},
        {"a float under another spelling", {{"Id", 'x'}, {"top_speed", 'f'}}, "248.6", 8, 248, "weight"},
        {"a blank in the name", {{"Top Speed", 'd'}}, "201", 0, 201, "weight"},
        {"a longer name is another field", {{"TopSpeeds", 'i'}}, "300", -1, 0, "weight"},
        {"a row text before it", {{"Label", 's'}, {"topSpeed", 'i'}}, "150", 24, 150, "weight"},
        {"the first field of the name wins", {{"topSpeed", 'i'}, {"TOP_SPEED", 'i'}}, "90", 0, 90, "weight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DbTableSpec spec{"KRV_CarPhysicsData", 4, 1, c.fields, {{}}};
        // In the last case both spellings get the same cell, 90, so it is the offset 0 that shows
        // the first field was taken.
        for (const DbFieldSpec& f : c.fields)
            spec.rows.back()[f.name] = f.type == 's' ? "label" : c.cell;
        ResolvedTable t;
        Resolve(t, kDbCarPhysicsData, spec, 504);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.layout.Offset(uint32_t(CarField::topSpeed)), c.offset);
        // Int drops the fraction of a float cell: 248.6 reads as 248.
        EXPECT_EQ(t.layout.Int(t.rows.data(), CarField::topSpeed), c.topSpeed);
        // rfind with position 0 is a starts-with test. The list begins with weight because no
        // case's header has that field and the car table lists it first.
        EXPECT_EQ(t.layout.Missing().rfind(c.missing, 0), 0u) << t.layout.Missing();
        // topSpeed must be named as missing exactly when its offset is negative, so the two
        // answers cannot drift apart.
        EXPECT_EQ(t.layout.Missing().find("topSpeed") == std::string::npos, c.offset >= 0) << t.layout.Missing();
    }
}

TEST(DbFields, AWrongLetterOrReferenceIsMissing)
{
    // Three of the four fields are present but unusable: topSpeed is a row text, defaultRim refers
    // to table 7 where Resolve gives the rims id 2, and rarity is a raw hashcode. Only cameraGroup
    // fits.
    DbTableSpec spec{"KRV_CarPhysicsData", 4, 1,
                     {{"topSpeed", 's'}, {"defaultRim", 'r', 7}, {"rarity", 'x'}, {"cameraGroup", 'i'}},
                     {{{"topSpeed", "fast"}, {"defaultRim", "1"}, {"rarity", "3"}, {"cameraGroup", "501"}}}};
    ResolvedTable t;
    Resolve(t, kDbCarPhysicsData, spec, 504);
    ASSERT_TRUE(t.ok);
    const std::string& missing = t.layout.Missing();
    // A field refused for its letter is listed with that letter in brackets.
    EXPECT_NE(missing.find("topSpeed (s)"), std::string::npos) << missing;
    EXPECT_NE(missing.find("defaultRim"), std::string::npos) << missing; // the brands' id, not the rims'
    EXPECT_NE(missing.find("rarity (x)"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("cameraGroup"), std::string::npos) << missing;
    // The missing fields answer their defaults; a float field reads an integer cell.
    const uint8_t* row = t.rows.data();
    EXPECT_EQ(t.layout.Int(row, CarField::topSpeed), 0);
    // The default 1 and not the cell's 3, since the 'x' letter was refused.
    EXPECT_FLOAT_EQ(t.layout.Float(row, CarField::rarity), 1.0f);
    EXPECT_EQ(t.layout.RowRef(row, CarField::defaultRim), nullptr);
    EXPECT_EQ(t.layout.Int(row, CarField::cameraGroup), 501);
    EXPECT_FLOAT_EQ(t.layout.Float(row, CarField::cameraGroup), 501.0f);
    // doors is not in the header at all, and its default is 1.
    EXPECT_EQ(t.layout.Int(row, CarField::doors), 1);
    EXPECT_FLOAT_EQ(t.layout.Float(row, CarField::speedometerKnee), -1.0f);
    // A null row gives the field's default, -1, even though the header has the field.
    EXPECT_EQ(t.layout.Int(nullptr, CarField::cameraGroup), -1);
}

// Texts and hashcodes come from the table's list, row texts from the row.
TEST(DbFields, TextsHashcodesAndTheRowEnd)
{
    // flags comes after the row text, so reading it as 1 further down shows that the text takes
    // its full width in the row.
    DbTableSpec spec{"KRV_Clothes", 10, 1,
                     {{"name", 'h'}, {"Colour_Count", 'i'}, {"slot", 's'}, {"flags", 'i'}},
                     {{{"name", "7001"}, {"Colour_Count", "3"}, {"slot", "PART_TOP"}, {"flags", "1"}}}};
    ResolvedTable t;
    Resolve(t, kDbClothes, spec, 40, {{7001, "TOP_M"}});
    ASSERT_TRUE(t.ok);
    const uint8_t* row = t.rows.data();
    // Cell 7001 is looked up in the string list, which maps it to TOP_M.
    EXPECT_STREQ(t.layout.Text(row, ClotheField::name), "TOP_M");
    EXPECT_EQ(t.layout.Int(row, ClotheField::colourCount), 3);
    EXPECT_STREQ(t.layout.Text(row, ClotheField::slot), "PART_TOP");
    EXPECT_EQ(t.layout.Int(row, ClotheField::flags), 1);
    EXPECT_EQ(t.layout.Missing().find("colourCount"), std::string::npos);

    DbTableSpec car{"KRV_CarPhysicsData", 4, 1, {{"group", 'h'}, {"windowType", 'x'}},
                    {{{"group", "75900264"}, {"windowType", "77678427"}}}};
    ResolvedTable c;
    Resolve(c, kDbCarPhysicsData, car, 504, {{75900264, "groupC"}});
    ASSERT_TRUE(c.ok);
    // An 'h' field answers both ways: Hash gives the number in the cell and Text the string stored
    // under it.
    EXPECT_EQ(c.layout.Hash(c.rows.data(), CarField::group), 75900264u);
    EXPECT_STREQ(c.layout.Text(c.rows.data(), CarField::group), "groupC");
    EXPECT_EQ(c.layout.Hash(c.rows.data(), CarField::windowType), 77678427u);
}

TEST(DbFields, NamesAreMatchedWithoutCaseUnderscoresAndBlanks)
{
    EXPECT_EQ(NormaliseDbFieldName("Top Speed"), "topspeed");
    EXPECT_EQ(NormaliseDbFieldName("TOP_SPEED"), "topspeed");
    EXPECT_EQ(NormaliseDbFieldName("\ttop_Speed "), "topspeed");
    EXPECT_EQ(NormaliseDbFieldName("home_district"), "homedistrict");
}

// ---- the service --------------------------------------------------------------------------

namespace {

// Loads the sample database with changed table texts. A test may call LoadEdited more than once;
// db then holds the tables of the last call, while what has already been warned about is
// remembered.
class DbFieldsLoad : public DatabaseTest {
protected:
    // The sample database with the edits to its headers, and each table text passed
    // through edit.
    void LoadEdited(const std::function<void(int16_t subtype, std::string& text)>& edit,
                    const testsupport::MiniDatabaseEdits& edits = {})
    {
        testsupport::MiniDatabase mini =
            testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, true, true, true, true, edits);
        // edit sees the table texts by subtype and changes them in place; in these tests 4 is the
        // cars, 10 the clothes and 15 the bots.
        for (auto& [subtype, text] : mini.tables)
            edit(subtype, text);
        // BuildMiniDatabase made its bank before the edits, so it is written again from the
        // changed texts; without this the load would read the old tables.
        mini.tableBank = testsupport::WriteDbTableBank(mini.tables, testsupport::kTestDataBankKey);
        host.PutMini(mini);
        // A failed ASSERT returns from this helper only; the test body goes on.
        ASSERT_TRUE(db.LoadDatabases("us", true));
    }
};

// Changes the first match and fails the test when there is none, so an edit that no longer fits
// the sample cannot pass by changing nothing. Callers give names with their braces to match a
// whole name.
void Rename(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

} // namespace

TEST_F(DbFieldsLoad, TheSampleTablesCarryEveryName)
{
    LogLines log;
    LoadEdited([](int16_t, std::string&) {});
    EXPECT_EQ(log.Text().find("lacks the field"), std::string::npos) << log.Text();
    const CarPhysicsRow car = ReadCarPhysicsRow(db.FindCar(testsupport::kSampleFreeRideCar));
    EXPECT_EQ(car.enginePower, testsupport::kSampleFreeRidePower);
    EXPECT_EQ(car.mass, 1450);
    EXPECT_STREQ(car.category, "C");
    EXPECT_EQ(car.groupHash, testsupport::kSampleFreeRideGroup);
    EXPECT_EQ(car.cameraGroup, testsupport::kSampleFreeRideCameraGroup);
    EXPECT_TRUE(car.hasRim);
    EXPECT_EQ(car.tyreWidth, 225);
    EXPECT_FLOAT_EQ(car.rimInches, 18.0f);
    EXPECT_FLOAT_EQ(car.kneeSlope, 1.0f);
    EXPECT_EQ(car.gearCount, testsupport::kSampleFreeRideGearCount);
    for (int32_t g = 0; g < testsupport::kSampleFreeRideGearCount; ++g)
        EXPECT_FLOAT_EQ(car.gearRatios[g], testsupport::kSampleFreeRideGearRatios[g]) << g;
    // The rim is reached through the car's own reference, so this also checks that defaultRim
    // leads to the right row.
    const CarRimRow rim = ReadCarRimRow(car.defaultRimRow);
    EXPECT_STREQ(rim.folder, "Mv-Agusta");
    EXPECT_STREQ(rim.frontName, "Brutal_F_01");
    EXPECT_STREQ(rim.rearName, "Brutal_R_01");
    EXPECT_EQ(rim.spokeCount, 7);
    // 0.5 differs from the field's default of 1, so it must come from the cell.
    EXPECT_FLOAT_EQ(ReadCarPhysicsRow(db.FindCar(1002)).rarity, 0.5f);
    // The roadster's row carries what makes it pull: weight, torque, gears, and the length and
    // wheelbase that the axles stand by.
    const CarPhysicsRow roadster = ReadCarPhysicsRow(db.FindCar(testsupport::kSampleRoadsterCar));
    EXPECT_EQ(roadster.mass, testsupport::kSampleRoadsterWeight);
    EXPECT_EQ(roadster.torque, testsupport::kSampleRoadsterTorque);
    EXPECT_EQ(roadster.length, testsupport::kSampleRoadsterLength);
    EXPECT_EQ(roadster.wheelbase, testsupport::kSampleRoadsterWheelbase);
    EXPECT_EQ(roadster.gearCount, testsupport::kSampleRoadsterGearCount);
    for (int32_t g = 0; g < testsupport::kSampleRoadsterGearCount; ++g)
        EXPECT_FLOAT_EQ(roadster.gearRatios[g], testsupport::kSampleRoadsterGearRatios[g]) << g;
}

// A header that lacks fields warns once for the table, naming them all; the same header
// loaded again says nothing, and the fields read their defaults.
TEST_F(DbFieldsLoad, AMissingFieldWarnsOncePerHeader)
{
    // With the two renames below, four fields in three tables go missing: the bots' spawnWeight,
    // the cars' topSpeed and rarity and the clothes' colour count.
    testsupport::MiniDatabaseEdits edits;
    edits.botsWithoutSpawnWeight = true;
    // The name stays but the letter turns to 'x', which is why the log shows topSpeed with a
    // letter and rarity without.
    edits.topSpeedAsHashcode = true;
    auto edit = [](int16_t subtype, std::string& text) {
        if (subtype == 4)
            Rename(text, "{rarity} f", "{rareness} f");
        if (subtype == 10)
            Rename(text, "{colour_count} i", "{colours} i");
    };
    {
        // Each LogLines lives in its own block, so the count for the second load starts from
        // nothing.
        LogLines log;
        LoadEdited(edit, edits);
        const std::string& text = log.Text();
        // One line a table and not one a field: four fields, three lines.
        EXPECT_EQ(log.Count("lacks the field"), 3) << text;
        EXPECT_NE(text.find("Database KRV_Bots lacks the field(s) spawnWeight; they keep their defaults"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Database KRV_CarPhysicsData lacks the field(s) topSpeed (x), rarity; they keep their "
                            "defaults"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Database KRV_Clothes lacks the field(s) colourCount; they keep their defaults"),
                  std::string::npos)
            << text;
    }
    for (uint32_t r = 0; r < db.rowCount[kDbCarPhysicsData]; ++r)
        EXPECT_FLOAT_EQ(db.Layout(kDbCarPhysicsData).Float(db.Row(kDbCarPhysicsData, r), CarField::rarity), 1.0f);
    for (uint32_t r = 0; r < db.rowCount[kDbClothes]; ++r)
        EXPECT_EQ(db.Layout(kDbClothes).Int(db.Row(kDbClothes, r), ClotheField::colourCount), 0);
    {
        LogLines log;
        LoadEdited(edit, edits);
        EXPECT_EQ(log.Count("lacks the field"), 0) << log.Text();
    }
    // A changed set is reported anew.
    LogLines log;
    // The edits are left out now, so spawnWeight is back and colour is the one missing field. The
    // cars and clothes are whole again, and a table with nothing missing adds no line.
    LoadEdited([](int16_t subtype, std::string& text) {
        if (subtype == 15)
            Rename(text, "{colour} i", "{paint} i");
    });
    EXPECT_EQ(log.Count("lacks the field"), 1) << log.Text();
    EXPECT_NE(log.Text().find("Database KRV_Bots lacks the field(s) colour; they keep"), std::string::npos);
}

// A car table without a single physics name sets every car up from the readers' defaults.
TEST_F(DbFieldsLoad, ACarHeaderWithoutNamesGivesTheDefaults)
{
    LogLines log;
    LoadEdited([](int16_t subtype, std::string& text) {
        if (subtype != 4)
            return;
        // The prefix survives normalising, {x_weight} becoming xweight, so none of the nine names
        // matches.
        for (const char* name : {"weight", "enginePower", "topSpeed", "kneeSlope", "speedometerKnee", "cameraGroup",
                                 "defaultRim", "category", "group"})
            Rename(text, std::string("{") + name + "}", std::string("{x_") + name + "}");
    });
    const CarPhysicsRow car = ReadCarPhysicsRow(db.FindCar(testsupport::kSampleFreeRideCar));
    EXPECT_EQ(car.mass, 0);
    EXPECT_EQ(car.enginePower, 0);
    EXPECT_EQ(car.topSpeed, 0);
    EXPECT_FLOAT_EQ(car.kneeSlope, 1.0f);
    EXPECT_FLOAT_EQ(car.speedometerKnee, -1.0f);
    EXPECT_EQ(car.cameraGroup, -1);
    // hasRim follows from the reference: with no defaultRim field there is no rim row to read.
    EXPECT_FALSE(car.hasRim);
    EXPECT_EQ(car.category, nullptr);
    EXPECT_EQ(car.groupHash, 0u);
    // One line names every missing field, in the order the table lists them.
    EXPECT_EQ(log.Count("lacks the field"), 1) << log.Text();
    EXPECT_NE(log.Text().find("Database KRV_CarPhysicsData lacks the field(s) weight, enginePower, topSpeed, "
                              "speedometerKnee, kneeSlope, cameraGroup, category, group, defaultRim; they keep their "
                              "defaults"),
              std::string::npos)
        << log.Text();
}

// The bots read alike whatever the order, spelling and letters of their fields: the car as a
// reference or as a car id, the category as a text or as its hashcode.
TEST_F(DbFieldsLoad, BotsReadTheirFieldsInAnyForm)
{
    // Only the header letters change between the cases; the row cells stay as they were. So the
    // same cell has to lead to car 1007 both as a reference into table 4 and as a plain car id.
    struct Case {
        const char* label;
        const char* car;
        const char* category;
    } cases[] = {
        {"a car reference and a category text", "{car} r 4", "{category} h"},
        {"a car id and a raw category", "{car} i", "{category} x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LoadEdited([&c](int16_t subtype, std::string& text) {
            if (subtype != 15)
                return;
            Rename(text, "{car} r 4", c.car);
            Rename(text, "{category} h", c.category);
        });
        const std::vector<DbBotRow>& bots = DbBotRows();
        ASSERT_EQ(bots.size(), 3u);
        EXPECT_EQ(bots[0].name, "Sample Bot");
        EXPECT_EQ(bots[0].carId, 1007);
        EXPECT_EQ(bots[0].categoryHash, 54473256u);
        EXPECT_EQ(bots[0].homeDistrict, 5);
        EXPECT_EQ(bots[0].colour, 2);
        EXPECT_FLOAT_EQ(bots[0].spawnWeight, 1.0f);
        EXPECT_EQ(bots[0].avatarConfiguration, "Seller_Bob");
        EXPECT_EQ(bots[2].carId, 1003);
        EXPECT_FLOAT_EQ(bots[2].spawnWeight, 2.0f);
    }
    // Without the spawn weights every bot weighs 1.
    testsupport::MiniDatabaseEdits edits;
    edits.botsWithoutSpawnWeight = true;
    LoadEdited([](int16_t, std::string&) {}, edits);
    // The sample gives the third bot weight 2, so a 1 here is the default.
    for (const DbBotRow& bot : DbBotRows())
        EXPECT_FLOAT_EQ(bot.spawnWeight, 1.0f);
}

// The typed rows of the clothes, shops and brands after a load.
TEST_F(DbFieldsLoad, ClothesShopsAndBrandsAreTypedRows)
{
    LoadEdited([](int16_t, std::string&) {});
    ASSERT_EQ(db.clotheRows.size(), 5u);
    const ClotheRow& top = db.clotheRows[0];
    EXPECT_TRUE(top.IsValid());
    EXPECT_EQ(top.id, 11);
    EXPECT_EQ(top.colourCount, 3);
    EXPECT_EQ(top.price, 120);
    EXPECT_STREQ(top.name, "TOP_M_TORVEL");
    EXPECT_STREQ(top.brand, "TORVEL");
    EXPECT_STREQ(top.gender, "Male");
    EXPECT_STREQ(top.slot, "PART_TOP");
    EXPECT_STREQ(db.clotheRows[2].size, "Large");
    EXPECT_STREQ(db.clotheRows[3].slot, "PART_BOTH");
    EXPECT_FALSE(db.clotheRows[4].IsValid());
    // Shops are found by their name key, and brandCode then leads to the brand row: SHP_TORVEL to
    // TORVEL to the title Torvel.
    const ClothesShopRow* shop = db.FindClothesShop(ComputeNameKey("SHP_TORVEL"));
    ASSERT_NE(shop, nullptr);
    EXPECT_STREQ(shop->brandCode, "TORVEL");
    EXPECT_EQ(shop->flags, 2);
    const BrandRow* brand = db.FindBrandByCode(shop->brandCode);
    ASSERT_NE(brand, nullptr);
    EXPECT_STREQ(brand->title, "Torvel");
    EXPECT_EQ(brand->identity, 200u);
    EXPECT_EQ(brand->logoIndex, 5);
    // A dealer's third column is its own identity: no brand has it.
    EXPECT_EQ(db.FindClothesShop(ComputeNameKey("ShopNorth"))->brandCode, nullptr);
    // Houses by their names.
    ASSERT_EQ(db.CountHouses(), 2u);
    EXPECT_EQ(db.GetHousePlaces(ComputeNameKey("EPH_TEST_01")), 3);
    EXPECT_STREQ(db.GetHouseRow(1)->agency, "ERE_A_6627");
}

// Byte 48 tells a bike: the reserved car name, for the raw and the typed row alike.
TEST_F(DbFieldsLoad, TheCarNameTellsABike)
{
    LoadEdited([](int16_t, std::string&) {});
    const uint8_t* bike = db.FindCar(1004);
    const uint8_t* car = db.FindCar(1001);
    EXPECT_TRUE(db.IsBike(bike));
    EXPECT_FALSE(db.IsBike(car));
    const CarPhysicsRow typedBike = ReadCarPhysicsRow(bike), typedCar = ReadCarPhysicsRow(car);
    EXPECT_TRUE(db.IsBike(&typedBike));
    EXPECT_FALSE(db.IsBike(&typedCar));
}

// ---- every table read by name, in another order and spelling ------------------------------

namespace {

// A table text split into its header fields and its row cells, and written back.
struct DbTableText {
    std::vector<std::string> head; // the lines up to the table's own line
    std::string tableLine;
    std::vector<std::string> fields; // "{name} letter [table]"
    std::string itemsLine;
    std::vector<std::vector<std::string>> rows;

    // Splits the text by how its lines begin: everything before the {KRV_ line is head, the lines
    // starting with { after it are fields, the next line is the items line and the rest are rows.
    // Blank lines among the rows are dropped.
    explicit DbTableText(const std::string& text)
    {
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            // The last line may lack its line break; end + 2 then passes the end of the text and
            // stops the loop.
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("{KRV_", 0) != 0)
            head.push_back(lines[i++]);
        tableLine = i < lines.size() ? lines[i++] : "";
        while (i < lines.size() && lines[i].rfind("{", 0) == 0)
            fields.push_back(lines[i++]);
        itemsLine = i < lines.size() ? lines[i++] : "";
        for (; i < lines.size(); ++i) {
            if (lines[i].empty())
                continue;
            std::vector<std::string> cells;
            // A cell ends at its ';', so 1;2; gives two cells; characters after the last ';' are
            // dropped.
            for (size_t at = 0, end; (end = lines[i].find(';', at)) != std::string::npos; at = end + 1)
                cells.push_back(lines[i].substr(at, end - at));
            rows.push_back(cells);
        }
    }
    // The reverse of the constructor. Each cell gets its ';' back, the last one too, or the next
    // split would lose it.
    std::string Text() const
    {
        std::string out;
        for (const std::string& line : head)
            out += line + "\r\n";
        out += tableLine + "\r\n";
        for (const std::string& line : fields)
            out += line + "\r\n";
        out += itemsLine + "\r\n";
        for (const auto& row : rows) {
            for (const std::string& cell : row)
                out += cell + ";";
            out += "\r\n";
        }
        return out;
    }
    // For {car} r 4 the brace closes at index 4, so substr(1, 3) gives car.
    static std::string NameOf(const std::string& field) { return field.substr(1, field.find('}') - 1); }
    static char LetterOf(const std::string& field)
    {
        // One blank stands between the brace and the letter: in {car} r 4 the brace is at 4 and
        // the letter at 6. A field line that ends sooner answers 0.
        const size_t close = field.find('}');
        return close + 2 < field.size() ? field[close + 2] : 0;
    }
    // Compares the exact spelling, unlike the layout, so a caller must name the column as the
    // header writes it; -1 when there is none.
    int Column(const std::string& name) const
    {
        for (size_t i = 0; i < fields.size(); ++i)
            if (NameOf(fields[i]) == name)
                return int(i);
        return -1;
    }
};

// "topSpeed" as "TOP_SPEED", "home_district" as "HOME_DISTRICT".
std::string CapitalsWithUnderscores(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // isupper and its kin need a value in the unsigned char range; a plain char may be
        // negative.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // An underscore goes in only where a capital follows a small letter, so gearRatio1 becomes
        // GEAR_RATIO1 and a name that already has its '_' gets no second one.
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(name[i - 1])))
            out += '_';
        out += char(std::toupper(c));
    }
    return out;
}

// The fillers of the sample tables: no lookup reads them.
bool IsFiller(const std::string& name)
{
    // Pad needs a digit after it, so Pad3 is a filler while a name such as Padding is not.
    return name == "A" || name == "B" || name == "Spare" ||
           (name.rfind("Pad", 0) == 0 && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3])));
}

// Moves the table's named fields (and its fillers) among the cells of their width in reverse
// order, with their cells, and spells the named ones in capitals with underscores; the fields
// the lookups read at their bytes keep their places. Answers how many fields moved.
int ReorderNamedFields(std::string& text, int32_t dbIndex)
{
    const DbTableFields& list = DbFieldsOf(dbIndex);
    std::vector<std::string> names;
    for (uint32_t f = 0; f < list.count; ++f)
        names.push_back(NormaliseDbFieldName(list.fields[f].name));
    DbTableText table(text);
    // Grouped by width because cells that trade places must be equally wide; the bytes of the
    // fields that stay put would shift otherwise.
    std::map<uint32_t, std::vector<size_t>> movable; // by cell width
    std::vector<bool> named(table.fields.size(), false);
    for (size_t i = 0; i < table.fields.size(); ++i) {
        const std::string name = DbTableText::NameOf(table.fields[i]);
        named[i] = std::find(names.begin(), names.end(), NormaliseDbFieldName(name)) != names.end();
        if (named[i] || IsFiller(name))
            movable[DbFieldWidth(DbTableText::LetterOf(table.fields[i]))].push_back(i);
    }
    // from[i] is the old column that ends up in column i; it starts with each column in its own
    // place.
    std::vector<size_t> from(table.fields.size());
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = i;
    int moved = 0;
    for (const auto& [width, places] : movable)
        for (size_t k = 0; k < places.size(); ++k) {
            // Mirrors the group: places 2, 5 and 7 take from 7, 5 and 2. The middle one of an odd
            // group stays, so moved grows by 2 here.
            from[places[k]] = places[places.size() - 1 - k];
            moved += from[places[k]] != places[k];
        }
    DbTableText out = table;
    for (size_t i = 0; i < from.size(); ++i) {
        std::string field = table.fields[from[i]];
        if (named[from[i]]) {
            const std::string name = DbTableText::NameOf(field);
            // name.size() + 1 is the index of the closing brace, so the letter and any table id
            // are kept: {topSpeed} i becomes {TOP_SPEED} i.
            field = "{" + CapitalsWithUnderscores(name) + field.substr(name.size() + 1);
        }
        out.fields[i] = field;
        // The cells go with their field. Each row must have as many cells as the header has
        // fields, since both are indexed by column.
        for (size_t r = 0; r < table.rows.size(); ++r)
            out.rows[r][i] = table.rows[r][from[i]];
    }
    text = out.Text();
    return moved;
}

// A missing text prints as null without quotes, so it differs from a text that reads null.
std::string Quoted(const char* text)
{
    return text ? std::string("\"") + text + "\"" : std::string("null");
}

// Whole numbers (hashcodes among them) in full, others to float precision.
std::string Number(double value)
{
    char buffer[48];
    // The range is tested first because converting a double beyond int64_t is undefined. 5.0
    // prints as 5 and 5.5 as 5.5, and a NaN fails the range test and goes to %.7g.
    if (std::fabs(value) < 9e18 && value == double(int64_t(value)))
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    else
        std::snprintf(buffer, sizeof buffer, "%.7g", value);
    return buffer;
}

// The index of a row in its table; -1 for none.
int64_t RowIndexOf(const GSDatabase& db, int32_t dbIndex, const uint8_t* row)
{
    const uint8_t* first = db.Row(dbIndex, 0);
    const DbTableInfo* table = DbTableByIndex(dbIndex);
    if (!row || !first || !table || table->recordSize <= 0)
        return -1;
    // The distance in bytes over the record size: 1512 bytes into a table of 504-byte records is
    // row 3.
    return int64_t(row - first) / table->recordSize;
}

// Every field of every row as the layout reads it.
std::string DumpFields(const GSDatabase& db, int32_t dbIndex)
{
    // Fields are printed under the names of the field table and not the header's, and without
    // their offsets, so that two loads with differently arranged headers can give equal text.
    const DbTableFields& list = DbFieldsOf(dbIndex);
    const DbLayout& layout = db.Layout(dbIndex);
    std::string out;
    for (uint32_t r = 0; r < db.rowCount[dbIndex]; ++r) {
        const uint8_t* row = db.Row(dbIndex, r);
        out += "row " + std::to_string(r) + ":";
        for (uint32_t f = 0; f < list.count; ++f) {
            const char letter = layout.Letter(f);
            out += std::string(" ") + list.fields[f].name + "=";
            // The letter is 0 for a field the header lacks. References print as row indices, as
            // addresses could differ from load to load; numbers print both as Float and Int, and
            // texts with their hashcode.
            if (letter == 0)
                out += "missing";
            else if (letter == 'r')
                out += "row " + std::to_string(RowIndexOf(db, list.fields[f].refTable, layout.RowRef(row, f)));
            else if (IsDbNumberLetter(letter))
                out += Number(layout.Float(row, f)) + "/" + std::to_string(layout.Int(row, f));
            else
                out += Quoted(layout.Text(row, f)) + "#" + std::to_string(layout.Hash(row, f));
        }
        out += "\n";
    }
    return out;
}

// Both macros expect a record r and a string out in the calling function. #m prints the member's
// own name, so a difference between two dumps shows which member changed.
#define RUVANE_DUMP_NUMBER(m) out += " " #m "=" + Number(double(r.m));
#define RUVANE_DUMP_TEXT(m) out += " " #m "=" + Quoted(r.m);

std::string DumpCar(const CarPhysicsRow& r, const GSDatabase& db)
{
    std::string out;
    RUVANE_DUMP_NUMBER(width) RUVANE_DUMP_NUMBER(length) RUVANE_DUMP_NUMBER(height)
    RUVANE_DUMP_NUMBER(groundClearance) RUVANE_DUMP_NUMBER(mass) RUVANE_DUMP_NUMBER(frontWeightShare)
    RUVANE_DUMP_NUMBER(cogHeight) RUVANE_DUMP_TEXT(vehicleKind) RUVANE_DUMP_NUMBER(frontTrack)
    RUVANE_DUMP_NUMBER(rearTrack) RUVANE_DUMP_NUMBER(wheelbase) RUVANE_DUMP_NUMBER(frontAxleOffset)
    RUVANE_DUMP_NUMBER(rearOverhang) RUVANE_DUMP_NUMBER(rideHeightFront) RUVANE_DUMP_NUMBER(rideHeightRear)
    RUVANE_DUMP_NUMBER(suspensionTravelFront) RUVANE_DUMP_NUMBER(suspensionTravelRear)
    RUVANE_DUMP_NUMBER(springFront) RUVANE_DUMP_NUMBER(springRear) RUVANE_DUMP_NUMBER(damperFront)
    RUVANE_DUMP_NUMBER(damperRear) RUVANE_DUMP_NUMBER(suspensionScale) RUVANE_DUMP_NUMBER(axleOffsetFront)
    RUVANE_DUMP_NUMBER(axleOffsetRear) RUVANE_DUMP_NUMBER(steeringRatio) RUVANE_DUMP_NUMBER(maxSteerAngle)
    RUVANE_DUMP_NUMBER(brakeBalance) RUVANE_DUMP_NUMBER(enginePower) RUVANE_DUMP_NUMBER(powerRpm)
    RUVANE_DUMP_NUMBER(torque) RUVANE_DUMP_NUMBER(torqueRpm) RUVANE_DUMP_NUMBER(maxRpm)
    RUVANE_DUMP_NUMBER(gearCount)
    for (float ratio : r.gearRatios)
        out += " gear=" + Number(ratio);
    RUVANE_DUMP_NUMBER(finalDrive) RUVANE_DUMP_NUMBER(topSpeed) RUVANE_DUMP_NUMBER(engineInertia)
    RUVANE_DUMP_NUMBER(drivelineInertia) RUVANE_DUMP_NUMBER(centreSplit) RUVANE_DUMP_NUMBER(crankTime)
    RUVANE_DUMP_NUMBER(dragCoefficient) RUVANE_DUMP_NUMBER(liftCoefficient) RUVANE_DUMP_NUMBER(gripScale)
    RUVANE_DUMP_NUMBER(gripBalance) RUVANE_DUMP_NUMBER(frictionScale) RUVANE_DUMP_NUMBER(brakeFrictionScale)
    RUVANE_DUMP_NUMBER(frontWheelDiameter) RUVANE_DUMP_NUMBER(rearWheelDiameter) RUVANE_DUMP_TEXT(driveType)
    RUVANE_DUMP_TEXT(gearboxType) RUVANE_DUMP_TEXT(category) RUVANE_DUMP_NUMBER(hasRim)
    RUVANE_DUMP_NUMBER(tyreWidth) RUVANE_DUMP_NUMBER(tyreAspect) RUVANE_DUMP_NUMBER(rimInches)
    RUVANE_DUMP_NUMBER(rearTyreWidth) RUVANE_DUMP_TEXT(bodyType) RUVANE_DUMP_NUMBER(bodyTypeHash)
    RUVANE_DUMP_NUMBER(windowTypeHash) RUVANE_DUMP_NUMBER(gaugeStyle) RUVANE_DUMP_NUMBER(speedometerKnee)
    RUVANE_DUMP_NUMBER(kneeSlope) RUVANE_DUMP_NUMBER(gaugeCount) RUVANE_DUMP_NUMBER(zeroToHundred)
    RUVANE_DUMP_NUMBER(brakingDistance) RUVANE_DUMP_NUMBER(handling) RUVANE_DUMP_NUMBER(displacement)
    RUVANE_DUMP_NUMBER(redLine) RUVANE_DUMP_NUMBER(quarterMile) RUVANE_DUMP_NUMBER(doors)
    RUVANE_DUMP_NUMBER(doorAngle) RUVANE_DUMP_NUMBER(flagByte) RUVANE_DUMP_NUMBER(rarity)
    RUVANE_DUMP_NUMBER(cameraGroup) RUVANE_DUMP_NUMBER(groupHash) RUVANE_DUMP_TEXT(group) RUVANE_DUMP_TEXT(code)
    RUVANE_DUMP_TEXT(seat) RUVANE_DUMP_TEXT(outfit) RUVANE_DUMP_TEXT(engine) RUVANE_DUMP_TEXT(localisation)
    RUVANE_DUMP_TEXT(balance) RUVANE_DUMP_TEXT(frontBrakes) RUVANE_DUMP_TEXT(rearBrakes)
    out += " defaultRim=row " + std::to_string(RowIndexOf(db, kDbRims, r.defaultRimRow));
    return out;
}

std::string DumpRim(const CarRimRow& r)
{
    std::string out;
    RUVANE_DUMP_TEXT(name) RUVANE_DUMP_TEXT(folder) RUVANE_DUMP_TEXT(frontName) RUVANE_DUMP_TEXT(rearName)
    RUVANE_DUMP_NUMBER(frontSize) RUVANE_DUMP_NUMBER(rearSize) RUVANE_DUMP_NUMBER(spokeCount)
    RUVANE_DUMP_NUMBER(flags) RUVANE_DUMP_NUMBER(tyreWidth) RUVANE_DUMP_NUMBER(tyreAspect)
    RUVANE_DUMP_NUMBER(rimDiameter) RUVANE_DUMP_NUMBER(rearTyreWidth)
    return out;
}

std::string DumpClothe(const ClotheRow& r)
{
    std::string out;
    RUVANE_DUMP_NUMBER(flags) RUVANE_DUMP_NUMBER(id) RUVANE_DUMP_TEXT(name) RUVANE_DUMP_TEXT(brand)
    RUVANE_DUMP_TEXT(gender) RUVANE_DUMP_TEXT(vehicle) RUVANE_DUMP_TEXT(length) RUVANE_DUMP_TEXT(slot)
    RUVANE_DUMP_TEXT(size) RUVANE_DUMP_NUMBER(price) RUVANE_DUMP_TEXT(displayText) RUVANE_DUMP_NUMBER(colourCount)
    return out;
}

std::string DumpHouse(const HouseRow& r)
{
    std::string out;
    RUVANE_DUMP_TEXT(identifier) RUVANE_DUMP_TEXT(agency) RUVANE_DUMP_TEXT(name) RUVANE_DUMP_NUMBER(order)
    RUVANE_DUMP_NUMBER(places) RUVANE_DUMP_NUMBER(price) RUVANE_DUMP_NUMBER(resale)
    return out;
}

#undef RUVANE_DUMP_NUMBER
#undef RUVANE_DUMP_TEXT

// The typed records the database builds from a table (empty for a table read only through
// its layout).
std::string DumpTypedRows(const GSDatabase& db, int32_t dbIndex)
{
    std::string out;
    // These records are built from the raw row on each call, whereas the brands, clothes, houses
    // and bots further down come from lists that the load left behind. The line break is added for
    // the other tables as well, so such a table gives one empty line a row.
    for (uint32_t r = 0; r < db.rowCount[dbIndex]; ++r) {
        const uint8_t* row = db.Row(dbIndex, r);
        if (dbIndex == kDbCarPhysicsData) {
            out += DumpCar(ReadCarPhysicsRow(row), db);
        } else if (dbIndex == kDbRims) {
            out += DumpRim(ReadCarRimRow(row));
        } else if (dbIndex == kDbCarColors) {
            for (const char* name : ReadCarColourRow(row).paintNames)
                out += Quoted(name) + " ";
        } else if (dbIndex == kDbInterior) {
            for (const char* name : ReadCarInteriorRow(row).names)
                out += Quoted(name) + " ";
        }
        out += "\n";
    }
    if (dbIndex == kDbBrands)
        for (const BrandRow& b : db.brandRows)
            out += Quoted(b.code) + Quoted(b.title) + std::to_string(b.identity) + "/" + std::to_string(b.flags) + "/" +
                   std::to_string(b.logoIndex) + "\n";
    if (dbIndex == kDbClothes)
        for (const ClotheRow& c : db.clotheRows)
            out += DumpClothe(c) + "\n";
    if (dbIndex == kDbHouses)
        for (const HouseRow& h : db.houseRows)
            out += DumpHouse(h) + "\n";
    if (dbIndex == kDbBots)
        for (const DbBotRow& b : DbBotRows())
            out += b.name + "/" + b.avatarConfiguration + "/" + std::to_string(b.categoryHash) + "/" +
                   std::to_string(b.homeDistrict) + "/" + std::to_string(b.carId) + "/" + std::to_string(b.colour) +
                   "/" + Number(b.spawnWeight) + "\n";
    return out;
}

} // namespace

// Every table read by name gives the same fields and the same typed records when its header
// lists the named fields in another order and spelling.
TEST_F(DbFieldsLoad, EveryTableReadsTheSameInAnotherOrderAndSpelling)
{
    LoadEdited([](int16_t, std::string&) {});
    // Kept from the first load, because the second one replaces the rows and layouts in db.
    std::map<int32_t, std::string> fields, typed;
    std::map<int32_t, std::vector<int32_t>> offsets;
    for (int32_t t = 0; t < kNumDatabases; ++t) {
        // Tables with no named field or no row have nothing to compare; the check after the loop
        // catches a needed table that drops out here.
        if (DbFieldsOf(t).count == 0 || db.rowCount[t] == 0)
            continue;
        EXPECT_EQ(db.Layout(t).Missing(), "") << DbTableByIndex(t)->name;
        fields[t] = DumpFields(db, t);
        typed[t] = DumpTypedRows(db, t);
        for (uint32_t f = 0; f < DbFieldsOf(t).count; ++f)
            offsets[t].push_back(db.Layout(t).Offset(f));
    }
    // Every table the program reads by name is in the sample.
    for (int32_t t : {kDbCarPhysicsData, kDbRims, kDbInterior, kDbCarColors, kDbBrands, kDbHouses, kDbClothes,
                      kDbTutorials, kDbAfterMarketPacks, kDbCarPacks, kDbBots, kDbAchievements, kDbPNJ})
        EXPECT_EQ(fields.count(t), 1u) << DbTableByIndex(t)->name;

    std::map<int32_t, int> moved;
    LogLines log;
    LoadEdited([&moved](int16_t subtype, std::string& text) {
        // The sign is tested before the index is used, so a value below 0 never reaches
        // DbFieldsOf.
        const int32_t t = DbTableBySubtype(subtype).dbIndex;
        if (t >= 0 && DbFieldsOf(t).count > 0)
            moved[t] = ReorderNamedFields(text, t);
    });
    EXPECT_EQ(log.Count("lacks the field"), 0) << log.Text();
    for (const auto& [t, before] : fields) {
        SCOPED_TRACE(DbTableByIndex(t)->name);
        // This and the offset count below make sure the headers really changed; two equal loads
        // would pass the comparisons without testing anything.
        EXPECT_GT(moved[t], 0);
        int placedElsewhere = 0;
        // Compares field by field with the first load; moved alone could come from fillers that
        // changed places.
        for (uint32_t f = 0; f < DbFieldsOf(t).count; ++f)
            placedElsewhere += db.Layout(t).Offset(f) != offsets[t][f];
        EXPECT_GT(placedElsewhere, 0) << "the header moved no named field";
        EXPECT_EQ(DumpFields(db, t), before);
        EXPECT_EQ(DumpTypedRows(db, t), typed[t]);
    }
}

// A clothes shop's third column names its brand by identity ('x') or by name (a text); its
// flags byte is the low byte of the shop's flags word, bit 2 bike gear whatever the slot bits.
TEST_F(DbFieldsLoad, AShopsThirdColumnNamesItsBrandByIdentityOrByName)
{
    // The bike gear bit has the value 4. 0x4 | 0xF8 is 0xFC and has it; 0xF8 | 0x2 is 0xFA and
    // does not, however many other bits are set.
    const struct {
        const char* label;
        bool text;
        uint32_t flags;
        bool bikeGear;
    } cases[] = {
        {"an identity", false, 2, false},
        {"a text", true, 2, false},
        {"bike gear among slot bits", true, 0x4 | 0xF8, true},
        {"bike gear alone", false, 0x4, true},
        {"slot bits alone", false, 0xF8 | 0x2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::MiniDatabaseEdits edits;
        edits.shopIdentityAsText = c.text;
        edits.clothesShopFlags = c.flags;
        LoadEdited([](int16_t, std::string&) {}, edits);
        const ClothesShopRow* shop = db.FindClothesShop(ComputeNameKey("SHP_TORVEL"));
        ASSERT_NE(shop, nullptr);
        // The code is the same whether the column held an identity or a text, so callers need not
        // know the form.
        EXPECT_STREQ(shop->brandCode, "TORVEL");
        const BrandRow* brand = db.FindBrandByCode(shop->brandCode);
        ASSERT_NE(brand, nullptr);
        EXPECT_STREQ(brand->title, "Torvel");
        EXPECT_EQ(shop->flags, uint8_t(c.flags));
        EXPECT_EQ((shop->flags & ClothesShopRow::kFlagBikeGear) != 0, c.bikeGear);
        // A dealer's third column names no brand, as an identity or as a text.
        EXPECT_EQ(db.FindClothesShop(ComputeNameKey("ShopNorth"))->brandCode, nullptr);
    }
}

// One bike test for the raw row, the vehicles' typed row, the shops and the career: the car
// name at byte 48 is the reserved string 56468917.
TEST_F(DbFieldsLoad, TheBikeTestAnswersAlikeEverywhere)
{
    LoadEdited([](int16_t, std::string&) {});
    // Asserted first: with the reserved name gone from the strings, the bike checks below would
    // tell nothing.
    ASSERT_NE(db.GetString(kDbCarPhysicsData, GSDatabase::kReservedCarName), nullptr);
    const CareerTables& career = GetCareerHooks();
    ASSERT_TRUE(career.isBike);
    for (const uint32_t id : {1004u, 1001u, 1003u, testsupport::kSampleFreeRideCar}) {
        SCOPED_TRACE(id);
        // Of the four cars 1004 is the one bike, so both answers are tested on each route.
        const bool bike = id == 1004;
        const uint8_t* raw = db.FindCar(id);
        ASSERT_NE(raw, nullptr);
        const CarPhysicsRow typed = ReadCarPhysicsRow(raw);
        EXPECT_EQ(db.IsBike(raw), bike);
        EXPECT_EQ(db.IsBike(&typed), bike);
        // The remaining routes: the vehicle code's row source takes the typed record, while the
        // shop and the career are given just the car id.
        EXPECT_EQ(GetVehicleRowSource().IsBike(&typed), bike);
        EXPECT_EQ(ShopCarIsBike(id), bike);
        EXPECT_EQ(career.isBike(id), bike);
    }
    EXPECT_FALSE(ShopCarIsBike(4242)); // no such car
    EXPECT_FALSE(career.isBike(4242));
}

// The AI's best 0-100 time is the quickest usable car's; a car table without the field gives
// 1000 and one warning.
TEST_F(DbFieldsLoad, TheBestZeroToHundredTimeWithAndWithoutTheField)
{
    // The fake host answers Exists from this set alone, and the comparison needs these vehicle
    // banks to be found; they go in before the load.
    for (const char* bank : {"alpha_rs", "alpha_rs_s", "Default"})
        host.existing.insert(std::string("EURO/BNK/Vehicules/") + bank + ".bnk");
    // The AI's car list is reached through a global pointer, which here points into the fixture's
    // db. It is put back at the end, or it would dangle once db is destroyed.
    AiCarList* saved = gpAiCarList;
    gpAiCarList = &db.AiCars();
    LoadEdited([](int16_t, std::string&) {});
    EXPECT_FLOAT_EQ(AiBestZeroToHundredTime(), 5.5f); // car 1001; the free-ride car takes 6.2 s
    LogLines log;
    LoadEdited([](int16_t subtype, std::string& text) {
        // zeroTo100 and zeroToHundred stay different after normalising, so the field is missing.
        if (subtype == 4)
            Rename(text, "{zeroToHundred} f", "{zeroTo100} f");
    });
    // With no times to compare, the answer is 1000 and not the 0 of an unread field, which would
    // count as a time no car could beat.
    EXPECT_FLOAT_EQ(AiBestZeroToHundredTime(), 1000.0f);
    EXPECT_EQ(log.Count("lacks the field"), 1) << log.Text();
    EXPECT_NE(log.Text().find("Database KRV_CarPhysicsData lacks the field(s) zeroToHundred; they keep their defaults"),
              std::string::npos)
        << log.Text();
    gpAiCarList = saved;
}

// The bots of a district are drawn by their table's spawn weights (1, 1 and 2: a quarter, a
// quarter and a half); a table without the weights shares the draws equally and says so once.
TEST_F(DbFieldsLoad, ADistrictsBotsAreDrawnByTheirTableWeights)
{
    const struct {
        const char* label;
        bool withoutWeights;
        // Each share is the bot's weight over the sum: 1, 1 and 2 add up to 4, so 0.25, 0.25 and
        // 0.5. Without the field each weight is the default 1, which gives a third each.
        double shares[3];
    } cases[] = {
        {"weights 1, 1 and 2", false, {0.25, 0.25, 0.5}},
        {"no weights", true, {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::MiniDatabaseEdits edits;
        edits.botsWithoutSpawnWeight = c.withoutWeights;
        LogLines log;
        // Every bot at home in district 3.
        LoadEdited(
            [](int16_t subtype, std::string& text) {
                if (subtype != 15)
                    return;
                DbTableText table(text);
                const int column = table.Column("home_district");
                ASSERT_GE(column, 0);
                // PickBot is asked for district 3 below, so each bot has to live there to take
                // part in the draw.
                for (auto& row : table.rows)
                    row[size_t(column)] = "3";
                text = table.Text();
            },
            edits);
        EXPECT_EQ(log.Count("lacks the field"), c.withoutWeights ? 1 : 0) << log.Text();
        if (c.withoutWeights) {
            EXPECT_NE(log.Text().find("Database KRV_Bots lacks the field(s) spawnWeight; they keep their defaults"),
                      std::string::npos)
                << log.Text();
        }
        ASSERT_EQ(DbBotRows().size(), 3u);

        // The global is put back after the block, so nothing later uses the GSAI that is destroyed
        // at its end.
        GSAI* savedAi = gpAI;
        {
            auto ai = std::make_unique<GSAI>();
            AiBotManager manager; // the database's bots
            // A fixed start value gives the same draws on each run, so the test does not fail by
            // chance from time to time.
            uint32_t random = 12345;
            int counts[3] = {};
            constexpr int kDraws = 8000;
            for (int i = 0; i < kDraws; ++i) {
                const int32_t bot = manager.PickBot(ai->pool, 3, random);
                // bot indexes counts in the next step, so a value outside 0 to 2 must end the test
                // here.
                ASSERT_TRUE(bot >= 0 && bot < 3) << bot;
                ++counts[bot];
            }
            // 0.03 of 8000 draws is 240. For a share of a half the standard deviation is about 45
            // draws, so chance stays well inside the margin, while a third in place of that half,
            // off by 0.17, would fail.
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(counts[b] / double(kDraws), c.shares[b], 0.03) << b;
        }
        gpAI = savedAi;
    }
}

namespace {

// The number and text members of the typed car record and the fields they are read from.
struct CarNumberMember {
    CarField field;
    // A function and not a pointer to member, because the members differ in type and the gear
    // ratios are array elements. The result is a double so that one comparison fits them all.
    double (*member)(const CarPhysicsRow&);
};
// Pairs each field with its member. The names are equal except for weight, stored as mass, and
// gearRatio1 to gearRatio7, stored as gearRatios[0] to gearRatios[6]. The order also sets the test
// values, so the loop that writes the cells and the one that checks them both walk this list.
const CarNumberMember kCarNumbers[] = {
#define RUVANE_MEMBER(f, m) {CarField::f, [](const CarPhysicsRow& r) { return double(r.m); }},
    RUVANE_MEMBER(weight, mass) RUVANE_MEMBER(frontWeightShare, frontWeightShare) RUVANE_MEMBER(width, width)
    RUVANE_MEMBER(length, length) RUVANE_MEMBER(height, height) RUVANE_MEMBER(groundClearance, groundClearance)
    RUVANE_MEMBER(cogHeight, cogHeight) RUVANE_MEMBER(frontTrack, frontTrack) RUVANE_MEMBER(rearTrack, rearTrack)
    RUVANE_MEMBER(wheelbase, wheelbase) RUVANE_MEMBER(frontAxleOffset, frontAxleOffset)
    RUVANE_MEMBER(rearOverhang, rearOverhang) RUVANE_MEMBER(rideHeightFront, rideHeightFront)
    RUVANE_MEMBER(rideHeightRear, rideHeightRear) RUVANE_MEMBER(suspensionTravelFront, suspensionTravelFront)
    RUVANE_MEMBER(suspensionTravelRear, suspensionTravelRear) RUVANE_MEMBER(springFront, springFront)
    RUVANE_MEMBER(springRear, springRear) RUVANE_MEMBER(damperFront, damperFront)
    RUVANE_MEMBER(damperRear, damperRear) RUVANE_MEMBER(suspensionScale, suspensionScale)
    RUVANE_MEMBER(axleOffsetFront, axleOffsetFront) RUVANE_MEMBER(axleOffsetRear, axleOffsetRear)
    RUVANE_MEMBER(steeringRatio, steeringRatio) RUVANE_MEMBER(maxSteerAngle, maxSteerAngle)
    RUVANE_MEMBER(brakeBalance, brakeBalance) RUVANE_MEMBER(enginePower, enginePower)
    RUVANE_MEMBER(powerRpm, powerRpm) RUVANE_MEMBER(torque, torque) RUVANE_MEMBER(torqueRpm, torqueRpm)
    RUVANE_MEMBER(maxRpm, maxRpm) RUVANE_MEMBER(gearCount, gearCount) RUVANE_MEMBER(gearRatio1, gearRatios[0])
    RUVANE_MEMBER(gearRatio2, gearRatios[1]) RUVANE_MEMBER(gearRatio3, gearRatios[2])
    RUVANE_MEMBER(gearRatio4, gearRatios[3]) RUVANE_MEMBER(gearRatio5, gearRatios[4])
    RUVANE_MEMBER(gearRatio6, gearRatios[5]) RUVANE_MEMBER(gearRatio7, gearRatios[6])
    RUVANE_MEMBER(finalDrive, finalDrive) RUVANE_MEMBER(topSpeed, topSpeed)
    RUVANE_MEMBER(engineInertia, engineInertia) RUVANE_MEMBER(drivelineInertia, drivelineInertia)
    RUVANE_MEMBER(centreSplit, centreSplit) RUVANE_MEMBER(crankTime, crankTime)
    RUVANE_MEMBER(dragCoefficient, dragCoefficient) RUVANE_MEMBER(liftCoefficient, liftCoefficient)
    RUVANE_MEMBER(gripScale, gripScale) RUVANE_MEMBER(gripBalance, gripBalance)
    RUVANE_MEMBER(frictionScale, frictionScale) RUVANE_MEMBER(brakeFrictionScale, brakeFrictionScale)
    RUVANE_MEMBER(frontWheelDiameter, frontWheelDiameter) RUVANE_MEMBER(rearWheelDiameter, rearWheelDiameter)
    RUVANE_MEMBER(gaugeStyle, gaugeStyle) RUVANE_MEMBER(gaugeCount, gaugeCount)
    RUVANE_MEMBER(zeroToHundred, zeroToHundred) RUVANE_MEMBER(brakingDistance, brakingDistance)
    RUVANE_MEMBER(handling, handling) RUVANE_MEMBER(displacement, displacement) RUVANE_MEMBER(redLine, redLine)
    RUVANE_MEMBER(quarterMile, quarterMile) RUVANE_MEMBER(doorAngle, doorAngle) RUVANE_MEMBER(flagByte, flagByte)
    RUVANE_MEMBER(speedometerKnee, speedometerKnee) RUVANE_MEMBER(kneeSlope, kneeSlope)
    RUVANE_MEMBER(rarity, rarity) RUVANE_MEMBER(cameraGroup, cameraGroup) RUVANE_MEMBER(doors, doors)
#undef RUVANE_MEMBER
};
struct CarTextMember {
    CarField field;
    // A pointer to member is enough here, since each of these is a const char*.
    const char* CarPhysicsRow::*member;
};
const CarTextMember kCarTexts[] = {
    {CarField::driveType, &CarPhysicsRow::driveType},       {CarField::gearboxType, &CarPhysicsRow::gearboxType},
    {CarField::category, &CarPhysicsRow::category},         {CarField::code, &CarPhysicsRow::code},
    {CarField::seat, &CarPhysicsRow::seat},                 {CarField::outfit, &CarPhysicsRow::outfit},
    {CarField::engine, &CarPhysicsRow::engine},             {CarField::localisation, &CarPhysicsRow::localisation},
    {CarField::balance, &CarPhysicsRow::balance},           {CarField::frontBrakes, &CarPhysicsRow::frontBrakes},
    {CarField::rearBrakes, &CarPhysicsRow::rearBrakes},     {CarField::group, &CarPhysicsRow::group},
    {CarField::bodyType, &CarPhysicsRow::bodyType}};

} // namespace

// The typed car record takes every named field of the row, each into its own member: the
// free-ride car's number cells all differ, and each member answers its own cell.
TEST_F(DbFieldsLoad, TheCarRecordTakesEveryFieldIntoItsOwnMember)
{
    // Every number field the table lists is in the table above, and every text field.
    uint32_t numberFields = 0, textFields = 0;
    // Counts the field table's own entries by kind, so a field added there without a line in
    // kCarNumbers or kCarTexts fails the test.
    for (uint32_t f = 0; f < DbFieldsOf(kDbCarPhysicsData).count; ++f) {
        // Held as a std::string so that == compares the characters and not two addresses.
        const std::string letters = DbFieldsOf(kDbCarPhysicsData).fields[f].letters;
        numberFields += letters == RUVANE_DB_NUMBER;
        textFields += letters == RUVANE_DB_TEXT || letters == RUVANE_DB_HASH;
    }
    EXPECT_EQ(numberFields, std::size(kCarNumbers));
    EXPECT_EQ(textFields, std::size(kCarTexts) + 1); // the window type gives only its hashcode

    // The free-ride car's number cells: 11, 12, 13 ... in the order of the list above.
    LoadEdited([](int16_t subtype, std::string& text) {
        if (subtype != 4)
            return;
        DbTableText table(text);
        // The car is picked by its id cell, so the test does not depend on where its row stands.
        const int id = table.Column("CarId");
        ASSERT_GE(id, 0);
        for (auto& row : table.rows) {
            if (row[size_t(id)] != std::to_string(testsupport::kSampleFreeRideCar))
                continue;
            // Starts at 11, clear of the defaults 0, 1 and -1, so a member left at its default
            // cannot match. weight gets 11, frontWeightShare 12 and so on.
            int value = 11;
            for (const auto& n : kCarNumbers) {
                const int column = table.Column(DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(n.field)].name);
                ASSERT_GE(column, 0) << DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(n.field)].name;
                row[size_t(column)] = std::to_string(value++);
            }
        }
        text = table.Text();
    });
    const uint8_t* raw = db.FindCar(testsupport::kSampleFreeRideCar);
    const CarPhysicsRow car = ReadCarPhysicsRow(raw);
    const DbLayout& layout = db.Layout(kDbCarPhysicsData);
    // Counts up in step with the writing loop. Whole numbers this small are exact in float and
    // double, so EXPECT_EQ is fit for float members as well.
    double expected = 11;
    for (const auto& n : kCarNumbers) {
        SCOPED_TRACE(DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(n.field)].name);
        EXPECT_EQ(n.member(car), expected++);
    }
    for (const auto& t : kCarTexts) {
        SCOPED_TRACE(DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(t.field)].name);
        // Checked first, as two null pointers would be equal in the next line and hide a text that
        // was not read.
        EXPECT_NE(car.*t.member, nullptr);
        // Compares addresses and not characters: the member must be the very text the layout
        // returns.
        EXPECT_EQ(car.*t.member, layout.Text(raw, t.field));
    }
    EXPECT_EQ(car.groupHash, testsupport::kSampleFreeRideGroup);
    EXPECT_EQ(car.bodyTypeHash, 5166317u);
    EXPECT_EQ(car.windowTypeHash, 77578427u);
    EXPECT_EQ(RowIndexOf(db, kDbRims, car.defaultRimRow), 3); // rim 203
    // vehicleKind is not read through a named text field, so it has no entry in kCarTexts and is
    // checked here.
    EXPECT_STREQ(car.vehicleKind, "alpha_sample_fr");
}

// A car table whose header names none of the fields reads every car as the all-zero row the
// vehicle set-up takes its defaults for (the own defaults of knee, slope, rarity, camera group
// and doors aside), and says so in one line naming them all.
TEST_F(DbFieldsLoad, ACarHeaderWithoutAnyNameReadsTheAllZeroRow)
{
    LogLines log;
    LoadEdited([](int16_t subtype, std::string& text) {
        if (subtype != 4)
            return;
        // Goes through the field table rather than a written list, so a new field is covered at
        // once. old_weight normalises to oldweight and matches nothing.
        for (uint32_t f = 0; f < DbFieldsOf(kDbCarPhysicsData).count; ++f) {
            const std::string name = DbFieldsOf(kDbCarPhysicsData).fields[f].name;
            Rename(text, "{" + name + "}", "{old_" + name + "}");
        }
    });
    std::string all;
    // Builds the expected list in field table order, with a comma and blank between names and none
    // in front of the first.
    for (uint32_t f = 0; f < DbFieldsOf(kDbCarPhysicsData).count; ++f)
        all += std::string(all.empty() ? "" : ", ") + DbFieldsOf(kDbCarPhysicsData).fields[f].name;
    EXPECT_EQ(log.Count("lacks the field"), 1) << log.Text();
    EXPECT_NE(log.Text().find("Database KRV_CarPhysicsData lacks the field(s) " + all + "; they keep their defaults"),
              std::string::npos)
        << log.Text();
    // Their sample cells differ, 6.2 and 5.5 s to a hundred for instance, yet both must read as
    // the same record.
    for (const uint32_t id : {testsupport::kSampleFreeRideCar, 1001u}) {
        SCOPED_TRACE(id);
        const CarPhysicsRow car = ReadCarPhysicsRow(db.FindCar(id));
        for (const auto& n : kCarNumbers) {
            SCOPED_TRACE(DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(n.field)].name);
            // The expected value comes from the field table's own defaults, so knee, slope,
            // rarity, camera group and doors need no special case.
            EXPECT_EQ(n.member(car), double(DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(n.field)].defaultValue));
        }
        for (const auto& t : kCarTexts)
            EXPECT_EQ(car.*t.member, nullptr) << DbFieldsOf(kDbCarPhysicsData).fields[uint32_t(t.field)].name;
        EXPECT_EQ(car.groupHash, 0u);
        EXPECT_EQ(car.bodyTypeHash, 0u);
        EXPECT_EQ(car.windowTypeHash, 0u);
        EXPECT_FALSE(car.hasRim);
        EXPECT_EQ(car.defaultRimRow, nullptr);
        EXPECT_EQ(car.mass, 0);
        EXPECT_FLOAT_EQ(car.rarity, 1.0f);
        EXPECT_EQ(car.cameraGroup, -1);
    }
}

// The other typed rows take the cells the sample writes under their names: a rim, a colour and
// its interior slot, an after-market pack, a tuning pack, a house, a character, a tutorial and
// an achievement.
TEST_F(DbFieldsLoad, TheTypedRowsOfTheOtherTablesTakeTheirCells)
{
    LoadEdited([](int16_t, std::string&) {});
    const CarRimRow rim = ReadCarRimRow(db.Row(kDbRims, 3)); // rim 203
    EXPECT_STREQ(rim.name, "Sport");
    EXPECT_STREQ(rim.folder, "Mv-Agusta");
    EXPECT_STREQ(rim.frontName, "Brutal_F_01");
    EXPECT_STREQ(rim.rearName, "Brutal_R_01");
    // Gathered in an array so that one loop can check them; a failure prints the index, so 4 means
    // tyreAspect.
    const int32_t rimNumbers[] = {rim.frontSize, rim.rearSize, int32_t(rim.flags), rim.tyreWidth,
                                  rim.tyreAspect, rim.rearTyreWidth, rim.spokeCount};
    const int32_t rimExpected[] = {18, 18, 1, 225, 45, 245, 7};
    for (size_t i = 0; i < std::size(rimNumbers); ++i)
        EXPECT_EQ(rimNumbers[i], rimExpected[i]) << i;
    EXPECT_FLOAT_EQ(rim.rimDiameter, 18.0f);
    EXPECT_STREQ(GSDatabase::NameOfRow(kDbRims, db.Row(kDbRims, 3)), "Sport");

    // Car 1001's first colour and its first interior slot (301, "Leather").
    const CarColourRow colour = ReadCarColourRow(db.GetCarColor(1001, 0));
    const char* const paints[] = {"PAINT_RED", "BLUE_01", "BLUE_01_2", "CALIPER_GREY"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_STREQ(colour.paintNames[i], paints[i]) << i;
    // The row's name matches the second paint text, BLUE_01, and not the first, PAINT_RED.
    EXPECT_STREQ(GSDatabase::NameOfRow(kDbCarColors, db.GetCarColor(1001, 0)), "BLUE_01");
    CarInteriorSlotRow slot;
    ASSERT_TRUE(GetVehicleRowSource().GetColorSlot(1001, 0, 0, &slot));
    EXPECT_STREQ(slot.names[0], "Leather_C1");
    EXPECT_STREQ(slot.names[1], "Leather_C2");
    EXPECT_STREQ(slot.names[2], "Leather_MAT");
    EXPECT_STREQ(GSDatabase::NameOfRow(kDbInterior, db.Row(kDbInterior, 1)), "Leather");

    // The after-market pack "KitStreet" and the first tuning pack.
    const VehiclePerfPack kit = ReadVehiclePerfPack(db.Row(kDbAfterMarketPacks, 1));
    const float kitValues[] = {kit.topSpeed, kit.power, kit.acceleration, kit.drag, kit.weight, kit.suspension,
                               kit.brakes};
    // Drag and weight are negative, so a reader that drops the sign is caught. Both arrays must
    // keep the same order.
    const float kitExpected[] = {5, 10, 8, -2, -3, 4, 6};
    for (size_t i = 0; i < std::size(kitValues); ++i)
        EXPECT_FLOAT_EQ(kitValues[i], kitExpected[i]) << i;
    const DbLayout& packs = db.Layout(kDbCarPacks);
    const uint8_t* pack = db.Row(kDbCarPacks, 0);
    // RowRef gives the address of the row referred to, so the two pointers are equal when the
    // reference leads to brand row 1.
    EXPECT_EQ(packs.RowRef(pack, CarPackField::manufacturer), db.Row(kDbBrands, 1)); // "Bravo"
    EXPECT_EQ(packs.Int(pack, CarPackField::stage1Price), 1500);
    EXPECT_EQ(packs.Int(pack, CarPackField::stage2Price), 3200);
    EXPECT_EQ(packs.Int(pack, CarPackField::stage3Price), 5400);

    // A house, a character, a tutorial and an achievement.
    const HouseRow* house = db.GetHouseRow(0);
    ASSERT_NE(house, nullptr);
    EXPECT_STREQ(house->identifier, "EPH_TEST_01");
    EXPECT_STREQ(house->agency, "ERE_NORTH");
    EXPECT_STREQ(house->name, "Harbour Loft");
    EXPECT_EQ(house->order, 1);
    EXPECT_EQ(house->places, 3);
    EXPECT_EQ(house->price, 50000);
    EXPECT_EQ(house->resale, 40000);
    const DbLayout& characters = db.Layout(kDbPNJ);
    const uint8_t* ann = db.Row(kDbPNJ, 0);
    EXPECT_STREQ(characters.Text(ann, PnjField::name), "Hostess_Ann");
    EXPECT_STREQ(characters.Text(ann, PnjField::fileName), "hostess_ann");
    EXPECT_EQ(characters.Int(ann, PnjField::top), 3);
    EXPECT_EQ(characters.Int(ann, PnjField::shoes), 2);
    // A negative cell stays negative and is not read as a large unsigned number.
    EXPECT_EQ(characters.Int(ann, PnjField::helmet), -1);
    EXPECT_EQ(characters.Int(ann, PnjField::topColour), 1);
    const DbLayout& tutorials = db.Layout(kDbTutorials);
    const uint8_t* hint = db.Row(kDbTutorials, 0);
    // The blank at the end belongs to the stored text and has to survive the parse.
    EXPECT_STREQ(tutorials.Text(hint, TutorialField::name), "map ");
    EXPECT_STREQ(tutorials.Text(hint, TutorialField::text), "Open the map");
    EXPECT_STREQ(tutorials.Text(hint, TutorialField::button), "none");
    EXPECT_EQ(tutorials.Int(hint, TutorialField::delay), 500);
    const DbLayout& achievements = db.Layout(kDbAchievements);
    const uint8_t* owned = db.Row(kDbAchievements, 1);
    EXPECT_STREQ(achievements.Text(owned, AchievementField::key), "CarsOwnedPC");
    EXPECT_STREQ(achievements.Text(owned, AchievementField::title), "CarsOwnedPC title");
    EXPECT_STREQ(achievements.Text(owned, AchievementField::unlock), "CarsOwnedPC unlock");
    EXPECT_EQ(achievements.Int(owned, AchievementField::required), 1);
    EXPECT_EQ(achievements.Int(owned, AchievementField::points), 40);
    EXPECT_EQ(achievements.Int(owned, AchievementField::parameter), 0);
}
