#pragma once
// The world's reading of the scenario's world spot table: 64-byte records whose key is the
// first eight bytes, whose position is three floats from byte 16 and whose kind is byte 28.

#include "core/unaligned.h"

#include <cstddef>
#include <cstdint>

struct WorldSpotRecords {
    static constexpr uint32_t kSize = 64;
    static constexpr uint8_t kChallenge = 7;

    const uint8_t* records = nullptr;
    uint32_t count = 0;

    const uint8_t* Record(uint32_t n) const { return n < count ? records + std::size_t(n) * kSize : nullptr; }
    static float X(const uint8_t* record) { return LoadF32(record + 16); }
    static float Z(const uint8_t* record) { return LoadF32(record + 24); }
    static uint8_t Kind(const uint8_t* record) { return record[28]; }
    static uint64_t Key(const uint8_t* record) { return LoadUnaligned<uint64_t>(record); }

    // Bisection over the sorted keys; -1 (null) when absent or the table is empty.
    int32_t IndexOf(uint64_t key) const
    {
        if (!records || !count)
            return -1;
        uint32_t lo = 0, hi = count, mid = count / 2;
        while (hi - lo > 1) {
            if (Key(Record(mid)) > key)
                hi = mid;
            else
                lo = mid;
            mid = lo + (hi - lo) / 2;
        }
        return Key(Record(lo)) == key ? int32_t(lo) : -1;
    }
    const uint8_t* Find(uint64_t key) const
    {
        const int32_t index = IndexOf(key);
        return index < 0 ? nullptr : Record(uint32_t(index));
    }
};
