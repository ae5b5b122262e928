// The render buckets and the render context's draw submission over the recording device:
// filing, grouping, sorting, flushing, binding and drawing.

#include "render/render_buckets.h"

#include "render/camera/camera.h"
#include "render/draw_record.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_context.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/state_cache.h"
#include "platform/debugger.h"
#include "support/draw_test_material.h"
#include "support/fake_render_device.h"
#include "support/log_capture.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <new>

using testsupport::DrawTestMaterial;
using testsupport::FakeRenderDevice;

namespace {

// The module started with the engine's own configuration (five buckets, 2 "ALPHA_SORTED").
class EngineModuleFixture {
public:
    // The pool is given the computed size plus spare bytes; a spare of -1 makes it one byte too
    // small. Init is left to the test.
    explicit EngineModuleFixture(int64_t spare = 0)
    {
        // The configuration is set to its defaults first because ComputePoolSize works from it,
        // and a test before this one may have changed it.
        gKaRender.config = kaRenderConfig();
        size = uint64_t(int64_t(gKaRender.ComputePoolSize()) + spare);
        // The block is 16 bytes longer than the size the module is told. It is allocated with an
        // explicit alignment, so the delete in the destructor has to name the same one.
        pool = ::operator new(size_t(size) + 16, std::align_val_t(16));
        gKaRender.config.PoolMemory = pool;
        gKaRender.config.PoolSize = uint32_t(size);
    }
    ~EngineModuleFixture()
    {
        // The module must shut down while its pool still exists. Resetting the configuration
        // afterwards keeps the global from pointing at freed memory.
        gKaRender.Shutdown();
        gKaRender.config = kaRenderConfig();
        ::operator delete(pool, std::align_val_t(16));
    }
    // A copy would free the same pool twice.
    EngineModuleFixture(const EngineModuleFixture&) = delete;
    EngineModuleFixture& operator=(const EngineModuleFixture&) = delete;

    void* pool = nullptr;
    uint64_t size = 0;
};

// The material groups of a bucket's light group, in order.
std::vector<BucketMaterialGroup*> BucketGroups(uint32_t id)
{
    std::vector<BucketMaterialGroup*> groups;
    // An id without a bucket gives an empty list. The groups of several light groups are joined in
    // order, and the pointers are good only until the next Flush or Clear.
    RenderBucket* bucket = gRenderBuckets.GetBucket(id);
    for (BucketLightGroup* light = bucket ? bucket->firstLight : nullptr; light; light = light->next)
        for (BucketMaterialGroup* group = light->firstGroup; group; group = group->next)
            groups.push_back(group);
    return groups;
}

uint32_t BucketSelectFifty(const Material*)
{
    // Fifty lies past both configurations used here, which have 5 and 45 buckets.
    return 50;
}

// A primitive of one triangle-list draw over a vertex buffer with a position stream.
struct BucketTriangle {
    explicit BucketTriangle(FakeRenderDevice& device)
    {
        // The device tokens are just names that come back in the recorded calls, so tests can
        // compare whole call strings such as "SetVertexBuffer vb 0 16 0".
        record.numVertices = 3;
        record.vertexBuffer = device.NamedToken<VulkanBuffer>("vb");
        record.indexBuffer = device.NamedToken<VulkanBuffer>("ib");
        record.layout = device.NamedToken<VertexLayout>("layout");
        record.descriptors[0] = {0, 1, 0};
        record.indexCount = 3;
        record.vertexCount = 3;
    }
    DrawRecord record;
};

} // namespace

TEST(RenderBuckets, SortingBucketsFileByViewDepthAndUnsortedOnesGroupByMaterial)
{
    EngineModuleFixture module;
    ASSERT_EQ(gKaRender.Init(), 0);
    EXPECT_EQ(gRenderBuckets.GetNumBuckets(), 5u);
    testsupport::ShaderTableFixture shaders;
    DrawTestMaterial material;
    material->bucketId = 2; // "ALPHA_SORTED"
    DrawRecord geometry;
    DrawInstance instances[3];
    const float depths[3] = {-10, -30, -20};
    for (int i = 0; i < 3; ++i) {
        // The instance's position alone sets its depth: the point filed with it is the origin and
        // no camera has been set, so the depths are -10, -30 and -20.
        instances[i].world.row[3] = {0, 0, depths[i], 1};
        gRenderBuckets.AddInstanceItem(material.Get(), &instances[i], &geometry, kGeometryPrimitive, Vec4{0, 0, 0, 1},
                                       nullptr);
    }
    std::vector<float> filed;
    for (BucketMaterialGroup* group : BucketGroups(2))
        filed.push_back(group->depth);
    // View depth is negative in front of the camera, so rising values put the farthest first,
    // whatever the order of filing. Blended surfaces need that order.
    EXPECT_EQ(filed, (std::vector<float>{-30, -20, -10}));

    // No selector: bucket 0, where two draws of one material share a group.
    DrawTestMaterial opaque;
    gRenderBuckets.RegisterMaterial(opaque.Get());
    EXPECT_EQ(opaque->bucketId, 0);
    DrawRecord first, second;
    // The two records are different geometries of one material, so the group is shared but each
    // geometry gets an entry of its own.
    gRenderBuckets.AddDrawListItem(opaque.Get(), nullptr, Matrix44(), &first, nullptr, kGeometryPrimitive);
    gRenderBuckets.AddDrawListItem(opaque.Get(), nullptr, Matrix44(), &second, nullptr, kGeometryPrimitive);
    ASSERT_EQ(BucketGroups(0).size(), 1u);
    EXPECT_NE(BucketGroups(0)[0]->firstEntry, BucketGroups(0)[0]->lastEntry);

    // A flush leaves no material with a current group and no geometry with a current entry.
    gRenderBuckets.Flush();
    // The pointers checked below lead to groups and entries that are gone after the flush. One
    // left behind would make the next frame file into memory the arena has handed out again.
    EXPECT_TRUE(gRenderBuckets.IsEmpty());
    EXPECT_EQ(material->link16, nullptr);
    EXPECT_EQ(opaque->link16, nullptr);
    EXPECT_EQ(geometry.bucketEntry, nullptr);
    EXPECT_EQ(geometry.bucketGroup, nullptr);
    EXPECT_EQ(gRenderBuckets.GetArena().GetBytesUsed(), 0u);
}

TEST(RenderBuckets, InterfaceBucketsNeverGroupAndOneGeometryIsBoundOncePerGroup)
{
    testsupport::RenderModuleFixture module;
    // This fixture brings its own configuration with 45 buckets, unlike the five of the engine
    // defaults, so bucket numbers mean different things in the two.
    ASSERT_EQ(gRenderBuckets.GetNumBuckets(), 45u);
    EXPECT_STREQ(gRenderBuckets.GetBucket(42)->name, "FRONTEND");
    EXPECT_EQ(gRenderBuckets.GetBucket(6)->flags, int32_t(kBucketVegetation));
    DrawTestMaterial material;
    material->bucketId = 42;
    DrawRecord a, b;
    gRenderBuckets.AddDrawListItem(material.Get(), nullptr, Matrix44(), &a, nullptr, kGeometryPrimitive);
    gRenderBuckets.AddDrawListItem(material.Get(), nullptr, Matrix44(), &b, nullptr, kGeometryPrimitive);
    // Same material and same bucket, yet two groups: interface items have to be drawn in the order
    // they were filed.
    EXPECT_EQ(BucketGroups(42).size(), 2u);

    // Instances of one geometry and material in an unsorted bucket share one entry.
    DrawTestMaterial building;
    building->bucketId = 4;
    DrawRecord geometry;
    DrawInstance first, second;
    // The geometry remembers its current entry, so the second instance is added to it as an item
    // instead of opening another entry.
    gRenderBuckets.AddInstanceItem(building.Get(), &first, &geometry, kGeometryPrimitive, Vec4{}, nullptr);
    gRenderBuckets.AddInstanceItem(building.Get(), &second, &geometry, kGeometryPrimitive, Vec4{}, nullptr);
    ASSERT_EQ(BucketGroups(4).size(), 1u);
    BucketGeometryEntry* entry = BucketGroups(4)[0]->firstEntry;
    EXPECT_EQ(entry, BucketGroups(4)[0]->lastEntry);
    EXPECT_EQ(entry->firstItem->instance, &first);
    EXPECT_EQ(entry->lastItem->instance, &second);
    // Clear throws the items away without drawing them and must reset the same back pointers as
    // Flush.
    gRenderBuckets.Clear();
    EXPECT_EQ(geometry.bucketEntry, nullptr);
    EXPECT_EQ(building->link16, nullptr);
}

TEST(RenderBuckets, ASelectorAnswerPastTheBucketsIsReportedOncePerMaterialAndGivesBucketZero)
{
    // The false keeps the fixture from calling Init, so that the selector is in the configuration
    // before the module starts.
    testsupport::RenderModuleFixture module(10240, false);
    gKaRender.config.BucketSelector = BucketSelectFifty;
    ASSERT_EQ(gKaRender.Init(), 0);
    testsupport::ShaderTableFixture shaders;
    DrawTestMaterial first, second;
    testsupport::StderrLog log;
    // The first material is registered twice and the second once. Three answers out of range thus
    // give two reports, one per material.
    gRenderBuckets.RegisterMaterial(first.Get());
    gRenderBuckets.RegisterMaterial(first.Get());
    gRenderBuckets.RegisterMaterial(second.Get());
    const std::string text = log.Stop();
    EXPECT_EQ(first->bucketId, 0);
    EXPECT_EQ(second->bucketId, 0);
    size_t reports = 0;
    // Each search starts one character after the last hit, so the loop counts the hits and ends at
    // npos.
    for (size_t at = text.find("gave bucket 50"); at != std::string::npos; at = text.find("gave bucket 50", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u);
}

TEST(RenderSubmission, LevelsBeyondTheLastSubmitNothingAndVisibleOnesFileEveryPrimitive)
{
    testsupport::RenderModuleFixture module;
    DrawTestMaterial material;
    material->bucketId = 4;
    DrawRecord primitives[2];
    DrawRecord* list[2] = {&primitives[0], &primitives[1]};
    DrawObject object;
    object.primitives = list;
    object.numPrimitives = 2;
    Material* materials[1] = {material.Get()};
    // The first primitive uses material 0 of the instance; the second has no material index and
    // falls back to the default.
    const uint16_t indices[2] = {0, kNoMaterialIndex};
    object.materialIndices = indices;
    DrawInstance instance;
    instance.objectCount = 1;
    instance.levels[0] = &object;
    instance.materials = materials;
    instance.numMaterials = 1;
    // One level is filled in, so level 4 has nothing to draw and must be ignored rather than read.
    instance.level = 4;
    gpRenderContext->SubmitDrawInstance(&instance);
    EXPECT_TRUE(gRenderBuckets.IsEmpty());
    instance.level = 0;
    instance.flags = DrawInstance::kFlagHidden;
    gpRenderContext->SubmitDrawInstance(&instance);
    EXPECT_TRUE(gRenderBuckets.IsEmpty());
    instance.flags = 0;
    gpRenderContext->SubmitDrawInstance(&instance);
    EXPECT_EQ(BucketGroups(4).size(), 1u);
    // A missing material index draws with the opaque default material.
    uint16_t opaqueBucket = RenderContext::GetOpaqueDefaultMaterial().GetMaterial()->bucketId;
    // A default material may carry a bucket id outside the configured range. Filing treats that as
    // bucket 0, and the test follows the same rule.
    if (opaqueBucket >= gRenderBuckets.GetNumBuckets())
        opaqueBucket = 0;
    // The last group is taken, because the second primitive is filed after the first and the
    // bucket could already hold another group.
    EXPECT_EQ(BucketGroups(opaqueBucket).back()->material, RenderContext::GetOpaqueDefaultMaterial().GetMaterial());
    gRenderBuckets.Clear();
}

TEST(RenderSubmission, BindingSendsOneStreamPerElementAndSeventeenElementsBindNothing)
{
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
    // The cache passes on changes of state, so it starts from its defaults; otherwise state left
    // by an earlier test could hide calls.
    gStateCache.ApplyDefaults();
    BucketTriangle triangle(device);
    DrawRecord& record = triangle.record;
    // A descriptor here is a kind of stream, an element count and a format. Kind 9 is skipped, so
    // two elements are left to bind.
    record.descriptors[0] = {0, 2, 4}; // two 16-byte elements
    record.descriptors[1] = {9, 1, 0}; // not a vertex stream
    record.streamOffsets[0] = 0;
    record.streamOffsets[1] = 48;
    device.calls.clear();
    gpRenderContext->BindPrimitive(&record, nullptr);
    // Each element takes the next stream slot with its own byte offset, both from the same buffer
    // and with a stride of 16. The layout and the index buffer follow.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"SetVertexBuffer vb 0 16 0", "SetVertexBuffer vb 1 16 48",
                                                      "SetVertexLayout layout", "SetIndexBuffer ib"}));

    gStateCache.ApplyDefaults();
    // Without this, the cache could leave out a layout it had already set, and the empty call list
    // would prove less than it should.
    gStateCache.ForgetVertexLayout();
    // Two elements from the first descriptor and 15 from this one make 17, one more than the 16
    // that can be bound.
    record.descriptors[1] = {1, 15, 0};
    device.calls.clear();
    gpRenderContext->BindPrimitive(&record, nullptr);
    EXPECT_TRUE(device.calls.empty());

    // A failing upload is reported and binds nothing.
    record.descriptors[1] = {};
    // A record that is not uploaded makes BindPrimitive run the upload callback first, and that
    // one fails.
    record.uploaded = false;
    record.upload = [](DrawRecord*, void*) { return false; };
    testsupport::StderrLog log;
    gpRenderContext->BindPrimitive(&record, nullptr);
    EXPECT_NE(log.Stop().find("[ERROR] render/render_context.cpp"), std::string::npos);
    EXPECT_TRUE(device.calls.empty());
    // The second bind tries the upload again and reports it again, since the record is still not
    // marked as uploaded.
    testsupport::StderrLog again;
    gpRenderContext->BindPrimitive(&record, nullptr);
    EXPECT_NE(again.Stop().find("Failed to upload Primitive to GPU!"), std::string::npos);
    EXPECT_FALSE(record.uploaded);
}

TEST(RenderSubmission, DrawsCountPrimitivesByTypeAndWriteAtMostThirtyTwoBones)
{
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
    gpRenderContext->BuildConstantMaps();
    BucketTriangle triangle(device);
    DrawRecord& record = triangle.record;
    // The last number of the call is the primitive count, worked out from the index count. Type 3
    // takes 6/3 = 2, type 4 takes 6-2 = 4, type 1 takes 5/2 = 2 with the odd index dropped, and
    // type 6 takes 8/4 = 2. Type 7, no indices, or a type 4 count of 2, which gives 0, draw
    // nothing.
    struct Case {
        uint32_t type;
        uint32_t count;
        const char* draw; // null: no draw
    } cases[] = {
        {3, 6, "DrawIndexedPrimitive 3 0 0 3 0 2"}, {4, 6, "DrawIndexedPrimitive 4 0 0 3 0 4"},
        {1, 5, "DrawIndexedPrimitive 1 0 0 3 0 2"}, {6, 8, "DrawIndexedPrimitive 6 0 0 3 0 2"},
        {7, 6, nullptr},                            {3, 0, nullptr},
        {4, 2, nullptr},
    };
    for (const Case& c : cases) {
        record.type = c.type;
        record.indexCount = c.count;
        device.calls.clear();
        gpRenderContext->DrawPrimitive(&record);
        EXPECT_EQ(device.CallsOf("DrawIndexedPrimitive"),
                  c.draw ? std::vector<std::string>{c.draw} : std::vector<std::string>{})
            << c.type << " " << c.count;
    }

    // Bones: none without a bone list; the first 32 of a longer list, reported once.
    Matrix44 palette[40];
    // Each matrix carries its own index as x translation, so the constants written later show
    // which bone they came from.
    for (int i = 0; i < 40; ++i)
        palette[i].row[3] = {float(i), 0, 0, 1};
    DrawInstance instance;
    instance.bonePalette = palette;
    instance.numPaletteBones = 40;
    gpRenderContext->SetInstance(nullptr, &instance);
    record.type = 3;
    record.indexCount = 3;
    device.constantWrites.clear();
    gpRenderContext->DrawPrimitive(&record);
    // A palette alone writes nothing: the record's bone list chooses the matrices, and this record
    // has none yet.
    EXPECT_TRUE(device.constantWrites.empty());
    uint16_t bones[40];
    // The list runs backwards, from 39 to 0, which tells an upload in list order from one in
    // palette order.
    for (uint16_t i = 0; i < 40; ++i)
        bones[i] = uint16_t(39 - i);
    record.bones = bones;
    record.numBones = 40;
    testsupport::StderrLog log;
    gpRenderContext->DrawPrimitive(&record);
    gpRenderContext->DrawPrimitive(&record);
    const std::string text = log.Stop();
    // Two draws make one write each. A bone takes three registers, so the first 32 bones fill 96
    // registers from 129 on, and the other 8 are dropped.
    ASSERT_EQ(device.constantWrites.size(), 2u);
    EXPECT_EQ(device.constantWrites[0].substr(0, 11), "vs 129 96 :");
    // Bone 39 first: its translation is the fourth value of its first row.
    EXPECT_EQ(device.constantWrites[0].substr(11, 12), " 1 0 0 39 0 ");
    // The first and the last hit are the same, so the message came once for two draws. The next
    // check rules out that both searches found nothing.
    EXPECT_EQ(text.find("40 bones"), text.rfind("40 bones"));
    EXPECT_NE(text.find("40 bones"), std::string::npos);
    // The context is global and the instance and its palette are locals, so it must let go of them
    // before the test returns.
    gpRenderContext->SetInstance(nullptr, nullptr);
}

TEST(RenderPool, AnExactPoolLeavesTheSpareBytesFree)
{
    {
        EngineModuleFixture module;
        ASSERT_EQ(gKaRender.Init(), 0);
        // With the engine's defaults the computed size is used up to the last byte, so any new
        // allocation in Init has to be added to ComputePoolSize as well.
        EXPECT_EQ(gKaRender.GetPoolCapacity() - gKaRender.GetPoolUsed(), 0u);
    }
    {
        testsupport::RenderModuleFixture module(0, false);
        // The size is computed from the fixture's configuration, whose start leaves 1228800 bytes
        // of the computed size unused.
        gKaRender.config.PoolSize = gKaRender.ComputePoolSize();
        ASSERT_EQ(gKaRender.Init(), 0);
        EXPECT_EQ(gKaRender.GetPoolCapacity() - gKaRender.GetPoolUsed(), 1228800u);
    }
}

TEST(RenderPoolDeathTest, OneByteLessThanTheEngineDefaultsNeedEndsTheProcess)
{
    // One byte short of the exact size, which the test above shows is fully used, so the last
    // allocation cannot fit.
    EngineModuleFixture module(-1);
    platform::SetDebuggerOutputForced(true); // the fatal line reaches stderr
    // Init runs and dies in a child process. In this process the module is never started, and the
    // fixture still tears down normally.
    EXPECT_DEATH(gKaRender.Init(), "Fatal: Render pool overflow");
    platform::SetDebuggerOutputForced(false);
}

TEST(RenderSubmission, DrawListsDrawNullMaterialsBlendedSkipHiddenOnesAndSortInTheCamerasViewSpace)
{
    testsupport::RenderModuleFixture module;
    DrawTestMaterial hidden;
    // Flag 0x08 hides a material: its primitive is not filed at all, which the empty bucket 4
    // shows further down.
    hidden->flags = 0x08;
    hidden->bucketId = 4;
    DrawRecord primitives[2];
    DrawRecord* list[2] = {&primitives[0], &primitives[1]};
    // Draw list content pairs its primitives and materials by index, so the first primitive has no
    // material and the second the hidden one.
    Material* materials[2] = {nullptr, hidden.Get()};
    DrawListContent content;
    content.numPrimitives = 2;
    content.materials = materials;
    content.primitives = list;
    // A null material here gives the blended default, where SubmitDrawInstance uses the opaque one
    // for a missing material index.
    gpRenderContext->SubmitDrawListContent(content);
    Material* blended = RenderContext::GetBlendedDefaultMaterial().GetMaterial();
    // As in filing, an id past the configured buckets counts as bucket 0.
    uint16_t blendedBucket = blended->bucketId < gRenderBuckets.GetNumBuckets() ? blended->bucketId : 0;
    ASSERT_EQ(BucketGroups(blendedBucket).size(), 1u);
    EXPECT_EQ(BucketGroups(blendedBucket)[0]->material, blended);
    EXPECT_TRUE(BucketGroups(4).empty());
    gRenderBuckets.Clear();

    // A camera 100 units up its back axis sees the origin 100 units in front: depth -100.
    Camera camera;
    // The test sets both matrices itself. The view is the inverse of the world matrix, so a
    // translation of +100 becomes -100.
    camera.world.row[3] = {0, 0, 100, 1};
    camera.view.row[3] = {0, 0, -100, 1};
    RenderScene scene;
    scene.camera = &camera;
    gpRenderContext->BeginScene(&scene);
    EXPECT_FLOAT_EQ(gpRenderContext->GetDepthMatrix().row[3].z, -100);
    // Ending the scene matters because the scene and the camera are locals that the global context
    // would otherwise go on using.
    gpRenderContext->EndScene();
}

TEST(RenderSubmission, MaterialStateCodesReachTheCacheThroughTheContextsTables)
{
    FakeRenderDevice device;
    gStateCache.ApplyDefaults();
    // The calls made by ApplyDefaults are dropped here, so the list below holds just what the
    // context's setters cause.
    device.calls.clear();
    RenderContext& context = *gpRenderContext;
    // With 6 as its last argument the call switches blending off and sends no factors. With 1 it
    // sends the source factor, the destination factor and the operation, then switches blending
    // on.
    context.SetBlendMode(5, 6, 6);
    context.SetBlendMode(5, 6, 1);
    // One mode code can set several states: depth mode 2 sends a compare function and enables the
    // test, while depth write mode 2 turns writing off.
    context.SetDepthMode(2);
    context.SetDepthWriteMode(2);
    context.SetCullMode(1, true);
    context.SetAlphaTest(0, 128);
    context.SetAlphaTest(3, 7); // other modes do nothing
    context.SetColorMask(0x5);
    // Mode 2 is two-sided. The arguments 1 to 4 are the front operations and compare function,
    // then come the reference 9, the read mask 0xF0 and the write mask 0x0F; 5 to 8 are the same
    // four for back faces.
    context.SetStencil(2, 1, 2, 3, 4, 9, 0xF0, 0x0F, 5, 6, 7, 8);
    // The whole list is compared, so the order of the calls and the absence of further ones are
    // part of the test.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{
                  "SetAlphaBlendEnable 0", "SetSrcBlend 5", "SetDestBlend 6", "SetBlendOp 1", "SetAlphaBlendEnable 1",
                  "SetDepthFunc 7", "SetDepthTestEnable 1", "SetDepthWriteEnable 0", "SetCullMode 1",
                  "SetAlphaTestEnable 1", "SetAlphaFunc 4", "SetAlphaRef 128", "SetColorWriteMask 0101",
                  "SetStencilEnable 1", "SetStencilFail 1", "SetStencilZFail 2", "SetStencilPass 3",
                  "SetStencilFunc 4", "SetStencilRef 9", "SetStencilMask 240", "SetStencilWriteMask 15",
                  "SetTwoSidedStencil 1", "SetBackStencilFail 5", "SetBackStencilZFail 6", "SetBackStencilPass 7",
                  "SetBackStencilFunc 8"}));
    // The cache is global, so the partial colour mask is undone for whoever draws next.
    gStateCache.SetColorWriteMask(true, true, true, true);
}

TEST(RenderSubmission, AScenesTargetsViewportAndClearAreSetAndMirroredInstancesCullTheOtherWay)
{
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
    gpRenderContext->BuildConstantMaps();
    gStateCache.ApplyDefaults();
    // The fake device has to report capabilities for format 3 before a target of that format can
    // be created.
    device.formatCaps[3] = 0x0F;
    RenderTarget* target = RenderTarget::Create(64, 32, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(target, nullptr);
    RenderTarget* targets[8] = {target};
    SceneViewport viewport;
    // The viewport is given in fractions of the target. On 64 by 32 pixels, x of 0.5 starts at 32
    // and a width of 0.5 covers 32, while y and height keep their defaults and cover the full 32
    // rows.
    viewport.x = 0.5f;
    viewport.width = 0.5f;
    viewport.clearColour = 0xFF112233u;
    // The two low bits are set, which the recorded Clear call shows as 110.
    viewport.clearFlags = 3;
    RenderScene scene;
    scene.targets = targets;
    scene.viewport = &viewport;
    device.calls.clear();
    gpRenderContext->BeginScene(&scene);
    const std::string texture = device.Name(target->GetTexture());
    // The trailing space keeps out other calls whose names merely begin with the same word.
    EXPECT_EQ(device.CallsOf("SetRenderTarget "), (std::vector<std::string>{"SetRenderTarget " + texture + " 0"}));
    EXPECT_EQ(device.CallsOf("SetViewport").back(), "SetViewport 32 0 32 32");
    EXPECT_EQ(device.CallsOf("Clear"), (std::vector<std::string>{"Clear FF112233 1 0 110"}));

    DrawTestMaterial material;
    material->cullMode = 1;
    gpRenderContext->ApplyMaterial(material.Get());
    DrawInstance instance;
    // Cleared after ApplyMaterial, so that the cull modes found below come from the two
    // SetInstance calls.
    device.calls.clear();
    gpRenderContext->SetInstance(nullptr, &instance);
    // Mirroring reverses the winding of the triangles. The material's cull mode 1 is sent as 2 for
    // the plain instance and as 1 for the mirrored one.
    instance.flags = DrawInstance::kFlagMirrored;
    gpRenderContext->SetInstance(nullptr, &instance);
    EXPECT_EQ(device.CallsOf("SetCullMode"), (std::vector<std::string>{"SetCullMode 2", "SetCullMode 1"}));
    // Instance, scene and material are taken out of the context before the target is destroyed,
    // since the context outlives these locals.
    gpRenderContext->SetInstance(nullptr, nullptr);
    gpRenderContext->EndScene();
    gpRenderContext->ApplyMaterial(nullptr);
    RenderTarget::Destroy(target);
}

namespace {

// The counters live at namespace scope because the hooks are lambdas without captures and can
// reach nothing local.
int gBucketBatchLayouts = 0;
int gBucketBatchAdds = 0;
int gBucketBatchEnds = 0;

} // namespace

TEST(RenderBuckets, AnEntryBindsItsGeometryOnceAndDrawsEachItemOrOneBatch)
{
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
    gpRenderContext->BuildConstantMaps();
    gStateCache.ApplyDefaults();
    BucketTriangle triangle(device);
    DrawTestMaterial material;
    material->bucketId = 4;
    DrawInstance first, second;
    ScissorSetupNode scissor;
    scissor.SetRect(1, 2, 3, 4);
    SetupNodeList scissorList;
    scissorList.Add(&scissor);
    // The second instance alone has a setup node, so the scissor must be set once, between the two
    // draws, without binding the geometry again.
    second.setupNodes = &scissorList;
    gRenderBuckets.AddInstanceItem(material.Get(), &first, &triangle.record, kGeometryPrimitive, Vec4{}, nullptr);
    gRenderBuckets.AddInstanceItem(material.Get(), &second, &triangle.record, kGeometryPrimitive, Vec4{}, nullptr);
    BucketGeometryEntry* entry = BucketGroups(4)[0]->firstEntry;
    device.calls.clear();
    gRenderBuckets.DrawGeometryEntry(entry, true, 0);
    EXPECT_EQ(device.CountOf("SetVertexBuffer"), 1u);
    EXPECT_EQ(device.CallsOf("SetScissor"), (std::vector<std::string>{"SetScissor 1 2 3 4"}));
    EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 2u);
    // Drawing an entry uses up its items, which is why both instances are filed again for the
    // batch half of the test.
    EXPECT_EQ(entry->firstItem, nullptr);
    gRenderBuckets.Clear();

    // Instanced materials hand the items to the batch, which draws when it is full or done.
    gDrawHooks.selectBatchLayout = [](DrawRecord*) { ++gBucketBatchLayouts; };
    gDrawHooks.addToBatch = [](DrawInstance*, const Matrix44&, bool flush) {
        ++gBucketBatchAdds;
        return !flush;
    };
    gDrawHooks.endBatch = [] { ++gBucketBatchEnds; };
    gRenderBuckets.AddInstanceItem(material.Get(), &first, &triangle.record, kGeometryPrimitive, Vec4{}, nullptr);
    gRenderBuckets.AddInstanceItem(material.Get(), &second, &triangle.record, kGeometryPrimitive, Vec4{}, nullptr);
    entry = BucketGroups(4)[0]->firstEntry;
    device.calls.clear();
    // Flag 0x04 marks an instanced material and sends the items to the hooks instead of drawing
    // them one by one.
    gRenderBuckets.DrawGeometryEntry(entry, true, 0x04);
    EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 1u);
    EXPECT_EQ((std::vector<int>{gBucketBatchLayouts, gBucketBatchAdds, gBucketBatchEnds}), (std::vector<int>{1, 2, 1}));
    // The hooks are global and would otherwise catch the draws of later tests.
    gDrawHooks = DrawHooks();
    gRenderBuckets.Clear();
}

// A draw list's primitive filed again right after itself joins the entry it has (one bind, a
// draw per item); an item with setup nodes of its own, an instanced material, another
// primitive between, or a bucket that never groups keeps an entry each.
TEST(RenderBuckets, ARepeatedDrawListPrimitiveJoinsItsEntryOnlyWhenNothingBindsBetween)
{
    testsupport::RenderModuleFixture module;
    FakeRenderDevice device;
    gpRenderContext->BuildConstantMaps();
    gStateCache.ApplyDefaults();
    // Both records use the same device tokens, but filing goes by the record's address, so they
    // count as different primitives.
    BucketTriangle triangle(device), other(device);
    ScissorSetupNode scissor;
    scissor.SetRect(1, 2, 3, 4);
    SetupNodeList scissorList;
    scissorList.Add(&scissor);
    const SetupNodeList emptyList;
    struct Case {
        const char* what;
        uint32_t bucket;
        uint8_t materialFlags;
        const SetupNodeList* secondSetup;
        bool otherBetween;
        size_t entries;
    };
    // The entries follow from what would have to be bound between two draws. With another
    // primitive in between, the order is triangle, other, triangle: the last one does not return
    // to the first entry, which gives 3 entries and not 2.
    const Case cases[] = {
        {"no setup list", 4, 0, nullptr, false, 1},
        {"an empty setup list", 4, 0, &emptyList, false, 1},
        {"a scissor of its own", 4, 0, &scissorList, false, 2},
        {"an instanced material", 4, 0x04, nullptr, false, 2},
        {"another primitive between", 4, 0, nullptr, true, 3},
        {"a bucket that never groups", 42, 0, nullptr, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawTestMaterial material;
        material->bucketId = c.bucket;
        material->flags = c.materialFlags;
        // The first item is filed with an empty setup list, so the first two cases show that null
        // and an empty list are treated alike.
        gRenderBuckets.AddDrawListItem(material.Get(), nullptr, Matrix44(), &triangle.record, &emptyList,
                                       kGeometryPrimitive);
        if (c.otherBetween)
            gRenderBuckets.AddDrawListItem(material.Get(), nullptr, Matrix44(), &other.record, nullptr,
                                           kGeometryPrimitive);
        gRenderBuckets.AddDrawListItem(material.Get(), nullptr, Matrix44(), &triangle.record, c.secondSetup,
                                       kGeometryPrimitive);
        size_t entries = 0, items = 0;
        for (BucketMaterialGroup* group : BucketGroups(c.bucket))
            for (BucketGeometryEntry* e = group->firstEntry; e; e = e->next) {
                ++entries;
                for (BucketDrawItem* item = e->firstItem; item; item = item->next)
                    ++items;
            }
        EXPECT_EQ(entries, c.entries);
        // Joining must not lose a draw: the number of items equals the number of calls, whatever
        // the number of entries.
        EXPECT_EQ(items, c.otherBetween ? 3u : 2u);
        // The streams are forgotten before drawing because an earlier case bound the same buffer,
        // and the cache could then leave out the call that is counted.
        if (c.entries == 1) {
            // The joined entry binds the primitive once and draws it for both items.
            gStateCache.ForgetStreams();
            device.calls.clear();
            gRenderBuckets.DrawGeometryEntry(BucketGroups(c.bucket)[0]->firstEntry, true, c.materialFlags);
            EXPECT_EQ(device.CountOf("SetVertexBuffer"), 1u);
            EXPECT_EQ(device.CountOf("DrawIndexedPrimitive"), 2u);
        }
        // The bucket must be emptied before this round's material goes out of scope, because the
        // filed groups still point at it.
        gRenderBuckets.Clear();
    }
}
