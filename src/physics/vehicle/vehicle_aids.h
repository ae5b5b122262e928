#pragma once
// The driving aids of one vehicle, computed once per physics step before the wheels: the
// stability and traction control, the brake-slip allowances, the launch and straight-line
// assists, the lateral brake grip and the low-speed and help-level grip scaling.

#include <cstdint>

struct DrivingTuningBlock;
struct VehicleDrivetrain;
struct VehicleWheel;
struct WheelStepAids;

struct AidStepInputs {
    float speed = 0.0f; // m/s
    float throttle = 0.0f;
    float brake = 0.0f;
    float steering = 0.0f;
    float dt = 0.0f;
    bool hardcore = false;
    bool bike = false;
};

struct VehicleAids {
    static constexpr int32_t kMaxLevels = 9;

    int32_t helpLevel = -1;
    int32_t aidsMode = 1; // 0 disabled, 1 normal, 2 AI or display vehicles, 3 off
    bool aidsValid = false;
    int32_t requestedHelpLevel = -2;
    float profileFactor[kMaxLevels] = {};
    float powerFactor = 0.0f;
    float brakeSlipScaleFront = 1.0f;
    float brakeSlipScaleRear = 1.0f;
    bool brakeTargetMode = true;
    bool engineBrakeLimiter = true;
    float stabilitySlipScaleFront = 1.0f;
    float stabilitySlipScaleRear = 1.0f;
    float stabilitySmoothed = 0.0f;
    bool stabilityIntervening = false;
    bool stabilityActive = false;
    float gripDifference = 0.0f;
    float stabilityThreshold = 0.0f;
    int32_t launchAssistState = 0;
    float launchSlip = 0.0f;
    float launchTimer = 0.0f;
    bool straightAssistEnabled = true;
    bool brakeAssistEnabled = true;
    bool lowSpeedAssist = false;
    bool lowSpeedGrip = false;
    bool lowSpeedSteerGrip = false;

    // The profile factors and the level of the vehicle's own profile name (9 when no other
    // name matches it).
    void ApplyHelpProfile(const DrivingTuningBlock& tuning, bool aiDriven, bool displayVehicle, bool hardcore);
    int32_t SetHelpLevel(const DrivingTuningBlock& tuning, int32_t level);
    // x: each wheel's contact velocity along the body's x axis.
    void Update(const DrivingTuningBlock& tuning, const AidStepInputs& in, const VehicleDrivetrain& train,
                VehicleWheel* wheels, const float* contactVelocityX, int32_t wheelCount);
    void UpdateGripAssist(float speed, float steerOutput, float brake, const VehicleDrivetrain& train,
                          VehicleWheel* wheels, int32_t wheelCount, float mass, bool bike);
    // What the wheel sub-steps read.
    void FillWheelAids(WheelStepAids& aids) const;
};

// The aid tables' three-point curve at v, the values scaled by s.
float AidCurve3(const float* x, const float* y, float s, float v);
