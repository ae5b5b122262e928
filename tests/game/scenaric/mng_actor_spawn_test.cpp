// The player's spawn: at the current spot's parking marker when its bank is streamed, else
// snapped to the road with a warning; home and other kinds without markers at the start
// position.
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_car_player.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "support/entity_record_writer.h"
#include "render/hierarchy_node.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "support/log_capture.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSpawnSpotKey = 0x4B52414Bull;

// A world table of one spot, its placement in slot 0, and optionally its streamed bank with
// the parking marker.
struct SpawnScene {
    GSScenaric service;
    std::vector<uint8_t> world, placements, markerBytes;
    Entity parking;
    MngActor actors;

    explicit SpawnScene(bool streamed)
    {
        testsupport::MainSpot spot{kSpawnSpotKey, "HOUSE", 10.0f, 20.0f, 0};
        world = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({spot}));
        service.GetSpotTables().world.Attach(world.data(), uint32_t(world.size()));
        testsupport::SectorSpotSpec placed;
        placed.key = kSpawnSpotKey;
        placed.position[0] = 100.0f, placed.position[1] = 2.0f, placed.position[2] = 200.0f;
        placements = testsupport::WriteSectorSpots({placed});
        service.GetSpotTables().sectors.slots[0].records = placements.data();
        service.GetSpotTables().sectors.slots[0].count = 1;
        service.currentSpotIndex = 0;
        if (!streamed)
            return;
        testsupport::EntityRecordSpec marker;
        marker.name = "PosCarParking";
        marker.typeCode = testsupport::EntityTypeCode("CARP");
        markerBytes = testsupport::WriteEntityHeader(marker, 5);
        parking.record = markerBytes.data() + 16; // after the name and its padding
        parking.name = marker.name;
        parking.world.row[3] = {101.0f, 3.0f, 199.0f, 1.0f};
        ScenaricBank& bank = service.GetSpotBank(0);
        testsupport::SetArrayElements(bank.entities, {{1, &parking}});
        bank.placingRecord = placements.data();
        bank.state = ScenaricBank::kReady;
    }
    ~SpawnScene()
    {
        ScenaricBank& bank = service.GetSpotBank(0);
        testsupport::SetArrayElements(bank.entities, {});
        bank.state = ScenaricBank::kEmpty;
    }
};

} // namespace

TEST(MngActorSpawn, TheSpotsParkingMarkerOrTheRoad)
{
    {
        SpawnScene scene(true);
        testsupport::StderrLog log;
        Matrix44 m;
        scene.actors.SpawnPlayer(m, MngActor::kSpawnSpot, false);
        const std::string text = log.Stop();
        EXPECT_FLOAT_EQ(m.row[3].x, 101.0f);
        EXPECT_NE(text.find("Player spawn: 'PosCarParking' of spot 0x000000004b52414b at 101.0 3.0 199.0"),
                  std::string::npos)
            << text;
    }
    {
        SpawnScene scene(false);
        testsupport::StderrLog log;
        Matrix44 m;
        scene.actors.SpawnPlayer(m, MngActor::kSpawnSpot, false);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("Player spawn: no 'PosCarParking' marker for spot 0x000000004b52414b (bank NOT streamed)"),
                  std::string::npos)
            << text;
    }
}

TEST(MngActorSpawn, HomeAndUnmarkedKindsStartAtTheConfiguredOrDefaultPosition)
{
    GSScenaric service;
    MngActor actors;
    struct Case {
        int32_t kind;
        float configured[3];
        float x, y;
    } cases[] = {{MngActor::kSpawnHome, {0.0f, 5.0f, 0.0f}, 48783.555f, 32.117592f},
                 {MngActor::kSpawnHome, {7.0f, 8.0f, 9.0f}, 7.0f, 8.0f},
                 {3, {7.0f, 8.0f, 9.0f}, 7.0f, 8.0f},
                 {MngActor::kSpawnSpot, {0.0f, 0.0f, 0.0f}, 48783.555f, 32.117592f}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i)
            gScenaricSettings.defaultStartPosition[i] = c.configured[i];
        Matrix44 m;
        actors.SpawnPlayer(m, c.kind, false);
        EXPECT_FLOAT_EQ(m.row[3].x, c.x) << c.kind;
        EXPECT_FLOAT_EQ(m.row[3].y, c.y) << c.kind;
        EXPECT_FLOAT_EQ(m.row[0].x, -1.0f) << "the half turn";
    }
    for (float& v : gScenaricSettings.defaultStartPosition)
        v = 0.0f;
}

// Kind 8 with the start position (0, 5, 0): x is 0, so the house the player lives in gives the
// start; the stream start follows the same rule, and kinds 4 (while the map's teleport set
// it), 6 and 7 leave it alone.
TEST(MngActorSpawn, HomeStartsAtTheHouseThePlayerLivesIn)
{
    SpawnScene scene(false);
    Driver driver;
    Garage garage;
    garage.BindDriver(&driver);
    Garage* savedGarage = std::exchange(gpGarage, &garage);
    GSWorld* savedWorld = std::exchange(gpWorld, nullptr);
    auto world = std::make_unique<GSWorld>();
    gScenaricSettings.defaultStartPosition[1] = 5.0f;

    Matrix44 m;
    scene.actors.SpawnPlayer(m, MngActor::kSpawnHome, false);
    EXPECT_FLOAT_EQ(m.row[3].x, 48783.555f) << "no house: the default position";
    driver.SetCurrentHouseRaw(kSpawnSpotKey);
    ASSERT_NE(MngActor::FindHomeSpot(), nullptr);
    scene.actors.SpawnPlayer(m, MngActor::kSpawnHome, false);
    // Without roads the frame behind the house is at the house itself.
    EXPECT_FLOAT_EQ(m.row[3].x, 10.0f);
    EXPECT_FLOAT_EQ(m.row[3].z, 20.0f);

    struct Case {
        int32_t kind;
        uint8_t streamStartSet;
        float x;
    } cases[] = {{MngActor::kSpawnHome, 1, 10.0f}, {3, 1, 48783.555f}, {4, 1, -1.0f}, {4, 0, 48783.555f},
                 {MngActor::kSpawnSpot, 0, -1.0f}, {MngActor::kSpawnWorldStart, 0, -1.0f}};
    for (const Case& c : cases) {
        Matrix44 start;
        start.row[3].x = -1.0f;
        world->SetStartMatrix(start);
        scene.service.streamStartSet = c.streamStartSet;
        scene.actors.SetStreamStart(c.kind);
        EXPECT_FLOAT_EQ(world->GetStartLocation().row[3].x, c.x) << c.kind << " " << int(c.streamStartSet);
    }
    gScenaricSettings.defaultStartPosition[1] = 0.0f;
    world.reset();
    gpWorld = savedWorld;
    gpGarage = savedGarage;
}

// A spot's cinematic is found by name in its streamed bank, only while that bank is ready.
TEST(MngActorSpawn, SectorCinematicsComeFromTheReadyBankOfTheSpot)
{
    SpawnScene scene(true);
    testsupport::EntityRecordSpec spec;
    spec.name = "C_INTRO_SPOT"; // 12 characters and a zero: the header follows at 16
    spec.typeCode = testsupport::EntityTypeCode("CINE");
    const std::vector<uint8_t> bytes = testsupport::WriteEntityHeader(spec, 5);
    Entity cinematic;
    cinematic.record = bytes.data() + 16;
    cinematic.name = spec.name;
    ScenaricBank& bank = scene.service.GetSpotBank(0);
    testsupport::SetArrayElements(bank.entities, {{1, &scene.parking}, {2, &cinematic}});
    const uint8_t* placement = bank.placingRecord;
    const ScenaricBank* found = nullptr;
    EXPECT_EQ(ScenaricBank::FindSectorCinematic(placement, "c_intro_spot", &found), &cinematic);
    EXPECT_EQ(found, &bank);
    EXPECT_EQ(ScenaricBank::FindSectorCinematic(placement, "PosCarParking", nullptr), nullptr) << "not a CINE";
    bank.state = ScenaricBank::kRequested;
    found = nullptr;
    EXPECT_EQ(ScenaricBank::FindSectorCinematic(placement, "C_INTRO_SPOT", &found), nullptr) << "not ready";
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(ScenaricBank::FindSectorCinematic(nullptr, "C_INTRO_SPOT", nullptr), nullptr);
}

// A full list (1024 live entities) makes no copy of a template: none is made to be lost.
TEST(MngActorSpawn, AFullListMakesNoCopy)
{
    MngActor actors;
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t code = EntityCode::k_ENT;
    std::memcpy(header, &code, 4);
    std::vector<Entity> live(MngActor::kMaxEntities);
    for (Entity& e : live) {
        e.record = header;
        ASSERT_TRUE(actors.AddEntity(&e));
    }
    Entity templateEntity;
    templateEntity.record = header;
    EXPECT_EQ(actors.SpawnEntity(&templateEntity), nullptr);
    EXPECT_EQ(actors.GetEntityCount(), 0u) << "no copy joined the spawned ones";
    actors.RemoveEntity(&live.back());
    Entity* copy = actors.SpawnEntity(&templateEntity);
    ASSERT_NE(copy, nullptr) << "a free place takes the copy";
    EXPECT_EQ(copy->templateEntity, &templateEntity);
    actors.Release();
}

// Car markers by the kind their record carries (0: any): the spawn stands the car 1 unit above
// the marker, and the stream starts at the marker.
TEST(MngActorSpawn, CarMarkersOfAKind)
{
    GSScenaric service;
    MngActor actors;
    testsupport::EntityRecordSpec spec;
    spec.name = "CarMarker_001"; // 13 characters and a zero, padded: the header follows at 16
    spec.typeCode = testsupport::EntityTypeCode("CARP");
    const std::vector<uint8_t> header = testsupport::WriteEntityHeader(spec, 5);
    const uint32_t data[2][2] = {{0, 3}, {0, 5}};
    EntityCarPlayer markers[2];
    for (int i = 0; i < 2; ++i) {
        markers[i].record = header.data() + 16;
        markers[i].data = reinterpret_cast<const uint8_t*>(data[i]);
        markers[i].world.row[3] = {100.0f * float(i + 1), 7.0f, 0.0f, 1.0f};
        ASSERT_TRUE(actors.AddEntity(&markers[i]));
    }
    EXPECT_EQ(actors.FindCarEntity(0), &markers[0]);
    EXPECT_EQ(actors.FindCarEntity(5), &markers[1]);
    EXPECT_EQ(actors.FindCarEntity(7), nullptr);

    service.currentDescription.kind = 3; // a challenge: the marker keeps its matrix
    Matrix44 m;
    actors.SpawnPlayer(m, 5, false);
    EXPECT_FLOAT_EQ(m.row[3].x, 200.0f);
    EXPECT_FLOAT_EQ(m.row[3].y, 8.0f);

    GSWorld* savedWorld = std::exchange(gpWorld, nullptr);
    auto world = std::make_unique<GSWorld>();
    actors.SetStreamStart(5);
    EXPECT_FLOAT_EQ(world->GetStartLocation().row[3].x, 200.0f);
    world.reset();
    gpWorld = savedWorld;
    actors.RemoveEntity(&markers[0]);
    actors.RemoveEntity(&markers[1]);
}

namespace {

// Counts the origin shifts it follows; its copies count into the same counter.
class ShiftCountingEntity : public Entity {
public:
    explicit ShiftCountingEntity(int* counter) : counter(counter) {}
    Entity* Clone() const override { return new ShiftCountingEntity(counter); }
    void OnOriginShift() override { ++*counter; }
    int* counter;
};

} // namespace

// The manager is told of every origin shift for exactly its lifetime: the owner's scenery
// root is placed again for the new origin, and its copies and the entities only listed with
// it follow the shift.
TEST(MngActorSpawn, TheActorsAndTheOwnersSceneryRootFollowTheOrigin)
{
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    ASSERT_TRUE(streaming->GetStreamFlags() & GSWorldStreaming::kFlagFollowsStream);

    int shifts = 0;
    ShiftCountingEntity templateEntity(&shifts), guest(&shifts);
    HierarchyNode node;
    ScenaricRoot root;
    root.node = &node;
    root.placement.row[3] = {5000.0f, 10.0f, 7000.0f, 1.0f};
    {
        MngActor actors;
        actors.originRoot = &root;
        ASSERT_NE(actors.SpawnEntity(&templateEntity), nullptr);
        ASSERT_TRUE(actors.AddEntity(&guest));
        streaming->SetTarget({3000.0f, 0.0f, 0.0f, 0.0f});
        streaming->UpdateOrigin();
        EXPECT_EQ(shifts, 2) << "the copy and the listed entity";
        EXPECT_FLOAT_EQ(node.local.row[3].x, 2000.0f);
        EXPECT_FLOAT_EQ(node.local.row[3].y, 10.0f);
        EXPECT_FLOAT_EQ(node.local.row[3].z, 7000.0f);
    }
    streaming->SetTarget({0.0f, 0.0f, 0.0f, 0.0f});
    streaming->UpdateOrigin();
    EXPECT_EQ(shifts, 2) << "a destroyed manager is told nothing";
    streaming->Release();
}
