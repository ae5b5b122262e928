/*
 * Checks the text made from whole numbers, lap times and seconds, written into the caller's
 * buffer, which is also the return value. Grouping of thousands depends on two installed hooks:
 * one supplies the language code that picks the separator, the other may replace the grouped text
 * with a localised one. The hooks and gLanguage are shared by the whole process, so the fixture
 * puts them back after each of its tests.
 */
#include "core/text_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* gLanguage = "us";
const char* TestLanguage()
{
    return gLanguage;
}

// Installs a language for one test and removes every hook at its end.
struct TextFormatFixture : ::testing::Test {
    void SetUp() override { SetLanguageCodeSource(&TestLanguage); }
    void TearDown() override
    {
        SetLanguageCodeSource(nullptr);
        SetLocalizedTextFormatter(nullptr);
        gLanguage = "us";
    }
    // The text is copied into a string on return, because the buffer ends with the call.
    std::string Thousands(int32_t value)
    {
        char buffer[kTextFormatBufferSize];
        EXPECT_EQ(FormatThousands(buffer, value), buffer);
        return buffer;
    }
};

TEST_F(TextFormatFixture, ThousandsAreGroupedByCommaInUsAndByBlankElsewhere)
{
    struct Case {
        const char* language;
        int32_t value;
        const char* text;
    };
    // Grouping starts at 1000, and a negative number gets no separators at all.
    const Case cases[] = {
        {"us", 1234567, "1,234,567"},
        {"fr", 1234567, "1 234 567"},
        {"ge", 1000, "1 000"},
        {"us", 999, "999"},
        {"us", 1000, "1,000"},
        {"us", 0, "0"},
        {"us", 1000001, "1,000,001"},
        {"us", 2147483647, "2,147,483,647"},
        {"gb", 5000, "5 000"}, // the player data hands out "us" for gb; the code itself is taken as it is
        {"us", -1234567, "-1234567"},
    };
    for (const Case& c : cases) {
        gLanguage = c.language;
        EXPECT_EQ(Thousands(c.value), c.text) << c.language << " " << c.value;
    }
}

TEST_F(TextFormatFixture, WithoutALanguageSourceTheSeparatorIsAComma)
{
    SetLanguageCodeSource(nullptr);
    EXPECT_EQ(Thousands(25000), "25,000");
}

std::string gLastArgument;
uint64_t gLastHashcode = 0;

// Receives the number already grouped, as its argument, and records what it was given so that the
// test can check both sides of the call.
void MoneyFormat(char* destination, size_t size, uint64_t hashcode, const char* argument)
{
    gLastHashcode = hashcode;
    gLastArgument = argument;
    std::snprintf(destination, size, "%s EUR", argument);
}

// Leaves the destination untouched, as a formatter does that lacks the string. FormatThousands
// must then keep its own grouped text.
void MissingString(char*, size_t, uint64_t, const char*) {}

TEST_F(TextFormatFixture, LocalisationReplacesTheGroupedTextOnlyWhenItHasTheMoneyString)
{
    gLanguage = "fr";
    SetLocalizedTextFormatter(&MoneyFormat);
    EXPECT_EQ(Thousands(1234567), "1 234 567 EUR");
    EXPECT_EQ(gLastArgument, "1 234 567");
    EXPECT_EQ(gLastHashcode, 0x039D61B2u);

    SetLocalizedTextFormatter(&MissingString);
    EXPECT_EQ(Thousands(1234567), "1 234 567");
}

TEST(TextFormat, LapTimeFromHundredths)
{
    struct Case {
        uint32_t centiseconds;
        const char* text;
    };
    // 12345 hundredths are 2 * 6000 + 345, giving 2 minutes and 3.45 seconds. Minutes are not
    // carried into hours, so the largest input, 4294967295, gives 715827 minutes with 5295
    // hundredths left.
    const Case cases[] = {
        {0, "0'00\"00"},
        {12345, "2'03\"45"},
        {5999, "0'59\"99"},
        {6000, "1'00\"00"},
        {600000, "100'00\"00"},
        {0xFFFFFFFFu, "715827'52\"95"},
    };
    for (const Case& c : cases) {
        char buffer[kTextFormatBufferSize];
        EXPECT_EQ(FormatLapTime(buffer, c.centiseconds), buffer);
        EXPECT_STREQ(buffer, c.text) << c.centiseconds;
    }
    // A null buffer is handed back and nothing is written.
    EXPECT_EQ(FormatLapTime(nullptr, 1), nullptr);
}

TEST(TextFormat, TimeFromSeconds)
{
    struct Case {
        float seconds;
        const char* text;
    };
    // Hundredths are cut and not rounded, so 59.999 stays below a minute. Minutes are padded to
    // three places except for exactly 0, which has an unpadded text of its own; 0.004 shows the
    // same digits but keeps the padding. The saturated count of 2147483647 ms is 35791 minutes and
    // 23.647 seconds.
    const Case cases[] = {
        {0.0f, "0'00\"00"},
        {0.004f, "  0'00\"00"},
        {83.456f, "  1'23\"45"},
        {59.999f, "  0'59\"99"},
        {6000.0f, "100'00\"00"},
        // Beyond the range of the millisecond count the text saturates instead of overflowing.
        {1.0e9f, "35791'23\"64"},
        {-1.0e9f, "-35791'-23\"-64"}, // negative times keep their signed parts
    };
    for (const Case& c : cases) {
        char buffer[kTextFormatBufferSize];
        EXPECT_EQ(FormatTimeSeconds(buffer, c.seconds), buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds;
    }
    EXPECT_EQ(FormatTimeSeconds(nullptr, 1.0f), nullptr);
}

} // namespace
