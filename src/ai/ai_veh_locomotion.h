#pragma once
// The locomotion of an AI vehicle, the lowest of its four driving objects: on the main thread
// it fetches the navigation's drive target, keeps the vehicle's stuck time and places a car
// whose body is out of the physics world itself; inside every physics step it is the physics
// vehicle's driving control and turns the target into steering, throttle, brake and handbrake
// with its PID controllers. Traffic (also police on patrol and bots), opponents (also the
// autopilot) and parked cars (also road blocks).
//
// What the main thread decides for the step (target, manual inputs, AI control, the vehicle's
// halted and stop state) goes over as one published block: the step reads the last complete
// one, at worst last frame's, never one half written.

#include "ai/ai_fsm.h"
#include "ai/ai_math.h"
#include "ai/ai_pid_controller.h"
#include "physics/vehicle/physics_vehicle.h"

#include <atomic>
#include <cstdint>

class AiVehicle;
class DebugDrawList;
struct AiDebugLines;

// What one frame of the main thread hands to the physics steps.
struct AiDriveBlock {
    static constexpr uint32_t kAiControlled = 1u << 0;
    static constexpr uint32_t kHalted = 1u << 1;
    static constexpr uint32_t kStop = 1u << 2;       // halted, no valid pose, or a removal due
    static constexpr uint32_t kDrivingAid = 1u << 3; // AI kinds 2 and above
    static constexpr uint32_t kSteeringFilter = 1u << 4;

    AiVec4 direction{1.0f, 0.0f, 0.0f, 0.0f};
    float speed = 0.0f;
    float manualThrottle = 0.0f;
    float manualBrake = 0.0f;
    float manualHandbrake = 0.0f;
    float manualSteering = 0.0f;
    float topSpeed = 45.0f;
    float maxAccel = 1.0f;
    uint32_t flags = kAiControlled;
};

// One writer (the main thread), readers in the physics step: a sequence lock over the words
// of the block, all of them atomics.
class AiDriveBlockChannel {
public:
    void Publish(const AiDriveBlock& block);
    // The last complete block; false (and `out` untouched) when every try met a publication
    // under way.
    bool Read(AiDriveBlock& out) const;

private:
    static constexpr size_t kWords = sizeof(AiDriveBlock) / sizeof(uint32_t);
    static_assert(sizeof(AiDriveBlock) % sizeof(uint32_t) == 0, "the block is copied as words");
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> words_[kWords] = {};
};

class AiVehLocomotion : public PhysicsDrivingControl {
public:
    AiVehLocomotion() { Publish(); }

    // The physics step's driving control: the step dt given.
    void ApplyDrivingInputs(PhysicsVehicle& vehicle) final { ApplyInputs(vehicle, 0.0f, 0); }
    void ApplyInputs(PhysicsVehicle& vehicle, float dt, int32_t) override { ApplyStep(vehicle, dt); }

    virtual void Attach(AiVehicle& vehicle) = 0;
    virtual void Reset(bool full);
    virtual void Update(float dt, float now) = 0;
    // Unregisters from the physics vehicle.
    virtual void Detach();
    virtual void DrawDebug(DebugDrawList& list);
    virtual void PrintDebug(AiDebugLines&) {}
    // Puts the car's bodies into the physics world at the vehicle's pose, or takes them out;
    // nothing when asked for the last state again without force.
    virtual void SetPhysicsActive(bool active, bool force);
    // A keyframed car is driven by its poses, out of the simulation; false simulates it again
    // (forced: even when it already is).
    void SetKeyframed(bool keyframed, bool forced) { SetPhysicsActive(!keyframed, forced); }
    // A change stores the value and zeroes the manual inputs.
    virtual void SetAiControlled(bool on);
    virtual void SetManualInputs(float throttle, float brake, float handbrake, float steering, float extra);
    // The steering smoothing the step applies (under the physics lock: the step reads it).
    void SetSteeringSmoothing(bool on, float factor);

    // What the step does with its last block (physics thread): under AI control with a
    // step, the class's controller step unless the vehicle must stop; then the inputs.
    virtual void ApplyStep(PhysicsVehicle& vehicle, float dt);

    // The physics vehicle of the owner's car, or null.
    PhysicsVehicle* Physics() const;
    // True while the car runs as a physics body.
    bool IsPhysicsDriven() const { return physicsActive && !outOfSimulation; }

    AiVehicle* owner = nullptr;
    float targetSpeed = 0.0f;
    float throttleCommand = 0.0f;
    float handbrakeCommand = 0.0f;
    float steeringCommand = 0.0f;
    uint8_t placeOnAttach = 1;
    uint8_t outOfSimulation = 0;
    uint8_t physicsActive = 0;
    AiVec4 targetDirection{1.0f, 0.0f, 0.0f, 0.0f};
    uint8_t smoothSteering = 1;
    float steeringSmoothing = 0.2f;
    uint8_t aiControlled = 1;
    float manualThrottle = 0.0f, manualBrake = 0.0f, manualHandbrake = 0.0f, manualSteering = 0.0f,
          manualExtra = 0.0f;
    float lastMovingTime = 0.0f;
    float lastUpdateTime = 0.0f;
    AiVec4 kinematicPosition{0.0f, 0.0f, 0.0f, 1.0f};
    float speedAtAttach = 0.0f;
    // Written by the steps, read and cleared by Update under the physics lock.
    float stepDistance = 0.0f;
    float stepTime = 0.0f;
    int32_t stepCount = 0;

protected:
    // Steps 1 to 5 of every class's attach.
    void CommonAttach(AiVehicle& vehicle);
    // The block of this frame's targets and the owner's state, handed to the steps.
    void Publish(bool stopNow = false);
    // The step's copy of the last complete block.
    const AiDriveBlock& StepBlock();
    // Step counters, then the inputs: manual, halted or the commands.
    void ApplyCommands(PhysicsVehicle& vehicle, float dt, const AiDriveBlock& block);
    // The stuck time and the target (traffic and opponents' update steps 1 to 3).
    void UpdateTarget(float now, bool opponent);
    // The far check, then under the physics lock the kinematic placement of a car out of the
    // simulation (with needSteps only after a physics step) and the step counters cleared.
    void FarCheckAndPlace(bool needSteps);
    void PlaceKinematically();
    // The heading controller shared by traffic and opponents: the unwrapped target heading,
    // clamped to a quarter turn of the car's, as steering.
    void SteerTowards(PhysicsVehicle& vehicle, const AiDriveBlock& block, AiPidController& pid, float dt,
                      float& carHeading, float& targetHeading);
    void SmoothSteering(float& smoothed);
    // Steering and throttle commands from the block's target (physics thread).
    virtual void ControllerStep(PhysicsVehicle&, const AiDriveBlock&, float) {}

    AiDriveBlockChannel channel_;
    AiDriveBlock stepBlock_; // the physics step's own copy
};

class AiVehLocoTraffic : public AiVehLocomotion {
public:
    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    void ControllerStep(PhysicsVehicle& vehicle, const AiDriveBlock& block, float dt) override;

    float targetHeading = 0.0f;
    float throttleRate = 0.0f;
    AiPidController speedPid;
    uint8_t speedGainRow = 1;
    float carHeading = 0.0f;
    AiPidController steeringPid;
    uint8_t steeringGainRow = 0;
    float smoothedSteering = 0.0f;

private:
    void SetGainsFromRows();
};

class AiVehLocoOpponent : public AiVehLocomotion {
public:
    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    void ControllerStep(PhysicsVehicle& vehicle, const AiDriveBlock& block, float dt) override;

    AiPidController steeringPid;
    AiPidController speedPid;
    AiPidController brakePid;
    float targetHeading = 0.0f;
    float speedDifference = 0.0f;
    float carHeading = 0.0f;
    float smoothedSteering = 0.0f;
};

// Where a parked car stands; its occupant is the vehicle parked there.
struct AiParkingSpot {
    AiVehicle* occupant = nullptr;
};

class AiVehLocoParked : public AiVehLocomotion, public AiFsm {
public:
    static constexpr uint32_t kStateInactive = 0;
    static constexpr uint32_t kStateActive = 1;
    static constexpr uint32_t kStateRelocate = 2;

    void Attach(AiVehicle& vehicle) override;
    void Reset(bool full) override;
    void Update(float dt, float now) override;
    void Detach() override;
    void DrawDebug(DebugDrawList&) override {}
    void PrintDebug(AiDebugLines& lines) override;
    void ApplyStep(PhysicsVehicle& vehicle, float dt) override;
    bool OnFsmEvent(uint32_t event, uint32_t inState) override;

    AiParkingSpot* parkingSpot = nullptr;
    // The scenario car position that asked for the parked car (null: none).
    const void* ownerEntity = nullptr;
};
