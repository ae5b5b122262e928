// The player's spawn: at the current spot's parking marker when its bank is streamed, else
// snapped to the road with a warning; home and other kinds without markers at the start
// position.
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/scenario_settings.h"
#include "game/scenaric/spots.h"
#include "support/entity_record_writer.h"
#include "support/log_capture.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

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
