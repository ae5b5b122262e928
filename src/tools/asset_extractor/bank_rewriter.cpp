#include "tools/asset_extractor/bank_rewriter.h"

#include "core/crc32.h"

#include <algorithm>
#include <cstring>

const char kBankPaddingText[65] = "STNICC2000 RULEZPADDING DATAS...-ORIC AND VORLA--COOL  MACHINES-";

namespace {

constexpr size_t kBnkHeaderBytes = 72;
constexpr size_t kBnkRecordSize = 16;
constexpr uint64_t kBnkSectorSize = 2048;

uint32_t BnkU32(const std::vector<uint8_t>& b, uint64_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void BnkPut32(std::vector<uint8_t>& b, uint64_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Exact for any alignment; the mask form that banks are written with agrees for powers of two.
uint64_t BnkRoundUp(uint64_t x, uint64_t alignment)
{
    return (x + alignment - 1) / alignment * alignment;
}

// The header, readable, with every record of the entry table inside the image.
bool BnkCheck(const std::vector<uint8_t>& bank, BankImageHeader& header, std::vector<BankEntryRecord>& records)
{
    return ReadBankHeader(bank, header) && ReadBankEntryTable(bank, header, records);
}

// The header block's CRC range and the entry-table block with its records lie before the data
// start, itself past the 72 header bytes and inside the image: otherwise the CRCs would be
// taken past the image and the new records written over entry data or past the output.
bool BnkSectionsBeforeData(const std::vector<uint8_t>& bank, const BankImageHeader& header)
{
    const uint64_t dataStart = header.dataStart;
    if (dataStart < kBnkHeaderBytes || dataStart > bank.size())
        return false;
    const uint64_t tableAt = header.entryTable;
    const uint64_t payloadEnd = tableAt + 8 + uint64_t(BnkU32(bank, tableAt));
    const uint64_t recordsEnd = tableAt + 8 + (uint64_t(header.entryCount) + 1) * kBnkRecordSize;
    return 8 + uint64_t(header.headerSize) <= dataStart && payloadEnd <= dataStart && recordsEnd <= dataStart;
}

} // namespace

bool ReadBankHeader(const std::vector<uint8_t>& bank, BankImageHeader& header)
{
    if (bank.size() < kBnkHeaderBytes || std::memcmp(bank.data() + 8, "KNAB", 4) != 0)
        return false;
    header.headerSize = BnkU32(bank, 0);
    header.totalSize = int32_t(BnkU32(bank, 24));
    header.dataSize = BnkU32(bank, 28);
    header.alignment = int32_t(BnkU32(bank, 36));
    header.entryCount = int32_t(BnkU32(bank, 40));
    header.entryTable = BnkU32(bank, 48);
    header.dataStart = BnkU32(bank, 68);
    return true;
}

bool ReadBankEntryTable(const std::vector<uint8_t>& bank, const BankImageHeader& header,
                        std::vector<BankEntryRecord>& records)
{
    if (header.entryCount < 0)
        return false;
    const uint64_t count = uint64_t(header.entryCount) + 1;
    const uint64_t first = uint64_t(header.entryTable) + 8;
    if (first + count * kBnkRecordSize > bank.size())
        return false;
    records.resize(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = first + i * kBnkRecordSize;
        records[i] = {int32_t(BnkU32(bank, at)), int32_t(BnkU32(bank, at + 4)), BnkU32(bank, at + 8),
                      BnkU32(bank, at + 12)};
    }
    return true;
}

void AppendBankPadding(std::vector<uint8_t>& bytes, size_t newSize)
{
    if (newSize <= bytes.size())
        return;
    const size_t count = newSize - bytes.size();
    bytes.reserve(newSize);
    for (size_t k = 0; k < count; ++k) {
        const size_t inRun = k % 257;
        bytes.push_back(inRun == 256 ? 0 : uint8_t(kBankPaddingText[inRun % 64]));
    }
}

bool RewriteBankEntry(const std::vector<uint8_t>& bank, int32_t index, const std::vector<uint8_t>& content,
                      std::vector<uint8_t>& out, std::string& error)
{
    BankImageHeader header;
    std::vector<BankEntryRecord> records;
    if (!BnkCheck(bank, header, records)) {
        error = "not a bank";
        return false;
    }
    if (index < 0 || index >= header.entryCount) {
        error = "entry index out of range";
        return false;
    }
    if (header.alignment <= 0 || !BnkSectionsBeforeData(bank, header)) {
        error = "bad data section";
        return false;
    }
    const size_t count = size_t(header.entryCount);
    const uint64_t alignment = uint64_t(header.alignment);

    // Every entry lies inside the image, after the data start and after the one before it.
    uint64_t oldEnd = header.dataStart;
    for (size_t i = 0; i < count; ++i) {
        const BankEntryRecord& r = records[i];
        const uint64_t end = uint64_t(int64_t(r.offset)) + uint64_t(uint32_t(r.size));
        if (r.offset < 0 || uint64_t(r.offset) < oldEnd || r.size < 0 || end > bank.size()) {
            error = "entries are not stored in table order";
            return false;
        }
        oldEnd = end;
    }

    // A surplus that the declared total keeps past the rounded data survives as zeros, but
    // never more than the image holds: a declared total is no reason to grow the output.
    const uint64_t declared = std::min<uint64_t>(uint64_t(std::max(header.totalSize, 0)), bank.size());
    const uint64_t rounded = BnkRoundUp(BnkRoundUp(oldEnd, alignment), kBnkSectorSize);
    const uint64_t extraTail = declared > rounded ? declared - rounded : 0;

    std::vector<uint8_t> image(bank.begin(), bank.begin() + header.dataStart);
    std::vector<BankEntryRecord> written = records;
    for (size_t i = 0; i < count; ++i) {
        AppendBankPadding(image, size_t(BnkRoundUp(image.size(), alignment)));
        written[i].offset = int32_t(image.size());
        if (int32_t(i) == index) {
            written[i].size = int32_t(content.size());
            image.insert(image.end(), content.begin(), content.end());
        } else {
            const auto from = bank.begin() + records[i].offset;
            image.insert(image.end(), from, from + records[i].size);
        }
    }
    const size_t alignedEnd = size_t(BnkRoundUp(image.size(), alignment));
    BankEntryRecord& endRecord = written[count];
    // An end record that marked the unaligned end of the data goes on marking it.
    if (uint64_t(int64_t(records[count].offset)) == oldEnd) {
        endRecord.offset = int32_t(image.size());
    } else {
        endRecord.offset = int32_t(alignedEnd);
        AppendBankPadding(image, alignedEnd);
    }
    AppendBankPadding(image, size_t(BnkRoundUp(alignedEnd, kBnkSectorSize)));
    image.resize(image.size() + size_t(extraTail), 0);

    const uint64_t recordsAt = uint64_t(header.entryTable) + 8;
    for (size_t i = 0; i <= count; ++i) {
        const uint64_t at = recordsAt + i * kBnkRecordSize;
        BnkPut32(image, at, uint32_t(written[i].offset));
        BnkPut32(image, at + 4, uint32_t(written[i].size));
        BnkPut32(image, at + 8, written[i].date);
        BnkPut32(image, at + 12, written[i].unused);
    }
    const uint32_t tablePayload = BnkU32(bank, header.entryTable);
    BnkPut32(image, header.entryTable + 4, crc::Bank(image.data() + recordsAt, tablePayload));

    std::memcpy(image.data() + 8, bank.data() + 8, kBnkHeaderBytes - 8);
    BnkPut32(image, 24, uint32_t(image.size()));
    BnkPut32(image, 28, uint32_t(alignedEnd - header.dataStart));
    // After the table's CRC: a header block that spans the entry table covers the new one.
    BnkPut32(image, 4, crc::Bank(image.data() + 8, header.headerSize));
    out = std::move(image);
    return true;
}

int32_t FindBankEntryByMagic(const std::vector<uint8_t>& bank, uint32_t magic)
{
    BankImageHeader header;
    std::vector<BankEntryRecord> records;
    if (!BnkCheck(bank, header, records))
        return -1;
    for (int32_t i = 0; i < header.entryCount; ++i) {
        const BankEntryRecord& r = records[size_t(i)];
        if (r.offset < 0 || r.size < 4 || uint64_t(r.offset) + uint64_t(r.size) > bank.size())
            continue;
        if (BnkU32(bank, uint64_t(r.offset)) == magic)
            return i;
    }
    return -1;
}
