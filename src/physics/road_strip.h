#pragma once
// The road strips of a sector bank ("SR20" ... "ER20" records): a cubic Bezier centreline
// with a cross-section profile of height and lateral offsets, read into records and turned
// into the triangles of the sector's road ground.

#include "core/vec4.h"
#include "physics/backend/physics_backend.h"

#include <cstdint>
#include <vector>

struct RoadStripRecord {
    uint32_t offset = 0; // from the blob's start
    uint32_t flag = 0;
    Vec4 p[4];           // control points, world coordinates (w = 1)
    int32_t count = 0;   // profile points, 2 to 256
    Vec4 boxMin;
    Vec4 boxMax;
    uint16_t road = 0;
    uint8_t firstSection = 0;
    uint8_t secondSection = 0;
    std::vector<float> heights;
    std::vector<float> laterals;
};

// The smallest blob that holds a record.
constexpr uint32_t kRoadStripMinSize = 292;

// The records from the start of the blob up to the first one that fails its checks (magic,
// profile count, both offset arrays and the end marker inside the blob).
std::vector<RoadStripRecord> ParseRoadStrips(const uint8_t* blob, uint32_t size);

// The road ground of the records: 11 rows of profile points per record, relative to the
// first record's P0 (`origin`), two upward-facing triangles per cell of neighbouring rows
// and points, degenerate ones dropped.
struct RoadGroundMesh {
    Vec4 origin;
    std::vector<Vec4> vertices;
    std::vector<MeshTriangle> triangles;
};
RoadGroundMesh BuildRoadGroundMesh(const std::vector<RoadStripRecord>& records);
