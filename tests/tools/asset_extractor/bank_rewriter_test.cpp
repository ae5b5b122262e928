// The bank rewriter: one entry replaced, every later entry moved, everything before the data
// kept, and the result read by the game's own bank reader.
#include "tools/asset_extractor/bank_rewriter.h"

#include "core/crc32.h"
#include "filesystem/bank.h"
#include "support/bnk_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::BnkEntrySpec;

// Rewrites entries in small banks built in memory and checks the resulting bytes against offsets
// worked out separately here. The bank writer reports where its tables and data lie, and the
// helpers read or patch single 32-bit words at those places. Patched banks that the rewriter must
// accept are resealed first, while those it must refuse are passed on as patched. One result is
// also parsed by BankData, so the rewriter and the reader have to agree. The last tests cover the
// padding text and the search for an entry by its first four bytes.
uint32_t BankWord(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Copies through memcpy, so the offset needs no alignment. There is no bounds check: at + 4 must
// not exceed the size of the vector.
void SetBankWord(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Byte i is seed + 7 * i, cut to 8 bits, so BankFilled(5, 3) gives 3, 10, 17, 24, 31. As 7 is odd,
// no value repeats within 256 bytes, and data copied from a shifted position shows up as a
// difference.
std::vector<uint8_t> BankFilled(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// The position of a name is also its entry's index, which the lookups by name rely on.
const char* const kBankNames[] = {"Flash\\Menu.vmf", "Flash\\ConfigPC.vmf", "Text\\notes.txt"};

// Three named entries at alignment 16 with type and order tables; none ends on a boundary.
std::vector<BnkEntrySpec> BankThreeEntries()
{
    return {
        {kBankNames[0], 7, 1, BankFilled(20, 1), testsupport::PackBankDate(26, 11, 5, 14, 3, 7)},
        {kBankNames[1], 7, 1, BankFilled(37, 2), testsupport::PackBankDate(27, 1, 2, 3, 4, 5)},
        {kBankNames[2], 2, 0, BankFilled(5, 3), 0},
    };
}

// The record of entry i (i = the entry count: the end record).
size_t BankRecordAt(const testsupport::BnkLayout& layout, size_t i)
{
    // The table starts with 8 bytes, whose second word is the CRC of the records, and then come
    // 16-byte records that begin with offset, size and date. With three entries the end record is
    // at entryTable + 8 + 48.
    return layout.entryTable + 8 + 16 * i;
}

// Works for any alignment above zero, not only powers of two. For 37 and 16 it gives (37 + 15) /
// 16 * 16 = 48, and a multiple of the alignment stays as it is.
size_t BankRoundUp(size_t x, size_t a)
{
    return (x + a - 1) / a * a;
}

TEST(BankRewriter, ReplacedEntryMovesTheLaterOnesAndTheGameReadsTheBank)
{
    testsupport::BnkLayout layout;
    const std::vector<BnkEntrySpec> entries = BankThreeEntries();
    const std::vector<uint8_t> bank = testsupport::WriteBnk(entries, {}, &layout);
    // The old entry has 37 bytes, so one size moves the last entry back in the file and the other
    // moves it forward.
    for (size_t newSize : {size_t(100), size_t(3)}) {
        SCOPED_TRACE(newSize);
        const std::vector<uint8_t> content = BankFilled(newSize, 0x80);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(RewriteBankEntry(bank, 1, content, out, error)) << error;

        // Entries in table order, each on the next boundary after the one before.
        const size_t d = layout.dataOffset;
        // If d is a multiple of 16, the second entry starts at d + 32. A new size of 100 then puts
        // the third at d + 144, and a size of 3 puts it at d + 48.
        const size_t starts[] = {d, BankRoundUp(d + 20, 16), BankRoundUp(BankRoundUp(d + 20, 16) + newSize, 16)};
        const size_t sizes[] = {20, newSize, 5};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(BankWord(out, BankRecordAt(layout, i)), starts[i]);
            EXPECT_EQ(BankWord(out, BankRecordAt(layout, i) + 4), sizes[i]);
            EXPECT_EQ(BankWord(out, BankRecordAt(layout, i) + 8), entries[i].date);
        }
        const size_t alignedEnd = BankRoundUp(starts[2] + 5, 16);
        EXPECT_EQ(BankWord(out, BankRecordAt(layout, 3)), alignedEnd); // it was aligned before
        EXPECT_EQ(out.size() % 2048, 0u);
        // Two roundings apply: the data ends on the entry alignment, while the whole file, and the
        // total stored at 24, is filled up to a multiple of 2048. The data size at 28 counts only
        // up to the first.
        EXPECT_EQ(out.size(), BankRoundUp(alignedEnd, 2048));
        EXPECT_EQ(BankWord(out, 24), out.size());
        EXPECT_EQ(BankWord(out, 28), alignedEnd - d);
        // The padding after the first entry is the start of a fill run.
        EXPECT_EQ(std::string(out.begin() + long(d) + 20, out.begin() + long(starts[1])),
                  std::string(kBankPaddingText, starts[1] - d - 20));

        // Before the data start only the total, the data size, the records' offsets and sizes
        // and the two CRCs differ.
        std::vector<uint8_t> expected(bank.begin(), bank.begin() + long(d));
        // Copies the words that may differ from the new bank into the old prefix, so the
        // comparison afterwards fails on any other changed byte. The values of these words are
        // checked on their own.
        for (size_t at : {size_t(4), size_t(24), size_t(28), size_t(layout.entryTable + 4)})
            SetBankWord(expected, at, BankWord(out, at));
        for (size_t i = 0; i <= 3; ++i)
            for (size_t field : {size_t(0), size_t(4)})
                SetBankWord(expected, BankRecordAt(layout, i) + field, BankWord(out, BankRecordAt(layout, i) + field));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(d)), expected);
        // Both CRCs are computed over the finished bytes, so they must be set after the words they
        // cover. The header CRC covers 64 bytes from offset 8; the table CRC covers all four
        // records, the end record included.
        EXPECT_EQ(BankWord(out, 4), crc::Bank(out.data() + 8, 64));
        EXPECT_EQ(BankWord(out, layout.entryTable + 4), crc::Bank(out.data() + BankRecordAt(layout, 0), 4 * 16));

        BankData view;
        ASSERT_EQ(view.Parse(out.data(), uint32_t(out.size())), BankData::kOk);
        // Only the middle entry has the new content; its neighbours must read back with their old
        // bytes from wherever they were moved to.
        const std::vector<uint8_t>* contents[] = {&entries[0].data, &content, &entries[2].data};
        for (int32_t i = 0; i < 3; ++i) {
            BankEntry entry;
            ASSERT_EQ(view.GetEntryByName(kBankNames[i], entry), 0) << kBankNames[i];
            EXPECT_EQ(entry.index, i);
            ASSERT_EQ(entry.usableSize, contents[i]->size());
            EXPECT_EQ(std::vector<uint8_t>(entry.data, entry.data + entry.usableSize), *contents[i]);
        }
    }
}

TEST(BankRewriter, EndRecordStaysUnalignedOnlyWhenItWas)
{
    testsupport::BnkLayout layout;
    std::vector<uint8_t> aligned = testsupport::WriteBnk(BankThreeEntries(), {}, &layout);
    // The third entry is 5 bytes long, so the exact end of its data is off the 16-byte boundary,
    // and writing it into the end record gives the unaligned variant of the same bank.
    const size_t oldEnd = layout.entryOffsets[2] + 5;
    std::vector<uint8_t> unaligned = aligned;
    SetBankWord(unaligned, BankRecordAt(layout, 3), uint32_t(oldEnd));
    testsupport::ResealBnk(unaligned);

    const size_t newEnd = layout.entryOffsets[2] + 5; // the middle entry keeps its size
    const struct {
        const char* name;
        const std::vector<uint8_t>& bank;
        size_t endRecord;
    } cases[] = {
        {"aligned end record", aligned, BankRoundUp(newEnd, 16)},
        {"unaligned end record", unaligned, newEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(RewriteBankEntry(c.bank, 1, BankFilled(37, 9), out, error)) << error;
        EXPECT_EQ(BankWord(out, BankRecordAt(layout, 3)), c.endRecord);
        // The alignment of the end record affects that record alone: the data size and the file
        // size are rounded in both cases.
        EXPECT_EQ(BankWord(out, 28), BankRoundUp(newEnd, 16) - layout.dataOffset);
        EXPECT_EQ(out.size(), BankRoundUp(newEnd, 2048));
    }
}

TEST(BankRewriter, DeclaredSurplusStaysAsZerosUpToTheImageSize)
{
    const std::vector<uint8_t> bank = testsupport::WriteBnk(BankThreeEntries());
    // The size the rewritten bank has without surplus. If the bank had 600 bytes, this would be
    // 2048, and 4096 appended bytes would leave 600 + 4096 - 2048 = 2648 extra, which makes the
    // output as large as the grown image.
    const size_t rounded = BankRoundUp(bank.size(), 2048);
    const struct {
        const char* name;
        size_t appended;     // zero bytes after the bank's data
        int64_t declared;    // the total at 24, relative to the grown image: -1 its size
        size_t extra;
    } cases[] = {
        {"surplus kept", 4096, -1, bank.size() + 4096 - rounded},
        {"smaller total", 0, 100, 0},
        {"negative total", 4096, int64_t(0x80000000), 0},
        // Far above the image: counted only up to the image's size.
        {"total past the image", 4096, 0x7FFFFFF0, bank.size() + 4096 - rounded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> grown = bank;
        grown.resize(bank.size() + c.appended, 0);
        // Only -1 selects the image size. The "negative total" case is a positive 64-bit number
        // here and turns negative only when its 32-bit word is read as signed.
        SetBankWord(grown, 24, uint32_t(c.declared < 0 ? grown.size() : size_t(c.declared)));
        testsupport::ResealBnk(grown);
        std::vector<uint8_t> out;
        std::string error;
        // Entry 0 gets the same 20 bytes it had, so no entry moves and the surplus alone decides
        // the output size.
        ASSERT_TRUE(RewriteBankEntry(grown, 0, BankFilled(20, 1), out, error)) << error;
        ASSERT_EQ(out.size(), rounded + c.extra);
        EXPECT_EQ(BankWord(out, 24), out.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(rounded), out.end()), std::vector<uint8_t>(c.extra, 0));
    }
}

TEST(BankRewriter, RefusalsLeaveTheOutputUntouched)
{
    testsupport::BnkLayout layout;
    const std::vector<uint8_t> bank = testsupport::WriteBnk(BankThreeEntries(), {}, &layout);
    // Returns a changed copy of the bank. The CRCs are not renewed, yet each case expects the
    // message for its own structural fault.
    auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> words) {
        std::vector<uint8_t> b = bank;
        for (const auto& [at, value] : words)
            SetBankWord(b, at, value);
        return b;
    };
    const uint32_t t = layout.entryTable, d = layout.dataOffset;
    const size_t e0 = BankRecordAt(layout, 0), e1 = BankRecordAt(layout, 1);
    const std::vector<uint8_t> empty = testsupport::WriteBnk({});
    // Some cases patch two words to get past one check and reach the next. With a header range of
    // 56 and a data start of 64, the range 8 + 56 just fits, but the start still lies inside the
    // 72-byte header. With the data start at t + 8 + 48, the three entry records fit and the end
    // record does not. At 71 bytes the header word at 68 is cut short.
    const struct {
        const char* name;
        std::vector<uint8_t> bank;
        int32_t index;
        const char* error;
    } cases[] = {
        {"71 bytes", {bank.begin(), bank.begin() + 71}, 0, "not a bank"},
        {"no KNAB", patched({{8, 0x424E414C}}), 0, "not a bank"},
        {"negative entry count", patched({{40, 0xFFFFFFFF}}), 0, "not a bank"},
        {"records past the image", patched({{48, uint32_t(bank.size() - 40)}}), 0, "not a bank"},
        {"no entries", empty, 0, "entry index out of range"},
        {"index past the last", bank, 3, "entry index out of range"},
        {"negative index", bank, -1, "entry index out of range"},
        {"zero alignment", patched({{36, 0}}), 0, "bad data section"},
        {"negative alignment", patched({{36, uint32_t(-16)}}), 0, "bad data section"},
        {"data start past the image", patched({{68, uint32_t(bank.size() + 1)}}), 0, "bad data section"},
        {"data start inside the header", patched({{0, 56}, {68, 64}}), 0, "bad data section"},
        {"header CRC range past the data start", patched({{0, d}}), 0, "bad data section"},
        {"table payload past the data start", patched({{t, d - t}}), 0, "bad data section"},
        {"records past the data start", patched({{t, 16}, {68, t + 8 + 3 * 16}}), 0, "bad data section"},
        {"entry before the data start", patched({{e0, d - 16}}), 0, "entries are not stored in table order"},
        {"overlapping entries", patched({{e1, layout.entryOffsets[0] + 4}}), 0, "entries are not stored in table order"},
        {"listed before one stored ahead", patched({{e0, layout.entryOffsets[1]}, {e1, layout.entryOffsets[0]}}), 0,
         "entries are not stored in table order"},
        {"data past the image", patched({{e1 + 4, uint32_t(bank.size())}}), 0, "entries are not stored in table order"},
        {"negative size", patched({{e1 + 4, 0xFFFFFFF0}}), 0, "entries are not stored in table order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker byte that no case would write: if it is still alone afterwards, the refusal
        // came without touching the output.
        std::vector<uint8_t> out = {0xEE};
        std::string error;
        EXPECT_FALSE(RewriteBankEntry(c.bank, c.index, {1, 2, 3}, out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(out, std::vector<uint8_t>{0xEE});
    }
}

TEST(BankRewriter, PaddingRunsRepeatTheTextWithAZeroEvery257Bytes)
{
    EXPECT_EQ(std::strlen(kBankPaddingText), 64u);
    std::vector<uint8_t> bytes = {1, 2, 3};
    // The second argument is the size to reach, not the number of bytes to add: the vector grows
    // from 3 to 603 bytes.
    AppendBankPadding(bytes, 3 + 600);
    ASSERT_EQ(bytes.size(), 603u);
    const std::string run(bytes.begin() + 3, bytes.end());
    EXPECT_EQ(run.substr(0, 6), "STNICC");
    // Four copies of the 64-character text make 256 bytes and a zero follows, so the pattern
    // repeats every 257 bytes. The next zero is at 256 + 257 = 513, and the text starts again at
    // 514. Positions count from the first padding byte, not from the start of the vector.
    EXPECT_EQ(run.substr(0, 256), std::string(kBankPaddingText) + kBankPaddingText + kBankPaddingText + kBankPaddingText);
    EXPECT_EQ(run[256], '\0');
    EXPECT_EQ(run.substr(257, 64), kBankPaddingText);
    EXPECT_EQ(run[513], '\0');
    EXPECT_EQ(run[514], 'S');
    AppendBankPadding(bytes, 10); // never shrinks
    EXPECT_EQ(bytes.size(), 603u);
}

TEST(BankRewriter, FindsTheFirstEntryThatBeginsWithTheMagic)
{
    const std::vector<uint8_t> vmf = {'V', 'M', 'F', 0, 1, 2};
    const std::vector<uint8_t> bank = testsupport::WriteBnk({
        {"a.bin", 0, 0, {'V', 'M', 'F'}, 0}, // shorter than 4 bytes
        {"b.bin", 0, 0, {9, 9, 9, 9}, 0},
        {"c.vmf", 0, 0, vmf, 0},
        {"d.vmf", 0, 0, vmf, 0},
    });
    // The magic is compared in little-endian order, so 0x00464D56 stands for the bytes 'V', 'M',
    // 'F', 0. Entry 0 has only the first three and must be passed over; of the two full matches
    // the lower index is returned.
    EXPECT_EQ(FindBankEntryByMagic(bank, 0x00464D56), 2);
    EXPECT_EQ(FindBankEntryByMagic(bank, 0x09090909), 1);
    EXPECT_EQ(FindBankEntryByMagic(bank, 0x12345678), -1);
    // An image too short for the header gives -1, the same answer as a bank without a match.
    EXPECT_EQ(FindBankEntryByMagic({bank.begin(), bank.begin() + 71}, 0x00464D56), -1);
}

} // namespace
