/*
 * Sets up, moves and tears down one vehicle in the physics system and keeps its collision events
 * and impact state between steps. SetUp takes over a chassis body, resets the step state, builds
 * the model from the database row, tyre banks and tuning, and only then registers for steps;
 * Release undoes this and also serves the destructor. Contacts enter through AddContactEvent and
 * leave through TakeCollisionEvents, under one lock shared by all vehicles. Callers use world
 * coordinates while bodies live relative to PhysicsOriginPoint, so the origin is subtracted on the
 * way in and added on the way out.
 */
#include "physics/vehicle/physics_vehicle.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "database/db_tables.h"
#include "database/gs_database.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle_owner_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// The process-wide lock of every vehicle's collision events.
std::mutex gVehicleEventLock;

// The database strings the drive and gearbox types are compared with.
constexpr uint64_t kFrontDriveStringKey = 56356917u;
constexpr uint64_t kRearDriveStringKey = 55356917u;
constexpr uint64_t kManualGearboxStringKeys[2] = {573531u, 543531u};
constexpr float kCrashImpulse = 2000000.0f;
constexpr float kCrashToe = 0.25f;

} // namespace

namespace {

// Gathers what the model depends on into one source record, lets SetUpVehicleModel build from it,
// then copies the wheel layout back. It reads the vehicle's tuning, multipliers, flags, system and
// chassis, so SetUp must have stored those first.
void SetUpModel(PhysicsVehicle& v, const CarPhysicsRow* row, const EngineTorqueCurve* torque, bool fromCollision,
                bool bike)
{
    VehicleSetUpSources src;
    src.row = row;
    src.tuning = v.tuning;
    src.multipliers = &v.multipliers;
    src.torque = torque;
    src.bike = bike;
    src.aiDriven = v.aiDriven != 0;
    src.displayVehicle = v.displayVehicle != 0;
    src.chassisFromCollision = fromCollision;
    // Declared at this level because src.profiles points into it until SetUpVehicleModel has run.
    TyreProfileBytes profiles[GSPhysics::kMaxTyreModels];
    if (gpPhysics) {
        src.profileCount = std::min(gpPhysics->GetTyreModelCount(), GSPhysics::kMaxTyreModels);
        for (int32_t i = 0; i < src.profileCount; ++i) {
            const BankEntry* entry = gpPhysics->GetTyreModel(i);
            // A missing model gets an empty entry rather than being skipped, so that profile i
            // stays tyre model i.
            profiles[i] = entry ? TyreProfileBytes{entry->data, entry->usableSize} : TyreProfileBytes{};
        }
        src.profiles = profiles;
    }
    if (gpDatabase) {
        src.frontDriveString = gpDatabase->GetString(kDbCarPhysicsData, kFrontDriveStringKey);
        src.rearDriveString = gpDatabase->GetString(kDbCarPhysicsData, kRearDriveStringKey);
        for (int32_t i = 0; i < 2; ++i)
            src.manualGearboxStrings[i] = gpDatabase->GetString(kDbCarPhysicsData, kManualGearboxStringKeys[i]);
    }
    if (const Shape* shape = v.physicsSystem->GetShape(v.chassis)) {
        Vec4 lo, hi;
        shape->GetLocalBounds(lo, hi);
        src.chassisShapeHeight = hi.y - lo.y;
        src.hullBottom = lo.y;
    }
    SetUpVehicleModel(v.model, src);
    v.wheelCount = v.model.wheelCount;
    v.crashDamageEnabled = v.model.crashDamageEnabled;
    for (int32_t i = 0; i < v.model.wheelCount; ++i) {
        const float* m = v.model.suspension[i].mountLocal;
        v.wheels[i].position = Vec4{m[0], m[1], m[2], 1.0f};
        v.wheels[i].side = uint8_t(v.model.wheels[i].side);
        v.wheels[i].rearAxle = uint8_t(v.model.wheels[i].isRear);
    }
}

// What a set-up starts from: no inputs, no controls, in the world and dynamic, every
// processing and contact state fresh; the odometer carries on.
void ResetVehicleStepState(PhysicsVehicle& v)
{
    v.inputs = VehicleControlInputs{};
    v.shiftUpRequest = v.shiftDownRequest = false;
    for (float& f : v.savedInputs)
        f = 0.0f;
    v.drivingControl = v.secondaryControl = nullptr;
    v.playerControl = 1;
    v.aiDrive = v.aiDrivingAid = v.playerInput = 0;
    v.primaryContext = v.secondaryContext = 0;
    v.directPedals = false;
    v.removedFromWorld = v.keepSimulating = false;
    v.keyframed = 0;
    v.wheelsActive = true;
    v.keyframedPoseKept = false;
    v.keptPose = Matrix44{};
    v.throttle = v.brake = 0.0f;
    v.autoReverseState = 0;
    v.fullThrottle = v.fullBrake = v.refusedShift = false;
    v.steerState = v.steerOutput = 0.0f;
    v.steerHelp = 1.25f;
    v.steerHelp2 = -0.5f;
    v.forwardSpeed = v.lateralSpeed = v.previousForwardSpeed = 0.0f;
    v.wheelsUnsettled = v.anyWheelContact = false;
    v.smoothWheels = 0;
    for (VehicleWheelContact& c : v.contact)
        c = VehicleWheelContact{};
    v.stabiliserNormal = Vec4{0, 1, 0, 0};
    v.stabiliserCounter = 0;
    v.lastPitchError = v.lastRollError = 0.0f;
    v.collisionRequest = 0;
    v.collisionMode = 0;
    v.collisionModeArgument = v.collisionModeTimer = 0.0f;
    v.ghostFadeIn = false;
    v.previousVelocity = v.worldAcceleration = v.localAcceleration = v.gForce = Vec4{};
    v.chrono = VehicleChronopack{};
    v.leanInput = v.leanAngle = v.leanTarget = v.headLean = 0.0f;
    v.riderPitch = v.riderPitchRate = v.riderShift = 0.0f;
    v.riderSide = -1;
    v.riderSideFlag = v.reEnableRequest = false;
    v.givenWheelPoses = false;
    v.chassisFrameFlag = 0;
    v.compoundParts = false;
    v.attachmentLinked = false;
    v.inertiaOverridden = false;
    v.riderPartCount = 0;
    for (int32_t& c : v.wheelSphereChild)
        c = -1;
}

} // namespace

// The pack's values are percentages: a power of 10 gives 1 + 0.01 * 10 = 1.1. Acceleration is the
// exception, an amount to add rather than a factor, so 10 gives 0.1. Without a pack the defaults
// are returned.
PerfPackMultipliers PerfPackMultipliers::From(const VehiclePerfPack* pack)
{
    PerfPackMultipliers m;
    if (!pack)
        return m;
    m.fromPack = true;
    m.topSpeed = 1.0f + 0.01f * pack->topSpeed;
    m.power = 1.0f + 0.01f * pack->power;
    m.acceleration = 0.01f * pack->acceleration;
    m.drag = 1.0f + 0.01f * pack->drag;
    m.weight = 1.0f + 0.01f * pack->weight;
    m.suspension = 1.0f + 0.01f * pack->suspension;
    m.brake = 1.0f + 0.01f * pack->brakes;
    return m;
}

PhysicsVehicle::PhysicsVehicle() : tuning(&gCarTuning) {}
// Release destroys bodies, so the physics system must still exist when a vehicle that was set up
// is destroyed.
PhysicsVehicle::~PhysicsVehicle() { Release(); }

void PhysicsVehicle::Initialise()
{
    UNIMPLEMENTED_ONCE();
}

// On success the vehicle owns the chassis body and Release destroys it; on false nothing has been
// touched and the body remains the caller's.
bool PhysicsVehicle::SetUp(PhysicsSystem* system, BodyID chassisBody, const CarPhysicsRow* row,
                           const EngineTorqueCurve* torque, bool fromCollision, const VehiclePerfPack* pack,
                           uint8_t aiDrivenFlag, uint8_t displayFlag, bool bike)
{
    if (!system || chassisBody.IsInvalid())
        return false;
    if (HasChassis())
        Release();
    physicsSystem = system;
    chassis = chassisBody;
    attachedBodies.assign(1, chassisBody);
    carRow = row;
    torqueCurve = torque;
    chassisFromCollision = fromCollision;
    aiDriven = aiDrivenFlag;
    displayVehicle = displayFlag;
    isBike = bike ? 1 : 0;
    tuning = bike ? &gBikeTuning : &gCarTuning;
    multipliers = PerfPackMultipliers::From(pack);
    mass = system->GetMass(chassisBody);
    // Must come before the compound parts are built, as it clears compoundParts, riderPartCount
    // and wheelSphereChild.
    ResetVehicleStepState(*this);
    // The identity is the vehicle's index among the physics slots; a vehicle in none of them keeps
    // the value it had.
    if (gpPhysics)
        for (int32_t i = 0; i < gpPhysics->GetVehicleSlotCount(); ++i)
            if (gpPhysics->GetVehicleSlot(i) == this)
                vehicleIdentity = i;
    SetUpModel(*this, row, torque, fromCollision, bike);
    if (multipliers.fromPack)
        LOG_DEBUG("Vehicle perf pack: topSpeed x%.4f bhp x%.4f accel +%.4f cx x%.4f weight x%.4f susp x%.4f brake "
                  "x%.4f\n",
                  multipliers.topSpeed, multipliers.power, multipliers.acceleration, multipliers.drag,
                  multipliers.weight, multipliers.suspension, multipliers.brake);
    if (model.isBike) {
        rollLimit = system->CreateBikeRollLimitConstraint(chassisBody, 0.01f);
        system->AddConstraint(rollLimit);
    }
    if (!fromCollision)
        BuildCompoundParts(true);
    // Registered after the model, roll limit and parts are in place, so no step sees a half-built
    // vehicle; isSetUp then tells Release that there is a listener to remove.
    system->AddStepListener(this);
    isSetUp = true;
    UpdateDisplayState(true);
    return true;
}

// Takes things down before what they depend on: listener, roll limit, rider, parts, then the
// chassis. A second call skips the physics part because physicsSystem is null by then, and just
// resets the fields again.
void PhysicsVehicle::Release()
{
    if (physicsSystem) {
        if (isSetUp)
            physicsSystem->RemoveStepListener(this);
        if (rollLimit)
            physicsSystem->RemoveConstraint(rollLimit);
        RemoveRiderBody();
        for (const VehiclePart& part : parts) {
            if (gpPhysics)
                gpPhysics->RemoveVehicleConstraints(part.body);
            if (physicsSystem->IsAdded(part.body))
                physicsSystem->RemoveBody(part.body);
            physicsSystem->DestroyBody(part.body);
        }
        if (!chassis.IsInvalid()) {
            if (physicsSystem->IsAdded(chassis))
                physicsSystem->RemoveBody(chassis);
            physicsSystem->DestroyBody(chassis);
        }
    }
    rollLimit.reset();
    riderBody = BodyID();
    compoundParts = false;
    riderPartCount = 0;
    for (int32_t& c : wheelSphereChild)
        c = -1;
    parts.clear();
    attachedBodies.clear();
    chassisName = 0;
    chassis = BodyID();
    physicsSystem = nullptr;
    collisionModePending = false;
    isSetUp = false;
    // This takes gVehicleEventLock, a non-recursive mutex, so Release must not be called with it
    // held.
    ClearCollisionEvents();
}

void PhysicsVehicle::ApplyCrashDamage()
{
    if (!crashDamageEnabled)
        return;
    // A car whose AI vehicle is of kind 0 takes no crash damage.
    if (gVehicleAiHooks.sparedCrashDamage && gVehicleAiHooks.sparedCrashDamage(this))
        return;
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    const int32_t n = model.wheelCount;
    for (const VehicleCollisionEvent& e : collisionEvents) {
        // Written as a negated greater-than so that a NaN energy is rejected too.
        if (!(e.energy > kCrashImpulse) || e.kind == VehicleCollisionEvent::kOther || e.other.body == 0)
            continue;
        // Picks the wheel at the corner that was hit, x choosing the side and z the end. With four
        // wheels, x = -0.5 and z = -1 give 1 + (1 << 1) = 3; with two, n / 4 is 0 and only z
        // counts; with six the results are 0, 1, 4 and 5, so wheels 2 and 3 are never chosen.
        const int32_t index = (e.localPoint.x > 0.0f ? 0 : n / 4) + ((e.localPoint.z > 0.0f ? 0 : 1) << (n / 2 - 1));
        if (index >= 0 && index < n)
            model.wheels[index].toe = kCrashToe;
    }
}

void PhysicsVehicle::TakeCollisionEvents(std::vector<VehicleCollisionEvent>& list)
{
    // Damage is worked out while the events are still queued, and before the lock below, because
    // ApplyCrashDamage takes the same non-recursive mutex itself.
    ApplyCrashDamage();
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    list.insert(list.end(), collisionEvents.begin(), collisionEvents.end());
    collisionEvents.clear();
}

void PhysicsVehicle::GetInputRecord(uint8_t (&record)[kVehicleInputRecordBytes]) const
{
    // Bytes not written below, such as 1 to 3, 32 and 33, therefore read as zero. The parameter is
    // a reference to the array, so sizeof gives the whole record's size.
    std::memset(record, 0, sizeof record);
    const VehicleControlInputs& in = inputs;
    record[0] = in.inputMode;
    const float floats[6] = {in.throttleInput, in.brakeInput,  in.handbrakeInput,
                             in.steerInput,    in.extraInput, in.clutchInput};
    std::memcpy(record + 4, floats, sizeof floats);
    record[28] = model.drivetrain.engine.ignitionRequest ? 1 : 0;
    record[29] = model.drivetrain.engine.stopRequest ? 1 : 0;
    record[30] = in.latchedShiftUp ? 1 : 0;
    record[31] = in.latchedShiftDown ? 1 : 0;
    record[34] = in.headlightSwitch;
    record[35] = in.previousHeadlightSwitch;
    record[36] = uint8_t(in.partsCommand);
    record[37] = in.cameraInputs[0];
    record[38] = in.cameraInputs[1];
    record[39] = in.lightSwitch;
    record[40] = in.requestedGear;
}

// Carries nine points of a's box, its corners and its centre, into b's frame and tests each there.
// The test runs one way, so swapping a and b can change the answer.
bool PhysicsVehicle::BoxesOverlap(const PhysicsVehicle& a, const PhysicsVehicle& b)
{
    const Matrix44 intoB = MatrixRigidInverse(b.transform);
    const float hx = a.model.bodyWidth, hy = a.model.bodyHeight, hz = a.model.bodyLength;
    for (int32_t corner = 0; corner < 9; ++corner) {
        Vec4 local{0.0f, 0.0f, 0.0f, 1.0f};
        // The three bits of the corner number choose the signs: 5 is binary 101, giving +x, -y,
        // +z. Number 8 keeps the centre.
        if (corner < 8)
            local = Vec4{corner & 1 ? hx : -hx, corner & 2 ? hy : -hy, corner & 4 ? hz : -hz, 1.0f};
        const Vec4 p = MatrixTransform(MatrixTransform(local, a.transform), intoB);
        // Width and length count at three quarters, height in full: for a bodyWidth of 1, x = 0.8
        // is already outside.
        if (std::fabs(p.x) < 0.75f * b.model.bodyWidth && std::fabs(p.y) < b.model.bodyHeight &&
            std::fabs(p.z) < 0.75f * b.model.bodyLength)
            return true;
    }
    return false;
}

// Sets the latch only when no impact window runs and the vehicle is neither keyframed nor a bike,
// but reports its state in every case, so true can stem from an earlier request. PostStep consumes
// the latch.
bool PhysicsVehicle::RequestMassOverrideReset()
{
    if (impactTimer == 0.0f && !keyframed && !isBike) {
        bool expected = false;
        impactLatched.compare_exchange_strong(expected, true);
    }
    return impactLatched.load();
}

float PhysicsVehicle::GetMassScale() const
{
    if (impactLevel < 0)
        return 1.0f;
    // Level 0 gives 100, 1 gives 1000, 2 gives 10000, and 3 or more 100000.
    return 100.0f * std::pow(10.0f, float(std::min(impactLevel, 3)));
}

void PhysicsVehicle::AddContactEvent(const VehicleCollisionEvent& event)
{
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    // A full list drops the event whole, so it does not restart sinceHardImpact either.
    if (collisionEvents.size() >= size_t(kMaxCollisionEvents))
        return;
    collisionEvents.push_back(event);
    // With a mass of 1500 an energy above 150000 counts as hard; PostStep counts the time up from
    // here.
    if (event.energy > 100.0f * mass)
        sinceHardImpact = 0.0f;
}

int32_t PhysicsVehicle::GetCollisionEventCount() const
{
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    return int32_t(collisionEvents.size());
}

VehicleCollisionEvent PhysicsVehicle::GetCollisionEvent(int32_t n) const
{
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    // Returned by value because the list may change as soon as the lock is gone; an index out of
    // range gives a default event.
    return n >= 0 && size_t(n) < collisionEvents.size() ? collisionEvents[size_t(n)] : VehicleCollisionEvent{};
}

void PhysicsVehicle::ClearCollisionEvents()
{
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    collisionEvents.clear();
}

void PhysicsVehicle::RequestCollisionMode(uint8_t mode, float duration)
{
    PhysicsLock lock;
    collisionModeRequest = mode;
    collisionModeDuration = duration;
    collisionModePending = true;
}

void PhysicsVehicle::SetKeyframed(bool on, bool keepPose)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    // The motion type is switched only on a real change, but a repeated call with keepPose still
    // captures the current pose anew.
    if (bool(keyframed) != on) {
        physicsSystem->SetMotionType(chassis, on ? EMotionType::Kinematic : EMotionType::Dynamic, EActivation::Activate);
        LOG_DEBUG("Vehicle body is now %s\n", on ? "KEYFRAMED (cinematic owns the pose)" : "dynamic again");
    }
    keyframed = on ? 1 : 0;
    if (on && keepPose) {
        keyframedPoseKept = true;
        keptPose = physicsSystem->GetWorldTransform(chassis);
    }
}

void PhysicsVehicle::SetWorldTransform(const Matrix44& world)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    Matrix44 axes = world;
    // The translation is cleared so that the quaternion comes from the rotation alone; the
    // position travels separately, less the origin: world x 1005 with an origin of 1000 gives 5.
    axes.row[3] = Vec4{0, 0, 0, 1};
    const Vec4 origin = PhysicsOriginPoint();
    const Vec4 position{world.row[3].x - origin.x, world.row[3].y - origin.y, world.row[3].z - origin.z, 0.0f};
    // A sleeping vehicle stays asleep where it is put; its next step's forces wake it.
    if (gpPhysics)
        gpPhysics->MoveVehicleBodies(this, MatrixFromRotationTranslation(QuatFromMatrix(axes), position), false);
    else
        physicsSystem->SetPositionAndRotation(chassis, position, QuatFromMatrix(axes), EActivation::DontActivate);
}

void PhysicsVehicle::Teleport(const Matrix44& world, bool snap)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    ResetWheelState();
    Matrix44 target = world;
    if (snap) {
        // The ground fit works in the physics frame: the origin comes off first and back on.
        const Vec4 origin = PhysicsOriginPoint();
        Matrix44 local = world;
        local.row[3] = Vec4{world.row[3].x - origin.x, world.row[3].y - origin.y, world.row[3].z - origin.z, 1.0f};
        Matrix44 placed;
        // If no ground fit is found, target keeps the pose as given.
        if (ComputeGroundPlacement(local, placed)) {
            target = placed;
            target.row[3] = Vec4{placed.row[3].x + origin.x, placed.row[3].y + origin.y, placed.row[3].z + origin.z, 1.0f};
        }
    }
    SetWorldTransform(target);
    for (BodyID body : attachedBodies)
        physicsSystem->SetAngularVelocity(body, Vec4{});
    SetLinearVelocity(Vec4{}, true);
    ClearGearInputState();
    model.gearbox.SetGear(model.drivetrain, 1);
    for (VehicleWheel& w : model.wheels)
        w.spinIntensity = 0.0f;
    UNIMPLEMENTED(); // the teleport's remaining resets are reported on every call
    UpdateDisplayState(true);
}

Matrix44 PhysicsVehicle::GetWorldMatrix() const
{
    if (!physicsSystem || chassis.IsInvalid())
        return Matrix44{};
    Matrix44 m = physicsSystem->GetWorldTransform(chassis);
    const Vec4 origin = PhysicsOriginPoint();
    m.row[3] = Vec4{m.row[3].x + origin.x, m.row[3].y + origin.y, m.row[3].z + origin.z, 1.0f};
    return m;
}

void PhysicsVehicle::SavePreviousState()
{
    // The current display record becomes the previous one: a step that runs refreshes the
    // current one after it, a held step leaves both alike (nothing to blend).
    renderSnapshots[0] = renderSnapshots[1];
}

void PhysicsVehicle::PostStep(float stepTime)
{
    // The hold request is the step's to consume even before the vehicle model exists.
    holdRequest = 0;
    // A latched impact opens the impact window (its stiffness is the vehicle model's); no
    // new latch while it runs.
    impactTimer = std::max(0.0f, impactTimer - stepTime);
    // Tested after the countdown, so a new window starts at its full length. The exchange reads
    // and clears in one step, so a request from another thread is either taken now or left for the
    // next step.
    if (impactLatched.exchange(false))
        impactTimer = kImpactWindow;
    sinceHardImpact += stepTime;
    runTime += stepTime;
}

// No rule says what a step hands over between the vehicle model and its display (the README's
// "What it does not do yet"): the final step's display update carries everything.
void PhysicsVehicle::StepHandOver(bool) {}

void PhysicsVehicle::FinalStep() { UpdateDisplayState(false); }

void PhysicsVehicle::OnOriginShift(const Vec4& delta)
{
    // w is 0 so that adding d leaves the w of points and matrix rows as it was.
    const Vec4 d{delta.x, delta.y, delta.z, 0.0f};
    for (VehicleWheelContact& c : contact) {
        c.mountWorld = c.mountWorld + d;
        c.contactPoint = c.contactPoint + d;
        c.groundPoint = c.groundPoint + d;
    }
    for (Matrix44* m : {&pose, &displayPose, &bodyDisplay, &transform, &keptPose, &blendStartPose, &renderSnapshots[0].body,
                        &renderSnapshots[0].second, &renderSnapshots[1].body, &renderSnapshots[1].second})
        m->row[3] = m->row[3] + d;
    for (auto& poses : wheelDisplayPose)
        for (Matrix44& m : poses)
            m.row[3] = m.row[3] + d;
    // Rebuilt rather than shifted: an inverse's translation is also turned by the rotation, so
    // adding d to it would not give the inverse of the moved pose.
    poseInverse = MatrixRigidInverse(pose);
    inverseChassisTransform = poseInverse;
}
