#include "support/spot_table_writer.h"

#include <cstring>

namespace testsupport {

std::vector<uint8_t> WriteMainSpotTable(const std::vector<MainSpot>& spots)
{
    constexpr size_t kRecordSize = 64;
    std::vector<uint8_t> table(spots.size() * kRecordSize, 0);
    for (size_t i = 0; i < spots.size(); ++i) {
        uint8_t* r = table.data() + i * kRecordSize;
        std::memcpy(r, &spots[i].key, 8);
        std::strncpy(reinterpret_cast<char*>(r + 8), spots[i].name, 8);
        if (spots[i].fillNameBytes)
            std::memset(r + 8, 'A', 9);
        const float y = 0.0f;
        std::memcpy(r + 16, &spots[i].x, 4);
        std::memcpy(r + 20, &y, 4);
        std::memcpy(r + 24, &spots[i].z, 4);
        std::memcpy(r + 28, &spots[i].kind, 4);
    }
    return table;
}

std::vector<uint8_t> WriteSectorSpotRecords(const std::vector<uint64_t>& keys)
{
    std::vector<uint8_t> records(keys.size() * 32, 0);
    for (size_t i = 0; i < keys.size(); ++i)
        std::memcpy(records.data() + 32 * i, &keys[i], 8);
    return records;
}

} // namespace testsupport
