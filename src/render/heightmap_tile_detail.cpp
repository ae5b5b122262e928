/*
 * Chooses a level of detail for each of a sector's 16 x 16 tiles and turns the choice into draws.
 * ComputeHeightmapTileDetail fills a byte grid, the tiles plus a one-entry border, from errors
 * stored in the section body and the camera distance, then marks tiles out of view.
 * ApplyHeightmapTileOverrides can alter that grid before ForEachHeightmapTileDraw walks it and
 * matches each tile with its neighbours to pick patterns. Levels share their bytes with the hole
 * and outside values, so the later stages check for those first. The fill switch and the warning
 * flags are atomics shared by all calls.
 */
#include "render/heightmap_tile_detail.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/frame_graph.h"
#include "render/heightmap_renderer.h"
#include "render/render_file.h"

#include <atomic>
#include <cmath>
#include <cstring>

HeightmapDebugSwitches gHeightmapDebug;

namespace {

std::atomic<bool> gFillHeightmapHoles{false};
// Set by the first warning of its kind, so later calls stay quiet until
// ResetHeightmapTileDetailWarnings clears it.
std::atomic<bool> gTileStepMismatchReported{false};
std::atomic<bool> gPyramidShortReported{false};

// Copying the bytes avoids any alignment demand on the offset.
float TileDetailFloat(const uint8_t* body, uint32_t offset)
{
    float value;
    std::memcpy(&value, body + offset, 4);
    return value;
}

uint32_t TileDetailU32(const uint8_t* body, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, body + offset, 4);
    return value;
}

// Tile coordinates truncated to integers; values far off the sector (or not numbers) are held
// at a distance where they still bound the footprint's sides the same way.
int32_t TileDetailTruncate(float value)
{
    constexpr float kLimit = 1 << 20;
    // The negated test also catches NaN. Converting NaN or an out-of-range float to int32_t would
    // be undefined.
    if (!(value > -kLimit))
        return value != value ? 0 : -int32_t(kLimit);
    return value < kLimit ? int32_t(value) : int32_t(kLimit);
}

// A point of the footprint in tile coordinates.
struct TileDetailPoint {
    int32_t x;
    int32_t z;
};

// Twice the signed area of a, b and (k, j), positive when the point lies left of the line from a
// to b in (x, z). Coordinates reach 2^20 either way, so the products need 64 bits.
int64_t TileDetailEdge(const TileDetailPoint& a, const TileDetailPoint& b, int32_t k, int32_t j)
{
    return int64_t(j - a.z) * (b.x - a.x) - int64_t(k - a.x) * (b.z - a.z);
}

struct TileDetailTriangle {
    TileDetailPoint v[3];

    // Counter-clockwise in (x, z) and grown by one unit away from the centroid on each axis.
    void Prepare()
    {
        // Contains needs the interior on the left of every edge, so a clockwise triangle has two
        // vertices exchanged.
        if (int64_t(v[1].x - v[0].x) * (v[2].z - v[0].z) - int64_t(v[2].x - v[0].x) * (v[1].z - v[0].z) < 0)
            std::swap(v[1], v[2]);
        // The growth offsets the truncation of the coordinates: (0, 0), (6, 0), (0, 6) has its
        // centroid at (2, 2) and becomes (-1, -1), (7, -1), (-1, 7).
        const int32_t cx = (v[0].x + v[1].x + v[2].x) / 3, cz = (v[0].z + v[1].z + v[2].z) / 3;
        for (TileDetailPoint& p : v) {
            p.x += p.x > cx ? 1 : p.x < cx ? -1 : 0;
            p.z += p.z > cz ? 1 : p.z < cz ? -1 : 0;
        }
    }
    // Call after Prepare. The limit of -1 admits points just past an edge. Three equal points give
    // 0 for every edge, so a collapsed triangle contains everything and nothing is culled.
    bool Contains(int32_t k, int32_t j) const
    {
        for (int i = 0; i < 3; ++i)
            if (TileDetailEdge(v[i], v[(i + 1) % 3], k, j) < -1)
                return false;
        return true;
    }
};

// Marks the tiles whose neighbourhood lies wholly outside the camera's ground footprint.
void TileDetailCullFootprint(const Camera& camera, const RenderView& view, float originX, float originZ, float step,
                             uint8_t* grid)
{
    const Vec4& R = camera.world.row[0];
    const Vec4& U = camera.world.row[1];
    const Vec4& F = camera.world.row[2];
    const Vec4& C = camera.world.row[3];
    const float far = view.far;
    // The half height of the far plane is far x tan(fov / 2); its half width that x aspect.
    const float extent = camera.tanHalfFov;
    // The camera looks along the negative of its third row, hence the subtraction.
    const Vec4 M = C - F * far;
    const Vec4 X = R * (far * extent * camera.aspect);
    const Vec4 Y = U * (far * extent);
    auto toTiles = [&](const Vec4& p) {
        return TileDetailPoint{TileDetailTruncate((p.x - originX) / step), TileDetailTruncate((p.z - originZ) / step)};
    };
    const TileDetailPoint c = toTiles(C);
    const TileDetailPoint lt = toTiles(M - X + Y), rt = toTiles(M + X + Y), lb = toTiles(M - X - Y),
                          rb = toTiles(M + X - Y);
    // The four sloping sides of the view pyramid, flattened by dropping y. The far plane needs no
    // triangle, since a vertical line through the pyramid crosses at least one of these sides.
    TileDetailTriangle triangles[4] = {{{c, lt, rt}}, {{c, lb, rb}}, {{c, rt, rb}}, {{c, lb, lt}}};
    for (TileDetailTriangle& t : triangles)
        t.Prepare();

    bool outside[kTileDetailSide][kTileDetailSide]; // points -1 .. 16 on both axes
    for (int32_t j = -1; j <= 16; ++j) {
        for (int32_t k = -1; k <= 16; ++k) {
            bool inside = false;
            for (const TileDetailTriangle& t : triangles)
                inside = inside || t.Contains(k, j);
            outside[j + 1][k + 1] = !inside;
        }
    }
    for (int32_t r = 0; r < 16; ++r) {
        for (int32_t col = 0; col < 16; ++col) {
            // A tile spans points col to col + 1, so this block holds its corners and a margin on
            // the low side. Tile (0, 0) reads points -1 to 1, which is why points off the sector
            // are tested too.
            bool all = true;
            for (int32_t j = r - 1; j <= r + 1 && all; ++j)
                for (int32_t k = col - 1; k <= col + 1 && all; ++k)
                    all = outside[j + 1][k + 1];
            if (all)
                grid[TileDetailEntry(uint32_t(r), uint32_t(col))] = kTileDetailOutside;
        }
    }
}

} // namespace

void SetFillHeightmapHoles(bool fill) { gFillHeightmapHoles = fill; }
bool GetFillHeightmapHoles() { return gFillHeightmapHoles; }

void ResetHeightmapTileDetailWarnings()
{
    gTileStepMismatchReported = false;
    gPyramidShortReported = false;
}

void ComputeHeightmapTileDetail(RenderSection* heightmap, const Matrix44& world, const Camera* camera,
                                const RenderView* view, bool cull, float threshold, uint8_t* grid)
{
    // Zero is the finest level, so the early returns that mark nothing leave every tile at full
    // detail.
    std::memset(grid, 0, kTileDetailBytes);
    if (!heightmap || !camera || !view)
        return;
    const uint8_t* body = heightmap->Body();
    const uint32_t bodySize = heightmap->BodySize();
    // Too short for the sphere and the tile step: nothing to place it with, drawn at level 0.
    if (bodySize < kHeightmapPyramidOffset) {
        if (!gPyramidShortReported.exchange(true))
            LOG_WARN("Heightmap error pyramid missing/short: have %u bytes, need %u. Terrain will draw at LOD 0.\n",
                     bodySize, kHeightmapPyramidBodyBytes);
        return;
    }
    const Vec4& origin = world.row[3];

    const Vec4 centre{TileDetailFloat(body, 32) + origin.x, TileDetailFloat(body, 36) + origin.y,
                      TileDetailFloat(body, 40) + origin.z, 1.0f};
    const int sphere = view->ClassifySphere(MatrixTransform(centre, camera->view), TileDetailFloat(body, 44));
    // Applies whatever cull says; that flag governs only the footprint test at the end.
    if (sphere == 0) {
        std::memset(grid, kTileDetailOutside, kTileDetailBytes);
        return;
    }

    const uint32_t numTiles = TileDetailU32(body, 48);
    const float tileSize = TileDetailFloat(body, 60);
    const float step = float(numTiles) * tileSize;
    // The world matrix gives a second measure of the tile step. A difference is only logged, and
    // the stored step is the one used.
    const float matrixStep = 16.0f * std::sqrt(world.row[0].x * world.row[0].x + world.row[0].z * world.row[0].z);
    if (std::fabs(step - matrixStep) > 0.001f && !gTileStepMismatchReported.exchange(true))
        LOG_WARN("Heightmap tile step mismatch: data %.4f (NumTiles %u * TileSize %.4f) vs matrix-derived %.4f\n",
                 double(step), numTiles, double(tileSize), double(matrixStep));

    // Without the errors the levels stay 0, but the footprint test below still runs.
    if (bodySize < kHeightmapPyramidBodyBytes) {
        if (!gPyramidShortReported.exchange(true))
            LOG_WARN("Heightmap error pyramid missing/short: have %u bytes, need %u. Terrain will draw at LOD 0.\n",
                     bodySize, kHeightmapPyramidBodyBytes);
    } else {
        // Read once, so a change made meanwhile cannot split one grid between both settings.
        const bool fill = gFillHeightmapHoles;
        const Vec4& eye = camera->world.row[3];
        for (uint32_t gr = 0; gr < kTileDetailSide; ++gr) {
            for (uint32_t gc = 0; gc < kTileDetailSide; ++gc) {
                // Border entries copy the nearest tile: gr 0 takes row 0 and gr 17 row 15. A rim
                // tile therefore finds its own level beyond the sector unless an override changes
                // the border.
                const uint32_t r = gr == 0 ? 0 : gr > 16 ? 15 : gr - 1;
                const uint32_t c = gc == 0 ? 0 : gc > 16 ? 15 : gc - 1;
                // A record is four errors and a height, 20 bytes, so tile (1, 2) is record 18, 360
                // bytes into the pyramid.
                const uint32_t at = kHeightmapPyramidOffset + 20 * (16 * r + c);
                float e[4] = {TileDetailFloat(body, at), TileDetailFloat(body, at + 4), TileDetailFloat(body, at + 8),
                              TileDetailFloat(body, at + 12)};
                const float h = TileDetailFloat(body, at + 16);
                // A tile this low with almost no error counts as a hole unless filling is on, when
                // 0.1 keeps it drawn. At greater heights a negative e[0] remains a hole under
                // either setting.
                if (h < -1.0f && e[0] < 0.1f)
                    e[0] = fill ? 0.1f : -1.0f;
                uint8_t& entry = grid[kTileDetailSide * gr + gc];
                if (e[0] < 0.0f) {
                    entry = kTileDetailHole;
                    continue;
                }
                const float dx = origin.x + (float(c) + 0.5f) * step - eye.x;
                const float dy = h - eye.y;
                const float dz = origin.z + (float(r) + 0.5f) * step - eye.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                // Stops at the first level whose error over squared distance reaches the
                // threshold. With threshold 0.01, d2 10000 and errors 20, 80, 150 and 400, the
                // ratios 0.002 and 0.008 pass and 0.015 stops at level 2. The negated test also
                // stops on NaN, as from 0 / 0 with the eye at the tile's centre.
                uint8_t level = kTileDetailCoarsest;
                for (uint8_t i = 0; i < 4; ++i) {
                    if (!(e[i] / d2 < threshold)) {
                        level = i;
                        break;
                    }
                }
                entry = level;
            }
        }
    }

    // Has to follow the level loop, which writes every entry and would erase the marks. The step
    // check keeps zero out of the division into tile coordinates.
    if (sphere == 2 && cull && !gHeightmapDebug.disableFootprintCull && step > 0.0f)
        TileDetailCullFootprint(*camera, *view, origin.x, origin.z, step, grid);
}

void ApplyHeightmapTileOverrides(uint8_t* grid, const uint8_t* stitchMask)
{
    if (stitchMask && !gHeightmapDebug.disableStitchMask) {
        // The border is included, so a mask can set the level that rim tiles stitch to. Entries
        // already marked hole or outside are not brought back.
        for (uint32_t i = 0; i < kTileDetailBytes; ++i) {
            const uint8_t m = stitchMask[i];
            if (grid[i] > kHeightmapMaxLevelValue || m == 0)
                continue;
            if (m >= kTileDetailHole)
                grid[i] = m;
            else
                grid[i] = uint8_t(m - 1 < kTileDetailCoarsest ? m - 1 : kTileDetailCoarsest);
        }
    }
    // Follows the mask so that it wins over the mask's levels, while holes and outside tiles stay
    // undrawn.
    if (gHeightmapDebug.forceFinestLod)
        for (uint32_t i = 0; i < kTileDetailBytes; ++i)
            if (grid[i] <= kHeightmapMaxLevelValue)
                grid[i] = 0;
}

// Returns the number of draws, so a null fn merely counts them. With seams off, a tile gives at
// most its centre draw.
uint32_t ForEachHeightmapTileDraw(const uint8_t* grid, const HeightmapPatternTable& table, bool seams,
                                  HeightmapTileDrawFn fn, void* user)
{
    uint32_t draws = 0;
    auto emit = [&](const HeightmapPattern& p, bool strip, uint32_t baseVertex) {
        // A strip of n indices has n - 2 triangles, which would wrap for an empty pattern, so the
        // count is checked before each call.
        HeightmapTileDraw draw{strip, baseVertex, p.lowest, p.span, p.first, strip ? p.count - 2u : p.count / 3u};
        ++draws;
        if (fn)
            fn(draw, user);
    };
    // Levels past the pattern table (values from elsewhere than this file) draw at the coarsest.
    auto clampLevel = [](uint8_t level) { return level < kTileDetailCoarsest ? level : kTileDetailCoarsest; };
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t c = 0; c < 16; ++c) {
            const uint8_t value = grid[TileDetailEntry(r, c)];
            if (value > kHeightmapMaxLevelValue)
                continue;
            const uint8_t own = clampLevel(value);
            // Tile (1, 2) starts at 16 x (257 + 2) = 4144, column 32 of row 16. The last tile
            // starts at 61920 and ends at vertex 66048, beyond what a 16-bit index reaches alone.
            const uint32_t baseVertex = 16 * (kHeightmapGridSide * r + c);
            if (table.centre[own].count > 2)
                emit(table.centre[own], true, baseVertex);
            if (!seams)
                continue;
            // The order must follow HeightmapSide, as the position selects the pattern's side. The
            // border keeps these lookups inside the grid for rim tiles.
            const uint8_t neighbours[kHeightmapSides] = {grid[TileDetailEntry(r, c) - 1], grid[TileDetailEntry(r, c) + 1],
                                                         grid[TileDetailEntry(r, c) - kTileDetailSide],
                                                         grid[TileDetailEntry(r, c) + kTileDetailSide]};
            for (uint32_t side = 0; side < kHeightmapSides; ++side) {
                // The finer tile adapts: where levels 1 and 3 meet, one draws edge[1][3] and the
                // other edge[3][3]. The result is never below own, so records without a pattern
                // are not picked.
                const uint8_t used = clampLevel(SelectHeightmapEdgeLevel(own, neighbours[side]));
                const HeightmapPattern& edge = table.edge[own][used][side];
                if (edge.count >= 3)
                    emit(edge, false, baseVertex);
            }
        }
    }
    return draws;
}
