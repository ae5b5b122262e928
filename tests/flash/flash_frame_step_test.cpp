// The frame step: frames by elapsed time, the carried fraction, catch-up and the key code.
#include "flash/implementation/flash_resource.h"
#include "flash_test_movie.h"
#include "support/action_assembler.h"

#include <gtest/gtest.h>

using testsupport::VmfMovie;

namespace {

// Checks how an advance turns elapsed seconds into whole frames, what still runs when no frame is
// due, and how the caret and the focus follow the clock. Time comes in as arguments, so each case
// is exact and nothing waits. The helper's twenty empty frames leave the counter room to move
// without reaching the end. That counter starts at 1 and runs one ahead of the shown frame while
// playing.
VmfMovie FrameStepTestMovie(uint16_t fps)
{
    VmfMovie m;
    m.frameRate = fps;
    for (int k = 0; k < 20; ++k)
        m.root.ShowFrame();
    return m;
}

} // namespace

TEST(FlashFrameStep, FramesFollowTheElapsedTime)
{
    // At 32 frames a second, 0.09375 seconds is three frames: catch-up plays all three, otherwise
    // one is played and the rest dropped. Ten frames due are limited to four, with nothing
    // carried. One and a half frames play one and carry 0.5.
    const struct {
        uint16_t fps;
        bool catchUp;
        float elapsed;
        int frames;
        float carried;
    } cases[] = {
        {32, false, 0.09375f, 1, 0.0f}, {32, true, 0.09375f, 3, 0.0f}, {30, true, 10.0f / 30.0f, 4, 0.0f},
        {30, false, 10.0f / 30.0f, 1, 0.0f}, {32, true, 1.5f / 32.0f, 1, 0.5f}, {32, true, 0.0f, 0, 0.0f},
    };
    for (const auto& c : cases) {
        FlashConfig config;
        config.Flags = c.catchUp ? kFlashFlagCatchUp : 0;
        FlashTestMovie t(FrameStepTestMovie(c.fps), &config);
        ASSERT_TRUE(t.bound);
        t.movie.Advance(c.elapsed, 1.0, 0);
        EXPECT_EQ(t.movie.root.frame, 1 + c.frames) << c.fps << " " << c.elapsed;
        EXPECT_NEAR(t.movie.carriedFraction, c.carried, 1e-4f) << c.fps << " " << c.elapsed;
    }
    // The carried half frame makes the next half frame whole.
    FlashConfig config;
    config.Flags = kFlashFlagCatchUp;
    FlashTestMovie t(FrameStepTestMovie(32), &config);
    t.movie.Advance(1.5f / 32.0f, 1.0, 0);
    t.movie.Advance(0.5f / 32.0f, 2.0, 0);
    // From 1, one frame in each advance: 0.5 carried plus 0.5 elapsed makes the second.
    EXPECT_EQ(t.movie.root.frame, 3);
    EXPECT_DOUBLE_EQ(t.movie.lastAdvanceTime, 2.0);
}

TEST(FlashFrameStep, WithoutAWholeFrameGotosAndKeyActionsStillRun)
{
    VmfMovie m;
    m.root.Shape({.id = 1, .bounds = {0, 1, 0, 1}});
    // The key code sits from bit 9 upwards in the conditions, so this action answers to key 9, the
    // last argument of the later advances.
    m.root.Button({.id = 2,
                   .hitShape = 1,
                   .conditions = {{.conditions = uint16_t(9 << 9), .actions = testsupport::AssembleActions("Push \"k\" 1; SetVariable")}}});
    m.root.Place({.depth = 1, .character = 2});
    for (int k = 0; k < 20; ++k)
        m.root.ShowFrame();
    FlashTestMovie t(m);
    ASSERT_TRUE(t.bound);
    t.movie.Advance(1.0f / 30.0f, 1.0, 0); // frame 1 places the button
    t.movie.root.GoToFrame(5);
    t.movie.Advance(0.0f, 1.0, 9);
    EXPECT_EQ(t.movie.root.frame, 6); // frame 5 shown, the counter one ahead while playing
    EXPECT_FALSE(t.movie.root.gotoPending);
    EXPECT_NE(t.movie.vars.Find("k", 0), nullptr);
    // The key is used up, so it cannot fire again on the next advance.
    EXPECT_EQ(t.movie.pendingKey, 0);
    // While a field has the focus, keys go to typing, not to buttons.
    t.movie.vars.SetString("0", 0, "k");
    FlashDisplayNode field;
    t.movie.focus.focused = &field;
    t.movie.getFlashConfig().Flags |= kFlashFlagTextInput;
    t.movie.Advance(0.0f, 1.0, 9);
    char text[8];
    t.movie.vars.GetText(text, sizeof text, 0, "k");
    EXPECT_STREQ(text, "0");
    // The field is destroyed before the movie, so the focus must let go of it first.
    t.movie.focus.focused = nullptr;
}

TEST(FlashFrameStep, TheCaretBlinksEveryHalfSecondAndFocusNeedsTheInputBit)
{
    FlashConfig config;
    config.Flags = kFlashFlagTextInput;
    FlashTestMovie t(FrameStepTestMovie(30), &config);
    ASSERT_TRUE(t.bound);
    t.movie.UpdateTextFields(10.0);
    EXPECT_TRUE(t.movie.focus.caretVisible);
    t.movie.UpdateTextFields(10.4);
    EXPECT_TRUE(t.movie.focus.caretVisible);
    t.movie.UpdateTextFields(10.6);
    EXPECT_FALSE(t.movie.focus.caretVisible);
    t.movie.UpdateTextFields(11.2);
    EXPECT_TRUE(t.movie.focus.caretVisible);
    FlashDisplayNode field;
    t.movie.focus.Gain(&field);
    // Without the input bit the next update drops the focus.
    t.movie.getFlashConfig().Flags = 0;
    t.movie.UpdateTextFields(12.0);
    EXPECT_EQ(t.movie.focus.focused, nullptr);
}
