// The variables table, the value stack and the number/text conversions.
#include "flash/implementation/flash_action_vars.h"
#include "flash/implementation/flash_resource.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tables of a resource with the given configuration, allocated as binding does.
struct VarsTestTables {
    FlashResource resource;
    FlashActiveScope active{&resource};
    explicit VarsTestTables(int32_t entries = 64, int32_t stackSize = 2048)
    {
        FlashConfig config;
        config.numActionVar = entries;
        config.StackSize = stackSize;
        resource.Init(&config);
        resource.vars.Init();
        resource.stack.Init();
    }
    std::string Text(const char* name, uint32_t instance)
    {
        char out[64];
        resource.vars.GetText(out, sizeof out, instance, name);
        return out;
    }
};

} // namespace

TEST(FlashActionVars, BucketOfTheWorkedExample)
{
    VarsTestTables t;
    EXPECT_EQ(t.resource.vars.Hash("ab", 3), 4u);
    EXPECT_EQ(t.resource.vars.Hash("AB", 3), 4u);
    EXPECT_EQ(t.resource.vars.Hash("", 17), 0u);
    // A last partial group keeps the high bytes of the group before it.
    const uint32_t word1 = 0x44434241u, word2 = 0x44434645u; // "ABCD", then "EF" over "CD"
    EXPECT_EQ(t.resource.vars.Hash("abcdef", 0), (word1 + word2) % 64);
}

TEST(FlashActionVars, NamesCompareWithoutCaseAndInstancesExactly)
{
    VarsTestTables t;
    t.resource.vars.SetString("one", 1, "abc");
    t.resource.vars.SetString("two", 1, "ABC");
    t.resource.vars.SetString("three", 2, "abc");
    EXPECT_EQ(t.resource.vars.Count(), 2);
    EXPECT_EQ(t.Text("Abc", 1), "two");
    EXPECT_EQ(t.Text("abc", 2), "three");
    char out[8] = "x";
    EXPECT_FALSE(t.resource.vars.GetText(out, sizeof out, 3, "abc"));
    EXPECT_STREQ(out, "");
}

TEST(FlashActionVars, TheSixtyFifthVariableIsLostAndTheOthersStay)
{
    VarsTestTables t;
    for (int i = 0; i < 64; ++i)
        t.resource.vars.SetFloat(float(i), 0, ("v" + std::to_string(i)).c_str());
    testsupport::StderrLog capture;
    t.resource.vars.SetFloat(64.0f, 0, "v64");
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Not enough elements in the variables array, set 'numActionVar' to a higher value."),
              std::string::npos);
    EXPECT_EQ(t.resource.vars.Find("v64", 0), nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(t.Text(("v" + std::to_string(i)).c_str(), 0), std::to_string(i)) << i;
}

// With 4 entries: a and e share bucket 1 (0x41 and 0x45 mod 4); b (0x42) is bucket 2.
TEST(FlashActionVars, ChainsRelocateAndSurviveRemoval)
{
    VarsTestTables t(4);
    auto& v = t.resource.vars;
    ASSERT_EQ(v.Hash("a", 0), 1u);
    ASSERT_EQ(v.Hash("e", 0), 1u);
    ASSERT_EQ(v.Hash("b", 0), 2u);
    v.SetString("A", 0, "a");
    v.SetString("E", 0, "e"); // overflows into entry 0
    ASSERT_EQ(&v.Entry(0), v.Find("e", 0));
    v.SetString("B", 0, "b"); // takes its own bucket 2
    // A variable of bucket 0 arrives: e moves out of entry 0 to the first free entry (3).
    ASSERT_EQ(v.Hash("d", 4), 0u);
    v.SetString("D", 4, "d");
    EXPECT_EQ(&v.Entry(0), v.Find("d", 4));
    EXPECT_EQ(&v.Entry(3), v.Find("e", 0));
    EXPECT_EQ(t.Text("a", 0), "A");
    EXPECT_EQ(t.Text("e", 0), "E");
    EXPECT_EQ(t.Text("b", 0), "B");
    EXPECT_EQ(t.Text("d", 4), "D");
    // Removing one instance keeps the rest; 0 removes every instance but 0.
    v.RemoveInstance(4);
    EXPECT_EQ(v.Find("d", 4), nullptr);
    v.SetString("A2", 5, "a"); // bucket (0x41 + 5) % 4 = 2: chained behind b
    v.RemoveInstance(0);       // 0 removes every instance but 0: only A2 goes
    EXPECT_EQ(v.Find("a", 5), nullptr);
    EXPECT_EQ(t.Text("b", 0), "B");
    EXPECT_EQ(v.Count(), 3);
}

TEST(FlashActionVars, RemovingTheHeadOfAChainKeepsTheRestFindable)
{
    VarsTestTables t(4);
    auto& v = t.resource.vars;
    v.SetString("first", 9, "a");  // bucket (0x41 + 9) % 4 = 2
    v.SetString("second", 1, "e"); // bucket (0x45 + 1) % 4 = 2: chained
    v.SetString("third", 5, "i");  // bucket (0x49 + 5) % 4 = 2: chained
    v.RemoveInstance(9);
    EXPECT_EQ(v.Find("a", 9), nullptr);
    EXPECT_EQ(t.Text("e", 1), "second");
    EXPECT_EQ(t.Text("i", 5), "third");
    EXPECT_EQ(v.Count(), 2);
}

TEST(FlashActionVars, TypesAndTheirTexts)
{
    VarsTestTables t;
    auto& v = t.resource.vars;
    char game[16] = "typed";
    const char* shown = "shown";
    v.SetFloat(2.5f, 0, "n");
    v.SetStringRef(shown, 0, "r");
    v.SetBuffer(game, sizeof game, 0, "b");
    v.SetString(std::string(40, 'x').c_str(), 0, "s");
    EXPECT_EQ(t.Text("n", 0), "2.5");
    EXPECT_EQ(t.Text("r", 0), "shown");
    EXPECT_EQ(t.Text("b", 0), "typed");
    EXPECT_EQ(t.Text("s", 0), std::string(31, 'x'));
    // A writable buffer set as a string becomes a copy; the game's buffer is left alone.
    v.SetString("copy", 0, "b");
    EXPECT_EQ(v.Find("b", 0)->type, kFlashVarText);
    EXPECT_STREQ(game, "typed");
    // The destination's capacity cuts the text.
    char small[4];
    v.GetText(small, sizeof small, 0, "r");
    EXPECT_STREQ(small, "sho");
    // Missing names, texts and pointers change nothing.
    v.SetString(nullptr, 0, "z");
    v.SetBuffer(nullptr, 8, 0, "z");
    v.SetBuffer(game, 0, 0, "z");
    v.SetFloat(1.0f, 0, nullptr);
    EXPECT_EQ(v.Find("z", 0), nullptr);
    // Long names are cut to 31 bytes before hashing and comparing.
    const std::string longName(40, 'q');
    v.SetFloat(7.0f, 0, longName.c_str());
    EXPECT_EQ(t.Text(longName.c_str(), 0), "7");
    EXPECT_EQ(t.Text(longName.substr(0, 31).c_str(), 0), "7");
}

TEST(FlashActionVars, PushValueKeepsReferencesAndCopiesTexts)
{
    VarsTestTables t;
    auto& v = t.resource.vars;
    const char* shown = "ref";
    v.SetStringRef(shown, 0, "r");
    v.SetString("copy", 0, "s");
    v.SetFloat(4.0f, 0, "n");
    EXPECT_FALSE(v.PushValue(t.resource.stack, "missing", 0));
    EXPECT_EQ(t.resource.stack.Count(), 0u);
    ASSERT_TRUE(v.PushValue(t.resource.stack, "r", 0));
    EXPECT_EQ(t.resource.stack.TopType(), kFlashSlotTextRef);
    ASSERT_TRUE(v.PushValue(t.resource.stack, "s", 0));
    EXPECT_EQ(t.resource.stack.TopType(), kFlashSlotText);
    ASSERT_TRUE(v.PushValue(t.resource.stack, "n", 0));
    EXPECT_FLOAT_EQ(t.resource.stack.PopNumber(), 4.0f);
    EXPECT_STREQ(t.resource.stack.PopText(), "copy");
    EXPECT_EQ(t.resource.stack.PopText(), shown);
}

TEST(FlashConversions, TextToNumber)
{
    const struct {
        const char* text;
        float value;
    } cases[] = {{"12.5", 12.5f}, {"-3", -3.0f}, {"1e3", 0.0f}, {"7px", 7.0f}, {".5", 0.5f}, {"true", 0.0f},
                 {"+4", 4.0f},    {"", 0.0f},    {"2.", 2.0f},  {"1E3", 1.0f}, {"-.25", -0.25f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(TextToNumber(c.text), c.value) << c.text;
}

TEST(FlashConversions, NumberToText)
{
    const struct {
        float value;
        const char* text;
    } cases[] = {{3.0f, "3"},   {2.5f, "2.5"},       {0.125f, "0.125"}, {-1.99951f, "-2"}, {0.00004f, "0"},
                 {100.0f, "100"}, {0.05f, "0.05"}, {1.23456f, "1.2346"}, {-7.5f, "-7.5"}, {3e9f, "3000000000"}};
    for (const auto& c : cases) {
        char out[32];
        NumberToText(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.value;
    }
    char small[3];
    NumberToText(12345.0f, small, sizeof small);
    EXPECT_STREQ(small, "12");
}

TEST(FlashValueStack, EmptyStackPops)
{
    VarsTestTables t;
    auto& s = t.resource.stack;
    s.Pop();
    EXPECT_FLOAT_EQ(s.PopNumber(), 0.0f);
    EXPECT_STREQ(s.PopText(), "");
    EXPECT_EQ(s.PopSprite(), nullptr);
    EXPECT_EQ(s.Count(), 0u);
}

TEST(FlashValueStack, ConversionsOnPop)
{
    VarsTestTables t;
    auto& s = t.resource.stack;
    s.PushNumber(1.5f);
    s.PushNumber(2.0f);
    const char* b = s.PopText();
    const char* a = s.PopText();
    EXPECT_STREQ(a, "1.5"); // two numbers popped as texts keep their own texts
    EXPECT_STREQ(b, "2");
    s.PushText("12.5abc");
    EXPECT_FLOAT_EQ(s.PopNumber(), 12.5f);
    s.PushText(std::string(50, 'z').c_str());
    EXPECT_EQ(std::string(s.PopText()), std::string(31, 'z'));
    FlashSprite sprite;
    s.PushSprite(&sprite);
    EXPECT_EQ(s.PopSprite(), &sprite);
}

TEST(FlashValueStack, AFullStackDropsThePushAndKeepsTheRest)
{
    VarsTestTables t(64, 64); // 128 bytes: 16-byte slots below, texts above
    auto& s = t.resource.stack;
    int pushed = 0;
    for (int i = 0; i < 20; ++i) {
        const uint32_t before = s.Count();
        s.PushText(("t" + std::to_string(i)).c_str());
        if (s.Count() == before)
            break;
        ++pushed;
    }
    EXPECT_EQ(pushed, 6); // 6 x (16 + 3) fits in 128, a seventh does not
    s.PushNumber(1.0f);
    EXPECT_EQ(s.Count(), 6u); // no room for a slot either
    for (int i = pushed - 1; i >= 0; --i)
        EXPECT_EQ(std::string(s.PopText()), "t" + std::to_string(i));
    // Popped texts released their room in reverse order: the stack takes pushes again.
    s.PushText("again");
    EXPECT_STREQ(s.PopText(), "again");
}
