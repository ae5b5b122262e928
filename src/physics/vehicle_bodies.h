#pragma once
// The sizes a chassis is built with from a car's database row, and the boxes of a chassis
// that has no collision blob of its own.

#include "core/vec4.h"

#include <cstdint>
#include <vector>

struct CarPhysicsRow;

struct VehicleBodySizes {
    // The row's values after their defaults (mm, kg, percent).
    int32_t width = 1800, length = 4000, height = 1300, clearance = 130, mass = 1200, frontShare = 50, cogHeight = 0;
    float bodyHeight = 0.0f;     // h, metres
    float halfWidth = 0.0f;      // w, halved once more for a bike
    float halfBodyHeight = 0.0f; // b
    float halfLength = 0.0f;     // l
};
VehicleBodySizes ComputeVehicleBodySizes(const CarPhysicsRow* row, bool bike);

// One box as requested: half extents (before the convex radius is added), position in the
// chassis frame and surface index.
struct VehicleBox {
    Vec4 halfExtent;
    Vec4 position;
    uint32_t surface = 0;
};
// The four car boxes (body, +Z end, -Z end, floor) or the three bike boxes (body, rider,
// keel).
std::vector<VehicleBox> VehicleDatabaseBoxes(const VehicleBodySizes& sizes, bool bike);

// The convex radius of the chassis boxes.
constexpr float kVehicleBoxRadius = 0.05f;
