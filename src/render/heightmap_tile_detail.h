#pragma once
// Height-map tile detail: before a height map ("HMAP") is drawn, each of its 16 x 16 tiles gets
// a level of detail from 0 (finest) to 4, from the error pyramid stored with the height map
// and the tile's distance to the camera; tiles outside the camera's ground footprint and holes
// are marked so that they are not drawn. The result is an 18 x 18 grid (the tiles and a border
// repeating the edge tiles), which the draw turns into the shared tile patterns of the
// height-map renderer: a centre per tile and an edge per side stitched to its neighbour.

#include <cstdint>

class Camera;
class RenderView;
struct Matrix44;
struct RenderSection;
struct HeightmapPatternTable;

constexpr uint32_t kTileDetailSide = 18;
constexpr uint32_t kTileDetailBytes = kTileDetailSide * kTileDetailSide;
constexpr uint8_t kTileDetailHole = 254;
constexpr uint8_t kTileDetailOutside = 255;
constexpr uint8_t kTileDetailCoarsest = 4;
// Height-map body: the error pyramid (e0 to e3 and the height of each tile) from byte 64.
constexpr uint32_t kHeightmapPyramidOffset = 64;
constexpr uint32_t kHeightmapPyramidBodyBytes = kHeightmapPyramidOffset + 256 * 5 * 4;
// The threshold of a height map drawn without an instance.
constexpr float kHeightmapDefaultThreshold = 5e-5f;

constexpr uint32_t TileDetailEntry(uint32_t row, uint32_t column) { return kTileDetailSide * (row + 1) + column + 1; }

// The checkboxes of the render service's debug panel that change terrain drawing.
struct HeightmapDebugSwitches {
    bool wireframe = false;
    bool disableFootprintCull = false;
    bool disableStitchMask = false;
    bool forceFinestLod = false;
    bool disableSeams = false;
};
extern HeightmapDebugSwitches gHeightmapDebug;

// When on, hole tiles (height below -1 with a first error below 0.1) are drawn instead of
// skipped. Off until the world streaming turns it on.
void SetFillHeightmapHoles(bool fill);
bool GetFillHeightmapHoles();

// Fills the grid for the height-map section (its body as loaded) placed by `world`, seen by
// the camera through the view; `cull` allows the footprint culling.
void ComputeHeightmapTileDetail(RenderSection* heightmap, const Matrix44& world, const Camera* camera,
                                const RenderView* view, bool cull, float threshold, uint8_t* grid);
// What the draw changes before it uses a grid: the stitch mask (null: none; 255 outside, 254
// hole, m from 1 to 253 level m - 1 but never coarser than 4, 0 unchanged) unless disabled,
// then "Force finest LOD".
void ApplyHeightmapTileOverrides(uint8_t* grid, const uint8_t* stitchMask);

// One draw of a tile: a centre strip or a stitched edge list.
struct HeightmapTileDraw {
    bool strip;           // triangle strip (centre) or triangle list (edge)
    uint32_t baseVertex;  // 16 x (257 x tile row + tile column)
    uint32_t lowest;      // vertex range of the pattern
    uint32_t span;
    uint32_t firstIndex;  // in the patch buffer
    uint32_t primitives;  // triangles
};
using HeightmapTileDrawFn = void (*)(const HeightmapTileDraw& draw, void* user);
// Calls `fn` for every draw of the grid, tiles row by row; answers how many there were.
uint32_t ForEachHeightmapTileDraw(const uint8_t* grid, const HeightmapPatternTable& table, bool seams,
                                  HeightmapTileDrawFn fn, void* user);

// Lets the once-per-run warnings speak again (tests).
void ResetHeightmapTileDetailWarnings();
