#pragma once
// The mouse: three buttons, the wheel as two one-update buttons and the motion as two
// signed analog controls.

#include "input/ka_dev.h"

class DeviceMouse : public Device {
public:
    DeviceMouse() = default;
    ~DeviceMouse() override;

    bool Open();
    // Adds the vertical delta of a wheel event; returns the accumulated amount.
    float AddWheel(float delta);

    bool Acquire() override { return true; }
    bool Poll() override;
    DeviceGuid GetGuid() const override;
    void GetControlDisplayName(const DeviceControl& control, char* buffer, size_t size) const override;

    float wheel = 0.0f;
};
