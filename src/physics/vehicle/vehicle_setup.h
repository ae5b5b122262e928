#pragma once
// The vehicle model's parameters and their set-up from a car's physics row, the driving
// tuning table, an optional performance pack, an optional engine torque blob and a tyre
// profile of the tyre bank.

#include "physics/vehicle/vehicle_aids.h"
#include "physics/vehicle/vehicle_drivetrain.h"
#include "physics/vehicle/vehicle_gearbox.h"
#include "physics/vehicle/vehicle_wheel.h"

#include <cstdint>

struct CarPhysicsRow;
struct DrivingTuningBlock;
struct PerfPackMultipliers;

// An engine torque blob as the car data gives it: a 32-bit point count, then that many
// (speed, torque) float pairs; the size is the blob's own.
struct EngineTorqueCurve {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// A tyre profile entry of the tyre bank and the bytes it holds.
struct TyreProfileBytes {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};
constexpr uint32_t kTyreProfileBytes = 384;

struct VehicleSuspension {
    float mountLocal[3] = {};
    float maxLength = 0.0f;
    float minLength = 0.05f;
    float restLength = 0.0f;
    float springRate = 0.0f;
    float bumpDamping = 0.0f;
    float reboundDamping = 0.0f;
    float compressionRate = 0.0f;
    float staticLoad = 0.0f;
    float castLength = 0.0f;
    float length = 0.0f;
    float lengthPlusRadius = 0.0f;
    float tireWidth = 0.0f;
    float groundHeight = -9999.0f;
};

// One axle's suspension as the set-up computes it.
struct SuspensionSetup {
    float minLength = 0.05f;
    float maxLength = 0.0f;
    float frequency = 0.0f;
    float dampingRatio = 0.0f;
    float staticLoad = 0.0f;
    float restLength = 0.0f;
    float castLength = 0.0f;
};

struct SteeringCurve {
    float speed[3] = {};
    float value[3] = {};
};

struct VehicleModel {
    int32_t wheelCount = 4;
    int32_t substeps = 10;
    VehicleWheel wheels[4];
    VehicleSuspension suspension[4];
    VehicleDrivetrain drivetrain;
    VehicleGearbox gearbox;
    VehicleAids aids;
    float mass = 0.0f;
    float baseMass = 0.0f;
    float bodyWidth = 0.0f;
    float bodyHeight = 0.0f;
    float bodyLength = 0.0f;
    float displayHeight = 0.0f;
    float wheelbase = 2.5f;
    float maxSteerAngle = 0.0f;
    float groundClearanceFront = 0.0f;
    float groundClearanceRear = 0.0f;
    float droopFront = 0.0f;
    float droopRear = 0.0f;
    float steeringScale = 0.0f;
    float antiRollStiffnessFront = 0.0f;
    float antiRollStiffnessRear = 0.0f;
    float aeroDragArea = 0.0f;
    float aeroLiftArea = 0.0f;
    float aeroDensity = 0.0f;
    float brakeBase = 0.0f;
    float drivetrainLimit = 0.0f;
    float carHandbrakeTorque = 0.0f;
    float bikeHandbrakeTorque = 0.0f;
    SteeringCurve steeringCurves[5];
    float steeringHelp[8] = {};
    uint8_t steeringMode = 0;
    bool manualGearbox = false;
    bool crashDamageEnabled = false;
    bool isBike = false;
    int32_t tyreProfileIndex = -1;
};

// What one set-up reads besides the row.
struct VehicleSetUpSources {
    const CarPhysicsRow* row = nullptr; // null: every field at its default
    const DrivingTuningBlock* tuning = nullptr;
    const PerfPackMultipliers* multipliers = nullptr;
    const EngineTorqueCurve* torque = nullptr;
    const TyreProfileBytes* profiles = nullptr;
    int32_t profileCount = 0;
    bool bike = false;
    bool aiDriven = false;
    bool displayVehicle = false;
    bool chassisFromCollision = false;
    float chassisShapeHeight = 0.0f; // the chassis shape's local bounds
    float hullBottom = 0.0f;
    // The database strings the drive and gearbox types compare with (by pointer).
    const char* frontDriveString = nullptr;
    const char* rearDriveString = nullptr;
    const char* manualGearboxStrings[2] = {};
};

// The brake factor all set-ups share: 20 at start, and what the last hardcore set-up left.
extern float gVehicleBrakeFactor;

SuspensionSetup ComputeSuspensionSetup(bool axleIsFront, bool isBike, const CarPhysicsRow& row,
                                       const DrivingTuningBlock& tuning, const PerfPackMultipliers& multipliers);
// Fills the model from the sources, logging what it chose; the physics-world parts (the
// bike constraint, wheel spheres and the step listener) are the vehicle's.
void SetUpVehicleModel(VehicleModel& model, const VehicleSetUpSources& sources);
// Forgets which tyre fallbacks were reported, so that a new session of the physics service
// reports its own once again.
void ForgetVehicleSetUpReports();
