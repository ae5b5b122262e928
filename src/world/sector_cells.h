#pragma once
// The cell tree of a sector: 409 nodes over its 768 x 768 square. Nodes 0 to 323 are the
// 18 x 18 cells of 48 units (the 16 x 16 of the sector and a ring outside it), then 8 x 8
// cells of 96, 4 x 4 of 192, 2 x 2 of 384 and the whole sector.

#include <cstdint>
#include <vector>

constexpr uint32_t kSectorCellNodes = 409;

struct SectorCellNode {
    float centreX = 0.0f, centreZ = 0.0f; // from the sector's corner
    float radiusSquared = 0.0f;           // of the node's bounding circle
};

// The program-wide table, computed on first use.
const SectorCellNode* SectorCellTree();

// Orders the nodes of a sector (corner in absolute x and z) nearest first by the squared
// horizontal distance of their centres from a position; equal distances keep their order.
void SortNodesNearestFirst(float cornerX, float cornerZ, float x, float z, std::vector<uint32_t>& nodes);
