#pragma once
// The drivetrain of one vehicle: the engine (ignition stages, torque curves, rev limiter,
// friction), the coupling that plays the clutch, the driveline inertia, the gear ratios and
// the three differentials. Angular speeds in rad/s, torques in N.m, times in seconds.

#include <cstdint>

struct DrivingTuningBlock;
struct VehicleWheel;
struct WheelStepAids;
struct WheelStepInputs;

// One (engine speed, torque) point of a curve.
struct TorquePoint {
    float x = 0.0f;
    float y = 0.0f;
};

// A curve of sorted points, clamped at both ends and linear between them.
float EvaluatePointCurve(const TorquePoint* points, int32_t count, float x);

enum class EngineStage : int32_t { Off = 0, Cranking = 1, Running = 2, Stopping = 3 };

struct VehicleEngine {
    static constexpr int32_t kMaxCurvePoints = 64;

    EngineStage stage = EngineStage::Off;
    float stageTimer = 0.0f; // also the rev-limiter clock
    bool ignitionRequest = false;
    bool stopRequest = false;
    float crankTime = 0.5f;
    TorquePoint brakeCurve[kMaxCurvePoints];
    TorquePoint fullCurve[kMaxCurvePoints];
    int32_t pointCount = 0;
    float revLimitSpeed = 733.04f; // 7000 rpm
    float idleSpeed = 104.72f;
    float inertia = 0.2f;
    float torqueScale = 1.0f;
    float frictionCoef = 0.01f;
    float idleThrottle = 0.0f;
    bool idleAssist = false;
    float throttle = 0.0f;
    float speed = 104.72f;
    float previousSpeed = 0.0f;
    float torque = 0.0f;
    float netTorque = 0.0f;
    float speedAtPeakTorque = 0.0f;
    float speedAtPeakPower = 0.0f;
    float acceleration = 0.0f;
    float revCutWindow = 0.0f;
    float peakTorque = 0.0f;

    // Both curves from (speed, torque) points, the full-throttle curve scaled to the rated
    // power (metric horsepower); nothing with fewer than two points.
    void BuildCurves(const TorquePoint* points, int32_t count, float ratedPower, float scale, float brakeFactor);
    // A negative speed means the current engine speed.
    float GetTorque(float atSpeed, float atThrottle, bool useIdleAssist) const;
    float GetThrottleForTorque(float wantedTorque, float atSpeed) const;
    // The ignition stage machine and this sub-step's torque.
    void Update(const DrivingTuningBlock& tuning, float dt, bool advanceTimers);
};

enum class LaunchClutchMode : int32_t { Idle = 0, Armed = 1, Slipping = 2, Locked = 3 };

struct LaunchClutch {
    float engagement = 0.0f;
    float target = 0.0f;
    LaunchClutchMode mode = LaunchClutchMode::Idle;
    float slipTime = 0.0f;
    float riseRate = 10.0f;
    float fallRate = 10.0f;
    float idleSpeedFactor = 1.0f;
    float powerSpeedFactor = 0.5f;
    float lockTarget = 0.5f;
    float minEngineAcceleration = -52.36f;
    float rateAtZeroThrottle = 5.0f;
    float rateAtFullThrottle = 5.0f;
    bool enabled = true;
    bool manualClutch = false;

    float Update(const VehicleEngine& engine, int32_t gear, float throttle, float h);
};

struct DifferentialSettings {
    static constexpr int32_t kNone = 0, kOpen = 1, kLimitedSlip = 2, kLocked = 4;
    int32_t type = kNone;
    float split = 0.5f;
    float lockCoef = 0.0f;
    float torqueScale = 1.0f;
    float torqueThreshold = 0.0f;
    float ratioThreshold = 4.0f;
};

namespace Differential {
// Shares a torque between two wheels' driveTorque.
void Split(const DifferentialSettings& settings, float torque, VehicleWheel& a, VehicleWheel& b);
} // namespace Differential

struct DriveLayout {
    bool front = false;
    bool rear = false;
    bool all = false;
    bool singleRear = false; // bikes
};

struct VehicleDrivetrain {
    static constexpr int32_t kMaxGears = 11;
    static constexpr int32_t kNeutral = 1;

    VehicleEngine engine;
    LaunchClutch clutch;
    int32_t gearCount = 3;
    float gearRatio[kMaxGears] = {};
    float finalDrive = 4.0f;
    float drivelineEfficiency = 0.9f;
    int32_t gear = kNeutral;
    int32_t inertiaDivisorMode = 1;
    float baseDrivelineInertia = 0.15f;
    float extraDrivelineInertia = 0.01f;
    float drivelineInertia = 1.0f;
    float couplingCoefEngine = 1.0f;
    float couplingCoefWheels = 1.0f;
    float gearboxSpeed = 0.0f;
    float loadTorque = 0.0f;
    float couplingTorque = 0.0f;
    float couplingFactor = 0.0f;
    float driveTorque = 0.0f;
    DriveLayout layout;
    DifferentialSettings frontDiff, rearDiff, centreDiff;

    // The gear index used for ratios: neutral when outside the table.
    int32_t RatioGear() const { return gear < 0 || gear >= gearCount ? kNeutral : gear; }
    // The shift logic, run inside every engine and coupling sub-step (brake, handbrake, h).
    void (*shiftLogic)(void* context, float brake, float handbrake, float h) = nullptr;
    void* shiftContext = nullptr;

    // One engine and coupling sub-step, then the distribution to the wheels.
    void StepEngineAndCoupling(const DrivingTuningBlock& tuning, VehicleWheel* wheels, int32_t wheelCount,
                               float throttle, float brake, float handbrake, float h);
    void UpdateGearboxInput(const VehicleWheel* wheels, int32_t wheelCount);
    // The whole step cut into sub-steps; with wheels, each sub-step steps every wheel's tyre
    // (null wheels: the engine alone, as while keyframed).
    void Step(const DrivingTuningBlock& tuning, VehicleWheel* wheels, int32_t wheelCount, const WheelStepAids* aids,
              const WheelStepInputs& inputs, int32_t substeps, float dt, bool stepWheels);
};
