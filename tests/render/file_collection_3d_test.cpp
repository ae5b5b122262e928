// 3D file collections: pooled instances and hierarchy trees made from scene files, given back
// to their pools, and the refusals of damaged hierarchies. The 2D collections link bitmaps
// into materials.
#include "render/file_collection_3d.h"

#include "core/name_hash.h"
#include "platform/debugger.h"
#include "render/file_collection_2d.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/object_pool.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "render/texture_cache.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::Native3DDSpec;

namespace {

// A tree of five records: 0 the root (4 below), 1 (2 below: 2 and 3), 4 a second child of the
// root; each record instantiates its own descriptor ("n0" to "n4").
Native3DDSpec CollectionTreeSpec()
{
    Native3DDSpec spec;
    for (int i = 0; i < 5; ++i) {
        testsupport::Native3DDInstance d;
        d.hashcode = ComputeNameKey(("n" + std::to_string(i)).c_str());
        // Element 12 is the x of the translation row, which the tests read back as row[3].x. It
        // tells the descriptors apart by position: "n3" sits at x = 3.
        d.world[12] = float(i);
        spec.instances.push_back(d);
    }
    // In each record the second value is the index of its descriptor, the third counts all records
    // below it at any depth, and the fifth is the index of its parent, -1 for the root. Records
    // stand in depth-first order, so a subtree is one unbroken run: record 1 with count 2 covers
    // records 2 and 3, and record 4 then returns to the root.
    spec.records = {{0, 0, 4, 0, -1, {}}, {0, 1, 2, 0, 0, {}}, {0, 2, 0, 0, 1, {}}, {0, 3, 0, 0, 1, {}}, {0, 4, 0, 0, 0, {}}};
    spec.hierarchies = {{0x7EE, 0}};
    return spec;
}

// Loads one scene file into one collection and checks that a test leaves the shared pools as it
// found them. The pools are static, so anything a test keeps would show up in the counts of the
// tests after it.
class FileCollection3DTest : public testing::Test {
protected:
    // A failed ASSERT here returns from Load only, not from the test that called it. The test
    // would then go on with a collection that holds no scene file.
    void Load(const Native3DDSpec& spec)
    {
        image = testsupport::WriteNative3DD(spec).bytes;
        ASSERT_TRUE(scene.Load(image.data(), image.size()));
        collection.AddSceneFile(&scene);
    }
    // Runs while the members are still alive, so the collection's destructor cannot make up for a
    // missing free: a test must give back what it took before its body ends.
    void TearDown() override
    {
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
        EXPECT_EQ(FileCollection3D::GetNodePool().InUse(), nodesBefore);
    }

    // These initialisers run before the test body, so they hold the counts from before its first
    // allocation. Comparing against them, rather than against zero, keeps one test's result
    // independent of what is already in use.
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    uint64_t nodesBefore = FileCollection3D::GetNodePool().InUse();
    // Members are destroyed in reverse order: the collection first, then the scene it refers to,
    // and last the bytes that scene was loaded from. Keep this order when adding members.
    std::vector<uint8_t> image;
    Render3DD scene;
    FileCollection3D collection;
};

} // namespace

// Follows one instance from lookup by name key to its return. The collection counts it while it is
// out, and the pool owns the memory throughout.
TEST_F(FileCollection3DTest, InstancesComeFromThePoolAndGoBackMarkedFreed)
{
    Load(CollectionTreeSpec());
    EXPECT_EQ(FileCollection3D::GetInstancePool().Capacity(), FileCollection3D::kDefaultPoolCapacity);
    Render3DD* found = nullptr;
    // The lookup yields the descriptor and, through the second argument, the file that holds it,
    // which matters once a collection has several files.
    EXPECT_EQ(collection.FindInstance(ComputeNameKey("n3"), &found), scene.GetInstance(3));
    EXPECT_EQ(found, &scene);
    // A key that no descriptor carries gives null and adds nothing, so the count further down is 1
    // and not 2.
    EXPECT_EQ(collection.InstantiateInstanceByHashcode(0x404), nullptr);
    RenderInstance* instance = collection.InstantiateInstanceByHashcode(ComputeNameKey("n3"));
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(FileCollection3D::GetInstancePool().Contains(instance));
    EXPECT_EQ(collection.GetInstances().count, 1u);
    EXPECT_EQ(instance->hashcode, ComputeNameKey("n3"));
    EXPECT_EQ(instance->world.row[3].x, 3.0f);
    EXPECT_EQ(instance->flags, 3u);
    collection.FreeInstance(instance);
    // Read after the instance went back: the block stays in the pool's storage, and the freed mark
    // is kept in the block itself.
    EXPECT_TRUE(instance->IsFreed());
    EXPECT_EQ(collection.GetInstances().count, 0u);
}

// A batch larger than the room left is cut short instead of failing: the return value says how
// many pointers are valid, so callers must use it and not the number they asked for.
TEST_F(FileCollection3DTest, BatchesOfInstancesStopAtThePoolsRoomAndGoBackTogether)
{
    Load(CollectionTreeSpec());
    ObjectPool<RenderInstance>& pool = FileCollection3D::GetInstancePool();
    const RenderSection* descriptor = scene.GetInstance(2);
    // All but three instances taken, then a batch of five asked for: three come.
    std::vector<RenderInstance*> taken(pool.Capacity() - pool.InUse() - 3);
    // The batch form takes the body of a descriptor and a key of the caller's choosing. With 5000
    // blocks and none in use this takes 4997, leaving exactly three.
    ASSERT_EQ(collection.InstantiateInstances(descriptor->Body(), 0x22, taken.size(), taken.data()), taken.size());
    RenderInstance* batch[5] = {};
    ASSERT_EQ(collection.InstantiateInstances(descriptor->Body(), 0x22, 5, batch), 3u);
    // Slots past the returned count hold null, which is what lets the whole array of five be
    // handed to FreeInstances below.
    EXPECT_EQ(batch[3], nullptr);
    EXPECT_EQ(collection.GetInstances().count, taken.size() + 3);
    // The key is the one passed in, not the descriptor's own "n2", while the position still comes
    // from the descriptor (x = 2).
    EXPECT_EQ(batch[2]->hashcode, 0x22u);
    EXPECT_EQ(batch[2]->world.row[3].x, 2.0f);
    EXPECT_EQ(collection.InstantiateInstances(nullptr, 0x22, 1, batch + 3), 0u);
    // Nulls among those given back are passed over.
    collection.FreeInstances(batch, 5);
    EXPECT_TRUE(batch[0]->IsFreed() && batch[2]->IsFreed());
    collection.FreeInstances(taken.data(), taken.size());
    EXPECT_EQ(collection.GetInstances().count, 0u);
}

// Checks that the list recycles its elements and that a recycled one carries no links from its
// earlier place. When erased, the middle element pointed back to a and on to c; had it kept that
// next link after being appended again, the walk would run a, c, d, c and never end.
TEST(CollectionListTest, AnErasedElementServesTheNextInsertionWithFreshLinks)
{
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    CollectionList list;
    list.PushBack(&a);
    CollectionEntry* middle = list.PushBack(&b);
    list.PushBack(&c);
    list.Erase(middle);
    EXPECT_EQ(list.PushBack(&d), middle); // the erased element again
    std::vector<void*> order;
    for (CollectionEntry* x = list.head; x; x = x->next) {
        // Holds the links together in both directions: the element before x must point to x, and
        // an element without a previous one must be the head.
        EXPECT_EQ(x->previous ? x->previous->next : list.head, x);
        order.push_back(x->object);
    }
    EXPECT_EQ(order, (std::vector<void*>{&a, &c, &d}));
    EXPECT_EQ(list.tail->object, &d);
    EXPECT_EQ(list.count, 3u);
    EXPECT_FALSE(list.Contains(&b));
    list.Clear();
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    // Inserting into an emptied list has to set both ends, since there is no old head whose links
    // could be adjusted.
    CollectionEntry* only = list.PushFront(&e);
    EXPECT_EQ(list.head, only);
    EXPECT_EQ(list.tail, only);
    EXPECT_EQ(only->previous, nullptr);
    EXPECT_EQ(only->next, nullptr);
    EXPECT_EQ(list.count, 1u);
}

// Nodes are joined in two ways: next and previous run through the whole tree in record order,
// while parent gives the structure. Code that walks next therefore needs descendantCount to know
// where a subtree ends.
TEST_F(FileCollection3DTest, HierarchiesBecomeLinkedTreesInDepthFirstOrder)
{
    Load(CollectionTreeSpec());
    HierarchyNode* root = collection.InstantiateHierarchy(0x7EE);
    ASSERT_NE(root, nullptr);
    HierarchyNode* nodes[5] = {root};
    for (int i = 1; i < 5; ++i) {
        nodes[i] = nodes[i - 1]->next;
        ASSERT_NE(nodes[i], nullptr);
        EXPECT_EQ(nodes[i]->previous, nodes[i - 1]);
    }
    EXPECT_EQ(nodes[4]->next, nullptr);
    // Node 4 follows node 3 in the list but hangs from the root, because the subtree of node 1
    // closed after its two descendants.
    const HierarchyNode* parents[5] = {nullptr, root, nodes[1], nodes[1], root};
    // The counts cover whole subtrees, not direct children: the root has two children but counts
    // 4.
    const uint16_t counts[5] = {4, 2, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(nodes[i]->parent, parents[i]) << i;
        EXPECT_EQ(nodes[i]->descendantCount, counts[i]) << i;
        ASSERT_NE(nodes[i]->instance, nullptr);
        EXPECT_EQ(nodes[i]->instance->hashcode, ComputeNameKey(("n" + std::to_string(i)).c_str()));
        EXPECT_EQ(nodes[i]->local.row[3].x, float(i));
    }
    EXPECT_EQ(collection.GetNodes().count, 5u);
    EXPECT_EQ(collection.GetInstances().count, 5u);
    // Freeing the root gives back all five nodes and their instances in one call, so none of them
    // may be freed separately as well.
    collection.FreeHierarchy(root);
    EXPECT_EQ(collection.GetNodes().count, 0u);
    EXPECT_EQ(collection.GetInstances().count, 0u);
    EXPECT_EQ(root->next, nullptr); // back to the constructed state
    EXPECT_EQ(root->instance, nullptr);

    // A root without children is one node with its instance.
    RenderSection* leaf = scene.GetHierarchy(0)->Next(scene.GetHierarchies()->End())->Next(scene.GetHierarchies()->End());
    // Two steps on from record 0 is record 2. It names record 1 as its parent, yet it can be the
    // root of a tree of its own: that parent lies outside the tree being built and is not linked.
    HierarchyNode* single = collection.InstantiateHierarchyTree(&scene, leaf);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->next, nullptr);
    EXPECT_EQ(single->instance->hashcode, ComputeNameKey("n2"));
    collection.FreeHierarchy(single);
}

// The damaged files still load; the refusal comes when the tree is built. Each refusal must log
// its reason, return null and leave neither nodes nor instances behind in the collection.
TEST_F(FileCollection3DTest, DamagedHierarchiesAreRefusedAndGiveTheirNodesBack)
{
    struct Case {
        const char* name;
        void (*damage)(Native3DDSpec&);
        const char* message;
    };
    // Each case changes one value of the sound tree. Five records below the root would need six in
    // all. A count of 4 at record 1 would reach record 5, while the root's range ends at 4. Record
    // 2 may not name record 3, which is not built yet. Record 4 may not name record 1, whose two
    // places were used up by records 2 and 3.
    const Case cases[] = {
        {"past the hierarchies", [](Native3DDSpec& s) { s.records[0].subtreeCount = 5; }, "run past the hierarchies"},
        {"subtree overflow", [](Native3DDSpec& s) { s.records[1].subtreeCount = 4; }, "does not fit its parent"},
        {"later parent", [](Native3DDSpec& s) { s.records[2].parent = 3; }, "not among the earlier records"},
        {"closed parent", [](Native3DDSpec& s) { s.records[4].parent = 1; }, "does not fit its parent"},
    };
    for (const Case& c : cases) {
        Native3DDSpec spec = CollectionTreeSpec();
        c.damage(spec);
        std::vector<uint8_t> damaged = testsupport::WriteNative3DD(spec).bytes;
        Render3DD file;
        ASSERT_TRUE(file.Load(damaged.data(), damaged.size())) << c.name;
        FileCollection3D own;
        own.AddSceneFile(&file);
        testsupport::StderrLog log;
        EXPECT_EQ(own.InstantiateHierarchy(0x7EE), nullptr) << c.name;
        EXPECT_NE(log.Stop().find(c.message), std::string::npos) << c.name;
        // The list counts show that the collection let go of a partly built tree; the fixture's
        // TearDown checks the pools for the same.
        EXPECT_EQ(own.GetNodes().count, 0u) << c.name;
        EXPECT_EQ(own.GetInstances().count, 0u) << c.name;
    }
}

// Tests the limit from both sides. With 2048 parents the chain has 2049 records, since the last
// one has no child; one parent more and the whole hierarchy is refused.
TEST_F(FileCollection3DTest, AtMost2048RecordsMayHaveChildren)
{
    // A chain: every record is the only child of the one before (grouping nodes).
    for (int parents : {2048, 2049}) {
        Native3DDSpec spec;
        // Record i has parents - i records below it, from the full count at the root down to 0 at
        // the end. Descriptor index -1 means no instance, so the chain takes nodes only.
        for (int i = 0; i <= parents; ++i)
            spec.records.push_back({0, -1, uint16_t(parents - i), 0, i - 1, {}});
        spec.hierarchies = {{0xC4A1, 0}};
        std::vector<uint8_t> chain = testsupport::WriteNative3DD(spec).bytes;
        Render3DD file;
        ASSERT_TRUE(file.Load(chain.data(), chain.size()));
        FileCollection3D own;
        own.AddSceneFile(&file);
        testsupport::StderrLog log;
        HierarchyNode* root = own.InstantiateHierarchy(0xC4A1);
        log.Stop();
        EXPECT_EQ(root != nullptr, parents == 2048) << parents;
        if (root) {
            EXPECT_EQ(own.GetNodes().count, size_t(parents + 1));
            EXPECT_EQ(root->instance, nullptr);
            own.FreeHierarchy(root);
        }
    }
}

// Ownership is checked against the collection's own list, but a mismatch is only logged: the block
// goes back to the shared pool all the same.
TEST_F(FileCollection3DTest, FreeingThroughAnotherCollectionLogsAndStillReturnsTheInstance)
{
    Load(CollectionTreeSpec());
    RenderInstance* instance = collection.InstantiateInstanceByHashcode(ComputeNameKey("n0"));
    FileCollection3D other;
    testsupport::StderrLog log;
    other.FreeInstance(instance);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("was uninstantiated from a collection it does not belong to!"), std::string::npos);
    EXPECT_TRUE(instance->IsFreed());
    EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
    // The stale entry stays in the collection that handed it out.
    EXPECT_EQ(collection.GetInstances().count, 1u);
}

// EXPECT_DEATH runs its statement in a child process, so neither the exhausted pool nor the double
// free reaches this process, and the pool can still be used between the two checks.
TEST_F(FileCollection3DTest, CorruptPoolUseEndsTheProcess)
{
    Load(CollectionTreeSpec());
    platform::SetDebuggerOutputForced(true);
    const uint64_t key = ComputeNameKey("n0");
    EXPECT_DEATH(
        {
            for (uint64_t i = 0; i <= FileCollection3D::kDefaultPoolCapacity; ++i)
                collection.InstantiateInstanceByHashcode(key);
        },
        "Fatal: Pool is exhausted \\(5000/5000 in use\\)!");
    RenderInstance* instance = collection.InstantiateInstanceByHashcode(key);
    collection.FreeInstance(instance);
    EXPECT_DEATH(collection.FreeInstance(instance), "Double free of pooled block");
    platform::SetDebuggerOutputForced(false);
}

// Slots and bitmaps meet through the key of a name: the slot stores the key of "wall", and both
// bitmap files carry that name. Linking overwrites the slot at each match, so the last match wins.
TEST(FileCollection2DTest, BitmapsLinkIntoMaterialsInListOrder)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = ComputeNameKey("wall");
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.sets = {0};
    spec.layers = {layer};
    // The material refers to layer 0, which refers to slot set 0. The slot pointer taken below
    // follows the same path.
    spec.materials = {{ComputeNameKey("bricks"), {0}, {}, {}}};
    std::vector<uint8_t> materialImage = testsupport::WriteNative2DM(spec).bytes;
    testsupport::Bitmap2DBSpec wall;
    wall.name = "wall";
    std::vector<uint8_t> firstImage = testsupport::Write2DB(wall);
    std::vector<uint8_t> secondImage = testsupport::Write2DB(wall);
    {
        Render2DM materials;
        Render2DB first, second;
        ASSERT_TRUE(materials.Load(materialImage.data(), materialImage.size()));
        ASSERT_TRUE(first.Load(firstImage.data(), firstImage.size()));
        ASSERT_TRUE(second.Load(secondImage.data(), secondImage.size()));
        TextureSlot& slot = materials.GetMaterial(0)->GetLayer(0)->GetTextureSlot(0)->slots[0];
        FileCollection2D collection;
        collection.AddMaterialFile(&materials);
        collection.AddBitmapFile(&first);
        EXPECT_EQ(slot.bitmap, nullptr); // added after the material: not linked yet
        collection.AddBitmapFile(&second);
        collection.LinkBitmapsToMaterial(&materials);
        EXPECT_EQ(slot.bitmap, first.GetBitmapSection()); // the one added first links last
        collection.RemoveBitmapFile(&first);
        EXPECT_EQ(collection.GetBitmapFiles().count, 1u);
        // Links again through a single material record. The slot already holds a bitmap, and it is
        // replaced by the one still in the collection.
        collection.LinkBitmapsToMaterialRecord(materials.GetMaterial(0));
        EXPECT_EQ(slot.bitmap, second.GetBitmapSection());
        materials.Unload();
        first.Unload();
        second.Unload();
    }
    // Cleared after the files are gone but before the fake device, which was declared in the outer
    // scope and so outlives this call.
    TextureCache::Clear();
}
