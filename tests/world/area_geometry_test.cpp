// Terrain sets and area banks: the height map placed from its descriptor, the mirrors per
// mode, the mirror material from the terrain pool, the area's network hierarchies, unloading,
// and the origin reaching the area and level terrain after the callbacks.
#include "world/area_geometry.h"

#include "core/name_hash.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "support/log_capture.h"
#include "support/prt_writer.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/gs_mng_resources.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

namespace {

using testsupport::TerrainSetSpec;

// Joins the terrain set's entries and, when a network is given, the area network's entries into
// one bank. Without a network the bank still loads, but the terrain's network then never becomes
// ready, which several tests below count on.
std::vector<uint8_t> TerrainBank(const TerrainSetSpec& spec, const testsupport::AreaNetworkSpec* network = nullptr)
{
    std::vector<testsupport::BnkEntrySpec> entries = testsupport::TerrainSetEntries(spec);
    if (network)
        for (auto& e : testsupport::AreaNetworkEntries(*network))
            entries.push_back(e);
    return testsupport::WriteBnk(entries);
}

// The eleven pooled terrain materials, each a texture list of eight sets.
struct TerrainPool {
    TerrainPool()
    {
        // The size is computed for eight sets and the build below is passed the same eight. The
        // two numbers must change together, or the layers would not fit their block.
        const size_t size = Render2DM::ComputeLayersBuildSize(8);
        for (uint32_t i = 0; i < TerrainResources::kCopies; ++i) {
            // The block is allocated with 16-byte alignment, so it has to be released through
            // Free, which passes the same alignment back to operator delete.
            blocks[i].reset(static_cast<uint8_t*>(::operator new(size, std::align_val_t(16))));
            std::memset(blocks[i].get(), 0, size);
            resources.terrain.copies[i] = Render2DM::BuildInMemoryLayers(blocks[i].get(), 0x900 + i, 8);
        }
        resources.terrain.loaded = true;
    }
    // This body runs before the members are destroyed, so the resources' own destructor finds only
    // null copies, and each block is freed once, by its unique_ptr.
    ~TerrainPool()
    {
        // The copies are the pool's own blocks, not the holder's.
        std::fill(std::begin(resources.terrain.copies), std::end(resources.terrain.copies), nullptr);
        resources.terrain.loaded = false;
    }
    struct Free {
        void operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(16)); }
    };
    // Declared before the resources, so the blocks are destroyed after them and outlive the object
    // that points into them.
    std::unique_ptr<uint8_t, Free> blocks[TerrainResources::kCopies];
    GSMngResources resources;
};

class AreaGeometryTest : public testing::Test {
protected:
    // Runs after the test body's local banks and terrain sets are gone, so an instance that Unload
    // or a destructor failed to return shows up here. It compares with the count at the start
    // rather than zero, so instances held elsewhere do not matter.
    void TearDown() override { EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore); }

    // Loads an area bank at area cell (x, z) as the streaming manager would.
    bool LoadArea(AreaBank& area, int32_t x, int32_t z, const std::vector<uint8_t>& bank)
    {
        // A later call replaces the bank under the same name, so one test can load several
        // different areas in turn.
        source.files["area.bnk"] = bank;
        // An area cell is 6144 units wide: cell (1, 2) has its corner at (6144, 12288).
        const int32_t corner[2] = {x * 6144, z * 6144};
        area.cellX = x;
        area.cellZ = z;
        area.cornerX = corner[0];
        area.cornerZ = corner[1];
        // The descriptor must be filled before Load, since the height map is placed from it while
        // loading. The corner is passed twice because the second pair is the height map's origin,
        // and 24 is the scale of one height map step in x and z.
        area.desc.Set("Area-1/Area-1-2/Area-1-2", corner[0], corner[1], corner[0], corner[1], 24.0f, 0);
        area.state = AreaBank::kLoading;
        return area.Load(&source, "area.bnk", area.Buffer(), AreaBank::kBufferSize);
    }

    testsupport::ShaderTableFixture shaders; // binding a 2DM selects its materials' shaders
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    testsupport::MemoryBankFiles source;
};

} // namespace

TEST_F(AreaGeometryTest, AreaHeightMapIsScaledAndPlacedFromItsDescriptor)
{
    TerrainSetSpec spec;
    spec.instances = {{0x51, {10.0f, 5.0f, 20.0f}}};
    testsupport::AreaNetworkSpec network;
    network.areaX = 1;
    network.areaZ = 2;
    // Only two of the network's sectors are given, so the checks below can tell a node that was
    // found from one that has to stay null.
    network.sectors = {{0, 0}, {3, 5}};
    network.rootTranslation[0] = 100.0f;
    AreaBank area;
    ASSERT_TRUE(LoadArea(area, 1, 2, TerrainBank(spec, &network)));
    EXPECT_EQ(area.state, AreaBank::kResident);
    EXPECT_FALSE(area.IsPending());

    const TerrainSet& t = area.terrain;
    ASSERT_NE(t.heightMap, nullptr);
    const Matrix44& m = t.heightMap->world;
    // The step of 24 scales x and z while heights keep a scale of 1. The last row is the corner of
    // cell (1, 2): 1 * 6144 and 2 * 6144.
    const Vec4 rows[4] = {{24, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 24, 0}, {6144, 0, 12288, 1}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m.row[r].x, rows[r].x) << r;
        EXPECT_EQ(m.row[r].y, rows[r].y) << r;
        EXPECT_EQ(m.row[r].z, rows[r].z) << r;
        EXPECT_EQ(m.row[r].w, rows[r].w) << r;
    }
    EXPECT_EQ(t.heightMap->errorThreshold, 6e-6f);
    EXPECT_EQ(t.heightMap->detailTables[1], t.heightMapTables[1]);
    ASSERT_NE(t.mirrors[0], nullptr);
    ASSERT_NE(t.mirrors[1], nullptr);
    // The first mirror has no detail table at all, while the second one points at mirror tables of
    // its own and not at the height map's.
    EXPECT_EQ(t.mirrors[0]->detailTables[0], nullptr);
    EXPECT_EQ(t.mirrors[1]->detailTables[1], t.mirrorTables[1]);
    EXPECT_EQ(t.mirrors[1]->world.row[0].x, 24.0f);
    EXPECT_EQ(t.mirrors[1]->flags & 3u, 0u);
    EXPECT_EQ(t.mirrorMaterial, nullptr); // no terrain pool: the mirror keeps its table
    ASSERT_EQ(t.instances.size(), 1u);
    // Instance positions in the bank are relative to the area, so x = 10 in cell 1 ends up at 6144
    // + 10 in the world.
    EXPECT_EQ(t.instances[0]->world.row[3].x, 6144.0f + 10.0f);
    EXPECT_EQ(t.instances[0]->world.row[3].z, 12288.0f + 20.0f);
    // The extent is 256 steps of 24 units, 6144, and a sixteenth of that gives the patch size of
    // 384.
    EXPECT_EQ(area.desc.extent, 6144.0f);
    EXPECT_EQ(area.desc.patchSize, 384.0f);
    // The texture list's sets 0 and 3 name no bound bitmap here.
    EXPECT_EQ(area.desc.bitmapFiles[0], nullptr);

    // Material: sector-less terrain flags and shader kind 12.
    Material* material = t.materials.GetMaterial(0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(material)[31], TerrainSet::kTerrainMaterialFlag);
    EXPECT_EQ(material->alphaTestMode, 0);
    EXPECT_EQ(material->bucketId, 12);

    // The network's sector nodes by "Sector-x-z-k-j" and the roots at world position - origin.
    const AreaNetwork& n = *t.network;
    ASSERT_TRUE(n.ready);
    ASSERT_NE(n.roots[0], nullptr);
    ASSERT_NE(n.roots[1], nullptr);
    EXPECT_NE(n.nodes[0][0], nullptr);
    // Nodes are indexed by z * 8 + x under each of the two roots, so sector (3, 5) sits at 5 * 8 +
    // 3 = 43.
    EXPECT_NE(n.nodes[1][5 * 8 + 3], nullptr);
    EXPECT_EQ(n.nodes[0][1], nullptr);
    EXPECT_EQ(n.rootPositions[0].x, 6144.0f + 100.0f);
    // The origin is still at zero here, so a root's local translation equals its world position:
    // the corner 6144 plus the root's own 100.
    EXPECT_EQ(n.roots[0]->local.row[3].x, 6144.0f + 100.0f);

    // The references t and n are read again after this call, so Unload has to clear the terrain
    // set and its network in place and keep both objects alive.
    area.Unload();
    EXPECT_EQ(area.state, AreaBank::kEmpty);
    EXPECT_EQ(area.cellX, -1);
    EXPECT_EQ(t.heightMap, nullptr);
    EXPECT_EQ(t.collection.GetSceneFiles().count, 0u); // a reload does not add the files again
    EXPECT_FALSE(n.ready);
}

TEST_F(AreaGeometryTest, LevelModeMakesOneMirrorAndTheCoarseThreshold)
{
    source.files["Rided.bnk"] = TerrainBank(TerrainSetSpec());
    Bank island;
    ASSERT_TRUE(island.Load(&source, "Rided.bnk"));
    TerrainDesc desc;
    desc.Set("Rided", 0, 0, 0, 0, 384.0f, 0);
    TerrainSet level;
    // Level mode differs from an area in three ways checked here: a threshold of 1e-6 instead of
    // 6e-6, a single mirror, and a step of 384, which makes the extent 256 * 384 = 98304.
    level.Bind(island, desc, 0.0f, 0.0f, TerrainSet::kModeLevel);
    ASSERT_NE(level.heightMap, nullptr);
    EXPECT_EQ(level.heightMap->errorThreshold, 1e-6f);
    EXPECT_EQ(level.heightMap->world.row[2].z, 384.0f);
    EXPECT_NE(level.mirrors[0], nullptr);
    EXPECT_EQ(level.mirrors[1], nullptr);
    EXPECT_EQ(desc.extent, 98304.0f);
    // Returns the level's instances while the bank it was bound to is still loaded.
    level.Unload();
}

TEST_F(AreaGeometryTest, WithoutAHeightMapNothingIsMirroredAndNothingLogged)
{
    TerrainSetSpec spec;
    spec.heightMap = false;
    spec.instances = {{0x51, {1.0f, 0.0f, 2.0f}}};
    AreaBank area;
    // The capture has to start before the load and stop after it, since the point is that a
    // missing height map is an accepted case and not an error.
    testsupport::StderrLog log;
    ASSERT_TRUE(LoadArea(area, 0, 0, TerrainBank(spec)));
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
    EXPECT_EQ(area.terrain.heightMap, nullptr);
    EXPECT_EQ(area.terrain.mirrors[0], nullptr);
    EXPECT_EQ(area.terrain.mirrors[1], nullptr);
    // The placed instances do not depend on the height map: the one in the bank is still created
    // when there is no ground to mirror.
    EXPECT_EQ(area.terrain.instances.size(), 1u);
    EXPECT_FALSE(area.terrain.network->ready); // no network entries
    EXPECT_EQ(area.state, AreaBank::kResident);
}

TEST(TerrainDescTest, NamesOf64CharactersOrMoreBecomeNoName)
{
    TerrainDesc desc;
    EXPECT_STREQ(desc.name, "NoName");
    // 63 characters and the terminator make exactly 64, the longest name that is kept. One more
    // character and the whole name is replaced rather than cut short.
    const std::string kept(63, 'a');
    desc.Set(kept.c_str(), 0, 0, 0, 0, 3.0f, 0);
    EXPECT_EQ(std::string(desc.name), kept);
    for (size_t length : {64u, 200u}) {
        const std::string tooLong(length, 'b');
        desc.Set(tooLong.c_str(), 1, 2, 3, 4, 3.0f, 0);
        EXPECT_STREQ(desc.name, "NoName") << length;
        // Only the name is rejected. The other arguments are still taken over, so the height map
        // origin is the third number, 3.
        EXPECT_EQ(desc.heightMapOriginX, 3);
    }
}

TEST_F(AreaGeometryTest, SecondMirrorTakesAPooledMaterialOrKeepsItsTable)
{
    // The pool must exist before the area loads, because the second mirror takes its material
    // during the load. Being declared first, it is also destroyed after the area that borrows from
    // it.
    TerrainPool pool;
    AreaBank area;
    ASSERT_TRUE(LoadArea(area, 0, 0, TerrainBank(TerrainSetSpec())));
    TerrainSet& t = area.terrain;
    ASSERT_NE(t.mirrors[1], nullptr);
    ASSERT_NE(t.mirrorMaterial, nullptr);
    EXPECT_EQ(t.mirrorMaterial, pool.resources.terrain.copies[0]);
    // Each copy has one bit in inUse, so taking copy 0 sets bit 0 and Unload has to clear it
    // again.
    EXPECT_TRUE(pool.resources.terrain.inUse & 1u);
    EXPECT_EQ(t.mirrors[1]->GetMaterial(0), t.mirrorMaterial);
    EXPECT_NE(t.heightMap->GetMaterial(0), t.mirrorMaterial); // the height map keeps its own
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.mirrorMaterial);
    EXPECT_EQ(bytes[31], 1);
    EXPECT_EQ(bytes[34], 1);
    EXPECT_EQ(t.mirrorMaterial->GetLayer(0)->Byte(57), 1);
    // The pooled material was built with eight sets, so a count of 5 shows that the mirror's setup
    // cuts the list down.
    EXPECT_EQ(t.mirrorMaterial->GetLayer(0)->setCount, 5u);
    area.Unload();
    EXPECT_FALSE(pool.resources.terrain.inUse & 1u); // given back

    // All eleven in use: the mirror draws with the terrain's own table.
    pool.resources.terrain.inUse = (1u << TerrainResources::kCopies) - 1;
    ASSERT_TRUE(LoadArea(area, 0, 0, TerrainBank(TerrainSetSpec())));
    ASSERT_NE(t.mirrors[1], nullptr);
    EXPECT_EQ(t.mirrorMaterial, nullptr);
    // With no copy to take, the mirror shares the height map's material bank and no table storage
    // is allocated for it.
    EXPECT_EQ(t.mirrors[1]->materialBank, t.heightMap->materialBank);
    EXPECT_TRUE(t.mirrorTableStorage.empty());
}

TEST_F(AreaGeometryTest, UnloadKeepsTheSecondHeightMapTable)
{
    AreaBank area;
    ASSERT_TRUE(LoadArea(area, 0, 0, TerrainBank(TerrainSetSpec())));
    // Fills the tables with a value other than zero so that cleared and kept ones can be told
    // apart. Unload zeroes the first and the third but leaves the second as it was, and a change
    // to the clearing must keep that difference.
    for (auto& table : area.terrain.heightMapTables)
        std::memset(table, 7, sizeof table);
    area.Unload();
    EXPECT_EQ(area.terrain.heightMapTables[0][100], 0);
    EXPECT_EQ(area.terrain.heightMapTables[1][100], 7);
    EXPECT_EQ(area.terrain.heightMapTables[2][100], 0);
}

TEST_F(AreaGeometryTest, OriginShiftMovesAreaAndLevelTerrainAfterTheCallbacks)
{
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    StreamingManager manager;
    GSWorld& world = *gpWorld; // the program's one world service
    // The world only points at this local manager, so the pointer has to be set back to null
    // before the test ends.
    world.SetStreamingManager(&manager);

    AreaBank& area = manager.Area(2);
    ASSERT_TRUE(LoadArea(area, 1, 1, TerrainBank(TerrainSetSpec())));
    source.files["Rided.bnk"] = TerrainBank(TerrainSetSpec());
    ASSERT_TRUE(manager.IslandBank().Load(&source, "Rided.bnk"));
    manager.LevelTerrainDesc().Set("Rided", 0, 0, 0, 0, 384.0f, 0);
    manager.LevelTerrain().Bind(manager.IslandBank(), manager.LevelTerrainDesc(), 0, 0, TerrainSet::kModeLevel);

    // A callback sees the terrain where it was: the streaming manager moves it afterwards.
    struct Watcher : StreamingCallback {
        // Records the height map's position at the moment of the callback. Since seen starts at 0,
        // reading 6144 proves both that the callback ran and that the terrain had not moved yet.
        void OnOriginShift(const Vec4*, const Vec4*, const Vec4*) override { seen = terrain->heightMap->world.row[3].x; }
        TerrainSet* terrain = nullptr;
        float seen = 0.0f;
    } watcher;
    watcher.terrain = &area.terrain;
    streaming->SetTarget({9000.0f, 50.0f, 4000.0f, 0.0f});
    streaming->UpdateOrigin();
    EXPECT_EQ(watcher.seen, 6144.0f);
    // The origin moves to the target, so the area's corner at 6144 lands at 6144 - 9000 = -2856 in
    // x and 6144 - 4000 = 2144 in z.
    EXPECT_EQ(area.terrain.heightMap->world.row[3].x, 6144.0f - 9000.0f);
    EXPECT_EQ(area.terrain.heightMap->world.row[3].z, 6144.0f - 4000.0f);
    EXPECT_EQ(area.terrain.mirrors[0]->world.row[3].x, 6144.0f - 9000.0f);
    // This area's bank has no network, so the shift has to pass over null roots.
    EXPECT_EQ(area.terrain.network->roots[0], nullptr);
    EXPECT_EQ(manager.LevelTerrain().heightMap->world.row[3].x, -9000.0f);
    EXPECT_EQ(manager.LevelTerrain().heightMap->world.row[3].z, -4000.0f);

    // Terrain bound while the origin is away is placed relative to it at once.
    AreaBank& other = manager.Area(0);
    // Cell 2 starts at 12288. With the origin already at 9000 the height map must come out at 3288
    // straight from the load, with no further shift to correct it.
    ASSERT_TRUE(LoadArea(other, 2, 0, TerrainBank(TerrainSetSpec())));
    EXPECT_EQ(other.terrain.heightMap->world.row[3].x, 12288.0f - 9000.0f);

    other.Unload();
    area.Unload();
    manager.LevelTerrain().Unload();
    world.SetStreamingManager(nullptr);
    streaming->Release();
}

TEST_F(AreaGeometryTest, SectorNodesShowWhereTheHeightMapShowsTheirPatches)
{
    testsupport::RenderModuleFixture module;
    testsupport::ShaderTableFixture moduleShaders; // the module's table
    RenderScene scene;
    scene.Init(nullptr, nullptr, nullptr, 0, "NETWORK", false, nullptr, nullptr);
    testsupport::AreaNetworkSpec network;
    network.areaX = 3;
    network.sectors = {{0, 0}, {1, 0}, {0, 1}, {7, 7}};
    AreaBank area, east;
    ASSERT_TRUE(LoadArea(area, 3, 0, TerrainBank(TerrainSetSpec(), &network)));
    ASSERT_TRUE(LoadArea(east, 4, 0, TerrainBank(TerrainSetSpec())));
    TerrainSet& t = area.terrain;
    for (TerrainSet* set : {&t, &east.terrain})
        for (uint32_t n = 0; n < 2; ++n)
            std::memset(set->heightMapTables[n], 255, TerrainSet::kTableBytes);
    // Sector (1, 0): patch rows 0-1, columns 2-3; one cell shown in both tables.
    t.heightMapTables[0][0 * 18 + 3] = 2;
    t.heightMapTables[1][0 * 18 + 3] = 253;
    // Sector (0, 1): odd row, columns 1-2; shown in one table only.
    t.heightMapTables[0][2 * 18 + 1] = 0;
    // Sector (7, 7): rows 14-15, columns 15-16; column 16 lies in the eastern area.
    east.terrain.heightMapTables[0][14 * 18 + 16 + 2] = 1;
    // The index comes to 270 in the eastern area's tables. Both get the entry, since one table
    // alone would leave the sector hidden, as with sector (0, 1).
    east.terrain.heightMapTables[1][14 * 18 + 16 + 2] = 1;

    uint32_t counter = 0;
    // Without an eastern neighbour the column past the area's edge cannot be looked up, so sector
    // (7, 7) stays out. Sector (0, 0) is hidden and sector (0, 1) is visible in one table only.
    t.AddVisibleSectorNodes(&scene, 2, 2, nullptr, &counter);
    EXPECT_EQ(counter, 2u); // sector (1, 0) under both roots
    EXPECT_EQ(scene.GetContent()->instances.size(), 2u);
    counter = 0;
    t.AddVisibleSectorNodes(&scene, 2, 2, &east.terrain, &counter);
    EXPECT_EQ(counter, 4u);
    counter = AreaNetwork::kMaxNodesPerFrame - 1; // the frame's budget is nearly spent
    // Four nodes qualify but the budget has room for one, so the counter stops at its limit. The
    // scene then holds 2 + 4 + 1 = 7 instances.
    t.AddVisibleSectorNodes(&scene, 2, 2, &east.terrain, &counter);
    EXPECT_EQ(counter, AreaNetwork::kMaxNodesPerFrame);
    t.AddVisibleSectorNodes(&scene, 0, 2, &east.terrain, &counter); // no patch columns: nothing
    EXPECT_EQ(scene.GetContent()->instances.size(), 7u);

    t.AddToScene(&scene, 0);
    // Index 0 is the height map and index 2 the second mirror. They are appended after the seven
    // nodes, at positions 7 and 8.
    t.AddToScene(&scene, 2);
    t.AddToScene(&scene, 3); // no such instance
    ASSERT_EQ(scene.GetContent()->instances.size(), 9u);
    EXPECT_EQ(scene.GetContent()->instances[7], t.heightMap);
    EXPECT_EQ(scene.GetContent()->instances[8], t.mirrors[1]);
    // The scene's content holds plain pointers to the areas' instances, so it is shut down before
    // they are unloaded.
    scene.Shutdown();
    area.Unload();
    east.Unload();
}

TEST_F(AreaGeometryTest, TerrainMaterialFindsItsBitmapsOrFallsBackToOneSlot)
{
    const uint64_t keys[4] = {0xB0, 0xB1, 0xB2, 0xB3};
    TerrainSetSpec wide;
    wide.bitmaps = {keys[0], keys[1], keys[2], keys[3]};
    AreaBank area;
    ASSERT_TRUE(LoadArea(area, 0, 0, TerrainBank(wide)));
    const TerrainDesc& d = area.desc;
    ASSERT_EQ(area.terrain.bitmapCount, 4u);
    // Slots 0, 1 and 3 of the texture list.
    EXPECT_EQ(d.bitmapFiles[0], &area.terrain.bitmaps[0]);
    EXPECT_EQ(d.bitmapFiles[1], &area.terrain.bitmaps[1]);
    // The descriptor's three entries do not line up with the slots: the third one comes from slot
    // 3, and slot 2 is skipped.
    EXPECT_EQ(d.bitmapFiles[2], &area.terrain.bitmaps[3]);
    EXPECT_EQ(d.slot1Bitmap, area.terrain.bitmaps[1].GetBitmapSection());
    area.Unload();

    // Fewer than five slots: slot 1 is emptied and one slot is left; "RIDED-C" marks the layer.
    TerrainSetSpec narrow;
    // Two sets are below the five that the terrain material needs, which selects the fallback to a
    // single slot.
    narrow.materialSets = 2;
    narrow.bitmaps = {ComputeNameKey("RIDED-C"), keys[1]};
    AreaBank fresh;
    ASSERT_TRUE(LoadArea(fresh, 0, 0, TerrainBank(narrow)));
    MaterialLayer* layer = fresh.terrain.materials.GetMaterial(0)->GetLayer(0);
    EXPECT_EQ(layer->setCount, 1u);
    EXPECT_EQ(layer->Byte(56), 1);
    // The set count is already 1, yet section 1 is still in the material's memory, so its slots
    // can be read to check that they were emptied.
    const auto* emptied = reinterpret_cast<const TextureSlotSet*>(layer->SetSection(1)->Body());
    EXPECT_EQ(emptied->slotCount, 0);
    EXPECT_EQ(emptied->slots[0].hashcode, 0u);
    // The bank does carry the bitmap for slot 1, but the emptied slot no longer names it, so the
    // lookup yields null.
    EXPECT_EQ(fresh.desc.bitmapFiles[1], nullptr);
    EXPECT_EQ(fresh.desc.bitmapFiles[0], &fresh.terrain.bitmaps[0]);

    // The streaming manager's reset keeps the terrain flag and clears byte 29.
    Material* material = fresh.terrain.materials.GetMaterial(0);
    // Sets the mode by hand first, so that the reset has something to clear; the bucket has to
    // stay at 12.
    material->alphaTestMode = 1;
    TerrainSet::ResetMaterialMode(material);
    EXPECT_EQ(material->alphaTestMode, 0);
    EXPECT_EQ(material->bucketId, 12);
}
