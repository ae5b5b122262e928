#pragma once
// 3DG geometry files: geometries found by hashcode in a "GEOA" container, each a section whose
// children are its primitives ("PRIM"), whose vertex and index data live in stream sections
// ("DLST": a 64-byte StreamBuffer record, then the data). Render3DG upgrades a retail image
// (native layout) into the runtime layout and answers the geometry lookup of the scene files;
// a primitive's device buffers are made on its first draw and destroyed when the file unloads.
//
// Everything a primitive's counts and offsets name is checked against the stream sections
// before it is read: a damaged primitive fails its upload instead of reading past its data.

#include "render/render_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct StreamBuffer;
struct VertexLayout;
struct Matrix44;

constexpr uint32_t kRenderTagGeometries = MakeRenderTag('G', 'E', 'O', 'A');
constexpr uint32_t kRenderTagPrimitive = MakeRenderTag('P', 'R', 'I', 'M');
constexpr uint32_t kRenderTagStream = MakeRenderTag('D', 'L', 'S', 'T');
// The runtime layout's major version; images of other versions offer no geometry.
constexpr uint16_t kRender3DGVersion = 3;

constexpr uint32_t kPrimitiveElementKinds = 13;
// Element kinds that produce a vertex element (position to blend weight).
constexpr uint32_t kPrimitiveVertexKinds = 9;
constexpr uint32_t kPrimitiveHeadSize = 148;
constexpr uint32_t kStreamRecordSize = 64;
// The vertex-layout elements a primitive may have.
constexpr uint32_t kMaxPrimitiveElements = 16;
constexpr uint8_t kPrimitiveTypeHeightMap = 7;
constexpr uint8_t kPrimitiveLayoutVariantMarker = 0xAA;
// Vertex formats.
constexpr uint8_t kVertexFormatNone = 26;
constexpr uint32_t kVertexFormatCount = 26;

// Bytes per element of a vertex format; 0 for formats 8, 25 and above.
uint32_t GetVertexFormatBytes(uint32_t format);
// The format a device without `format` reads instead: 9 and 24 become 6, 22 and 25 become 21,
// the others 26 (none).
uint8_t GetFallbackVertexFormat(uint8_t format);
// Decodes a word of three signed 10-bit fields (x bits 0-9, y 10-19, z 20-29; -512 counts as
// -511) to x/511, y/511, z/511.
void DecodePackedNormal(uint32_t word, float out[3]);

// A world-space mesh gathered from instances: positions (3 floats each) and u32 indices.
struct TriangleMesh {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    uint32_t VertexCount() const { return uint32_t(positions.size() / 3); }
};

struct PrimitiveStreamDescriptor {
    uint8_t count;
    uint8_t format;
    uint8_t kept[2];
};
static_assert(sizeof(PrimitiveStreamDescriptor) == 4, "a stream descriptor is 4 bytes");

// The runtime body of a "PRIM" section: this head, then d u32 stream offsets (d = the sum of
// the element counts), then the trailing data (for a height map the device-buffer slot and the
// heights).
struct Primitive {
    uint32_t word0;
    uint8_t type; // 3 list, 4 strip, 5 fan, 7 height map
    uint8_t pad5[3];
    RenderSection* indexStream;
    RenderSection* vertexStream;
    RenderSection* thirdSection;
    VertexLayout* layout;
    uint8_t uploaded;
    uint8_t byte41;
    uint16_t word42;
    uint16_t indexFormat; // 0 32-bit, 1 16-bit
    uint8_t layoutVariant;
    uint8_t pad47;
    uint32_t firstVertex;
    uint32_t vertexCount; // height map: number of heights
    uint32_t firstIndex;
    uint32_t indexCount;
    PrimitiveStreamDescriptor streams[kPrimitiveElementKinds];
    uint8_t kept116[4];
    uint64_t zero120[3];
    uint8_t pad144[4];

    // The section whose body this is.
    RenderSection* Section() { return reinterpret_cast<RenderSection*>(reinterpret_cast<uint8_t*>(this) - 16); }
    // d: the sum of the 13 element counts.
    uint32_t GetStreamOffsetCount() const;
    uint32_t* StreamOffsets() { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(this) + kPrimitiveHeadSize); }
    // The address 148 + 4d of the body (the height map's device-buffer slot).
    uint8_t* GetBufferSlot() { return reinterpret_cast<uint8_t*>(this) + kPrimitiveHeadSize + 4 * GetStreamOffsetCount(); }
    // Whether the section's body holds the head and the stream offsets.
    bool HasCompleteHead();
    // Bytes of one index: 4, 2, or 1 for other formats (no element size).
    uint32_t GetIndexBytes() const { return indexFormat == 0 ? 4 : indexFormat == 1 ? 2 : 1; }

    // Makes the device buffers (and the vertex layout) on first draw; false when a stream
    // cannot be read by the device or does not fit its data.
    bool Upload();
    bool UploadHeightMap();
    void CreateVertexLayout();
    // The device-side release at unload (height maps: UnloadHeightMap).
    void Release();
    void ReleaseHeightMap();
    // The vertex data as drawn: the stream section's data, or the uploaded copy; null when the
    // vertex stream is missing. *size receives their bytes.
    const uint8_t* GetVertexData(uint32_t* size);
    // Appends the primitive's triangles, transformed by `world`, to the mesh.
    void AppendWorldTriangles(const Matrix44& world, TriangleMesh* mesh);
};

class Render3DG : public RenderFile {
public:
    Render3DG() = default;
    ~Render3DG() override;

    // Loads a 3DG file image of `size` bytes. Major version 3 is upgraded from the native
    // layout into a block of its own and relocated; a file claiming the runtime layout (flags
    // bit 31) is refused. Images of other versions are accepted as they are and offer nothing.
    bool Load(void* image, size_t size);
    void Unload() override;
    bool OnSection(RenderSection* section) override;
    void OnSectionUnload(RenderSection* section) override;

    // The geometry section of the first "HASH" entry with that hashcode; null when absent.
    RenderSection* FindGeometry(uint64_t hashcode) const;
    RenderSection* GetGeometries() const { return geometries; }
    const uint8_t* GetUpgradedBlock() const { return upgraded; }

private:
    RenderSection* geometries = nullptr;
    uint8_t* upgraded = nullptr;
};
