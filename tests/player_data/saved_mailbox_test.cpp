// The mailbox and the news list: the date code, visibility by language, where new messages
// go, what the news page binds, and the sections.
#include "career_fixture.h"
#include "player_data/player_defaults.h"
#include "player_data/saved_mailbox.h"

#include <cstring>
#include <map>
#include <string>

namespace {

// Tests the packing of news dates, which messages a player sees, where new ones are inserted, what
// the news page receives and what the sections store. The recording movie keeps everything Show
// sends, by variable or sprite name, for checking afterwards. The player's language decides
// visibility, so the fixture sets it before each test, and its destructor restores the shared
// language and hooks so that nothing leaks into the next test. Some tests write places directly,
// to put a hidden message at a known position.
class RecordingNewsMovie : public CareerMovie {
public:
    void SetVariable(const char* name, const char* value) override { values[name] = value; }
    void BindVariable(const char* name, const char* text) override { bound[name] = text; }
    void SendSpriteLabel(const char* sprite, const char* label) override { labels[sprite] = label; }
    std::map<std::string, std::string> values;
    // Keeps the pointer and not a copy, unlike the other two maps, so the bound text must still be
    // valid when a test reads it after Show.
    std::map<std::string, const char*> bound;
    std::map<std::string, std::string> labels;
};

class MailboxTest : public CareerRecordTest {
protected:
    MailboxTest() { SetPlayerLanguageCode("us", false); }
    ~MailboxTest() override
    {
        SetPlayerLanguageCode("", false);
        GetNewsHooks() = NewsHooks{};
        GetNewsSpotHooks() = NewsSpotHooks{};
        GetNewsGarageHooks() = NewsGarageHooks{};
    }

    static NewsMessage Message(const char* language, const char* title)
    {
        NewsMessage message;
        message.layout = 1;
        message.heading = 1;
        message.language = LanguageCodeValue(language);
        std::strcpy(message.title, title);
        return message;
    }
    SavedMailbox mailbox;
};

TEST_F(MailboxTest, DateCodesEncodeAndDecode)
{
    struct Case {
        int32_t year, month, day;
        uint16_t code;
    };
    // The code is the two-digit year times 372, plus the month times 31, plus the day: 24 * 372 +
    // 12 * 31 + 31 = 9331. Month and day count from 1, so decoding must allow for that before
    // dividing; 9331 / 372 alone would give year 25.
    for (const Case& c : {Case{2024, 12, 31, 9331}, Case{2007, 1, 1, 2636}, Case{2010, 6, 30, 3936}}) {
        EXPECT_EQ(EncodeNewsDate(c.year, c.month, c.day), c.code);
        int32_t y, m, d;
        DecodeNewsDate(c.code, y, m, d);
        EXPECT_EQ(y, c.year % 100);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
    // The variables start at 1 so that the zero sum shows that code 0 overwrites them.
    int32_t y = 1, m = 1, d = 1;
    DecodeNewsDate(0, y, m, d);
    EXPECT_EQ(y + m + d, 0);
    char text[32];
    FormatNewsDate(text, sizeof text, 24, 12, 31);
    EXPECT_STREQ(text, "(ERROR-DATE)");
}

TEST_F(MailboxTest, OwnLanguagesShowOnlyToTheirPlayers)
{
    // A "us" player sees the "fr" message but not the "ja" one, while a "ja" player sees both.
    mailbox.AddMessage(Message("fr", "shown"));
    mailbox.AddMessage(Message("ja", "hidden"));
    EXPECT_EQ(mailbox.CountVisible(), 1);
    EXPECT_STREQ(mailbox.GetVisibleMessage(0).title, "shown");
    EXPECT_STREQ(mailbox.GetVisibleMessage(1).title, "shown"); // none: the first place
    // Stored, not lost: under "ja" it shows.
    SetPlayerLanguageCode("ja", false);
    EXPECT_EQ(mailbox.CountVisible(), 2);
    EXPECT_STREQ(mailbox.GetVisibleMessage(1).title, "hidden");
    // Language "xx" stays hidden even from a player with the same code.
    NewsMessage other = Message("xx", "never");
    EXPECT_FALSE(other.IsVisible("xx"));
}

TEST_F(MailboxTest, The65thVisibleMessageDropsTheOldest)
{
    // Titles run from "0" to "64". The last addition finds all 64 places taken and pushes out "0",
    // so the list starts at "1".
    for (int i = 0; i < 65; ++i)
        mailbox.AddMessage(Message("us", std::to_string(i).c_str()));
    EXPECT_EQ(mailbox.CountVisible(), 64);
    EXPECT_STREQ(mailbox.GetVisibleMessage(0).title, "1");
    EXPECT_STREQ(mailbox.GetVisibleMessage(63).title, "64");
}

TEST_F(MailboxTest, ANewMessageBeforeAHiddenOneLosesNoVisibleMessage)
{
    mailbox.AddMessage(Message("us", "a"));
    mailbox.places[1] = Message("ja", "hidden");
    mailbox.places[2] = Message("us", "b");
    // Leading run 1: the second selectable place is place 2, which holds "b".
    mailbox.AddMessage(Message("us", "new"));
    EXPECT_STREQ(mailbox.places[2].title, "new");
    // "b" moves one place down into the empty place 3 instead of being overwritten.
    EXPECT_STREQ(mailbox.places[3].title, "b");
    EXPECT_STREQ(mailbox.places[1].title, "hidden");

    // No empty place left: place 0 goes first.
    for (uint32_t i = 4; i < SavedMailbox::kPlaces; ++i)
        mailbox.places[i] = Message("us", "filler");
    mailbox.AddMessage(Message("us", "last"));
    // Dropping "a" moves the hidden message to place 0, "new" to 1 and "b" to 2. No visible
    // message leads the list now, so "last" goes in at place 1 and pushes the other two back to 2
    // and 3.
    EXPECT_STREQ(mailbox.places[0].title, "hidden");
    EXPECT_STREQ(mailbox.places[1].title, "last");
    EXPECT_STREQ(mailbox.places[2].title, "new");
    EXPECT_STREQ(mailbox.places[3].title, "b");
}

TEST_F(MailboxTest, TheNewsPageBindsTheInitialAndTerminatedRankNames)
{
    NewsMessage message = Message("us", "Ranks");
    message.layout = 3;
    // The highlighted rank counts from 0 and the sprites from 1, so rank 1 lights up row 2.
    message.highlightedRank = 1;
    // The first letter takes two bytes in UTF-8. The initial must take both, and the bound text
    // must start at the third byte, or both strings would be broken.
    std::strcpy(message.text, "\xC3\xA9t\xC3\xA9");
    // The ten names of 16 bytes lie back to back with no terminator. Show has to bind terminated
    // copies, because a pointer into this field would run on into the next name.
    std::memset(message.extra, 'R', NewsMessage::kExtraSize);
    RecordingNewsMovie movie;
    message.Show(movie);
    EXPECT_EQ(movie.values["/:NewsInitial"], "\xC3\xA9");
    EXPECT_STREQ(movie.bound["/:NewsText"], "t\xC3\xA9");
    EXPECT_EQ(movie.values["/:NewsDate"], "(ERROR-DATE)");
    EXPECT_EQ(movie.bound["/:NewsHeading"], std::string("ERR:NEWS:1"));
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(std::string(movie.bound["ss_menu/news/news_layout/ranks/" + std::to_string(n) + "/:name"]),
                  std::string(16, 'R'));
    EXPECT_EQ(movie.labels["ss_menu/news/news_layout/ranks/2"], "up");
    EXPECT_EQ(movie.labels["ss_menu/news/news_layout/ranks/1"], "default");
}

TEST_F(MailboxTest, TheSectionsKeepMessagesAndTheNewsListDropsWhatIsDue)
{
    NewsMessage message = Message("ge", "Titel");
    message.date = EncodeNewsDate(2024, 5, 6);
    message.spotKey = 0x1122334455667788ull;
    message.answered = true;
    mailbox.AddMessage(message);
    kaStore out;
    mailbox.Write(out);
    // Every place is written, used or empty: 64 records of 2448 bytes make 156672, although only
    // one message is stored.
    ASSERT_EQ(out.get_size(), 64u * (2 + 146 + 2050 + 162 + 4 + 8 + 2 + 12 + 18 + 34 + 2 + 4 + 4));
    SavedMailbox loaded;
    kaStore in;
    Load(in, Bytes(out));
    loaded.Read(in);
    ASSERT_FALSE(in.has_error());
    EXPECT_STREQ(loaded.places[0].title, "Titel");
    EXPECT_EQ(loaded.places[0].spotKey, message.spotKey);
    EXPECT_TRUE(loaded.places[0].answered);
    EXPECT_EQ(loaded.places[0].language, LanguageCodeValue("ge"));

    SavedNewsList news;
    // Read once, so a change of date during the test cannot shift the entries against the limit.
    const uint16_t today = TodayNewsDate();
    news.listA[0] = {1, true, uint16_t(today - 1), {}};
    news.listA[1] = {2, true, today, {}};
    news.listA[2] = {3, true, uint16_t(today + 1), {}};
    news.countA = 3;
    news.listB[0] = {4, true, today, {}};
    news.countB = 70; // above the list: none
    kaStore listOut;
    news.Write(listOut);
    SavedNewsList reloaded;
    CareerNoteCounter notes;
    reloaded.AddNotifier(&notes);
    kaStore listIn;
    Load(listIn, Bytes(listOut));
    reloaded.Read(listIn);
    EXPECT_EQ(reloaded.countB, 0u);
    EXPECT_FALSE(reloaded.listB[0].used);
    // An entry dated today is due as well. Ids 1 and 2 go, and id 3, dated one later, moves up to
    // the front.
    reloaded.RemoveOld(today);
    EXPECT_EQ(reloaded.countA, 1u);
    EXPECT_EQ(reloaded.listA[0].id, 3u);
    // The count covers AddNotifier, Read and RemoveOld together.
    EXPECT_EQ(notes.messages.size(), 2u);
}

} // namespace
