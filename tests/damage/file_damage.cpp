#include "damage/file_damage.h"

#include "filesystem/bank.h"
#include "filesystem/block_checksum.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace damagesweep {

namespace {

// A byte range of the file that the damages work on.
struct DamageRegion {
    size_t begin = 0;
    size_t size = 0;
};

// The entries of a bank, or the whole file when it is not one (or does not parse).
std::vector<DamageRegion> DamageRegions(std::vector<uint8_t>& bytes, bool& isBank)
{
    isBank = false;
    std::vector<DamageRegion> regions;
    BankData bank;
    if (bytes.size() < 12 || bank.Parse(bytes.data(), uint32_t(bytes.size())) != BankData::kOk) {
        regions.push_back({0, bytes.size()});
        return regions;
    }
    isBank = true;
    for (uint32_t i = 0; i < bank.GetEntryCount(); ++i) {
        BankEntry entry;
        entry.resolveNames = false;
        if (bank.GetEntry(int32_t(i), entry) == BankData::kOk && entry.data && entry.usableSize > 0)
            regions.push_back({size_t(entry.data - bytes.data()), entry.usableSize});
    }
    return regions;
}

void StoreDamageWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

uint32_t LoadDamageWord(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[at + size_t(i)];
    return value;
}

// The blocks (u32 size, u32 checksum, payload) of a bank: its header at 0 and its tables.
std::vector<size_t> DamageBankBlocks(std::vector<uint8_t>& bytes)
{
    std::vector<size_t> blocks;
    BankData bank;
    if (bank.Parse(bytes.data(), uint32_t(bytes.size())) != BankData::kOk)
        return blocks;
    blocks.push_back(0);
    for (const uint8_t* payload : {bank.namesTree, bank.entryTable, bank.typeTable, bank.orderTable, bank.fifthBlock})
        if (payload)
            blocks.push_back(size_t(payload - 8 - bytes.data()));
    return blocks;
}

void SealDamageBlocks(std::vector<uint8_t>& bytes, const std::vector<size_t>& blocks)
{
    for (size_t block : blocks) {
        const uint32_t size = LoadDamageWord(bytes, block);
        if (block + 8 + size <= bytes.size())
            StoreDamageWord(bytes, block + 4, BankBlockChecksum(bytes.data() + block + 8, size));
    }
}

// Inverts eight bytes spread over the region (every byte of a small one).
void FlipDamageRegion(std::vector<uint8_t>& bytes, const DamageRegion& region)
{
    const size_t step = std::max<size_t>(1, region.size / 8);
    for (size_t at = step / 2; at < region.size; at += step)
        bytes[region.begin + at] ^= 0xFF;
}

// Sets the words after the region's first two (where magic numbers and versions sit; from
// its start in a region of a few words) to `value(region)`, sixteen at most.
template <typename Value>
void SetDamageWords(std::vector<uint8_t>& bytes, const DamageRegion& region, Value value)
{
    for (size_t at = region.size >= 24 ? 8 : 0, n = 0; at + 4 <= region.size && n < 16; at += 4, ++n)
        StoreDamageWord(bytes, region.begin + at, value(region));
}

} // namespace

const char* DamageName(Damage damage)
{
    switch (damage) {
    case Damage::kCutHalf: return "CutHalf";
    case Damage::kCutHeader: return "CutHeader";
    case Damage::kCutLastByte: return "CutLastByte";
    case Damage::kEmpty: return "Empty";
    case Damage::kFlipped: return "Flipped";
    case Damage::kFlippedTables: return "FlippedTables";
    case Damage::kPastEnd: return "PastEnd";
    case Damage::kHugeCounts: return "HugeCounts";
    }
    return "Unknown";
}

std::vector<uint8_t> DamageFile(const std::vector<uint8_t>& original, Damage damage)
{
    std::vector<uint8_t> bytes = original;
    switch (damage) {
    case Damage::kCutHalf:
        bytes.resize(bytes.size() / 2);
        return bytes;
    case Damage::kCutHeader:
        bytes.resize(std::min<size_t>(bytes.size(), 16));
        return bytes;
    case Damage::kCutLastByte:
        if (!bytes.empty())
            bytes.pop_back();
        return bytes;
    case Damage::kEmpty:
        bytes.clear();
        return bytes;
    default:
        break;
    }
    bool isBank = false;
    std::vector<DamageRegion> regions = DamageRegions(bytes, isBank);
    // A bank whose entries are too small for a word is damaged whole.
    if (isBank && std::none_of(regions.begin(), regions.end(), [](const DamageRegion& r) { return r.size >= 4; }))
        regions = {{0, bytes.size()}};
    const std::vector<size_t> blocks = isBank ? DamageBankBlocks(bytes) : std::vector<size_t>{};
    switch (damage) {
    case Damage::kFlipped:
        for (const DamageRegion& region : regions)
            FlipDamageRegion(bytes, region);
        break;
    case Damage::kFlippedTables:
        // The tables (not the header, whose offsets would only move the bank out of reach).
        for (size_t i = 1; i < blocks.size(); ++i)
            FlipDamageRegion(bytes, {blocks[i] + 8, LoadDamageWord(bytes, blocks[i])});
        if (!isBank)
            for (const DamageRegion& region : regions)
                FlipDamageRegion(bytes, {region.begin, std::min<size_t>(region.size, 64)});
        break;
    case Damage::kPastEnd:
        for (const DamageRegion& region : regions)
            SetDamageWords(bytes, region, [](const DamageRegion& r) { return uint32_t(r.size + 16); });
        break;
    case Damage::kHugeCounts:
        for (const DamageRegion& region : regions)
            SetDamageWords(bytes, region, [](const DamageRegion&) { return 0x7FFFFFF0u; });
        break;
    default:
        break;
    }
    SealDamageBlocks(bytes, blocks);
    return bytes;
}

} // namespace damagesweep
