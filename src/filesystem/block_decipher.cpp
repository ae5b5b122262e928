#include "filesystem/block_decipher.h"

#include "core/logger.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifndef RUVANE_DATA_BANK_KEY
#define RUVANE_DATA_BANK_KEY ""
#endif
#ifndef RUVANE_SAVE_KEY
#define RUVANE_SAVE_KEY ""
#endif

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

uint32_t Load32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Store32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool GetKey(const char* variable, const char* built, std::atomic<bool>& reported, XteaKey& key)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        value = built;
    if (ParseXteaKey(value, key))
        return true;
    if (!reported.exchange(true))
        LOG_ERROR("No valid %s is configured (32 hex digits); enciphered data cannot be read\n", variable);
    return false;
}

void XorDecipheredSuccessor(uint8_t* block, const uint32_t key[4])
{
    uint8_t t[8];
    XteaDecipherBlock(t, block + 8, key);
    for (int i = 0; i < 8; ++i)
        block[i] ^= t[i];
}

// The 32 deciphering cycles on one block's two words, or on eight blocks' words in lanes.
template <typename Words>
inline void XteaDecipherRounds(Words& y, Words& z, const uint32_t key[4])
{
    uint32_t sum = kDelta * 32u;
    // Unrolled: the rounds run per 8 bytes of every enciphered file, and a loop counter checked
    // 32 times a block costs more than the rounds where each check is traced.
#pragma GCC unroll 32
    for (int cycle = 0; cycle < 32; ++cycle) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    }
}

// Eight blocks at a time, one in each lane: the forward chain deciphers every successor as it
// was read (a block is changed only after the one before it used it), so eight successors
// decipher independently, with the rounds' key words the same for all of them.
using XteaLanes = uint32_t __attribute__((vector_size(32)));
constexpr int kXteaLanes = 8;

void XorDecipheredSuccessors8(uint8_t* blocks, const uint32_t keyWords[4])
{
    const uint32_t key[4] = {keyWords[0], keyWords[1], keyWords[2], keyWords[3]};
    XteaLanes y, z;
    for (int l = 0; l < kXteaLanes; ++l) {
        y[l] = Load32(blocks + 8 * (l + 1));
        z[l] = Load32(blocks + 8 * (l + 1) + 4);
    }
    XteaDecipherRounds(y, z, key);
    for (int l = 0; l < kXteaLanes; ++l) {
        Store32(blocks + 8 * l, Load32(blocks + 8 * l) ^ y[l]);
        Store32(blocks + 8 * l + 4, Load32(blocks + 8 * l + 4) ^ z[l]);
    }
}

} // namespace

void XteaDecipherBlock(uint8_t out[8], const uint8_t in[8], const uint32_t keyWords[4])
{
    // The key in locals: once the rounds unroll each word is a register, where a read through
    // the pointer was checked by the sanitizers 64 times a block.
    const uint32_t key[4] = {keyWords[0], keyWords[1], keyWords[2], keyWords[3]};
    uint32_t y = Load32(in), z = Load32(in + 4);
    XteaDecipherRounds(y, z, key);
    Store32(out, y);
    Store32(out + 4, z);
}

void XteaEncipherBlock(uint8_t out[8], const uint32_t in[2], const uint32_t keyWords[4])
{
    const uint32_t key[4] = {keyWords[0], keyWords[1], keyWords[2], keyWords[3]};
    uint32_t y = in[0], z = in[1];
    uint32_t sum = 0;
#pragma GCC unroll 32
    for (int cycle = 0; cycle < 32; ++cycle) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
        sum += kDelta;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    }
    Store32(out, y);
    Store32(out + 4, z);
}

void DecipherBufferChained(void* buffer, uint32_t size, const XteaKey& key)
{
    if (!buffer || size < 16)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t n = (size - 8) / 8;
    uint32_t k = 0;
    for (; k + kXteaLanes <= n; k += kXteaLanes)
        XorDecipheredSuccessors8(bytes + size_t(k) * 8, key.k);
    for (; k < n; ++k)
        XorDecipheredSuccessor(bytes + size_t(k) * 8, key.k);
}

void DecipherBufferChainedReverse(void* buffer, uint32_t size, const XteaKey& key)
{
    if (!buffer || size < 16)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t n = (size - 8) / 8;
    for (uint32_t k = n; k-- > 0;)
        XorDecipheredSuccessor(bytes + size_t(k) * 8, key.k);
}

bool DecipherBufferChained(void* buffer, uint32_t size)
{
    XteaKey key;
    if (!GetDataBankKey(key))
        return false;
    DecipherBufferChained(buffer, size, key);
    return true;
}

bool DecipherBufferChainedReverse(void* buffer, uint32_t size)
{
    XteaKey key;
    if (!GetDataBankKey(key))
        return false;
    DecipherBufferChainedReverse(buffer, size, key);
    return true;
}

bool ParseXteaKey(const char* hex, XteaKey& key)
{
    if (!hex || std::strlen(hex) != 32)
        return false;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = uint8_t(hi * 16 + lo);
    }
    for (int i = 0; i < 4; ++i)
        key.k[i] = Load32(bytes + 4 * i);
    return true;
}

bool GetDataBankKey(XteaKey& key)
{
    static std::atomic<bool> reported{false};
    return GetKey("RUVANE_DATA_BANK_KEY", RUVANE_DATA_BANK_KEY, reported, key);
}

bool GetSaveKey(XteaKey& key)
{
    static std::atomic<bool> reported{false};
    return GetKey("RUVANE_SAVE_KEY", RUVANE_SAVE_KEY, reported, key);
}

void XteaEncipherBlocks(void* buffer, uint32_t size, const XteaKey& key)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t offset = 0; bytes && offset + 8 <= size; offset += 8) {
        const uint32_t plain[2] = {Load32(bytes + offset), Load32(bytes + offset + 4)};
        XteaEncipherBlock(bytes + offset, plain, key.k);
    }
}

void XteaDecipherBlocks(void* buffer, uint32_t size, const XteaKey& key)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t offset = 0; bytes && offset + 8 <= size; offset += 8) {
        uint8_t plain[8];
        XteaDecipherBlock(plain, bytes + offset, key.k);
        std::memcpy(bytes + offset, plain, 8);
    }
}
