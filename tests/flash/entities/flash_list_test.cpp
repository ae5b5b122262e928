// Lists: opening and filling, the empty lines, "scla" and scrolling at the end, the held
// direction's auto-repeat, the missing data length, and the parameter list's value repeat.
#include "flash/entities/flash_list.h"
#include "game/scenaric/game_parameter.h"
#include "screen_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Opens lists on a small fixture movie and checks both sides of the exchange: the list's own
// fields, and the variables and frame labels it leaves in the movie. ListScreen supplies the movie
// and the input; a test binds and opens its list through OpenList, then sends message words or
// calls Update itself. RowList and CountingParameter record the calls they receive, so order and
// timing can be compared as well as the final state. Time is passed in by hand, which keeps the
// repeat tests independent of a real clock.
uint32_t ListCode(const char* code)
{
    // The first character lands in the top byte: "scla" gives 0x73636C61. The uint8_t casts come
    // first because a signed char above 0x7F would otherwise widen to a negative value and spill
    // ones into the bytes above it.
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

bool ListMessage(FlashList& list, const char* code)
{
    const uint32_t words[2] = {ListCode(code), 0};
    return list.OnMessage(words, list.movie);
}

class RowList : public FlashList {
public:
    int32_t getListLength() override { return length; }
    void FillLine(int32_t row, int32_t line) override
    {
        filled.emplace_back(row, line);
        SetLineState(kLineNormal, line);
    }
    void OnSelectionChanged() override { ++selectionChanges; }

    int32_t length = 0;
    int32_t selectionChanges = 0;
    std::vector<std::pair<int32_t, int32_t>> filled;
};

// Leaves getListLength() to the base class, which is the only way here to reach its warning.
class NoLengthList : public FlashList {
public:
    void FillLine(int32_t, int32_t) override {}
};

// Declare it before the list in a test: locals are destroyed in reverse order, so the list goes
// while the movie it is bound to still exists.
struct ListScreen {
    FlashServicePlayer movie{screenfixture::ScreenMovie()};
    screenfixture::ScreenInput input;

    void OpenList(FlashList& list)
    {
        list.Bind(movie.player, "/list");
        // Must be in the movie before Open; 5 matches the sprites line1 to line5 of the fixture.
        movie.player->SetVariableInt("/list:nb_lines", 5);
        list.Open();
    }
};

} // namespace

TEST(FlashList, ThreeRowsInFiveLinesFillTheFirstThreeAndShowTheOthersEmpty)
{
    ListScreen screen;
    RowList list;
    list.length = 3;
    // The remembered line lies past the data: the cursor stops on the last filled line.
    screen.movie.player->SetVariableInt("/list:memo_last_line", 1);
    screen.movie.player->SetVariableInt("/list:cur_line", 5);
    screen.OpenList(list);
    EXPECT_EQ(list.filled, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(list.cursor, 2);
    EXPECT_EQ(screen.movie.Text("/list:total_lines"), "3");
    // The movie counts lines from 1 while the cursor counts from 0, so cursor 2 is written as "3";
    // the clip names line3 and sur3 below follow the movie's count.
    EXPECT_EQ(screen.movie.Text("/list:cur_line"), "3");
    for (const char* line : {"/list/line1", "/list/line3"}) {
        EXPECT_EQ(screen.movie.Text((std::string(line) + "/:IsValid").c_str()), "1") << line;
        EXPECT_TRUE(screen.movie.OnLabel(line, "normal")) << line;
    }
    for (const char* line : {"/list/line4", "/list/line5"}) {
        EXPECT_EQ(screen.movie.Text((std::string(line) + "/:IsValid").c_str()), "0") << line;
        EXPECT_TRUE(screen.movie.OnLabel(line, "empty")) << line;
    }
    EXPECT_TRUE(screen.movie.OnLabel("/list/line3/text", "selected"));
    EXPECT_TRUE(screen.movie.OnLabel("/list/barre/sur3", "change"));
    EXPECT_TRUE(list.flags & FlashList::kOpen);
    EXPECT_FALSE(list.flags & FlashList::kShowsEmpty);
}

TEST(FlashList, SclaSelectsTheLastRowAndScrollingPastTheEndChangesNothing)
{
    ListScreen screen;
    RowList list;
    list.length = 20;
    screen.OpenList(list);
    EXPECT_TRUE(ListMessage(list, "scla"));
    EXPECT_EQ(list.firstRow, 15);
    EXPECT_EQ(list.SelectedRow(), 19);
    EXPECT_EQ(screen.movie.Text("/list:cur_line"), "5");
    EXPECT_EQ(screen.movie.Text("/list:cur_list_line"), "15");

    // Taken as a baseline because opening and "scla" may already have reported changes.
    const int32_t changes = list.selectionChanges;
    // The result says that the code was recognised, not that something moved: it is true here at
    // the end of the list and false for "nope" below.
    EXPECT_TRUE(ListMessage(list, "scrd"));
    EXPECT_EQ(list.firstRow, 15);
    EXPECT_EQ(list.selectionChanges, changes);
    EXPECT_TRUE(ListMessage(list, "scru"));
    EXPECT_EQ(list.firstRow, 14);
    EXPECT_EQ(list.selectionChanges, changes + 1);
    EXPECT_FALSE(ListMessage(list, "nope"));

    // Moving to the line the cursor is on plays nothing.
    screen.movie.player->GotoFrame(0, "/list/barre/sur5", false);
    // The clip was just put on its first frame, which carries no label in the fixture, so a replay
    // of "change" would be visible.
    list.MoveCursor(4, true);
    EXPECT_FALSE(screen.movie.OnLabel("/list/barre/sur5", "change"));
}

TEST(FlashList, AListWithoutItsLengthWarnsAndShowsEmpty)
{
    ListScreen screen;
    NoLengthList list;
    // Has to start before OpenList, since the warning is written while the list opens.
    testsupport::StderrLog log;
    screen.OpenList(list);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("flash/entities/flash_list"), std::string::npos) << text;
    EXPECT_NE(text.find("getListLength() unimplemented! (zero will be returned)"), std::string::npos);
    EXPECT_TRUE(list.flags & FlashList::kShowsEmpty);
    EXPECT_TRUE(screen.movie.OnLabel("/list", "empty"));
}

TEST(FlashList, AHeldDirectionRepeatsAfterOneSecondThenEverHalfTheGap)
{
    ListScreen screen;
    RowList list;
    list.length = 20;
    screen.OpenList(list);
    list.flags |= FlashList::kPointer;
    screen.input.down = true;
    std::vector<float> steps;
    // One sixteenth is exact in binary, so the held times add up without rounding and can be
    // compared for equality; 32 frames make exactly 2 seconds.
    const float frame = 0.0625f;
    for (int i = 1; i <= 32; ++i) {
        // Rewinds the clip to its unlabelled frame, so finding "down" after Update means that this
        // very frame made a step.
        screen.movie.player->GotoFrame(0, "/list/change_line", false);
        list.Update(frame, float(i) * frame);
        if (screen.movie.OnLabel("/list/change_line", "down"))
            steps.push_back(list.holdTime);
    }
    // Held times at each step: the first frame, then 1.0, 1.5, 1.75, 1.875 and ever closer to 2.
    ASSERT_GE(steps.size(), 6u);
    // After the wait up to 1.0 the gaps are 0.5, 0.25, 0.125 and 0.0625. The next gap, 0.03125, is
    // shorter than a frame, so that step lands on the following frame, at 2.0.
    EXPECT_EQ(std::vector<float>(steps.begin(), steps.begin() + 6),
              (std::vector<float>{frame, 1.0f, 1.5f, 1.75f, 1.875f, 1.9375f}));
    EXPECT_EQ(steps.back(), 2.0f);
    screen.input.down = false;
    list.Update(frame, 3.0f);
    EXPECT_EQ(list.holdTime, 0.0f);
    EXPECT_EQ(list.repeatThreshold, 0.0f);
}

namespace {

// Stamps each step with the time the test stored in now; a decrement is stored negated, so a step
// in the wrong direction shows up in the gaps.
class CountingParameter : public GameParameter {
public:
    const char* Increment() override
    {
        steps.push_back(now);
        return nullptr;
    }
    const char* Decrement() override
    {
        steps.push_back(-now);
        return nullptr;
    }
    const char* GetFrameLabel() override { return "value"; }
    float now = 0.0f;
    std::vector<float> steps;
};

class ParameterList : public FlashListParameters {
public:
    int32_t getListLength() override { return 1; }
    GameParameter* GetParameter(int32_t row) override { return row == 0 ? &parameter : nullptr; }
    const char* ToggleCheckBox(FlashListParameter*, int32_t& state) override
    {
        // A value other than 0 or 1, so the "2" found in the movie later can only have come from
        // this override.
        state = 2;
        return "on";
    }
    CountingParameter parameter;
};

} // namespace

TEST(FlashListParameters, AHeldArrowRepeatsAtHalvingDelaysDownToAHundredth)
{
    ListScreen screen;
    ParameterList list;
    screen.OpenList(list);
    ASSERT_TRUE(list.valueEditing);
    screen.input.right = true;
    const float frame = 0.001f;
    for (int i = 0; i <= 1200; ++i) {
        // Set before Update, because Increment reads it during that call.
        list.parameter.now = float(i) * frame;
        list.Update(frame, list.parameter.now);
    }
    const std::vector<float>& steps = list.parameter.steps;
    ASSERT_GE(steps.size(), 9u);
    EXPECT_EQ(steps[0], 0.0f);
    // Halving 0.015625 would give 0.0078125, below the floor, so the delay stays at 0.01 from
    // there on. The eight delays add up to about 1.004 s, which leaves room within the 1.2 s
    // simulated for each step to come up to a frame late.
    const float delays[] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.01f, 0.01f};
    for (size_t i = 0; i < std::size(delays); ++i) {
        const float gap = steps[i + 1] - steps[i];
        // A step falls on the first frame at or after its delay, hence the allowance of one frame
        // above; 1e-4 absorbs the rounding of 0.001f, which is not exact in binary.
        EXPECT_GE(gap, delays[i] - 1e-4f) << i;
        EXPECT_LT(gap, delays[i] + frame + 1e-4f) << i;
    }
    // The check box message toggles the selected row and tells the sending movie.
    const uint32_t words[2] = {ListCode("ckbo"), 0};
    EXPECT_TRUE(list.OnMessage(words, screen.movie.player));
    EXPECT_EQ(screen.movie.Text("/:IsCheckBox"), "2");
    EXPECT_TRUE(screen.movie.OnLabel("/list/line1/text/paraValue", "on"));
}
