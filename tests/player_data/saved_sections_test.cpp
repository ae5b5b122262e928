// The career's misc values, item table and rankings: their lookups and limits, and their
// save sections against the fixture writer's bytes.
#include "core/ka_store.h"
#include "player_data/enciphered_block.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "support/save_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Drives three save-section classes through lookups, limits and serialization, comparing their
// output with sections built independently by the test writer. Bytes go through a store in both
// directions: a section is pushed in, read by the class, written to a second store and compared.
// The ranking also depends on the misc table, where it keeps the count of split words in use, so
// the two are bound before splits are stored. This constant is the key given to the writer for
// ranking sections.
constexpr uint32_t kSectionsTestKey[4] = {0x33221100u, 0x77665544u, 0xBBAA9988u, 0xFFEEDDCCu};

std::vector<uint8_t> StoreBytes(const kaStore& store)
{
    return std::vector<uint8_t>(store.get_buffer(), store.get_buffer() + store.get_size());
}

// A store to read a section from (the readers pop from the start).
void LoadStore(kaStore& store, const std::vector<uint8_t>& bytes)
{
    store.push_buffer(bytes.data(), 0); // makes the store its own
    store.clear();
    for (uint8_t b : bytes)
        store.push_byte(b);
    store.seek(0);
}

class SavedSectionsTest : public testing::Test {
protected:
    SavedSectionsTest()
    {
        // These are the same sixteen bytes as kSectionsTestKey, whose words take them in
        // little-endian order: 00 11 22 33 becomes 0x33221100. Change both together, or the
        // ranking sections no longer compare equal.
        setenv("RUVANE_SAVE_KEY", "00112233445566778899aabbccddeeff", 1);
        RefreshSaveKey();
    }
    ~SavedSectionsTest() override
    {
        unsetenv("RUVANE_SAVE_KEY");
        RefreshSaveKey();
    }
};

class SectionCounter : public Notifier {
public:
    void OnNotify(uint32_t) override { ++count; }
    int count = 0;
};

TEST_F(SavedSectionsTest, MiscValuesMatchOnEightCharactersAndKeepAtMost128Keys)
{
    SavedMisc misc;
    ASSERT_TRUE(misc.SetValue("Version", "2"));
    ASSERT_NE(misc.Find("version"), nullptr);
    EXPECT_STREQ(misc.GetValue("VERSION"), "2");
    EXPECT_STREQ(misc.GetValue("VersionXYZ"), nullptr); // "VersionX" is another key
    ASSERT_TRUE(misc.SetValue("LongModNewsName", "123456789"));
    // Entries fill in order, so the second new key stands at index 1. Both key and value are cut
    // to eight characters.
    EXPECT_STREQ(misc.entries[1].key, "LongModN");
    EXPECT_STREQ(misc.GetValue("LongModN"), "12345678");
    // Two entries are taken already, so k2 to k127 fill the remaining 126 of 128.
    for (int i = 2; i < SavedMisc::kCount; ++i)
        ASSERT_TRUE(misc.SetValue(("k" + std::to_string(i)).c_str(), "1"));
    EXPECT_FALSE(misc.SetValue("OneMore", "1"));
    EXPECT_EQ(misc.Find("OneMore"), nullptr);
    EXPECT_TRUE(misc.SetValue("k5", "7")); // an existing key still changes
    EXPECT_STREQ(misc.GetValue("k5"), "7");

    // The section: every entry as two strings; longer stored texts are cut to 8.
    const std::vector<uint8_t> section = testsupport::MiscSection({{"Version", "2"}, {"RnkChkC", "1234567890"}});
    kaStore store;
    LoadStore(store, section);
    // Reading replaces the whole table: k5, set above, is gone afterwards.
    misc.Read(store);
    EXPECT_STREQ(misc.GetValue("Version"), "2");
    EXPECT_STREQ(misc.GetValue("RnkChkC"), "12345678");
    EXPECT_EQ(misc.GetValue("k5"), nullptr);
    kaStore out;
    misc.Write(out);
    EXPECT_EQ(StoreBytes(out), testsupport::MiscSection({{"Version", "2"}, {"RnkChkC", "12345678"}}));
}

TEST_F(SavedSectionsTest, TheItemTableStartsAvailableAndRoundTripsItsWords)
{
    SavedItemTable items;
    for (int i = 0; i < SavedItemTable::kCount; ++i) {
        ASSERT_EQ(items.flags[i], SavedItemTable::kStateAvailable);
        ASSERT_EQ(items.values[i], 0u);
    }
    kaStore fresh;
    items.Write(fresh);
    // An untouched table must equal the writer's section without given entries, so the writer has
    // to use the same defaults.
    EXPECT_EQ(StoreBytes(fresh), testsupport::ItemTableSection({}, 0));

    const std::vector<uint8_t> section = testsupport::ItemTableSection({{0x3001, 1030}, {0x12, 7}}, 99);
    SectionCounter counter;
    items.AddNotifier(&counter);
    kaStore store;
    LoadStore(store, section);
    items.Read(store);
    // One notification covers the whole read, not one per item.
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(items.flags[0], SavedItemTable::kStateAvailable | SavedItemTable::kCompleted | SavedItemTable::kPerfect);
    EXPECT_EQ(items.values[0], 1030u);
    // Flag words are kept as they were read, whatever bits they hold, which the byte comparison
    // below relies on.
    EXPECT_EQ(items.flags[1], 0x12);
    EXPECT_EQ(items.spare, 99u);
    kaStore out;
    items.Write(out);
    EXPECT_EQ(StoreBytes(out), section);
    // The counter is declared after the table and so destroyed before it. Unregistering it here
    // leaves the table no pointer to a dead object.
    items.RemoveNotifier(&counter);
}

TEST_F(SavedSectionsTest, RanksMergeAndResultsKeepTheBetterValue)
{
    struct MergeCase {
        int32_t stored, given, merged;
    };
    // Merging is not a plain minimum. 3 and 2 give 2, but a stored 0 gives way to 3, and a stored
    // 4 gives way even to -1.
    for (const MergeCase& c : {MergeCase{4, -1, -1}, {4, 0, 0}, {-1, 1, 1}, {3, 2, 2}, {0, 3, 3}, {-1, -1, -1},
                               {0, -1, 0}})
        EXPECT_EQ(SavedRanking::MergeRank(c.stored, c.given), c.merged) << c.stored << " " << c.given;

    SavedRanking ranking;
    EXPECT_EQ(ranking.GetScore(42), -1);
    EXPECT_EQ(ranking.GetBestValue(42), 0.0f);
    // For a key without an entry this getter answers 2^32 instead of 0. Where lower is better, 0
    // would beat any real time.
    EXPECT_EQ(ranking.GetBestValueOrMax(42), 4294967296.0f);
    ranking.UpdateLowest(42, 2, 95.5f);
    ranking.UpdateLowest(42, 0, 99.0f); // slower: the time stays, the place merges
    EXPECT_EQ(ranking.GetBestValue(42), 95.5f);
    EXPECT_EQ(ranking.GetScore(42), 2);
    // NaN is not lower than 95.5, so the time stays, yet the place still merges from 2 to 1.
    ranking.UpdateLowest(42, 1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ranking.GetBestValue(42), 95.5f);
    EXPECT_EQ(ranking.GetScore(42), 1);
    ranking.UpdateHighest(7, 3, 180.0f);
    // Value and place are settled separately: 200 replaces 180, while -1 leaves the place at 3.
    ranking.UpdateHighest(7, -1, 200.0f);
    EXPECT_EQ(ranking.GetBestValue(7), 200.0f);
    EXPECT_EQ(ranking.GetScore(7), 3);

    // A 501st key gets no entry.
    for (uint64_t k = 100; k < 100 + SavedRanking::kEntryCount - 2; ++k)
        ranking.UpdateHighest(k, 1, 1.0f);
    ranking.UpdateHighest(5000, 1, 1.0f);
    EXPECT_EQ(ranking.GetScore(5000), -1);
    const uint32_t words[2] = {1, 2};
    // Storing splits needs an entry too, so with the table full this new key gets none.
    ranking.StoreSplits(5001, 2, words);
    EXPECT_FALSE(ranking.GetSplits(5001, 2, nullptr));
}

TEST_F(SavedSectionsTest, SplitsStayInsideThePoolAndItsUseSurvivesAMissingCounter)
{
    SavedMisc misc;
    SavedRanking ranking;
    // The ranking keeps its pool use in this table under "RnkChkC", as decimal text.
    ranking.BindMisc(&misc);
    const std::vector<uint32_t> first = {10, 20, 30};
    ranking.StoreSplits(1, 3, first.data());
    EXPECT_STREQ(misc.GetValue("RnkChkC"), "3");
    uint32_t read[4] = {};
    // Asking for more words than are stored still succeeds, so the buffer has room for all four.
    ASSERT_TRUE(ranking.GetSplits(1, 4, read));
    EXPECT_EQ(read[2], 30u);
    const uint32_t shorter[2] = {11, 21};
    ranking.StoreSplits(1, 2, shorter); // fits its old place
    EXPECT_STREQ(misc.GetValue("RnkChkC"), "3");
    ASSERT_TRUE(ranking.GetSplits(1, 2, read));
    EXPECT_EQ(read[0], 11u);
    std::vector<uint32_t> big(2996, 5);
    ranking.StoreSplits(2, uint32_t(big.size()), big.data()); // 3 + 2996 < 3000
    EXPECT_TRUE(ranking.GetSplits(2, 1, read));
    ranking.StoreSplits(3, 1, shorter); // 2999 + 1 reaches 3000: not stored
    EXPECT_FALSE(ranking.GetSplits(3, 1, read));

    // A save's splits block is not trusted: index 2990 with 50 words has no splits, and a
    // new array goes to the pool's end instead of over it.
    const std::vector<uint8_t> section = testsupport::RankingSection(
        {{1, 1, 60.0f, 50, 2990}, {2, 2, 70.0f, 4, 100}, {3, 3, 80.0f, 0, 0xFFFFFFFFu}}, {}, kSectionsTestKey);
    kaStore store;
    LoadStore(store, section);
    SavedMisc full; // a misc table without "RnkChkC"
    SavedRanking loaded;
    loaded.BindMisc(&full);
    // Without a stored counter, the pool's use follows from the entries whose splits fit. Entry 2
    // ends at 100 + 4 = 104, while entry 1 would reach 2990 + 50 = 3040, past 3000, and does not
    // count.
    loaded.Read(store);
    EXPECT_EQ(loaded.GetScore(2), 2);
    EXPECT_EQ(loaded.GetBestValue(1), 60.0f);
    EXPECT_FALSE(loaded.GetSplits(1, 50, read));
    loaded.StoreSplits(1, 2, shorter);
    ASSERT_TRUE(loaded.GetSplits(1, 2, read));
    EXPECT_EQ(loaded.Find(1)->splits.GetWord(1), 104u); // behind entry 2's words 100..103
    ASSERT_TRUE(loaded.GetSplits(2, 4, read));

    kaStore out;
    loaded.Write(out);
    kaStore again;
    LoadStore(again, section);
    SavedRanking copy;
    // This copy is read and written without any change in between. Its entry 1 keeps index 2990,
    // so an index out of range is refused when splits are fetched, not rewritten at load.
    copy.Read(again);
    kaStore expected;
    copy.Write(expected);
    EXPECT_EQ(StoreBytes(expected), section); // the section comes back byte for byte
    // The other ranking differs because storing new splits moved entry 1 to word 104.
    EXPECT_NE(StoreBytes(out), section);

    // Clearing also resets the counter in the table passed in, so the pool is filled from its
    // start again.
    loaded.ClearAllSplits(full);
    EXPECT_FALSE(loaded.GetSplits(2, 4, read));
    EXPECT_STREQ(full.GetValue("RnkChkC"), "0");
}

TEST_F(SavedSectionsTest, AnEmptyRankingWritesTheWritersEmptySection)
{
    SavedRanking ranking;
    kaStore out;
    ranking.Write(out);
    // Even with no entries, the writer needs the key to produce the same bytes.
    EXPECT_EQ(StoreBytes(out), testsupport::RankingSection({}, {}, kSectionsTestKey));
}

} // namespace
