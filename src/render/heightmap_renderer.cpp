/*
 * Builds the shared vertex and index data for terrain tiles and uploads it through the geometry
 * device. Index patterns are laid out for the left side of a tile, mapped to the other three,
 * appended to one list and described by records of their ranges. BuildPatterns runs that generator
 * twice, first to learn the size, then to fill the locked buffer and the member table. The build
 * methods keep any object they already hold, so a call after a failure carries on with it; the
 * release methods null the handles so that the next build starts afresh.
 */
#include "render/heightmap_renderer.h"

#include "core/logger.h"
#include "render/geometry_device.h"

#include <cstring>
#include <vector>

HeightmapRenderer gHeightmapRenderer;

namespace {

// Stream 0: the grid position (two floats); stream 1: the sector's height (one float).
constexpr VertexElementRecord kHeightmapLayoutElements[] = {
    {0, 0, 12, 0, 5, 0},
    {1, 0, 15, 0, 5, 1},
    {0xFF, 0, 0xFF, 0, 0, 0},
};
// Must divide 256 evenly, so that the strip ends exactly on the last row and column of the grid.
constexpr uint32_t kHeightmapCoarseStep = 8;

struct HeightmapPoint {
    uint32_t column;
    uint32_t row;
};

// Collects the tile-local indices of one pattern.
class HeightmapPatternWriter {
public:
    explicit HeightmapPatternWriter(std::vector<uint16_t>* out) : indices(out) {}

    // Fits 16 bits: the far corner (16, 16) gives 16 + 257 x 16 = 4128.
    void Add(HeightmapPoint p) { indices->push_back(uint16_t(p.column + kHeightmapGridSide * p.row)); }
    // Takes a triangle laid out for the left side, where column is the depth into the tile and row
    // the position along the edge.
    void Triangle(HeightmapPoint a, HeightmapPoint b, HeightmapPoint c, uint32_t side)
    {
        HeightmapPoint v[3] = {Map(a, side), Map(b, side), Map(c, side)};
        // The right and top sides mirror the left one: exchanging two vertices keeps the winding.
        if (side == kHeightmapRight || side == kHeightmapTop)
            std::swap(v[1], v[2]);
        for (const HeightmapPoint& p : v)
            Add(p);
    }

private:
    // Bottom is a quarter turn, so unlike the two reflections it needs no vertex exchange. The
    // point (0, 4) lands on (16, 4), (4, 0) and (4, 16) for right, top and bottom.
    static HeightmapPoint Map(HeightmapPoint p, uint32_t side)
    {
        switch (side) {
            case kHeightmapRight:
                return {kHeightmapTileCells - p.column, p.row};
            case kHeightmapTop:
                return {p.row, p.column};
            case kHeightmapBottom:
                return {p.row, kHeightmapTileCells - p.column};
            default:
                return p;
        }
    }

    std::vector<uint16_t>* indices;
};

// Emits a triangle strip. With s = 4 and q = 4, two columns of six indices and two joining ones
// give 14. At level 3, q is 2 and nothing is emitted, because the four edge patterns already meet
// at the tile's centre.
void HeightmapCentrePattern(uint32_t level, std::vector<uint16_t>* out)
{
    HeightmapPatternWriter writer(out);
    const uint32_t s = 1u << level, q = kHeightmapTileCells / s;
    // A single cell has no ring to split off, so this strip covers the whole tile and
    // HeightmapEdgePattern adds nothing.
    if (q == 1) {
        writer.Add({16, 0});
        writer.Add({0, 0});
        writer.Add({16, 16});
        writer.Add({0, 16});
        return;
    }
    // The interior without its outer ring, as column strips joined through degenerate triangles.
    for (uint32_t c = 1; q >= 4 && c <= q - 2; ++c) {
        // The join adds two indices and each column an even number, so every column starts at an
        // even position and keeps its winding.
        if (c > 1) {
            out->push_back(out->back());
            writer.Add({(c + 1) * s, s});
        }
        for (uint32_t y = s; y <= kHeightmapTileCells - s; y += s) {
            writer.Add({(c + 1) * s, y});
            writer.Add({c * s, y});
        }
    }
}

// Fills the ring between one side and the vertices one step in, as a triangle list. Whatever the
// neighbour's level, its ends lie on the corner diagonals, such as (0, 0) to (s, s), so each side
// of a tile can take a different neighbour.
void HeightmapEdgePattern(uint32_t level, uint32_t neighbour, uint32_t side, std::vector<uint16_t>* out)
{
    HeightmapPatternWriter writer(out);
    const uint32_t s = 1u << level, t = 1u << neighbour, q = kHeightmapTileCells / s;
    if (q == 1)
        return;
    // Outer vertices are multiples of t only, so none falls between two of the neighbour's and
    // opens a crack. With s = 1 and t = 4 the first triangle is (0, 0), (0, 4), (1, 2); the inner
    // segment from row 1 to 2 then joins row 0, the next one row 4.
    if (t > s) {
        for (uint32_t k = 0; k < kHeightmapTileCells / t; ++k)
            writer.Triangle({0, k * t}, {0, (k + 1) * t}, {s, k * t + t / 2}, side);
        // Each inner-ring segment meets the neighbour vertex nearest to it (the lower one on a tie).
        for (uint32_t i = 1; i + 2 <= q; ++i)
            writer.Triangle({s, i * s}, {0, t * ((t / 2 + i * s) / t)}, {s, (i + 1) * s}, side);
    } else {
        // Outer segments share an odd inner vertex in pairs: k = 0 and 1 use row s, k = 2 and 3
        // use row 3s.
        for (uint32_t k = 0; k < q; ++k)
            writer.Triangle({0, k * s}, {0, (k + 1) * s}, {s, (2 * (k / 2) + 1) * s}, side);
        // The gaps between those pairs close on even outer vertices: i = 1 and 2 both reach row
        // 2s.
        for (uint32_t i = 1; i + 2 <= q; ++i)
            writer.Triangle({s, (i + 1) * s}, {s, i * s}, {0, 2 * ((i + 1) / 2) * s}, side);
    }
}

// Covers everything appended since first, so it has to run before the next pattern is added.
HeightmapPattern HeightmapRecordOf(const std::vector<uint16_t>& all, size_t first)
{
    HeightmapPattern record;
    record.count = uint16_t(all.size() - first);
    record.first = uint16_t(first);
    if (record.count) {
        uint16_t low = 0xFFFF, high = 0;
        for (size_t i = first; i < all.size(); ++i) {
            low = all[i] < low ? all[i] : low;
            high = all[i] > high ? all[i] : high;
        }
        record.lowest = low;
        record.span = uint16_t(high - low);
    }
    return record;
}

} // namespace

// With a null out only the table is filled, which yields the buffer size; otherwise out needs room
// for totalIndices entries.
void BuildHeightmapPatterns(uint16_t* out, HeightmapPatternTable* table)
{
    std::vector<uint16_t> all;
    all.reserve(kHeightmapPatchIndices);
    for (uint32_t level = 0; level < kHeightmapLevels; ++level) {
        const size_t first = all.size();
        HeightmapCentrePattern(level, &all);
        table->centre[level] = HeightmapRecordOf(all, first);
    }
    for (uint32_t level = 0; level < kHeightmapLevels; ++level) {
        for (uint32_t neighbour = 0; neighbour < kHeightmapLevels; ++neighbour) {
            for (uint32_t side = 0; side < kHeightmapSides; ++side) {
                if (neighbour < level) {
                    table->edge[level][neighbour][side] = {0, 0xFFFF, 0, 0};
                    continue;
                }
                const size_t first = all.size();
                HeightmapEdgePattern(level, neighbour, side, &all);
                table->edge[level][neighbour][side] = HeightmapRecordOf(all, first);
            }
        }
    }
    table->totalIndices = uint32_t(all.size());
    if (out)
        std::memcpy(out, all.data(), all.size() * sizeof(uint16_t));
}

void BuildHeightmapCoarseStrip(uint32_t* out)
{
    uint32_t n = 0;
    const uint32_t bands = (kHeightmapGridSide - 1) / kHeightmapCoarseStep;
    for (uint32_t band = 0; band < bands; ++band) {
        const uint32_t top = band * kHeightmapCoarseStep, bottom = top + kHeightmapCoarseStep;
        // This repeat and the one after the columns join bands through degenerate triangles. A
        // band has 33 x 2 = 66 indices, 68 with both repeats, and the even length preserves the
        // winding. The first band lacks the leading one: 32 x 68 - 1 = 2175.
        if (band > 0)
            out[n++] = kHeightmapGridSide * top;
        for (uint32_t column = 0; column < kHeightmapGridSide; column += kHeightmapCoarseStep) {
            out[n++] = column + kHeightmapGridSide * top;
            out[n++] = column + kHeightmapGridSide * bottom;
        }
        out[n] = out[n - 1];
        ++n;
    }
}

bool HeightmapRenderer::BuildGrid()
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device)
        return false;
    if (!layout)
        layout = device->CreateVertexLayout(kHeightmapLayoutElements, false);
    if (!layout)
        return false;
    if (!gridBuffer)
        gridBuffer = device->CreateBuffer(kGeometryVertexBuffer, kHeightmapGridBytes, 8, false);
    if (!gridBuffer) {
        LOG_ERROR("Failed to create the heightmap grid buffer\n");
        return false;
    }
    auto* positions = static_cast<float*>(device->LockBuffer(gridBuffer, 0, kHeightmapGridBytes, false));
    if (!positions) {
        LOG_ERROR("Failed to lock the heightmap grid buffer\n");
        return false;
    }
    // Row-major order is what the indices rely on: vertex 258 is column 1, row 1.
    for (uint32_t k = 0; k < kHeightmapGridVertices; ++k) {
        positions[2 * k] = float(k % kHeightmapGridSide);
        positions[2 * k + 1] = float(k / kHeightmapGridSide);
    }
    device->UnlockBuffer(gridBuffer);
    return true;
}

bool HeightmapRenderer::BuildPatterns()
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device)
        return false;
    const uint32_t stripBytes = kHeightmapCoarseStripCapacity * 4;
    if (!coarseStripBuffer)
        coarseStripBuffer = device->CreateBuffer(kGeometryIndexBuffer, stripBytes, 4, false);
    if (!coarseStripBuffer) {
        LOG_ERROR("Failed to create the heightmap coarse strip buffer\n");
        return false;
    }
    auto* strip = static_cast<uint32_t*>(device->LockBuffer(coarseStripBuffer, 0, stripBytes, false));
    if (!strip) {
        LOG_ERROR("Failed to lock the heightmap coarse strip buffer\n");
        return false;
    }
    // The capacity exceeds the strip by one index, and this gives the spare entry a defined value.
    std::memset(strip, 0, stripBytes);
    BuildHeightmapCoarseStrip(strip);
    device->UnlockBuffer(coarseStripBuffer);
    coarseStripTriangles = kHeightmapCoarseStripTriangles;

    // Sizing into a local table leaves the member table untouched if the buffer cannot be made or
    // locked.
    HeightmapPatternTable built;
    BuildHeightmapPatterns(nullptr, &built);
    const uint32_t patchBytes = built.totalIndices * 2;
    if (!pIndexBuffer2)
        pIndexBuffer2 = device->CreateBuffer(kGeometryIndexBuffer, patchBytes, 2, false);
    if (!pIndexBuffer2) {
        LOG_ERROR("Failed to create pIndexBuffer2\n");
        return false;
    }
    auto* patches = static_cast<uint16_t*>(device->LockBuffer(pIndexBuffer2, 0, patchBytes, false));
    if (!patches) {
        LOG_ERROR("Failed to lock pIndexBuffer2\n");
        return false;
    }
    BuildHeightmapPatterns(patches, &table);
    device->UnlockBuffer(pIndexBuffer2);
    return true;
}

void HeightmapRenderer::ReleaseGrid()
{
    if (GeometryDevice* device = GetGeometryDevice()) {
        if (layout)
            device->DestroyVertexLayout(layout);
        if (gridBuffer)
            device->DestroyBuffer(gridBuffer);
    }
    layout = nullptr;
    gridBuffer = nullptr;
}

// The pattern table keeps its records; the next successful BuildPatterns rewrites them.
void HeightmapRenderer::ReleasePatterns()
{
    if (GeometryDevice* device = GetGeometryDevice()) {
        if (coarseStripBuffer)
            device->DestroyBuffer(coarseStripBuffer);
        if (pIndexBuffer2)
            device->DestroyBuffer(pIndexBuffer2);
    }
    coarseStripBuffer = nullptr;
    pIndexBuffer2 = nullptr;
    coarseStripTriangles = 0;
}
