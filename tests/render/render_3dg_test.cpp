// 3DG geometry files: the upgrade of the native layout, the geometry lookup, and the device
// buffers and vertex layouts primitives make on first draw (on the recording fake).
#include "render/render_3dg.h"

#include "core/logger.h"
#include "render/geometry_upgrader.h"
#include "render/render_file_upgrade.h"
#include "render/stream_buffer.h"
#include "support/fake_geometry_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

using testsupport::Native3DGPrimitive;
using testsupport::Native3DGSpec;
using testsupport::Native3DGStream;

namespace {

// One geometry "quad" (hashcode 0x51) of one triangle-list primitive: 4 positions (format 0)
// and 4 packed normals (format 22) in stream 1, 6 16-bit indices in stream 0.
Native3DGSpec QuadGeometrySpec()
{
    Native3DGSpec spec;
    Native3DGPrimitive prim;
    prim.vertexCount = 4;
    prim.indexCount = 6;
    // A descriptor is an element count and a format. The order of the descriptors gives the order
    // of the elements, so positions are element 0 and normals element 1.
    prim.descriptors[0] = {1, 0};
    prim.descriptors[1] = {1, 22};
    prim.indexStream = 0;
    prim.vertexStream = 1;
    prim.byte25 = 0;
    Native3DGStream indices;
    indices.data = testsupport::IndexStreamData({0, 1, 2, 0, 2, 3}, true);
    indices.words[0] = 6;
    Native3DGStream vertices;
    // Four positions of three floats take 48 bytes, so the normals appended next start at offset
    // 48, the value the tests expect as the second stream offset.
    vertices.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // Each word packs three signed 10-bit fields, x in the low bits, then y, then z. 0x7FC00 is
    // 511 shifted up by 10, and a field of 0x3FF reads as -1. The inner loop writes the low byte
    // first.
    for (uint32_t w : {0x1FFu, 0x7FC00u, 0u, 0x3FF003FFu}) // x 511; y 511; zero; x -1, z -1
        for (int b = 0; b < 4; ++b)
            vertices.data.push_back(uint8_t(w >> (8 * b)));
    // The header fields get values that differ from one another, so that the layout test can tell
    // which native field landed at which runtime offset.
    vertices.words[0] = 0x11;
    vertices.words[1] = 0x22;
    vertices.words[2] = 0x33;
    vertices.word24 = 0x4455;
    vertices.bytes26[0] = 0x66;
    vertices.bytes26[1] = 0x77;
    spec.streams = {indices, vertices};
    spec.geometries = {{0x51, testsupport::RenderTag("GEOM"), {prim}}};
    return spec;
}

// Gives null for a null geometry, for one without children, and when the first child is no
// primitive. The result points into the loaded image and must not be used after the file is
// unloaded.
Primitive* Geometry3DGFirstPrimitive(RenderSection* geometry)
{
    RenderSection* s = geometry ? geometry->FirstChild() : nullptr;
    return s && s->tag == kRenderTagPrimitive ? reinterpret_cast<Primitive*>(s->Body()) : nullptr;
}

class Render3DGTest : public testing::Test {
protected:
    // A fixture member outlives the locals of a test body, so the fake device is still there when
    // a Render3DG in the test is destroyed. Its counters start afresh with each test.
    testsupport::FakeGeometryDevice device;
};

} // namespace

TEST_F(Render3DGTest, NativePrimitivesAndStreamsTakeTheRuntimeLayout)
{
    std::vector<uint8_t> image = testsupport::WriteNative3DG(QuadGeometrySpec()).bytes;
    Render3DG file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    // The file works on its upgraded block from here on, not on the bytes handed to Load.
    EXPECT_EQ(file.GetImage(), file.GetUpgradedBlock());
    EXPECT_EQ(file.GetHeader()->flags & kRenderFileRuntime, kRenderFileRuntime);
    RenderSection* geometry = file.FindGeometry(0x51);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->tag, testsupport::RenderTag("GEOM"));
    // A hashcode the file does not hold gives null, not some neighbouring geometry.
    EXPECT_EQ(file.FindGeometry(0x52), nullptr);
    Primitive* prim = Geometry3DGFirstPrimitive(geometry);
    ASSERT_NE(prim, nullptr);
    EXPECT_EQ(prim->type, 3);
    EXPECT_EQ(prim->vertexCount, 4u);
    EXPECT_EQ(prim->indexCount, 6u);
    EXPECT_EQ(prim->indexFormat, 1);
    EXPECT_EQ(prim->layoutVariant, 0);
    // Loading makes no device objects: the primitive stays without a layout and not uploaded until
    // Upload is called.
    EXPECT_EQ(prim->uploaded, 0);
    EXPECT_EQ(prim->layout, nullptr);
    EXPECT_EQ(prim->GetStreamOffsetCount(), 2u);
    // One offset per element: the normals begin after 4 positions of 12 bytes, at 48.
    EXPECT_EQ(prim->StreamOffsets()[1], 48u);
    ASSERT_NE(prim->vertexStream, nullptr);
    ASSERT_NE(prim->indexStream, nullptr);
    EXPECT_EQ(prim->vertexStream->tag, kRenderTagStream);
    const uint8_t* stream = prim->vertexStream->Body();
    // The record is checked as raw bytes, which pins the offsets themselves: the three words start
    // at 16, word24 sits at 40 and the two single bytes at 42 and 43.
    uint32_t words[3];
    std::memcpy(words, stream + 16, 12);
    EXPECT_EQ(words[0], 0x11u);
    EXPECT_EQ(words[2], 0x33u);
    EXPECT_EQ(stream[40] | stream[41] << 8, 0x4455);
    EXPECT_EQ(stream[42], 0x66);
    EXPECT_EQ(stream[43], 0x77);
    // A 64-byte record comes first, then the data: 48 bytes of positions and 16 of packed normals.
    EXPECT_EQ(prim->vertexStream->BodySize(), 64u + 64u);
    file.Unload();
    EXPECT_FALSE(file.IsBound());
}

TEST_F(Render3DGTest, OtherVersionsLoadWithoutGeometryAndRuntimeImagesAreRefused)
{
    Native3DGSpec spec = QuadGeometrySpec();
    spec.major = 2;
    std::vector<uint8_t> old = testsupport::WriteNative3DG(spec).bytes;
    Render3DG file;
    // Another major version is no load error. The file binds, but its geometry is not upgraded, so
    // the lookup finds nothing.
    EXPECT_TRUE(file.Load(old.data(), old.size()));
    EXPECT_EQ(file.FindGeometry(0x51), nullptr);
    file.Unload();
    // Its relocated flag is no reason to release its native sections as primitives.
    spec.flags = kRenderFileBound;
    testsupport::RenderFileSpec garbage;
    garbage.major = 2;
    garbage.flags = kRenderFileBound;
    garbage.sections.push_back({});
    // The section is made to look like an uploaded triangle-list primitive with zeros elsewhere.
    // If Unload took it for a runtime primitive, it would write to the body or release streams
    // that do not exist.
    garbage.sections[0].tag = kRenderTagPrimitive;
    garbage.sections[0].body.assign(kPrimitiveHeadSize, 0);
    garbage.sections[0].body[offsetof(Primitive, type)] = 3;
    garbage.sections[0].body[offsetof(Primitive, uploaded)] = 1;
    std::vector<uint8_t> flagged = testsupport::WriteRenderFile(garbage).bytes;
    const std::vector<uint8_t> before = flagged;
    EXPECT_TRUE(file.Load(flagged.data(), flagged.size()));
    file.Unload();
    // The first 16 bytes are left out of the comparison, so a change there is allowed; from byte
    // 16 on the image must be as it was written.
    EXPECT_TRUE(std::equal(before.begin() + 16, before.end(), flagged.begin() + 16));
    EXPECT_EQ(device.LiveBuffers(), 0u);

    // Major 3 is the version that gets upgraded. A file of that version that already carries the
    // runtime flag still holds native sections, so Load must refuse it and stay unbound.
    spec.major = 3;
    spec.flags = kRenderFileRuntime;
    std::vector<uint8_t> claimed = testsupport::WriteNative3DG(spec).bytes;
    testsupport::StderrLog log;
    EXPECT_FALSE(file.Load(claimed.data(), claimed.size()));
    EXPECT_NE(log.Stop().find("claims the runtime layout"), std::string::npos);
    EXPECT_FALSE(file.IsBound());
}

TEST_F(Render3DGTest, BodiesShorterThanTheirLayoutFailTheUpgrade)
{
    struct Case {
        const char* name;
        // Each case shortens one body and leaves the other at its written size, so that a failure
        // can be tied to that body.
        uint32_t primitiveBody; // 0: as written
        uint32_t streamBody;
    };
    // The quad's primitive has d = 2: its layout needs 128 bytes (sections stay 4-byte aligned).
    for (const Case& c : {Case{"primitive head", 116, 0}, Case{"stream offsets", 124, 0}, Case{"stream record", 0, 60}}) {
        // The sizes fall just short of a limit: 124 is four bytes below the 128 the primitive
        // needs, 116 is twelve below, and 60 is four below the 64-byte stream record.
        Native3DGSpec spec = QuadGeometrySpec();
        if (c.primitiveBody)
            spec.geometries[0].primitives[0].bodySize = c.primitiveBody;
        if (c.streamBody)
            spec.streams[1].bodySize = c.streamBody;
        std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
        // Capture starts before Load because the upgrade logs from inside it; Stop then returns
        // the text.
        testsupport::StderrLog log;
        Render3DG file;
        EXPECT_FALSE(file.Load(image.data(), image.size())) << c.name;
        const std::string text = log.Stop();
        EXPECT_NE(text.find("its layout needs"), std::string::npos) << c.name;
        EXPECT_NE(text.find("Failed to upgrade 3DG!"), std::string::npos) << c.name;
    }
}

TEST_F(Render3DGTest, HashEntriesResolveOnlyToGeometrySections)
{
    Native3DGSpec spec = QuadGeometrySpec();
    // Both entries are aimed at the primitive's record. The first lands 16 bytes inside it, where
    // no record starts, and stays unresolved. The second hits its start and resolves, but to a
    // primitive instead of a geometry.
    spec.extraHashEntries = {{0x61, "prim0_0", 16}, {0x62, "prim0_0", 0}};
    std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
    testsupport::StderrLog log;
    Render3DG file;
    // Bad hash entries are logged and dropped; they do not fail the load, and the good entry 0x51
    // still resolves.
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("3DG upgrade: unresolved pointer to disk offset"), std::string::npos);
    EXPECT_NE(text.find("names a 0x4d495250 record"), std::string::npos) << text; // a primitive is no geometry
    EXPECT_NE(file.FindGeometry(0x51), nullptr);
    EXPECT_EQ(file.FindGeometry(0x61), nullptr);
    EXPECT_EQ(file.FindGeometry(0x62), nullptr);
}

TEST_F(Render3DGTest, HeightsEndingAtTheImageEndConvertOneByteFurtherFails)
{
    Native3DGSpec spec;
    Native3DGPrimitive map;
    map.type = kPrimitiveTypeHeightMap;
    map.heights = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    spec.geometries = {{0x70, testsupport::RenderTag("GEOM"), {map}}};
    testsupport::RenderFileImage written = testsupport::WriteNative3DG(spec);
    // Nine floats are 36 bytes. The bounds test below needs them to be the last thing in the
    // image, so that a shift of a single byte crosses the end.
    ASSERT_EQ(written.records.at("heights0_0") + 36, written.bytes.size()); // the last bytes of the image
    Render3DG file;
    ASSERT_TRUE(file.Load(written.bytes.data(), written.bytes.size()));
    Primitive* prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x70));
    ASSERT_NE(prim, nullptr);
    float third;
    // The heights follow an 8-byte slot for the buffer pointer, and the third height lies two
    // floats, 8 bytes, further on.
    std::memcpy(&third, prim->GetBufferSlot() + 8 + 8, 4);
    EXPECT_EQ(third, 3.0f);
    ASSERT_TRUE(prim->UploadHeightMap());
    uint8_t* slot = prim->GetBufferSlot();
    VulkanBuffer* buffer;
    // The slot is raw storage in the section body, so the pointer is copied out of it instead of
    // being read through a cast.
    std::memcpy(&buffer, slot, sizeof(buffer));
    auto* recorded = device.Find(buffer);
    ASSERT_NE(recorded, nullptr);
    // The buffer holds the heights alone, 9 times 4 bytes, without the slot in front of them; the
    // ninth therefore starts at byte 32.
    ASSERT_EQ(recorded->bytes.size(), 36u);
    float last;
    std::memcpy(&last, recorded->bytes.data() + 32, 4);
    EXPECT_EQ(last, 9.0f);
    EXPECT_TRUE(prim->UploadHeightMap()); // uploaded already: the slot keeps its one buffer
    EXPECT_EQ(device.buffersCreated, 1u);
    file.Unload();
    EXPECT_EQ(device.LiveBuffers(), 0u);

    // One byte of shift puts the end of the heights at the image size plus one, the smallest
    // overrun there can be.
    spec.geometries[0].primitives[0].heightsOffsetDelta = 1;
    std::vector<uint8_t> past = testsupport::WriteNative3DG(spec).bytes;
    testsupport::StderrLog log;
    EXPECT_FALSE(file.Load(past.data(), past.size()));
    const std::string text = log.Stop();
    char expected[128];
    // The offset comes from the first image: the two specs differ in the delta alone, so the
    // heights record lies at the same place in both.
    std::snprintf(expected, sizeof(expected), "HMap heights out of bounds: off=0x%x end=%zu diskSize=%zu",
                  written.records.at("heights0_0") + 1, past.size() + 1, past.size());
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("heightsEnd <= DiskSize"), std::string::npos);
}

TEST_F(Render3DGTest, HeightMapsThatMakeNoSquareOrRunPastTheBodyFailTheirUpload)
{
    Native3DGSpec spec;
    Native3DGPrimitive map;
    map.type = kPrimitiveTypeHeightMap;
    // Eight heights lie between 2 by 2 and 3 by 3, so no grid side fits them.
    map.heights = {1, 2, 3, 4, 5, 6, 7, 8};
    spec.geometries = {{0x70, testsupport::RenderTag("GEOM"), {map}}};
    std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
    Render3DG file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    // Loading accepts these heights, since they lie inside the image; the square test belongs to
    // UploadHeightMap.
    Primitive* prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x70));
    testsupport::StderrLog log;
    EXPECT_FALSE(prim->UploadHeightMap());
    prim->vertexCount = 16; // a square, but more heights than the body holds
    EXPECT_FALSE(prim->UploadHeightMap());
    const std::string text = log.Stop();
    EXPECT_NE(text.find("make no square"), std::string::npos);
    EXPECT_NE(text.find("run past its body"), std::string::npos);
    // Both checks come before the buffer is made, so a refused height map leaves nothing to
    // release.
    EXPECT_EQ(device.buffersCreated, 0u);
}

TEST(GeometryPackedNormals, FieldsOfMinus512CountAsMinus511)
{
    float v[3];
    // Ten bits can hold -512, which divided by 511 would fall below -1. Field x, 0x200, is that
    // value and is raised to -511, giving exactly -1. The other two fields are -1 and give -1/511.
    DecodePackedNormal(0x200u | (0x3FFu << 10) | (0x3FFu << 20), v);
    EXPECT_FLOAT_EQ(v[0], -511.0f / 511.0f);
    EXPECT_FLOAT_EQ(v[1], -1.0f / 511.0f);
    EXPECT_FLOAT_EQ(v[2], -1.0f / 511.0f);
    // A fallback replaces a format the device cannot use. Formats 9 and 24 share one and 22 and 25
    // another, while 3 has none and gives kVertexFormatNone.
    EXPECT_EQ(GetFallbackVertexFormat(9), 6);
    EXPECT_EQ(GetFallbackVertexFormat(24), 6);
    EXPECT_EQ(GetFallbackVertexFormat(22), 21);
    EXPECT_EQ(GetFallbackVertexFormat(25), 21);
    EXPECT_EQ(GetFallbackVertexFormat(3), kVertexFormatNone);
}

TEST_F(Render3DGTest, UploadMakesBuffersStreamRecordsAndTheLayout)
{
    std::vector<uint8_t> image = testsupport::WriteNative3DG(QuadGeometrySpec()).bytes;
    Render3DG file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    Primitive* prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x51));
    ASSERT_TRUE(prim->Upload());
    EXPECT_EQ(prim->uploaded, 1);
    auto* vertices = reinterpret_cast<StreamBuffer*>(prim->vertexStream->Body());
    auto* indices = reinterpret_cast<StreamBuffer*>(prim->indexStream->Body());
    EXPECT_EQ(vertices->cpuCopy, prim->vertexStream->Body() + 64); // usable as loaded: no conversion
    EXPECT_EQ(vertices->size, 64);
    // The dirty range covers the whole stream, 0 to 64, because none of it has been flushed to the
    // device yet.
    EXPECT_EQ(vertices->dirtyStart, 0u);
    EXPECT_EQ(vertices->dirtyEnd, 64u);
    uint32_t kind;
    // Upload reuses these four bytes: before it, offset 40 held the file's word24 and two single
    // bytes, as the layout test shows.
    std::memcpy(&kind, prim->vertexStream->Body() + 40, 4);
    EXPECT_EQ(kind, 0x10010001u); // kind nibble 1 (vertex), dirty until the first flush
    std::memcpy(&kind, prim->indexStream->Body() + 40, 4);
    // An index stream differs from a vertex stream in the top nibble, 2 instead of 1.
    EXPECT_EQ(kind, 0x20010001u);
    ASSERT_NE(device.Find(vertices->deviceBuffer), nullptr);
    EXPECT_EQ(device.Find(vertices->deviceBuffer)->kind, kGeometryVertexBuffer);
    // Six indices of 2 bytes each.
    EXPECT_EQ(device.Find(indices->deviceBuffer)->bytes.size(), 12u);
    EXPECT_EQ(device.Find(indices->deviceBuffer)->format, 2u);
    auto* layout = device.Find(prim->layout);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->elements.size(), 2u);
    // Each element is bound as a vertex stream of its own, so element 1 names stream 1 although
    // both elements share one buffer.
    EXPECT_EQ(layout->elements[1].stream, 1);
    EXPECT_EQ(layout->elements[1].type, 22);
    EXPECT_EQ(layout->elements[1].usage, 3);
    EXPECT_FALSE(layout->variant);
    file.Unload();
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

TEST_F(Render3DGTest, UnusableFormatsAreConvertedAndTheLoadedDescriptorsComeBackAtRelease)
{
    std::vector<uint8_t> image = testsupport::WriteNative3DG(QuadGeometrySpec()).bytes;
    Render3DG file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    Primitive* prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x51));
    // Clearing bit 22 tells the primitive that the device cannot read packed normals, which leads
    // Upload to the fallback, format 21.
    device.vertexFormatMask &= ~(1u << 22);
    ASSERT_TRUE(prim->Upload());
    EXPECT_EQ(prim->streams[1].format, 21);
    // The offset is unchanged because the positions before the normals keep their size; the
    // normals alone grow.
    EXPECT_EQ(prim->StreamOffsets()[1], 48u);
    auto* vertices = reinterpret_cast<StreamBuffer*>(prim->vertexStream->Body());
    // Converted normals are three floats, so 4 times 12 bytes follow the 48 bytes of positions,
    // where the packed ones took 16.
    ASSERT_EQ(vertices->size, 48 + 48);
    float normals[12];
    std::memcpy(normals, vertices->cpuCopy + 48, sizeof(normals));
    // Three floats per vertex: index 0 is x of vertex 0, 4 is y of vertex 1, and 9 and 11 are x
    // and z of vertex 3. A field of 511 gives 1, a field of -1 gives -1/511.
    EXPECT_FLOAT_EQ(normals[0], 1.0f);
    EXPECT_FLOAT_EQ(normals[4], 1.0f);
    EXPECT_FLOAT_EQ(normals[9], -1.0f / 511.0f);
    EXPECT_FLOAT_EQ(normals[11], -1.0f / 511.0f);
    EXPECT_EQ(device.Find(prim->layout)->elements[1].type, 21);
    file.ReleaseSections(); // the converted block is freed (the sanitizer checks) ...
    // The primitive can still be read here because ReleaseSections gives up the device objects but
    // keeps the image; Unload ends that.
    EXPECT_EQ(prim->streams[1].format, 22); // ... and the descriptors are as loaded again
    EXPECT_EQ(prim->uploaded, 0);
    file.Unload();

    // 25 falls back to 21 without a conversion: zeros, and the upload goes on.
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x51));
    // The descriptor is changed in the loaded image, before Upload looks at it.
    prim->streams[1].format = 25;
    device.vertexFormatMask &= ~(1u << 25);
    ASSERT_TRUE(prim->Upload());
    vertices = reinterpret_cast<StreamBuffer*>(prim->vertexStream->Body());
    ASSERT_EQ(vertices->size, 48 + 48);
    EXPECT_EQ(prim->streams[1].format, 21);
    EXPECT_EQ(std::count(vertices->cpuCopy + 48, vertices->cpuCopy + 96, 0), 48);
    file.Unload();

    // A format with no fallback cannot be drawn.
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    device.vertexFormatMask &= ~1u;
    EXPECT_FALSE(Geometry3DGFirstPrimitive(file.FindGeometry(0x51))->Upload());
    // Two uploads succeeded and made a vertex and an index buffer each. The refused one added
    // none, so the format check comes before buffer creation.
    EXPECT_EQ(device.buffersCreated, 4u);
}

TEST_F(Render3DGTest, UploadChecksCountsAgainstTheStreamData)
{
    struct Case {
        const char* name;
        uint32_t vertexCount, indexCount;
        // 1 stands for 16-bit indices and 0 for 32-bit ones, which decides how many bytes an index
        // count needs.
        uint16_t indexFormat;
        uint8_t elements; // positions of format 0
        bool uploads;
        size_t indexBytes;
        bool layout;
    };
    // The limits follow from 1200 bytes of indices and 48 of positions: 300 32-bit indices just
    // fit and 301 need 1204, while 6 positions need 72. Seventeen elements still upload but get no
    // layout, 16 being the most one takes.
    const Case cases[] = {
        {"300 16-bit indices", 4, 300, 1, 1, true, 600, true},
        {"300 32-bit indices", 4, 300, 0, 1, true, 1200, true},
        {"17 elements", 0, 6, 1, 17, true, 12, false},
        {"16 elements", 0, 6, 1, 16, true, 12, true},
        {"positions past the data", 6, 6, 1, 1, false, 0, false},
        {"indices past the data", 4, 301, 0, 1, false, 0, false},
    };
    for (const Case& c : cases) {
        Native3DGSpec spec = QuadGeometrySpec();
        Native3DGPrimitive& prim = spec.geometries[0].primitives[0];
        prim.vertexCount = c.vertexCount;
        prim.indexCount = c.indexCount;
        prim.indexFormat = c.indexFormat;
        prim.descriptors[0] = {c.elements, 0};
        prim.descriptors[1] = {0, 0};
        // The elements all start at offset 0. With a vertex count of 0 in the 16 and 17 element
        // cases, they need no vertex data, so the element limit is tested alone.
        prim.streamOffsets.assign(c.elements, 0);
        spec.streams[0].data.assign(1200, 0);
        // Cutting the stream to 48 bytes drops the packed normals and leaves exactly four
        // positions.
        spec.streams[1].data.resize(48);
        std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
        Render3DG file;
        ASSERT_TRUE(file.Load(image.data(), image.size())) << c.name;
        Primitive* loaded = Geometry3DGFirstPrimitive(file.FindGeometry(0x51));
        testsupport::StderrLog log;
        EXPECT_EQ(loaded->Upload(), c.uploads) << c.name;
        // The capture just keeps the expected errors off the console; its text is not looked at.
        log.Stop();
        if (c.uploads) {
            auto* indices = reinterpret_cast<StreamBuffer*>(loaded->indexStream->Body());
            EXPECT_EQ(device.Find(indices->deviceBuffer)->bytes.size(), c.indexBytes) << c.name;
            EXPECT_EQ(loaded->layout != nullptr, c.layout) << c.name;
        }
        file.Unload();
        // Checked for refused uploads too: none may leave a buffer behind.
        EXPECT_EQ(device.LiveBuffers(), 0u) << c.name;
    }
}

TEST_F(Render3DGTest, TheVariantMarkerAsksForTheSecondLayoutAndFailedBuffersFailTheUpload)
{
    std::vector<uint8_t> image = testsupport::WriteNative3DG(QuadGeometrySpec()).bytes;
    Render3DG file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    Primitive* prim = Geometry3DGFirstPrimitive(file.FindGeometry(0x51));
    // The same primitive is uploaded again afterwards, so a failed buffer must leave it in a state
    // from which a new Upload can succeed.
    device.failBufferCreations = 1;
    EXPECT_FALSE(prim->Upload());
    // The marker has to be set before Upload, which makes the layout and asks for the variant
    // there.
    prim->layoutVariant = kPrimitiveLayoutVariantMarker;
    device.failBufferCreations = 0;
    ASSERT_TRUE(prim->Upload());
    EXPECT_TRUE(device.Find(prim->layout)->variant);
    file.Unload();
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

TEST_F(Render3DGTest, AStreamSectionServesOneUploadedStreamAtATime)
{
    // A stream record holds one device buffer: a second upload into it would leave the first
    // buffer to no one at release.
    struct Case {
        const char* name;
        bool sameSection;          // the primitive's index stream is its vertex stream
        bool secondPrimitive;      // a second primitive names the same streams
        std::vector<bool> uploads; // Upload of the first primitive, then (twice) of the second or the first again
        size_t buffers;            // buffers created
    };
    const Case cases[] = {
        {"vertex and index streams in one section", true, false, {false}, 0},
        {"streams a primitive uploaded already", false, true, {true, false}, 2},
        {"an uploaded primitive uploaded again", false, false, {true, true}, 2},
    };
    for (const Case& c : cases) {
        // The device is shared by the cases of this loop, so the count of created buffers starts
        // again for each.
        device.buffersCreated = 0;
        Native3DGSpec spec = QuadGeometrySpec();
        Native3DGPrimitive& first = spec.geometries[0].primitives[0];
        if (c.sameSection)
            first.indexStream = first.vertexStream;
        // The copy is taken after the index stream may have been changed and names the same stream
        // numbers, so both primitives end up pointing at the same two sections.
        if (c.secondPrimitive)
            spec.geometries[0].primitives.push_back(first);
        std::vector<uint8_t> image = testsupport::WriteNative3DG(spec).bytes;
        Render3DG file;
        ASSERT_TRUE(file.Load(image.data(), image.size())) << c.name;
        RenderSection* geometry = file.FindGeometry(0x51);
        ASSERT_NE(geometry, nullptr) << c.name;
        std::vector<Primitive*> primitives;
        for (RenderSection* p = geometry->FirstChild(); p; p = p->Next(geometry->End()))
            if (p->tag == kRenderTagPrimitive)
                primitives.push_back(reinterpret_cast<Primitive*>(p->Body()));
        testsupport::StderrLog log;
        // The index is held at the last primitive: with a single primitive, the second round calls
        // Upload on the first one again.
        for (size_t i = 0; i < c.uploads.size(); ++i)
            EXPECT_EQ(primitives[std::min(i, primitives.size() - 1)]->Upload(), c.uploads[i]) << c.name << " " << i;
        const std::string text = log.Stop();
        const bool refused = std::count(c.uploads.begin(), c.uploads.end(), false) > 0;
        // The message must appear exactly when an upload was refused. Uploading an uploaded
        // primitive again succeeds quietly and makes no further buffers.
        EXPECT_EQ(text.find("one section or already in use") != std::string::npos, refused) << c.name;
        EXPECT_EQ(device.buffersCreated, c.buffers) << c.name;
        file.Unload();
        EXPECT_EQ(device.LiveBuffers(), 0u) << c.name;
    }
}
