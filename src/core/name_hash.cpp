/*
 * Turns resource names into 64-bit keys and byte ranges into 32-bit or 64-bit hashes. CityHash32
 * and CityHash64 pick a routine by length: short inputs are read as words that may overlap, so
 * every byte counts without a tail loop, while longer ones mix the last bytes into the state first
 * and then run over fixed blocks from the front. The seeded forms mix their seeds into a finished
 * CityHash64. Constants, rotations and the order of steps all decide the result, so changing one
 * changes the hashes.
 */
#include "core/name_hash.h"

#include <utility>

// "Ab" and "AB" both give 0x4241. In "abcdefghi" the ninth character lands on byte 0 again, which
// becomes 0x41 + 0x49 = 0x8A. Because bytes are summed, names that differ only by swapping
// characters eight places apart share a key.
uint64_t ComputeNameKey(const char* name)
{
    if (name == nullptr)
        return 0;
    uint8_t bytes[8] = {};
    for (size_t i = 0; name[i] != '\0'; ++i) {
        uint8_t c = uint8_t(name[i]);
        // The explicit range keeps the key independent of the locale; bytes above 0x7F pass
        // through unchanged.
        if (c >= 0x61 && c <= 0x7A)
            c = uint8_t(c - 0x20);
        bytes[i & 7] = uint8_t(bytes[i & 7] + c);
    }
    uint64_t key = 0;
    // Byte 7 goes in first and is shifted up the furthest, so the key does not depend on the byte
    // order of the machine.
    for (int i = 7; i >= 0; --i)
        key = (key << 8) | bytes[i];
    return key;
}

namespace {

// ---- shared helpers ------------------------------------------------------------------

uint32_t Fetch32(const uint8_t* p)
{
    // Assembling single bytes gives the little-endian value on any machine and lets p have any
    // alignment, which the overlapping reads below need.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Fetch64(const uint8_t* p)
{
    return uint64_t(Fetch32(p)) | uint64_t(Fetch32(p + 4)) << 32;
}

uint32_t Rotate32(uint32_t value, int shift)
{
    // Shift 0 is handled apart because shifting a 32-bit value left by 32 is undefined.
    return shift == 0 ? value : (value >> shift) | (value << (32 - shift));
}

uint64_t Rotate64(uint64_t value, int shift)
{
    return shift == 0 ? value : (value >> shift) | (value << (64 - shift));
}

uint32_t ByteSwap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint64_t ByteSwap64(uint64_t v)
{
    return __builtin_bswap64(v);
}

// ---- 32-bit --------------------------------------------------------------------------

constexpr uint32_t c1 = 0xcc9e2d51u;
constexpr uint32_t c2 = 0x1b873593u;

// Final avalanche of a 32-bit state.
uint32_t FinalMix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Combines one 32-bit word into the state h.
uint32_t Mur(uint32_t a, uint32_t h)
{
    a *= c1;
    a = Rotate32(a, 17);
    a *= c2;
    h ^= a;
    h = Rotate32(h, 19);
    return h * 5 + 0xe6546b64u;
}

uint32_t Hash32Len0to4(const uint8_t* s, size_t len)
{
    uint32_t b = 0;
    uint32_t c = 9;
    for (size_t i = 0; i < len; ++i) {
        // The bytes are taken as signed values here.
        int32_t v = int8_t(s[i]);
        // Sign extension is part of the hash value: byte 0xFF adds 0xFFFFFFFF, that is -1, and not
        // 255.
        b = b * c1 + uint32_t(v);
        c ^= b;
    }
    return FinalMix32(Mur(b, Mur(uint32_t(len), c)));
}

// Three words cover the input: 12 bytes are read at offsets 0, 8 and 4; 5 bytes at 0, 1 and 0.
// Fewer than 4 bytes would put the second read before the start.
uint32_t Hash32Len5to12(const uint8_t* s, size_t len)
{
    uint32_t a = uint32_t(len), b = uint32_t(len) * 5, c = 9, d = b;
    a += Fetch32(s);
    b += Fetch32(s + len - 4);
    c += Fetch32(s + ((len >> 1) & 4));
    return FinalMix32(Mur(c, Mur(b, Mur(a, d))));
}

// Six words cover up to 24 bytes: at 24 the offsets are 8, 4, 16, 12, 0 and 20, at 13 they are 2,
// 4, 5, 6, 0 and 9.
uint32_t Hash32Len13to24(const uint8_t* s, size_t len)
{
    uint32_t a = Fetch32(s - 4 + (len >> 1));
    uint32_t b = Fetch32(s + 4);
    uint32_t c = Fetch32(s + len - 8);
    uint32_t d = Fetch32(s + (len >> 1));
    uint32_t e = Fetch32(s);
    uint32_t f = Fetch32(s + len - 4);
    uint32_t h = uint32_t(len);
    return FinalMix32(Mur(f, Mur(e, Mur(d, Mur(c, Mur(b, Mur(a, h)))))));
}

// ---- 64-bit --------------------------------------------------------------------------

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ull;
constexpr uint64_t k1 = 0xb492b66fbe98f273ull;
constexpr uint64_t k2 = 0x9ae16a3b2f90404full;
constexpr uint64_t kMul128 = 0x9ddfea08eb382d69ull;

// Folds the top 17 bits onto the lowest ones, since a multiplication carries changes only upwards.
uint64_t ShiftMix(uint64_t v)
{
    return v ^ (v >> 47);
}

uint64_t HashLen16(uint64_t u, uint64_t v, uint64_t mul)
{
    uint64_t a = (u ^ v) * mul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * mul;
    b ^= b >> 47;
    b *= mul;
    return b;
}

// 128 bits (low u, high v) to 64.
uint64_t HashLen16(uint64_t u, uint64_t v)
{
    return HashLen16(u, v, kMul128);
}

uint64_t HashLen0to16(const uint8_t* s, size_t len)
{
    if (len >= 8) {
        // The length goes into the multiplier, so inputs whose overlapping words happen to agree
        // still differ by length.
        uint64_t mul = k2 + len * 2;
        uint64_t a = Fetch64(s) + k2;
        uint64_t b = Fetch64(s + len - 8);
        uint64_t c = Rotate64(b, 37) * mul + a;
        uint64_t d = (Rotate64(a, 25) + b) * mul;
        return HashLen16(c, d, mul);
    }
    if (len >= 4) {
        uint64_t mul = k2 + len * 2;
        uint64_t a = Fetch32(s);
        return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
    }
    if (len > 0) {
        // First, middle and last byte cover 1 to 3 bytes: one byte is read three times, two as 0,
        // 1, 1 and three as 0, 1, 2.
        uint8_t a = s[0];
        uint8_t b = s[len >> 1];
        uint8_t c = s[len - 1];
        uint32_t y = uint32_t(a) + (uint32_t(b) << 8);
        uint32_t z = uint32_t(len) + (uint32_t(c) << 2);
        return ShiftMix(y * k2 ^ z * k0) * k2;
    }
    // Empty input gives this constant and the data pointer is not read.
    return k2;
}

// Two words from each end: 32 bytes are read at 0, 8, 24 and 16, 17 bytes at 0, 8, 9 and 1.
uint64_t HashLen17to32(const uint8_t* s, size_t len)
{
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch64(s) * k1;
    uint64_t b = Fetch64(s + 8);
    uint64_t c = Fetch64(s + len - 8) * mul;
    uint64_t d = Fetch64(s + len - 16) * k2;
    return HashLen16(Rotate64(a + b, 43) + Rotate64(c, 30) + d, a + Rotate64(b + k2, 18) + c, mul);
}

// Four words from the front and four from the back; they meet exactly at 64 bytes and overlap
// below that.
uint64_t HashLen33to64(const uint8_t* s, size_t len)
{
    uint64_t mul = k2 + len * 2;
    uint64_t a = Fetch64(s) * k2;
    uint64_t b = Fetch64(s + 8);
    uint64_t c = Fetch64(s + len - 24);
    uint64_t d = Fetch64(s + len - 32);
    uint64_t e = Fetch64(s + 16) * k2;
    uint64_t f = Fetch64(s + 24) * 9;
    uint64_t g = Fetch64(s + len - 8);
    uint64_t h = Fetch64(s + len - 16) * mul;
    uint64_t u = Rotate64(a + g, 43) + (Rotate64(b, 30) + c) * 9;
    uint64_t v = ((a + g) ^ d) + f + 1;
    uint64_t w = ByteSwap64((u + v) * mul) + h;
    uint64_t x = Rotate64(e + f, 42) + c;
    uint64_t y = (ByteSwap64((v + w) * mul) + g) * mul;
    uint64_t z = e + f + c;
    a = ByteSwap64((x + z) * mul + y) + b;
    b = ShiftMix((z + a) * mul + d + h) * mul;
    return b + x;
}

using Pair64 = std::pair<uint64_t, uint64_t>;

// Mixes four data words w to z into the two-word state a, b. The second result adds back c, the
// state after w alone.
Pair64 WeakHashLen32WithSeeds(uint64_t w, uint64_t x, uint64_t y, uint64_t z, uint64_t a, uint64_t b)
{
    a += w;
    b = Rotate64(b + a + z, 21);
    uint64_t c = a;
    a += x;
    a += y;
    b += Rotate64(a, 44);
    return {a + z, b + c};
}

Pair64 WeakHashLen32WithSeeds(const uint8_t* s, uint64_t a, uint64_t b)
{
    return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

} // namespace

uint32_t CityHash32(const void* data, size_t len)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    if (len <= 24) {
        if (len <= 12)
            return len <= 4 ? Hash32Len0to4(s, len) : Hash32Len5to12(s, len);
        return Hash32Len13to24(s, len);
    }

    uint32_t h = uint32_t(len), g = c1 * uint32_t(len), f = g;
    // The last 20 bytes enter the state before the loop, which therefore need not handle a partial
    // block.
    uint32_t a0 = Rotate32(Fetch32(s + len - 4) * c1, 17) * c2;
    uint32_t a1 = Rotate32(Fetch32(s + len - 8) * c1, 17) * c2;
    uint32_t a2 = Rotate32(Fetch32(s + len - 16) * c1, 17) * c2;
    uint32_t a3 = Rotate32(Fetch32(s + len - 12) * c1, 17) * c2;
    uint32_t a4 = Rotate32(Fetch32(s + len - 20) * c1, 17) * c2;
    h ^= a0;
    h = Rotate32(h, 19);
    h = h * 5 + 0xe6546b64u;
    h ^= a2;
    h = Rotate32(h, 19);
    h = h * 5 + 0xe6546b64u;
    g ^= a1;
    g = Rotate32(g, 19);
    g = g * 5 + 0xe6546b64u;
    g ^= a3;
    g = Rotate32(g, 19);
    g = g * 5 + 0xe6546b64u;
    f += a4;
    f = Rotate32(f, 19);
    f = f * 5 + 0xe6546b64u;

    // Leaves 1 to 20 bytes to the tail read above: 25 and 40 bytes both take one block, 41 take
    // two.
    size_t iterations = (len - 1) / 20;
    do {
        uint32_t b0 = Rotate32(Fetch32(s) * c1, 17) * c2;
        uint32_t b1 = Fetch32(s + 4);
        uint32_t b2 = Rotate32(Fetch32(s + 8) * c1, 17) * c2;
        uint32_t b3 = Rotate32(Fetch32(s + 12) * c1, 17) * c2;
        uint32_t b4 = Fetch32(s + 16);
        h ^= b0;
        h = Rotate32(h, 18);
        h = h * 5 + 0xe6546b64u;
        f += b1;
        f = Rotate32(f, 19);
        f = f * c1;
        g += b2;
        g = Rotate32(g, 18);
        g = g * 5 + 0xe6546b64u;
        h ^= b3 + b1;
        h = Rotate32(h, 19);
        h = h * 5 + 0xe6546b64u;
        g ^= b4;
        g = ByteSwap32(g) * 5;
        h += b4 * 5;
        h = ByteSwap32(h);
        f += b0;
        // Rotate the roles of the three lanes: (f, h, g) <- (g, f, h).
        std::swap(f, h);
        std::swap(f, g);
        s += 20;
    } while (--iterations != 0);

    g = Rotate32(g, 11) * c1;
    g = Rotate32(g, 17) * c1;
    f = Rotate32(f, 11) * c1;
    f = Rotate32(f, 17) * c1;
    h = Rotate32(h + g, 19);
    h = h * 5 + 0xe6546b64u;
    h = Rotate32(h, 17) * c1;
    h = Rotate32(h + f, 19);
    h = h * 5 + 0xe6546b64u;
    h = Rotate32(h, 17) * c1;
    return h;
}

uint64_t CityHash64(const void* data, size_t len)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    if (len <= 32) {
        if (len <= 16)
            return HashLen0to16(s, len);
        return HashLen17to32(s, len);
    }
    if (len <= 64)
        return HashLen33to64(s, len);

    // Longer inputs: hash the tail first, then 64-byte blocks with 56 bytes of state.
    uint64_t x = Fetch64(s + len - 40);
    uint64_t y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
    uint64_t z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
    Pair64 v = WeakHashLen32WithSeeds(s + len - 64, len, z);
    Pair64 w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + Fetch64(s);

    // The blocks stop 1 to 64 bytes before the end, and v and w already hold the last 64 bytes. So
    // 65 and 128 bytes run one block and 129 run two; the count is never zero here.
    size_t remaining = (len - 1) & ~size_t(63);
    do {
        x = Rotate64(x + y + v.first + Fetch64(s + 8), 37) * k1;
        y = Rotate64(y + v.second + Fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + Fetch64(s + 40);
        z = Rotate64(z + w.first, 33) * k1;
        // Uses w of the previous round, so it must come before w is replaced.
        v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
        std::swap(z, x);
        s += 64;
        remaining -= 64;
    } while (remaining != 0);
    return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z, HashLen16(v.second, w.second) + x);
}

uint64_t CityHash64WithSeed(const void* data, size_t length, uint64_t seed)
{
    return CityHash64WithSeeds(data, length, k2, seed);
}

uint64_t CityHash64WithSeeds(const void* data, size_t length, uint64_t seed0, uint64_t seed1)
{
    // The seeds enter after the data, so inputs with equal CityHash64 stay equal under every seed
    // pair. Through CityHash64WithSeed, empty data with seed 0 gives 0, as k2 - k2 leaves nothing
    // to mix.
    return HashLen16(CityHash64(data, length) - seed0, seed1);
}
