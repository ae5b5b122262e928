#pragma once
// Small meshes for the sample's world, its car and its spot markers: boxes and flat quads whose
// shading is baked into their vertex colours (a box's top in its own colour, its sides darker),
// as the default material pair draws them (texel x vertex colour x material colour), and the
// geometry file primitive a mesh becomes.

#include "support/render_file_writer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace testsupport {

using MeshPoint = std::array<float, 3>;

struct ShadedMesh {
    std::vector<float> positions;  // x, y, z a vertex
    std::vector<uint32_t> colours; // 0xRRGGBB a vertex (opaque)
    std::vector<float> uvs;        // u, v a vertex
    std::vector<uint32_t> indices; // three a triangle

    // A quad of four corners in order round it, in one colour, with the texture coordinates of
    // its corners (first corner (0, 0), second (u, 0), third (u, v), fourth (0, v)).
    void AddQuad(const std::array<MeshPoint, 4>& corners, uint32_t colour, float u = 1.0f, float v = 1.0f);
    // A quad whose corners all sample one texture coordinate (a flat texel of the texture).
    void AddFlatQuad(const std::array<MeshPoint, 4>& corners, uint32_t colour, float u, float v);
    // A box from `low` to `high`: its top in the colour, the sides facing x at 75 % of it, those
    // facing z at 55 %, its underside at 35 %. With `metresPerRepeat` above 0 the texture repeats
    // every so many metres along each side (else once a face).
    void AddBox(const MeshPoint& low, const MeshPoint& high, uint32_t colour, float metresPerRepeat = 0.0f);
    // Centre and radius of a sphere round every vertex (of the box round them).
    std::array<float, 4> BoundingSphere() const;
    size_t VertexCount() const { return colours.size(); }
};

// The colour with each channel scaled by `factor` (0 to 1).
uint32_t ShadeColour(uint32_t colour, float factor);

// Appends the mesh's index stream and vertex stream (positions, colours and, with `withUvs`,
// texture coordinates) to the file and gives the primitive drawing them with material
// `material` of its instance's bank. Its indices are 16-bit (at most 65536 vertices).
Native3DGPrimitive AddShadedMeshPrimitive(Native3DGSpec& file, const ShadedMesh& mesh, uint32_t material,
                                          bool withUvs = true);

} // namespace testsupport
