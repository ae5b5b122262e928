#pragma once
// The keyboard: 512 controls, one per scancode, named after the key positions of a French
// keyboard; control 510 is special and follows its state at once.

#include "input/ka_dev.h"

class DeviceKeyboard : public Device {
public:
    static constexpr uint32_t kKeyCount = 512;
    static constexpr uint32_t kSpecialControl = 510;

    DeviceKeyboard() = default;
    ~DeviceKeyboard() override;

    bool Open();

    int32_t FindScancodeForChar(int32_t character) const override;
    bool Acquire() override { return true; }
    bool Poll() override;
    DeviceGuid GetGuid() const override;
    void GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const override;

    // The key of each scancode below 256 without modifier, with Shift and with Alt (0 when
    // the key code is 256 or more). SDL2 maps scancodes without modifiers only, so the
    // Shift and Alt tables stay empty.
    static uint8_t plainKeys[256];
    static uint8_t shiftKeys[256];
    static uint8_t altKeys[256];
};

// The name of a scancode's key ("unamed" when the table has none).
const char* KeyboardScancodeName(uint32_t scancode);
