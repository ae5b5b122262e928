// Draw lists over the recording geometry device: capacities, stream placement, indices of
// vertices and strip restarts, room that runs out, the registry and the primitive records the
// render context reads.
#include "render/draw_list.h"

#include "render/draw_record.h"
#include "render/render_3dg.h"
#include "render/render_file.h"
#include "render/stream_buffer.h"
#include "support/fake_geometry_device.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using testsupport::FakeGeometryDevice;

namespace {

// A registry of 512 links for the duration of a test, as the render service configures it.
class DrawListTestRegistry {
public:
    // Bytes / 8 + 1 words always cover the requested size, including a remainder of up to 7 bytes
    // that the division drops.
    explicit DrawListTestRegistry(uint32_t links = 512) : block(DrawListRegistry::Bytes(links) / 8 + 1)
    {
        gLiveDrawLists.Build(block.data(), links);
    }
    // The destructor's body runs before the member is freed, so the global registry lets go of the
    // block while its memory still exists.
    ~DrawListTestRegistry() { gLiveDrawLists.Clear(); }

private:
    // The memory the registry's links live in; 64-bit words give it 8-byte alignment.
    std::vector<uint64_t> block;
};

// Reads a primitive's indices back from the list's own memory, past the stream header and from the
// primitive's first index on. With firstIndex 10 and 4-byte indices, reading starts 40 bytes into
// the data. Both index widths come back as 32-bit values, so tests can compare them alike. The
// primitive must exist.
std::vector<uint32_t> DrawListIndices(DrawList& list, uint32_t primitive)
{
    Primitive* p = list.GetPrimitive(primitive);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list.GetIndexRecord()) + DrawList::kStreamHeaderSize;
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < p->indexCount; ++i) {
        const uint32_t at = (p->firstIndex + i) * list.GetIndexSize();
        if (list.GetIndexSize() == 2) {
            uint16_t v;
            // Copied rather than read through a cast pointer, so neither alignment nor aliasing of
            // the byte data matters.
            std::memcpy(&v, data + at, 2);
            out.push_back(v);
        } else {
            uint32_t v;
            std::memcpy(&v, data + at, 4);
            out.push_back(v);
        }
    }
    return out;
}

// Start of the vertex bytes behind the stream header; a primitive's stream offsets count from
// here.
const uint8_t* DrawListVertexData(DrawList& list)
{
    return reinterpret_cast<const uint8_t*>(list.GetVertexRecord()) + DrawList::kStreamHeaderSize;
}

} // namespace

TEST(DrawList, CapacitiesAndReservesFollowTheCreateArguments)
{
    // The device is never passed to the list, yet the list's buffers are made on it. It is
    // declared before the lists in each test, so it outlives them.
    FakeGeometryDevice device;
    struct Case {
        uint32_t vertices, indices;
        bool indexed;
        uint32_t vertexCapacity, indexCapacity, restartReserve;
    };
    // When the last flag is false, the index argument is not the capacity itself: 3 gives 18
    // indices for 10 vertices. When it is true, it is the capacity, with 51 rounded up to 52. In
    // each row the reserve is half of what the index capacity has over the vertex capacity, (1650
    // - 1350) / 2 = 150, and 0 when it has nothing over.
    const Case cases[] = {
        {16, 0, false, 16, 16, 0},
        {3, 0, false, 4, 4, 0},
        {10, 3, false, 10, 18, 4},
        {1350, 1650, true, 1350, 1650, 150},
        {100, 51, true, 100, 52, 0},
    };
    for (const Case& c : cases) {
        DrawList list;
        ASSERT_TRUE(list.Create(4, c.vertices, c.indices, false, nullptr, "caps", c.indexed));
        EXPECT_EQ(list.GetVertexCapacity(), c.vertexCapacity) << c.vertices;
        EXPECT_EQ(list.GetIndexCapacity(), c.indexCapacity) << c.vertices;
        EXPECT_EQ(list.GetRestartReserve(), c.restartReserve) << c.vertices;
        EXPECT_EQ(list.GetBlockSize() % DrawList::kBlockGranularity, 0u);
        list.Destroy();
    }
    // Checked once after the loop: each of the five lists must have given both of its buffers
    // back.
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

TEST(DrawList, DefaultFormatBlockRecordsAndBuffers)
{
    FakeGeometryDevice device;
    DrawList list;
    EXPECT_EQ(list.GetName(), "no name");
    ASSERT_TRUE(list.Create(2, 16, 0, true, nullptr, "quads", false));
    EXPECT_EQ(list.GetName(), "quads");
    // Position 12, normal 12, colour 4 and texture coordinates 8 bytes make 36.
    EXPECT_EQ(list.GetVertexSize(), 36u);
    EXPECT_EQ(list.GetIndexSize(), 4u);
    EXPECT_TRUE(list.IsCreated());

    RenderSection* vertices = list.GetVertexRecord();
    RenderSection* indices = list.GetIndexRecord();
    EXPECT_EQ(vertices->tag, kRenderTagStream);
    EXPECT_EQ(indices->tag, kRenderTagStream);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(indices) % 16, 0u);
    StreamBuffer* stream = list.GetVertexStream();
    EXPECT_EQ(stream->cpuCopy, reinterpret_cast<uint8_t*>(vertices) + 80);
    EXPECT_EQ(stream->size, 36 * 16);
    // All bits set marks an empty dirty range: nothing has been written since the list was
    // created.
    EXPECT_EQ(stream->dirtyStart, 0xFFFFFFFFu);
    EXPECT_EQ(stream->mode, StreamBuffer::kModeNoWait);
    FakeGeometryDevice::Buffer* vb = device.Find(stream->deviceBuffer);
    FakeGeometryDevice::Buffer* ib = device.Find(list.GetIndexStream()->deviceBuffer);
    ASSERT_TRUE(vb && ib);
    EXPECT_EQ(vb->kind, kGeometryVertexBuffer);
    // 16 vertices of 36 bytes; the index buffer below holds 16 indices of 4 bytes, 64 in all. The
    // format field carries the element size in both.
    EXPECT_EQ(vb->bytes.size(), 576u);
    EXPECT_EQ(vb->format, 36u);
    EXPECT_TRUE(vb->dynamic);
    EXPECT_EQ(ib->kind, kGeometryIndexBuffer);
    EXPECT_EQ(ib->bytes.size(), 64u);
    EXPECT_EQ(ib->format, 4u);

    Primitive* p = list.GetPrimitive(0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(p->Section()->tag, kRenderTagPrimitive);
    EXPECT_EQ(p->indexStream, indices);
    EXPECT_EQ(p->vertexStream, vertices);
    // The list made the buffers itself in Create, so its primitives count as uploaded from the
    // start.
    EXPECT_EQ(p->uploaded, 1);
    // Compared at raw byte offsets, so a shift in the record's layout fails here as well as a
    // changed value.
    const uint8_t* body = reinterpret_cast<const uint8_t*>(p);
    const uint8_t descriptors[28] = {1, 0, 0, 12, 1, 6, 0, 12, 1, 2, 0, 4, 0, 2, 0, 4, 1, 12, 0, 8, 0, 21, 0, 12, 0, 6, 0, 12};
    EXPECT_EQ(std::memcmp(body + 64, descriptors, sizeof(descriptors)), 0);
    EXPECT_EQ(body[116], 4);
    // Positions take stream 0, and the other channels follow in the order in which their data is
    // laid out.
    EXPECT_EQ(list.GetElementStream(kDrawListNormal, 0), 1u);
    EXPECT_EQ(list.GetElementStream(kDrawListColour, 0), 2u);
    EXPECT_EQ(list.GetElementStream(kDrawListTexCoord, 0), 3u);
    list.Destroy();
    EXPECT_FALSE(list.IsCreated());
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

TEST(DrawList, QuadWritesEveryChannelAsItsOwnStream)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(4, 16, 0, false, nullptr, nullptr, false));
    // Merely an address to compare. Nothing lies behind it, so this works only while the list
    // stores the material without reading it.
    Material* material = reinterpret_cast<Material*>(uintptr_t(0x1000));
    list.SetMaterial(material);
    Matrix44 m;
    m.row[3] = {5, 6, 7, 1};
    list.SetMatrix(m);
    // Colour, texture coordinate and normal are current values: set once here, they are copied
    // into every vertex that follows.
    list.SetColor(0, 0xFF00FF00u);
    list.SetTexCoord(0, 0.25f, 0.75f);
    list.SetNormal(0, 0, 1, 0);
    ASSERT_TRUE(list.Begin(4, 4));
    EXPECT_EQ(list.GetReservedIndices(), 4u);
    list.Vertex(0, 0, 0);
    list.Vertex(1, 0, 0);
    list.Vertex(0, 1, 0);
    list.Vertex(1, 1, 0);
    // End returns the index of the primitive it closes, here the first one.
    EXPECT_EQ(list.End(), 0);
    // Reset before the checks on purpose: the primitive must have kept its own copy of the matrix,
    // as the 6 read from row 3 below shows.
    list.ResetMatrix();

    EXPECT_EQ(DrawListIndices(list, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
    Primitive* p = list.GetPrimitive(0);
    EXPECT_EQ(p->vertexCount, 4u);
    EXPECT_EQ(p->type, 4);
    // Each offset adds the previous channel's size for 4 vertices: 48 + 48 = 96, + 16 = 112, + 32
    // = 144.
    const uint32_t* offsets = p->StreamOffsets();
    EXPECT_EQ(offsets[0], 0u);   // positions, 4 x 12
    EXPECT_EQ(offsets[1], 48u);  // normals
    EXPECT_EQ(offsets[2], 96u);  // colours
    EXPECT_EQ(offsets[3], 112u); // texture coordinates
    EXPECT_EQ(offsets[4], 144u); // end
    const uint8_t* data = DrawListVertexData(list);
    float position[3];
    // Byte 36 is vertex 3 (3 * 12). It reads (1, 1), not shifted by (5, 6, 7): the matrix is kept
    // beside the primitive and not applied to the positions.
    std::memcpy(position, data + 36, 12);
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(position[1], 1.0f);
    uint32_t colour;
    std::memcpy(&colour, data + 96 + 12, 4);
    EXPECT_EQ(colour, 0xFF00FF00u);
    float uv[2];
    // 8 bytes in is the second vertex's pair, showing that the current coordinate was repeated.
    std::memcpy(uv, data + 112 + 8, 8);
    EXPECT_EQ(uv[1], 0.75f);
    EXPECT_EQ(list.GetPrimitiveMaterial(0), material);
    EXPECT_EQ(list.GetPrimitiveMatrix(0)->row[3].y, 6.0f);
    // A primitive that brings no setup list of its own uses the list's.
    EXPECT_EQ(list.GetPrimitiveSetupList(0), &list.GetSetupList());
    EXPECT_EQ(list.GetVertexStream()->dirtyStart, 0u);
    // The dirty ranges end exactly where the written data does: 144 bytes of vertices and 4
    // indices of 4 bytes.
    EXPECT_EQ(list.GetVertexStream()->dirtyEnd, 144u);
    EXPECT_EQ(list.GetIndexStream()->dirtyEnd, 16u);
    list.Destroy();
}

TEST(DrawList, StripRestartAndSecondPrimitiveIndices)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(4, 12, 2, false, nullptr, nullptr, false));
    // Room is asked for 8 vertices, but the strip ends up with 10 indices; the two extra ones come
    // from the restart room requested in Create.
    ASSERT_TRUE(list.Begin(4, 8));
    for (int i = 0; i < 4; ++i)
        list.Vertex(float(i), 0, 0);
    list.RestartStrip();
    for (int i = 0; i < 4; ++i)
        list.Vertex(float(i), 1, 0);
    EXPECT_EQ(list.End(), 0);
    // The restart repeats the last index before it and the first one after it, 3 and 4. The
    // triangles across the gap, such as (2, 3, 3) and (3, 4, 4), have no area, and the even number
    // of extra indices keeps the winding of the second strip.
    EXPECT_EQ(DrawListIndices(list, 0), (std::vector<uint32_t>{0, 1, 2, 3, 3, 4, 4, 5, 6, 7}));
    EXPECT_EQ(list.GetPrimitive(0)->indexCount, 10u);

    // A second primitive's indices count from 0; its first index places it.
    ASSERT_TRUE(list.Begin(3, 3));
    for (int i = 0; i < 3; ++i)
        list.Vertex(float(i), 2, 0);
    EXPECT_EQ(list.End(), 1);
    EXPECT_EQ(list.GetPrimitive(1)->firstIndex, 10u);
    EXPECT_EQ(DrawListIndices(list, 1), (std::vector<uint32_t>{0, 1, 2}));
    // 8 + 3 vertices and 10 + 3 indices: the repeated indices count in the index total but add no
    // vertices.
    EXPECT_EQ(list.GetVertexTotal(), 11u);
    EXPECT_EQ(list.GetIndexTotal(), 13u);

    // A restart on a list of triangles writes nothing and is reported.
    testsupport::StderrLog log;
    ASSERT_TRUE(list.Begin(3, 1));
    list.Vertex(0, 0, 0);
    list.RestartStrip();
    // Read before End: the count already follows each vertex, and the refused restart has not
    // added to it.
    EXPECT_EQ(list.GetPrimitive(2)->indexCount, 1u);
    list.End();
    EXPECT_NE(log.Stop().find("strip restart on a primitive that is not a strip"), std::string::npos);
    list.Destroy();
}

TEST(DrawList, IndexedBeginAsksForTheRestartRoomCappedAtWhatIsLeft)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(8, 1350, 1650, false, nullptr, nullptr, true));
    ASSERT_TRUE(list.Begin(4, 100));
    // 100 indices for the vertices plus twice the restart reserve of 150 gives 400.
    EXPECT_EQ(list.GetReservedIndices(), 400u);
    list.End(); // nothing written: the totals stay 0
    // Takes 1500 of the 1650 indices, leaving 150 for the strip below.
    ASSERT_TRUE(list.ReservePrimitive(3, 1000, 1500) >= 0);
    ASSERT_TRUE(list.Begin(4, 200));
    // 200 + 2 * 150 = 500 would be wanted, but only 150 indices are left. The request is cut down
    // and Begin still succeeds.
    EXPECT_EQ(list.GetReservedIndices(), 150u);
    list.End();
    list.Destroy();
}

TEST(DrawList, FullListRefusesUntilReset)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(2, 8, 0, false, nullptr, nullptr, false));
    ASSERT_TRUE(list.Begin(3, 3));
    list.End();
    // The empty Begin and End before it used up slot 0, so this takes the second and last one.
    EXPECT_EQ(list.ReservePrimitive(3, 3, 3), 1);
    EXPECT_FALSE(list.Begin(3, 1));
    // Each way of adding a primitive refuses in its own manner once the slots are gone: false, -1
    // or null.
    EXPECT_EQ(list.ReservePrimitive(3, 1, 1), -1);
    EXPECT_EQ(list.AddPrimitiveRecord(nullptr, nullptr), nullptr);
    const uint8_t* block = list.GetBlock();
    list.Reset();
    EXPECT_EQ(list.GetNumPrimitives(), 0u);
    // Claims all 8 vertices at once. The refusal that follows comes while one of the two primitive
    // slots is still free, and although no vertex was written.
    ASSERT_TRUE(list.Begin(3, 8));
    list.End();
    // Vertex room: 8 used, nothing left.
    EXPECT_FALSE(list.Begin(3, 1));
    // Reset starts over in the same memory, so the block's address must not change.
    EXPECT_EQ(list.GetBlock(), block);
    list.Destroy();
}

TEST(DrawList, VerticesBeyondTheReservedRoomAreDroppedAndReportedOnce)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(4, 8, 0, false, nullptr, "overrun", false));
    ASSERT_TRUE(list.Begin(3, 2));
    testsupport::StderrLog log;
    // x starts at 1, so a third position written past the reserved two would leave a 3 in the
    // normals, where the check below looks for zeros.
    for (int i = 0; i < 5; ++i)
        list.Vertex(float(i + 1), 0, 0);
    list.RestartStrip(); // not a strip: also dropped, not reported again
    const std::string text = log.Stop();
    list.End();
    EXPECT_EQ(list.GetPrimitive(0)->vertexCount, 2u);
    // The next stream (normals, right after 2 positions) is untouched.
    const uint8_t* data = DrawListVertexData(list);
    const uint8_t zeros[12] = {};
    // Two positions of 12 bytes end at byte 24, which is where an overrun would land first.
    EXPECT_EQ(std::memcmp(data + 24, zeros, 12), 0);
    size_t first = text.find("Draw list 'overrun'");
    ASSERT_NE(first, std::string::npos);
    // Searching on from just behind the first hit proves there is no second report, though three
    // vertices and a restart were dropped.
    EXPECT_EQ(text.find("Draw list 'overrun'", first + 1), std::string::npos);

    // A strip restart without index room writes nothing either.
    ASSERT_TRUE(list.Begin(4, 2));
    list.Vertex(0, 0, 0);
    list.Vertex(0, 0, 0);
    list.RestartStrip();
    // Both reserved indices are taken by the vertices, so the restart must leave the count as it
    // is.
    EXPECT_EQ(list.GetPrimitive(1)->indexCount, 2u);
    list.End();
    // Vertex outside Begin writes nothing.
    list.Vertex(9, 9, 9);
    // Two vertices from each primitive; neither the dropped ones nor the one outside Begin are
    // counted.
    EXPECT_EQ(list.GetVertexTotal(), 4u);
    list.Destroy();
}

TEST(DrawList, WidePositionsTakeSixteenBytesAndDoNotOverlapTheNextStream)
{
    FakeGeometryDevice device;
    DrawListFormat format;
    format.normals = 0;
    format.texCoords = 0;
    format.shortIndices = 1;
    format.widePositions = 1;
    DrawList list;
    ASSERT_TRUE(list.Create(2, 4, 0, false, &format, nullptr, false));
    // 16 bytes of position and 4 of colour, since normals and texture coordinates are switched
    // off.
    EXPECT_EQ(list.GetVertexSize(), 20u);
    EXPECT_EQ(list.GetIndexSize(), 2u);
    list.SetColor(0, 0xAABBCCDDu);
    ASSERT_TRUE(list.Begin(3, 3));
    list.Vertex(1, 2, 3);
    list.Vertex(4, 5, 6);
    list.Vertex(7, 8, 9);
    list.End();
    Primitive* p = list.GetPrimitive(0);
    EXPECT_EQ(p->streams[0].format, 7);
    EXPECT_EQ(p->streams[0].kept[1], 16);
    // 3 positions of 16 bytes end at 48, and 3 colours of 4 bytes at 60.
    EXPECT_EQ(p->StreamOffsets()[1], 48u);
    EXPECT_EQ(p->StreamOffsets()[2], 60u);
    const uint8_t* data = DrawListVertexData(list);
    float last[4];
    std::memcpy(last, data + 32, 16);
    EXPECT_EQ(last[0], 7.0f);
    EXPECT_EQ(last[2], 9.0f);
    // Vertex takes three coordinates; the fourth is filled in as 1.
    EXPECT_EQ(last[3], 1.0f);
    uint32_t colours[3];
    std::memcpy(colours, data + 48, 12);
    // The first colour lies directly behind the last position, so it would be the one damaged if
    // the positions ran over.
    EXPECT_EQ(colours[0], 0xAABBCCDDu);
    EXPECT_EQ(colours[2], 0xAABBCCDDu);
    EXPECT_EQ(DrawListIndices(list, 0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(device.Find(list.GetVertexStream()->deviceBuffer)->format, 20u);

    // Created again without a format, the list keeps its format and sizes from it.
    list.Destroy();
    ASSERT_TRUE(list.Create(2, 4, 0, false, nullptr, nullptr, false));
    EXPECT_EQ(list.GetVertexSize(), 20u);
    EXPECT_EQ(list.GetIndexSize(), 2u);
    list.Destroy();
}

TEST(DrawList, BufferFailuresReportAndLeaveTheListUncreated)
{
    FakeGeometryDevice device;
    DrawList list;
    // Makes a single buffer creation fail; the log shows that it is the vertex buffer's.
    device.failBufferCreations = 1;
    testsupport::StderrLog log;
    EXPECT_FALSE(list.Create(1, 4, 0, false, nullptr, nullptr, false));
    EXPECT_NE(log.Stop().find("pGPUVertexBuffer"), std::string::npos);
    EXPECT_FALSE(list.IsCreated());
    // A list whose creation failed must refuse work rather than write without buffers.
    EXPECT_FALSE(list.Begin(3, 3));
    // The owner destroys it; the buffer that was made goes with it.
    list.Destroy();
    EXPECT_EQ(device.LiveBuffers(), 0u);
    // The one failure is used up, and the same object can be created again after Destroy.
    EXPECT_TRUE(list.Create(1, 4, 0, false, nullptr, nullptr, false));
    list.Destroy();
}

TEST(DrawList, DirectRecordsAndTexCoordStreams)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(2, 8, 0, false, nullptr, nullptr, false));
    // On a fresh list the pointer is the start of the vertex data, and the 40 bytes asked for are
    // marked dirty at once, before the caller writes them.
    uint8_t* vertices = list.GetVertexWritePointer(40);
    EXPECT_EQ(vertices, DrawListVertexData(list));
    EXPECT_EQ(list.GetVertexStream()->dirtyEnd, 40u);
    EXPECT_NE(list.GetIndexWritePointer(8), nullptr);
    SetupNodeList own;
    // Takes a primitive slot without Begin and records the caller's setup list by address, so that
    // list has to outlive its use here.
    Primitive* record = list.AddPrimitiveRecord(nullptr, &own);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(list.GetPrimitiveSetupList(0), &own);
    EXPECT_EQ(list.GetNumPrimitives(), 1u);

    ASSERT_EQ(list.ReservePrimitive(3, 4, 6), 1);
    uint8_t* uv = list.GetTexCoordStream(1, 0);
    // Positions 48, normals 48, colours 16: the texture coordinates start at 112.
    EXPECT_EQ(uv, DrawListVertexData(list) + list.GetPrimitive(1)->StreamOffsets()[3]);
    // Still 112 although this is the second primitive: the record added directly took no vertex
    // room, so the streams start at 0.
    EXPECT_EQ(list.GetPrimitive(1)->StreamOffsets()[3], 112u);
    // Null for a second coordinate set, which the format does not have, and below for primitive 2,
    // which is beyond the two that exist.
    EXPECT_EQ(list.GetTexCoordStream(1, 1), nullptr);
    EXPECT_EQ(list.GetTexCoordStream(2, 0), nullptr);
    list.Destroy();
}

TEST(DrawList, RegistryHoldsLiveListsUntilItsLinksRunOut)
{
    FakeGeometryDevice device;
    // Declared before the lists, so it is destroyed after them and their destructors still find a
    // registry to leave.
    DrawListTestRegistry registry;
    std::vector<std::unique_ptr<DrawList>> lists;
    // One list more than there are links. Create must succeed for it too, since running out of
    // links only keeps a list out of the registry.
    for (int i = 0; i < 513; ++i) {
        lists.push_back(std::make_unique<DrawList>());
        ASSERT_TRUE(lists.back()->Create(1, 4, 0, false, nullptr, nullptr, false));
    }
    EXPECT_EQ(gLiveDrawLists.GetCount(), 512u);
    EXPECT_TRUE(gLiveDrawLists.Contains(lists[0].get()));
    DrawList& last = *lists.back();
    EXPECT_FALSE(gLiveDrawLists.Contains(&last));
    // The 513th list works like any other.
    ASSERT_TRUE(last.Begin(3, 3));
    last.Vertex(0, 0, 0);
    last.Vertex(1, 0, 0);
    last.Vertex(0, 1, 0);
    EXPECT_EQ(last.End(), 0);
    EXPECT_EQ(DrawListIndices(last, 0), (std::vector<uint32_t>{0, 1, 2}));
    // Destroying a registered list frees its link for the next one.
    lists[0]->Destroy();
    EXPECT_FALSE(gLiveDrawLists.Contains(lists[0].get()));
    last.Destroy();
    // Created anew, the list that went without a link now gets the one the first list freed.
    ASSERT_TRUE(last.Create(1, 4, 0, false, nullptr, nullptr, false));
    EXPECT_TRUE(gLiveDrawLists.Contains(&last));
    // The first list is destroyed a second time here, which must not disturb the count.
    for (auto& list : lists)
        list->Destroy();
    EXPECT_EQ(gLiveDrawLists.GetCount(), 0u);
    EXPECT_EQ(device.LiveBuffers(), 0u);
    // A list its owner forgot to destroy leaves the registry with it.
    {
        DrawList forgotten;
        ASSERT_TRUE(forgotten.Create(1, 4, 0, false, nullptr, nullptr, false));
        EXPECT_EQ(gLiveDrawLists.GetCount(), 1u);
    }
    // The count drops with the end of the scope: the destructor does what Destroy would have done.
    EXPECT_EQ(gLiveDrawLists.GetCount(), 0u);
}

TEST(DrawList, ContentHandsTheRenderContextOneDrawRecordPerPrimitive)
{
    FakeGeometryDevice device;
    DrawList list;
    DrawListFormat format;
    format.shortIndices = 1;
    ASSERT_TRUE(list.Create(4, 16, 0, true, &format, "content", false));
    Material* material = reinterpret_cast<Material*>(uintptr_t(0x1000));
    list.SetMaterial(material);
    ASSERT_TRUE(list.Begin(4, 4));
    for (int i = 0; i < 4; ++i)
        list.Vertex(float(i & 1), float(i >> 1), 0);
    list.End();
    // Changed between the primitives: each keeps the material that was current for it, so the
    // first must still report the old one.
    list.SetMaterial(nullptr);
    ASSERT_TRUE(list.Begin(3, 3));
    for (int i = 0; i < 3; ++i)
        list.Vertex(0, 0, float(i));
    list.End();

    const DrawListContent content = list.GetContent();
    ASSERT_EQ(content.numPrimitives, 2u);
    EXPECT_EQ(content.list, &list);
    EXPECT_EQ(content.materials[0], material);
    EXPECT_EQ(content.materials[1], nullptr);
    EXPECT_EQ(content.setupLists[1], &list.GetSetupList());
    const DrawRecord* strip = content.primitives[0];
    const DrawRecord* triangles = content.primitives[1];
    EXPECT_EQ(strip->type, 4u);
    EXPECT_EQ(strip->firstIndex, 0u);
    EXPECT_EQ(strip->indexCount, 4u);
    EXPECT_EQ(strip->vertexCount, 4u);
    EXPECT_TRUE(strip->uploaded);
    EXPECT_EQ(strip->vertexBuffer, list.GetVertexStream()->deviceBuffer);
    EXPECT_EQ(strip->indexBuffer, list.GetIndexStream()->deviceBuffer);
    EXPECT_EQ(strip->vertexStream, list.GetVertexStream());
    EXPECT_EQ(triangles->type, 3u);
    // The strip's 4 indices come first in the shared index buffer.
    EXPECT_EQ(triangles->firstIndex, 4u);
    EXPECT_EQ(triangles->indexCount, 3u);
    // Position, normal, colour and texture coordinate streams, each at its own offset.
    EXPECT_EQ(strip->descriptors[0].elementCount, 1u);
    EXPECT_EQ(strip->descriptors[0].format, 0u);
    // The strip's 4 vertices of 36 bytes fill the first 144 bytes; the triangle's normals follow
    // its 3 positions of 12 bytes.
    EXPECT_EQ(triangles->streamOffsets[0], 144u);
    EXPECT_EQ(triangles->streamOffsets[1], 144u + 36u);
    // The records say how wide the list's indices are.
    EXPECT_EQ(list.GetPrimitive(0)->indexFormat, 1u);
    list.Destroy();
    // A destroyed list hands out no primitives, so a caller looping over the content draws
    // nothing.
    EXPECT_EQ(list.GetContent().numPrimitives, 0u);
}

// The draw records of a list handed out again and again must follow every change of its
// primitives: a refill after a reset, a record written through GetPrimitive, primitives
// added after the last content and a list made anew.
TEST(DrawList, ContentRecordsFollowEveryChangeOfTheirPrimitives)
{
    FakeGeometryDevice device;
    DrawList list;
    ASSERT_TRUE(list.Create(4, 32, 0, true, nullptr, "kept", false));
    // An assertion that fails in here leaves only the lambda, and the test goes on. The z value is
    // free so that triangles can differ.
    const auto triangle = [&list](float z) {
        ASSERT_TRUE(list.Begin(3, 3));
        for (int i = 0; i < 3; ++i)
            list.Vertex(0, float(i), z);
        list.End();
    };
    triangle(0);
    triangle(1);
    DrawListContent content = list.GetContent();
    ASSERT_EQ(content.numPrimitives, 2u);
    EXPECT_EQ(content.primitives[1]->firstIndex, 3u);
    // Handed out again unchanged: the same records with the same draws.
    content = list.GetContent();
    EXPECT_EQ(content.primitives[1]->firstIndex, 3u);
    EXPECT_EQ(content.primitives[1]->indexCount, 3u);

    // A record changed by its owner.
    list.GetPrimitive(1)->firstIndex = 9;
    EXPECT_EQ(list.GetContent().primitives[1]->firstIndex, 9u);

    // Primitives added after the last content, of another size and type.
    ASSERT_EQ(list.ReservePrimitive(4, 4, 4), 2);
    content = list.GetContent();
    ASSERT_EQ(content.numPrimitives, 3u);
    EXPECT_EQ(content.primitives[2]->type, 4u);
    // 3 + 3 indices were handed out before. The place comes from the list's running total, not
    // from the 9 written into the previous primitive.
    EXPECT_EQ(content.primitives[2]->firstIndex, 6u);
    // Fills the fourth and last slot. Its record is then changed in place too, and the vertex
    // count must reach the draw record.
    ASSERT_NE(list.AddPrimitiveRecord(nullptr, nullptr), nullptr);
    list.GetPrimitive(3)->vertexCount = 2;
    EXPECT_EQ(list.GetContent().primitives[3]->numVertices, 2u);

    // A refill after a reset: the first record is a strip of four now.
    list.Reset();
    ASSERT_TRUE(list.Begin(4, 4));
    for (int i = 0; i < 4; ++i)
        list.Vertex(float(i & 1), float(i >> 1), 0);
    list.End();
    content = list.GetContent();
    ASSERT_EQ(content.numPrimitives, 1u);
    EXPECT_EQ(content.primitives[0]->type, 4u);
    EXPECT_EQ(content.primitives[0]->vertexCount, 4u);
    EXPECT_EQ(content.primitives[0]->streamOffsets[0], 0u);

    // A list made anew has new buffers, which its records bind.
    ASSERT_TRUE(list.Create(4, 32, 0, true, nullptr, "kept", false));
    triangle(0);
    content = list.GetContent();
    ASSERT_EQ(content.numPrimitives, 1u);
    EXPECT_EQ(content.primitives[0]->vertexBuffer, list.GetVertexStream()->deviceBuffer);
    EXPECT_EQ(content.primitives[0]->vertexCount, 3u);
    list.Destroy();
}
