#pragma once
// The physics container of the retail collision blobs: a table of named regions, a side
// section, the mecha section and a Havok packfile, back to back. The view copies nothing:
// every pointer it yields points into the caller's blob, which must outlive it. The unit
// also holds the box-against-height-field collide routine of the terrain.

#include "physics/backend/physics_backend.h"

#include <cstdint>

// One region record: the body or mecha it names and the values carried for the callers.
struct ContainerRegion {
    uint64_t key = 0;
    uint32_t value8 = 0;
    uint32_t kind = 0; // 1 a mecha, 3 a keyed body or constraint end
    uint32_t value20 = 0;
    uint64_t value24 = 0;
};

struct PhysicsContainer {
    static constexpr uint32_t kHeaderSize = 32;
    static constexpr uint32_t kRegionSize = 32;
    static constexpr uint32_t kRegionMecha = 1;
    static constexpr uint32_t kRegionBody = 3;

    uint8_t majorVersion = 0;
    uint8_t minorVersion = 0;
    uint16_t regionCount = 0;
    uint32_t mechaSize = 0;
    uint32_t sideSize = 0;
    const uint8_t* mecha = nullptr;
    const uint8_t* side = nullptr;
    uint32_t havokSize = 0;
    const uint8_t* havok = nullptr;
    const uint8_t* regions = nullptr;
    bool valid = false;

    // True for a version 2.2 container whose region table and sections all fit; on false
    // the view is left cleared.
    bool Parse(const void* blob, uint32_t size);
    // The region `index`; all zero for a view that is not valid or an index out of range.
    ContainerRegion GetRegion(int32_t index) const;
};

// The terrain's contact generator for a box against a height field: the box rests on the
// triangles below its eight corner spheres. Registered for both orders of the pair.
void CollideBoxVsHeightField(const Shape& box, const Shape& heightField, const Matrix44& boxTransform,
                             const Matrix44& heightFieldTransform, CollideShapeCollector& collector);
// Called once before the physics systems are set up.
void RegisterBoxVsHeightFieldCollide();
