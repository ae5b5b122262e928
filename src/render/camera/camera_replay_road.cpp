/*
 * Places a replay shot once around the followed vehicle, then moves the eye and lens step by step
 * until another shot is asked for. Update measures the vehicle against the last eye, runs a Place
 * method when placeRequest is set, then the Step method of the shot, and last sets the view,
 * planes and field of view. Shot positions are kept relative to WorldOrigin while road lookups
 * take absolute points, so the origin is added before a lookup and taken off the road point found.
 * Mounted shots keep their points in the vehicle's own frame instead.
 */
#include "render/camera/camera_replay_road.h"

#include "ai/ai_road_lookup.h"
#include "game/vehicle/car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "render/camera/replay_camera_settings.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kReplayPi = 3.14159265358979f;

float ReplayLength(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

// A quotient of equal ends counts as 0: settings still at 0 give no NaN.
float ReplayRatio(float num, float den)
{
    return den != 0.0f ? num / den : 0.0f;
}

// std::clamp is undefined when its lower bound exceeds the upper, so the two ends are sorted first
// and settings may give them in either order: 10 between 8 and 3 gives 8.
float ReplayClampBand(float v, float a, float b)
{
    return std::clamp(v, std::min(a, b), std::max(a, b));
}

float ReplayRandomSign(float v)
{
    return gpCamera && gpCamera->shotRandom.Next() % 100 > 50 ? -v : v;
}

int ReplayRand()
{
    return gpCamera ? gpCamera->shotRandom.Next() : 0;
}

float ReplayNextRandom()
{
    return gpCamera ? gpCamera->NextRandom() : 0.0f;
}

float ReplayRandomAround(float centre, float spread)
{
    return gpCamera ? gpCamera->RandomAround(centre, spread) : centre;
}

Vec4 ReplayTransform(const Vec4& p, const Matrix44& m)
{
    return m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3] * p.w;
}

Vec4 ReplayDirection(const Vec4& v)
{
    return {v.x, v.y, v.z, 0.0f};
}

} // namespace

bool CameraRoadFrame(const Vec4& point, Matrix44* frame)
{
    AiRoadLocator locator;
    const bool found = AiFindNearestRoadPos(point, nullptr, nullptr, false, &locator);
    // All four rows are written in either case, so callers may use the frame's point without
    // testing the result. With no road they get the world axes at the point asked for.
    for (int i = 0; i < 4; ++i)
        frame->row[i] = found ? locator.frame.row[i] : Vec4{i == 0 ? 1.0f : 0, i == 1 ? 1.0f : 0, i == 2 ? 1.0f : 0, 0};
    if (!found)
        frame->row[3] = {point.x, point.y, point.z, 1.0f};
    return found;
}

// The spring is brought to rest here only. PlaceCarMounted leaves its offset and rate alone, so
// they carry over from one mounted shot to the next.
void CameraReplayRoad::Activate()
{
    shotMode = 0;
    shotVariant = 0;
    springOffset = {};
    springVelocity = {};
}

// The early return comes before placeRequest is read, so a request stays pending until a step that
// has a car and vehicle to place it by.
bool CameraReplayRoad::Update(float dt, bool, bool)
{
    const PhysicsVehicle* vehicle = gpCamera ? gpCamera->followedVehicle : nullptr;
    if (!gpCamera || !gpCamera->followedCar || !vehicle)
        return false;
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const Matrix44& body = vehicle->transform;
    const Vec4 p{body.row[3].x, body.row[3].y, body.row[3].z, 1.0f};
    // Measured from the eye the previous step left, before any placement. On a step that places a
    // shot, the distance, outOfRange and the lens ramp still refer to the old eye.
    const float d = ReplayLength(p - relPosition);
    const float length = s.swapLength;

    // A fixed roadside shot also ends when the vehicle gets behind the lens, where the product of
    // eye-to-vehicle and eye-to-target turns negative. Helicopter and mounted shots have no range.
    if (shotMode == kShotRoadsideFixed)
        outOfRange = Dot3(p - relPosition, relTarget - relPosition) < 0.0f || d > length;
    else if (shotMode == kShotHelicopter || shotMode == kShotCarMounted)
        outOfRange = false;
    else
        outOfRange = d > length;

    const bool placed = placeRequest;
    if (placeRequest) {
        // The spot where the vehicle is at the cut, which a fixed roadside shot keeps looking at.
        // Mounted variants 0 to 2 replace it with a point in the vehicle's frame.
        shotAnchor = p;
        velocity = {};
        switch (shotMode) {
        case kShotTracking: PlaceTracking(body); break;
        case kShotHelicopter: PlaceHelicopter(body); break;
        case kShotCarMounted: PlaceCarMounted(); break;
        default: PlaceRoadside(body); break;
        }
        placeRequest = false;
    }

    const bool mounted = shotMode == kShotCarMounted && shotVariant <= 2;
    Vec4 eye = shotPosition;
    if (shotMode == kShotTracking) {
        StepTracking(dt, d);
        eye = shotPosition;
    } else if (shotMode == kShotHelicopter) {
        StepHelicopter(dt, body);
        eye = shotPosition;
    } else if (mounted) {
        StepSpring(dt);
        eye = ReplayTransform(shotPosition + springOffset, body);
    }
    eye.w = 1.0f;
    SetRelativePosition(eye);

    Vec4 look;
    switch (shotMode) {
    case kShotRoadsideZoom:
    case kShotRoadsideWide:
    case kShotTracking:
    case kShotHelicopter: look = p; break;
    case kShotCarMounted: look = mounted ? ReplayTransform(shotAnchor + springOffset, body) : shotAnchor; break;
    default: look = shotAnchor; break;
    }
    look.w = 1.0f;
    if (look.x == eye.x && look.y == eye.y && look.z == eye.z)
        look.x = 1.0f;
    SetRelativeTarget(look);
    up = {0, 1, 0, 0};

    near = 1.0f;
    far = 40000.0f;
    const float f = FieldOfView(dt, d, p);
    // Mounted views have the body close by, so near comes in to 0.1. Far comes in too, for a
    // far-to-near ratio of 10000 against 40000 in the other shots.
    if (shotMode == kShotCarMounted) {
        near = 0.1f;
        far = 1000.0f;
    }
    SetFieldOfView(f * kReplayPi / 180.0f);
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    LookAt(position, {0, 1, 0, 0}, target);
    return placed;
}

void CameraReplayRoad::PlaceRoadside(const Matrix44& body)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const Vec4 origin = WorldOrigin();
    // Sought 0.9 of swapLength ahead of the vehicle. The last tenth leaves room for the side
    // offset and height before Update finds the shot out of range.
    const Vec4 candidate = origin + body.row[3] + ReplayDirection(body.row[2]) * (0.9f * s.swapLength);
    // The cosine favours low shots: a draw of 0.5 gives 1 - cos(45 degrees) = 0.29, so heights of
    // 2 and 12 put the eye 4.9 above the road point, not 7.
    const float c = 1.0f - std::cos(ReplayNextRandom() * kReplayPi * 0.5f);
    const float height = shotMode == kShotRoadsideWide
                             ? ReplayClampBand(s.heights[1] + (s.heights[2] - s.heights[1]) * c, s.heights[1], s.heights[2])
                             : ReplayClampBand(s.heights[0] + (s.heights[1] - s.heights[0]) * c, s.heights[0], s.heights[1]);
    Matrix44 frame;
    Vec4 right;
    if (CameraRoadFrame(candidate, &frame)) {
        right = frame.row[0];
    } else {
        // No road near: the shot stands beside the candidate point, across the vehicle.
        right = body.row[0];
    }
    shotPosition = {frame.row[3].x, frame.row[3].y, frame.row[3].z, 1.0f};
    const float u = float(ReplayRand() & 32767) * 3.051804e-5f - 1.0f;
    const float w = s.width;
    const float offset = u > 0.0f ? ReplayClampBand(5.0f + (w - 5.0f) * u, 5.0f, w)
                                  : ReplayClampBand(-5.0f - (w - 5.0f) * std::fabs(u), -w, -5.0f);
    shotPosition = shotPosition + ReplayDirection(right) * offset;
    shotPosition.y += height;
    shotPosition = shotPosition - ReplayDirection(origin);
}

void CameraReplayRoad::PlaceTracking(const Matrix44& body)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const Vec4 origin = WorldOrigin();
    const float side = ReplayNextRandom() > 0.5f ? -1.0f : 1.0f;
    const Vec4 q = body.row[3] + ReplayDirection(body.row[2]) * 10.0f + ReplayDirection(body.row[0]) * (20.0f * side);
    Matrix44 frame;
    Vec4 right = body.row[0];
    if (CameraRoadFrame(origin + q, &frame))
        right = frame.row[0];
    const Vec4 r = frame.row[3] - ReplayDirection(origin);
    // The shot goes 10 units off the road point, on the side where the search point lies. With no
    // road r equals q, the product is 0 and the shot goes 10 units against the vehicle's right
    // row.
    const float g = Dot3(q - r, right) > 0.0f ? 1.0f : -1.0f;
    shotPosition = r + ReplayDirection(right) * (10.0f * g);
    shotPosition.w = 1.0f;
    const Vec4 v = gpCamera->followedVehicle->GetLinearVelocity();
    const float speed = ReplayLength(v);
    const Vec4 direction = speed < 1.0f ? ReplayDirection(body.row[2]) : ReplayDirection(v) * (1.0f / speed);
    travelVelocity = direction * ReplayRandomAround(speed, speed * s.speedRatio);
    // StepTracking rebuilds the velocity from this length at each step, so bends in the road turn
    // the camera without slowing it.
    travelSpeed = ReplayLength(travelVelocity);
}

void CameraReplayRoad::StepTracking(float dt, float distance)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const Vec4 origin = WorldOrigin();
    Matrix44 frame;
    CameraRoadFrame(origin + shotPosition, &frame);
    const Vec4 f = ReplayDirection(frame.row[2]);
    const float speed = Dot3(f, travelVelocity) <= 0.0f ? -travelSpeed : travelSpeed;
    travelVelocity = f * speed;
    shotPosition = shotPosition + travelVelocity * dt;
    const float g = GroundHeightAt(origin + shotPosition, nullptr);
    const float height = ReplayClampBand(
        s.heights[1] + (s.heights[2] - s.heights[1]) * ReplayRatio(distance, s.swapLength), s.heights[1], s.heights[2]);
    // Closes about five times dt of the height gap: at dt 0.02 a gap of 3 units shrinks by 0.3.
    // The wanted height goes from heights[1] at the vehicle to heights[2] at swapLength.
    shotPosition.y += (g + height - shotPosition.y) * dt * 5.000001f;
}

void CameraReplayRoad::PlaceHelicopter(const Matrix44& body)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    heliHeading = std::atan2(body.row[2].x, body.row[2].z);
    heliFovTimer = ReplayRandomAround(3.0f, 1.0f);
    // FieldOfView tests the timer before taking dt off, so 0 holds this first orbit for one step
    // and a new target is drawn on the next.
    orbitTimer = 0.0f;
    heliFovTarget = heliFov = s.helicoFov;
    orbitAngle = orbitAngleTarget = ReplayNextRandom() * 2.0f * kReplayPi;
    orbitRadius = orbitRadiusTarget = s.helicoAim[0] + ReplayNextRandom() * (s.helicoAim[1] - s.helicoAim[0]);
    shotPosition = body.row[3] + ReplayDirection(body.row[0]) * (orbitRadius * std::cos(orbitAngle)) +
                   ReplayDirection(body.row[2]) * (orbitRadius * std::sin(orbitAngle)) + Vec4{0, s.helicoHeight, 0, 0};
    shotPosition.w = 1.0f;
    const Vec4 v = gpCamera->followedVehicle->GetLinearVelocity();
    const float speed = ReplayLength(v);
    const Vec4 direction = speed < 1.0f ? ReplayDirection(body.row[2]) : ReplayDirection(v) * (1.0f / speed);
    travelVelocity = direction * ReplayRandomAround(speed, speed * s.speedRatio);
}

void CameraReplayRoad::StepHelicopter(float dt, const Matrix44& body)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    heliDirection = {std::sin(heliHeading), 0.0f, std::cos(heliHeading), 0.0f};
    const Vec4 right = Cross3(Vec4{0, 1, 0, 0}, heliDirection);
    const float rightLength = ReplayLength(right);
    heliRight = rightLength > 0.0f ? right * (1.0f / rightLength) : right;
    Vec4 aim = body.row[3] + ReplayDirection(body.row[0]) * (orbitRadius * std::cos(orbitAngle)) +
               ReplayDirection(body.row[2]) * (orbitRadius * std::sin(orbitAngle));
    aim.y = body.row[3].y + s.helicoHeight;
    Vec4 delta = aim - shotPosition;
    delta.y = 0.0f;
    delta.w = 0.0f;
    // The way to the aim point is split along and across the heading: the forward part drives the
    // speed, the sideways part turns the course. Height goes separately through wanted.y, so delta
    // is flat.
    const float f = Dot3(delta, heliDirection);
    const float l = Dot3(heliRight, delta);
    Vec4 wanted = heliDirection * std::min(f, s.helicoSpeeds[0]);
    wanted.y = aim.y - shotPosition.y;
    const Vec4 acceleration = wanted - travelVelocity * s.helicoSpeeds[4];
    // The course turns by a step's amount whatever the step's length.
    heliHeading += std::min(l, s.helicoSpeeds[1]) * ReplayLength(travelVelocity) * 0.00001f;
    if (heliHeading >= 2.0f * kReplayPi)
        heliHeading -= 2.0f * kReplayPi;
    else if (heliHeading < 0.0f)
        heliHeading += 2.0f * kReplayPi;
    travelVelocity = travelVelocity + ReplayDirection(acceleration) * dt;
    const float speed = ReplayLength(travelVelocity);
    if (speed > s.helicoSpeeds[2])
        travelVelocity = travelVelocity * (s.helicoSpeeds[2] / speed);
    shotPosition = shotPosition + ReplayDirection(travelVelocity) * dt;
}

void CameraReplayRoad::PlaceCarMounted()
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const PhysicsVehicle* vehicle = gpCamera->followedVehicle;
    switch (shotVariant) {
    case 0: {
        // At least 1, so the remainder below never divides by zero, and at most kMaxWheels.
        const int32_t count = std::max<int32_t>(1, std::min(vehicle->GetWheelCount(), PhysicsVehicle::kMaxWheels));
        const PhysicsVehicle::WheelInfo& wheel = vehicle->GetWheelInfo(ReplayRand() % count);
        const float v = s.carWheelOffset[3];
        shotAnchor = {wheel.position.x, wheel.position.y + v, wheel.position.z, 1.0f};
        const bool bike = gpCamera->followedCar && gpCamera->followedCar->vehicleClass == CarState::kClassBike;
        float x = s.carWheelOffset[0] * (bike ? 2.0f : 1.0f);
        if (wheel.side == 1)
            x = -x;
        float z = wheel.rearAxle == 1 ? -s.carWheelOffset[2] : s.carWheelOffset[2];
        z = ReplayRandomSign(z);
        shotPosition = shotAnchor + Vec4{x, s.carWheelOffset[1] + v, z, 0.0f};
        break;
    }
    case 1: {
        const float x = ReplayRandomSign(s.carOffsetPos[0]);
        const float z = ReplayRandomSign(s.carOffsetPos[2]);
        shotPosition = {x, s.carOffsetPos[1], z, 1.0f};
        shotAnchor = {s.carOffsetTarget[0], s.carOffsetTarget[1], s.carOffsetTarget[2], 1.0f};
        break;
    }
    case 2:
        shotPosition = {2, 1, 0, 1};
        shotAnchor = {0, 0, 0, 1};
        break;
    // Variants above 2 leave shotPosition as the previous shot stored it and look at the anchor
    // set by Update.
    default: break;
    }
}

void CameraReplayRoad::StepSpring(float dt)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const PhysicsVehicle* vehicle = gpCamera->followedVehicle;
    const float input[3] = {vehicle->GetLateralG(), vehicle->GetVerticalG(), vehicle->GetLongitudinalG()};
    float* offset[3] = {&springOffset.x, &springOffset.y, &springOffset.z};
    float* rate[3] = {&springVelocity.x, &springVelocity.y, &springVelocity.z};
    const float t = s.springTimeScale;
    for (int i = 0; i < 3; ++i) {
        float a = input[i] * s.springForceScale[i];
        if (std::fabs(a) < s.springForceDeadZone[i])
            a = 0.0f;
        else if (std::fabs(a) > s.springForceClamping[i])
            a = a <= 0.0f ? -s.springForceClamping[i] : s.springForceClamping[i];
        // The rate is updated before the offset, which is steadier than the other order. From
        // rest, with a 2, springTimeScale 1 and dt 0.1, the rate becomes 0.2 and the offset 0.02.
        // At a limit the rate is zeroed, so the spring does not keep pushing against the stop.
        const float acc = a * t - s.springDamping[i] * *rate[i] * t - s.springRate[i] * *offset[i] * t;
        *rate[i] += acc * dt;
        *offset[i] += *rate[i] * dt;
        if (*offset[i] < s.springMinPos[i]) {
            *offset[i] = s.springMinPos[i];
            *rate[i] = 0.0f;
        }
        if (*offset[i] > s.springMaxPos[i]) {
            *offset[i] = s.springMaxPos[i];
            *rate[i] = 0.0f;
        }
    }
}

// Returns degrees. For the helicopter it also runs the timers and moves the orbit that
// StepHelicopter reads on the next step, so it must run exactly once per Update.
float CameraReplayRoad::FieldOfView(float dt, float distance, const Vec4& vehicle)
{
    const ReplayCameraSettings& s = gReplayCameraSettings;
    const float ramp = ReplayRatio(distance, s.swapLength);
    switch (shotMode) {
    case kShotRoadsideZoom: {
        const float e = ReplayLength(vehicle - shotPosition);
        // With positive settings the angle narrows as the vehicle gets farther away: where e times
        // fovZoom[1] is 1, it is a quarter of pi times fovZoom[0]. The upper limit is applied
        // first, so the lower one wins if they cross.
        float f = (kReplayPi * 0.5f - std::atan(e * s.fovZoom[1])) * s.fovZoom[0];
        f = std::min(f, s.fovZoom[3]);
        return std::max(f, s.fovZoom[2]);
    }
    case kShotRoadsideWide:
        return ReplayClampBand(s.fovLarge[0] + (s.fovLarge[1] - s.fovLarge[0]) * ramp, s.fovLarge[0], s.fovLarge[1]);
    case kShotHelicopter: {
        if (orbitTimer < 0.0f) {
            orbitAngleTarget = ReplayNextRandom() * 2.0f * kReplayPi;
            orbitRadiusTarget = s.helicoAim[0] + ReplayNextRandom() * (s.helicoAim[1] - s.helicoAim[0]);
            orbitTimer = ReplayRandomAround(10.0f, 1.0f);
        }
        if (heliFovTimer < 0.0f) {
            heliFovTarget = (0.25f + 0.75f * ReplayNextRandom()) * s.helicoFov;
            heliFovTimer = ReplayRandomAround(4.0f, 1.0f);
        }
        orbitTimer -= dt;
        heliFovTimer -= dt;
        // Each value closes about half its gap per second. The angle is not wrapped, so going from
        // 0.1 to 6.2 sweeps almost the whole circle instead of stepping back over 0.
        orbitAngle += (orbitAngleTarget - orbitAngle) * dt * 0.4999995f;
        heliFov += (heliFovTarget - heliFov) * dt * 0.4999995f;
        orbitRadius += (orbitRadiusTarget - orbitRadius) * dt * 0.4999995f;
        return heliFov;
    }
    case kShotCarMounted:
        if (shotVariant <= 2)
            return s.fovCar;
        [[fallthrough]];
    default:
        return ReplayClampBand(s.fovNormal[0] + (s.fovNormal[1] - s.fovNormal[0]) * ramp, s.fovNormal[0], s.fovNormal[1]);
    }
}
