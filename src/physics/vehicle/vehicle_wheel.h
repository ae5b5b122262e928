#pragma once
// One wheel of the vehicle model: its tyre profile, friction factors and spin state, and the
// tyre model that turns the wheel's load and contact-patch speeds into the longitudinal and
// lateral tyre forces and integrates the wheel's spin in each drivetrain sub-step.
// Angles in radians unless said, speeds in m/s, spin in rad/s, forces in N, torques in N.m.

#include <cstdint>

// The parts of the tyre formula that depend on the load and the profile alone, not on the
// slips: the load curves' scales and the factors around the formula's two sines.
struct TyreLoadTerms {
    float load = 0.0f; // the load they were worked out at
    float slipAngleScale = 1.0f;
    float slipRatioScale = 1.0f;
    bool longitudinal = false; // the longitudinal formula applies (its divisor is not 0)
    float dLong = 0.0f, cdLong = 0.0f, stiffnessLong = 0.0f, shiftLong = 0.0f, curvatureLong = 0.0f;
    bool lateral = false; // the lateral formula applies
    float dLat = 0.0f, stiffnessLat = 0.0f, shiftLat = 0.0f, curvatureLat = 0.0f, offsetLat = 0.0f;
};

struct VehicleWheel {
    static constexpr int32_t kMaxLoadCurvePoints = 32;

    // Tyre profile (placeholder values until a profile or the tuning table sets them).
    float maxSlipRatio = 0.15f;
    float maxSlipAngle = 8.0f;
    float lateralLossStart = 0.06f; // slip ratio from which the lateral force starts to fall
    float maxLateralLoss = 0.6f;    // factor on the lateral force at maxSlipRatio
    int32_t loadCurveCount = 2;
    float loadCurveMaxLoad = 8000.0f;
    float slipAngleScale[kMaxLoadCurvePoints] = {1.0f, 1.0f};
    float slipRatioScale[kMaxLoadCurvePoints] = {1.0f, 1.0f};
    float b[11] = {1.5f, 0.0f, 1000.0f, 0.0f, 173.0f, 0.0f, 0.0f, 0.0f, 0.97f, 0.0f, 0.0f};
    float a[15] = {1.3f, 0.0f, 600.0f, 900.0f, 2.0f, 0.0f, 0.0f, 0.97f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    float radius = 0.3f;
    float inertia = 1.0f;
    float drivelineInertiaShare = 0.0f;
    float driveTorque = 0.0f;
    int32_t side = 0;   // 0 left, 1 right (the right side mirrors the lateral quantities)
    int32_t isRear = 0;
    bool driven = false;
    bool steered = false;
    bool contact = false;
    bool freeRolling = false; // set by the step when the wheel may roll freely
    float toe = 0.0f;

    float suspensionLoad = 0.0f;
    float antiRollForce = 0.0f;
    float load = 0.0f;
    float minLoad = 0.0f;
    float maxLoad = 0.0f;

    float longFriction = 1.0f;
    float longFrictionBase = 1.0f;
    float latFriction = 1.0f;
    float latFrictionBase = 1.0f;
    float brakeFriction = 1.0f;
    float latBrakeFriction = 1.0f;
    float latBrakeSlow = 1.0f;
    float latBrakeFast = 1.0f;
    float gripCommonA = 1.0f;
    float gripCommonB = 1.0f;
    float surfaceGrip = 1.0f;
    float rollingDragCoef = 0.0f;
    float restSpeedLong = 0.25f;
    float restSpeedLat = 0.25f;
    float restSpin = 0.1f;
    float rollingResistance = 1.0f;
    float lateralResistance = 0.0f;
    float maxBrakeTorque = 0.0f;

    float spinSpeed = 0.0f;
    float spinAcceleration = 0.0f;
    float spinAngle = 0.0f;
    float reactionTorque = 0.0f;
    float longitudinalSpeed = 0.0f;
    float lateralSpeed = 0.0f;

    // Tyre model outputs.
    bool sliding = false;
    float forceLong = 0.0f;
    float forceLat = 0.0f;
    float rollingDrag = 0.0f;
    float lateralDrag = 0.0f;
    float normSlipAngle = 0.0f;
    float normSlipRatio = 0.0f;
    float clampedSlipAngle = 0.0f;
    float clampedSlipRatio = 0.0f;
    float brakeTorque = 0.0f;
    float handbrakeTorque = 0.0f;
    float appliedBrake = 0.0f;
    float stabilityTorque = 0.0f;
    float stabilityTarget = 0.0f;
    int32_t stabilityState = 0;
    float spinIntensity = 0.0f; // 0..1, what the effects read

    // The load terms kept over the sub-steps of one drivetrain step, in which neither the
    // load nor the profile changes: holdTyreTerms is set for the step's length only, and
    // terms are taken again only at the load they were worked out at.
    bool holdTyreTerms = false;
    bool tyreTermsHeld = false;
    TyreLoadTerms tyreTerms;
};

// The vehicle-wide values a wheel's sub-step reads (the aids write most of them).
struct WheelStepAids {
    float carHandbrakeTorque = 0.0f;
    float bikeHandbrakeTorque = 0.0f;
    bool singleDrivenWheel = false; // the bike layout
    float brakeSlipScaleFront = 1.0f;
    float brakeSlipScaleRear = 1.0f;
    float stabilitySlipScaleFront = 1.0f;
    float stabilitySlipScaleRear = 1.0f;
    bool engineBrakeLimiter = false;
    bool brakeTargetMode = false;
    bool stabilityActive = false;
};

struct WheelStepInputs {
    float throttle = 0.0f;
    float brake = 0.0f;
    float handbrake = 0.0f;
    bool stabilityEnabled = false;
};

// 1 with fewer than two points; else the curve at the load, between the two points of its
// segment and clamped to them. Any load (negative, NaN, past the span) and a span of 0 pick a
// segment inside the curve.
float EvaluateLoadCurve(const float* values, int32_t count, float maxLoad, float load);
float GetSlipAngle(const VehicleWheel& wheel);
float TyreFrictionLimit(const VehicleWheel& wheel, float load, float slipAngle);
// The load terms of the wheel's profile at a load.
TyreLoadTerms ComputeTyreLoadTerms(const VehicleWheel& wheel, float load);
// The magic formula: alpha in degrees, kappa a ratio, load in N; writes the normalised and
// clamped slips and both forces.
void TyreMagicFormula(VehicleWheel& wheel, float slipAngleDeg, float slipRatio, float load);
// Slips and forces from the wheel's contact-patch speeds and load.
void ComputeTyreForces(VehicleWheel& wheel);
// The road torque on the wheel, limited so it cannot overshoot the rolling speed in one
// sub-step; with keepForce the limited force is written back as forceLong.
float GetRoadTorque(VehicleWheel& wheel, float h, bool keepForce);
void IntegrateWheelSpin(VehicleWheel& wheel, float h);
// One wheel's sub-step after the drive torque is distributed: brakes, tyre forces, the
// engine-brake limiter, the stability torque and the spin integration.
void StepWheel(VehicleWheel& wheel, const WheelStepAids& aids, const WheelStepInputs& inputs, float h);
void UpdateTyreLoad(VehicleWheel& wheel);
void UpdateSpinIntensity(VehicleWheel& wheel, float dt);
