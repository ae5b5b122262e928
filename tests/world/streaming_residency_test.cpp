// Which banks the streaming manager asks for and when: the level alone at the first refresh,
// the area block and the centre sector (read before its six neighbours) at the start, three
// sectors per move, nothing for a move of the centre area inside the block, a jump that
// rebuilds everything, refused and missing banks, and the world service's start location and
// stream position switch.
#include "world/streaming_manager.h"

#include "ai/ai_vehicle_signals.h"
#include "game/scenaric/gs_scenaric.h"
#include "krv_instance.h"
#include "physics/gs_cloth_system.h"
#include "physics/gs_physics.h"
#include "render/render_2db.h"
#include "render/render_instance.h"
#include "resource_worker.h"
#include "streamed_resource.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/area_geometry.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/physics_world_answers.h"
#include "world/rvn_lights.h"
#include "world/sector.h"
#include "world/terrain_queries.h"
#include "world/weather/gs_weather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const std::string kResidencyLevel = "EURO/BNK/Level/Level_0/";
// The default start lies in Sector-7-8-7-4, in the south-east quadrant of area (7, 8).
const Vec4 kResidencyStart{48783.5546875f, 32.117592f, 52610.98828125f, 1.0f};

std::string ResidencyAreaFolder(int ax, int az)
{
    return kResidencyLevel + "Area-" + std::to_string(ax) + "/Area-" + std::to_string(ax) + "-" + std::to_string(az);
}

std::string SectorPath(int ax, int az, int sx, int sz)
{
    return ResidencyAreaFolder(ax, az) + "/Sector-" + std::to_string(ax) + "-" + std::to_string(az) + "-" +
           std::to_string(sx) + "-" + std::to_string(sz) + ".bnk";
}

std::string AreaPath(int ax, int az)
{
    return ResidencyAreaFolder(ax, az) + "/Area-" + std::to_string(ax) + "-" + std::to_string(az) + ".bnk";
}

class StreamingResidencyTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<uint8_t> small = testsupport::WriteBnk({{"note.bin", 4, 26, {1, 2, 3, 4}}});
        for (const char* level : {"CommonWorld.bnk", "Rided.bnk", "RidedSpt.bnk"})
            files.files[kResidencyLevel + level] = small;
        // Every area and sector of the island is a small bank.
        for (int ax = 0; ax < 11; ++ax)
            for (int az = 0; az < 9; ++az) {
                files.files[AreaPath(ax, az)] = small;
                for (int sx = 0; sx < 8; ++sx)
                    for (int sz = 0; sz < 8; ++sz)
                        files.files[SectorPath(ax, az, sx, sz)] = small;
            }
        manager.SetFileSources(&files, nullptr, false);
        manager.totalPhysicalMemory = [] { return uint64_t(4) << 30; };
    }
    void TearDown() override { manager.Release(); }

    size_t IndexOf(const std::string& path) const
    {
        return size_t(std::find(files.requested.begin(), files.requested.end(), path) - files.requested.begin());
    }
    uint32_t CountInState(int32_t state) const
    {
        uint32_t n = 0;
        for (uint32_t s = 0; s < StreamingManager::kSectorSlots; ++s)
            n += manager.GetSector(s).state == state;
        return n;
    }
    // The level at the first refresh, the sets at the second.
    void StartAt(const Vec4& position)
    {
        manager.Refresh(position);
        manager.Refresh(position);
        manager.WaitAllRequests();
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    StreamingManager manager;
};

TEST_F(StreamingResidencyTest, FirstRefreshLoadsTheLevelAndStartBuildsTheSetsCentreFirst)
{
    ASSERT_TRUE(manager.Refresh(kResidencyStart));
    EXPECT_EQ(files.requested, (std::vector<std::string>{kResidencyLevel + "CommonWorld.bnk",
                                                         kResidencyLevel + "Rided.bnk",
                                                         kResidencyLevel + "RidedSpt.bnk"}));
    files.requested.clear();
    manager.Start();
    manager.WaitAllRequests();
    // Configuration 6 (south-east): the southern areas are off the grid.
    EXPECT_EQ(manager.areaConfig, 6);
    EXPECT_LT(IndexOf(AreaPath(7, 8)), files.requested.size());
    EXPECT_LT(IndexOf(AreaPath(8, 8)), files.requested.size());
    const size_t centre = IndexOf(SectorPath(7, 8, 7, 4));
    ASSERT_LT(centre, files.requested.size());
    for (const std::string& neighbour : {SectorPath(8, 8, 0, 4), SectorPath(7, 8, 6, 4), SectorPath(7, 8, 7, 3),
                                         SectorPath(7, 8, 6, 3), SectorPath(7, 8, 7, 5), SectorPath(7, 8, 6, 5)}) {
        const size_t at = IndexOf(neighbour);
        EXPECT_LT(at, files.requested.size()) << neighbour;
        EXPECT_GT(at, centre) << neighbour;
    }
    EXPECT_EQ(files.requested.size(), 9u);
    EXPECT_EQ(CountInState(Sector::kResident), 7u);
    EXPECT_EQ(manager.pCurrentSector, &manager.GetSector(6));
    EXPECT_TRUE(manager.IsAreaLoaded(kResidencyStart, true, true));

    // A second start changes nothing.
    files.requested.clear();
    manager.Start();
    EXPECT_TRUE(files.requested.empty());
}

TEST_F(StreamingResidencyTest, MovingOneSectorEastRequestsJustTheThreeNewNeighbours)
{
    StartAt(kResidencyStart);
    files.requested.clear();
    const Vec4 east = StreamingManager::CellToWorld({8, 8, 0, 4}) + Vec4{100.0f, 0.0f, 100.0f, 0.0f};
    manager.Update(east, 1.0f / 60.0f, 0.0f);
    manager.WaitAllRequests();
    std::vector<std::string> asked = files.requested;
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected{SectorPath(8, 8, 1, 4), SectorPath(8, 8, 0, 3), SectorPath(8, 8, 0, 5)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    ASSERT_NE(manager.pCurrentSector, nullptr);
    EXPECT_TRUE(manager.pCurrentSector->cell == (GridCell{8, 8, 0, 4}));
    EXPECT_EQ(CountInState(Sector::kResident), 7u);
}

TEST_F(StreamingResidencyTest, AJumpRebuildsTheSetAroundTheNewCentre)
{
    StartAt(kResidencyStart);
    files.requested.clear();
    const Vec4 far = StreamingManager::CellToWorld({2, 2, 2, 2}) + Vec4{10.0f, 0.0f, 10.0f, 0.0f};
    manager.RequestJump(far);
    manager.Update(far, 1.0f / 60.0f, 0.0f); // the teleported player is there too
    ASSERT_LT(IndexOf(SectorPath(2, 2, 2, 2)), files.requested.size());
    // Configuration 5: the block (2, 2), (2, 1), (1, 2), (1, 1) is read before the centre.
    EXPECT_GT(IndexOf(SectorPath(2, 2, 2, 2)), IndexOf(AreaPath(1, 1)));
    EXPECT_TRUE(manager.pCurrentSector->cell == (GridCell{2, 2, 2, 2}));
}

TEST_F(StreamingResidencyTest, CrossingIntoTheEasternAreaOfTheBlockLoadsNothing)
{
    // Area (3, 3), sector (6, 1): north-east quadrant, configuration 4.
    const Vec4 inside = StreamingManager::CellToWorld({3, 3, 6, 1}) + Vec4{10.0f, 0.0f, 10.0f, 0.0f};
    manager.Refresh(inside);
    ASSERT_TRUE(manager.UpdateAreas(inside, true));
    EXPECT_EQ(manager.areaConfig, 4);
    files.requested.clear();
    const Vec4 east = StreamingManager::CellToWorld({4, 3, 0, 1}) + Vec4{400.0f, 0.0f, 10.0f, 0.0f};
    EXPECT_FALSE(manager.UpdateAreas(east, true));
    EXPECT_EQ(manager.areaConfig, 5);
    EXPECT_EQ(manager.centreArea->cellX, 4);
    EXPECT_TRUE(files.requested.empty());
}

TEST_F(StreamingResidencyTest, ARefusedOrMissingSectorLeavesItsSlotEmpty)
{
    files.refusedAsync.insert(SectorPath(8, 8, 0, 4));
    files.files.erase(SectorPath(7, 8, 6, 4));
    StartAt(kResidencyStart);
    EXPECT_EQ(CountInState(Sector::kResident), 5u);
    EXPECT_EQ(CountInState(Sector::kFailed), 2u);
    // Nothing stays in flight, so every slot counts as ready.
    EXPECT_TRUE(manager.IsAreaLoaded(kResidencyStart, false, true));
}

TEST_F(StreamingResidencyTest, SeamsAreStitchedWhereClampedDetailsDifferAndMissingSidesSealed)
{
    // The centre and its eastern neighbour have height maps; the others are missing.
    testsupport::TerrainSetSpec spec;
    spec.heightField = testsupport::HeightFieldSpec();
    const std::vector<uint8_t> withTerrain = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    files.files[SectorPath(7, 8, 7, 4)] = withTerrain;
    files.files[SectorPath(8, 8, 0, 4)] = withTerrain;
    for (const std::string& path : {SectorPath(7, 8, 6, 4), SectorPath(7, 8, 7, 3), SectorPath(7, 8, 6, 3),
                                    SectorPath(7, 8, 7, 5), SectorPath(7, 8, 6, 5)})
        files.files.erase(path);
    StartAt(kResidencyStart);
    Sector& centre = manager.GetSector(6);
    Sector& east = manager.GetSector(0);
    ASSERT_NE(centre.content.terrain.heightMap, nullptr);
    ASSERT_NE(east.content.terrain.heightMap, nullptr);
    const struct {
        uint8_t mine, theirs;
        uint8_t marked;
    } cases[] = {{3, 6, 5}, {5, 7, 0}, {2, 2, 0}};
    for (const auto& c : cases) {
        std::memset(centre.content.terrain.heightMapTables[1], c.mine, 324);
        std::memset(east.content.terrain.heightMapTables[1], c.theirs, 324);
        manager.UpdateSectorEdges();
        const uint8_t* mine = centre.content.terrain.heightMapTables[0];
        const uint8_t* theirs = east.content.terrain.heightMapTables[0];
        // Rows 1 and 16 also belong to the diagonal sides, which face missing sectors.
        for (uint32_t row = 2; row <= 15; ++row) {
            EXPECT_EQ(mine[16 + 18 * row], c.marked) << int(c.mine) << " " << int(c.theirs) << " row " << row;
            EXPECT_EQ(theirs[1 + 18 * row], c.marked) << int(c.mine) << " " << int(c.theirs) << " row " << row;
            EXPECT_EQ(mine[1 + 18 * row], 5) << "the west side faces a missing sector";
        }
        EXPECT_EQ(mine[8 + 18 * 8], 0) << "inner tiles are not edges";
        EXPECT_EQ(centre.content.terrain.heightMapTables[2][0], c.mine) << "the last levels are kept";
    }
    // An update with nothing changed keeps the markers; the neighbour gone, its side is sealed.
    manager.UpdateSectorEdges();
    EXPECT_EQ(centre.content.terrain.heightMapTables[0][16 + 18 * 8], 0);
    east.Unload();
    std::memset(east.content.terrain.heightMapTables[1], 0, 324); // levels as its last ones: only the slot changed
    manager.UpdateSectorEdges();
    EXPECT_EQ(centre.content.terrain.heightMapTables[0][16 + 18 * 8], 5);

    // Without maps asked for, a resident sector's ground is white; outside it there is none.
    gpStreamingManager = &manager;
    Vec4 colour;
    EXPECT_TRUE(GetTerrainColour(kResidencyStart, 0, &colour));
    EXPECT_EQ(colour.x + colour.y + colour.z + colour.w, 4.0f);
    EXPECT_FALSE(GetTerrainColour({10.0f, 0.0f, 10.0f, 1.0f}, 1, &colour));
    gpStreamingManager = nullptr;
}

TEST_F(StreamingResidencyTest, GroundHeightsComeFromTheResidentSectorAndHolesHaveNone)
{
    const Vec4 corner = StreamingManager::CellToWorld({7, 8, 7, 4});
    testsupport::TerrainSetSpec spec;
    spec.heightField = testsupport::IslandHeightField(int32_t(corner.x), int32_t(corner.z), {{0, 0}});
    files.files[SectorPath(7, 8, 7, 4)] = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    StartAt(kResidencyStart);
    gpStreamingManager = &manager;
    Vec4 normal;
    EXPECT_NEAR(GetGroundHeight(kResidencyStart, &normal),
                testsupport::IslandHeight(kResidencyStart.x, kResidencyStart.z), 0.01f);
    EXPECT_EQ(normal.w, 0.0f);
    EXPECT_GT(normal.y, 0.99f);
    // Tile (0, 0) is a hole; the neighbour sector has no terrain; off the grid nothing.
    EXPECT_EQ(GetGroundHeight(corner + Vec4{10.0f, 0.0f, 10.0f, 0.0f}), kHoleHeight);
    EXPECT_EQ(GetGroundHeight(StreamingManager::CellToWorld({8, 8, 0, 4}) + Vec4{10.0f, 0.0f, 10.0f, 0.0f}),
              kHoleHeight);
    EXPECT_EQ(GetGroundHeight({-10.0f, 0.0f, -10.0f, 1.0f}), kHoleHeight);

    // Map views force full detail on the resident sectors, then scale it.
    RenderInstance* heightMap = manager.GetSector(6).content.terrain.heightMap;
    ASSERT_NE(heightMap, nullptr);
    manager.ForceTerrainDetail(StreamingManager::kForceSectors | StreamingManager::kForceGlobal);
    EXPECT_EQ(heightMap->errorThreshold, 6e-6f);
    manager.ScaleTerrainDetail(StreamingManager::kForceSectors, 0.5f);
    EXPECT_EQ(heightMap->errorThreshold, 3e-6f);
    gpStreamingManager = nullptr;
}

TEST_F(StreamingResidencyTest, ThePhysicsServiceAndItsClothsAreAnsweredFromTheResidentSectors)
{
    const Vec4 corner = StreamingManager::CellToWorld({7, 8, 7, 4});
    testsupport::TerrainSetSpec spec;
    spec.heightField = testsupport::IslandHeightField(int32_t(corner.x), int32_t(corner.z), {{0, 0}});
    spec.bitmaps = {0xC01005};
    files.files[SectorPath(7, 8, 7, 4)] = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    StartAt(kResidencyStart);
    gpStreamingManager = &manager;
    InstallPhysicsWorldAnswers();
    float height = 0.0f;
    Vec4 normal;
    ASSERT_TRUE(gClothWorldHooks.groundAt(kResidencyStart, &height, &normal));
    EXPECT_EQ(height, GetGroundHeight(kResidencyStart));
    EXPECT_GT(normal.y, 0.99f);
    EXPECT_FALSE(gClothWorldHooks.groundAt(corner + Vec4{10.0f, 0.0f, 10.0f, 0.0f}, &height, &normal)) << "a hole";

    // The sector under the start lends its colour map and corner; its eastern neighbour is
    // loaded without terrain and lends no texture; off the grid there is no sector.
    const void* slot = gClothWorldHooks.sectorAt(kResidencyStart);
    ASSERT_NE(slot, nullptr);
    const Sector& sector = *static_cast<const Sector*>(slot);
    ASSERT_NE(sector.bank.desc.bitmapFiles[0], nullptr);
    RenderSection* texture = nullptr;
    Vec4 sectorCorner;
    ASSERT_TRUE(gClothWorldHooks.sectorGround(slot, &texture, &sectorCorner));
    EXPECT_EQ(texture, sector.bank.desc.bitmapFiles[0]->GetBitmapSection());
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(sectorCorner.x, corner.x);
    EXPECT_EQ(sectorCorner.z, corner.z);
    const void* east = gClothWorldHooks.sectorAt(StreamingManager::CellToWorld({8, 8, 0, 4}) + Vec4{10, 0, 10, 0});
    ASSERT_NE(east, nullptr);
    EXPECT_TRUE(gClothWorldHooks.sectorGround(east, &texture, &sectorCorner));
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(gClothWorldHooks.sectorAt({-10.0f, 0.0f, -10.0f, 1.0f}), nullptr);
    EXPECT_EQ(gClothWorldHooks.ambientLight(), GSWeather::GetAmbientLightRGBA());
    ASSERT_NE(gAiWorldHooks.nightLightsOn, nullptr);
    EXPECT_EQ(gAiWorldHooks.nightLightsOn(), AreHeadlightsOn());
    // The world service here has no streaming manager of its own: no area is loaded.
    ASSERT_NE(gPhysicsWorldHooks.isAreaLoaded, nullptr);
    EXPECT_FALSE(gPhysicsWorldHooks.isAreaLoaded(kResidencyStart, false, false));

    ClearPhysicsWorldAnswers();
    EXPECT_EQ(gClothWorldHooks.groundAt, nullptr);
    EXPECT_EQ(gClothWorldHooks.sectorGround, nullptr);
    EXPECT_EQ(gPhysicsWorldHooks.isAreaLoaded, nullptr);
    EXPECT_EQ(gAiWorldHooks.nightLightsOn, nullptr);
    gpStreamingManager = nullptr;
}

TEST_F(StreamingResidencyTest, SectorsHideTheAreaTilesTheyCoverAnOddRowOneTileEast)
{
    testsupport::TerrainSetSpec spec;
    spec.heightField = testsupport::HeightFieldSpec();
    const std::vector<uint8_t> withTerrain = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    for (const std::string& path : {AreaPath(7, 8), AreaPath(8, 8), SectorPath(7, 8, 7, 4), SectorPath(7, 8, 7, 3)})
        files.files[path] = withTerrain;
    files.files.erase(SectorPath(7, 8, 6, 4));
    StartAt(kResidencyStart);
    manager.UpdateSectorEdges();
    auto marker = [this](uint32_t slot, uint32_t column, uint32_t row) {
        return manager.Area(slot).terrain.heightMapTables[0][(column + 1) + 18 * (row + 1)];
    };
    // Slot 3 holds the centre area (7, 8); slot 1 (configuration 6's east) its neighbour (8, 8).
    ASSERT_EQ(manager.Area(3).cellX, 7);
    ASSERT_EQ(manager.Area(1).cellX, 8);
    for (uint32_t row : {8u, 9u}) // Sector-7-8-7-4: columns 14 and 15
        for (uint32_t column : {14u, 15u})
            EXPECT_EQ(marker(3, column, row), 255) << column << ", " << row;
    // Sector-7-8-7-3 (an odd row): column 15 of its area and column 0 of the eastern one.
    EXPECT_EQ(marker(3, 15, 6), 255);
    EXPECT_EQ(marker(1, 0, 6), 255);
    EXPECT_EQ(marker(1, 0, 7), 255);
    // The missing Sector-7-8-6-4 (the centre's west) is filled by its area's tiles 12 and 13.
    EXPECT_EQ(marker(3, 12, 8), 2);
    EXPECT_EQ(marker(3, 13, 9), 2);
    EXPECT_EQ(marker(3, 11, 8), 0);
}

TEST_F(StreamingResidencyTest, AreaSidesTowardMissingAreasAreSealedAndFilledInsideTheGrid)
{
    // Area (1, 3), sector (6, 1): configuration 4 keeps the northern and eastern areas; the
    // western area (column 0) and the southern one are missing.
    const Vec4 inside = StreamingManager::CellToWorld({1, 3, 6, 1}) + Vec4{10.0f, 0.0f, 10.0f, 0.0f};
    files.files.erase(AreaPath(1, 2));
    files.files.erase(AreaPath(2, 3));
    files.files.erase(AreaPath(2, 2));
    StartAt(inside);
    ASSERT_NE(manager.centreArea, nullptr);
    manager.UpdateSectorEdges();
    const uint8_t* markers = manager.centreArea->terrain.heightMapTables[0];
    const uint8_t* level = manager.LevelTerrain().heightMapTables[0];
    for (uint32_t k = 1; k <= 16; ++k) {
        EXPECT_EQ(markers[1 + 18 * k], 5) << "west, row " << k;
        EXPECT_EQ(markers[k + 18 * 16], 5) << "south, column " << k;
    }
    EXPECT_EQ(level[(0 + 1) + 18 * (3 + 1)], 0) << "a neighbour in column 0 is not filled";
    EXPECT_EQ(level[(1 + 1) + 18 * (4 + 1)], 1) << "the southern neighbour is";
}

TEST_F(StreamingResidencyTest, TheAreasAroundTheCentreSealTheirOuterSides)
{
    testsupport::TerrainSetSpec spec;
    spec.heightField = testsupport::HeightFieldSpec();
    const std::vector<uint8_t> withTerrain = testsupport::WriteBnk(testsupport::TerrainSetEntries(spec));
    // Configuration 4 around area (3, 3): the block (3, 3), north (3, 2), east (4, 3), north-east (4, 2).
    for (const std::string& path : {AreaPath(3, 3), AreaPath(3, 2), AreaPath(4, 3), AreaPath(4, 2)})
        files.files[path] = withTerrain;
    files.files[kResidencyLevel + "Rided.bnk"] = withTerrain;
    StartAt(StreamingManager::CellToWorld({3, 3, 6, 1}) + Vec4{10.0f, 0.0f, 10.0f, 0.0f});
    ASSERT_NE(manager.LevelTerrain().heightMap, nullptr);
    manager.UpdateSectorEdges();
    auto area = [this](int32_t x, int32_t z) -> const uint8_t* {
        for (uint32_t a = 0; a < StreamingManager::kAreaSlots; ++a)
            if (manager.Area(a).cellX == x && manager.Area(a).cellZ == z)
                return manager.Area(a).terrain.heightMapTables[0];
        return nullptr;
    };
    const uint8_t* north = area(3, 2);
    const uint8_t* northEast = area(4, 2);
    ASSERT_TRUE(north && northEast);
    const uint32_t middle = 8;
    EXPECT_EQ(north[middle + 18 * 1], 5) << "north's outer side";
    EXPECT_EQ(north[1 + 18 * middle], 5) << "north's west side: the north-west area is missing";
    // Sides toward resident areas are seams (raised to one above the facing level), not seals.
    EXPECT_EQ(north[16 + 18 * middle], 1) << "north's east side: the north-east area is resident";
    EXPECT_EQ(north[middle + 18 * 16], 1) << "the side toward the centre";
    EXPECT_EQ(northEast[middle + 18 * 1], 5);
    EXPECT_EQ(northEast[16 + 18 * middle], 5);
    EXPECT_EQ(northEast[1 + 18 * middle], 1);
    // The level terrain fills beyond the block where the grid goes on: north of (3, 2).
    EXPECT_EQ(manager.LevelTerrain().heightMapTables[0][(3 + 1) + 18 * (1 + 1)], 1);
}

TEST(SectorNearTest, TheCentreIsTakenRelativeToTheFloatingOrigin)
{
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    Sector sector;
    sector.cornerX = 6144;
    sector.cornerZ = 0;
    // Centre (6528, 384): 550 units away in x is still near with radius 0.
    EXPECT_TRUE(sector.IsNear(0.0f, {6528.0f + 550.0f, 0.0f, 384.0f, 1.0f}));
    EXPECT_FALSE(sector.IsNear(0.0f, {6528.0f + 551.0f, 0.0f, 384.0f, 1.0f}));
    // With the origin at (6144, 0, 0) the same sector lies around (384, 384) relative to it.
    streaming->SetOriginDirectly({6144.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(sector.IsNear(10.0f, {384.0f, 0.0f, 384.0f, 1.0f}));
    EXPECT_FALSE(sector.IsNear(10.0f, {6528.0f, 0.0f, 384.0f, 1.0f}));
    streaming->Release();
}

// A job of the worker that does nothing.
struct IdleResidencyJob : StreamedResource {
    void instanciate() override {}
};

TEST_F(StreamingResidencyTest, ASectorRefusedByAFullWorkerQueueIsAskedAgainUntilResident)
{
    EngineInstance engine(nullptr, 0);
    IdleResidencyJob jobs[ResourceWorker::kMaxJobs];
    for (IdleResidencyJob& job : jobs)
        ASSERT_TRUE(engine.QueueResource(&job));
    StartAt(kResidencyStart);
    EXPECT_EQ(CountInState(Sector::kLoading), 7u);
    // The queue drains; every frame asks again, the worker builds, the next frame finishes.
    for (int frame = 0; frame < 4 && CountInState(Sector::kResident) < 7; ++frame) {
        engine.FlushResources(false);
        manager.Update(kResidencyStart, 1.0f / 60.0f, 0.0f);
    }
    EXPECT_EQ(CountInState(Sector::kResident), 7u);
    manager.Release();
}

TEST(WorldServiceTest, DefaultStartAndTheStreamPositionSwitch)
{
    GSWorld& world = *StaticWorld();
    const Matrix44& start = world.GetStartLocation();
    EXPECT_EQ(start.row[3].x, 48783.5546875f);
    EXPECT_EQ(start.row[3].y, 32.117592f);
    EXPECT_EQ(start.row[3].z, 52610.98828125f);
    EXPECT_EQ(start.row[0].x, -1.0f);
    EXPECT_EQ(start.row[2].z, -1.0f);

    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    const uint8_t flags = world.GetFlags();
    const Vec4* before = world.GetStreamPosition();
    world.SetFlags(uint8_t(flags & ~GSWorld::kFlagAcceptsStreamPosition));
    const Vec4 far{30000.0f, 0.0f, 30000.0f, 1.0f};
    world.SetStreamPosition(&far);
    world.TrackStreamPosition(&far);
    EXPECT_EQ(world.GetStreamPosition(), before);
    EXPECT_EQ(streaming->GetOrigin().x, 0.0f);
    world.SetFlags(flags);
    world.SetStreamPosition(&far);
    EXPECT_EQ(streaming->GetOrigin().x, 30000.0f);
    world.TrackStreamPosition(nullptr);
    EXPECT_EQ(world.GetStreamPosition(), nullptr);
    streaming->Release();
}

// The scenario service draws a spot's bank while one of the bank's cells shows in its sector;
// the installed world answers from the sector's detail levels of the frame, where 255 is a
// tile outside the view (a hole, 254, still counts).
TEST(WorldServiceTest, TheScenarioDrawAsksTheInstalledWorldWhichSectorCellsShow)
{
    GSWorld& world = *StaticWorld();
    ASSERT_TRUE(world.Init(nullptr));
    const auto cellVisible = gScenaricDrawHooks.cellVisible;
    ASSERT_NE(cellVisible, nullptr);
    Sector sector;
    uint8_t* levels = sector.content.terrain.heightMapTables[1];
    levels[12] = 255;
    levels[13] = 254;
    levels[14] = 4;
    levels[323] = 255;
    const struct {
        uint16_t cell;
        bool visible;
    } cases[] = {{12, false}, {13, true}, {14, true}, {0, true}, {322, true}, {323, false}, {324, false}, {408, false}};
    for (const auto& c : cases)
        EXPECT_EQ(cellVisible(&sector, c.cell), c.visible) << c.cell;
    EXPECT_FALSE(cellVisible(nullptr, 14));
    world.Release();
    EXPECT_EQ(gScenaricDrawHooks.cellVisible, nullptr);
}

} // namespace
