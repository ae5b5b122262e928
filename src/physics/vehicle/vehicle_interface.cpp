// What the rest of the program calls on a vehicle besides its step: the service-side step
// before every physics step (collision modes, accelerations, the forced help level, the bike
// lean and rider), the display pose after it, and the queries and commands.
#include "core/logger.h"
#include "gs_timer.h"
#include "physics/gs_physics.h"
#include "physics/gs_physicsfx.h"
#include "physics/physics_layers.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds mode 2 lasts. PreStep moves to mode 4 once the timer is past this value, not at it.
constexpr float kGhostFullTime = 2.0f;


// Turns a toward b along the shorter arc: a quaternion and its negative are the same rotation, so
// a negative dot product flips a first. The result is normalised, and a zero-length sum gives the
// default quaternion instead of a division by zero.
PhysicsQuat IfSlerp(PhysicsQuat a, const PhysicsQuat& b, float t)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0f) {
        a = PhysicsQuat{-a.x, -a.y, -a.z, -a.w};
        d = -d;
    }
    float wa = 1.0f - t, wb = t;
    // Past 0.9995 the angle is under about 0.032 radians and the division by its sine loses
    // precision, so the plain linear weights stay. After the flip d is not negative, so the angle
    // is at most a quarter turn.
    if (d < 0.9995f) {
        const float angle = std::acos(std::clamp(d, -1.0f, 1.0f));
        const float s = std::sin(angle);
        wa = std::sin((1.0f - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    PhysicsQuat q{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return len > 0.0f ? PhysicsQuat{q.x / len, q.y / len, q.z / len, q.w / len} : PhysicsQuat{};
}

// The w of 0 keeps sums and differences of positions free of the matrix row's own w.
Vec4 IfPosition(const Matrix44& m) { return Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 0.0f}; }

// A pose from a toward b by t: the rotation along the shorter arc, the position on the line.
Matrix44 IfBlend(const Matrix44& a, const Matrix44& b, float t)
{
    const PhysicsQuat q = IfSlerp(QuatFromMatrix(a), QuatFromMatrix(b), t);
    return MatrixFromRotationTranslation(q, IfPosition(a) + (IfPosition(b) - IfPosition(a)) * t);
}

} // namespace

// Works on state the later blocks depend on, so order matters: the add or remove request settles
// removedFromWorld first, and the mode, acceleration, inertia and part updates are then skipped
// for a vehicle that is out of the world.
void PhysicsVehicle::PreStep(float dt)
{
    if (chassis.IsInvalid() || !physicsSystem)
        return;
    // Handled before the mode request, so a vehicle added back here also gets its waiting mode in
    // the same call. The request is cleared whatever its value, so it acts once.
    if (collisionRequest == 1)
        SetCollisionEnabled(false);
    else if (collisionRequest == 2)
        SetCollisionEnabled(true);
    collisionRequest = 0;
    // While the vehicle is removed the mode request stays pending and is applied after it returns.
    if (collisionModePending && !removedFromWorld) {
        const uint8_t mode = collisionModeRequest;
        // Only modes 1 and 2 choose a layer. Mode 4 is entered from mode 2 further down without
        // touching it, so the ghost layer carries over.
        if (mode == 1 || mode == 2)
            physicsSystem->SetObjectLayer(chassis, mode == 1 ? Layers::kVehicle : Layers::kGhostVehicle);
        if (mode == 1)
            ghostFadeIn = float(collisionMode) != collisionModeDuration;
        collisionMode = mode;
        // The meaning depends on the mode: in mode 1 GetGhostAlpha uses it as the fade length, in
        // mode 4 it is the time without overlap needed before turning solid.
        collisionModeArgument = collisionModeDuration;
        collisionModeTimer = 0.0f;
        collisionModePending = false;
    }
    if (!removedFromWorld) {
        // Only the full ghost mode reads the overlap: the other modes skip the scan.
        bool overlapping = false;
        transform = physicsSystem->GetWorldTransform(chassis);
        if (gpPhysics && collisionMode == 4)
            for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount() && !overlapping; ++i) {
                PhysicsVehicle* other = gpPhysics->GetVehicleSlot(i);
                if (other == this || !other->HasChassis() || other->removedFromWorld ||
                    !other->physicsSystem->IsAdded(other->chassis))
                    continue;
                other->transform = other->physicsSystem->GetWorldTransform(other->chassis);
                // Asked in both orders, and a single yes ends the scan. Both transforms were
                // refreshed from the physics bodies just before.
                overlapping = BoxesOverlap(*this, *other) || BoxesOverlap(*other, *this);
            }
        if (!attachmentLinked && attachedBodies.size() > 1 && gpPhysics)
            attachmentLinked = gpPhysics->HasActiveLink(this);
        collisionModeTimer += dt;
        // The mode 4 branch is an else, so it waits for the next call: the overlap scan above ran
        // only if the mode was already 4, and on the step of the change the flag says nothing.
        if (collisionMode == 2 && collisionModeTimer > kGhostFullTime) {
            collisionMode = 4;
            collisionModeTimer = 0.0f;
        } else if (collisionMode == 4) {
            // Each overlap restarts the wait, so the free time must be unbroken. With an argument
            // of 1, an overlap after 0.9 seconds costs the full second again.
            if (overlapping)
                collisionModeTimer = 0.0f;
            else if (collisionModeTimer > collisionModeArgument)
                RequestCollisionMode(1, 0.5f);
        }
    }
    // A negative override means none. It applies only to a vehicle that is neither AI driven nor
    // for display, and only when the level differs, so SetHelpLevel is not repeated every step.
    if (gPhysicsDebug.drivingHelpOverride >= 0 && gPhysicsDebug.drivingHelpOverride != model.aids.requestedHelpLevel &&
        !aiDriven && !displayVehicle && tuning)
        model.aids.SetHelpLevel(*tuning, gPhysicsDebug.drivingHelpOverride);
    // The lower bound on dt guards the division by it below.
    if (dt > 1e-5f && !removedFromWorld) {
        Vec4 v = physicsSystem->GetLinearVelocity(chassis);
        // Kept apart from v because v.y may be cut to 10 below, while the acceleration must come
        // from the speed the body really reached.
        const Vec4 measured = v;
        if (v.y > 200.0f) {
            v.y = 10.0f;
            SetLinearVelocity(v, false);
        }
        worldAcceleration = (measured - previousVelocity) * (1.0f / dt);
        const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
        // Projects the world acceleration on the chassis axes: 0 is sideways, 1 is up, 2 is
        // forward.
        localAcceleration = Vec4{Dot3(worldAcceleration, VehicleAxis(m, 0)), Dot3(worldAcceleration, VehicleAxis(m, 1)),
                                 Dot3(worldAcceleration, VehicleAxis(m, 2)), 0.0f};
        // The factor is 1 / 9.81, so 19.62 m/s² reads as 2 g.
        gForce = localAcceleration * 0.101936795f;
        lateralG = gForce.x;
        verticalG = gForce.y;
        longitudinalG = gForce.z;
        // Read back from the body rather than copied from measured, so that a cut vertical speed
        // does not show up as a huge deceleration in the next step.
        previousVelocity = physicsSystem->GetLinearVelocity(chassis);
    }
    if (removedFromWorld)
        return;
    // While a consumed impact's window runs, the chassis resists turning: its inverse
    // inertia is held at 1 / 20000 on every axis and given back when the window ends.
    constexpr float kOverrideStrength = 20000.0f;
    // The inertiaOverridden test makes the save happen once per window. Saving again while the
    // override is active would store 1 / 20000 as the original and lose the real inertia.
    if (impactTimer > 0.0f && !inertiaOverridden && !keyframed &&
        physicsSystem->GetMotionType(chassis) == EMotionType::Dynamic) {
        savedInverseInertia = physicsSystem->GetInverseInertia(chassis);
        const float k = 1.0f / kOverrideStrength;
        physicsSystem->SetInverseInertia(chassis, Vec4{k, k, k, 0.0f});
        inertiaOverridden = true;
    } else if (inertiaOverridden && !(impactTimer > 0.0f)) {
        physicsSystem->SetInverseInertia(chassis, savedInverseInertia);
        inertiaOverridden = false;
    }
    StepLandingEffect();
    if (!keyframed) {
        StepBikeLean(dt);
        if (model.isBike)
            UpdateRiderParts();
    }
    UpdateCompoundParts();
    // The chassis' change marker, kept for the display until the next pre-step.
    chassisFrameFlag = physicsSystem->TakeChangeMarker(chassis) ? 1 : 0;
    // A bike has its rider body just while a roll limit exists and is disabled. The else belongs
    // to the outer test, so a bike without a roll limit loses the body too.
    if (model.isBike) {
        if (rollLimit && !rollLimit->IsEnabled()) {
            if (riderBody.IsInvalid())
                CreateRiderBody();
        } else if (!riderBody.IsInvalid()) {
            RemoveRiderBody();
        }
    }
}

// Copies the physics result into the display fields. The display pose is chosen first, since the
// wheel poses hang on it, and the snapshot is taken after bodyDisplay and pose are set because it
// reads both. With reset true, no blend runs across a jump.
void PhysicsVehicle::UpdateDisplayState(bool reset)
{
    if (chassis.IsInvalid() || !physicsSystem)
        return;
    // The kept pose comes from PlaceWithVelocity when wheel poses were given; it counts only while
    // the vehicle is keyframed.
    pose = keyframed && keyframedPoseKept ? keptPose : physicsSystem->GetWorldTransform(chassis);
    const bool fixedStep = gpTimer && gpTimer->mode == GSTimer::kFixedStepMode;
    if (!(fixedStep && poseBlend)) {
        displayPose = pose;
        if (reset) {
            blendClock = 0.0f;
            blendFactor = 1.0f;
        }
    } else {
        // The blend kind is picked only on a reset. A trigger of 2, or a speed under 1 in either
        // velocity, selects mode 1, which shows the pose directly. linearVelocity still holds the
        // previous update's value here, as it is refreshed further down.
        if (reset) {
            blendMode = blendTrigger[1] == 1 ? 3 : 2;
            const float v0 = std::sqrt(Dot3(previousVelocity, previousVelocity));
            const float v1 = std::sqrt(Dot3(linearVelocity, linearVelocity));
            if (blendTrigger[0] == 2 || blendTrigger[1] == 2 || v0 < 1.0f || v1 < 1.0f)
                blendMode = 1;
        }
        InterpolateDisplayPose();
    }
    poseInverse = MatrixRigidInverse(pose);
    transform = pose;
    inverseChassisTransform = poseInverse;
    bodyDisplay = ComputeBodyDisplayMatrix(pose);
    linearVelocity = physicsSystem->GetLinearVelocity(chassis);
    angularVelocity = physicsSystem->GetAngularVelocity(chassis);
    speed = forwardSpeed;
    engineSpeed = model.drivetrain.engine.speed;
    maxEngineSpeed = model.drivetrain.engine.revLimitSpeed;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        wheels[i].contact = model.wheels[i].contact ? 1 : 0;
        wheels[i].contactNormal = contact[i].normal;
        wheels[i].skid = model.wheels[i].clampedSlipRatio;
        wheelLateralSlip[i] = model.wheels[i].clampedSlipAngle;
        wheelLateralForce[i] = model.wheels[i].forceLat;
    }
    // The previous record is the step's to save (before each iteration); a reset starts
    // both records at the new state so nothing blends across it.
    GetRenderSnapshot(renderSnapshots[1]);
    if (reset)
        renderSnapshots[0] = renderSnapshots[1];
    if (!riderBody.IsInvalid()) {
        riderTransform = physicsSystem->GetWorldTransform(riderBody);
        riderVelocity = physicsSystem->GetLinearVelocity(riderBody);
    }
    if (!givenWheelPoses) {
        // Each wheel at its suspension's place under the display pose, turned by its steering.
        for (int32_t i = 0; i < model.wheelCount; ++i) {
            const VehicleSuspension& s = model.suspension[i];
            Matrix44 local;
            RotateY(local, contact[i].steerAngle);
            // The wheel hangs below its mount by the current suspension length: a mount at 0.1
            // with length 0.4 puts it at -0.3.
            local.row[3] = Vec4{s.mountLocal[0], s.mountLocal[1] - s.length, s.mountLocal[2], 1.0f};
            const Matrix44 now = MatrixMultiply(local, displayPose);
            const Matrix44& before = wheelDisplayPose[1][i];
            const Vec4 d = IfPosition(now) - IfPosition(before);
            // The old pose is a usable blend start only if the wheel moved less than 5 units (25
            // is the square) and its up and forward axes turned less than 90 degrees. Otherwise
            // both entries get the new pose and nothing sweeps across the jump.
            const bool close = Dot3(d, d) < 25.0f && Dot3(VehicleAxis(now, 1), VehicleAxis(before, 1)) > 0.0f &&
                               Dot3(VehicleAxis(now, 2), VehicleAxis(before, 2)) > 0.0f;
            // Must come before the next line: before is a reference to entry 1, which is about to
            // be overwritten.
            wheelDisplayPose[0][i] = close ? before : now;
            wheelDisplayPose[1][i] = now;
        }
    }
}

// Fills every wheel slot up to kMaxWheels; those past the wheel count get the defaults
// GetWheelInfo returns. In flags, bit 0 is keyframed and bit 1 is wheel contact.
void PhysicsVehicle::GetRenderSnapshot(VehicleSnapshot& out) const
{
    out.body = bodyDisplay;
    out.second = pose;
    out.steerState = steerState;
    out.leanAngle = leanAngle;
    out.riderPitch = riderPitch;
    out.flags = uint8_t((keyframed ? 1 : 0) | (anyWheelContact ? 2 : 0));
    for (int32_t i = 0; i < kMaxWheels; ++i) {
        VehicleWheelInfo info;
        GetWheelInfo(i, info);
        out.wheelSteer[i] = info.steerAngle;
        out.wheelOffset[i] = info.mountMinusMax;
    }
}

// Computes scriptedTarget without moving the body. Parameter a is the place along the path, b the
// share of the way from the current pose to it. Mode 1 targets the current pose, mode 2 blends by
// b, and other modes take the path pose outright.
void PhysicsVehicle::ComputeScriptedPose(float a, float b)
{
    scriptedA = a;
    scriptedB = b;
    const float u = 1.0f - a;
    // A cubic Bezier curve over four control points. At a = 0.5 the weights are 0.125, 0.375,
    // 0.375 and 0.125, which add up to 1.
    Vec4 path = scriptedPath[0] * (u * u * u) + scriptedPath[1] * (3.0f * a * u * u) +
                scriptedPath[2] * (3.0f * a * a * u) + scriptedPath[3] * (a * a * a);
    path.w = 0.0f;
    const PhysicsQuat q = IfSlerp(QuatFromMatrix(scriptedRotation[0]), QuatFromMatrix(scriptedRotation[1]), a);
    Matrix44 m = physicsSystem && !chassis.IsInvalid() ? physicsSystem->GetWorldTransform(chassis) : Matrix44{};
    const Vec4 origin = PhysicsOriginPoint();
    if (scriptedMode == 1) {
        scriptedTarget = m;
        return;
    }
    // The path is in world coordinates while body positions lack the physics origin, so the origin
    // is added before blending and taken off again for the target.
    const Vec4 pc = IfPosition(m) + origin;
    if (scriptedMode == 2) {
        const PhysicsQuat qc = QuatFromMatrix(m);
        Vec4 p;
        const float* from = &pc.x;
        const float* to = &path.x;
        float* out = &p.x;
        for (int k = 0; k < 3; ++k) {
            // The clamp on the next line stops a b outside 0 to 1 from overshooting: from 2 to 6
            // with b = 1.5 gives 8, held at 6.
            const float moved = from[k] + (to[k] - from[k]) * b;
            out[k] = std::clamp(moved, std::min(from[k], to[k]), std::max(from[k], to[k]));
        }
        scriptedTarget = MatrixFromRotationTranslation(IfSlerp(qc, q, b), p - origin);
    } else {
        scriptedTarget = MatrixFromRotationTranslation(q, path - origin);
    }
}

// The output is reset before the index check, so a bad index leaves defaults and not stale values.
void PhysicsVehicle::GetWheelInfo(int32_t index, VehicleWheelInfo& out) const
{
    out = VehicleWheelInfo{};
    if (index < 0 || index >= model.wheelCount || index >= kMaxWheels)
        return;
    const VehicleWheel& w = model.wheels[index];
    const VehicleSuspension& s = model.suspension[index];
    const VehicleWheelContact& c = contact[index];
    for (int k = 0; k < 3; ++k)
        out.mount[k] = s.mountLocal[k];
    out.spinSpeed = w.spinSpeed;
    float angle = 0.0f;
    if (w.steered) {
        angle = steerOutput * model.maxSteerAngle;
        // The wheel on one side steers less, depending on the turn's sign: at an angle of 0.3 a
        // side 1 wheel gets 0.2 and a side 0 wheel keeps 0.3. Toe is added afterwards and so is
        // not scaled.
        if (!model.isBike && ((angle > 0.0f && w.side == 1) || (angle < 0.0f && w.side == 0)))
            angle /= 1.5f;
    }
    out.steerAngle = angle + w.toe;
    out.rotation = w.spinAngle;
    out.length = s.length;
    out.mountMinusMax = s.mountLocal[1] - s.maxLength;
    const float droop = w.isRear ? model.droopRear : model.droopFront;
    // The smaller of two margins. With maxLength 0.5, length 0.3, mount height 0.1 and droop 0.25,
    // the first is 0.2 and the second -0.25 + 0.4 = 0.15, so the result is 0.15.
    out.bumpMargin = std::min(s.maxLength - s.length, -droop - (s.mountLocal[1] - s.maxLength));
    out.restLength = s.restLength;
    out.maxLength = s.maxLength;
    out.minLength = s.minLength;
    out.slipRatio = w.clampedSlipRatio;
    out.slipAngle = w.clampedSlipAngle;
    out.longitudinalSpeed = w.longitudinalSpeed;
    out.lateralSpeed = w.lateralSpeed;
    out.load = w.load;
    out.staticLoad = s.staticLoad;
    out.compressionRate = s.compressionRate;
    out.radius = w.radius;
    out.tireWidth = s.tireWidth;
    out.contact = w.contact ? 1 : 0;
    out.stabilityState = w.stabilityState;
    out.appliedBrake = w.appliedBrake;
    out.stabilityTorque = w.stabilityTorque;
    out.surfaceType = c.surfaceType;
    out.materialIndex = c.materialIndex;
    out.contactPoint = w.contact ? c.contactPoint : c.groundPoint;
    out.contactNormal = c.normal;
    out.contactVelocity = c.contactPointVelocity;
    out.bodyUp = c.bodyUp;
    out.heading = c.forwardDir;
}

// One touching wheel is enough for false; a model with no wheels counts as airborne.
bool PhysicsVehicle::IsAirborne() const
{
    for (int32_t i = 0; i < model.wheelCount; ++i)
        if (model.wheels[i].contact)
            return false;
    return true;
}

// Returns false, with out untouched, when the vehicle needs no ghost alpha. The opaque flag forces
// out to 1 but does not change how the fade progresses.
bool PhysicsVehicle::GetGhostAlpha(float dt, bool opaque, float& out)
{
    switch (collisionMode) {
    case 1: {
        if (!ghostFadeIn)
            return false;
        // Fades from 0.5 to 1 over the argument: with 0.5 seconds, a timer of 0.25 gives 0.75. A
        // length of almost zero would break the division, so it counts as finished.
        const float alpha = collisionModeArgument > 1e-4f
                                ? std::clamp(collisionModeTimer / collisionModeArgument * 0.5f + 0.5f, 0.5f, 1.0f)
                                : 1.0f;
        out = opaque ? 1.0f : alpha;
        collisionModeTimer += dt;
        // Full alpha is still reported this once; clearing the flag makes later calls in mode 1
        // return false.
        if (alpha >= 1.0f) {
            collisionModeTimer = 0.0f;
            ghostFadeIn = false;
        }
        return true;
    }
    case 2:
        // Drops from 1 to the floor of 0.5 in the first 0.1 seconds.
        out = opaque ? 1.0f : std::clamp(1.0f - collisionModeTimer * 5.0f, 0.5f, 1.0f);
        return true;
    case 4:
        out = opaque ? 1.0f : 0.5f;
        return true;
    default:
        return false;
    }
}

// Values are stored as given, without the 0 to 1 clamp that SetHandbrake applies.
void PhysicsVehicle::SetPedals(float throttleValue, float brakeValue, float steering)
{
    inputs.throttleInput = throttleValue;
    inputs.brakeInput = brakeValue;
    inputs.steerInput = steering;
}

void PhysicsVehicle::SetHandbrake(float value) { inputs.handbrakeInput = std::clamp(value, 0.0f, 1.0f); }

// The ignition request is replaced on each call, while a stop request is only ever raised here;
// passing false does not withdraw one.
void PhysicsVehicle::SetIgnition(bool on, bool stop)
{
    model.drivetrain.engine.ignitionRequest = on;
    if (stop)
        model.drivetrain.engine.stopRequest = true;
}

// Sets the bodies' velocity and makes the wheels agree with it, so that the tires do not see a
// sudden slip. With chooseGear the engine, clutch and gear are matched as well; a negative
// forcedGear means the gear is picked from the speed.
void PhysicsVehicle::SetLinearVelocity(const Vec4& v, bool chooseGear, int32_t forcedGear)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    for (BodyID body : attachedBodies)
        physicsSystem->SetLinearVelocity(body, v);
    if (attachedBodies.empty())
        physicsSystem->SetLinearVelocity(chassis, v);
    const Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const float fwd = Dot3(v, VehicleAxis(m, 2)), lat = Dot3(v, VehicleAxis(m, 0));
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        VehicleWheel& w = model.wheels[i];
        // Rolling without slip: 20 m/s on a radius of 0.4 is 50 rad/s. A zero radius gives no
        // spin.
        w.spinSpeed = w.radius > 0.0f ? fwd / w.radius : 0.0f;
        w.longitudinalSpeed = fwd;
        w.lateralSpeed = lat;
    }
    if (!chooseGear)
        return;
    VehicleDrivetrain& train = model.drivetrain;
    VehicleEngine& engine = train.engine;
    const float spin = model.wheels[0].spinSpeed;
    int32_t gear = forcedGear;
    if (gear < 0) {
        gear = std::min(2, train.gearCount - 1);
        // Takes the lowest gear from index 2 up that keeps the engine under 75% of the rev limit,
        // or the last gear if none does. With spin 50, final drive 3.5 and limit 600, a ratio of
        // 3.5 gives 612.5, above 450, while 2.0 gives 350 and is chosen.
        for (int32_t g = 2; g < train.gearCount; ++g) {
            gear = g;
            if (std::fabs(spin * train.gearRatio[g] * train.finalDrive) < 0.75f * engine.revLimitSpeed)
                break;
        }
    }
    float speedAtGear = std::fabs(spin * train.gearRatio[std::clamp(gear, 0, train.gearCount - 1)] * train.finalDrive);
    // Too slow for the picked gear to hold idle speed: gear 1 with an open clutch lets the engine
    // idle. A forced gear skips this and is locked to the wheels even at a standstill.
    if (forcedGear < 0 && speedAtGear < engine.idleSpeed) {
        gear = 1;
        train.clutch.mode = LaunchClutchMode::Idle;
        train.clutch.engagement = train.clutch.target = 0.0f;
        speedAtGear = engine.idleSpeed;
    } else {
        train.clutch.mode = LaunchClutchMode::Locked;
        train.clutch.engagement = train.clutch.target = 1.0f;
    }
    // Clamped because SetGear ignores an index out of range, which would leave the old gear with
    // the new engine speed.
    model.gearbox.SetGear(train, std::clamp(gear, 0, train.gearCount - 1));
    engine.speed = speedAtGear;
    model.gearbox.shiftStage = ShiftStage::Settle;
    model.gearbox.shiftTimer = 1.0f;
    autoReverseState = 4;
}

// The IsAdded tests make repeated calls harmless and let the chassis appear in attachedBodies as
// well. The roll limit is switched on only after all bodies are back in the world.
void PhysicsVehicle::SetCollisionEnabled(bool enabled)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    if (!enabled) {
        for (BodyID body : attachedBodies)
            if (physicsSystem->IsAdded(body))
                physicsSystem->RemoveBody(body);
        if (physicsSystem->IsAdded(chassis))
            physicsSystem->RemoveBody(chassis);
        // PreStep reads a disabled roll limit as a reason to create the rider body, but it returns
        // before that point while removedFromWorld is set.
        if (rollLimit)
            rollLimit->SetEnabled(false);
        removedFromWorld = keepSimulating = true;
        return;
    }
    if (!physicsSystem->IsAdded(chassis))
        physicsSystem->AddBody(chassis, EActivation::Activate);
    for (BodyID body : attachedBodies)
        if (!physicsSystem->IsAdded(body))
            physicsSystem->AddBody(body, EActivation::Activate);
    if (rollLimit)
        rollLimit->SetEnabled(true);
    removedFromWorld = keepSimulating = false;
    wheelsActive = true;
}

void PhysicsVehicle::ClearGearInputState()
{
    autoReverseState = 0;
    model.gearbox.shiftTimer = 0.0f;
}

// Clears all kMaxWheels slots, not just those in use. The engine is left off with its speed at
// idle, and the gear is index 1.
void PhysicsVehicle::ResetWheelState()
{
    runTime = 0.0f;
    for (int32_t i = 0; i < kMaxWheels; ++i) {
        VehicleWheel& w = model.wheels[i];
        w.contact = false;
        w.spinSpeed = w.spinAcceleration = 0.0f;
        w.brakeTorque = w.handbrakeTorque = w.appliedBrake = 0.0f;
        w.driveTorque = 0.0f;
        w.stabilityTorque = w.stabilityTarget = 0.0f;
        w.stabilityState = 0;
        // The zero rate matters as much as the low clearance: StepLandingEffect needs a falling
        // wheel, so a reset does not register as a landing.
        contact[i].clearance = contact[i].previousClearance = -9999.0f;
        contact[i].clearanceRate = contact[i].risingPeak = 0.0f;
        model.suspension[i].groundHeight = -9999.0f;
    }
    VehicleEngine& engine = model.drivetrain.engine;
    engine.stage = EngineStage::Off;
    engine.speed = engine.idleSpeed;
    engine.torque = 0.0f;
    engine.throttle = 0.0f;
    model.gearbox.SetGear(model.drivetrain, 1);
}

// Without a body the velocities fall back to default vectors, so this can be called before the
// chassis exists.
void PhysicsVehicle::SaveState(VehicleSavedState& out) const
{
    out.model = model;
    out.transform = GetWorldMatrix();
    out.linearVelocity = physicsSystem && !chassis.IsInvalid() ? physicsSystem->GetLinearVelocity(chassis) : Vec4{};
    out.angularVelocity = physicsSystem && !chassis.IsInvalid() ? physicsSystem->GetAngularVelocity(chassis) : Vec4{};
}

// The whole model block is replaced, engine and gearbox state included. The final display update
// passes reset so that nothing is blended from the pose before the restore.
void PhysicsVehicle::RestoreState(const VehicleSavedState& in)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    // The state block, then the velocities, then the pose.
    model = in.model;
    physicsSystem->SetLinearVelocity(chassis, in.linearVelocity);
    physicsSystem->SetAngularVelocity(chassis, in.angularVelocity);
    SetWorldTransform(in.transform);
    UpdateDisplayState(true);
}

// Counts calls, not seconds. Ten calls look for the strongest impact, the next one turns it into
// landingStrength, and ten of cooldown follow if there was one. The strength is cleared on entry,
// so it is nonzero for a single step.
void PhysicsVehicle::StepLandingEffect()
{
    landingStrength = 0.0f;
    if (landingCooldown > 0) {
        --landingCooldown;
        return;
    }
    if (landingScan <= 0) {
        if (landingImpactSpeed > 0.0f) {
            // Maps an impact of 40 to 0.25 and 250 to 1. An impact of 100 gives 60 * 0.75 / 210 +
            // 0.25, about 0.46; 200 gives about 0.82, and 300 is clamped to 1.
            landingStrength = std::clamp((landingImpactSpeed - 40.0f) * 0.75f / 210.0f + 0.25f, 0.25f, 1.0f);
            landingLatch = true;
            landingCooldown = 10;
            if (gpPhysicsFX && gpPhysicsFX->FindPair(14, 0, 0)) {
                ContactFXEvent e;
                e.materialA = 14;
                e.materialB = 0;
                e.massA = model.mass;
                e.velocityA = physicsSystem->GetLinearVelocity(chassis);
                e.position = physicsSystem->GetPosition(chassis) + PhysicsOriginPoint();
                e.position.w = 1.0f;
                e.normal = Vec4{0, 1, 0, 0};
                e.energy = landingStrength;
                gpPhysicsFX->PushEvent(e);
            }
        }
        landingImpactSpeed = 0.0f;
        landingScan = 10;
        return;
    }
    bool rough = false;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        const int32_t t = contact[i].surfaceType;
        rough = rough || t == 1 || t == 2 || t == 3 || t == 7;
    }
    bool allHigh = true;
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        const VehicleWheelContact& c = contact[i];
        allHigh = allHigh && c.clearance >= 0.3f;
        // A landing is a wheel near the ground and coming down. The latch keeps one landing from
        // counting again until all wheels have been clear of the ground.
        if (!landingLatch && c.clearance < 0.05f && c.clearanceRate < 0.0f && std::fabs(c.clearanceRate) < 1000.0f) {
            const float peak = c.risingPeak;
            // The impact is graded by the recorded peak, not by the falling speed: a peak of 2
            // gives 200, while 0.3 or less gives nothing.
            const float speed = peak > 2.5f ? 300.0f : peak > 1.5f ? 200.0f : peak > 0.3f ? 100.0f : 0.0f;
            landingImpactSpeed = std::max(landingImpactSpeed, speed);
        }
        // Bumps on rough ground ignore the latch, but the limit of 50 keeps them from replacing a
        // landing, which is 100 or more. Their values run from 10 to 30, below 40, so they end at
        // the minimum strength of 0.25.
        if (rough && std::fabs(c.contactOffset) > 0.125f && landingImpactSpeed < 50.0f &&
            c.clearance - c.contactOffset < 0.01f && std::fabs(c.clearanceRate) > 10.0f && c.risingPeak < 0.3f) {
            float bump = c.contactOffset < 0.0f ? 10.0f : 15.0f;
            // 13.888889 m/s is 50 km/h.
            if (std::fabs(forwardSpeed) > 13.888889f)
                bump *= 2.0f;
            landingImpactSpeed = bump;
        }
    }
    if (allHigh)
        landingLatch = false;
    --landingScan;
}

// Runs once per display update and moves the clock on by one sub-frame share, so blendDelay and
// blendPeriod are measured in whole frames. Modes other than 2 and 3 show the pose as it is.
void PhysicsVehicle::InterpolateDisplayPose()
{
    const int32_t sub = gpTimer ? gpTimer->subFrameCount : 1;
    const float tick = sub > 1 ? 1.0f / float(sub) : 1.0f;
    auto blend = [&](float t) { return IfBlend(blendStartPose, pose, t); };
    switch (blendMode) {
    case 2:
        if (blendClock > blendDelay && blendPeriod > 0.99f) {
            // One tick is taken off so that the blend is complete on the last sub-frame. With 4
            // sub-frames, period 1 and no delay the span is 0.75: clock 0.25 gives a third and
            // 0.75 gives 1.
            const float span = blendPeriod - tick - blendDelay;
            blendFactor = span > 0.0f ? std::clamp((blendClock - blendDelay) / span, 0.0f, 1.0f) : 1.0f;
            displayPose = blend(blendFactor);
        } else {
            displayPose = pose;
        }
        break;
    case 3:
        // Holds the start pose and writes it back to the body as well. DontActivate avoids waking
        // a sleeping chassis just for this.
        blendFactor = 0.0f;
        displayPose = blend(0.0f);
        physicsSystem->SetPositionAndRotation(chassis, IfPosition(displayPose), QuatFromMatrix(displayPose),
                                              EActivation::DontActivate);
        break;
    default:
        displayPose = pose;
        break;
    }
    blendClock += tick;
}

Matrix44 PhysicsVehicle::GetWorldTransform() const
{
    return physicsSystem && !chassis.IsInvalid() ? physicsSystem->GetWorldTransform(chassis) : Matrix44{};
}

float PhysicsVehicle::GetHorizontalSpeed() const
{
    if (!physicsSystem || chassis.IsInvalid())
        return 0.0f;
    const Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    return std::sqrt(v.x * v.x + v.z * v.z);
}

// The lower of the body's speed and wheel 0's rim speed, so a locked wheel gives 0 and a spinning
// one cannot exceed the body. At 20 m/s, a spin of 30 on a radius of 0.4 gives 12.
float PhysicsVehicle::GetGroundSpeed(bool horizontalOnly) const
{
    if (!physicsSystem || chassis.IsInvalid())
        return 0.0f;
    Vec4 v = physicsSystem->GetLinearVelocity(chassis);
    if (horizontalOnly)
        v.y = 0.0f;
    return std::min(std::sqrt(Dot3(v, v)), std::fabs(model.wheels[0].spinSpeed * model.wheels[0].radius));
}

// Settle and Ready both report direction 0, but only Ready sets shiftReady. A stopping engine
// counts as on but not as running.
void PhysicsVehicle::GetGearboxState(VehicleGearboxState& out) const
{
    const VehicleDrivetrain& train = model.drivetrain;
    const EngineStage stage = train.engine.stage;
    const ShiftStage shift = model.gearbox.shiftStage;
    out.gear = train.gear;
    out.gearCount = train.gearCount;
    out.forwardSpeed = forwardSpeed;
    out.automatic = model.gearbox.automatic;
    out.engineOn = stage == EngineStage::Running || stage == EngineStage::Stopping;
    out.shiftReady = shift == ShiftStage::Ready;
    out.engineRunning = stage == EngineStage::Running;
    out.shiftDirection = shift == ShiftStage::BeginUpshift || shift == ShiftStage::Upshifting ? 1
                         : shift == ShiftStage::BeginDownshift || shift == ShiftStage::Downshifting ? -1
                                                                                                     : 0;
    out.shiftStage = int32_t(shift);
}

// One wheel is enough: its mount less the radius lies under -2, or its contact has material 4. The
// suspension length plays no part.
bool PhysicsVehicle::IsBelowGround() const
{
    if (!physicsSystem || chassis.IsInvalid())
        return false;
    const Matrix44 m = GetWorldMatrix();
    for (int32_t i = 0; i < model.wheelCount; ++i) {
        const float* ml = model.suspension[i].mountLocal;
        const Vec4 mount = MatrixTransform(Vec4{ml[0], ml[1], ml[2], 1.0f}, m);
        if (mount.y - model.wheels[i].radius < -2.0f || contact[i].materialIndex == 4)
            return true;
    }
    return false;
}

float PhysicsVehicle::GetLargestContactImpulse() const
{
    float largest = 0.0f;
    for (int32_t i = 0; i < GetCollisionEventCount(); ++i)
        largest = std::max(largest, GetCollisionEvent(i).energy);
    return largest;
}

// Models the body as a cosine dome over its footprint, with point relative to the vehicle. Outside
// the footprint it returns -100000; that test also catches a zero length or width before the
// divisions.
float PhysicsVehicle::GetBodySurfaceHeight(const Vec4& point, float lengthScale, float widthScale, float k) const
{
    const float L = model.bodyLength * lengthScale, W = model.bodyWidth * widthScale;
    if (std::fabs(point.z) >= L || std::fabs(point.x) >= W)
        return -100000.0f;
    constexpr float kPi = 3.14159265f;
    // Reduces to pi * x / W, so each cosine term is 2 at the centre and 0 at the edge. With k = 1,
    // height 1.2, base 0.3 and a pose height of 10, the centre gives 1.5 - 0.6 - 0.3 + 10 = 10.6
    // and the edge tends to 9.1.
    const float px = std::clamp((point.x + W) * kPi / W - kPi, -kPi, kPi);
    const float pz = std::clamp((point.z + L) * kPi / L - kPi, -kPi, kPi);
    const float domeHeight = model.displayHeight, domeBase = model.groundClearanceFront;
    return (std::cos(px) + 1.0f) * (domeHeight * k + domeBase) * (std::cos(pz) + 1.0f) * 0.25f - domeHeight / 2.0f -
           domeBase + displayPose.row[3].y;
}

void PhysicsVehicle::GetInterpolatedWheelPoses(Matrix44 (&out)[kMaxWheels], float t) const
{
    for (int32_t i = 0; i < kMaxWheels; ++i) {
        // Written as a negation so that a NaN t also yields the latest pose.
        if (!(t < 1.0f)) {
            out[i] = wheelDisplayPose[1][i];
            continue;
        }
        out[i] = IfBlend(wheelDisplayPose[0][i], wheelDisplayPose[1][i], t);
    }
}

void PhysicsVehicle::GetInterpolatedWheelPoses(VehicleSnapshot& out, float t) const
{
    const VehicleSnapshot& a = renderSnapshots[0];
    const VehicleSnapshot& b = renderSnapshots[1];
    // Starting from the newer record means flags, which cannot be mixed, come from it at any t.
    out = b;
    if (!(t < 1.0f))
        return;
    const auto mix = [t](float from, float to) { return from + (to - from) * t; };
    out.body = IfBlend(a.body, b.body, t);
    out.second = IfBlend(a.second, b.second, t);
    out.steerState = mix(a.steerState, b.steerState);
    out.leanAngle = mix(a.leanAngle, b.leanAngle);
    out.riderPitch = mix(a.riderPitch, b.riderPitch);
    for (int32_t i = 0; i < kMaxWheels; ++i) {
        out.wheelSteer[i] = mix(a.wheelSteer[i], b.wheelSteer[i]);
        out.wheelOffset[i] = mix(a.wheelOffset[i], b.wheelOffset[i]);
    }
}

// Unlike SetLinearVelocity, this leaves wheel spin, clutch and gear alone. The angular velocity
// goes to the chassis only.
void PhysicsVehicle::SetVelocities(const Vec4& linear, const Vec4& angular)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    physicsSystem->ActivateBody(chassis);
    for (BodyID body : attachedBodies)
        physicsSystem->SetLinearVelocity(body, linear);
    physicsSystem->SetLinearVelocity(chassis, linear);
    physicsSystem->SetAngularVelocity(chassis, angular);
}

// Drives the vehicle from outside by poses: velocity and steering are derived from the change
// since the old pose, which must therefore be read before anything moves. On a reset or without a
// positive dt nothing is derived, as the jump is not motion.
void PhysicsVehicle::PlaceWithVelocity(const Matrix44& world, float dt, bool reset, const Matrix44* wheelPoses,
                                       const Matrix44* wheelPosesPrevious)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    const Matrix44 old = GetWorldMatrix();
    Vec4 v;
    float e = 0.0f;
    if (dt > 0.0f && !reset) {
        v = (IfPosition(world) - IfPosition(old)) * (1.0f / dt);
        // The y part of the cross product is the sine of the heading change. A turn of 0.01
        // radians in 0.02 seconds gives 2 * 0.01 / 0.02 = 1, full steering.
        e = 2.0f * Cross3(VehicleAxis(old, 2), VehicleAxis(world, 2)).y / dt;
    }
    const float step = std::max(0.0f, 2.0f * dt);
    // Closes 5% of the gap per call, but no more than 2 * dt: at dt 0.02 a gap of 1 asks for 0.05
    // and gets 0.04.
    steerOutput += std::clamp((std::clamp(e, -1.0f, 1.0f) - steerOutput) * 0.05f, -step, step);
    steerOutput = std::clamp(steerOutput, -1.0f, 1.0f);
    if (model.isBike)
        leanTarget = std::clamp(-steerOutput * gBikeLean.maxLean, -gBikeLean.maxLean, gBikeLean.maxLean);
    const float fwd = Dot3(v, VehicleAxis(world, 2));
    // Gear index 1 at a standstill, 0 when moving backwards, 2 otherwise.
    const int32_t forced = std::sqrt(Dot3(v, v)) < 0.001f ? 1 : fwd < -0.01f ? 0 : 2;
    // With wheel poses given the body itself is not moved here; the pose is kept in physics
    // coordinates, hence the origin taken off, and the given flag stops UpdateDisplayState from
    // recomputing the wheels.
    if (wheelPoses) {
        keptPose = world;
        keptPose.row[3] = IfPosition(world) - PhysicsOriginPoint();
        keptPose.row[3].w = 1.0f;
        keyframedPoseKept = true;
        givenWheelPoses = true;
        for (int32_t i = 0; i < kMaxWheels; ++i) {
            givenWheelPose[1][i] = wheelPoses[i];
            // Without previous poses both entries are equal, so interpolation stands still.
            givenWheelPose[0][i] = wheelPosesPrevious ? wheelPosesPrevious[i] : wheelPoses[i];
            wheelDisplayPose[0][i] = givenWheelPose[0][i];
            wheelDisplayPose[1][i] = givenWheelPose[1][i];
        }
    } else {
        SetWorldTransform(world);
    }
    SetLinearVelocity(v, true, forced);
    if (forced == 0)
        model.gearbox.SetGear(model.drivetrain, 0);
    VehicleEngine& engine = model.drivetrain.engine;
    // Must follow SetLinearVelocity, which has just set an engine speed from the wheels. An engine
    // that is not running keeps that speed only if the vehicle moves forward fast enough to count
    // as running.
    if (engine.stage == EngineStage::Off || engine.stage == EngineStage::Cranking) {
        if (fwd > 0.25f)
            engine.stage = EngineStage::Running;
        else
            engine.speed = 0.0f;
    }
    model.gearbox.shiftStage = ShiftStage::Settle;
    UpdateDisplayState(reset);
}
