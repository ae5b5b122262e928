#pragma once
// Loads of little-endian values from bytes at any alignment, as the retail files store them
// (the host is little-endian).

#include <cstdint>
#include <cstring>

template <class T>
inline T LoadUnaligned(const void* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

inline uint32_t LoadU32(const void* bytes) { return LoadUnaligned<uint32_t>(bytes); }
inline uint16_t LoadU16(const void* bytes) { return LoadUnaligned<uint16_t>(bytes); }
inline int16_t LoadI16(const void* bytes) { return LoadUnaligned<int16_t>(bytes); }
inline float LoadF32(const void* bytes) { return LoadUnaligned<float>(bytes); }
