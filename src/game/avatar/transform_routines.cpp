/*
 * Builds and repairs 4 x 4 transforms and looks up named vehicle points and garage cars. A point
 * query turns the name into both a hash key, which finds the node, and a table index, which finds
 * the offset; the two lookups are independent, so a node can be found without an offset. The code
 * keeps no state beyond the offset hook and reaches the database, the scenario service and the
 * player data through their globals.
 */
#include "game/avatar/transform_routines.h"

#include "core/matrix44.h"
#include "core/name_hash.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "player_data/saved_garage.h"
#include "player_data/gs_player_data.h"
#include "render/animation/anim_math.h"
#include "render/hierarchy_node.h"

#include <cmath>
#include <cstring>

VehiclePointTestSeam gVehiclePointTestSeam;

const char* const kVehiclePointNames[kVehiclePointCount] = {"Body_HR",    "Fork_FL", "Fork_FR",  "Fork_RL",
                                                            "Fork_RR",    "Plate",   "DvrSeat_HR", "PsgSeat_HR",
                                                            "Steer_HR",   "Door_R",  "Door_L"};

namespace {

void TransformNormalize3(float* v)
{
    const float lengthSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // A zero vector stays as it is; dividing by its length would fill it with NaNs.
    if (lengthSquared > 0.0f) {
        const float length = std::sqrt(lengthSquared);
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
    }
}

void TransformCross(float* out, const float* a, const float* b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

bool TransformCarIsBike(const CarState& car)
{
    const uint8_t* row = gpDatabase ? gpDatabase->FindCar(uint32_t(car.carId)) : nullptr;
    if (!row)
        return false;
    const CarPhysicsRow physics = ReadCarPhysicsRow(row);
    return gpDatabase->IsBike(&physics);
}

HierarchyNode* TransformFindPointNode(const CarState& car, HierarchyNode* hierarchy, uint64_t key)
{
    if (TransformCarIsBike(car))
        return hierarchy ? HierarchyNode::FindByHashcode(hierarchy, key) : nullptr;
    const VehicleBase* vehicle = car.display;
    if (!vehicle || vehicle->kind > VehicleBase::kKindBike)
        return nullptr;
    HierarchyNode* node = vehicle->bodyHierarchy ? HierarchyNode::FindByHashcode(vehicle->bodyHierarchy, key) : nullptr;
    // The body hierarchy wins; the first display instance is searched when that gave no node and
    // the display is neither suppressed nor empty.
    if (!node && !vehicle->IsDisplaySuppressed() && vehicle->HasElements() && vehicle->displayInstances[0].node)
        node = HierarchyNode::FindByHashcode(vehicle->displayInstances[0].node, key);
    return node;
}

} // namespace

float* MatrixFromPoseAndScale(float* out16, const float* pose7, const float* scale3)
{
    float r[16];
    MatrixFromQuaternion(r, pose7 + 3);
    for (int i = 0; i < 3; ++i) {
        // Reading r at 4 * j + i transposes it: scales of 2, 1, 1 double the first column of r,
        // which becomes the first row of the result.
        for (int j = 0; j < 3; ++j)
            out16[4 * i + j] = scale3[i] * r[4 * j + i];
        out16[4 * i + 3] = 0.0f;
    }
    out16[12] = pose7[0];
    out16[13] = pose7[1];
    out16[14] = pose7[2];
    out16[15] = 1.0f;
    return out16;
}

int32_t VehiclePointIndex(const char* name)
{
    if (name)
        for (int32_t i = 0; i < kVehiclePointCount; ++i)
            if (std::strcmp(kVehiclePointNames[i], name) == 0)
                return i;
    return -1;
}

bool GetVehiclePointPosition(const CarState* car, HierarchyNode* hierarchy, const char* name, float* out4)
{
    if (!car)
        return false;
    const uint64_t key = ComputeNameKey(name);
    HierarchyNode* node = TransformFindPointNode(*car, hierarchy, key);
    float offset[4] = {};
    const int32_t point = VehiclePointIndex(name);
    const bool hasOffset =
        point >= 0 && (gVehiclePointTestSeam.findOffset ? gVehiclePointTestSeam.findOffset(car->carId, point, offset)
                                                        : GSScenaric::VehiclePointOffset(car->carId, point, offset));
    if (!node)
        return false;
    Matrix44 m;
    const int32_t count = HierarchyNode::AccumulateToRoot(node, m);
    const float* position = &m.row[3].x;
    // The output is written before the count is tested, so it can change even when the answer is
    // false; without a node it is left alone.
    for (int i = 0; i < 4; ++i)
        out4[i] = position[i] + (hasOffset ? offset[i] : 0.0f);
    return count != 0;
}

const CarDesc* GetCurrentGarageCar()
{
    return gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
}

const CarDesc* GarageSlotCar(const GarageSlot* slots, uint32_t index)
{
    return slots && index < kGarageSlotCount ? &slots[index] : nullptr;
}

float* OrthonormalizeKeepingY(float* out16, const float* in16)
{
    // Y and Z are copied out before anything is written, so out16 may be the same array as in16.
    float y[3] = {in16[4], in16[5], in16[6]};
    TransformNormalize3(y);
    const float z[3] = {in16[8], in16[9], in16[10]};
    float x[3];
    // X and the new Z come from cross products with the kept Y: Y = (0, 1, 0) and Z = (0, 0.5, 1)
    // give X = (1, 0, 0) and a new Z of (0, 0, 1).
    TransformCross(x, y, z);
    TransformNormalize3(x);
    if (out16 != in16)
        std::memcpy(out16, in16, 16 * sizeof(float));
    float zNew[3];
    TransformCross(zNew, x, y);
    TransformNormalize3(zNew);
    for (int i = 0; i < 3; ++i) {
        out16[i] = x[i];
        out16[4 + i] = y[i];
        out16[8 + i] = zNew[i];
    }
    out16[3] = out16[7] = out16[11] = 0.0f;
    out16[15] = 1.0f;
    return out16;
}
