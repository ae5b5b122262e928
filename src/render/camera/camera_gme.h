#pragma once
// The game-mode editor's camera ("GME"): a target point on the ground seen from above,
// which scrolls, turns, tilts and zooms under the editor's inputs and stays within reach of
// the editor's selected item.

#include "render/camera/camera.h"

#include <cstdint>

// The editor's inputs and settings as the camera reads them, and what it hands back; the
// editor sets them each frame (null editor: the camera only holds its pose).
struct GmeEditorInput {
    bool scroll[4] = {};          // cursor manager's requests: +x, -x, +z, -z
    float scrollSpeed[4] = {1, 1, 1, 1};
    bool alternateInput = false;  // the speed factors count as 1
    float tiltUp = 0.0f, tiltDown = 0.0f;
    bool turnLeft = false, turnRight = false;
    float closer = 0.0f, farther = 0.0f;
    bool hasSelection = false;
    Vec4 selection;               // the selected item's world point
    bool configurationLoaded = true;
    float detailLevel = 0.0f;     // handed to the editor in mode 2
    // Cursor reprojection: the cursor's world point, its screen place (0..1) and toggle.
    bool cursorRequest = false;
    Vec4 cursorWorld;
    float cursorScreen[2] = {};
    bool cursorToggle = false;
};

class CameraGME : public CameraGame {
public:
    static constexpr float kMinDistance = 50.0f;
    static constexpr float kMaxDistance = 50.0f;
    static constexpr float kMinTilt = 3.14159265358979f / 32.0f;
    static constexpr float kMaxTilt = 3.14159265358979f / 3.0f;
    // How far the target may go from the selected item (squared horizontal distance).
    static constexpr float kLeashSquared = 28590408.0f;

    void Activate() override;
    void Deactivate() override;
    bool Update(float dt, bool selected, bool reset) override;

    // value toward the pushes with acceleration a and braking b, within -m..m.
    static float Approach(float value, float pushDown, float pushUp, float a, float b, float m);
    void ScrollAndTurn(float dt);
    void Zoom(float dt);

    Vec4 viewDirection{0, -1, 0, 0};
    float zoomSpeed = 0.0f;
    float distance = kMinDistance;
    float tilt = kMinTilt;
    float yaw = 0.0f;
    float panSpeedX = 0.0f, panSpeedZ = 0.0f;
    bool autoZoom = false;
    float autoZoomDelay = 0.0f;
    int32_t mode = 0;
    GmeEditorInput* editor = nullptr;
    // Deactivation undoes an activation only.
    bool activated = false;

    // The editor camera's near plane, one for the program.
    static float editorNear;
};
