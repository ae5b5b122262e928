/*
 * Orbits the eye around a point given by pointer, at a yaw, pitch and distance. Update takes the
 * lock, lets RunControls turn input into changes of those values and of pan and roll, places the
 * eye, passes it through Avoid and builds the view with the roll in its up vector. Avoid lifts,
 * pulls in or pushes out the eye in a fixed order, as the bits of avoidFlags allow, with Cast as
 * its ray test. MoveTo works the other way and derives yaw, pitch and distance from a given eye.
 * Vehicle transforms are relative to the world origin while ray hits are absolute, so the origin
 * comes off before they are compared.
 */
#include "render/camera/camera_showcase.h"

#include "core/logger.h"
#include "game/vehicle/gs_car_state.h"
#include "gs_timer.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/camera_physics.h"
#include "render/camera/camera_vehicle.h"
#include "render/camera/gs_camera.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_steps.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Static, so cameras of this class share one zoom momentum, and neither Activate nor Deactivate
// clears it.
float CameraShowcase::zoomRate = 0.0f;

namespace {

constexpr float kShowcasePi = 3.14159265358979f;

float ShowcaseLength(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

Vec4 ShowcasePoint(const Vec4& v)
{
    return {v.x, v.y, v.z, 1.0f};
}

Vec4 ShowcaseDirection(const Vec4& v)
{
    return {v.x, v.y, v.z, 0.0f};
}

// A point into a vehicle's rigid frame and back.
Vec4 ShowcaseToLocal(const Vec4& p, const Matrix44& m)
{
    const Vec4 d = p - m.row[3];
    return {Dot3(d, m.row[0]), Dot3(d, m.row[1]), Dot3(d, m.row[2]), 1.0f};
}

Vec4 ShowcaseFromLocal(const Vec4& p, const Matrix44& m)
{
    return ShowcasePoint(m.row[0] * p.x + m.row[1] * p.y + m.row[2] * p.z + m.row[3]);
}

Vec4 ShowcaseLocalDirection(const Vec4& d, const Matrix44& m)
{
    return {Dot3(d, m.row[0]), Dot3(d, m.row[1]), Dot3(d, m.row[2]), 0.0f};
}

const CarState* ShowcaseCarOf(const PhysicsVehicle* vehicle)
{
    if (!gpCarState || !vehicle)
        return nullptr;
    for (uint32_t i = 0; i < GSCarState::kSlots; ++i)
        if (gpCarState->slots[i].physicsVehicle == vehicle)
            return &gpCarState->slots[i];
    return nullptr;
}

// An action on one half of a split axis gives the difference of the two halves (positive
// minus negative); any other action its value.
float ShowcaseRaw(const InputAction* action)
{
    if (!action || action->boundCount <= 0)
        return 0.0f;
    const DeviceControl* control = action->bindings ? action->bindings[0].control : nullptr;
    const Device* device = control ? control->owner : nullptr;
    if (!device || control->Class() != DeviceControl::kClassHalfAxis)
        return action->GetValue();
    // Either half may be the bound one and the sign comes out the same: positive at 0.2 and
    // negative at 0.7 give -0.5 from both.
    const bool positive = (control->state & DeviceControl::kPositiveHalf) != 0;
    for (uint32_t i = 0; i < device->controlCount; ++i) {
        const DeviceControl& other = device->Control(i);
        if (&other == control || other.Class() != DeviceControl::kClassHalfAxis || other.source != control->source)
            continue;
        if (((other.state & DeviceControl::kPositiveHalf) != 0) == positive)
            continue;
        return positive ? control->value - other.value : other.value - control->value;
    }
    return action->GetValue();
}

float ShowcaseAxis(const InputAction* action)
{
    // Full deflection gives 0.3 and larger raw values are cut to it. RunControls uses this as
    // radians per call, without dt.
    return std::clamp(ShowcaseRaw(action) * 0.3f, -0.3f, 0.3f);
}

bool ShowcaseHeld(const InputAction* action)
{
    return action && action->IsActive();
}

} // namespace

CameraShowcase::CameraShowcase() : lock(nullptr)
{
    probe = GetCameraPhysics().CreateQuerySphere({0, 0, 0, 1}, 1.0f);
}

CameraShowcase::~CameraShowcase()
{
    GetCameraPhysics().RemoveQueryObject(probe);
}

void CameraShowcase::Activate()
{
    inputFlags |= kInputEnabled;
    controlMode = 3;
}

void CameraShowcase::Deactivate()
{
    showcasedCar = nullptr;
    // Lower than any height, so kAvoidMinHeight does nothing until a new minimum is set.
    minHeight = -FLT_MAX;
}

void CameraShowcase::SetTarget(const Vec4* point)
{
    MutexGuard guard(lock);
    // The pointer is kept and read again at each Update, so the camera follows a moving point, and
    // the point must outlive its use here. The lock keeps the swap out of a running Update.
    orbitTarget = point;
    pan = {};
    roll = 0.0f;
}

Vec4 CameraShowcase::OrbitPoint() const
{
    const Vec4 base = orbitTarget ? *orbitTarget : Vec4{0, 0, 0, 1};
    return ShowcasePoint(base + ShowcaseDirection(offset) + ShowcaseDirection(pan));
}

bool CameraShowcase::MoveTo(const Vec4& eye, bool snap)
{
    SetPosition(eye);
    Vec4 a = eye - offset - (orbitTarget ? *orbitTarget : Vec4{});
    a.w = 0.0f;
    distance = std::clamp(ShowcaseLength(a), minDistance, maxDistance);
    const float length = ShowcaseLength(a);
    if (length > 0.0f)
        a = a * (1.0f / length);
    // The reverse of the placement in Update: an offset of (0, 0.5, 0.866) gives yaw 0 and pitch
    // -30 degrees. A negative pitch means an eye above the target.
    yaw = std::atan2(a.x, a.z);
    pitch = std::clamp(-std::atan2(a.y, a.z * std::cos(yaw) + a.x * std::sin(yaw)), minPitch, HighestPitch());
    if (snap)
        Update(0.0f, false, false);
    // Avoid gets a copy, so its correction is dropped and only its answer is passed on.
    Vec4 copy = eye;
    return Avoid(&copy, 0.18f);
}

void CameraShowcase::RunControls(float dt)
{
    const CameraLookActions& actions = gCameraLookActions;
    const bool first = ShowcaseHeld(actions.buttons[0]);
    const bool second = ShowcaseHeld(actions.buttons[1]);
    const bool third = ShowcaseHeld(actions.buttons[2]);
    // Mode 0 orbits, 1 pans, 2 rolls and 3 is idle. Outside uiState 2 the buttons start no mode;
    // they only let it fall back to 3 once all are released.
    if (actions.uiState == 2)
        controlMode = third ? 1 : second ? 2 : first ? 0 : 3;
    else if (!first && !second && !third)
        controlMode = 3;
    if (actions.blocked)
        controlMode = 3;

    const bool both = actions.lookVertical && actions.lookHorizontal;
    const float a = controlMode == 0 && both ? ShowcaseAxis(actions.lookVertical) : 0.0f;
    const float b = controlMode == 0 && both ? ShowcaseAxis(actions.lookHorizontal) : 0.0f;

    if (!actions.blocked) {
        const float z = both ? float(ShowcaseHeld(actions.zoomIn)) - float(ShowcaseHeld(actions.zoomOut)) : 0.0f;
        // Drag of half the rate per second sets a top rate of 20 while a zoom input is held and
        // lets the zoom glide out afterwards. The change is a share of the distance: at rate 1,
        // distance 10 and dt 0.1 it is 0.12.
        zoomRate += (10.0f * z - 0.5f * zoomRate) * dt;
        if (std::fabs(zoomRate) < 0.0001f)
            zoomRate = 0.0f;
        if (zoomRate > 0.0f)
            distance = std::max(minDistance, distance - distance * 0.12f * zoomRate * dt);
        else if (zoomRate < 0.0f)
            distance = std::min(maxDistance, distance + distance * 0.12f * -zoomRate * dt);
    }

    // A pitch step that would cross a limit is dropped whole.
    const float wanted = pitch - a;
    if ((a >= 0.0f && wanted > minPitch) || (a < 0.0f && wanted < HighestPitch()))
        pitch = wanted;
    yaw -= b;

    if ((inputFlags & kInputPan) && controlMode == 1 && both) {
        pan = pan - ShowcaseDirection(world.row[1]) * (ShowcaseRaw(actions.lookVertical) * dt * 20.0f);
        pan = pan + ShowcaseDirection(world.row[0]) * (ShowcaseRaw(actions.lookHorizontal) * dt * 20.0f);
        // The pan limit grows with the distance: 5 units each way at half of maxDistance, 8 at the
        // whole of it, and more than 2 at any distance above 0.
        const float box = distance / maxDistance * 6.0f + 2.0f;
        pan.x = std::clamp(pan.x, -box, box);
        pan.y = std::clamp(pan.y, -box, box);
        pan.z = std::clamp(pan.z, -box, box);
    }
    if ((inputFlags & kInputRoll) && controlMode == 2)
        roll = std::clamp(roll + ShowcaseRaw(actions.lookHorizontal) * 20.0f * dt * 0.1f, -0.6f, 0.6f);
}

float CameraShowcase::Cast(const Vec4& from, const Vec4& to, Vec4* hit) const
{
    const Vec4 span = ShowcaseDirection(to - from);
    const float length = ShowcaseLength(span);
    if (!(length > 0.0f))
        return -1.0f;
    CameraPhysics& physics = GetCameraPhysics();
    physics.MoveQueryObject(probe, from);
    std::vector<CameraRayHit> hits;
    physics.CastRayAllHits(from, to, &hits);
    const Vec4 origin = WorldOrigin();
    float best = -1.0f;
    for (const CameraRayHit& h : hits) {
        if (h.layer == 2 || h.layer == 3 || h.layer == 9 || h.layer == 11)
            continue;
        if (h.layer == 8 && h.extra > 0.0f)
            continue;
        if (showcasedVehicle) {
            // Hit points are absolute and the vehicle's transform is relative, so the origin comes
            // off first. Upward faces lower than the car's origin, such as level ground, do not
            // count.
            const Matrix44& m = showcasedVehicle->transform;
            const Vec4 local = ShowcaseToLocal(h.point - ShowcaseDirection(origin), m);
            if (ShowcaseLocalDirection(h.normal, m).y > 0.75f && local.y < 0.0f)
                continue;
        }
        // The farthest accepted hit wins: of hits at 3 and 7 the result is 7. The hit argument is
        // written only when a distance is returned.
        best = std::max(best, length * h.fraction);
    }
    if (best < 0.0f || best >= length + 1.0f)
        return -1.0f;
    *hit = ShowcasePoint(from + span * (best / length));
    return best;
}

bool CameraShowcase::Avoid(Vec4* eye, float nearRadius)
{
    CameraPhysics& physics = GetCameraPhysics();
    // A probe that could not be created earlier is tried again, and this step goes without
    // avoidance.
    if (!probe) {
        probe = physics.CreateQuerySphere({0, 0, 0, 1}, 1.0f);
        return true;
    }
    Vec4 e = *eye;
    const Vec4 origin = WorldOrigin();
    float h = -FLT_MAX;
    if ((avoidFlags & kAvoidGround) && !(showcasedCar && showcasedCar->IsInteriorFlagSet())) {
        // 1.2195122 is 1 / 0.82, so the radius range 0.18 to 1 maps to a lift of 0.5 to 2.0.
        const float lift = (std::clamp(nearRadius, 0.18f, 1.0f) - 0.18f) * 1.2195122f * 1.5f + 0.5f;
        float g1 = CameraPhysics::kNoGround;
        Vec4 normal;
        if (!physics.GetGroundHeight(e, &g1, &normal))
            g1 = CameraPhysics::kNoGround;
        const float g2 = GroundHeightAt(e, nullptr);
        h = 0.0f;
        if (g1 > CameraPhysics::kNoGround && g1 + lift > 0.0f)
            h = g1 + lift;
        else if (g2 > CameraPhysics::kNoGround && g2 + lift > 0.0f)
            h = g2 + lift;
    }
    if ((avoidFlags & kAvoidMinHeight) && minHeight > h)
        h = minHeight + 0.3f;
    if (avoidFlags & kAvoidVehicles) {
        const Vec4 relative = ShowcasePoint(e - ShowcaseDirection(origin));
        for (int32_t i = 0, n = physics.GetVehicleCount(); i < n; ++i) {
            const PhysicsVehicle* vehicle = physics.GetVehicle(i);
            if (!vehicle || !vehicle->HasChassis())
                continue;
            if (vehicle == showcasedVehicle && !(avoidFlags & kAvoidOwnVehicle))
                continue;
            const CarState* car = ShowcaseCarOf(vehicle);
            const float margin = car && (car->GetDriverState() == 1 || car->GetDriverState() == 3) ? 2.5f : 1.5f;
            h = std::max(h, physics.GetDomeHeight(vehicle, relative, 2.5f, 2.5f, margin));
        }
    }
    if (h >= e.y)
        e.y = h;

    const bool needsTarget = (avoidFlags & (kAvoidPullIn | kAvoidPushOut)) != 0;
    if (needsTarget && !orbitTarget) {
        *eye = e;
        return false;
    }
    if (avoidFlags & kAvoidPullIn) {
        const Vec4 t = ShowcasePoint(*orbitTarget + ShowcaseDirection(pan));
        const Vec4 incoming = e;
        Vec4 hit;
        // The first cast gives the last surface between target and eye. The second comes back from
        // 100 units farther out and finds the outer surface nearest to it. If nothing lies between
        // that surface and the wanted eye, the wanted place is kept; otherwise the eye stays at
        // the outer surface.
        if (Cast(t, e, &hit) >= 0.0f) {
            e = hit;
            const Vec4 out = ShowcaseDirection(hit - t);
            const float length = ShowcaseLength(out);
            const Vec4 far = length > 0.0f ? ShowcasePoint(hit + out * (100.0f / length)) : hit;
            Vec4 hit2;
            if (Cast(far, hit, &hit2) >= 0.0f) {
                e = hit2;
                Vec4 hit3;
                if (Cast(hit2, incoming, &hit3) < 0.0f)
                    e = incoming;
            }
        }
    }
    if (avoidFlags & kAvoidPushOut) {
        physics.MoveQueryObject(probe, e);
        std::vector<CameraContact> contacts;
        physics.CollectContacts(probe, e, &contacts);
        // Only the first contact that is too close is corrected. An eye 0.4 from a contact point
        // whose distance is 1 moves out to 1 along the same line; on layer 8 the push is level, as
        // the contact takes the eye's height.
        for (const CameraContact& contact : contacts) {
            if (contact.layer == 0)
                continue;
            Vec4 c = contact.point;
            if (contact.layer == 8)
                c.y = e.y;
            const Vec4 away = ShowcaseDirection(e - c);
            const float length = ShowcaseLength(away);
            if (length < contact.distance && length > 0.0f) {
                e = ShowcasePoint(c + away * (contact.distance / length));
                break;
            }
        }
    }
    if ((avoidFlags & kAvoidKeepInCabin) && showcasedCar && showcasedCar->IsInteriorFlagSet() && showcasedVehicle &&
        orbitTarget) {
        const Matrix44& m = showcasedVehicle->transform;
        Vec4 local = ShowcaseToLocal(ShowcasePoint(e - ShowcaseDirection(origin)), m);
        if (local.y < 0.0f)
            local.y = 0.0f;
        const Vec4 t = ShowcasePoint(*orbitTarget + ShowcaseDirection(pan));
        const Vec4 span = ShowcaseDirection(e - t);
        const float length = ShowcaseLength(span);
        std::vector<CameraRayHit> hits;
        physics.CastRayAllHits(t, e, &hits);
        float best = -1.0f;
        for (const CameraRayHit& hit : hits) {
            if (hit.layer != 3)
                continue;
            const Vec4 hitLocal = ShowcaseToLocal(hit.point - ShowcaseDirection(origin), m);
            if (ShowcaseLocalDirection(hit.normal, m).y > 0.5f && hitLocal.y < 0.0f)
                continue;
            const float b = hit.fraction * length;
            if (best < 0.0f || b < best)
                best = b;
        }
        // Dividing by length + 1 stops the eye short of the surface: with length 4 and the hit at
        // 3 it lands at 4 * 3 / 5 = 2.4 from the target.
        if (best >= 0.0f && best < length + 1.0f)
            local = ShowcaseToLocal(ShowcasePoint(t + span * (best / (length + 1.0f)) - ShowcaseDirection(origin)), m);
        e = ShowcasePoint(ShowcaseFromLocal(local, m) + ShowcaseDirection(origin));
    }
    *eye = e;
    return true;
}

bool CameraShowcase::Update(float dt, bool, bool)
{
    MutexGuard guard(lock);
    // With a timer the controls run on its system delta and do not depend on dt, which MoveTo
    // passes as 0.
    if ((inputFlags & kInputEnabled) && !gCameraNeighbours.modeInputBlocked)
        RunControls(gpTimer ? gpTimer->GetSystemDelta() : dt);
    const Vec4 o = OrbitPoint();
    const float cp = std::cos(pitch);
    Vec4 e = ShowcasePoint(o + Vec4{cp * std::sin(yaw), -std::sin(pitch), cp * std::cos(yaw), 0.0f} * distance);
    Avoid(&e, std::clamp(0.07f * distance, 0.18f, 1.0f));
    // Read before the new position is set, so the near plane follows the last step's eye distance:
    // 10 units give 0.7.
    const float n = std::clamp(0.07f * ShowcaseLength(relTarget - relPosition), 0.18f, 1.0f);
    // An eye on the orbit point would leave the view without a direction, so it is moved 1 unit
    // along x.
    if (std::fabs(e.x - o.x) <= 1e-5f && std::fabs(e.y - o.y) <= 1e-5f && std::fabs(e.z - o.z) <= 1e-5f &&
        std::fabs(e.w - o.w) <= 1e-5f)
        e.x += 1.0f;
    e.w = 1.0f;
    SetPosition(e);
    // The base method sets the look point. The class's own SetTarget swaps the orbited pointer and
    // takes the lock that is already held here.
    CameraGame::SetTarget(o);

    // World up turned about the view direction by the roll.
    Vec4 k = ShowcaseDirection(target - position);
    const float length = ShowcaseLength(k);
    k = length > 0.0f ? k * (1.0f / length) : Vec4{0, 0, 1, 0};
    const Vec4 worldUp{0, 1, 0, 0};
    const float c = std::cos(roll), s = std::sin(roll);
    up = worldUp * c + Cross3(k, worldUp) * s + k * (Dot3(k, worldUp) * (1.0f - c));
    up.w = 0.0f;
    LookAt(position, up, target);

    // The radial blur's centre follows the followed vehicle on screen.
    const PhysicsVehicle* vehicle = gpCamera ? gpCamera->followedVehicle : nullptr;
    auto* step = gpPostFX ? static_cast<PostFXStepRadialBlur*>(gpPostFX->GetStep(GSPostFX::kStepRadialBlur)) : nullptr;
    if (vehicle && vehicle->HasChassis() && step && step->blur) {
        Matrix44 m;
        BuildLookMatrix(&m, position, up, target);
        // The angles between camera and vehicle axes are added straight to the middle, 0.5: a
        // horizontal angle of 0.1 puts centreX at 0.6.
        const float horizontal = SignedAngleBetween(m.row[2] * -1.0f, vehicle->transform.row[2], m.row[0]);
        const float vertical = SignedAngleBetween(m.row[1], vehicle->transform.row[1], m.row[2]);
        step->blur->centreX = horizontal + 0.5f;
        step->blur->centreY = 0.5f - vertical;
    }

    near = n;
    far = 5000.0f;
    ReportCameraPlanes(near, far, indoorNear, indoorFar);
    return true;
}

void CameraShowcase::Frame(const CameraFramingTarget& framed)
{
    // The largest axis scale counts, so radius 3 with scale (1, 2, 1) asks for distance 6. A zero,
    // negative or NaN result leaves the distance alone.
    const float scale = std::max({framed.scale.x, framed.scale.y, framed.scale.z});
    const float wanted = framed.radius * scale;
    if (!(wanted > 0.0f))
        return;
    distance = std::clamp(wanted, minDistance, std::max(minDistance, maxDistance));
}
