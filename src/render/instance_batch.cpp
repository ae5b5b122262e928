/*
 * Collects instance transforms and tints in a locked vertex buffer and binds it so that the
 * caller's next draw repeats one primitive for all of them. Create makes the four layouts and the
 * buffer. For each primitive the caller selects a layout, adds instances until Add answers false,
 * draws, and calls End to restore the stream frequencies. The geometry stream count set by
 * SelectLayout is shared by these steps, because it is also the index of the instance stream.
 */
#include "render/instance_batch.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/draw_record.h"
#include "render/geometry_device.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"

#include <cstring>

namespace {

constexpr uint8_t kBatchRowFormat = 27; // a row of the per-instance transform (four floats)
constexpr uint8_t kBatchFloat4Format = 4;
constexpr uint32_t kBatchPerInstance = 0x80000001u;
constexpr uint32_t kBatchInstanceCount = 0x40000000u;
constexpr uint32_t kBatchListLength = 10;

// The geometry streams are numbered from 0, so geometryStreams is also the stream that the
// per-instance elements of the list use: 2 in the first list, 4 in the third.
struct BatchList {
    VertexElementRecord elements[kBatchListLength];
    uint32_t geometryStreams;
};

constexpr VertexElementRecord BatchElement(uint16_t stream, uint16_t offset, uint8_t format, uint8_t usage,
                                           uint8_t usageIndex)
{
    return {stream, offset, format, 0, usage, usageIndex};
}

constexpr VertexElementRecord kBatchEnd{0xFF, 0, 0xFF, 0, 0, 0};

// A position, B colour, C colour and texture coordinate, D texture coordinate.
const BatchList kBatchLists[InstanceBatch::kLayoutCount] = {
    {{BatchElement(0, 0, 0, 0, 0), BatchElement(1, 0, 9, 3, 0), BatchElement(2, 0, 27, 5, 0),
      BatchElement(2, 16, 27, 5, 1), BatchElement(2, 32, 27, 5, 2), BatchElement(2, 48, 2, 10, 0), kBatchEnd},
     2},
    {{BatchElement(0, 0, 0, 0, 0), BatchElement(1, 0, 9, 3, 0), BatchElement(2, 0, 2, 10, 0),
      BatchElement(3, 0, 27, 5, 0), BatchElement(3, 16, 27, 5, 1), BatchElement(3, 32, 27, 5, 2),
      BatchElement(3, 48, 2, 10, 1), kBatchEnd},
     3},
    {{BatchElement(0, 0, 0, 0, 0), BatchElement(1, 0, 9, 3, 0), BatchElement(2, 0, 2, 10, 0),
      BatchElement(3, 0, 12, 5, 0), BatchElement(4, 0, 27, 5, 1), BatchElement(4, 16, 27, 5, 2),
      BatchElement(4, 32, 27, 5, 3), BatchElement(4, 48, 2, 10, 1), kBatchEnd},
     4},
    {{BatchElement(0, 0, 0, 0, 0), BatchElement(1, 0, 9, 3, 0), BatchElement(2, 0, 12, 5, 0),
      BatchElement(3, 0, 27, 5, 1), BatchElement(3, 16, 27, 5, 2), BatchElement(3, 32, 27, 5, 3),
      BatchElement(3, 48, 2, 10, 0), kBatchEnd},
     3},
};

// Whether a descriptor is one element of format 0.
bool BatchHasStream(const PrimitiveStreamDescriptor& d)
{
    return d.count == 1 && d.format == 0;
}

} // namespace

bool InstanceBatch::Create()
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device)
        return false;
    for (uint32_t l = 0; l < kLayoutCount; ++l) {
        VertexElementRecord list[kBatchListLength];
        // Works on a copy, because the types may be changed below and the table is constant.
        std::memcpy(list, kBatchLists[l].elements, sizeof(list));
        bool usable = true;
        for (VertexElementRecord& e : list) {
            if (e.stream == 0xFF)
                break;
            // The transform rows are read as four floats.
            const uint8_t checked = e.type == kBatchRowFormat ? kBatchFloat4Format : e.type;
            if (device->IsVertexFormatUsable(checked))
                continue;
            // Type 25 is the one type with a replacement, and the layout stays usable with it. Any
            // other type the device cannot read makes Create fail.
            if (e.type == 25) {
                e.type = 21;
            } else {
                if (e.type != 9 && e.type != 22 && e.type != 24)
                    e.type = kVertexFormatNone;
                usable = false;
            }
        }
        if (!usable) {
            LOG_ERROR("Instancing layout %u cannot be read by this device\n", l);
            return false;
        }
        layouts[l] = device->CreateVertexLayout(list, false);
        if (!layouts[l])
            return false;
    }
    // Room for 100 instances of 64 bytes, 6400 bytes in all: 48 for the transform, 4 for the tint,
    // the rest not written.
    buffer = device->CreateBuffer(kGeometryVertexBuffer, kMaxInstances * kInstanceStride, kInstanceStride, true);
    return buffer != nullptr;
}

void InstanceBatch::SelectLayout(const Primitive& primitive)
{
    const bool colour = BatchHasStream(primitive.streams[2]);
    const bool texture = BatchHasStream(primitive.streams[4]);
    // Both streams choose list 2, colour alone 1, texture coordinates alone 3, and neither 0.
    const uint32_t which = colour && texture ? 2 : colour ? 1 : texture ? 3 : 0;
    geometryStreams = kBatchLists[which].geometryStreams;
    if (GeometryDevice* device = GetGeometryDevice())
        device->SetVertexLayout(layouts[which]);
}

bool InstanceBatch::Add(const RenderInstance& instance, const Matrix44& matrix, bool flush)
{
    const uint32_t tint = (instance.flags & RenderInstance::kFlagTintColours) ? instance.colour : 0xFFFFFFFFu;
    return AddTinted(tint, matrix, flush);
}

bool InstanceBatch::Add(const DrawInstance* instance, const Matrix44& matrix, bool flush)
{
    const uint32_t tintBits = DrawInstance::kFlagColour0 | DrawInstance::kFlagColour1 | DrawInstance::kFlagColour2 |
                              DrawInstance::kFlagModulate;
    const uint32_t tint = instance && (instance->flags & tintBits) ? instance->colour : 0xFFFFFFFFu;
    return AddTinted(tint, matrix, flush);
}

bool InstanceBatch::AddTinted(uint32_t tint, const Matrix44& matrix, bool flush)
{
    GeometryDevice* device = GetGeometryDevice();
    if (!device || !buffer)
        return false;
    // The buffer is locked with the first instance of a batch and stays locked until the batch is
    // bound.
    if (count == 0)
        writePointer = static_cast<uint8_t*>(device->LockBuffer(buffer, 0, kMaxInstances * kInstanceStride, true));
    if (writePointer) {
        float columns[12];
        // Turns the matrix on its side and drops its fourth column: columns[3] is row[3].x and
        // columns[4] is row[0].y.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 4; ++r)
                columns[4 * c + r] = (&matrix.row[r].x)[c];
        std::memcpy(writePointer, columns, sizeof(columns));
        std::memcpy(writePointer + 48, &tint, 4);
        writePointer += kInstanceStride;
    }
    ++count;
    // The 100th instance ends the batch even without flush, so the caller has to draw whenever the
    // answer is false.
    if (count < kMaxInstances && !flush)
        return true;
    device->UnlockBuffer(buffer);
    device->SetVertexBuffer(buffer, geometryStreams, kInstanceStride, 0);
    // Each geometry stream is repeated once per collected instance, while the instance stream
    // steps once per instance.
    for (uint32_t s = 0; s < geometryStreams; ++s)
        device->SetStreamSourceFrequency(s, count | kBatchInstanceCount);
    device->SetStreamSourceFrequency(geometryStreams, kBatchPerInstance);
    // The instance count now lives in the stream frequencies, so the next Add can start a new
    // batch with a fresh lock.
    count = 0;
    writePointer = nullptr;
    return false;
}

void InstanceBatch::End()
{
    if (GeometryDevice* device = GetGeometryDevice())
        for (uint32_t s = 0; s <= geometryStreams; ++s)
            device->SetStreamSourceFrequency(s, 1);
    count = 0;
    writePointer = nullptr;
}

void InstanceBatch::Release()
{
    GeometryDevice* device = GetGeometryDevice();
    for (VertexLayout*& layout : layouts) {
        if (device && layout)
            device->DestroyVertexLayout(layout);
        layout = nullptr;
    }
    if (device && buffer)
        device->DestroyBuffer(buffer);
    buffer = nullptr;
    count = 0;
    writePointer = nullptr;
}
