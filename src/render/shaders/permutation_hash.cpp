/*
 * Hashes a byte key to 64 bits as a table-driven polynomial remainder, one byte per step and most
 * significant bit first, with the table built at compile time.
 */
#include "render/shaders/permutation_hash.h"

#include <array>

namespace {

constexpr uint64_t kPermutationPolynomial = 0x0060034000F0D50Bull;
constexpr uint64_t kPermutationInitial = 0xFAC432B10CD5E44Aull;

constexpr std::array<uint64_t, 256> MakePermutationTable()
{
    std::array<uint64_t, 256> table{};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t v = i << 56;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & (1ull << 63)) ? (v << 1) ^ kPermutationPolynomial : v << 1;
        table[i] = v;
    }
    return table;
}

constexpr std::array<uint64_t, 256> kPermutationTable = MakePermutationTable();

} // namespace

uint64_t ComputePermutationHash(const uint8_t* key, size_t size)
{
    uint64_t reg = kPermutationInitial;
    for (size_t i = 0; i < size; ++i)
        reg = ((reg << 8) | key[i]) ^ kPermutationTable[reg >> 56];
    // Swaps the two 32-bit halves; an empty key thus gives 0x0CD5E44AFAC432B1.
    return reg << 32 | reg >> 32;
}
