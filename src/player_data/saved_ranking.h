#pragma once
// The ranking section of the career save: the player's best result of each race, challenge
// and speed trap (by the 64-bit key of its spot) with the rank and the best value, and for
// some the best split words (one per check point or radar) kept in a pool of 3000 words.
// Every value lives enciphered under the save key. The pool's use is kept in the misc values
// under "RnkChkC".

#include "core/notifier.h"
#include "player_data/enciphered_block.h"

#include <cstdint>

class SavedMisc;
class kaStore;

class SavedRanking : public Notifiable {
public:
    static constexpr int32_t kEntryCount = 500;
    static constexpr uint32_t kPoolSize = 3000;
    static constexpr const char* kPoolUseKey = "RnkChkC";

    struct Entry {
        EncipheredBlock key;    // the 64-bit key; 0x00000000FFFFFFFF when empty
        EncipheredBlock result; // word 0 the rank, word 1 the best value (float)
        EncipheredBlock splits; // word 0 the count, word 1 the first pool index (-1: none)
    };

    SavedRanking();

    // The misc values that keep the pool's use (the career binds them).
    void BindMisc(SavedMisc* values) { misc = values; }

    Entry* Find(uint64_t key);
    // The rank (1 gold, 2, 3, 0 no place); -1 without an entry.
    int32_t GetScore(uint64_t key);
    float GetBestValue(uint64_t key);
    float GetBestValueOrMax(uint64_t key);
    // For results where higher is better (speed traps, scores) and for timed ones.
    void UpdateHighest(uint64_t key, int32_t rank, float value);
    void UpdateLowest(uint64_t key, int32_t rank, float value);
    void StoreSplits(uint64_t key, uint32_t count, const uint32_t* words);
    // False without an entry, without stored splits, or when its words do not lie inside the
    // pool (a save can claim any index).
    bool GetSplits(uint64_t key, uint32_t count, uint32_t* buffer);
    void ClearAllSplits(SavedMisc& values);

    void Reset();
    void Read(kaStore& store);
    void Write(kaStore& store) const;

    // Rank merge of a new result with a stored one.
    static int32_t MergeRank(int32_t stored, int32_t given);

    Entry entries[kEntryCount];
    uint32_t poolSize = kPoolSize;
    int32_t poolUseCache = -1;
    uint32_t pool[kPoolSize] = {};

private:
    Entry* Allocate();
    Entry* FindOrAllocate(uint64_t key);
    void SetResult(uint64_t key, int32_t rank, float value);
    // Pool words in use: the cache, else "RnkChkC", else (the key missing, as when the misc
    // table was full) the highest end of the stored arrays, so that none is overwritten.
    uint32_t PoolUse();
    static void MakeEmpty(Entry& entry);
    static bool HasPoolWords(const Entry& entry);

    SavedMisc* misc = nullptr;
};
