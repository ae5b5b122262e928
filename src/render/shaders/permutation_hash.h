#pragma once
// The 64-bit hash of a shader permutation key: a CRC, most significant bit first, without
// reflection or final XOR, polynomial 0x0060034000F0D50B, register initialised to
// 0xFAC432B10CD5E44A, no augmentation; the result is the register with its 32-bit halves
// exchanged. The shader descriptor table is keyed by these values.

#include <cstddef>
#include <cstdint>

constexpr size_t kPermutationKeySize = 88;

uint64_t ComputePermutationHash(const uint8_t* key, size_t size);
