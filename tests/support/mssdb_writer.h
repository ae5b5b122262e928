#pragma once
// "DataBase/MSSDB.bin" of the map-screenshot tool: a 32-byte header and 160-byte camera
// records, in either byte order, with any claimed count, optionally cut short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct MssdbRecord {
    uint32_t category = 0;
    std::string name;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float fov = 1.0f;
    float nearPlane = -1.0f;
    float farPlane = -1.0f;
};

struct MssdbOptions {
    bool littleEndian = false;
    int64_t claimedCount = -1; // -1: the number of records
    size_t cutTo = SIZE_MAX;   // the file's length when shorter
    bool badMagic = false;
};

std::vector<uint8_t> WriteMssdb(const std::vector<MssdbRecord>& records, const MssdbOptions& options = {});

} // namespace testsupport
