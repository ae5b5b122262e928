#pragma once
// The camera base and the game camera. A camera holds its lens (vertical field of view,
// aspect, clip distances) and two matrices: world-to-camera (`view`) and camera-to-world
// (`world`), whose rows are the right, up and back axes and the position; the camera looks
// along the negative back axis. World space has Y up; matrices are used with row vectors.
//
// `CameraGame` is the base of every camera the camera service owns or selects: it adds a
// name, a record version, a view number, show flags, its own outdoor and indoor planes, and
// a look-at description kept both in world coordinates and relative to the floating origin.

#include "core/matrix44.h"

#include <cstdint>
#include <string>

class Camera {
public:
    Camera();
    Camera(const Camera& other);
    Camera& operator=(const Camera& other);
    virtual ~Camera() = default;

    // Called when the camera becomes the active one; the base does nothing.
    virtual void Activate() {}
    // Advances the camera by dt seconds. Both flags are true on the first update after a
    // selection. A true result tells the camera service to derive no velocity from this step.
    virtual bool Update(float dt, bool selected, bool reset);
    virtual void Deactivate() {}
    // A tuning hook fed with a game-pad state record; the base does nothing.
    virtual void DebugAdjust(const void* /*padState*/) {}

    // Stores the aspect and its inverse; returns the inverse.
    float SetAspectRatio(float aspect);
    void SetAspectFromSize(float width, float height);
    // Stores the field of view and the cosine, sine and tangent of its half; returns the tangent.
    float SetFieldOfView(float radians);
    // Widens the field of view so that the horizontal extent of wantedAspect stays visible
    // on a narrower screen, and takes the screen's aspect; returns the tangent.
    float FitFieldOfView(float wantedAspect, float radians);
    // Copies the camera-to-world matrix; the view is not touched.
    void SetTransform(const Matrix44& matrix) { world = matrix; }
    // Builds `world` from eye, up and the direction target - eye, and `view` as its inverse.
    void LookAt(const Vec4& eye, const Vec4& up, const Vec4& target);
    // The same look matrix written into any matrix, without an inverse.
    static void BuildLookMatrix(Matrix44* matrix, const Vec4& eye, const Vec4& up, const Vec4& target);
    // The camera of a screen-space scene: looks along +Z at the unit square, Y growing down.
    void SetScreenView();
    // 0 outside, 1 inside, 2 intersecting. The centre's w takes part in the transform; there
    // is no far-plane test.
    int ClassifySphere(const Vec4& centre, float radius) const;

    float fov = 0.0f;
    float invAspect = 0.0f;
    float aspect = 0.0f;
    float cosHalfFov = 0.0f;
    float sinHalfFov = 0.0f;
    float tanHalfFov = 0.0f;
    float nearPlane = 0.0f;
    float midPlane = 0.0f; // loaded from camera records and copied with the camera
    float farPlane = 1000.0f;
    Matrix44 view;
    Matrix44 world;
    Vec4 spare; // loaded from camera records and copied with the camera
    bool marked = false; // raised by other subsystems on the showcase camera; not copied here
};

class CameraGame : public Camera {
public:
    // Show flags.
    static constexpr uint32_t kShowExteriorScene = 1u << 0;
    static constexpr uint32_t kShowYawRateLook = 1u << 5;
    static constexpr uint32_t kShowDetached = 1u << 17;
    static constexpr uint32_t kShowCockpit = 1u << 18;
    static constexpr uint32_t kShowHood = 1u << 19;
    static constexpr uint32_t kShowNotExterior = 0xD0000;
    static constexpr uint32_t kDefaultShowFlags = 0x2001D;
    static constexpr int32_t kRecordVersion = 100013;

    CameraGame() = default;
    CameraGame(const CameraGame& other) = default;
    CameraGame& operator=(const CameraGame& other);

    void Activate() override;
    bool Update(float dt, bool selected, bool reset) override;

    // Absolute and origin-relative forms are kept together, both with w = 1.
    void SetPosition(const Vec4& point);
    void SetRelativePosition(const Vec4& point);
    void SetTarget(const Vec4& point);
    void SetRelativeTarget(const Vec4& point);
    // Target at distance along the frame's forward row; up from its second row.
    void SetTargetFromDirection(const Matrix44& frame, float distance);
    // Places the camera from a position and a rotation quaternion (x, y, z, w); turnAxes
    // adds a quarter turn about X. The camera looks along -row 2.
    void SetFromPositionRotation(const Vec4& position, const Vec4& quaternion, bool turnAxes, float distance);
    // Recomputes the relative forms after the origin moved.
    void RebaseToOrigin();

    std::string name;
    int32_t version = kRecordVersion;
    int32_t groupTag = 9997;
    int32_t type = -1;
    uint32_t showFlags = kDefaultShowFlags;
    float near = 0.8f;
    float far = 10.0f;
    float indoorNear = 1.0f;
    float indoorFar = 10.0f;
    Vec4 position{0, 0, 0, 1};
    Vec4 up{0, 1, 0, 0};
    Vec4 velocity{0, 0, 0, 1};
    Vec4 target{0, 0, 0, 1};
    Vec4 relPosition{0, 0, 0, 1};
    Vec4 relTarget{0, 0, 0, 1};
    bool justActivated = false;
    // The depth-of-field parameters a cinematic sets on the camera of view 0.
    float depthOfField[3] = {};
};

// What a game camera's update hands the camera service: its four planes. The camera
// service installs the receiver; without one the planes stay with the camera.
using CameraPlaneReceiver = void (*)(float near, float far, float indoorNear, float indoorFar);
void SetCameraPlaneReceiver(CameraPlaneReceiver receiver);
// Hands the four planes to the receiver, when there is one.
void ReportCameraPlanes(float near, float far, float indoorNear, float indoorFar);
