// Instance layers of a sector's content: records in file order with their node lists, the
// data kinds hand on, props for the physics service, per-sector clones of shadow-receiving
// materials and the receivers themselves, origin handling, and an exhausted instance pool.
#include "world/instance_layer.h"

#include "core/mutex.h"
#include "core/name_hash.h"
#include "physics/gs_physics.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "support/log_capture.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/sector_content.h"

#include <gtest/gtest.h>

namespace {

using testsupport::PmiGroupSpec;
using testsupport::PmiRecordSpec;
using testsupport::PmiSpec;

// Object and material keys shared by the bank and the placements. A placement whose key is not in
// the bank, such as 0xDEAD below, makes no record.
constexpr uint64_t kTree = 0x7EE;
constexpr uint64_t kPanel = 0x9A4E;
constexpr uint64_t kReceiverMaterial = 0x5EC;
constexpr uint64_t kPlainMaterial = 0x91A;

// z is twice x, so swapped axes show up: x = 10 gives z = 20. The grey of 0x20 comes back as the
// instance colour 0xFF202020.
PmiRecordSpec AtNode(float x, uint16_t node)
{
    PmiRecordSpec r;
    r.x = x;
    r.z = 2.0f * x;
    r.node = node;
    r.grey = 0x20;
    return r;
}

// Loads a placement set and a terrain set from an in-memory bank into one SectorContent, placed at
// x = 768, z = 1536. Each test builds layers on it, and TearDown checks that every pooled instance
// went back.
class InstanceLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::PlacementSetSpec set;
        set.objects = {kTree, kPanel};
        // The plain material gets index 0 and the receiver index 1; the tests below rely on that
        // order. They differ in their layer key, and the four distinct parameter values show which
        // components a build rewrites.
        set.materials = {{kPlainMaterial, 0x1234, 3, {1, 2, 3, 4}},
                         {kReceiverMaterial, InstanceLayer::kShadowReceiverLayer, 3, {1, 2, 3, 4}}};
        std::vector<testsupport::BnkEntrySpec> entries = testsupport::PlacementSetEntries(set);
        for (auto& e : testsupport::TerrainSetEntries(testsupport::TerrainSetSpec()))
            entries.push_back(e);
        source.files["sector.bnk"] = testsupport::WriteBnk(entries);
        ASSERT_TRUE(bank.Load(&source, "sector.bnk"));
        uint32_t size = 0;
        // Under type 5, index 0 is the scene, 1 the geometry and 2 the materials, and FindFirst
        // also returns the size that Load needs.
        uint8_t* data = bank.FindFirst(5, 0, &size);
        ASSERT_TRUE(content.placementScene.Load(data, size));
        data = bank.FindFirst(5, 1, &size);
        ASSERT_TRUE(content.placementGeometry.Load(data, size));
        data = bank.FindFirst(5, 2, &size);
        ASSERT_TRUE(content.placementMaterials.Load(data, size));
        content.placementCollection.AddGeometryFile(&content.placementGeometry);
        content.placementCollection.AddSceneFile(&content.placementScene);
        content.placementScene.LinkMaterials(&content.placementMaterials);
        content.MarkPlacementSetReady();
        desc.Set("Sector", 0, 0, 768, 1536, 3.0f, 0);
        // Bound at the same world place that Build uses for the layers, so terrain and placements
        // describe one sector.
        content.terrain.Bind(bank, desc, 768.0f, 1536.0f, TerrainSet::kModeSector);
    }
    void TearDown() override
    {
        // Layers are freed before the count, since their instances come from the shared pool. A
        // test that takes instances itself must return them before it ends, or the check below
        // fails.
        content.FreeLayers();
        content.terrain.Unload();
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
    }

    // The offset is the sector's place minus the origin: origin {1000, 0, 500} gives {-232, 0,
    // 1036}. Extra data points into the file member, which each call replaces, so a layer holding
    // extra data must be freed before the next call.
    void Build(uint32_t index, const PmiSpec& spec, Vec4 origin = {})
    {
        file = testsupport::WritePmi(spec);
        const Vec4 offset = {768.0f - origin.x, -origin.y, 1536.0f - origin.z, 0.0f};
        content.layers[index].Build(content, index, file.data(), file.size(), offset, origin);
    }

    testsupport::ShaderTableFixture shaders;
    // Read when the fixture is constructed, before SetUp or any build has touched the pool.
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    testsupport::MemoryBankFiles source;
    Bank bank;
    TerrainDesc desc;
    SectorContent content;
    std::vector<uint8_t> file;
};

} // namespace

// Builds one layer from six groups, of which three are kept, and follows each record into its node
// list, its instance, its static prop and its lamp.
TEST_F(InstanceLayerTest, RecordsKeepFileOrderInTheirNodeLists)
{
    GSPhysics physics;
    gpPhysics = &physics;
    // The lamp tables are global; they are copied here and put back at the end so that later tests
    // do not see the added model.
    const LampGlowTables savedLamps = gLampGlow;
    LightModel lamp;
    lamp.key = kTree;
    gLampGlow.AddLightModel(lamp);
    PmiSpec spec;
    PmiRecordSpec text = AtNode(50.0f, 3);
    // Four bytes with the terminator, matching the extra size of 4 given for the panel group.
    text.extra = {'E', '4', '0', 0};
    // The kept records come out as 0 to 4 with x = 10, 20, 30, 50 and 40. Node 5 therefore lists
    // records 0, 2 and 4, across two groups.
    spec.groups = {{kTree, 1, 0, {AtNode(10.0f, 5), AtNode(20.0f, 409), AtNode(30.0f, 5)}, {}},
                   {kTree, 0, 0, {AtNode(1.0f, 5)}, {}},  // kind 0: skipped
                   {kTree, 2, 0, {AtNode(2.0f, 5)}, {}},  // kind 2: skipped
                   {0xDEAD, 1, 0, {AtNode(3.0f, 5)}, {}}, // no such object
                   {kPanel, 4, 4, {text}, {}},
                   {kTree, 1, 0, {AtNode(40.0f, 5)}, {}}};
    const Vec4 origin = {1000.0f, 0.0f, 500.0f, 0.0f};
    Build(0, spec, origin);
    InstanceLayer& layer = content.layers[0];
    ASSERT_TRUE(layer.IsBuilt());
    ASSERT_EQ(layer.records.size(), 5u);
    const std::vector<PlacedInstance*>& five = layer.nodes[5];
    ASSERT_EQ(five.size(), 3u);
    EXPECT_EQ(five[0], &layer.records[0]);
    EXPECT_EQ(five[1], &layer.records[2]);
    EXPECT_EQ(five[2], &layer.records[4]);
    // A node number outside the lists does not drop the record: it keeps its number and still gets
    // an instance, a prop and a lamp.
    for (const auto& list : layer.nodes)
        for (const PlacedInstance* p : list)
            EXPECT_NE(p, &layer.records[1]); // node 409 joins no list
    EXPECT_EQ(layer.records[1].node, 409u);

    const PlacedInstance& first = layer.records[0];
    EXPECT_EQ(first.flags, 0xFFFFu);
    // World positions leave the origin out, while the instance matrix has it subtracted: 778
    // against 778 - 1000 = -222.
    EXPECT_EQ(first.worldPosition.x, 768.0f + 10.0f);
    EXPECT_EQ(first.worldPosition.z, 1536.0f + 20.0f);
    EXPECT_EQ(first.instance->world.row[3].x, 768.0f + 10.0f - 1000.0f);
    EXPECT_EQ(first.instance->colour, 0xFF202020u);
    // Of the masked bits, 0x10 and 0x20 must be set and 0x01 and 0x02 clear.
    EXPECT_EQ(first.instance->flags & 0x33u, 0x30u);
    EXPECT_EQ(first.radius, 6.0f);            // the first level's sphere
    EXPECT_EQ(first.fadeLimit, 300.0f);       // last level's distance x scale^2
    EXPECT_EQ(first.horizontalRadius, 2.0f);  // no bounds table: the sphere centre's
    // The centre is relative to the origin, and the world centre adds it back, so that a later
    // shift can recompute the one from the other.
    EXPECT_EQ(first.worldCentre.x, first.centre.x + 1000.0f);
    EXPECT_EQ(first.extraData, nullptr);
    const PlacedInstance& panel = layer.records[3];
    ASSERT_NE(panel.extraData, nullptr);
    EXPECT_STREQ(static_cast<const char*>(panel.extraData), "E40");

    // Every placement is a static prop at its world place, with the object's own offset.
    ASSERT_EQ(physics.staticProps.size(), 5u);
    EXPECT_EQ(physics.staticProps[0].owner, &content);
    // 768 + 10 without the origin: props stay in world space.
    EXPECT_EQ(physics.staticProps[0].matrix.row[3].x, 778.0f);
    EXPECT_EQ(physics.staticProps[0].offset.x, 0.5f);
    EXPECT_EQ(physics.staticProps[0].scale.y, 1.0f);
    // Every placement of a lamp model also places a lamp, at its world position (the origin of
    // the build added back).
    ASSERT_EQ(layer.lamps.size(), 4u);
    // The model index is stored as a float. The lamp model was appended last, so it is the size
    // minus one. Four of the five records are trees; the panel has no lamp model.
    EXPECT_EQ(layer.lamps[0].model, float(gLampGlow.lampModels.size() - 1));
    EXPECT_EQ(layer.lamps[3].x, 768.0f + 40.0f);
    // TearDown frees the layers after this, by which time no physics service is set.
    gLampGlow = savedLamps;
    gpPhysics = nullptr;
}

TEST_F(InstanceLayerTest, ExtraDataGroupsWidenTheirLevelsAndShortFilesLeaveNoLayer)
{
    PmiSpec spec;
    PmiRecordSpec r = AtNode(10.0f, 1);
    r.extra = {1, 2, 3, 4};
    spec.groups = {{kPanel, 3, 4, {r}, {}}};
    Build(0, spec);
    ASSERT_EQ(content.layers[0].records.size(), 1u);
    const PlacedInstance& p = content.layers[0].records[0];
    // The instance points straight into the file's bytes, 32 bytes after the start of its record,
    // so the file must outlive the layer.
    EXPECT_EQ(p.instance->extraData, file.data() + testsupport::PmiRecordOffset(spec, 0, 0) + 32);
    EXPECT_EQ(p.extraData, nullptr); // only kind 4 hands its text to the culling
    EXPECT_EQ(p.radius, 25.0f);

    // The layer goes first because the next line replaces the bytes its extra data points into.
    content.FreeLayers();
    file = testsupport::WritePmi(spec);
    // Calls the layer directly because the helper passes the full size. The bytes are all there,
    // so only the size of 463 can make Build refuse.
    content.layers[0].Build(content, 0, file.data(), 463, {}, {});
    EXPECT_FALSE(content.layers[0].IsBuilt());
    EXPECT_TRUE(content.layers[0].records.empty());
}

// A layer gives its instances a clone of each receiving material, with the sector's offset and an
// extent in the parameter. The scene's own material becomes a receiver only through
// BindShadowReceivers, with 0 as the extent.
TEST_F(InstanceLayerTest, ClonesOfReceiversEndIn768AndReceiversInZero)
{
    PmiSpec spec;
    spec.groups = {{kTree, 1, 0, {AtNode(10.0f, 1), AtNode(20.0f, 2)}, {}}};
    const Vec4 origin = {100.0f, 0.0f, 200.0f, 0.0f};
    Build(1, spec, origin);
    InstanceLayer& layer = content.layers[1];
    ASSERT_EQ(layer.records.size(), 2u);
    ASSERT_EQ(layer.clones.size(), 1u); // one clone per source material and layer
    Material* clone = layer.clones[0];
    // Only material 1, the receiver, is replaced by the clone; material 0 is the plain one and
    // stays. Both records share the same clone.
    for (const PlacedInstance& p : layer.records) {
        EXPECT_EQ(p.instance->GetMaterial(1), clone);
        EXPECT_NE(p.instance->GetMaterial(0), clone);
    }
    // Points at the clone's live data, so the checks further down see later shifts without
    // fetching it again.
    const float* parameter = reinterpret_cast<const float*>(clone->GetLayer(0)->GetParameterData(0));
    // The offset is the sector's place minus the origin, 668 and 1336. The second component keeps
    // its 2 from the source, and the fourth changes from 4 to 768.
    EXPECT_EQ(parameter[0], 768.0f - 100.0f);
    EXPECT_EQ(parameter[1], 2.0f);
    EXPECT_EQ(parameter[2], 1536.0f - 200.0f);
    EXPECT_EQ(parameter[3], 768.0f);
    // The scene's own material is left as it was.
    Material* source = content.placementMaterials.GetMaterial(1);
    EXPECT_EQ(reinterpret_cast<const float*>(source->GetLayer(0)->GetParameterData(0))[0], 1.0f);

    content.BindShadowReceivers({768.0f, 0.0f, 1536.0f, 0.0f}, origin);
    ASSERT_EQ(content.shadowReceivers.size(), 1u);
    // The receiver is the source material itself, not a copy, so binding changes what the source
    // holds.
    EXPECT_EQ(content.shadowReceivers[0], source);
    const float* received = reinterpret_cast<const float*>(source->GetLayer(0)->GetParameterData(0));
    EXPECT_EQ(received[0], 668.0f);
    EXPECT_EQ(received[3], 0.0f);
    EXPECT_EQ(parameter[3], 768.0f); // the clone keeps its extent

    // An origin shift moves instances by the delta and re-offsets clones and receivers.
    const Vec4 moved = {2100.0f, 0.0f, 200.0f, 0.0f};
    // 768 + 10 - 100 = 678 at this point.
    const float before = layer.records[0].instance->world.row[3].x;
    // The delta moves the instances, 678 - 2000 = -1322. The new origin gives the centres and the
    // clone offsets, 768 - 2100 = -1332.
    content.ShiftLayers({2000.0f, 0.0f, 0.0f, 0.0f}, moved);
    // Receivers belong to the content and not to a layer, so they need a call of their own.
    content.ShiftShadowReceivers(moved);
    EXPECT_EQ(layer.records[0].instance->world.row[3].x, before - 2000.0f);
    EXPECT_EQ(layer.records[0].centre.x, layer.records[0].worldCentre.x - 2100.0f);
    EXPECT_EQ(parameter[0], 768.0f - 2100.0f);
    EXPECT_EQ(received[0], 768.0f - 2100.0f);
    // Rebasing takes only an origin and sets the matrices from the stored world positions; with
    // origin 0 the two agree.
    content.RebaseLayers({0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(layer.records[0].instance->world.row[3].x, layer.records[0].worldPosition.x);
}

// Two layers compete for the last two pooled instances: the first gets both, the second none.
TEST_F(InstanceLayerTest, AnExhaustedInstancePoolSkipsWhatDoesNotFitAndSaysSoOnce)
{
    ObjectPool<RenderInstance>& pool = FileCollection3D::GetInstancePool();
    const uint64_t free = pool.Capacity() - pool.InUse();
    // Take all but two instances out of the pool.
    Render3DD* owner = nullptr;
    RenderSection* descriptor = content.placementCollection.FindInstance(kTree, &owner);
    ASSERT_NE(descriptor, nullptr);
    std::vector<RenderInstance*> taken;
    // Written as i + 2 < free because the counts are unsigned: free - 2 would wrap around if fewer
    // than two were left.
    for (uint64_t i = 0; i + 2 < free; ++i)
        taken.push_back(content.placementCollection.InstantiateInstance(descriptor->Body(), kTree));
    PmiSpec spec;
    spec.groups = {{kTree, 1, 0, {AtNode(1, 1), AtNode(2, 1), AtNode(3, 1), AtNode(4, 1)}, {}}};
    testsupport::StderrLog log;
    Build(0, spec);
    Build(1, spec);
    const std::string text = log.Stop();
    EXPECT_EQ(content.layers[0].records.size(), 2u);
    EXPECT_EQ(content.layers[1].records.size(), 0u);
    // A layer without a single record still counts as built; that differs from a short file, which
    // leaves no layer.
    EXPECT_TRUE(content.layers[1].IsBuilt());
    // The log spans both builds, so finding the text once and not again shows that the second
    // build stays silent.
    const size_t first = text.find("pools are exhausted");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("pools are exhausted", first + 1), std::string::npos);
    // Returned by hand, since TearDown frees only what the layers hold.
    for (RenderInstance* instance : taken)
        content.placementCollection.FreeInstance(instance);
}

// Placements are taken from the pool in batches: the records past a batch keep file order, the
// lamps of records the pool has no room for are still placed, and a layer ends at 4,000 records.
TEST_F(InstanceLayerTest, ManyPlacementsKeepFileOrderAndTheirLampsUpToThePoolsRoomAndTheLimit)
{
    const LampGlowTables savedLamps = gLampGlow;
    LightModel lamp;
    lamp.key = kTree;
    gLampGlow.AddLightModel(lamp);
    ObjectPool<RenderInstance>& pool = FileCollection3D::GetInstancePool();
    struct Case {
        uint32_t placements;
        uint64_t room; // instances left in the pool
        size_t records;
    };
    // In the first case the pool runs out at 100, in the second everything fits, and in the third
    // the pool has room for all 4,100 but the record limit ends the layer.
    for (const Case& c : {Case{150, 100, 100}, Case{150, 1000, 150}, Case{4100, 4100, InstanceLayer::kMaxRecords}}) {
        SCOPED_TRACE(c.placements);
        ASSERT_GE(pool.Capacity() - pool.InUse(), c.room);
        // Holds everything except the wanted room. The check above keeps this unsigned subtraction
        // from wrapping.
        std::vector<RenderInstance*> taken(pool.Capacity() - pool.InUse() - c.room);
        Render3DD* owner = nullptr;
        const RenderSection* descriptor = content.placementCollection.FindInstance(kTree, &owner);
        content.placementCollection.InstantiateInstances(descriptor->Body(), kTree, taken.size(), taken.data());
        PmiSpec spec;
        PmiGroupSpec group{kTree, 1, 0, {}, {}};
        // x repeats every 400 placements and the nodes cycle through 1 to 7, so a record's
        // position in the file can be worked out from its index.
        for (uint32_t n = 0; n < c.placements; ++n)
            group.records.push_back(AtNode(float(n % 400), uint16_t(1 + n % 7)));
        spec.groups = {group};
        // Keeps the expected warnings out of the test output; the text is not checked.
        testsupport::StderrLog log;
        Build(0, spec);
        log.Stop();
        const InstanceLayer& layer = content.layers[0];
        ASSERT_EQ(layer.records.size(), c.records);
        size_t listed = 0;
        for (const auto& list : layer.nodes)
            listed += list.size();
        EXPECT_EQ(listed, c.records);
        for (size_t n = 0; n < layer.records.size(); ++n)
            ASSERT_EQ(layer.records[n].worldPosition.x, 768.0f + float(n % 400)) << n;
        // Node 1 takes every seventh record from 0, so its last one is the highest multiple of 7
        // below the count: 98 for 100 records, 147 for 150 and 3997 for 4,000.
        EXPECT_EQ(layer.nodes[1].back(), &layer.records[(c.records - 1) / 7 * 7]);
        // Every record had its lamp until the layer was full.
        EXPECT_EQ(layer.lamps.size(), std::min<size_t>(c.placements, InstanceLayer::kMaxRecords));
        // The next case reuses layer 0 and works out its share of the pool anew, so both the layer
        // and the held instances go back first.
        content.FreeLayers();
        content.placementCollection.FreeInstances(taken.data(), taken.size());
    }
    gLampGlow = savedLamps;
}

TEST_F(InstanceLayerTest, NetworkHierarchiesFollowTheOriginAndNeedRoomInThePools)
{
    // A placement scene with the "NETWORK" and "BLOCK" hierarchies of two nodes each.
    testsupport::AreaNetworkSpec network;
    network.sectors = {{0, 0}};
    network.rootTranslation[0] = 5.0f;
    source.files["network.bnk"] = testsupport::WriteBnk(testsupport::AreaNetworkEntries(network));
    Bank networkBank;
    ASSERT_TRUE(networkBank.Load(&source, "network.bnk"));
    uint32_t size = 0;
    Render3DD scene;
    uint8_t* data = networkBank.FindFirst(5, 0, &size);
    ASSERT_TRUE(scene.Load(data, size));
    content.placementCollection.AddSceneFile(&scene);

    // Without room for a whole tree in the node pool, no tree is made.
    ObjectPool<HierarchyNode>& nodes = FileCollection3D::GetNodePool();
    std::vector<HierarchyNode*> held;
    {
        // The pool's lock is held while nodes are taken or returned, and the scope drops it before
        // the content is asked to make its trees.
        MutexGuard lock(FileCollection3D::GetLock());
        // Leaves a single free node, one short of a two-node tree.
        while (nodes.Capacity() - nodes.InUse() > 1)
            held.push_back(nodes.Take());
    }
    content.InstantiateNetworks(768.0f, 1536.0f, {});
    EXPECT_EQ(content.networkRoots[0], nullptr);
    EXPECT_EQ(content.networkRoots[1], nullptr);
    {
        MutexGuard lock(FileCollection3D::GetLock());
        for (HierarchyNode* node : held)
            nodes.Return(node);
    }

    // Counted after the held nodes went back, so the check at the end covers the two trees alone.
    const uint64_t nodesBefore = nodes.InUse();
    content.InstantiateNetworks(768.0f, 1536.0f, {100.0f, 0.0f, 1000.0f, 0.0f});
    ASSERT_NE(content.networkRoots[0], nullptr);
    ASSERT_NE(content.networkRoots[1], nullptr);
    // The stored position is in world space, 768 + 5 = 773, and the root's local matrix is that
    // minus the origin: 773 - 100 = 673.
    EXPECT_EQ(content.networkPositions[0].x, 768.0f + 5.0f);
    EXPECT_EQ(content.networkRoots[0]->local.row[3].x, 773.0f - 100.0f);
    EXPECT_EQ(content.networkRoots[0]->local.row[3].z, 1536.0f - 1000.0f);
    EXPECT_EQ(content.networkRoots[0]->instance->world.row[3].x, 673.0f); // world matrices follow
    // The argument is the new origin, not a delta: a delta of 0 would have left the root at 673,
    // but it returns to 773.
    content.ShiftNetworks({0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(content.networkRoots[1]->local.row[3].x, 773.0f);
    content.FreeNetworks();
    EXPECT_EQ(content.networkRoots[0], nullptr);
    EXPECT_EQ(nodes.InUse(), nodesBefore);
    // The collection was given the address of a local scene, so it has to be taken out before the
    // scene is destroyed.
    content.placementCollection.RemoveSceneFile(&scene);
}
