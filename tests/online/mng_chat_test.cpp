// The chat pop-up on a fake GENERAL movie: lines, their expiry and scrolling, the chat
// input's refusal and the CHAT key.
#include "online/mng_chat.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "flash/implementation/flash_text_focus.h"
#include "gs_timer.h"
#include "input/input_config.h"
#include "input/input_ui_hooks.h"
#include "input/ka_dev.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The GENERAL movie and the interface services as the chat sees them; every call recorded.
class ChatTestHooks : public InputUiHooks {
public:
    bool HasPopupService() const override { return true; }
    bool IsPopupOpen() const override { return false; }
    bool PopupBlocksInput() const override { return false; }
    void OpenMessagePopup(uint32_t, const char*, std::function<void(int32_t)>) override {}
    bool HasLocalisation() const override { return localised; }
    void SetLocalisationParam(const char* name, const char* text) override { params[name] = text; }
    void ClearLocalisationParams() override
    {
        calls.push_back("clear params");
        // Emptied for real, so a test can check that the chat leaves no parameters behind after
        // formatting a line.
        params.clear();
    }
    std::string CurrentProfileName() const override { return ""; }

    bool HasGeneralMovie() const override { return general; }
    void GeneralGotoLabel(const char* label, const char* sprite, bool) override
    {
        // Recorded as label, blank, sprite, for example "open pop_chat/log/line1"; Count looks for
        // exactly this text.
        calls.push_back(std::string(label) + " " + sprite);
    }
    void GeneralGotoFrame(const char* sprite, int32_t frame, bool) override
    {
        calls.push_back(std::string("frame ") + std::to_string(frame) + " " + sprite);
    }
    // Both setters write to the same map, so the tests check which text a variable ends up with
    // and not which of the two calls set it.
    void GeneralSetVariableString(const char* variable, const char* text) override { variables[variable] = text; }
    void GeneralSetVariableStringRef(const char* variable, const char* text) override { variables[variable] = text; }
    void PlayMessageSound(const char* message) override { calls.push_back(std::string("sound ") + message); }
    bool FormatLocalisedText(char* out, size_t size, uint32_t id) override
    {
        // Reads the parameters at the moment of the call, so the chat has to set AUTHOR and
        // CHATTEXT before it and may clear them only afterwards.
        std::snprintf(out, size, "[%u] %s says %s", id, params["AUTHOR"].c_str(), params["CHATTEXT"].c_str());
        return true;
    }

    bool general = true;
    bool localised = false;
    std::vector<std::string> calls;
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> variables;
};

class MngChatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogResetForTests();
        ASSERT_TRUE(LogOpen((dir / "chat.log").c_str()));
        SetInputUiHooks(&hooks);
    }
    void TearDown() override
    {
        // The hooks are a member of this fixture, so the global pointer to them is taken back
        // before they are destroyed.
        SetInputUiHooks(nullptr);
        LogResetForTests();
    }
    size_t Count(const std::string& call) const
    {
        return size_t(std::count(hooks.calls.begin(), hooks.calls.end(), call));
    }

    testsupport::TempDir dir;
    ChatTestHooks hooks;
    // Declared after the hooks and the folder, so it is destroyed before them.
    MngChat chat;
};

TEST_F(MngChatTest, AFifthLineScrollsTheFourShownLinesUp)
{
    EXPECT_EQ(gpMngChat, &chat);
    for (int i = 1; i <= 4; ++i)
        chat.AddLine(("line " + std::to_string(i)).c_str(), "Ann", i);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(Count("open pop_chat/log/line" + std::to_string(i)), 1u) << i;
    // Forgets the calls of the first four lines, so the counts below belong to the fifth alone.
    hooks.calls.clear();
    chat.AddLine("line 5", "Bob", 5);
    EXPECT_EQ(Count("open pop_chat/log/line4"), 0u); // the last line takes it without opening
    EXPECT_EQ(Count("open pop_chat/log/line1"), 0u); // line 1 is shown
    EXPECT_STREQ(chat.GetLine(0).text, "Ann : line 2");
    EXPECT_STREQ(chat.GetLine(3).text, "Bob : line 5");
    EXPECT_EQ(chat.GetLine(3).colour, 5);
    EXPECT_EQ(hooks.variables["pop_chat/log/line4/color/:txt"], "Bob : line 5");
    EXPECT_EQ(hooks.variables["pop_chat/log/line1/color/:txt"], "Ann : line 2");
    // The colour is shown by sending the line's color sprite to the frame of that number, here 5.
    EXPECT_EQ(Count("frame 5 pop_chat/log/line4/color"), 1u);
}

TEST_F(MngChatTest, LinesCloseAfterTenSecondsAndScrollOnceClosed)
{
    chat.AddLine("first", "Ann", 1);
    chat.Update(6.0f, 0.0f);
    // Added at 6 s, this line lasts until 16 s, while the first, added at 0, is due at 10 s. At
    // 10.5 s only the first may close.
    chat.AddLine("second", "Ann", 2);
    chat.Update(4.5f, 0.0f); // 10.5 s: the first line's time is up
    EXPECT_EQ(chat.GetLine(0).state, MngChat::kClosing);
    EXPECT_EQ(chat.GetLine(1).state, MngChat::kShown);
    EXPECT_EQ(Count("close pop_chat/log/line1"), 1u);
    chat.Update(0.5f, 0.0f);
    EXPECT_EQ(Count("close pop_chat/log/line1"), 1u); // once

    // The movie's message that a line has finished closing. Only now do the lines move up; until
    // then the closing line keeps its place. The fake movie sends nothing by itself, so the test
    // does.
    EXPECT_TRUE(chat.OnFlashMessage("clli", "GENERAL"));
    EXPECT_STREQ(chat.GetLine(0).text, "Ann : second");
    EXPECT_EQ(chat.GetLine(0).state, MngChat::kShown);
    // A free line is marked by an expiry of -1, the hidden state and the colour -1.
    EXPECT_EQ(chat.GetLine(3).expiry, -1.0f);
    EXPECT_EQ(chat.GetLine(3).state, MngChat::kHidden);
    EXPECT_EQ(chat.GetLine(3).colour, -1);
    // Once when the first line came and once more now: that sprite had closed, so the line moving
    // into it has to open it again. In a scroll of four shown lines it stays open.
    EXPECT_EQ(Count("open pop_chat/log/line1"), 2u);
    EXPECT_EQ(hooks.variables["pop_chat/log/line2/color/:txt"], "");
}

TEST_F(MngChatTest, ThePausedGameStopsTheClock)
{
    // All functions return fixed values, so no real time enters the test.
    TimerClock clock{[] { return uint64_t(0); }, [](uint64_t) {}, [](uint64_t&) { return false; },
                     [] { return uint64_t(1); }, [] { return uint64_t(0); }};
    GSTimer timer(clock);
    timer.SetGameSpeed(0.0f);
    chat.AddLine("held", "Ann", 1);
    // The chat is not handed the timer, yet the game speed of 0 has to hold its clock. The 20
    // seconds are twice a line's life and would have closed it.
    chat.Update(20.0f, 0.0f);
    EXPECT_EQ(chat.GetClock(), 0.0f);
    EXPECT_EQ(chat.GetLine(0).state, MngChat::kShown);
}

TEST_F(MngChatTest, AValidatedInputIsRefusedWithALocalLine)
{
    // Writes straight into the input's buffer, in place of a player typing.
    std::snprintf(chat.GetInputText(), 256, "hello");
    EXPECT_TRUE(chat.OnFlashMessage("chva", "GENERAL"));
    // The typed text is not shown; the chat answers with a line of its own in colour 16.
    EXPECT_STREQ(chat.GetLine(0).text, "System : No online available");
    EXPECT_EQ(chat.GetLine(0).colour, 16);
    EXPECT_FALSE(chat.IsInputOpen());

    // An empty input adds nothing; other messages are not the chat's.
    chat.GetInputText()[0] = '\0';
    EXPECT_TRUE(chat.OnFlashMessage("chva", "GENERAL"));
    // Index 1 is still free, so the empty input took no line.
    EXPECT_EQ(chat.GetLine(1).expiry, -1.0f);
    EXPECT_FALSE(chat.OnFlashMessage("open", "GENERAL"));

    // With the localisation manager the line is its database string.
    hooks.localised = true;
    chat.AddLine("hi", "Ann", 3);
    // The refusal still holds index 0, so this line goes to index 1. The number in brackets is the
    // string id that the chat passed to the formatter.
    EXPECT_STREQ(chat.GetLine(1).text, "[53466810] Ann says hi");
    EXPECT_TRUE(hooks.params.empty());

    // Without the GENERAL movie the lines are still kept.
    hooks.general = false;
    hooks.calls.clear();
    chat.AddLine("quiet", "Ann", 1);
    // The localisation is still on, so its parameters are cleared as before, but no label, frame
    // or sound call goes to the absent movie.
    EXPECT_TRUE(hooks.calls.size() == 1 && hooks.calls[0] == "clear params");
    EXPECT_EQ(chat.GetLine(2).colour, 1);
}

TEST_F(MngChatTest, TheChatKeyPlaysTheRefusalAndOpensNothing)
{
    GSConfig config;
    // A configuration of one player with a single action named CHAT. The test plays the key by
    // writing the action's state, so no input device takes part.
    config.numPlayers = 1;
    config.playerInputConfigs = std::make_unique<PlayerInputConfig[]>(1);
    PlayerInputConfig& player = config.playerInputConfigs[0];
    player.actionCount = 1;
    player.actions = std::make_unique<InputAction[]>(1);
    InputAction& action = player.actions[0];
    std::snprintf(action.name, sizeof action.name, "CHAT");
    action.AllocateBindings(2);
    DeviceControl key;
    ASSERT_TRUE(action.AddBinding(false, 0, &key));

    chat.Update(0.1f, 0.0f); // not started: nothing
    action.state = InputAction::kActive | InputAction::kBecameActive;
    chat.Update(0.1f, 0.0f);
    EXPECT_EQ(Count("sound wrong"), 0u);
    chat.Start();
    // The state still reads as a new press, so the only thing that changed since the last update
    // is Start.
    chat.Update(0.1f, 0.0f);
    EXPECT_EQ(Count("sound wrong"), 1u);
    EXPECT_FALSE(chat.IsInputOpen());
    action.state = InputAction::kActive; // held, no new press
    chat.Update(0.1f, 0.0f);
    EXPECT_EQ(Count("sound wrong"), 1u);

    chat.Stop();
    EXPECT_FALSE(chat.IsStarted());
    // Stopping overwrites the text with a single blank, whereas a line freed by scrolling gets an
    // empty string.
    EXPECT_EQ(hooks.variables["pop_chat/log/line1/color/:txt"], " ");
    chat.ClosePopup();
    EXPECT_EQ(Count("close /pop_chat"), 1u);
    // The interface's text focus closes the pop-up through the manager.
    FlashDefaultTextInput().closeChat();
    // The text focus holds a callback that leads to this chat, so calling it must give the same
    // close as ClosePopup did, a second time.
    EXPECT_EQ(Count("close /pop_chat"), 2u);
}

} // namespace
