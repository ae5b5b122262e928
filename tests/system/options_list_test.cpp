/*
 * Runs the option list widget over a layout movie with input made up by the test. The rig's fields
 * stand for the command, the held directions and the cursor; each Update reads them as one frame,
 * and the results show in the list, in the movie's variables and sprites, and in the values that
 * the entries' callbacks change. A command or button counts when it is newly pressed, so tests put
 * a released frame between two presses.
 */
#include "system/options_list.h"

#include "../flash/flash_service_player.h"
#include "flash/flash_entity.h"
#include "support/options_list_movie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The widget over the layout movie, with the input the test sets.
struct OptionsListRig {
    FlashServicePlayer movie{testsupport::OptionsListMovie()};
    OptionsList list;
    int32_t command = 0;
    bool left = false, right = false, button = false;
    // The cursor starts far outside the layout, so it selects nothing until a test moves it.
    float x = -1000.0f, y = -1000.0f;
    std::vector<std::string> sounds;

    OptionsListRig()
    {
        OptionsListInput input;
        input.menuCommand = [this] { return command; };
        input.leftHeld = [this] { return left; };
        input.rightHeld = [this] { return right; };
        input.cursor = [this](float& cx, float& cy, bool& b) {
            cx = x;
            cy = y;
            b = button;
        };
        input.markOverControl = [] {};
        input.playSound = [this](const char* s) { sounds.emplace_back(s); };
        list.SetInput(std::move(input));
        list.SetMovie(movie.player);
    }
    // Opens the pages and runs one frame, so the lines are filled when a test looks. That frame
    // also sees whatever command is already set, which the test of the opening command relies on.
    void Open(OptionsPageSet pages, OptionsClosingCallback apply = {}, OptionsClosingCallback revert = {})
    {
        list.Open(std::move(pages), std::move(apply), std::move(revert));
        list.Update(0.016f);
    }
    std::vector<int32_t> ShownEntries() const
    {
        std::vector<int32_t> out;
        for (const OptionsList::Line& line : list.GetLines())
            out.push_back(line.entry);
        return out;
    }
    int32_t Int(const char* path) { return movie.player->GetVariableInt(path); }
};

// Builds a page of count like entries. With values given, entry i works on element i: a change
// adds its step, the slider position is value / 15, and a box is on when the value is odd. The
// callbacks keep the pointer, so the vector must have at least count elements and outlive the
// page.
OptionsPage PageOf(OptionsEntryKind kind, int count, std::vector<int>* values = nullptr)
{
    OptionsPage page;
    page.title = "PAGE";
    for (int i = 0; i < count; ++i) {
        OptionsEntry entry;
        entry.kind = kind;
        entry.getLabel = [i] { return "entry " + std::to_string(i); };
        if (values) {
            entry.onChange = [values, i](int d) { (*values)[size_t(i)] += d; };
            entry.getPosition = [values, i] { return float((*values)[size_t(i)]) / 15.0f; };
            entry.getOn = [values, i] { return ((*values)[size_t(i)] & 1) != 0; };
        }
        page.entries.push_back(entry);
    }
    return page;
}

TEST(OptionsList, ShowsTheEntriesThatFitTheWindowAndScrollsToTheSelection)
{
    OptionsListRig rig;
    ASSERT_NE(rig.movie.player, nullptr);
    rig.Open({PageOf(OptionsEntryKind::Choice, 12)});
    ASSERT_EQ(rig.list.GetState(), OptionsList::kOpen);
    EXPECT_EQ(rig.ShownEntries(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(rig.Int("/keymap/list:nb_lines"), 5);
    EXPECT_EQ(rig.Int("/keymap/list:total_lines"), 12);
    // Message numbers count lines from 0 and sprites from 1, so the second line, arr2, sends
    // "op01" and "on01".
    EXPECT_EQ(rig.movie.Text("/keymap/list/arr2:msg1"), "op01");
    EXPECT_EQ(rig.movie.Text("/keymap/list/arr2:msg2"), "on01");
    EXPECT_EQ(rig.movie.Text("/keymap/list/arr1:param_name"), "entry 0");
    rig.list.Select(7, true);
    // The window scrolls just far enough: entry 7 becomes the last of five lines, so entry 3 is
    // the first, which is also what cur_list_line reports.
    EXPECT_EQ(rig.ShownEntries(), (std::vector<int32_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(rig.Int("/keymap/list:cur_list_line"), 3);

    OptionsListRig boxes;
    boxes.Open({PageOf(OptionsEntryKind::CheckBox, 30)});
    EXPECT_EQ(boxes.list.GetLines().size(), 9u);
    FlashSpriteRef first;
    ASSERT_TRUE(boxes.movie.player->GetSprite("/keymap/list/chk1", first));
    // Positions in the movie are in twentieths of a pixel: -5539 + 2023 = -3516, or -175.8 pixels.
    EXPECT_FLOAT_EQ(first.GetProperty(1), float(-5539 + 2023) / 20.0f);
    FlashSpriteRef tenth;
    ASSERT_TRUE(boxes.movie.player->GetSprite("/keymap/list/chk10", tenth));
    // Nine boxes fit, so the tenth sprite exists in the movie but is hidden.
    EXPECT_FALSE(tenth.GetFlagProperty(7));
}

TEST(OptionsList, MovingWrapsOverEnabledEntriesAndTabsStopAtTheEnds)
{
    OptionsListRig rig;
    OptionsPage page = PageOf(OptionsEntryKind::Choice, 4);
    page.entries[3].getEnabled = [] { return false; };
    OptionsPage locked = PageOf(OptionsEntryKind::Choice, 3);
    for (OptionsEntry& e : locked.entries)
        e.getEnabled = [] { return false; };
    rig.Open({page, locked});
    ASSERT_EQ(rig.list.GetSelected(), 0);
    // Going up from entry 0 wraps to entry 3, which is disabled, and so moves on to 2.
    rig.list.MoveSelection(-1);
    EXPECT_EQ(rig.list.GetSelected(), 2) << "up from the first selects the last enabled entry";

    rig.command = 49; // next tab
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetPage(), 1);
    const int32_t before = rig.list.GetSelected();
    rig.list.MoveSelection(-1);
    EXPECT_EQ(rig.list.GetSelected(), before) << "nothing is selected anew when all are disabled";
    // One frame without a command makes the next 49 a new press; if it were simply held, the test
    // would say nothing about the last page.
    rig.command = 0;
    rig.list.Update(0.016f);
    rig.command = 49;
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetPage(), 1) << "next tab on the last page";
    EXPECT_EQ(rig.movie.Text("/keymap/list/onglet2:m_name"), "PAGE");
}

TEST(OptionsList, IgnoresTheCommandReportedWhenItOpens)
{
    OptionsListRig rig;
    bool applied = false, reverted = false;
    rig.command = 13; // validate, already down
    rig.Open({PageOf(OptionsEntryKind::Choice, 3)}, [&] { applied = true; }, [&] { reverted = true; });
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetState(), OptionsList::kOpen);
    // The validate command was down from the start and has been ignored for two frames; letting go
    // makes the list listen again. The 8 that follows closes it through the revert callback alone.
    rig.command = 0;
    rig.list.Update(0.016f);
    rig.command = 8;
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetState(), OptionsList::kClosed);
    EXPECT_TRUE(reverted);
    EXPECT_FALSE(applied);
    EXPECT_EQ(rig.sounds.back(), "back");
    EXPECT_EQ(rig.Int("/keymap:isvalid"), 0);
    EXPECT_EQ(rig.list.GetPages().size(), 1u) << "closing keeps the page set";
}

TEST(OptionsList, HeldDirectionRepeatsOnSlidersAndTogglesACheckBoxOnce)
{
    std::vector<int> values(2, 0);
    OptionsListRig rig;
    OptionsPage page;
    page.entries.push_back(PageOf(OptionsEntryKind::Slider, 1, &values).entries[0]);
    rig.Open({page});
    rig.right = true;
    std::vector<int> seen;
    // seen[n] is the value after frame n. Frame 24 is 24/60 = 0.4 s after the first step, and
    // frame 27 is another 3/60 = 0.05 s on.
    for (int frame = 0; frame < 30; ++frame) { // 0.5 s of 1/60 s frames
        rig.list.Update(1.0f / 60.0f);
        seen.push_back(values[0]);
    }
    EXPECT_EQ(seen[0], 1) << "at once";
    // 0.4 s later (frame 24), then every 0.05 s (3 frames).
    EXPECT_EQ(seen[23], 1);
    EXPECT_EQ(seen[24], 2);
    EXPECT_EQ(seen[27], 3);

    std::vector<int> boxes(1, 0);
    OptionsListRig check;
    check.Open({PageOf(OptionsEntryKind::CheckBox, 1, &boxes)});
    // Sixty frames are a full second, well past the 0.4 s at which a slider starts to repeat, so a
    // box that repeated would not end at exactly 1.
    check.right = true;
    for (int frame = 0; frame < 60; ++frame)
        check.list.Update(1.0f / 60.0f);
    EXPECT_EQ(boxes[0], 1);
}

TEST(OptionsList, ArrowMessagesNameShownLinesOnly)
{
    std::vector<int> values(2, 0);
    OptionsListRig rig;
    rig.Open({PageOf(OptionsEntryKind::Choice, 2, &values)});
    const uint32_t op03[] = {FlashCode("op03"), 0};
    EXPECT_TRUE(rig.list.OnMessage(op03));
    EXPECT_EQ(values, (std::vector<int>{0, 0}));
    // An arrow message also selects its line, so the selection moves from 0 to 1 along with the
    // value.
    const uint32_t on01[] = {FlashCode("on01"), 0};
    EXPECT_TRUE(rig.list.OnMessage(on01));
    EXPECT_EQ(rig.list.GetSelected(), 1);
    EXPECT_EQ(values, (std::vector<int>{0, 1}));
    // A code with another prefix is refused, so a caller can tell that the message was not for the
    // list.
    const uint32_t other[] = {FlashCode("xx01"), 0};
    EXPECT_FALSE(rig.list.OnMessage(other));
}

TEST(OptionsList, InfoPanelShowsAtMostFiveLinesAndSlidersClampTheirPosition)
{
    OptionsListRig rig;
    OptionsPage page;
    page.hasInfoPanel = true;
    page.getInfo = [](int) {
        std::vector<OptionsDetail> info;
        for (int i = 0; i < 7; ++i)
            info.push_back({"name" + std::to_string(i), "value" + std::to_string(i)});
        return info;
    };
    OptionsEntry slider;
    slider.kind = OptionsEntryKind::Slider;
    // A position of 1.4 lies beyond the end of the slider and must give the same reading as 1.0.
    slider.getPosition = [] { return 1.4f; };
    page.entries.push_back(slider);
    rig.Open({page});
    int visible = 0;
    // All eight panel sprites are looked at, not just the first five, so a sixth or seventh detail
    // left visible would be counted.
    for (int n = 1; n <= 8; ++n) {
        FlashSpriteRef info;
        ASSERT_TRUE(rig.movie.player->GetSprite(("/keymap/list/inf" + std::to_string(n)).c_str(), info));
        visible += info.GetFlagProperty(7) ? 1 : 0;
    }
    EXPECT_EQ(visible, 5);
    EXPECT_EQ(rig.movie.Text("/keymap/list/inf5:param"), "value4");
    EXPECT_EQ(rig.Int("/keymap/list/gau1:param"), 16);
    FlashSpriteRef split;
    ASSERT_TRUE(rig.movie.player->GetSprite("/keymap/list/bg_split", split));
    EXPECT_TRUE(split.GetFlagProperty(7));
}

TEST(OptionsList, CursorSelectsEnabledLinesAndAClickTogglesTheBox)
{
    std::vector<int> values(3, 0);
    OptionsListRig rig;
    OptionsPage page = PageOf(OptionsEntryKind::CheckBox, 3, &values);
    page.entries[2].getEnabled = [] { return false; };
    rig.Open({page});
    float bounds[4] = {};
    FlashSpriteRef second;
    ASSERT_TRUE(rig.movie.player->GetSprite("/keymap/list/chk2", second));
    second.GetMatrix(53, bounds);
    // The point lies 5 units in from the corner in bounds, so it falls inside the box and not on
    // its edge.
    rig.x = bounds[0] + 5.0f;
    rig.y = bounds[1] + 5.0f;
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetSelected(), 1);
    EXPECT_EQ(rig.sounds.back(), "move");
    rig.button = true;
    rig.list.Update(0.016f);
    EXPECT_EQ(values[1], 1);

    FlashSpriteRef third;
    ASSERT_TRUE(rig.movie.player->GetSprite("/keymap/list/chk3", third));
    third.GetMatrix(53, bounds);
    // The button is released before the cursor moves on, so the click on the third box is a new
    // press and not the old one still held.
    rig.button = false;
    rig.x = bounds[0] + 5.0f;
    rig.y = bounds[1] + 5.0f;
    rig.list.Update(0.016f);
    rig.button = true;
    rig.list.Update(0.016f);
    EXPECT_EQ(rig.list.GetSelected(), 1) << "a disabled line is not selected by the cursor";
    EXPECT_EQ(values[2], 0);
}

} // namespace
