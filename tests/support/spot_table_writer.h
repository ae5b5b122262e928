#pragma once
// The spot tables the spot streamer reads: the level's main table of 64-byte records and a
// sector table's 32-byte records.

#include <cstdint>
#include <vector>

namespace testsupport {

struct MainSpot {
    uint64_t key;
    const char* name; // copied into the 9 name bytes (the ninth a zero unless filled)
    float x, z;
    int32_t kind = 0;
    bool fillNameBytes = false; // no zero within the 9 bytes
};

// The main table's records in the order given (the streamer searches it by halves: list the
// keys in ascending order).
std::vector<uint8_t> WriteMainSpotTable(const std::vector<MainSpot>& spots);
// A sector table's records, each the spot's key and zeros.
std::vector<uint8_t> WriteSectorSpotRecords(const std::vector<uint64_t>& keys);

} // namespace testsupport
