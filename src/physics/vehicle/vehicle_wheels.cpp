// The wheels of a vehicle on the world: one downward ray per wheel finds the ground, a
// spring-damper suspension carries the load, and the suspension and tyre forces, the extra
// gravity of a hanging wheel and the off-road jolts are added to the chassis at the contact.
// Also the anti-flip stabiliser, the ground placement and the body's display transform.
#include "physics/gs_physics.h"
#include "physics/physics_layers.h"
#include "physics/physics_tuning.h"
#include "physics/surface_materials.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The wheel ray starts this far above the mount, so ground that has come up to or past the mount
// is still below the ray's start.
constexpr float kWheelCastLift = 0.5f;
constexpr float kWheelCastReach = 10.0f;
// Limits how fast the measured suspension distance may change: at a step of 1/60 s it moves by at
// most 0.33 m.
constexpr float kMaxDistanceRate = 20.0f; // m/s
constexpr float kWheelNoGroundHeight = 1.5f;
// Compared with dot products of unit vectors, so it is the sine of a lean: 0.35 is about 20
// degrees.
constexpr float kStabiliserDeadZone = 0.35f;

Vec4 WheelOrigin(const Matrix44& m) { return Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 1.0f}; }

// Vectors too short to carry a direction give the fallback, and so does a NaN length, because the
// comparison is then false.
Vec4 WheelNormalised(const Vec4& v, const Vec4& fallback)
{
    const float len = std::sqrt(Dot3(v, v));
    return len > 1e-6f ? v * (1.0f / len) : fallback;
}

// The off-road jolts' generator, shared by every vehicle: two steps of the published LCG
// per draw, each state's low 23 bits a mantissa in [1, 2).
struct JoltGenerator {
    std::mutex lock;
    uint32_t state = 0;
    void Draw(float& u1, float& u2)
    {
        // Held over both steps so that the two numbers of a pair are consecutive states even when
        // vehicles draw from several threads.
        std::lock_guard<std::mutex> guard(lock);
        state = state * 1664525u + 1013904223u;
        u1 = Mantissa(state);
        state = state * 1664525u + 1013904223u;
        u2 = Mantissa(state);
    }
    static float Mantissa(uint32_t s)
    {
        // The fixed exponent bits put the float in [1, 2), and taking 1 off gives [0, 1). Low bits
        // of 0x400000 make 1.5 and return 0.5. The result never reaches 1, which the logarithm in
        // ApplyWheelForces relies on.
        const uint32_t bits = 0x3F800000u | (s & 0x7FFFFFu);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f - 1.0f;
    }
};
JoltGenerator gJoltGenerator;

// The layers a vehicle's casts meet: those its chassis layer meets.
class VehicleCastLayers : public ObjectLayerFilter {
public:
    explicit VehicleCastLayers(ObjectLayer own) : own_(own) {}
    bool ShouldCollide(ObjectLayer layer) const override { return LayersCollide(own_, layer); }

private:
    ObjectLayer own_;
};

} // namespace

// minNormalDot is the slope limit on accepted hits. A value under -1 turns the test off, as no two
// unit vectors have so low a dot product.
WheelRayCollector::WheelRayCollector(const PhysicsSystem& system, const Vec4& origin, const Vec4& direction,
                                     float minNormalDot)
    : system_(system), origin_(origin), direction_(direction), minDot_(minNormalDot)
{
}

// Keeps the nearest acceptable hit. A rejected hit leaves earlyOutFraction as it was, so a surface
// farther along the ray can still be taken.
void WheelRayCollector::AddHit(const RayCastResult& result)
{
    if (!(result.fraction < earlyOutFraction))
        return;
    // Starts true so that a body the callback isn't run for, a sensor or a body with no shape is
    // rejected. A missing leaf shape does not reject the hit.
    bool skip = true;
    const Shape* leaf = nullptr;
    const PhysicsMaterial* material = nullptr;
    uint64_t userData = 0;
    system_.LockBody(result.bodyID, [&](const Body& body) {
        if (body.IsSensor() || !body.GetShape())
            return;
        leaf = body.GetShape()->GetLeafShape(result.subShapeID2);
        material = body.GetShape()->GetMaterial(result.subShapeID2);
        userData = body.GetUserData();
        // The tag sits in the upper 32 bits of the leaf shape's user data, while the surface type
        // below comes from the low byte of the body's own user data.
        skip = leaf && uint32_t(leaf->GetUserData() >> 32) == kWheelSphereTag;
    });
    if (skip)
        return;
    const Vec4 n = WheelNormalised(result.normal, Vec4{0, 1, 0, 0});
    if (!(Dot3(n, up_) > minDot_))
        return;
    earlyOutFraction = result.fraction;
    hit = true;
    fraction = result.fraction;
    // The direction carries the ray's full length, so it must not be normalised before it is
    // scaled by the fraction.
    point = origin_ + direction_ * result.fraction;
    point.w = 1.0f;
    normal = n;
    surfaceType = uint8_t(userData & 0xFFu);
    materialIndex = int32_t(SurfaceMaterialTable::IndexOf(material));
    capsule = leaf && leaf->GetSubType() == EShapeSubType::Capsule;
}

// Bodies sharing both the filter and the group ID of this vehicle are ignored. Without a group
// filter nothing can be matched, so this test lets every body through.
bool IgnoreOwnVehicleBodiesFilter::ShouldCollideLocked(const Body& body) const
{
    if (!group_.filter)
        return true;
    const CollisionGroup& g = body.GetCollisionGroup();
    return !(g.filter == group_.filter && g.groupID == group_.groupID);
}

IgnoreOwnVehicleBodiesFilter PhysicsVehicle::OwnBodiesFilter() const
{
    return IgnoreOwnVehicleBodiesFilter(chassis,
                                        physicsSystem ? physicsSystem->GetCollisionGroup(chassis) : CollisionGroup{});
}

// Finds the ground under one wheel and refreshes its suspension, contact frame and patch speeds.
// It adds no force itself: ApplyWheelForces later reads the contact state left here. Returns
// whether the wheel carries load.
bool PhysicsVehicle::UpdateWheel(int32_t i, float dt)
{
    VehicleWheel& w = model.wheels[i];
    VehicleSuspension& s = model.suspension[i];
    VehicleWheelContact& c = contact[i];
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 up = VehicleAxis(m, 1);
    c.bodyUp = up;
    Vec4 mount = WheelOrigin(m) + VehicleAxis(m, 0) * s.mountLocal[0] + up * s.mountLocal[1] +
                 VehicleAxis(m, 2) * s.mountLocal[2];
    mount.w = 1.0f;
    const Vec4 origin = mount + up * kWheelCastLift;
    const Vec4 direction{0.0f, -kWheelCastReach, 0.0f, 0.0f};
    WheelRayCollector collector(*physicsSystem, origin, direction, -2.0f);
    const VehicleCastLayers layers(physicsSystem->GetObjectLayer(chassis));
    physicsSystem->CastRay(origin, direction, collector, layers, OwnBodiesFilter(), true);
    // The lowest point the tyre reaches at full droop, measured along the body's up axis.
    Vec4 lowest = mount - up * (s.castLength + w.radius);
    lowest.w = 1.0f;
    // Taken before noContact or the contact path overwrites it, since the rate limit and the
    // reported offset both need the previous step's value.
    const float last = s.lengthPlusRadius;
    // Leaves the wheel hanging at full droop. The compression rate fades by the same 0.75 that the
    // contact path's smoothing applies, as if the new rate were 0.
    auto noContact = [&]() {
        w.contact = false;
        w.suspensionLoad = 0.0f;
        w.load = 0.0f;
        s.length = s.castLength;
        s.lengthPlusRadius = s.castLength + w.radius;
        s.compressionRate *= 0.75f;
        c.surfaceType = 0;
        c.materialIndex = 47;
        c.mountWorld = mount;
    };
    // A capsule counts as no ground, even though it may hide real ground below it. The height of
    // 1.5 set here is the one at which ApplyWheelForces reaches its full extra gravity.
    if (!collector.hit || collector.capsule) {
        noContact();
        c.heightAboveGround = kWheelNoGroundHeight;
        c.groundPoint = lowest;
        s.groundHeight = lowest.y + 999.0f;
        UpdateWheelClearance(i, s.groundHeight, 0.0f, dt);
        return false;
    }
    const Vec4 p = collector.point;
    const Vec4 n = collector.normal;
    float distance;
    // The vertical gap from the mount to the plane of the hit, scaled by up.y: a mount 0.6 m over
    // flat ground with up.y at 0.9 gives 0.54. A nearly vertical surface would divide by almost 0,
    // so it uses the distance to the hit point along the body's down axis.
    if (std::fabs(n.y) > 0.01f)
        distance = up.y * Dot3(n, mount - p) / n.y;
    else
        distance = Dot3(up * -1.0f, p - mount);
    c.groundPoint = p;
    c.heightAboveGround = lowest.y - p.y;
    // A kerb or a landing is spread over several steps: from 0.8 m at 1/60 s, the result stays
    // between about 0.47 and 1.13. With no time step the measurement is taken as it is.
    const float k =
        dt > 0.0f ? std::clamp(distance, last - kMaxDistanceRate * dt, last + kMaxDistanceRate * dt) : distance;
    // Beyond full droop plus the radius the tyre can't touch. A body leaning more than about 41
    // degrees (up.y under 0.75) also loses contact, but keeps the measured height.
    if (s.castLength + w.radius < k || up.y < 0.75f) {
        noContact();
        s.groundHeight = c.heightAboveGround;
        UpdateWheelClearance(i, s.groundHeight, distance - last, dt);
        return false;
    }
    s.lengthPlusRadius = std::min(s.castLength, std::max(s.minLength, k - w.radius)) + w.radius;
    // The contact: spring, damper, the wheel's heading on the ground and its slip ratio.
    const Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    const Vec4 av = physicsSystem->GetAngularVelocity(chassis);
    const Vec4 com = physicsSystem->GetCenterOfMassPosition(chassis);
    s.length = std::clamp(k - w.radius, s.minLength, s.castLength);
    // Velocity of the chassis at the contact point: the spin term uses the arm from the centre of
    // mass, not from the chassis origin.
    const Vec4 vp = v + Cross3(av, p - com);
    const Vec4 normal = WheelNormalised(n, up);
    // At rest length the spring carries staticLoad. With rest 0.30, length 0.25, rate 40000 and
    // static load 3000 it gives 5000 N. It is floored at 0, so a long extension never pulls the
    // body down.
    const float spring = std::max(0.0f, (s.restLength - s.length) * s.springRate + s.staticLoad);
    const float tilt = std::max(0.0f, Dot3(up, normal));
    float damper;
    // Without a time step there is no length change to divide, so the closing speed along the
    // normal stands in for the compression rate.
    if (!(dt > 0.0f)) {
        damper = std::clamp(-Dot3(normal, vp), -100.0f, 100.0f) * s.bumpDamping;
    } else {
        // Positive while compressing. Each step takes a quarter of the new rate: a steady 2 m/s
        // from rest gives 0.5, then 0.875. The sign of the smoothed rate then picks bump or
        // rebound damping.
        const float rate = std::clamp((c.previousLength - s.length) / dt, -5.0f, 5.0f);
        s.compressionRate = 0.25f * rate + 0.75f * s.compressionRate;
        damper = s.compressionRate * (s.compressionRate < 0.0f ? s.reboundDamping : s.bumpDamping);
        // Rebound damping is held to the size of the spring force before tilt is applied.
        if (damper < -spring)
            damper = -spring;
    }
    c.previousLength = s.length;
    // Cleared for each wheel in contact, so UpdateAntiRoll has to run after the wheels are
    // updated. It also needs both new lengths of an axle.
    w.antiRollForce = 0.0f;
    w.suspensionLoad = tilt * spring + damper;
    c.surfaceType = collector.surfaceType;
    c.materialIndex = collector.materialIndex;
    float angle = 0.0f;
    if (w.steered) {
        angle = steerOutput * model.maxSteerAngle;
        // A positive angle turns towards the left, so the right wheel is then the outer one and
        // steers less: 0.45 rad on the left becomes 0.30 on the right. Toe is added afterwards and
        // is not reduced.
        if (model.wheelCount == 4 && ((angle > 0.0f && w.side == 1) || (angle < 0.0f && w.side == 0)))
            angle /= 1.5f;
    }
    angle += w.toe;
    c.steerAngle = angle;
    const Vec4 heading = VehicleAxis(m, 0) * std::sin(angle) + VehicleAxis(m, 2) * std::cos(angle);
    // The steered heading is flattened onto the ground plane, so the speeds and tyre forces along
    // it follow the slope.
    c.forwardDir = WheelNormalised(heading - normal * Dot3(heading, normal), heading);
    c.sideDir = WheelNormalised(Cross3(normal, c.forwardDir), VehicleAxis(m, 0));
    w.longitudinalSpeed = Dot3(c.forwardDir, vp);
    w.lateralSpeed = Dot3(c.sideDir, vp);
    // The 3 m/s floor keeps the ratio finite near standstill. A spin of 40 rad/s on a 0.3 m radius
    // at 10 m/s gives (12 - 10) / 10 = 0.2.
    const float slip = (w.spinSpeed * w.radius - w.longitudinalSpeed) / std::max(3.0f, std::fabs(w.longitudinalSpeed));
    c.slipRatioVector = normal * slip;
    c.normal = normal;
    c.contactPointVelocity = vp;
    c.mountWorld = mount;
    c.contactPoint = p;
    w.contact = true;
    // The unused droop cancels the depth of the full-droop point below the ground: 0.1 m of
    // compression on level ground gives 0.1 - 0.1 = 0, a wheel standing on the surface.
    s.groundHeight = (s.castLength - s.length) * up.y + c.heightAboveGround;
    UpdateWheelClearance(i, s.groundHeight, distance - last, dt);
    return true;
}

// Wheels 0 and 1 form one pair, 2 and 3 the other. Each pair gets equal and opposite forces, so
// the bars shift load without adding any. The forces are cleared first, so none linger when the
// bars are switched off.
void PhysicsVehicle::UpdateAntiRoll()
{
    for (VehicleWheel& w : model.wheels)
        w.antiRollForce = 0.0f;
    if (!gPhysicsDebug.antiRollBars || model.wheelCount < 2)
        return;
    auto compression = [&](int i) {
        // A hanging wheel counts as uncompressed, whatever its stored length.
        return model.wheels[i].contact ? model.suspension[i].castLength - model.suspension[i].length : 0.0f;
    };
    const float f = (compression(1) - compression(0)) * model.antiRollStiffnessFront;
    model.wheels[0].antiRollForce = f;
    model.wheels[1].antiRollForce = -f;
    if (model.wheelCount == 4) {
        const float r = (compression(3) - compression(2)) * model.antiRollStiffnessRear;
        model.wheels[2].antiRollForce = r;
        model.wheels[3].antiRollForce = -r;
    }
}

void PhysicsVehicle::ApplyWheelForces(float dt, bool chassisWasActive)
{
    const bool hardcore = gPhysicsDebug.hardcoreMode;
    const float g = hardcore ? 0.0f : -9.81f;
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 com = physicsSystem->GetCenterOfMassPosition(chassis);
    const bool jolts = smoothWheels == 0 && !gGrassAsTarmac && !model.isBike;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        VehicleWheel& w = model.wheels[i];
        VehicleWheelContact& c = contact[i];
        const float* mount = model.suspension[i].mountLocal;
        if (!hardcore) {
            // Extra gravity grows with height: none up to 0.05 m, -4.905 at 0.775 and the full
            // -9.81 from 1.5 m. Each wheel applies it to the whole mass, so the forces of several
            // hanging wheels add up.
            const float a = std::clamp((c.heightAboveGround - 0.05f) * g / (1.5f - 0.05f), g, 0.0f);
            const float f = a * model.mass;
            if (std::fabs(f) > 100.0f) {
                // The force acts at three quarters of the mount's offset, laid out from the centre
                // of mass, so a single hanging wheel tips the body towards its own corner.
                const Vec4 offset = VehicleAxis(m, 0) * (0.75f * mount[0]) + VehicleAxis(m, 1) * (0.75f * mount[1]) +
                                    VehicleAxis(m, 2) * (0.75f * mount[2]);
                physicsSystem->AddForce(chassis, Vec4{0.0f, f, 0.0f, 0.0f}, com + offset, EActivation::Activate);
            }
        }
        if (!w.contact)
            continue;
        // Adding a force activates the body, so a chassis that was asleep is not woken by its own
        // springs.
        if (chassisWasActive)
            physicsSystem->AddForce(chassis, c.suspensionForce, c.contactPoint, EActivation::Activate);
        if (w.sliding)
            physicsSystem->AddForce(chassis,
                                    c.forwardDir * (w.forceLong + w.rollingDrag) + c.sideDir * (w.forceLat + w.lateralDrag),
                                    c.contactPoint, EActivation::Activate);
        if (!jolts)
            continue;
        c.roughnessTimer -= dt;
        if (c.roughnessTimer < 0.0f) {
            const float speed = std::fabs(w.longitudinalSpeed);
            float u1, u2;
            gJoltGenerator.Draw(u1, u2);
            // Box-Muller turns the two uniform draws into one normal value. 1 - u1 is above 0, so
            // the logarithm stays finite.
            const float z = std::sqrt(-2.0f * std::log(1.0f - u1)) * std::cos(2.0f * 3.14159265f * u2);
            const float base = 10.0f / std::max(speed, 10.0f);
            // About one jolt per 10 m of travel, varied by up to a quarter: at 40 m/s the wait is
            // 0.19 to 0.31 s. At 10 m/s or slower it centres on 1 s.
            c.roughnessTimer = base + base * 0.25f * (2.0f * std::clamp(0.5f + 0.15f * z, 0.0f, 1.0f) - 1.0f);
            // An acceleration times the mass: 0 up to 5 m/s, 5 at 27.5 m/s and at most 10 from 50
            // m/s.
            const float strength = std::min(10.0f, std::max(0.0f, (speed - 5.0f) * 10.0f / 45.0f)) * model.mass;
            if (strength > 0.0f)
                physicsSystem->AddForce(chassis, c.normal * strength, c.contactPoint, EActivation::Activate);
        }
    }
}

// Pulls the chassis upright against the ground normal with a spring and damper on pitch and roll.
// The errors of the last call are kept for the damping, so it should run once per step.
void PhysicsVehicle::ApplyStabiliser(float dt)
{
    if (!(dt > 0.0f))
        return;
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    // The ground is probed once in 32 calls, and the normal found is reused in between. With a
    // wheel on surface type 7 the probe is skipped and the old normal stays.
    if (--stabiliserCounter < 0) {
        stabiliserCounter += 32;
        bool onSeven = false;
        for (int32_t i = 0; i < model.wheelCount; ++i)
            onSeven = onSeven || contact[i].surfaceType == 7;
        if (!onSeven) {
            const Vec4 origin = WheelOrigin(m) + Vec4{0, 1, 0, 0};
            const Vec4 direction{0.0f, -1001.0f, 0.0f, 0.0f};
            WheelRayCollector collector(*physicsSystem, origin, direction, 0.75f);
            const VehicleCastLayers layers(physicsSystem->GetObjectLayer(chassis));
            physicsSystem->CastRay(origin, direction, collector, layers, OwnBodiesFilter(), true);
            if (collector.hit)
                stabiliserNormal = collector.normal;
        }
    }
    // Written as a negated test so that a NaN normal is also replaced by straight up.
    if (!(stabiliserNormal.y > 0.75f))
        stabiliserNormal = Vec4{0, 1, 0, 0};
    // The zone's width is subtracted, so the torque grows from 0 at its edge instead of jumping:
    // 0.50 becomes 0.15 and -0.40 becomes -0.05.
    auto deadZone = [](float e) {
        if (e > kStabiliserDeadZone)
            return e - kStabiliserDeadZone;
        return e < -kStabiliserDeadZone ? e + kStabiliserDeadZone : 0.0f;
    };
    const float pitch = deadZone(-Dot3(stabiliserNormal, VehicleAxis(m, 2)));
    const float roll = deadZone(Dot3(VehicleAxis(m, 0), stabiliserNormal));
    const float pitchRate = (pitch - lastPitchError) / dt;
    const float rollRate = (roll - lastRollError) / dt;
    lastPitchError = pitch;
    lastRollError = roll;
    // Leaves without touching the body, since adding even a zero torque would ask for its
    // activation. The last errors are already stored for the next rate.
    if (pitch == 0.0f && roll == 0.0f && pitchRate == 0.0f && rollRate == 0.0f)
        return;
    const Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    // No help at standstill, half at 5 m/s and full from 10 m/s.
    const float k = std::clamp(std::sqrt(Dot3(v, v)) / 10.0f, 0.0f, 1.0f);
    const float rollTorque = model.mass * (-10.0f * k * rollRate - 100.0f * k * roll);
    const float pitchTorque = 2.0f * model.mass * (-10.0f * k * pitchRate - 100.0f * k * pitch);
    const Vec4 torque = VehicleAxis(m, 0) * pitchTorque + VehicleAxis(m, 2) * rollTorque;
    physicsSystem->AddTorque(chassis, torque, EActivation::Activate);
}

// Projects every wheel mount onto the ground below it and fits a rigid transform through the
// points. Returns false, leaving out unwritten, for an unsupported wheel count or when no wheel
// finds ground.
bool PhysicsVehicle::ComputeGroundPlacement(const Matrix44& t, Matrix44& out) const
{
    const int32_t n = model.wheelCount;
    if (n < 2 || n > 4)
        return false;
    Vec4 points[4];
    int32_t counted = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float* ml = model.suspension[i].mountLocal;
        Vec4 p = MatrixTransform(Vec4{ml[0], ml[1], ml[2], 1.0f}, t);
        float height = GSPhysics::kNoGroundHeight;
        Vec4 normal{0, 1, 0, 0};
        // Ground queries work in absolute coordinates, so the physics origin is added here and
        // taken off the returned height.
        const Vec4 absolute = p + PhysicsOriginPoint();
        if (gpPhysics && gpPhysics->GetGroundHeight(absolute, false, &height, &normal, true) &&
            height != GSPhysics::kNoGroundHeight) {
            const Vec4 onGround{p.x, height - PhysicsOriginPoint().y, p.z, 1.0f};
            const Vec4 nn = WheelNormalised(normal, Vec4{0, 1, 0, 0});
            // Moves along the ground normal, not straight down: a mount 1 m above a 45 degree
            // slope moves about 0.71 m. A wheel without ground keeps its mount position.
            p = p - nn * Dot3(p - onGround, nn);
            ++counted;
        }
        points[i] = p;
    }
    if (counted == 0)
        return false;
    // The mean wheel centre at rest length in chassis space. The final translation places this
    // point on the fitted centre.
    Vec4 keep;
    for (int32_t i = 0; i < n; ++i) {
        const VehicleSuspension& s = model.suspension[i];
        keep = keep + Vec4{s.mountLocal[0], s.mountLocal[1] - s.restLength, s.mountLocal[2], 0.0f};
    }
    keep = keep * (1.0f / float(n));
    Matrix44 r = t;
    Vec4 centre;
    if (n == 4) {
        const Vec4 front = (points[0] + points[1]) * 0.5f, rear = (points[2] + points[3]) * 0.5f;
        const Vec4 left = (points[0] + points[2]) * 0.5f, right = (points[1] + points[3]) * 0.5f;
        const Vec4 fwd = WheelNormalised(front - rear, VehicleAxis(t, 2));
        Vec4 side = WheelNormalised(left - right, VehicleAxis(t, 0));
        const Vec4 up = WheelNormalised(Cross3(fwd, side), VehicleAxis(t, 1));
        // The two midlines need not be perpendicular on uneven ground, so the side axis is rebuilt
        // from the other two to keep the rotation orthonormal.
        side = WheelNormalised(Cross3(up, fwd), side);
        r.row[0] = side, r.row[1] = up, r.row[2] = fwd;
        centre = (points[0] + points[1] + points[2] + points[3]) * 0.25f;
    } else {
        // One grounded point gives no direction to align to, so the input transform is returned
        // unchanged and counts as success.
        if (counted < 2) {
            out = t;
            return true;
        }
        const Vec4 fwd = WheelNormalised(points[0] - points[1], VehicleAxis(t, 2));
        const Vec4 up = WheelNormalised(Cross3(fwd, VehicleAxis(t, 0)), VehicleAxis(t, 1));
        const Vec4 side = WheelNormalised(Cross3(up, fwd), VehicleAxis(t, 0));
        r.row[0] = side, r.row[1] = up, r.row[2] = fwd;
        centre = (points[0] + points[1]) * 0.5f + up * model.wheels[0].radius;
    }
    for (int i = 0; i < 3; ++i)
        r.row[i].w = 0.0f;
    const Vec4 rotated = r.row[0] * keep.x + r.row[1] * keep.y + r.row[2] * keep.z;
    // Subtracting the rotated keep point makes the new transform map keep exactly onto centre.
    r.row[3] = centre - rotated;
    r.row[3].w = 1.0f;
    out = r;
    return true;
}

// Height of the chassis origin over the ground with the suspension at rest: radius 0.3, rest
// length 0.4 and a mount at 0.1 give 0.6.
float PhysicsVehicle::GetMeanWheelGroundOffset() const
{
    if (model.wheelCount <= 0)
        return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < model.wheelCount; ++i)
        sum += model.wheels[i].radius + model.suspension[i].restLength - model.suspension[i].mountLocal[1];
    return sum / float(model.wheelCount);
}

Matrix44 VehicleRotationAbout(const Matrix44& rotation, const Vec4& pivot)
{
    // Row form: move the pivot to the origin, rotate, move it back.
    Matrix44 m = rotation;
    const Vec4 moved = MatrixTransform(Vec4{-pivot.x, -pivot.y, -pivot.z, 1.0f}, rotation);
    m.row[3] = Vec4{moved.x + pivot.x, moved.y + pivot.y, moved.z + pivot.z, 1.0f};
    return m;
}

// A negative riderPitch pivots at wheel wheelCount / 2, which is 1 on two wheels and 2 on four;
// otherwise wheel 0 is the pivot. The products run in the order they are applied, so they can't be
// swapped.
Matrix44 PhysicsVehicle::ComputeBodyDisplayMatrix(const Matrix44& chassisTransform) const
{
    // Built for column vectors in the chassis frame, then turned into this code's row form.
    const int32_t p = riderPitch < 0.0f && model.wheelCount >= 2 ? model.wheelCount / 2 : 0;
    const float r = model.wheels[p].radius;
    const float c = model.suspension[p].mountLocal[1] - model.suspension[p].restLength;
    Matrix44 lean, pitch, shift;
    RotateZ(lean, -leanAngle);
    RotateX(pitch, riderPitch);
    RotateY(shift, riderShift);
    // Column order D = T x shift x pitch x lean: in row form lean first.
    Matrix44 d = VehicleRotationAbout(lean, Vec4{0, c + r - 0.05f, 0, 0});
    const Vec4 pitchPivot{0, c + 2.0f * r - 0.13f, model.suspension[p].mountLocal[2], 0};
    d = MatrixMultiply(d, VehicleRotationAbout(pitch, pitchPivot));
    d = MatrixMultiply(d, shift);
    Matrix44 lower;
    // Applied after the lean and pitch, so the drop runs along the chassis's own vertical axis,
    // not the leaned body's.
    lower.row[3] = Vec4{0, -0.5f * model.displayHeight, 0, 1};
    d = MatrixMultiply(d, lower);
    return MatrixMultiply(d, chassisTransform);
}

void PhysicsVehicle::UpdateWheelClearance(int32_t i, float value, float offset, float dt)
{
    VehicleWheelContact& c = contact[i];
    // -9999 marks a wheel with no history. Presetting the clearance makes the first rate 0 instead
    // of a jump from an unrelated value.
    if (c.previousClearance == -9999.0f)
        c.clearance = value;
    c.clearanceRate = dt > 0.0f ? (value - c.clearance) / dt : 0.0f;
    c.previousClearance = c.clearance;
    c.clearance = value;
    c.contactOffset = offset;
    // The peak rises only while the wheel is climbing and clears only once it has settled below
    // 0.05. A fast fall leaves it alone, so the height reached can still be read at landing.
    if (c.clearanceRate > 0.1f)
        c.risingPeak = std::max(c.risingPeak, c.clearance);
    else if (std::fabs(c.clearanceRate) <= 0.1f && c.clearance < 0.05f)
        c.risingPeak = 0.0f;
}
