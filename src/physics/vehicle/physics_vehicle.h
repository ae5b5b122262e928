#pragma once
// The simulated vehicle as the physics world drives it: its chassis body in the physics
// world, the state the physics service, the contact rules and the vehicle effects read and
// write, and the per-step calls the physics step makes. Its model (wheels and tyres,
// drivetrain, gearbox, aids) is set up from the car data; each physics step casts its wheels
// on the world and adds the suspension, tyre and aerodynamic forces to the chassis.

#include "core/matrix44.h"
#include "physics/backend/physics_backend.h"
#include "physics/vehicle/vehicle_driving_inputs.h"
#include "physics/vehicle/vehicle_setup.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class PhysicsVehicle;
struct CarPhysicsRow;
struct DrivingTuningBlock;

// An after-market pack row as percentages (the unread value is left out).
struct VehiclePerfPack {
    float topSpeed = 0.0f;
    float power = 0.0f;
    float acceleration = 0.0f;
    float drag = 0.0f;
    float weight = 0.0f;
    float suspension = 0.0f;
    float brakes = 0.0f;
};

// The factors of a pack: 1 + p / 100 each, the acceleration an addend p / 100; all 1 (and
// the addend 0) without a pack.
struct PerfPackMultipliers {
    bool fromPack = false;
    float topSpeed = 1.0f;
    float power = 1.0f;
    float acceleration = 0.0f;
    float drag = 1.0f;
    float weight = 1.0f;
    float suspension = 1.0f;
    float brake = 1.0f;
    static PerfPackMultipliers From(const VehiclePerfPack* pack);
};

// One contact of a vehicle as the vehicle model reads it (96 bytes).
struct VehicleCollisionEvent {
    static constexpr uint8_t kOther = 0, kVehicle = 1, kPart = 2;
    uint32_t serial = 0;
    uint8_t kind = kOther;
    uint8_t unused[3] = {};
    union {
        const PhysicsVehicle* vehicle; // kind 1: the other vehicle's slot (null when none)
        uint64_t body;                 // kind 2: the other body's id
    } other = {nullptr};
    float approachSpeed = 0.0f;  // (velocity of the other - own velocity) . n
    float energy = 0.0f;
    uint32_t surface = 0;        // of the vehicle's touched sub-shape
    uint32_t otherSurface = 0;
    Vec4 localPoint;             // in the vehicle's frame, w = 1
    Vec4 localVelocity;          // the vehicle's own, in its frame
    uint8_t reserved[32] = {};
};
static_assert(sizeof(VehicleCollisionEvent) == 96, "the vehicle model copies 96-byte events");

// Who drives a vehicle: the player's control is the physics service's. Each step the
// vehicle asks its primary control, then its secondary one, with its own context value.
class PhysicsDrivingControl {
public:
    virtual ~PhysicsDrivingControl() = default;
    virtual void ApplyDrivingInputs(PhysicsVehicle& vehicle) = 0;
    virtual void ApplyInputs(PhysicsVehicle& vehicle, float, int32_t) { ApplyDrivingInputs(vehicle); }
};

// What the player data pushes to the vehicle (the steering keys of the device settings
// ride along: the vehicle cannot read the input service's).
struct VehicleDrivingOptions {
    bool automatic = true;
    float steerSensitivity = 0.5f;
    float steerLinearity = 0.5f;
    bool steeringWheel = false;
    float serviceValue = 0.0f;
    int32_t helpLevel = -1;
    bool hPattern = false;
    bool clutchPedal = false;
    float steeringTurn = 270.0f;    // STEERINGTURN (degrees; 270 when not above 0)
    float wheelLinearity = 0.0f;    // STEERINGLINEARITY
};

// The pose the display draws a vehicle with, for render interpolation.
struct VehicleSnapshot {
    Matrix44 body;
    Matrix44 second;
    float steerState = 0.0f;
    float leanAngle = 0.0f;
    float riderPitch = 0.0f;
    uint8_t flags = 0;
    float wheelSteer[4] = {};
    float wheelOffset[4] = {};
};

// One wheel as cameras, the HUD, skid marks and the car state read it.
struct VehicleWheelInfo {
    float mount[3] = {};
    float spinSpeed = 0.0f;
    float steerAngle = 0.0f;
    float rotation = 0.0f;
    float length = 0.0f;
    float mountMinusMax = 0.0f;
    float bumpMargin = 0.0f;
    float restLength = 0.0f;
    float maxLength = 0.0f;
    float minLength = 0.0f;
    float slipRatio = 0.0f;
    float slipAngle = 0.0f;
    float longitudinalSpeed = 0.0f;
    float lateralSpeed = 0.0f;
    float load = 0.0f;
    // The load the wheel carries at rest, and how fast its suspension compresses (positive)
    // or extends (negative), smoothed over the steps.
    float staticLoad = 0.0f;
    float compressionRate = 0.0f;
    float radius = 0.0f;
    float tireWidth = 0.0f;
    uint8_t contact = 0;
    int32_t stabilityState = 0;
    float appliedBrake = 0.0f;
    float stabilityTorque = 0.0f;
    int32_t surfaceType = 0;
    int32_t materialIndex = 0;
    Vec4 contactPoint, contactNormal, contactVelocity, bodyUp, heading;
};

// The contact state of one wheel's cast, rewritten every step.
struct VehicleWheelContact {
    Vec4 contactPointVelocity, mountWorld, contactPoint, groundPoint, normal, sideDir, forwardDir, bodyUp;
    Vec4 slipRatioVector, suspensionForce;
    float heightAboveGround = 1.5f;
    int32_t surfaceType = 0;
    int32_t materialIndex = 47;
    float roughnessTimer = 0.0f;
    float previousLength = 0.0f;
    float steerAngle = 0.0f;
    // The clearance history of the landing effect.
    float clearance = -9999.0f, previousClearance = -9999.0f, clearanceRate = 0.0f, risingPeak = 0.0f;
    float contactOffset = 0.0f;
};

// The chronopack of one vehicle: acceleration times from standstill and braking distances.
struct VehicleChronopack {
    int32_t accelState = 0;
    int32_t brakeState = 0;
    float startOdometer = 0.0f;
    float elapsed = -1.0f;
    float result[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    float brakeDistance[4] = {};
    float brakeStartSpeed = 60.0f;
    float previousSpeed = 0.0f;
    float peakSlip = 0.0f;
    float peakEngineSpeed = 0.0f;
    float slipIntegral = 0.0f;
    float limiterTime = 0.0f;
};

// A whole vehicle state for replays: the dynamics block, the chassis pose and velocities.
struct VehicleSavedState;

// The gearbox as the sound, the HUD and the AI read it.
struct VehicleGearboxState {
    int32_t gear = 1;
    int32_t gearCount = 0;
    float forwardSpeed = 0.0f;
    bool automatic = false;
    bool engineOn = false;      // running or stopping
    bool shiftReady = false;
    bool engineRunning = false;
    int32_t shiftDirection = 0; // +1 while shifting up, -1 while shifting down
    int32_t shiftStage = 0;
};

// The wheel-cast collector: the nearest hit past the filters, skipping sensors and the
// vehicles' wheel spheres (leaf shapes whose user data carries 'WHLS' in its upper half).
class WheelRayCollector : public RayCastCollector {
public:
    static constexpr uint64_t kWheelSphereTag = 0x57484C53ull;
    WheelRayCollector(const PhysicsSystem& system, const Vec4& origin, const Vec4& direction, float minNormalDot);
    void AddHit(const RayCastResult& hit) override;

    bool hit = false;
    float fraction = 1.0f;
    Vec4 point, normal;
    uint8_t surfaceType = 0;
    int32_t materialIndex = 47;
    bool capsule = false;

private:
    const PhysicsSystem& system_;
    Vec4 origin_, direction_, up_{0, 1, 0, 0};
    float minDot_;
};

// Rejects the vehicle's chassis and every body of its collision group (its attached parts).
class IgnoreOwnVehicleBodiesFilter : public BodyFilter {
public:
    IgnoreOwnVehicleBodiesFilter(BodyID chassis, const CollisionGroup& group) : chassis_(chassis), group_(group) {}
    bool ShouldCollide(BodyID id) const override { return id != chassis_; }
    bool ShouldCollideLocked(const Body& body) const override;

private:
    BodyID chassis_;
    CollisionGroup group_;
};

// A body attached to a vehicle (doors, bumpers, a rider) and the part it answers to.
struct VehiclePart {
    BodyID body;
    uint64_t partName = 0;
};

// The input block a replay recorder takes from a vehicle (41 bytes, packed).
constexpr size_t kVehicleInputRecordBytes = 41;

// The inputs the driving controls write and the step reads.
struct VehicleControlInputs {
    uint8_t inputMode = 0;
    float throttleInput = 0.0f;
    float brakeInput = 0.0f;
    float handbrakeInput = 0.0f;
    float steerInput = 0.0f;
    float extraInput = 0.0f;
    float clutchInput = 0.0f;
    bool latchedShiftUp = false;
    bool latchedShiftDown = false;
    uint8_t headlightSwitch = 0;
    uint8_t previousHeadlightSwitch = 0;
    int8_t partsCommand = 0;
    uint8_t cameraInputs[2] = {};
    uint8_t lightSwitch = 0;
    uint8_t requestedGear = 0;
};

// The progressive pedal response: p(xk) / p(k) with p(y) = y + y^2/2 + y^3/3 for k of 0 or
// more (x itself when p(k) is tiny), ln(1 - xk) / ln(1 - k) for negative k.
float ShapeCurve(float x, float k);
// Axis i (0 right, 1 up, 2 forward) of a transform, as a direction.
inline Vec4 VehicleAxis(const Matrix44& m, int i) { return Vec4{m.row[i].x, m.row[i].y, m.row[i].z, 0.0f}; }
// A rotation about an axis through the pivot instead of the origin.
Matrix44 VehicleRotationAbout(const Matrix44& rotation, const Vec4& pivot);

class PhysicsVehicle : public PhysicsStepListener {
public:
    static constexpr int32_t kMaxWheels = 4;

    PhysicsVehicle();
    ~PhysicsVehicle() override;
    PhysicsVehicle(const PhysicsVehicle&) = delete;
    PhysicsVehicle& operator=(const PhysicsVehicle&) = delete;

    static constexpr int32_t kMaxCollisionEvents = 128;
    // How long a consumed impact latch keeps the next one off (seconds).
    static constexpr float kImpactWindow = 0.05f;

    // The slot's initialisation: an empty stub that reports the not-implemented assertion
    // (the set-up does the work).
    void Initialise();

    // Takes the chassis into the slot (a slot in use is released first): the flags, the
    // tuning block (the bike block for bikes) and the pack's factors. False without a
    // system or a chassis.
    bool SetUp(PhysicsSystem* system, BodyID chassisBody, const CarPhysicsRow* row, const EngineTorqueCurve* torque,
               bool chassisFromCollision, const VehiclePerfPack* pack, uint8_t aiDriven, uint8_t displayVehicle,
               bool bike = false);
    // Removes the constraints of every attached part, removes and destroys the parts and
    // the chassis; the slot is free again.
    void Release();
    // The step inside every physics step: inputs, wheels, drivetrain and tyre forces.
    void OnStep(float deltaTime, PhysicsSystem& system) override;
    // Crash impacts above 2,000,000 that name a second body knock the struck corner's wheel
    // to a toe of 0.25 rad (until the next set-up); not for a car whose AI vehicle is of kind 0.
    void ApplyCrashDamage();
    // Applies the crash damage, then appends the collected events to the list and empties them.
    void TakeCollisionEvents(std::vector<VehicleCollisionEvent>& list);
    // The 41-byte input record.
    void GetInputRecord(uint8_t (&record)[kVehicleInputRecordBytes]) const;
    // Whether a corner or the centre of a's body box lies inside b's (0.75 of b's width and
    // length, its full height).
    static bool BoxesOverlap(const PhysicsVehicle& a, const PhysicsVehicle& b);
    // The impact latch: requested when no impact window runs and the vehicle is neither
    // keyframed nor a bike; answers whether it is latched.
    bool RequestMassOverrideReset();
    // 1, or 100 x 10^min(level, 3) while an impact level is in use.
    float GetMassScale() const;
    // Under the process-wide event lock: keeps a copy while fewer than 128 are held; an
    // energy above 100 x the mass restarts the impact timer.
    void AddContactEvent(const VehicleCollisionEvent& event);
    int32_t GetCollisionEventCount() const;
    VehicleCollisionEvent GetCollisionEvent(int32_t n) const;
    void ClearCollisionEvents();
    // The collision mode (8-bit) and its duration for the next step.
    void RequestCollisionMode(uint8_t mode, float duration);
    // Keyframed (a cinematic owns the pose) or dynamic motion of the chassis.
    void SetKeyframed(bool on, bool keepPose);
    // The chassis to a world transform (rows: axes, translation), the origin taken off,
    // without waking a sleeping chassis.
    void SetWorldTransform(const Matrix44& world);
    // Places the vehicle at rest at the world transform (fitted to the ground with snap),
    // resetting its wheels and engine; reports the not-implemented assertion on every call.
    void Teleport(const Matrix44& world, bool snap);
    // The chassis transform in absolute world coordinates.
    Matrix44 GetWorldMatrix() const;

    bool HasChassis() const { return !chassis.IsInvalid(); }
    int32_t GetWheelCount() const { return wheelCount; }
    // 2 (v - 0.5) for a wheel whose spin intensity v exceeds 0.5, else 0 (and 0 for a wheel
    // outside 0 to 3 or beyond the wheel count).
    float GetSpinIntensity(int32_t wheel) const
    {
        if (wheel < 0 || wheel >= kMaxWheels || wheel >= wheelCount)
            return 0.0f;
        const float v = model.wheels[wheel].spinIntensity;
        return v > 0.5f ? 2.0f * (v - 0.5f) : 0.0f;
    }

    // Per-step calls of the physics step, in this order: the previous-state save before each
    // iteration; after the world's update the post-step of every slot, then for a slot with a
    // chassis the hand-over (whether the world updated) and the final step.
    // The previous-state save copies the current display record into the previous one.
    void SavePreviousState();
    void PostStep(float stepTime);
    // Reports the not-implemented assertion once: nothing is known to hand over.
    void StepHandOver(bool worldUpdated);
    void FinalStep();
    // The vehicle's own world-space caches move by the delta (already negated by the caller).
    void OnOriginShift(const Vec4& delta);

    BodyID chassis;                 // invalid while the slot is free
    PhysicsSystem* physicsSystem = nullptr;
    uint64_t chassisName = 0;
    std::vector<VehiclePart> parts;
    // The chassis and the part bodies, in order.
    std::vector<BodyID> attachedBodies;
    const CarPhysicsRow* carRow = nullptr;
    const EngineTorqueCurve* torqueCurve = nullptr;
    PerfPackMultipliers multipliers;
    bool chassisFromCollision = false;
    uint8_t aiDriven = 0;
    uint8_t displayVehicle = 0;
    uint8_t stateByte = 0;          // cleared by the car-state creation
    // 2 once a cinematic took the car back from the AI, 1 when an intro car record lets it go.
    uint8_t controlState = 0;
    uint8_t spawnValueA = 0;        // copied from the spawn record
    uint8_t spawnValueB = 0;
    uint8_t collisionModeRequest = 0;
    float collisionModeDuration = 0.0f;
    bool collisionModePending = false;
    bool keyframedPoseKept = false;
    Matrix44 keptPose;
    // The impact latch and window (seconds since the last hard impact, the level in use).
    std::atomic<bool> impactLatched{false};
    float impactTimer = 0.0f;
    int32_t impactLevel = -1;       // -1: no level in use
    float sinceHardImpact = 1e9f;
    // Seconds of physics steps since the wheels were last reset (a teleport or a respawn).
    float runTime = 0.0f;
    std::vector<VehicleCollisionEvent> collisionEvents;
    Matrix44 inverseChassisTransform;
    const DrivingTuningBlock* tuning = nullptr; // the car block after construction
    PhysicsDrivingControl* drivingControl = nullptr;
    // The police record's count of road blocks the car has hit (0 to 3), copied in each frame.
    int32_t roadBlockHits = 0;

    int32_t wheelClass = 15;        // 15 wheel spheres collide with nothing, 5 active
    uint8_t inputOverrideMode = 0;  // 0 player inputs, 2 stop, 3 hold
    uint8_t overrideLock = 0;       // set: the override mode stays as it is
    uint8_t holdRequest = 0;        // 1 hold, 2 release; the post-step consumes it
    // Held: a keyframed vehicle unless released, any other while a hold is asked for.
    bool IsHeld() const { return keyframed ? holdRequest != 2 : holdRequest == 1; }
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
    // The engine's stage as the AI drivers read it: 0 off, 1 cranking, 2 running, 3 stopping.
    int32_t EngineState() const { return int32_t(model.drivetrain.engine.stage); }
    WheelInfo wheels[kMaxWheels];
    VehicleDrivingInputs driving;

    // The vehicle model.
    VehicleModel model;
    VehicleControlInputs inputs;
    bool isSetUp = false;
    bool crashDamageEnabled = false;

    // ---- The physics step and what it keeps between steps.
    // The service-side step before every physics step (all of them before the first OnStep).
    void PreStep(float dt);
    // The display state after every step and every placement.
    void UpdateDisplayState(bool reset);
    void LatchInputs(float dt);
    void ApplyInputMode();
    void ProcessPedals(float dt, float speed);
    float ComputeSteering(float steerInput, float dt);
    void ApplyDrivingOptions(const VehicleDrivingOptions& options);
    void PrepareForAutopilot();
    // The wheels: cast and contact, anti-roll, the force pass, the stabiliser, placement.
    bool UpdateWheel(int32_t wheel, float dt);
    void UpdateAntiRoll();
    void ApplyWheelForces(float dt, bool chassisWasActive);
    void ApplyStabiliser(float dt);
    bool ComputeGroundPlacement(const Matrix44& transform, Matrix44& out) const;
    float GetMeanWheelGroundOffset() const;
    Matrix44 ComputeBodyDisplayMatrix(const Matrix44& chassisTransform) const;
    void StepDrivetrain(float dt, bool stepWheels);
    void StepAutoReverse(float t, float bs, float speed);
    void StepRail(float dt);
    // The odometer, the spin intensities and the shift anticipation at the end of a step.
    void FinishStep(float dt, const Vec4& velocity);
    // The chronopack.
    void StepChronopack(float dt);
    void StartAccelerationTest();
    void StartBrakingTest(float startSpeedMph);
    void ResetChronopackResults();
    // The bike: roll limit, lean, rider pitch and the thrown rider.
    void UpdateRollLimit();
    void StepBikeLean(float dt);
    void StepRiderPitch(float dt);
    void CreateRiderBody();
    void RemoveRiderBody();
    void RecoverBike();
    // The landing effect's clearance history of one wheel, and the effect's step.
    void UpdateWheelClearance(int32_t wheel, float value, float offset, float dt);
    void StepLandingEffect();
    // The wheel spheres (and a bike's rider parts) in the chassis compound.
    void BuildCompoundParts(bool withRiderParts);
    void UpdateCompoundParts();
    void UpdateRiderParts();
    // Queries and commands.
    void GetRenderSnapshot(VehicleSnapshot& out) const;
    void ComputeScriptedPose(float a, float b);
    void GetWheelInfo(int32_t index, VehicleWheelInfo& out) const;
    int32_t GetGear() const { return model.drivetrain.gear - 1; }
    void SetGear(int32_t index) { model.gearbox.SetGear(model.drivetrain, index); }
    int32_t SetHelpLevel(int32_t level) { return tuning ? model.aids.SetHelpLevel(*tuning, level) : -1; }
    bool IsAirborne() const;
    Matrix44 GetWorldTransform() const;
    float GetHorizontalSpeed() const;
    float GetGroundSpeed(bool horizontalOnly) const;
    void GetGearboxState(VehicleGearboxState& out) const;
    bool IsBelowGround() const;
    float GetLargestContactImpulse() const;
    float GetBodySurfaceHeight(const Vec4& point, float lengthScale, float widthScale, float k) const;
    // The wheel display poses, from the previous snapshot toward the current one by t.
    void GetInterpolatedWheelPoses(Matrix44 (&out)[kMaxWheels], float t) const;
    // The display record blended from the previous one (saved before the step) to the
    // current one by t, the current one for t of 1 or more: both transforms, steerState,
    // leanAngle, riderPitch and each wheel's steering and offset; the flags are the current's.
    void GetInterpolatedWheelPoses(VehicleSnapshot& out, float t) const;
    void SetVelocities(const Vec4& linear, const Vec4& angular);
    // A cinematic placement: the velocity from the pose change over dt, the steering from
    // the turn, the gear from the direction; wheel poses given make the pose the keyframe.
    void PlaceWithVelocity(const Matrix44& world, float dt, bool reset, const Matrix44* wheelPoses,
                           const Matrix44* wheelPosesPrevious);
    void ShiftOrigin(const Vec4& delta) { OnOriginShift(delta); }
    bool GetGhostAlpha(float dt, bool opaque, float& out);
    void SetPedals(float throttleValue, float brakeValue, float steering);
    void SetHandbrake(float value);
    void SetIgnition(bool on, bool stop);
    void SetLinearVelocity(const Vec4& v, bool chooseGear, int32_t forcedGear = -1);
    void SetCollisionEnabled(bool enabled);
    // True takes the chassis and its attached bodies out of the physics world and marks the
    // vehicle out of the simulation; false puts them back and clears the mark. Nothing for a
    // vehicle without bodies.
    void SetOutOfSimulation(bool out)
    {
        if (HasChassis())
            SetCollisionEnabled(!out);
    }
    bool IsOutOfSimulation() const { return removedFromWorld; }
    void ClearGearInputState();
    void ResetWheelState();
    void SaveState(VehicleSavedState& out) const;
    void RestoreState(const VehicleSavedState& in);
    // A vehicle's own collision filters for its casts.
    IgnoreOwnVehicleBodiesFilter OwnBodiesFilter() const;

    PhysicsDrivingControl* secondaryControl = nullptr; // drivingControl is the primary one
    // Set while the player's input drives the vehicle; an AI vehicle clears it while it drives
    // the car (not the race tracker of the player's car) and sets it again when it lets go.
    uint8_t playerControl = 1;
    // Set while the traffic backs out of a queue: the inputs count as a player's, so that full
    // brake reverses the car.
    uint8_t playerInput = 0;
    // Set while the AI drives the local player's car in a race.
    uint8_t aiDrive = 0;
    // The AI's driving-aid input, set in every step by the locomotion of AI kinds 2 and up.
    uint8_t aiDrivingAid = 0;
    // The AI driver's steering assistance: its personality's value x 0.1 (0 without one).
    float steeringAssistance = 0.0f;
    int32_t primaryContext = 0;
    int32_t secondaryContext = 0;
    bool directPedals = false;
    VehicleDrivingOptions options;
    bool shiftUpRequest = false;
    bool shiftDownRequest = false;
    float savedInputs[5] = {};
    float throttle = 0.0f;
    float brake = 0.0f;
    int32_t autoReverseState = 0;
    bool reversingAllowed = true;
    bool fullThrottle = false;
    bool fullBrake = false;
    bool refusedShift = false;
    float steerState = 0.0f;
    float steerHelp = 1.25f;
    float steerHelp2 = -0.5f;
    float steerOutput = 0.0f;
    float forwardSpeed = 0.0f;
    float lateralSpeed = 0.0f;
    float previousForwardSpeed = 0.0f;
    float odometer = 0.0f;
    int32_t odometerKm = 0;
    int32_t odometerRest = 0;
    bool wheelsUnsettled = false;
    bool anyWheelContact = false;
    int32_t smoothWheels = 0;
    VehicleWheelContact contact[kMaxWheels];
    Vec4 stabiliserNormal{0, 1, 0, 0};
    int32_t stabiliserCounter = 0;
    float lastPitchError = 0.0f, lastRollError = 0.0f;
    // Out of the world, the rail step, collision modes.
    uint8_t collisionRequest = 0;
    bool removedFromWorld = false;
    bool keepSimulating = false;
    int32_t collisionMode = 0;
    float collisionModeArgument = 0.0f;
    float collisionModeTimer = 0.0f;
    bool ghostFadeIn = false;
    bool wheelsActive = true;
    bool previousWheelsActive = true;
    bool attachmentLinked = false;
    bool inertiaOverridden = false;
    Vec4 savedInverseInertia;
    bool compoundParts = false;
    int32_t wheelSphereChild[kMaxWheels] = {-1, -1, -1, -1};
    int32_t riderPartCount = 0;
    Matrix44 riderPartPose[3];
    Vec4 previousVelocity, worldAcceleration, localAcceleration, gForce;
    VehicleChronopack chrono;
    // The landing effect.
    float landingImpactSpeed = 0.0f;
    float landingStrength = 0.0f;
    bool landingLatch = false;
    int32_t landingScan = 0;
    int32_t landingCooldown = 0;
    // Bike.
    RollLimitRef rollLimit;
    BodyID riderBody;
    float leanInput = 0.0f;
    float leanAngle = 0.0f;
    float leanTarget = 0.0f;
    float headLean = 0.0f;
    float riderPitch = 0.0f;
    float riderPitchRate = 0.0f;
    int32_t riderSide = -1;
    bool riderSideFlag = false;
    float riderShift = 0.0f;
    bool reEnableRequest = false;
    int32_t vehicleIdentity = 0; // the slot index, for the rider's user data
    Matrix44 riderTransform;     // the thrown rider, for its display
    Vec4 riderVelocity;
    // Display and scripted poses.
    VehicleSnapshot renderSnapshots[2];
    Matrix44 driverPose, pose, poseInverse, bodyDisplay;
    Matrix44 scriptedRotation[2];
    Vec4 scriptedPath[4];
    int32_t scriptedMode = 1;
    float scriptedA = 0.0f, scriptedB = 0.0f;
    Matrix44 scriptedTarget;
    bool givenWheelPoses = false;
    Matrix44 givenWheelPose[2][kMaxWheels];
    Matrix44 wheelDisplayPose[2][kMaxWheels]; // previous, current
    uint8_t placedMark = 0;
    // Whether the chassis was placed from outside the step before the last pre-step (the
    // backend's change marker, taken by that pre-step); the car state reads it for display.
    uint8_t chassisFrameFlag = 0;
    // The car state's recovery bytes: zero at construction, read and written only by the car
    // state's recovery and read-back (the vehicle itself never touches them).
    uint8_t recoveryRequest[2] = {};
    uint8_t recoveryPending = 0;
    uint8_t teleportEvent = 0;
    // The input latch of every step: the sticky shift latches, the replay recorder's
    // pending target (41 bytes, filled once and let go) and a replayed record to apply.
    void LatchInputRecord();
    void ApplyInputRecord(const uint8_t (&record)[kVehicleInputRecordBytes]);
    bool stickyShiftUp = false;
    bool stickyShiftDown = false;
    uint8_t (*inputSnapshotTarget)[kVehicleInputRecordBytes] = nullptr;
    bool pendingInputValid = false;
    uint8_t pendingInput[kVehicleInputRecordBytes] = {};
    // The replay's mark of this vehicle (0 none, 1 held, 2 event), stored with its next pose
    // record, and the three pose keys of the replay with the curves between them.
    uint8_t replayMark = 0;
    struct ReplayKeyBlock {
        int32_t keyInterval = 0;
        int32_t keyCounter = 0;
        float blendTime = 0.0f;
        Matrix44 keys[3];
        Vec4 linear[3];
        uint8_t marks[3] = {};
        Vec4 curves[2][4];
    } replayKeys;
    // The display pose blend of placements during fixed-step frames.
    Matrix44 displayPose, blendStartPose;
    bool poseBlend = false;
    uint8_t blendTrigger[2] = {};
    float blendDelay = 0.0f;
    float blendPeriod = 0.0f;
    float blendClock = 0.0f;
    float blendFactor = 1.0f;
    int32_t blendMode = 1;
    void InterpolateDisplayPose();
    GearboxHookContext gearboxHook;
};

// The replay snapshot record: the dynamics block padded to 5136 bytes, then the absolute
// chassis transform and both velocities; 5232 bytes copied as they are into the replay ring.
struct VehicleSavedState {
    static constexpr size_t kDynamicsBytes = 5136;
    VehicleModel model;
    uint8_t padding[kDynamicsBytes - sizeof(VehicleModel)] = {};
    Matrix44 transform;
    Vec4 linearVelocity, angularVelocity;
};
static_assert(sizeof(VehicleModel) <= VehicleSavedState::kDynamicsBytes, "the dynamics block fits its record");
static_assert(offsetof(VehicleSavedState, transform) == 5136 && offsetof(VehicleSavedState, linearVelocity) == 5200 &&
                  offsetof(VehicleSavedState, angularVelocity) == 5216 && sizeof(VehicleSavedState) == 5232,
              "the replay snapshot record layout");
static_assert(std::is_trivially_copyable_v<VehicleModel>, "the dynamics block is copied as bytes");
