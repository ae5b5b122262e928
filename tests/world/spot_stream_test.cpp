// The streamed spot banks: the three nearest spots of the sector tables are loaded (kind 7
// never), the same spots in another order reload nothing, a farther spot replaces a nearer one
// that left the list, and bank names that would leave "Spots/", or a spot without its slice of
// the intro pool, load nothing.
#include "world/spot_stream.h"

#include "gs_intro_pool.h"
#include "support/memory_bank_files.h"
#include "support/world_bank_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kSpotLevel = "EURO/BNK/Level/Level_0/";

struct MainSpot {
    uint64_t key;
    const char* name; // copied into the 9 name bytes (the ninth a zero unless filled)
    float x, z;
    int32_t kind = 0;
    bool fillNameBytes = false; // no zero within the 9 bytes
};

std::vector<uint8_t> MainTable(const std::vector<MainSpot>& spots)
{
    std::vector<uint8_t> table(spots.size() * SpotTables::kMainRecordSize, 0);
    for (size_t i = 0; i < spots.size(); ++i) {
        uint8_t* r = table.data() + i * SpotTables::kMainRecordSize;
        std::memcpy(r, &spots[i].key, 8);
        std::strncpy(reinterpret_cast<char*>(r + 8), spots[i].name, 8);
        if (spots[i].fillNameBytes)
            std::memset(r + 8, 'A', 9);
        const float y = 0.0f;
        std::memcpy(r + 16, &spots[i].x, 4);
        std::memcpy(r + 20, &y, 4);
        std::memcpy(r + 24, &spots[i].z, 4);
        std::memcpy(r + 28, &spots[i].kind, 4);
    }
    return table;
}

std::vector<uint8_t> SectorRecords(const std::vector<uint64_t>& keys)
{
    std::vector<uint8_t> records(keys.size() * 32, 0);
    for (size_t i = 0; i < keys.size(); ++i)
        std::memcpy(records.data() + 32 * i, &keys[i], 8);
    return records;
}

class SpotStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gIntroPool.Init(nullptr));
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
        mainTable = MainTable(main);
        sectorTable = SectorRecords(sectorKeys);
        tables.main = mainTable.data();
        tables.mainCount = uint32_t(main.size());
        tables.sectors[0].records = sectorTable.data();
        tables.sectors[0].count = uint32_t(sectorKeys.size());
    }
    std::vector<std::string> Loaded() const
    {
        std::vector<std::string> names;
        for (const auto& slot : streamer->slots)
            if (slot.record)
                names.push_back(reinterpret_cast<const char*>(tables.Find(*reinterpret_cast<const uint64_t*>(slot.record)) + 8));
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
                                        {4, "DEALER_D", 5, 0, 7}, {5, "GARAGE_E", 400, 0}};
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

} // namespace
