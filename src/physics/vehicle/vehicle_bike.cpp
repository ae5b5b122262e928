// The bike: the roll limit that keeps it upright until it crashes, the visual lean and the
// rider's pitch over the wheels, and the rider thrown off a crashed bike.
#include "physics/gs_physics.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/surface_materials.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Compared with a collision event's energy, which must exceed it to crash the bike.
constexpr float kBikeCrashImpulse = 50000.0f;
constexpr int32_t kFirstVehicleSlots = 8;


// Linear between two knots, clamped to their values.
float BikeLerp(float x, float x0, float x1, float y0, float y1)
{
    // Knots that nearly coincide give the first value instead of dividing by almost zero. Knots in
    // falling order still work, since only their distance is tested.
    if (std::fabs(x1 - x0) < 1e-6f)
        return y0;
    const float y = y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    return std::clamp(y, std::min(y0, y1), std::max(y0, y1));
}

} // namespace

// Judges crash and spin afresh on each call and keeps neither. The limit switches off when one
// occurs and comes back on the first call that finds neither, or when reEnableRequest is set.
void PhysicsVehicle::UpdateRollLimit()
{
    if (!rollLimit || !physicsSystem)
        return;
    // Display vehicles are held upright whatever happens, and a pending re-enable request stays
    // pending.
    if (displayVehicle) {
        rollLimit->SetEnabled(true);
        return;
    }
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    // Counts as crashed when the chassis z axis tilts more than about 64 degrees out of the
    // horizontal plane, as sin 64° is about 0.9.
    bool crashed = std::fabs(m.row[2].y) > 0.9f;
    for (int32_t i = 0; i < GetCollisionEventCount(); ++i) {
        const VehicleCollisionEvent e = GetCollisionEvent(i);
        // Written as a negated "greater than" so that an energy that is not a number is skipped
        // too.
        if (e.kind == 0 || e.kind == 3 || !(e.energy > kBikeCrashImpulse))
            continue;
        // Hitting a vehicle held in one of the first eight slots never crashes the bike, however
        // hard the contact. Other vehicles go through to the crash below.
        if (e.kind == VehicleCollisionEvent::kVehicle && gpPhysics && e.other.vehicle) {
            bool early = false;
            for (int32_t s = 0; s < kFirstVehicleSlots; ++s)
                early = early || gpPhysics->GetVehicleSlot(s) == e.other.vehicle;
            if (early)
                continue;
        }
        crashed = true;
    }
    // Tipping the rider too far either way, in radians, is a crash of its own even without a
    // collision.
    if (riderPitch < -1.5f || riderPitch > 1.2f)
        crashed = true;
    bool spun = false;
    if (model.aids.launchAssistState != 1) {
        const Vec4 v = physicsSystem->GetLinearVelocity(chassis);
        const float fwd = Dot3(v, VehicleAxis(m, 2)), lat = Dot3(v, VehicleAxis(m, 0));
        // A spin is a slide of more than 45 degrees at over 10 m/s: 9 m/s sideways against 8 m/s
        // forward gives 12.0 m/s and a ratio of 1.125. The test on fwd guards the division. State
        // 1 of the launch assist suspends the check.
        spun = std::sqrt(Dot3(v, v)) > 10.0f && std::fabs(fwd) > 0.0f && std::fabs(lat) / std::fabs(fwd) > 1.0f;
    }
    if (rollLimit->IsEnabled()) {
        if (crashed || spun)
            rollLimit->SetEnabled(false);
    } else if (!(crashed || spun) || reEnableRequest) {
        // A request wins over a crash for this call only; if the crash condition still holds, the
        // next call switches the limit off again.
        rollLimit->SetEnabled(true);
    }
    // Cleared even when the limit was already on, so an old request cannot override a later crash.
    reEnableRequest = false;
}

void PhysicsVehicle::StepBikeLean(float dt)
{
    // Moves 20% of the way to the raw input at dt = 0.01. It runs before the bike check, so the
    // input is smoothed for other vehicles as well.
    leanInput += (driving.lean - leanInput) * 0.2f * dt * 100.0f;
    if (!model.isBike) {
        leanAngle = 0.0f;
        return;
    }
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 vw = physicsSystem->GetLinearVelocity(chassis);
    // The world velocity is projected on the chassis axes, so x is sideways and z is forward and
    // atan2 gives the slip angle in every quadrant, even when z is zero.
    const Vec4 v{Dot3(vw, VehicleAxis(m, 0)), Dot3(vw, VehicleAxis(m, 1)), Dot3(vw, VehicleAxis(m, 2)), 0.0f};
    const float g = std::sqrt(Dot3(v, v));
    const float slip = std::atan2(v.x, v.z);
    const BikeLeanSettings& k = gBikeLean;
    float o;
    // The speed factor starts at 0 at standstill, rises to the first knot's value, runs through
    // the other two and stays at the last value beyond them.
    if (g < k.speedKnots[0])
        o = std::clamp(g * k.speedValues[0] / k.speedKnots[0], 0.0f, k.speedValues[0]);
    else if (g < k.speedKnots[1])
        o = BikeLerp(g, k.speedKnots[0], k.speedKnots[1], k.speedValues[0], k.speedValues[1]);
    else
        o = BikeLerp(g, k.speedKnots[1], k.speedKnots[2], k.speedValues[1], k.speedValues[2]);
    const float as = std::fabs(slip);
    const float A = as < k.curveKnots[0] ? std::clamp(as * k.curveValues[0] / k.curveKnots[0], 0.0f, k.curveValues[0])
                                         : BikeLerp(as, k.curveKnots[0], k.curveKnots[1], k.curveValues[0], k.curveValues[1]);
    // The lean asked for by steering grows with speed up to 10 m/s and reaches 0.35 at full input.
    const float w = std::clamp(g * 0.1f, 0.0f, 1.0f) * inputs.steerInput * 0.35f;
    // Needs both wheels on the ground; in the air the lean and its target stay as they were.
    if (model.wheels[0].contact && model.wheels[1].contact) {
        const float s = -(slip > 0.0f ? 1.0f : slip < 0.0f ? -1.0f : 0.0f) * A * o;
        // Steering decides the lean up to 15 m/s and the slip angle from 30 m/s, with a blend
        // between. With w = 0.2 and s = 0.6, 22.5 m/s gives 0.4. The sorted limits are needed
        // because s can lie on either side of w.
        float target = std::clamp(w + (s - w) * (g - 15.0f) / 15.0f, std::min(s, w), std::max(s, w));
        target = std::clamp(target, -k.maxLean, k.maxLean);
        leanTarget = target;
        leanAngle += (target - leanAngle) * 0.025f * dt * 100.0f;
    }
    headLean = std::clamp(leanAngle * k.headFactors[0], -k.headFactors[1], k.headFactors[1]);
    const float milliG = gForce.z * 1000.0f;
    const float leanFactor = std::clamp((std::fabs(leanAngle) - 0.1f) / 0.9f, 0.0f, 1.0f);
    // Nothing below 300, then a step straight to 0.12 and a rise to the cap of 0.3 at 750. The
    // lean adds its own threshold: no shift up to 0.1 rad and full effect at 1 rad.
    const float kk = milliG < 300.0f ? 0.0f : std::min(milliG * 0.3f / 750.0f, 0.3f);
    const float c = milliG > 0.0f ? 0.025f : 0.05f;
    const float sign = leanAngle > 0.0f ? 1.0f : leanAngle < 0.0f ? -1.0f : 0.0f;
    riderShift += (kk * leanFactor * throttle * sign - riderShift) * c;
    if (!displayVehicle)
        StepRiderPitch(dt);
}

// Treats the rider's pitch as a damped spring: a pull toward the target from the lean input, plus
// the pivot wheel's force, minus damping, integrated over dt. A crossing through level is flagged
// and settled on the following call.
void PhysicsVehicle::StepRiderPitch(float dt)
{
    if (model.wheelCount < 2)
        return;
    // Steering fades out the pull and the wheel force, to nothing at 0.25. Damping is not faded,
    // so pitch motion still dies away in a turn.
    const float steerFactor = std::clamp(1.0f - 4.0f * std::fabs(steerOutput), 0.0f, 1.0f);
    float d = 0.0f;
    // Inputs within 0.2 of centre are ignored and the rest is stretched to full range, so 0.6
    // becomes 0.5.
    if (leanInput > 0.2f)
        d = std::clamp((leanInput - 0.2f) / 0.8f, 0.0f, 1.0f);
    else if (leanInput < -0.2f)
        d = std::clamp((leanInput + 0.2f) / 0.8f, -1.0f, 0.0f);
    // The lean input's target pitch (the rider's offsets over the pivot wheel), a restoring
    // term toward it and the pivot wheel's braking or driving force.
    const float tz = leanInput >= 0.0f ? std::max(-0.4f, std::min(0.0f, -0.4f * d))
                                       : std::max(0.0f, std::min(0.6f, -0.6f * d));
    const float span = std::fabs(model.suspension[0].mountLocal[2] - model.suspension[1].mountLocal[2]);
    // Dividing the offset by the distance between the wheels gives a small angle: input 0.6 means
    // an offset of -0.2, or about -0.143 rad at a span of 1.4. A zero span aims at level.
    const float targetPitch = span > 0.0f ? tz / span : 0.0f;
    float sum = 15.0f * (targetPitch - riderPitch);
    for (int32_t i = 0; i < 2; ++i) {
        const VehicleSuspension& s = model.suspension[i];
        // The sign of the pitch picks the wheel, and within 0.001 of level both count.
        const bool pivot = (i == 0 && riderPitch > -0.001f) || (i == 1 && riderPitch < 0.001f);
        if (pivot && model.mass > 0.0f) {
            const VehicleWheel& w = model.wheels[i];
            // The force term is absent up to 2 m/s and complete from 10 m/s, so forces at walking
            // pace cannot tip the rider.
            const float c = std::clamp((std::fabs(w.longitudinalSpeed) - 2.0f) * 0.125f, 0.0f, 1.0f) *
                            (-w.forceLong) * 2.5f / model.mass;
            sum += c * (s.mountLocal[1] - s.length + w.radius);
        }
    }
    // Settles the crossing flagged by the previous call: notes its direction if the rate was above
    // 1 either way, or -1 if slower, then rests at level. riderSide has to be read off before the
    // rate is zeroed.
    if (riderSideFlag) {
        riderSide = riderPitchRate > 1.0f ? 0 : riderPitchRate < -1.0f ? 1 : -1;
        riderPitchRate = 0.0f;
        riderPitch = 0.0f;
        riderSideFlag = false;
    }
    sum *= steerFactor;
    // Within 0.001 of level, a pull that would carry the pitch through zero is dropped, so the
    // rider rests there instead of trembling across it.
    if (std::fabs(riderPitch) < 0.001f && sum * (riderPitch >= 0.0f ? 1.0f : -1.0f) < 0.0f)
        sum = 0.0f;
    float accel = sum;
    accel -= 15.0f * riderPitchRate;
    // The rate is updated before the angle, which keeps a spring like this steadier than using the
    // old rate.
    riderPitchRate += accel * dt;
    const float before = riderPitch;
    riderPitch += riderPitchRate * dt;
    if ((before > 0.0f && riderPitch < 0.0f) || (before < 0.0f && riderPitch > 0.0f))
        riderSideFlag = true;
}

// Does nothing while a rider body exists, so repeated calls cannot create a second one.
void PhysicsVehicle::CreateRiderBody()
{
    if (!physicsSystem || chassis.IsInvalid() || !riderBody.IsInvalid())
        return;
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    BodyCreationSettings s;
    s.shape = Shape::CreateBox(Vec4{0.2f, 0.65f, 0.06f, 0.0f}, 0.05f);
    const PhysicsQuat tilt = QuatFromAxisAngle(Vec4{1, 0, 0, 0}, 0.7853982f);
    // The 45 degree tilt about the x axis is combined with the chassis rotation, so the body
    // starts tilted relative to the bike rather than the world.
    s.rotation = QuatMultiply(QuatFromMatrix(m), tilt);
    s.position = MatrixTransform(Vec4{0.0f, 1.0f, 0.0f, 1.0f}, m);
    s.position.w = 0.0f;
    s.motionType = EMotionType::Dynamic;
    s.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
    s.mass = 80.0f;
    s.friction = 0.9f;
    s.linearDamping = 0.1f;
    s.angularDamping = 5.0f;
    s.objectLayer = Layers::kMoving;
    // Multiplying by 256 frees the low byte for the tag: identity 3 gives 768 plus the tag. The
    // cast comes first so the product is formed in 64 bits.
    s.userData = uint64_t(vehicleIdentity) * 256u + BodyTags::kRider;
    Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    v.y = 0.5f + v.y;
    // The pitch scales the throw: two thirds of the bike's velocity at -0.5 rad, about 1.08 at
    // level, 1.5 from 0.5 rad. The upward 0.5 was added before this and is scaled with it.
    s.linearVelocity = v * std::clamp((riderPitch + 0.5f) * 0.8333333f + 0.6666667f, 0.6666667f, 1.5f);
    riderBody = physicsSystem->CreateAndAddBody(s, EActivation::Activate);
}

void PhysicsVehicle::RemoveRiderBody()
{
    if (!physicsSystem || riderBody.IsInvalid())
        return;
    if (physicsSystem->IsAdded(riderBody))
        physicsSystem->RemoveBody(riderBody);
    // The body has to leave the world before it is destroyed. Resetting the ID afterwards makes a
    // second call harmless and lets CreateRiderBody work again.
    physicsSystem->DestroyBody(riderBody);
    riderBody = BodyID();
}

void PhysicsVehicle::RecoverBike()
{
    PhysicsLock lock;
    if (!model.drivetrain.layout.singleRear || !rollLimit || rollLimit->IsEnabled())
        return;
    // A vehicle taken out of the world keeps its limit off, but its thrown rider is still removed
    // below.
    if (!removedFromWorld)
        rollLimit->SetEnabled(true);
    RemoveRiderBody();
}

void PhysicsVehicle::BuildCompoundParts(bool withRiderParts)
{
    // Cleared before the checks, so after an early return the update methods find nothing to move.
    compoundParts = false;
    riderPartCount = 0;
    if (!physicsSystem || chassis.IsInvalid())
        return;
    const Shape* shape = physicsSystem->GetShape(chassis);
    if (!shape || shape->GetSubType() != EShapeSubType::OffsetCenterOfMass || !shape->GetInnerShape() ||
        shape->GetInnerShape()->GetSubType() != EShapeSubType::StaticCompound)
        return;
    // Counted before the wheel spheres join the compound; the rider test below needs the number of
    // original parts.
    const int32_t before = physicsSystem->GetCompoundChildCount(chassis);
    wheelClass = kWheelClassInactive;
    wheelsActive = true;
    previousWheelsActive = true;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        const VehicleSuspension& s = model.suspension[i];
        ShapeRef sphere = Shape::CreateSphere(std::max(0.5f * s.tireWidth, 0.01f), SurfaceMaterialTable::Get(14));
        // The wheel index sits in the low 32 bits and the tag above them, so both can be read back
        // from one value.
        sphere->SetUserData(uint64_t(i) + (uint64_t(kWheelShapeTag) << 32));
        const Vec4 at{s.mountLocal[0], s.mountLocal[1] - s.restLength - 0.4f, s.mountLocal[2], 0.0f};
        wheelSphereChild[i] = physicsSystem->AddCompoundChild(chassis, CompoundChild{sphere, at, PhysicsQuat{}, 0});
    }
    compoundParts = true;
    // A bike's three body parts besides its wheels carry the rider: their set-up poses.
    if (withRiderParts && model.isBike && before == 3) {
        const std::vector<CompoundChild>& children = shape->GetInnerShape()->GetChildren();
        for (int32_t k = 0; k < 3; ++k)
            riderPartPose[k] = MatrixFromRotationTranslation(children[size_t(k)].rotation, children[size_t(k)].position);
        riderPartCount = 3;
    }
    physicsSystem->NotifyShapeChanged(chassis, false);
}

void PhysicsVehicle::UpdateCompoundParts()
{
    if (!compoundParts)
        return;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        if (wheelSphereChild[i] < 0)
            continue;
        const VehicleSuspension& s = model.suspension[i];
        const int32_t kind = contact[i].surfaceType;
        // Puts the sphere's lowest point level with the tire's: mount 0.5, length 0.3, radius 0.3
        // and width 0.2 centre it at 0, with its bottom at -0.1. Surface kinds 2 and 3 raise it by
        // 0.05.
        const float y = s.mountLocal[1] - s.length - model.wheels[i].radius + 0.5f * s.tireWidth +
                        (kind == 2 || kind == 3 ? 0.05f : 0.0f);
        physicsSystem->SetCompoundChildTransform(chassis, wheelSphereChild[i], Vec4{s.mountLocal[0], y, s.mountLocal[2], 0},
                                                 PhysicsQuat{});
    }
    const bool changed = wheelsActive != previousWheelsActive;
    if (changed) {
        wheelClass = wheelsActive ? kWheelClassInactive : kWheelClassActive;
        previousWheelsActive = wheelsActive;
    }
    // Told on every call because the spheres have moved, with the flag set only on the call where
    // the wheels' active state flipped.
    physicsSystem->NotifyShapeChanged(chassis, changed);
}

void PhysicsVehicle::UpdateRiderParts()
{
    if (riderPartCount != 3 || model.wheelCount < 2)
        return;
    const int32_t p = riderPitch > 0.0f ? model.wheelCount / 2 : 0;
    const VehicleSuspension& s = model.suspension[p];
    const float contactY = s.mountLocal[1] - s.length - model.wheels[p].radius;
    // Lean about the forward axis through the ground line, pitch about the side axis
    // through the pivot wheel's contact: both the identity at zero.
    Matrix44 lean, pitch;
    RotateZ(lean, -leanAngle);
    RotateX(pitch, riderPitch);
    const Matrix44 motion = MatrixMultiply(VehicleRotationAbout(lean, Vec4{0, contactY, 0, 0}),
                                           VehicleRotationAbout(pitch, Vec4{0, contactY, s.mountLocal[2], 0}));
    for (int32_t k = 0; k < 3; ++k) {
        // Motion is applied to the stored set-up pose, never to the last result, so rounding
        // errors cannot build up over time.
        const Matrix44 m = MatrixMultiply(riderPartPose[k], motion);
        Matrix44 axes = m;
        axes.row[3] = Vec4{0, 0, 0, 1};
        PhysicsQuat q = QuatFromMatrix(axes);
        // The rotation is brought back to unit length, and a zero one is left alone to avoid
        // dividing by zero.
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (len > 0.0f)
            q = PhysicsQuat{q.x / len, q.y / len, q.z / len, q.w / len};
        physicsSystem->SetCompoundChildTransform(chassis, k, Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 0}, q);
    }
}
