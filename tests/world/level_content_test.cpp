// The level banks and their content: the common world bank chosen by the machine's memory,
// content groups limited by their pools, the level terrain, the level entries, unloading and
// loading again, and a level read through the real file service whose group 14 makes a
// world level-of-detail proxy.
#include "world/content_group.h"

#include "filesystem/file_service_fixture.h"
#include "physics/gs_physics.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/area_geometry.h"
#include "world/gs_world.h"
#include "world/streaming_manager.h"
#include "world/world_lod.h"

#include <gtest/gtest.h>

namespace {

using testsupport::BnkEntrySpec;

// Builds small level banks in memory, loads them through a StreamingManager and checks what
// reaches the content groups, the terrain and the level entries. Two builders make the bank bytes,
// and the plain payloads use distinct fill values, so an entry delivered to the wrong field shows
// up. The fixture serves the banks from a map of files and compares the shared instance pool
// before and after a test, so what a load takes an unload must give back. The last test writes the
// banks as files and drives a world record with an instance from group 14.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kProxyKey = 0x9055;

// The caller sets group 14's material count so that a test can ask for more than the pool holds;
// the default of 1 stays well inside the four slots.
std::vector<uint8_t> CommonWorldBank(uint32_t materials14 = 1)
{
    testsupport::ContentGroupSpec g14;
    g14.group = 14;
    g14.materials = materials14;
    g14.bitmaps = 2;
    g14.instances = {kProxyKey};
    // The horizontal radius read back later is the root of 3 * 3 + 4 * 4 = 25, so 5; the 1 between
    // them plays no part. The 12 comes back as the sphere radius and the 77 as the plain value.
    g14.bounds = {{kProxyKey, 77, 3.0f, 1.0f, 4.0f, 12.0f}};
    testsupport::ContentGroupSpec g13;
    g13.group = 13;
    // Group 13 gets no scenes or geometries but keeps the default material count, which is why a
    // later check expects 0 scenes beside 1 material.
    g13.scenes = 0;
    g13.geometries = 0;
    std::vector<BnkEntrySpec> entries = testsupport::ContentGroupEntries(g13);
    for (auto& e : testsupport::ContentGroupEntries(g14))
        entries.push_back(e);
    // The numbers after the name decide where an entry goes, not the name: 18/0 arrives as
    // roadPanelBitmaps and 18/1 as roadPanelPlacements.
    entries.push_back({"physics.hkx", 16, 0, {1, 2, 3, 4, 5}});
    entries.push_back({"panels.2db", 18, 0, {9, 9, 9, 9}});
    entries.push_back({"panels.pmi", 18, 1, {8, 8, 8, 8}});
    entries.push_back({"lines.bin", 19, 0, {7, 7, 7, 7}});
    return testsupport::WriteBnk(entries);
}

// Besides the default terrain set, entry 5/21 arrives as powerLinesIsland and 4/26 as
// districtNames.
std::vector<uint8_t> IslandBank()
{
    std::vector<BnkEntrySpec> entries = testsupport::TerrainSetEntries(testsupport::TerrainSetSpec());
    entries.push_back({"posts.bin", 5, 21, {6, 6, 6, 6}});
    entries.push_back({"districts.bin", 4, 26, {5, 5, 5, 5}});
    return testsupport::WriteBnk(entries);
}

const std::string kLevelFolder = "EURO/BNK/Level/Level_0/";

class LevelContentTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Both common banks have the same content, so the name requested is what tells which one
        // was chosen.
        source.files[kLevelFolder + "CommonWorld.bnk"] = CommonWorldBank();
        source.files[kLevelFolder + "CommonWorldDiv2.bnk"] = CommonWorldBank();
        source.files[kLevelFolder + "Rided.bnk"] = IslandBank();
        source.files[kLevelFolder + "RidedSpt.bnk"] = testsupport::WriteBnk({{"spots.spt", 8, 19, {1, 0, 0, 0}}});
        manager.SetFileSources(&source, nullptr, false);
        // 2048 MiB lies above the 512 MiB limit, so tests that leave this alone load
        // CommonWorld.bnk and may replace just that file.
        manager.totalPhysicalMemory = [] { return uint64_t(2048) * kMiB; };
    }
    void TearDown() override
    {
        // Some tests have already unloaded by now, so UnloadLevel must accept a level that is not
        // loaded.
        manager.UnloadLevel();
        EXPECT_EQ(FileCollection3D::GetInstancePool().InUse(), instancesBefore);
    }

    testsupport::ShaderTableFixture shaders;
    // Read while the fixture is constructed, before a level is loaded. The pool is shared by the
    // whole program, so the check compares with this count and not with zero.
    uint64_t instancesBefore = FileCollection3D::GetInstancePool().InUse();
    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the source outlives the manager.
    testsupport::MemoryBankFiles source;
    StreamingManager manager;
};

} // namespace

TEST_F(LevelContentTest, MachinesOf512MiBOrLessTakeTheLighterCommonBank)
{
    // Static, so that the lambda can read it without a capture and each case can change the
    // answer.
    static uint64_t memory = 0;
    manager.totalPhysicalMemory = [] { return memory; };
    const struct {
        uint64_t bytes;
        const char* bank;
    } cases[] = {
        {256 * kMiB, "CommonWorldDiv2.bnk"},
        {512 * kMiB, "CommonWorldDiv2.bnk"},
        {512 * kMiB + 1, "CommonWorld.bnk"},
        {0, "CommonWorld.bnk"}, // unknown: the full bank
    };
    for (const auto& c : cases) {
        memory = c.bytes;
        // Cleared for each case so that requested[0] is the first file of this load; the common
        // bank must be asked for before the island banks.
        source.requested.clear();
        manager.LoadLevel();
        ASSERT_FALSE(source.requested.empty());
        EXPECT_EQ(source.requested[0], kLevelFolder + c.bank) << c.bytes;
        EXPECT_TRUE(manager.CommonWorldBank().IsLoaded());
        manager.UnloadLevel();
    }
}

TEST_F(LevelContentTest, GroupsLoadWhatTheirPoolsHoldAndTheLevelItsEntries)
{
    // Replaces the fixture's bank before the load; five materials are one more than group 14 can
    // hold.
    source.files[kLevelFolder + "CommonWorld.bnk"] = CommonWorldBank(5);
    GSPhysics physics;
    gpPhysics = &physics;
    manager.LoadLevel();
    EXPECT_TRUE(manager.IsLevelLoaded());
    ContentGroup& g14 = manager.Group14();
    EXPECT_EQ(g14.materialCount, 4u); // five entries, four slots
    // The collection must agree with the counter: the fifth material is neither counted nor
    // registered.
    EXPECT_EQ(g14.files2D.GetMaterialFiles().count, 4u);
    EXPECT_EQ(g14.bitmapCount, 2u);
    EXPECT_EQ(g14.sceneCount, 1u);
    EXPECT_EQ(g14.geometryCount, 1u);
    EXPECT_EQ(g14.files3D.GetSceneFiles().count, 1u);
    EXPECT_NE(g14.objectBounds.Find(kProxyKey), nullptr);
    EXPECT_EQ(manager.Group13().sceneCount, 0u); // an empty group still has its collections
    EXPECT_EQ(manager.Group13().materialCount, 1u);
    EXPECT_EQ(physics.levelPhysicsData, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_NE(manager.levelEntries.roadPanelBitmaps, nullptr);
    EXPECT_EQ(manager.levelEntries.roadPanelBitmaps[0], 9);
    EXPECT_EQ(manager.levelEntries.roadPanelPlacements[0], 8);
    EXPECT_EQ(manager.levelEntries.powerLines[0], 7);
    EXPECT_EQ(manager.levelEntries.powerLinesIsland[0], 6);
    EXPECT_EQ(manager.levelEntries.districtNames[0], 5);
    // The level terrain: "Rided", 256 cells of 384 units, one mirror.
    EXPECT_STREQ(manager.LevelTerrainDesc().name, "Rided");
    ASSERT_NE(manager.LevelTerrain().heightMap, nullptr);
    EXPECT_EQ(manager.LevelTerrain().heightMap->world.row[0].x, 384.0f);
    EXPECT_EQ(manager.LevelTerrain().mirrors[1], nullptr);
    // The terrain points at group 13's own collection rather than at a copy, so the comparison is
    // by address.
    EXPECT_EQ(manager.LevelTerrain().sharedBitmaps, &manager.Group13().files2D);
    // The physics object is local to this body while TearDown still unloads the level afterwards,
    // so the global pointer is cleared first.
    gpPhysics = nullptr;
}

TEST_F(LevelContentTest, UnloadingAndLoadingAgainGivesTheSameCountsAndLinks)
{
    // Returns plain numbers, so a snapshot stays valid after the level it describes is gone. The
    // pool's use comes last: an instance left over from the first load would make the second
    // snapshot larger.
    auto snapshot = [this] {
        ContentGroup& g = manager.Group14();
        return std::vector<size_t>{g.sceneCount,
                                   g.geometryCount,
                                   g.materialCount,
                                   g.bitmapCount,
                                   g.files3D.GetSceneFiles().count,
                                   g.files3D.GetGeometryFiles().count,
                                   g.files2D.GetMaterialFiles().count,
                                   g.files2D.GetBitmapFiles().count,
                                   g.objectBounds.Size(),
                                   manager.LevelTerrain().collection.GetSceneFiles().count,
                                   manager.LevelTerrain().heightMap ? 1u : 0u,
                                   FileCollection3D::GetInstancePool().InUse()};
    };
    manager.LoadLevel();
    const std::vector<size_t> first = snapshot();
    manager.UnloadLevel();
    EXPECT_FALSE(manager.IsLevelLoaded());
    // The groups themselves outlive the level; it is their collections that must be empty before
    // the next load.
    EXPECT_EQ(manager.Group14().files3D.GetSceneFiles().count, 0u);
    EXPECT_EQ(manager.levelEntries.districtNames, nullptr);
    EXPECT_FALSE(manager.IslandBank().IsLoaded());
    manager.LoadLevel();
    EXPECT_EQ(snapshot(), first);
}

namespace {

class LevelThroughFileServiceTest : public FileServiceTest {};

} // namespace

TEST_F(LevelThroughFileServiceTest, LevelBanksAreReadFromTheLevelFolderAndGroup14MakesProxies)
{
    testsupport::ShaderTableFixture shaders;
    // CommonWorldDiv2.bnk is not written here, so the memory size set below must select the full
    // bank.
    Write(kLevelFolder + "CommonWorld.bnk", CommonWorldBank());
    Write(kLevelFolder + "Rided.bnk", IslandBank());
    Write(kLevelFolder + "RidedSpt.bnk", testsupport::WriteBnk({{"spots.spt", 8, 19, {1, 0, 0, 0}}}));
    // No file source is set on this manager, so the banks come from the files just written.
    StreamingManager manager;
    manager.totalPhysicalMemory = [] { return uint64_t(4096) * kMiB; };
    manager.LoadLevel();
    EXPECT_TRUE(manager.CommonWorldBank().IsLoaded());
    EXPECT_TRUE(manager.IslandBank().IsLoaded());
    EXPECT_TRUE(manager.IslandSpotBank().IsLoaded());
    EXPECT_EQ(manager.Group14().sceneCount, 1u);

    GSWorld& world = *gpWorld; // the program's one world service
    // The world finds its sector collection through the manager, so this link must be made before
    // GetSectorFileCollection is called.
    world.SetStreamingManager(&manager);
    FileCollection3D* sectors = world.GetSectorFileCollection();
    ASSERT_EQ(sectors, &manager.Group14().files3D);
    WorldLodRecord record;
    record.instance = sectors->InstantiateInstanceByHashcode(kProxyKey);
    ASSERT_NE(record.instance, nullptr);
    EXPECT_TRUE(record.BindLowLodMaterial());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(record.lowLodMaterial)[27], 3);
    EXPECT_EQ(record.instance->flags & 0x30u, 0x30u);
    record.UpdateBounds(2.0f);
    EXPECT_EQ(record.fadeLimit, 400.0f * 4.0f);
    // Until the table is applied, the radius comes from the instance: 3 here, against the 12 seen
    // after ApplyObjectBounds and a second UpdateBounds.
    EXPECT_EQ(record.radius, 3.0f);
    record.ApplyObjectBounds();
    EXPECT_EQ(record.boundsValue, 77u);
    EXPECT_EQ(record.horizontalRadius, 5.0f);
    record.UpdateBounds(2.0f);
    EXPECT_EQ(record.radius, 12.0f); // the table's sphere
    // The instance goes back to its pool while the collection that made it is still loaded.
    sectors->FreeInstance(record.instance);
    // The world service outlives this local manager, so the link is removed before the manager is
    // unloaded and destroyed.
    world.SetStreamingManager(nullptr);
    manager.UnloadLevel();
}
