#pragma once
// Checksum of a bank block: the CRC-32 register (reflected 0xEDB88320, started at
// 0xFFFFFFFF) after the last byte, without the final inversion; the same value as
// crc::Bank. Whole images are checked when they are parsed, so this folds the bytes with
// carry-less multiplication where the processor has it (several times zlib's interleaved
// CRC) and uses zlib's CRC elsewhere and for short blocks.

#include <cstddef>
#include <cstdint>

uint32_t BankBlockChecksum(const void* data, size_t size);
