// The shadow manager's light camera, ground cells and road triangles.
#include "render/mng_shadow.h"

#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_weather.h"
#include "render/render_world_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Fits an orthographic light camera around the finished caster box of one shadow map and hands the
// resulting matrices, softness factors and light direction to the materials that receive that map.
// It also turns height-map cells and road triangles into slightly lifted geometry and records both
// in one draw list under the ground material. The cell, road and light-direction steps work on
// their arguments alone, while the fit and the draw list use the manager's state. A caster box
// must be complete before its fit, and road triangles must be prepared before they are recorded.
constexpr float kShadowDegreesToRadians = 0.01745f;
constexpr float kShadowHoleHeight = -100000.0f;
constexpr uint32_t kShadowTileCells = 16;
constexpr uint32_t kShadowTiles = 16;

// Scales x, y and z to unit length and passes w through. A zero vector comes back unchanged, so a
// degenerate triangle gets no lift instead of a division by zero.
Vec4 ShadowNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, v.w} : v;
}

void ShadowWriteMatrix(Material* material, uint32_t id, const Matrix44& m)
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    uint8_t* data = layer ? layer->FindParameterData(id) : nullptr;
    if (!data)
        return;
    // Stored transposed.
    float transposed[16];
    // Element (r, c) lands at c * 4 + r, so a translation held in row 3 ends up in floats 3, 7 and
    // 11.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            transposed[c * 4 + r] = (&m.row[r].x)[c];
    std::memcpy(data, transposed, sizeof transposed);
}

void ShadowWriteVector(Material* material, uint32_t id, const Vec4& v)
{
    MaterialLayer* layer = material ? material->GetLayer(0) : nullptr;
    if (uint8_t* data = layer ? layer->FindParameterData(id) : nullptr)
        std::memcpy(data, &v, sizeof v);
}

// A hole tile: its first error is negative, or it lies below -1 with a first error below 0.1.
bool ShadowTileIsHole(const float* pyramid, uint32_t tileColumn, uint32_t tileRow)
{
    if (!pyramid)
        return false;
    // Each tile has five floats. The clamp matters for the far edge of the grid: vertex column 256
    // gives tile 16, which is read as tile 15.
    const float* entry = pyramid + 5 * (kShadowTiles * std::min(tileRow, kShadowTiles - 1) + std::min(tileColumn, kShadowTiles - 1));
    return entry[0] < 0.0f || (entry[4] < -1.0f && entry[0] < 0.1f);
}

// The cell range of one axis inside [low, high]: false when the area misses the grid.
bool ShadowCellRange(float low, float high, float origin, float cellSize, uint32_t cells, uint32_t* first, uint32_t* last)
{
    // The negated comparisons also reject NaN bounds. An area that merely touches the grid's edge
    // still counts as inside.
    const float extent = cellSize * float(cells);
    if (!(high >= origin) || !(low <= origin + extent))
        return false;
    // Clamping happens in float, before the conversion, because converting a negative or oversized
    // float to unsigned is undefined. With origin 0 and cell size 2, an area from -3 to 5 gives -1
    // and 2, hence cells 0 to 2, both included. The count must not be zero, or cells - 1 would
    // wrap.
    auto clampCell = [cells](float v) {
        const float t = std::trunc(v);
        if (!(t > 0.0f))
            return 0u;
        return t >= float(cells - 1) ? cells - 1 : uint32_t(t);
    };
    *first = clampCell((low - origin) / cellSize);
    *last = clampCell((high - origin) / cellSize);
    return *first <= *last;
}

} // namespace

Vec4 MngShadow::ComputeLightDirection(const Vec4& sun, bool fixedLight, float minElevationDegrees)
{
    if (fixedLight) {
        // 1.02 is 0.1² + 1² + 0.1², so the fixed direction has unit length.
        const float length = std::sqrt(1.02f);
        return {0.1f / length, -1.0f / length, 0.1f / length, 0.0f};
    }
    Vec4 direction{sun.x, sun.y, sun.z, 0.0f};
    // Directions point from the sun downwards, so steeper means a more negative y. For 40 degrees
    // the limit is about -0.64: a y of -0.2 is replaced, as is the positive y of a sun below the
    // horizon, while -0.9 passes untouched.
    const float steepest = -std::sin(minElevationDegrees * kShadowDegreesToRadians);
    if (direction.y > steepest) {
        direction.y = steepest;
        direction = ShadowNormalised(direction);
    }
    direction.w = 0.0f;
    return direction;
}

Vec4 MngShadow::ChooseLightUp(const Vec4& direction)
{
    // The squared cross product is the squared sine of the angle to the vertical. Within about 0.6
    // degrees of it the y axis can't serve as up, since the view's side axis would vanish, so x is
    // used.
    const Vec4 n = ShadowNormalised(direction);
    const Vec4 c = Cross3(n, Vec4{0, 1, 0, 0});
    return Dot3(c, c) <= 0.0001f ? Vec4{1, 0, 0, 0} : Vec4{0, 1, 0, 0};
}

void MngShadow::FitLightCamera(bool cockpit)
{
    LightFit& fit = fits[cockpit ? 1 : 0];
    // Padding is applied to a copy, so the gathered caster box stays as it was and repeated fits
    // don't widen it.
    Box box = cockpit ? cockpitBox : exteriorBox;
    if (cockpit) {
        box.min = box.min - Vec4{0.5f, 0.5f, 0.5f, 0};
        box.max = box.max + Vec4{0.5f, 0.5f, 0.5f, 0};
    } else if (flags & kFlagVehicleCaster) {
        box.min = box.min - Vec4{0.6f, 0.6f, 0.6f, 0};
        box.max = box.max + Vec4{0.6f, 0.6f, 0.6f, 0};
    } else {
        box.min = box.min - Vec4{0.7f, 0.2f, 0.7f, 0};
        box.max = box.max + Vec4{0.7f, 1.7f, 0.7f, 0};
    }
    box.min.w = box.max.w = 1.0f;
    fit.box = box;
    fit.centre = (box.min + box.max) * 0.5f;
    fit.centre.w = 1.0f;
    fit.radius = std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z}) * 0.5f;

    RenderWeatherNow weather;
    if (const RenderWeather& answers = GetRenderWeather(); answers.now)
        answers.now(weather);
    const Vec4 sun = weather.sunDirection;
    fit.direction = ComputeLightDirection(sun, IsFixedLight(), cockpit ? minElevationCockpit : minElevationExterior);

    const uint32_t row = cockpit ? kSceneCockpitShadow : kSceneShadow;
    Camera* camera = GetManagerSceneCamera(row);
    RenderScene* scene = GetManagerScene(row);
    // Box, centre, radius and direction are already stored by now; without a camera or scene, the
    // width, height and receiver materials keep their earlier values.
    if (!camera || !scene)
        return;
    Vec4 eye = fit.centre - fit.direction;
    eye.w = 1.0f;
    Vec4 target = eye + ShadowNormalised(fit.direction);
    target.w = 1.0f;
    camera->LookAt(eye, ChooseLightUp(fit.direction), target);
    RenderView& view = scene->view;
    view.SetDepthRange(cockpit ? cockpitNear : exteriorNear, cockpit ? cockpitFar : exteriorFar);

    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of the index pick min or max per axis: corner 5 takes max x, min y and
        // max z. With w at 1 the view's translation applies.
        const Vec4 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                     corner & 4 ? box.max.z : box.min.z, 1.0f};
        const Vec4 v = MatrixTransform(p, camera->view);
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    const float scale = cockpit ? cockpitExtentScale : exteriorExtentScale;
    // A size alone is enough for the projection because the view axis passes through the box
    // centre and the corners lie symmetrically around it. A scale below 1 crops the edges: at
    // 0.65, an extent of 4 becomes 2.6.
    fit.width = (maxX - minX) * scale;
    fit.height = (maxY - minY) * scale;
    view.SetOrthoSize(fit.width, fit.height);

    // Maps view space to texture space: with a width of 10, x from -5 to 5 becomes 0 to 1, and y
    // is flipped so the top is 0. It must use the same scaled size as the projection, or lookups
    // would drift from what was drawn.
    Matrix44 texture;
    texture.row[0] = {1.0f / fit.width, 0, 0, 0};
    texture.row[1] = {0, -1.0f / fit.height, 0, 0};
    texture.row[2] = {0, 0, 1, 0};
    texture.row[3] = {0.5f, 0.5f, 0, 1};
    const Matrix44 lightTexture = MatrixMultiply(camera->view, texture);
    const Matrix44 lightProjection = MatrixMultiply(camera->view, *view.GetOrthoProjection());
    RenderShadowMaps maps;
    const RenderWorldSource& world = GetRenderWorldSource();
    const bool haveMaps = world.shadowMaps && world.shadowMaps(maps);
    const float mapWidth = haveMaps ? float(cockpit ? maps.cockpitWidth : maps.exteriorWidth) : 0.0f;
    const Vec4 factors{mapWidth, 1.0f - receiverSoftness, receiverIntensity, 0.0f};
    const Vec4 direction{fit.direction.x, fit.direction.y, fit.direction.z, 0.0f};
    const uint32_t first = cockpit ? kReceiverCockpit : kReceiverWorld;
    const uint32_t last = cockpit ? kReceiverCockpitPalette : kReceiverGround;
    // Relies on the enum order: the exterior receivers are 0 to 2 and the cockpit ones 3 and 4. A
    // new receiver must keep each group contiguous.
    for (uint32_t n = first; n <= last; ++n) {
        ShadowWriteMatrix(receivers[n], 220, lightTexture);
        ShadowWriteMatrix(receivers[n], 221, lightProjection);
        ShadowWriteVector(receivers[n], 202, factors);
        ShadowWriteVector(receivers[n], 82, direction);
    }
}

uint32_t MngShadow::BuildGroundCells(const ShadowGroundGrid& grid, const Vec4& areaMin, const Vec4& areaMax,
                                     float lift, ShadowGroundQuad* out, uint32_t capacity)
{
    // A grid without a positive cell size has no cells.
    if (!(grid.cellSize > 0.0f) || grid.columns == 0 || grid.rows == 0 || !grid.heights || capacity == 0)
        return 0;
    uint32_t c0, c1, r0, r1;
    if (!ShadowCellRange(areaMin.x, areaMax.x, grid.origin.x, grid.cellSize, grid.columns, &c0, &c1) ||
        !ShadowCellRange(areaMin.z, areaMax.z, grid.origin.z, grid.cellSize, grid.rows, &r0, &r1))
        return 0;
    // Heights belong to vertices, and a row has one more vertex than cells.
    const uint32_t stride = grid.columns + 1;
    // The hole test is repeated per vertex: column 15's right corners belong to the next tile, and
    // if that is a hole they drop to the hole height, although the cell itself is kept.
    auto corner = [&](uint32_t c, uint32_t r) {
        const bool hole = ShadowTileIsHole(grid.pyramid, c / kShadowTileCells, r / kShadowTileCells);
        const float height = hole ? kShadowHoleHeight : grid.heights[size_t(r) * stride + c];
        return Vec4{grid.origin.x + float(c) * grid.cellSize, height + lift, grid.origin.z + float(r) * grid.cellSize, 1.0f};
    };
    uint32_t count = 0;
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) {
            // Skipped hole cells don't use up capacity. When it runs out, the remaining cells in
            // row order are dropped.
            if (count >= capacity)
                return count;
            if (ShadowTileIsHole(grid.pyramid, c / kShadowTileCells, r / kShadowTileCells))
                continue;
            const uint32_t cc = c % kShadowTileCells, rr = r % kShadowTileCells;
            // Only cells on a tile's rim alternate: (15, 0) has an odd sum and takes the other
            // diagonal, (0, 0) doesn't. A diagonal unlike the terrain's would make the receiver
            // cut through or float above uneven ground.
            const bool border = cc == 0 || cc == kShadowTileCells - 1 || rr == 0 || rr == kShadowTileCells - 1;
            // The diagonal of the finest terrain level.
            const bool other = border && ((cc + rr) & 1) != 0;
            ShadowGroundQuad& quad = out[count++];
            if (!other) {
                quad.vertices[0] = corner(c, r + 1);
                quad.vertices[1] = corner(c + 1, r + 1);
                quad.vertices[2] = corner(c, r);
                quad.vertices[3] = corner(c + 1, r);
            } else {
                // Vertices 1 and 2 form the shared diagonal of the strip. This order turns it
                // while keeping the winding of the first case.
                quad.vertices[0] = corner(c + 1, r + 1);
                quad.vertices[1] = corner(c + 1, r);
                quad.vertices[2] = corner(c, r + 1);
                quad.vertices[3] = corner(c, r);
            }
        }
    return count;
}

uint32_t MngShadow::PrepareRoadTriangles(Vec4* vertices, uint32_t vertexCount, const Vec4& lightDirection, float lift)
{
    uint32_t culled = 0;
    for (uint32_t t = 0; t + 2 < vertexCount; t += 3) {
        Vec4* v = vertices + t;
        const Vec4 normal = ShadowNormalised(Cross3(v[1] - v[0], v[2] - v[0]));
        if (Dot3(normal, lightDirection) > 0.34f) {
            // Collapsing the triangle to a point keeps the vertex count and the grouping by three
            // intact, so the array needs no compaction.
            for (int i = 0; i < 3; ++i)
                v[i] = Vec4{0, 0, 0, v[i].w};
            ++culled;
            continue;
        }
        for (int i = 0; i < 3; ++i)
            v[i] = v[i] + Vec4{normal.x * lift, normal.y * lift, normal.z * lift, 0.0f};
    }
    return culled;
}

void MngShadow::WriteGroundAndRoad(std::span<const ShadowGroundQuad> cells, Vec4* roadVertices, uint32_t roadCount)
{
    groundCellCount = uint32_t(std::min<size_t>(cells.size(), kMaxGroundCells));
    // The cap of 750 is a multiple of three, so cutting a longer list never splits a triangle.
    roadVertexCount = std::min(roadCount, kMaxRoadVertices);
    if (!receiveList || !receiveList->IsCreated())
        return;
    // Resetting comes before the count checks, so a frame with no cells or roads leaves no
    // geometry from the previous one.
    receiveList->Reset();
    receiveList->ResetMatrix();
    receiveList->SetMaterial(receivers[kReceiverGround]);
    if (groundCellCount > 0 && receiveList->Begin(4, 4 * groundCellCount)) {
        for (uint32_t n = 0; n < groundCellCount; ++n) {
            // Without the restart, consecutive cells would be joined by stray triangles.
            if (n > 0)
                receiveList->RestartStrip();
            for (const Vec4& v : cells[n].vertices)
                receiveList->Vertex(v.x, v.y, v.z);
        }
        receiveList->End();
    }
    if (roadVertexCount >= 3 && receiveList->Begin(3, roadVertexCount)) {
        for (uint32_t n = 0; n < roadVertexCount; ++n)
            receiveList->Vertex(roadVertices[n].x, roadVertices[n].y, roadVertices[n].z);
        receiveList->End();
    }
}
