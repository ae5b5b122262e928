/*
 * Hands out writable pointers into a draw list's vertex and index buffers for one primitive. The
 * primitive's record gives the offsets and counts, and a stream is marked dirty over just the
 * range handed out. Counts may be set while a pointer is null, so callers must test the pointers.
 */
#include "world/draw_list_streams.h"

#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/stream_buffer.h"

DrawListStreams GetDrawListStreams(DrawList& list, uint32_t primitive)
{
    DrawListStreams out;
    if (primitive >= list.GetNumPrimitives() || !list.GetVertexStream() || !list.GetIndexStream())
        return out;
    Primitive* record = list.GetPrimitive(primitive);
    const DrawListFormat& format = list.GetFormat();
    const uint32_t* offsets = record->StreamOffsets();
    StreamBuffer* vertices = list.GetVertexStream();
    out.vertexCount = record->vertexCount;
    out.indexCount = record->indexCount;
    auto stream = [&](uint32_t n, uint32_t elementBytes) -> uint8_t* {
        // The product and the sum are 64-bit, so large counts cannot wrap round and pass the size
        // test.
        const uint64_t bytes = uint64_t(elementBytes) * record->vertexCount;
        if (offsets[n] + bytes > uint64_t(vertices->size))
            return nullptr;
        return vertices->MarkDirty(offsets[n], uint32_t(bytes));
    };
    out.positions = reinterpret_cast<float*>(stream(0, format.GetPositionSize()));
    // Streams are numbered in order of the channels present: with one normal and one colour
    // channel, colours are stream 2 and texture coordinates stream 3.
    const uint32_t colourStream = 1u + format.normals;
    if (format.colours)
        out.colours = reinterpret_cast<uint32_t*>(stream(colourStream, 4));
    if (format.texCoords)
        out.texCoords = reinterpret_cast<float*>(
            stream(colourStream + format.colours + format.secondColours, 8));
    StreamBuffer* indices = list.GetIndexStream();
    const uint32_t indexSize = format.GetIndexSize();
    const uint64_t first = uint64_t(record->firstIndex) * indexSize;
    const uint64_t bytes = uint64_t(record->indexCount) * indexSize;
    if (first + bytes <= uint64_t(indices->size)) {
        uint8_t* p = indices->MarkDirty(uint32_t(first), uint32_t(bytes));
        if (format.shortIndices)
            out.indices16 = reinterpret_cast<uint16_t*>(p);
        else
            out.indices32 = reinterpret_cast<uint32_t*>(p);
    }
    return out;
}
