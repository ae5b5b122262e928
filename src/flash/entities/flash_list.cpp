/*
 * Keeps a movie's list sprite in step with rows of program data. The state is a window (firstRow),
 * a line within it (cursor) and flags; their sum firstRow + cursor is the selected row. Bind must
 * come before Open, which reads the layout from the movie. After that, messages from the movie and
 * polled input in Update move the position, and RefreshLines clamps it, publishes it and has
 * FillLine draw each line that has a row. The parameter list adds value editing for the selected
 * row on top of this.
 */
#include "flash/entities/flash_list.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/entities/flash_entity_input.h"
#include "flash/flash_player.h"
#include "flash/implementation/flash_sprite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct ListLineLook {
    const char* label;
    int32_t valid;
};

// Indexed by LineState, so the order must follow that enum. States 4 and 5 share the label "gold"
// and differ only in whether the line is valid.
constexpr ListLineLook kListLineLooks[] = {
    {"normal", 1}, {"empty", 0}, {"red", 0},     {"blue", 1},     {"gold", 0},     {"gold", 1},
    {"disabled", 0}, {"green", 0}, {"ss_menu", 0}, {"nextstep", 0}, {"selected", 1},
};

// The database text shown for a parameter without a name of its own.
constexpr uint64_t kListMissingNameText = 61573567;

// Compares prefixes only, so a label such as "input2" counts too; null does not.
bool ListLabelIsInput(const char* label)
{
    return label && (std::strncmp(label, "input", 5) == 0 || std::strncmp(label, "chkbox", 6) == 0);
}

} // namespace

void FlashList::Bind(FlashPlayer* player, const char* listPath)
{
    movie = player;
    path = listPath ? listPath : "";
}

std::string FlashList::Variable(const char* name) const
{
    return path + ":" + name;
}

std::string FlashList::LinePath(int32_t line, const char* rest) const
{
    char text[128];
    std::snprintf(text, sizeof text, "%s/line%d%s", path.c_str(), int(line + 1), rest);
    return text;
}

// Leaves out untouched on failure, so callers preset their default. Text that is not a number
// reads as 0.
bool FlashList::ReadVariable(const char* name, int32_t& out) const
{
    char text[32];
    if (!movie || !movie->GetVariableText(Variable(name).c_str(), text, sizeof text))
        return false;
    out = std::atoi(text);
    return true;
}

void FlashList::WriteVariable(const char* name, int32_t value) const
{
    if (movie)
        movie->SetVariableInt(Variable(name).c_str(), value);
}

// A list that does not override this counts as empty.
int32_t FlashList::getListLength()
{
    LOG_WARN("getListLength() unimplemented! (zero will be returned)\n");
    return 0;
}

void FlashList::Open()
{
    visibleLines = columns = cursor = column = firstRow = 0;
    // Starting as "shows empty" makes the first refresh that finds rows play "anim_loop".
    flags = uint8_t((flags & ~(kSortToggled | kHeaderSelected)) | kShowsEmpty);
    if (flags & kHeader)
        flags |= kHeaderSelected;
    int32_t value = 0;
    if (ReadVariable("nb_lines", value))
        visibleLines = value;
    if (ReadVariable("nb_columns", value))
        columns = value;
    if (ReadVariable("cur_col", value))
        column = value - 1;
    const int32_t length = getListLength();
    WriteVariable("total_lines", length);
    int32_t memo = 0, last = 0;
    ReadVariable("memo_last_line", memo);
    ReadVariable("last_line_selected", last);
    // With the memo set, the cursor resumes from the movie's 1-based cur_line while the window
    // starts at row 0; RefreshLines then pulls an out-of-range cursor back in.
    if (memo == 1) {
        int32_t line = 0;
        ReadVariable("cur_line", line);
        cursor = line - 1;
    } else if (last == 1) {
        // Opens on the last row: 25 rows in 10 lines give firstRow 15 and cursor 9, which is row
        // 24.
        firstRow = std::max(length - visibleLines, 0);
        cursor = length - firstRow - 1;
        WriteVariable("start_line", firstRow + 1);
        WriteVariable("cur_line", cursor + 1);
    } else if (flags & kHeader) {
        flags |= kHeaderSelected;
    }
    flags |= kOpen;
    RefreshLines();
    // RefreshLines notifies only when it moves the cursor, so the opening selection is announced
    // here. The hook can therefore run twice during one Open.
    if (length >= 1)
        OnSelectionChanged();
}

void FlashList::Close()
{
    flags &= uint8_t(~kOpen);
}

void FlashList::RefreshLines()
{
    const int32_t length = getListLength();
    // Taken before the clamp so the selection stays on its row when the window shifts. With 5
    // lines, firstRow 8 and cursor 2, a drop to 12 rows moves firstRow to 7 and the cursor to 3:
    // still row 10.
    const int32_t oldRow = SelectedRow();
    // A list shorter than its window starts at its first row.
    firstRow = std::max(0, std::min(firstRow, length - visibleLines));
    // Without the sprite, only the window clamp above takes effect.
    if (!movie || !movie->HasSprite(path.c_str()))
        return;
    WriteVariable("total_lines", length);
    // This one is 0-based, as SyncFromMovie reads it back; start_line and cur_line are 1-based.
    WriteVariable("cur_list_line", firstRow);
    WriteVariable("start_line", oldRow + 1);
    WriteVariable("cur_line", cursor + 1);
    if (length < 1) {
        // An empty list with a header keeps its normal frame, with the header selected and blank
        // lines below, unless kHeaderKeepsEmpty asks for the "empty" frame.
        if ((flags & kHeader) && !(flags & kHeaderKeepsEmpty)) {
            movie->GotoLabel("anim_loop", path.c_str(), true);
            flags |= kHeaderSelected;
            cursor = 0;
            for (int32_t line = 0; line < visibleLines; ++line)
                SetLineState(kLineEmpty, line);
        } else {
            movie->GotoLabel("empty", path.c_str(), false);
        }
        flags |= kShowsEmpty;
        return;
    }
    // Played only on the change from empty to filled, so ordinary refreshes do not restart the
    // animation.
    if (flags & kShowsEmpty) {
        movie->GotoLabel("anim_loop", path.c_str(), true);
        flags &= uint8_t(~kShowsEmpty);
    }
    const int32_t shown = std::min(visibleLines, length - firstRow);
    // Must precede the filling, because FillLine may compare its row with SelectedRow(). The limit
    // shown - 1 puts the cursor on the last row when the old one is gone.
    MoveCursor(std::min(oldRow - firstRow, shown - 1), true);
    for (int32_t line = 0; line < shown; ++line)
        FillLine(firstRow + line, line);
    for (int32_t line = std::max(shown, 0); line < visibleLines; ++line) {
        movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 0);
        movie->GotoLabel("empty", LinePath(line, "").c_str(), false);
    }
}

// Moves the highlight within the window and never scrolls. The line is clamped to the visible
// ones, and an unchanged cursor returns early without labels or notification. The "out" labels
// must play before cursor is overwritten, since their paths are built from it.
void FlashList::MoveCursor(int32_t line, bool notify)
{
    const int32_t target = std::max(0, std::min(line, visibleLines - 1));
    if (target == cursor)
        return;
    char bar[128];
    if (movie) {
        std::snprintf(bar, sizeof bar, "%s/barre/sur%d", path.c_str(), int(cursor + 1));
        movie->GotoLabel("out", bar, true);
        movie->GotoLabel("out", LinePath(cursor, "/sur").c_str(), true);
        movie->GotoLabel("normal", LinePath(cursor, "/text").c_str(), false);
    }
    cursor = target;
    WriteVariable("cur_line", cursor + 1);
    WriteVariable("start_line", firstRow + cursor + 1);
    if (movie) {
        std::snprintf(bar, sizeof bar, "%s/barre/sur%d", path.c_str(), int(cursor + 1));
        movie->GotoLabel("change", bar, true);
        movie->GotoLabel("change", LinePath(cursor, "/sur").c_str(), true);
        movie->GotoLabel("selected", LinePath(cursor, "/text").c_str(), false);
    }
    if (notify)
        OnSelectionChanged();
}

void FlashList::SetFirstLine(int32_t row, int32_t cursorLine)
{
    const int32_t length = getListLength();
    firstRow = std::max(row - cursorLine, 0);
    if (firstRow > length - visibleLines)
        firstRow = std::max(length - visibleLines, 0);
    MoveCursor(cursorLine, true);
}

void FlashList::ScrollNoRefresh(int32_t delta)
{
    const int32_t length = getListLength();
    // The lower bound is applied last, so a list shorter than its window, whose upper bound is
    // negative, ends at 0.
    firstRow = std::max(std::min(firstRow + delta, length - visibleLines), 0);
}

// The cursor keeps its line while the window moves, so the selection moves with it: firstRow 4 and
// cursor 2 scrolled by 1 goes from row 6 to row 7. MoveCursor sees no change in that case, hence
// the notification here.
void FlashList::Scroll(int32_t delta, FlashPlayer*)
{
    const int32_t before = SelectedRow();
    ScrollNoRefresh(delta);
    RefreshLines();
    if (SelectedRow() != before)
        OnSelectionChanged();
}

void FlashList::SelectUp()
{
    if ((flags & kHeader) && !(flags & kHeaderSelected) && cursor == 0)
        flags |= kHeaderSelected;
    else
        --cursor;
    OnSelectionChanged();
}

void FlashList::SelectDown()
{
    if ((flags & kHeader) && cursor == 0 && (flags & kHeaderSelected))
        flags &= uint8_t(~kHeaderSelected);
    else
        ++cursor;
    OnSelectionChanged();
}

// Takes the movie's position as the truth, without clamping. With memo_last_line at 1 the window
// keeps its own firstRow; otherwise a missing cur_list_line resets it to 0.
void FlashList::SyncFromMovie()
{
    int32_t line = 0;
    ReadVariable("cur_line", line);
    cursor = line - 1;
    int32_t memo = 0;
    ReadVariable("memo_last_line", memo);
    if (memo != 1) {
        int32_t first = 0;
        ReadVariable("cur_list_line", first);
        firstRow = first;
    }
}

// Returns whether the code was handled; a derived list tries its own codes first and passes the
// rest here.
bool FlashList::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    switch (words[0]) {
    case FlashCode("open"):
        Open();
        return true;
    case FlashCode("clos"):
        Close();
        return true;
    case FlashCode("sync"):
        SyncFromMovie();
        return true;
    case FlashCode("selu"):
        SelectUp();
        return true;
    case FlashCode("seld"):
        SelectDown();
        return true;
    case FlashCode("sell"):
        SelectLeft();
        Sort(column, player);
        return true;
    case FlashCode("selr"):
        SelectRight();
        Sort(column, player);
        return true;
    case FlashCode("scru"):
        Scroll(-1, player);
        return true;
    case FlashCode("scrd"):
        Scroll(1, player);
        return true;
    case FlashCode("scla"): {
        const int32_t length = getListLength();
        // Jumps to the last row: 12 rows in 5 lines give firstRow 7 and cursor 4. The cursor moves
        // before the refresh, which then preserves that row.
        firstRow = std::max(length - visibleLines, 0);
        MoveCursor(length - firstRow - 1, true);
        RefreshLines();
        return true;
    }
    case FlashCode("sort"):
        flags ^= kSortToggled;
        Sort(column, player);
        return true;
    case FlashCode("puon"):
        flags |= kPointer;
        return true;
    case FlashCode("puof"):
        flags &= uint8_t(~kPointer);
        return true;
    case FlashCode("rlvr"): {
        const int32_t before = SelectedRow();
        const int32_t beforeCursor = cursor;
        SyncFromMovie();
        const int32_t after = SelectedRow();
        if (after != before) {
            WriteVariable("start_line", after + 1);
            if (flags & kHeader) {
                if (after < before && beforeCursor == 0 && !(flags & kHeaderSelected))
                    flags |= kHeaderSelected;
                else if (after > before && (flags & kHeaderSelected))
                    flags &= uint8_t(~kHeaderSelected);
            }
        }
        OnSelectionChanged();
        return true;
    }
    default:
        return false;
    }
}

void FlashList::SetLineVariable(int32_t line, const char* name, const char* text)
{
    char variable[128];
    std::snprintf(variable, sizeof variable, "%s/line%d:%s", path.c_str(), int(line + 1), name);
    if (movie)
        movie->SetVariableStringRef(variable, text);
}

void FlashList::SetLineText(int32_t line, const char* name, const char* text)
{
    char variable[128];
    std::snprintf(variable, sizeof variable, "%s/line%d:%s", path.c_str(), int(line + 1), name);
    if (movie)
        movie->SetVariableString(variable, text);
}

void FlashList::SetLineLabel(int32_t line, const char* subPath, const char* label)
{
    char sprite[128];
    std::snprintf(sprite, sizeof sprite, "%s/line%d/%s", path.c_str(), int(line + 1), subPath);
    if (movie)
        movie->GotoLabel(label, sprite, false);
}

void FlashList::SetLineState(int32_t state, int32_t line)
{
    const bool known = state >= 0 && state < int32_t(std::size(kListLineLooks));
    // An unknown state falls back to an empty label and an invalid line instead of reading past
    // the table.
    const ListLineLook look = known ? kListLineLooks[state] : ListLineLook{"", 0};
    if (!movie)
        return;
    movie->GotoLabel(look.label, LinePath(line, "").c_str(), false);
    movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), look.valid);
}

// Uses movie unchecked; Update has tested it before any call gets here.
void FlashList::PlayChangeLine(const char* label) const
{
    movie->GotoLabel(label, (path + "/change_line").c_str(), false);
}

void FlashList::Update(float elapsed, float now)
{
    FlashEntityInput& input = GetFlashEntityInput();
    if (!(flags & kOpen) || !(flags & kPointer) || (flags & kShowsEmpty) || !movie ||
        !input.LevelEnabled(movieLevel) || !movie->HasSprite((path + "/change_line").c_str()))
        return;
    bool down = false, up = false;
    input.MenuDirection(down, up, false, movieLevel);
    if (!down && !up) {
        // Letting go resets the repeat, so the next press fires on its first frame.
        repeatThreshold = holdTime = 0.0f;
    } else {
        holdTime += elapsed;
        if (holdTime >= repeatThreshold) {
            const float old = repeatThreshold;
            // The gaps between repeats halve: the label plays at 0, 1, 1.5, 1.75 and 1.875 seconds
            // of holding. The threshold settles near 2 seconds, after which it plays on every
            // update.
            repeatThreshold = old == 0.0f ? 1.0f : old + (old - previousThreshold) * 0.5f;
            previousThreshold = old;
            PlayChangeLine(up ? "up" : "down");
        }
    }
    const int32_t length = getListLength();
    UpdateWheel(length);
    if (flags & kPageScroll)
        UpdatePages(length, now);
}

void FlashList::UpdateWheel(int32_t length)
{
    FlashEntityInput& input = GetFlashEntityInput();
    const bool wheelUp = input.WheelUp(), wheelDown = input.WheelDown();
    if (!wheelUp && !wheelDown)
        return;
    const char* label = wheelUp ? "up" : "down";
    const int32_t selected = SelectedRow();
    // Steps onto or off the header are left wholly to the label, as a three-row jump would skip
    // it.
    if ((flags & kHeader) && ((wheelDown && (flags & kHeaderSelected)) || (wheelUp && selected == 0))) {
        PlayChangeLine(label);
        return;
    }
    // A notch is worth three rows, held within the data. From row 10 of 30 going down, the target
    // is 13 and move is 3, cut to 2 below; the label accounts for the third.
    const int32_t target = std::max(0, std::min(selected + (wheelUp ? -3 : 3), length - 1));
    int32_t move = target - selected;
    // The label's own step moves the last row.
    move += move > 0 ? -1 : (move < 0 ? 1 : 0);
    // A distance of one row, or none at an end of the list, needs no jump, but the label still
    // plays.
    if (move != 0) {
        SetFirstLine(selected + move, std::max(0, std::min(cursor + move, visibleLines - 1)));
        RefreshLines();
    }
    PlayChangeLine(label);
}

void FlashList::UpdatePages(int32_t length, float now)
{
    bool left = false, right = false;
    GetFlashEntityInput().MenuDirection(left, right, true, movieLevel);
    if (!left && !right) {
        pageTimer = 0.0f;
        return;
    }
    // Zero marks a released direction, so a fresh press pages at once; while held, pages follow
    // more than a second apart.
    if (pageTimer != 0.0f && now - pageTimer <= 1.0f)
        return;
    pageTimer = now;
    const int32_t selected = SelectedRow();
    // Pages by a full window with the cursor line fixed, which limits the row to what that line
    // can show. With 25 rows, 10 lines and cursor 3, paging right goes from row 3 to 13 and then
    // to 18, where firstRow is 15. A list that fits its window yields the same row and stops
    // below.
    const int32_t row = left ? std::max(selected - visibleLines, cursor)
                             : std::min(cursor + (length > visibleLines ? length - visibleLines : firstRow),
                                        selected + visibleLines);
    if (row == selected)
        return;
    firstRow = row - cursor;
    RefreshLines();
    OnSelectionChanged();
}

// ---- parameter lists

bool FlashListParameters::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    switch (words[0]) {
    case FlashCode("arwl"):
        // Stays set until Update sees the mouse button released, so a held arrow repeats like a
        // held key.
        mouseLeft = true;
        return true;
    case FlashCode("arwr"):
        mouseRight = true;
        mouseLeft = false;
        return true;
    case FlashCode("ckbo"): {
        FlashListParameter* parameter = GetParameter(SelectedRow());
        if (parameter && IsParameterEnabled(parameter)) {
            int32_t state = 0;
            const char* label = ToggleCheckBox(parameter, state);
            if (player)
                player->SetVariableInt("/:IsCheckBox", state);
            SetLineLabel(cursor, "text/paraValue", label ? label : "");
            RefreshLines();
            OnValueChanged();
        }
        return true;
    }
    // Reported as handled without any change; stepping the value happens in Update.
    case FlashCode("neva"):
    case FlashCode("prva"):
        return true;
    default:
        return FlashList::OnMessage(words, player);
    }
}

void FlashListParameters::FillLine(int32_t row, int32_t line)
{
    if (row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    FlashListParameter* parameter = GetParameter(row);
    const char* label = parameter ? parameter->GetFrameLabel() : "";
    const bool selected = row == SelectedRow();
    // The help movie describes the selected row only: 1 for a locked value or an input label, 2
    // for a set one, 0 for the rest.
    if (selected && helpMovie) {
        helpMovie->SetVariableInt("/:IsNextStep", IsNextStepRow(row) ? 1 : 0);
        int32_t box = 0;
        if (parameter && (parameter->GetToggleState() == FlashListParameter::kLocked || ListLabelIsInput(label)))
            box = 1;
        else if (parameter && parameter->GetToggleState() == FlashListParameter::kSet)
            box = 2;
        helpMovie->SetVariableInt("/:IsCheckBox", box);
    }
    // Checked before the parameter, since this row is drawn without one.
    if (IsNextStepRow(row)) {
        SetLineState(kLineNextStep, line);
        return;
    }
    if (!parameter || !movie)
        return;
    // Arrows appear only on the selected row, and only when its value is plain and its label is
    // not an input or check box.
    const bool changeable = parameter->GetToggleState() != FlashListParameter::kLocked &&
                            parameter->GetToggleState() != FlashListParameter::kSet && !ListLabelIsInput(label);
    movie->ShowSprite(LinePath(line, "/text/arr_l").c_str(), selected && changeable);
    movie->ShowSprite(LinePath(line, "/text/arr_r").c_str(), selected && changeable);
    if (!IsParameterEnabled(parameter) || parameter->GetToggleState() == FlashListParameter::kLocked)
        SetLineState(kLineDisabled, line);
    else if (parameter->IsSpecialMenu())
        SetLineState(kLineSpecialMenu, line);
    else
        SetLineState(kLineNormal, line);
    const char* name = gpDatabase ? gpDatabase->GetString(0, parameter->GetLabelId()) : nullptr;
    // An id without text falls back to the shared placeholder; with no database the name stays
    // blank.
    if (!name && gpDatabase)
        name = gpDatabase->GetString(0, kListMissingNameText);
    SetLineVariable(line, "paraName", name ? name : "");
    SetLineLabel(line, "text/paraValue", label);
    const std::string box = LinePath(line, "/text/paraValue/chkbox");
    // Any toggle state but plain shows the box, so a locked value appears as "off".
    if (std::strncmp(label, "input", 5) != 0 && parameter->GetToggleState() != FlashListParameter::kPlain) {
        movie->ShowSprite(box.c_str(), true);
        movie->GotoLabel(parameter->GetToggleState() == FlashListParameter::kSet ? "on" : "off", box.c_str(), false);
    } else {
        movie->ShowSprite(box.c_str(), false);
    }
    // Bound by reference, so the parameter must keep this text alive while the line can show it.
    // Null leaves the field's previous text.
    if (const char* field = parameter->GetText())
        SetLineVariable(line, "textField", field);
}

void FlashListParameters::OnSelectionChanged()
{
    const int32_t row = SelectedRow();
    // The cursor is checked as well as the row, because SelectUp and SelectDown can step it
    // outside the window.
    if (row >= 0 && row < getListLength() && cursor >= 0 && cursor < visibleLines)
        FillLine(row, cursor);
    lastChange = -1.0f;
    // Forgetting the held state makes a direction still held count as a new press on the new row.
    leftHeld = rightHeld = false;
    FlashListParameter* parameter = GetParameter(row);
    valueEditing = parameter && IsParameterEnabled(parameter) && !IsNextStepRow(row) &&
                   !ListLabelIsInput(parameter->GetFrameLabel());
}

// The refresh notifies only if the cursor moves, so stepping a value normally leaves the repeat
// timing intact.
void FlashListParameters::StepValue(bool right)
{
    FlashListParameter* parameter = GetParameter(SelectedRow());
    if (!parameter || parameter->GetToggleState() == FlashListParameter::kLocked)
        return;
    if (right)
        parameter->Increment();
    else
        parameter->Decrement();
    OnValueChanged();
    RefreshLines();
}

void FlashListParameters::Update(float elapsed, float now)
{
    FlashList::Update(elapsed, now);
    if (!valueEditing)
        return;
    FlashEntityInput& input = GetFlashEntityInput();
    if (!input.MouseButtonDown())
        mouseLeft = mouseRight = false;
    bool left = false, right = false;
    input.MenuDirection(left, right, true, 1);
    left = left || mouseLeft;
    right = right || mouseRight;
    // A new press steps at once and restores the full delay.
    if ((left && !leftHeld) || (right && !rightHeld)) {
        currentDelay = initialDelay;
        lastChange = now;
        // With both directions active, right wins.
        StepValue(right);
    } else if ((left || right) && now - lastChange >= currentDelay) {
        lastChange = now;
        StepValue(right);
        // Each repeat halves the wait down to the minimum: with the defaults 0.5, 0.25, 0.125 and
        // so on to 0.01 seconds.
        currentDelay = std::max(minimumDelay, currentDelay * 0.5f);
    }
    leftHeld = left;
    rightHeld = right;
}
