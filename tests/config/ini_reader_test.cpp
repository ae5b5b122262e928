// The command-file reader, the registry, the binders and the token parsers.
#include "config_fixture.h"

#include "core/name_hash.h"
#include "platform/debugger.h"
#include "support/comma_locale.h"
#include "system/ka_sys.h"
#include "render/render_settings.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/wait.h>

namespace {

// Fixture with two probes on top of the base configuration. PROBE records each value text exactly
// as the reader hands it over, so the cutting rules can be compared as strings, while PROBEINT
// goes through the integer binder.
class IniReaderTest : public ConfigTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the two registrations below already use
        // config.
        ConfigTest::SetUp();
        // The text is copied into a std::string, so the recorded values do not depend on the
        // reader's buffer after the run.
        config->RegisterCommand("PROBE", [this](const char* v) { values.emplace_back(v); });
        config->BindInt("PROBEINT", &boundInt);
    }
    std::vector<std::string> values;
    // Starts at a value that neither test input produces, so a written zero differs from a
    // variable that was never touched.
    int32_t boundInt = -7;
};

// Each case is a whole file text and the list of values that PROBE must receive, in order. An
// empty list means the handler was not called, which is different from one call with an empty
// string.
TEST_F(IniReaderTest, ValuesReachHandlersAsTheReaderCutsThem)
{
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // A command word ends at a blank or tab, not at '=', which is why "PROBE = = 800" works and
    // "PROBE=800" does not. Trailing blanks stay in the value while a trailing tab is dropped. A
    // bare "end" is upper-cased like a command and stops the reading, but "[end]" is compared as
    // written and does not.
    const Case cases[] = {
        {"", {}},
        {"probe 1\n", {"1"}},                          // word upper-cased
        {"PROBE   12  \r\n", {"12  "}},                 // trailing CR gone, blanks kept
        {"PROBE = = 800\n", {"800"}},                  // blanks and '=' skipped in any mix
        {"PROBE\t\t5\t\n", {"5"}},
        {"PROBE 1 # remark\n", {"1 # remark"}},        // no meaning inside a value
        {"PROBE\n", {""}},
        {"# comment\nPROBE 2\n// another\nPROBE 3\n", {"2", "3"}},
        {"PROBE 4", {"4"}},                            // last line without a line feed
        {"PROBE 5\n# last comment", {"5"}},
        {"PROBE 6\nX", {"6"}},                         // a lone last character
        {"PROBE 7\n[END]\nPROBE 8\n", {"7"}},
        {"PROBE 7\nend\nPROBE 8\n", {"7"}},
        {"PROBE 7\n[end]\nPROBE 8\n", {"7", "8"}},     // section names keep their case
        {"[Any] PROBE 9\n", {"9"}},                     // parsing goes on after the ']'
        {"PROBE=800\nPROBE 1\n", {"1"}},               // "PROBE=800" is one unknown word
    };
    for (const Case& c : cases) {
        // The handler appends and the fixture lives through the whole loop, so values of the
        // previous case must go first.
        values.clear();
        Run(std::string(c.text));
        EXPECT_EQ(values, c.expected) << c.text;
    }
}

// A bad line costs just itself: PROBE 3 comes after two unknown words and is still handled. The
// warning shows the word after upper-casing, so "/word" is logged as "/WORD", and it includes
// "=800" because '=' does not end a word.
TEST_F(IniReaderTest, UnknownCommandsAreWarnedAndSkipped)
{
    Run({"/word 1", "SETWIDTH=800", "PROBE 3"});
    EXPECT_EQ(values, std::vector<std::string>{"3"});
    EXPECT_TRUE(Logged("Unknown command '/WORD' found in 'test.ini'"));
    EXPECT_TRUE(Logged("Unknown command 'SETWIDTH=800' found in 'test.ini'"));
}

// A command with no value still calls its binder, with empty text that converts to 0. The earlier
// 42 is therefore overwritten, not kept.
TEST_F(IniReaderTest, ABoundNumberWithoutValueBecomesZero)
{
    Run({"PROBEINT 42"});
    EXPECT_EQ(boundInt, 42);
    Run({"PROBEINT"});
    EXPECT_EQ(boundInt, 0);
}

// The section line moves gpCurrentTuning, and tuning commands write through whichever set is
// current. The same command gives 2 to the car set before "[Bike]" and 3 to the bike set after it.
// The pointer stays on the bike set when the run is over.
TEST_F(IniReaderTest, BikeSectionInAnyFileStartsTheBikeSet)
{
    Run({"GRAVITYCOEF 2", "[Bike]", "GRAVITYCOEF 3"});
    EXPECT_FLOAT_EQ(gCarTuning.gravityCoef, 2.0f);
    EXPECT_FLOAT_EQ(gBikeTuning.gravityCoef, 3.0f);
    EXPECT_EQ(gpCurrentTuning, &gBikeTuning);
}

// The login line directly follows the comment, so a log entry that ran past the line feed would
// print the password with it.
TEST_F(IniReaderTest, CommentLogLineHoldsOnlyItsOwnLine)
{
    LogSetVerbose(true);
    Run({"// first remark", "DEFAULTLOGIN \"user\" \"hunter2\""});
    EXPECT_TRUE(Logged("Found Comment '// first remark'"));
    EXPECT_FALSE(Logged("hunter2"));
}

// The second and third lines leave a quote open. That matters because the string token parser
// quotes its input when it warns about an unclosed quote, which would put the login into the log.
TEST_F(IniReaderTest, LoginNeverReachesTheLog)
{
    LogSetVerbose(true);
    Run({"DEFAULTLOGIN \"secretuser\" \"hunter2\"", "DEFAULTLOGIN \"secretuser\" \"hunter2", "DEFAULTLOGIN \"hunter2"});
    // Proves that the command was reached and logged, so the two negative checks below do not pass
    // on a silent log.
    EXPECT_TRUE(Logged("Found Variable 'DEFAULTLOGIN'"));
    EXPECT_FALSE(Logged("hunter2"));
    EXPECT_FALSE(Logged("secretuser"));
}

// An absent file gives false and an error line, whereas a file that exists but is empty counts as
// loaded.
TEST_F(IniReaderTest, MissingFileKeepsEveryValue)
{
    EXPECT_FALSE(config->LoadIni("Nowhere.ini"));
    EXPECT_TRUE(Logged("[ERROR] "));
    EXPECT_TRUE(Logged("Failed to open .ini 'Nowhere.ini'; default config will be used"));
    files["Here.ini"] = "";
    EXPECT_TRUE(config->LoadIni("Here.ini"));
}

TEST_F(IniReaderTest, EveryRegisteredNameHasItsOwnKey)
{
    // Init registered every table; a duplicate key would have ended the process.
    EXPECT_EQ(config->GetCommandCount(), 30u + 109u + 22u + 32u + 10u + 1u + 68u + 65u + 79u + 6u + 2u);
}

TEST(IniRegistryDeathTest, DuplicateNameEndsTheProcess)
{
    // The block runs in a child process, so the forced debugger output does not leak into other
    // tests. The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            GSConfig config;
            config.RegisterCommand("TWICE", [](const char*) {});
            config.RegisterCommand("TWICE", [](const char*) {});
        },
        "Fatal: Assertion failure: 'it == registeredCommands.end\\(\\)'");
}

// Characters that cannot start a number are skipped, a leading point among them, so ".5" reads as
// 5. In "1e-3" the conversion takes the exponent and gives 0.001, but the cursor stops before the
// minus sign and the next call reads -3. Input without digits gives zero.
TEST(IniTokens, FloatTokens)
{
    struct Case {
        const char* text;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"-2.5 7", {-2.5f, 7.0f}},
        {".5", {5.0f}},
        {"a-1", {-1.0f}},
        {"1e-3", {0.001f, -3.0f}},
        {"3,25", {3.0f, 25.0f}},
        {"", {0.0f}},
        {"-", {-0.0f}},
    };
    for (const Case& c : cases) {
        const std::string value = c.text;
        // One cursor serves all calls of a case, so each call goes on where the last one stopped.
        size_t cursor = 0;
        for (float expected : c.expected)
            EXPECT_FLOAT_EQ(GSConfig::ParseFloatToken(value, cursor), expected) << c.text;
        // The cursor may come to rest at the end of the text but not beyond it.
        EXPECT_LE(cursor, value.size());
    }
}

// Covers three ways to a float: the token parser, the scanner and a bound command. A conversion
// that followed the locale would stop at the point and turn 2.5 into 2.
TEST_F(IniReaderTest, NumbersIgnoreACommaDecimalLocale)
{
    float bound = 0.0f;
    config->BindFloat("PROBEFLOAT", &bound);
    testsupport::CommaLocale comma;
    // Without such a locale on the machine the checks would pass without proving anything, so the
    // test is skipped.
    if (!comma.Active())
        GTEST_SKIP() << "no comma-decimal locale available";
    size_t cursor = 0;
    const float token = GSConfig::ParseFloatToken("2.5", cursor);
    float scanned[2] = {};
    const int count = configtext::ScanFloats("0.5 1.25", scanned, 2);
    Run({"PROBEFLOAT 0.25"});
    EXPECT_FLOAT_EQ(token, 2.5f);
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(scanned[1], 1.25f);
    EXPECT_FLOAT_EQ(bound, 0.25f);
}

TEST(IniTokens, IntStringWordAndMoreTokens)
{
    {
        // The integer parser stops at the point, and the next call skips it and reads the digits
        // behind it.
        const std::string value = "1.5";
        size_t cursor = 0;
        EXPECT_EQ(GSConfig::ParseIntToken(value, cursor), 1);
        EXPECT_EQ(GSConfig::ParseIntToken(value, cursor), 5);
    }
    {
        // Text outside quotes is skipped. The second and the fourth call both return an empty
        // string, one for a real "" and one because no quote is left, so an empty result does not
        // mark the end of the list.
        const std::string value = "x \"first\" \"\" \"third\"";
        size_t cursor = 0;
        EXPECT_EQ(GSConfig::ParseStringToken(value, cursor), "first");
        EXPECT_EQ(GSConfig::ParseStringToken(value, cursor), "");
        EXPECT_EQ(GSConfig::ParseStringToken(value, cursor), "third");
        EXPECT_EQ(GSConfig::ParseStringToken(value, cursor), "");
    }
    {
        const std::string value = "= word\tnext";
        size_t cursor = 0;
        EXPECT_EQ(GSConfig::ParseWordToken(value, cursor), "word");
        // The cursor rests on the delimiter itself, not behind it. The next word call skips it as
        // a leading separator.
        EXPECT_EQ(value[cursor], '\t');
        EXPECT_TRUE(GSConfig::HasMoreTokens(value, cursor));
        EXPECT_EQ(GSConfig::ParseWordToken(value, cursor), "next");
        EXPECT_FALSE(GSConfig::HasMoreTokens(" ,=\r\n\t", 0));
    }
}

// Both calls share one cursor. The first must leave it at 0, otherwise the second would not see
// its opening quote, and the failed second call leaves it there too.
TEST_F(IniReaderTest, StringTokenWarnsOnlyForAnUnclosedQuote)
{
    size_t cursor = 0;
    EXPECT_EQ(GSConfig::ParseStringToken("no quotes", cursor), "");
    EXPECT_FALSE(Logged("missing closing double quote"));
    EXPECT_EQ(GSConfig::ParseStringToken("\"open", cursor), "");
    EXPECT_EQ(cursor, 0u);
    EXPECT_TRUE(Logged("missing closing double quote) (input: '\"open')"));
}

// Option names match in any case. The last option has no word after it, so the call returns false
// and the default name stays.
TEST_F(ConfigTest, CommandLineValuesSelectFileNames)
{
    const char* words[] = {"", "-SYSTEM", "mine.ini", "-game", "g.ini", "-audio"};
    config->SetArguments(words, 6);
    std::string name = "SystemPC.ini";
    EXPECT_TRUE(config->FindCommandLineValue("system", name, 260));
    EXPECT_EQ(name, "mine.ini");
    EXPECT_TRUE(config->FindCommandLineValue("game", name, 260));
    EXPECT_EQ(name, "g.ini");
    name = "Audio.ini";
    EXPECT_FALSE(config->FindCommandLineValue("audio", name, 260));
    EXPECT_EQ(name, "Audio.ini");

    // The limit of 260 counts the terminator, so a value of 300 characters is cut to 259.
    const std::string longName(300, 'x');
    const char* longWords[] = {"", "-replay", longName.c_str()};
    config->SetArguments(longWords, 3);
    EXPECT_TRUE(config->FindCommandLineValue("replay", name, 260));
    EXPECT_EQ(name.size(), 259u);
}

TEST_F(ConfigTest, RootPathAndWideScreen)
{
    EXPECT_EQ(config->GetRootPath(), "EURO/");
    config->resPath = "OTHER/";
    EXPECT_EQ(config->GetRootPath(), "EURO/"); // computed once
    GSConfig* c = config.get();
    // Emptying the cached path makes the next call compute it again from resPath.
    c->rootPath.clear();
    c->resPath = "E";
    EXPECT_EQ(c->GetRootPath(), "E");

    // The window size is global and outlives this test, so it is put back at the end.
    const int32_t w = gSysWindowWidth, h = gSysWindowHeight;
    // 1280 by 720 is a ratio of 1.78 and counts as wide, while 1024 by 768 is 1.33 and does not.
    gSysWindowWidth = 1280, gSysWindowHeight = 720;
    NotifyConfigurationChange(0);
    EXPECT_TRUE(c->GetDisplayFlag(kDisplayWideScreen));
    gSysWindowWidth = 1024, gSysWindowHeight = 768;
    c->OnRenderConfigurationChange(0);
    EXPECT_FALSE(c->GetDisplayFlag(kDisplayWideScreen));
    // The flag is set by hand first, so that it can be seen to survive a window height of 0, from
    // which no ratio can be formed.
    c->SetWideScreen(true);
    gSysWindowHeight = 0;
    c->OnRenderConfigurationChange(0);
    EXPECT_TRUE(c->GetDisplayFlag(kDisplayWideScreen));
    gSysWindowWidth = w, gSysWindowHeight = h;
}

// The codes are the game's own: German is "ge" and Spanish is "sp". English and any locale outside
// the table, such as "ru_RU" or "C", end up as "us".
TEST(ConfigLanguage, LocaleGivesTheLanguageCode)
{
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE", "ge"}, {"es_ES", "sp"}, {"fr_FR", "fr"}, {"it_IT", "it"},
        {"ja_JP", "ja"}, {"en_GB", "us"}, {"ru_RU", "us"}, {"C", "us"},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_STREQ(GSConfig::LanguageFromLocale(locale), code) << locale;
}

} // namespace
