/*
 * Turns an opened joystick into a flat array of named controls and refreshes their values through
 * the input backend. Open acquires the handles and calls BuildControls, which lays the array out
 * as digital, then analog, then output controls. Poll walks the first two groups by digitalCount
 * and analogCount, so those counts and the array order must agree. Each control keeps in source
 * and state what Poll needs to read it, and the gamepad handle decides whether source is a gamepad
 * number or a raw joystick index. Close releases the handles and also runs from the destructor.
 */
#include "input/devices/joystick.h"

#include "core/logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// One platform axis and the names of the controls made from its halves: a row with both names
// yields two controls, a row without a negative name yields one.
struct JoystickAxisEntry {
    int32_t axis;
    const char* negative; // null: the axis has no negative half
    const char* positive;
};

// The gamepad's buttons in control order: south, east, west, north, the shoulders, back,
// start and the two sticks (SDL3 gamepad numbers).
constexpr int32_t kJoystickGamepadButtons[10] = {0, 1, 2, 3, 9, 10, 4, 6, 7, 8};
constexpr int32_t kJoystickDpadUp = 11, kJoystickDpadDown = 12, kJoystickDpadLeft = 13, kJoystickDpadRight = 14;

// These rows make ten controls: two for each of the four stick axes and one for each trigger. The
// row order is the control order, so moving a row renumbers the controls after it.
constexpr JoystickAxisEntry kJoystickGamepadAxes[6] = {
    {0, "LEFT", "RIGHT"},
    {1, "UP", "DOWN"},
    {2, "STICK_1_LEFT", "STICK_1_RIGHT"},
    {3, "STICK_1_UP", "STICK_1_DOWN"},
    {5, nullptr, "WHEEL_DOWN"}, // right trigger
    {4, nullptr, "WHEEL_UP"},   // left trigger
};

// A plain joystick uses only as many leading rows as it has axes: three axes give the first three
// rows and six controls. Axes beyond the fifth get no control.
constexpr JoystickAxisEntry kJoystickPlainAxes[5] = {
    {0, "LEFT", "RIGHT"},
    {1, "UP", "DOWN"},
    {2, "WHEEL_DOWN", "WHEEL_UP"},
    {3, "STICK_1_LEFT", "STICK_1_RIGHT"},
    {4, "STICK_1_UP", "STICK_1_DOWN"},
};

constexpr const char* kJoystickHatDirections[4] = {"UP", "RIGHT", "DOWN", "LEFT"};
// Same order as kJoystickHatDirections, so one direction index selects both the name and the bit.
// Diagonals combine two bits: 3 is up and right.
constexpr uint8_t kJoystickHatBits[4] = {1, 2, 4, 8};

// 1/32767 as the nearest float: -32768 gives exactly 1 after the clamp.
constexpr float kJoystickAxisScale = 3.0518509e-05f;

// The SDL3 joystick types that decide the device's subtype.
constexpr uint32_t kJoystickTypeGamepad = 1;
constexpr uint32_t kJoystickTypeWheel = 2;

// Accepts the centre, the four directions and the four diagonals. A mask with opposite directions,
// such as 5 for up and down together, is rejected, and Poll then shows all four direction controls
// of that hat as released.
bool JoystickHatPositionKnown(uint8_t position)
{
    switch (position) {
    case 0: case 1: case 2: case 4: case 8: case 3: case 6: case 9: case 12:
        return true;
    default:
        return false;
    }
}

} // namespace

DeviceJoystick::DeviceJoystick()
{
    kind = kDeviceJoystick;
}

DeviceJoystick::~DeviceJoystick()
{
    Close();
}

// Returns false when the joystick cannot be opened or the controls cannot be allocated. In the
// second case the handles stay stored, and Close or the destructor releases them.
bool DeviceJoystick::Open(uint32_t id)
{
    InputBackend& backend = GetInputBackend();
    FreeControls();
    instanceId = id;
    joystick = backend.OpenJoystick(id);
    if (!joystick)
        return false;

    vendorId = backend.JoystickVendor(joystick);
    productId = backend.JoystickProduct(joystick);
    const std::string name = backend.JoystickName(joystick);
    // Longer names are cut to 63 bytes, and the text is terminated either way.
    std::snprintf(productName, sizeof productName, "%s", name.c_str());

    if (backend.IsGamepad(id))
        gamepad = backend.OpenGamepad(id);
    // A haptic device without constant force is closed again at once, so a non-null haptic means
    // constant force is available. BuildControls then falls back to the rumble outputs if the
    // joystick has them.
    if (backend.IsJoystickHaptic(joystick)) {
        haptic = backend.OpenHaptic(joystick);
        if (haptic && (backend.HapticFeatures(haptic) & kHapticConstant) == 0) {
            backend.CloseHaptic(haptic);
            haptic = nullptr;
        }
    }

    kind = kDeviceJoystick;
    const uint32_t type = backend.JoystickType(id);
    if (type == kJoystickTypeGamepad) {
        subtype = kJoystickPad;
        SetTypeName("Pad");
    } else if (type == kJoystickTypeWheel) {
        subtype = kJoystickWheel;
        SetTypeName("Wheel");
    } else {
        LOG_WARN("Unhandled joystick with type %u (assuming generic joystick)\n", type);
        subtype = kJoystickGeneric;
        SetTypeName("Joystick");
    }

    if (!BuildControls(backend.JoystickHasRumble(joystick)))
        return false;
    // Level 0 switches off the device's own centring force, which would otherwise add to the
    // effects played on it.
    if (outputCount > 0 && haptic && (backend.HapticFeatures(haptic) & kHapticAutocenter) != 0)
        backend.SetHapticAutocenter(haptic, 0);

    flags = kFlagOpened | kFlagDisabled;
    Enable();
    return true;
}

// Counts everything first because the array is allocated in one piece, then fills it with a single
// cursor. A gamepad with rumble and no haptic device gets 10 buttons, 4 hat directions, 10 half
// axes and 2 outputs, 26 controls in all.
bool DeviceJoystick::BuildControls(bool rumble)
{
    InputBackend& backend = GetInputBackend();
    // SDL reports a failed count as a negative number; raising it to 0 keeps the unsigned total
    // below from wrapping.
    const int32_t buttons = gamepad ? 10 : std::max(0, backend.JoystickButtonCount(joystick));
    const int32_t hats = gamepad ? 1 : std::max(0, backend.JoystickHatCount(joystick));
    const JoystickAxisEntry* axes = gamepad ? kJoystickGamepadAxes : kJoystickPlainAxes;
    const int32_t axisEntries = gamepad ? 6 : std::clamp(backend.JoystickAxisCount(joystick), 0, 5);
    int32_t outputs = 0;
    // Haptic outputs take precedence over rumble, and a haptic device gets at least one output
    // even if it reports no axes. Rumble gets two, matching the two strengths that RumbleJoystick
    // takes.
    if (haptic)
        outputs = std::max(1, backend.HapticAxisCount(haptic));
    else if (rumble)
        outputs = 2;

    int32_t halfAxes = 0;
    for (int32_t i = 0; i < axisEntries; ++i)
        halfAxes += axes[i].negative ? 2 : 1;

    const uint32_t channelCount = uint32_t(buttons + 4 * hats + halfAxes + outputs);
    if (!AllocateControls(channelCount))
        return false;
    digitalCount = uint32_t(buttons + 4 * hats);
    analogCount = uint32_t(halfAxes);
    outputCount = outputs;

    uint32_t cursor = 0;
    for (int32_t i = 0; i < buttons; ++i) {
        DeviceControl& c = controls[cursor++];
        c.kind = kControlDigital;
        c.state = DeviceControl::kClassButton;
        // The name follows the control order while source holds the platform's number: on a
        // gamepad, BUTTON_4 reads button 9.
        c.source = uint32_t(gamepad ? kJoystickGamepadButtons[i] : i);
        std::snprintf(c.name, sizeof c.name, "BUTTON_%d", int(i));
    }
    for (int32_t j = 0; j < hats; ++j) {
        for (uint8_t d = 0; d < 4; ++d) {
            DeviceControl& c = controls[cursor++];
            c.kind = kControlDigital;
            // The direction is packed above the two low class bits, so DOWN (d = 2) adds 8. Poll
            // gets it back through SubClass as the index into kJoystickHatBits.
            c.state = uint8_t(DeviceControl::kClassHat | (d << 2));
            c.source = uint32_t(j);
            std::snprintf(c.name, sizeof c.name, "POV_%d_%s", int(j), kJoystickHatDirections[d]);
        }
    }
    for (int32_t i = 0; i < axisEntries; ++i) {
        if (axes[i].negative) {
            DeviceControl& c = controls[cursor++];
            c.kind = kControlAnalog;
            c.state = DeviceControl::kClassHalfAxis;
            c.source = uint32_t(axes[i].axis);
            c.SetName(axes[i].negative);
        }
        DeviceControl& c = controls[cursor++];
        c.kind = kControlAnalog;
        c.state = DeviceControl::kClassHalfAxis | DeviceControl::kPositiveHalf;
        c.source = uint32_t(axes[i].axis);
        c.SetName(axes[i].positive);
    }
    for (int32_t i = 0; i < outputs; ++i) {
        DeviceControl& c = controls[cursor++];
        c.kind = kControlOutput;
        c.source = uint32_t(i);
        std::snprintf(c.name, sizeof c.name, "EFFECT_%d", int(i));
    }
    // The counting above and the filling loops must change together; a mismatch would leave
    // controls unset or write past the array.
    ASSERT(cursor == channelCount);
    for (uint32_t i = 0; i < controlCount; ++i) {
        const bool digital = controls[i].kind == kControlDigital;
        controls[i].a = digital ? 10.0f : 0.5f;
        controls[i].b = digital ? 10.0f : 0.5f;
    }
    return true;
}

// The haptic device was opened from the joystick handle, so it is closed before the joystick. Null
// handles are skipped and all are cleared afterwards, so a second call closes nothing twice.
void DeviceJoystick::Close()
{
    InputBackend& backend = GetInputBackend();
    FreeControls();
    if (haptic)
        backend.CloseHaptic(haptic);
    if (gamepad)
        backend.CloseGamepad(gamepad);
    if (joystick)
        backend.CloseJoystick(joystick);
    haptic = nullptr;
    gamepad = nullptr;
    joystick = nullptr;
    instanceId = 0;
    vendorId = 0;
    productId = 0;
    productName[0] = '\0';
    flags = kFlagDisabled;
}

// For a gamepad the hat index is ignored and the four d-pad buttons are combined into the mask a
// joystick hat would report, so Poll treats both alike.
uint8_t DeviceJoystick::HatPosition(uint32_t hat) const
{
    InputBackend& backend = GetInputBackend();
    if (!gamepad)
        return backend.JoystickHat(joystick, int32_t(hat));
    uint8_t position = 0;
    if (backend.GamepadButton(gamepad, kJoystickDpadUp))
        position |= 1;
    if (backend.GamepadButton(gamepad, kJoystickDpadRight))
        position |= 2;
    if (backend.GamepadButton(gamepad, kJoystickDpadDown))
        position |= 4;
    if (backend.GamepadButton(gamepad, kJoystickDpadLeft))
        position |= 8;
    return position;
}

// A disabled device counts as a successful poll and its controls are left untouched; false means
// that there is no open joystick to read.
bool DeviceJoystick::Poll()
{
    if (IsDisabled())
        return true;
    if (!IsOpened() || !joystick)
        return false;
    InputBackend& backend = GetInputBackend();
    for (uint32_t i = 0; i < digitalCount; ++i) {
        DeviceControl& c = controls[i];
        bool down = false;
        if (c.Class() == DeviceControl::kClassHat) {
            const uint8_t position = HatPosition(c.source);
            down = JoystickHatPositionKnown(position) && (position & kJoystickHatBits[c.SubClass()]) != 0;
        } else {
            down = gamepad ? backend.GamepadButton(gamepad, int32_t(c.source))
                           : backend.JoystickButton(joystick, int32_t(c.source));
        }
        c.SetDown(down);
    }
    for (uint32_t i = digitalCount; i < digitalCount + analogCount; ++i) {
        DeviceControl& c = controls[i];
        // Held in 32 bits so that negating -32768 gives 32768, which a 16-bit value cannot hold.
        const int32_t raw = gamepad ? backend.GamepadAxis(gamepad, int32_t(c.source))
                                    : backend.JoystickAxis(joystick, int32_t(c.source));
        int32_t half = 0;
        if (c.state & DeviceControl::kPositiveHalf)
            half = raw >= 1 ? raw : 0;
        else
            half = raw < 0 ? -raw : 0;
        // Both halves read the same axis and at most one is nonzero: a raw value of -16384 gives
        // about 0.5 on the negative half and 0 on the positive one.
        c.value = std::min(1.0f, float(half) * kJoystickAxisScale);
    }
    return true;
}

// Devices without a GUID share the generic one here, whereas GuidText writes out the platform's
// bytes unchanged.
DeviceGuid DeviceJoystick::GetGuid() const
{
    const DeviceGuid guid = GetInputBackend().JoystickGuid(instanceId);
    const bool empty = std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; });
    return empty ? kGenericJoystickGuid : guid;
}

// Buttons come first in the array, so a button's index is also its number. Owns is checked before
// the pointer subtraction, which is only defined inside the controls array.
void DeviceJoystick::GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const
{
    if (size == 0)
        return;
    if (control.kind == kControlDigital && control.Class() == DeviceControl::kClassButton && Owns(&control)) {
        std::snprintf(buffer, size, "Button %d", int(&control - controls));
        return;
    }
    Device::GetControlDisplayName(control, buffer, size);
}

std::string DeviceJoystick::VidPidText() const
{
    if (vendorId == 0 && productId == 0)
        return {};
    // Two groups of four digits, the colon and the terminator need 10 bytes. Ids 0x12 and 0xab
    // give "0012:00ab".
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned(vendorId), unsigned(productId));
    return text;
}

std::string DeviceJoystick::GuidText() const
{
    const DeviceGuid guid = GetInputBackend().JoystickGuid(instanceId);
    std::string text;
    char digits[3];
    // Two digits for each byte keep leading zeros, so 5 becomes "05" and the text length does not
    // depend on the values.
    for (uint8_t b : guid) {
        std::snprintf(digits, sizeof digits, "%02x", unsigned(b));
        text += digits;
    }
    return text;
}

// Two units with the same vendor and product ids get the same key, so it tells models apart rather
// than individual devices.
std::string DeviceJoystick::DeviceKey() const
{
    const std::string vidPid = VidPidText();
    return vidPid.empty() ? GuidText() : vidPid;
}
