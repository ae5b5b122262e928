/*
 * Checks what the platform layer reports about the machine and how it picks the user's language.
 * Environment variables reach the code through a FakeEnvironment whose Lookup() is passed in, so
 * the locale results depend on each case's own entries and not on the shell that runs the tests.
 * The string UserLocale returns is fed straight into LocaleLanguage, so a row of the locale table
 * tests both steps in turn.
 */
#include "platform/system_info.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeEnvironment;

TEST(SystemInfo, MachineFacts)
{
    EXPECT_GT(platform::TotalPhysicalMemory(), 16ull * 1024 * 1024);
    EXPECT_STREQ(platform::OperatingSystemName(), "Linux");
    EXPECT_EQ(platform::PointerBits(), 64u);
    // With no variables set, the name must still come from some other source.
    FakeEnvironment empty;
    EXPECT_FALSE(platform::UserName(empty.Lookup()).empty());
}

TEST(SystemInfo, LocalePrecedenceAndForm)
{
    struct Case {
        FakeEnvironment env;
        const char* locale;
        const char* language;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG. Encoding and modifier are cut off, so
    // "it_IT.ISO-8859-1" gives "it_IT". C and POSIX become en_US, and a winning POSIX does not
    // fall through to a lower variable such as LANG=ja_JP.
    const Case cases[] = {
        {{}, "en_US", "en"},
        {{{"LANG", "fr_FR.UTF-8"}}, "fr_FR", "fr"},
        {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE@euro"}}, "de_DE", "de"},
        {{{"LANG", "fr_FR"}, {"LC_MESSAGES", "de_DE"}, {"LC_ALL", "it_IT.ISO-8859-1"}}, "it_IT", "it"},
        {{{"LANG", "es_ES"}, {"LC_ALL", ""}}, "es_ES", "es"}, // empty counts as unset
        {{{"LANG", "C.UTF-8"}}, "en_US", "en"},
        {{{"LC_ALL", "POSIX"}, {"LANG", "ja_JP"}}, "en_US", "en"},
        {{{"LANG", "pl"}}, "pl", "pl"},
    };
    for (const Case& c : cases) {
        const std::string locale = platform::UserLocale(c.env.Lookup());
        EXPECT_EQ(locale, c.locale);
        EXPECT_EQ(platform::LocaleLanguage(locale), c.language) << locale;
    }
    EXPECT_EQ(platform::LocaleLanguage("FR_ca"), "fr");
    EXPECT_EQ(platform::LocaleLanguage("fil_PH"), "en"); // three letters: not a two-letter code
    EXPECT_EQ(platform::LocaleLanguage("x"), "en");
}

TEST(SystemInfo, PrimaryLanguageIds)
{
    EXPECT_EQ(platform::PrimaryLanguageId("de"), 7u);
    EXPECT_EQ(platform::PrimaryLanguageId("en"), 9u);
    EXPECT_EQ(platform::PrimaryLanguageId("es"), 10u);
    EXPECT_EQ(platform::PrimaryLanguageId("fr"), 12u);
    EXPECT_EQ(platform::PrimaryLanguageId("it"), 16u);
    EXPECT_EQ(platform::PrimaryLanguageId("ja"), 17u);
    EXPECT_EQ(platform::PrimaryLanguageId("ko"), 18u);
    EXPECT_EQ(platform::PrimaryLanguageId("zh"), 4u);
    EXPECT_EQ(platform::PrimaryLanguageId("pl"), 21u);
    EXPECT_EQ(platform::PrimaryLanguageId("ru"), 25u);
    // An unknown code gives 0, a value none of the languages above has.
    EXPECT_EQ(platform::PrimaryLanguageId("xx"), 0u);
}

} // namespace
