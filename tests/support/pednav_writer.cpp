/*
 * Writes navigation meshes as little-endian bytes and builds regular test meshes. PednavQuadGrid
 * lays out quads and fills the cell lists, and WritePednav turns any mesh into a file image,
 * swapping in damaged values where they are set.
 */
#include "support/pednav_writer.h"

#include "support/byte_writer.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

std::vector<uint8_t> WritePednav(const PednavMesh& mesh)
{
    const uint32_t quadCount = uint32_t(mesh.quads.size());
    const int32_t grid = std::max(mesh.gridSize, 0);
    const size_t cellCount = size_t(grid) * size_t(grid);
    ByteWriter w;
    // A stored override changes only the number written; the data after it follows the real
    // contents, so the two can disagree on purpose.
    w.Zeros(32).U32LE(mesh.storedQuadCount.value_or(quadCount)).Zeros(12);
    for (const PednavQuad& q : mesh.quads)
        for (const auto& corner : q.corners)
            for (float f : corner)
                w.F32LE(f);
    w.U32LE(mesh.storedRecordCount.value_or(mesh.recordCount)).Zeros(12).Zeros(size_t(mesh.recordCount) * 32);
    w.U32LE(uint32_t(mesh.storedGridSize.value_or(mesh.gridSize)))
        .U32LE(uint32_t(mesh.storedCellSize.value_or(mesh.cellSize)))
        .Zeros(8);
    // The index lists follow the cells.
    uint32_t listAt = uint32_t(w.Size() + cellCount * 16);
    // Offsets count from the start of the file. With no quads or records and a 2 x 2 grid, the
    // cells start at 80 and the lists at 80 + 64 = 144; two indices in the first list put the
    // second at 152.
    for (size_t i = 0; i < cellCount; ++i) {
        const uint32_t count = i < mesh.cells.size() ? uint32_t(mesh.cells[i].size()) : 0;
        const bool damaged = int32_t(i) == mesh.damagedCell;
        w.U32LE(damaged ? mesh.storedCellCount.value_or(count) : count)
            .Zeros(4)
            .U32LE(damaged ? mesh.storedCellOffset.value_or(listAt) : listAt)
            .Zeros(4);
        // Advances by the real count, so a damaged cell leaves the offsets of the others correct.
        listAt += 4 * count;
    }
    for (size_t i = 0; i < cellCount && i < mesh.cells.size(); ++i)
        for (uint32_t index : mesh.cells[i])
            w.U32LE(index);
    std::vector<uint8_t> bytes = std::move(w.bytes);
    // The cut is capped at the file's length, so a larger value gives an empty file.
    bytes.resize(bytes.size() - std::min<size_t>(mesh.truncate, bytes.size()));
    return bytes;
}

// The sizes add up to 48 for the header, 16 for the record count, 16 for the grid and 16 for the
// single cell: 96 bytes.
std::vector<uint8_t> EmptyPednav()
{
    PednavMesh mesh;
    mesh.cells.resize(1);
    return WritePednav(mesh);
}

PednavMesh PednavQuadGrid(int32_t columns, int32_t rows, float side, float x0, float z0, float y, int32_t gridSize,
                          int32_t cellSize)
{
    PednavMesh mesh;
    mesh.gridSize = gridSize;
    mesh.cellSize = cellSize;
    mesh.cells.resize(size_t(std::max(gridSize, 0)) * size_t(std::max(gridSize, 0)));
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const float xa = x0 + side * float(c), xb = xa + side, za = z0 + side * float(r), zb = za + side;
            PednavQuad q;
            const float corners[4][2] = {{xa, za}, {xb, za}, {xb, zb}, {xa, zb}};
            for (int32_t k = 0; k < 4; ++k) {
                q.corners[k][0] = corners[k][0];
                q.corners[k][1] = y;
                q.corners[k][2] = corners[k][1];
            }
            const uint32_t index = uint32_t(mesh.quads.size());
            mesh.quads.push_back(q);
            // The quad is kept but listed in no cell, which avoids dividing by zero below.
            if (cellSize <= 0)
                continue;
            // The cells the quad overlaps (edges included), as the reader clamps and truncates.
            const int32_t cx0 = std::max(0, int32_t(std::floor(xa / float(cellSize))));
            // Touching counts: with cells of 96, a quad from 0 to 96 is listed in cells 0 and 1.
            // One wholly outside the grid gets a last cell below its first, so the loops add
            // nothing.
            const int32_t cx1 = std::min(gridSize - 1, int32_t(std::floor(xb / float(cellSize))));
            const int32_t cz0 = std::max(0, int32_t(std::floor(za / float(cellSize))));
            const int32_t cz1 = std::min(gridSize - 1, int32_t(std::floor(zb / float(cellSize))));
            for (int32_t cz = cz0; cz <= cz1; ++cz)
                for (int32_t cx = cx0; cx <= cx1; ++cx)
                    mesh.cells[size_t(cx + cz * gridSize)].push_back(index);
        }
    }
    return mesh;
}

} // namespace testsupport
