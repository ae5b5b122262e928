/*
 * Turns mouse movement and button combinations into angles, a distance, a lens and a pan offset,
 * then rebuilds the whole pose from them. The focus is a pointer to the vehicle's live translation
 * row, so the view follows without copying positions. Activation clears the angles and the offset
 * but keeps the distance.
 */
#include "render/camera/camera_focus_object.h"

#include "input/ka_dev.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows of a rotation about Z, then X, then Y (row vectors).
Matrix44 FocusRotation(float roll, float pitch, float yaw)
{
    Matrix44 m;
    auto apply = [&m](float c, float s, int axis) {
        for (Vec4& r : m.row) {
            const Vec4 v = r;
            if (axis == 2)
                r = {v.x * c - v.y * s, v.x * s + v.y * c, v.z, v.w};
            else if (axis == 0)
                r = {v.x, v.y * c + v.z * s, -v.y * s + v.z * c, v.w};
            else
                r = {v.x * c + v.z * s, v.y, -v.x * s + v.z * c, v.w};
        }
    };
    // Each call turns the rows left by the one before, so the order cannot be changed freely.
    apply(std::cos(roll), std::sin(roll), 2);
    apply(std::cos(pitch), std::sin(pitch), 0);
    apply(std::cos(yaw), std::sin(yaw), 1);
    return m;
}

} // namespace

void CameraFocusObject::FindFocus()
{
    const PhysicsVehicle* vehicle = gpCamera ? gpCamera->followedVehicle : nullptr;
    focus = vehicle ? &vehicle->transform.row[3] : nullptr;
}

void CameraFocusObject::Activate()
{
    targetOffset = {};
    pitch = yaw = roll = 0.0f;
    FindFocus();
}

bool CameraFocusObject::Update(float dt, bool, bool)
{
    if (!focus)
        FindFocus();
    if (!focus)
        return false;
    // A zero or tiny step becomes 0.02, so zoom and pan still respond when no time passes.
    if (dt < 0.00001f)
        dt = 0.02f;
    bool b[3] = {};
    float h = 0.0f, v = 0.0f;
    if (const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0)) {
        for (int i = 0; i < 3; ++i) {
            const int32_t at = mouse->FindControlOfKind(kControlDigital, i);
            b[i] = at >= 0 && mouse->Control(uint32_t(at)).IsDown();
        }
        h = -mouse->GetControlValue("LEFT");
        v = -mouse->GetControlValue("UP");
        if (std::fabs(h) < 0.01f)
            h = 0.0f;
        if (std::fabs(v) < 0.01f)
            v = 0.0f;
    }
    const Matrix44 before = FocusRotation(roll, pitch, yaw);
    // Test order decides overlaps: three buttons come before two, and the first button wins over
    // the third. Zoom steps scale with distance, so 10 units at dt 0.02 become 9.6; the floor
    // keeps distance from reaching zero, where scaling would stall.
    if (b[0] && b[1] && b[2])
        roll += h;
    else if (b[0] && b[1])
        SetFieldOfView(fov + dt * v);
    else if (b[0] && !b[1])
        distance = std::max(distance - 2.0f * dt * distance, kMinDistance);
    else if (b[2] && !b[0])
        distance += 2.0f * dt * distance;
    else if (b[1])
        targetOffset = targetOffset + before.row[0] * (-10.0f * distance * h * dt) + before.row[1] * (10.0f * distance * v * dt);
    else {
        pitch += v;
        yaw += h;
    }
    const Matrix44 r = FocusRotation(roll, pitch, yaw);
    Vec4 t = *focus + Vec4{targetOffset.x, targetOffset.y, targetOffset.z, 0.0f};
    t.w = 1.0f;
    SetRelativeTarget(t);
    SetRelativePosition(t + Vec4{r.row[2].x, r.row[2].y, r.row[2].z, 0.0f} * distance);
    up = {r.row[1].x, r.row[1].y, r.row[1].z, 0.0f};
    LookAt(position, up, target);
    // The near plane shrinks with the distance, 0.7 at 10 units, so closing in does not cut into
    // the vehicle.
    near = 0.07f * distance;
    far = 40000.0f;
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    return true;
}
