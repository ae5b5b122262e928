#pragma once
// Draw lists: geometry the processor builds itself, usually anew every frame (screen quads,
// debug lines, glows, skid marks, impostors, ...), drawn like a primitive of a loaded 3DG.
// A list is created once with its capacities and vertex format; every frame it is reset, given
// a material and a transform, filled primitive by primitive between Begin and End (or by
// direct writes into its streams) and handed to a render scene.
//
// One memory block holds everything the processor writes: a vertex and an index stream record
// ("DLST": a section header and a StreamBuffer, then the data), one "PRIM" record per
// primitive in the 3DG layout, and per primitive its matrix, material and setup list. Each
// channel is a stream of its own, placed per primitive one after the other.
//
// Vertex and RestartStrip never write beyond the room the open primitive reserved: what does
// not fit is dropped and reported once per list.

#include "core/matrix44.h"
#include "render/setup_node.h"

#include <cstdint>
#include <memory>
#include <string>

struct DrawListContent;
struct DrawRecord;
struct Material;
struct Primitive;
struct RenderSection;
struct StreamBuffer;
struct VulkanBuffer;

// The vertex format of a list (10 bytes, copied into the list by Create).
struct DrawListFormat {
    static constexpr uint32_t kMaxChannels = 16;

    uint8_t normals = 1;        // 3 floats each
    uint8_t colours = 1;        // 32-bit colour each
    uint8_t secondColours = 0;  // 32-bit each
    uint8_t texCoords = 1;      // 2 floats each
    uint8_t tangents = 0;       // 3 floats each
    uint8_t binormals = 0;      // 3 floats each
    uint8_t shortIndices = 0;   // non-zero: 16-bit indices, else 32-bit
    uint8_t byte7 = 0;          // copied, not used
    uint8_t widePositions = 0;  // non-zero: 4-float positions, else 3 floats
    uint8_t byte9 = 0;          // copied, not used

    // Positions with that many colour and texture-coordinate channels (no normals), 16-bit indices.
    static DrawListFormat PositionsWith(uint8_t colourChannels, uint8_t texCoordChannels)
    {
        DrawListFormat format;
        format.normals = 0;
        format.colours = colourChannels;
        format.texCoords = texCoordChannels;
        format.shortIndices = 1;
        return format;
    }

    uint32_t GetPositionSize() const { return widePositions ? 16 : 12; }
    uint32_t GetVertexSize() const;
    uint32_t GetIndexSize() const { return shortIndices ? 2 : 4; }
    // Channels of all six kinds.
    uint32_t GetChannelCount() const;
};
static_assert(sizeof(DrawListFormat) == 10, "a draw-list format is 10 bytes");

// Channel kinds in element order.
enum DrawListChannelKind : uint32_t {
    kDrawListNormal = 0,
    kDrawListColour = 1,
    kDrawListSecondColour = 2,
    kDrawListTexCoord = 3,
    kDrawListTangent = 4,
    kDrawListBinormal = 5,
    kDrawListChannelKinds = 6,
};

class DrawList {
public:
    static constexpr uint32_t kStreamHeaderSize = 80;
    static constexpr uint32_t kPrimitiveRecordSize = 352;
    static constexpr uint32_t kBlockGranularity = 4096;
    static constexpr uint8_t kFlagCreated = 1u << 0;
    static constexpr uint8_t kFlagDynamic = 1u << 1;
    static constexpr uint32_t kBeginState = 1u << 1;

    DrawList();
    ~DrawList();
    DrawList(const DrawList&) = delete;
    DrawList& operator=(const DrawList&) = delete;

    // Lays out the block, creates the device buffers and enters the registry. Not indexed, the
    // third count is the number of strip restarts to set aside. Without a format the list
    // keeps the one it has. False when the block or a device buffer cannot be made.
    bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool dynamic,
                const DrawListFormat* format, const char* name, bool indexed);
    // Hands the device buffers to deferred destruction, leaves the registry and frees the block.
    void Destroy();

    // Empties the list for a new frame; nothing is freed.
    void Reset();
    void SetMaterial(Material* material) { currentMaterial = material; }
    void SetMatrix(const Matrix44& matrix) { currentMatrix = matrix; }
    void ResetMatrix() { currentMatrix = Matrix44{}; }
    void SetColor(uint32_t channel, uint32_t colour);
    void SetTexCoord(uint32_t channel, float u, float v);
    void SetNormal(uint32_t channel, float x, float y, float z);

    // Opens a primitive of `type` with room for `vertexCount` vertices; false when it does not fit.
    bool Begin(uint8_t type, uint32_t vertexCount);
    void Vertex(float x, float y, float z);
    // A strip continues through two degenerate triangles; other types write nothing.
    void RestartStrip();
    // Closes the open primitive and answers its number.
    int32_t End();
    // Opens a primitive whose streams the caller writes, counted as written and closed at
    // once; -1 when it does not fit.
    int32_t ReservePrimitive(uint8_t type, uint32_t vertexCount, uint32_t indexCount);
    uint32_t GetNumPrimitives() const { return primitiveCount; }

    // The start of the vertex or index data, marking [0, bytes) written.
    uint8_t* GetVertexWritePointer(uint32_t bytes);
    uint8_t* GetIndexWritePointer(uint32_t bytes);
    // A record the caller fills itself (type, counts, first index, stream offsets); null when
    // the list holds its maximum of primitives. Null setup list: the list's own.
    Primitive* AddPrimitiveRecord(Material* material, SetupNodeList* setupList);
    // The texture-coordinate stream of an opened primitive, marked written; null when there is
    // no such primitive or channel.
    uint8_t* GetTexCoordStream(uint32_t primitive, uint32_t channel);
    // Copies each stream's current copy into its second copy when it has one.
    void SyncShadowCopies();

    // The record of primitive n (below the maximum), which the caller may change: its draw
    // record is refreshed at the next GetContent.
    Primitive* GetPrimitive(uint32_t n) const;
    const Matrix44* GetPrimitiveMatrix(uint32_t n) const { return matrices + n; }
    // The transform of primitive n (below the maximum), to move it after it was written.
    Matrix44* GetPrimitiveMatrix(uint32_t n) { return matrices + n; }
    Material* GetPrimitiveMaterial(uint32_t n) const { return materials[n]; }
    // Gives primitive n (below the maximum) another material, its streams as they are.
    void SetPrimitiveMaterial(uint32_t n, Material* material)
    {
        if (materials && n < maxPrimitives)
            materials[n] = material;
    }
    SetupNodeList* GetPrimitiveSetupList(uint32_t n) const { return setupLists[n]; }
    // The draw record of primitive n (below the primitive count), refreshed from its "PRIM"
    // record; it lives as long as the list's block.
    DrawRecord* GetDrawRecord(uint32_t n);
    // Every primitive of the list as the render context submits it. The draw records of the
    // primitives that did not change since the last call are kept as they are: a list added
    // to a scene many times a frame builds them once.
    DrawListContent GetContent();
    RenderSection* GetVertexRecord() const { return vertexRecord; }
    RenderSection* GetIndexRecord() const { return indexRecord; }
    StreamBuffer* GetVertexStream() const;
    StreamBuffer* GetIndexStream() const;
    SetupNodeList& GetSetupList() { return setupList; }

    const std::string& GetName() const { return name; }
    const DrawListFormat& GetFormat() const { return format; }
    bool IsCreated() const { return (flags & kFlagCreated) != 0; }
    bool IsInBegin() const { return (beginState & kBeginState) != 0; }
    uint32_t GetVertexCapacity() const { return vertexCapacity; }
    uint32_t GetIndexCapacity() const { return indexCapacity; }
    uint32_t GetRestartReserve() const { return restartReserve; }
    uint32_t GetMaxPrimitives() const { return maxPrimitives; }
    uint32_t GetVertexSize() const { return vertexSize; }
    uint32_t GetIndexSize() const { return indexSize; }
    uint32_t GetVertexTotal() const { return vertexTotal; }
    uint32_t GetIndexTotal() const { return indexTotal; }
    uint32_t GetStreamOffset() const { return streamOffset; }
    uint32_t GetReservedIndices() const { return reservedIndices; }
    // Stream number of a channel (position is stream 0).
    uint32_t GetElementStream(uint32_t kind, uint32_t channel) const { return elementOrder[kind][channel]; }
    size_t GetBlockSize() const { return memoryCapacity; }
    const uint8_t* GetBlock() const { return memory; }

private:
    // Opens a primitive with vertex room n and index room m; its number, or -1.
    int32_t OpenPrimitive(uint8_t type, uint32_t n, uint32_t m);
    Primitive* PrimitiveAt(uint32_t n) const;
    // The draw records from primitive n on are built anew at the next GetContent.
    void StaleRecordsFrom(uint32_t n) const
    {
        if (n < freshRecords)
            freshRecords = n;
    }
    void WritePrimitiveRecords();
    void ReportOverrun(const char* what);

    std::string name = "no name";
    DrawListFormat format;
    uint8_t* memory = nullptr;
    size_t memoryCapacity = 0;
    Matrix44 currentMatrix;
    Material* currentMaterial = nullptr;
    SetupNodeList setupList;
    float currentNormals[DrawListFormat::kMaxChannels][3] = {};
    float currentTangents[DrawListFormat::kMaxChannels][3] = {};
    float currentBinormals[DrawListFormat::kMaxChannels][3] = {};
    float currentTexCoords[DrawListFormat::kMaxChannels][2] = {};
    uint32_t currentColours[DrawListFormat::kMaxChannels] = {};
    uint32_t currentSecondColours[DrawListFormat::kMaxChannels] = {};
    Primitive* currentPrimitive = nullptr;
    uint8_t* indexWrite = nullptr;
    uint8_t* positionWrite = nullptr;
    uint8_t* channelWrite[kDrawListChannelKinds][DrawListFormat::kMaxChannels] = {};
    RenderSection* vertexRecord = nullptr;
    RenderSection* indexRecord = nullptr;
    uint8_t* primitiveRecords = nullptr;
    Matrix44* matrices = nullptr;
    Material** materials = nullptr;
    SetupNodeList** setupLists = nullptr;
    std::unique_ptr<DrawRecord[]> drawRecords;
    std::unique_ptr<DrawRecord*[]> drawRecordPointers;
    DrawList* self = nullptr;
    uint32_t beginState = 0;
    uint32_t maxPrimitives = 0;
    uint32_t vertexCapacity = 0;
    uint32_t indexCapacity = 0;
    uint32_t restartReserve = 0;
    uint32_t primitiveCount = 0;
    // The leading draw records that still match their primitives.
    mutable uint32_t freshRecords = 0;
    uint32_t vertexTotal = 0;
    uint32_t indexTotal = 0;
    uint32_t vertexSize = 0;
    uint32_t indexSize = 0;
    uint32_t streamOffset = 0;
    uint32_t reservedVertices = 0;
    uint32_t reservedIndices = 0;
    uint32_t elementOrder[kDrawListChannelKinds][DrawListFormat::kMaxChannels] = {};
    uint8_t flags = 0;
    bool overrunReported = false;
};

// The render module's registry of live draw lists: 256 buckets chosen by bits 4 to 11 of a
// list's address, over links carved once from the render pool. When the links are used up a
// list is simply not entered.
class DrawListRegistry {
public:
    // Pool bytes of `count` links.
    static uint64_t Bytes(uint32_t count);
    // Takes `count` links from `memory` (Bytes(count), 8-byte aligned).
    void Build(void* memory, uint32_t count);
    // Forgets every list and link (the module's shutdown).
    void Clear();
    bool Add(DrawList* list);
    void Remove(DrawList* list);
    bool Contains(const DrawList* list) const;
    uint32_t GetCount() const { return count; }
    uint32_t GetCapacity() const { return capacity; }

private:
    struct Link {
        DrawList* list;
        Link* next;
    };
    static uint32_t BucketOf(const DrawList* list);

    Link* freeHead = nullptr;
    Link* heads[256] = {};
    uint32_t capacity = 0;
    uint32_t count = 0;
};

extern DrawListRegistry gLiveDrawLists;
