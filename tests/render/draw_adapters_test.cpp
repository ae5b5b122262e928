// Loaded scenes drawn through the render context: a 3DD/3DG pair of a file collection,
// instantiated into a render scene, files its primitives into the buckets and draws them with
// the primitive's buffers; hidden instances and instances beyond their last level draw
// nothing; a primitive that unloads takes its draw record with it.

#include "render/draw_adapters.h"

#include "render/draw_list.h"
#include "render/draw_record.h"
#include "render/file_collection_3d.h"
#include "render/instance_batch.h"
#include "render/ka_render.h"
#include "render/model_instance.h"
#include "render/render_3dd.h"
#include "render/render_3dg.h"
#include "render/render_buckets.h"
#include "render/render_context.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "render/state_cache.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/render_file_writer.h"
#include "support/render_module_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One geometry (0x51) of one triangle-list primitive over 3 positions and 3 16-bit indices,
// one object naming it and one instance of that object ("tri", 0x71).
struct AdapterTrianglePair {
    AdapterTrianglePair()
    {
        testsupport::Native3DGSpec g;
        testsupport::Native3DGPrimitive prim;
        prim.vertexCount = 3;
        prim.indexCount = 3;
        prim.descriptors[0] = {1, 0};
        prim.indexStream = 0;
        prim.vertexStream = 1;
        testsupport::Native3DGStream indices;
        indices.data = testsupport::IndexStreamData({0, 1, 2}, true);
        testsupport::Native3DGStream vertices;
        vertices.data = testsupport::PositionStreamData({0, 0, 0, 1, 0, 0, 0, 1, 0});
        g.streams = {indices, vertices};
        g.geometries = {{0x51, testsupport::RenderTag("GEOM"), {prim}}};
        geometryImage = testsupport::WriteNative3DG(g).bytes;

        testsupport::Native3DDSpec d;
        testsupport::Native3DDObject object;
        object.hashcode = 0x51;
        object.primitiveCount = 1;
        d.objects = {object};
        testsupport::Native3DDInstance instance;
        instance.hashcode = 0x71;
        instance.levels = {{0, 1e30f}};
        d.instances = {instance};
        d.withHierarchies = false;
        sceneImage = testsupport::WriteNative3DD(d).bytes;
    }
    bool Load()
    {
        if (!geometry.Load(geometryImage.data(), geometryImage.size()) || !scene.Load(sceneImage.data(), sceneImage.size()))
            return false;
        scene.LinkGeometry(&geometry);
        collection.AddGeometryFile(&geometry);
        collection.AddSceneFile(&scene);
        return true;
    }

    std::vector<uint8_t> geometryImage, sceneImage;
    Render3DG geometry;
    Render3DD scene;
    FileCollection3D collection;
};

// The draw entries the buckets hold, in bucket order.
std::vector<BucketGeometryEntry*> AdapterFiledEntries()
{
    std::vector<BucketGeometryEntry*> entries;
    for (uint32_t id = 0; id < gRenderBuckets.GetNumBuckets(); ++id)
        for (BucketLightGroup* light = gRenderBuckets.GetBucket(id)->firstLight; light; light = light->next)
            for (BucketMaterialGroup* group = light->firstGroup; group; group = group->next)
                for (BucketGeometryEntry* entry = group->firstEntry; entry; entry = entry->next)
                    entries.push_back(entry);
    return entries;
}

class DrawAdaptersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.Load());
        gpRenderContext->BuildConstantMaps();
        gStateCache.ApplyDefaults();
        sceneObject.Init(nullptr, nullptr, nullptr, 0, "Scn-Adapters", true, nullptr, nullptr);
    }
    void TearDown() override
    {
        gRenderBuckets.Clear();
        sceneObject.Shutdown();
        if (instance)
            pair.collection.FreeInstance(instance);
    }

    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    testsupport::FakeGeometryDevice geometryDevice;
    AdapterTrianglePair pair;
    RenderScene sceneObject;
    RenderInstance* instance = nullptr;
};

} // namespace

TEST_F(DrawAdaptersTest, AnInstantiatedTriangleBindsItsBuffersAndDrawsOnce)
{
    instance = pair.collection.InstantiateInstanceByHashcode(0x71);
    ASSERT_NE(instance, nullptr);
    instance->flags &= ~RenderInstance::kFlagAutoLevel;
    ModelInstance model;
    model.instance = instance;
    model.modelShown = 1;
    model.AddToScene(&sceneObject);
    ASSERT_EQ(sceneObject.GetContent()->instances.size(), 1u);
    sceneObject.Submit();

    const std::vector<BucketGeometryEntry*> entries = AdapterFiledEntries();
    ASSERT_EQ(entries.size(), 1u);
    DrawRecord* record = entries[0]->geometry;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->indexCount, 3u);
    EXPECT_FALSE(record->uploaded);
    device.calls.clear();
    gRenderBuckets.DrawGeometryEntry(entries[0], true, 0);

    // The upload made the primitive's buffers; the draw binds them and its layout.
    auto* primitive = static_cast<Primitive*>(record->owner);
    ASSERT_NE(primitive, nullptr);
    EXPECT_TRUE(primitive->uploaded);
    EXPECT_EQ(geometryDevice.LiveBuffers(), 2u);
    EXPECT_NE(record->vertexBuffer, nullptr);
    EXPECT_NE(record->indexBuffer, nullptr);
    EXPECT_EQ(record->layout, primitive->layout);
    EXPECT_EQ(device.CountOf("SetVertexBuffer"), 1u);
    EXPECT_EQ(device.CountOf("SetIndexBuffer"), 1u);
    EXPECT_EQ(device.CountOf("SetVertexLayout"), 1u);
    // The freshly uploaded streams are copied into their device buffers before they are bound.
    EXPECT_EQ(device.CountOf("LockBuffer"), 2u);
    EXPECT_EQ(device.CallsOf("DrawIndexedPrimitive"), (std::vector<std::string>{"DrawIndexedPrimitive 3 0 0 3 0 1"}));

    // Unloading the geometry releases the buffers, unbinds every stream and drops the record.
    gRenderBuckets.Clear();
    device.calls.clear();
    pair.geometry.Unload();
    EXPECT_EQ(geometryDevice.LiveBuffers(), 0u);
    EXPECT_GE(device.CountOf("SetVertexBuffer"), 1u);
}

TEST_F(DrawAdaptersTest, AGeometryUnloadedWhileFiledLeavesTheBucketsAndIsNotDrawn)
{
    instance = pair.collection.InstantiateInstanceByHashcode(0x71);
    ASSERT_NE(instance, nullptr);
    instance->flags &= ~RenderInstance::kFlagAutoLevel;
    sceneObject.AddInstance(instance);
    sceneObject.Submit();
    ASSERT_EQ(AdapterFiledEntries().size(), 1u);

    pair.geometry.Unload();
    EXPECT_TRUE(AdapterFiledEntries().empty());
    device.calls.clear();
    gRenderBuckets.Flush();
    EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 0u);
}

TEST_F(DrawAdaptersTest, ADrawListDestroyedWhileFiledLeavesTheBuckets)
{
    auto list = std::make_unique<DrawList>();
    ASSERT_TRUE(list->Create(2, 8, 0, true, nullptr, "filed", false));
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(list->Begin(3, 3));
        for (int i = 0; i < 3; ++i)
            list->Vertex(float(i), 0, 0);
        list->End();
    }
    gpRenderContext->SubmitDrawList(list.get());
    ASSERT_EQ(AdapterFiledEntries().size(), 2u);
    list->Destroy();
    EXPECT_TRUE(AdapterFiledEntries().empty());
    ASSERT_TRUE(list->Create(1, 4, 0, true, nullptr, "filed", false));
    ASSERT_TRUE(list->Begin(3, 3));
    list->End();
    gpRenderContext->SubmitDrawList(list.get());
    ASSERT_EQ(AdapterFiledEntries().size(), 1u);
    list.reset(); // the destructor of a list never destroyed
    EXPECT_TRUE(AdapterFiledEntries().empty());
    device.calls.clear();
    gRenderBuckets.Flush();
    EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 0u);
}

TEST_F(DrawAdaptersTest, HiddenInstancesAndInstancesBeyondTheirLastLevelFileNothing)
{
    instance = pair.collection.InstantiateInstanceByHashcode(0x71);
    ASSERT_NE(instance, nullptr);
    instance->flags &= ~RenderInstance::kFlagAutoLevel;
    struct Case {
        uint32_t flags;
        uint32_t level;
        size_t filed;
    };
    for (const Case& c : {Case{RenderInstance::kFlagHidden, 0, 0}, Case{0, RenderInstance::kNoLevel, 0}, Case{0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " level " << c.level);
        const uint32_t kept = instance->flags;
        instance->flags |= c.flags;
        instance->currentLevel = c.level;
        sceneObject.AddInstance(instance);
        sceneObject.Submit();
        EXPECT_EQ(AdapterFiledEntries().size(), c.filed);
        gRenderBuckets.Clear();
        sceneObject.ClearFrameLists();
        instance->flags = kept;
    }
    // A height map's view draws with the instance's own grids and threshold.
    uint8_t levels[324] = {}, markers[324] = {};
    instance->detailTables[0] = markers;
    instance->detailTables[1] = levels;
    instance->errorThreshold = 6e-6f;
    DrawInstance* view = GetInstanceDrawView(instance);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->tileDetail, levels);
    EXPECT_EQ(view->stitchMask, markers);
    EXPECT_FALSE(view->tileDetailValid); // computed again at each draw
    EXPECT_FLOAT_EQ(view->tileDetailThreshold, 6e-6f);
    instance->detailTables[0] = instance->detailTables[1] = nullptr;
    // A freed instance has no draw view.
    pair.collection.FreeInstance(instance);
    EXPECT_EQ(GetInstanceDrawView(instance), nullptr);
    instance = nullptr;
}

TEST_F(DrawAdaptersTest, AnObjectNeverWalksPastItsGeometry)
{
    // The object claims five primitives; its geometry holds one.
    RenderSection* object = pair.scene.GetObjects()->FirstChild()->Next(pair.scene.GetObjects()->End());
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->tag, kRenderTagObject);
    reinterpret_cast<SceneObject*>(object->Body())->primitiveCount = 5;
    const DrawObject* drawn = GetSceneDrawObject(object);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->numPrimitives, 1u);
    EXPECT_EQ(drawn->materialIndices[0], 0u);
    EXPECT_EQ(GetSceneDrawObject(pair.scene.GetObjects()->FirstChild()), nullptr); // "HASH"
    // The scene's unload takes its draw objects with it.
    EXPECT_EQ(ForgetSceneDrawObjects(pair.scene.GetImage(), pair.scene.GetImage()), 0u);
    pair.scene.Unload();
    EXPECT_EQ(ForgetSceneDrawObjects(nullptr, reinterpret_cast<const void*>(~uintptr_t(0))), 0u);
}

TEST_F(DrawAdaptersTest, InstancedMaterialsDrawTheirItemsThroughTheInstanceBatch)
{
    ASSERT_TRUE(gInstanceBatch.Create());
    instance = pair.collection.InstantiateInstanceByHashcode(0x71);
    ASSERT_NE(instance, nullptr);
    instance->flags &= ~RenderInstance::kFlagAutoLevel;
    sceneObject.AddInstance(instance);
    sceneObject.AddInstance(instance);
    sceneObject.Submit();
    const std::vector<BucketGeometryEntry*> entries = AdapterFiledEntries();
    ASSERT_EQ(entries.size(), 1u);
    device.calls.clear();
    geometryDevice.frequencies.clear();
    gRenderBuckets.DrawGeometryEntry(entries[0], true, 0x04);
    // Layout A (no colour, no texture coordinates): two geometry streams draw both copies,
    // the instance stream steps once per copy, and every stream is back to 1 after.
    EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> settings;
    for (const auto& f : geometryDevice.frequencies)
        settings.emplace_back(f.stream, f.setting);
    EXPECT_EQ(settings, (std::vector<std::pair<uint32_t, uint32_t>>{
                            {0, 0x40000002u}, {1, 0x40000002u}, {2, 0x80000001u}, {0, 1}, {1, 1}, {2, 1}}));
    gRenderBuckets.Clear();
    gInstanceBatch.Release();
}
