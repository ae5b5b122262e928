#pragma once
// Pedestrian navigation meshes ("pednav" files of a sector): quads, unread records, the grid
// of cells with their lists of quad indices, the empty 96-byte mesh, and any count, offset or
// index damaged on request.

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

struct PednavQuad {
    // Corners 0 to 3: x, y, z and an unread fourth value each.
    float corners[4][4] = {};
};

struct PednavMesh {
    std::vector<PednavQuad> quads;
    uint32_t recordCount = 0;
    int32_t gridSize = 1;
    int32_t cellSize = 768;
    // G x G lists of quad indices, x fastest (missing lists are empty).
    std::vector<std::vector<uint32_t>> cells;

    // Damage: the stored values replaced.
    std::optional<uint32_t> storedQuadCount;
    std::optional<uint32_t> storedRecordCount;
    std::optional<int32_t> storedGridSize;
    std::optional<int32_t> storedCellSize;
    int32_t damagedCell = -1; // the cell whose count or offset below is stored instead
    std::optional<uint32_t> storedCellCount;
    std::optional<uint32_t> storedCellOffset;
    // Bytes cut off the end.
    uint32_t truncate = 0;
};

std::vector<uint8_t> WritePednav(const PednavMesh& mesh);
// What the pedestrian manager gives a sector without a mesh file: Q 0, C 0, G 1, S 768.
std::vector<uint8_t> EmptyPednav();

// Columns x rows square quads of the side, from (x0, z0) along +x and +z at height y, corner
// 0 to 1 along +x; every cell of the grid lists the quads that overlap it.
PednavMesh PednavQuadGrid(int32_t columns, int32_t rows, float side, float x0, float z0, float y = 0.0f,
                          int32_t gridSize = 8, int32_t cellSize = 96);

} // namespace testsupport
