#pragma once
// The cameras that the player's devices move directly: the free-fly camera of the debug
// tools ("MOUSE"), flown by mouse and keyboard, and the eye of the player walking on foot,
// which moves a physics character with the movement keys.

#include "render/camera/camera.h"

#include <cstdint>

// a wrapped into -pi..pi.
float WrapAngle(float a);

class CameraMouse : public CameraGame {
public:
    CameraMouse();

    void Activate() override;
    bool Update(float dt, bool selected, bool reset) override;
    // Level angles, as the debug tools set them before handing over the view.
    void ResetMotion() { pitch = yaw = 0.0f; }

    float pitch = 0.0f; // the target lies pitch units below the eye at 0.5 units ahead
    float yaw = 0.0f;   // 0 looks along -z
    float speed = 0.5f;
    int8_t invert = -1;
    float fovDegrees = 60.0f;
    bool followPlayer = true;
};

class CameraFirstPerson : public CameraGame {
public:
    static constexpr float kMaxPitch = 1.553343f; // 89 degrees

    CameraFirstPerson();

    void Activate() override;
    bool Update(float dt, bool selected, bool reset) override;
    void SetLookDirection(const Vec4& direction);
    // The mouse's turn of the view, once a frame.
    void MouseLook();
    static bool IsInputBlocked();

    void* character = nullptr; // the physics character, not owned
    float yaw = 0.0f;
    float pitch = 0.0f;
    float eyeHeight = 1.65f;
    float walkSpeed = 2.4f;
    float runSpeed = 5.2f;
    float lookSensitivity = 2.2f;
    Vec4 safePosition{0, 0, 0, 1};
    bool fly = false;
};
