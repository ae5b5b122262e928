#pragma once
// Checksum of a bank block: the CRC-32 register (reflected 0xEDB88320, started at
// 0xFFFFFFFF) after the last byte, without the final inversion; the same value as
// crc::Bank. Whole images are checked when they are parsed, so this uses zlib's
// interleaved CRC, which runs several times faster than a table walk.

#include <cstddef>
#include <cstdint>

uint32_t BankBlockChecksum(const void* data, size_t size);
