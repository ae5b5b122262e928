/*
 * Exposes the mouse as seven controls in a fixed order: buttons, wheel directions, then motion.
 * Poll reads buttons and motion from the backend, while wheel turns come in through AddWheel and
 * wait in a running sum until Poll takes them. The index enum, both name tables and the counts set
 * in Open all rely on this order and must change together.
 */
#include "input/devices/mouse.h"

#include "input/devices/input_backend.h"

#include <algorithm>
#include <cstdio>

namespace {

enum MouseControlIndex { kMouseButton0, kMouseButton1, kMouseButton2, kMouseWheelUp, kMouseWheelDown, kMouseLeft, kMouseUp };

constexpr const char* kMouseControlNames[7] = {"BUTTON_0", "BUTTON_1", "BUTTON_2", "WHEEL_UP", "WHEEL_DOWN", "LEFT", "UP"};
constexpr const char* kMouseDisplayNames[7] = {"Button 0", "Button 1", "Button 2", "Wheel", "Wheel", "X Axis", "Y Axis"};
// BUTTON_0 is the left button (1), BUTTON_1 the right (3), BUTTON_2 the middle (2).
constexpr uint32_t kMouseButtonNumbers[3] = {1, 3, 2};
constexpr float kMouseMotionScale = 0.008333334f; // 1/120

constexpr DeviceGuid kMouseGuid = {0x60, 0x2B, 0x1D, 0x6F, 0xA0, 0xD5, 0xCF, 0x11,
                                   0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

} // namespace

DeviceMouse::~DeviceMouse()
{
    FreeControls();
}

bool DeviceMouse::Open()
{
    if (!GetInputBackend().HasMouse())
        return false;
    FreeControls();
    if (!AllocateControls(7))
        return false;
    digitalCount = 5;
    analogCount = 2;
    outputCount = 0;
    kind = kDeviceMouse;
    subtype = 0;
    SetTypeName("Mouse");
    flags = kFlagOpened;
    for (uint32_t i = 0; i < 7; ++i) {
        DeviceControl& c = controls[i];
        // With digitalCount at 5, indices 0 to 4 become digital and LEFT and UP analog.
        const bool digital = i < digitalCount;
        c.kind = digital ? kControlDigital : kControlAnalog;
        c.state = digital ? DeviceControl::kClassButton : DeviceControl::kClassHalfAxis;
        c.source = i;
        c.SetName(kMouseControlNames[i]);
        c.a = digital ? 10.0f : 0.5f;
        c.b = digital ? 10.0f : 0.5f;
    }
    flags |= kFlagDisabled;
    Enable();
    return true;
}

// Turns between two polls add up: +1 and -1 cancel out and show no press, while three turns of +1
// show as a single press.
float DeviceMouse::AddWheel(float delta)
{
    wheel += delta;
    return wheel;
}

bool DeviceMouse::Poll()
{
    if (IsDisabled())
        return true;
    if (!IsOpened() || !controls)
        return false;
    InputBackend& backend = GetInputBackend();
    const uint32_t buttons = backend.MouseButtons();
    // Button n is bit n - 1 of the mask, so BUTTON_1, the right button with number 3, tests the
    // value 4.
    for (uint32_t i = 0; i < 3; ++i)
        controls[i].SetDown((buttons & (1u << (kMouseButtonNumbers[i] - 1))) != 0);

    // A wheel turn shows as a press that lasts one update.
    const float turned = wheel;
    // Cleared once copied, so the next poll without a new turn releases the wheel control.
    wheel = 0.0f;
    controls[kMouseWheelUp].SetDown(turned > 0.0f);
    controls[kMouseWheelDown].SetDown(turned < 0.0f);

    int32_t dx = 0, dy = 0;
    backend.RelativeMouseMotion(dx, dy);
    controls[kMouseLeft].value = std::min(1.0f, float(dx) * kMouseMotionScale);
    // SDL's y grows downwards, so dy is negated to make upward motion positive: a dy of -60 gives
    // 0.5.
    controls[kMouseUp].value = std::min(1.0f, float(-dy) * kMouseMotionScale);
    return true;
}

DeviceGuid DeviceMouse::GetGuid() const
{
    return kMouseGuid;
}

void DeviceMouse::GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const
{
    if (size == 0)
        return;
    if (Owns(&control) && &control - controls < 7) {
        std::snprintf(buffer, size, "%s", kMouseDisplayNames[&control - controls]);
        return;
    }
    Device::GetControlDisplayName(control, buffer, size);
}
