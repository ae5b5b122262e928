/*
 * Presents the keyboard as a fixed array of controls whose index is the scancode, so polling and
 * naming need no mapping. Open fills the character tables and sets up the controls, then Poll
 * copies the platform's key state into them. The tables are static: all keyboard objects share
 * them, and an Open that finds a keyboard rewrites them for everyone. FindScancodeForChar reads
 * only these tables, so it finds nothing before the first such Open.
 */
#include "input/devices/keyboard.h"

#include "input/devices/input_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

uint8_t DeviceKeyboard::plainKeys[256];
uint8_t DeviceKeyboard::shiftKeys[256];
uint8_t DeviceKeyboard::altKeys[256];

namespace {

struct KeyboardNameRow {
    uint16_t scancode;
    const char* name;
};

// Named after the physical key positions of a French keyboard (scancode 20, right of Tab,
// is "A"); searched in order, the first row of a scancode wins.
constexpr KeyboardNameRow kKeyboardNames[] = {
    {41, "ESC"}, {30, "1"}, {31, "2"}, {32, "3"}, {33, "4"}, {34, "5"}, {35, "6"}, {36, "7"}, {37, "8"}, {38, "9"},
    {39, "0"}, {45, "CLOSE_BRACKET"}, {46, "EQUAL"}, {42, "BACKSPACE"}, {43, "TAB"}, {20, "A"}, {26, "Z"}, {8, "E"},
    {21, "R"}, {23, "T"}, {28, "Y"}, {24, "U"}, {12, "I"}, {18, "O"}, {19, "P"}, {47, "TREMA"}, {48, "DOLLAR"},
    {40, "ENTER"}, {224, "LCTRL"}, {4, "Q"}, {22, "S"}, {7, "D"}, {9, "F"}, {10, "G"}, {11, "H"}, {13, "J"},
    {14, "K"}, {15, "L"}, {51, "M"}, {52, "PERCENT"}, {53, "SQUARE"}, {225, "LSHIFT"}, {49, "STAR"}, {29, "W"},
    {27, "X"}, {6, "C"}, {25, "V"}, {5, "B"}, {17, "N"}, {16, "COMMA"}, {54, "SEMI_COLON"}, {55, "COLON"},
    {56, "EXCLAMATION"}, {229, "RSHIFT"}, {85, "PAD_MUL"}, {226, "LALT"}, {44, "SPACE"}, {57, "CAPS_LOCK"},
    {58, "F1"}, {59, "F2"}, {60, "F3"}, {61, "F4"}, {62, "F5"}, {63, "F6"}, {64, "F7"}, {65, "F8"}, {66, "F9"},
    {67, "F10"}, {83, "LOCK_NUM"}, {71, "SCROLL_LOCK"}, {95, "PAD_7"}, {96, "PAD_8"}, {97, "PAD_9"},
    {86, "PAD_MINUS"}, {92, "PAD_4"}, {93, "PAD_5"}, {94, "PAD_6"}, {87, "PAD_PLUS"}, {89, "PAD_1"}, {90, "PAD_2"},
    {91, "PAD_3"}, {98, "PAD_0"}, {99, "PAD_DOT"}, {100, "LOWER"}, {68, "F11"}, {69, "F12"}, {268, "PREV_TRACK"},
    {267, "NEXT_TRACK"}, {88, "PAD_ENTER"}, {228, "RCTRL"}, {127, "MUTE"}, {271, "PLAY_PAUSE"}, {269, "MEDIA_STOP"},
    {129, "VOL_MINUS"}, {128, "VOL_PLUS"}, {281, "WEB_HOME"}, {84, "PAD_DIV"}, {70, "PRINT_SCRN"}, {230, "RALT"},
    {72, "PAUSE"}, {74, "HOME"}, {82, "UP"}, {75, "PAGE_UP"}, {80, "LEFT"}, {79, "RIGHT"}, {77, "END"}, {81, "DOWN"},
    {78, "PAGE_DOWN"}, {73, "INS"}, {76, "SUP"}, {227, "ROS"}, {231, "ROS"}, {101, "APPLICATION"}, {102, "POWER"},
    {258, "SLEEP"}, {280, "SEARCH"}, {286, "FAVORITES"}, {285, "REFRESH"}, {284, "WEB_STOP"}, {283, "FORWARD"},
    {282, "BACK"}, {272, "MEDIA"},
};

constexpr DeviceGuid kKeyboardGuid = {0x61, 0x2B, 0x1D, 0x6F, 0xA0, 0xD5, 0xCF, 0x11,
                                      0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

} // namespace

// Names are not unique: scancodes 227 and 231 both give "ROS", and all scancodes without a row
// share the fallback. A name alone therefore does not identify a control.
const char* KeyboardScancodeName(uint32_t scancode)
{
    for (const KeyboardNameRow& row : kKeyboardNames)
        if (row.scancode == scancode)
            return row.name;
    return "unamed";
}

DeviceKeyboard::~DeviceKeyboard()
{
    FreeControls();
}

// Returns false without a keyboard, leaving the tables and any existing controls as they were, or
// when the controls cannot be allocated.
bool DeviceKeyboard::Open()
{
    InputBackend& backend = GetInputBackend();
    if (!backend.HasKeyboard())
        return false;
    for (int32_t sc = 0; sc < 256; ++sc) {
        const int32_t key = backend.KeyFromScancode(sc);
        // SDL gives keys without a character, such as the arrows, codes far above 255. Storing 0
        // for them avoids a truncated code that would match some unrelated character.
        plainKeys[sc] = key >= 0 && key < 256 ? uint8_t(key) : 0;
        shiftKeys[sc] = 0;
        altKeys[sc] = 0;
    }
    FreeControls();
    if (!AllocateControls(kKeyCount))
        return false;
    digitalCount = kKeyCount;
    analogCount = 0;
    outputCount = 0;
    kind = kDeviceKeyboard;
    subtype = 0;
    SetTypeName("Keyboard");
    flags = kFlagOpened;
    // Points into the controls array, so it has to be set again after each allocation.
    special = &controls[kSpecialControl];
    for (uint32_t i = 0; i < kKeyCount; ++i) {
        DeviceControl& c = controls[i];
        c.kind = kControlDigital;
        c.source = i;
        c.SetName(KeyboardScancodeName(i));
        c.a = 10.0f;
        c.b = 10.0f;
    }
    // Must follow the loop, which gives control 510 the same digital setup as the others and would
    // overwrite these values.
    special->kind = kControlSpecial;
    special->user = 3;
    special->a = 100000000.0f;
    special->b = 1000000000.0f;
    flags |= kFlagDisabled;
    Enable();
    return true;
}

// Missing key state is not an error: the controls keep their last state and the poll still
// succeeds.
bool DeviceKeyboard::Poll()
{
    if (IsDisabled())
        return true;
    int32_t keyCount = 0;
    const uint8_t* keys = GetInputBackend().KeyboardState(keyCount);
    if (!keys || !controls)
        return true;
    // The platform may report more keys than the device has controls.
    const uint32_t n = std::min(uint32_t(std::max(keyCount, 0)), std::min(controlCount, kKeyCount));
    // Controls at n and above are not touched when the platform reports fewer keys than there are
    // controls.
    for (uint32_t i = 0; i < n; ++i)
        controls[i].SetDown(keys[i] != 0);
    return true;
}

// Looks through the plain table first, then Shift, then Alt, and the lowest scancode wins within a
// table. If scancode 20 yields 'a' in the current layout, 97 returns 20. An entry of 0 means no
// usable key, so character 0 never matches and gives -1.
int32_t DeviceKeyboard::FindScancodeForChar(int32_t character) const
{
    for (const uint8_t* table : {plainKeys, shiftKeys, altKeys})
        for (int32_t sc = 0; sc < 256; ++sc)
            if (table[sc] != 0 && table[sc] == character)
                return sc;
    return -1;
}

DeviceGuid DeviceKeyboard::GetGuid() const
{
    return kKeyboardGuid;
}

// Shows the key as the current layout labels it, unlike the control's fixed name: scancode 20 is
// named "A" but displays as "Q" on a US layout. When the platform has no name for the key, the
// base class supplies the text.
void DeviceKeyboard::GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const
{
    if (size == 0)
        return;
    if (Owns(&control)) {
        InputBackend& backend = GetInputBackend();
        // The control's offset in the array is its scancode, which holds only for a control of
        // this device, hence the Owns test above.
        const std::string name = backend.KeyName(backend.KeyFromScancode(int32_t(&control - controls)));
        if (!name.empty()) {
            std::snprintf(buffer, size, "%s", name.c_str());
            return;
        }
    }
    Device::GetControlDisplayName(control, buffer, size);
}
