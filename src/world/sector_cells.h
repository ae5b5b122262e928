#pragma once
// The cell tree of a sector: 409 nodes over its 768 x 768 square. Nodes 0 to 323 are the
// 18 x 18 cells of 48 units (the 16 x 16 of the sector and a ring outside it), then 8 x 8
// cells of 96, 4 x 4 of 192, 2 x 2 of 384 and the whole sector.

#include <cstdint>

constexpr uint32_t kSectorCellNodes = 409;

struct SectorCellNode {
    float centreX = 0.0f, centreZ = 0.0f; // from the sector's corner
    float radiusSquared = 0.0f;           // of the node's bounding circle
};

// The program-wide table, computed on first use.
const SectorCellNode* SectorCellTree();
