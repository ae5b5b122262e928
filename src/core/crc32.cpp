/*
 * Computes the checksum eight bytes per step from tables built at compile time, then finishes the
 * tail bytewise. The register goes in and comes out unchanged in form, so data fed in several
 * pieces gives the same result as one call.
 */
#include "core/crc32.h"

#include <array>
#include <cstring>

namespace crc {
namespace {

// Slicing-by-8 tables: table[0] is the classic byte table, table[k] advances k more bytes.
struct Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr Tables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // Needs all of t[0] first: each t[k] entry pushes one more zero byte through it.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
};

constexpr Tables kTables;

} // namespace

const uint32_t* Table()
{
    return kTables.t[0].data();
}

uint32_t Update(uint32_t crc, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = kTables.t;
    while (size >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc; // little-endian host
        // The block's first byte has seven bytes after it, hence t[7]; the last has none, hence
        // t[0].
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

} // namespace crc
