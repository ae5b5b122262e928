#pragma once
// Writers of file maps ("MAP3"/"MAP4") and their .big archives for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct MapRecordSpec {
    uint32_t key = 0;
    uint32_t storedSize = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t version = 0;
    uint8_t compressed = 0;
};

// The key the game computes for a path (slashes, lower case, standard CRC-32).
uint32_t MapKeyOf(const std::string& path);

// Magic and records exactly as given (no sorting); kind is '3' or '4'.
std::vector<uint8_t> WriteMapFile(char kind, const std::vector<MapRecordSpec>& records);

struct PackFile {
    std::string path; // relative path, keyed like the game does
    std::vector<uint8_t> data;
    // Non-zero: the archive holds data as a .zc stream and the record's size is data's size
    // (what the file inflates to). Only a file at offset 0 can be read this way.
    uint8_t compressed = 0;
};

struct Pack {
    std::vector<uint8_t> map;
    std::vector<uint8_t> big;
    std::vector<MapRecordSpec> records; // in archive order
};

// Packs files the way the mod packer does: records keyed by path, sorted by key for '4'
// (kept in the given order for '3'), bytes padded to 2048 in the archive. Compressed files,
// which the packer never writes, are stored as their .zc streams.
Pack WritePack(const std::vector<PackFile>& files, char kind = '4', uint32_t version = 1);

} // namespace testsupport
