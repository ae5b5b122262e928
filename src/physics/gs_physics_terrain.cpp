// Terrain height fields: one static body per resident sector from its height map, with holes
// where authored collision (sector meshes, static meshes) already covers the ground.
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/surface_materials.h"

#include <cmath>
#include <vector>

namespace {

// Both bounds are inclusive. A sample that fails becomes a hole in the grid and is not clamped to
// a height.
bool TerrainSampleValid(float h) { return std::isfinite(h) && h >= -50000.0f && h <= 50000.0f; }

// Authored or scenery collision only: terrain never covers terrain.
struct TerrainCoverFilters {
    // The box overlap and the ray below take this same pair, so a tile and its cells are judged
    // against the same bodies.
    StaticOrRoadLayerFilter layers;
    NonTerrainBodyFilter bodies;
};

} // namespace

// Copies the samples into a padded grid, cuts holes under covered tiles, then builds the shape and
// puts its body in a free slot. heights holds stride rows of stride samples, rows along z and
// columns along x; tileTable holds five floats per tile. Each failure returns an invalid id.
BodyID GSPhysics::AddTerrainHeightField(const void* owner, const float* heights, int32_t stride, float spacing,
                                        float originX, float originZ, const float* tileTable, int32_t tilesPerRow,
                                        int32_t tileRows)
{
    // The negated compare turns away a NaN spacing as well as zero and negative ones.
    if (!physicsSystem || !heights || stride < 2 || !(spacing > 0.0f))
        return BodyID();
    if (stride >= 1026) {
        LOG_WARN("Skipping terrain heightfield: implausible stride %d\n", stride);
        return BodyID();
    }
    // The grid side is rounded up to a power of two: a stride of 65 gives 128, while 64 stays 64.
    uint32_t P = 2;
    while (P < uint32_t(stride))
        P <<= 1;
    const size_t n = size_t(stride);
    // Cells start without collision, so the padding past the real samples forms no ground.
    std::vector<float> grid(size_t(P) * P, cNoCollisionValue);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const float h = heights[i * n + j];
            grid[i * P + j] = TerrainSampleValid(h) ? h : cNoCollisionValue;
        }

    const int32_t cellsPerSide = stride - 1;
    // Cells along one tile side: a stride of 65 with 16 tiles per row gives 64 / 16 = 4. More
    // tiles than cells gives 0, which skips the hole pass.
    const int32_t c = tilesPerRow > 0 ? cellsPerSide / tilesPerRow : 0;
    if (tileTable && tilesPerRow > 0 && tileRows > 0 && c > 0) {
        std::vector<uint8_t> marked(size_t(cellsPerSide) * size_t(cellsPerSide), 0);
        const Vec4 origin = PhysicsOriginPoint();
        const TerrainCoverFilters filters;
        int32_t authored = 0, submerged = 0, keptWhole = 0;
        const float side = float(c) * spacing;
        for (int32_t ty = 0; ty < tileRows; ++ty)
            for (int32_t tx = 0; tx < tilesPerRow; ++tx) {
                const float* record = tileTable + 5 * (size_t(ty) * size_t(tilesPerRow) + size_t(tx));
                const float first = record[0], fifth = record[4];
                // A tile is looked at when its first value is negative or NaN, or when its fifth
                // is below -1 and its first under 0.1. With a fifth value of -3, a first of 0.05
                // is taken and 0.5 is passed over.
                if (!((fifth < -1.0f && first < 0.1f) || !(first >= 0.0f)))
                    continue;
                if (first < 0.0f)
                    ++authored;
                else
                    ++submerged;
                const float x0 = float(tx * c) * spacing + originX, z0 = float(ty * c) * spacing + originZ;
                // The box spans the tile and reaches 25 above and below the tile's fifth value.
                const ShapeRef cover = Shape::CreateBox(Vec4{0.5f * side, 25.0f, 0.5f * side, 0.0f});
                Matrix44 place;
                place.row[3] = Vec4{x0 + 0.5f * side - origin.x, fifth - origin.y, z0 + 0.5f * side - origin.z, 1.0f};
                std::vector<CollideShapeHit> hits;
                if (cover)
                    physicsSystem->CollideShape(*cover, place, hits, filters.layers, filters.bodies);
                // With nothing else to stand on here, the terrain is the only ground, so the tile
                // keeps all its cells.
                if (hits.empty()) {
                    ++keptWhole;
                    continue;
                }
                for (int32_t r = ty * c; r < ty * c + c; ++r) {
                    // Tile rows past the grid have no cells to read or mark.
                    if (r >= cellsPerSide)
                        break;
                    // Columns need no such check: c is a rounded-down quotient, so tilesPerRow * c
                    // never passes cellsPerSide.
                    for (int32_t k = tx * c; k < tx * c + c; ++k) {
                        // Ends as the highest finite corner of the cell, so the ray starts above
                        // the ground on a slope too.
                        float h = -FLT_MAX;
                        bool any = false;
                        for (int32_t dr = 0; dr < 2; ++dr)
                            for (int32_t dk = 0; dk < 2; ++dk) {
                                const float s = heights[size_t(r + dr) * n + size_t(k + dk)];
                                if (std::isfinite(s)) {
                                    h = any ? std::max(h, s) : s;
                                    any = true;
                                }
                            }
                        if (!any)
                            continue;
                        // Starts over the cell's centre, 3 above its highest corner; the ray
                        // vector of 40 down ends 37 below that corner.
                        const Vec4 from{(float(k) + 0.5f) * spacing + originX - origin.x, h + 3.0f - origin.y,
                                        (float(r) + 0.5f) * spacing + originZ - origin.z, 0.0f};
                        RayCastResult hit;
                        if (physicsSystem->CastRay(from, Vec4{0, -40, 0, 0}, hit, filters.layers, filters.bodies))
                            marked[size_t(r) * size_t(cellsPerSide) + size_t(k)] = 1;
                    }
                }
            }
        // Cells outside the grid count as unmarked, which keeps every sample on the outer border.
        auto cell = [&](int32_t r, int32_t k) {
            return r >= 0 && k >= 0 && r < cellsPerSide && k < cellsPerSide &&
                   marked[size_t(r) * size_t(cellsPerSide) + size_t(k)];
        };
        // A sample is shared by up to four cells, so it goes only when all four are marked;
        // otherwise uncovered ground next to it would open too. A marked block of 2 by 2 cells
        // loses just its middle sample.
        for (int32_t j = 0; j < stride; ++j)
            for (int32_t k = 0; k < stride; ++k)
                if (cell(j - 1, k - 1) && cell(j - 1, k) && cell(j, k - 1) && cell(j, k))
                    grid[size_t(j) * P + size_t(k)] = cNoCollisionValue;
        if (authored + submerged > 0)
            LOG_DEBUG("Terrain heightfield: %d/%d tile(s) marked (%d authored, %d submerged); %d kept whole for "
                      "lack of authored cover\n",
                      authored + submerged, tilesPerRow * tileRows, authored, submerged, keptWhole);
    }

    // Heights are used unscaled and only x and z are stretched by the spacing. The offset is zero
    // because the body's position carries the sector's place.
    const ShapeRef shape = Shape::CreateHeightField(grid, P, Vec4{}, Vec4{spacing, 1.0f, spacing, 0.0f},
                                                    SurfaceMaterialTable::Get(0));
    if (!shape) {
        LOG_WARN("Failed to build terrain heightfield shape\n");
        return BodyID();
    }
    // Held from the slot search to the store, so no other holder of the lock can take the same
    // slot. The search comes before the body, so a full table leaves nothing to undo.
    PhysicsLock lock;
    int32_t free = -1;
    for (int32_t i = 0; i < kHeightFieldSlots && free < 0; ++i)
        if (heightFieldSlots[i].IsInvalid())
            free = i;
    if (free < 0) {
        LOG_WARN("No free physics heightfield slot\n");
        return BodyID();
    }
    const Vec4 origin = PhysicsOriginPoint();
    BodyCreationSettings settings;
    settings.shape = shape;
    // The samples are absolute heights, so y holds only the shift into physics space.
    settings.position = Vec4{originX - origin.x, -origin.y, originZ - origin.z, 0.0f};
    settings.motionType = EMotionType::Static;
    settings.objectLayer = Layers::kStatic;
    settings.userData = BodyTags::kTerrain;
    settings.friction = 0.5f;
    settings.restitution = 0.0f;
    const BodyID body = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
    if (body.IsInvalid())
        return BodyID();
    heightFieldSlots[free] = body;
    heightFieldOwners[free] = owner;
    return body;
}
