/*
 * Drives AI cars across two threads. For traffic and opponents, the main thread's Update turns the
 * navigation's target into a published block, then moves a car that is out of the simulation. In
 * the physics step, ApplyStep copies the last complete block, lets the class's controller adjust
 * the throttle and steering commands, and passes them to the pedals. Distance, time and step count
 * travel back the other way and are read and cleared under the physics lock. Parked cars ignore
 * the block and just hold the handbrake. Attach has to come before Update, and Detach unregisters
 * before any controller is released.
 */
#include "ai/ai_veh_locomotion.h"

#include "ai/ai_debug_draw.h"
#include "ai/ai_debug_lines.h"
#include "ai/ai_vehicle.h"
#include "core/logger.h"
#include "debug/debug_draw_list.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/backend/physics_backend.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kLocoPi = 3.14159265358979f;
constexpr float kLocoHalfPi = 1.57079632679490f;
// Beyond 7,999.99 units from the world origin a car leaves the physics world.
constexpr float kLocoFarDistanceSq = 63999900.0f;
// Used as the squared distance when there is no player or no car. It lies far above the parked
// cars' limit of 40000, so they go inactive or stay so.
constexpr float kLocoNoPlayerDistanceSq = 10000000000.0f;

// The traffic gain table: rows 0 steering car, 1 speed car, 2 steering bike, 3 speed bike.
constexpr float kLocoTrafficGains[4][3] = {
    {-4.0f, 0.0f, -0.4f},
    {-1.0f, 0.0f, -1.0f},
    {-5.0f, 0.0f, -0.4f},
    {-1.0f, 0.0f, -1.0f},
};

void LocoInitPid(AiPidController& pid) { pid.Init(-1.0f, 1.0f, 1.0f, false, 100); }

// Gains written only when they change: the physics step reads them.
void LocoSetGains(AiPidController& pid, float p, float i, float d)
{
    if (pid.kP != p || pid.kI != i || pid.kD != d)
        pid.SetGains(p, i, d);
}

AiVec4 LocoForward(const AiFrame& f) { return AiDirection(f.row[2].x, f.row[2].y, f.row[2].z); }

// Spherical interpolation: factor 0 gives from, factor 1 gives to, and the turn between them is
// divided evenly by angle.
PhysicsQuat LocoBlendRotation(const PhysicsQuat& from, PhysicsQuat to, float factor)
{
    float dot = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    if (dot < 0.0f) { // the shorter way round
        // A quaternion and its negative are the same rotation, so the sign flip changes the path
        // taken but not the end.
        to = PhysicsQuat{-to.x, -to.y, -to.z, -to.w};
        dot = -dot;
    }
    float a = 1.0f - factor, b = factor;
    // For nearly equal rotations the sine approaches zero and the division would fail, so the
    // linear weights stay and the normalising below corrects the length. Otherwise, with dot 0.5
    // the angle is 60 degrees, and factor 0.2 gives weights of about 0.86 and 0.24.
    if (dot < 0.99999988f) {
        const float angle = std::acos(std::min(dot, 1.0f));
        const float s = std::sin(angle);
        a = std::sin((1.0f - factor) * angle) / s;
        b = std::sin(factor * angle) / s;
    }
    PhysicsQuat q{a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z, a * from.w + b * to.w};
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (l > 0.0f)
        q = PhysicsQuat{q.x / l, q.y / l, q.z / l, q.w / l};
    return q;
}

} // namespace

// ---- the published block

// The odd sequence number is stored before any word (the words' release stores keep it
// first), the even one after all of them; a reader whose acquire loads saw a word of a newer
// publication therefore sees a newer sequence number afterwards, and retries.
void AiDriveBlockChannel::Publish(const AiDriveBlock& block)
{
    // The block is cut into words because each one is stored atomically; a plain copy into shared
    // memory would race with a reading step.
    uint32_t words[kWords];
    std::memcpy(words, &block, sizeof words);
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < kWords; ++i)
        words_[i].store(words[i], std::memory_order_release);
    // A full publication moves the number on by two, for example 4, then 5 while the words are
    // written, then 6. An odd number therefore means a write is under way.
    sequence_.store(s + 2, std::memory_order_release);
}

bool AiDriveBlockChannel::Read(AiDriveBlock& out) const
{
    // Gives up after four tries instead of spinning, so the physics step is not held up by the
    // writer.
    for (int32_t attempt = 0; attempt < 4; ++attempt) {
        const uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u)
            continue;
        uint32_t words[kWords];
        for (size_t i = 0; i < kWords; ++i)
            words[i] = words_[i].load(std::memory_order_acquire);
        // A changed number means the words may mix two publications. The check can be relaxed
        // because the acquire loads of the words keep it after them.
        if (sequence_.load(std::memory_order_relaxed) != before)
            continue;
        std::memcpy(&out, words, sizeof words);
        return true;
    }
    return false;
}

// ---- the base

PhysicsVehicle* AiVehLocomotion::Physics() const
{
    CarState* car = owner ? owner->Car() : nullptr;
    return car ? car->physicsVehicle : nullptr;
}

// Rebuilds the whole block, flags included, so a changed field reaches the steps only through
// another call. Without an owner, as in the constructor, the block keeps its default top speed and
// acceleration.
void AiVehLocomotion::Publish(bool stopNow)
{
    AiDriveBlock block;
    block.direction = targetDirection;
    block.speed = targetSpeed;
    block.manualThrottle = manualThrottle;
    block.manualBrake = manualBrake;
    block.manualHandbrake = manualHandbrake;
    block.manualSteering = manualSteering;
    block.flags = aiControlled ? AiDriveBlock::kAiControlled : 0u;
    if (owner) {
        block.topSpeed = owner->topSpeed;
        block.maxAccel = owner->driverProfile.personality.max_accel;
        if (owner->halted)
            block.flags |= AiDriveBlock::kHalted;
        if (stopNow)
            block.flags |= AiDriveBlock::kStop;
        if (owner->kind >= AiVehicle::kKindRoadBlock)
            block.flags |= AiDriveBlock::kDrivingAid;
        if (owner->driverProfile.steeringFilter != 0)
            block.flags |= AiDriveBlock::kSteeringFilter;
    }
    channel_.Publish(block);
}

// ApplyStep calls this once per step, so the controller and the pedal code work from the same copy
// even if a new block is published meanwhile.
const AiDriveBlock& AiVehLocomotion::StepBlock()
{
    // A block being published right now leaves the last complete one in place.
    channel_.Read(stepBlock_);
    return stepBlock_;
}

void AiVehLocomotion::Reset(bool)
{
    smoothSteering = 1;
    targetSpeed = throttleCommand = handbrakeCommand = steeringCommand = 0.0f;
    lastMovingTime = 0.0f;
    stepDistance = stepTime = 0.0f;
    stepCount = 0;
    steeringSmoothing = 0.2f;
    aiControlled = 1;
    placeOnAttach = 1;
    targetDirection = AiDirection(1.0f, 0.0f, 0.0f);
    // The two flags follow the actual state of the body. Without a physics vehicle they keep their
    // former values.
    if (PhysicsVehicle* pv = Physics()) {
        outOfSimulation = pv->IsOutOfSimulation() ? 1 : 0;
        physicsActive = outOfSimulation ? 0 : 1;
    }
    Publish();
}

void AiVehLocomotion::CommonAttach(AiVehicle& vehicle)
{
    owner = &vehicle;
    // This is a virtual call and runs the concrete class's reset. With full false those resets do
    // not reach the base one, so a placeOnAttach cleared beforehand still counts below.
    Reset(false);
    speedAtAttach = vehicle.speed;
    PhysicsVehicle* pv = Physics();
    CarState* car = vehicle.Car();
    if (pv && placeOnAttach) {
        PhysicsLock lock;
        pv->ResetWheelState();
        if (vehicle.poseValid) {
            // The vehicle's speed is a scalar, so the velocity is laid along its forward axis. The
            // body and the car state both get it and start out in agreement.
            const Vec4 v = LocoForward(vehicle.matrix) * vehicle.speed;
            pv->Teleport(AiMatrixOf(vehicle.matrix), true);
            pv->SetLinearVelocity(v, true);
            pv->driveState = 2;
            pv->speed = vehicle.speed;
            car->motion.linearVelocity = v;
            car->motion.speed = vehicle.speed;
        }
    }
    if (placeOnAttach || (pv && pv->IsOutOfSimulation())) {
        // SetPhysicsActive does nothing when the state already matches, so the flag is raised
        // first to make the unforced call take the body out. A placed car thus starts out of the
        // simulation.
        physicsActive = 1;
        SetPhysicsActive(false, false);
    } else {
        // A car taken over while simulated keeps its throttle and steering as starting values. The
        // throttle command is built up from its last value, so starting at zero would make it
        // jump.
        if (car) {
            throttleCommand = car->input.throttle;
            steeringCommand = car->motion.steerState;
        }
        outOfSimulation = 0;
        physicsActive = 1;
    }
    if (pv) {
        PhysicsLock lock;
        pv->drivingControl = this;
    }
    Publish();
}

void AiVehLocomotion::Detach()
{
    if (PhysicsVehicle* pv = Physics()) {
        PhysicsLock lock;
        // Another locomotion may have registered in the meantime; its registration must not be
        // cleared here.
        if (pv->drivingControl == this)
            pv->drivingControl = nullptr;
    }
}

void AiVehLocomotion::DrawDebug(DebugDrawList& list)
{
    // Drawn in world coordinates and the overlay's colours, as the rest of the overlay.
    list.ResetMatrix();
    if (physicsActive) {
        const CarState* car = owner ? owner->Car() : nullptr;
        if (!car)
            return;
        const AiFrame frame = car->GetMatrix();
        const AiVec4 from = AiPoint(frame.Position().x, frame.Position().y + 2.0f, frame.Position().z);
        const AiVec4 forward = frame.Forward();
        AiDebugDrawLine(list, from, AiPoint(from.x + forward.x, from.y + forward.y, from.z + forward.z), 0xff0000ffu);
        AiDebugDrawLine(list, from,
                        AiPoint(from.x + targetDirection.x, from.y + targetDirection.y, from.z + targetDirection.z),
                        0xff00ff00u);
        return;
    }
    // Out of the physics world there is no body motion to show, so a flat cross marks the last
    // kinematic position.
    const AiVec4& at = kinematicPosition;
    AiDebugDrawLine(list, AiPoint(at.x - 0.2f, at.y, at.z), AiPoint(at.x + 0.2f, at.y, at.z), 0xff0000ffu);
    AiDebugDrawLine(list, AiPoint(at.x, at.y, at.z - 0.2f), AiPoint(at.x, at.y, at.z + 0.2f), 0xff0000ffu);
}

void AiVehLocomotion::SetPhysicsActive(bool active, bool force)
{
    if ((active ? 1 : 0) == physicsActive && !force)
        return;
    physicsActive = active ? 1 : 0;
    PhysicsVehicle* pv = Physics();
    if (!pv)
        return;
    PhysicsLock lock;
    if (active) {
        pv->SetOutOfSimulation(false);
        // A car spawned keyframed (the debug race's) is simulated as a dynamic body from now.
        if (pv->keyframed)
            pv->SetKeyframed(false, false);
        // The owner's matrix and speed are what the kinematic placement kept up to date, so the
        // body continues from where the car was last put, at the same speed.
        pv->Teleport(AiMatrixOf(owner->matrix), true);
        pv->SetLinearVelocity(LocoForward(owner->matrix) * owner->speed, true);
        pv->driveState = 2;
        outOfSimulation = 0;
    } else {
        pv->SetOutOfSimulation(true);
        outOfSimulation = 1;
    }
}

void AiVehLocomotion::SetAiControlled(bool on)
{
    if ((on ? 1 : 0) == aiControlled)
        return;
    aiControlled = on ? 1 : 0;
    manualThrottle = manualBrake = manualHandbrake = manualSteering = manualExtra = 0.0f;
    Publish();
}

void AiVehLocomotion::SetManualInputs(float throttle, float brake, float handbrake, float steering, float extra)
{
    manualThrottle = throttle;
    manualBrake = brake;
    manualHandbrake = handbrake;
    manualSteering = steering;
    manualExtra = extra;
    Publish();
}

void AiVehLocomotion::SetSteeringSmoothing(bool on, float factor)
{
    PhysicsLock lock;
    smoothSteering = on ? 1 : 0;
    steeringSmoothing = factor;
}

// Decides the frame's target in order of priority: a stop, then the navigation under AI control,
// then the manual inputs. The owner must be set, which the callers check.
void AiVehLocomotion::UpdateTarget(float now, bool opponent)
{
    AiVehicle& v = *owner;
    lastUpdateTime = now;
    // targetSpeed is still last frame's here. A car that was barely asked to move counts as
    // moving, so waiting at a stop builds up no stuck time. With a target of 10 and standing since
    // 12.0, stuckTime is 3 at 15.0.
    if (v.speed >= 0.1f || targetSpeed < 0.2f)
        lastMovingTime = now;
    v.stuckTime = now - lastMovingTime;
    // An opponent's pending removal stops it at once; other vehicles drive on until removalTime.
    const bool removalDue = v.removalPending && (opponent || now >= v.removalTime);
    const bool stop = v.halted || !v.poseValid || removalDue;
    const AiVec4 forward = LocoForward(v.matrix);
    if (stop) {
        targetSpeed = 0.0f;
    } else if (aiControlled) {
        const bool target = v.navigation && v.navigation->GetDriveTarget(targetDirection, targetSpeed);
        if (opponent) {
            // Without a drive target an opponent holds its present heading and speed instead of
            // braking.
            if (!target) {
                targetDirection = forward;
                targetSpeed = v.speed;
            }
        } else if (v.navigation) {
            targetSpeed = std::min(targetSpeed, v.topSpeed);
        } else {
            targetDirection = forward;
            targetSpeed = 0.0f;
        }
    } else {
        targetDirection = forward;
        // Throttle wins over handbrake, and handbrake over brake. A brake of 0.5 at top speed 40
        // gives -20. The step takes its pedals from the manual inputs, but this target still feeds
        // the stuck test and the kinematic placement.
        targetSpeed = manualThrottle > 0.0f    ? manualThrottle * v.topSpeed
                      : manualHandbrake > 0.0f ? 0.0f
                                               : -manualBrake * v.topSpeed;
    }
    Publish(stop);
}

void AiVehLocomotion::FarCheckAndPlace(bool needSteps)
{
    CarState* car = owner->Car();
    const AiVec4 p = car ? AiVec4(car->motion.worldTransform.row[3]) : owner->matrix.row[3];
    // This only takes a car out; coming back within the distance does not put it in again here.
    if (AiDistanceSq3(p, PhysicsOriginPoint()) > kLocoFarDistanceSq)
        SetPhysicsActive(false, false);
    PhysicsLock lock;
    // Placement uses the distance gathered by the steps, so callers with needSteps skip it until a
    // step has run. Reading and clearing the counters under one lock keeps a step from adding
    // distance that would then be lost.
    if (outOfSimulation && (!needSteps || stepCount > 0))
        PlaceKinematically();
    stepDistance = stepTime = 0.0f;
    stepCount = 0;
}

// Moves the car along the target direction by the distance the steps gathered, sets it on the
// navigation's ground height, turns it gradually, and writes the result to both the body and the
// vehicle. A halted car without speed is left where it is.
void AiVehLocomotion::PlaceKinematically()
{
    AiVehicle& v = *owner;
    CarState* car = v.Car();
    PhysicsVehicle* pv = Physics();
    if (!car || !pv || (v.halted && v.speed <= 0.0f))
        return;
    const Matrix44 world = pv->GetWorldMatrix();
    const float ride = pv->GetMeanWheelGroundOffset();
    const AiVec4 up0 = AiDirection(world.row[1].x, world.row[1].y, world.row[1].z);
    // Works at wheel level: the ride height is taken off along the old up axis here and added back
    // along the new one once the rotation is known.
    AiVec4 ground = AiVec4(world.row[3]) - up0 * ride;
    ground.w = 1.0f;
    float bank = 0.0f;
    if (v.navigation) {
        float height = ground.y;
        v.navigation->GetGroundHeight(height, bank);
        ground.y = height;
    }
    AiVec4 d = AiDirection(targetDirection.x, targetDirection.y, targetDirection.z);
    d = AiNormalise3(d);
    // Normalising a zero direction can give NaN, which would spread into the body's transform; the
    // current forward axis replaces it.
    if (std::isnan(d.x) || std::isnan(d.y) || std::isnan(d.z))
        d = LocoForward(v.matrix);
    // A direction without a horizontal part gives no heading to build the side axis from.
    if (d.x == 0.0f && d.z == 0.0f)
        return;
    // Mean speed over the gathered steps: 0.6 units in 0.04 s give 15. With no time gathered the
    // divisor is 1 and the result is 0.
    const float u = stepDistance / (stepTime > 0.0f ? stepTime : 1.0f);
    kinematicPosition = ground + d * stepDistance;
    kinematicPosition.w = 1.0f;
    // The side axis is the direction turned a quarter about the vertical and tilted by the bank.
    // Direction (0, 0, 1) with bank 0.1 gives (1, -0.1, 0) before normalising, so the up axis
    // leans towards positive x.
    const AiVec4 side = AiNormalise3(AiDirection(d.z, -bank, -d.x));
    const AiVec4 up = AiNormalise3(AiCross3(d, side));
    Matrix44 target;
    target.row[0] = side;
    target.row[1] = up;
    target.row[2] = d;
    Matrix44 axes = world;
    axes.row[3] = Vec4{0, 0, 0, 1};
    // The share of the remaining turn taken per placement grows with speed: 0.1 at speed 5, and at
    // most 0.2 from speed 10 on. A standing car does not turn on the spot.
    const PhysicsQuat q = LocoBlendRotation(QuatFromMatrix(axes), QuatFromMatrix(target), std::min(0.02f * u, 0.2f));
    AiVec4 position = kinematicPosition + Vec4(MatrixFromRotationTranslation(q, Vec4{}).row[1]) * ride;
    position.w = 1.0f;
    Matrix44 placed = MatrixFromRotationTranslation(q, position);
    placed.row[3] = position;
    pv->SetWorldTransform(placed);
    v.speed = u;
    v.poseValid = true;
    // Each placement takes a fifth of the new speed: from 10 with a new 15 it becomes 11. Tiny
    // remainders are set to zero below, as the decay alone would linger just above it.
    v.smoothedSpeed = 0.8f * v.smoothedSpeed + 0.2f * u;
    if (std::fabs(v.smoothedSpeed) <= 0.0001f)
        v.smoothedSpeed = 0.0f;
    v.matrix = AiFrameOf(pv->ComputeBodyDisplayMatrix(placed));
}

void AiVehLocomotion::SteerTowards(PhysicsVehicle& vehicle, const AiDriveBlock& block, AiPidController& pid,
                                   float dt, float& carHeading, float& targetHeading)
{
    const Matrix44 m = vehicle.GetWorldMatrix();
    carHeading = std::atan2(m.row[2].x, m.row[2].z);
    targetHeading = std::atan2(block.direction.x, block.direction.z);
    // Brings the target within half a turn of the car so that it steers the shorter way. Car at
    // 170 and target at -170 degrees differ by -340; adding 360 makes the target 190, a turn of
    // 20.
    if (targetHeading - carHeading > kLocoPi)
        targetHeading -= 2.0f * kLocoPi;
    else if (targetHeading - carHeading <= -kLocoPi)
        targetHeading += 2.0f * kLocoPi;
    // Beyond a quarter turn the error stops growing, so a target straight behind steers like one
    // at 90 degrees. Divided by a quarter turn, the error stays within -1 to 1.
    targetHeading = std::clamp(targetHeading, carHeading - kLocoHalfPi, carHeading + kLocoHalfPi);
    steeringCommand = pid.Update(carHeading / kLocoHalfPi, targetHeading / kLocoHalfPi, dt);
}

void AiVehLocomotion::SmoothSteering(float& smoothed)
{
    if (!smoothSteering)
        return;
    const float a = std::clamp(steeringSmoothing, 0.0f, 1.0f);
    // With a factor of 0.2, a command jumping from 0 to 1 gives 0.2, then 0.36. Factor 1 passes
    // the command through, and factor 0 holds the old steering.
    steeringCommand = (1.0f - a) * smoothed + a * steeringCommand;
    smoothed = steeringCommand;
}

void AiVehLocomotion::ApplyStep(PhysicsVehicle& vehicle, float dt)
{
    const AiDriveBlock& block = StepBlock();
    // With dt 0, as ApplyDrivingInputs passes, the controllers are skipped and the last commands
    // are applied again.
    if ((block.flags & AiDriveBlock::kAiControlled) && dt > 0.0f) {
        if (block.flags & AiDriveBlock::kStop)
            throttleCommand = steeringCommand = 0.0f;
        else
            ControllerStep(vehicle, block, dt);
    }
    ApplyCommands(vehicle, dt, block);
}

void AiVehLocomotion::ApplyCommands(PhysicsVehicle& vehicle, float dt, const AiDriveBlock& block)
{
    if (vehicle.HasChassis())
        stepDistance += dt * vehicle.speed;
    ++stepCount;
    stepTime += dt;
    if (!(block.flags & AiDriveBlock::kAiControlled)) {
        vehicle.SetPedals(block.manualThrottle, block.manualBrake, block.manualSteering);
        vehicle.SetHandbrake(block.manualHandbrake);
        return;
    }
    if (block.flags & AiDriveBlock::kDrivingAid)
        vehicle.aiDrivingAid = 1;
    // Halted overrides the commands with half brake and full handbrake. A stop for another reason
    // only has its throttle and steering zeroed, so neither throttle nor brake is pressed.
    if (block.flags & AiDriveBlock::kHalted) {
        vehicle.SetPedals(0.0f, 0.5f, 0.0f);
        vehicle.SetHandbrake(1.0f);
        return;
    }
    // One signed command serves both pedals: 0.6 is throttle 0.6 without brake, -0.4 is brake 0.4
    // without throttle.
    const float throttle = throttleCommand > 0.0f ? throttleCommand : 0.0f;
    const float brake = throttleCommand > 0.0f ? 0.0f : -throttleCommand;
    vehicle.SetPedals(std::clamp(throttle, 0.0f, 1.0f), std::clamp(brake, 0.0f, 1.0f),
                      std::clamp(steeringCommand, -1.0f, 1.0f));
    vehicle.SetHandbrake(std::clamp(handbrakeCommand, 0.0f, 1.0f));
}

// ---- traffic

void AiVehLocoTraffic::SetGainsFromRows()
{
    // The mask keeps the row index within the four rows of the table.
    const float* s = kLocoTrafficGains[steeringGainRow & 3];
    const float* v = kLocoTrafficGains[speedGainRow & 3];
    LocoSetGains(steeringPid, s[0], s[1], s[2]);
    LocoSetGains(speedPid, v[0], v[1], v[2]);
}

void AiVehLocoTraffic::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    CarState* car = vehicle.Car();
    const bool bike = car && (car->flags & CarState::kFlagBike) != 0;
    speedGainRow = bike ? 3 : 1;
    steeringGainRow = bike ? 2 : 0;
    LocoInitPid(speedPid);
    LocoInitPid(steeringPid);
    SetGainsFromRows();
    // The speed controller's output is applied as a rate of change of the throttle, while the
    // steering controller's output is the steering command itself.
    speedPid.SetMode(AiPidController::kModeRate);
    steeringPid.SetMode(AiPidController::kModeError);
    Reset(false);
    CommonAttach(vehicle);
}

void AiVehLocoTraffic::Reset(bool full)
{
    targetHeading = carHeading = steeringCommand = lastMovingTime = lastUpdateTime = smoothedSteering = 0.0f;
    targetDirection = AiDirection(1.0f, 0.0f, 0.0f);
    if (full) {
        AiVehLocomotion::Reset(true);
        targetSpeed = throttleCommand = 0.0f;
        speedPid.ResetState(true);
        steeringPid.ResetState(true);
    }
    SetAiControlled(true);
    // SetAiControlled publishes only when the value changes, so the reset direction is sent out
    // here in either case.
    Publish();
}

void AiVehLocoTraffic::Update(float, float now)
{
    if (!owner)
        return;
    UpdateTarget(now, false);
    // Repeated each frame so that a changed gain row takes effect; unchanged gains are not written
    // again.
    SetGainsFromRows();
    FarCheckAndPlace(true);
}

void AiVehLocoTraffic::Detach()
{
    // Unregistering comes first, so that the physics vehicle no longer calls this control when the
    // controllers are released.
    AiVehLocomotion::Detach();
    speedPid.Release();
    steeringPid.Release();
}

void AiVehLocoTraffic::ControllerStep(PhysicsVehicle& vehicle, const AiDriveBlock& block, float dt)
{
    SteerTowards(vehicle, block, steeringPid, dt, carHeading, targetHeading);
    const Vec4 v = vehicle.GetLinearVelocity();
    // Speeds are divided by 40 before control. At 19 with a target of 14 the difference is 0.125,
    // above the 0.1 limit, so the command goes straight to full brake.
    speedPid.Update(AiLength3(v) * 0.025f, block.speed * 0.025f, dt);
    if (speedPid.pInput > 0.1f) {
        throttleCommand = -1.0f; // more than 4 m/s too fast
    } else {
        float o = speedPid.output;
        throttleRate = o;
        // While steering hard with the throttle at half or more and driveState not 2, the throttle
        // is held and not raised further; it may still be lowered.
        if (vehicle.driveState != 2 && throttleCommand >= 0.5f && o > 0.0f && std::fabs(steeringCommand) > 0.5f)
            o = throttleRate = 0.0f;
        // At a step of 1/60 s an output of 1 moves the command by 0.5, so full brake to full
        // throttle takes four steps.
        throttleCommand = std::clamp(throttleCommand + dt * 30.0f * o, -1.0f, 1.0f);
    }
    handbrakeCommand = 0.0f;
    SmoothSteering(smoothedSteering);
}

// ---- opponents

void AiVehLocoOpponent::Attach(AiVehicle& vehicle)
{
    owner = &vehicle;
    // A plain reset does not touch the controllers, so it can run before they are initialised.
    Reset(false);
    LocoInitPid(steeringPid);
    LocoInitPid(speedPid);
    LocoInitPid(brakePid);
    LocoSetGains(steeringPid, -4.0f, 0.0f, -0.4f);
    LocoSetGains(speedPid, -1.0f, 0.0f, -1.0f);
    LocoSetGains(brakePid, 8.0f, 0.0f, 0.0f);
    CommonAttach(vehicle);
}

void AiVehLocoOpponent::Reset(bool full)
{
    targetHeading = speedDifference = carHeading = smoothedSteering = 0.0f;
    if (full) {
        AiVehLocomotion::Reset(true);
        steeringPid.ResetState(true);
        speedPid.ResetState(true);
        brakePid.ResetState(true);
    }
}

void AiVehLocoOpponent::Update(float, float now)
{
    if (!owner)
        return;
    UpdateTarget(now, true);
    LocoSetGains(steeringPid, -4.0f, 0.0f, -0.4f);
    LocoSetGains(speedPid, -1.0f, 0.0f, -1.0f);
    LocoSetGains(brakePid, 8.0f, 0.0f, 0.0f);
    FarCheckAndPlace(true);
}

void AiVehLocoOpponent::Detach()
{
    AiVehLocomotion::Detach();
    steeringPid.Release();
    speedPid.Release();
    brakePid.Release();
}

void AiVehLocoOpponent::ControllerStep(PhysicsVehicle& vehicle, const AiDriveBlock& block, float dt)
{
    SteerTowards(vehicle, block, steeringPid, dt, carHeading, targetHeading);
    // Speeds are taken relative to top speed, so the same gains suit slow and fast cars. A top
    // speed of zero gives zero for both inputs and avoids the division.
    const float m = block.topSpeed > 0.0f ? 1.0f / block.topSpeed : 0.0f;
    const float s = AiLength3(vehicle.GetLinearVelocity()) * m;
    speedPid.Update(s, block.speed * m, dt);
    brakePid.Update(s, block.speed * m, dt);
    // The two gains have opposite signs, so subtracting makes both controllers push the throttle
    // the same way, the brake one with the far larger gain.
    speedDifference = speedPid.output - brakePid.output;
    throttleCommand = std::clamp(throttleCommand + dt * 30.0f * speedDifference, -1.0f, 1.0f);
    // From gear 3 on, the driver's maximum acceleration caps the throttle, for example 1.0 down to
    // 0.8; lower gears may use full throttle. Braking is not limited.
    if (throttleCommand > 0.0f && vehicle.GetGear() >= 3)
        throttleCommand = std::min(throttleCommand, block.maxAccel);
    float steer = steeringPid.output;
    // With the filter flag, small corrections are raised to a minimum: 0.005 becomes 0.02, and
    // exactly zero stays zero.
    if ((block.flags & AiDriveBlock::kSteeringFilter) && steer != 0.0f && std::fabs(steer) < 0.02f)
        steer = steer > 0.0f ? 0.02f : -0.02f;
    steeringCommand = steer;
    SmoothSteering(smoothedSteering);
}

// ---- parked cars

void AiVehLocoParked::Attach(AiVehicle& vehicle)
{
    CommonAttach(vehicle);
    Reset(false);
    state = kStateInactive;
    Dispatch(kFsmEnter);
    // Halted with no speed makes the kinematic placement leave the car alone. It is set after
    // CommonAttach has published, so the block is sent again.
    vehicle.halted = true;
    Publish();
}

void AiVehLocoParked::Reset(bool full)
{
    if (full) {
        AiVehLocomotion::Reset(true);
        state = kStateInactive;
        pending = 0;
        stackDepth = 0;
    }
    // Cleared on every reset, and Attach resets, so a spot has to be assigned after attaching.
    parkingSpot = nullptr;
}

void AiVehLocoParked::Update(float, float)
{
    if (!owner)
        return;
    Dispatch(kFsmUpdate);
    // The parked ApplyStep counts no steps, so waiting for one would rule out any placement.
    FarCheckAndPlace(false);
}

void AiVehLocoParked::Detach()
{
    // The spot is freed only if it still names this vehicle; a later occupant keeps it.
    if (parkingSpot && parkingSpot->occupant == owner)
        parkingSpot->occupant = nullptr;
    parkingSpot = nullptr;
    AiVehLocomotion::Detach();
}

void AiVehLocoParked::PrintDebug(AiDebugLines& lines)
{
    lines.Print("%s", state == kStateInactive ? "state INACTIVE" : state == kStateActive ? "state ACTIVE" : "unknown state");
}

void AiVehLocoParked::ApplyStep(PhysicsVehicle& vehicle, float)
{
    vehicle.SetPedals(0.0f, 0.0f, 0.0f);
    vehicle.SetHandbrake(1.0f);
}

bool AiVehLocoParked::OnFsmEvent(uint32_t event, uint32_t inState)
{
    if (event != kFsmUpdate || !owner)
        return false;
    CarState* car = owner->Car();
    const CarState* player = AiLocalPlayerCar();
    const float d2 = player && car ? AiDistanceSq3(player->motion.worldTransform.row[3], car->motion.worldTransform.row[3])
                                   : kLocoNoPlayerDistanceSq;
    switch (inState) {
    case kStateInactive:
        // Active below 100 units from the player, inactive only beyond 200. The gap keeps a car
        // from switching back and forth: at 150 it stays in whichever state it has.
        if (d2 < 10000.0f)
            RequestState(kStateActive);
        return true;
    case kStateActive:
        if (d2 > 40000.0f)
            RequestState(kStateInactive);
        return true;
    case kStateRelocate:
        if (car)
            car->LocateOnSegment(nullptr, nullptr);
        return true;
    default:
        return false;
    }
}
