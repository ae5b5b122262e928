/*
 * Adapts a render-core draw list to the debug draw list interface, for whole frames of indexed
 * vertices and for single primitives. A frame first creates the list, then asks for vertex
 * storage, and only then adds draws, because each draw record takes its vertex count from the last
 * storage request. Storage requests answer null when the list is not created or the request is
 * larger than its stream.
 */
#include "debug/render_debug_draw_list.h"

#include "render/render_3dg.h"
#include "render/stream_buffer.h"

DrawListFormat RenderDebugDrawList::ImguiFormat()
{
    // Texture coordinates are off because u and v travel in the last two floats of the wide
    // position. 16 bytes of position plus 4 of colour give the 20 that GSImgui's kVertexBytes and
    // kColourOffset count on.
    DrawListFormat imgui;
    imgui.normals = 0;
    imgui.colours = 1;
    imgui.secondColours = 0;
    imgui.texCoords = 0;
    imgui.tangents = 0;
    imgui.binormals = 0;
    imgui.shortIndices = 1;
    imgui.widePositions = 1;
    return imgui;
}

RenderDebugDrawList::RenderDebugDrawList(const DrawListFormat& vertexFormat) : format(vertexFormat) {}

RenderDebugDrawList::~RenderDebugDrawList()
{
    if (list.IsCreated())
        list.Destroy();
}

bool RenderDebugDrawList::Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool dynamic,
                                 const char* name, bool indexed)
{
    // The old count belonged to the previous storage; a draw added before new storage is requested
    // covers no vertices.
    storedVertices = 0;
    return list.Create(maxPrimitives, maxVertices, maxIndices, dynamic, &format, name, indexed);
}

void* RenderDebugDrawList::GetVertexStorage(uint32_t bytes)
{
    if (!list.IsCreated())
        return nullptr;
    // The storage is the whole stream; a request beyond it has no storage.
    StreamBuffer* stream = list.GetVertexStream();
    if (!stream || bytes > uint32_t(stream->size))
        return nullptr;
    // Whole vertices only: 2000 bytes at 20 each give 100. A vertex size of zero gives 0 instead
    // of a division by zero.
    storedVertices = list.GetVertexSize() ? bytes / list.GetVertexSize() : 0;
    return list.GetVertexWritePointer(bytes);
}

void* RenderDebugDrawList::GetIndexStorage(uint32_t bytes)
{
    // Same limits as the vertex storage, but no count is kept, since each draw item brings its own
    // index range.
    if (!list.IsCreated())
        return nullptr;
    StreamBuffer* stream = list.GetIndexStream();
    if (!stream || bytes > uint32_t(stream->size))
        return nullptr;
    return list.GetIndexWritePointer(bytes);
}

bool RenderDebugDrawList::AddDraw(Material* material, SetupNodeList* setup, const DebugDrawItem& draw)
{
    Primitive* primitive = list.AddPrimitiveRecord(material, setup);
    if (!primitive)
        return false;
    primitive->type = uint8_t(draw.primitiveType);
    primitive->indexFormat = list.GetIndexSize() == 2 ? 1 : 0;
    primitive->firstVertex = 0;
    // Every draw spans all stored vertices; its index range selects what it uses.
    primitive->vertexCount = storedVertices;
    primitive->firstIndex = draw.firstIndex;
    primitive->indexCount = draw.indexCount;
    // The position stream and the colour stream read one interleaved vertex each: the packed
    // layout steps every stream by the sum of the element sizes.
    primitive->layoutVariant = kPrimitiveLayoutVariantMarker;
    uint32_t* offsets = primitive->StreamOffsets();
    offsets[0] = draw.streamOffsets[0];
    offsets[1] = draw.streamOffsets[1];
    // The end of the vertex data the draw may reference.
    offsets[2] = storedVertices * list.GetVertexSize();
    return true;
}

bool RenderDebugDrawList::Begin(uint32_t primitiveType, uint32_t vertexCount)
{
    // The list takes the type as one byte. A larger value is refused here, as 0x104 would
    // otherwise be narrowed to 4.
    return primitiveType <= 0xFF && list.Begin(uint8_t(primitiveType), vertexCount);
}
