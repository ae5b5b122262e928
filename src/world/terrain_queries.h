#pragma once
// Height and normal queries on the height maps of the terrain: one piece (a sector, an area,
// the level) or the resident sector under a position. Heights come from the height map's
// geometry (two leading values, then the vertex heights row by row); holes from its error
// pyramid, the rule the height-map renderer uses, whether or not the tile is in view.

#include "core/vec4.h"

#include <cstdint>

class RenderInstance;
struct TerrainDesc;

// What a height query reads; filled only for a height map whose tile lookups stay in the
// 18 x 18 tile grid and whose heights lie wholly inside its geometry.
struct HeightSamples {
    const float* heights = nullptr; // the first vertex height
    uint32_t verticesPerSide = 0;
    uint32_t tiles = 0, samplesX = 0, samplesZ = 0;
    float spacing = 0.0f;
    const uint8_t* extra = nullptr; // the record's data after its header (the error pyramid)
    uint32_t extraSize = 0;
};

// Answers
constexpr float kNoHeight = 100000.0f; // outside the piece, or no valid height map
constexpr float kHoleHeight = -100000.0f;

bool GetHeightSamples(const RenderInstance* terrain, HeightSamples* out);
// The height at (x, z) of one piece; kNoHeight outside it, kHoleHeight on a hole tile.
float GetHeightmapHeight(const RenderInstance* terrain, const TerrainDesc& desc, float x, float z);
// The normal of the first triangle of the cell; false, with (0, 1, 0), outside.
bool GetHeightmapNormal(const RenderInstance* terrain, const TerrainDesc& desc, float x, float z, Vec4* normal);
// Whether tile (column, row) of the height map is a hole.
bool IsHeightmapHole(const HeightSamples& samples, uint32_t column, uint32_t row);
// The ground under an absolute position from the resident sector there; kHoleHeight when
// none is resident, it has no terrain, or the height is kNoHeight or more.
float GetGroundHeight(const Vec4& position, Vec4* normal = nullptr);

// Triangles of the level terrain between two absolute corners (any order): for every height
// sample cell of the tiles covering them, clipped to the map, rows outer and columns inner,
// two triangles (six vertices, w = 1, absolute), unless skipHoles is set and the cell's tile
// is a hole; a vertex on a hole tile has kHoleHeight. Stops at `capacity` vertices; answers
// the number written.
uint32_t GetTerrainTriangles(const Vec4& a, const Vec4& b, Vec4* out, uint32_t capacity, bool skipHoles);
// The terrain type under (x, z) from the descriptor's type map: the texel's blue value when
// its green is 150 or more; -1 otherwise, outside the map or without one.
int32_t GetTerrainType(const TerrainDesc& desc, float x, float z);

// The colour of texel (x, y) (0 to 3) of a BC1 block, each channel 0 to 255 and alpha 0 or 255.
void DecodeBc1Texel(const uint8_t block[8], uint32_t x, uint32_t y, uint8_t rgba[4]);
// The ground colour under an absolute position from the resident sector's terrain maps:
// flag 1 the first map, 2 the second (its red only, unless 0x80), 0x40 the third's mask;
// false outside every resident sector.
bool GetTerrainColour(const Vec4& position, uint32_t flags, Vec4* colour);
