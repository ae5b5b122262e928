/*
 * Runs the key binding list: it shows the bindings of the current tab, captures a new control for
 * the selected line and writes it into the saved key map. Opening the list copies the map and the
 * template choices, then calibrates the capture by recording every counted control at rest. A
 * later capture compares the controls with that baseline, and Update steps it until it is idle,
 * then assigns the result unless another action conflicts. Cancelling copies the backup over the
 * map, while validating applies the map to the devices.
 */
#include "system/flash_list_keymap.h"

#include "core/logger.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "input/input_config.h"
#include "input/input_templates.h"
#include "input/ka_dev.h"
#include "player_data/ruvane_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kKeymapListPath = "/keymap/list";
constexpr const char* kKeymapNotLocalized = "_NOT LOCALIZED_";
constexpr uint32_t kKeymapPopupBit = 1u << 5;

const char* KeymapMenus(uint64_t hashcode)
{
    // Gives null for a zero hashcode as well as without a database, so callers have to supply
    // their own fallback text.
    const char* text = gpDatabase && hashcode ? gpDatabase->GetString(0, hashcode) : nullptr;
    return text;
}

const char* KeymapMenusOrEmpty(uint64_t hashcode)
{
    const char* text = KeymapMenus(hashcode);
    return text ? text : "";
}

const char* KeymapActionText(const SavedKeyBinding& binding)
{
    const char* text = KeymapMenus(FindActionDefinition(binding.actionName).text);
    // A missing text and an empty one are treated alike, so an action line is not left blank.
    return text && *text ? text : kKeymapNotLocalized;
}

bool KeymapDown(uint32_t kind, const char* control)
{
    // Looks at the first device of the kind only. A missing device or control counts as not
    // pressed.
    const Device* device = gKaDev.FindDevice(kind, 0);
    const DeviceControl* c = device ? device->FindControl(control) : nullptr;
    return c && c->IsDown();
}

} // namespace

ActionDefinition FindActionDefinition(const char* actionName)
{
    // The tab and the conflict group come from the action's declaration in the devices file.
    int32_t index = FindInputActionIndex(actionName ? actionName : "");
    // An unknown or null action name falls back to the first table entry, which keeps the index
    // valid; the caller then receives that entry's definition.
    if (index < 0)
        index = 0;
    ActionDefinition definition;
    definition.name = kInputActionTable[index].name;
    definition.text = kInputActionTable[index].labelStringId;
    // The record is used only if its action name matches, ignoring case. Otherwise tab and group
    // keep the defaults of ActionDefinition.
    if (const BindingRecord* record = kaDev::FindBinding(definition.name);
        record && strcasecmp(record->actionName, definition.name) == 0) {
        definition.tab = record->number;
        definition.group = record->letterIndex;
    }
    return definition;
}

// --- Capture ---------------------------------------------------------------------------

std::vector<Device*> BindKeyCapture::CountedDevices() const
{
    // A `devices` function, when set, replaces the global device list. In both cases nulls and
    // mice are removed, so mouse input does not count as a change.
    std::vector<Device*> out = devices ? devices() : std::vector<Device*>();
    if (!devices)
        for (uint32_t i = 0; i < gKaDev.DeviceCount(); ++i)
            if (Device* d = gKaDev.GetDevice(int32_t(i)))
                out.push_back(d);
    out.erase(std::remove_if(out.begin(), out.end(), [](Device* d) { return !d || d->kind == kDeviceMouse; }),
              out.end());
    return out;
}

// Stores the controls as one flat array, device after device. ScanChanges pairs them by position
// alone, so both must walk the same devices in the same order.
void BindKeyCapture::TakeBaseline()
{
    baselineCount = 0;
    for (Device* device : CountedDevices())
        for (uint32_t c = 0; c < device->controlCount && baselineCount < kMaxBaseline; ++c) {
            const DeviceControl& control = device->Control(c);
            BaselineControl& b = baseline[size_t(baselineCount++)];
            std::snprintf(b.device, sizeof b.device, "%.31s", device->typeName);
            std::snprintf(b.control, sizeof b.control, "%.31s", control.name);
            // Digital controls fill only `pressed` and analog ones only `axis`; the other field
            // stays neutral.
            b.pressed = control.kind == kControlDigital && control.IsDown();
            b.axis = control.kind == kControlAnalog ? control.value : 0.0f;
        }
}

// Returns how many controls differ from the baseline. This total can exceed `changeCount`, because
// only the first kMaxChanges are kept in `changes`.
int32_t BindKeyCapture::ScanChanges()
{
    changeCount = 0;
    int32_t found = 0;
    int32_t at = 0;
    // `at` advances in the loop header, so it also moves past controls skipped with continue.
    // Without that, every later control would be compared with the wrong baseline entry.
    for (Device* device : CountedDevices())
        for (uint32_t c = 0; c < device->controlCount && at < kMaxBaseline; ++c, ++at) {
            DeviceControl& control = device->Control(c);
            if (at >= baselineCount)
                continue;
            if (std::strcmp(control.name, "ROS") == 0 || std::strcmp(control.name, "APPLICATION") == 0)
                continue;
            const BaselineControl& b = baseline[size_t(at)];
            bool differs = false, decreased = false;
            if (control.kind == kControlDigital) {
                differs = control.IsDown() != b.pressed;
            } else if (control.kind == kControlAnalog) {
                // An axis must move more than a quarter from its resting value: from 0.1, a
                // reading of 0.3 is ignored and one of 0.4 counts. This filters out small wobble.
                differs = std::fabs(control.value - b.axis) > 0.25f;
                decreased = control.value < b.axis;
            }
            if (!differs)
                continue;
            if (changeCount < kMaxChanges)
                changes[changeCount++] = {device, &control, decreased};
            ++found;
        }
    return found;
}

// ESC cancels in every state that Step runs, so it cannot be captured as a binding. The mouse
// button cancels only while a control is awaited.
bool BindKeyCapture::CancelPressed() const
{
    if (KeymapDown(kDeviceKeyboard, "ESC"))
        return true;
    return state == kCapturing && KeymapDown(kDeviceMouse, "BUTTON_0");
}

void BindKeyCapture::ShowMessage(uint64_t text)
{
    if (movie)
        movie->SetVariableStringRef("/BindKey:message", KeymapMenusOrEmpty(text));
}

// Leaves `captured`, `direction` and `pair` alone, since the list reads them after the state has
// become idle.
void BindKeyCapture::Close()
{
    state = kIdle;
    if (movie)
        movie->GotoLabel("default", "/BindKey", false);
    if (gpFlash) {
        gpFlash->SetLevelFlag(0, GSFlash::kInputLock, kKeymapPopupBit, true);
        gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kKeymapPopupBit, true);
    }
}

// Advances the capture by one frame and returns the new state; idle means finished, cancelled or
// not started. The caller tells success by `captured` being set.
int32_t BindKeyCapture::Step(float delta)
{
    if (state == kIdle)
        return state;
    // Tested before the state machine, so the cancelling key is not taken for the new binding.
    // Clearing `captured` makes the assignment leave the old binding alone.
    if (CancelPressed()) {
        captured = nullptr;
        Close();
        return state;
    }
    switch (state) {
    case kCalibrating:
        // Each change takes a new baseline and restarts the timer, so calibration ends only after
        // more than kCalmSeconds without movement.
        if (baselineCount == 0 || ScanChanges() > 0) {
            TakeBaseline();
            timer = 0.0f;
        } else {
            timer += delta;
            if (timer > kCalmSeconds)
                Close();
        }
        break;
    case kWaitRelease:
        ShowMessage(58366810);
        // Everything must be back at the baseline first, otherwise the key that started the
        // capture would be captured itself.
        if (ScanChanges() == 0) {
            state = kCapturing;
            timer = 0.0f;
        }
        break;
    case kCapturing: {
        const int32_t found = ScanChanges();
        if (found == 0) {
            ShowMessage(58256810);
            timer = 0.0f;
            break;
        }
        // One control, or two on the same device, can form a binding. Anything more shows a
        // message and restarts the timer.
        if (found > 2 || (found == 2 && changes[0].device != changes[1].device)) {
            ShowMessage(59256810);
            timer = 0.0f;
            break;
        }
        timer += delta;
        const bool axis = changes[0].control->kind == kControlAnalog;
        // An axis has to stay deflected for longer than kAxisSeconds, so a brief knock is not
        // taken. A digital control is accepted in the first frame that sees it.
        if (axis && timer <= kAxisSeconds)
            break;
        // Two controls are accepted as a pair only if their `user` values are equal.
        if (found == 2 && changes[0].control->user != changes[1].control->user) {
            ShowMessage(59256810);
            timer = 0.0f;
            break;
        }
        captured = changes[0].control;
        // 1 means the first control's value fell below its baseline, 0 that it rose or is digital.
        direction = changes[0].direction ? 1 : 0;
        pair = found == 2 ? 1 : 0;
        timer = 0.0f;
        // An axis is still deflected at this point, so the popup stays until it has returned. A
        // digital control closes it at once.
        if (axis)
            state = kWaitAxisReturn;
        else
            Close();
        break;
    }
    case kWaitAxisReturn:
        ShowMessage(58366810);
        if (ScanChanges() == 0)
            Close();
        break;
    default: state = kIdle; break;
    }
    return state;
}

// --- The list --------------------------------------------------------------------------

FlashListKeymap::FlashListKeymap()
{
    flags |= kPointer;
}

// Keeps plain pointers to the map, the action set and the player, so all three must outlive their
// use by the list.
void FlashListKeymap::Init(FlashPlayer* player, SavedKeyMap* map, PlayerInputConfig* set)
{
    keyMap = map;
    actionSet = set;
    Bind(player, kKeymapListPath);
    flags = uint8_t(flags & ~kShowsEmpty);
    capture.movie = player;
}

void FlashListKeymap::SetBindKeyFlags(bool on)
{
    if (!gpFlash)
        return;
    // The flag is passed inverted: opening the popup sends false for this bit, and
    // BindKeyCapture::Close sends true on the same two levels.
    gpFlash->SetLevelFlag(0, GSFlash::kInputLock, kKeymapPopupBit, !on);
    gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kKeymapPopupBit, !on);
}

// Turns the n-th line of the current tab into an index in the key map. `tab` counts from 0 but the
// definitions count from 1, so with tab 1 and n 2 it finds the third binding whose definition has
// tab 2.
int32_t FlashListKeymap::EntryOfLine(int32_t n)
{
    if (!keyMap)
        return 0;
    if (tab < 0 || tab >= tabCount)
        return n;
    int32_t seen = 0;
    // `seen` grows only for bindings of this tab, because the && evaluates it after the tab test
    // has passed.
    for (int32_t i = 0; i < keyMap->Count(); ++i)
        if (FindActionDefinition(keyMap->Get(i).actionName).tab == tab + 1 && seen++ == n)
            return i;
    // A line that is not found yields entry 0, so callers that need to tell the difference must
    // check the row against getListLength first, as FillLine does.
    return 0;
}

int32_t FlashListKeymap::getListLength()
{
    if (!keyMap)
        return 0;
    if (tab < 0 || tab >= tabCount)
        return keyMap->Count();
    return keyMap->KindCount(std::min(tab, 5));
}

void FlashListKeymap::Open()
{
    // A second call while open must not replace the backup, or cancelling would return to an
    // already edited map.
    if (flags & kOpen)
        return;
    if (keyMap)
        backup = std::make_unique<SavedKeyMap>(*keyMap);
    templateSnapshot = InputTemplates::CopyChoices();
    tab = 0;
    FlashList::Open();
    flags |= kPointer;
    calibrating = true;
    capture.state = BindKeyCapture::kCalibrating;
    capture.captured = nullptr;
    // A count of zero forces the first Step to take a new baseline, so readings from an earlier
    // opening are not reused.
    capture.baselineCount = 0;
    if (movie) {
        movie->GotoLabel("open", "/BindKey", false);
        movie->SetVariableStringRef("/BindKey:title", KeymapMenusOrEmpty(57366810));
        movie->SetVariableStringRef("/BindKey:message", KeymapMenusOrEmpty(56366810));
    }
    SetBindKeyFlags(true);
}

void FlashListKeymap::Update(float elapsed, float now)
{
    FlashList::Update(elapsed, now);
    if (!captureRequested && !calibrating)
        return;
    // Nothing is assigned until the capture is idle. A cancelled capture also arrives here, with
    // no captured control, and then only redraws the lines.
    if (capture.Step(elapsed) != BindKeyCapture::kIdle)
        return;
    if (captureRequested) {
        captureRequested = false;
        AssignCapturedBinding();
    } else {
        calibrating = false;
    }
}

void FlashListKeymap::BeginCapture()
{
    if (movie)
        movie->SetVariableInt("/:IsWrongSound", 0);
    // `cursor` is the visible line whose texts are blanked, while the entry comes from the
    // selected row; the two differ once the list has scrolled.
    const int32_t line = cursor;
    const int32_t entry = EntryOfLine(SelectedRow());
    captureRequested = true;
    SetLineText(line, "key", "");
    SetLineText(line, "device", "");
    // The request is already set here, so even without a baseline or map a later Update reaches
    // AssignCapturedBinding, which redraws the blanked line.
    if (capture.baselineCount == 0 || !keyMap)
        return;
    capture.state = BindKeyCapture::kWaitRelease;
    capture.captured = nullptr;
    if (movie) {
        movie->GotoLabel("open", "/BindKey", false);
        movie->SetVariableStringRef("/BindKey:title", KeymapActionText(keyMap->Get(entry)));
        movie->SetVariableStringRef("/BindKey:message", KeymapMenusOrEmpty(58366810));
    }
    SetBindKeyFlags(true);
}

void FlashListKeymap::ResetInputActionStates(int32_t, void* userData, int32_t)
{
    // The key that closes the message must not act as well.
    auto* set = static_cast<PlayerInputConfig*>(userData);
    if (!set)
        return;
    // Clears the low five state bits of each action that has a binding and keeps the upper three.
    for (int32_t i = 0; i < set->actionCount; ++i)
        if (set->actions[size_t(i)].boundCount > 0)
            set->actions[size_t(i)].state &= uint8_t(~0x1Fu);
}

void FlashListKeymap::AssignCapturedBinding()
{
    DeviceControl* control = capture.captured;
    if (!control || !keyMap) {
        RefreshLines();
        return;
    }
    const int32_t entry = EntryOfLine(SelectedRow());
    const ActionDefinition mine = FindActionDefinition(keyMap->Get(entry).actionName);
    // Searches the whole map, not just the visible tab, for another binding on the same control.
    // Sharing it is allowed unless the groups are equal or exclude each other.
    for (int32_t i = 0; i < keyMap->Count(); ++i) {
        const SavedKeyBinding& other = keyMap->Get(i);
        if (i == entry || other.controlName[0] == '\0' || !other.Matches(*control))
            continue;
        const ActionDefinition theirs = FindActionDefinition(other.actionName);
        const bool sameGroup = theirs.group == mine.group;
        // The range tests must come first: one group indexes the table and the other is a shift
        // count, which has to be below 32. For group 3 the mask tested is 8.
        const bool excluded = theirs.group < kActionGroupCount && mine.group < 32 &&
                              (gActionGroupExclusions[theirs.group] & (1u << mine.group)) != 0;
        if (!sameGroup && !excluded)
            continue;
        // The parameter has to be set before the popup opens and is cleared right after, so it
        // does not leak into other texts.
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->SetParam("ACTION", KeymapActionText(other));
        if (gpFlashPopup)
            gpFlashPopup->Open(0, 55366810, 0, &FlashListKeymap::ResetInputActionStates, nullptr, actionSet, 0,
                               nullptr, true, false, FlashPopup::kMessage);
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->ClearParams();
        RefreshLines();
        // The first conflict ends the assignment, and the selected entry keeps its old control.
        return;
    }
    keyMap->Get(entry).Assign(control, capture.direction != 0, capture.pair != 0);
    RefreshLines();
}

bool FlashListKeymap::OnMessage(const uint32_t* words, FlashPlayer* player)
{
    if (!words)
        return false;
    switch (words[0]) {
    case FlashCode("canc"):
        if (movie)
            movie->GotoLabel("close", "/keymap", true);
        // Edits go directly into the shared map, so cancelling has to copy the whole backup over
        // it.
        if (keyMap && backup)
            *keyMap = *backup;
        InputTemplates::SetChoices(templateSnapshot);
        flags &= uint8_t(~kOpen);
        return true;
    case FlashCode("vald"):
        if (movie)
            movie->GotoLabel("close", "/keymap", true);
        if (actionSet && keyMap)
            keyMap->ApplyToDevices(*actionSet);
        // The settings are saved only if the template choices differ from those at opening;
        // `saveSettings`, when set, replaces the global save.
        if (InputTemplates::CopyChoices() != templateSnapshot) {
            if (saveSettings)
                saveSettings();
            else
                SaveSettings();
        }
        flags &= uint8_t(~kOpen);
        return true;
    case FlashCode("supk"): {
        if (!keyMap)
            return true;
        SavedKeyBinding& binding = keyMap->Get(EntryOfLine(SelectedRow()));
        // Ten characters include the terminator of the nine-letter name, so only an exact match is
        // refused. This action cannot be left without a control.
        if (std::strncmp(binding.actionName, "MENU_QUIT", 10) == 0) {
            if (movie)
                movie->SetVariableInt("/:IsWrongSound", 1);
            return true;
        }
        if (movie)
            movie->SetVariableInt("/:IsWrongSound", 0);
        binding.Assign(nullptr, false, false);
        RefreshLines();
        return true;
    }
    case FlashCode("getk"): BeginCapture(); return true;
    case FlashCode("ongl"): {
        char sprite[64];
        std::snprintf(sprite, sizeof sprite, "%s/onglet%d", path.c_str(), tab + 1);
        if (movie)
            movie->GotoLabel("normal", sprite, false);
        // The movie counts tabs from 1. The old tab's sprite must be reset before this line,
        // because its path is built from `tab`; the clamp keeps the result within 0 to 5.
        tab = std::clamp((movie ? movie->GetVariableInt("/keymap/list:cur_onglet") : 1) - 1, 0, 5);
        std::snprintf(sprite, sizeof sprite, "%s/onglet%d", path.c_str(), tab + 1);
        if (movie)
            movie->GotoLabel("selected", sprite, false);
        RefreshLines();
        return true;
    }
    case FlashCode("dflt"):
        if (keyMap)
            keyMap->RebuildFromDevices();
        RefreshLines();
        InputTemplates::OfferFromOptions();
        return true;
    default: return FlashList::OnMessage(words, player);
    }
}

void FlashListKeymap::FillLine(int32_t row, int32_t line)
{
    // Lines past the end of the tab are drawn empty, which also keeps EntryOfLine from answering
    // with its fallback entry.
    if (!keyMap || row < 0 || row >= getListLength()) {
        SetLineState(kLineEmpty, line);
        return;
    }
    const SavedKeyBinding& binding = keyMap->Get(EntryOfLine(row));
    if (movie) {
        movie->SetVariableInt(LinePath(line, "/:IsValid").c_str(), 1);
        movie->GotoLabel("normal", LinePath(line, "").c_str(), false);
    }
    uint64_t deviceText = 0;
    switch (binding.deviceKind) {
    case kDeviceKeyboard: deviceText = 62256810; break;
    case kDeviceMouse: deviceText = 61256810; break;
    case kDeviceJoystick:
        deviceText = binding.deviceSubkind == 0 ? 53366810 : binding.deviceSubkind == 2 ? 54366810 : 63256810;
        break;
    default: break;
    }
    char device[64] = {};
    // At most 63 characters are copied into a zeroed buffer of 64, so the text is always
    // terminated.
    std::strncpy(device, KeymapMenusOrEmpty(deviceText), 63);
    // The first device of a kind gets no number; ordinal 1 is shown with " 2".
    if (binding.deviceOrdinal != 0) {
        const size_t used = std::strlen(device);
        std::snprintf(device + used, sizeof device - used, " %d", int(binding.deviceOrdinal) + 1);
    }
    SetLineText(line, "action", KeymapActionText(binding));
    if (binding.controlName[0] != '\0') {
        SetLineText(line, "key", binding.displayName[0] ? binding.displayName : binding.controlName);
        SetLineText(line, "device", device);
    } else {
        // An unbound action shows the same text in both columns, or nothing if the database has
        // none.
        const char* none = KeymapMenusOrEmpty(60256810);
        SetLineText(line, "key", none);
        SetLineText(line, "device", none);
    }
}
