#include "player_data/enciphered_block.h"

#include "core/ka_store.h"
#include "filesystem/block_decipher.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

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

void EncipheredPlainWords(const uint8_t block[8], uint32_t words[2])
{
    const XteaKey key = CurrentSaveBlockKey();
    uint8_t plain[8];
    XteaDecipherBlock(plain, block, key.k);
    for (int i = 0; i < 2; ++i)
        words[i] = uint32_t(plain[4 * i]) | (uint32_t(plain[4 * i + 1]) << 8) | (uint32_t(plain[4 * i + 2]) << 16) |
                   (uint32_t(plain[4 * i + 3]) << 24);
}

void EncipheredStoreWords(uint8_t block[8], const uint32_t words[2])
{
    const XteaKey key = CurrentSaveBlockKey();
    XteaEncipherBlock(block, words, key.k);
}

} // namespace

XteaKey CurrentSaveBlockKey()
{
    // The key's text is parsed again only when it changes: every value read deciphers.
    thread_local std::string cachedText;
    thread_local XteaKey cachedKey;
    const char* text = std::getenv("RUVANE_SAVE_KEY");
    if (text && *text && cachedText == text)
        return cachedKey;
    XteaKey key;
    if (!GetSaveKey(key))
        return EncipheredRunKey();
    if (text && *text) {
        cachedText = text;
        cachedKey = key;
    }
    return key;
}

bool SaveKeyConfigured()
{
    XteaKey key;
    return GetSaveKey(key);
}

EncipheredBlock::EncipheredBlock()
{
    // Records hold thousands of blocks that start at zero: the zero block is enciphered once
    // for each key in use.
    thread_local XteaKey zeroKey;
    thread_local uint8_t zeroBlock[8];
    thread_local bool zeroMade = false;
    const XteaKey key = CurrentSaveBlockKey();
    if (!zeroMade || std::memcmp(zeroKey.k, key.k, sizeof key.k) != 0) {
        const uint32_t zero[2] = {0, 0};
        XteaEncipherBlock(zeroBlock, zero, key.k);
        zeroKey = key;
        zeroMade = true;
    }
    std::memcpy(bytes, zeroBlock, sizeof bytes);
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
