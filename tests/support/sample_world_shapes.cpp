#include "support/sample_world_shapes.h"

#include "support/world_bank_writer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace testsupport {

namespace {

// A texel A8R8G8B8, B, G, R, A in memory.
void SwsPutTexel(std::vector<uint8_t>& pixels, uint32_t rgb)
{
    pixels.insert(pixels.end(), {uint8_t(rgb & 0xFF), uint8_t((rgb >> 8) & 0xFF), uint8_t((rgb >> 16) & 0xFF), 0xFF});
}

// A little noise so that a flat surface still shows it moves past.
uint32_t SwsNoise(uint32_t x, uint32_t y)
{
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (h >> 16) & 0x0F;
}

uint32_t SwsGrey(uint32_t level)
{
    return level << 16 | level << 8 | level;
}

// Heights of the island's ground under a point given relative to the position.
struct SwsGround {
    float x, z;
    float At(float dx, float dz) const { return IslandHeight(x + dx, z + dz); }
};

// A box standing on the ground: from half a metre under it to `height` above it.
void SwsStandingBox(ShadedMesh& mesh, const SwsGround& ground, float x0, float z0, float x1, float z1, float bottom,
                    float top, uint32_t colour, float metresPerRepeat = 0.0f)
{
    const float g = ground.At(0.5f * (x0 + x1), 0.5f * (z0 + z1));
    mesh.AddBox({x0, g + bottom, z0}, {x1, g + top, z1}, colour, metresPerRepeat);
}

void SwsTree(ShadedMesh& mesh, const SwsGround& ground, float x, float z)
{
    SwsStandingBox(mesh, ground, x - 0.25f, z - 0.25f, x + 0.25f, z + 0.25f, -0.5f, 2.6f, 0x8A5A32u);
    SwsStandingBox(mesh, ground, x - 1.6f, z - 1.6f, x + 1.6f, z + 1.6f, 2.4f, 5.6f, 0x50C050u);
}

void SwsLamp(ShadedMesh& mesh, const SwsGround& ground, float x, float z, float armTowardsX)
{
    SwsStandingBox(mesh, ground, x - 0.15f, z - 0.15f, x + 0.15f, z + 0.15f, -0.5f, 6.0f, 0x909090u);
    const float x0 = std::min(x, x + armTowardsX), x1 = std::max(x, x + armTowardsX);
    SwsStandingBox(mesh, ground, x0 - 0.15f, z - 0.25f, x1 + 0.15f, z + 0.25f, 5.7f, 6.1f, 0xFFF4C0u);
}

// A signpost: a grey pole and a board whose face towards +z (the start's side) is in the full
// colour, lit, and its other faces shaded.
void SwsSign(ShadedMesh& mesh, const SwsGround& ground, float x, float z, uint32_t colour)
{
    SwsStandingBox(mesh, ground, x - 0.2f, z - 0.2f, x + 0.2f, z + 0.2f, -0.5f, 4.6f, 0x9A9A9Au);
    SwsStandingBox(mesh, ground, x - 2.0f, z - 0.15f, x + 2.0f, z + 0.15f, 4.4f, 7.0f, colour);
    const float g = ground.At(x, z), face = z + 0.16f;
    mesh.AddFlatQuad({MeshPoint{x - 2.0f, g + 4.4f, face}, {x + 2.0f, g + 4.4f, face}, {x + 2.0f, g + 7.0f, face},
                      {x - 2.0f, g + 7.0f, face}},
                     colour, 0.01f, 0.01f);
}

// A quad lying on the ground (corners relative to the position), lifted clear of it.
void SwsGroundQuad(ShadedMesh& mesh, const SwsGround& ground, const float (&xz)[4][2], float lift, uint32_t colour, float u,
                   float v, bool flat)
{
    std::array<MeshPoint, 4> corners;
    for (size_t i = 0; i < 4; ++i)
        corners[i] = {xz[i][0], ground.At(xz[i][0], xz[i][1]) + lift, xz[i][1]};
    if (flat)
        mesh.AddFlatQuad(corners, colour, u, v);
    else
        mesh.AddQuad(corners, colour, u, v);
}

} // namespace

Bitmap2DBSpec SampleWorldTexture(uint64_t hashcode)
{
    Bitmap2DBSpec spec;
    spec.hashcode = hashcode;
    spec.width = spec.height = 16;
    // Its texture is made and filled when a draw first binds it, on the render thread.
    spec.flags = 0x400;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint32_t texel = 0;
            if (hashcode == kSampleGrassTexture) {
                spec.name = "sample_grass";
                const uint32_t n = SwsNoise(x, y);
                texel = (0x40u + 2 * n) << 16 | (0x90u + 3 * n) << 8 | (0x38u + n);
            } else if (hashcode == kSampleRoadTexture) {
                // u across the road, v along it: the middle line's dash on half of each 8 m.
                spec.name = "sample_road";
                const bool line = (x == 7 || x == 8) && y < 8;
                const bool edge = x == 0 || x == 15;
                texel = line || edge ? 0xF0F0F0u : SwsGrey(0x58u + SwsNoise(x, y));
            } else {
                // Two windows a tile over a light wall, a grey band at the floor's line. The glass
                // is a pale blue-grey whose red stays high: however a side shades it (or a distant
                // one blends it with the wall) it never comes near the HUD's dark blue.
                spec.name = "sample_facade";
                const bool window = y >= 5 && y <= 12 && ((x >= 2 && x <= 6) || (x >= 9 && x <= 13));
                texel = window ? (y < 8 ? 0xA0B8D0u : 0x94A8C0u) : (y <= 1 ? 0xB0B0B0u : 0xF4F4F4u);
            }
            SwsPutTexel(spec.pixels, texel);
        }
    return spec;
}

SampleWorldShapes SampleIslandShapes(const RoadNetworkSpec& network, float x, float z)
{
    SampleWorldShapes shapes;
    const SwsGround ground{x, z};

    // The grass, the texture repeating every 8 m.
    const float field[4][2] = {{-700.0f, -700.0f}, {700.0f, -700.0f}, {700.0f, 700.0f}, {-700.0f, 700.0f}};
    SwsGroundQuad(shapes.ground, ground, field, -0.05f, 0xFFFFFFu, 175.0f, 175.0f, false);

    // The roads: every piece a strip 8 m wide from knot to knot, the texture's v one repeat
    // every 8 m of it, and each junction's area a square of the asphalt's own texel.
    for (const RoadSpec& road : network.roads)
        for (const RoadSegmentSpec& segment : road.segments) {
            RoadVec3 from = segment.knot0;
            for (const RoadPieceSpec& piece : segment.pieces) {
                const float ax = from.x - x, az = from.z - z, bx = piece.p3.x - x, bz = piece.p3.z - z;
                const float length = std::hypot(bx - ax, bz - az);
                from = piece.p3;
                if (length < 0.01f)
                    continue;
                const float sx = -(bz - az) / length * 4.0f, sz = (bx - ax) / length * 4.0f;
                const float corners[4][2] = {{ax - sx, az - sz}, {ax + sx, az + sz}, {bx + sx, bz + sz}, {bx - sx, bz - sz}};
                SwsGroundQuad(shapes.roads, ground, corners, 0.05f, 0xFFFFFFu, 1.0f, length / 8.0f, false);
            }
        }
    for (const JunctionSpec& junction : network.junctions) {
        if (!junction.hasArea || junction.area.first.size() != 4)
            continue;
        float corners[4][2];
        for (size_t i = 0; i < 4; ++i)
            corners[i][0] = junction.area.first[i].x - x, corners[i][1] = junction.area.first[i].z - z;
        // The strips end at the square's edges.
        SwsGroundQuad(shapes.roads, ground, corners, 0.05f, 0xFFFFFFu, 0.3f, 0.9f, true);
    }

    // The buildings: the start's block round its road (x from -1 to 7 relative to the start),
    // the blocks beyond its four roads, and the house beyond the junction ahead.
    const struct {
        float x0, z0, x1, z1, height;
    } blocks[] = {
        // The start's block, west of its road: the realtor agency at its spot, then two more.
        {-48, -8, -36, 8, 9},
        {-24, 12, -10, 32, 12},
        {-62, 20, -46, 50, 20},
        {-28, -62, -14, -48, 14},
        // East of its road.
        {14, -24, 32, -4, 18},
        {18, -62, 44, -36, 26},
        {16, 22, 40, 52, 12},
        {46, -20, 62, 10, 10},
        // The blocks beyond.
        {-60, -200, -20, -150, 30},
        {30, -190, 64, -140, 24},
        {-62, -130, -30, -100, 12},
        {-150, -40, -100, 10, 22},
        {-200, 30, -160, 60, 16},
        {100, -50, 150, -10, 28},
        {160, 20, 200, 60, 14},
        {-40, 100, -10, 140, 18},
        {20, 110, 60, 150, 20},
    };
    for (size_t i = 0; i < std::size(blocks); ++i) {
        const auto& b = blocks[i];
        SwsStandingBox(shapes.buildings, ground, b.x0, b.z0, b.x1, b.z1, -0.5f, b.height,
                       kSampleBuildingColours[i % std::size(kSampleBuildingColours)], 4.0f);
    }
    // The house: walls and a darker roof over them.
    const float hx = kIslandHouseX - kIslandStartX, hz = kIslandHouseZ - kIslandStartZ;
    SwsStandingBox(shapes.buildings, ground, hx - 8, hz - 22, hx + 8, hz - 8, -0.5f, 6.0f, 0xF0E0C8u, 4.0f);
    SwsStandingBox(shapes.props, ground, hx - 9, hz - 23, hx + 9, hz - 7, 6.0f, 7.5f, 0xB04030u);

    // Trees and lamp posts along both sides of the start's road.
    const float roadX = kIslandStartRoadEast;
    for (float dz = 44.0f; dz > -62.0f; dz -= 12.0f) {
        const bool lamp = int(std::lround(dz / 12.0f)) % 2 == 0;
        if (lamp) {
            SwsLamp(shapes.props, ground, roadX - 6.0f, dz, 2.0f);
            SwsLamp(shapes.props, ground, roadX + 6.0f, dz - 6.0f, -2.0f);
        } else {
            SwsTree(shapes.props, ground, roadX - 7.5f, dz);
            SwsTree(shapes.props, ground, roadX + 7.5f, dz - 6.0f);
        }
    }

    // A signpost at each spot the streets lead to, beside its entrance on the road's west side.
    SwsSign(shapes.props, ground, hx - 6.0f, hz + 4.0f, kSampleHouseSignColour);
    SwsSign(shapes.props, ground, -kIslandAgencyWest + 6.0f, 6.0f, kSampleAgencySignColour);
    SwsSign(shapes.props, ground, roadX - 7.0f, kIslandRentalBehind, kSampleRentalSignColour);
    SwsSign(shapes.props, ground, roadX - 15.0f, -kIslandChallengeAhead + 8.0f, kSampleChallengeSignColour);
    return shapes;
}

ShadedMesh SampleCarMesh()
{
    ShadedMesh car;
    // A silver car: the body's top and rear in the paint's own grey (what the chase camera
    // sees of it), its sides darker, its front darker still; the cabin on it, its glass, the
    // four wheels and the rear lights.
    const uint32_t paint = kSampleCarPaintColour, glass = 0xA8D8F8u, tyre = 0x202020u;
    const float x0 = -0.9f, x1 = 0.9f, y0 = 0.35f, y1 = 1.0f, z0 = -2.1f, z1 = 2.1f;
    car.AddFlatQuad({MeshPoint{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}, paint, 0, 0);
    car.AddFlatQuad({MeshPoint{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}, paint, 0, 0);
    car.AddFlatQuad({MeshPoint{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, ShadeColour(paint, 0.55f), 0, 0);
    for (const float x : {x0, x1})
        car.AddFlatQuad({MeshPoint{x, y0, z0}, {x, y0, z1}, {x, y1, z1}, {x, y1, z0}}, ShadeColour(paint, 0.75f), 0, 0);
    car.AddBox({-0.78f, 1.0f, -1.25f}, {0.78f, 1.48f, 0.7f}, 0xA8A8A8u);
    // The rear and front screens and the side windows, a hair outside the cabin.
    car.AddFlatQuad({MeshPoint{0.68f, 1.05f, -1.26f}, {-0.68f, 1.05f, -1.26f}, {-0.62f, 1.43f, -1.26f}, {0.62f, 1.43f, -1.26f}},
                    glass, 0, 0);
    car.AddFlatQuad({MeshPoint{-0.68f, 1.05f, 0.71f}, {0.68f, 1.05f, 0.71f}, {0.62f, 1.43f, 0.71f}, {-0.62f, 1.43f, 0.71f}},
                    ShadeColour(glass, 0.8f), 0, 0);
    for (const float side : {-0.79f, 0.79f})
        car.AddFlatQuad({MeshPoint{side, 1.05f, -1.15f}, {side, 1.05f, 0.6f}, {side, 1.42f, 0.6f}, {side, 1.42f, -1.15f}},
                        ShadeColour(glass, 0.7f), 0, 0);
    for (const float wx : {-1.0f, 0.68f})
        for (const float wz : {-1.4f, 1.4f})
            car.AddBox({wx, 0.0f, wz - 0.36f}, {wx + 0.32f, 0.72f, wz + 0.36f}, tyre);
    // The rear lights at the rear's corners, clear of its middle.
    for (const float lx : {-0.88f, 0.6f})
        car.AddFlatQuad({MeshPoint{lx + 0.28f, 0.72f, -2.11f}, {lx, 0.72f, -2.11f}, {lx, 0.9f, -2.11f}, {lx + 0.28f, 0.9f, -2.11f}},
                        0xFF2010u, 0, 0);
    return car;
}

std::vector<uint8_t> WriteSampleCarGeometry(uint64_t hashcode)
{
    Native3DGSpec spec;
    const Native3DGPrimitive primitive = AddShadedMeshPrimitive(spec, SampleCarMesh(), 0, false);
    spec.geometries.push_back({hashcode, RenderTag("GEOM"), {primitive}});
    return WriteNative3DG(spec).bytes;
}

} // namespace testsupport
