// The rankings screen over a movie of its table sprites, a scenario service with a spot table
// of the test's own, the default leaderboards of the online service and a career faked through
// the rankings' services: the value texts, the local and extra-challenge lines, the scan of the
// spots behind the waiting screen and the subscriptions of the views.
#include "database/gs_database.h"
#include "flash/flash_popup.h"
#include "flash/mng_flash.h"
#include "game/gm_base.h"
#include "game/living/mng_rankings.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "online/gs_online.h"
#include "living_fixture.h"
#include "flash/entities/flash_render_hooks.h"
#include "game/scenaric/mng_spots.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/spot_table_writer.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using livingfixture::Placed;

// "/ss_menu/table/tables/<table>" for the seven table sprites, each a list of "line0" to
// "line4", every line with a "cup" of the four cup labels and its "text".
testsupport::VmfMovie RankingsMovie()
{
    // Sprites are defined from the inside out, because a placement names its sprite by id: the cup
    // and the text go into a line, five lines into a list, and the list is placed seven times.
    testsupport::VmfMovie movie;
    movie.sprites = 256;
    movie.nodes = 4096;
    testsupport::VmfTimeline& r = movie.root;
    r.Sprite(20, screenfixture::Labelled({}));
    // The first frame carries no label, so a cup that nothing has moved stands on none of the
    // four. Finding a cup on "no_cup" therefore proves that the screen sent it there.
    testsupport::VmfTimeline cup;
    cup.ShowFrame();
    for (const char* label : {"gold", "silver", "bronze", "no_cup"})
        cup.Label(label).ShowFrame();
    r.Sprite(21, cup);
    testsupport::VmfTimeline text;
    text.ShowFrame();
    r.Sprite(27, text);
    r.Sprite(22, screenfixture::Labelled({{21, "cup"}, {27, "text"}, {20, "sur"}}));
    r.Sprite(23, screenfixture::Labelled({{22, "line0"}, {22, "line1"}, {22, "line2"}, {22, "line3"}, {22, "line4"},
                                          {20, "datas"}}));
    testsupport::VmfTimeline tables;
    uint16_t depth = 1;
    // The seven tables are instances of the same sprite 23 and differ only in instance name, which
    // is what gives each its own path and variables. Each needs a depth of its own, since a depth
    // holds one object at a time.
    for (const char* name : {"local_ranks", "missions", "m_elo", "s_chall", "all_standard", "club_mbrs", "club_inter"})
        tables.Place(Placed(depth++, 23, name));
    tables.ShowFrame();
    r.Sprite(24, tables);
    testsupport::VmfTimeline table;
    table.Place(Placed(1, 24, "tables")).ShowFrame();
    r.Sprite(25, table);
    testsupport::VmfTimeline menu;
    menu.Place(Placed(1, 25, "table")).ShowFrame();
    r.Sprite(26, menu);
    r.Place(Placed(1, 26, "ss_menu"));
    r.ShowFrame();
    return movie;
}

constexpr const char* kLocal = "/ss_menu/table/tables/local_ranks";
constexpr const char* kMissions = "/ss_menu/table/tables/missions";

// Packs the first eight bytes of a name into a key, zero-filled when the name is shorter, so names
// that agree in their first eight characters share a key. On a little-endian machine the last
// character weighs most: "TIMEA" becomes 0x41454D4954 and sorts before "TIMEB".
uint64_t RankingKey(const char* name)
{
    uint64_t key = 0;
    std::memcpy(&key, name, std::min<size_t>(std::strlen(name), 8));
    return key;
}

struct Extra {
    uint32_t type;
    int32_t item;
    std::string name;
};

// The service callbacks read the members at the moment of the call, so a test may change scores,
// unit or extras at any time and the screen sees it on its next refresh. The callbacks hold this
// object's address, so it must stay where it was constructed.
struct RankingsScreen {
    FlashServicePlayer movie{RankingsMovie()};
    GameMode owner;
    MngFlash messages;
    GSScenaric scenaric;
    GSDatabase database;
    std::vector<testsupport::MainSpot> spots;
    std::vector<uint8_t> table;
    // Cup by spot key: 1 is gold, 2 silver, 3 bronze, and 0 stands for played without a cup. A key
    // that is absent reads as -1, no score.
    std::map<uint64_t, int32_t> scores;
    std::map<uint64_t, float> values;
    int32_t unit = 0;
    // The callbacks address an extra by its position in this list, while flags and vehicle go by
    // its item number.
    std::vector<Extra> extras;
    std::map<int32_t, uint16_t> itemFlags;
    MngRankings rankings;

    RankingsScreen()
    {
        gpDatabase = &database;
        database.UnitTexts[0] = "mph";
        database.UnitTexts[1] = "km/h";
        gpOnline->ResetSettings();
        RankingServices& s = GetRankingServices();
        s.score = [this](uint64_t key) {
            auto it = scores.find(key);
            return it == scores.end() ? -1 : it->second;
        };
        // A missing value reads as 2 to the power of 32 seconds, not as zero, which would pass for
        // a real time.
        s.value = [this](uint64_t key) {
            auto it = values.find(key);
            return it == values.end() ? 4294967296.0f : it->second;
        };
        s.unitSetting = [this] { return unit; };
        s.onlineAccount = [] { return false; };
        s.extraCount = [this] { return int32_t(extras.size()); };
        s.extraType = [this](int32_t n) { return extras[size_t(n)].type; };
        s.extraItemIndex = [this](int32_t n) { return extras[size_t(n)].item; };
        // The returned pointer belongs to the string in the list and lasts only until that entry
        // is changed or the list grows.
        s.extraNameText = [this](int32_t n) { return extras[size_t(n)].name.c_str(); };
        s.extraEntityName = [this](int32_t n) { return extras[size_t(n)].name.c_str(); };
        s.itemFlags = [this](int32_t item) {
            auto it = itemFlags.find(item);
            return it == itemFlags.end() ? uint16_t(0) : it->second;
        };
        // Item 3 becomes car 103, the one car that has a name below; all other cars have an empty
        // name.
        s.itemVehicle = [](int32_t item) { return uint32_t(100 + item); };
        s.vehicleName = [](uint32_t carId) { return carId == 103 ? "Roadster" : ""; };
        s.spotName = [](uint64_t hash) { return hash == 77 ? "Harbour Sprint" : nullptr; };
        rankings.SetOwner(&owner, &messages);
        rankings.StartWith(movie.player);
    }
    // The services, the online settings and the database pointer are global and outlive the test.
    // The rankings stop while the callbacks still work; after that the callbacks are replaced,
    // because they point into this object, and the popup's waiting state is ended for the next
    // test.
    ~RankingsScreen()
    {
        rankings.Stop();
        gFlashPopup.OnWaitingEnd();
        GetRankingServices() = RankingServices{};
        gpOnline->ResetSettings();
        gpDatabase = nullptr;
    }
    // Spots must come in ascending key order: the table is searched by halves.
    void AttachSpots()
    {
        // Attach takes a bare pointer and a size, so the bytes are kept in a member and not in a
        // local that would end with this call.
        table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
        scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
    }
    void Scan()
    {
        rankings.OnMessage(FlashCode("rain"));
        // The scan advances only through updates. The limit of 1000 turns a scan that never ends
        // into failed expectations instead of a hanging test.
        for (int i = 0; i < 1000 && rankings.scanning; ++i)
            rankings.Update(0.0f, 0.0f);
    }
    std::string Line(int32_t line, const char* name, const char* list = kLocal)
    {
        return movie.Text((std::string(list) + "/line" + std::to_string(line) + ":" + name).c_str());
    }
    bool Cup(int32_t line, const char* label)
    {
        return movie.OnLabel((std::string(kLocal) + "/line" + std::to_string(line) + "/cup").c_str(), label);
    }
    void OpenLocal(FlashRankingTable& t, int32_t lines = 4)
    {
        // The number of visible lines comes from the movie's own variable, so it is set before the
        // table opens.
        movie.player->SetVariableInt((t.path + ":nb_lines").c_str(), lines);
        t.Open();
    }
    // The codes come out in the order of Tables(), so an expected list must be written in that
    // order too.
    std::vector<std::string> Subscribed() const
    {
        std::vector<std::string> codes;
        for (uint32_t i = 0; i < MngRankings::kTableCount; ++i)
            if (rankings.Tables()[i]->subscribed)
                codes.push_back(rankings.Tables()[i]->code);
        return codes;
    }
};

// The tests use challenge 0x00 for time, 0x10 for speed and 0x30 for race; adding 0x01 makes the
// multi-player variant, as in 0x11 for multi-player speed. A name hash of 0 leaves the challenge
// without a name.
testsupport::MainSpot Challenge(const char* name, uint8_t challenge, uint64_t nameHash = 0)
{
    testsupport::MainSpot spot{RankingKey(name), name, 0.0f, 0.0f, SpotData::kChallenge};
    spot.challenge = challenge;
    spot.nameHash = nameHash;
    return spot;
}

} // namespace

TEST(RankingTexts, TimesShowHoursMinutesSecondsAndHundredthsAndSpeedsTheUnitOfTheSetting)
{
    // Hundredths are cut, not rounded: 83.456 seconds is 1 minute 23.45. The hours have no leading
    // zero, while minutes and seconds are filled to two digits.
    const struct {
        float seconds;
        const char* text;
    } times[] = {{83.456f, "0:01'23\"45"}, {0.0f, "0:00'00\"00"}, {3723.5f, "1:02'03\"50"}, {5.5f, "0:00'05\"50"}};
    char text[64];
    for (const auto& c : times) {
        FormatRankingTime(text, sizeof text, c.seconds);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    // A missing best value saturates instead of wrapping.
    FormatRankingTime(text, sizeof text, 4294967296.0f);
    // The hundredths stop at the largest 32-bit value, 4294967295, which is 42949672.95 seconds:
    // 11930 hours take 42948000 of them, and the remaining 1672.95 are 27 minutes 52.95 seconds.
    EXPECT_STREQ(text, "11930:27'52\"95");
    GSDatabase database;
    gpDatabase = &database;
    database.UnitTexts[0] = "mph";
    database.UnitTexts[1] = "km/h";
    // Speeds come in metres per second: 50 times 3.6 is 180 km/h, and 180 / 1.609 is 111.87 mph.
    // The setting and the text index run opposite ways: setting 0 takes UnitTexts[1] and setting 1
    // takes UnitTexts[0].
    FormatRankingSpeed(text, sizeof text, 50.0f, 0);
    EXPECT_STREQ(text, "180.00 km/h");
    FormatRankingSpeed(text, sizeof text, 50.0f, 1);
    EXPECT_STREQ(text, "111.87 mph");
    // The database is a local of this test, so the global pointer must not outlive it.
    gpDatabase = nullptr;
}

TEST(MngRankings, LocalLinesShowTheNamedChallengesWithTheirBestValueAndCup)
{
    RankingsScreen s;
    // Time leaderboard: a named solo challenge, one without a score, a multi-player variant,
    // a key that is no spot, and a solo challenge without a name hash.
    for (const char* name : {"TIMEA", "TIMEB", "TIMEM", "NOSPOT", "TIMEC"})
        gpOnline->AddLeaderboardEntry(0, name, 0);
    s.spots = {Challenge("TIMEA", 0x00, 77), Challenge("TIMEB", 0x00), Challenge("TIMEC", 0x00),
               Challenge("TIMEM", 0x01)};
    // Sorting by the computed key keeps the table searchable whatever order the names are listed
    // in, since the byte order of the machine decides how the keys compare.
    std::sort(s.spots.begin(), s.spots.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    s.AttachSpots();
    s.scores[RankingKey("TIMEA")] = 1;
    s.values[RankingKey("TIMEA")] = 83.456f;
    s.scores[RankingKey("TIMEC")] = 3;
    s.values[RankingKey("TIMEC")] = 60.0f;
    s.Scan();
    FlashRankingTableLocal& time = s.rankings.localTables[0];
    ASSERT_TRUE(time.HasCode("soti"));
    s.OpenLocal(time);
    // The names follow the spot order of the scan; the leaderboard's entry n takes name n.
    EXPECT_EQ(s.Line(1, "col_2"), "0:01'23\"45");
    EXPECT_TRUE(s.Cup(1, "gold"));
    // TIMEB is a solo challenge without a score, so it keeps its line and shows dashes. The next
    // two entries, the multi-player variant and the key without a spot, show empty texts instead.
    EXPECT_EQ(s.Line(2, "col_2"), "----");
    EXPECT_TRUE(s.Cup(2, "no_cup"));
    EXPECT_EQ(s.Line(3, "col_1"), "");
    EXPECT_EQ(s.Line(3, "col_2"), "");
    EXPECT_EQ(s.Line(4, "col_1"), "");
    EXPECT_EQ(s.Line(4, "col_2"), "");
    // Three solo time challenges were scanned, TIMEA, TIMEB and TIMEC, and two of them have a
    // score. The multi-player variant and the unknown key count in neither number.
    EXPECT_EQ(s.movie.Text("/ss_menu/table/tables/local_ranks/line0/text:done"), "2/3");
    EXPECT_EQ(s.movie.Text("/ss_menu/table/tables/local_ranks/line0/text:silver"), "0");
    EXPECT_EQ(s.movie.Text("/ss_menu/table/tables/local_ranks/line0/text:bronze"), "1");
    std::vector<std::string> names;
    for (int32_t n = 0; n < 3; ++n)
        names.push_back(s.rankings.ClassName(FlashRankingTable::kClassTime, n));
    // Only TIMEA has a hash that the name service knows; the other two fall back to dashes.
    const std::vector<std::string> expectedNames = {"Harbour Sprint", "----", "----"};
    EXPECT_EQ(names, expectedNames);
    // A scroll shows the fifth entry, a solo challenge with bronze.
    time.Scroll(1, nullptr);
    EXPECT_EQ(s.Line(4, "col_2"), "0:01'00\"00");
}

TEST(MngRankings, SpeedLinesFollowTheUnitAndASavedLineBeyondTheListLeavesLinesEmpty)
{
    RankingsScreen s;
    for (const char* name : {"SPA", "SPB", "SPC", "SPD", "SPE", "SPF"})
        gpOnline->AddLeaderboardEntry(1, name, 0);
    for (const char* name : {"SPA", "SPB", "SPC", "SPD", "SPE", "SPF"})
        s.spots.push_back(Challenge(name, 0x10));
    std::sort(s.spots.begin(), s.spots.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    s.AttachSpots();
    for (const char* name : {"SPA", "SPB", "SPC", "SPD", "SPE", "SPF"}) {
        s.scores[RankingKey(name)] = 2;
        s.values[RankingKey(name)] = 50.0f;
    }
    s.Scan();
    // The leaderboard number and the table index differ: speed is leaderboard 1 but local table 2,
    // which the code check below confirms.
    FlashRankingTableLocal& speed = s.rankings.localTables[2];
    ASSERT_TRUE(speed.HasCode("sosp"));
    s.OpenLocal(speed);
    EXPECT_EQ(s.Line(1, "col_2"), "180.00 km/h");
    EXPECT_TRUE(s.Cup(1, "silver"));
    s.unit = 1;
    // The unit is read again while the lines are written, so a refresh is enough and no new scan
    // is needed.
    speed.RefreshLines();
    EXPECT_EQ(s.Line(1, "col_2"), "111.87 mph");
    // Re-opening returns to the first shown line of the close.
    speed.Scroll(2, nullptr);
    // Six entries on four lines allow 2 as the last first row that still fills the window.
    ASSERT_EQ(speed.firstRow, 2);
    speed.Close();
    s.OpenLocal(speed);
    EXPECT_EQ(speed.firstRow, 2);
    // Opening uses the saved line up and sets it back to -1, so it serves for one opening only.
    EXPECT_EQ(speed.savedFirstLine, -1);
    // A saved line whose window runs past the six entries: the lines beyond are empty.
    speed.Close();
    speed.savedFirstLine = 4;
    s.movie.player->SetVariableString((speed.path + "/line3:col_2").c_str(), "stale");
    s.OpenLocal(speed);
    EXPECT_EQ(s.Line(1, "col_2"), "111.87 mph");
    EXPECT_EQ(s.Line(2, "col_2"), "111.87 mph");
    // The text of a line without an entry is not rewritten: the marker put there before opening
    // survives, and only IsValid says that the line is empty.
    EXPECT_EQ(s.Line(3, "col_2"), "stale");
    EXPECT_EQ(s.movie.Text((speed.path + "/line3/:IsValid").c_str()), "0");
    EXPECT_EQ(s.movie.Text((speed.path + "/line4/:IsValid").c_str()), "0");
    // Near the end of a full list of 30 the saved line cannot reach past it either.
    gpOnline->ResetSettings();
    for (int i = 0; i < 30; ++i)
        gpOnline->AddLeaderboardEntry(1, ("S" + std::to_string(i)).c_str(), 0);
    speed.Close();
    speed.savedFirstLine = 29;
    s.OpenLocal(speed);
    EXPECT_EQ(s.movie.Text((speed.path + "/line2/:IsValid").c_str()), "0");
}

TEST(MngRankings, TheScanCountsBehindTheWaitingScreenUpToTheNameLimits)
{
    RankingsScreen s;
    // 250 spots: 60 time, 40 speed and 60 race solo challenges, 20 multi-player speed and 10
    // race ones (8 and 3 of them played), 60 houses.
    int32_t n = 0;
    // The score argument picks one of three cases: above 0 hands out cups 1, 2, 3 in turn, 0 marks
    // only the first 8 speed or first 3 race spots as played without a cup, and -1 stores no
    // score. The keys count up from 1000 across all calls, so the spots are in table order without
    // sorting.
    const auto add = [&](int32_t count, uint8_t kind, uint8_t challenge, int32_t score) {
        for (int32_t i = 0; i < count; ++i, ++n) {
            testsupport::MainSpot spot{uint64_t(1000 + n), "S", 0.0f, 0.0f, kind};
            spot.challenge = challenge;
            s.spots.push_back(spot);
            if (score > 0 || (score == 0 && i < (challenge == 0x11 ? 8 : 3)))
                s.scores[spot.key] = score > 0 ? (i % 3) + 1 : 0;
        }
    };
    add(60, SpotData::kChallenge, 0x00, 1);
    add(40, SpotData::kChallenge, 0x10, 1);
    add(60, SpotData::kChallenge, 0x30, 1);
    add(20, SpotData::kChallenge, 0x11, 0);
    add(10, SpotData::kChallenge, 0x31, 0);
    add(60, SpotData::kHouse, 0x00, -1);
    ASSERT_EQ(s.spots.size(), 250u);
    s.AttachSpots();
    s.rankings.OnMessage(FlashCode("rain"));
    EXPECT_TRUE(s.rankings.waitingShown);
    // Four seconds expected: the long waiting screen.
    EXPECT_EQ(gFlashPopup.GetWaitingState(), FlashPopup::kLong);
    for (int32_t update = 0; update < 3; ++update) {
        s.rankings.Update(0.0f, 0.0f);
        EXPECT_TRUE(s.rankings.waitingShown) << update;
    }
    // All spots are through after the third update, yet the waiting screen is still up; the scan
    // is closed only by the update after that.
    EXPECT_EQ(s.rankings.scanIndex, 250);
    s.rankings.Update(0.0f, 0.0f);
    EXPECT_FALSE(s.rankings.waitingShown);
    EXPECT_FALSE(s.rankings.scanning);
    EXPECT_TRUE(s.rankings.computed);
    // Solo challenges count up to 50 for time, 30 for speed and 50 for race, so the rest of the
    // 60, 40 and 60 are left out of the totals and cups alike. Of the first 50 time spots, cups in
    // turn give 17 gold, 17 silver and 16 bronze. The 20 and 10 multi-player spots are counted in
    // full, and houses not at all.
    const std::map<std::string, std::string> expected = {
        {"/:TimeTotalChall", "50"},   {"/:TimeDoneS", "50"},       {"/:TimeGoldNb", "17"},  {"/:TimeSilverNb", "17"},
        {"/:TimeBronzeNb", "16"},     {"/:SpeedTotalChall", "30"}, {"/:SpeedDoneS", "30"},  {"/:SpeedGoldNb", "10"},
        {"/:RaceTotalChall", "50"},   {"/:SpeedTotalChallM", "20"}, {"/:SpeedDoneM", "8"},  {"/:RaceTotalChallM", "10"},
        {"/:RaceDoneM", "3"}};
    for (const auto& [variable, value] : expected)
        EXPECT_EQ(s.movie.Text(variable.c_str()), value) << variable;
    // The names stop at the same limit of 50, so index 49 is the last one, and beyond it there is
    // no name instead of dashes.
    EXPECT_EQ(s.rankings.ClassName(FlashRankingTable::kClassTime, 50), nullptr);
    EXPECT_NE(s.rankings.ClassName(FlashRankingTable::kClassTime, 49), nullptr);
    EXPECT_EQ(s.rankings.challengeTables[0].pageCount, 50);
    // These ranks and scores belong to online tables, and the fixture reports no online account,
    // so they show dashes.
    for (const char* variable : {"/:SpeedRankM", "/:RaceScoreM", "/:YearRank", "/:IntraCbScore", "/:IceScore"})
        EXPECT_EQ(s.movie.Text(variable), "---") << variable;
    // The summary stays for the visit: another "rain" starts no scan.
    s.rankings.OnMessage(FlashCode("rain"));
    EXPECT_FALSE(s.rankings.scanning);
}

TEST(MngRankings, ExtraChallengeTablesListTheDoneOnesFirstAndTheBackSoundLeavesThem)
{
    RankingsScreen s;
    const uint32_t shog = FlashCode("SHOG"), hihi = FlashCode("HIHI");
    s.extras = {{shog, 0, "Girl A"}, {hihi, 1, "Hitch"}, {shog, 2, "Girl B"}, {shog, 3, "Girl C"}};
    // Bit 0x1000 marks an extra challenge as done. Item 2 gets a different bit to show that not
    // just any flag counts.
    s.itemFlags[3] = 0x1000;
    s.itemFlags[2] = 0x0001;
    FlashRankingTableMissions& girls = s.rankings.missionTables[0];
    ASSERT_TRUE(girls.HasCode("rgir"));
    s.movie.player->SetVariableInt((girls.path + ":nb_lines").c_str(), 4);
    girls.Open();
    ASSERT_EQ(girls.itemCount, 3);
    // The done item 3 comes first; items 0 and 2 follow in the order of the list. The "HIHI"
    // extra, item 1, is filtered out by its type.
    EXPECT_EQ(girls.items[0], 3);
    EXPECT_EQ(girls.items[1], 0);
    EXPECT_EQ(girls.items[2], 2);
    EXPECT_EQ(s.Line(1, "col_1", kMissions), "Girl C");
    EXPECT_EQ(s.Line(1, "col_2", kMissions), "Roadster");
    // A challenge that is not done hides its name behind a question mark and leaves the vehicle
    // empty.
    EXPECT_EQ(s.Line(2, "col_1", kMissions), "?");
    EXPECT_EQ(s.Line(2, "col_2", kMissions), "");
    EXPECT_EQ(girls.selectedMission, 3);
    EXPECT_TRUE(s.rankings.missionsActive);
    // The counters of the extra challenges.
    s.rankings.OnMessage(FlashCode("rain"));
    EXPECT_EQ(s.movie.Text("/:sgirlTotalChall"), "3");
    EXPECT_EQ(s.movie.Text("/:sgirlDone"), "1");
    EXPECT_EQ(s.movie.Text("/:hitchTotalChall"), "1");
    EXPECT_EQ(s.movie.Text("/:hitchDone"), "0");
    // The back sound while it is open: not handled, missions no longer active.
    EXPECT_FALSE(s.rankings.OnMessage(FlashCode("sndp"), FlashCode("back")));
    EXPECT_FALSE(s.rankings.missionsActive);
    EXPECT_EQ(s.rankings.shownMission, MngRankings::kNoMission);
    EXPECT_EQ(s.rankings.backCountdown, 2);
    // Without an open table the back sound is not handled either; any message counts down.
    EXPECT_FALSE(s.rankings.OnMessage(FlashCode("sndp"), FlashCode("back")));
    EXPECT_TRUE(s.rankings.OnMessage(FlashCode("chch")));
    // One message takes the countdown from 2 to 1, so the second back sound before it had left it
    // at 2.
    EXPECT_EQ(s.rankings.backCountdown, 1);
}

TEST(MngRankings, TheViewMessagesLeaveOnlyTheirTablesSubscribed)
{
    RankingsScreen s;
    using Codes = std::vector<std::string>;
    // The fourteen tables split evenly: "rkso" keeps the first seven and "rkmu" the other seven,
    // while the last two views keep a part of the latter.
    const struct {
        const char* message;
        Codes subscribed;
    } views[] = {
        {"rkso", {"soti", "sora", "sosp", "rgir", "rhit", "rtra", "rcon"}},
        {"rkmu", {"year", "mont", "mrac", "mspe", "icer", "cbmb", "cbin"}},
        {"rkcb", {"cbmb", "cbin"}},
        {"rkic", {"icer"}},
    };
    for (const auto& view : views) {
        // Every table of the fourteen subscribed before.
        for (uint32_t i = 0; i < MngRankings::kTableCount; ++i)
            if (i < 14)
                s.rankings.Tables()[i]->Subscribe();
        // FlashCode takes an array of four letters and the closing zero, to which a plain pointer
        // does not bind, hence the cast. It holds only while every message in the table is exactly
        // four letters long.
        EXPECT_TRUE(s.rankings.OnMessage(FlashCode(*reinterpret_cast<const char(*)[5]>(view.message))));
        EXPECT_EQ(s.Subscribed(), view.subscribed) << view.message;
        // Tables kept by one view are subscribed again before the next, as "cbmb" and "cbin" are
        // between "rkmu" and "rkcb". A count equal to the list shows that subscribing twice adds
        // no second listener.
        EXPECT_EQ(s.messages.ListenerCount(), view.subscribed.size()) << view.message;
    }
    // Opening the time table subscribes its class's online tables in place of the others.
    s.rankings.localTables[0].Subscribe();
    s.rankings.FindTable("srag")->Subscribe();
    s.OpenLocal(s.rankings.localTables[0]);
    EXPECT_EQ(s.rankings.currentTable, &s.rankings.localTables[0]);
    // While the time table is open, "rgir" is subscribed and "stig" is not; the close message
    // below turns both around.
    EXPECT_FALSE(s.rankings.FindTable("srag")->subscribed);
    EXPECT_FALSE(s.rankings.FindTable("stig")->subscribed);
    EXPECT_TRUE(s.rankings.FindTable("rgir")->subscribed);
    // A list message reaches the subscribed table through the message manager.
    const uint32_t close[] = {FlashCode("soti"), FlashCode("clos"), 0};
    // The message is a list of codes ended by 0: first the table that is addressed, then the
    // command for it.
    EXPECT_TRUE(s.messages.OnFlashMessage(close, s.movie.player));
    EXPECT_TRUE(s.rankings.FindTable("stig")->subscribed);
    EXPECT_TRUE(s.rankings.FindTable("stic")->subscribed);
    EXPECT_FALSE(s.rankings.FindTable("rgir")->subscribed);
    // "raou" unsubscribes all twenty.
    for (uint32_t i = 0; i < MngRankings::kTableCount; ++i)
        s.rankings.Tables()[i]->Subscribe();
    EXPECT_TRUE(s.rankings.OnMessage(FlashCode("raou")));
    EXPECT_TRUE(s.Subscribed().empty());
    EXPECT_EQ(s.messages.ListenerCount(), 0u);
    EXPECT_EQ(s.rankings.currentTable, nullptr);
}

TEST(MngRankings, PagesWrapAroundAndTheFiltersReachTheCurrentTable)
{
    RankingsScreen s;
    FlashRankingTable& year = *s.rankings.FindTable("year");
    // Set by hand, since wrapping needs a page count: from page 0 of 3 the previous page is 2, and
    // the next one after that is 0 again.
    year.pageCount = 3;
    s.rankings.currentTable = &year;
    EXPECT_TRUE(s.rankings.OnMessage(FlashCode("prch")));
    EXPECT_EQ(year.page, 2);
    s.rankings.OnMessage(FlashCode("nech"));
    EXPECT_EQ(year.page, 0);
    // The return value counts from 1 while the field counts from 0: stepping from page 0 to page 1
    // returns 2.
    EXPECT_EQ(year.NextPage(), 2);
    EXPECT_EQ(year.page, 1);
    // The filter message carries no value of its own; the screen reads the choice from the movie,
    // so the variable has to be written first. The level, which nobody set, stays 0.
    s.movie.player->SetVariableInt("/:F_Friends", 1);
    EXPECT_TRUE(s.rankings.OnMessage(FlashCode("rfio")));
    EXPECT_EQ(s.rankings.context.friends, 1);
    EXPECT_EQ(s.rankings.context.level, 0);
    // Without an online account an online table has no line.
    EXPECT_EQ(year.getListLength(), 0);
    EXPECT_FALSE(s.rankings.OnMessage(FlashCode("zzzz")));
}

// A challenge without a map picture shows the spot pictures' "undf" through the "lure" hook;
// the release takes the hook and unloads the bank.
TEST(MngRankings, NoMapPictureFallsBackToTheSpotPicturesUndf)
{
    // The device, shaders and files are declared before the rankings and so are destroyed after
    // them, which keeps them there for whatever the rankings still release.
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["FrontEnd/AllRes/SpotsScr.bnk"] = testsupport::WriteSpotScreensBank(true);
    // Counts the hooks by name instead of only looking for one, so a hook registered twice would
    // show up as 2.
    const auto hooked = [] {
        int n = 0;
        for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
            n += std::strcmp(gFlashRenderHooks.At(i).name, "lure") == 0;
        return n;
    };
    MngRankings rankings;
    rankings.spotScreens = std::make_unique<SpotScreensBank>();
    // The bank reads through the in-memory files, and must be given them before the picture is
    // asked for, which is what loads it.
    rankings.spotScreens->files = &files;
    rankings.ShowFallbackPicture();
    ASSERT_NE(rankings.picture, nullptr);
    EXPECT_EQ(rankings.picture, rankings.spotScreens->FindTexture("undf"));
    EXPECT_EQ(hooked(), 1);
    rankings.Release();
    EXPECT_EQ(rankings.picture, nullptr);
    EXPECT_EQ(hooked(), 0);
    // The release empties the bank but keeps the bank object, which is why its state can still be
    // read here.
    EXPECT_EQ(rankings.spotScreens->GetState(), SpotScreensBank::kStateEmpty);
}
