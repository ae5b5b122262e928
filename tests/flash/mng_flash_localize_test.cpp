// Localised texts: argument and named tokens, the error texts, the capacity cut and the
// variable slots.
#include "flash/mng_flash_localize.h"

#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_mailbox.h"
#include "flash/flash_db_movie.h"
#include "flash_service_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct LocalizeCase {
    const char* text;
    std::vector<const char*> args;
    size_t capacity;
    const char* expected;
};

// The x fill leaves no terminator in the buffer, so the returned text is right only if Format ends
// it itself. Arguments a case does not give reach Format as null.
std::string LocalizeFormat(MngFlashLocalize& localize, const LocalizeCase& c)
{
    char out[600];
    std::memset(out, 'x', sizeof out);
    const char* a[3] = {};
    for (size_t i = 0; i < c.args.size() && i < 3; ++i)
        a[i] = c.args[i];
    localize.Format(out, c.capacity, c.text, {a[0], a[1], a[2]});
    return out;
}

} // namespace

TEST(MngFlashLocalize, ExpandsArgumentsNamesAndErrorTexts)
{
    MngFlashLocalize localize;
    localize.SetParam("NAME", "Lena");
    // The bytes C2 A7 are the section sign in UTF-8, which opens and closes a token. Literals are
    // split before a digit or a letter from A to F, since the hex escape would take that character
    // in as well. ERR:2 comes for an argument not passed and for token 0 with no token 1 beside
    // it, ERR:1 for a text that uses 2 without 1, ERR:3 for an unknown name. Capacity counts bytes
    // with the terminator, so 8 keeps seven and can cut a two-byte character in half.
    const LocalizeCase cases[] = {
        {"won \xC2\xA7" "1\xC2\xA7 races", {"12"}, 64, "won 12 races"},
        {"won \xC2\xA7" "1\xC2\xA7 races", {}, 64, "won (ERR:2) races"},
        {"\xC2\xA7" "2\xC2\xA7 then \xC2\xA7" "1\xC2\xA7", {"a", "b"}, 64, "b then a"},
        {"only \xC2\xA7" "2\xC2\xA7", {"a", "b"}, 64, "(ERR:1)"},
        {"hi \xC2\xA7NAME\xC2\xA7!", {}, 64, "hi Lena!"},
        {"hi \xC2\xA7NAM\xC2\xA7!", {}, 64, "hi (ERR:3)!"},
        {"[\xC2\xA7PLNAXYZ\xC2\xA7]", {}, 64, "[]"},
        {"\xC2\xA7" "0\xC2\xA7/\xC2\xA7" "1\xC2\xA7", {"one"}, 64, "one/one"},
        {"\xC2\xA7" "0\xC2\xA7", {"one"}, 64, "(ERR:2)"},
        {"to the end \xC2\xA7LEVEL", {}, 64, "to the end (ERR:LVL)"},
        {"abcdefgh", {}, 8, "abcdefg"},
        {"abcdef\xC3\xA9", {}, 8, "abcdef\xC3"},
        {"(\xC2\xA7LEVEL\xC2\xA7)", {}, 64, "((ERR:LVL))"},
    };
    for (const LocalizeCase& c : cases)
        EXPECT_EQ(LocalizeFormat(localize, c), c.expected) << c.text;

    EXPECT_EQ(MngFlashLocalize::CountArguments(""), 0);
    EXPECT_EQ(MngFlashLocalize::CountArguments("\xC2\xA7" "3\xC2\xA7\xC2\xA7" "1\xC2\xA7\xC2\xA7" "2\xC2\xA7"), 3);
    char untouched[8] = "keep";
    localize.Format(untouched, sizeof untouched, nullptr);
    EXPECT_STREQ(untouched, "keep");
}

TEST(MngFlashLocalize, FirstConstructedIsGlobalAndParametersKeepTheirSign)
{
    {
        MngFlashLocalize first;
        MngFlashLocalize second;
        EXPECT_EQ(gpMngFlashLocalize, &first);
        // A long name is cut before its closing sign, so it still matches its own token.
        first.SetParam("ABCDEFGHIJKLMNOPQRS", "v");
        char out[64];
        // Of the 19 letters 15 are kept, A to O, and the token has to use that short form.
        first.Format(out, sizeof out, "\xC2\xA7" "ABCDEFGHIJKLMNO\xC2\xA7");
        EXPECT_STREQ(out, "v");
        first.ClearParams();
        first.Format(out, sizeof out, "\xC2\xA7" "ABCDEFGHIJKLMNO\xC2\xA7");
        EXPECT_STREQ(out, "(ERR:3)");
    }
    EXPECT_EQ(gpMngFlashLocalize, nullptr);
}

TEST(MngFlashLocalize, VariablesTakeSlotsUntilTheyRunOut)
{
    MngFlashLocalize localize;
    FlashServicePlayer movie(FlashServiceMovie({}));
    ASSERT_NE(movie.player, nullptr);
    const char* text = "n=\xC2\xA7" "1\xC2\xA7";
    // Each variable gets its own number as argument 1; together they fill the 32 slots, so the
    // next new name finds none.
    for (int i = 0; i < MngFlashLocalize::kSlotCount; ++i)
        localize.SetVariableText(movie.player, text, ("/:v" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(movie.Text("/:v0"), "n=0");
    EXPECT_EQ(movie.Text("/:v31"), "n=31");
    // The same name reuses its slot; a 33rd name gets the error, a plain text is still bound.
    localize.SetVariableText(movie.player, text, "/:v0", "again");
    EXPECT_EQ(movie.Text("/:v0"), "n=again");
    localize.SetVariableText(movie.player, text, "/:v32", "x");
    EXPECT_EQ(movie.Text("/:v32"), "(ERR:4)");
    localize.SetVariableText(movie.player, "plain", "/:v33", "x");
    EXPECT_EQ(movie.Text("/:v33"), "plain");
    // With the slots used up this still gives ERR:1, not ERR:4, so the gap in the numbering is
    // found before a slot is needed.
    localize.SetVariableText(movie.player, "only \xC2\xA7" "2\xC2\xA7", "/:gap", "x");
    EXPECT_EQ(movie.Text("/:gap"), "(ERR:1)");

    // The name field holds 63 characters: a 64-character name is refused like longer ones.
    MngFlashLocalize fresh;
    // 2 + 61 makes 63 characters, 2 + 62 makes 64. The fresh manager has free slots, so it is the
    // length that refuses the second name, and its variable stays empty with no error text.
    const std::string name63 = "/:" + std::string(61, 'a'), name64 = "/:" + std::string(62, 'b');
    fresh.SetVariableText(movie.player, text, name63.c_str(), "ok");
    fresh.SetVariableText(movie.player, text, name64.c_str(), "no");
    EXPECT_EQ(movie.Text(name63.c_str()), "n=ok");
    EXPECT_EQ(movie.Text(name64.c_str()), "");
}

TEST(MngFlashLocalize, TheDatabasesTokenTextsAreExpandedUnlessTheyTakeArguments)
{
    FlashServicePlayer movie(FlashServiceMovie({}));
    ASSERT_NE(movie.player, nullptr);
    FlashDbMovie db(movie.player);
    const char* named = "\xC2\xA7NAME\xC2\xA7 is here";
    db.SetLocalizedText("/:before", named); // no manager yet: nothing is set
    EXPECT_EQ(movie.Text("/:before"), "");
    // Constructing the manager makes it the global one, which db finds without being handed it.
    MngFlashLocalize localize;
    localize.SetParam("NAME", "Lena");
    db.SetLocalizedText("/:named", named);
    // There is no argument to pass on here, so the variable is left unset rather than showing
    // ERR:2.
    db.SetLocalizedText("/:numbered", "won \xC2\xA7" "1\xC2\xA7 races");
    EXPECT_EQ(movie.Text("/:named"), "Lena is here");
    EXPECT_EQ(movie.Text("/:numbered"), "");
}

TEST(MngFlashLocalize, TheNewsDateIsLocalisedWhileTheManagerExists)
{
    char date[64];
    {
        // FormatNewsDate is handed no manager and depends on the global one, which is gone after
        // this block; the same date then gives the error text.
        MngFlashLocalize localize;
        FormatNewsDate(date, sizeof date, 26, 12, 16);
        EXPECT_STRNE(date, "(ERROR-DATE)");
    }
    FormatNewsDate(date, sizeof date, 26, 12, 16);
    EXPECT_STREQ(date, "(ERROR-DATE)");
}

TEST(MngFlashLocalize, TheCareerValuesComeFromTheCareer)
{
    // The global player data is set aside for the test's own career and must be put back at the
    // end. A failed ASSERT would return before that, so checks in between have to be EXPECT.
    GSPlayerData* saved = gpPlayerData;
    gpPlayerData = nullptr;
    {
        GSPlayerData service;
        service.Init(nullptr);
        IPlayerData& career = *service.Get();
        career.NewGame(false);
        std::strcpy(career.GetDriver().name, "Lena");
        std::strcpy(career.GetDriver().clubName, "Racers");
        // The check has to be filled in before the move, after which it must not be used; its 250
        // points are what ACHV_PTS gives below.
        auto check = CreateAchievementCheck(53936935);
        check->points = 250;
        check->locked = false;
        career.GetAchievements().Checks().push_back(std::move(check));
        MngFlashLocalize localize;
        const LocalizeCase cases[] = {
            {"\xC2\xA7PLNA\xC2\xA7", {}, 64, "Lena"},
            {"\xC2\xA7" "ACHV_PTS\xC2\xA7", {}, 64, "250"},
            {"\xC2\xA7" "COMPL_PCT\xC2\xA7", {}, 64, "25"},
            {"\xC2\xA7MY_CLUB\xC2\xA7", {}, 64, "Racers"},
            {"\xC2\xA7NEWS\xC2\xA7", {}, 64, "0"},
        };
        for (const LocalizeCase& c : cases)
            EXPECT_EQ(LocalizeFormat(localize, c), c.expected) << c.text;
        // The same manager sees the emptied name, so the career is read at each Format and not
        // kept from an earlier one.
        career.GetDriver().clubName[0] = '\0';
        EXPECT_EQ(LocalizeFormat(localize, {"\xC2\xA7MY_CLUB\xC2\xA7", {}, 64, ""}), "ERR:NO_CLUB");
    }
    gpPlayerData = saved;
}
