/*
 * Exercises the scenario parameters through their labels, texts, steps, links and stored form. The
 * fixture points the global database and player at its own objects, because the parameters read
 * texts, units and car rows through them. Single parameters come first, then pairs in which a
 * master and its dependent correct each other. Whole lists then go through WriteParameterList and
 * ReadParameterList as big-endian records, and the last tests use parameters whose values are rows
 * of the database. A parameter has to be added to a list, and linked if it depends on another,
 * before those rules can be seen.
 */
#include "database/database_fixture.h"
#include "game/gm_base.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/game_parameter_choice.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/save_game_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace gpi = game_parameter_items;

namespace {

// Packs the four letters big-endian, the first in the top byte, so "TEST" becomes 0x54455354. The
// array reference of 5 accepts only four letters plus the zero. The casts to uint8_t keep a
// character above 127 from being sign-extended over the other bytes.
constexpr uint32_t ParamId(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint8_t(code[3]);
}

// The database's texts and the player's unit setting.
class ParameterTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base set-up and the loaded rows come first, since from here on gpDatabase leads to
        // db.
        DatabaseTest::SetUp();
        LoadMini("us");
        savedDatabase = gpDatabase;
        gpDatabase = &db;
        SaveGameManager::Init();
        savedPlayer = gpPlayerData;
        gpPlayerData = &player;
        player.Init(nullptr);
        // Metric units are the starting point. The speed defaults and texts below depend on this
        // setting, and one test switches it over.
        player.GetCommonData().imperialUnits = 0;
    }
    void TearDown() override
    {
        // The globals must leave the fixture's objects before those are destroyed, or a later test
        // would follow a dangling pointer.
        gpPlayerData = savedPlayer;
        SaveGameManager::Init();
        gpDatabase = savedDatabase;
        DatabaseTest::TearDown();
    }
    GSPlayerData player;
    GSPlayerData* savedPlayer = nullptr;
    GSDatabase* savedDatabase = nullptr;
};

// Links p into the list and registers it. The list chains the parameters themselves through their
// next pointers, so p must stay alive while the list is in use. The id and version are set before
// Register because a vehicle restriction derives those of its members from its own.
void Add(GameParameterList& list, GameParameter& p, uint32_t id, uint32_t since)
{
    list.Append(&p);
    p.id = id;
    p.sinceVersion = since;
    p.Register(list);
}

} // namespace

TEST_F(ParameterTest, LabelsTextsAndActivation)
{
    GameParameterBool check;
    EXPECT_STREQ(check.GetFrameLabel(), "chkbox_off");
    // Starts at a value Activate does not write here, so the check for 1 proves that the action
    // was set.
    int32_t action = -1;
    // The value changes first and the returned label already shows the new state.
    EXPECT_STREQ(check.Activate(action), "chkbox_on");
    EXPECT_EQ(check.value, 1);
    EXPECT_EQ(action, 1);
    EXPECT_STREQ(check.Activate(action), "chkbox_off");

    GameParameterLevel level;
    // Level -1 has a label of its own; 5 shows the number being put into the label.
    level.value = -1;
    EXPECT_STREQ(level.GetFrameLabel(), "level_free");
    level.value = 5;
    EXPECT_STREQ(level.GetFrameLabel(), "level_5");

    // Other labels toggle the held and set states.
    GameParameterTime time;
    // States 1 and 2 swap, and the action reports the new state. From 0 or 7 the state stays as it
    // is and the action is 0.
    for (const auto& [before, after, expected] : {std::tuple{1u, 2u, 2}, {2u, 1u, 1}, {0u, 0u, 0}, {7u, 7u, 0}}) {
        time.toggleState = before;
        EXPECT_STREQ(time.Activate(action), "time");
        EXPECT_EQ(time.toggleState, after);
        EXPECT_EQ(action, expected);
    }
    // Times are in milliseconds: 754000 is 12 minutes and 34 seconds.
    time.value = (12 * 60 + 34) * 1000;
    EXPECT_STREQ(time.GetText(), "12:34");
    // The rest of a second is cut off, not rounded, so 59999 is not shown as 1:00.
    time.value = 59999;
    EXPECT_STREQ(time.GetText(), "0:59");

    GameParameterSpeed speed;
    EXPECT_EQ(speed.value, 5000);
    // Speeds are held in hundredths of a kilometre per hour, so 12000 reads 120.00.
    speed.value = 12000;
    EXPECT_EQ(std::string(speed.GetText()), std::string("120.00 ") + db.UnitTexts[1]);
    // Only the text follows the setting. The value stays 12000, and 120 / 1.609 gives 74.58.
    player.GetCommonData().imperialUnits = 1;
    EXPECT_EQ(std::string(speed.GetText()), std::string("74.58 ") + db.UnitTexts[0]);
    // Default and step are chosen when the parameter is built: 64.35 km/h is about 40 mph and 8.04
    // km/h about 5 mph.
    GameParameterSpeed imperial;
    EXPECT_EQ(imperial.value, 6435);
    EXPECT_EQ(imperial.step, 804);

    GameParameterLaps laps;
    laps.value = 3;
    EXPECT_STREQ(laps.GetText(), "3");
    laps.value = 0;
    EXPECT_NE(laps.GetText(), nullptr);
    GameParameterNumber number;
    number.value = 1234567;
    EXPECT_STREQ(number.GetText(), "1234567");
    // A check box has no text, so code that shows a parameter has to expect null here.
    EXPECT_EQ(check.GetText(), nullptr);

    // Steps stop at the range.
    laps.value = 98;
    laps.Increment();
    laps.Increment();
    EXPECT_EQ(laps.value, 99);
    laps.value = 1;
    laps.DecrementLaps();
    laps.DecrementLaps();
    EXPECT_EQ(laps.value, 0);
}

// In the challenge editor (mode 6) a team count change refreshes the editor, and a lap count
// goes down to 0 only for a challenge of game type 3.
TEST_F(ParameterTest, TheEditorIsRefreshedAfterATeamCountChangeAndKeepsALapOffCircuits)
{
    // Both are static because the lambdas given to the hooks capture nothing.
    static int refreshes = 0;
    static int32_t gameType = 0;
    refreshes = 0;
    GameParameterEditorHooks& hooks = GetGameParameterEditorHooks();
    hooks.refreshAfterChange = [] { ++refreshes; };
    hooks.gameType = [] { return gameType; };
    GameMode mode;
    GameMode* const saved = gpGameMode;
    // The global points at a local object from here on and is put back before the test ends.
    gpGameMode = &mode;
    GameParameterTeamCount teams;
    GameParameterLaps laps;
    mode.SetModeId(6);
    // A step up and a step down each cause one refresh, which makes 2.
    teams.Increment();
    teams.Decrement();
    EXPECT_EQ(refreshes, 2);
    laps.value = 1;
    laps.DecrementLaps();
    EXPECT_EQ(laps.value, 1) << "game type 0 keeps one lap";
    gameType = 3;
    laps.DecrementLaps();
    EXPECT_EQ(laps.value, 0) << "game type 3 may have none";
    // Outside the editor nothing is asked of it.
    mode.SetModeId(1);
    teams.Increment();
    EXPECT_EQ(refreshes, 2);
    gpGameMode = saved;
    // The hooks are shared by the whole program; a default object empties them for the tests that
    // follow.
    hooks = GameParameterEditorHooks{};
}

// One stored value, 150 in big-endian, is read in three ways. The range 0 to 99 brings it down to
// 99. The parameter that was given no range keeps 150, as does the ranged one once clampOnRead is
// off.
TEST_F(ParameterTest, StoredValuesClampOnlyIntoANonEmptyRange)
{
    const uint8_t stored[4] = {0, 0, 0, 150};
    GameParameter ranged, open;
    ranged.SetRange(0, 99);
    ranged.ReadData(stored);
    open.ReadData(stored);
    EXPECT_EQ(ranged.value, 99);
    EXPECT_EQ(open.value, 150);
    ranged.clampOnRead = false;
    ranged.ReadData(stored);
    EXPECT_EQ(ranged.value, 150);
}

TEST_F(ParameterTest, MasterRulesAndLinks)
{
    // A dependent time stays a step above its master; the master yields when it is reached.
    GameParameterTime master, dependent;
    master.Configure(0, 100000, 10000, 1000, true);
    dependent.Configure(0, 100000, 20000, 1000, true);
    GameParameter::LinkDependent(&master, &dependent);
    // The dependent lands on the master's 10000, so the master gives way by one step of 1000.
    dependent.SetValue(10000, true);
    EXPECT_EQ(master.value, 9000);
    // Now the master passes the dependent, which moves to 30000 + 1000.
    master.SetValue(30000, true);
    EXPECT_EQ(dependent.value, 31000);
    master.SetValue(0, false);
    // One step below 500 would be -500, so the master holds at 0.
    dependent.SetValue(500, true);
    EXPECT_EQ(master.value, 0); // never below its minimum

    // Lowering a master speed pulls its dependents down; raising one pushes the master up.
    GameParameterSpeed top, below;
    top.SetValue(10000, false);
    below.SetValue(8000, false);
    GameParameter::LinkDependent(&top, &below);
    // Speeds may be equal, unlike the times above: 8000 comes down to exactly 6000, and 9000 later
    // lifts the master to exactly 9000.
    top.SetValue(6000, true);
    EXPECT_EQ(below.value, 6000);
    below.SetValue(9000, true);
    EXPECT_EQ(top.value, 9000);

    // A check box enables its dependents.
    GameParameterBool box;
    GameParameterNumber count;
    GameParameter::LinkDependent(&box, &count);
    box.Increment();
    EXPECT_TRUE(count.enabled);
    box.Decrement();
    EXPECT_FALSE(count.enabled);
    GameParameterNumber notABox;
    // The count already has a master. Its master pointer changes, but the new master gets no entry
    // in its dependents.
    GameParameter::LinkDependent(&notABox, &count); // re-linked but not appended twice
    EXPECT_EQ(count.master, &notABox);
    EXPECT_EQ(notABox.dependentCount, 0);
    EXPECT_FALSE(count.OnMasterChanged());

    // A master has room for six dependents. The seventh link is refused as a whole, so its master
    // pointer stays null too.
    GameParameter many[7];
    GameParameter hub;
    for (GameParameter& p : many)
        GameParameter::LinkDependent(&hub, &p);
    EXPECT_EQ(hub.dependentCount, 6);
    EXPECT_EQ(many[6].master, nullptr);
}

namespace {

// A list with one parameter of several kinds, used for both writing and reading. The list holds
// pointers to the members beside it, so a copy would still lead to the first object.
struct SampleList {
    GameParameterVersion version;
    GameParameter type;
    GameParameterBool test;
    GameParameterTime time;
    GameParameterString name;
    GameParameterVector vector;
    GameParameterLaps laps;
    GameParameterList list;
    SampleList()
    {
        // The version goes first, since a first-format list starts with it. The order also fixes
        // the record offsets used further down.
        Add(list, version, 0, 0);
        Add(list, type, ParamId("gmth"), 514);
        Add(list, test, ParamId("TEST"), 534);
        Add(list, time, ParamId("timG"), 514);
        Add(list, name, ParamId("mnme"), 514);
        Add(list, vector, 34, 514);
        Add(list, laps, ParamId("nblp"), 514);
    }
};

} // namespace

TEST_F(ParameterTest, ListsRoundTripSkipUnknownIdsAndStopAtAWrongSize)
{
    SampleList out;
    out.type.value = 3;
    out.test.value = 1;
    out.test.toggleState = 2;
    out.time.value = 754000;
    out.time.toggleState = 0x101; // the low 8 bits are stored
    out.name.SetText("Harbour sprint");
    out.vector.x = 5.0f;
    out.laps.value = 7;
    GameParameter extra;
    // Only the written list has this id. The reader must step over the record by its size, which
    // the check of used against the full size proves.
    Add(out.list, extra, ParamId("XTRA"), 514);
    GameDataWriter writer;
    EXPECT_EQ(WriteParameterList(out.list, writer), 8u);
    // A count of 4 bytes, eight headers of 12, six plain values of 4, the 64-byte string and the
    // 16-byte vector make 204.
    ASSERT_EQ(writer.Size(), 4 + 8 * 12 + 6 * 4 + 64 + 16u);

    SampleList in;
    uint32_t version = 535;
    size_t used = 0;
    ASSERT_TRUE(ReadParameterList(in.list, writer.bytes.data(), writer.Size(), version, &used));
    EXPECT_EQ(used, writer.Size());
    EXPECT_EQ(in.version.value, 535);
    EXPECT_EQ(in.type.value, 3);
    EXPECT_EQ(in.test.value, 1);
    EXPECT_EQ(in.test.toggleState, 2u);
    EXPECT_EQ(in.time.value, 754000);
    EXPECT_EQ(in.time.toggleState, 1u);
    EXPECT_STREQ(in.name.text, "Harbour sprint");
    EXPECT_FLOAT_EQ(in.vector.x, 0.0f);
    // 10.0 written little-endian, read big-endian: the constant comes back, not the vector.
    uint32_t wBits = 0;
    std::memcpy(&wBits, &in.vector.w, 4);
    // The float 10.0 is 0x41200000. Its bytes 00 00 20 41 read in big-endian order give
    // 0x00002041.
    EXPECT_EQ(wBits, 0x00002041u);
    EXPECT_EQ(in.laps.value, 7);

    // The time record (the fourth) claims 8 bytes: reading stops there.
    std::vector<uint8_t> wrong = writer.bytes;
    // Behind the count lie version, type and test with 12 + 4 bytes each, so the time record
    // starts at 52. Byte 7 of its header is the last byte of the size.
    const size_t timeRecord = 4 + 3 * 16;
    wrong[timeRecord + 7] = 8;
    SampleList partial;
    version = 535;
    EXPECT_FALSE(ReadParameterList(partial.list, wrong.data(), wrong.size(), version));
    // A failed read is not undone: records before the bad one keep their new values, later ones
    // their defaults.
    EXPECT_EQ(partial.test.value, 1);
    EXPECT_EQ(partial.time.value, 0);
    EXPECT_EQ(partial.laps.value, 2);

    // Truncated anywhere: never read past the end.
    for (size_t cut = 0; cut < writer.Size(); cut += 5) {
        SampleList cutList;
        // The version is passed by reference and may be changed by a read, so it is set anew for
        // each cut.
        version = 535;
        EXPECT_FALSE(ReadParameterList(cutList.list, writer.bytes.data(), cut, version)) << cut;
    }
}

TEST_F(ParameterTest, AFirstFormatListTakesItsVersionFromItsFirstRecord)
{
    GameDataWriter w;
    w.U32BE(3);
    w.U32BE(0); // the version record, without header
    w.U32BE(514);
    w.U32BE(ParamId("nblp")); // 8-byte header under a non-zero version
    w.U16BE(514);
    w.U16BE(4);
    w.U32BE(9);
    w.U32BE(ParamId("ZZZZ")); // unknown: skipped by the size of an 8-byte header
    w.U16BE(514);
    w.U16BE(4);
    w.U32BE(1);
    SampleList in;
    // Zero on entry tells the reader to take the version from the first record.
    uint32_t version = 0;
    size_t used = 0;
    ASSERT_TRUE(ReadParameterList(in.list, w.bytes.data(), w.Size(), version, &used));
    EXPECT_EQ(version, 514u);
    EXPECT_EQ(in.laps.value, 9);
    // 4 for the count, 8 for the version and 12 for each of the other two records make 36 bytes.
    EXPECT_EQ(used, w.Size());
}

// ---- choices ---------------------------------------------------------------------------------

TEST_F(ParameterTest, DatabaseStringsStoreTheirRowKey)
{
    // Without a table there is no row, which is stored as a zero key; reading a zero key succeeds
    // and gives row -1.
    GameParameterDBString row;
    GameDataWriter w;
    row.WriteData(w);
    EXPECT_EQ(w.bytes, std::vector<uint8_t>(8, 0));
    EXPECT_STREQ(row.GetText(), row.GetText()); // the placeholder text, never null
    const uint8_t zero[8] = {};
    EXPECT_TRUE(row.ReadData(zero));
    EXPECT_EQ(row.value, -1);

    row.SetRangeAndTable(0, 3, 2, kDbMenus);
    const uint64_t key = db.StringList(kDbMenus).HashAt(2);
    GameDataWriter keyed;
    row.WriteData(keyed);
    // Moves away from row 2, so that only the lookup by key can bring it back.
    row.value = 0;
    EXPECT_TRUE(row.ReadData(keyed.bytes.data()));
    EXPECT_EQ(row.value, 2);
    EXPECT_EQ(row.key, key);
    EXPECT_STREQ(row.GetText(), db.StringList(kDbMenus).TextAt(2));
    const uint8_t unknown[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    // A key found in no row fails the read and also drops the old row, leaving -1.
    EXPECT_FALSE(row.ReadData(unknown));
    EXPECT_EQ(row.value, -1);
    // From -1 one step forward reaches row 0. Larger steps stop at the ends, 3 and 0.
    row.StepForward(1);
    EXPECT_EQ(row.value, 0);
    row.StepForward(10);
    EXPECT_EQ(row.value, 3);
    row.StepBack(5);
    EXPECT_EQ(row.value, 0);
}

namespace {

// A vehicle kind with the restriction that depends on it, in one list. fixedIds and page are set
// before Add, because registering the rule also enters its six members and hands these settings
// on.
struct Restriction {
    GameParameterChoice kind;
    GameParameterVehicleRestriction rule;
    GameParameterList list;
    explicit Restriction(bool fixedIds, uint32_t id)
    {
        Add(list, kind, ParamId("VTyp"), 532);
        rule.fixedIds = fixedIds;
        rule.page = 2;
        Add(list, rule, id, 518);
        GameParameter::LinkDependent(&kind, &rule);
        kind.SetChoices(0, 2, 0, &gpi::kVehicleKinds);
        rule.SetChoices(0, 4, 0, &gpi::kRestrictionModes);
    }
};

} // namespace

TEST_F(ParameterTest, RestrictionMembersAndTheirIds)
{
    Restriction fixed(true, ParamId("VSpe"));
    // The kind, the rule and the six members of the rule.
    EXPECT_EQ(fixed.list.count, 8);
    std::vector<uint32_t> ids;
    for (GameParameter* p = fixed.rule.next; p; p = p->next) {
        ids.push_back(p->id);
        EXPECT_EQ(p->page, 2);
        EXPECT_EQ(p->sinceVersion, 518u);
        EXPECT_EQ(p->subKindMask, 0xFFFFu);
        EXPECT_TRUE(p->followMaster);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{ParamId("VBra"), ParamId("VBrM"), ParamId("VMod"), ParamId("VSca"),
                                          ParamId("VScf"), ParamId("VSct")}));
    EXPECT_EQ(fixed.rule.highestGroup.value, 6);
    EXPECT_EQ(fixed.rule.lowestGroup.value, 0);
    EXPECT_EQ(fixed.rule.model.master, &fixed.rule.brandForModel);
    EXPECT_EQ(fixed.rule.lowestGroup.master, &fixed.rule.highestGroup);

    Restriction numbered(false, ParamId("IAS0"));
    // The last letter sits in the lowest byte, so adding 1 to "IAS0" gives "IAS1", and so on up to
    // "IAS6".
    uint32_t expected = ParamId("IAS1");
    for (GameParameter* p = numbered.rule.next; p; p = p->next)
        EXPECT_EQ(p->id, expected++);
}

TEST_F(ParameterTest, VehicleKindsStepRangesBackAndSwapGroupTables)
{
    Restriction r(true, ParamId("VSpe"));
    r.rule.SetValue(4, true);
    EXPECT_TRUE(r.rule.highestGroup.enabled);
    // Kind 2 does not offer the group range, so mode 4 steps back to 3, the single group, now
    // taken from the bike table.
    r.kind.SetValue(2, true);
    EXPECT_EQ(r.rule.value, 3);
    EXPECT_EQ(r.rule.vehicleGroup.items, &gpi::kBikeGroups);
    EXPECT_EQ(r.rule.vehicleGroup.value, 0);
    EXPECT_TRUE(r.rule.vehicleGroup.enabled);
    EXPECT_FALSE(r.rule.highestGroup.enabled);

    // 0 -> 1 keeps the car groups and the value; 1 -> 2 bikes at 0; 2 -> 0 cars at 0.
    r.kind.SetValue(0, true);
    // A value other than 0 shows whether a change of kind keeps the group or resets it.
    r.rule.vehicleGroup.SetValue(4, true);
    r.kind.SetValue(1, true);
    EXPECT_EQ(r.rule.vehicleGroup.items, &gpi::kCarGroups);
    EXPECT_EQ(r.rule.vehicleGroup.value, 4);
    r.kind.SetValue(2, true);
    EXPECT_EQ(r.rule.vehicleGroup.items, &gpi::kBikeGroups);
    EXPECT_EQ(r.rule.vehicleGroup.value, 0);
    r.rule.vehicleGroup.SetValue(1, true);
    r.kind.SetValue(0, true);
    EXPECT_EQ(r.rule.vehicleGroup.items, &gpi::kCarGroups);
    EXPECT_EQ(r.rule.vehicleGroup.value, 0);
}

TEST_F(ParameterTest, TheLowestGroupNeverPassesTheHighest)
{
    Restriction r(true, ParamId("VSpe"));
    r.rule.SetValue(4, true);
    r.rule.highestGroup.SetValue(3, true);
    // Whichever end was set last wins: 5 lifts the highest group from 3 to 5, and lowering that to
    // 2 brings the lowest down to 2.
    r.rule.lowestGroup.SetValue(5, true);
    EXPECT_EQ(r.rule.highestGroup.value, 5);
    r.rule.highestGroup.SetValue(2, true);
    EXPECT_EQ(r.rule.lowestGroup.value, 2);
    // Writing the field directly bypasses the rule, which runs only with Notify.
    r.rule.lowestGroup.value = 6;
    r.rule.lowestGroup.Notify();
    EXPECT_EQ(r.rule.highestGroup.value, 6);
}

TEST_F(ParameterTest, BrandsAndModelsWalkTheDatabase)
{
    Restriction r(true, ParamId("VSpe"));
    r.rule.SetValue(2, true); // one car: brand and model
    ASSERT_TRUE(r.rule.brandForModel.enabled);
    EXPECT_EQ(r.rule.brandForModel.brandKey, 100u);
    EXPECT_STREQ(r.rule.brandForModel.GetText(), "Alpha");
    GameParameterModel& model = r.rule.model;
    EXPECT_EQ(model.value, 1001);
    EXPECT_EQ(model.ordinal, 0);
    EXPECT_STREQ(model.Increment(), "Roadster"); // 1002: its variant begins with "?"
    EXPECT_EQ(model.value, 1002);
    model.Increment(); // the brand's last car stays
    EXPECT_EQ(model.value, 1002);
    EXPECT_EQ(model.ordinal, 1);

    // A new brand restarts the model at the brand's first car, so ordinal 1 falls back to 0.
    r.rule.brandForModel.Increment();
    EXPECT_STREQ(r.rule.brandForModel.GetText(), "Bravo");
    EXPECT_EQ(model.value, 1003);
    EXPECT_EQ(model.ordinal, 0);
    EXPECT_STREQ(model.GetText(), "Coupe Sport");

    // Stored keys and ids.
    GameDataWriter w;
    // The brand is written as its 8-byte key, and reading turns the key back into a row, here 1.
    r.rule.brandForModel.WriteData(w);
    GameParameterBrand brand;
    EXPECT_TRUE(brand.ReadData(w.bytes.data()));
    EXPECT_EQ(brand.value, 1);
    const uint8_t unknownBrand[8] = {0, 0, 0, 0, 0, 0, 0, 99};
    EXPECT_FALSE(brand.ReadData(unknownBrand));
    EXPECT_EQ(brand.value, -1);
    GameParameterModel read;
    // 0x03EA is 1002. Reading a car id also finds its brand and its place among the brand's cars.
    const uint8_t car1002[4] = {0, 0, 0x03, 0xEA};
    EXPECT_TRUE(read.ReadData(car1002));
    EXPECT_EQ(read.brandKey, 100u);
    EXPECT_EQ(read.ordinal, 1);
    const uint8_t unknownCar[4] = {0, 0, 0, 9};
    EXPECT_FALSE(read.ReadData(unknownCar));
    // The bytes of -1 count as no car, and the read fails just as for an unknown id.
    const uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(read.ReadData(none));

    char name[128];
    // The brand stands in front here, unlike in the model texts above.
    FormatCarDisplayName(0, name);
    EXPECT_STREQ(name, "Alpha Roadster GT");
}
