/*
 * Keeps a rank, a best value and a list of split words per 64-bit key, in fixed arrays that are
 * saved whole. An entry's key, result and splits sit in enciphered blocks; the splits block holds
 * a count and an index into one shared pool. The Update methods merge with the stored result and
 * write through SetResult. Pool space is handed out from the front, and its use is kept in a cache
 * and, if misc is set, as a text there.
 */
#include "player_data/saved_ranking.h"

#include "core/ka_store.h"
#include "player_data/saved_misc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Marks a free entry, so no real key may have this value: Allocate would hand its entry out again.
constexpr uint64_t kRankingEmptyKey = 0x00000000FFFFFFFFull;
constexpr uint32_t kRankingNoIndex = 0xFFFFFFFFu;

uint32_t RankingBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float RankingFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

} // namespace

SavedRanking::SavedRanking()
{
    Reset();
}

void SavedRanking::MakeEmpty(Entry& entry)
{
    entry.key.Set64(kRankingEmptyKey);
    entry.result.SetWords(0xFFFFFFFFu, 0xFFFFFFFFu);
    entry.splits.SetWords(9, kRankingNoIndex);
}

// Testing index first keeps the subtraction from wrapping, where index + count could overflow. At
// index kPoolSize - 2, a count of 2 passes and 3 fails.
bool SavedRanking::HasPoolWords(const Entry& entry)
{
    const uint32_t count = entry.splits.GetWord(0);
    const uint32_t index = entry.splits.GetWord(1);
    return index != kRankingNoIndex && index < kPoolSize && count <= kPoolSize - index;
}

void SavedRanking::Reset()
{
    for (Entry& entry : entries)
        MakeEmpty(entry);
    poolSize = kPoolSize;
    poolUseCache = -1;
    std::fill(std::begin(pool), std::end(pool), 0u);
}

SavedRanking::Entry* SavedRanking::Find(uint64_t key)
{
    // A key fills its whole block, so its enciphered form is one: compared as it stands.
    EncipheredBlock probe;
    probe.Set64(key);
    for (Entry& entry : entries)
        if (entry.key == probe)
            return &entry;
    return nullptr;
}

// The returned entry still has the empty key. The caller must set one, or the next call returns
// the same entry.
SavedRanking::Entry* SavedRanking::Allocate()
{
    EncipheredBlock empty;
    empty.Set64(kRankingEmptyKey);
    for (Entry& entry : entries) {
        if (entry.key == empty) {
            MakeEmpty(entry);
            return &entry;
        }
    }
    return nullptr;
}

SavedRanking::Entry* SavedRanking::FindOrAllocate(uint64_t key)
{
    Entry* entry = Find(key);
    return entry ? entry : Allocate();
}

int32_t SavedRanking::GetScore(uint64_t key)
{
    const Entry* entry = Find(key);
    return entry ? entry->result.GetInt() : -1;
}

float SavedRanking::GetBestValue(uint64_t key)
{
    const Entry* entry = Find(key);
    return entry ? RankingFloat(entry->result.GetWord(1)) : 0.0f;
}

float SavedRanking::GetBestValueOrMax(uint64_t key)
{
    const Entry* entry = Find(key);
    return entry ? RankingFloat(entry->result.GetWord(1)) : 4294967296.0f;
}

// The better place from 1 to 3 wins: 3 and 1 give 1. With no such place on either side, a 0 gives
// 0, so 0 and -1 give 0 while -1 and -1 give -1.
int32_t SavedRanking::MergeRank(int32_t stored, int32_t given)
{
    for (int32_t place : {1, 2, 3})
        if (stored == place || given == place)
            return place;
    return stored != 0 && given != 0 ? -1 : 0;
}

void SavedRanking::SetResult(uint64_t key, int32_t rank, float value)
{
    Entry* entry = FindOrAllocate(key);
    if (!entry)
        return; // all 500 in use: the result is dropped
    entry->key.Set64(key);
    entry->result.SetWords(uint32_t(rank), RankingBits(value));
}

void SavedRanking::UpdateHighest(uint64_t key, int32_t rank, float value)
{
    if (const Entry* entry = Find(key)) {
        const float stored = RankingFloat(entry->result.GetWord(1));
        // An entry made by StoreSplits alone has a value whose bits read as NaN; the given value
        // then replaces it.
        if (!std::isnan(stored) && stored > value)
            value = stored;
        rank = MergeRank(entry->result.GetInt(), rank);
    }
    SetResult(key, rank, value);
}

void SavedRanking::UpdateLowest(uint64_t key, int32_t rank, float value)
{
    if (const Entry* entry = Find(key)) {
        const float stored = RankingFloat(entry->result.GetWord(1));
        value = std::isnan(stored) || std::isnan(value) ? stored : std::min(value, stored);
        rank = MergeRank(entry->result.GetInt(), rank);
    }
    SetResult(key, rank, value);
}

// Asks the cache, then the saved text, then takes the highest end among the entries: index 10 with
// count 5 gives 15.
uint32_t SavedRanking::PoolUse()
{
    if (poolUseCache >= 0)
        return uint32_t(poolUseCache);
    if (const char* text = misc ? misc->GetValue(kPoolUseKey) : nullptr)
        return uint32_t(std::strtoul(text, nullptr, 10));
    uint32_t highest = 0;
    for (const Entry& entry : entries)
        if (entry.key.Get64() != kRankingEmptyKey && HasPoolWords(entry))
            highest = std::max(highest, entry.splits.GetWord(1) + entry.splits.GetWord(0));
    return highest;
}

void SavedRanking::StoreSplits(uint64_t key, uint32_t count, const uint32_t* words)
{
    Entry* entry = FindOrAllocate(key);
    if (!entry || (count && !words))
        return;
    entry->key.Set64(key);
    // An array that fits the entry's old place replaces it there.
    if (HasPoolWords(*entry) && entry->splits.GetWord(0) >= count) {
        const uint32_t index = entry->splits.GetWord(1);
        std::copy(words, words + count, pool + index);
        entry->splits.SetWords(count, index);
        return;
    }
    // An array that doesn't fit its old place goes behind the used part; the old words stay unused
    // until ClearAllSplits.
    const uint32_t used = PoolUse();
    // used is tested first so that the subtraction can't wrap.
    if (used >= kPoolSize || count >= kPoolSize - used)
        return; // the pool is full
    std::copy(words, words + count, pool + used);
    entry->splits.SetWords(count, used);
    const uint32_t now = used + count;
    poolUseCache = int32_t(now);
    if (misc) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", now);
        misc->SetValue(kPoolUseKey, text);
    }
}

// Copies at most count words and leaves the rest of the buffer alone. With a null buffer it only
// tells whether splits exist.
bool SavedRanking::GetSplits(uint64_t key, uint32_t count, uint32_t* buffer)
{
    const Entry* entry = Find(key);
    if (!entry || entry->splits.GetWord(0) == 0 || !HasPoolWords(*entry))
        return false;
    const uint32_t n = std::min(count, entry->splits.GetWord(0));
    const uint32_t index = entry->splits.GetWord(1);
    if (buffer)
        std::copy(pool + index, pool + index + n, buffer);
    return true;
}

// The pool words themselves stay. Dropping every index is what lets the use restart at 0 without
// two entries sharing words.
void SavedRanking::ClearAllSplits(SavedMisc& values)
{
    for (Entry& entry : entries)
        if (entry.key.Get64() != kRankingEmptyKey)
            entry.splits.SetWords(0, kRankingNoIndex);
    values.SetValue(kPoolUseKey, "0");
    poolUseCache = 0;
}

void SavedRanking::Read(kaStore& store)
{
    for (Entry& entry : entries) {
        // The key block as one 64-bit value of its bytes in memory order.
        const uint64_t keyBits = store.pop_ulonglong();
        std::memcpy(entry.key.bytes, &keyBits, 8);
        entry.result.PopStored(store);
        entry.splits.PopStored(store);
    }
    const uint32_t stored = store.pop_uint();
    poolSize = kPoolSize;
    const uint32_t words = std::min(stored, kPoolSize);
    std::fill(std::begin(pool), std::end(pool), 0u);
    for (uint32_t i = 0; i < words; ++i)
        pool[i] = store.pop_uint();
    // The old count doesn't belong to the loaded pool, so PoolUse has to work it out again.
    poolUseCache = -1;
    Notify(0);
}

void SavedRanking::Write(kaStore& store) const
{
    for (const Entry& entry : entries) {
        uint64_t keyBits;
        std::memcpy(&keyBits, entry.key.bytes, 8);
        store.push_ulonglong(keyBits);
        entry.result.PushStored(store);
        entry.splits.PushStored(store);
    }
    store.push_int(kPoolSize);
    for (uint32_t word : pool)
        store.push_int(word);
}
