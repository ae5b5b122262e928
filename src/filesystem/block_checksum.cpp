#include "filesystem/block_checksum.h"

#include "core/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>
#define RUVANE_BLOCK_CHECKSUM_FOLDS 1
#endif

namespace {

// zlib answers the inverted register; size_t lengths are taken whole.
uint32_t BlockChecksumZlib(uint32_t reg, const uint8_t* data, size_t size)
{
    return ~uint32_t(::crc32_z(~uLong(reg) & 0xFFFFFFFFuL, data, z_size_t(size)));
}

#ifdef RUVANE_BLOCK_CHECKSUM_FOLDS

// Below this the folding's set-up costs more than it saves.
constexpr size_t kBlockChecksumFoldMinimum = 256;

__attribute__((target("pclmul,sse2"))) inline __m128i BlockChecksumFoldLane(__m128i lane, __m128i constants,
                                                                             __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Carry-less multiplication folds the bytes four 16-byte lanes at a time into one 16-byte
// remainder with the same CRC, whose register the byte table then finishes together with
// the last few bytes. The constants are x^(512+32), x^(512-32), x^(128+32) and x^(128-32)
// modulo the polynomial, bit-reflected and shifted left by one.
__attribute__((target("pclmul,sse2"))) uint32_t BlockChecksumFolded(uint32_t reg, const uint8_t* p, size_t size)
{
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x0 = BlockChecksumFoldLane(x0, fold4, load(p));
        x1 = BlockChecksumFoldLane(x1, fold4, load(p + 16));
        x2 = BlockChecksumFoldLane(x2, fold4, load(p + 32));
        x3 = BlockChecksumFoldLane(x3, fold4, load(p + 48));
        p += 64;
        size -= 64;
    }
    x1 = BlockChecksumFoldLane(x0, fold1, x1);
    x2 = BlockChecksumFoldLane(x1, fold1, x2);
    x3 = BlockChecksumFoldLane(x2, fold1, x3);
    while (size >= 16) {
        x3 = BlockChecksumFoldLane(x3, fold1, load(p));
        p += 16;
        size -= 16;
    }
    alignas(16) uint8_t remainder[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(remainder), x3);
    return crc::Update(crc::Update(0u, remainder, sizeof remainder), p, size);
}

bool BlockChecksumCanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}

#endif

} // namespace

uint32_t BankBlockChecksum(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
#ifdef RUVANE_BLOCK_CHECKSUM_FOLDS
    if (size >= kBlockChecksumFoldMinimum && BlockChecksumCanFold())
        return BlockChecksumFolded(0xFFFFFFFFu, bytes, size);
#endif
    return BlockChecksumZlib(0xFFFFFFFFu, bytes, size);
}
