#pragma once
// A particle system is never turned into objects: each emitter owns a private byte copy of the
// ".PRT" image, and everything (opening, reset, parameters, simulation, emission, drawing)
// reads and writes that copy in place through a PrtView, the cursor over it.
//
// Images come from the retail bank and from mod packs. Validation and opening therefore check
// every table, list, index, curve and grid against the image before anything walks it; after
// a successful opening every offset the other operations follow names a record inside the
// copy, and the operations read and write it without further checks.

#include "core/matrix44.h"
#include "core/unaligned.h"
#include "render/particles/prt_layout.h"

#include <cstdint>
#include <cstring>
#include <climits>

class DrawList;
class Rand15;
struct Material;

namespace prt {

// A float turned into an integer as the x86 truncating conversion does: values out of range
// and NaN give INT32_MIN.
inline int32_t PrtTruncate(float v)
{
    return (v > -2147483648.0f && v < 2147483648.0f) ? int32_t(v) : INT32_MIN;
}
// The nearest integer (ties to even), with the same answer for what does not fit.
int32_t PrtRound(float v);

// The generator that stands for the C library's rand() in the particle code (seedable).
Rand15& ParticleRandom();

// What the parameter pass carries into an image each frame.
struct PrtParameters {
    Vec4 wind;
    uint32_t windNode = 0; // image offset of the wind node, 0 without one
    Vec4 colour{1, 1, 1, 1};
    float alpha = 1.0f;
    float scale = 1.0f;
    float density = 1.0f;
    float speed = 1.0f;
    Matrix44 world;
    Vec4 origin;
};

// What the drawing needs of the camera and the frame.
struct PrtDrawContext {
    Matrix44 view;
    Matrix44 projection;
    Vec4 cameraRight; // first row of the camera-to-world matrix
    Vec4 cameraUp;    // second row
    DrawList* list = nullptr;
    // Finds the material of a "MAT." hashcode; null finds none.
    Material* (*findMaterial)(uint64_t hashcode) = nullptr;
};

// The texture-coordinate transform of one particle: corner (s, t) -> (a s + c t + e, b s + d t + f).
struct PrtTexTransform {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

class PrtView {
public:
    // The image checks of the bank load: frame, magics, version, section sizes, header and
    // every table, list, curve and grid inside the image. Read only.
    static bool Validate(const uint8_t* image, uint64_t size);

    // Validates and initialises the copy in place (indices become offsets, defaults are
    // written); false leaves the view empty and the copy must not be used.
    bool Open(uint8_t* image, uint32_t size);
    bool IsOpen() const { return base != nullptr; }
    void Close() { base = header = nullptr, size = 0; }

    void Reset(uint32_t seed);
    // The first force node with the drag flag becomes the wind node; its offset or 0.
    uint32_t FindWindNode();
    void WriteTableBytes(bool found, uint8_t alphaCutOff, uint8_t fillBudget);
    void ApplyParameters(const PrtParameters& parameters);
    // Sets (or clears) the stopped bit of every group (count B).
    void SetStopped(bool stopped);

    void Simulate(float step);
    bool IsActive() const;
    void UpdateGroup(uint32_t group, float step);

    // Emission pass of one emitter node for a group; n = min(group particle count, 2048).
    void Emit(uint32_t group, uint32_t node, uint32_t n, float density, float speed, float scale);
    // Birth position and initial velocity (before the speed factor) of a node's shape.
    void SampleShape(uint32_t node, Vec4& velocity, Vec4& position);
    float Distribution(uint32_t node, uint8_t type, float base, float range);
    void LinkIntoSpringGrid(uint32_t descriptor, uint32_t particle);
    void RegisterInCellGrid(uint32_t descriptor, uint32_t particle);
    // One update of the link trigger pass over a group's particles (newborns only).
    void RunLinkTriggers(uint32_t group, uint32_t link, uint32_t n);

    void Draw(const PrtDrawContext& context);
    void DrawRecord(uint32_t group, uint32_t record, uint32_t headerColour, int32_t particleCount,
                    const PrtDrawContext& context);

    // ---- accessors (image offsets)
    uint8_t* Base() const { return base; }
    uint32_t Size() const { return size; }
    uint32_t HeaderU32(uint32_t at) const { return U32(prt::kHeaderStart + at); }
    // The table base for a header offset field, null when the offset is 0.
    uint8_t* Table(uint32_t headerField) const
    {
        const uint32_t at = HeaderU32(headerField);
        return at ? base + at : nullptr;
    }

    uint8_t U8(uint32_t at) const { return base[at]; }
    uint16_t U16(uint32_t at) const { return LoadUnaligned<uint16_t>(base + at); }
    int16_t I16(uint32_t at) const { return LoadUnaligned<int16_t>(base + at); }
    uint32_t U32(uint32_t at) const { return LoadUnaligned<uint32_t>(base + at); }
    int32_t I32(uint32_t at) const { return LoadUnaligned<int32_t>(base + at); }
    float F32(uint32_t at) const { return LoadUnaligned<float>(base + at); }
    Vec4 V4(uint32_t at) const { return LoadUnaligned<Vec4>(base + at); }
    Matrix44 M44(uint32_t at) const { return LoadUnaligned<Matrix44>(base + at); }
    void SetU8(uint32_t at, uint8_t v) { base[at] = v; }
    void SetU16(uint32_t at, uint16_t v) { std::memcpy(base + at, &v, 2); }
    void SetI16(uint32_t at, int16_t v) { std::memcpy(base + at, &v, 2); }
    void SetU32(uint32_t at, uint32_t v) { std::memcpy(base + at, &v, 4); }
    void SetI32(uint32_t at, int32_t v) { std::memcpy(base + at, &v, 4); }
    void SetF32(uint32_t at, float v) { std::memcpy(base + at, &v, 4); }
    void SetV4(uint32_t at, const Vec4& v) { std::memcpy(base + at, &v, 16); }
    void SetM44(uint32_t at, const Matrix44& m) { std::memcpy(base + at, &m, 64); }

    // Count and offset of a header table (0 count when the table is absent or the count negative).
    uint32_t TableOffset(uint32_t field) const { return HeaderU32(field); }
    int32_t CountA(uint32_t field) const { return HeaderCount(field + 4); }
    int32_t CountB(uint32_t field) const { return HeaderCount(field + 8); }
    // Record i of a header table.
    uint32_t RecordAt(uint32_t field, uint32_t recordSize, int32_t i) const
    {
        return HeaderU32(field) + uint32_t(i) * recordSize;
    }
    // The group's particle count used by every walk: min(count, 2048), 0 when negative.
    uint32_t GroupParticles(uint32_t group) const;
    // Index of the particle record at an image offset.
    uint32_t ParticleIndex(uint32_t particle) const
    {
        return (particle - HeaderU32(prt::kHParticles)) / prt::kParticleSize;
    }
    uint32_t PositionOf(uint32_t index) const { return HeaderU32(prt::kHPositions) + index * prt::kPositionSize; }
    uint32_t VelocityOf(uint32_t index) const { return HeaderU32(prt::kHVelocities) + index * prt::kVelocitySize; }
    uint32_t ParticleOf(uint32_t index) const { return HeaderU32(prt::kHParticles) + index * prt::kParticleSize; }
    // Whether the offset is that of a particle record of the table.
    bool IsParticleOffset(uint32_t offset) const;

    // Node generator (the node's state at offset 540): one step, its value in [0, 1).
    float NodeRandom(uint32_t node);

private:
    int32_t HeaderCount(uint32_t at) const
    {
        const int32_t v = LoadUnaligned<int32_t>(header + at);
        return v > 0 ? v : 0;
    }
    bool ConvertAndCheckLists();
    void MoveNodeOntoParticle(uint32_t node, uint32_t particle, bool emitterNode);
    void RebuildNodeMatrix(uint32_t node);
    void ApplyForceNode(uint32_t group, uint32_t node, uint32_t count);
    void LinkTiming(uint32_t group, uint32_t link);
    void BirthParticle(uint32_t group, uint32_t node, uint32_t index, float overshoot, float speed, float scale);

    uint8_t* base = nullptr;
    uint8_t* header = nullptr;
    uint32_t size = 0;
};

// The texture-coordinate transform of a particle for a render record.
PrtTexTransform ComputeTexCoordTransform(const PrtView& view, uint32_t record, uint32_t particle,
                                         const Vec4& velocity, const Vec4& cameraRight, const Vec4& cameraUp);
// Creates a particle type's draw list ("ParticleRList": 2048 quads of 16-bit-indexed strips).
bool CreateParticleDrawList(DrawList& list);
// Converts a colour component 0..1 to a byte as the parameter pass does.
uint8_t PrtColourByte(float x);

} // namespace prt

using prt::ComputeTexCoordTransform;
using prt::ParticleRandom;
using prt::PrtDrawContext;
using prt::PrtParameters;
using prt::PrtTexTransform;
using prt::PrtTruncate;
using prt::PrtRound;
using prt::PrtView;
