/*
 * Places the camera that follows the player's car, either behind it or fixed to it. Update smooths
 * the speed, picks the lens, gets a pose from PlaceChase or PlaceFixedMount, then adds swing,
 * impact shake and head look. The eye is next kept clear of ceilings, obstacles and ground, and
 * body shake moves the look point last, so it cannot undo those corrections. Poses are relative to
 * the floating origin, while physics queries take the origin added. Filters, phases and the snap
 * flag live in one shared struct, so they carry over from one vehicle camera to the next.
 */
#include "render/camera/camera_vehicle.h"

#include "core/saturating_cast.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/camera/gs_camera.h"
#include "gs_timer.h"
#include "input/gs_device.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_instance.h"
#include "render/postfx/postfx_node.h"
#include "render/render_manager_access.h"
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
    // Slots as in chaseSlow and chaseFast: 1 eye distance, 2 eye height, 3 target distance, 4
    // target height, 5 heading in radians, 6 how fast the heading follows, 7 lean per unit of
    // lateral.
    float blended[8] = {};
    // Set by Reset and cleared at the end of a full Update. While set, speed, ground normal and
    // heading jump to their values instead of easing.
    bool snapReset = false;
    // Written by the ceiling probe, which runs after HeadLook, so HeadLook sees the result of an
    // earlier update.
    bool ceilingHit = false;
    float yawRate = 0.0f;
    float savedYaw = 0.0f;
    uint8_t previousLock = 1;
    // The impact shake: offset and velocity on two axes.
    float impactOffset[2] = {};
    float impactVelocity[2] = {};
    float shakePhase[2] = {};
    float skidPhase = 0.0f;
};
VehicleCameraShared gVehicleCameraShared;

Vec4 VehicleNormalised(const Vec4& v)
{
    const float lengthSquared = Dot3(v, v);
    // Written negated so that NaN also gives the zero vector.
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
    return car && (car->GetDriverState() == 1 || car->GetDriverState() == 3);
}

// A quotient of equal ends (0 / 0) counts as 0: records without values give no NaN.
float VehicleQuotient(float n, float d)
{
    // A non-zero n over 0 still gives an infinity; callers pass the result through a clamp.
    return (n == 0.0f && d == 0.0f) ? 0.0f : n / d;
}

float VehicleClampBand(float v, float a, float b)
{
    // The limits may come in either order, as with look limits whose sign has been turned. NaN
    // gives the first one.
    return v != v ? a : std::clamp(v, std::min(a, b), std::max(a, b));
}

// A point into the car's rigid frame and back.
Vec4 VehicleToCar(const Vec4& p, const Matrix44& m)
{
    const Vec4 d = p - m.row[3];
    // Dot products with the rows undo the transform only while the rows are perpendicular and of
    // unit length.
    return {Dot3(d, m.row[0]), Dot3(d, m.row[1]), Dot3(d, m.row[2]), 1.0f};
}

Vec4 VehicleFromCar(const Vec4& p, const Matrix44& m)
{
    const Vec4 w = m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z;
    return {w.x + m.row[3].x, w.y + m.row[3].y, w.z + m.row[3].z, 1.0f};
}

float VehicleWrapHalf(float a)
{
    // Steps of half a turn, so opposite directions fold to one value: 170 degrees becomes -10.
    while (a > kVehiclePi * 0.5f)
        a -= kVehiclePi;
    while (a < -kVehiclePi * 0.5f)
        a += kVehiclePi;
    return a;
}

float VehicleWrapPhase(float a)
{
    // fmod keeps the sign of its input, hence the extra turn for negatives.
    a = std::fmod(a, 2.0f * kVehiclePi);
    return a < 0.0f ? a + 2.0f * kVehiclePi : a;
}

} // namespace

float SignedAngleBetween(const Vec4& axis, const Vec4& v, const Vec4& side)
{
    const Vec4 n = VehicleNormalised(axis);
    const float l = Dot3(n, v);
    // asin covers just a quarter turn either way; the sign of l tells front from back. With v 150
    // degrees from the axis towards side, t is 30 degrees and l negative, so the result is 180 -
    // 30. v and side should have unit length.
    const float t = std::asin(std::clamp(Dot3(v - n * l, side), -1.0f, 1.0f));
    if (l >= 0.0f)
        return t;
    return (t > 0.0f ? kVehiclePi : -kVehiclePi) - t;
}

float LerpClamp(float a, float b, float t)
{
    // Equal ends give that end, whatever t is.
    if (a == b)
        return a;
    const float v = a + (b - a) * t;
    // Tested before the clamp, because std::clamp would let NaN through.
    if (v != v)
        return a;
    return a <= b ? std::clamp(v, a, b) : std::clamp(v, b, a);
}

float GroundHeightAt(const Vec4& point, Vec4* normal)
{
    const float h = GetCameraPhysics().GetTerrainHeight(point, normal);
    // Heights outside this range or NaN mean no ground, folded into one value callers can compare
    // with. The normal counts only when the height is real.
    if (h <= -9000.0f || h >= 100000.0f || !(h == h))
        return CameraPhysics::kNoGround;
    return h;
}

float CameraMountSpring::Step(float dt, float input)
{
    // Settings are small scaled numbers: an inputClamp of 10 allows 0.4, and an inputGain of 50
    // halves the input. The clamp must not be negative, since std::clamp needs its limits in
    // order.
    const float clampValue = float(inputClamp) * 0.04f;
    const float g = std::clamp(float(inputGain) * 0.01f * input, -clampValue, clampValue);
    const float k = float(stiffness) * 0.4f;
    float v = float(velocity) / 1000.0f;
    float p = float(position) / 1000.0f;
    // positionDamping works as the pull back to zero: the spring rests at p = 10g /
    // positionDamping, so g = 0.4 with a setting of 20 settles at 0.2. Stiffness scales the terms
    // alike and so changes the speed, not the resting place.
    const float acceleration = k * g - 0.1f * k * float(velocityDamping) * v - 0.1f * k * float(positionDamping) * p;
    // Velocity first, then position from the new velocity; this order is steadier than stepping
    // both from old values.
    v += acceleration * dt;
    p += v * dt;
    const float lower = -(float(lowerLimit) * 0.004f);
    const float upper = float(upperLimit) * 0.004f;
    // At a stop the velocity is dropped too, or the spring would keep pressing against the limit.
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
    const Vec4 f = car ? car->GetForward() : Vec4{0, 0, 1, 0};
    // 0 along +z, a quarter turn along +x. PlaceChase measures its heading the same way.
    return VehicleWrapAngle(std::atan2(f.x, f.z));
}

void CameraVehicle::Activate()
{
    // PlaceChase reads slot 5 back on a snap only; otherwise the shared heading runs on.
    chaseSlow[5] = chaseFast[5] = HeadingOfFollowedCar();
    // At zero each enabled kick is due as soon as the car moves.
    kick1Timer = kick2Timer = kick3Timer = 0.0f;
    VehicleCameraShared& shared = gVehicleCameraShared;
    // The shake is shared, so one left over from another vehicle camera would go on in this view.
    shared.impactOffset[0] = shared.impactOffset[1] = 0.0f;
    shared.impactVelocity[0] = shared.impactVelocity[1] = 0.0f;
    justActivated = true;
}

void CameraVehicle::Deactivate()
{
    // This camera feeds the blur from Update, so it switches it off when it leaves, unless the
    // hold flag keeps it.
    if (!gpPostFX || (gpPostFX->flags & GSPostFX::kFlagRadialBlurHold))
        return;
    if (PostFXStep* step = gpPostFX->GetStep(GSPostFX::kStepRadialBlur))
        if (PostFXNode* blur = step->GetOutputNode())
            blur->SetEnabled(false);
    UpdateBlurSceneFlag();
}

void CameraVehicle::Reset()
{
    lookYaw = lookPitch = 0.0f;
    chaseSlow[5] = chaseFast[5] = HeadingOfFollowedCar();
    // Stays pending through updates that return early, until one places the camera fully.
    gVehicleCameraShared.snapReset = true;
}

bool CameraVehicle::Update(float dt, bool, bool reset)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    CarState* car = VehicleFollowedCar();
    PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    if (!car || !vehicle || !vehicle->HasChassis()) {
        // Like every pose of this camera, relative to the floating origin: without a car it
        // stands where the world was last centred (an interior's place), not at the world's
        // zero point, which the stream position would otherwise follow.
        SetRelativePosition({0, 0, 0, 1});
        SetRelativeTarget({0, 0, 1, 1});
        up = {0, 1, 0, 0};
        LookAt(position, up, target);
        return false;
    }

    // A scripted move: the view coasts on.
    if (VehicleDriverSeated(car) && vehicle->scriptedMove[0] && vehicle->scriptedMove[1] && !vehicle->scriptedMove[2]) {
        // Eye and look point shift by the same amount, so the direction holds. The velocity is the
        // car's from the last full update and loses 5% per update: about half is left after 14.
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
    // Closes 2.5 x dt of the gap: at dt = 0.01 a difference of 40 shrinks by 1.
    if (!shared.snapReset)
        speed = shared.smoothedSpeed + (speed - shared.smoothedSpeed) * 0.025f * dt * 100.0f;
    shared.smoothedSpeed = speed;

    float fovDeg = float(fovDegrees);
    if (vehFlags & kSpeedFov) {
        const float s = std::max(speed, 0.0f);
        const float span = float(fovSpeedHigh) - float(fovSpeedLow);
        // Speed is in metres per second and the band in km/h. With a band of 50 to 150, 100 km/h
        // gives t = 0.5, halfway between fovLow and fovHigh.
        const float t = span != 0.0f ? (3.6f * s - float(fovSpeedLow)) / span : 0.0f;
        fovDeg = LerpClamp(float(fovLow), float(fovHigh), t);
        // The stored setting loses its fraction; the lens below uses the float, so it does not
        // move in whole degrees.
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
            // The same speed band as the lens, here in metres per second: 0 takes chaseSlow, 1
            // chaseFast.
            const float span = (float(fovSpeedHigh) - float(fovSpeedLow)) / 3.6f;
            blend = span != 0.0f ? std::clamp((speed - float(fovSpeedLow) / 3.6f) / span, 0.0f, 1.0f) : 0.0f;
        }
        PlaceChase(m, blend, dt, &eye, &look, &viewUp);
    }
    // ImpactShake builds its side axis from this member, so it must hold the new value before that
    // call.
    up = viewUp;
    if (vehFlags & kSwing)
        Swing(m, &eye, &look);
    if (vehFlags & kSpeedBlend)
        ImpactShake(dt, &eye, &look);

    SetRelativePosition(eye);
    SetRelativeTarget(look);
    up = viewUp;
    SetFieldOfView(fovDeg * kVehicleDegrees);
    // HeadLook turns the relative pose already set, so it has to follow the two setters, and the
    // eye is read back for the collision tests.
    if (vehFlags & kHeadLook) {
        HeadLook(dt, m);
        eye = relPosition;
    }

    const Vec4 origin = WorldOrigin();
    CameraPhysics& physics = GetCameraPhysics();
    std::vector<CameraRayHit> hits;
    if (!(vehFlags & kFixedMount)) {
        // A ceiling close above the eye pushes it down to 3 units below.
        shared.ceilingHit = false;
        const Vec4 from = eye + origin;
        physics.CastRayAllHits(from, from + Vec4{0, 10, 0, 0}, &hits);
        for (const CameraRayHit& hit : hits) {
            // A normal pointing down marks a ceiling. Each hit is tested against the eye as
            // already lowered, so the lowest ceiling decides.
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
            // Limited to surfaces within about 41 degrees of the car's own up direction, so walls
            // still count.
            if (Dot3(hit.normal, m.row[1]) > 0.75f && hit.point.y - origin.y < carPosition.y)
                continue; // the ground under the car
            // Stops half a unit short of the hit: a ray of 6 hit at fraction 0.5 puts the eye 2.5
            // from the car.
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
            // Pulled in this close, the eye would sit in or against the body, so it goes above the
            // roof instead. Half extents of 0.9 and 2.2 give limits of 1.45 sideways and 2.1
            // lengthwise.
            if (lx < car->GetHalfExtents().x * 0.5f + 1.0f && lz < car->GetHalfExtents().z * 0.5f + 1.0f)
                eye.y = carPosition.y + car->GetHalfExtents().y + 1.5f;
        }
    }

    float h = GroundHeightAt(eye + origin, nullptr);
    if (h > CameraPhysics::kNoGround) {
        bool leaveAlone = false;
        if (car->raisedClearance) {
            h += 0.75f;
            // With raised clearance, an eye 7 or more below the cleared height stays where it is.
            leaveAlone = eye.y <= h - 7.0f;
        } else {
            // The factor is 1 / 4.25, so the clearance grows with depth: 1.5 for an eye no more
            // than 0.75 below the ground, 3 from 5 below it.
            h += LerpClamp(1.5f, 3.0f, (h - eye.y - 0.75f) * 0.2352941f);
        }
        if (!leaveAlone && eye.y < h)
            eye.y = h;
    }

    SetRelativePosition(eye);
    // Shakes the look point alone, so the eye stays where the collision tests left it.
    if (vehFlags & kBodyShake) {
        Vec4 shaken = relTarget;
        BodyShake(dt, eye, &shaken);
        SetRelativeTarget(shaken);
    }
    SendRadialBlur(m);
    LookAt(position, up, target);

    if (showFlags & (kShowCockpit | kShowHood)) {
        // Views from inside or on the car report a second, close depth range; it overlaps the
        // outer one, which begins at 0.8 here.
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
    // Slot 5 is left out: the heading is carried from update to update, not mixed from settings.
    for (int i : {1, 2, 3, 4, 6, 7})
        p[i] = LerpClamp(chaseSlow[i], chaseFast[i], blend);
    if (shared.snapReset)
        p[5] = LerpClamp(chaseSlow[5], chaseFast[5], blend);

    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    const CarState* car = VehicleFollowedCar();
    // Just the negative side of longitudinal G moves the view; the other side counts as 0.
    const float a = std::max(0.0f, -vehicle->GetLongitudinalG());
    // A fixed share of the gap per update: a gSmoothing of 0.9 closes about 11%.
    gFiltered += (1.0f - gSmoothing) * (a - gFiltered) * 1.11111f;
    const float c = gHigh != gLow ? (gFiltered - gLow) / (gHigh - gLow) : 0.0f;
    // Adds between nothing and x: x = 0.5 gives 0.2 at c = 0.4 and stays at 0.5 for c = 3. A
    // negative x adds nothing.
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
        // The first wheel touching ground that is not too steep is enough; the others are not
        // averaged in.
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
        // A missing hit, or one steeper than about 37 degrees, falls back to the terrain normal;
        // without terrain, n stays straight up.
        if (!GetCameraPhysics().GetGroundHeight(above, &height, &hitNormal) || hitNormal.y < 0.8f) {
            Vec4 terrainNormal{0, 1, 0, 0};
            if (GroundHeightAt(above, &terrainNormal) > CameraPhysics::kNoGround)
                n = terrainNormal;
        } else {
            n = hitNormal;
        }
    }
    n.w = 0.0f;
    // Softens steep slopes rather than ignoring them: (0.8, 0.6, 0) becomes about (0.73, 0.68, 0).
    if (n.y < 0.75f) {
        n.y = 0.75f;
        n = VehicleNormalised(n);
    }
    // Takes 5% of the new normal per update, so kerbs and bumps do not jerk the view. The mix is
    // shorter than unit length, hence the normalising after it.
    if (!shared.snapReset)
        n = n * 0.05f + shared.groundNormal * 0.95f;
    n = VehicleNormalised(n);
    shared.groundNormal = n;

    Vec4 basisUp = n;
    // Lays the car's forward direction into the ground plane: the view follows the slope, not the
    // body's own pitch.
    Vec4 right = VehicleNormalised(Cross3(basisUp, m.row[2]));
    Vec4 forward = VehicleNormalised(Cross3(right, basisUp));
    // Without lean the picture stays level, even where the eye is placed along a tilted ground
    // normal.
    Vec4 cameraUp{0, 1, 0, 0};
    if (vehFlags & kLean) {
        const float lateral = car ? car->lateral : 0.0f;
        const Vec4 side = VehicleNormalised(Cross3(basisUp, forward));
        // With p[7] = 0.1 and a lateral of 1 the up vector tips by about 6 degrees.
        const Vec4 leanedUp = VehicleNormalised(basisUp + side * (p[7] * lateral));
        const Vec4 leanedRight = VehicleNormalised(Cross3(leanedUp, forward));
        forward = VehicleNormalised(Cross3(right, leanedUp));
        right = leanedRight;
        basisUp = leanedUp;
        cameraUp = leanedUp;
    }

    const float heading = std::atan2(forward.x, forward.z);
    // The wrapped difference takes the short way round: from 170 to -170 degrees is 20, not -340.
    // p[5] itself may leave that range, as its other uses here go through sine and cosine.
    p[5] += VehicleWrapAngle(heading - p[5]) * p[6] * dt;
    if (vehFlags & kHeadingLag) {
        // Turning the basis by the lag makes its heading equal p[5], so the camera trails behind
        // in a bend.
        const float turn = p[5] - heading;
        const Vec4 r = right * std::cos(turn) - forward * std::sin(turn);
        forward = right * std::sin(turn) + forward * std::cos(turn);
        right = r;
    }
    // Kept in both sets, so a snap at any blend finds this same heading.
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
    // Worked out in the car's own axes; eye and look point are carried into the outer frame at the
    // end.
    Vec4 d{mountTarget[0] - mountPosition.x, mountTarget[1] - mountPosition.y, mountTarget[2] - mountPosition.z, 0};
    if (Dot3(d, d) > 1e-12f)
        d = VehicleNormalised(d);
    Vec4 e = mountPosition;
    Vec4 l;
    const bool cockpit = (showFlags & kShowCockpit) != 0;
    const bool seated = cockpit && VehicleDriverSeated(car);
    if (seated) {
        const Vec4 head = car->GetDriverHeadPosition();
        Vec4 h = car->GetDriverHeadDirection();
        // With a driver in the cockpit the mount position is an offset from the head, so the view
        // moves with it.
        e = VehiclePoint(mountPosition + head);
        // Raises the gaze for a low head: nothing at a height of 1.3, 0.25 at 1.15, and the full
        // 0.5 from 1.0 down.
        h.y += std::min(0.5f, std::max(0.0f, (1.3f - head.y) * 0.5f / 0.3f));
        l = VehiclePoint(head + (h + d) * 20.0f);
    } else {
        l = VehiclePoint(e + d * 20.0f);
    }

    Vec4 u = m.row[1];
    if (vehFlags & kMountSprings) {
        // This spring and the next move eye and look point together, which shifts the view without
        // turning it.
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
        // Moves the look point alone, so the view nods: 0.2 over the distance of 20 is a little
        // over half a degree.
        if (vehFlags & kSpringTargetHeight)
            l.y += mountSprings[2].Step(dt, vehicle->GetLongitudinalG());
        if (vehFlags & kSpringTilt) {
            // Adding some of the car's side axis to its up axis rolls the picture; the sum is
            // normalised at the end.
            u = m.row[0] * mountSprings[3].Step(dt, vehicle->GetLateralG()) + m.row[1];
        }
    }
    if (vehFlags & kLean) {
        u = u + m.row[0] * (mountLateral * (car ? car->lateral : 0.0f));
    }

    const bool lookingBack = gpCamera && (gpCamera->serviceFlags & GSCamera::kLookingBack);
    // Stands in for the head position when nobody is seated. The look point stays, so the angle
    // changes slightly.
    if (cockpit && !lookingBack && !seated && gpCamera) {
        e.y += gpCamera->cockpitHeight;
        e.z += gpCamera->cockpitDepth;
    }
    *eye = MatrixTransform(e, m);
    *look = MatrixTransform(VehiclePoint(l), m);
    eye->w = 1.0f;
    *upOut = VehicleNormalised(u);
}

// ---------------------------------------------------------------------------------------
// Look and effects

void CameraVehicle::Swing(const Matrix44& m, Vec4* eye, Vec4* look) const
{
    // Turns eye and look point by one angle about the car's vertical axis, so the view orbits the
    // car as lateral grows.
    const CarState* car = VehicleFollowedCar();
    const float lateral = car ? car->lateral : 0.0f;
    const float lo = float(swingLow) * 0.01f;
    const float hi = float(swingHigh) * 0.01f;
    const float most = float(swingMax) * 0.1f;
    float a = 0.0f;
    if (std::fabs(lateral) > lo)
        a = VehicleClampBand(VehicleQuotient((std::fabs(lateral) - lo) * most, hi - lo), 0.0f, most);
    a = (lateral < 0.0f ? -a : a) * kVehicleDegrees;
    const float c = std::cos(a), s = std::sin(a);
    auto turn = [&](const Vec4& p) {
        const Vec4 l = VehicleToCar(p, m);
        return VehicleFromCar({l.x * c + l.z * s, l.y, -l.x * s + l.z * c, 1.0f}, m);
    };
    *eye = turn(*eye);
    *look = turn(*look);
}

void CameraVehicle::ImpactShake(float dt, Vec4* eye, Vec4* look)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    const float lx = vehicle->GetLateralG(), ly = vehicle->GetVerticalG(), lz = vehicle->GetLongitudinalG();
    // A hard hit replaces the shake velocity rather than adding to it, so repeated hits cannot
    // build up.
    if (std::sqrt(lx * lx + ly * ly + lz * lz) > 100.0f && gpCamera) {
        const float angle = 2.0f * kVehiclePi * gpCamera->NextRandom();
        const float size = (gpCamera->NextRandom() + 1.0f) * 10.0f;
        shared.impactVelocity[0] = size * std::cos(angle);
        shared.impactVelocity[1] = size * std::sin(angle);
    }
    for (int i = 0; i < 2; ++i) {
        float& x = shared.impactOffset[i];
        float& v = shared.impactVelocity[i];
        // The position steps with the velocity from before this update; using the new one would
        // change how the shake swings and dies out.
        const float oldV = v;
        v += (-x * 10.0f - v * 5.0f) * dt;
        x += oldV * dt;
        // Bounces off the limit, keeping the speed but turning it round.
        if (x > 0.3f) {
            x = 0.3f;
            v = -v;
        } else if (x < -0.3f) {
            x = -0.3f;
            v = -v;
        }
    }
    const Vec4 side = VehicleNormalised(Cross3(*look - *eye, up));
    // The look point moves half as much again as the eye, so a hit turns the view a little as well
    // as shifting it.
    const Vec4 offset = side * shared.impactOffset[0] + Vec4{up.x, up.y, up.z, 0.0f} * shared.impactOffset[1];
    *eye = VehiclePoint(*eye + offset);
    *look = VehiclePoint(*look + offset * 1.5f);
}

void CameraVehicle::HeadLook(float dt, const Matrix44& m)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    const GSCamera* service = gpCamera;
    const bool fixed = (vehFlags & kFixedMount) != 0;
    const bool mouseLook = service && service->mouseLook;
    const bool lookingBack = service && (service->serviceFlags & GSCamera::kLookingBack);
    float c = 0.0f, p = 0.0f;
    float U = float(lookPitchUp) * kVehicleDegrees;
    float D = float(lookPitchDown) * kVehicleDegrees;
    if (!fixed && lookingBack) {
        U = -U;
        D = -D;
    }
    // Replaces both limits, including any sign turned just above.
    if (vehFlags & kHeadLookPitchSwapped) {
        U = -float(lookPitchDown) * kVehicleDegrees;
        D = -float(lookPitchUp) * kVehicleDegrees;
    }
    // With the game speed at 0 the look input counts as none. A missing timer counts as running.
    if (service && (!gpTimer || gpTimer->GetGameSpeed() > 0.0f)) {
        if (vehFlags & kHeadLookYaw)
            c = float(lookYawMax) * kVehicleDegrees * (service->headLeft != 0.0f ? service->headLeft : service->headRight);
        // Up wins when both directions are set. Mouse look exchanges the two limits.
        if (vehFlags & kHeadLookPitch)
            p = service->headUp != 0.0f ? service->headUp * (mouseLook ? D : U)
                                        : service->headDown * (mouseLook ? U : D);
    }
    const bool snap = gCameraSpeedLock != 0;
    // Beyond 0.1 radians, about 6 degrees, the yaw goes to the fixed angle, however far the input
    // is pushed.
    if (fixed && snap && !mouseLook && std::fabs(c) > 0.1f)
        c = (c > 0.0f ? 1.0f : -1.0f) * float(lockedLookAngle) * kVehicleDegrees;
    if (showFlags & kShowYawRateLook) {
        const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
        const float rate = vehicle ? vehicle->GetAngularVelocity().y : 0.0f;
        // Closes a share dt of the gap. With the limit of 0.5 and the factor below, the car's
        // turning adds at most 0.25 radians, about 14 degrees.
        shared.yawRate = std::clamp(shared.yawRate + (rate - shared.yawRate) * 0.01f * dt * 100.0f, -0.5f, 0.5f);
        c += shared.yawRate * 0.5f;
    }

    bool smoothing = true;
    // Mouse and head tracking already give an angle to show, so they set it directly and skip the
    // easing.
    if (mouseLook) {
        lookYaw = c;
        lookPitch = p;
        smoothing = false;
    }
    if (gpDevice && gpDevice->IsHeadTrackingActive()) {
        const float yawLimit = float(lookYawMax) * kVehicleDegrees * 0.75f;
        // Comes after the mouse and overrides it. Three quarters of the normal limits apply, and U
        // and D may be negative here, which VehicleClampBand allows for.
        lookPitch = VehicleClampBand(-gpDevice->headPitch, -0.75f * U, 0.75f * D);
        lookYaw = VehicleClampBand(gpDevice->headYaw, -yawLimit, yawLimit);
        smoothing = false;
    }

    if (fixed) {
        gCameraLock = 1;
        shared.savedYaw = 0.0f;
    } else if (gCameraLock != shared.previousLock) {
        // Releasing the lock keeps the yaw of that moment as the new rest position; locking
        // returns it to straight ahead.
        shared.savedYaw = gCameraLock ? 0.0f : lookYaw;
    }
    shared.previousLock = gCameraLock;

    // While a ceiling was found and the view is pitched this way, both angles hold still.
    if (smoothing && !(shared.ceilingHit && lookPitch > 0.0f)) {
        const float wanted = shared.savedYaw + c;
        const float k = float(lookSmoothing) * 0.01f;
        if (fixed && snap) {
            lookYaw += (wanted - lookYaw) * 0.25f;
        } else {
            const bool returning = std::fabs(wanted) < std::fabs(lookYaw);
            // Swinging out eases more slowly than coming back: with k = 0.5 and dt = 0.02 the way
            // back closes 25% of the gap, the way out 10%.
            const float keep = returning ? k : 0.6f + 0.4f * k;
            lookYaw += (wanted - lookYaw) * (1.0f - keep) * dt * 25.0f;
        }
        // Without the lock the pitch stays as it was left.
        if (gCameraLock && !(fixed && snap))
            lookPitch += (p - lookPitch) * (1.0f - k) * dt * 25.0f;
    }

    if (!fixed) {
        auto turn = [&](const Vec4& point, bool isEye) {
            // Both points orbit the car's origin at their own distance n, in the car's axes.
            const Vec4 l = VehicleToCar(point, m);
            const float n = std::sqrt(Dot3(l, l));
            const float v = std::atan2(l.y, l.z) + lookPitch;
            const float h0 = std::atan2(l.x, std::fabs(l.z));
            // An eye behind the car has a negative cos(v), which already turns the direction
            // round, so its own angle is subtracted. For (0, 2, -6) with no look input the point
            // comes back unchanged.
            const float h = isEye ? lookYaw - h0 : h0 + lookYaw;
            return VehicleFromCar({std::sin(h) * std::cos(v) * n, std::sin(v) * n, std::cos(h) * std::cos(v) * n, 1.0f}, m);
        };
        const Vec4 look = turn(relTarget, false);
        const Vec4 eye = turn(relPosition, true);
        SetRelativePosition(eye);
        SetRelativeTarget(look);
    } else {
        // On a fixed mount the eye stays put and the look point swings around it at the same
        // distance.
        const Vec4 d = relTarget - relPosition;
        const float n = std::sqrt(Dot3(d, d));
        const float v = VehicleWrapHalf(std::atan2(d.y, d.z)) + lookPitch;
        const float h = VehicleWrapAngle(std::atan2(d.x, d.z)) + lookYaw;
        SetRelativeTarget(VehiclePoint(relPosition + Vec4{std::sin(h) * std::cos(v), std::sin(v), std::cos(h) * std::cos(v), 0} * n));
    }
}

void CameraVehicle::BodyShake(float dt, const Vec4& eye, Vec4* look)
{
    VehicleCameraShared& shared = gVehicleCameraShared;
    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    const float option = gpCamera ? gpCamera->shakeOption : 0.0f;
    const float kmh = vehicle->speed * 3.6f;
    // Thresholds are in steps of 5 km/h: with a start of 20 and a full of 40, 150 km/h gives 0.5.
    const float speedFactor =
        VehicleClampBand(VehicleQuotient(kmh - 5.0f * shakeStartSpeed, 5.0f * float(shakeFullSpeed) - 5.0f * shakeStartSpeed), 0.0f, 1.0f);
    const float top = vehicle->maxEngineSpeed;
    const float from = top * shakeRpmPercent * 0.01f;
    const float engineFactor = VehicleClampBand(VehicleQuotient(vehicle->GetEngineSpeed() - from, top - from), 0.0f, 1.0f);
    // The stronger cause sets the shake; they do not add up.
    const float A = std::max(engineFactor, speedFactor);
    // May fall outside 0 to 1, as LerpClamp limits each result.
    const float e = VehicleQuotient(kmh - 5.0f * shakeSpeedLow, 5.0f * shakeSpeedHigh - 5.0f * shakeSpeedLow);
    const float ampX = LerpClamp(shakeAmplitudes[0], shakeAmplitudes[1], e);
    const float ampY = LerpClamp(shakeAmplitudes[2], shakeAmplitudes[3], e);
    const float rate = LerpClamp(shakeAmplitudes[4], shakeAmplitudes[5], e);
    const Vec4 view = *look - eye;
    const float distance = std::sqrt(Dot3(view, view));
    shared.shakePhase[0] = VehicleWrapPhase(shared.shakePhase[0] + rate * dt);
    shared.shakePhase[1] = VehicleWrapPhase(shared.shakePhase[1] + rate * dt);
    const float a1 = shared.shakePhase[0], a2 = shared.shakePhase[1];
    // Growing with the view distance keeps the angle of the shake the same for near and far look
    // points. A shake option of 0, or no camera service, stills the whole method.
    const float scale = A * option * 0.1f * distance;
    const float x = (std::cos(2.0f * a1) * 0.5f + std::cos(a1)) * ampX * 0.01f * scale;
    float y = (std::sin(2.0f * a2) * 0.5f + std::sin(a2)) * ampY * 0.01f * scale;

    struct Kick {
        float rate, amplitude;
        float* timer;
    };
    const Kick kicks[3] = {{kick1Rate, kick1Amplitude, &kick1Timer},
                           {kick2Rate, kick2Amplitude, &kick2Timer},
                           {kick3Rate, kick3Amplitude, &kick3Timer}};
    for (const Kick& kick : kicks) {
        // The timer runs at speed / 30, so a rate of 2 means about two kicks a second at 30 m/s
        // and four at 60.
        if (*kick.timer >= 0.0f || kick.rate <= 0.0f)
            *kick.timer -= vehicle->speed / 30.0f * dt;
        if (*kick.timer < 0.0f && kick.rate > 0.0f && gpCamera) {
            *kick.timer = (1.0f / kick.rate) * gpCamera->RandomAround(1.0f, 0.25f);
            // Lasts a single update; nothing carries the kick on.
            y += gpCamera->NextRandom() * kick.amplitude * option * 0.1f * distance * 0.1f;
        }
    }

    // Advances with distance covered rather than time, so a standing car does not move it.
    shared.skidPhase = VehicleWrapPhase(shared.skidPhase + std::fabs(vehicle->speed) * engineShakeRate * dt);
    const int32_t wheels = std::clamp(vehicle->GetWheelCount(), 0, PhysicsVehicle::kMaxWheels);
    float skid = 0.0f;
    for (int32_t i = 0; i < wheels; ++i)
        skid += std::fabs(vehicle->GetWheelInfo(i).skid);
    // The mean over the wheels, so one sliding wheel of four counts a quarter. No wheels gives 0.
    skid = wheels ? skid / float(wheels) : 0.0f;
    if (skid > skidThreshold) {
        const float b = shared.skidPhase;
        y += (std::sin(2.0f * b) * 0.5f + std::sin(b)) * skid * skidAmplitude * 0.01f * option * 0.1f * distance;
    }

    // The offsets act across the line of sight, so they turn the view and hardly change its
    // distance.
    const Vec4 f = VehicleNormalised(view);
    const Vec4 right = VehicleNormalised(Cross3(up, f));
    const Vec4 viewUp = VehicleNormalised(Cross3(f, right));
    *look = VehiclePoint(*look + right * x + viewUp * y);
}

void CameraVehicle::SendRadialBlur(const Matrix44& m) const
{
    if (!gpPostFX || !gpPostFX->GetStep(GSPostFX::kStepRadialBlur))
        return;
    // Update calls LookAt after this, so the matrix for the new pose is built here.
    Matrix44 look;
    BuildLookMatrix(&look, position, up, target);
    const Vec4 right = look.row[0], viewUp = look.row[1], back = look.row[2];
    const Vec4 f = VehicleNormalised(back * -1.0f);
    // The angle between line of sight and car's forward, signed by the side it lies on. It moves
    // the blur centre towards where the car is heading.
    const float a = SignedAngleBetween(f, m.row[2], right);
    const float o = SignedAngleBetween(viewUp, m.row[1], back);
    // Reaches blurShiftX at blurAngle: with 0.2 and 0.5, an angle of 0.25 shifts by 0.1, from the
    // middle at 0.5 to 0.6.
    const float sx = VehicleClampBand(VehicleQuotient(blurShiftX * std::fabs(a), blurAngle), 0.0f, blurShiftX);
    const float sy = VehicleClampBand(VehicleQuotient(blurShiftY * std::fabs(o), blurPitchScale), 0.0f, blurShiftY);
    const float centreX = 0.5f + (a > 0.0f ? sx : a < 0.0f ? -sx : 0.0f);
    const float centreY = 0.5f - (o > 0.0f ? sy : o < 0.0f ? -sy : 0.0f);
    const PhysicsVehicle* vehicle = VehicleFollowedVehicle();
    const float speed = vehicle ? vehicle->speed : 0.0f;
    // Speed in steps of 5 km/h: 50 m/s is 180 km/h or 36, which in a band of 20 to 52 gives 0.5.
    const float t = VehicleQuotient(speed * 3.6f * 0.2f - float(blurSpeedLow), float(blurSpeedHigh) - float(blurSpeedLow));
    float strength = LerpClamp(float(blurLow) * 0.04f, float(blurHigh) * 0.04f, t) * (gpCamera ? gpCamera->blurOption : 0.0f);
    // Looking away from the direction of travel fades the blur, down to none at blurFadeAngle.
    if (std::fabs(a) > blurAngle)
        strength *= VehicleClampBand(1.0f - VehicleQuotient(std::fabs(a) - blurAngle, blurFadeAngle - blurAngle), 0.0f, 1.0f);
    SetManagerRadialBlur(false, centreX, centreY, 30.0f * strength);
}
