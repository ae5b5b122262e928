#pragma once
// The focus-object camera ("FOCUS_OBJECT"): orbits the followed vehicle under the mouse, for
// inspection: orbit, roll, zoom, lens and pan by button combination.

#include "render/camera/camera.h"

class CameraFocusObject : public CameraGame {
public:
    static constexpr float kMinDistance = 0.1f;

    void Activate() override;
    bool Update(float dt, bool selected, bool reset) override;

    Vec4 targetOffset;
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;
    float distance = 10.0f;
    const Vec4* focus = nullptr; // relative to the floating origin

private:
    void FindFocus();
};
