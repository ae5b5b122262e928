// Render instances (initialisation, level selection, mirror flag, material bank, freed
// marker), hierarchy nodes (lookups, transforms, flags), the triangle gatherer and the
// hardware-instancing batch on the recording geometry device.
#include "render/render_instance.h"

#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/file_collection_3d.h"
#include "render/hierarchy_node.h"
#include "render/instance_batch.h"
#include "render/ka_render.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "support/fake_geometry_device.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Builds a descriptor with an identity matrix, a recognisable colour and one level per threshold.
// The rest stays zero.
InstanceDescriptor InstanceTestDescriptor(std::vector<float> thresholds)
{
    InstanceDescriptor d{};
    // Step 5 walks the diagonal of the 4 x 4 matrix: elements 0, 5, 10 and 15.
    for (int i = 0; i < 4; ++i)
        d.world[5 * i] = 1.0f;
    d.colour = 0xAABBCCDD;
    // The count is taken from the vector unclamped, while the loop below stores at most four
    // thresholds.
    d.levelCount = uint16_t(thresholds.size());
    for (size_t i = 0; i < thresholds.size() && i < 4; ++i)
        d.levels[i].threshold = thresholds[i];
    return d;
}

RenderInstance InstanceTestMake(std::vector<float> thresholds)
{
    InstanceDescriptor d = InstanceTestDescriptor(thresholds);
    RenderInstance instance;
    // Takes raw bytes because in a loaded scene the descriptor is the body of a section. The
    // hashcode is passed separately, as the descriptor does not supply it.
    instance.InitFromDescriptor(reinterpret_cast<const uint8_t*>(&d), 0x1234);
    instance.descriptor = nullptr; // the stack descriptor is gone after this
    return instance;
}

// A scene of one geometry (hashcode 0xB0, one primitive of the given type and indices over
// five positions) and one hierarchy: root "body" (the geometry's object) with child "D_RIM_FL".
struct InstanceTestScene {
    // The files are loaded from pointers into these vectors. Being declared first, the vectors are
    // destroyed last, after the files and the collection.
    std::vector<uint8_t> geometryImage, sceneImage;
    Render3DG geometry;
    Render3DD scene;
    FileCollection3D collection;
    HierarchyNode* root = nullptr;

    // Writes both images, loads them and instantiates the hierarchy. Object 0xB0 of the scene
    // finds its geometry through the equal hashcode. Position format 1 selects half floats, 0
    // plain floats.
    InstanceTestScene(uint8_t type, std::vector<uint32_t> indices, uint8_t positionFormat = 0)
    {
        testsupport::Native3DGSpec g;
        testsupport::Native3DGPrimitive prim;
        prim.type = type;
        prim.vertexCount = 5;
        prim.indexCount = uint32_t(indices.size());
        prim.descriptors[0] = {1, positionFormat};
        // These two are positions in g.streams, which is filled below in the order index stream,
        // vertex stream.
        prim.indexStream = 0;
        prim.vertexStream = 1;
        testsupport::Native3DGStream is, vs;
        is.data = testsupport::IndexStreamData(indices, true);
        if (positionFormat == 1) {
            // Halves: 1.0 (0x3C00), 2.0 (0x4000), the smallest subnormal (0x0001), -0.5 (0xB800).
            const uint16_t halves[4] = {0x3C00, 0x4000, 0x0001, 0xB800};
            // Component c of vertex v is halves[(v + c) % 4], written low byte first. Vertex 0 is
            // therefore (1, 2, subnormal, -0.5) and vertex 1 starts with 2, so every table entry
            // appears in x, y and z of some vertex.
            for (int v = 0; v < 5; ++v)
                for (int c = 0; c < 4; ++c)
                    for (int b = 0; b < 2; ++b)
                        vs.data.push_back(uint8_t(halves[(v + c) % 4] >> (8 * b)));
        } else {
            // The four corners of a unit square, then the point (2, 2), all with z = 0.
            vs.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0});
        }
        g.streams = {is, vs};
        g.geometries = {{0xB0, testsupport::RenderTag("GEOM"), {prim}}};
        geometryImage = testsupport::WriteNative3DG(g).bytes;

        testsupport::Native3DDSpec s;
        testsupport::Native3DDObject object;
        object.hashcode = 0xB0;
        s.objects = {object};
        testsupport::Native3DDInstance body;
        body.hashcode = ComputeNameKey("body");
        // Elements 12 to 14 of the matrix are its translation row.
        body.world[12] = 100.0f; // translated by 100 in x
        // One level with a threshold of 1e9, so level 0 stays selected for any ordinary view
        // metric.
        body.levels = {{0, 1e9f}};
        // Copied from the body, so the rim shares its object and level and differs only in
        // hashcode and x translation.
        testsupport::Native3DDInstance rim = body;
        rim.hashcode = ComputeNameKey("D_RIM_FL");
        rim.world[12] = 1.0f;
        s.instances = {body, rim};
        s.records = {{0, 0, 1, 0, -1, {}}, {1, 1, 0, 0, 0, {}}};
        s.hierarchies = {{0x7EE, 0}};
        sceneImage = testsupport::WriteNative3DD(s).bytes;
        // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor
        // does not allow that. A failed load therefore does not stop the test here.
        EXPECT_TRUE(geometry.Load(geometryImage.data(), geometryImage.size()));
        EXPECT_TRUE(scene.Load(sceneImage.data(), sceneImage.size()));
        collection.AddGeometryFile(&geometry);
        collection.AddSceneFile(&scene);
        root = collection.InstantiateHierarchy(0x7EE);
        EXPECT_NE(root, nullptr);
    }
    // The destructor body runs before the members go, so the hierarchy is given back while the
    // collection and the images still exist.
    ~InstanceTestScene() { collection.FreeHierarchy(root); }
};

} // namespace

TEST(RenderInstanceTest, DescriptorsInitialiseTheInstance)
{
    RenderInstance blank;
    EXPECT_EQ(blank.colour, 0x01010101u);
    EXPECT_EQ(blank.world.row[2].z, 1.0f);
    EXPECT_EQ(blank.errorThreshold, 0.00005f);
    EXPECT_TRUE(blank.setupList.IsEmpty());

    RenderInstance instance = InstanceTestMake({10, 20, 30, 40});
    EXPECT_EQ(instance.hashcode, 0x1234u);
    // The descriptor's remaining fields are zero, so bits 0 and 1 come from the initialisation
    // itself.
    EXPECT_EQ(instance.flags, 3u);
    EXPECT_EQ(instance.colour, 0xAABBCCDDu);
    EXPECT_EQ(instance.levelCount, 4u);
    EXPECT_EQ(instance.levels[3].threshold, 40.0f);
    EXPECT_EQ(instance.levels[0].marker0, 0x70616430u); // "0dap"
    EXPECT_EQ(instance.uvTimeMode, 1);
    EXPECT_EQ(instance.scale, 1.0f);
    EXPECT_EQ(instance.determinant, 1.0f);

    // A descriptor claiming more levels than it holds counts as 4.
    InstanceDescriptor d = InstanceTestDescriptor({1, 2, 3, 4});
    d.levelCount = 9;
    instance.InitFromDescriptor(reinterpret_cast<const uint8_t*>(&d), 1);
    EXPECT_EQ(instance.levelCount, 4u);
}

TEST(RenderInstanceTest, LevelsFollowTheViewMetric)
{
    Camera camera;
    // SetFieldOfView takes the full angle, hence the doubling.
    camera.SetFieldOfView(2.0f * std::atan(0.5f)); // tan of the half angle: 0.5
    camera.view.row[3] = {0, 0, -20, 1};           // the instance lies 20 units ahead
    // A global that enters the metric squared. It is put back to 1 after the loop, or later tests
    // would select other levels.
    gKaRender.detailScale = 2.0f;
    struct Case {
        std::vector<float> thresholds;
        uint32_t level;
        float metric;
    };
    // metric = (0.5 / 1)² x 400 x 2² = 400
    const Case cases[] = {
        {{0.0f}, 0, 0.0f},          // one level of threshold 0: always level 0, no metric
        {{}, 0, 0.0f},              // no level
        {{100, 401, 1000}, 1, 400}, // the first threshold above the metric
        {{100, 400}, 4, 400},       // beyond the last threshold: none
    };
    for (const Case& c : cases) {
        RenderInstance instance = InstanceTestMake(c.thresholds);
        // An impossible value, so the cases that expect 0 show that SelectLevel writes the metric
        // even when it has none to compute.
        instance.distanceMetric = -1.0f;
        // The comparison is strict. At metric 400 the threshold 401 is taken but 400 is not, so
        // {100, 400} runs out of levels and gives 4, one past the last slot.
        instance.SelectLevel(camera);
        EXPECT_EQ(instance.currentLevel, c.level) << c.thresholds.size();
        EXPECT_FLOAT_EQ(instance.distanceMetric, c.metric) << c.thresholds.size();
    }
    gKaRender.detailScale = 1.0f;
}

TEST(RenderInstanceTest, NegativeScalesMirror)
{
    struct Case {
        float x, y, z;
        bool mirrored;
        float scale;
    };
    // The scale is the largest absolute axis scale: 2 for (-2, -2, -2) and 3 for (1, 3, 1). Three
    // negative axes give a determinant of -8 and therefore mirror, just as a single one does.
    for (const Case& c : {Case{-1, 1, 1, true, 1}, Case{-2, -2, -2, true, 2}, Case{1, 1, 1, false, 1}, Case{1, 3, 1, false, 3}}) {
        RenderInstance instance = InstanceTestMake({});
        // Set beforehand, so the two unmirrored cases show that the flag is also taken away again.
        instance.flags |= RenderInstance::kFlagMirrored;
        instance.world.row[0].x = c.x;
        instance.world.row[1].y = c.y;
        instance.world.row[2].z = c.z;
        EXPECT_EQ(instance.UpdateScale(), c.scale);
        instance.UpdateMirrorFlag();
        EXPECT_EQ((instance.flags & RenderInstance::kFlagMirrored) != 0, c.mirrored) << c.x << c.y << c.z;
        // Bits 0 and 1 from the initialisation must survive the flag update.
        EXPECT_EQ(instance.flags & 3u, 3u);
    }
}

TEST(RenderInstanceTest, MaterialBankAndFreedMarker)
{
    testsupport::Native3DDSpec spec;
    // One material bank with two hash entries; the instance below refers to it by index 0.
    spec.banks = {{{0xA1, 0xA2}, {}}};
    testsupport::Native3DDInstance d;
    d.hashcode = 0x99;
    d.bank = 0;
    spec.instances = {d};
    std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
    Render3DD scene;
    ASSERT_TRUE(scene.Load(image.data(), image.size()));
    RenderSection* bank = scene.GetMaterialBanks()->FirstChild();
    // The bank's body is an array of hash entries. Patching entry 1 by hand stands for a resolved
    // material, while entry 0 stays unresolved and must read as null.
    auto* entries = reinterpret_cast<SceneHashEntry*>(bank->Body());
    // Laid out as a section: 16 bytes of header, then the body. GetMaterial returns the body,
    // hence fakeMaterial + 16 below.
    alignas(16) uint8_t fakeMaterial[32] = {};
    entries[1].section = reinterpret_cast<RenderSection*>(fakeMaterial);

    RenderInstance instance;
    instance.InitFromDescriptor(scene.GetInstance(0)->Body(), 0x99);
    EXPECT_EQ(instance.GetMaterialCount(), 2u);
    EXPECT_EQ(instance.GetMaterial(0), nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(instance.GetMaterial(1)), fakeMaterial + 16);
    // An index past the count gives null, just as an unresolved entry does.
    EXPECT_EQ(instance.GetMaterial(2), nullptr);
    // The size includes the 16-byte section header, which leaves 32 bytes for the two entries. The
    // copy accordingly starts at the bank's section, not at its body.
    EXPECT_EQ(instance.GetMaterialTableSize(), 48u);
    alignas(16) uint8_t copy[48] = {};
    EXPECT_EQ(instance.CopyMaterialTable(copy), copy);
    EXPECT_EQ(std::memcmp(copy, bank, 48), 0);

    EXPECT_FALSE(instance.IsFreed());
    instance.MarkFreed();
    EXPECT_TRUE(instance.IsFreed());
    // An instance that was never initialised has no bank: its table size is 0, and the copy
    // reports null instead of the destination.
    RenderInstance bare;
    EXPECT_EQ(bare.GetMaterialTableSize(), 0u);
    EXPECT_EQ(bare.CopyMaterialTable(copy), nullptr);
}

TEST(HierarchyNodeTest, LookupsTransformsAndFlags)
{
    InstanceTestScene fixture(3, {0, 1, 2});
    HierarchyNode* root = fixture.root;
    HierarchyNode* rim = HierarchyNode::FindByName(root, "D_RIM_FL");
    ASSERT_NE(rim, nullptr);
    // The lookup by name ignores case.
    EXPECT_EQ(HierarchyNode::FindByName(root, "d_rim_fl"), rim);
    EXPECT_EQ(HierarchyNode::FindInstanceByHashcode(root, ComputeNameKey("body")), root->instance);
    // A hashcode that no node carries gives null rather than the root.
    EXPECT_EQ(HierarchyNode::FindByHashcode(root, 0x404), nullptr);

    // The rim's local matrix sits at x = 1 under the body at x = 100.
    HierarchyNode::UpdateWorldMatrix(root, false);
    // Updating the root reaches the rim as well: local x = 1 plus the parent's 100.
    EXPECT_EQ(rim->instance->world.row[3].x, 101.0f);
    rim->flags |= HierarchyNode::kFlagAbsolute;
    // Zeroed so that a stale 101 cannot pass for a freshly computed value. The same is done again
    // further down.
    rim->instance->world.row[3].x = 0.0f;
    HierarchyNode::UpdateDescendantsRespectingFlags(root);
    EXPECT_EQ(rim->instance->world.row[3].x, 1.0f); // absolute: the local matrix alone
    // The absolute flag is still set, but UpdateChildren does not consult it and combines with the
    // parent regardless.
    HierarchyNode::UpdateChildren(root);
    EXPECT_EQ(rim->instance->world.row[3].x, 101.0f); // combined with its parent
    rim->instance->world.row[3].x = 0.0f;
    HierarchyNode::UpdateWorldMatrix(rim, false); // no descendants: only itself
    EXPECT_EQ(rim->instance->world.row[3].x, 101.0f);
    // UpdateWorldMatrix goes by its second argument, not by the node's flag: true leaves the
    // parent out and gives 1, while false gave 101 above with the flag set.
    HierarchyNode::UpdateWorldMatrix(rim, true);
    EXPECT_EQ(rim->instance->world.row[3].x, 1.0f);

    // Flags are written to the instances from the given node downwards, so starting at the rim
    // leaves the root visible.
    HierarchyNode::SetFlagsRecursive(rim, RenderInstance::kFlagHidden);
    EXPECT_TRUE(rim->instance->flags & RenderInstance::kFlagHidden);
    EXPECT_FALSE(root->instance->flags & RenderInstance::kFlagHidden);
    HierarchyNode::SetFlagsRecursive(root, 0x100);
    // Clearing below the rim removes both bits there, while the root keeps the 0x100 it received
    // one line earlier.
    HierarchyNode::ClearFlagsRecursive(rim, RenderInstance::kFlagHidden | 0x100);
    EXPECT_EQ(rim->instance->flags & 0x104, 0u);
    EXPECT_EQ(root->instance->flags & 0x100, 0x100u);

    // The walks stop at a null next link whatever the count says.
    root->descendantCount = 9;
    HierarchyNode::UpdateChildren(root);
    // Restores the true count before the fixture's destructor frees the hierarchy.
    root->descendantCount = 1;
}

TEST(TriangleGatherTest, PrimitiveTypesGiveTheirTriangles)
{
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<uint32_t> indices;
        std::vector<uint32_t> expected; // per instance, relative to its first vertex
    };
    // Each second strip triangle has its last two corners swapped, (1, 2, 3) becoming (1, 3, 2),
    // which keeps the winding the same throughout. In the list, (3, 3, 4) is dropped for its
    // repeated corner and (4, 9, 1) because index 9 is not among the five vertices.
    const Case cases[] = {
        {"fan", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"strip", 4, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
        {"list with a degenerate and an outside index", 3, {0, 1, 2, 3, 3, 4, 4, 9, 1}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        InstanceTestScene fixture(c.type, c.indices);
        TriangleMesh mesh;
        EXPECT_TRUE(HierarchyNode::GatherWorldTriangles(fixture.root, &mesh)) << c.name;
        // All five vertices of an instance are added, including those no triangle uses: the list
        // case refers to only three of them.
        ASSERT_EQ(mesh.VertexCount(), 10u) << c.name; // both instances, 5 positions each
        std::vector<uint32_t> expected = c.expected;
        // The rim's vertices follow the body's five, so its indices are shifted by 5: (0, 1, 2)
        // becomes (5, 6, 7).
        for (uint32_t i : c.expected)
            expected.push_back(i + 5);
        EXPECT_EQ(mesh.indices, expected) << c.name;
        EXPECT_EQ(mesh.positions[3], 101.0f) << c.name; // position 1 (x = 1) of the body at x = 100
    }
}

TEST(TriangleGatherTest, HiddenReflectionAndUnreadableInstancesAreSkipped)
{
    InstanceTestScene fixture(5, {0, 1, 2, 3, 4});
    HierarchyNode* rim = fixture.root->next;
    // Hides the rim so that the body alone decides the result of each call below.
    rim->instance->flags |= RenderInstance::kFlagHidden;
    // The names are recognised by the instance's hashcode, so swapping that value is enough to
    // turn the body into a skipped surface.
    fixture.root->instance->hashcode = ComputeNameKey("D_REFLECT");
    TriangleMesh mesh;
    EXPECT_FALSE(HierarchyNode::GatherWorldTriangles(fixture.root, &mesh));
    EXPECT_EQ(mesh.VertexCount(), 0u);
    fixture.root->instance->hashcode = ComputeNameKey("D_OCEAN");
    EXPECT_FALSE(HierarchyNode::GatherWorldTriangles(fixture.root, &mesh));
    fixture.root->instance->hashcode = ComputeNameKey("body");
    // The same mesh is used again: the refused calls left it empty, so exactly the body's five
    // vertices are expected.
    EXPECT_TRUE(HierarchyNode::GatherWorldTriangles(fixture.root, &mesh));
    EXPECT_EQ(mesh.VertexCount(), 5u);

    // Indices past the index stream read nothing.
    RenderSection* object = fixture.root->instance->GetCurrentObject();
    // Follows the loaded data from the object to its geometry section and on to that section's
    // first child, whose body is the primitive. Edits through this pointer change the image in
    // place.
    auto* prim = reinterpret_cast<Primitive*>(
        reinterpret_cast<SceneObject*>(object->Body())->geometry->FirstChild()->Body());
    prim->firstIndex = 4; // 5 indices from 4 need 18 bytes, the (aligned) stream holds 16
    TriangleMesh none;
    EXPECT_FALSE(HierarchyNode::GatherWorldTriangles(fixture.root, &none));
    // Undoes the first damage, so that the next refusal can only come from the position format.
    prim->firstIndex = 0;
    prim->streams[0].format = 2; // no position format
    EXPECT_FALSE(HierarchyNode::GatherWorldTriangles(fixture.root, &none));
}

TEST(TriangleGatherTest, HalfFloatPositionsIncludeSubnormals)
{
    InstanceTestScene fixture(5, {0, 1, 2}, 1);
    // Only the body is left, so the first vertices in the mesh are its own.
    fixture.root->next->instance->flags |= RenderInstance::kFlagHidden;
    // Without the translation of 100 the mesh holds the decoded halves themselves and can be
    // compared exactly.
    fixture.root->instance->world.row[3] = {0, 0, 0, 1};
    TriangleMesh mesh;
    ASSERT_TRUE(HierarchyNode::GatherWorldTriangles(fixture.root, &mesh));
    EXPECT_EQ(mesh.positions[0], 1.0f);
    EXPECT_EQ(mesh.positions[1], 2.0f);
    // A half with exponent 0 and fraction 1 is 1/1024 x 2^-14 = 2^-24. Reading it as a normal
    // number or flushing it to zero would miss this value.
    EXPECT_EQ(mesh.positions[2], std::ldexp(1.0f, -24));
    EXPECT_EQ(mesh.positions[3], 2.0f);
    // Element 5 is z of vertex 1, table entry (1 + 2) % 4 = 3. The fourth component of each
    // position is dropped, so vertex 1 starts at element 3.
    EXPECT_EQ(mesh.positions[5], -0.5f);
}

TEST(InstanceBatchTest, HundredInstancesMakeOneDraw)
{
    testsupport::FakeGeometryDevice device;
    InstanceBatch batch;
    ASSERT_TRUE(batch.Create());
    for (uint32_t i = 0; i < InstanceBatch::kLayoutCount; ++i)
        ASSERT_NE(device.Find(batch.GetLayout(i)), nullptr);
    // Layout i serves i + 2 geometry streams and reads the instance data from the stream after
    // them, so in layout 2 that is stream 4.
    EXPECT_EQ(device.Find(batch.GetLayout(2))->elements.size(), 8u);
    EXPECT_EQ(device.Find(batch.GetLayout(2))->elements[7].stream, 4);
    ASSERT_NE(device.Find(batch.GetBuffer()), nullptr);
    // Room for 100 instances of 64 bytes each.
    EXPECT_EQ(device.Find(batch.GetBuffer())->bytes.size(), 6400u);
    EXPECT_TRUE(device.Find(batch.GetBuffer())->dynamic);

    Primitive prim{};
    prim.streams[2] = {1, 0, {}};
    batch.SelectLayout(prim);
    EXPECT_EQ(device.currentLayout, batch.GetLayout(1));
    // The first two streams count even though they are zero here; the third adds one only when it
    // is in use.
    EXPECT_EQ(batch.GetGeometryStreams(), 3u);
    prim.streams[2] = {0, 0, {}};
    batch.SelectLayout(prim);
    EXPECT_EQ(batch.GetGeometryStreams(), 2u);

    RenderInstance tinted = InstanceTestMake({});
    // Bit 4 makes the instance's own colour go into the buffer; without it white is written, as
    // the colour checks below show.
    tinted.flags |= 1u << 4;
    RenderInstance plain = InstanceTestMake({});
    Matrix44 m;
    m.row[3] = {7, 8, 9, 1};
    // Add returns true while the batch can take more. Instance 1 is tinted so that the second
    // record differs from the first.
    for (int i = 0; i < 99; ++i)
        EXPECT_TRUE(batch.Add(i == 1 ? tinted : plain, m, false));
    EXPECT_TRUE(device.frequencies.empty());
    // False tells the caller to draw now: the stream settings are in place and the batch is full.
    EXPECT_FALSE(batch.Add(plain, m, false)); // the 100th
    ASSERT_EQ(device.frequencies.size(), 3u);
    // Both geometry streams carry the instance count, and stream 2, which holds the instance data,
    // advances by 1.
    EXPECT_EQ(device.frequencies[0].setting, 100u | 0x40000000u);
    EXPECT_EQ(device.frequencies[1].setting, 100u | 0x40000000u);
    EXPECT_EQ(device.frequencies[2].stream, 2u);
    EXPECT_EQ(device.frequencies[2].setting, 0x80000001u);
    ASSERT_EQ(device.bindings.size(), 1u);
    EXPECT_EQ(device.bindings[0].stream, 2u);
    EXPECT_EQ(device.bindings[0].stride, 64u);
    const std::vector<uint8_t>& bytes = device.Find(batch.GetBuffer())->bytes;
    float column0[4];
    // The matrix is stored by columns, so the x translation 7 ends up as the fourth float of
    // column 0. The colour follows three such columns, at byte 48 of each 64-byte record.
    std::memcpy(column0, bytes.data(), 16);
    EXPECT_EQ(column0[0], 1.0f);
    EXPECT_EQ(column0[3], 7.0f);
    uint32_t colour0, colour1;
    std::memcpy(&colour0, bytes.data() + 48, 4);
    std::memcpy(&colour1, bytes.data() + 64 + 48, 4);
    EXPECT_EQ(colour0, 0xFFFFFFFFu);
    EXPECT_EQ(colour1, 0xAABBCCDDu);
    // One lock served all 100 instances; another lock belongs to the next batch.
    EXPECT_EQ(device.Find(batch.GetBuffer())->locks, 1u);

    EXPECT_TRUE(batch.Add(plain, m, false)); // the 101st starts a new batch
    EXPECT_EQ(device.Find(batch.GetBuffer())->locks, 2u);
    // The last argument closes the batch early, so this draw covers just two instances. Its first
    // setting is number 3, after the three of the first batch.
    EXPECT_FALSE(batch.Add(plain, m, true));
    EXPECT_EQ(device.frequencies[3].setting, 2u | 0x40000000u);
    device.frequencies.clear();
    // End puts the streams back to a setting of 1, which ordinary draws need, since otherwise the
    // instancing settings would stay in force.
    batch.End();
    ASSERT_EQ(device.frequencies.size(), 3u);
    EXPECT_EQ(device.frequencies[2].setting, 1u);
    batch.Release();
    EXPECT_EQ(device.LiveBuffers(), 0u);
    EXPECT_EQ(device.LiveLayouts(), 0u);
}

TEST(InstanceBatchTest, UnreadableFormatsFailTheCreation)
{
    testsupport::FakeGeometryDevice device;
    // Takes one vertex format away from the device, which is enough to make Create fail.
    device.vertexFormatMask &= ~(1u << 9);
    InstanceBatch batch;
    EXPECT_FALSE(batch.Create());
    // Release must also work after a failed Create and give back whatever layouts had been made by
    // then.
    batch.Release();
    EXPECT_EQ(device.LiveLayouts(), 0u);
}
