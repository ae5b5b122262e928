#pragma once
// The height-map renderer: the static geometry every terrain sector draws with. A sector is a
// grid of 257 x 257 vertices cut into 16 x 16 tiles of 16 x 16 cells; each tile is drawn at one
// of five levels of detail (a step of 1, 2, 4, 8 or 16 cells) and the seams between tiles of
// different detail are closed by edge patterns that stitch a finer tile to its coarser
// neighbour. What is shared lives here: the grid positions (column, row), the vertex layout
// that joins them with a sector's height stream, a coarse strip over the whole grid and the
// index patterns of every level with their table. The patterns use 16-bit tile-local indices
// (column + 257 x row inside a tile) drawn with a base vertex per tile.
//
// Every triangle of every pattern has the winding of (0, 0), (0, 1), (1, 1) in (column, row).

#include <cstdint>

struct VulkanBuffer;
struct VertexLayout;

constexpr uint32_t kHeightmapGridSide = 257;
constexpr uint32_t kHeightmapGridVertices = kHeightmapGridSide * kHeightmapGridSide;
constexpr uint32_t kHeightmapGridBytes = kHeightmapGridVertices * 8;
constexpr uint32_t kHeightmapTileCells = 16;
constexpr uint32_t kHeightmapTilesPerSide = 16;
constexpr uint32_t kHeightmapLevels = 5;
constexpr uint32_t kHeightmapSides = 4; // left, right, top, bottom
constexpr uint32_t kHeightmapPatchIndices = 2430;
constexpr uint32_t kHeightmapCoarseStripCapacity = 2176;
constexpr uint32_t kHeightmapCoarseStripIndices = 2175;
constexpr uint32_t kHeightmapCoarseStripTriangles = kHeightmapCoarseStripIndices - 2;
// Values of a tile-detail entry above this are no level (254 hole, 255 outside).
constexpr uint8_t kHeightmapMaxLevelValue = 253;

enum HeightmapSide : uint32_t {
    kHeightmapLeft = 0,   // column 0
    kHeightmapRight = 1,  // column 16
    kHeightmapTop = 2,    // row 0
    kHeightmapBottom = 3, // row 16
};

// One pattern in the patch buffer. Without a pattern (a neighbour finer than the tile): count 0,
// first 0xFFFF, lowest 0, span 0.
struct HeightmapPattern {
    uint16_t count = 0;
    uint16_t first = 0;
    uint16_t lowest = 0; // lowest tile-local vertex index used
    uint16_t span = 0;   // highest minus lowest
};

struct HeightmapPatternTable {
    HeightmapPattern centre[kHeightmapLevels];
    HeightmapPattern edge[kHeightmapLevels][kHeightmapLevels][kHeightmapSides]; // own, neighbour, side
    uint32_t totalIndices = 0;
};

// The level an edge of a tile of level `own` stitches to: the neighbour's when that is a level
// not finer than the tile's, else the tile's own.
inline uint8_t SelectHeightmapEdgeLevel(uint8_t own, uint8_t neighbour)
{
    return neighbour <= kHeightmapMaxLevelValue && neighbour >= own ? neighbour : own;
}

// Writes every pattern (kHeightmapPatchIndices indices) in buffer order and fills the table.
void BuildHeightmapPatterns(uint16_t* out, HeightmapPatternTable* table);
// Writes the strip over the grid at a step of 8 vertices (kHeightmapCoarseStripIndices indices).
void BuildHeightmapCoarseStrip(uint32_t* out);

class HeightmapRenderer {
public:
    // The grid vertex buffer and the terrain vertex layout; false when either cannot be made
    // or the buffer cannot be filled.
    bool BuildGrid();
    // The coarse strip and the patch buffer with the pattern table; false when a buffer cannot
    // be made or filled.
    bool BuildPatterns();
    void ReleaseGrid();
    void ReleasePatterns();

    VulkanBuffer* GetGridBuffer() const { return gridBuffer; }
    VertexLayout* GetVertexLayout() const { return layout; }
    VulkanBuffer* GetCoarseStripBuffer() const { return coarseStripBuffer; }
    uint32_t GetCoarseStripTriangles() const { return coarseStripTriangles; }
    VulkanBuffer* GetPatchBuffer() const { return pIndexBuffer2; }
    const HeightmapPatternTable& GetPatternTable() const { return table; }

private:
    VulkanBuffer* gridBuffer = nullptr;
    VertexLayout* layout = nullptr;
    VulkanBuffer* coarseStripBuffer = nullptr;
    uint32_t coarseStripTriangles = 0;
    VulkanBuffer* pIndexBuffer2 = nullptr;
    HeightmapPatternTable table;
};

extern HeightmapRenderer gHeightmapRenderer;
