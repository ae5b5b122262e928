#include "physics/vehicle/physics_vehicle.h"

#include "core/logger.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The process-wide lock of every vehicle's collision events.
std::mutex gVehicleEventLock;

} // namespace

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
PhysicsVehicle::~PhysicsVehicle() = default;

void PhysicsVehicle::Initialise()
{
    UNIMPLEMENTED_ONCE();
}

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
    if (multipliers.fromPack)
        LOG_DEBUG("Vehicle perf pack: topSpeed x%.4f bhp x%.4f accel +%.4f cx x%.4f weight x%.4f susp x%.4f brake "
                  "x%.4f\n",
                  multipliers.topSpeed, multipliers.power, multipliers.acceleration, multipliers.drag,
                  multipliers.weight, multipliers.suspension, multipliers.brake);
    // The wheels, the engine and the step listener come with the vehicle model.
    return true;
}

void PhysicsVehicle::Release()
{
    if (physicsSystem) {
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
    parts.clear();
    attachedBodies.clear();
    chassisName = 0;
    chassis = BodyID();
    physicsSystem = nullptr;
    collisionModePending = false;
    ClearCollisionEvents();
}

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
    return 100.0f * std::pow(10.0f, float(std::min(impactLevel, 3)));
}

void PhysicsVehicle::AddContactEvent(const VehicleCollisionEvent& event)
{
    std::lock_guard<std::mutex> guard(gVehicleEventLock);
    if (collisionEvents.size() >= size_t(kMaxCollisionEvents))
        return;
    collisionEvents.push_back(event);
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
    axes.row[3] = Vec4{0, 0, 0, 1};
    const Vec4 origin = PhysicsOriginPoint();
    const Vec4 position{world.row[3].x - origin.x, world.row[3].y - origin.y, world.row[3].z - origin.z, 0.0f};
    if (gpPhysics)
        gpPhysics->MoveVehicleBodies(this, MatrixFromRotationTranslation(QuatFromMatrix(axes), position), true);
    else
        physicsSystem->SetPositionAndRotation(chassis, position, QuatFromMatrix(axes), EActivation::Activate);
}

void PhysicsVehicle::Teleport(const Matrix44& world, bool snap)
{
    if (!physicsSystem || chassis.IsInvalid())
        return;
    if (snap)
        UNIMPLEMENTED_ONCE(); // the ground snap comes with the vehicle model
    SetWorldTransform(world);
    for (BodyID body : attachedBodies) {
        physicsSystem->SetLinearVelocity(body, Vec4{});
        physicsSystem->SetAngularVelocity(body, Vec4{});
    }
    for (float& s : wheelSpin)
        s = 0.0f;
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

void PhysicsVehicle::SavePreviousState() {}

void PhysicsVehicle::PostStep(float stepTime)
{
    // The hold request is the step's to consume even before the vehicle model exists.
    holdRequest = 0;
    // A latched impact opens the impact window (its stiffness is the vehicle model's); no
    // new latch while it runs.
    impactTimer = std::max(0.0f, impactTimer - stepTime);
    if (impactLatched.exchange(false))
        impactTimer = kImpactWindow;
    sinceHardImpact += stepTime;
}

void PhysicsVehicle::StepHandOver(bool)
{
    UNIMPLEMENTED_ONCE();
}

void PhysicsVehicle::FinalStep()
{
    UNIMPLEMENTED_ONCE();
}

void PhysicsVehicle::OnOriginShift(const Vec4&)
{
    UNIMPLEMENTED_ONCE();
}
