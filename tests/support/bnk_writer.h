#pragma once
// Writer of BNK banks for tests: entries with type, subtype, date and path; the type table,
// the names tree (escaped name lengths included), the order table in the width the entry
// count asks for, an optional fifth block, and correct block checksums.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct BnkEntrySpec {
    std::string path; // inside the bank, '\' or '/' separated; empty: no leaf
    int16_t type = 0;
    int16_t subtype = 0;
    std::vector<uint8_t> data;
    uint32_t date = 0; // packed (see PackBankDate)
};

struct BnkOptions {
    bool typeTable = true;
    bool namesTree = true;
    bool orderTable = true;
    bool fifthBlock = false;
    // The fifth block holds the whole data area, so that parsing checksums every entry.
    bool dataInFifthBlock = false;
    uint32_t alignment = 16;
    uint32_t baseYear = 1980;
    int16_t defaultType = 0;
    int16_t defaultSubtype = 0;
};

// Where the writer put the sections (offsets of the blocks in the file, 0 when absent).
struct BnkLayout {
    uint32_t entryTable = 0, typeTable = 0, namesTree = 0, orderTable = 0, fifthBlock = 0, dataOffset = 0;
    std::vector<uint32_t> entryOffsets;
};

uint32_t PackBankDate(uint32_t yearsAfterBase, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                      uint32_t second);

// The names tree payload for the paths (extension levels split off, shared directories
// merged, pre-order); leafEntries receives the entry index of each leaf in tree order.
std::vector<uint8_t> BuildNamesTree(const std::vector<std::string>& paths, std::vector<uint32_t>* leafEntries);

// Head bytes of a tree node name of the given length (escapes at 127 and 128).
std::vector<uint8_t> LeafHead(uint32_t length);
std::vector<uint8_t> DirHead(uint32_t length, uint32_t childCount);

// Order table values in the width an entry count of n asks for.
std::vector<uint8_t> OrderTableBytes(const std::vector<uint32_t>& values, uint32_t n);

std::vector<uint8_t> WriteBnk(const std::vector<BnkEntrySpec>& entries, const BnkOptions& options = {},
                              BnkLayout* layout = nullptr);

// A bank whose names tree and order table are given as raw payloads.
std::vector<uint8_t> WriteBnkWithTree(const std::vector<BnkEntrySpec>& entries, const std::vector<uint8_t>& tree,
                                      const std::vector<uint8_t>& order, BnkLayout* layout = nullptr);

// Recomputes the checksums of the header and of every section after a test patched bytes.
void ResealBnk(std::vector<uint8_t>& image);

} // namespace testsupport
