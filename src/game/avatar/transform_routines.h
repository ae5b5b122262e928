#pragma once
// Small transform routines the cinematics and the scenario code share: a matrix from a pose
// and a scale, the position of a named point of a car or bike, the player's current garage
// car and the re-orthonormalisation of a transform. Matrices are 4 x 4 floats, row-major,
// row vectors, the translation in the fourth row.

#include <cstdint>

class CarDesc;
class CarState;
class GarageSlot;
class HierarchyNode;

// out = the rotation of the pose's quaternion with its rows scaled (row i by scale i, the
// columns of the quaternion's matrix), and the pose's translation. pose = x, y, z, then the
// quaternion x, y, z, w. Returns out.
float* MatrixFromPoseAndScale(float* out16, const float* pose7, const float* scale3);

// The named points of vehicles, in the order of their IK offsets.
inline constexpr int32_t kVehiclePointCount = 11;
extern const char* const kVehiclePointNames[kVehiclePointCount];
// The index of a named point, -1 for another name.
int32_t VehiclePointIndex(const char* name);

// A test seam: the IK offset of a car's named point (4 floats). Unset, the scenario service's
// driver IK offsets answer (none until they load).
struct VehiclePointTestSeam {
    bool (*findOffset)(int32_t carId, int32_t pointIndex, float* out4) = nullptr;
};
extern VehiclePointTestSeam gVehiclePointTestSeam;

// The root-space position (4 floats) of the named node of the car's hierarchy: a bike's from
// the given hierarchy, a car's from its display (main hierarchy, then display element 0),
// plus the car's IK offset of that point. False without a car state or such a node.
bool GetVehiclePointPosition(const CarState* car, HierarchyNode* hierarchy, const char* name, float* out4);

// The car description of the player's current garage car; null without one.
const CarDesc* GetCurrentGarageCar();
// The car of a slot index of the 641 garage slots (640 holds a temporary car); null for an
// index past them.
inline constexpr uint32_t kGarageSlotCount = 641;
const CarDesc* GarageSlotCar(const GarageSlot* slots, uint32_t index);

// out = in with its rows 0 to 2 made orthonormal around row 1 (Y), the translation kept and
// the last element 1. Returns out.
float* OrthonormalizeKeepingY(float* out16, const float* in16);
