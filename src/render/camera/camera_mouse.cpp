/*
 * Turns mouse and keyboard input into a camera pose in two ways. The free camera keeps its own
 * yaw, pitch and speed, steps them once per update without regard to frame time, and builds its
 * view directly. The walking eye takes its angles from MouseLook or SetLookDirection; its Update
 * aims the movement keys with them, moves a physics character or the bare eye, and hands the pose
 * to the base camera. In both, yaw 0 faces -z, but positive pitch looks down in the first and up
 * in the second.
 */
#include "render/camera/camera_mouse.h"

#include "config/gs_config.h"
#include "game/vehicle/car_state.h"
#include "gs_timer.h"
#include "input/ka_dev.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/camera_physics.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kMousePi = 3.14159265358979f;

bool MouseInvertOption()
{
    return gpConfig && gpConfig->GetDisplayFlag(kDisplayInvertMouse);
}

} // namespace

float WrapAngle(float a)
{
    // Infinity would never leave the loops below, so a non-finite angle becomes 0. A finite 4.0
    // comes out as about -2.283.
    if (!std::isfinite(a))
        return 0.0f;
    while (a > kMousePi)
        a -= 2.0f * kMousePi;
    while (a < -kMousePi)
        a += 2.0f * kMousePi;
    return a;
}

CameraMouse::CameraMouse()
{
    // Read once here, so a later change of the option does not reach this camera, while MouseLook
    // reads it at each call. Positive pitch looks down here, hence -1 for the plain setting.
    invert = MouseInvertOption() ? 1 : -1;
}

void CameraMouse::Activate()
{
    const Vec4& right = world.row[0];
    const Vec4& back = world.row[2];
    pitch = back.y * 2.0f / kMousePi;
    yaw = std::atan2(right.z, back.z);
}

bool CameraMouse::Update(float, bool, bool reset)
{
    float dx = 0.0f, dy = 0.0f, wheel = 0.0f;
    uint32_t buttons = 0;
    if (const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0)) {
        dx = -200.0f * mouse->GetControlValue("LEFT");
        dy = 200.0f * mouse->GetControlValue("UP");
        if (std::fabs(dx) < 0.2f)
            dx = 0.0f;
        if (std::fabs(dy) < 0.2f)
            dy = 0.0f;
        const DeviceControl* up = mouse->FindControl("WHEEL_UP");
        const DeviceControl* down = mouse->FindControl("WHEEL_DOWN");
        if (up && (up->state & DeviceControl::kPressed))
            wheel = up->value;
        else if (down && (down->state & DeviceControl::kPressed))
            wheel = -down->value;
        for (uint32_t i = 0; i < 3; ++i) {
            const int32_t at = mouse->FindControlOfKind(kControlDigital, int32_t(i));
            if (at >= 0 && mouse->Control(uint32_t(at)).IsDown())
                buttons |= 1u << i;
        }
    }
    // 0.909091 is 1/1.1, so a notch up and a notch down cancel out unless a limit is hit. Only the
    // sign of the wheel value counts.
    if (wheel != 0.0f)
        speed = std::clamp(speed * (wheel > 0.0f ? 1.1f : 0.909091f), 0.001f, 5.0f);
    SetFieldOfView(fovDegrees * kMousePi / 180.0f);

    Vec4 p = position;
    if (reset && followPlayer && gpCamera && gpCamera->followedCar && gpCamera->followedVehicle)
        p = gpCamera->followedCar->GetPosition();
    if (buttons == 2) {
        p.y -= speed * dy;
        p.x -= std::cos(yaw) * speed * dx;
        p.z -= std::sin(yaw) * speed * dx;
    } else if (buttons == 7) {
        pitch = yaw = 0.0f;
        SetPosition({2, 1, 2, 1});
        SetTarget({0, 0, 0, 1});
        return true;
    } else if (buttons) {
        yaw += 0.014342f * dx;
        if (yaw > kMousePi)
            yaw -= 2.0f * kMousePi;
        else if (yaw < -kMousePi)
            yaw += 2.0f * kMousePi;
        pitch = std::clamp(pitch + 0.014342f * dy * float(invert), -kMousePi, kMousePi);
        // Only the first or third button held alone moves the eye while turning: at the default
        // speed of 0.5, 5 units horizontally per update.
        const float t = buttons == 1 ? 10.0f * speed : buttons == 4 ? -10.0f * speed : 0.0f;
        p.x += std::sin(yaw) * t;
        p.z -= std::cos(yaw) * t;
        p.y -= std::sin(pitch) * t;
    }
    if (const Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0)) {
        const float k = 2.0f * speed;
        const float forward = float(keyboard->IsControlDown("UP")) - float(keyboard->IsControlDown("DOWN"));
        const float side = float(keyboard->IsControlDown("RIGHT")) - float(keyboard->IsControlDown("LEFT"));
        p.x += std::sin(yaw) * k * forward + std::cos(yaw) * k * side;
        p.z += -std::cos(yaw) * k * forward + std::sin(yaw) * k * side;
        p.y += -std::sin(pitch) * k * forward;
        p.y += k * (float(keyboard->IsControlDown("PAGE_UP")) - float(keyboard->IsControlDown("PAGE_DOWN")));
    }
    SetPosition({p.x, p.y, p.z, 1.0f});
    // pitch acts as a height, not an angle: 0.5 looks 45 degrees down, and the limit of pi gives
    // about 81 degrees, short of vertical.
    SetTarget({p.x + 0.5f * std::sin(yaw), p.y - pitch, p.z - 0.5f * std::cos(yaw), 1.0f});
    LookAt(position, up, target);
    return true;
}

CameraFirstPerson::CameraFirstPerson()
{
    name = "FIRST_PERSON";
    type = 256;
}

void CameraFirstPerson::Activate()
{
    CameraGame::Activate();
    near = 0.1f;
    indoorNear = 0.1f;
    indoorFar = far;
    SetFieldOfView(60.0f * kMousePi / 180.0f);
}

void CameraFirstPerson::SetLookDirection(const Vec4& d)
{
    // A nearly vertical direction has no usable heading, so the old yaw stays.
    if (d.x * d.x + d.z * d.z > 0.000001f)
        yaw = std::atan2(d.x, -d.z);
    const float length = std::sqrt(Dot3(d, d));
    // d need not have unit length: (1, 1, 0) gives asin(0.7071), about 0.785. The inner clamp
    // keeps rounding from pushing asin out of its domain, which would give NaN.
    pitch = length < 0.000001f ? 0.0f : std::clamp(std::asin(std::clamp(d.y / length, -1.0f, 1.0f)), -kMaxPitch, kMaxPitch);
}

void CameraFirstPerson::MouseLook()
{
    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    if (!mouse)
        return;
    const float horizontal = mouse->GetControlValue("LEFT");
    const float vertical = mouse->GetControlValue("UP");
    const float invertSign = MouseInvertOption() ? -1.0f : 1.0f;
    CameraPhysicsLock lock;
    yaw = WrapAngle(yaw + lookSensitivity * horizontal);
    pitch = std::clamp(pitch + lookSensitivity * vertical * invertSign, -kMaxPitch, kMaxPitch);
}

bool CameraFirstPerson::IsInputBlocked()
{
    return gCameraNeighbours.modeInputBlocked || (gpTimer && gpTimer->GetGameSpeed() <= 0.0f);
}

bool CameraFirstPerson::Update(float dt, bool selected, bool reset)
{
    float forward = 0.0f, strafe = 0.0f, speed = walkSpeed;
    const bool blocked = IsInputBlocked();
    if (!blocked) {
        if (const Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0)) {
            auto down = [keyboard](const char* a, const char* b) {
                return keyboard->IsControlDown(a) || keyboard->IsControlDown(b);
            };
            forward = float(down("Z", "UP")) - float(down("S", "DOWN"));
            strafe = float(down("D", "RIGHT")) - float(down("Q", "LEFT"));
            if (down("LSHIFT", "RSHIFT"))
                speed = runSpeed;
        }
    }
    const float sy = std::sin(yaw), cy = std::cos(yaw);
    // Flying follows the pitch; walking stays level, so looking up or down does not slow the
    // steps.
    Vec4 d = fly ? Vec4{sy * std::cos(pitch) * forward + cy * strafe, std::sin(pitch) * forward,
                        -cy * std::cos(pitch) * forward + sy * strafe, 0.0f}
                 : Vec4{sy * forward + cy * strafe, 0.0f, -cy * forward + sy * strafe, 0.0f};
    const float length = std::sqrt(Dot3(d, d));
    // Keeps diagonals from being faster: forward and strafe together have length 1.414 and are
    // scaled back to 1.
    d = length > 0.0001f ? d * (1.0f / length) : Vec4{};
    const Vec4 v = d * speed;

    CameraPhysics& physics = GetCameraPhysics();
    Vec4 b;
    bool moved = false;
    if (!fly && character) {
        if (blocked)
            moved = physics.GetCharacterPosition(character, &b);
        else
            moved = physics.MoveCharacter(character, v, dt, &b);
        // b is the foot point, not the eye. A fall of more than 25 units below safePosition puts
        // the character back there.
        if (moved && b.y < safePosition.y - 25.0f) {
            physics.SetCharacterPosition(character, safePosition);
            b = safePosition;
        }
    }
    // Reached when flying, without a character, or when the physics gives no position. The eye
    // then moves without collision; taking eyeHeight off balances adding it below, so blocked
    // input leaves the eye in place.
    if (!moved) {
        b = position;
        b.y -= eyeHeight;
        if (!blocked)
            b = b + v * dt;
    }
    SetPosition({b.x, b.y + eyeHeight, b.z, 1.0f});
    const float cp = std::cos(pitch);
    SetTarget(position + Vec4{sy * cp, std::sin(pitch), -cy * cp, 0.0f});
    if (gpRender && gpRender->width && gpRender->height)
        SetAspectRatio(float(gpRender->width) / float(gpRender->height));
    return CameraGame::Update(dt, selected, reset);
}
