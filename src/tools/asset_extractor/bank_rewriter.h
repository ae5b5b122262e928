#pragma once
// Rewriting a BNK bank image with one entry's content replaced, on bytes alone: every entry's
// data is laid out again in table order with the bank's alignment and fill padding, the end of
// the data is rounded up to 2048 bytes, and the total size, data-section size, entry records
// and the CRCs of the entry-table block and of the header block are recomputed. Everything
// before the data section (header, names tree, type and order tables, other blocks) is copied
// as it was, and every entry keeps its date.
//
// Fields used (little-endian): 0 u32 header payload size, 4 u32 its block CRC over bytes 8 to
// 8 + that size, 8 "KNAB", 24 total size, 28 data-section size, 36 i32 data alignment, 40 i32
// entry count, 48 u32 offset T of the entry-table block, 68 u32 data start. The entry table is
// {u32 payload size, u32 payload CRC, payload}; the payload holds count + 1 records of
// {i32 offset, i32 size, u32 packed date, u32 unused}, the last being the end record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The text that fill padding is made of (64 characters).
extern const char kBankPaddingText[65];

struct BankImageHeader {
    uint32_t headerSize = 0;   // payload size of the header block
    int32_t totalSize = 0;
    uint32_t dataSize = 0;
    int32_t alignment = 0;
    int32_t entryCount = 0;
    uint32_t entryTable = 0;   // offset T of the entry-table block
    uint32_t dataStart = 0;
};

struct BankEntryRecord {
    int32_t offset = 0;
    int32_t size = 0;
    uint32_t date = 0;
    uint32_t unused = 0;
};

// Reads the header fields; false when the image holds fewer than 72 bytes or lacks "KNAB".
bool ReadBankHeader(const std::vector<uint8_t>& bank, BankImageHeader& header);
// Copies the count + 1 records; false when the count is negative or the records do not fit.
bool ReadBankEntryTable(const std::vector<uint8_t>& bank, const BankImageHeader& header,
                        std::vector<BankEntryRecord>& records);

// Grows the bytes to newSize with fill padding (nothing when they are that long already).
// Byte k of a run is 0 when k mod 257 is 256, else character (k mod 257) mod 64 of the text.
void AppendBankPadding(std::vector<uint8_t>& bytes, size_t newSize);

// The new image with entry `index` holding `content`. False with the reason in error ("not a
// bank", "entry index out of range", "bad data section", "entries are not stored in table
// order"), out untouched.
bool RewriteBankEntry(const std::vector<uint8_t>& bank, int32_t index, const std::vector<uint8_t>& content,
                      std::vector<uint8_t>& out, std::string& error);

// The first entry in table order whose data (at least 4 bytes, inside the image) begins with
// magic read as a little-endian u32; -1 when none does or the image is no bank.
int32_t FindBankEntryByMagic(const std::vector<uint8_t>& bank, uint32_t magic);
