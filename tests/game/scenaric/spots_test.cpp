// The world spot table: its header and record count, the search by halves, counting and
// enumerating by kind; placement slots by key.
#include "game/scenaric/spots.h"
#include "physics/physics_tuning.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::MainSpot;
using testsupport::WriteMainSpotTable;
using testsupport::WriteSpotTableEntry;

TEST(SpotTable, TheRecordCountNeverLeavesTheEntry)
{
    const std::vector<uint8_t> records = WriteMainSpotTable({{1, "A", 0, 0}, {2, "B", 0, 0}});
    // Chunk is the size that the chunk claims. A claim of 16 + 64 bytes gives one record and 15
    // gives none, so records of 64 bytes follow 16 that are not records; a claim of 50 records is
    // cut to the two that the entry holds. With -1 both records are found. Version 1 with layout 6
    // or 7 is read; version 2 or layout 5 gives a count of 0.
    struct Case {
        uint32_t version, layout;
        int64_t chunk;
        uint32_t count;
    } cases[] = {{1, 7, -1, 2}, {1, 6, -1, 2}, {1, 7, 16 + 64 * 50, 2}, {1, 7, 15, 0},
                 {1, 7, 0, 0},  {1, 7, 16 + 64, 1}, {2, 7, -1, 0},      {1, 5, -1, 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> entry = WriteSpotTableEntry(records, c.version, c.layout, c.chunk);
        SpotTable table;
        table.Attach(entry.data(), uint32_t(entry.size()));
        EXPECT_EQ(table.count, c.count) << c.version << " " << c.layout << " " << c.chunk;
        // The table points into the caller's bytes, also when it refuses the records, so the
        // vector has to outlive the table's use.
        EXPECT_EQ(table.entry, entry.data());
    }
    // A wrong chunk tag keeps the entry but gives no records.
    std::vector<uint8_t> entry = WriteSpotTableEntry(records);
    entry[16] = 'X';
    SpotTable table;
    table.Attach(entry.data(), uint32_t(entry.size()));
    EXPECT_EQ(table.count, 0u);
    EXPECT_EQ(table.Find(1), nullptr);
}

TEST(SpotTable, FindByHalvesAndByKind)
{
    SpotTable empty;
    EXPECT_EQ(empty.Find(5), nullptr);
    EXPECT_EQ(empty.IndexOf(5), -1);
    // With no records there is no first record to fall back on, so this gives null, unlike an
    // index beyond the matches in the filled table below.
    EXPECT_EQ(empty.FindNthOfKind(0, 1, 0), nullptr);

    const std::vector<uint8_t> one = WriteSpotTableEntry(WriteMainSpotTable({{7, "ONE", 0, 0}}));
    SpotTable single;
    single.Attach(one.data(), uint32_t(one.size()));
    EXPECT_EQ(single.IndexOf(7), 0);
    EXPECT_EQ(single.IndexOf(6), -1);
    EXPECT_EQ(single.IndexOf(8), -1);

    // The search needs ascending keys, so the spots are listed in key order. The last key has its
    // top bit set: compared as signed it would be negative and sort before 10.
    MainSpot dealer{10, "D", 1, 0, 1}, bike{20, "B", 2, 0, 2}, wash{30, "W", 3, 0, 8}, rental{40, "R", 4, 0, 8},
        rental3{50, "R3", 5, 0, 8}, challenge{60, "C", 6, 0, 7}, paint{0xF000000000000000ull, "P", 7, 0, 8};
    wash.subKind = 0;
    rental.subKind = 2;
    rental3.subKind = 3;
    challenge.subKind = 0x31;
    paint.subKind = 1;
    const std::vector<uint8_t> entry =
        WriteSpotTableEntry(WriteMainSpotTable({dealer, bike, wash, rental, rental3, challenge, paint}));
    SpotTable table;
    table.Attach(entry.data(), uint32_t(entry.size()));
    ASSERT_EQ(table.count, 7u);
    for (uint32_t i = 0; i < table.count; ++i)
        EXPECT_EQ(table.IndexOf(SpotData::Key(table.Record(i))), int32_t(i));
    EXPECT_EQ(table.Find(5), nullptr) << "below the first";
    EXPECT_EQ(table.Find(0xFFFFFFFFFFFFFFFFull), nullptr) << "above the last";
    EXPECT_NE(table.Find(0xF000000000000000ull), nullptr) << "keys compare unsigned";
    EXPECT_EQ(SpotData::Kind(table.Find(60)), 7);
    EXPECT_EQ(SpotData::SubKind(table.Find(60)), 0x31);

    // The dealer, given no subkind here, is counted although 5 is asked for. For kind 8, asking 2
    // counts subkinds 2 and 3 together (keys 40 and 50), while asking 3 counts none. The 0x31
    // challenge is found by key above, yet counts 0.
    struct Count {
        int32_t kind, sub, count;
    } counts[] = {{1, 5, 1}, {2, 0, 1}, {8, 0, 1}, {8, 2, 2}, {8, 3, 0}, {8, 1, 1}, {7, 0x31, 0}, {0, 0, 0}, {-1, 0, 0}};
    for (const Count& c : counts)
        EXPECT_EQ(table.CountOfKind(c.kind, c.sub), c.count) << c.kind << " " << c.sub;
    EXPECT_EQ(table.FindNthOfKind(1, 8, 2), table.Find(50));
    EXPECT_EQ(table.FindNthOfKind(5, 8, 2), table.Record(0)) << "beyond the matches: the first record";
    int32_t index = 0;
    // This search takes the subkind literally, so 3 finds a record that is counted as a 2 above.
    // The number of the match comes third here but first in FindNthOfKind, and a miss gives null
    // and index -1 instead of the first record.
    EXPECT_EQ(table.FindNthOfKindAndSub(8, 3, 0, &index), table.Find(50));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(table.FindNthOfKindAndSub(7, 0x31, 1, &index), nullptr);
    EXPECT_EQ(index, -1);
}

TEST(SectorSpotTable, ParseSectorTableNameFields)
{
    int32_t n[4];
    ASSERT_TRUE(ParseSectorTableName("Spt\\Spt-1-2-3-4.spt", n));
    EXPECT_EQ(std::vector<int32_t>(n, n + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    // The folder may differ and the extension may be absent. The text 12 gives 10, the value of 1
    // * 8 + 2, so this field is not read as decimal.
    ASSERT_TRUE(ParseSectorTableName("a/b-12-2-3-4", n));
    EXPECT_EQ(n[0], 10);
    EXPECT_FALSE(ParseSectorTableName("Spt-1-2-3", n));
}

TEST(SpotFilter, AcceptsByMenuAndSelection)
{
    SpotFilterBlock soloRace;
    soloRace.categories = SpotFilterBlock::kCategoryChallenge;
    soloRace.challengeBits = 0x08 | 0x40 | 0x200 | (0x1000u << 2);
    SpotFilterBlock multi = soloRace;
    multi.challengeBits = 0x08 | 0x400 | (0x1000u << 2);
    SpotFilterBlock dealer;
    dealer.categories = SpotFilterBlock::kCategoryService;
    dealer.serviceBits = 8;

    SpotFilter filter;
    EXPECT_TRUE(filter.Accepts(soloRace, false));
    EXPECT_FALSE(filter.Accepts(multi, false)) << "no online account";
    EXPECT_FALSE(filter.Accepts(dealer, false)) << "a service block in the challenges menu";

    // Groups: a selection with bits of a group needs one of them; none needs the whole group.
    filter.challengeSelection = 0x08 | 0x200 | 0x60 | (0x1000u << 5);
    EXPECT_FALSE(filter.Accepts(soloRace, false)) << "group 2 is not selected";
    filter.challengeSelection = 0x08 | 0x200 | 0x60 | (0x1000u << 2);
    EXPECT_TRUE(filter.Accepts(soloRace, false));
    filter.challengeSelection = 0x08 | 0x200 | 0x60;
    EXPECT_FALSE(filter.Accepts(soloRace, false)) << "no group selected: every group is needed";

    // The free cursor refuses a non-strict test and tests a strict one against the saved menu.
    filter = SpotFilter();
    filter.menu = SpotFilter::kFreeCursor;
    filter.savedMenu = SpotFilter::kMenuServices;
    EXPECT_FALSE(filter.Accepts(dealer, false));
    EXPECT_TRUE(filter.Accepts(dealer, true));
    SpotFilterBlock driveIn = dealer;
    driveIn.serviceBits = 512;
    EXPECT_FALSE(filter.Accepts(driveIn, true));

    // Hardcore mode hides solo challenges; an online account shows the others, also then.
    filter = SpotFilter();
    gPhysicsDebug.hardcoreMode = true;
    EXPECT_FALSE(filter.Accepts(soloRace, false));
    // The seam and the hardcore switch are globals, so both are put back at the end; otherwise
    // later tests would run with them.
    const SpotTestSeam saved = gSpotTestSeam;
    gSpotTestSeam.isOnlineAccount = [] { return true; };
    EXPECT_TRUE(filter.Accepts(multi, false));
    gPhysicsDebug.hardcoreMode = false;
    EXPECT_TRUE(filter.Accepts(multi, false));
    gSpotTestSeam = saved;
}

TEST(SpotData, IsEnabledByKindAndHardcoreMode)
{
    struct Case {
        uint8_t kind, sub;
        bool normal, hardcore;
    } cases[] = {{7, 0x30, true, false}, {7, 0x31, false, false}, {7, 0x32, true, true},
                 {8, 5, true, false},    {8, 9, true, true},      {0, 0, true, true}};
    for (const Case& c : cases) {
        MainSpot spot{1, "S", 0, 0, c.kind};
        spot.subKind = c.sub;
        // One spot written without the entry around it: the record starts at byte 0, so data() can
        // be passed as the record.
        const std::vector<uint8_t> record = WriteMainSpotTable({spot});
        EXPECT_EQ(SpotData::IsEnabled(record.data()), c.normal) << int(c.kind) << " " << int(c.sub);
        gPhysicsDebug.hardcoreMode = true;
        EXPECT_EQ(SpotData::IsEnabled(record.data()), c.hardcore) << int(c.kind) << " " << int(c.sub);
        // Cleared within the loop, because the next case checks its normal value first.
        gPhysicsDebug.hardcoreMode = false;
    }
}
