#include "render/camera/camera_vehicle.h"

#include "core/saturating_cast.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kVehiclePi = 3.14159265358979f;
constexpr float kVehicleDegrees = kVehiclePi / 180.0f;

// What all vehicle cameras share: one player's view at a time.
struct VehicleCameraShared {
    float smoothedSpeed = 0.0f;
    Vec4 groundNormal{0, 1, 0, 0};
    float blended[8] = {};
    bool snapReset = false;
    bool ceilingHit = false;
};
VehicleCameraShared gVehicleCameraShared;

Vec4 VehicleNormalised(const Vec4& v)
{
    const float lengthSquared = Dot3(v, v);
    if (!(lengthSquared > 0.0f))
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float scale = 1.0f / std::sqrt(lengthSquared);
    return {v.x * scale, v.y * scale, v.z * scale, 0.0f};
}

Vec4 VehiclePoint(const Vec4& v)
{
    return {v.x, v.y, v.z, 1.0f};
}

float VehicleWrapAngle(float a)
{
    while (a > kVehiclePi)
        a -= 2.0f * kVehiclePi;
    while (a < -kVehiclePi)
        a += 2.0f * kVehiclePi;
    return a;
}

int16_t VehicleSaturate16(float v)
{
    const int32_t wide = SaturatingInt32(double(v));
    return int16_t(std::clamp<int32_t>(wide, INT16_MIN, INT16_MAX));
}

CarState* VehicleFollowedCar()
{
    return gpCamera ? gpCamera->followedCar : nullptr;
}

PhysicsVehicle* VehicleFollowedVehicle()
{
    return gpCamera ? gpCamera->followedVehicle : nullptr;
}

bool VehicleDriverSeated(const CarState* car)
{
    return car && (car->driverState == 1 || car->driverState == 3);
}

} // namespace

float LerpClamp(float a, float b, float t)
{
    const float v = a + (b - a) * t;
    return a <= b ? std::clamp(v, a, b) : std::clamp(v, b, a);
}

float GroundHeightAt(const Vec4& point, Vec4* normal)
{
    const float h = GetCameraPhysics().GetTerrainHeight(point, normal);
    if (h <= -9000.0f || h >= 100000.0f || !(h == h))
        return CameraPhysics::kNoGround;
    return h;
}

float CameraMountSpring::Step(float dt, float input)
{
    const float clampValue = float(inputClamp) * 0.04f;
    const float g = std::clamp(float(inputGain) * 0.01f * input, -clampValue, clampValue);
    const float k = float(stiffness) * 0.4f;
    float v = float(velocity) / 1000.0f;
    float p = float(position) / 1000.0f;
    const float acceleration = k * g - 0.1f * k * float(velocityDamping) * v - 0.1f * k * float(positionDamping) * p;
    v += acceleration * dt;
    p += v * dt;
    const float lower = -(float(lowerLimit) * 0.004f);
    const float upper = float(upperLimit) * 0.004f;
    if (p <= lower) {
        p = lower;
        v = 0.0f;
    }
    if (p >= upper) {
        p = upper;
        v = 0.0f;
    }
    // The 16-bit store saturates: a converted value outside the type is undefined.
    position = VehicleSaturate16(p * 1000.0f);
    velocity = VehicleSaturate16(v * 1000.0f);
    return p;
}

CameraVehicle::CameraVehicle()
{
    near = 0.5f;
    far = 40000.0f;
    groupTag = 9998;
    showFlags &= ~kShowDetached;
}

float CameraVehicle::HeadingOfFollowedCar() const
{
    const CarState* car = VehicleFollowedCar();
    const Vec4 f = car ? car->forward : Vec4{0, 0, 1, 0};
    return VehicleWrapAngle(std::atan2(f.x, f.z));
}

void CameraVehicle::Activate()
{
    chaseSlow[5] = chaseFast[5] = HeadingOfFollowedCar();
    kick1Timer = kick2Timer = kick3Timer = 0.0f;
    justActivated = true;
}

void CameraVehicle::Deactivate()
{
    // The radial blur that this view may have switched on goes with the camera input.
}

void CameraVehicle::Reset()
{
    lookYaw = lookPitch = 0.0f;
    chaseSlow[5] = chaseFast[5] = HeadingOfFollowedCar();
    gVehicleCameraShared.snapReset = true;
}

bool CameraVehicle::Update(float dt, bool, bool reset)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    CarState* car = VehicleFollowedCar();
    PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    if (!car || !vehicle || !vehicle->HasChassis()) {
        SetPosition({0, 0, 0, 1});
        SetTarget({0, 0, 1, 1});
        up = {0, 1, 0, 0};
        LookAt(position, up, target);
        return false;
    }

    // A scripted move: the view coasts on.
    if (VehicleDriverSeated(car) && vehicle->scriptedMove[0] && vehicle->scriptedMove[1] && !vehicle->scriptedMove[2]) {
        SetRelativePosition(relPosition + coastVelocity * dt);
        SetRelativeTarget(relTarget + coastVelocity * dt);
        coastVelocity = coastVelocity * 0.95f;
        LookAt(position, up, target);
        return false;
    }

    const float keptNear = near;
    const float keptFar = far;
    coastVelocity = vehicle->GetLinearVelocity();

    float speed = vehicle->speed;
    if (!shared.snapReset)
        speed = shared.smoothedSpeed + (speed - shared.smoothedSpeed) * 0.025f * dt * 100.0f;
    shared.smoothedSpeed = speed;

    float fovDeg = float(fovDegrees);
    if (vehFlags & kSpeedFov) {
        const float s = std::max(speed, 0.0f);
        const float span = float(fovSpeedHigh) - float(fovSpeedLow);
        const float t = span != 0.0f ? (3.6f * s - float(fovSpeedLow)) / span : 0.0f;
        fovDeg = LerpClamp(float(fovLow), float(fovHigh), t);
        fovDegrees = uint8_t(std::clamp(int32_t(fovDeg), 0, 255));
    }

    // The car's frame, relative to the floating origin like the camera's relative pose.
    const Matrix44& m = vehicle->transform;
    Vec4 eye, look, viewUp;
    if (vehFlags & kFixedMount) {
        PlaceFixedMount(m, dt, &eye, &look, &viewUp);
    } else {
        float blend = 0.0f;
        if (vehFlags & kSpeedBlend) {
            const float span = (float(fovSpeedHigh) - float(fovSpeedLow)) / 3.6f;
            blend = span != 0.0f ? std::clamp((speed - float(fovSpeedLow) / 3.6f) / span, 0.0f, 1.0f) : 0.0f;
        }
        PlaceChase(m, blend, dt, &eye, &look, &viewUp);
    }

    SetRelativePosition(eye);
    SetRelativeTarget(look);
    up = viewUp;
    SetFieldOfView(fovDeg * kVehicleDegrees);

    const Vec4 origin = WorldOrigin();
    CameraPhysics& physics = GetCameraPhysics();
    std::vector<CameraRayHit> hits;
    if (!(vehFlags & kFixedMount)) {
        // A ceiling close above the eye pushes it down to 3 units below.
        shared.ceilingHit = false;
        const Vec4 from = eye + origin;
        physics.CastRayAllHits(from, from + Vec4{0, 10, 0, 0}, &hits);
        for (const CameraRayHit& hit : hits) {
            if (hit.normal.y < 0.0f && eye.y > hit.point.y - 3.0f) {
                eye.y = hit.point.y - 3.0f;
                shared.ceilingHit = true;
            }
        }
    }

    const Vec4 carPosition = VehiclePoint(m.row[3]);
    if (!reset) {
        const Vec4 ray = eye - carPosition;
        const float length = std::sqrt(Dot3(ray, ray));
        physics.CastRayAllHits(carPosition + origin, eye + origin, &hits);
        float nearest = length + 0.5f;
        bool found = false;
        for (const CameraRayHit& hit : hits) {
            if (hit.layer == 8 || hit.layer == 9 || hit.layer == 11)
                continue;
            if (shared.ceilingHit && (hit.layer == 1 || hit.layer == 3))
                continue;
            if (Dot3(hit.normal, m.row[1]) > 0.75f && hit.point.y - origin.y < carPosition.y)
                continue; // the ground under the car
            const float distance = length * hit.fraction - 0.5f;
            if (distance < nearest) {
                nearest = distance;
                found = true;
            }
        }
        if (found && length > 0.0f) {
            eye = VehiclePoint(carPosition + ray * (nearest / length));
            const Vec4 local = eye - carPosition;
            const float lx = std::fabs(Dot3(local, m.row[0]));
            const float lz = std::fabs(Dot3(local, m.row[2]));
            if (lx < car->halfExtents.x * 0.5f + 1.0f && lz < car->halfExtents.z * 0.5f + 1.0f)
                eye.y = carPosition.y + car->halfExtents.y + 1.5f;
        }
    }

    float h = GroundHeightAt(eye + origin, nullptr);
    if (h > CameraPhysics::kNoGround) {
        bool leaveAlone = false;
        if (car->raisedClearance) {
            h += 0.75f;
            leaveAlone = eye.y <= h - 7.0f;
        } else {
            h += LerpClamp(1.5f, 3.0f, (h - eye.y - 0.75f) * 0.2352941f);
        }
        if (!leaveAlone && eye.y < h)
            eye.y = h;
    }

    SetRelativePosition(eye);
    LookAt(position, up, target);

    if (showFlags & (kShowCockpit | kShowHood)) {
        indoorNear = 0.05f;
        indoorFar = 3.0f;
        near = 0.8f;
    } else {
        near = keptNear;
        far = keptFar;
    }
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    shared.snapReset = false;
    return true;
}

void CameraVehicle::PlaceChase(const Matrix44& m, float blend, float dt, Vec4* eye, Vec4* look, Vec4* upOut)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    float* p = shared.blended;
    for (int i : {1, 2, 3, 4, 6, 7})
        p[i] = LerpClamp(chaseSlow[i], chaseFast[i], blend);
    if (shared.snapReset)
        p[5] = LerpClamp(chaseSlow[5], chaseFast[5], blend);

    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    const CarState* car = VehicleFollowedCar();
    const float a = std::max(0.0f, -vehicle->GetLongitudinalG());
    gFiltered += (1.0f - gSmoothing) * (a - gFiltered) * 1.11111f;
    const float c = gHigh != gLow ? (gFiltered - gLow) / (gHigh - gLow) : 0.0f;
    auto extra = [c](float x) { return std::max(0.0f, std::min(x * c, x)); };
    const float eyeHeight = p[2] + extra(gEyeUp);
    const float eyeDistance = p[1] + extra(gEyeBack);
    const float targetHeight = p[4] + extra(gTargetUp);
    const float targetDistance = p[3] + extra(gTargetAhead);

    // The ground normal: a wheel's contact, else the ground under the car.
    Vec4 n{0, 1, 0, 0};
    bool fromWheel = false;
    for (int32_t i = 0; i < vehicle->GetWheelCount() && i < PhysicsVehicle::kMaxWheels; ++i) {
        const PhysicsVehicle::WheelInfo& wheel = vehicle->GetWheelInfo(i);
        if (wheel.contact && wheel.contactNormal.y > 0.75f) {
            n = wheel.contactNormal;
            fromWheel = true;
            break;
        }
    }
    if (!fromWheel) {
        const Vec4 above = m.row[3] + WorldOrigin() + Vec4{0, 1, 0, 0};
        float height = 0.0f;
        Vec4 hitNormal{0, 1, 0, 0};
        if (!GetCameraPhysics().GetGroundHeight(above, &height, &hitNormal) || hitNormal.y < 0.8f) {
            Vec4 terrainNormal{0, 1, 0, 0};
            if (GroundHeightAt(above, &terrainNormal) > CameraPhysics::kNoGround)
                n = terrainNormal;
        } else {
            n = hitNormal;
        }
    }
    n.w = 0.0f;
    if (n.y < 0.75f) {
        n.y = 0.75f;
        n = VehicleNormalised(n);
    }
    if (!shared.snapReset)
        n = n * 0.05f + shared.groundNormal * 0.95f;
    n = VehicleNormalised(n);
    shared.groundNormal = n;

    Vec4 basisUp = n;
    Vec4 right = VehicleNormalised(Cross3(basisUp, m.row[2]));
    Vec4 forward = VehicleNormalised(Cross3(right, basisUp));
    Vec4 cameraUp{0, 1, 0, 0};
    if (vehFlags & kLean) {
        const float lateral = car ? car->lateral : 0.0f;
        const Vec4 side = VehicleNormalised(Cross3(basisUp, forward));
        const Vec4 leanedUp = VehicleNormalised(basisUp + side * (p[7] * lateral));
        const Vec4 leanedRight = VehicleNormalised(Cross3(leanedUp, forward));
        forward = VehicleNormalised(Cross3(right, leanedUp));
        right = leanedRight;
        basisUp = leanedUp;
        cameraUp = leanedUp;
    }

    const float heading = std::atan2(forward.x, forward.z);
    p[5] += VehicleWrapAngle(heading - p[5]) * p[6] * dt;
    if (vehFlags & kHeadingLag) {
        const float turn = p[5] - heading;
        const Vec4 r = right * std::cos(turn) - forward * std::sin(turn);
        forward = right * std::sin(turn) + forward * std::cos(turn);
        right = r;
    }
    chaseSlow[5] = chaseFast[5] = p[5];

    const Vec4 carPosition = VehiclePoint(m.row[3]);
    *eye = VehiclePoint(carPosition + basisUp * eyeHeight + forward * eyeDistance);
    *look = VehiclePoint(carPosition + basisUp * targetHeight + forward * targetDistance);
    *upOut = cameraUp;
}

void CameraVehicle::PlaceFixedMount(const Matrix44& m, float dt, Vec4* eye, Vec4* look, Vec4* upOut)
{
    const CarState* car = VehicleFollowedCar();
    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    Vec4 d{mountTarget[0] - mountPosition.x, mountTarget[1] - mountPosition.y, mountTarget[2] - mountPosition.z, 0};
    if (Dot3(d, d) > 1e-12f)
        d = VehicleNormalised(d);
    Vec4 e = mountPosition;
    Vec4 l;
    const bool cockpit = (showFlags & kShowCockpit) != 0;
    const bool seated = cockpit && VehicleDriverSeated(car);
    if (seated) {
        const Vec4& head = car->driverHeadPosition;
        Vec4 h = car->driverHeadDirection;
        e = VehiclePoint(mountPosition + head);
        h.y += std::min(0.5f, std::max(0.0f, (1.3f - head.y) * 0.5f / 0.3f));
        l = VehiclePoint(head + (h + d) * 20.0f);
    } else {
        l = VehiclePoint(e + d * 20.0f);
    }

    Vec4 u = m.row[1];
    if (vehFlags & kMountSprings) {
        if (vehFlags & kSpringVertical) {
            const float v = mountSprings[0].Step(dt, vehicle->GetVerticalG());
            e.y += v;
            l.y += v;
        }
        if (vehFlags & kSpringLongitudinal) {
            const float v = mountSprings[1].Step(dt, vehicle->GetLongitudinalG());
            e.z += v;
            l.z += v;
        }
        if (vehFlags & kSpringTargetHeight)
            l.y += mountSprings[2].Step(dt, vehicle->GetLongitudinalG());
        if (vehFlags & kSpringTilt) {
            u = m.row[0] * mountSprings[3].Step(dt, vehicle->GetLateralG()) + m.row[1];
        }
    }
    if (vehFlags & kLean) {
        u = u + m.row[0] * (mountLateral * (car ? car->lateral : 0.0f));
    }

    const bool lookingBack = gpCamera && (gpCamera->serviceFlags & GSCamera::kLookingBack);
    if (cockpit && !lookingBack && !seated && gpCamera) {
        e.y += gpCamera->cockpitHeight;
        e.z += gpCamera->cockpitDepth;
    }
    *eye = MatrixTransform(e, m);
    *look = MatrixTransform(VehiclePoint(l), m);
    eye->w = 1.0f;
    *upOut = VehicleNormalised(u);
}
