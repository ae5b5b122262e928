/*
 * Builds geometry on the processor inside one allocated block and describes it with the same
 * primitive records a loaded image uses, so the draw code can take either. Create fixes the
 * capacities and the layout; after that OpenPrimitive, shared by Begin and ReservePrimitive,
 * places the streams of a primitive and leaves the write cursors that Vertex and RestartStrip
 * advance. A primitive counts only once End or ReservePrimitive has closed it. GetContent turns
 * the counted records into draw records and skips the leading ones that freshRecords says are
 * still valid, so code that changes a record must lower that mark. The member self equals this
 * only while a list is completely created, and the main entry points test it. The registry at the
 * end finds live lists by address.
 */
#include "render/draw_list.h"

#include "core/logger.h"
#include "render/draw_record.h"
#include "render/geometry_device.h"
#include "render/render_buckets.h"
#include "render/render_3dg.h"
#include "render/render_file.h"
#include "render/stream_buffer.h"

#include <cstring>
#include <new>

DrawListRegistry gLiveDrawLists;

namespace {

// Vertex formats and element sizes of the streams.
constexpr uint8_t kDrawListPositionFormat = 0;
constexpr uint8_t kDrawListWidePositionFormat = 7;
// Indexed by DrawListChannelKind, as is the size table below; a new or moved kind has to change
// both tables and the array in DrawListChannelCount.
constexpr uint8_t kDrawListChannelFormats[kDrawListChannelKinds] = {6, 2, 2, 12, 21, 6};
// Bytes of one vertex in a stream of each kind. Vertex copies with the literal sizes 12, 4 and 8,
// which must agree with these.
constexpr uint32_t kDrawListChannelSizes[kDrawListChannelKinds] = {12, 4, 4, 8, 12, 12};
// Primitive type of a triangle strip.
constexpr uint8_t kDrawListStripType = 4;
// The aligned delete in Destroy and the destructor must name the same alignment as the allocation
// in Create.
constexpr uint32_t kDrawListBlockAlign = 64;
// Stream offsets fit between body byte 148 and the end of the record's body: the position,
// every channel and the end offset.
constexpr uint32_t kDrawListMaxOffsets = (DrawList::kPrimitiveRecordSize - kSectionHeaderSize - kPrimitiveHeadSize) / 4;

// Works for powers of two only: with an alignment of 64, 100 becomes 163 and the mask cuts it to
// 128.
constexpr size_t DrawListAlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

uint32_t DrawListChannelCount(const DrawListFormat& format, uint32_t kind)
{
    const uint8_t counts[kDrawListChannelKinds] = {format.normals,   format.colours,  format.secondColours,
                                                   format.texCoords, format.tangents, format.binormals};
    return counts[kind];
}

// Callback stored in every draw record by GetDrawRecord. It gets back to the primitive through the
// record's owner and answers the layout the primitive then holds.
VertexLayout* DrawListCreateLayout(DrawRecord* record)
{
    auto* primitive = static_cast<Primitive*>(record->owner);
    if (!primitive)
        return nullptr;
    primitive->CreateVertexLayout();
    return primitive->layout;
}

// The StreamBuffer is the body of the section record, directly behind its header. A null record
// gives a null stream, so the getters can be asked before Create and after Destroy.
StreamBuffer* DrawListStreamOf(RenderSection* record)
{
    return record ? reinterpret_cast<StreamBuffer*>(record->Body()) : nullptr;
}

void DrawListInitRecord(RenderSection* record, uint32_t dataBytes, VulkanBuffer* buffer, bool dynamic)
{
    record->tag = kRenderTagStream;
    record->size = DrawList::kStreamHeaderSize + dataBytes;
    record->childOffset = record->size;
    StreamBuffer* stream = DrawListStreamOf(record);
    *stream = StreamBuffer{};
    // These fields have to follow the assignment above, which resets the whole StreamBuffer.
    stream->deviceBuffer = buffer;
    // The data lies in the list's own block behind the 80 header bytes, so the stream does not own
    // it and the pointer dies with the block.
    stream->cpuCopy = reinterpret_cast<uint8_t*>(record) + DrawList::kStreamHeaderSize;
    stream->size = int32_t(dataBytes);
    stream->mode = dynamic ? StreamBuffer::kModeNoWait : 0;
}

} // namespace

// Bytes of one vertex summed over all streams. The default format has one normal, one colour and
// one texture coordinate: 4 * (3 + 2 + 1) + 12 = 36, or 40 with wide positions.
uint32_t DrawListFormat::GetVertexSize() const
{
    return 4 * (3 * (normals + tangents + binormals) + 2 * texCoords + colours + secondColours) + GetPositionSize();
}

uint32_t DrawListFormat::GetChannelCount() const
{
    return uint32_t(normals) + colours + secondColours + texCoords + tangents + binormals;
}

DrawList::DrawList() = default;

DrawList::~DrawList()
{
    // The owner destroys a list before it goes; one it forgot must not stay in the registry.
    if (self == this)
        gLiveDrawLists.Remove(this);
    // The buckets may still hold pointers to these draw records. The records are members and go
    // after this body, so their addresses are still valid here.
    if (drawRecords && !gRenderBuckets.IsEmpty())
        gRenderBuckets.ForgetGeometry(drawRecords.get(), maxPrimitives);
    if (memory)
        ::operator delete(memory, std::align_val_t(kDrawListBlockAlign));
}

// Can be called again on a list in use, which is destroyed first. A null name or format keeps the
// previous one, since Destroy leaves both alone.
bool DrawList::Create(uint32_t maxPrims, uint32_t maxVertices, uint32_t maxIndices, bool dynamic,
                      const DrawListFormat* newFormat, const char* newName, bool indexed)
{
    // The block is tested as well as the flag because a Create that failed at the device buffers
    // leaves a block behind without setting the flag.
    if (memory || IsCreated())
        Destroy();
    if (newName)
        name = newName;
    if (newFormat) {
        // A channel kind holds at most 16 channels, and the record's offset table holds the
        // position, every channel and the end offset.
        const DrawListFormat& f = *newFormat;
        // The 2 added to the channel count stands for the position and the end offset that
        // OpenPrimitive also writes into the table.
        const bool fits = f.normals <= DrawListFormat::kMaxChannels && f.colours <= DrawListFormat::kMaxChannels &&
                          f.secondColours <= DrawListFormat::kMaxChannels &&
                          f.texCoords <= DrawListFormat::kMaxChannels && f.tangents <= DrawListFormat::kMaxChannels &&
                          f.binormals <= DrawListFormat::kMaxChannels && f.GetChannelCount() + 2 <= kDrawListMaxOffsets;
        ASSERT(fits);
        if (!fits)
            return false;
        format = f;
    }
    // The sizes always follow the format the list keeps.
    vertexSize = format.GetVertexSize();
    indexSize = format.GetIndexSize();

    maxPrimitives = maxPrims;
    // Capacities are rounded up to even numbers, so 5 vertices become 6.
    vertexCapacity = (maxVertices + 1) & ~1u;
    if (indexed) {
        indexCapacity = (maxIndices + 1) & ~1u;
        // A strip restart costs two indices, so half of the surplus over the vertices is the
        // number of restarts. 100 vertices and 160 indices leave 30.
        restartReserve = indexCapacity > vertexCapacity ? (indexCapacity - vertexCapacity) / 2 : 0;
    } else {
        restartReserve = (maxIndices + 1) & ~1u;
        // Each vertex takes one index and each restart two. 100 vertices and 5 restarts give a
        // reserve of 6 and 112 indices.
        indexCapacity = vertexCapacity + 2 * restartReserve;
    }
    primitiveCount = vertexTotal = indexTotal = streamOffset = 0;
    freshRecords = 0;
    reservedVertices = reservedIndices = 0;
    beginState = 0;
    currentPrimitive = nullptr;
    currentMatrix = Matrix44{};

    // The block: vertex record, index record, primitive records, matrices, materials and setup lists.
    const size_t vertexBytes = size_t(vertexSize) * vertexCapacity;
    const size_t indexBytes = size_t(indexSize) * indexCapacity;
    // With the default format, 4 vertices and 4 indices of 32 bits, the vertex data takes 144
    // bytes, the index record starts at 80 + 144 = 224 and the primitive records at 224 + 80 + 16
    // = 320.
    const size_t indexAt = DrawListAlignUp(kStreamHeaderSize + vertexBytes, 16);
    const size_t primitivesAt = DrawListAlignUp(indexAt + kStreamHeaderSize + indexBytes, 64);
    const size_t matricesAt = DrawListAlignUp(primitivesAt + size_t(maxPrimitives) * kPrimitiveRecordSize, 64);
    const size_t materialsAt = matricesAt + size_t(maxPrimitives) * sizeof(Matrix44);
    // Eight bytes per entry is the size of a pointer on a 64-bit target; the setup lists below
    // rely on the same.
    const size_t setupListsAt = materialsAt + DrawListAlignUp(size_t(maxPrimitives) * 8, 16);
    const size_t total = DrawListAlignUp(setupListsAt + DrawListAlignUp(size_t(maxPrimitives) * 8, 16), kBlockGranularity);
    // The stream keeps its size as a signed 32-bit number and the device takes 32-bit sizes, so
    // larger streams are refused before anything is allocated.
    const bool fitsCounters = vertexBytes <= 0x7FFFFFFFu && indexBytes <= 0x7FFFFFFFu;

    memory = fitsCounters ? static_cast<uint8_t*>(::operator new(total, std::align_val_t(kDrawListBlockAlign), std::nothrow))
                          : nullptr;
    uint8_t* pMemory = memory;
    ASSERT(pMemory);
    if (!pMemory) {
        memoryCapacity = 0;
        return false;
    }
    memoryCapacity = total;
    // Materials and setup lists start out null through this, and WritePrimitiveRecords relies on
    // it, because it sets only some fields of each record.
    std::memset(memory, 0, total);
    vertexRecord = reinterpret_cast<RenderSection*>(memory);
    indexRecord = reinterpret_cast<RenderSection*>(memory + indexAt);
    primitiveRecords = memory + primitivesAt;
    matrices = reinterpret_cast<Matrix44*>(memory + matricesAt);
    materials = reinterpret_cast<Material**>(memory + materialsAt);
    setupLists = reinterpret_cast<SetupNodeList**>(memory + setupListsAt);
    for (uint32_t i = 0; i < maxPrimitives; ++i)
        new (matrices + i) Matrix44{};
    drawRecords = std::make_unique<DrawRecord[]>(maxPrimitives);
    drawRecordPointers = std::make_unique<DrawRecord*[]>(maxPrimitives);
    // The draw records never move within the life of the block, so this table is filled once and
    // GetContent can hand it out as it is.
    for (uint32_t i = 0; i < maxPrimitives; ++i)
        drawRecordPointers[i] = &drawRecords[i];

    GeometryDevice* device = GetGeometryDevice();
    VulkanBuffer* pGPUVertexBuffer =
        device ? device->CreateBuffer(kGeometryVertexBuffer, uint32_t(vertexBytes), vertexSize, dynamic) : nullptr;
    VulkanBuffer* pGPUIndexBuffer =
        device ? device->CreateBuffer(kGeometryIndexBuffer, uint32_t(indexBytes), indexSize, dynamic) : nullptr;
    // Both records are filled in even when a buffer could not be made: Destroy finds the device
    // buffers through them, so the one that did succeed can still be released.
    DrawListInitRecord(vertexRecord, uint32_t(vertexBytes), pGPUVertexBuffer, dynamic);
    DrawListInitRecord(indexRecord, uint32_t(indexBytes), pGPUIndexBuffer, dynamic);
    ASSERT(pGPUVertexBuffer);
    ASSERT(pGPUIndexBuffer);
    // The block stays, but self and the created flag remain unset, so Begin, ReservePrimitive and
    // GetContent refuse the list until another Create succeeds.
    if (!pGPUVertexBuffer || !pGPUIndexBuffer)
        return false;

    WritePrimitiveRecords();
    // Stream 0 is the position, so channels count from 1. In the default format the normal is 1,
    // the colour 2 and the texture coordinate 3; channels the format lacks get 0.
    uint32_t stream = 1;
    for (uint32_t kind = 0; kind < kDrawListChannelKinds; ++kind)
        for (uint32_t channel = 0; channel < DrawListFormat::kMaxChannels; ++channel)
            elementOrder[kind][channel] = channel < DrawListChannelCount(format, kind) ? stream++ : 0;
    // Set only after everything else is in place, because the other methods take this as the sign
    // that the block and buffers exist.
    self = this;
    gLiveDrawLists.Add(this);
    flags = uint8_t(kFlagCreated | (dynamic ? kFlagDynamic : 0));
    return true;
}

// Writes the part of each record that stays the same for the life of the block. OpenPrimitive
// later fills in only type, counts, first index and stream offsets, and Reset does not restore
// anything here.
void DrawList::WritePrimitiveRecords()
{
    for (uint32_t i = 0; i < maxPrimitives; ++i) {
        auto* header = reinterpret_cast<RenderSection*>(primitiveRecords + size_t(i) * kPrimitiveRecordSize);
        header->tag = kRenderTagPrimitive;
        auto* body = reinterpret_cast<Primitive*>(header->Body());
        body->indexStream = indexRecord;
        body->vertexStream = vertexRecord;
        body->uploaded = 1;
        // The device reads the indices at the size the list writes them.
        body->indexFormat = indexSize == 2 ? 1 : 0;
        body->streams[0] = {1, format.widePositions ? kDrawListWidePositionFormat : kDrawListPositionFormat,
                            {0, uint8_t(format.GetPositionSize())}};
        for (uint32_t kind = 0; kind < kDrawListChannelKinds; ++kind)
            body->streams[1 + kind] = {uint8_t(DrawListChannelCount(format, kind)), kDrawListChannelFormats[kind],
                                       {0, uint8_t(kDrawListChannelSizes[kind])}};
        // The number of streams including the position, 4 for the default format.
        body->kept116[0] = uint8_t(1 + format.GetChannelCount());
    }
}

// Each step tests what it releases, so this also works on a list that was never created, was only
// half created or is already destroyed. Name, format, setup list and current drawing state survive
// for a later Create.
void DrawList::Destroy()
{
    GeometryDevice* device = GetGeometryDevice();
    // The device buffers go first because the pointers to them are stored inside the block that is
    // freed below.
    for (RenderSection* record : {vertexRecord, indexRecord}) {
        StreamBuffer* stream = DrawListStreamOf(record);
        if (stream && stream->deviceBuffer) {
            if (device)
                device->DestroyBuffer(stream->deviceBuffer);
            stream->deviceBuffer = nullptr;
        }
    }
    if (self == this)
        gLiveDrawLists.Remove(this);
    self = nullptr;
    // Primitives filed in the buckets this frame must not be drawn from freed memory.
    if (drawRecords && !gRenderBuckets.IsEmpty())
        gRenderBuckets.ForgetGeometry(drawRecords.get(), maxPrimitives);
    if (memory)
        ::operator delete(memory, std::align_val_t(kDrawListBlockAlign));
    memory = nullptr;
    memoryCapacity = 0;
    vertexRecord = indexRecord = nullptr;
    primitiveRecords = nullptr;
    matrices = nullptr;
    materials = nullptr;
    setupLists = nullptr;
    drawRecords.reset();
    drawRecordPointers.reset();
    currentPrimitive = nullptr;
    beginState = 0;
    primitiveCount = vertexTotal = indexTotal = streamOffset = 0;
    freshRecords = 0;
    reservedVertices = reservedIndices = 0;
    flags &= uint8_t(~kFlagCreated);
}

// Only the counters go back; current material, matrix, colours and the rest carry over into the
// next frame. The records are reused from slot 0, which is why none of the draw records may count
// as fresh.
void DrawList::Reset()
{
    primitiveCount = vertexTotal = indexTotal = streamOffset = 0;
    freshRecords = 0;
}

// Sets a value that every following Vertex copies until it is set again. A channel of 16 or above
// is ignored; one the format lacks is stored but not written to a stream.
void DrawList::SetColor(uint32_t channel, uint32_t colour)
{
    if (channel < DrawListFormat::kMaxChannels)
        currentColours[channel] = colour;
}

void DrawList::SetTexCoord(uint32_t channel, float u, float v)
{
    if (channel < DrawListFormat::kMaxChannels) {
        currentTexCoords[channel][0] = u;
        currentTexCoords[channel][1] = v;
    }
}

void DrawList::SetNormal(uint32_t channel, float x, float y, float z)
{
    if (channel < DrawListFormat::kMaxChannels) {
        currentNormals[channel][0] = x;
        currentNormals[channel][1] = y;
        currentNormals[channel][2] = z;
    }
}

// Answers the body behind the section header, not the record itself. The bound is the maximum and
// not the current count, because OpenPrimitive needs the slot before it is counted.
Primitive* DrawList::PrimitiveAt(uint32_t n) const
{
    if (!primitiveRecords || n >= maxPrimitives)
        return nullptr;
    return reinterpret_cast<Primitive*>(primitiveRecords + size_t(n) * kPrimitiveRecordSize + kSectionHeaderSize);
}

// Freshness is one mark over the leading records, so with 10 fresh records a request for primitive
// 3 makes the next GetContent rebuild 3 to 9. A pointer kept beyond that GetContent must be asked
// for again before another change, or the change goes unnoticed.
Primitive* DrawList::GetPrimitive(uint32_t n) const
{
    // The caller may write the record: its draw record no longer says what it holds.
    StaleRecordsFrom(n);
    return PrimitiveAt(n);
}

// Always refreshes from the primitive, whatever freshRecords says, and does not move that mark;
// only GetContent raises it.
DrawRecord* DrawList::GetDrawRecord(uint32_t n)
{
    if (n >= primitiveCount || !drawRecords)
        return nullptr;
    Primitive* primitive = PrimitiveAt(n);
    DrawRecord& record = drawRecords[n];
    StreamBuffer* vertices = GetVertexStream();
    StreamBuffer* indices = GetIndexStream();
    record.owner = primitive;
    record.createLayout = DrawListCreateLayout;
    record.numVertices = primitive->vertexCount;
    record.uploaded = true;
    record.vertexStream = vertices;
    record.indexStream = indices;
    record.vertexBuffer = vertices ? vertices->deviceBuffer : nullptr;
    record.indexBuffer = indices ? indices->deviceBuffer : nullptr;
    for (uint32_t k = 0; k < kNumStreamDescriptors; ++k)
        record.descriptors[k] = {k, primitive->streams[k].count, primitive->streams[k].format};
    const uint32_t offsets = primitive->GetStreamOffsetCount();
    // Cleared first because fewer offsets than slots may be copied, and the rest would otherwise
    // keep values from an earlier use.
    std::memset(record.streamOffsets, 0, sizeof(record.streamOffsets));
    std::memcpy(record.streamOffsets, primitive->StreamOffsets(),
                4 * size_t(offsets < kMaxVertexStreams ? offsets : kMaxVertexStreams));
    record.layout = primitive->layout;
    record.type = primitive->type;
    record.firstVertex = primitive->firstVertex;
    record.vertexCount = primitive->vertexCount;
    record.firstIndex = primitive->firstIndex;
    record.indexCount = primitive->indexCount;
    return &record;
}

// A list that is not created gives an empty content. A primitive still open is not counted yet and
// so is left out.
DrawListContent DrawList::GetContent()
{
    DrawListContent content;
    if (self != this || !drawRecords)
        return content;
    for (uint32_t i = freshRecords < primitiveCount ? freshRecords : primitiveCount; i < primitiveCount; ++i)
        GetDrawRecord(i);
    freshRecords = primitiveCount;
    content.numPrimitives = primitiveCount;
    // Materials, matrices and setup lists are passed as the list's own arrays, so changing an
    // entry needs no refresh of a draw record.
    content.materials = materials;
    content.matrices = matrices;
    content.primitives = drawRecordPointers.get();
    content.setupLists = setupLists;
    content.list = this;
    return content;
}

StreamBuffer* DrawList::GetVertexStream() const { return DrawListStreamOf(vertexRecord); }
StreamBuffer* DrawList::GetIndexStream() const { return DrawListStreamOf(indexRecord); }

// Fills the next free slot and places its streams but does not count it; the caller does that when
// it closes the primitive. On -1 nothing has changed.
int32_t DrawList::OpenPrimitive(uint8_t type, uint32_t n, uint32_t m)
{
    if (self != this || primitiveCount >= maxPrimitives)
        return -1;
    // The streams of every primitive opened since the reset lie before the stream offset.
    const uint64_t usedVertices = vertexSize ? streamOffset / vertexSize : 0;
    // Used vertices come from the stream offset, because reserved room is not given back. At 36
    // bytes a vertex, a primitive that reserved 10 and wrote 4 leaves the offset at 360, so 10 are
    // used although vertexTotal says 4. The 64-bit sums cannot wrap.
    if (usedVertices + n > vertexCapacity || uint64_t(indexTotal) + m > indexCapacity)
        return -1;

    const uint32_t number = primitiveCount;
    // Material and matrix are taken at opening time; setting them between Begin and End affects
    // only later primitives.
    materials[number] = currentMaterial;
    matrices[number] = currentMatrix;
    setupLists[number] = &setupList;

    StaleRecordsFrom(number);
    Primitive* primitive = PrimitiveAt(number);
    primitive->type = type;
    primitive->vertexCount = 0;
    primitive->indexCount = 0;
    // Indices are packed by what was really written, so unlike vertices, index room a primitive
    // left unused goes to the next one.
    primitive->firstIndex = indexTotal;

    StreamBuffer* vertices = GetVertexStream();
    uint32_t* offsets = primitive->StreamOffsets();
    // The table holds the position, then the channels in kind order, then the end. For 4 vertices
    // of the default format at offset 0 the entries are 0, 48, 96, 112 and 144.
    uint32_t table = 0;
    const uint32_t positionBytes = format.GetPositionSize() * n;
    offsets[table++] = streamOffset;
    positionWrite = vertices->MarkDirty(streamOffset, positionBytes);
    streamOffset += positionBytes;
    for (uint32_t kind = 0; kind < kDrawListChannelKinds; ++kind) {
        const uint32_t bytes = kDrawListChannelSizes[kind] * n;
        for (uint32_t channel = 0; channel < DrawListChannelCount(format, kind); ++channel) {
            offsets[table++] = streamOffset;
            channelWrite[kind][channel] = vertices->MarkDirty(streamOffset, bytes);
            streamOffset += bytes;
        }
    }
    offsets[table] = streamOffset;

    indexWrite = GetIndexStream()->MarkDirty(indexSize * primitive->firstIndex, indexSize * m);
    reservedVertices = n;
    reservedIndices = m;
    currentPrimitive = primitive;
    return int32_t(number);
}

bool DrawList::Begin(uint8_t type, uint32_t vertexCount)
{
    if (self != this)
        return false;
    // The whole restart reserve is offered to each primitive, since it is not known which one will
    // restart. In a list of 112 indices with a reserve of 6, opening 50 vertices asks for 62.
    uint64_t room = uint64_t(vertexCount) + 2ull * restartReserve;
    const uint32_t left = indexCapacity - indexTotal;
    // Clipping lets a primitive open with less index room than it asked for; Vertex then stops at
    // the index limit.
    if (room > left)
        room = left;
    if (OpenPrimitive(type, vertexCount, uint32_t(room)) < 0)
        return false;
    beginState |= kBeginState;
    return true;
}

// The flag is not cleared by Reset, Destroy or Create, so one message is all a list object ever
// logs. Outside Begin and End the two counts read 0.
void DrawList::ReportOverrun(const char* what)
{
    if (overrunReported)
        return;
    overrunReported = true;
    LOG_WARN("Draw list '%s': %s beyond the room its primitive reserved (%u vertices, %u indices) is dropped\n",
             name.c_str(), what, reservedVertices, reservedIndices);
}

void DrawList::Vertex(float x, float y, float z)
{
    Primitive* primitive = currentPrimitive;
    // Vertices and indices are checked separately because restarts use up index room without
    // adding vertices.
    if (!IsInBegin() || !primitive || primitive->vertexCount >= reservedVertices ||
        primitive->indexCount >= reservedIndices) {
        ReportOverrun("a vertex");
        return;
    }
    // The fourth component reaches the stream only with wide positions; otherwise the copy stops
    // after 12 bytes.
    const float position[4] = {x, y, z, 1.0f};
    std::memcpy(positionWrite, position, format.GetPositionSize());
    positionWrite += format.GetPositionSize();
    for (uint32_t channel = 0; channel < format.normals; ++channel) {
        std::memcpy(channelWrite[kDrawListNormal][channel], currentNormals[channel], 12);
        channelWrite[kDrawListNormal][channel] += 12;
    }
    for (uint32_t channel = 0; channel < format.colours; ++channel) {
        std::memcpy(channelWrite[kDrawListColour][channel], &currentColours[channel], 4);
        channelWrite[kDrawListColour][channel] += 4;
    }
    for (uint32_t channel = 0; channel < format.secondColours; ++channel) {
        std::memcpy(channelWrite[kDrawListSecondColour][channel], &currentSecondColours[channel], 4);
        channelWrite[kDrawListSecondColour][channel] += 4;
    }
    for (uint32_t channel = 0; channel < format.texCoords; ++channel) {
        std::memcpy(channelWrite[kDrawListTexCoord][channel], currentTexCoords[channel], 8);
        channelWrite[kDrawListTexCoord][channel] += 8;
    }
    for (uint32_t channel = 0; channel < format.tangents; ++channel) {
        std::memcpy(channelWrite[kDrawListTangent][channel], currentTangents[channel], 12);
        channelWrite[kDrawListTangent][channel] += 12;
    }
    for (uint32_t channel = 0; channel < format.binormals; ++channel) {
        std::memcpy(channelWrite[kDrawListBinormal][channel], currentBinormals[channel], 12);
        channelWrite[kDrawListBinormal][channel] += 12;
    }
    // Indices start at 0 in every primitive, because its stream offsets already lead to its own
    // first vertex.
    const uint32_t index = primitive->vertexCount;
    if (indexSize == 2) {
        const uint16_t shortIndex = uint16_t(index);
        std::memcpy(indexWrite, &shortIndex, 2);
    } else {
        std::memcpy(indexWrite, &index, 4);
    }
    indexWrite += indexSize;
    ++primitive->vertexCount;
    ++primitive->indexCount;
}

void DrawList::RestartStrip()
{
    Primitive* primitive = currentPrimitive;
    if (!IsInBegin() || !primitive)
        return;
    if (primitive->type != kDrawListStripType) {
        ReportOverrun("a strip restart on a primitive that is not a strip");
        return;
    }
    // Without a vertex there is no last index to repeat, and vertexCount - 1 would wrap around.
    if (primitive->vertexCount == 0 || uint64_t(primitive->indexCount) + 2 > reservedIndices) {
        ReportOverrun("a strip restart");
        return;
    }
    // Repeats the last index and names the next vertex early. After vertices 0 to 3 this writes 3
    // and 4, and the next vertex writes 4 again: 0 1 2 3 3 4 4 5 6. The triangles across the gap
    // repeat an index and cover nothing. A vertex has to follow, as index 4 is not written yet.
    const uint32_t pair[2] = {primitive->vertexCount - 1, primitive->vertexCount};
    for (uint32_t index : pair) {
        if (indexSize == 2) {
            const uint16_t shortIndex = uint16_t(index);
            std::memcpy(indexWrite, &shortIndex, 2);
        } else {
            std::memcpy(indexWrite, &index, 4);
        }
        indexWrite += indexSize;
    }
    primitive->indexCount += 2;
}

// Adds what was written to the totals, while streamOffset stays behind the full reservation.
// Without an open primitive it answers -1 and changes nothing.
int32_t DrawList::End()
{
    Primitive* primitive = currentPrimitive;
    if (!IsInBegin() || !primitive)
        return -1;
    vertexTotal += primitive->vertexCount;
    indexTotal += primitive->indexCount;
    beginState &= ~kBeginState;
    reservedVertices = reservedIndices = 0;
    currentPrimitive = nullptr;
    return int32_t(primitiveCount++);
}

// The index room is taken exactly as asked and not clipped as in Begin. Both counts are charged in
// full at once, so the caller has to fill all of the streams before the list is drawn.
int32_t DrawList::ReservePrimitive(uint8_t type, uint32_t vertexCount, uint32_t indexCount)
{
    const int32_t number = OpenPrimitive(type, vertexCount, indexCount);
    if (number < 0)
        return -1;
    Primitive* primitive = currentPrimitive;
    primitive->vertexCount = vertexCount;
    primitive->indexCount = indexCount;
    vertexTotal += vertexCount;
    indexTotal += indexCount;
    reservedVertices = reservedIndices = 0;
    // With no primitive open, a stray Vertex call cannot write into the streams the caller now
    // fills.
    currentPrimitive = nullptr;
    ++primitiveCount;
    return number;
}

uint8_t* DrawList::GetVertexWritePointer(uint32_t bytes)
{
    StreamBuffer* stream = GetVertexStream();
    if (!stream)
        return nullptr;
    const uint32_t size = uint32_t(stream->size);
    // The pointer is to the start of the whole data, not of one primitive, so offsets from the
    // primitive's table apply to it. A byte count beyond the stream is cut to its size.
    return stream->MarkDirty(0, bytes < size ? bytes : size);
}

uint8_t* DrawList::GetIndexWritePointer(uint32_t bytes)
{
    StreamBuffer* stream = GetIndexStream();
    if (!stream)
        return nullptr;
    const uint32_t size = uint32_t(stream->size);
    return stream->MarkDirty(0, bytes < size ? bytes : size);
}

// Leaves streamOffset and the totals as they are, so the caller places the data itself. The slot
// may still hold type, counts and offsets from an earlier frame, which the caller has to
// overwrite.
Primitive* DrawList::AddPrimitiveRecord(Material* material, SetupNodeList* list)
{
    if (self != this || primitiveCount >= maxPrimitives)
        return nullptr;
    const uint32_t number = primitiveCount++;
    materials[number] = material;
    matrices[number] = currentMatrix;
    setupLists[number] = list ? list : &setupList;
    // Goes through GetPrimitive so that the draw record of this slot is marked stale before the
    // caller writes.
    return GetPrimitive(number);
}

uint8_t* DrawList::GetTexCoordStream(uint32_t n, uint32_t channel)
{
    if (n >= primitiveCount || channel >= format.texCoords)
        return nullptr;
    Primitive* primitive = PrimitiveAt(n);
    // Counts past the position and the kinds that come before texture coordinates. In the default
    // format channel 0 is 1 + 1 + 1 + 0 + 0 = 3.
    const uint32_t stream = 1u + format.normals + format.colours + format.secondColours + channel;
    const uint32_t offset = primitive->StreamOffsets()[stream];
    const uint64_t bytes = uint64_t(primitive->vertexCount) * 8;
    StreamBuffer* vertices = GetVertexStream();
    // Offsets and counts can come from a caller that filled the record itself, so the range is
    // checked against the stream before it is marked.
    if (offset + bytes > uint64_t(vertices->size))
        return nullptr;
    return vertices->MarkDirty(offset, uint32_t(bytes));
}

void DrawList::SyncShadowCopies()
{
    for (RenderSection* record : {vertexRecord, indexRecord}) {
        StreamBuffer* stream = DrawListStreamOf(record);
        // A second copy that is the same memory as the first is skipped: there is nothing to copy,
        // and memcpy does not allow overlapping ranges.
        if (stream && stream->secondCpuCopy && stream->secondCpuCopy != stream->cpuCopy)
            std::memcpy(stream->secondCpuCopy, stream->cpuCopy, size_t(stream->size));
    }
}

uint64_t DrawListRegistry::Bytes(uint32_t links) { return (uint64_t(links) * sizeof(Link) + 15) & ~uint64_t(15); }

// Chains the links in array order into the free list. With zero links the registry stays usable
// and Add answers false.
void DrawListRegistry::Build(void* block, uint32_t links)
{
    auto* nodes = static_cast<Link*>(block);
    for (uint32_t i = 0; i < links; ++i)
        nodes[i] = {nullptr, i + 1 < links ? &nodes[i + 1] : nullptr};
    freeHead = links && nodes ? nodes : nullptr;
    std::memset(heads, 0, sizeof(heads));
    capacity = nodes ? links : 0;
    count = 0;
}

// The block of links is not freed here. A list destroyed afterwards finds its bucket empty, and
// Remove does nothing.
void DrawListRegistry::Clear()
{
    freeHead = nullptr;
    std::memset(heads, 0, sizeof(heads));
    capacity = 0;
    count = 0;
}

// The low four bits are dropped and the next eight kept: address 0x12345670 gives 0x67.
uint32_t DrawListRegistry::BucketOf(const DrawList* list) { return uint32_t(reinterpret_cast<uintptr_t>(list) >> 4) & 0xFF; }

// Puts the list at the head of its bucket. It does not look for an earlier entry, so a list added
// twice takes two links, and one Remove gives back only one.
bool DrawListRegistry::Add(DrawList* list)
{
    Link* link = freeHead;
    if (!link || !list)
        return false;
    freeHead = link->next;
    Link*& head = heads[BucketOf(list)];
    *link = {list, head};
    head = link;
    ++count;
    return true;
}

void DrawListRegistry::Remove(DrawList* list)
{
    // Walks the pointers to the links and not the links, so unhooking the first of a bucket is the
    // same step as unhooking a later one. A list that was not entered leaves everything unchanged.
    for (Link** at = &heads[BucketOf(list)]; *at; at = &(*at)->next) {
        if ((*at)->list == list) {
            Link* link = *at;
            *at = link->next;
            *link = {nullptr, freeHead};
            freeHead = link;
            --count;
            return;
        }
    }
}

// Compares addresses only and never reads the list, so it can be asked about a pointer whose list
// may already be gone.
bool DrawListRegistry::Contains(const DrawList* list) const
{
    for (const Link* link = heads[BucketOf(list)]; link; link = link->next)
        if (link->list == list)
            return true;
    return false;
}
