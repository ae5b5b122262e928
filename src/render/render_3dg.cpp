/*
 * Turns the primitives of a 3DG geometry file into device buffers and takes them down again. Load
 * upgrades the image and relocates it; Primitive::Upload later checks the streams, converts vertex
 * formats the device cannot use and records buffers and CPU copies in the stream sections, while
 * UploadHeightMap keeps its buffer pointer in the primitive's own body. The uploaded mark ties
 * these steps together: upload sets it last, and release does nothing without it. Unloading passes
 * each primitive section to OnSectionUnload, which must run before the image and the upgraded
 * block go, because the records that own the buffers lie inside them.
 */
#include "render/render_3dg.h"

#include "core/logger.h"
#include "render/draw_adapters.h"
#include "render/geometry_device.h"
#include "render/geometry_upgrader.h"
#include "render/render_2dm.h"
#include "render/render_file_upgrade.h"
#include "render/state_cache.h"
#include "render/stream_buffer.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Bytes that one vertex takes in a stream of each format, indexed by format number. Upload sizes
// and checks its streams from this table, so an entry must agree with what GeometryConvertStream
// writes per vertex.
constexpr uint8_t kGeometryFormatBytes[kVertexFormatCount] = {12, 8, 4, 4, 16, 8, 12, 16, 0, 4, 8, 8, 8,
                                                              4,  4, 4, 2, 4, 4, 8, 12, 12, 4, 8, 8, 0};
// The vertex usage each element kind produces (declaration usage numbers).
constexpr uint8_t kGeometryKindUsage[kPrimitiveVertexKinds] = {0, 3, 10, 10, 5, 6, 7, 2, 1};
constexpr char kGeometryGunTime[8] = {'G', 'U', 'N', ' ', 'T', 'I', 'M', 'E'};
// The bytes of the descriptors as loaded, kept behind a converted vertex block.
constexpr uint32_t kGeometryDescriptorBytes = 56;
// About 1 / 511, so that the packed range of -511 to 511 becomes -1 to 1.
constexpr float kGeometryPackedScale = 0.0019569471f;

// Reads ten bits as a signed number: 0x3FF is 1023 - 1024 = -1. The lowest value, -512, is raised
// to -511 so that the range is symmetric and the scaled result does not pass -1.
int32_t GeometryPackedField(uint32_t word, uint32_t shift)
{
    int32_t v = int32_t((word >> shift) & 0x3FF);
    if (v & 0x200)
        v -= 0x400;
    return v == -512 ? -511 : v;
}

// Whether a stream of `format` converts into `to`: the packed normal formats to floats or to
// four shorts.
bool GeometryConvertStream(uint8_t from, uint8_t to, const uint8_t* source, uint8_t* target, uint32_t vertices)
{
    const uint32_t bytesFrom = GetVertexFormatBytes(from);
    const uint32_t bytesTo = GetVertexFormatBytes(to);
    // Equal formats are copied whole, whatever the format, so this path also serves the streams
    // that need no change beside a converted one.
    if (from == to) {
        std::memcpy(target, source, size_t(bytesFrom) * vertices);
        return true;
    }
    if (from != 22 && from != 9)
        return false;
    for (uint32_t v = 0; v < vertices; ++v) {
        uint32_t word;
        // Copied out bytewise, since a stream may start at an offset that is not aligned for a
        // 32-bit read.
        std::memcpy(&word, source + 4 * size_t(v), 4);
        const int32_t field[3] = {GeometryPackedField(word, 0), GeometryPackedField(word, 10),
                                  GeometryPackedField(word, 20)};
        uint8_t* at = target + size_t(bytesTo) * v;
        if (to == 21 || to == 6) {
            for (int i = 0; i < 3; ++i) {
                const float f = float(field[i]) * kGeometryPackedScale;
                std::memcpy(at + 4 * i, &f, 4);
            }
        } else if (to == 24 || to == 25) {
            for (int i = 0; i < 3; ++i) {
                // Scales to the range of a short, adds a half and cuts towards zero: a field of
                // 511 becomes 32767, a field of 0 stays 0.
                const int16_t s = int16_t(std::trunc(float(field[i]) * kGeometryPackedScale * 32767.0f + 0.5f));
                std::memcpy(at + 2 * i, &s, 2);
            }
            // The fourth short is set to full scale. The top two bits of the packed word are not
            // read.
            const int16_t w = 32767;
            std::memcpy(at + 6, &w, 2);
        } else {
            return false;
        }
    }
    return true;
}

// The size check lets callers subtract kStreamRecordSize from the body size without wrapping below
// zero, so it has to come before any use of the stream data.
bool GeometryStreamSection(RenderSection* section)
{
    return section && section->tag == kRenderTagStream && section->BodySize() >= kStreamRecordSize;
}

// Whether a stream section's record holds a device buffer (the upgrader writes none).
bool GeometryStreamInUse(RenderSection* section)
{
    return reinterpret_cast<const StreamBuffer*>(section->Body())->deviceBuffer != nullptr;
}

// Writes a fresh record over the head of the stream section. The data pointer is kept, not copied:
// it leads either to the bytes behind the record or to a converted block that Release frees.
void GeometryFillStream(RenderSection* section, VulkanBuffer* buffer, uint8_t* data, uint32_t size, uint8_t kind)
{
    uint8_t* body = section->Body();
    // Records that start with this marker have three more spots cleared. This happens before the
    // fields are set, so a field that shares those bytes keeps its new value.
    if (std::memcmp(body, kGeometryGunTime, sizeof(kGeometryGunTime)) == 0) {
        std::memset(body + 28, 0, 4);
        std::memset(body + 44, 0, 4);
        std::memset(body + 56, 0, 8);
    }
    auto* stream = reinterpret_cast<StreamBuffer*>(body);
    stream->deviceBuffer = buffer;
    stream->cpuCopy = data;
    stream->size = int32_t(size);
    stream->dirtyStart = 0;
    stream->dirtyEnd = size;
    stream->secondCpuCopy = nullptr;
    // The new device buffer holds nothing yet: the whole stream is dirty, so that the first
    // draw's flush copies it (a clean stream would draw from an empty buffer).
    stream->dirty = 1;
    stream->mode = 0;
    stream->byte42 = 1;
    stream->kindBits = kind;
    stream->secondDeviceBuffer = nullptr;
}

} // namespace

// A format outside the table counts as 0 bytes rather than reading past its end.
uint32_t GetVertexFormatBytes(uint32_t format)
{
    return format < kVertexFormatCount ? kGeometryFormatBytes[format] : 0;
}

// The format to try when the device cannot use the given one. Formats without a substitute give
// kVertexFormatNone, on which Upload gives up before it has changed anything.
uint8_t GetFallbackVertexFormat(uint8_t format)
{
    switch (format) {
    case 9:
    case 24:
        return 6;
    case 22:
    case 25:
        return 21;
    default:
        return kVertexFormatNone;
    }
}

// Unpacks x, y and z from bits 0, 10 and 20. For example, the word 0x1FF holds 511, 0 and 0 and
// gives about (1, 0, 0).
void DecodePackedNormal(uint32_t word, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = float(GeometryPackedField(word, 10 * uint32_t(i))) * kGeometryPackedScale;
}

// ---- Primitive

uint32_t Primitive::GetStreamOffsetCount() const
{
    // Each element of each kind has its own offset, so the length of the offset array is the sum
    // of the counts: counts of 1, 1 and 2 make four offsets.
    uint32_t d = 0;
    for (const PrimitiveStreamDescriptor& s : streams)
        d += s.count;
    return d;
}

bool Primitive::HasCompleteHead()
{
    // The offsets follow the fixed head, 4 bytes each, so five of them need 20 bytes more than the
    // head. The counts are read from the head itself, so the body must already be known to hold
    // kPrimitiveHeadSize bytes.
    return Section()->BodySize() >= kPrimitiveHeadSize + 4 * GetStreamOffsetCount();
}

const uint8_t* Primitive::GetVertexData(uint32_t* size)
{
    *size = 0;
    if (!GeometryStreamSection(vertexStream))
        return nullptr;
    auto* stream = reinterpret_cast<StreamBuffer*>(vertexStream->Body());
    // After an upload the CPU copy is the data that matches the current descriptors, since both
    // may have been converted. The pointer stays with the primitive, and Release may free what it
    // leads to.
    if (uploaded && stream->cpuCopy) {
        *size = uint32_t(stream->size);
        return stream->cpuCopy;
    }
    *size = vertexStream->BodySize() - kStreamRecordSize;
    return vertexStream->Body() + kStreamRecordSize;
}

// Checks everything first, then converts, then creates the buffers. Each failure on the way
// returns with the uploaded mark still clear and, once a block was made, with the old descriptors
// put back.
bool Primitive::Upload()
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device || !HasCompleteHead())
        return false;
    if (uploaded)
        return true; // its buffers exist: a second set would replace them in the stream records
    if (!GeometryStreamSection(vertexStream) || !GeometryStreamSection(indexStream)) {
        LOG_ERROR("Primitive %p has no vertex or index stream section\n", static_cast<void*>(this));
        return false;
    }
    // A stream section holds one stream record, whose device buffer the release destroys. A
    // primitive whose two streams are one section, or whose stream another primitive has
    // uploaded already, would overwrite a live buffer there and leave it to no one.
    if (vertexStream == indexStream || GeometryStreamInUse(vertexStream) || GeometryStreamInUse(indexStream)) {
        LOG_ERROR("Primitive %p: its vertex and index streams are one section or already in use\n",
                  static_cast<void*>(this));
        return false;
    }
    // The formats the device reads; a kind without elements keeps its descriptor.
    PrimitiveStreamDescriptor converted[kPrimitiveElementKinds];
    // The choice of formats is made on a copy, so a refusal further down leaves the primitive's
    // descriptors as they were.
    std::memcpy(converted, streams, sizeof(converted));
    bool conversion = false;
    for (PrimitiveStreamDescriptor& s : converted) {
        if (!s.count)
            continue;
        if (!device->IsVertexFormatUsable(s.format))
            s.format = GetFallbackVertexFormat(s.format);
        if (s.format == kVertexFormatNone || s.format == 0xFF)
            return false;
        // A single changed format sends all streams through the conversion, because they share one
        // block and the offsets behind the changed one move.
        conversion |= s.format != streams[&s - converted].format;
    }

    // Every stream of the data as loaded must lie inside the vertex stream section.
    const uint8_t* source = vertexStream->Body() + kStreamRecordSize;
    const uint64_t sourceSize = vertexStream->BodySize() - kStreamRecordSize;
    const uint32_t* offsets = StreamOffsets();
    uint64_t dataSize = 0;
    uint64_t convertedSize = 0;
    // The index e runs on across all kinds, in step with the flat offset array, while i starts
    // again for each kind. The sum is taken in 64 bits, so a large offset cannot wrap around and
    // pass.
    for (uint32_t k = 0, e = 0; k < kPrimitiveElementKinds; ++k) {
        for (uint32_t i = 0; i < streams[k].count; ++i, ++e) {
            const uint64_t bytes = uint64_t(GetVertexFormatBytes(streams[k].format)) * vertexCount;
            if (offsets[e] + bytes > sourceSize) {
                LOG_ERROR("Primitive %p: stream %u (offset %u, %llu bytes) runs past its %llu bytes of vertex data\n",
                          static_cast<void*>(this), e, offsets[e], (unsigned long long)bytes,
                          (unsigned long long)sourceSize);
                return false;
            }
            dataSize += bytes;
            convertedSize += uint64_t(GetVertexFormatBytes(converted[k].format)) * vertexCount;
        }
    }
    // The index data starts right behind the stream record, so only the rest of the body counts as
    // room for it.
    const uint64_t indexBytes = uint64_t(indexCount) * GetIndexBytes();
    if (indexBytes > indexStream->BodySize() - kStreamRecordSize) {
        LOG_ERROR("Primitive %p: %u indices need %llu bytes, its index stream holds %u\n", static_cast<void*>(this),
                  indexCount, (unsigned long long)indexBytes, indexStream->BodySize() - kStreamRecordSize);
        return false;
    }
    // Streams may each fit and still share bytes: two streams of 1200 bytes at offset 0 pass the
    // check above in a 1200-byte section but add up to 2400. The second limit keeps the converted
    // size within 32 bits.
    if (dataSize > sourceSize || convertedSize > 0xFFFFFFF0u)
        return false;

    // Without conversion the section's own bytes serve as the CPU copy, and nothing is allocated
    // or freed for them.
    uint8_t* data = const_cast<uint8_t*>(source);
    uint32_t size = uint32_t(dataSize);
    if (conversion) {
        // Conversion can enlarge the data: 100 packed normals of 4 bytes take 400 bytes, and 1200
        // as three floats each. The allocation adds room at the end for the descriptors as loaded.
        size = uint32_t(convertedSize);
        data = static_cast<uint8_t*>(::operator new(size_t(size) + kGeometryDescriptorBytes, std::nothrow));
        if (!data)
            return false;
        std::memset(data, 0, size_t(size) + kGeometryDescriptorBytes);
        // The new offsets go into the same array that the old ones are read from, so each stream
        // must be converted before its entry is overwritten.
        uint32_t* newOffsets = StreamOffsets();
        uint32_t at = 0;
        for (uint32_t k = 0, e = 0; k < kPrimitiveElementKinds; ++k) {
            for (uint32_t i = 0; i < streams[k].count; ++i, ++e) {
                // Kinds past the vertex kinds keep zeros, as does a pair without conversion.
                if (k < kPrimitiveVertexKinds)
                    GeometryConvertStream(streams[k].format, converted[k].format, source + offsets[e], data + at,
                                          vertexCount);
                // The converted streams are packed without gaps: with 100 vertices and streams of
                // 12, 12 and 8 bytes the offsets are 0, 1200 and 2400.
                newOffsets[e] = at;
                at += GetVertexFormatBytes(converted[k].format) * vertexCount;
            }
        }
        // The old descriptors are saved before the converted ones replace them. Release and
        // freeConverted take them back from here, so the two copies must not change places.
        std::memcpy(data + size, streams, kGeometryDescriptorBytes);
        std::memcpy(streams, converted, sizeof(converted));
    }

    // Undoes the conversion when a buffer cannot be made. The descriptors are read back before the
    // block that holds them is freed, and without conversion it must do nothing, as the data then
    // belongs to the section.
    auto freeConverted = [&] {
        if (!conversion)
            return;
        std::memcpy(streams, data + size, kGeometryDescriptorBytes);
        ::operator delete(data);
    };
    VulkanBuffer* vertexBuffer = device->CreateBuffer(kGeometryVertexBuffer, size, 0, false);
    if (!vertexBuffer) {
        freeConverted();
        return false;
    }
    GeometryFillStream(vertexStream, vertexBuffer, data, size, StreamBuffer::kKindVertex);
    VulkanBuffer* indexBuffer = device->CreateBuffer(kGeometryIndexBuffer, uint32_t(indexBytes), GetIndexBytes(), false);
    if (!indexBuffer) {
        // The vertex record is already filled at this point. Its buffer must be cleared, or
        // GeometryStreamInUse would refuse the next attempt, and its CPU copy may lead into the
        // block freed just below.
        reinterpret_cast<StreamBuffer*>(vertexStream->Body())->deviceBuffer = nullptr;
        reinterpret_cast<StreamBuffer*>(vertexStream->Body())->cpuCopy = nullptr;
        device->DestroyBuffer(vertexBuffer);
        freeConverted();
        return false;
    }
    GeometryFillStream(indexStream, indexBuffer, indexStream->Body() + kStreamRecordSize, uint32_t(indexBytes),
                       StreamBuffer::kKindIndex);
    // Comes after the conversion, since the layout has to name the formats that the buffers really
    // hold. A missing layout does not make the upload fail.
    CreateVertexLayout();
    uploaded = 1;
    return true;
}

// Builds the layout once and keeps it: Release does not clear it, so a later upload finds it and
// returns at once.
void Primitive::CreateVertexLayout()
{
    if (layout)
        return;
    uint32_t total = 0;
    for (const PrimitiveStreamDescriptor& s : streams)
        total += s.count;
    // Guards the fixed array below. The total includes kinds past the vertex kinds, which get no
    // element, so the loop cannot write more than was counted here.
    if (total > kMaxPrimitiveElements)
        return;
    GeometryDevice* device = GetGeometryDevice();
    if (!device)
        return;
    VertexElementRecord elements[kMaxPrimitiveElements];
    uint32_t count = 0;
    for (uint32_t k = 0; k < kPrimitiveVertexKinds; ++k) {
        for (uint32_t i = 0; i < streams[k].count; ++i) {
            VertexElementRecord& e = elements[count];
            // Each element reads from a stream of its own, hence the running stream number and the
            // offset of 0. The usage index counts within one kind, so two elements of the same
            // kind get 0 and 1.
            e.stream = uint16_t(count);
            e.offset = 0;
            e.type = streams[k].format;
            e.method = 0;
            e.usage = kGeometryKindUsage[k];
            e.usageIndex = uint8_t(i);
            ++count;
        }
    }
    layout = device->GetSharedVertexLayout(elements, count, layoutVariant == kPrimitiveLayoutVariantMarker);
}

// Uploads the heights of a square grid, 4 bytes each, which follow an 8-byte slot in the
// primitive's body. The buffer pointer is kept in that slot, not in a stream record.
bool Primitive::UploadHeightMap()
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device || !HasCompleteHead())
        return false;
    if (uploaded)
        return true; // a second buffer would replace the first in the slot
    // The rounded root is squared again to test for a square: 4225 heights give a side of 65,
    // while 4226 also round to 65 and are refused, as 65 * 65 is not 4226.
    const uint32_t side = uint32_t(std::lround(std::sqrt(double(vertexCount))));
    if (uint64_t(side) * side != vertexCount) {
        LOG_ERROR("Height map %p: %u heights make no square\n", static_cast<void*>(this), vertexCount);
        return false;
    }
    uint8_t* slot = GetBufferSlot();
    const uint8_t* heights = slot + 8;
    const uint64_t available = Section()->End() - heights;
    // Slot and heights must both lie inside the section: 4225 heights need 16900 + 8 = 16908 bytes
    // from the slot on. This also bounds the 32-bit buffer size computed below.
    if (uint64_t(vertexCount) * 4 + 8 > uint64_t(Section()->End() - slot) || uint64_t(vertexCount) * 4 > available) {
        LOG_ERROR("Height map %p: %u heights run past its body\n", static_cast<void*>(this), vertexCount);
        return false;
    }
    VulkanBuffer* buffer = device->CreateBuffer(kGeometryVertexBuffer, 4 * vertexCount, 0, false);
    if (!buffer)
        return false;
    // The slot is plain bytes of the body, so the pointer is copied in here and copied out again
    // in ReleaseHeightMap.
    std::memcpy(slot, &buffer, sizeof(buffer));
    if (auto* target = static_cast<uint8_t*>(device->LockBuffer(buffer, 0, 0, false))) {
        for (uint32_t row = 0; row < side; ++row)
            std::memcpy(target + 4 * size_t(row) * side, heights + 4 * size_t(row) * side, 4 * size_t(side));
        device->UnlockBuffer(buffer);
    }
    uploaded = 1;
    return true;
}

// Takes back what Upload made. The mark is cleared first, so a second call does nothing and a
// later Upload can start afresh.
void Primitive::Release()
{
    if (!uploaded)
        return;
    uploaded = 0;
    // No stream may stay bound to a buffer that is about to go.
    gStateCache.ForgetStreams();
    GeometryDevice* device = GetGeometryDevice();
    if (GeometryStreamSection(vertexStream)) {
        auto* stream = reinterpret_cast<StreamBuffer*>(vertexStream->Body());
        if (device)
            device->DestroyBuffer(stream->deviceBuffer);
        stream->deviceBuffer = nullptr;
        // A converted block lies outside the section and carries the descriptors as loaded.
        if (stream->cpuCopy && stream->cpuCopy != vertexStream->Body() + kStreamRecordSize) {
            // Upload put the old descriptors right behind the data, so the stream size must still
            // be the one set there. They are copied back before the block is freed.
            std::memcpy(streams, stream->cpuCopy + stream->size, kGeometryDescriptorBytes);
            ::operator delete(stream->cpuCopy);
        }
        stream->cpuCopy = nullptr;
    }
    if (GeometryStreamSection(indexStream)) {
        // The index CPU copy points into the section itself, so it is dropped here and not freed.
        auto* stream = reinterpret_cast<StreamBuffer*>(indexStream->Body());
        if (device)
            device->DestroyBuffer(stream->deviceBuffer);
        stream->deviceBuffer = nullptr;
        stream->cpuCopy = nullptr;
    }
}

// The counterpart of UploadHeightMap. It must not be used on other primitives, because it takes
// the first 8 bytes of the slot for a buffer pointer.
void Primitive::ReleaseHeightMap()
{
    if (!uploaded)
        return;
    uploaded = 0;
    uint8_t* slot = GetBufferSlot();
    VulkanBuffer* buffer = nullptr;
    std::memcpy(&buffer, slot, sizeof(buffer));
    if (GeometryDevice* device = GetGeometryDevice())
        device->DestroyBuffer(buffer);
    std::memset(slot, 0, sizeof(buffer));
}

// ---- Render3DG

Render3DG::~Render3DG()
{
    FreeUpgradedBlock(upgraded);
}

// Returns true for a file of another version as well, but such a file has no geometries noted, so
// FindGeometry finds nothing in it.
bool Render3DG::Load(void* image, size_t size)
{
    Unload();
    if (!image || !Bind(image, size, "3DG"))
        return false;
    geometries = nullptr;
    if (GetHeader()->majorVersion != kRender3DGVersion) {
        // Accepted as it is and never relocated, whatever its flags say: its sections are no
        // primitives to release.
        GetHeader()->flags &= ~kRenderFileBound;
        return true;
    }
    if (GetHeader()->flags & kRenderFileRuntime) {
        LOG_ERROR("3DG file claims the runtime layout (flags 0x%08x): refused\n", GetHeader()->flags);
        Unbind();
        return false;
    }
    size_t upgradedSize = 0;
    uint8_t* block = GeometryUpgrader::Upgrade(image, size, &upgradedSize);
    if (!block) {
        LOG_ERROR("Failed to upgrade 3DG!\n");
        Unbind();
        return false;
    }
    if (!BindUpgraded(upgraded, block, upgradedSize, "upgraded 3DG"))
        return false;
    // Unload releases sections only when this flag is set, so a value carried over from the file
    // must not stand in for a finished relocation.
    GetHeader()->flags &= ~kRenderFileBound;
    return Relocate();
}

bool Render3DG::OnSection(RenderSection* section)
{
    if (section->tag == kRenderTagGeometries) {
        geometries = section;
    } else if (section->tag == kRenderTagPrimitive && section->BodySize() >= kPrimitiveHeadSize) {
        // The byte in the image may hold anything. Left set, it would make Upload return early and
        // Release destroy buffers that were not created.
        reinterpret_cast<Primitive*>(section->Body())->uploaded = 0;
    }
    return true;
}

void Render3DG::OnSectionUnload(RenderSection* section)
{
    if (section->tag != kRenderTagPrimitive || section->BodySize() < kPrimitiveHeadSize)
        return;
    auto* primitive = reinterpret_cast<Primitive*>(section->Body());
    // The draw record is forgotten before the check of the head, so that a primitive with a
    // cut-off offset array is dropped from the draw side too.
    ForgetPrimitiveDrawRecord(primitive);
    if (!primitive->HasCompleteHead())
        return;
    // The type decides where the buffer pointer lies: in the body's slot for a height map, in the
    // stream records for the rest.
    if (primitive->type == kPrimitiveTypeHeightMap)
        primitive->ReleaseHeightMap();
    else
        primitive->Release();
}

void Render3DG::Unload()
{
    // Being bound is not enough: a file of another version is bound but was not relocated, and its
    // sections must not be treated as primitives.
    if (IsBound() && (GetHeader()->flags & kRenderFileBound))
        ReleaseSections();
    Unbind();
    geometries = nullptr;
    FreeUpgradedBlock(upgraded);
    upgraded = nullptr;
}

// Walks entries of 16 bytes, a hashcode and then a section pointer, and returns the first match.
// The pointers are usable only after relocation.
RenderSection* Render3DG::FindGeometry(uint64_t hashcode) const
{
    RenderSection* pHashcodeSection = geometries ? geometries->FirstChild() : nullptr;
    if (!pHashcodeSection)
        return nullptr;
    if (pHashcodeSection->tag != kHashcodesMagic) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pHashcodeSection->Type == kHashcodesMagic");
        return nullptr;
    }
    const uint8_t* entries = pHashcodeSection->Body();
    for (uint32_t i = 0; i < pHashcodeSection->BodySize() / 16; ++i) {
        uint64_t hash;
        std::memcpy(&hash, entries + 16 * i, 8);
        if (hash == hashcode) {
            RenderSection* geometry;
            std::memcpy(&geometry, entries + 16 * i + 8, 8);
            return geometry;
        }
    }
    return nullptr;
}
