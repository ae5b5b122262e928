#pragma once
// A joystick over the platform: opened as a gamepad when the platform recognises one, with
// a haptic device when it has constant force. Its controls are buttons, hat directions,
// half axes and force-feedback outputs, in that order, with fixed names.

#include "input/devices/input_backend.h"
#include "input/ka_dev.h"

class DeviceJoystick : public Device {
public:
    DeviceJoystick();
    ~DeviceJoystick() override;

    bool Open(uint32_t instanceId);
    void Close();

    bool Acquire() override { return true; }
    bool Poll() override;
    DeviceGuid GetGuid() const override;
    void GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const override;

    bool IsGamepad() const { return gamepad != nullptr; }
    // "%04x:%04x" of the vendor and product ids, or the GUID as lower-case hexadecimal
    // text when both ids are 0.
    std::string DeviceKey() const;
    // The "%04x:%04x" text; empty when both ids are 0.
    std::string VidPidText() const;
    std::string GuidText() const;

    uint32_t instanceId = 0;
    JoystickHandle joystick = nullptr;
    GamepadHandle gamepad = nullptr;
    HapticHandle haptic = nullptr;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    char productName[64] = "";

private:
    bool BuildControls(bool rumble);
    uint8_t HatPosition(uint32_t hat) const;
};
