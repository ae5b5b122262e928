#include "filesystem/block_checksum.h"

#include <zlib.h>

uint32_t BankBlockChecksum(const void* data, size_t size)
{
    // zlib answers the inverted register; size_t lengths are taken whole.
    return ~uint32_t(::crc32_z(0uL, static_cast<const Bytef*>(data), z_size_t(size)));
}
