#include "player_data/enciphered_block.h"

#include "core/ka_store.h"
#include "filesystem/block_decipher.h"

#include <atomic>
#include <cstring>
#include <random>

namespace {

// Drawn once; stands in while no save key is configured, so that values kept in memory can
// still be read back within this run.
const XteaKey& EncipheredRunKey()
{
    static const XteaKey key = [] {
        XteaKey drawn;
        std::random_device source;
        for (uint32_t& word : drawn.k)
            word = source();
        return drawn;
    }();
    return key;
}

// Blocks and their plain words met lately, for the key in use: records hold thousands of
// values that start at zero or are cleared to the same values, and each would otherwise cost
// a round of the cipher. A pair is looked up by either side; the cipher is a permutation
// under one key, so a pair found is exactly what the cipher would give.
struct EncipheredPairCache {
    static constexpr size_t kSlots = 64;
    struct Pair {
        uint8_t block[8];
        uint32_t words[2];
        bool used;
    };
    // The lookup of the save key the pairs were made under (0: none yet).
    uint32_t generation = 0;
    Pair byBlock[kSlots];
    Pair byWords[kSlots];

    static size_t Slot(uint32_t first, uint32_t second) { return size_t((first * 2654435761u) ^ (second * 40503u)) % kSlots; }
    static size_t BlockSlot(const uint8_t block[8])
    {
        uint32_t w[2];
        std::memcpy(w, block, 8);
        return Slot(w[0], w[1]);
    }

    void UseKey(uint32_t lookup)
    {
        if (generation == lookup)
            return;
        generation = lookup;
        for (size_t i = 0; i < kSlots; ++i)
            byBlock[i].used = byWords[i].used = false;
    }

    void Remember(const uint8_t block[8], const uint32_t words[2])
    {
        Pair pair;
        std::memcpy(pair.block, block, 8);
        pair.words[0] = words[0];
        pair.words[1] = words[1];
        pair.used = true;
        byBlock[BlockSlot(block)] = pair;
        byWords[Slot(words[0], words[1])] = pair;
    }
};

// The save key as this thread last looked it up. The variable is read once and kept until
// RefreshSaveKey: every value read or written deciphers, and looking the variable up for each
// cost more than the cipher with its cached pairs.
struct KeptSaveKey {
    XteaKey key{};
    bool configured = false;
    uint32_t generation = 0;
};

// Counts the lookups asked for; a thread whose kept key is older looks the variable up again.
std::atomic<uint32_t> gSaveKeyGeneration{1};

const KeptSaveKey& ThreadSaveKey()
{
    thread_local KeptSaveKey kept;
    const uint32_t generation = gSaveKeyGeneration.load(std::memory_order_acquire);
    if (kept.generation != generation) {
        kept.configured = GetSaveKey(kept.key);
        if (!kept.configured)
            kept.key = EncipheredRunKey();
        kept.generation = generation;
    }
    return kept;
}

// Compared as words: the block compares run for every value.
bool SameBlock(const uint8_t a[8], const uint8_t b[8])
{
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y;
}

EncipheredPairCache& PairCache(const KeptSaveKey& kept)
{
    thread_local EncipheredPairCache cache;
    cache.UseKey(kept.generation);
    return cache;
}

void EncipheredPlainWords(const uint8_t block[8], uint32_t words[2])
{
    const KeptSaveKey& kept = ThreadSaveKey();
    const XteaKey& key = kept.key;
    EncipheredPairCache& cache = PairCache(kept);
    const EncipheredPairCache::Pair& pair = cache.byBlock[EncipheredPairCache::BlockSlot(block)];
    if (pair.used && SameBlock(pair.block, block)) {
        words[0] = pair.words[0];
        words[1] = pair.words[1];
        return;
    }
    uint8_t plain[8];
    XteaDecipherBlock(plain, block, key.k);
    for (int i = 0; i < 2; ++i)
        words[i] = uint32_t(plain[4 * i]) | (uint32_t(plain[4 * i + 1]) << 8) | (uint32_t(plain[4 * i + 2]) << 16) |
                   (uint32_t(plain[4 * i + 3]) << 24);
    cache.Remember(block, words);
}

void EncipheredStoreWords(uint8_t block[8], const uint32_t words[2])
{
    const KeptSaveKey& kept = ThreadSaveKey();
    const XteaKey& key = kept.key;
    EncipheredPairCache& cache = PairCache(kept);
    const EncipheredPairCache::Pair& pair = cache.byWords[EncipheredPairCache::Slot(words[0], words[1])];
    if (pair.used && pair.words[0] == words[0] && pair.words[1] == words[1]) {
        std::memcpy(block, pair.block, 8);
        return;
    }
    XteaEncipherBlock(block, words, key.k);
    cache.Remember(block, words);
}

} // namespace

XteaKey CurrentSaveBlockKey()
{
    return ThreadSaveKey().key;
}

bool SaveKeyConfigured()
{
    return ThreadSaveKey().configured;
}

void RefreshSaveKey()
{
    gSaveKeyGeneration.fetch_add(1, std::memory_order_acq_rel);
}

EncipheredBlock::EncipheredBlock()
{
    const uint32_t zero[2] = {0, 0};
    EncipheredStoreWords(bytes, zero);
}

uint32_t EncipheredBlock::GetWord(int index) const
{
    uint32_t words[2];
    EncipheredPlainWords(bytes, words);
    return words[index & 1];
}

void EncipheredBlock::SetWord(int index, uint32_t value)
{
    uint32_t words[2];
    EncipheredPlainWords(bytes, words);
    words[index & 1] = value;
    EncipheredStoreWords(bytes, words);
}

void EncipheredBlock::SetWords(uint32_t first, uint32_t second)
{
    const uint32_t words[2] = {first, second};
    EncipheredStoreWords(bytes, words);
}

float EncipheredBlock::GetFloat() const
{
    const uint32_t bits = GetWord(0);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void EncipheredBlock::SetFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    SetWord(0, bits);
}

uint64_t EncipheredBlock::Get64() const
{
    uint32_t words[2];
    EncipheredPlainWords(bytes, words);
    return uint64_t(words[0]) | (uint64_t(words[1]) << 32);
}

void EncipheredBlock::Set64(uint64_t value)
{
    SetWords(uint32_t(value), uint32_t(value >> 32));
}

double EncipheredBlock::GetDouble() const
{
    const uint64_t bits = Get64();
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

void EncipheredBlock::SetDouble(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Set64(bits);
}

uint32_t EncipheredBlock::StoredWord(int index) const
{
    uint32_t word;
    std::memcpy(&word, bytes + 4 * (index & 1), 4);
    return word;
}

void EncipheredBlock::SetStoredWord(int index, uint32_t value)
{
    std::memcpy(bytes + 4 * (index & 1), &value, 4);
}

void EncipheredBlock::PushStored(kaStore& store) const
{
    store.push_int(StoredWord(0));
    store.push_int(StoredWord(1));
}

void EncipheredBlock::PopStored(kaStore& store)
{
    const uint32_t first = store.pop_uint();
    const uint32_t second = store.pop_uint();
    SetStoredWord(0, first);
    SetStoredWord(1, second);
}

bool EncipheredBlock::operator==(const EncipheredBlock& other) const
{
    return std::memcmp(bytes, other.bytes, 8) == 0;
}

uint32_t ReadEncipheredWord(const uint8_t block[8])
{
    uint32_t words[2];
    EncipheredPlainWords(block, words);
    return words[0];
}

void WriteEncipheredWord(uint8_t block[8], uint32_t value)
{
    uint32_t words[2];
    EncipheredPlainWords(block, words);
    words[0] = value;
    EncipheredStoreWords(block, words);
}
