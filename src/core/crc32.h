#pragma once
// CRC-32 over the reflected IEEE 802.3 polynomial 0xEDB88320.
//
// Two results are used by the data formats: the standard CRC-32 (register started at
// 0xFFFFFFFF and inverted at the end; file-map keys, kaStore type ids) and the bank
// checksum, which is the same register without the final inversion.

#include <cstddef>
#include <cstdint>

namespace crc {

// The 256-entry table of the polynomial.
const uint32_t* Table();

// Feeds bytes into a running register (no inversion on either side).
uint32_t Update(uint32_t crc, const void* data, size_t size);

// Standard CRC-32: "123456789" gives 0xCBF43926.
inline uint32_t Standard(const void* data, size_t size)
{
    return ~Update(0xFFFFFFFFu, data, size);
}

// Bank checksum: "123456789" gives 0x340BC6D9; an empty payload gives 0xFFFFFFFF.
inline uint32_t Bank(const void* data, size_t size)
{
    return Update(0xFFFFFFFFu, data, size);
}

} // namespace crc
