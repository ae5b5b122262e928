#pragma once
// Driving-model tuning of the physics command file: the car and bike tuning sets with the
// current-set reference, and the values outside the sets that the physics service and the
// vehicle model read.

#include <atomic>
#include <cstdint>

struct AxleTuning {
    float maxSlipRatio = 0.0f;
    float maxSlipAngle = 0.0f;
    float slipRatioStartLooseLateral = 0.0f;
    float maxLateralLoss = 0.0f;
    float frictionCoef = 0.0f;
    float lateralFrictionCoef = 0.0f;
    float lngBrakeFrictionCoef = 0.0f;
    float resistiveCoef = 0.0f;
    float resistiveLateralCoef = 0.0f;
    float latBrakeFrictionSpeedSlow = 0.0f; // m/s
    float latBrakeFrictionSpeedFast = 0.0f; // m/s
    float latBrakeFrictionCoefSlow = 0.0f;
    float latBrakeFrictionCoefFast = 0.0f;
};

constexpr int32_t kMaxElectronicParams = 9;

struct DrivingTuningBlock {
    float gravityCoef = 0.0f;
    float massCoef = 0.0f;
    float inertiaCoef = 0.0f;
    float cgHeightCoef = 0.0f;
    AxleTuning front;
    AxleTuning rear;
    float engineBrakePower = 0.0f;
    float torqueInertiaUp = 0.0f;
    float torqueInertiaDown = 0.0f;
    float redlinePercent = 0.0f;
    float reboundCoef = 0.0f;
    float springCoef = 0.0f;
    float steeringFilterSpeed[5][3] = {};
    float steeringLimit[3] = {};
    float steeringSpeed[3] = {};
    float steeringCenterSpeed[3] = {};
    float steeringStraightSpeed[3] = {};
    float steeringCounterSpeed[3] = {};
    float steeringUnset[2] = {1.25f, -0.5f}; // no command sets these
    float steeringHelpStraight[2] = {};
    float steeringHelpTurn[2] = {};
    float aeroDensity[2] = {};
    float aeroSpeedSq[2] = {};
    float aeroLength[2] = {};
    float aeroWidth[3] = {};
    float activeTcTrigger[3] = {};
    float activeTcValue[3] = {};
    float tcStraightTrigger[3][3] = {};
    float tcStraightValue[3] = {};
    float activeAbsSpeed[5] = {};
    float activeAbsValue[5] = {};
    float electronicPowerCoefA[3] = {};
    float electronicPowerCoefB[3] = {};
    char electronicParams[32] = {};
    char electronicParamNames[kMaxElectronicParams][32] = {};
    float electronicParamValues[kMaxElectronicParams] = {};
    int32_t electronicParamCount = 0;
};

// Shared by cars and bikes: the "Bike" section does not switch them.
struct SharedDrivingTuning {
    float springCoef2 = 1.0f;     // second value of SPRINGCOEF
    float ignitionFadeTime = 1.0f; // IGNITIONFADETIME
};
extern SharedDrivingTuning gSharedTuning;

extern DrivingTuningBlock gCarTuning;
extern DrivingTuningBlock gBikeTuning;
extern DrivingTuningBlock* gpCurrentTuning;

// Copies the car set into the bike set, empties its electronic list, makes it current
// (a "Bike" section line).
void ResetBikeTuning();
// Makes the car set current again.
void SelectCarTuning();

struct PhysicsServiceFlags {
    bool remoteDebugger = false;
    bool debugInfo = false;
};
extern PhysicsServiceFlags gPhysicsFlags;

extern bool gUseSteerControl;
extern bool gGrassAsTarmac;
extern bool gDrawCollisionVis;
extern bool gDrawCollisionTerrain;
extern bool gDrawVehicleCollider;
extern bool gDrawVehicleCoM;
// Read by the drawn-transform interpolation without the physics lock, hence atomic.
extern std::atomic<int32_t> physicsThreadMode; // 0 off, 1 normal, 2 real time (PHYSICSTHREAD)
extern int32_t physicsRate;       // steps per second (PHYSICSTHREAD)
extern float gShiftTimesManual[2];
extern float gShiftTimesSequential[2];
extern float gShift2ndTo1st;

struct SensitivityPoint {
    float x = 0.0f;
    float y = 0.0f;
};
extern SensitivityPoint gSteerSensitivityCurve[3];

struct BikeLeanSettings {
    float speedKnots[3] = {5.0f, 30.0f, 60.0f}; // m/s
    float speedValues[3] = {0.75f, 1.2f, 0.75f};
    float maxLean = 0.7f;
    float curveKnots[2] = {0.01f, 0.05f};
    float curveValues[2] = {0.35f, 0.85f};
    float headFactors[2] = {0.5f, 0.5f};
};
extern BikeLeanSettings gBikeLean;

// The physics debug page's overrides, read by the vehicle model and the force feedback
// (plain globals, read without a lock); "Hardcore mode" is the simulation mode that the
// options set too.
struct PhysicsDebugSwitches {
    int32_t drivingHelpOverride = -1;  // -1 the player's setting, 0 to 3 that level
    int32_t steerControlOverride = -1; // -1 Physics.ini, 0 pad or analog, 1 wheel or bar
    float aeroDragScale = 1.0f;
    bool espEnabled = true;
    bool accelChronoRequest = false;
    float engineCouplingOverride = -1.0f; // above 0: replaces the vehicle's engine coupling factor
    float wheelCouplingOverride = -1.0f;
    float maxCouplingTorque = 0.0f;       // 0: unclamped
    bool antiRollBars = false;
    bool ignitionSimulation = true;
    int32_t differentialOverride = 0;     // 0 the vehicle's; 1 open, 2 limited slip, 4 locked
    float overrideLockCoef = 20.0f;
    int32_t inertiaDivisorOverride = -1;  // -1 the vehicle's mode, 0 /|k|, 1 /k^2, 2 /sqrt
    bool hardcoreMode = false;
};
extern PhysicsDebugSwitches gPhysicsDebug;

// Every value above back to its start value (tests).
void ResetPhysicsTuning();
