// Text focus by pointer, tab, return and name, and typing into a field's variable or a
// bound game buffer, through fake input hooks.
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_text_focus.h"
#include "input/gs_device.h"
#include "flash_test_movie.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using testsupport::VmfMovie;

namespace {

struct TypingTestInput {
    std::deque<uint16_t> typed;
    int begun = 0, ended = 0, chatClosed = 0;
};
TypingTestInput* gTypingInput = nullptr;

uint16_t TypingTestNext()
{
    if (!gTypingInput || gTypingInput->typed.empty())
        return 0;
    const uint16_t c = gTypingInput->typed.front();
    gTypingInput->typed.pop_front();
    return c;
}

// Fields "name" (depth 1) and "other" (depth 2, overlapping it) in a movie with text input;
// the font has a, b, the euro sign and e acute. The input hooks are fakes for the test.
struct TypingTestScene {
    TypingTestInput input;
    FlashTextInput saved = FlashTextInputHooks();
    TypingTestInput* savedInput = gTypingInput;
    FlashPointerState pointer;
    FlashConfig config;
    FlashTestMovie t;

    static VmfMovie Movie(uint16_t maxLength, bool second)
    {
        testsupport::VmfFont font{.id = 20, .bitmap = 21};
        for (uint32_t code : {uint32_t('a'), uint32_t('b'), 0x20ACu, 0xE9u})
            font.glyphs.push_back({.code = code, .advance = 500});
        VmfMovie m;
        m.root.Bitmap({.id = 21, .width = 8, .height = 8, .umax = 1.0f, .vmax = 1.0f}).Font(font);
        m.root.EditText({.id = 5, .bounds = {0, 4000, 0, 1000}, .font = 20, .maxLength = maxLength, .variable = "name"});
        m.root.EditText({.id = 6, .bounds = {2000, 6000, 0, 1000}, .font = 20, .variable = "other"});
        m.root.Place({.depth = 1, .character = 5});
        if (second)
            m.root.Place({.depth = 2, .character = 6});
        m.root.ShowFrame();
        return m;
    }
    static const FlashConfig* Config(FlashConfig& c)
    {
        c.Flags = kFlashFlagTextInput;
        return &c;
    }

    explicit TypingTestScene(uint16_t maxLength = 10, bool second = false) : t(Movie(maxLength, second), Config(config))
    {
        gTypingInput = &input;
        FlashTextInputHooks() = {&TypingTestNext, [] { if (gTypingInput) ++gTypingInput->begun; },
                                 [] { if (gTypingInput) ++gTypingInput->ended; },
                                 [] { if (gTypingInput) ++gTypingInput->chatClosed; }};
        t.movie.pointer = &pointer;
        t.movie.SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
        t.movie.Advance(1.0f / 30.0f, 1.0, 0);
    }
    ~TypingTestScene()
    {
        FlashTextInputHooks() = saved;
        gTypingInput = savedInput;
    }
    void Type(std::initializer_list<uint16_t> units)
    {
        for (uint16_t u : units) {
            input.typed.push_back(u);
            t.movie.Advance(0.0f, 1.0, 0);
        }
    }
    std::string Text(const char* name)
    {
        char text[64];
        t.movie.vars.GetText(text, sizeof text, 0, name);
        return text;
    }
    void Click(float xTwips, float yTwips)
    {
        pointer.x = xTwips / 12800.0f;
        pointer.y = yTwips / 9600.0f;
        pointer.down[0] = 1;
        t.movie.Advance(0.0f, 1.0, 0);
        pointer.down[0] = 0;
    }
};

} // namespace

TEST(FlashTyping, CharactersAppendAndBackspaceRemovesAWholeCharacter)
{
    TypingTestScene s;
    ASSERT_TRUE(s.t.movie.focus.SetFocus("name"));
    EXPECT_EQ(s.input.begun, 1);
    s.Type({'a', 0x20AC, 'z', 0xE9});
    EXPECT_EQ(s.Text("name"), "a\xE2\x82\xAC\xC3\xA9"); // z has no glyph and is dropped
    s.Type({8, 8});
    EXPECT_EQ(s.Text("name"), "a");
    s.Type({8, 8});
    EXPECT_EQ(s.Text("name"), "");
}

TEST(FlashTyping, TheMaximumLengthCountsCharacters)
{
    TypingTestScene s(3);
    s.t.movie.focus.SetFocus("name");
    s.Type({0x20AC, 0x20AC, 'a', 'b'});
    EXPECT_EQ(s.Text("name"), "\xE2\x82\xAC\xE2\x82\xAC" "a");
}

TEST(FlashTyping, TypingWritesIntoABoundGameBufferWithinItsCapacity)
{
    TypingTestScene s(1000);
    char game[4] = "";
    s.t.movie.root.SetVariableBuffer("name", game, sizeof game);
    s.t.movie.focus.SetFocus("name");
    s.Type({'a', 'b'});
    EXPECT_STREQ(game, "ab");
    EXPECT_EQ(s.t.movie.vars.Find("name", 0)->type, kFlashVarBuffer);
    s.Type({'a', 0x20AC});
    EXPECT_STREQ(game, "aba"); // the euro sign does not fit whole
    // A length from the file far above the text buffer: the buffer bounds the text.
    std::vector<char> big(4096, 0);
    std::fill(big.begin(), big.begin() + 2046, 'a');
    TypingTestScene wide(60000);
    wide.t.movie.root.SetVariableBuffer("name", big.data(), big.size());
    wide.t.movie.focus.SetFocus("name");
    wide.Type({'b', 0x20AC, 'b'});
    EXPECT_EQ(std::string(big.data()).size(), 2047u);
    EXPECT_EQ(big[2046], 'b');
}

TEST(FlashTyping, TabMovesToTheNextFieldAndReturnDropsTheFocus)
{
    TypingTestScene single;
    single.t.movie.focus.SetFocus("name");
    FlashDisplayNode* field = single.t.movie.focus.focused;
    single.Type({9});
    EXPECT_EQ(single.t.movie.focus.focused, field);
    EXPECT_EQ(single.input.ended, 0);

    TypingTestScene two(10, true);
    two.t.movie.focus.SetFocus("name");
    two.Type({9});
    ASSERT_NE(two.t.movie.focus.focused, nullptr);
    EXPECT_EQ(two.t.movie.focus.focused->characterId, 6);
    two.Type({9});
    EXPECT_EQ(two.t.movie.focus.focused->characterId, 5);
    two.Type({13});
    EXPECT_EQ(two.t.movie.focus.focused, nullptr);
    EXPECT_EQ(two.t.movie.focus.rememberedId, -1);
    EXPECT_GE(two.input.ended, 1);
    EXPECT_GE(two.input.chatClosed, 1);
}

TEST(FlashTyping, AClickFocusesTheFieldOnTopAndAClickElsewhereDropsIt)
{
    TypingTestScene s(10, true);
    s.Click(3000, 500); // both fields: the one at depth 2 lies on top
    ASSERT_NE(s.t.movie.focus.focused, nullptr);
    EXPECT_EQ(s.t.movie.focus.focused->characterId, 6);
    s.Click(1000, 500);
    EXPECT_EQ(s.t.movie.focus.focused->characterId, 5);
    s.Click(9000, 5000);
    EXPECT_EQ(s.t.movie.focus.focused, nullptr);
    // Without the input bit, the focus is dropped at the next step.
    s.t.movie.focus.SetFocus("name");
    s.t.movie.getFlashConfig().Flags = 0;
    s.t.movie.Advance(0.0f, 1.0, 0);
    EXPECT_EQ(s.t.movie.focus.focused, nullptr);
}

TEST(FlashTyping, FocusByNameFindsFieldsInEverySlot)
{
    TypingTestScene s(10, true);
    FlashTextFocus& f = s.t.movie.focus;
    ASSERT_EQ(f.count, 2);
    // A hole before the field: slots 0 and 1 free, the field moved to slot 5.
    f.nodes[5] = f.nodes[1];
    f.owners[5] = f.owners[1];
    f.nodes[1] = f.nodes[0] = nullptr;
    f.count = 1;
    EXPECT_TRUE(f.SetFocus("OTHER"));
    EXPECT_FALSE(f.SetFocus("missing"));
    EXPECT_EQ(f.focused, f.nodes[5]);
}

// The program's own typing hooks: while a field has the focus the input service keeps the
// keyboard away from the game's actions, and Return gives it back.
TEST(FlashTyping, AFocusedFieldTakesTheKeyboardFromTheGameUntilReturn)
{
    GSDevice* const savedDevice = gpDevice;
    {
        GSDevice device;
        TypingTestScene s(10, false);
        FlashTextInput input = FlashDefaultTextInput();
        input.nextCharacter = FlashTextInputHooks().nextCharacter;
        FlashTextInputHooks() = input;
        ASSERT_TRUE(s.t.movie.focus.SetFocus("name"));
        EXPECT_FALSE(device.keyboardEnabled);
        s.Type({'a', 13});
        EXPECT_EQ(s.t.movie.focus.focused, nullptr);
        EXPECT_TRUE(device.keyboardEnabled);
        EXPECT_EQ(s.Text("name"), "a");
    }
    gpDevice = savedDevice;
}
