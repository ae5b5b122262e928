// Popups and waiting screens on a GENERAL-like movie: answers one frame late, a popup
// replaced in its frame, the waiting lengths, the long screen's minimum time, nested
// display counts and the loading indicator.
#include "flash/flash_popup.h"
#include "flash/implementation/flash_sprite.h"
#include "flash_service_player.h"
#include "game/gm_base.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The answers in the order they arrive. They are global because the popup takes a plain function,
// and each new PopupMovie clears them.
std::vector<int32_t> gPopupAnswers;
void RecordPopupAnswer(int32_t answer, void*, int32_t)
{
    gPopupAnswers.push_back(answer);
}

// The player is declared before the popup that uses it, so it is built first and destroyed last.
struct PopupMovie {
    FlashServicePlayer general{FlashServiceMovie({"avert", "waiting", "load_scr_popup", "tutorial"},
                                                 {"on", "on_choice", "no_data", "msg", "default", "waiting_1",
                                                  "waiting_3", "waiting_more", "w_out", "close"})};
    FlashPopup popup;
    PopupMovie()
    {
        popup.SetMovie(general.player);
        gPopupAnswers.clear();
    }
    bool Visible(const char* path)
    {
        FlashSpriteRef ref;
        // A path that names no sprite counts as not visible, so a false result alone does not
        // prove that the sprite exists.
        return general.player->GetSprite(path, ref) && ref.GetFlagProperty(7);
    }
    void Open(uint8_t choice, int32_t kind = FlashPopup::kWarning, bool noData = false)
    {
        popup.Open(choice, 0, 0, &RecordPopupAnswer, nullptr, nullptr, 0, "text", false, noData, kind);
    }
};

} // namespace

TEST(FlashPopup, AnswersArriveOnTheNextFrameAndAReplacedPopupGetsTwo)
{
    PopupMovie m;
    m.Open(0);
    // The first popup is still open, so it is answered with 2 at once, inside this call and
    // without waiting for an Update.
    m.Open(1);
    EXPECT_EQ(gPopupAnswers, (std::vector<int32_t>{2}));
    EXPECT_EQ(m.popup.IsOpen(), FlashPopup::kOpening);
    m.popup.OnDisplayBegin();
    EXPECT_EQ(m.popup.IsOpen(), FlashPopup::kShown);
    // The answer is only noted here. The list still has one entry until the next Update delivers
    // the 1 and closes the popup.
    m.popup.AnswerSecond();
    EXPECT_EQ(gPopupAnswers.size(), 1u);
    m.popup.Update(0.016f);
    EXPECT_EQ(gPopupAnswers, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(m.popup.IsOpen(), FlashPopup::kClosed);
    EXPECT_EQ(m.general.Text("/:m_AvertText"), "text");

    // Which label the warning box plays.
    const struct {
        uint8_t choice;
        bool noData;
        const char* label;
    } labels[] = {{0, true, "on"}, {1, false, "on_choice"}, {1, true, "no_data"}};
    // Without a choice the box plays "on" even when noData is set; noData changes the label only
    // for a popup with a choice. Each Open here replaces the popup of the round before.
    for (const auto& c : labels) {
        m.Open(c.choice, FlashPopup::kWarning, c.noData);
        EXPECT_TRUE(m.general.OnLabel("/avert", c.label)) << c.label;
    }
    // A null text is replaced by the error text checked below, so the box is not left with the
    // text of an earlier message.
    m.popup.Open(1, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, false, false, FlashPopup::kMessage);
    EXPECT_EQ(m.general.player->GetVariableInt("/:IsCancel"), 1);
    EXPECT_EQ(m.general.player->GetVariableInt("/:NoValidButton"), 1);
    EXPECT_EQ(m.general.Text("/:m_MsgText"), "#ERR: no message");

    // Without the movie no box is shown and no answer comes.
    FlashPopup bare;
    bare.Open(0, 0, 0, &RecordPopupAnswer, nullptr, nullptr, 0, "x", false, false, FlashPopup::kWarning);
    // Opening twice in one frame is what produces an answer of 2 when there is a movie. Here the
    // popup simply stays closed.
    bare.Open(0, 0, 0, &RecordPopupAnswer, nullptr, nullptr, 0, "x", false, false, FlashPopup::kWarning);
    EXPECT_EQ(bare.IsOpen(), FlashPopup::kClosed);
}

TEST(FlashPopup, WaitingScreensChooseTheirLengthAndTheLongOneStaysItsMinimum)
{
    const struct {
        float seconds;
        const char* label;
        int32_t state;
    } lengths[] = {{1.0f, "waiting_1", 1}, {1.5f, "waiting_3", 2}, {3.0f, "waiting_3", 2}, {3.01f, "waiting_more", 3}};
    // Both 1.5 s and 3.0 s belong to the middle length, and just over 3 s selects the long screen.
    // Each case needs a fresh popup because a second ShowWaiting is refused while one is running.
    for (const auto& c : lengths) {
        PopupMovie m;
        ASSERT_TRUE(m.popup.ShowWaiting(0, c.seconds, 0, nullptr, nullptr, false));
        EXPECT_EQ(m.popup.GetWaitingState(), c.state);
        EXPECT_TRUE(m.general.OnLabel("/waiting", c.label)) << c.seconds;
        EXPECT_FALSE(m.popup.ShowWaiting(0, 1.0f, 0, nullptr, nullptr, false));
    }

    PopupMovie m;
    static int completions = 0;
    // Ten seconds selects the long screen. The callback counts its calls, so the check further
    // down can show that it ran exactly once.
    ASSERT_TRUE(m.popup.ShowWaiting(0, 10.0f, 0, [](void*) { return ++completions > 0; }, nullptr, false));
    m.popup.Update(0.0f);
    EXPECT_FALSE(m.Visible("/load_scr_popup"));
    for (int i = 0; i < 10; ++i)
        m.popup.Update(0.1f);
    ASSERT_TRUE(m.popup.EndWaitingMore());
    // 1 s shown: it plays out once 3.3 s have passed since it appeared.
    m.popup.Update(2.2f);
    // 1.0 + 2.2 = 3.2 s is still below the minimum of 3.3 s, so the request to end is held. The
    // next 0.2 s makes 3.4 s, and "w_out" starts.
    EXPECT_EQ(m.popup.GetWaitingState(), FlashPopup::kLongEnding);
    EXPECT_FALSE(m.general.OnLabel("/waiting", "w_out"));
    m.popup.Update(0.2f);
    EXPECT_EQ(m.popup.GetWaitingState(), FlashPopup::kPlayedOut);
    EXPECT_TRUE(m.general.OnLabel("/waiting", "w_out"));
    // The completion function runs when the closing animation reports its end, not when the end
    // was requested.
    EXPECT_TRUE(m.popup.OnWaitingEnd());
    EXPECT_EQ(completions, 1);
    m.popup.Update(0.0f);
    // The loading indicator, hidden during the long screen, is back on the first Update after its
    // end.
    EXPECT_TRUE(m.Visible("/load_scr_popup"));
    EXPECT_FALSE(m.popup.EndWaitingMore());
}

TEST(FlashPopup, NestedDisplaysKeepTheModePausedUntilTheLastEnds)
{
    PopupMovie m;
    GameMode mode;
    // The flag is set before the pause so that the last checks can show it survives pausing and
    // resuming.
    mode.SetFadesAdvance(true);
    m.popup.OnDisplayBegin();
    m.popup.OnDisplayBegin();
    EXPECT_TRUE(mode.IsPaused());
    EXPECT_TRUE(m.popup.IsBusy());
    m.popup.OnDisplayEnd();
    // One display is still open, so this Update must not resume the mode.
    m.popup.Update(0.016f);
    EXPECT_TRUE(mode.IsPaused());
    m.popup.OnDisplayEnd();
    EXPECT_TRUE(m.popup.IsBusy()); // the restore is due on the next frame
    m.popup.Update(0.016f);
    EXPECT_FALSE(mode.IsPaused());
    EXPECT_FALSE(m.popup.IsBusy());
    EXPECT_NE(mode.GetFlags() & GameMode::kFlagFadesAdvance, 0);
    // An end without a matching begin leaves the count at 0. A negative count would swallow the
    // next begin.
    m.popup.OnDisplayEnd();
    EXPECT_EQ(m.popup.GetDisplayCount(), 0);
}
