// The pipeline-state collector over networks of the road network writer: the road-sector cut,
// the progress file, the crawl's stops, the route search and the jump check.
#include "game/pso_collector/mng_pso_collector.h"

#include "ai/road_network_fixture.h"
#include "game/gm_world.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::RoadVec3;

// A world mode whose player car is a bare car state: placing moves it, spawning records the
// stop it happened at.
class PsoTestWorld : public GameModeWorld {
public:
    // Ignores the two integers and reports success, so the collector goes on as if a real car had
    // been spawned.
    bool SpawnPlayerCar(const Matrix44& transform, int32_t, int32_t) override
    {
        PlacePlayerCar(transform);
        return true;
    }
    void SpawnCurrentPlayerCar(const Matrix44& transform) override
    {
        // Notes the collector's stop count at the moment of the call, which later shows at which
        // stops a car was brought.
        spawnStops.push_back(collector ? collector->stops : 0);
        PlacePlayerCar(transform);
    }
    // The transform in the car state is the only position there is: nothing simulates the car, so
    // it stays where it was last put.
    void PlacePlayerCar(const Matrix44& transform) override { car->motion.worldTransform = transform; }
    // The car belongs to the fixture, so there is nothing to remove.
    void RemovePlayerCar() override {}

    CarState* car = nullptr;
    // Not owned. The fixture sets it, and without it spawns are noted as stop 0.
    const MngPSOCollector* collector = nullptr;
    std::vector<uint32_t> spawnStops;
};

// Joins the road network helpers to a scenario, a car, a world and a collector that all point at
// each other. The progress file lies in a temporary folder of its own for each test.
class PsoCollectorTest : public RoadNetworkTest {
protected:
    PsoCollectorTest()
    {
        scenaric.localPlayer.carState = &car;
        world.car = &car;
        world.collector = &collector;
        collector.progressPath = (dir.Path() / "pso_collector.bin").string();
    }
    // Members go in reverse order, so the car dies before the scenario, which must not keep a
    // pointer to it.
    ~PsoCollectorTest() override { scenaric.localPlayer.carState = nullptr; }

    // A two-way road of one straight piece along x at z 100.
    static testsupport::RoadNetworkSpec Line(float x0, float x1, int32_t lanes = 1)
    {
        testsupport::RoadNetworkSpec spec;
        spec.junctions = {testsupport::JunctionAt(x0, 100.0f), testsupport::JunctionAt(x1, 100.0f)};
        testsupport::RoadSpec road = testsupport::StraightRoad(1, 2, RoadVec3{x0, 0, 100}, RoadVec3{x1, 0, 100});
        // The lane counts are given per segment and for the whole road and have to agree. Zero
        // lanes make a road nobody can drive.
        road.segments[0].forwardLanes = road.segments[0].backwardLanes = uint8_t(lanes);
        road.forwardLanes = road.backwardLanes = lanes;
        spec.roads = {road};
        return spec;
    }
    static uint64_t Key(float x, float z = 100.0f)
    {
        uint64_t key = 0;
        EXPECT_TRUE(PsoRoadSectorKey(Vec4{x, 0, z, 1}, key));
        return key;
    }
    void WriteFile(const std::string& bytes)
    {
        // The stream is a temporary: it replaces the old file and is closed at the end of the
        // statement, before a Load can read it.
        std::ofstream(collector.progressPath, std::ios::binary) << bytes;
    }

    testsupport::TempDir dir;
    GSScenaric scenaric;
    CarState car;
    PsoTestWorld world;
    MngPSOCollector collector;
};

} // namespace

TEST_F(PsoCollectorTest, PiecesAreSampledEveryHundredMetresAndOnlyDrivableRoadsOwnSectors)
{
    // The sector line at x 768: a 250 m piece from 700 reaches it first at its midpoint
    // (825), a 90 m piece from 740 only at its end (830).
    const struct {
        float x0, x1, firstPoint;
    } cases[] = {{700, 950, 825}, {740, 830, 830}};
    // The 250 m piece is sampled at 700, 825 and 950, the 90 m piece only at its ends, 740 and
    // 830.
    for (const auto& c : cases) {
        MngPSOCollector cut;
        cut.BuildRoadSectors(Bind(Line(c.x0, c.x1)));
        // This must stop the test on failure, because the subscript below would insert an empty
        // sector for a missing key.
        ASSERT_EQ(cut.roadSectors.count(Key(800)), 1u) << c.x0;
        EXPECT_FLOAT_EQ(cut.roadSectors[Key(800)].position.x, c.firstPoint);
        EXPECT_NEAR(cut.roads[1].length, c.x1 - c.x0, 1e-3f);
        // One key on each side of the line at 768. The points 825 and 950 share a sector, which is
        // listed once.
        EXPECT_EQ(cut.roads[1].sectorKeys.size(), 2u);
    }
    MngPSOCollector closed;
    closed.BuildRoadSectors(Bind(Line(700, 950, 0)));
    // A road without lanes owns no sector to send the car to, yet its length and sector keys are
    // still recorded.
    EXPECT_TRUE(closed.roadSectors.empty());
    EXPECT_EQ(closed.roads[1].sectorKeys.size(), 2u);
    EXPECT_NEAR(closed.roads[1].length, 250.0f, 1e-3f);
}

TEST_F(PsoCollectorTest, TheProgressFileRoundTripsAndRefusesForeignOrShortFiles)
{
    // 100 and 900 lie on both sides of the line at 768, so with 77 there are three different keys.
    collector.visited = {Key(100), Key(900), 77};
    collector.carCursor = 5;
    collector.Save();
    MngPSOCollector resumed;
    resumed.progressPath = collector.progressPath;
    testsupport::StderrLog log;
    resumed.Load();
    EXPECT_NE(log.Stop().find("Resuming (3 sectors visited)"), std::string::npos);
    EXPECT_EQ(resumed.visited, collector.visited);
    EXPECT_EQ(resumed.carCursor, 5u);

    // The lengths are given because the texts contain zero bytes. The numbers are eight bytes
    // each, lowest byte first: the cursor is 9 and the key 42.
    const std::string magic("RVPCOL\0\1", 8), cursor("\x09\0\0\0\0\0\0\0", 8), key("\x2a\0\0\0\0\0\0\0", 8);
    const struct {
        std::string bytes;
        size_t visited;
        uint64_t cursor;
    } files[] = {
        {magic + cursor, 0, 9},                   // only the cursor
        {magic + cursor + key + "\x01\x02\x03", 1, 9}, // a partial last key
        {"RVPCOX\0\1" + cursor + key, 0, 4},      // foreign magic
        {magic, 0, 4},                            // short
    };
    for (const auto& f : files) {
        WriteFile(f.bytes);
        MngPSOCollector loaded;
        // Starts from a cursor no file contains, so a refused file shows by leaving 4 in place.
        loaded.carCursor = 4;
        loaded.progressPath = collector.progressPath;
        loaded.Load();
        EXPECT_EQ(loaded.visited.size(), f.visited);
        EXPECT_EQ(loaded.carCursor, f.cursor);
    }
}

TEST_F(PsoCollectorTest, StopsLookAroundThreeTimesThenDriveAndEveryThirdBringsACar)
{
    // One long road over a dozen sectors.
    Bind(Line(100.0f, 100.0f + 768.0f * 12.0f));
    collector.Start();
    std::vector<std::pair<uint32_t, int32_t>> stopKinds; // stops at the end of settling, next state
    int32_t previous = collector.state;
    // The limit of 400 updates ends the test with a failure, not a hang, if the crawl gets stuck
    // before its tenth stop.
    for (int i = 0; i < 400 && collector.stops < 10; ++i) {
        collector.Update(1.0f, 0.0f);
        // Catches the one update in which settling ends, so each stop is noted once with the state
        // that follows it.
        if (previous == kPsoSettle && collector.state != kPsoSettle)
            stopKinds.push_back({collector.stops, collector.state});
        previous = collector.state;
    }
    ASSERT_GE(stopKinds.size(), 10u);
    for (const auto& [stop, kind] : stopKinds)
        EXPECT_EQ(kind, stop % 4 == 0 ? kPsoDrive : kPsoLookAround) << stop;
    // Ten stops bring cars at 3, 6 and 9, a rhythm separate from the drive at every fourth stop.
    EXPECT_EQ(world.spawnStops, (std::vector<uint32_t>{3, 6, 9}));
}

TEST_F(PsoCollectorTest, TheRouteSearchReachesTheNearestRoadWithUnvisitedSectors)
{
    // Junctions 1 .. 3 along x, 800 m apart; road 1 seen, road 2 not.
    AiRoadMap& map = Bind(testsupport::GridNetwork(3, 1, 800.0f, 100.0f));
    collector.BuildRoadSectors(map);
    for (uint64_t key : collector.roads[1].sectorKeys)
        collector.visited.insert(key);
    // The roads meet at junction 2 and may share a sector there, so this makes sure that marking
    // road 1 left something to find on road 2.
    ASSERT_GT(collector.UnvisitedCount(2), 0);
    ASSERT_TRUE(collector.FindRoute(Junction(1)));
    // The route lists the roads in driving order, and the finished road 1 is part of it as the way
    // to road 2.
    EXPECT_EQ(collector.route, (std::vector<int32_t>{1, 2}));
    for (uint64_t key : collector.roads[2].sectorKeys)
        collector.visited.insert(key);
    testsupport::StderrLog log;
    EXPECT_FALSE(collector.FindRoute(Junction(1)));
    EXPECT_NE(log.Stop().find("No reachable unvisited road left"), std::string::npos);
}

TEST_F(PsoCollectorTest, AJumpWhileDrivingIsLoggedAndNotCounted)
{
    collector.Start();
    // Forces the driving state, so the crawl's earlier stages need not be run through.
    collector.state = kPsoDrive;
    collector.roads[1] = PsoRoadInfo{}; // no cut to build
    collector.stateTime = 0.0f;
    collector.lastPosition = Vec4{100, 0, 100, 1};
    // 10 m in one update still counts as driving, the 25 m of the next step do not.
    car.motion.worldTransform.row[3] = Vec4{110, 0, 100, 1};
    collector.Update(0.1f, 0.0f);
    EXPECT_FLOAT_EQ(collector.distance, 10.0f);
    car.motion.worldTransform.row[3] = Vec4{135, 0, 100, 1};
    testsupport::StderrLog log;
    collector.Update(0.1f, 0.0f);
    EXPECT_NE(log.Stop().find("Car jumped 25 m (110 0 100 -> 135 0 100)"), std::string::npos);
    EXPECT_FLOAT_EQ(collector.distance, 10.0f);
    // The positions all lie before the sector line at 768, so one key covers them. The jump costs
    // the distance but not the sector.
    EXPECT_EQ(collector.visited.count(Key(135)), 1u);
}
