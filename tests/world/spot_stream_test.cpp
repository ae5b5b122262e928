// The streamed spot banks: the three nearest spots of the sector tables are loaded (kind 7
// never), the same spots in another order reload nothing, a farther spot replaces a nearer one
// that left the list, and bank names that would leave "Spots/", or a spot without its slice of
// the intro pool, load nothing.
#include "world/spot_stream.h"

#include "core/logger.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_world_answers.h"
#include "game/scenaric/spots.h"
#include "gs_intro_pool.h"
#include "player_data/player_data_world_answers.h"
#include "player_data/saved_garage.h"
#include "render/hierarchy_node.h"
#include "support/entity_record_writer.h"
#include "support/memory_bank_files.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"
#include "support/temp_dir.h"
#include "support/world_bank_writer.h"
#include "world/gs_world_streaming.h"
#include "world/mng_zone.h"
#include "world/sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kSpotLevel = "EURO/BNK/Level/Level_0/";

using testsupport::MainSpot;

class SpotStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gIntroPool.Init(nullptr));
        InstallScenaricWorldAnswers(); // the streamer reads the scenario's tables through them
        streamer = std::make_unique<SpotStreamer>(); // takes its slices of the pool
        streamer->Reset();                           // the spots are active
        streamer->flags[0] = streamer->flags[1] = 1; // and a mode wants them streamed
        streamer->tables = &tables;
        const std::vector<uint8_t> bank = testsupport::WriteBnk({{"spot/scene.bin", 20, 1, {1, 2, 3, 4}}});
        for (const char* name : {"SHOP_A", "SHOP_B", "HOUSE_C", "DEALER_D", "GARAGE_E"})
            files.files[kSpotLevel + "Spots/" + name + ".bnk"] = bank;
    }
    void TearDown() override
    {
        streamer.reset();
        gIntroPool.Release();
    }
    void SetTables(const std::vector<MainSpot>& main, const std::vector<uint64_t>& sectorKeys)
    {
        mainTable = testsupport::WriteMainSpotTable(main);
        sectorTable = testsupport::WriteSectorSpotRecords(sectorKeys);
        tables.world.records = mainTable.data();
        tables.world.count = uint32_t(main.size());
        tables.sectors.slots[0].records = sectorTable.data();
        tables.sectors.slots[0].count = uint32_t(sectorKeys.size());
    }
    std::vector<std::string> Loaded() const
    {
        std::vector<std::string> names;
        for (const auto& slot : streamer->slots)
            if (slot.record)
                names.push_back(reinterpret_cast<const char*>(tables.world.Find(*reinterpret_cast<const uint64_t*>(slot.record)) + 8));
        return names;
    }

    testsupport::MemoryBankFiles files;
    SpotTables tables;
    std::vector<uint8_t> mainTable, sectorTable;
    std::unique_ptr<SpotStreamer> streamer;
};

TEST_F(SpotStreamTest, TheThreeNearestAreStreamedKindSevenNeverAndReorderingReloadsNothing)
{
    const std::vector<MainSpot> main = {{1, "SHOP_A", 10, 0},   {2, "SHOP_B", 20, 0},     {3, "HOUSE_C", 30, 0},
                                        {4, "DEALER_D", 5, 0, 7, false, 0x31}, {5, "GARAGE_E", 400, 0}};
    SetTables(main, {1, 2, 3, 4, 5});
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"SHOP_A", "SHOP_B", "HOUSE_C"}));
    EXPECT_EQ(files.requested.size(), 3u);
    for (const auto& slot : streamer->slots)
        EXPECT_EQ(slot.spot.state, Spot::kInstantiated);

    // Nearer to HOUSE_C the same three come in another order: nothing is unloaded or loaded.
    files.requested.clear();
    streamer->Update({30, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_TRUE(files.requested.empty());
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"SHOP_A", "SHOP_B", "HOUSE_C"}));

    // Far away at GARAGE_E: it is loaded into the slot the farthest spot left.
    files.requested.clear();
    streamer->Update({400, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_EQ(files.requested, (std::vector<std::string>{kSpotLevel + "Spots/GARAGE_E.bnk"}));
    streamer->UnloadAll();
    EXPECT_TRUE(Loaded().empty());
}

TEST_F(SpotStreamTest, NamesThatLeaveTheSpotsFolderLoadNothing)
{
    const std::vector<MainSpot> main = {{1, "../Boot", 1, 0}, {2, "a/b", 2, 0}, {3, "x\\y", 3, 0},
                                        {4, "", 4, 0, 0, true}, {5, "A.", 5, 0}};
    SetTables(main, {1, 2, 3, 4, 5});
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_TRUE(files.requested.empty());
    EXPECT_TRUE(Loaded().empty());
}

TEST_F(SpotStreamTest, AHouseSpotStartsItsGateCinematicOpenWhenOwnedAndClosedOtherwise)
{
    testsupport::TempDir logDir;
    ASSERT_TRUE(LogOpen((logDir / "spots.log").c_str()));
    LogSetVerbose(true);
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    MngCinematics cinematics;
    Garage garage;
    gpGarage = &garage;
    // The garage answers the spot stream as an active save installs it.
    InstallPlayerDataWorldAnswers();
    EntityCinematic open, close;
    open.name = "C_OPEN";
    close.name = "c_close"; // names are compared without case
    for (uint32_t b = 0; b < GSScenaric::kSpotBanks; ++b)
        scenaric.GetSpotBank(b).cinematics = {&open, &close};
    auto sector = std::make_unique<Sector>();
    sector->state = Sector::kResident;
    tables.sectors.slots[0].sector = sector.get();

    // A house (kind 0) at (30, 0), its sector record turned a quarter about Y.
    SetTables({{3, "HOUSE_C", 30, 0}, {4, "SHOP_A", 40, 0, 1}}, {3, 4});
    const float quarter = 1.5707964f;
    std::memcpy(sectorTable.data() + 20, &quarter, 4);
    garage.slots[7].houseKey.Set64(3);
    open.applyMix = false;
    // The cinematic places itself by the scenario service's tables.
    scenaric.GetSpotTables().world = tables.world;
    scenaric.GetSpotTables().sectors = tables.sectors;
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    std::string log = logDir.ReadFile("spots.log");
    EXPECT_NE(log.find("House gate cinematic 'C_OPEN' launched for spot 0x0000000000000003"), std::string::npos) << log;
    EXPECT_EQ(log.find("C_CLOSE"), std::string::npos);
    EXPECT_EQ(log.find("spot 0x0000000000000004"), std::string::npos); // a shop has no gate
    EXPECT_TRUE(open.applyMix);
    // Played at the spot: its position and the resident sector's turn.
    ASSERT_TRUE(open.GetCollection().HasRootTransform());
    EXPECT_FLOAT_EQ(open.GetCollection().RootTransform()[12], 30.0f);
    EXPECT_NEAR(std::abs(open.GetCollection().RootTransform()[2]), 1.0f, 1e-6f);
    // The spot's scenario bank is placed at the main record, turned by the sector record.
    ScenaricBank* bank = streamer->slots[0].spot.scenaricBank;
    ASSERT_NE(bank, nullptr);
    EXPECT_TRUE(bank->placed);
    EXPECT_EQ(bank->placingOwner, sector.get());
    EXPECT_FLOAT_EQ(bank->placement.row[3].x, 30.0f);
    EXPECT_NEAR(bank->placement.row[0].z, -1.0f, 1e-6f);
    EXPECT_EQ(scenaric.registeredBanks.size(), 2u);

    // Not owned: closed; a closing cinematic already playing is not started again.
    streamer->UnloadAll();
    EXPECT_TRUE(scenaric.registeredBanks.empty());
    streamer->Reset();
    streamer->flags[0] = streamer->flags[1] = 1;
    garage.slots[7].houseKey.Set64(0);
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    log = logDir.ReadFile("spots.log");
    EXPECT_NE(log.find("House gate cinematic 'C_CLOSE' launched for spot 0x0000000000000003"), std::string::npos);
    streamer->UnloadAll();
    streamer->Reset();
    streamer->flags[0] = streamer->flags[1] = 1;
    close.flags |= EntityCinematic::kFlagPlayingBit;
    const size_t before = logDir.ReadFile("spots.log").size();
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_EQ(logDir.ReadFile("spots.log").substr(before).find("House gate"), std::string::npos);

    // A spot whose sector is not resident shows nothing and keeps no bank, so that emptying
    // it leaves the bank another spot took afterwards.
    streamer->UnloadAll();
    streamer->Reset();
    streamer->flags[0] = streamer->flags[1] = 1;
    auto away = std::make_unique<Sector>();
    tables.sectors.slots[1].sector = away.get();
    const std::vector<uint8_t> awayRecords = testsupport::WriteSectorSpotRecords({4});
    tables.sectors.slots[1].records = awayRecords.data();
    tables.sectors.slots[1].count = 1;
    tables.sectors.slots[0].count = 0;
    streamer->Update({40, 0, 0, 1}, &files, kSpotLevel); // SHOP_A alone, its sector away
    EXPECT_EQ(streamer->slots[0].spot.scenaricBank, nullptr);
    tables.sectors.slots[0].count = 1;
    streamer->Update({40, 0, 0, 1}, &files, kSpotLevel); // HOUSE_C too
    ASSERT_EQ(scenaric.registeredBanks.size(), 1u);
    tables.sectors.slots[1].count = 0;
    streamer->Update({40, 0, 0, 1}, &files, kSpotLevel); // SHOP_A leaves
    EXPECT_EQ(scenaric.registeredBanks.size(), 1u);
    EXPECT_NE(scenaric.registeredBanks[0]->placingOwner, nullptr);

    streamer->UnloadAll();
    gpGarage = nullptr;
    gpScenaric = nullptr;
    LogResetForTests();
}

// A spot's bank gives its entities to the sector's actors as they are and places them: the
// marker a bank names relative to its spot (a dealer's "PosCarParking") is found in the bank
// standing at the spot, not at the world's zero point, and leaves the actors with the spot.
TEST_F(SpotStreamTest, ASpotBanksEntitiesStandWhereItsPlacementPutsThem)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    auto sector = std::make_unique<Sector>();
    sector->state = Sector::kResident;
    tables.sectors.slots[0].sector = sector.get();
    testsupport::ScenarioBankSpec spec;
    spec.version = 32;
    testsupport::EntityRecordSpec parking;
    parking.name = "PosCarParking";
    parking.typeCode = testsupport::EntityTypeCode("CARP");
    parking.position[2] = 10.0f;
    spec.entities.push_back(testsupport::WriteEntityRecordWith(parking, testsupport::WriteCarPositionPayload(0, 0), 32));
    spec.entityKeys.push_back(0x5D02);
    testsupport::EntityRecordSpec detection;
    detection.name = "Spot_Detection";
    detection.typeCode = testsupport::EntityTypeCode("VELU");
    const std::array<float, 16> toLocal = {1.0f / 16, 0, 0, 0, 0, 1.0f / 8, 0, 0, 0, 0, 1.0f / 16, 0, 0, 0, 0, 1};
    spec.entities.push_back(testsupport::WriteEntityRecordWith(detection, testsupport::WriteVolumePayload(toLocal, 2), 32));
    spec.entityKeys.push_back(0x5D01);
    files.files[kSpotLevel + "Spots/DEALER_D.bnk"] = testsupport::WriteScenarioBank(spec);
    MngZone zones;

    // The dealer at (30, 0), its sector record turned a quarter about Y.
    SetTables({{1, "DEALER_D", 30, 0, 1}}, {1});
    const float quarter = 1.5707964f;
    std::memcpy(sectorTable.data() + 20, &quarter, 4);
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    ScenaricBank* bank = streamer->slots[0].spot.scenaricBank;
    ASSERT_NE(bank, nullptr);
    ASSERT_TRUE(bank->IsReady());
    Entity* marker = bank->FindEntity(EntityCodeOf("CARP"), "PosCarParking");
    ASSERT_NE(marker, nullptr);
    EXPECT_NEAR(std::abs(marker->world.row[3].x - 30.0f), 10.0f, 1e-4f);
    EXPECT_NEAR(marker->world.row[3].z, 0.0f, 1e-4f);
    EXPECT_TRUE(SectorActorManager(sector->content)->Contains(marker));
    EXPECT_EQ(zones.volumeCount, 1); // the detection volume

    // Emptied, the spot takes its entities back from the actors and the zone manager, which
    // would otherwise read them after the bank freed them.
    streamer->UnloadAll();
    EXPECT_FALSE(SectorActorManager(sector->content)->Contains(marker));
    EXPECT_EQ(zones.volumeCount, 0);
    zones.Release();
    gpScenaric = nullptr;
}

// A bank name of all eight characters is followed by the spot's x, not by a zero: the name
// is the eight bytes, whatever the position's first byte holds.
TEST_F(SpotStreamTest, AnEightCharacterBankNameLoadsWhateverThePositionAfterItHolds)
{
    SetTables({{1, "DEALER_D", 10.3f, 0}, {2, "GARAGE_E", 20.7f, 0}}, {1, 2});
    streamer->Update({0, 0, 0, 1}, &files, kSpotLevel);
    EXPECT_EQ(files.requested, (std::vector<std::string>{kSpotLevel + "Spots/DEALER_D.bnk", kSpotLevel + "Spots/GARAGE_E.bnk"}));
    streamer->UnloadAll();
}

TEST(SpotTableAttachTest, ASectorTakesTheTableItsNameGivesOnce)
{
    int32_t numbers[4];
    ASSERT_TRUE(ParseSectorTableName("Spots\\Tables/SPT-7-8-10-4.spt", numbers));
    EXPECT_EQ(std::vector<int32_t>(numbers, numbers + 4), (std::vector<int32_t>{7, 8, 10, 4}));
    EXPECT_FALSE(ParseSectorTableName("SPT-7-8-1", numbers));
    EXPECT_FALSE(ParseSectorTableName("SPT", numbers));

    // A ".SPT" table whose chunk declares three records, of which two lie in the entry.
    const std::vector<uint8_t> table = testsupport::WriteSpotTableEntry(
        testsupport::WriteSectorSpotRecords({1, 2}), 1, 7, 16 + 3 * SectorSpotTable::kRecordSize);
    // Would give one record.
    const std::vector<uint8_t> wrongVersion = testsupport::WriteSpotTableEntry(testsupport::WriteSectorSpotRecords({1}), 2);
    testsupport::MemoryBankFiles files;
    // The first entry that names the sector decides: with a wrong header nothing is installed.
    files.files["wrong.bnk"] = testsupport::WriteBnk(
        {{"Spt\\Spt-1-0-1-2.spt", 8, 19, wrongVersion}, {"Spt\\Spt-1-0-1-2-b.spt", 8, 19, table}});
    files.files["spots.bnk"] = testsupport::WriteBnk({{"Spt\\Spt-1-0-1-3.spt", 8, 19, table},
                                                      {"Spt\\Spt-1-0-1-2-b.spt", 8, 19, table},
                                                      {"Spt\\Spt-1-0-1-2.spt", 8, 19, wrongVersion}});
    auto sector = std::make_unique<Sector>();
    sector->cell = {1, 0, 1, 2};
    SectorSpotTable tables;
    Bank wrong;
    ASSERT_TRUE(wrong.Load(&files, "wrong.bnk"));
    EXPECT_EQ(tables.Install(sector.get(), wrong), nullptr);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "spots.bnk"));
    SectorSpotTable::Slot* attached = tables.Install(sector.get(), bank);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->count, 2u);
    EXPECT_TRUE(attached->installed);
    EXPECT_NE(tables.Find(2), nullptr);
    EXPECT_EQ(tables.Install(sector.get(), bank), nullptr); // one table a sector
    tables.Remove(attached->entry);
    EXPECT_EQ(tables.slots[0].sector, nullptr);
    EXPECT_EQ(tables.Find(2), nullptr);
    sector->cell = {1, 0, 1, 4};
    EXPECT_EQ(tables.Install(sector.get(), bank), nullptr);
}

TEST(SpotWithoutPoolTest, ASpotWithoutItsSliceLoadsNothing)
{
    testsupport::MemoryBankFiles files;
    files.files[kSpotLevel + "Spots/SHOP_A.bnk"] = testsupport::WriteBnk({{"spot/a.bin", 20, 1, {1}}});
    Spot spot; // no intro pool: no slice
    EXPECT_EQ(spot.Slice(), nullptr);
    EXPECT_FALSE(spot.Load("SHOP_A", &files, kSpotLevel));
    EXPECT_TRUE(files.requested.empty());
    EXPECT_EQ(spot.state, Spot::kEmpty);
}

// A spot streamed in before the origin moves (the world loads around the start, then the
// living room centres the origin on the house) keeps its scenery at its place: the bank's root
// is its placement less each new origin, so that the scenery is drawn where the spot is.
TEST(SpotOriginTest, TheSceneryRootFollowsEveryShiftOfTheOrigin)
{
    GSWorldStreaming* streaming = StaticWorldStreaming();
    streaming->Init(nullptr);
    InstallScenaricWorldAnswers(); // the scenario places the bank's root
    HierarchyNode node;
    ScenaricBank bank;
    bank.root.node = &node;
    bank.root.placement.row[3] = {48743.6f, 31.0f, 52571.0f, 1.0f};
    bank.root.ShiftOrigin(WorldOrigin()); // activated at the world's zero point
    {
        Spot spot;
        spot.scenaricBank = &bank;
        Spot empty; // a spot without a bank is told too
        const Vec4 steps[] = {{48823.6f, 0.0f, 52651.0f, 0.0f}, {52000.0f, 0.0f, 49000.0f, 0.0f}};
        for (const Vec4& target : steps) {
            streaming->SetTarget(target);
            streaming->UpdateOrigin();
            ASSERT_FLOAT_EQ(WorldOrigin().x, target.x);
            EXPECT_NEAR(node.local.row[3].x, 48743.6f - target.x, 0.01f);
            EXPECT_FLOAT_EQ(node.local.row[3].y, 31.0f);
            EXPECT_NEAR(node.local.row[3].z, 52571.0f - target.z, 0.01f);
        }
    }
    streaming->SetTarget({0.0f, 0.0f, 0.0f, 0.0f});
    streaming->UpdateOrigin();
    streaming->Release();
}

} // namespace
