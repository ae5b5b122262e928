/*
 * Flies or walks a free camera from keyboard, mouse and pad input, and can follow cars or carry
 * the player's car along. Each Update reads the controls, applies the toggles, smooths the inputs,
 * moves the eye, then derives look point, roll and field of view before LookAt and the clip
 * planes. Walking moves the eye through a physics character; the other modes integrate it directly
 * and hold it above the ground. Activate and Deactivate form a pair around global flags and the
 * relative mouse mode. The smoothed inputs live in one static block common to all instances.
 */
#include "render/camera/camera_steady_cam.h"

#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "game/vehicle/gs_car_state.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>

// One copy serves all steady cams, so smoothed input, roll, speed multiplier and toggle cooldown
// carry over from one instance to another.
CameraSteadyCam::Shared CameraSteadyCam::shared;

namespace {

constexpr float kSteadyPi = 3.14159265358979f;
constexpr uint32_t kSteadyFlashPause = 0x400;

// A missing device reads as 0 here and in the helpers below, so ReadControls can subtract pairs of
// controls without null checks.
float SteadyKey(const Device* device, const char* name)
{
    return device && device->IsControlDown(name) ? 1.0f : 0.0f;
}

float SteadyValue(const Device* device, const char* name)
{
    return device ? device->GetControlValue(name) : 0.0f;
}

bool SteadyPressed(const Device* device, const char* name)
{
    const DeviceControl* control = device ? device->FindControl(name) : nullptr;
    return control && control->WasPressed();
}

// With the dead zone, values under 0.2 give 0 and the rest are shifted down, so output starts
// smoothly at 0 and a full 1.0 yields 0.8.
float SteadyAction(const char* name, bool deadZone)
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* action = config ? config->FindAction(name) : nullptr;
    if (!action || action->boundCount <= 0)
        return 0.0f;
    const float v = action->GetValue();
    if (!deadZone)
        return v;
    return v >= 0.2f ? v - 0.2f : 0.0f;
}

bool SteadyActionPressed(const char* name)
{
    PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* action = config ? config->FindAction(name) : nullptr;
    return action && action->WasPressed();
}

// Unlike SteadyAction, this does not shift the value: it jumps from 0 to 0.2 at the threshold and
// is capped at 1.
float SteadyTrigger(const Device* pad, const char* name)
{
    const float v = SteadyValue(pad, name);
    return v < 0.2f ? 0.0f : std::min(v, 1.0f);
}

Vec4 SteadyNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{};
}

// Null unless the first car state has a vehicle with a chassis; callers test for null before
// touching the transform.
PhysicsVehicle* SteadyPlayerVehicle()
{
    PhysicsVehicle* vehicle = gpCarState ? gpCarState->slots[0].physicsVehicle : nullptr;
    return vehicle && vehicle->HasChassis() ? vehicle : nullptr;
}

} // namespace

CameraSteadyCam::CameraSteadyCam()
{
    invertY = gpConfig && gpConfig->GetDisplayFlag(kDisplayInvertMouse);
}

// Covers destruction without a Deactivate. The pointer may already be null, because Deactivate and
// Update clear it when they remove the character.
CameraSteadyCam::~CameraSteadyCam()
{
    GetCameraPhysics().RemoveCharacter(character);
}

// Moves value a fixed fraction of the way to target: (1 - k) * 1.111, so about 0.111 for k = 0.9,
// 0.056 for 0.95 and 0.028 for 0.975. A larger k is therefore slower. The fraction applies per
// call and takes no account of the step length.
float CameraSteadyCam::Approach(float value, float target, float k)
{
    const float keep = 1.0f - k;
    return value + (target - value) * keep * 1.1111112f;
}

// Takes pitch and yaw from the current view matrix, so free look starts from what is on screen.
// The pitch factor is 2 / pi.
void CameraSteadyCam::AnglesFromView()
{
    pitch = view.row[1].z * 0.63661975f;
    yaw = std::atan2(view.row[2].x, view.row[2].z);
}

void CameraSteadyCam::Activate()
{
    activated = true;
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag)
        *flag = 1;
    // Only this one bit is set, and cleared again in Deactivate, so pause bits held by others
    // survive.
    if (uint32_t* pause = gCameraNeighbours.flashPauseBits)
        *pause |= kSteadyFlashPause;
    if (gpAI)
        gpAI->bubble.cameraMode = true;
    AnglesFromView();
    pitchOffset = yawOffset = 0.0f;
    gKaSys.SetRelativeMouseMode(true);
}

// The character goes even if the camera was never activated; the guard after it keeps the global
// flags from being reset by a camera that did not set them.
void CameraSteadyCam::Deactivate()
{
    GetCameraPhysics().RemoveCharacter(character);
    character = nullptr;
    if (!activated)
        return;
    activated = false;
    if (uint8_t* flag = gCameraNeighbours.worldStreamFlag)
        *flag = 0;
    if (uint32_t* pause = gCameraNeighbours.flashPauseBits)
        *pause &= ~kSteadyFlashPause;
    if (gpAI)
        gpAI->bubble.cameraMode = false;
    gKaSys.SetRelativeMouseMode(false);
}

CameraSteadyCam::Controls CameraSteadyCam::ReadControls()
{
    Controls c;
    const Device* keys = gKaDev.FindDevice(kDeviceKeyboard, 0);
    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    c.axis[0] = SteadyKey(keys, "PAD_8") - SteadyKey(keys, "PAD_5");
    c.axis[4] = SteadyKey(keys, "PAD_4") - SteadyKey(keys, "PAD_6");
    c.axis[1] = -SteadyValue(mouse, "UP");
    c.axis[2] = -SteadyValue(mouse, "LEFT");
    c.axis[3] = SteadyKey(keys, "PAD_7") - SteadyKey(keys, "PAD_9");
    c.axis[6] = SteadyKey(mouse, "WHEEL_UP") - SteadyKey(mouse, "WHEEL_DOWN");
    c.axis[7] = SteadyKey(keys, "PAD_MINUS") - SteadyKey(keys, "PAD_PLUS");
    c.axis[5] = SteadyValue(mouse, "BUTTON_1") - SteadyValue(mouse, "BUTTON_0");
    c.press[0] = SteadyPressed(mouse, "BUTTON_1");
    c.press[1] = SteadyPressed(mouse, "BUTTON_0");
    c.press[2] = SteadyPressed(mouse, "WHEEL_UP");
    // Pad input replaces the keyboard and mouse readings altogether; the two are never summed.
    if (!padInput)
        return c;

    Controls p;
    if (const Device* pad = gKaDev.FindDeviceBySubtype(kDeviceJoystick, kJoystickPad, 0)) {
        p.axis[0] = SteadyValue(pad, "STICK_1_UP") - SteadyValue(pad, "STICK_1_DOWN");
        p.axis[4] = SteadyValue(pad, "STICK_1_LEFT") - SteadyValue(pad, "STICK_1_RIGHT");
        // Look rates scale with the smoothed speed left by the previous step, so a faster camera
        // also turns faster.
        p.axis[1] = (SteadyValue(pad, "STICK_0_UP") - SteadyValue(pad, "STICK_0_DOWN")) * speed * 5.0f;
        p.axis[2] = (SteadyValue(pad, "STICK_0_LEFT") - SteadyValue(pad, "STICK_0_RIGHT")) * speed * 0.2f;
        p.axis[3] = SteadyValue(pad, "LEFT") - SteadyValue(pad, "RIGHT");
        p.axis[6] = SteadyValue(pad, "UP") - SteadyValue(pad, "DOWN");
        p.axis[7] = SteadyValue(pad, "BUTTON_4") - SteadyValue(pad, "BUTTON_5");
        p.axis[5] = SteadyTrigger(pad, "BUTTON_7") - SteadyTrigger(pad, "BUTTON_6");
        p.press[0] = SteadyPressed(pad, "BUTTON_0");
        p.press[1] = SteadyPressed(pad, "BUTTON_2");
        p.press[2] = SteadyPressed(pad, "BUTTON_3");
        return p;
    }
    // Without a pad device the player's bound actions stand in. This path assigns neither axis 5
    // nor press 0, which keep their initial values.
    p.axis[0] = SteadyAction("CAR_HEAD_UP", true) - SteadyAction("CAR_HEAD_DOWN", true);
    p.axis[4] = SteadyAction("CAR_HEAD_LEFT", true) - SteadyAction("CAR_HEAD_RIGHT", true);
    p.axis[1] = (SteadyAction("BIKE_LEAN_BACKWARD", true) - SteadyAction("CAR_GUP", true)) * 10.0f;
    p.axis[2] = (SteadyAction("CAR_RIGHT", true) - SteadyAction("CAR_CLUTCH", true)) * 0.2f;
    p.axis[3] = SteadyAction("MENU_LEFT", false) - SteadyAction("MENU_RIGHT", false);
    p.axis[6] = SteadyAction("MENU_UP", false) - SteadyAction("MENU_DOWN", false);
    p.axis[7] = SteadyAction("CAR_LIGHT", false) - SteadyAction("CAR_BACKVIEW", false);
    p.press[1] = SteadyActionPressed("BIKE_GUP");
    p.press[2] = SteadyActionPressed("MENU_UP");
    return p;
}

// The cooldown is shared by all the toggles, so when several are pressed in one step the first one
// tested in ApplyToggles wins. Update counts it down, and it must fall below zero before another
// toggle passes.
bool CameraSteadyCam::Toggle(bool pressed)
{
    // One toggle a step, and none for half a second after it.
    if (!pressed || shared.cooldown >= 0.0f)
        return false;
    shared.cooldown = 0.5f;
    return true;
}

void CameraSteadyCam::ApplyToggles(const Controls& controls)
{
    const Device* keys = gKaDev.FindDevice(kDeviceKeyboard, 0);
    if (Toggle(SteadyPressed(keys, "PAD_1")))
        bankTurns = !bankTurns;
    if (Toggle(SteadyPressed(keys, "PAD_2")))
        levelMode = !levelMode;
    if (Toggle(SteadyPressed(keys, "PAD_DOT")))
        walkMode = !walkMode;
    if (Toggle(SteadyPressed(keys, "PAD_3"))) {
        followCars = !followCars;
        // Pitch and yaw kept taking input while following without steering the view, so they are
        // taken afresh from it.
        if (!followCars)
            AnglesFromView();
    }
    if (Toggle(SteadyPressed(keys, "PAD_0")))
        carIndex = (carIndex + 1) % kCarStates;
    if (Toggle(SteadyPressed(keys, "PAD_MUL")))
        padInput = !padInput;
    if (Toggle(SteadyPressed(keys, "B"))) {
        freezeCar = !freezeCar;
        if (PhysicsVehicle* car = SteadyPlayerVehicle()) {
            // The lock is held for the freeze call only.
            CameraPhysicsLock lock;
            GetCameraPhysics().SetVehicleFrozen(car, freezeCar);
        }
    }
    if (gKaDev.FindDeviceBySubtype(kDeviceJoystick, kJoystickPad, 0))
        padInput = true;
    if (Toggle(controls.press[1]))
        crouch = !crouch;
    if (Toggle(controls.press[2]))
        run = !run;
}

bool CameraSteadyCam::Update(float dt, bool, bool reset)
{
    // When driven from outside, only a reset step goes further; even then the eye itself is left
    // as it was set.
    if (externallyDriven && !reset)
        return true;
    // A zero or negative step counts as 1/90 s, matching the factors of 90 below: a speed of 1
    // asks for 1 unit per such step.
    const float t = dt > 0.0f ? dt : 1.0f / 90.0f;
    Shared& s = shared;
    CameraPhysics& physics = GetCameraPhysics();
    PhysicsVehicle* playerCar = SteadyPlayerVehicle();
    // A value set from outside still names one of the car states.
    carIndex = ((carIndex % kCarStates) + kCarStates) % kCarStates;

    const Controls controls = ReadControls();
    ApplyToggles(controls);
    s.cooldown -= t;
    const float a1 = invertY ? -controls.axis[1] : controls.axis[1];
    float r = controls.axis[3];
    if (SteadyKey(gKaDev.FindDevice(kDeviceKeyboard, 0), "PAD_DIV") != 0.0f) {
        s.roll = 0.0f;
        r = 0.0f;
    }

    float f = controls.axis[0];
    float speedChange = controls.axis[6];
    // Walking pins the speed multiplier and ignores speed changes; only running without crouching
    // raises the forward input, to 2.0 instead of 1.15.
    if (walkMode) {
        bankTurns = false;
        s.speedMultiplier = 0.5f;
        f = controls.axis[0] * (run && !crouch ? 2.0f : 1.15f);
        speedChange = 0.0f;
    } else if (!levelMode) {
        s.verticalSpeed = Approach(s.verticalSpeed, controls.axis[5], 0.95f);
    }
    s.strafe = Approach(s.strafe, controls.axis[4], 0.95f);
    s.yawInput = Approach(s.yawInput, controls.axis[2], 0.95f);
    s.pitchInput = Approach(s.pitchInput, a1, 0.95f);
    s.forward = Approach(s.forward, f, 0.95f);
    s.zoomFactor = Approach(s.zoomFactor, 1.0f + 0.0075f * controls.axis[7], 0.975f);

    // These axes come from the world matrix as it stands before this step's LookAt.
    Vec4 F = world.row[2] * -1.0f;
    Vec4 L = world.row[0] * -1.0f;
    Vec4 U{0, 1, 0, 0};
    if (!externallyDriven) {
        float height = 0.0f;
        Vec4 normal{0, 1, 0, 0};
        // The physics ground normal has priority, then the map's; with neither, up stays vertical.
        if (physics.GetGroundHeight(eye, &height, &normal)) {
            U = normal;
        } else {
            Vec4 mapNormal{0, 1, 0, 0};
            if (GroundHeightAt(eye, &mapNormal) > CameraPhysics::kNoGround)
                U = mapNormal;
        }
        U.w = 0.0f;
    }
    if (walkMode) {
        // Rebuilds forward and left perpendicular to the ground normal, so looking up or down does
        // not lift the walker.
        F = Cross3(L, U);
        U = SteadyNormalised(U);
        L = Cross3(U, F);
    }
    F.w = L.w = 0.0f;

    if (reset && !externallyDriven) {
        if (playerCar) {
            // The vehicle transform is relative to the world origin, while the eye is absolute,
            // hence the sum.
            const Vec4 p = playerCar->transform.row[3] + WorldOrigin();
            eye = Vec4{p.x, p.y, p.z, 1.0f} - F * 2.0f + L * 0.5f;
        } else if (gpCamera && gpCamera->previousCamera) {
            eye = gpCamera->previousCamera->position;
        }
        eye.w = 1.0f;
    }

    s.speedMultiplier = std::clamp((1.0f + 0.025f * speedChange) * s.speedMultiplier, 0.01f, 100.0f);
    speed = Approach(speed, s.speedMultiplier, 0.95f);
    const float v = speed * s.forward * 90.0f;
    const float w = speed * 0.75f * s.strafe * 90.0f;

    float clearance = 0.15f;
    float shift = 0.0f;
    // Level mode flattens both axes and lets the eye sink until the ground clamp below stops it 1
    // unit up.
    if (levelMode && !walkMode) {
        s.verticalSpeed -= 0.01f;
        F.y = 0.0f;
        L.y = 0.0f;
        clearance = 1.0f;
    } else if (walkMode) {
        // The phase stays within one turn; fmod keeps the sign, so walking backwards needs the
        // correction. Near multiples of a half turn the head tips one way, and a quarter turn
        // later the other.
        s.footstepPhase = std::fmod(s.footstepPhase + s.forward * 5.0f * t, 2.0f * kSteadyPi);
        if (s.footstepPhase < 0.0f)
            s.footstepPhase += 2.0f * kSteadyPi;
        if (std::fabs(std::sin(s.footstepPhase)) < 0.1f) {
            r = -0.25f * s.forward;
            s.verticalSpeed += 0.25f * s.forward;
        }
        if (std::fabs(std::cos(s.footstepPhase)) < 0.1f) {
            r = 0.25f * s.forward;
            s.verticalSpeed += 0.25f * s.forward;
        }
        if (controls.press[0] && s.verticalSpeed < 0.01f && !crouch)
            s.verticalSpeed += 3.5f;
        pitch = std::clamp(pitch, -kWalkPitchLimit, kWalkPitchLimit);
        s.verticalSpeed -= t * 9.81f;
        clearance = crouch ? 0.8f : 1.8f;
    }

    if ((walkMode || levelMode) && character) {
        const Vec4 V = physics.GetCharacterVelocity(character);
        const float m = physics.GetCharacterMass(character);
        // Pushes in proportion to the velocity error along each axis. At speed 0.5 and forward
        // 1.15, v is 51.75 and the wanted velocity 5.175.
        Vec4 R = F * ((0.1f * v - Dot3(V, F)) * 5000.0f) + L * ((0.1f * w - Dot3(V, L)) * 5000.0f);
        R.y -= 2.0f * m;
        if (controls.press[0] && Dot3(V, U) < 0.01f && !crouch)
            R = R + U * 25000.0f;
        physics.PushCharacter(character, R, t);
        if (!externallyDriven) {
            Vec4 p;
            if (physics.GetCharacterPosition(character, &p))
                eye = {p.x, p.y + clearance, p.z, 1.0f};
        }
    } else {
        const float u = speed * 0.5f * s.verticalSpeed * 90.0f;
        Vec4 q = eye + (F * v + L * w + U * u) * t;
        if (!externallyDriven) {
            const float map = GroundHeightAt(q, nullptr);
            if (map > CameraPhysics::kNoGround && q.y < map + clearance) {
                q.y = map + clearance;
                s.verticalSpeed = 0.0f;
            }
            float ground = 0.0f;
            Vec4 normal;
            if (physics.GetGroundHeight(q, &ground, &normal) && q.y < ground + clearance) {
                q.y = ground + clearance;
                s.verticalSpeed = 0.0f;
            }
            // The eye covers about a ninth of the way to q per step, so a lift onto higher ground
            // is also spread over several steps.
            eye = {Approach(eye.x, q.x, 0.9f), Approach(eye.y, q.y, 0.9f), Approach(eye.z, q.z, 0.9f), 1.0f};
        }
    }

    // On the pad, pitch follows the stick and returns with it; otherwise input accumulates. Yaw
    // accumulates in both cases.
    pitch = padInput ? 0.1f * s.pitchInput : pitch + 0.1f * s.pitchInput;
    yaw += 0.1f * s.yawInput;
    const float p = pitchOffset + pitch, y = yawOffset + yaw;
    // Zero angles look along +z, and positive pitch looks down.
    const Vec4 D{std::cos(p) * std::sin(y), -std::sin(p), std::cos(p) * std::cos(y), 0.0f};

    if (followCars) {
        bool found = false;
        // Skips car states without a usable vehicle, one full round at most. If none is found,
        // carIndex is back where it began and the look point stays.
        for (int32_t tried = 0; tried < kCarStates && !found; ++tried) {
            const PhysicsVehicle* vehicle = gpCarState ? gpCarState->slots[carIndex].physicsVehicle : nullptr;
            if (vehicle && vehicle->HasChassis()) {
                const Vec4 at = vehicle->transform.row[3] + WorldOrigin();
                lookPoint = {Approach(lookPoint.x, at.x, 0.9f), Approach(lookPoint.y, at.y, 0.9f),
                             Approach(lookPoint.z, at.z, 0.9f), 1.0f};
                found = true;
            } else {
                carIndex = (carIndex + 1) % kCarStates;
            }
        }
    } else {
        lookPoint = eye + D * 10.0f;
        lookPoint.w = 1.0f;
    }

    if (!walkMode && character) {
        physics.RemoveCharacter(character);
        character = nullptr;
    } else if (walkMode && !character) {
        // Created after the movement code, so the first walking step still uses the direct path
        // above.
        character = physics.CreateCharacter(position + Vec4{0, -0.4f, 0, 0}, 0.5f, 1.8f, std::acos(0.75f));
    }

    if (walkMode) {
        s.roll = Approach(s.roll, 0.25f * r, 0.975f);
        shift = s.roll * 5.0f;
    } else {
        s.rollInput = Approach(s.rollInput, r, 0.975f);
        // Banking follows the yaw input and levels out when turning stops; manual roll adds to
        // itself and holds.
        const float wanted = bankTurns ? 0.1f * bankScale * s.yawInput : s.roll + 0.5f * s.rollInput;
        s.roll = Approach(s.roll, wanted, 0.975f);
    }
    up = SteadyNormalised(Cross3(U, F)) * std::sin(s.roll) + U * std::cos(s.roll);
    up.w = 0.0f;

    SetTarget(lookPoint);
    // The sway shifts only the final position, not the eye, so it cannot build up.
    Vec4 at = eye + L * shift;
    at.w = 1.0f;
    SetPosition(at);

    if (followCars) {
        s.followZoom *= s.zoomFactor;
        const Vec4 d = lookPoint - eye;
        const float e = std::sqrt(Dot3(d, d));
        // The angle shrinks with distance, keeping a followed car at a similar size: followZoom
        // 100 at 10 units gives about 0.2 rad, or 11.5 degrees. The floor below is 1 degree.
        const float z = s.followZoom * (kSteadyPi / 2.0f - std::atan(50.0f * e));
        fovDegrees = Approach(fovDegrees, std::max(0.017453292f, z) * 57.29578f, 0.95f);
    } else {
        fovDegrees *= s.zoomFactor;
    }
    fovDegrees = std::clamp(fovDegrees, 0.01f, 85.0f);
    SetFieldOfView(fovDegrees * kSteadyPi / 180.0f);
    LookAt(position, up, target);

    if (freezeCar && playerCar) {
        Matrix44 m = playerCar->transform;
        // Only the position row is replaced, so the frozen car keeps its orientation while it
        // trails the eye.
        const Vec4 to = eye - F * 20.0f + up * 5.0f;
        m.row[3] = {to.x, to.y, to.z, 1.0f};
        physics.TeleportVehicle(playerCar, m);
    }

    // Narrow views push the near plane out: 0.1 at 60 degrees and above, 0.55 at 52.5, and 1.0 at
    // 45 and below.
    near = std::clamp(0.1f - (fovDegrees - 60.0f) * 0.9f / 15.0f, 0.1f, 1.0f);
    far = 40000.0f;
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    if (!externallyDriven)
        CameraSetStreamPosition(eye);
    return true;
}
