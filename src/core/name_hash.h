#pragma once
// Name keys and general-purpose hashes.
//
// ComputeNameKey is the key under which the retail data stores its resource names, so
// its value must stay exactly as it is. CityHash (version 1.1, little-endian reads) is
// our own general-purpose hash: it keys the command registry and the render caches.

#include <cstddef>
#include <cstdint>

// 64-bit key of a resource name: ASCII letters are upper-cased, and character i is added
// (modulo 256) to byte i mod 8 of the key, byte 0 the least significant. Longer names fold
// their tails onto the first eight bytes. A null or empty name gives 0.
uint64_t ComputeNameKey(const char* name);

uint32_t CityHash32(const void* data, size_t length);
uint64_t CityHash64(const void* data, size_t length);
uint64_t CityHash64WithSeed(const void* data, size_t length, uint64_t seed);
uint64_t CityHash64WithSeeds(const void* data, size_t length, uint64_t seed0, uint64_t seed1);
