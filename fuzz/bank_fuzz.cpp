// BNK images: the view, every entry query, name building and search, and the Bank class.
// The first byte chooses whether the block checksums are fixed up first, so that the
// fuzzer reaches the sections behind them.
#include "filesystem/bank.h"

#include "support/bnk_writer.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Serves one in-memory image for whatever path is asked. Each load hands out its own malloc block
// and keeps no pointer to it, so changes a bank makes there never reach the image.
class MemoryFiles : public BankFileSource {
public:
    const std::vector<uint8_t>* image = nullptr;
    bool LoadInto(const char*, void** out, uint32_t* size, uint32_t) override
    {
        *out = std::malloc(image->size() + 1);
        // The data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!image->empty())
            std::memcpy(*out, image->data(), image->size());
        *size = uint32_t(image->size());
        return true;
    }
    bool LoadBankAsync(const char*, void**, uint32_t*, Bank*, BankLoadCallback, uint32_t) override { return false; }
    bool LoadFile(const char* path, void** out, uint32_t* size) override { return LoadInto(path, out, size, 0); }
};

volatile uint8_t gSink;

// Reads the first, last and middle byte, so a range that leaves its block shows up under a
// sanitizer; a size of 5 reads offsets 0, 4 and 2. The volatile sink keeps the compiler from
// dropping the reads.
void Touch(const uint8_t* data, uint32_t size)
{
    if (!data || !size)
        return;
    gSink = data[0] ^ data[size - 1] ^ data[size / 2];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 24))
        return 0;
    std::vector<uint8_t> image(data + 1, data + size);
    if (data[0] & 1)
        testsupport::ResealBnk(image);

    BankData view;
    if (view.Parse(image.data(), uint32_t(image.size())) == BankData::kOk) {
        const uint32_t n = view.GetEntryCount();
        // With 40 entries the loop visits 0 to 15, and the query after it still reaches the
        // table's end at 39.
        const uint32_t limit = n < 16 ? n : 16;
        BankEntry entry;
        for (uint32_t i = 0; i < limit; ++i) {
            if (view.GetEntry(int32_t(i), entry) != BankData::kOk)
                break;
            Touch(entry.data, entry.usableSize);
            if (!entry.name.empty())
                (void)view.FindIndexByName(entry.name.c_str());
        }
        if (n > 0)
            (void)view.GetEntry(int32_t(n - 1), entry);
        (void)view.FindIndexByName("");
        (void)view.FindIndexByName("a.b\\c");
    }

    MemoryFiles files;
    files.image = &image;
    Bank bank;
    if (bank.Load(&files, "fuzz.bnk")) {
        uint32_t got = 0;
        BankEntry first;
        // Only the type and subtype are used below, so no name is needed.
        first.resolveNames = false;
        if (bank.View().GetEntry(0, first) == BankData::kOk) {
            int found = 0;
            // Stops after 16 matches, which also bounds a search that would keep finding more.
            for (uint8_t* p = bank.FindFirst(first.type, first.subtype, &got); p && found < 16;
                 p = bank.FindNext(first.type, first.subtype, &got), ++found)
                Touch(p, got);
            // The n-th size belongs to the n-th match and never reaches past the image.
            uint8_t* one = bank.FindFirst(first.type, first.subtype, &got);
            // Must come before FindNext, which overwrites the size in got.
            if (bank.GetNthSize(first.type, first.subtype, 0) != got)
                __builtin_trap();
            uint8_t* two = bank.FindNext(first.type, first.subtype, &got);
            if (two && bank.GetNthSize(first.type, first.subtype, 1) != got)
                __builtin_trap();
            // By now got may hold the second match's size, so the first one's is asked for again.
            Touch(one, bank.GetNthSize(first.type, first.subtype, 0));
        }
    }
    return 0;
}
