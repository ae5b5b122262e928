#pragma once
// Writer of the serialised object arrays that bank resources hold: u32 tag, u32 total size,
// u32 count n, n + 1 u32 offsets from the table start, the elements, then at the next multiple
// of 8 (counted from the object start) a table of n 8-byte slots.

#include "support/byte_writer.h"

#include <cstdint>
#include <vector>

namespace testsupport {

// With keys (one per element; missing ones are 0x5107000000000000 + index).
inline std::vector<uint8_t> WriteArrayObject(const std::vector<std::vector<uint8_t>>& elements,
                                             const std::vector<uint64_t>& keys)
{
    const uint32_t n = uint32_t(elements.size());
    ByteWriter w;
    w.U32LE(0xDEAD).U32LE(0).U32LE(n);
    size_t tableAt = w.Size();
    w.Zeros(4 * (size_t(n) + 1));
    std::vector<uint32_t> offsets;
    for (const auto& e : elements) {
        offsets.push_back(uint32_t(w.Size() - 12));
        w.Bytes(e);
    }
    offsets.push_back(uint32_t(w.Size() - 12));
    for (uint32_t j = 0; j <= n; ++j)
        w.PatchU32LE(tableAt + 4 * size_t(j), offsets[j]);
    if (n) {
        w.Align(8);
        for (uint32_t j = 0; j < n; ++j)
            w.U64LE(j < keys.size() ? keys[j] : 0x5107000000000000ull + j);
    }
    w.PatchU32LE(4, uint32_t(w.Size()));
    return w.bytes;
}

inline std::vector<uint8_t> WriteArrayObject(const std::vector<std::vector<uint8_t>>& elements)
{
    return WriteArrayObject(elements, {});
}

} // namespace testsupport
