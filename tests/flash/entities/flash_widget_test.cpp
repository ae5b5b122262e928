// Gauges and widgets: the frame a value shows, the held input, the drag along the bar, the
// table of 80 and the arrow messages; the named draw hooks and their prefix rule in a movie draw.
#include "flash/entities/flash_render_hooks.h"
#include "flash/entities/flash_widget.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_flash.h"
#include "screen_fixture.h"
#include "support/flash_draw_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Moves gauges by value, held input, drag and arrow messages, and checks the frame number and
// slider position they leave in the movie; then fills a table of draw hooks and checks which names
// a real draw reports. Widgets join a shared table when constructed and give up their place when
// destroyed, so a message sent through WidgetMessage finds them without naming one. The movie draw
// works on the global hook table and draw environment, and so has to put both back before it ends.
uint32_t WidgetCode(const char* code)
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

bool WidgetMessage(const char* code)
{
    const uint32_t words[2] = {WidgetCode(code), 0};
    return FlashWidgets::OnMessage(words);
}

// The gauge is declared last and so destroyed first, while the movie it is bound to and the input
// still exist.
struct GaugeScreen {
    FlashServicePlayer movie{screenfixture::ScreenMovie()};
    screenfixture::ScreenInput input;
    FlashGauge gauge;

    GaugeScreen()
    {
        // Path of the fixture's gauge sprite, parent of the slider and the bar; it is in place
        // before Bind.
        movie.player->SetVariableString("/:WhatGauge", "/gauge");
        gauge.SetEnabled(true);
        gauge.Bind(movie.player, "/:gauge_frame", 1, 0.0f);
    }
    int32_t SliderFrame()
    {
        // Subtracting one makes the slider count from 0, so it stays one below the number in
        // gauge_frame: "16" goes with 15.
        return movie.player->Resource()->root.FindSprite("/gauge/slider")->targetFrame - 1;
    }
};

} // namespace

TEST(FlashGauge, TheValueShowsOneOfSixteenFrames)
{
    GaugeScreen screen;
    struct Case {
        // The frame is 1 plus the whole part of 15 times the position in the range. For 0.999 that
        // is 14.985, so "15"; for 20 in 10 to 30 it is 7.5, so "8". Only the maximum itself
        // reaches "16".
        float minimum, maximum, value, stored;
        const char* variable;
        int32_t slider;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 1.0f, "16", 15},   {0.0f, 1.0f, 0.999f, 0.999f, "15", 14},
        {0.0f, 1.0f, 0.0f, 0.0f, "1", 0},     {0.0f, 1.0f, 2.0f, 1.0f, "16", 15},
        {0.0f, 1.0f, -1.0f, 0.0f, "1", 0},    {10.0f, 30.0f, 20.0f, 20.0f, "8", 7},
        {5.0f, 5.0f, 5.0f, 5.0f, "1", 0}, // no range: the first frame
    };
    for (const Case& c : cases) {
        // The range goes first because SetValue clamps to it: 20 set under the earlier range of 0
        // to 1 would be stored as 1.
        screen.gauge.SetRange(c.minimum, c.maximum);
        screen.gauge.SetValue(c.value);
        EXPECT_FLOAT_EQ(screen.gauge.value, c.stored) << c.value;
        EXPECT_EQ(screen.movie.Text("/:gauge_frame"), c.variable) << c.value;
        EXPECT_EQ(screen.SliderFrame(), c.slider) << c.value;
    }
}

TEST(FlashGauge, HeldInputMovesByTheStepPerSecondAndADragFollowsTheBar)
{
    GaugeScreen screen;
    screen.gauge.SetRange(0.0f, 1.0f);
    screen.input.right = true;
    // Fifty updates of 0.01 s are half a second, which at one unit per second moves the gauge from
    // 0 to 0.5.
    for (int i = 0; i < 50; ++i)
        screen.gauge.Update(0.01f);
    EXPECT_NEAR(screen.gauge.value, 0.5f, 1e-5f);
    EXPECT_TRUE(screen.gauge.flags & FlashWidget::kMoved);
    screen.input.right = false;

    // The wheel moves five times as fast; up decreases a horizontal gauge.
    screen.input.wheelUp = true;
    // Five times the step for 0.01 s is 0.05, taken from 0.5.
    screen.gauge.Update(0.01f);
    EXPECT_NEAR(screen.gauge.value, 0.45f, 1e-5f);
    screen.input.wheelUp = false;

    // With the full-range step the whole range passes in a second.
    screen.gauge.SetRange(0.0f, 10.0f);
    screen.gauge.SetRangeStepMode(true);
    screen.input.left = true;
    // A tenth of a second now covers 1.0, a tenth of the range, so the 0.45 left from before is
    // clamped to 0. At one unit per second it would only have dropped to 0.35.
    screen.gauge.Update(0.1f);
    EXPECT_NEAR(screen.gauge.value, 0.0f, 1e-5f);
    screen.input.left = false;
    screen.gauge.SetRange(0.0f, 1.0f);

    // The drag: halfway along the bar reaches 1.0625 x half the range.
    EXPECT_TRUE(WidgetMessage("prga"));
    EXPECT_TRUE(screen.gauge.flags & FlashWidget::kDrag);
    screen.input.button = screen.input.moved = true;
    // In twips: the fixture's bar runs from 400 to 2400, so 1400 is its middle and gives 0.5 x
    // 1.0625 = 0.53125.
    screen.input.x = 1400.0f;
    screen.gauge.Update(0.01f);
    EXPECT_NEAR(screen.gauge.value, 0.53125f, 1e-4f);
    screen.input.button = false;
    // The drag ends in the first update that finds the button up; no message is needed to stop it.
    screen.gauge.Update(0.01f);
    EXPECT_FALSE(screen.gauge.flags & FlashWidget::kDrag);
}

TEST(FlashWidgets, TheTableHoldsEightyAndTheArrowsReachTheEnabledOnes)
{
    std::vector<std::unique_ptr<FlashGauge>> gauges;
    // Needs every place in the shared table, so no widget from elsewhere may still be alive when
    // this test starts.
    for (int i = 0; i < FlashWidget::kTableSize; ++i) {
        gauges.push_back(std::make_unique<FlashGauge>());
        ASSERT_TRUE(gauges.back()->IsRegistered()) << i;
    }
    FlashGauge extra;
    EXPECT_FALSE(extra.IsRegistered());
    // Frees one place in the middle; the next widget constructed takes that place, not one at the
    // end.
    gauges[3].reset();
    FlashGauge late;
    EXPECT_TRUE(late.IsRegistered());
    EXPECT_EQ(FlashWidgets::At(3), &late);

    gauges[0]->SetEnabled(true);
    EXPECT_TRUE(WidgetMessage("arwr"));
    // Both arrow bits are masked in, so the comparison also proves that the opposite one is off;
    // "arwd" below must therefore clear the increase bit as it sets its own.
    EXPECT_EQ(gauges[0]->flags & (FlashWidget::kIncreaseArrow | FlashWidget::kDecreaseArrow),
              FlashWidget::kIncreaseArrow);
    EXPECT_FALSE(gauges[1]->flags & FlashWidget::kIncreaseArrow);
    EXPECT_TRUE(WidgetMessage("arwd"));
    EXPECT_EQ(gauges[0]->flags & (FlashWidget::kIncreaseArrow | FlashWidget::kDecreaseArrow),
              FlashWidget::kDecreaseArrow);
    EXPECT_FALSE(WidgetMessage("xxxx"));
    // The screen manager hands "slid" and the words after it to the table.
    MngFlash screens;
    // Here up means increase: "arwu" raises the same flag as "arwr", unlike the wheel, whose up
    // lowers a horizontal gauge.
    const uint32_t slid[3] = {WidgetCode("slid"), WidgetCode("arwu"), 0};
    EXPECT_TRUE(screens.OnMessage(slid, nullptr));
    EXPECT_EQ(gauges[0]->flags & (FlashWidget::kIncreaseArrow | FlashWidget::kDecreaseArrow),
              FlashWidget::kIncreaseArrow);
    gauges[0]->Disable();
    EXPECT_FALSE(gauges[0]->flags & FlashWidget::kEnabled);
}

namespace {

struct HookCalls {
    std::vector<std::string> names;
};

void RecordHook(FlashDrawTarget*, float, FlashSprite* sprite, void* user, FlashRenderState*, const char* name)
{
    // The question mark marks a call without a sprite; the plain names expected at the end thus
    // also prove that a sprite was passed each time.
    static_cast<HookCalls*>(user)->names.push_back(std::string(name) + (sprite ? "" : "?"));
}

// Does nothing; it only provides a second address, so that removal by callback can be told from
// removal by name.
void OtherHook(FlashDrawTarget*, float, FlashSprite*, void*, FlashRenderState*, const char*) {}

} // namespace

TEST(FlashRenderHooks, TheTableHoldsThirtyTwoAndRemovesKeepTheOrder)
{
    FlashRenderHooks hooks;
    // Odd entries are named "pict" and even ones "ph1"; every third entry, from 0, uses OtherHook.
    // Register returns the index it filled, or the capacity, 32, when the table is full.
    for (uint32_t i = 0; i < FlashRenderHooks::kCapacity; ++i)
        ASSERT_EQ(hooks.Register(i % 2 ? "pict" : "ph1", i % 3 ? &RecordHook : &OtherHook, nullptr), i);
    EXPECT_EQ(hooks.Register("lure", &RecordHook, nullptr), 32u);
    EXPECT_EQ(hooks.Count(), 32u);
    hooks.UnregisterName("pict");
    EXPECT_EQ(hooks.Count(), 16u);
    // Six of the 16 entries left, those first placed at 0, 6, 12, 18, 24 and 30, match both
    // arguments, yet only the first goes. The former entry 2 moves to the front, and Unregister
    // below removes the other five.
    hooks.UnregisterOne(&OtherHook, "ph1");
    EXPECT_EQ(hooks.Count(), 15u);
    EXPECT_EQ(hooks.At(0).callback, &RecordHook);
    hooks.Unregister(&OtherHook);
    for (uint32_t i = 0; i < hooks.Count(); ++i)
        EXPECT_EQ(hooks.At(i).callback, &RecordHook) << i;
    // An index past the end gives an entry with a null callback.
    EXPECT_EQ(hooks.At(hooks.Count()).callback, nullptr);
    hooks.Register("a name far longer than thirty-one characters", &RecordHook, nullptr);
    EXPECT_STREQ(hooks.At(hooks.Count() - 1).name, "a name far longer than thirty-o");
}

TEST(FlashRenderHooks, AHookIsCalledForEveryLeadingPartOfItsNameInAMovieDraw)
{
    FlashServicePlayer movie(FlashServiceMovie({"lure", "lurephoto", "lurephotos", "other"}));
    testsupport::FlashDrawRecorder recorder;
    // A copy, not a reference, so the assignment further down can restore the whole environment.
    const FlashDrawServices saved = FlashDrawEnvironment();
    FlashDrawEnvironment().hooks = &gFlashRenderHooks;
    HookCalls calls;
    gFlashRenderHooks.Register("lurephoto", &RecordHook, &calls);
    FlashResource& resource = *movie.player->Resource();
    resource.render.list = &recorder;
    resource.SetViewport(0.0f, 0.0f, 1.0f, 1.0f);
    resource.Draw();
    // The global table holds a pointer to the local calls, so it must be emptied before this
    // function returns.
    gFlashRenderHooks.Clear();
    FlashDrawEnvironment() = saved;
    // The hook named "lurephoto" runs for sprites whose name is a leading part of its own, and for
    // its full name. "lurephotos" is longer than the hook's name and "other" differs, so neither
    // is reported.
    EXPECT_EQ(calls.names, (std::vector<std::string>{"lure", "lurephoto"}));
}
