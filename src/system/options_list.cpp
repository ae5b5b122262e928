/*
 * Runs a scrolling list of choices, check boxes and sliders on top of a movie's fixed set of line
 * sprites. Open only stores the pages and callbacks; Update waits for the movie's list, fills it,
 * and from then on handles commands first and the mouse second, while OnMessage takes what the
 * movie sends. These paths meet in Select, ChangeSelected and Scroll, which change the shared
 * selection and window, and RebuildLines then maps the visible entries to sprites. Close ends the
 * run with exactly one of the two outcomes, apply or revert.
 */
#include "system/options_list.h"

#include "flash/audio/flash_sounds.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kOptListRoot = "/keymap/list";
constexpr const char* kOptKeymapRoot = "/keymap";
constexpr const char* kOptHelp = "/help";

// How one kind of entry is laid out: its sprite name prefix, the room a line takes in the window,
// and a shift added only when the sprite is placed. Sizes are twentieths of the unit handed to the
// movie.
struct OptListKindLook {
    const char* prefix;
    int32_t height;
    int32_t offset;
};
constexpr OptListKindLook kOptListKinds[3] = {{"arr", 1600, 0}, {"chk", 850, 2023}, {"gau", 1400, 0}};

// An out-of-range kind falls back to the first look instead of reading past the table.
const OptListKindLook& OptListLook(OptionsEntryKind kind)
{
    const uint32_t k = uint32_t(kind);
    return kOptListKinds[k < 3 ? k : 0];
}

std::string OptListSprite(const char* prefix, int32_t n)
{
    return std::string(kOptListRoot) + "/" + prefix + std::to_string(n);
}

// A missing configuration or an unknown action counts as not held.
bool OptListProgramHeld(const char* name)
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    if (!config)
        return false;
    const InputAction* action = config->FindAction(name);
    return action && action->IsActive();
}

} // namespace

int32_t OptionsList::KindHeight(OptionsEntryKind kind)
{
    return OptListLook(kind).height;
}

const OptionsPage* OptionsList::CurrentPage() const
{
    return page >= 0 && page < int32_t(pages.size()) ? &pages[size_t(page)] : nullptr;
}

int32_t OptionsList::EntryCount() const
{
    const OptionsPage* current = CurrentPage();
    return current ? int32_t(current->entries.size()) : 0;
}

// Returns null for an index outside the current page, which also covers an empty page where
// selected is 0. The pointer leads into pages and ends with the next Open.
const OptionsEntry* OptionsList::Entry(int32_t index) const
{
    const OptionsPage* current = CurrentPage();
    if (!current || index < 0 || index >= int32_t(current->entries.size()))
        return nullptr;
    return &current->entries[size_t(index)];
}

int32_t OptionsList::MenuCommand() const
{
    if (input.menuCommand)
        return input.menuCommand();
    return gpFlash ? gpFlash->TranslateMenuKey() : 0;
}

// Each side falls back on its own, so a source may replace just one of the two functions.
bool OptionsList::MenuHeld(bool right) const
{
    if (right ? bool(input.rightHeld) : bool(input.leftHeld))
        return right ? input.rightHeld() : input.leftHeld();
    return OptListProgramHeld(right ? "MENU_RIGHT" : "MENU_LEFT");
}

void OptionsList::PlaySound(const char* message) const
{
    if (input.playSound) {
        input.playSound(message);
        return;
    }
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound(message, false);
}

void OptionsList::Label(const std::string& path, const char* label, bool play) const
{
    if (movie)
        movie->GotoLabel(label, path.c_str(), play);
}

void OptionsList::SetText(const std::string& variable, const std::string& text) const
{
    if (movie)
        movie->SetVariableString(variable.c_str(), text.c_str());
}

void OptionsList::SetInt(const std::string& variable, int32_t value) const
{
    if (movie)
        movie->SetVariableInt(variable.c_str(), value);
}

// On success out holds left, top, width and height, as UnderCursor reads them; on failure it is
// left untouched.
bool OptionsList::SpriteBounds(const std::string& path, float out[4]) const
{
    FlashSpriteRef sprite;
    if (!movie || !movie->GetSprite(path.c_str(), sprite))
        return false;
    sprite.GetMatrix(53, out);
    return true;
}

bool OptionsList::UnderCursor(const std::string& path, float x, float y) const
{
    float r[4] = {};
    if (!SpriteBounds(path, r))
        return false;
    // The edges count as inside, so a point on a shared edge hits both lines; HandleMouse takes
    // the first.
    return x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3];
}

// Closes the list without calling apply or revert. The lines are dropped because their sprite
// paths were set up in the previous movie.
void OptionsList::SetMovie(FlashPlayer* player)
{
    movie = player;
    state = kClosed;
    lines.clear();
}

// Touches no sprite yet: the selection and window are reset by Update once the movie is ready.
// Callbacks left from an earlier page set are replaced without being run.
void OptionsList::Open(OptionsPageSet pageSet, OptionsClosingCallback applyCallback,
                       OptionsClosingCallback revertCallback)
{
    pages = std::move(pageSet);
    apply = std::move(applyCallback);
    revert = std::move(revertCallback);
    page = 0;
    state = kOpening;
}

// Drops the list silently, with no sound, callback or movie label, unlike Close.
void OptionsList::Clear()
{
    lines.clear();
    state = kClosed;
}

void OptionsList::ConfirmFromMovie()
{
    if (state == kClosed)
        return;
    // Update sets this variable to 0 on opening, so a value other than 1, or an absent movie,
    // counts as backing out.
    const bool accept = movie && movie->GetVariableInt((std::string(kOptListRoot) + ":valid").c_str()) == 1;
    Close(accept);
}

void OptionsList::Close(bool accept)
{
    // Marked closed before the callbacks run, so a later ConfirmFromMovie returns early and cannot
    // apply or revert a second time.
    state = kClosed;
    lines.clear();
    PlaySound(accept ? "valid" : "back");
    if (accept && apply)
        apply();
    if (!accept && revert)
        revert();
    // The result is written before the close label starts playing, so it is already there for the
    // movie to read.
    SetInt(std::string(kOptKeymapRoot) + ":isvalid", accept ? 1 : 0);
    Label(kOptKeymapRoot, "close", true);
}

void OptionsList::SelectFirstEnabled()
{
    selected = 0;
    // Stops at the last entry even if that one is disabled. On an empty page the bound is -1, the
    // loop does not run and selected stays 0.
    while (selected < EntryCount() - 1 && !IsEntryEnabled(selected))
        ++selected;
}

void OptionsList::Update(float delta)
{
    if (!movie || state == kClosed)
        return;
    if (state == kOpening) {
        // The list's sprites appear some time after Open; until the first slider sprite exists,
        // the list stays in kOpening and tries again on the next update.
        if (!movie->HasSprite(OptListSprite("gau", 1).c_str()))
            return;
        firstVisible = 0;
        hoverLine = -1;
        dragLine = -1;
        // A command already reported when the list opens does not act.
        lastCommand = MenuCommand();
        repeatTimer = 0.0f;
        // The selection comes before RebuildLines, which scrolls the window to it. kOpen is set
        // last, as OnMessage ignores the movie until then.
        SelectFirstEnabled();
        SetText(std::string(kOptListRoot) + ":msg", "opts");
        SetInt(std::string(kOptListRoot) + ":valid", 0);
        RefreshTabs();
        RebuildLines();
        RefreshHelp();
        state = kOpen;
        return;
    }
    HandleCommands(delta);
    // A command may just have closed the list and emptied its lines, so the state is tested again.
    if (state == kOpen)
        HandleMouse();
}

// Gives -1 when the entry is scrolled out of the window or is not on the page.
int32_t OptionsList::LineOfEntry(int32_t entry) const
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].entry == entry)
            return int32_t(i);
    return -1;
}

bool OptionsList::IsEntryEnabled(int32_t entry) const
{
    const OptionsEntry* e = Entry(entry);
    // An entry without a getEnabled callback is enabled, and so is a missing one; callers that
    // need the entry check for it themselves.
    return !e || !e->getEnabled || e->getEnabled();
}

void OptionsList::SetPage(int32_t index)
{
    if (index == page || index < 0 || index >= int32_t(pages.size()))
        return;
    // The page changes first because SelectFirstEnabled counts the entries of the current page.
    // Pages do not wrap: stepping past either end is ignored above.
    page = index;
    firstVisible = 0;
    SelectFirstEnabled();
    RefreshTabs();
    RebuildLines();
    RefreshHelp();
    PlaySound("move");
}

// Moves the highlight. If the new entry is already on a line, only the old and new lines are
// redrawn; otherwise RebuildLines moves the window to it. It does not test whether the entry is
// enabled, so callers do that where it matters.
void OptionsList::Select(int32_t entry, bool withSound)
{
    if (entry == selected || entry < 0 || entry >= EntryCount())
        return;
    const int32_t oldLine = LineOfEntry(selected);
    const int32_t oldEntry = selected;
    selected = entry;
    const int32_t newLine = LineOfEntry(entry);
    if (newLine < 0) {
        RebuildLines();
    } else {
        if (oldLine >= 0) {
            const OptionsEntry* old = Entry(oldEntry);
            bool lit = IsEntryEnabled(oldEntry);
            // A check box leaves the highlight according to its on state, while other kinds go by
            // whether they are enabled.
            if (old && old->kind == OptionsEntryKind::CheckBox)
                lit = old->getOn && old->getOn();
            Label(lines[size_t(oldLine)].path, lit ? "out" : "out_lock", true);
        }
        RefreshLine(newLine, true);
    }
    RefreshHelp();
    RefreshInfoPanel();
    if (withSound)
        PlaySound("move");
}

void OptionsList::MoveSelection(int32_t direction)
{
    const int32_t n = EntryCount();
    if (n == 0)
        return;
    int32_t k = selected;
    for (int32_t tries = 0; tries < n; ++tries) {
        // The second modulo keeps the index positive: with 4 entries, going up from 0 gives -1,
        // then 3. Disabled entries are skipped, and after n tries the selection stays where it
        // was.
        k = ((k + direction) % n + n) % n;
        if (IsEntryEnabled(k)) {
            Select(k, true);
            return;
        }
    }
}

void OptionsList::Scroll(int32_t step)
{
    const int32_t n = EntryCount();
    if (n == 0)
        return;
    // CurrentPage cannot be null here, since a missing page has an entry count of 0.
    const OptionsPage& current = *CurrentPage();
    // Finds the furthest useful first entry, the one from which the rest just fills the window.
    // With 12 check boxes of 850, nine take 7650 of 8245 and a tenth would need 8500, so the
    // window starts at entry 3 at most.
    int32_t lowest = n - 1;
    int32_t sum = KindHeight(current.entries[size_t(lowest)].kind);
    while (lowest > 0 && sum + KindHeight(current.entries[size_t(lowest - 1)].kind) <= kWindowHeight) {
        --lowest;
        sum += KindHeight(current.entries[size_t(lowest)].kind);
    }
    const int32_t newFirst = std::max(0, std::min(firstVisible + step, lowest));
    if (newFirst == firstVisible)
        return;
    firstVisible = newFirst;
    int32_t end = newFirst;
    for (int32_t total = 0; end < n; ++end) {
        total += KindHeight(current.entries[size_t(end)].kind);
        if (total > kWindowHeight)
            break;
    }
    if (end > newFirst) {
        // Keeps the selection inside the new window. From the top edge it looks down for an
        // enabled entry, otherwise up. If none is found, selected is kept and RebuildLines moves
        // the window back to show it.
        int32_t s = std::clamp(selected, newFirst, end - 1);
        const int32_t dir = s == newFirst ? 1 : -1;
        while (s >= newFirst && s < end && !IsEntryEnabled(s))
            s += dir;
        if (s >= newFirst && s < end)
            selected = s;
    }
    RebuildLines();
    RefreshHelp();
}

// Runs the selected entry's onChange and then reads the state back instead of assuming it took
// effect; a built-in mod pack, for example, refuses the change. The callback must not open another
// page set, as entry points into pages.
void OptionsList::ChangeSelected(int32_t direction)
{
    const OptionsEntry* entry = Entry(selected);
    if (!entry || !IsEntryEnabled(selected) || !entry->onChange)
        return;
    entry->onChange(direction);
    const int32_t line = LineOfEntry(selected);
    if (line < 0)
        return;
    if (entry->kind == OptionsEntryKind::CheckBox) {
        const bool on = entry->getOn && entry->getOn();
        Label(lines[size_t(line)].path, on ? "enable" : "disable", true);
    } else {
        RefreshLineTexts(line);
        PlaySound("move");
        // One change may enable or disable other entries.
        for (int32_t other = 0; other < int32_t(lines.size()); ++other)
            if (other != line)
                RefreshLine(other, false);
    }
    RefreshInfoPanel();
}

// Recomputes which entries are visible and binds each to a sprite, then redraws every line, the
// scroll variables, the background and the info panel. It must run after a change of page,
// firstVisible or an off-window selection, because lines holds the only mapping from line to
// entry.
void OptionsList::RebuildLines()
{
    const OptionsPage* current = CurrentPage();
    const int32_t n = EntryCount();
    firstVisible = std::min(firstVisible, selected);
    // Moves the window down until the selected line fits. With check boxes of 850, firstVisible 0
    // and selected 9, ten lines need 8500 of 8245, so firstVisible becomes 1 and the nine lines
    // take 7650.
    while (n > 0 && selected >= firstVisible && selected < n) {
        int32_t sum = 0;
        for (int32_t j = firstVisible; j <= selected; ++j)
            sum += KindHeight(current->entries[size_t(j)].kind);
        if (sum <= kWindowHeight || firstVisible == selected)
            break;
        ++firstVisible;
    }
    firstVisible = std::max(firstVisible, 0);

    lines.clear();
    int32_t y = kWindowTop;
    // Sprites are numbered from 1 within each kind, not by line: two "arr" lines followed by a
    // "chk" line use arr1, arr2 and chk1.
    int32_t counters[3] = {};
    for (int32_t j = firstVisible; j < n; ++j) {
        const OptionsEntryKind kind = current->entries[size_t(j)].kind;
        const uint32_t k = std::min<uint32_t>(uint32_t(kind), 2);
        const OptListKindLook& look = OptListLook(kind);
        if (y + look.height > kWindowBottom || counters[k] == kLinesPerKind)
            break;
        ++counters[k];
        const std::string path = OptListSprite(look.prefix, counters[k]);
        if (movie) {
            movie->SetSpriteProperty(path.c_str(), 1, float(y + look.offset) / 20.0f);
            movie->ShowSprite(path.c_str(), true);
        }
        lines.push_back({j, path});
        y += look.height;
    }
    // Hides the sprites left over from a longer or differently mixed window.
    for (uint32_t k = 0; k < 3 && movie; ++k)
        for (int32_t m = counters[k] + 1; m <= kLinesPerKind; ++m)
            movie->ShowSprite(OptListSprite(kOptListKinds[k].prefix, m).c_str(), false);
    for (int32_t i = 0; i < int32_t(lines.size()); ++i)
        RefreshLine(i, lines[size_t(i)].entry == selected);
    SetInt(std::string(kOptListRoot) + ":nb_lines", int32_t(lines.size()));
    SetInt(std::string(kOptListRoot) + ":total_lines", n);
    SetInt(std::string(kOptListRoot) + ":cur_list_line", firstVisible);
    RefreshBackground();
    RefreshInfoPanel();
}

// Redraws one line completely. A highlighted line plays its animation, while the others jump to a
// still frame, so rebuilding does not animate the whole list.
void OptionsList::RefreshLine(int32_t line, bool highlighted)
{
    if (line < 0 || line >= int32_t(lines.size()))
        return;
    const Line& l = lines[size_t(line)];
    const OptionsEntry* entry = Entry(l.entry);
    if (!entry)
        return;
    const bool enabled = IsEntryEnabled(l.entry);
    // The movie sends these words back when an arrow is used. They carry the line's index in the
    // window, not the entry's, and OnMessage maps them through lines.
    if (entry->kind == OptionsEntryKind::Choice) {
        char word[8];
        std::snprintf(word, sizeof word, "op%02d", line % 100);
        SetText(l.path + ":msg1", word);
        std::snprintf(word, sizeof word, "on%02d", line % 100);
        SetText(l.path + ":msg2", word);
    }
    RefreshLineTexts(line);
    if (movie)
        movie->SetSpriteProperty(l.path.c_str(), 6, enabled ? 100.0f : 20.0f);
    if (entry->kind == OptionsEntryKind::CheckBox) {
        const bool on = entry->getOn && entry->getOn();
        if (highlighted)
            Label(l.path, on ? "change" : "change_lock", true);
        else
            Label(l.path, on ? "set_on" : "off_lock", false);
        return;
    }
    SetInt(l.path + ":display", enabled ? 1 : 0);
    if (highlighted) {
        Label(l.path, "in", true);
    } else {
        Label(l.path, enabled ? "set" : "lock", false);
        Label(l.path + "/title", "default", false);
        Label(l.path + "/cart", "default", false);
    }
}

// Writes only what can change while the line keeps its look, so value changes and slider drags
// need no new label. A missing callback gives an empty text or position 0.
void OptionsList::RefreshLineTexts(int32_t line)
{
    if (line < 0 || line >= int32_t(lines.size()))
        return;
    const Line& l = lines[size_t(line)];
    const OptionsEntry* entry = Entry(l.entry);
    if (!entry)
        return;
    const std::string label = entry->getLabel ? entry->getLabel() : std::string();
    switch (entry->kind) {
    case OptionsEntryKind::Choice: {
        const std::string value = entry->getValueText ? entry->getValueText() : std::string();
        SetText(l.path + ":param_name", label);
        SetText(l.path + "/title/s_name:s_name", label);
        SetText(l.path + ":param", value);
        if (l.entry == selected)
            SetText("/:NameTemp", value);
        break;
    }
    case OptionsEntryKind::CheckBox:
        SetText(l.path + ":s_name", label);
        SetText(l.path + "/sm_name:s_name", label);
        break;
    case OptionsEntryKind::Slider: {
        SetText(l.path + ":param_name", label);
        SetText(l.path + "/title/s_name:s_name", label);
        const float p = std::clamp(entry->getPosition ? entry->getPosition() : 0.0f, 0.0f, 1.0f);
        // Rounds the position to one of 16 steps: 0.5 gives 8.0, so step 8 and frame 9; 1.0 gives
        // 15.5, cut to 15, so frame 16.
        const int32_t step = std::clamp(int32_t(p * 15.0f + 0.5f), 0, 15);
        SetInt(l.path + ":param", step + 1);
        if (movie)
            movie->GotoFrame(step + 1, (l.path + "/slider").c_str(), false);
        break;
    }
    }
}

void OptionsList::RefreshInfoPanel()
{
    const OptionsPage* current = CurrentPage();
    std::vector<OptionsDetail> info;
    if (current && current->hasInfoPanel && current->getInfo && Entry(selected))
        info = current->getInfo(selected);
    for (int32_t pos = 0; pos < kInfoLines && movie; ++pos) {
        const std::string path = OptListSprite("inf", pos + 1);
        // Besides the eight sprites, the window height limits the panel: five lines take 8000 of
        // 8245, a sixth would need 9600. Further details are not shown.
        const bool visible = pos < int32_t(info.size()) && (pos + 1) * 1600 + kWindowTop <= kWindowBottom;
        movie->ShowSprite(path.c_str(), visible);
        if (!visible)
            continue;
        const OptionsDetail& detail = info[size_t(pos)];
        movie->SetSpriteProperty(path.c_str(), 1, float(pos * 1600 + kWindowTop) / 20.0f);
        SetText(path + ":param_name", detail.name);
        SetText(path + "/title/s_name:s_name", detail.name);
        SetText(path + ":param", detail.value);
        SetText(path + ":msg1", "");
        SetText(path + ":msg2", "");
        SetInt(path + ":display", 1);
        Label(path, "set", false);
    }
}

void OptionsList::RefreshHelp()
{
    const OptionsEntry* entry = Entry(selected);
    if (!entry)
        return;
    Label(kOptHelp, entry->kind == OptionsEntryKind::CheckBox ? "apply_checkbox" : "apply", true);
}

void OptionsList::RefreshBackground()
{
    if (!movie)
        return;
    const OptionsPage* current = CurrentPage();
    const bool split = current && current->hasInfoPanel;
    // Exactly one of the two backgrounds is shown, depending on whether the page has an info
    // panel.
    movie->ShowSprite((std::string(kOptListRoot) + "/bg_list").c_str(), !split);
    movie->ShowSprite((std::string(kOptListRoot) + "/bg_split").c_str(), split);
}

void OptionsList::RefreshTabs()
{
    // Goes over all six tab sprites so that those without a page are hidden; pages beyond the
    // sixth get no tab.
    for (int32_t i = 0; i < kTabs && movie; ++i) {
        const std::string path = std::string(kOptListRoot) + "/onglet" + std::to_string(i + 1);
        const bool visible = i < int32_t(pages.size());
        movie->ShowSprite(path.c_str(), visible);
        if (!visible)
            continue;
        SetText(path + ":m_name", pages[size_t(i)].title);
        Label(path, i == page ? "selected" : "normal", false);
    }
}

void OptionsList::HandleCommands(float delta)
{
    const int32_t command = MenuCommand();
    // Acts only when the command changes, so a held key triggers once. A command that acted ends
    // the update, and held left or right is looked at from the next one.
    if (command != lastCommand) {
        lastCommand = command;
        bool acted = true;
        switch (command) {
        case 8: Close(false); break;
        case 13: Close(true); break;
        case 14:
        case 43: MoveSelection(-1); break;
        case 15:
        case 45: MoveSelection(1); break;
        case 49: SetPage(page + 1); break;
        case 51: SetPage(page - 1); break;
        case 120:
            if (const OptionsEntry* entry = Entry(selected); entry && entry->kind == OptionsEntryKind::CheckBox)
                ChangeSelected(1);
            break;
        default: acted = false; break;
        }
        if (acted)
            return;
    }
    const OptionsEntry* entry = Entry(selected);
    // Choices are left out here; their arrows reach OnMessage as words from the movie.
    if (!entry || entry->kind == OptionsEntryKind::Choice)
        return;
    const bool left = MenuHeld(false);
    const bool right = MenuHeld(true);
    if (!left && !right) {
        repeatTimer = 0.0f;
        return;
    }
    const int32_t direction = left ? -1 : 1;
    // Zero means that neither side was held. The first press acts at once, then a slider waits 0.4
    // and repeats every 0.05; with a delta of 0.02 that is every third update. A check box returns
    // below before the timer runs down, so it flips once per press. Left wins if both are held.
    if (repeatTimer == 0.0f) {
        ChangeSelected(direction);
        repeatTimer = 0.4f;
        return;
    }
    if (entry->kind != OptionsEntryKind::Slider)
        return;
    repeatTimer -= delta;
    if (repeatTimer <= 0.0f) {
        ChangeSelected(direction);
        repeatTimer = 0.05f;
    }
}

// Works in two modes. Without a drag it handles tabs, hover and clicks; with dragLine set it only
// moves that slider until the button is released, even if the cursor leaves the gauge.
void OptionsList::HandleMouse()
{
    float x = 0.0f, y = 0.0f;
    bool button = false;
    if (input.cursor) {
        input.cursor(x, y, button);
    } else if (gpFlash && movie && movie->Resource()) {
        const FlashCursor& c = gpFlash->GetCursor();
        x = c.x * movie->Resource()->StageWidth();
        y = c.y * movie->Resource()->StageHeight();
        button = c.left && c.left->IsDown();
    }
    auto mark = [this] {
        if (input.markOverControl)
            input.markOverControl();
        else if (gpFlash)
            gpFlash->hoverFlag = true;
    };
    // Only the update in which the button goes down counts as a click.
    const bool click = button && !lastButton;
    lastButton = button ? 1 : 0;
    if (dragLine < 0) {
        for (int32_t i = 0; i < int32_t(pages.size()) && i < kTabs; ++i) {
            if (!UnderCursor(std::string(kOptListRoot) + "/onglet" + std::to_string(i + 1), x, y))
                continue;
            mark();
            if (click) {
                SetPage(i);
                return;
            }
        }
        int32_t d = -1;
        for (int32_t i = 0; i < int32_t(lines.size()); ++i)
            if (UnderCursor(lines[size_t(i)].path, x, y)) {
                d = i;
                break;
            }
        if (d >= 0 && IsEntryEnabled(lines[size_t(d)].entry))
            mark();
        // The selection follows the cursor only when it reaches another line, so a resting mouse
        // does not undo a move made with the keys.
        if (d != hoverLine) {
            hoverLine = d;
            if (d >= 0 && IsEntryEnabled(lines[size_t(d)].entry)) {
                Select(lines[size_t(d)].entry, true);
                hoverLine = LineOfEntry(selected);
            }
        }
        // A disabled line is not selected by hovering, so clicking it does nothing unless it was
        // already selected. The size is tested again because Select may have rebuilt the lines.
        if (click && d >= 0 && d < int32_t(lines.size()) && lines[size_t(d)].entry == selected) {
            const OptionsEntry* entry = Entry(selected);
            if (entry && entry->kind == OptionsEntryKind::CheckBox)
                ChangeSelected(1);
            else if (entry && entry->kind == OptionsEntryKind::Slider && IsEntryEnabled(selected) &&
                     UnderCursor(lines[size_t(d)].path + "/gauge_length", x, y))
                dragLine = d;
        }
        return;
    }
    if (!button || dragLine >= int32_t(lines.size())) {
        dragLine = -1;
        return;
    }
    float r[4] = {};
    if (SpriteBounds(lines[size_t(dragLine)].path + "/gauge_length", r) && r[2] > 0.0f) {
        // The cursor's share of the gauge width becomes the position: a gauge at 100 with width
        // 200 and x at 150 gives 0.25. Beyond the ends it is held at 0 or 1.
        const float p = std::clamp((x - r[0]) / r[2], 0.0f, 1.0f);
        const OptionsEntry* entry = Entry(lines[size_t(dragLine)].entry);
        if (entry && entry->setPosition)
            entry->setPosition(p);
        RefreshLineTexts(dragLine);
    }
}

// Returns true for messages meant for the list, even when they change nothing. A "widg" message
// must have at least three words.
bool OptionsList::OnMessage(const uint32_t* words)
{
    if (state != kOpen || !words)
        return false;
    if (words[0] == FlashCode("widg") && words[1] == FlashCode("opts")) {
        if (words[2] == FlashCode("scru"))
            Scroll(-1);
        else if (words[2] == FlashCode("scrd"))
            Scroll(1);
        return true;
    }
    const char code[4] = {char(words[0] >> 24), char(words[0] >> 16), char(words[0] >> 8), char(words[0])};
    if (code[0] == 'o' && (code[1] == 'p' || code[1] == 'n') && code[2] >= '0' && code[2] <= '9' && code[3] >= '0' &&
        code[3] <= '9') {
        const int32_t number = 10 * (code[2] - '0') + (code[3] - '0');
        // A line number past the current window is consumed without effect.
        if (number >= int32_t(lines.size()))
            return true;
        const int32_t entry = lines[size_t(number)].entry;
        // Selected without a sound, since ChangeSelected plays its own.
        if (entry != selected)
            Select(entry, false);
        ChangeSelected(code[1] == 'p' ? -1 : 1);
        return true;
    }
    return false;
}
