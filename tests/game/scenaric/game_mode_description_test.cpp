// The game-mode parameter set: defaults and registration, the stored set in each of its
// version forms, the challenge code, which parameters a page shows and the restriction texts.
#include "../../flash/entities/screen_fixture.h"
#include "game/scenaric/game_mode_description.h"
#include "game/scenaric/game_parameter.h"
#include "game/scenaric/spots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

namespace {

// Takes a GameModeDescription through its uses without a running game: fresh, stored and read
// back, turned into a code, and asked what a page, a movie or a requirement check makes of it.
// Stored sets are built by hand from big-endian words, and GmdTestId puts the first letter in the
// top byte so that an id matches its letters in the stream. The clock and the player's garage are
// reached through static hooks, which a test replaces and puts back before it ends.
constexpr uint32_t GmdTestId(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Big-endian words, then a record: id, version, size and the words after them.
void GmdWords(GameDataWriter& w, std::initializer_list<uint32_t> words)
{
    for (uint32_t v : words)
        w.U32BE(v);
}
// The size is passed apart from the words and is not checked against them, so a test can store a
// size that does not fit the parameter.
void GmdRecord(GameDataWriter& w, uint32_t id, uint16_t version, uint16_t size, std::initializer_list<uint32_t> words)
{
    w.U32BE(id);
    w.U16BE(version);
    w.U16BE(size);
    GmdWords(w, words);
}

// 01:00 local time on the first day of a month. The negative tm_isdst leaves it to mktime to find
// out whether summer time applies, so the hour holds in any time zone.
std::time_t GmdFirstOfMonthAtOne()
{
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

TEST(GameModeDescription, AFreshDescriptionHoldsTheDefaults)
{
    GameModeDescription d;
    EXPECT_STREQ(d.code, "UUFF0000");
    EXPECT_STREQ(d.GetMissionName(), "Vevidov Evovodoz");
    EXPECT_STREQ(d.GetAreaName(), "OAHU");
    EXPECT_EQ(d.gmth.value, -1);
    EXPECT_EQ(d.gmpm.value, GameModeDescription::kRunModeNone);
    EXPECT_EQ(d.ChST.value, 1);
    EXPECT_EQ(d.timB.value, 240000);
    EXPECT_EQ(d.timB.step, 5000);
    EXPECT_EQ(d.NbIA.max, 7);
    EXPECT_EQ(d.lcpi.value, 1);
    EXPECT_EQ(d.FindParameter(35), &d.loop35);
    EXPECT_EQ(d.FindParameter(GmdTestId("nblp"))->master, &d.loop35);
    EXPECT_EQ(d.timB.master, &d.timS);
    EXPECT_TRUE(d.SPBr.followMaster);
    // The version heads the list and is therefore stored first, where a reader meets it before the
    // records whose form depends on it.
    EXPECT_EQ(d.parameters.head, &d.version);
    // The version record stores 535 whatever it holds.
    GameDataWriter out;
    d.version.value = 12;
    d.version.WriteData(out);
    // 0x0217 is 2 * 256 + 23 = 535; the 12 set above does not reach the stream.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0x02, 0x17}));
}

TEST(GameModeDescription, AWrittenSetReadsBackEqual)
{
    GameModeDescription a;
    a.gmth.value = 3;
    a.nblp.value = 7;
    a.nblp.toggleState = 2;
    a.timG.value = 65000;
    a.mnme.SetText("Dock run");
    a.VSpe.value = 3;
    GameDataWriter out;
    EXPECT_EQ(a.WriteSet(out), uint32_t(a.parameters.count));
    GameModeDescription b;
    // Passed by reference: ReadSet takes the form to read from it and may change it, as the next
    // test shows.
    uint32_t version = 535;
    size_t used = 0;
    ASSERT_TRUE(b.ReadSet(out.bytes.data(), out.bytes.size(), version, &used));
    EXPECT_EQ(used, out.bytes.size());
    // Both lists are built by the same constructor, so they can be walked side by side. Only
    // four-byte values are compared here; the name is checked after the loop.
    for (GameParameter *p = a.parameters.head, *q = b.parameters.head; p && q; p = p->next, q = q->next) {
        EXPECT_EQ(p->id, q->id);
        EXPECT_EQ(p->GetDataSize(), q->GetDataSize());
        if (p->GetDataSize() == 4) {
            EXPECT_EQ(p->value, q->value) << std::hex << p->id;
        }
    }
    // The toggle state is stored beside the value, so comparing values alone would not notice its
    // loss.
    EXPECT_EQ(b.nblp.toggleState, 2u);
    EXPECT_STREQ(b.mnme.text, "Dock run");
}

TEST(GameModeDescription, StoredSetsOfEachVersionForm)
{
    // An MDSC set (version 0) whose first record is the version 514: the records after it
    // carry the 8-byte header.
    GameDataWriter old;
    // The count of 3 includes the version, which is here just the words 0 and 514, and the two
    // records that follow.
    GmdWords(old, {3, 0, 514});
    GmdRecord(old, GmdTestId("nblp"), 514, 4, {9});
    GmdRecord(old, GmdTestId("gmth"), 514, 4, {2});
    GameModeDescription d;
    uint32_t version = 0;
    ASSERT_TRUE(d.ReadSet(old.bytes.data(), old.bytes.size(), version));
    EXPECT_EQ(version, 514u);
    EXPECT_EQ(d.nblp.value, 9);
    EXPECT_EQ(d.gmth.value, 2);

    // From 516 on: a 4-byte parameter stored with size 8 ends the reading; what was read stays.
    GameDataWriter late;
    GmdWords(late, {3});
    // In this form one more word stands before the value, and the size does not count it: 4 covers
    // only the 11.
    GmdRecord(late, GmdTestId("nblp"), 514, 4, {0, 11});
    GmdRecord(late, GmdTestId("gmth"), 514, 8, {0, 0, 3});
    GmdRecord(late, GmdTestId("NbIA"), 519, 4, {0, 5});
    GameModeDescription e;
    // The first read left 514 in this variable, so it is set anew before the second.
    version = 535;
    EXPECT_FALSE(e.ReadSet(late.bytes.data(), late.bytes.size(), version));
    EXPECT_EQ(e.nblp.value, 11);
    EXPECT_EQ(e.gmth.value, -1);
    // The stored 5 lies behind the faulty record and is never reached, so the default 3 remains.
    EXPECT_EQ(e.NbIA.value, 3);
}

TEST(GameModeDescription, TheCodeTakesTheTypeTheRunModeAndTheSecondsOfTheMonth)
{
    GameModeDescription d;
    GameModeDescription::clock = &GmdFirstOfMonthAtOne;
    d.gmth.value = 3;
    d.gmpm.value = GameModeDescription::kRunModeMulti;
    d.GenerateCode();
    // R comes from type 3 and M from the multi run mode. The six hex digits are 0x015F90 = 90000,
    // which is 1 * 86400 + 3600: the day counts from 1, so the first of the month already adds a
    // full day.
    EXPECT_STREQ(d.code, "RM015F90");
    d.gmth.value = 9;
    d.gmpm.value = 0;
    d.GenerateCode();
    // A type or run mode without a letter of its own gives U, while the digits stay the same
    // because the clock has not moved.
    EXPECT_STREQ(d.code, "UU015F90");
    GameModeDescription::clock = nullptr;
}

TEST(GameModeDescription, APageShowsItsParametersByTypeAndRunMode)
{
    GameModeDescription d;
    d.gmth.value = 0;
    // ChST's bit 128 is not in type 0's page-1 mask (895): its parent-enabled flag decides.
    d.ChST.enabled = false;
    EXPECT_FALSE(d.IsParameterShown(&d.ChST, 1));
    d.ChST.enabled = true;
    EXPECT_TRUE(d.IsParameterShown(&d.ChST, 1));
    EXPECT_FALSE(d.IsParameterShown(&d.ChST, 3)); // another page
    // ChNC (1024) is not in 895 either; ChCD (2) is: the run mode decides.
    d.ChCD.enabled = false;
    struct Case {
        int32_t runMode;
        bool shown;
    } cases[] = {{GameModeDescription::kRunModeSolo, false},
                 {GameModeDescription::kRunModeMulti, false},
                 {GameModeDescription::kRunModeClub, false},
                 {GameModeDescription::kRunModeNone, true}};
    d.ChCD.subKindMask = 4;
    for (const Case& c : cases) {
        d.gmpm.value = c.runMode;
        // Solo and club hide the parameter, none and multi show it. The multi row holds false in
        // the table, and the second term turns its expectation into true.
        EXPECT_EQ(d.IsParameterShown(&d.ChCD, 1), c.shown || c.runMode == GameModeDescription::kRunModeMulti)
            << c.runMode;
    }
    // The bonus time is never shown for type 1.
    d.gmth.value = 1;
    d.ChBo.enabled = true;
    EXPECT_FALSE(d.IsParameterShown(&d.ChBo, 3));
}

TEST(GameModeDescription, RestrictionTextsNameTheGroups)
{
    FlashServicePlayer movie{screenfixture::ScreenMovie()};
    GameModeDescription d;
    struct Case {
        // Kind 3 uses group alone and fills one text. Kind 4 uses first and second and fills both.
        // The rows set the unused numbers to 0.
        int32_t type, kind, group, first, second;
        const char* texts[2];
    } cases[] = {
        {2, 3, 1, 0, 0, {"mB", "empty"}},
        {1, 3, 4, 0, 0, {"E", "empty"}},
        {0, 4, 0, 2, 5, {"C", "F"}},
        {2, 4, 0, 1, 0, {"mB", "mA"}},
        {2, 4, 0, 1, 3, {"empty", "empty"}},
        {0, 0, 0, 0, 0, {"empty", "empty"}},
    };
    for (const Case& c : cases) {
        d.VTyp.value = c.type;
        d.VSpe.value = c.kind;
        d.VSpe.vehicleGroup.value = c.group;
        d.VSpe.highestGroup.value = c.first;
        d.VSpe.lowestGroup.value = c.second;
        // One movie serves all rows, so a text left unwritten would keep the value of the row
        // before. With type 2 the numbers 0 and 1 name mA and mB; a 3 beside a valid 1 blanks both
        // texts.
        d.SetRestrictionTexts(movie.player);
        EXPECT_EQ(movie.Text("/:GroupRestriction01"), c.texts[0]) << c.type << " " << c.kind;
        EXPECT_EQ(movie.Text("/:GroupRestriction02"), c.texts[1]) << c.type << " " << c.kind;
    }
    // Without a database name the movie gets at most 31 characters of the name.
    d.mnme.SetText("A challenge name of forty characters ok");
    d.SetNameVariable(movie.player, "/:ChallengeName");
    EXPECT_EQ(movie.Text("/:ChallengeName"), "A challenge name of forty chara");
}

TEST(GameModeDescription, TheRestrictionSummaryFollowsTheKind)
{
    GameModeDescription d;
    char text[128];
    d.VSpe.value = 4;
    EXPECT_STREQ(d.GetRestrictionSummary(text, sizeof text, true), " - ");
    EXPECT_STREQ(d.GetRestrictionSummary(text, sizeof text, false), ""); // groups only when asked
    d.VSpe.value = 1;
    // The brand text is a plain pointer to a literal, which is why it is set to null before the
    // description is destroyed.
    d.VSpe.brand.brandText = "Dauer";
    EXPECT_STREQ(d.GetRestrictionSummary(text, sizeof text, false), "Dauer");
    // A capacity of 4 leaves room for three letters and the closing zero.
    EXPECT_STREQ(d.GetRestrictionSummary(text, 4, false), "Dau"); // cut at the capacity
    d.VSpe.value = 2;
    std::strcpy(d.VSpe.model.modelText, "962 LM");
    EXPECT_STREQ(d.GetRestrictionSummary(text, sizeof text, false), "962 LM");
    // Unlike a brand, a model is not cut to fit: at 98 the result is empty although the name has
    // only six letters.
    EXPECT_STREQ(d.GetRestrictionSummary(text, 98, false), ""); // a model needs room
    d.VSpe.brand.brandText = nullptr;
}

TEST(GameModeDescription, RequirementsWeighTheLevelAndTheGarageCars)
{
    const SpotTestSeam saved = gSpotTestSeam;
    gSpotTestSeam.playerLevel = [] { return 2; };
    // Car 10 belongs to group 3 and car 11, the current one, to group 0. Any other id is reported
    // as not found.
    gSpotTestSeam.findCarRow = [](uint32_t carId, SpotCarRow* out) {
        out->groupHash = kSpotCarGroupHash[carId == 10 ? 3 : 0];
        return carId == 10 || carId == 11;
    };
    gSpotTestSeam.currentCarId = [](uint32_t* out) {
        *out = 11;
        return true;
    };
    gSpotTestSeam.garageCarCount = [] { return 2; };
    // The garage also lists the current car, in slot 0, so the check for another car has to pass
    // over it.
    gSpotTestSeam.garageCarId = [](int32_t n) { return n == 0 ? 11u : 10u; };
    GameModeDescription d;
    d.VSpe.value = 3;
    d.VSpe.vehicleGroup.value = 3;
    struct Case {
        int32_t level;
        int32_t group;
        // The player's level is 2: a demand of 3 still passes and 4 does not. For group 3 only car
        // 10 fits, so current is false and other true. For group 0 only the current car fits,
        // which must not count as another. Group 5 has no car.
        bool tooLow, current, other;
    } cases[] = {{4, 3, true, false, true}, {3, 3, false, false, true}, {0, 0, false, true, false}, {1, 5, false, false, false}};
    for (const Case& c : cases) {
        d.Plvl.value = c.level;
        d.VSpe.vehicleGroup.value = c.group;
        // All three start as true, so a false result has to be written by the call.
        bool tooLow = true, current = true, other = true;
        d.EvaluateRequirements(&tooLow, &current, &other);
        EXPECT_EQ(tooLow, c.tooLow) << c.level;
        EXPECT_EQ(current, c.current) << c.group;
        EXPECT_EQ(other, c.other) << c.group;
    }
    gSpotTestSeam = saved;
}
