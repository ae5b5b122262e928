#pragma once
// The steady-cam ("STEADYCAM"): a free camera that flies over the island or walks on it as
// a physics character, steered by number pad and mouse, a game pad or the player's bound
// actions. It can follow any car state, carry the player's car along, bank into turns, and
// the world streams around it. The boat tour drives it from outside.

#include "render/camera/camera.h"

#include <cstdint>

class CameraSteadyCam : public CameraGame {
public:
    static constexpr float kWalkPitchLimit = 1.2217305f; // 70 degrees
    static constexpr int32_t kCarStates = 32;

    // One step's controls: axes forward, pitch, yaw, roll, strafe, vertical speed, speed
    // change, zoom; presses jump, crouch, run.
    struct Controls {
        float axis[8] = {};
        bool press[3] = {};
    };

    CameraSteadyCam();
    ~CameraSteadyCam() override;
    CameraSteadyCam(const CameraSteadyCam&) = delete;
    CameraSteadyCam& operator=(const CameraSteadyCam&) = delete;

    void Activate() override;
    void Deactivate() override;
    bool Update(float dt, bool selected, bool reset) override;

    // value + (target - value)(1 - k) x 1.1111112: one step, whatever its length.
    static float Approach(float value, float target, float k);
    Controls ReadControls();

    void* character = nullptr;
    Vec4 eye{0, 0, 0, 1};
    Vec4 lookPoint{0, 0, 0, 1};
    float pitch = 0.0f;
    float yaw = 0.0f;
    float pitchOffset = 0.0f, yawOffset = 0.0f;
    float speed = 0.1f;
    float fovDegrees = 60.0f;
    bool bankTurns = false;
    float bankScale = 90.0f;
    bool freezeCar = false;
    bool walkMode = false;
    bool levelMode = false;
    bool followCars = false;
    int32_t carIndex = 0;
    bool padInput = false;
    bool crouch = false;
    bool run = false;
    bool invertY = false;
    bool externallyDriven = false;
    // Deactivation undoes an activation only.
    bool activated = false;

    // Shared by every steady-cam.
    struct Shared {
        float cooldown = -1.0f;
        float speedMultiplier = 1.0f;
        float zoomFactor = 1.0f;
        float followZoom = 75.0f;
        float verticalSpeed = 0.0f;
        float footstepPhase = 0.0f;
        float roll = 0.0f;
        float rollInput = 0.0f;
        float forward = 0.0f, strafe = 0.0f, pitchInput = 0.0f, yawInput = 0.0f;
    };
    static Shared shared;

private:
    void AnglesFromView();
    bool Toggle(bool pressed);
    void ApplyToggles(const Controls& controls);
};
