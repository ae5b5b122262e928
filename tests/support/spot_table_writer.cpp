/*
 * Writes spot records as fixed-size byte images, placing each field at its own offset in a
 * zero-filled buffer. WriteMainSpotTable and WriteSectorSpots produce bare records, and
 * WriteSpotTableEntry puts a header in front of such bytes. WriteSectorSpotRecords is a short way
 * to sector records that differ only by key.
 */
#include "support/spot_table_writer.h"

#include <cstring>

namespace testsupport {

namespace {

// Copies the value's bytes in the host's order; memcpy needs no alignment at the target. The
// argument's type sets the width written, so it must match the field.
template <typename T>
void SpotWriterPut(uint8_t* at, const T& value)
{
    std::memcpy(at, &value, sizeof(T));
}

} // namespace

std::vector<uint8_t> WriteMainSpotTable(const std::vector<MainSpot>& spots)
{
    constexpr size_t kRecordSize = 64;
    std::vector<uint8_t> table(spots.size() * kRecordSize, 0);
    for (size_t i = 0; i < spots.size(); ++i) {
        const MainSpot& s = spots[i];
        uint8_t* r = table.data() + i * kRecordSize;
        SpotWriterPut(r, s.key);
        // Pads a short name with zeros; one of eight or more characters is cut to eight and has no
        // terminator.
        std::strncpy(reinterpret_cast<char*>(r + 8), s.name, 8);
        if (s.fillNameBytes)
            std::memset(r + 8, 'A', 9);
        SpotWriterPut(r + 16, s.x);
        SpotWriterPut(r + 20, s.y);
        SpotWriterPut(r + 24, s.z);
        r[28] = s.kind;
        r[29] = s.subKind;
        r[30] = s.level;
        SpotWriterPut(r + 32, s.road);
        r[34] = s.segment;
        r[35] = s.vehicles;
        SpotWriterPut(r + 36, s.carId);
        SpotWriterPut(r + 40, s.brandKey);
        r[48] = s.restriction;
        r[49] = s.group;
        r[50] = s.highGroup;
        r[51] = s.lowGroup;
        r[31] = s.challenge;
        SpotWriterPut(r + 56, s.nameHash);
    }
    return table;
}

std::vector<uint8_t> WriteSectorSpots(const std::vector<SectorSpotSpec>& spots)
{
    constexpr size_t kRecordSize = 240;
    std::vector<uint8_t> records(spots.size() * kRecordSize, 0);
    for (size_t i = 0; i < spots.size(); ++i) {
        const SectorSpotSpec& s = spots[i];
        uint8_t* r = records.data() + i * kRecordSize;
        SpotWriterPut(r, s.key);
        std::memcpy(r + 16, s.rotation, 12);
        std::memcpy(r + 32, s.position, 12);
        SpotWriterPut(r + 44, s.markerHeading);
        // All 32 slots are written: cells {5, 9} give 5, 9 and thirty times 0xFFFF. Cells past the
        // 32nd are dropped, and a full list has no end mark.
        for (size_t c = 0; c < 32; ++c)
            SpotWriterPut(r + 48 + 2 * c, c < s.cells.size() ? s.cells[c] : uint16_t(0xFFFF));
        std::memcpy(r + 112, s.signMatrix, 64);
    }
    return records;
}

// The other fields keep the defaults of SectorSpotSpec, so the records also carry an identity sign
// matrix and 32 cells of 0xFFFF.
std::vector<uint8_t> WriteSectorSpotRecords(const std::vector<uint64_t>& keys)
{
    std::vector<SectorSpotSpec> spots;
    for (uint64_t key : keys) {
        SectorSpotSpec spot;
        spot.key = key;
        spots.push_back(spot);
    }
    return WriteSectorSpots(spots);
}

std::vector<uint8_t> WriteSpotTableEntry(const std::vector<uint8_t>& records, uint32_t version, uint32_t layout,
                                         int64_t chunkSize)
{
    std::vector<uint8_t> entry(32 + records.size(), 0);
    std::memcpy(entry.data(), ".SPT", 4);
    SpotWriterPut(entry.data() + 4, version);
    SpotWriterPut(entry.data() + 8, layout);
    std::memcpy(entry.data() + 16, "SPTA", 4);
    // A chunk size of zero or more is written as given, even when it disagrees with the records.
    // The default counts the bytes from offset 16 on: one 64-byte record gives 80.
    SpotWriterPut(entry.data() + 20, chunkSize >= 0 ? uint32_t(chunkSize) : uint32_t(records.size() + 16));
    // An empty vector's data may be null, which memcpy does not accept even for zero bytes.
    if (!records.empty())
        std::memcpy(entry.data() + 32, records.data(), records.size());
    return entry;
}

} // namespace testsupport
