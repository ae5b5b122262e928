#pragma once
// The spot tables: the world table's 64-byte records (every field), a sector placement
// table's 240-byte records, and a whole ".SPT" entry around either.

#include <cstdint>
#include <vector>

namespace testsupport {

struct MainSpot {
    uint64_t key;
    const char* name; // copied into the 8 picture-name bytes (and a ninth zero unless filled)
    float x, z;
    uint8_t kind = 0;
    bool fillNameBytes = false; // no zero within the 9 bytes
    uint8_t subKind = 0;
    uint8_t level = 0;
    float y = 0.0f;
    uint16_t road = 0;
    uint8_t segment = 0;
    uint8_t vehicles = 0; // 0 cars and bikes, 1 cars, 2 bikes
    uint32_t carId = 0;
    uint64_t brandKey = 0;
    uint8_t restriction = 0; // 0 none, 1 brand, 2 one car, 3 one group, 4 range of groups
    uint8_t group = 0;
    uint8_t highGroup = 0;
    uint8_t lowGroup = 0;
    uint8_t challenge = 0; // class in the high 4 bits, variant in the low 4 bits
    uint64_t nameHash = 0;
};

// The world table's records in the order given (searched by halves: list the keys in
// ascending order).
std::vector<uint8_t> WriteMainSpotTable(const std::vector<MainSpot>& spots);

struct SectorSpotSpec {
    uint64_t key = 0;
    float rotation[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
    float markerHeading = 0.0f;
    std::vector<uint16_t> cells; // up to 32 visibility cells (0xFFFF ends them)
    float signMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
std::vector<uint8_t> WriteSectorSpots(const std::vector<SectorSpotSpec>& spots);
// Placement records holding only their keys.
std::vector<uint8_t> WriteSectorSpotRecords(const std::vector<uint64_t>& keys);

// A ".SPT" entry: the 32-byte header (version, layout, "SPTA" and the chunk size, which
// defaults to the records' size plus 16) and the records.
std::vector<uint8_t> WriteSpotTableEntry(const std::vector<uint8_t>& records, uint32_t version = 1,
                                         uint32_t layout = 7, int64_t chunkSize = -1);

} // namespace testsupport
