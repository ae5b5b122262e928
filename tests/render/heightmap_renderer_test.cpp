// The height-map renderer's shared geometry: the index patterns and their table (computed on
// the processor), the coarse strip, and the buffers built over the recording geometry device.
#include "render/heightmap_renderer.h"

#include "render/geometry_device.h"
#include "support/fake_geometry_device.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using testsupport::FakeGeometryDevice;

namespace {

// Patterns and table from a single build, shared by the tests below. The 64 spare entries and the
// 0xEEEE fill make a write past the last pattern visible.
struct HeightmapTestPatterns {
    std::vector<uint16_t> indices = std::vector<uint16_t>(kHeightmapPatchIndices + 64, 0xEEEE);
    HeightmapPatternTable table;
    // Both members are ready before this body runs, so the build writes into storage that is
    // already sized and filled.
    HeightmapTestPatterns() { BuildHeightmapPatterns(indices.data(), &table); }

    // Widens the 16-bit indices to 32 bits so that the same helpers also serve the coarse strip.
    // Don't pass the record of a missing pattern: its first of 0xFFFF lies far past the end of the
    // vector, even with a count of zero.
    std::vector<uint32_t> Pattern(const HeightmapPattern& p) const
    {
        return std::vector<uint32_t>(indices.begin() + p.first, indices.begin() + p.first + p.count);
    }
};

// Twice the signed area of a triangle of grid indices in (column, row).
int64_t HeightmapTestArea(uint32_t a, uint32_t b, uint32_t c)
{
    // An index is column + 257 * row, so 300 is column 43, row 1. The values are signed because
    // the differences below can be negative. The triangle (16, 0), (0, 0), (16, 16) gives (-16) *
    // 16 - 0 = -256.
    const int64_t ax = a % 257, ay = a / 257, bx = b % 257, by = b / 257, cx = c % 257, cy = c / 257;
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The orientation signs of the non-degenerate triangles of a strip or a list.
void HeightmapTestWindings(const std::vector<uint32_t>& idx, bool strip, int* negative, int* positive)
{
    // A strip of n indices holds n - 2 triangles; the guard keeps the unsigned subtraction from
    // wrapping on a strip of fewer than two.
    const size_t count = strip ? (idx.size() >= 2 ? idx.size() - 2 : 0) : idx.size() / 3;
    for (size_t k = 0; k < count; ++k) {
        int64_t area = strip ? HeightmapTestArea(idx[k], idx[k + 1], idx[k + 2])
                             : HeightmapTestArea(idx[3 * k], idx[3 * k + 1], idx[3 * k + 2]);
        // The winding alternates along a strip, so odd triangles are negated to compare with the
        // even ones. Degenerate triangles have area 0 and count on neither side.
        if (strip && (k & 1))
            area = -area;
        *negative += area < 0;
        *positive += area > 0;
    }
}

// Patterns use the row stride of the full 257-vertex grid, so one pattern fits any tile once a
// base vertex is added.
uint32_t HeightmapTestIndex(uint32_t column, uint32_t row) { return column + 257 * row; }

} // namespace

TEST(HeightmapPatterns, CountsOfThePatchBufferAndItsRecords)
{
    HeightmapTestPatterns p;
    EXPECT_EQ(p.table.totalIndices, 2430u);
    EXPECT_EQ(p.indices[2430], 0xEEEE); // nothing written past the patterns
    // Level 0 leaves 14 by 14 quads inside the border ring: 14 rows of 30 strip indices plus 13
    // joins of 2 make 446. Level 3 has no quads inside its ring, hence 0.
    const uint16_t centres[5] = {446, 94, 14, 0, 4};
    uint32_t at = 0;
    for (uint32_t level = 0; level < 5; ++level) {
        EXPECT_EQ(p.table.centre[level].count, centres[level]) << level;
        EXPECT_EQ(p.table.centre[level].first, at) << level;
        at += centres[level];
    }
    // Rows are the tile's own level, columns the neighbour's. An edge has one triangle per
    // neighbour step and one per inner step: level 0 against 2 gives (4 + 14) * 3 = 54. Below the
    // diagonal the neighbour is finer and there is no pattern.
    const uint16_t edges[5][5] = {
        {90, 66, 54, 48, 45}, {0, 42, 30, 24, 21}, {0, 0, 18, 12, 9}, {0, 0, 0, 6, 3}, {0, 0, 0, 0, 0}};
    for (uint32_t level = 0; level < 5; ++level) {
        for (uint32_t neighbour = 0; neighbour < 5; ++neighbour) {
            for (uint32_t side = 0; side < 4; ++side) {
                const HeightmapPattern& r = p.table.edge[level][neighbour][side];
                EXPECT_EQ(r.count, edges[level][neighbour]) << level << neighbour << side;
                if (neighbour < level) {
                    EXPECT_EQ(r.first, 0xFFFF);
                    EXPECT_EQ(r.lowest, 0);
                    EXPECT_EQ(r.span, 0);
                } else {
                    // The running offset proves that patterns lie back to back, by level, then
                    // neighbour, then side. Level 4 against 4 is empty too, yet has a real offset
                    // (2430) and not 0xFFFF.
                    EXPECT_EQ(r.first, at) << level << neighbour << side;
                    at += r.count;
                }
            }
        }
    }
    EXPECT_EQ(at, 2430u);
    // Level 4 covers the tile with one quad; its range spans the whole tile.
    EXPECT_EQ(p.Pattern(p.table.centre[4]),
              (std::vector<uint32_t>{16, 0, HeightmapTestIndex(16, 16), HeightmapTestIndex(0, 16)}));
    EXPECT_EQ(p.table.centre[4].lowest, 0);
    // The span is the highest index minus the lowest, here 4128, and not a vertex count.
    EXPECT_EQ(p.table.centre[4].span, HeightmapTestIndex(16, 16));
    // Level 3 fans its four edges around the centre vertex (8, 8).
    for (uint32_t side = 0; side < 4; ++side) {
        const std::vector<uint32_t> edge = p.Pattern(p.table.edge[3][3][side]);
        for (size_t i = 0; i < edge.size(); i += 3)
            EXPECT_TRUE(edge[i] == HeightmapTestIndex(8, 8) || edge[i + 1] == HeightmapTestIndex(8, 8) ||
                        edge[i + 2] == HeightmapTestIndex(8, 8));
    }
}

TEST(HeightmapPatterns, LeftEdgeOfLevelZeroAgainstLevelTwo)
{
    HeightmapTestPatterns p;
    const std::vector<uint32_t> edge = p.Pattern(p.table.edge[0][2][kHeightmapLeft]);
    ASSERT_EQ(edge.size(), 54u);
    auto v = HeightmapTestIndex;
    // The outer triangles rest on the border in the neighbour's steps of 4, with the apex one
    // column in and halfway along, as (1, 2) for rows 0 to 4.
    const std::vector<uint32_t> outer = {v(0, 0),  v(0, 4),  v(1, 2),  v(0, 4),  v(0, 8),  v(1, 6),
                                         v(0, 8),  v(0, 12), v(1, 10), v(0, 12), v(0, 16), v(1, 14)};
    EXPECT_EQ(std::vector<uint32_t>(edge.begin(), edge.begin() + 12), outer);
    // The inner triangles fill the gaps between those apexes. Their border vertex changes from (0,
    // 0) to (0, 4) at row 2, where the first apex sits, so the two sets meet without a gap.
    const std::vector<uint32_t> inner = {v(1, 1), v(0, 0), v(1, 2), v(1, 2), v(0, 4), v(1, 3), v(1, 3), v(0, 4), v(1, 4)};
    EXPECT_EQ(std::vector<uint32_t>(edge.begin() + 12, edge.begin() + 21), inner);
    const std::vector<uint32_t> last = {v(1, 14), v(0, 16), v(1, 15)};
    EXPECT_EQ(std::vector<uint32_t>(edge.end() - 3, edge.end()), last);
    EXPECT_EQ(p.table.edge[0][2][kHeightmapLeft].lowest, 0);
    EXPECT_EQ(p.table.edge[0][2][kHeightmapLeft].span, v(1, 16) - 0 - 1); // highest (0, 16)
}

TEST(HeightmapPatterns, OneWindingThroughoutAndEdgesOnTheirSides)
{
    HeightmapTestPatterns p;
    int negative = 0, positive = 0;
    for (uint32_t level = 0; level < 5; ++level)
        HeightmapTestWindings(p.Pattern(p.table.centre[level]), true, &negative, &positive);
    for (uint32_t level = 0; level < 5; ++level) {
        // Starts at the tile's own level because a finer neighbour has no pattern to read.
        for (uint32_t neighbour = level; neighbour < 5; ++neighbour) {
            for (uint32_t side = 0; side < 4; ++side) {
                const std::vector<uint32_t> edge = p.Pattern(p.table.edge[level][neighbour][side]);
                HeightmapTestWindings(edge, false, &negative, &positive);
                // Every edge vertex of a side lies on it, and only neighbour vertices do.
                const uint32_t step = 1u << neighbour;
                for (uint32_t index : edge) {
                    const uint32_t column = index % 257, row = index / 257;
                    // Sides 0 and 1 run along the rows, 2 and 3 along the columns; across is the
                    // distance from the side, 0 on the tile's border.
                    const uint32_t along = side < 2 ? row : column;
                    const uint32_t across = side == 0 ? column : side == 1 ? 16 - column : side == 2 ? row : 16 - row;
                    if (across == 0) {
                        // A border vertex between two of the neighbour's vertices could open a
                        // crack in the terrain.
                        EXPECT_EQ(along % step, 0u) << level << neighbour << side;
                    }
                    // An edge reaches at most one quad of its own level into the tile, which at
                    // level 3 is the centre vertex.
                    EXPECT_LE(across, 1u << level);
                }
            }
        }
    }
    EXPECT_GT(negative, 0);
    EXPECT_EQ(positive, 0);

    std::vector<uint32_t> strip(kHeightmapCoarseStripCapacity, 0xDEAD);
    BuildHeightmapCoarseStrip(strip.data());
    EXPECT_EQ(strip[2174], HeightmapTestIndex(256, 256));
    EXPECT_EQ(strip[2175], 0xDEADu);
    // Drops the unwritten tail, which would otherwise be read as triangles.
    strip.resize(kHeightmapCoarseStripIndices);
    negative = positive = 0;
    HeightmapTestWindings(strip, true, &negative, &positive);
    // 2048 of the 2173 strip triangles have an area; the other 125 are degenerate.
    EXPECT_EQ(negative, 32 * 32 * 2);
    EXPECT_EQ(positive, 0);
    EXPECT_EQ(kHeightmapCoarseStripTriangles, 2173u);
}

TEST(HeightmapPatterns, EdgeLevelSelection)
{
    struct Case {
        uint8_t own, neighbour, used;
    };
    // The coarser level wins. 254 and 255 are no levels and fall back to the tile's own, while 253
    // passes through unclamped and must not index the five-level table.
    const Case cases[] = {{0, 2, 2}, {2, 0, 2}, {1, 1, 1}, {0, 253, 253}, {1, 254, 1}, {3, 255, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(SelectHeightmapEdgeLevel(c.own, c.neighbour), c.used) << int(c.own) << " " << int(c.neighbour);
}

TEST(HeightmapRenderer, BuildsItsBuffersAndLayoutAndReleasesThem)
{
    // Declared before the renderer so that it is destroyed after it.
    FakeGeometryDevice device;
    HeightmapRenderer renderer;
    ASSERT_TRUE(renderer.BuildGrid());
    ASSERT_TRUE(renderer.BuildPatterns());
    FakeGeometryDevice::Buffer* grid = device.Find(renderer.GetGridBuffer());
    ASSERT_NE(grid, nullptr);
    // 257 * 257 vertices of two floats, 8 bytes each.
    EXPECT_EQ(grid->bytes.size(), 528392u);
    EXPECT_EQ(grid->kind, kGeometryVertexBuffer);
    EXPECT_FALSE(grid->dynamic);
    float entry[2];
    std::memcpy(entry, grid->bytes.data() + 8 * 300, 8);
    EXPECT_EQ(entry[0], 43.0f);
    EXPECT_EQ(entry[1], 1.0f);
    FakeGeometryDevice::Layout* layout = device.Find(renderer.GetVertexLayout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->elements.size(), 2u);
    EXPECT_EQ(layout->elements[0].type, 12);
    EXPECT_EQ(layout->elements[0].usage, 5);
    EXPECT_EQ(layout->elements[1].stream, 1);
    EXPECT_EQ(layout->elements[1].type, 15);
    EXPECT_EQ(layout->elements[1].usageIndex, 1);

    FakeGeometryDevice::Buffer* strip = device.Find(renderer.GetCoarseStripBuffer());
    ASSERT_NE(strip, nullptr);
    // 2176 indices of 4 bytes. The last grid vertex is 66048, too large for 16 bits; patch indices
    // stop at 4128 and take 2 bytes.
    EXPECT_EQ(strip->bytes.size(), 8704u);
    EXPECT_EQ(strip->format, 4u);
    EXPECT_EQ(renderer.GetCoarseStripTriangles(), 2173u);
    FakeGeometryDevice::Buffer* patches = device.Find(renderer.GetPatchBuffer());
    ASSERT_NE(patches, nullptr);
    EXPECT_EQ(patches->bytes.size(), 4860u);
    EXPECT_EQ(patches->format, 2u);
    EXPECT_EQ(renderer.GetPatternTable().totalIndices, 2430u);
    uint16_t first;
    std::memcpy(&first, patches->bytes.data(), 2);
    // The level 0 centre comes first and starts at row 1, since the border ring belongs to the
    // edge patterns.
    EXPECT_EQ(first, HeightmapTestIndex(2, 1));

    renderer.ReleaseGrid();
    renderer.ReleasePatterns();
    EXPECT_EQ(device.LiveBuffers(), 0u);
    EXPECT_EQ(device.LiveLayouts(), 0u);
    EXPECT_EQ(renderer.GetGridBuffer(), nullptr);
    EXPECT_EQ(renderer.GetPatchBuffer(), nullptr);
}

TEST(HeightmapRenderer, BuffersThatCannotBeMadeOrFilledFailTheirBuild)
{
    struct Case {
        bool grid;
        // Which creation or lock fails, counted from 1; 0 lets them all succeed. BuildPatterns
        // makes the coarse strip first and the patch buffer second.
        uint32_t failCreationAt, failLockAt;
        const char* message;
    };
    const Case cases[] = {
        {true, 1, 0, "Failed to create the heightmap grid buffer"},
        {true, 0, 1, "Failed to lock the heightmap grid buffer"},
        {false, 1, 0, "Failed to create the heightmap coarse strip buffer"},
        {false, 0, 1, "Failed to lock the heightmap coarse strip buffer"},
        {false, 2, 0, "Failed to create pIndexBuffer2"},
        {false, 0, 2, "Failed to lock pIndexBuffer2"},
    };
    for (const Case& c : cases) {
        // A new device for each case restarts its counts. The settings stay in place for the
        // second build, which succeeds because its calls are past the failing count.
        FakeGeometryDevice device;
        HeightmapRenderer renderer;
        device.failBufferCreationAt = c.failCreationAt;
        device.failLockAt = c.failLockAt;
        testsupport::StderrLog log;
        EXPECT_FALSE(c.grid ? renderer.BuildGrid() : renderer.BuildPatterns()) << c.message;
        EXPECT_NE(log.Stop().find(c.message), std::string::npos) << c.message;
        // A second build fills what the first left.
        EXPECT_TRUE(c.grid ? renderer.BuildGrid() : renderer.BuildPatterns()) << c.message;
        // Both are released although one was never built, so a release has to accept that.
        renderer.ReleaseGrid();
        renderer.ReleasePatterns();
        EXPECT_EQ(device.LiveBuffers(), 0u);
    }
}
