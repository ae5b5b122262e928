#pragma once
// The simulated vehicle as the physics world drives it: its chassis body in the physics
// world, the state the physics service, the contact rules and the vehicle effects read and
// write, and the per-step calls the physics step makes. The vehicle model itself (wheels,
// engine, driving aids) arrives with the vehicle dynamics; its per-step calls are open until
// then.

#include "core/matrix44.h"
#include "physics/backend/physics_backend.h"
#include "physics/vehicle/vehicle_driving_inputs.h"

#include <atomic>
#include <cstdint>
#include <vector>

class PhysicsVehicle;
struct DrivingTuningBlock;

// Who drives a vehicle: the player's control is the physics service's.
class PhysicsDrivingControl {
public:
    virtual ~PhysicsDrivingControl() = default;
    virtual void ApplyDrivingInputs(PhysicsVehicle& vehicle) = 0;
};

// A body attached to a vehicle (doors, bumpers, a rider).
struct VehiclePart {
    BodyID body;
    bool fixed = false;
};

class PhysicsVehicle {
public:
    static constexpr int32_t kMaxWheels = 4;

    PhysicsVehicle();
    ~PhysicsVehicle();
    PhysicsVehicle(const PhysicsVehicle&) = delete;
    PhysicsVehicle& operator=(const PhysicsVehicle&) = delete;

    // The vehicle model's own set-up; open until the vehicle dynamics.
    void Initialise();

    bool HasChassis() const { return !chassis.IsInvalid(); }
    int32_t GetWheelCount() const { return wheelCount; }
    // 2 (v - 0.5) for a wheel whose stored spin value v exceeds 0.5, else 0 (and 0 for a wheel
    // outside 0 to 3 or beyond the wheel count).
    float GetWheelSpinExcess(int32_t wheel) const
    {
        if (wheel < 0 || wheel >= kMaxWheels || wheel >= wheelCount)
            return 0.0f;
        const float v = wheelSpin[wheel];
        return v > 0.5f ? 2.0f * (v - 0.5f) : 0.0f;
    }

    // Per-step calls of the physics step, in this order: the previous-state save before each
    // iteration; after the world's update the post-step of every slot, then for a slot with a
    // chassis the hand-over (whether the world updated) and the final step.
    void SavePreviousState();
    void PostStep(float stepTime);
    void StepHandOver(bool worldUpdated);
    void FinalStep();
    // The vehicle's own world-space caches move by the delta (already negated by the caller).
    void OnOriginShift(const Vec4& delta);

    BodyID chassis;                 // invalid while the slot is free
    uint64_t chassisName = 0;
    std::vector<VehiclePart> parts;
    Matrix44 inverseChassisTransform;
    const DrivingTuningBlock* tuning = nullptr; // the car block after construction
    PhysicsDrivingControl* drivingControl = nullptr;

    int32_t wheelClass = 15;        // 15 wheel spheres collide with nothing, 5 active
    uint8_t inputOverrideMode = 0;  // 0 player inputs, 2 stop, 3 hold
    uint8_t overrideLock = 0;       // set: the override mode stays as it is
    uint8_t holdRequest = 0;        // 1 hold, 2 release; the post-step consumes it
    uint8_t keyframed = 0;
    uint8_t playbackMode = 0;
    uint8_t playbackControl = 0;
    uint8_t recordedInputKind = 0;
    uint8_t replayFlag = 0;         // from the creation parameters
    uint8_t excludedFromReplay = 0;
    uint8_t secondCreationFlag = 0;
    uint8_t driveState = 0;         // 1 selects the engine smoke
    uint8_t uprightRule = 0;
    uint8_t lowFriction = 0;
    uint8_t isBike = 0;
    uint8_t excludedFromForceFeedback = 0;
    std::atomic<uint8_t> touchFlag{0}; // set by the contact listener when a vehicle body touches the world
    float wheelFrictionFactor = 1.0f;
    float forceFeedbackStrength = 1.0f;
    float mass = 0.0f;
    float sideSlide = 0.0f;
    float rumbleLevel = 0.0f;
    int32_t wheelCount = 4;
    float wheelSpin[kMaxWheels] = {};
    float wheelLateralSlip[kMaxWheels] = {};
    float wheelLateralForce[kMaxWheels] = {};

    // What the cameras read.
    struct WheelInfo {
        Vec4 position;            // in vehicle space
        uint8_t side = 0;         // 1: the second side
        uint8_t rearAxle = 0;
        uint8_t contact = 0;
        Vec4 contactNormal{0, 1, 0, 0};
        float skid = 0.0f;
    };
    const WheelInfo& GetWheelInfo(int32_t n) const { return wheels[n < 0 || n >= kMaxWheels ? 0 : n]; }
    const Vec4& GetLinearVelocity() const { return linearVelocity; }
    const Vec4& GetAngularVelocity() const { return angularVelocity; }
    float GetLateralG() const { return lateralG; }
    float GetVerticalG() const { return verticalG; }
    float GetLongitudinalG() const { return longitudinalG; }
    float GetEngineSpeed() const { return engineSpeed; }

    Matrix44 transform;  // right, up, forward, position relative to the floating origin
    float speed = 0.0f;  // along the heading, metres per second
    uint8_t lookBackButton = 0;
    uint8_t changeViewButton = 0;
    uint8_t scriptedMove[3] = {}; // the camera coasts while the first two are set and the third clear
    Vec4 linearVelocity;
    Vec4 angularVelocity;
    float lateralG = 0.0f;
    float verticalG = 0.0f;
    float longitudinalG = 0.0f;
    float engineSpeed = 0.0f;    // radians per second
    float maxEngineSpeed = 0.0f;
    WheelInfo wheels[kMaxWheels];
    VehicleDrivingInputs driving;
};
