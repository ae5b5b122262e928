/*
 * Holds the tuning values that the driving model and the physics service share as globals, with
 * their start values. gpCurrentTuning points at either the car set or the bike set, and the
 * functions below move it. It refers to the globals themselves, so values assigned to a set are
 * seen through it at once.
 */
#include "physics/physics_tuning.h"

#include <cstring>

SharedDrivingTuning gSharedTuning;
DrivingTuningBlock gCarTuning;
DrivingTuningBlock gBikeTuning;
DrivingTuningBlock* gpCurrentTuning = &gCarTuning;
PhysicsServiceFlags gPhysicsFlags;
bool gUseSteerControl = false;
bool gGrassAsTarmac = false;
bool gDrawCollisionVis = false;
bool gDrawCollisionTerrain = false;
bool gDrawVehicleCollider = false;
bool gDrawVehicleCoM = false;
PhysicsDebugSwitches gPhysicsDebugSwitches;
std::atomic<int32_t> physicsThreadMode{0};
int32_t physicsRate = 100;
float gShiftTimesManual[2] = {0.0f, 0.0f};
float gShiftTimesSequential[2] = {0.0f, 0.0f};
float gShift2ndTo1st = 1.0f;
SensitivityPoint gSteerSensitivityCurve[3];
BikeLeanSettings gBikeLean;

void ResetBikeTuning()
{
    // Copies the car values as they are now; later changes to the car set do not reach the bike
    // set.
    gBikeTuning = gCarTuning;
    std::memset(gBikeTuning.electronicParamNames, 0, sizeof gBikeTuning.electronicParamNames);
    std::memset(gBikeTuning.electronicParamValues, 0, sizeof gBikeTuning.electronicParamValues);
    // The list starts empty, so the bike's electronic parameters do not mix with the copied car
    // ones.
    gBikeTuning.electronicParamCount = 0;
    gpCurrentTuning = &gBikeTuning;
}

void SelectCarTuning()
{
    gpCurrentTuning = &gCarTuning;
}

// Has to repeat the initial values given in the definitions above, such as the rate of 100 and the
// shift factor of 1, so a changed default must be changed in both places.
void ResetPhysicsTuning()
{
    gCarTuning = DrivingTuningBlock{};
    gBikeTuning = DrivingTuningBlock{};
    gSharedTuning = SharedDrivingTuning{};
    gpCurrentTuning = &gCarTuning;
    gPhysicsFlags = PhysicsServiceFlags{};
    gUseSteerControl = gGrassAsTarmac = false;
    gDrawCollisionVis = gDrawCollisionTerrain = gDrawVehicleCollider = gDrawVehicleCoM = false;
    physicsThreadMode = 0;
    physicsRate = 100;
    gShiftTimesManual[0] = gShiftTimesManual[1] = 0.0f;
    gShiftTimesSequential[0] = gShiftTimesSequential[1] = 0.0f;
    gShift2ndTo1st = 1.0f;
    for (SensitivityPoint& p : gSteerSensitivityCurve)
        p = SensitivityPoint{};
    gBikeLean = BikeLeanSettings{};
}
