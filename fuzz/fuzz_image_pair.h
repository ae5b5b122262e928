#pragma once
// The input of a fuzz target that reads two images: a 32-bit little-endian size of the first,
// the first image, then the second. Each is copied into an allocation of exactly its size, so
// that a read past either is a finding.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

struct FuzzImagePair {
    std::unique_ptr<uint8_t[]> first, second;
    uint32_t firstSize = 0, secondSize = 0;
};

// False for an input too short, larger than 1 MiB, or whose first size runs past it. The first
// size is the 32-bit value with only the bits of `sizeBits` kept (a target may give the others
// a meaning of its own).
inline bool SplitFuzzImagePair(const uint8_t* data, size_t size, FuzzImagePair& pair, uint32_t sizeBits = ~0u)
{
    if (size < 4 || size > (1u << 20))
        return false;
    std::memcpy(&pair.firstSize, data, 4);
    pair.firstSize &= sizeBits;
    if (pair.firstSize > size - 4)
        return false;
    pair.secondSize = uint32_t(size - 4 - pair.firstSize);
    pair.first.reset(new uint8_t[pair.firstSize]);
    pair.second.reset(new uint8_t[pair.secondSize]);
    std::memcpy(pair.first.get(), data + 4, pair.firstSize);
    std::memcpy(pair.second.get(), data + 4 + pair.firstSize, pair.secondSize);
    return true;
}
