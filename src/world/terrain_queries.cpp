/*
 * Answers point queries (height, normal, colour, type) and an area query (triangles) on terrain
 * height maps and their BC1 textures. Height work starts in GetHeightSamples, which checks the
 * render data and fills a HeightSamples view that the later lookups read with little checking of
 * their own. Queries by absolute position find the resident sector through gpStreamingManager,
 * while the triangle query reads the level-wide terrain. The texture queries skip the height data:
 * they map the position to 0 to 1 over the descriptor's extent and decode a single texel.
 */
#include "world/terrain_queries.h"

#include "render/heightmap_tile_detail.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_file.h"
#include "render/render_2db.h"
#include "render/render_instance.h"
#include "render/vulkan/bitmap.h"
#include "world/area_geometry.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte offsets into the body of the height-map record, read through the two helpers below.
constexpr uint32_t kHeightRecordTiles = 48;
constexpr uint32_t kHeightRecordSamplesX = 52;
constexpr uint32_t kHeightRecordSamplesZ = 56;
constexpr uint32_t kHeightRecordSpacing = 60;
// Stride of one tile's entry in the data after the record header; IsHeightmapHole reads the floats
// at bytes 0 and 16 of an entry.
constexpr uint32_t kPyramidTileBytes = 20;

// Copying through memcpy avoids any alignment demand on the record. There is no bounds check, so
// the caller must know that at + 4 bytes exist.
uint32_t HeightRecordU32(const uint8_t* body, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, body + at, 4);
    return v;
}

float HeightRecordF32(const uint8_t* body, uint32_t at)
{
    float v;
    std::memcpy(&v, body + at, 4);
    return v;
}

// Samples run along x within a row, and rows run along z. Indices are not checked: both must be
// below verticesPerSide. The size_t cast keeps the product from wrapping in 32 bits.
float HeightAt(const HeightSamples& s, uint32_t i, uint32_t j)
{
    return s.heights[i + size_t(j) * s.verticesPerSide];
}

// From the lower value upward, so that both directions of a slope interpolate alike.
float LerpFromLower(float first, float second, float f)
{
    return first <= second ? first + (second - first) * f : first - (first - second) * f;
}

} // namespace

// Resets the output first and fills it only after the last check, so a failed call leaves null
// pointers and zero counts. The pointers it hands out refer to the terrain's own render data and
// hold only as long as that data does.
bool GetHeightSamples(const RenderInstance* terrain, HeightSamples* out)
{
    *out = HeightSamples();
    if (!terrain || !terrain->levelCount)
        return false;
    const RenderSection* object = terrain->levels[0].object;
    // The size test also keeps the subtraction for extraSize below from wrapping.
    if (!object || object->tag != kRenderTagHeightMapObject || object->BodySize() < kHeightmapPyramidOffset)
        return false;
    const uint8_t* body = object->Body();
    const auto* head = reinterpret_cast<const SceneObject*>(body);
    RenderSection* primitiveSection = head->firstPrimitive;
    // Two stages: the head must fit in the section before its type may be read, and the type must
    // match before the rest of the head is relied on.
    if (!primitiveSection || primitiveSection->BodySize() < kPrimitiveHeadSize)
        return false;
    auto* primitive = reinterpret_cast<Primitive*>(primitiveSection->Body());
    if (primitive->type != kPrimitiveTypeHeightMap || !primitive->HasCompleteHead())
        return false;
    HeightSamples s;
    s.tiles = HeightRecordU32(body, kHeightRecordTiles);
    s.samplesX = HeightRecordU32(body, kHeightRecordSamplesX);
    s.samplesZ = HeightRecordU32(body, kHeightRecordSamplesZ);
    s.spacing = HeightRecordF32(body, kHeightRecordSpacing);
    // Written as a negated comparison so that a NaN spacing fails too; the queries divide by it.
    if (!s.tiles || !s.samplesX || !s.samplesZ || !(s.spacing > 0.0f) || s.tiles > 16)
        return false;
    // Neighbouring tiles share their edge vertices, hence the single extra one: 16 tiles of 16
    // samples give 257 vertices per side. The same count serves both axes.
    const uint64_t n = uint64_t(s.samplesX) * s.tiles + 1;
    // Every lookup (i and j up to n) must fall inside the 16 tiles of the grid.
    if (n / s.samplesX > 16 || n / s.samplesZ > 16 || n < 2)
        return false;
    const uint8_t* slot = primitive->GetBufferSlot();
    const uint8_t* end = primitiveSection->End();
    // The slot holds 8 leading bytes, then one 4-byte height per vertex: 257 per side needs 8 + 4
    // * 66049 = 264204 bytes. The order matters, since a slot past the end would turn the unsigned
    // difference into a huge size.
    if (slot > end || uint64_t(end - slot) < 8 + 4 * n * n || primitive->vertexCount < n * n)
        return false;
    s.verticesPerSide = uint32_t(n);
    s.heights = reinterpret_cast<const float*>(slot + 8);
    s.extra = body + kHeightmapPyramidOffset;
    s.extraSize = object->BodySize() - kHeightmapPyramidOffset;
    *out = s;
    return true;
}

// Reads the tile's entry in a grid that is 16 entries wide whatever the map's own tile count:
// column 3, row 2 lies at 20 * (32 + 3) = 700.
bool IsHeightmapHole(const HeightSamples& samples, uint32_t column, uint32_t row)
{
    // A vertex on the far edge of a 16-tile map divides to tile 16, which belongs to tile 15.
    column = column > 15 ? 15 : column;
    row = row > 15 ? 15 : row;
    const uint32_t at = kPyramidTileBytes * (16 * row + column);
    // With the entry absent the tile counts as solid ground.
    if (!samples.extra || samples.extraSize < at + kPyramidTileBytes)
        return false;
    return HeightRecordF32(samples.extra, at + 16) < -1.0f && HeightRecordF32(samples.extra, at) < 0.1f;
}

// Blends the four vertices around the point bilinearly, so inside a cell the result can differ
// slightly from the flat triangles of GetTerrainTriangles.
float GetHeightmapHeight(const RenderInstance* terrain, const TerrainDesc& desc, float x, float z)
{
    HeightSamples s;
    if (!GetHeightSamples(terrain, &s))
        return kNoHeight;
    const float a = (x - desc.originX) / s.spacing;
    const float b = (z - desc.originZ) / s.spacing;
    // The negated tests reject NaN, and the limits keep the integer conversion below in range.
    if (!(a > -1.0f) || !(b > -1.0f) || !(a < float(s.verticesPerSide + 1)) || !(b < float(s.verticesPerSide + 1)))
        return kNoHeight;
    // Truncation goes toward zero, so a point less than one cell before the origin still lands in
    // cell 0, with a negative fraction that extends that cell's slope outward.
    const int64_t i = int64_t(a), j = int64_t(b);
    const int64_t n = s.verticesPerSide;
    if (i < 0 || i > n || j < 0 || j > n)
        return kNoHeight;
    // Tested before any height is read, because the vertices of a hole tile still hold numbers
    // that would pass for ground.
    if (IsHeightmapHole(s, uint32_t(i / s.samplesX), uint32_t(j / s.samplesZ)))
        return kHoleHeight;
    // On the far edge both neighbours collapse onto the last vertex: with 257 vertices, i = 256
    // gives i0 = i1 = 256 and the height stays level.
    const auto clampToLast = [n](int64_t v) { return uint32_t(v < n - 1 ? v : n - 1); };
    const uint32_t i0 = clampToLast(i), i1 = clampToLast(i + 1), j0 = clampToLast(j), j1 = clampToLast(j + 1);
    const float fx = a - float(i), fz = b - float(j);
    const float bottom = LerpFromLower(HeightAt(s, i0, j0), HeightAt(s, i1, j0), fx);
    const float top = LerpFromLower(HeightAt(s, i0, j1), HeightAt(s, i1, j1), fx);
    return LerpFromLower(bottom, top, fz);
}

// Takes the slope from one corner and its two forward neighbours, so the normal is constant across
// a cell. Holes are not tested here.
bool GetHeightmapNormal(const RenderInstance* terrain, const TerrainDesc& desc, float x, float z, Vec4* normal)
{
    *normal = {0.0f, 1.0f, 0.0f, 0.0f};
    HeightSamples s;
    if (!GetHeightSamples(terrain, &s))
        return false;
    const float a = std::floor((x - desc.originX) / s.spacing);
    const float b = std::floor((z - desc.originZ) / s.spacing);
    const float n = float(s.verticesPerSide);
    // Needs a whole cell in front of the point. This is stricter than GetHeightmapHeight, which
    // still answers on the last vertex row where this returns false.
    if (!(a >= 0.0f) || !(b >= 0.0f) || !(a + 1.0f < n) || !(b + 1.0f < n))
        return false;
    const uint32_t i = uint32_t(a), j = uint32_t(b);
    const float h = HeightAt(s, i, j);
    const float dx = HeightAt(s, i + 1, j) - h;
    const float dz = HeightAt(s, i, j + 1) - h;
    // The cross product of the cell edges (0, dz, spacing) and (spacing, dx, 0). With spacing 2,
    // dx = 2 and dz = 0 it is (-4, 4, 0), which normalises to about (-0.71, 0.71, 0), leaning away
    // from the rise.
    const Vec4 v{-dx * s.spacing, s.spacing * s.spacing, -dz * s.spacing, 0.0f};
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f))
        return false;
    *normal = {v.x / length, v.y / length, v.z / length, 0.0f};
    return true;
}

float GetGroundHeight(const Vec4& position, Vec4* normal)
{
    if (normal)
        *normal = {0.0f, 1.0f, 0.0f, 0.0f};
    Sector* sector = gpStreamingManager ? gpStreamingManager->FindSectorAt(position) : nullptr;
    // The state is tested before the content, so terrain is read only from a resident sector.
    if (!sector || sector->state != Sector::kResident || !sector->content.terrain.heightMap)
        return kHoleHeight;
    const RenderInstance* terrain = sector->content.terrain.heightMap;
    const float height = GetHeightmapHeight(terrain, sector->bank.desc, position.x, position.z);
    // Folds "outside the piece" into the hole answer, leaving callers a single value to test for.
    if (height >= kNoHeight)
        return kHoleHeight;
    if (normal) {
        // The result can be ignored: on failure the call has already written the upward normal.
        GetHeightmapNormal(terrain, sector->bank.desc, position.x, position.z, normal);
        normal->w = 0.0f;
    }
    return height;
}

// Needs 8 readable bytes and x and y from 0 to 3. Because channels are widened by shifting, full
// white comes out as (248, 252, 248) and not 255.
void DecodeBc1Texel(const uint8_t block[8], uint32_t x, uint32_t y, uint8_t rgba[4])
{
    const uint32_t c0 = uint32_t(block[0] | block[1] << 8), c1 = uint32_t(block[2] | block[3] << 8);
    // Widened by shifting alone: red and blue times 8, green times 4.
    const auto widen = [](uint32_t c, uint32_t* out) {
        out[0] = (c >> 11 & 31) << 3;
        out[1] = (c >> 5 & 63) << 2;
        out[2] = (c & 31) << 3;
    };
    uint32_t colours[4][4];
    widen(c0, colours[0]);
    widen(c1, colours[1]);
    colours[0][3] = colours[1][3] = 255;
    for (int k = 0; k < 3; ++k) {
        // The order of the two endpoints selects the mode. With c0 greater there are two
        // in-between colours, so reds of 248 and 0 give 165 and 82; otherwise there is one
        // midpoint and a transparent black.
        if (c1 < c0) {
            colours[2][k] = (2 * colours[0][k] + colours[1][k]) / 3;
            colours[3][k] = (colours[0][k] + 2 * colours[1][k]) / 3;
        } else {
            colours[2][k] = (colours[0][k] + colours[1][k]) / 2;
            colours[3][k] = 0;
        }
    }
    colours[2][3] = 255;
    colours[3][3] = c1 < c0 ? 255 : 0;
    // Each of the last four bytes covers one row, two bits per texel with the leftmost lowest:
    // 0xE4 yields indices 0, 1, 2, 3.
    const uint32_t index = block[4 + y] >> (2 * x) & 3;
    for (int k = 0; k < 4; ++k)
        rgba[k] = uint8_t(colours[index][k]);
}

namespace {

// The texel of mip 0 of a BC1 map at (u, v) in [0, 1]; false without pixels.
bool SampleTerrainTexel(const Render2DB* file, float u, float v, uint8_t rgba[4])
{
    const Bitmap* bitmap = file ? file->GetBitmap() : nullptr;
    const uint8_t* pixels = bitmap ? bitmap->GetPixels(0, 0) : nullptr;
    if (!pixels || !bitmap->width || !bitmap->height)
        return false;
    // At u = 1 the product equals the width, one texel too far, so it is pulled back: 256 becomes
    // 255.
    uint32_t x = uint32_t(float(bitmap->width) * u), y = uint32_t(float(bitmap->height) * v);
    x = x < bitmap->width ? x : bitmap->width - 1u;
    y = y < bitmap->height ? y : bitmap->height - 1u;
    // Partial blocks at the edge count as whole ones. At width 10 there are 3 blocks per row, so
    // texel (9, 5) lies in block 1 * 3 + 2 = 5, at byte 40.
    const uint64_t blocksPerRow = (uint64_t(bitmap->width) + 3) / 4;
    const uint64_t at = ((y / 4) * blocksPerRow + x / 4) * 8;
    if (at + 8 > bitmap->GetLevelSize(0))
        return false;
    DecodeBc1Texel(pixels + at, x % 4, y % 4, rgba);
    return true;
}

// Samples mip 0 of a BC1 map at (u, v) in [0, 1]; white without pixels.
Vec4 SampleTerrainMap(const Render2DB* file, float u, float v)
{
    uint8_t rgba[4];
    if (!SampleTerrainTexel(file, u, v, rgba))
        return {1.0f, 1.0f, 1.0f, 1.0f};
    return {float(rgba[0]) / 255.0f, float(rgba[1]) / 255.0f, float(rgba[2]) / 255.0f, 1.0f};
}

} // namespace

bool GetTerrainColour(const Vec4& position, uint32_t flags, Vec4* colour)
{
    *colour = {1.0f, 1.0f, 1.0f, 1.0f};
    Sector* sector = gpStreamingManager ? gpStreamingManager->FindSectorAt(position) : nullptr;
    if (!sector || sector->state != Sector::kResident)
        return false;
    const TerrainDesc& desc = sector->bank.desc;
    const float s = desc.extent;
    if (!(s > 0.0f))
        return false;
    const float u = (position.x - desc.originX) / s, v = (position.z - desc.originZ) / s;
    // The negated form also turns NaN coordinates away.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
        return false;
    // The mask request takes over from the other flags. It answers the third map's red as grey
    // where green exceeds one half and black elsewhere, and still returns true without such a map.
    if (flags & 0x40) {
        *colour = {0.0f, 0.0f, 0.0f, 1.0f};
        if (desc.bitmapFiles[2]) {
            const Vec4 mask = SampleTerrainMap(desc.bitmapFiles[2], u, v);
            if (mask.y > 0.5f)
                *colour = {mask.x, mask.x, mask.x, 1.0f};
        }
        return true;
    }
    // White is neutral in the product below, so a layer that is absent or not requested leaves the
    // other unchanged.
    Vec4 a{1.0f, 1.0f, 1.0f, 1.0f}, b{1.0f, 1.0f, 1.0f, 1.0f};
    if ((flags & 1) && desc.bitmapFiles[0])
        a = SampleTerrainMap(desc.bitmapFiles[0], u, v);
    if ((flags & 2) && desc.bitmapFiles[1]) {
        b = SampleTerrainMap(desc.bitmapFiles[1], u, v);
        if (!(flags & 0x80))
            b.y = b.z = b.x;
    }
    *colour = {a.x * b.x, a.y * b.y, a.z * b.z, 1.0f};
    return true;
}

int32_t GetTerrainType(const TerrainDesc& desc, float x, float z)
{
    const float s = desc.extent;
    if (!(s > 0.0f))
        return -1;
    const float u = (x - desc.originX) / s, v = (z - desc.originZ) / s;
    uint8_t rgba[4];
    // Samples the raw texel rather than going through SampleTerrainMap, whose white fallback would
    // look like a valid type of 255.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) || !SampleTerrainTexel(desc.bitmapFiles[2], u, v, rgba))
        return -1;
    return rgba[1] >= 150 ? int32_t(rgba[2]) : -1;
}

// Works in whole tiles, so the output can reach well beyond the two corners. Only their x and z
// count.
uint32_t GetTerrainTriangles(const Vec4& a, const Vec4& b, Vec4* out, uint32_t capacity, bool skipHoles)
{
    if (!gpStreamingManager || !out)
        return 0;
    const TerrainDesc& desc = gpStreamingManager->LevelTerrainDesc();
    HeightSamples s;
    if (!GetHeightSamples(gpStreamingManager->LevelTerrain().heightMap, &s))
        return 0;
    // The tiles covering the corners, clipped to the map.
    const float tileX = float(s.samplesX) * s.spacing, tileZ = float(s.samplesZ) * s.spacing;
    // Turns one axis of the box into an inclusive tile range, or returns false if it misses the
    // map. With origin 0 and tiles 32 wide, corners 70 and 10 give tiles 0 to 2.
    const auto tileRange = [&](float p, float q, float origin, float size, int32_t* first, int32_t* last) {
        const float low = std::min(p, q) - origin, high = std::max(p, q) - origin;
        const float lastTile = float(s.tiles) - 1.0f;
        if (!(high >= 0.0f) || !(low < float(s.tiles) * size))
            return false;
        *first = int32_t(std::clamp(std::floor(low / size), 0.0f, lastTile));
        *last = int32_t(std::clamp(std::floor(high / size), 0.0f, lastTile));
        return true;
    };
    int32_t tx0, tx1, tz0, tz1;
    if (!tileRange(a.x, b.x, desc.originX, tileX, &tx0, &tx1) || !tileRange(a.z, b.z, desc.originZ, tileZ, &tz0, &tz1))
        return 0;
    const uint32_t n = s.verticesPerSide;
    // A vertex on a shared edge belongs to the tile after it. A solid tile just before a hole
    // therefore gets kHoleHeight along that edge, even with skipHoles set.
    const auto vertex = [&](uint32_t i, uint32_t k) {
        const float h = IsHeightmapHole(s, i / s.samplesX, k / s.samplesZ) ? kHoleHeight : HeightAt(s, i, k);
        return Vec4{desc.originX + float(i) * s.spacing, h, desc.originZ + float(k) * s.spacing, 1.0f};
    };
    uint32_t written = 0;
    // The k + 1 and i + 1 tests keep the far vertices of a cell inside the grid.
    for (uint32_t k = uint32_t(tz0) * s.samplesZ; k < uint32_t(tz1 + 1) * s.samplesZ && k + 1 < n; ++k)
        for (uint32_t i = uint32_t(tx0) * s.samplesX; i < uint32_t(tx1 + 1) * s.samplesX && i + 1 < n; ++i) {
            if (skipHoles && IsHeightmapHole(s, i / s.samplesX, k / s.samplesZ))
                continue;
            const Vec4 v00 = vertex(i, k), v10 = vertex(i + 1, k), v01 = vertex(i, k + 1), v11 = vertex(i + 1, k + 1);
            // Border cells of a tile with an odd position take the other diagonal, so that the
            // tile's edges meet the finer and coarser neighbours the renderer stitches them to.
            const uint32_t ci = i % s.samplesX, ck = k % s.samplesZ;
            const bool border = ci == 0 || ck == 0 || ci + 1 == s.samplesX || ck + 1 == s.samplesZ;
            // All four triangles wind the same way, facing up on flat ground, so the choice of
            // diagonal does not flip a face.
            const Vec4 triangles[2][3] = {{v00, v01, v10}, {v10, v01, v11}};
            const Vec4 flipped[2][3] = {{v00, v01, v11}, {v00, v11, v10}};
            // With 16 samples, border cell (0, 1) has an odd sum and flips, while (0, 2) and the
            // interior cell (3, 4) do not.
            const auto& pick = border && ((ci + ck) & 1u) ? flipped : triangles;
            for (const auto& triangle : pick) {
                // Checked per triangle, so output stays in whole triangles but may end halfway
                // through a cell: a capacity of 5 yields 3 vertices.
                if (written + 3 > capacity)
                    return written;
                for (const Vec4& v : triangle)
                    out[written++] = v;
            }
        }
    return written;
}
