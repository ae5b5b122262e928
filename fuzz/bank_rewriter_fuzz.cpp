// Bank images from strangers through the bank rewriter: entry 0 gets a few bytes of new
// content. A rewritten image declares its own size, holds the new content where its record
// says, and rewriting it again the same way changes nothing (when its entry table lies past
// the header words that the rewrite restores).
#include "tools/asset_extractor/bank_rewriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile int32_t gBankRewriterFuzzFound;

uint32_t BankRewriterFuzzWord(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bank(data, data + size);
    // Keep the padding an alignment asks for small, so that every run stays quick.
    if (bank.size() >= 40 && int32_t(BankRewriterFuzzWord(bank, 36)) > 4096) {
        bank[37] &= 0x0F;
        bank[38] = 0;
        bank[39] = 0;
    }
    const uint8_t pick = size ? data[size - 1] : 0;
    const std::vector<uint8_t> content(size_t(pick % 9), uint8_t(pick));

    std::vector<uint8_t> out;
    std::string error;
    gBankRewriterFuzzFound = FindBankEntryByMagic(bank, 0x00464D56);
    if (!RewriteBankEntry(bank, 0, content, out, error))
        return 0;
    if (out.size() < 72 || BankRewriterFuzzWord(out, 24) != out.size())
        std::abort();
    BankImageHeader header;
    std::vector<BankEntryRecord> records;
    if (!ReadBankHeader(out, header) || !ReadBankEntryTable(out, header, records))
        std::abort();
    if (header.entryTable < 64)
        return 0;
    const BankEntryRecord& first = records[0];
    if (size_t(first.size) != content.size() || first.offset < 0 ||
        !std::equal(content.begin(), content.end(), out.begin() + first.offset))
        std::abort();
    std::vector<uint8_t> again;
    if (!RewriteBankEntry(out, 0, content, again, error) || again != out)
        std::abort();
    return 0;
}
