/*
 * Builds small coloured meshes in parallel arrays and packs them into the streams of a geometry
 * file. AddBox works out a shade and a texture repeat for its faces and passes each face to
 * AddQuad, directly or through AddFlatQuad. AddQuad appends to all four arrays at once, which
 * keeps them at three position floats, one colour and two texture coordinates a vertex.
 * AddShadedMeshPrimitive then writes those arrays one after another, not interleaved, into a
 * single vertex stream.
 */
#include "support/shaded_mesh.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

// Scales the three low bytes separately and leaves the top byte zero. The clamp keeps each product
// within 255, so no channel spills into the next: 0x808080 at 0.55 gives 128 x 0.55 = 70.4,
// rounded to 70, hence 0x464646.
uint32_t ShadeColour(uint32_t colour, float factor)
{
    const float f = std::clamp(factor, 0.0f, 1.0f);
    uint32_t out = 0;
    for (const uint32_t shift : {0u, 8u, 16u})
        out |= uint32_t(std::lround(float((colour >> shift) & 0xFF) * f)) << shift;
    return out;
}

void ShadedMesh::AddQuad(const std::array<MeshPoint, 4>& corners, uint32_t colour, float u, float v)
{
    // Must be read before the loop: VertexCount is the number of colours, which the loop raises by
    // four.
    const uint32_t first = uint32_t(VertexCount());
    const float corner[4][2] = {{0.0f, 0.0f}, {u, 0.0f}, {u, v}, {0.0f, v}};
    for (int i = 0; i < 4; ++i) {
        positions.insert(positions.end(), corners[size_t(i)].begin(), corners[size_t(i)].end());
        colours.push_back(colour & 0xFFFFFFu);
        uvs.insert(uvs.end(), {corner[i][0], corner[i][1]});
    }
    // Two triangles share the diagonal from the first corner to the third, and both keep the
    // winding of the corners given.
    indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
}

void ShadedMesh::AddFlatQuad(const std::array<MeshPoint, 4>& corners, uint32_t colour, float u, float v)
{
    AddQuad(corners, colour, 0.0f, 0.0f);
    // AddQuad has just appended four coordinate pairs, so the last eight floats are this quad's.
    for (size_t i = uvs.size() - 8; i < uvs.size(); i += 2) {
        uvs[i] = u;
        uvs[i + 1] = v;
    }
}

void ShadedMesh::AddBox(const MeshPoint& low, const MeshPoint& high, uint32_t colour, float metresPerRepeat)
{
    // Each face below lists its corners so that the cross product of its first two edges points
    // out of the box, as long as `low` is below `high` on every axis. Reordering a face's corners
    // can turn it inside out and also turns its texture.
    const float x0 = low[0], y0 = low[1], z0 = low[2], x1 = high[0], y1 = high[1], z1 = high[2];
    // A whole number of repeats, at least one, ends the texture exactly at the face's edge: 10 m
    // at 4 m a repeat is 2.5, rounded to 3, and 1 m is 0.25, raised from 0 to 1.
    const auto repeats = [&](float metres) { return metresPerRepeat > 0.0f ? std::max(1.0f, std::round(metres / metresPerRepeat)) : 1.0f; };
    const float across = repeats(x1 - x0), deep = repeats(z1 - z0), up = repeats(y1 - y0);
    // The sides' texture runs upwards from the ground (v from the bottom edge).
    AddQuad({MeshPoint{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, ShadeColour(colour, 0.55f), across, up);
    AddQuad({MeshPoint{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}, ShadeColour(colour, 0.55f), across, up);
    AddQuad({MeshPoint{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}, ShadeColour(colour, 0.75f), deep, up);
    AddQuad({MeshPoint{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, ShadeColour(colour, 0.75f), deep, up);
    // Top and underside sample one corner texel of the texture: a roof shows no windows.
    AddFlatQuad({MeshPoint{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}, colour, 0.01f, 0.01f);
    AddFlatQuad({MeshPoint{x0, y0, z1}, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}}, ShadeColour(colour, 0.35f), 0.01f, 0.01f);
}

// The radius is half the diagonal of the bounding box plus 0.01, so a mesh of one point still has
// a positive radius. A box of 2 x 2 x 1 has a diagonal of 3 and gives 1.51. An empty mesh gives a
// unit sphere at the origin.
std::array<float, 4> ShadedMesh::BoundingSphere() const
{
    if (positions.empty())
        return {0.0f, 0.0f, 0.0f, 1.0f};
    MeshPoint low{positions[0], positions[1], positions[2]}, high = low;
    for (size_t i = 0; i + 2 < positions.size(); i += 3)
        for (size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], positions[i + k]);
            high[k] = std::max(high[k], positions[i + k]);
        }
    const float dx = high[0] - low[0], dy = high[1] - low[1], dz = high[2] - low[2];
    return {0.5f * (low[0] + high[0]), 0.5f * (low[1] + high[1]), 0.5f * (low[2] + high[2]),
            0.5f * std::sqrt(dx * dx + dy * dy + dz * dz) + 0.01f};
}

// Only the streams are added to `file`; the primitive is returned, and the caller has to place it.
Native3DGPrimitive AddShadedMeshPrimitive(Native3DGSpec& file, const ShadedMesh& mesh, uint32_t material, bool withUvs)
{
    // Each primitive has streams of its own: a stream is uploaded by one primitive only. The
    // indices are 16-bit: a mesh holds at most 65536 vertices.
    Native3DGStream indices, vertices;
    indices.data = IndexStreamData(mesh.indices, true);
    vertices.data = PositionStreamData(mesh.positions);
    // The colours, B, G, R, A in memory, then the texture coordinates.
    for (const uint32_t colour : mesh.colours)
        for (const uint32_t shift : {0u, 8u, 16u, 24u})
            vertices.data.push_back(uint8_t(((0xFF000000u | colour) >> shift) & 0xFF));
    if (withUvs)
        for (const float f : mesh.uvs) {
            uint32_t bits = 0;
            static_assert(sizeof bits == sizeof f);
            // Copying the bytes reads the float's bits without breaking the aliasing rules. The
            // shifts then write them low byte first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
            std::copy_n(reinterpret_cast<const uint8_t*>(&f), 4, reinterpret_cast<uint8_t*>(&bits));
            for (const uint32_t shift : {0u, 8u, 16u, 24u})
                vertices.data.push_back(uint8_t((bits >> shift) & 0xFF));
        }
    file.streams.push_back(indices);
    file.streams.push_back(vertices);
    Native3DGPrimitive prim;
    prim.word0 = material;
    prim.vertexCount = uint32_t(mesh.VertexCount());
    prim.indexCount = uint32_t(mesh.indices.size());
    prim.descriptors[0] = {1, 0}; // position, three floats
    prim.descriptors[2] = {1, 2}; // colour, four bytes
    if (withUvs)
        prim.descriptors[4] = {1, 12}; // texture coordinate, two floats
    // Counted back from the end, so nothing may be appended between the two pushes and here: in a
    // file that held four streams these are 4 and 5.
    prim.indexStream = int(file.streams.size() - 2);
    prim.vertexStream = int(file.streams.size() - 1);
    return prim;
}

} // namespace testsupport
