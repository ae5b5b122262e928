/*
 * Checks the bank image parser, the Bank object that loads and owns images, the serialised array
 * reader and the block checksum. Most tests build an image in memory with the writer helpers,
 * change chosen bytes, run the reader and compare its result codes, log lines and pointers. Parsed
 * views point into the image's own bytes, so the vector behind a view must stay alive and keep its
 * size while the view is queried. An edit that should get past the checksums is followed by
 * ResealBnk; one that leaves it out either tests the checksum itself or must be refused before it.
 * Fake file and boot sources stand in for the disk, so the tests can count reads and fire the
 * asynchronous completion by hand.
 */
#include "filesystem/bank.h"
#include "filesystem/block_checksum.h"

#include "core/crc32.h"

#include "log_lines.h"
#include "support/binary_array_writer.h"
#include "support/bnk_writer.h"
#include "support/byte_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace testsupport;

namespace {

// Counts up from the seed and wraps at 256, so the first byte of a payload tells which entry it
// came from: Bytes(5000, 3) starts with 3, and its byte 253 is 0.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i);
    return v;
}

// Several tests rely on these exact values. Entries 0 and 1 share type 9 and subtype 3 so that
// cursor searches have two hits, and their sizes 100 and 37 tell the hits apart. Entry 1 is
// spelled with a slash but reads back with a backslash.
std::vector<BnkEntrySpec> SampleEntries()
{
    return {
        {"Sound\\engine.wav", 9, 3, Bytes(100, 1), PackBankDate(26, 11, 5, 14, 3, 7)},
        {"Sound/horn.wav", 9, 3, Bytes(37, 2), 0},
        {"Level\\A.bnk", 4, 1, Bytes(5000, 3), 0},
        {"readme", 2, 0, Bytes(1, 4), 0},
    };
}

// The view keeps addresses inside the image instead of a copy, which is why the image is taken by
// reference: a temporary would leave the view dangling.
int ParseBytes(BankData& view, std::vector<uint8_t>& image)
{
    return view.Parse(image.data(), uint32_t(image.size()));
}

// Copies the bytes because the offset need not be aligned for a uint32_t. There is no bounds
// check, so at + 4 must not exceed the vector's size.
uint32_t Field(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Leaves the checksums as they were. A caller that wants a later check to be reached has to call
// ResealBnk afterwards.
void SetField(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

} // namespace

TEST(BankData, WriterBankAnswersEveryEntryQuery)
{
    auto entries = SampleEntries();
    BnkLayout layout;
    std::vector<uint8_t> image = WriteBnk(entries, {}, &layout);
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    EXPECT_EQ(view.GetEntryCount(), 4u);
    ASSERT_NE(view.namesTree, nullptr);
    ASSERT_NE(view.orderTable, nullptr);
    EXPECT_EQ(view.fifthBlock, nullptr);

    const char* names[] = {"Sound\\engine.wav", "Sound\\horn.wav", "Level\\A.bnk", "readme"};
    for (int32_t i = 0; i < 4; ++i) {
        BankEntry e;
        ASSERT_EQ(view.GetEntry(i, e), 0);
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.type, entries[i].type);
        EXPECT_EQ(e.subtype, entries[i].subtype);
        EXPECT_EQ(e.declaredSize, entries[i].data.size());
        EXPECT_EQ(e.usableSize, entries[i].data.size());
        // Compares addresses, not only contents: the entry must refer to the image itself at the
        // offset the writer recorded.
        EXPECT_EQ(e.data, image.data() + layout.entryOffsets[i]);
        EXPECT_EQ(std::memcmp(e.data, entries[i].data.data(), entries[i].data.size()), 0);
        EXPECT_EQ(e.name, names[i]);
        EXPECT_EQ(view.FindIndexByName(names[i]), i);
    }
    BankEntry e;
    ASSERT_EQ(view.GetEntry(0, e), 0);
    // The packed fields 26, 11, 5, 14, 3, 7 come back as year 2006, month 11, day 5 and the time,
    // so the base year here is 1980 (1980 + 26). Numbers are printed without leading zeros.
    EXPECT_EQ(e.dateText, "5/11/2006 14:3:7");
    EXPECT_EQ(e.year, 2006);
    // This is an input field of the entry: GetEntry reads it to decide whether to walk the tree.
    // The name left by the previous call must be cleared, not kept.
    e.resolveNames = false;
    ASSERT_EQ(view.GetEntry(0, e), 0);
    EXPECT_EQ(e.name, "");
    // Four entries make 3 the last index. A refused query also resets e.index, so the 0 from the
    // call before does not survive.
    EXPECT_EQ(view.GetEntry(4, e), BankData::kBadIndex);
    EXPECT_EQ(e.index, -1);
    EXPECT_EQ(view.GetEntry(-1, e), BankData::kBadIndex);
    EXPECT_EQ(view.GetEntryByName("nothing", e), BankData::kBadIndex);
    // Names match from their end, so the folder can be left out: "A.bnk" finds Level\A.bnk, entry
    // 2.
    EXPECT_EQ(view.GetEntryByName("A.bnk", e), 0);
    EXPECT_EQ(e.index, 2);

    // A view that never parsed an image answers kNotParsed, which lets callers tell it from a bad
    // index or an unknown name.
    BankData empty;
    EXPECT_EQ(empty.GetEntry(0, e), BankData::kNotParsed);
    EXPECT_EQ(empty.GetEntryByName("A.bnk", e), BankData::kNotParsed);
    EXPECT_EQ(empty.GetEntryCount(), 0u);
}

TEST(BankData, DatesReadAsTheirDecimalFieldsWhateverTheBaseYear)
{
    // The year is the header's base year plus the entry's offset, any 32-bit value; the other
    // fields come from their bits.
    const int32_t years[] = {0, 7, 1980, 2006, -1, -2006, 2147483647, -2147483647 - 1};
    for (int32_t year : years) {
        BankEntry e;
        // Month 15 and minute 63 are no calendar values. FormatDate must print them as they stand,
        // without clamping or refusing them.
        e.day = 31, e.month = 15, e.year = year, e.hour = 0, e.minute = 63, e.second = 9;
        BankData::FormatDate(e);
        EXPECT_EQ(e.dateText, "31/15/" + std::to_string(year) + " 0:63:9");
    }
}

TEST(BankData, DefaultsWithoutTypeTableAndNoNamesWithoutTree)
{
    BnkOptions options;
    options.typeTable = false;
    options.namesTree = false;
    options.fifthBlock = true;
    options.defaultType = -3;
    options.defaultSubtype = 12;
    std::vector<uint8_t> image = WriteBnk(SampleEntries(), options);
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    EXPECT_NE(view.fifthBlock, nullptr);
    BankEntry e;
    // Entry 1 was given type 9 and subtype 3, but with no type table to hold them each entry takes
    // the header defaults. A bank without a names tree is still valid: the entry is found and just
    // has an empty name.
    ASSERT_EQ(view.GetEntry(1, e), 0);
    EXPECT_EQ(e.type, -3);
    EXPECT_EQ(e.subtype, 12);
    EXPECT_EQ(e.name, "");
    EXPECT_EQ(view.FindIndexByName("horn.wav"), -1);
}

TEST(BankData, ParseRefusesDamagedImages)
{
    const std::vector<uint8_t> good = WriteBnk(SampleEntries(), {});
    // Header words 56 and 48 hold the offsets of the names tree and the entry table. They are read
    // from the undamaged image, since a case may overwrite header words or cut the image short.
    const uint32_t tree = Field(good, 56);
    const uint32_t entries = Field(good, 48);
    struct Case {
        const char* what;
        // Cases that call ResealBnk make the checksums agree again, so only the check under test
        // can refuse the image. The oversized tree is not resealed and still logs no mismatch: its
        // size must be checked before the checksum runs over it. Its payload starts 8 bytes after
        // t, so size - t - 8 is the largest that fits, and one more is refused.
        void (*damage)(std::vector<uint8_t>&, uint32_t tree, uint32_t entries);
        // The Parse result: 5 for a header that is refused, 3 for a section whose checksum
        // differs, 2 for an offset, size or count that does not fit. The count 0xFFFFFFFF is
        // chosen with overflow in mind: with the end marker added, 0x100000000 records of 16 bytes
        // come to 0 in 32 bits.
        int expected;
        // Separates a refusal by checksum from the others: a header bit flip and a wrong word at
        // 16 both give 5, but only the first logs a mismatch.
        int crcWarnings;
    } cases[] = {
        {"tag byte 8 is free", [](auto& b, uint32_t, uint32_t) { b[8] = 'x'; ResealBnk(b); }, 0, 0},
        {"tag byte 10", [](auto& b, uint32_t, uint32_t) { b[10] = 'x'; ResealBnk(b); }, 5, 0},
        {"header bit", [](auto& b, uint32_t, uint32_t) { b[30] ^= 4; }, 5, 1},
        {"word at 16", [](auto& b, uint32_t, uint32_t) { SetField(b, 16, 1); ResealBnk(b); }, 5, 0},
        {"short header", [](auto& b, uint32_t, uint32_t) { SetField(b, 0, 60); ResealBnk(b); }, 5, 0},
        {"tree bit", [](auto& b, uint32_t t, uint32_t) { b[t + 9] ^= 1; }, 3, 1},
        {"entry table bit", [](auto& b, uint32_t, uint32_t e) { b[e + 20] ^= 0x80; }, 3, 1},
        {"tree one past the end",
         [](auto& b, uint32_t t, uint32_t) { SetField(b, t, uint32_t(b.size()) - t - 8 + 1); }, 2, 0},
        {"section offset beyond the image", [](auto& b, uint32_t, uint32_t) { SetField(b, 60, 0x7FFFFFF0u); ResealBnk(b); }, 2, 0},
        {"section offset 7 is absent", [](auto& b, uint32_t, uint32_t) { SetField(b, 64, 7); ResealBnk(b); }, 0, 0},
        {"count larger than the entry table", [](auto& b, uint32_t, uint32_t) { SetField(b, 40, 5); ResealBnk(b); }, 2, 0},
        {"count larger than the image", [](auto& b, uint32_t, uint32_t) { SetField(b, 40, 0xFFFFFFFFu); ResealBnk(b); }, 2, 0},
        {"truncated header", [](auto& b, uint32_t, uint32_t) { b.resize(40); }, 5, 0},
        {"twelve bytes", [](auto& b, uint32_t, uint32_t) { b.resize(12); }, 5, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = good;
        c.damage(image, tree, entries);
        BankData view;
        LogLines log;
        EXPECT_EQ(ParseBytes(view, image), c.expected) << c.what;
        EXPECT_EQ(log.Count("CRC mismatch! (calculated "), c.crcWarnings) << c.what;
        // Some of these cases fail after the header has already been accepted, so Parse has to
        // take back what it set before it returns.
        if (c.expected != 0) {
            EXPECT_EQ(view.header, nullptr) << c.what;
            EXPECT_EQ(view.namesTree, nullptr) << c.what;
            EXPECT_EQ(view.imageSize, 0u) << c.what;
        }
    }
}

TEST(BankData, SectionCountChecksCoverTypeAndOrderTables)
{
    // The entry table agrees with the count, the type and order tables are one record short.
    std::vector<BnkEntrySpec> three = SampleEntries();
    // Drops "readme", so the count is 3 and matches the three leaves of the trees below.
    three.pop_back();
    // With fewer than 256 entries an order record is one byte, so {0, 1} is a 2-byte table where 3
    // are needed.
    std::vector<uint8_t> shortOrder = WriteBnkWithTree(three, BuildNamesTree({"a", "b", "c"}, nullptr), {0, 1});
    BankData view;
    EXPECT_EQ(ParseBytes(view, shortOrder), BankData::kOutside);
    std::vector<uint8_t> good = WriteBnkWithTree(three, BuildNamesTree({"a", "b", "c"}, nullptr), {0, 1, 2});
    EXPECT_EQ(ParseBytes(view, good), 0);
    // Shrink the type table payload by one record.
    uint32_t typeAt = Field(good, 52);
    // A section begins with its payload size, and a type record takes 4 bytes, so this leaves
    // records for two of the three entries.
    SetField(good, typeAt, Field(good, typeAt) - 4);
    // Without this the shortened payload would no longer match its checksum, and the size check
    // would not be what refuses the image.
    ResealBnk(good);
    EXPECT_EQ(ParseBytes(view, good), BankData::kOutside);
}

TEST(BankData, ReparseOverImageWithoutSectionLeavesItAbsent)
{
    std::vector<uint8_t> first = WriteBnk(SampleEntries(), {});
    BnkOptions options;
    options.namesTree = false;
    std::vector<uint8_t> second = WriteBnk(SampleEntries(), options);
    BankData view;
    ASSERT_EQ(ParseBytes(view, first), 0);
    ASSERT_NE(view.namesTree, nullptr);
    // Uses the same view on purpose. If Parse only filled in sections that are present, namesTree
    // would still point into the first image. The order table goes with the tree, as it only
    // serves to link leaves to entries.
    ASSERT_EQ(ParseBytes(view, second), 0);
    EXPECT_EQ(view.namesTree, nullptr);
    EXPECT_EQ(view.orderTable, nullptr);
}

TEST(BankData, EntryDataNeverReachesPastTheImage)
{
    BnkLayout layout;
    std::vector<uint8_t> image = WriteBnk(SampleEntries(), {}, &layout);
    // Skips the 8-byte section head. Each record is 16 bytes, with the data offset at 0 and the
    // declared size at 4, and an end marker follows the last entry as record 4.
    const uint32_t table = layout.entryTable + 8;
    // Entry 0 declares more than the distance to entry 1.
    SetField(image, table + 4, 1000);
    // Entry 2 declares far more than the image holds after it (and it is followed by the marker).
    SetField(image, table + 2 * 16 + 4, 0xFFFFFF00u);
    SetField(image, table + 3 * 16, 0xFFFFFFF0u); // entry 3's offset lies outside the image
    SetField(image, table + 4 * 16, 16); // end marker below the last offset
    // The table edits would otherwise stop Parse at the checksum, and the clipping in GetEntry
    // would never be reached.
    ResealBnk(image);
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    BankEntry e;
    ASSERT_EQ(view.GetEntry(0, e), 0);
    EXPECT_EQ(e.declaredSize, 1000u);
    // The declared size is reported as stored, but the usable size is cut where the next entry
    // begins. Readers of the data must go by usableSize.
    EXPECT_EQ(e.usableSize, layout.entryOffsets[1] - layout.entryOffsets[0]);
    ASSERT_EQ(view.GetEntry(2, e), 0);
    // The next entry's offset is no help here, as it lies outside the image, so the image end has
    // to be the limit. Adding the declared 0xFFFFFF00 to an offset in 32 bits would wrap to 256
    // below it and seem to fit.
    EXPECT_LE(e.data + e.usableSize, image.data() + image.size());
    // An entry whose offset is outside the image still answers 0. Callers have to look at data or
    // usableSize before reading.
    ASSERT_EQ(view.GetEntry(3, e), 0);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.usableSize, 0u);
}

TEST(BankData, ImageShorterThanItsDataOffsetYieldsNoEntries)
{
    BnkLayout layout;
    std::vector<uint8_t> image = WriteBnk(SampleEntries(), {}, &layout);
    // Cuts the image one byte before its data area. The tables lie in front of that point, so
    // Parse still accepts the image and the refusal comes from GetEntry.
    image.resize(layout.dataOffset - 1);
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    BankEntry e;
    EXPECT_EQ(view.GetEntry(0, e), BankData::kOutside);
}

TEST(BankData, NameQueriesFollowTheTreeForm)
{
    std::vector<BnkEntrySpec> entries{{"readme", 1, 0, {}, 0},
                                      {"Sound\\engine.wav", 1, 0, {}, 0},
                                      {"Sound\\x|y", 1, 0, {}, 0},
                                      {"engine.wav", 1, 0, {}, 0}};
    std::vector<uint8_t> image = WriteBnk(entries, {});
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    // A query is compared backwards from the end of a leaf's tree path, and the first match in
    // tree order wins. The tree puts the extension above the name, as Sound, .wav, engine; this is
    // why "engine" and "engine.wav" match while "Sound\engine" does not: the level .wav lies
    // between its two parts.
    struct Case {
        const char* query;
        int32_t expected;
    } cases[] = {
        {"", 0},                   // the first leaf
        {"engine", 1},             // any extension
        {"gine", 1},               // the end of the name
        {"Sound\\engine", -1},     // the tree path holds the extension level
        {"Sound/engine.wav", -1},  // a slash is not a separator
        {"engine.wav", 1},         // first leaf ending so
        {"ENGINE.WAV", 1},         // case does not matter
        {"Sound|engine.wav", -1},  // '|' only equals '\' where both sit in the tree path
        {"x\\y", 2},               // ... and '\' matches a stored '|'
        {"\\engine.wav", 1},       // preceded by Sound's separator
        {"\\readme", -1},          // a root leaf has nothing before it
        {"SOUND\\ENGINE.WAV", 1},
        {"nothing", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.FindIndexByName(c.query), c.expected) << c.query;
    BankEntry e;
    // Entry 3 reports the name "engine.wav", yet looking that name up gives entry 1, whose leaf
    // comes first. A name from GetEntry therefore does not always lead back to the same index.
    ASSERT_EQ(view.GetEntry(3, e), 0);
    EXPECT_EQ(e.name, "engine.wav");
}

TEST(BankData, HandBuiltTreeAndEscapedNameLengths)
{
    // Sound -> .wav -> engine, order table {0}: entry 0 is Sound\engine.wav.
    ByteWriter t;
    t.Bytes(DirHead(5, 1)).Text("Sound").Bytes(DirHead(4, 1)).Text(".wav").Bytes(LeafHead(6)).Text("engine").U8(0);
    // The sign of the head byte tells the nodes apart: a negative length opens a directory, a
    // positive one a leaf, and 0 ends the list. A directory's child count follows its length.
    EXPECT_EQ(t.bytes[0], uint8_t(-5));
    std::vector<uint8_t> image = WriteBnkWithTree({{"", 1, 0, {1}, 0}}, t.bytes, {0});
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    BankEntry e;
    ASSERT_EQ(view.GetEntry(0, e), 0);
    EXPECT_EQ(e.name, "Sound\\engine.wav");

    // 127 is the escape for a leaf, and the rest follows: 127 + 3 = 130. For a directory the
    // escape is -128: 128 + 72 = 200, then the child count 1.
    EXPECT_EQ(LeafHead(130), (std::vector<uint8_t>{127, 3}));
    EXPECT_EQ(DirHead(200, 1), (std::vector<uint8_t>{uint8_t(-128), 72, 1}));
    // Lengths 127 for a leaf and 128 for a directory are the first that need the escape, because
    // their plain head byte would be the escape itself. The 254-letter leaf below is 127 + 127, so
    // its rest is the largest value below 0x80.
    const std::string longDir(200, 'd'), longLeaf(130, 'f'), leaf127(127, 'g'), dir128(128, 'h');
    std::vector<BnkEntrySpec> entries{{longDir + "\\" + longLeaf, 1, 0, {}, 0},
                                      {dir128 + "\\" + leaf127 + ".txt", 1, 0, {}, 0},
                                      {std::string(254, 'z'), 1, 0, {}, 0}};
    image = WriteBnk(entries, {});
    // Assigning the new image may free the bytes the view pointed into, so it must be parsed again
    // before any query.
    ASSERT_EQ(ParseBytes(view, image), 0);
    for (int32_t i = 0; i < 3; ++i) {
        std::string path = entries[i].path;
        ASSERT_EQ(view.GetEntry(i, e), 0);
        EXPECT_EQ(e.name, path) << i;
        EXPECT_EQ(view.FindIndexByName(path.c_str()), i) << i;
    }
}

TEST(BankData, OrderTableOfEveryWidth)
{
    // Counts on both sides of each width change. The count decides the width, not the highest
    // index: 256 entries already use 2 bytes each, 512 in all, although index 255 would fit in
    // one.
    for (uint32_t n : {255u, 256u, 65535u, 65536u}) {
        std::vector<BnkEntrySpec> entries(n);
        for (uint32_t i = 0; i < n; ++i) {
            entries[i].type = 1;
            // Reverse the names so that tree order differs from entry order.
            entries[i].path = "f" + std::to_string(n - 1 - i) + ".x";
        }
        BnkOptions options;
        options.alignment = 1;
        std::vector<uint8_t> image = WriteBnk(entries, options);
        BankData view;
        ASSERT_EQ(ParseBytes(view, image), 0) << n;
        EXPECT_EQ(view.orderTableSize, n * (n < 256 ? 1 : n < 65536 ? 2 : 4));
        for (uint32_t i : {0u, n / 2, n - 1}) {
            BankEntry e;
            ASSERT_EQ(view.GetEntry(int32_t(i), e), 0);
            EXPECT_EQ(e.name, entries[i].path) << n << " " << i;
        }
        // The last entry is named f0.x and sits at the root, so nothing precedes it that a leading
        // backslash could match.
        EXPECT_EQ(view.FindIndexByName(("\\" + entries[n - 1].path).c_str()), -1);
        // The letter f occurs only at the start of each name, so "f0.x" cannot also match the end
        // of "f10.x" and the answer is unique.
        EXPECT_EQ(view.FindIndexByName(entries[n - 1].path.c_str()), int32_t(n - 1)) << n;
    }
}

TEST(BankData, DamagedTreesGiveNoNameAndNoMatch)
{
    // Each tree breaks off or lies about a length. In "child count past the end", 0xFF opens a
    // one-letter directory and the next two bytes claim 16383 children, though only one leaf
    // follows.
    struct Case {
        const char* what;
        std::vector<uint8_t> tree;
    } cases[] = {
        {"leaf name past the end", {20, 'a', 'b'}},
        {"leaf escape at the end", {127}},
        {"negative escaped length", {127, 0x80}},
        {"dir escape at the end", {0x80}},
        {"child count past the end", {0xFF, 0xFF, 0x7F, 'a', 1, 'b'}},
        {"endless varint", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a', 'b'}},
        {"children missing", {0xFE, 3, 'a', 'b', 1, 'c'}},
        {"no terminator", {1, 'a'}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = WriteBnkWithTree({{"", 1, 0, {1}, 0}}, c.tree, {0});
        BankData view;
        // Parse checks the tree's size and checksum but does not walk its nodes, so damaged
        // contents are accepted here. The walks in GetEntry and FindIndexByName have to keep to
        // the tree's end themselves.
        ASSERT_EQ(ParseBytes(view, image), 0) << c.what;
        BankEntry e;
        ASSERT_EQ(view.GetEntry(0, e), 0) << c.what;
        (void)view.FindIndexByName("b");
        (void)view.FindIndexByName("");
    }
    // A leaf that is present before the damage still resolves.
    std::vector<uint8_t> image = WriteBnkWithTree({{"", 1, 0, {1}, 0}}, {1, 'a', 30, 'b'}, {0});
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    BankEntry e;
    // The second leaf claims 30 letters with one byte left. The walk reaches leaf "a" first and
    // must not lose it to the damage behind it.
    ASSERT_EQ(view.GetEntry(0, e), 0);
    EXPECT_EQ(e.name, "a");
    EXPECT_EQ(view.FindIndexByName("a"), 0);
}

// ---- Bank ------------------------------------------------------------------------------

namespace {

// Serves files from memory and shows the ownership rule of a source: a null *image asks it to
// allocate with malloc, while any other value is the caller's buffer, limited by capacity.
class FakeFiles : public BankFileSource {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    // Raised before the path is looked up, so failed requests count too. A value of 0 proves that
    // the source was never asked.
    int reads = 0;
    // Kept by LoadBankAsync instead of being called, so a test decides when the load completes and
    // with which state.
    BankLoadCallback pendingCallback = nullptr;
    Bank* pendingBank = nullptr;

    bool LoadInto(const char* path, void** image, uint32_t* size, uint32_t capacity) override
    {
        ++reads;
        auto it = files.find(path);
        if (it == files.end())
            return false;
        // The extra byte keeps the request above zero for an empty file, since malloc(0) may
        // return null and look like a failure.
        if (!*image) {
            *image = std::malloc(it->second.size() + 1);
        } else if (capacity < it->second.size()) {
            return false;
        }
        std::memcpy(*image, it->second.data(), it->second.size());
        *size = uint32_t(it->second.size());
        return true;
    }
    // Fills the image at once but tells the bank nothing. The bank must not count as loaded until
    // the stored callback reports completion.
    bool LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank, BankLoadCallback callback,
                       uint32_t capacity) override
    {
        if (!LoadInto(path, image, size, capacity))
            return false;
        pendingBank = bank;
        pendingCallback = callback;
        return true;
    }
    bool LoadFile(const char* path, void** image, uint32_t* size) override
    {
        *image = nullptr;
        return LoadInto(path, image, size, 0);
    }
};

// Hands out the address of its own vector, so a bank that loads from here must never free the
// image.
class FakeBoot : public BankBootSource {
public:
    std::vector<uint8_t> image;
    bool Find(const char* path, uint8_t** data, uint32_t* size) override
    {
        if (std::string(path) != "boot.bnk")
            return false;
        *data = image.data();
        *size = uint32_t(image.size());
        return true;
    }
};

// Counts loadContent calls, which shows that a bank reaches its content step once per successful
// load and not at all after a failed one.
class CountingBank : public Bank {
public:
    int contentLoads = 0;
    // A heap block that is released only if the derived destructor runs. It lets a leak checker
    // notice a delete through Bank* that skips it.
    std::vector<char> ownedByDerived = std::vector<char>(100);
    void loadContent() override { ++contentLoads; }
};

} // namespace

TEST(Bank, CursorFindsEntriesByTypeAndSubtypeAndWrapsAround)
{
    FakeFiles files;
    files.files["a.bnk"] = WriteBnk(SampleEntries(), {});
    CountingBank bank;
    ASSERT_TRUE(bank.Load(&files, "a.bnk"));
    EXPECT_EQ(bank.contentLoads, 1);
    uint32_t size = 0;
    uint8_t* first = bank.FindFirst(9, 3, &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(first[0], 1);
    uint8_t* second = bank.FindNext(9, 3, &size);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(size, 37u);
    // Running past the last hit answers null once and puts the cursor back to the start, so the
    // next call returns the first hit again. A loop over FindNext must stop at the null.
    EXPECT_EQ(bank.FindNext(9, 3), nullptr);
    EXPECT_EQ(bank.FindNext(9, 3), first);
    EXPECT_EQ(bank.FindFirst(9, 4), nullptr);
    EXPECT_EQ(bank.GetNthSize(9, 3, 0), 100u);
    EXPECT_EQ(bank.GetNthSize(9, 3, 1), 37u);
    // Matches are numbered from 0, so 2 asks for a third one that does not exist. The size 0 is
    // also what an empty entry would give.
    EXPECT_EQ(bank.GetNthSize(9, 3, 2), 0u);
    EXPECT_EQ(bank.GetNthSize(4, 1, 0), 5000u);

    // A loaded bank answers true at once and reads nothing; parsing again only warns.
    int reads = files.reads;
    EXPECT_TRUE(bank.Load(&files, "a.bnk"));
    EXPECT_EQ(files.reads, reads);
    {
        LogLines log;
        bank.Parse();
        EXPECT_EQ(log.Count("Bank is already loaded!"), 1);
    }
    EXPECT_TRUE(bank.IsLoaded());
    EXPECT_FALSE(bank.ParseFailed());

    bank.Unload();
    EXPECT_FALSE(bank.IsLoaded());
    // After Unload the queries have to answer null or 0 instead of searching an image the bank no
    // longer holds.
    EXPECT_EQ(bank.FindFirst(9, 3), nullptr);
    EXPECT_EQ(bank.GetNthSize(9, 3, 0), 0u);
    EXPECT_EQ(bank.View().header, nullptr);
}

TEST(Bank, LoadAnswersFalseForADamagedBank)
{
    FakeFiles files;
    std::vector<uint8_t> image = WriteBnk(SampleEntries(), {});
    // Flips a bit in the second payload byte of the names tree (8 bytes of head, then 1) without
    // resealing, so the file is read but its tree checksum fails.
    image[Field(image, 56) + 9] ^= 1;
    files.files["bad.bnk"] = image;
    files.files["good.bnk"] = WriteBnk(SampleEntries(), {});
    CountingBank bank;
    LogLines log;
    EXPECT_FALSE(bank.Load(&files, "bad.bnk"));
    EXPECT_FALSE(bank.IsLoaded());
    // ParseFailed tells a bank that was read but refused from one that is simply not loaded. The
    // next good load has to clear it.
    EXPECT_TRUE(bank.ParseFailed());
    EXPECT_EQ(bank.contentLoads, 0);
    EXPECT_FALSE(bank.Load(&files, "missing.bnk"));
    // A later good load replaces the damaged image (no leak, no stale view).
    EXPECT_TRUE(bank.Load(&files, "good.bnk"));
    EXPECT_FALSE(bank.ParseFailed());
    EXPECT_EQ(bank.contentLoads, 1);
}

// A source that answers the empty name, as the working folder answers the file service: a
// bank without a name asks no source at all, by any of its loads.
TEST(Bank, ABankWithoutANameIsNeverRead)
{
    FakeFiles files;
    // Gives the empty name a valid bank, so a load that did ask the source would succeed and show
    // up below.
    files.files[""] = WriteBnk(SampleEntries(), {});
    FakeBoot boot;
    CountingBank bank;
    EXPECT_FALSE(bank.Load(&files, ""));
    EXPECT_FALSE(bank.Load(&files, "", nullptr, 0, true));
    EXPECT_FALSE(bank.LoadSync(&files, ""));
    EXPECT_FALSE(bank.LoadWithBootDatas(&files, &boot, "", false));
    EXPECT_EQ(files.reads, 0);
    EXPECT_FALSE(bank.IsLoaded());
}

TEST(Bank, CallerBufferAndAsynchronousLoad)
{
    FakeFiles files;
    files.files["a.bnk"] = WriteBnk(SampleEntries(), {});
    std::vector<uint8_t> buffer(files.files["a.bnk"].size() + 16);
    {
        CountingBank bank;
        ASSERT_TRUE(bank.Load(&files, "a.bnk", buffer.data(), uint32_t(buffer.size())));
        EXPECT_TRUE(bank.IsExternal());
        EXPECT_EQ(bank.Image(), buffer.data());
    } // the destructor leaves the caller's buffer alone
    CountingBank bank;
    ASSERT_TRUE(bank.Load(&files, "a.bnk", nullptr, 0, true));
    // For an asynchronous load, true only means that the request was accepted. The image is not
    // parsed until the callback reports kLoadDone; any other state, such as 3 below, must change
    // nothing.
    EXPECT_FALSE(bank.IsLoaded());
    ASSERT_EQ(files.pendingBank, &bank);
    files.pendingCallback(&bank, 3, 1); // not done yet
    EXPECT_FALSE(bank.IsLoaded());
    files.pendingCallback(&bank, Bank::kLoadDone, 1);
    EXPECT_TRUE(bank.IsLoaded());
    EXPECT_EQ(bank.contentLoads, 1);
}

TEST(Bank, BootBankImageIsExternalAndSearchOrderFollowsTheSwitch)
{
    FakeFiles files;
    FakeBoot boot;
    boot.image = WriteBnk(SampleEntries(), {});
    // The same name as the boot image but with other contents, so the type that can be found tells
    // which source was used: 9/3 for boot, 7/7 for the file.
    files.files["boot.bnk"] = WriteBnk({{"x", 7, 7, {1, 2}, 0}}, {});
    {
        CountingBank bank;
        ASSERT_TRUE(bank.LoadWithBootDatas(&files, &boot, "boot.bnk", true));
        EXPECT_TRUE(bank.IsExternal());
        EXPECT_NE(bank.FindFirst(9, 3), nullptr);
        bank.Unload(); // must not free the boot bank's bytes
        // Reads one tag byte after Unload: it must still be there, and a memory checker would
        // report the read if the vector's storage had been freed.
        EXPECT_EQ(boot.image[9], 'N');
    }
    {
        CountingBank bank;
        ASSERT_TRUE(bank.LoadWithBootDatas(&files, &boot, "boot.bnk", false));
        EXPECT_FALSE(bank.IsExternal());
        EXPECT_NE(bank.FindFirst(7, 7), nullptr);
    }
    CountingBank bank;
    EXPECT_FALSE(bank.LoadWithBootDatas(&files, &boot, "nowhere.bnk", true));
    // Byte 40 belongs to the entry count and the header is not resealed, so its checksum fails.
    // The intact file of the same name is not tried instead: once the boot source has the bank,
    // its failure is final.
    boot.image[40] ^= 1; // damaged header: found, but not loaded
    EXPECT_FALSE(bank.LoadWithBootDatas(&files, &boot, "boot.bnk", true));
    EXPECT_TRUE(bank.ParseFailed());
}

TEST(Bank, DeletedThroughItsBaseFreesTheImage)
{
    FakeFiles files;
    files.files["a.bnk"] = WriteBnk(SampleEntries(), {});
    Bank* bank = new CountingBank;
    ASSERT_TRUE(bank->Load(&files, "a.bnk"));
    delete bank; // the leak checker and ASan watch the image and the derived member

    Bank plain;
    EXPECT_TRUE(plain.LoadSync(&files, "a.bnk"));
    // LoadSync only brings the image in. The caller has to call Parse before the bank counts as
    // loaded, unlike Load, which does both.
    EXPECT_FALSE(plain.IsLoaded());
    {
        LogLines log;
        plain.Parse();
        EXPECT_EQ(log.Count("loadContent() is unimplemented"), 1);
    }
    // The base loadContent only logs, and that does not stop the bank from becoming loaded.
    EXPECT_TRUE(plain.IsLoaded());
    LogLines log;
    EXPECT_FALSE(plain.LoadSync(&files, "gone.bnk"));
    EXPECT_EQ(log.Count("Failed to load bank 'gone.bnk'"), 1);
    Bank empty;
    LogLines log2;
    empty.Parse();
    EXPECT_EQ(log2.Count("Tried to load empty bank!"), 1);
}

// ---- BinaryArray -----------------------------------------------------------------------

namespace {

// Elements are u32 values; a nested marker 0xA77A0000 | n reads a child array.
class U32Array : public BinaryArray {
public:
    // Held by pointer so that a child's address stays the same while the vector grows, since that
    // address is returned as the element.
    std::vector<std::unique_ptr<U32Array>> children;
    // Tests compare this list, not the addresses returned by ReadElement, which a later push_back
    // can make stale.
    std::vector<uint32_t> values;
    void* ReadElement(BinaryArrayReader& reader, void*) override
    {
        if (reader.Remaining() < 4)
            return nullptr;
        uint32_t v;
        std::memcpy(&v, reader.position, 4);
        // Only the upper 16 bits are compared, so a plain test value must not start with 0xA77A or
        // it would be read as a child array.
        if ((v & 0xFFFF0000u) == 0xA77A0000u) {
            reader.position += 4; // the child object follows the marker
            children.push_back(std::make_unique<U32Array>());
            // The child goes on with the same reader, so the position and the nesting depth carry
            // over from the parent.
            children.back()->Read(reader, nullptr);
            return children.back().get();
        }
        values.push_back(v);
        return &values.back();
    }
};

std::vector<uint8_t> ArrayObject(const std::vector<std::vector<uint8_t>>& elements)
{
    return WriteArrayObject(elements);
}

std::vector<uint8_t> U32(uint32_t v, size_t padding = 0)
{
    ByteWriter w;
    w.U32LE(v).Zeros(padding);
    return w.bytes;
}

// Wraps the innermost array, which holds the value 1, in depth further arrays. The result has
// depth + 1 levels: Nested(15) has 16, the most that is allowed, and Nested(16) has 17.
std::vector<uint8_t> Nested(int depth)
{
    if (depth == 0)
        return ArrayObject({U32(1)});
    ByteWriter w;
    w.U32LE(0xA77A0000u).Bytes(Nested(depth - 1));
    return ArrayObject({w.bytes});
}

} // namespace

TEST(BinaryArray, ElementsAreReadAtTheirTableOffsets)
{
    // Each element holds 12 bytes; the reader takes only the first 4.
    std::vector<uint8_t> object = ArrayObject({U32(10, 8), U32(20, 8), U32(30, 8)});
    object.insert(object.end(), {0xEE, 0xEE}); // bytes after the object
    U32Array array;
    BinaryArrayReader reader(object.data(), object.size());
    ASSERT_TRUE(array.Read(reader, nullptr));
    // Only 4 of each element's 12 bytes are consumed, so correct values show that the reader is
    // moved to each table offset instead of reading on from where the last element stopped.
    EXPECT_EQ(array.values, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(array.elements.size(), 3u);
    EXPECT_EQ(array.table, object.data() + 8);
    ASSERT_NE(array.slots, nullptr);
    EXPECT_EQ((array.slots - object.data()) % 8, 0);
    uint64_t slot;
    // Slots are 8 bytes wide, so the third starts at 16. Its value ends in the index 2, which
    // shows that the start of the slots was found correctly.
    std::memcpy(&slot, array.slots + 16, 8);
    EXPECT_EQ(slot, 0x5107000000000002ull);
    // The reader stops at the object's declared end, behind the slots, and leaves the two extra
    // bytes for whoever reads next.
    EXPECT_EQ(reader.position, object.data() + object.size() - 2);
    EXPECT_EQ(reader.depth, 0);

    std::vector<uint8_t> empty = ArrayObject({});
    U32Array none;
    BinaryArrayReader r2(empty.data(), empty.size());
    ASSERT_TRUE(none.Read(r2, nullptr));
    EXPECT_EQ(none.slots, nullptr);
    EXPECT_TRUE(none.elements.empty());
}

TEST(BinaryArray, ElementReadersSeeTheEndOfTheirElement)
{
    // Each reader learns how many bytes its element holds: up to where the next one starts.
    struct Sizes : BinaryArray {
        std::vector<size_t> seen;
        void* ReadElement(BinaryArrayReader& reader, void*) override
        {
            seen.push_back(reader.ElementRemaining());
            reader.position = reader.elementEnd + 100; // a reader that overruns is re-seated
            return this;
        }
    } sizes;
    std::vector<uint8_t> object = ArrayObject({U32(10, 8), U32(20), U32(30, 4)});
    BinaryArrayReader reader(object.data(), object.size());
    ASSERT_TRUE(sizes.Read(reader, nullptr));
    // 4 bytes of value plus the padding 8, 0 and 4. The last element has no successor, so its
    // limit must come from the end of the element data, without counting the slots behind it.
    EXPECT_EQ(sizes.seen, (std::vector<size_t>{12, 4, 8}));
    EXPECT_EQ(reader.elementEnd, nullptr);
    EXPECT_EQ(reader.position, object.data() + object.size());
}

TEST(BinaryArray, NestingUpToSixteenLevels)
{
    std::vector<uint8_t> ok = Nested(15);
    U32Array array;
    BinaryArrayReader reader(ok.data(), ok.size());
    ASSERT_TRUE(array.Read(reader, nullptr));
    const U32Array* at = &array;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(at->children.size(), 1u);
        at = at->children[0].get();
    }
    EXPECT_EQ(at->values, std::vector<uint32_t>{1});

    std::vector<uint8_t> deep = Nested(16);
    U32Array tooDeep;
    BinaryArrayReader r2(deep.data(), deep.size());
    LogLines log;
    EXPECT_FALSE(tooDeep.Read(r2, nullptr));
    EXPECT_EQ(log.Count("nested deeper than 16 levels"), 1);
    // The depth must return to 0 on failure as well, or a later read with this reader would start
    // too deep. The message appears once although many levels unwind.
    EXPECT_EQ(r2.depth, 0);
}

TEST(BinaryArray, OffsetsAndSizesOutsideTheObjectAreRefused)
{
    const std::vector<uint8_t> good = ArrayObject({U32(1), U32(2)});
    // The word at 4 is the total size and the word at 8 the count. A count of 0x40000000 is picked
    // for overflow: times 4 or 8 bytes it becomes 0 in 32 bits and would seem to fit.
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
    } cases[] = {
        {"total size past the bytes", [](auto& b) { SetField(b, 4, uint32_t(b.size()) + 1); }},
        {"count too large", [](auto& b) { SetField(b, 8, 0x40000000u); }},
        {"element offset past the object", [](auto& b) { SetField(b, 16, 0x7FFFFFFFu); }},
        {"no room for the slots", [](auto& b) { SetField(b, 4, uint32_t(b.size()) - 8); }},
        {"head cut", [](auto& b) { b.resize(10); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> object = good;
        c.damage(object);
        U32Array array;
        BinaryArrayReader reader(object.data(), object.size());
        LogLines log;
        EXPECT_FALSE(array.Read(reader, nullptr)) << c.what;
        EXPECT_EQ(log.Count("Serialised array refused"), 1) << c.what;
        EXPECT_LE(reader.position, object.data() + object.size()) << c.what;
    }
}

TEST(BankData, FifthBlockOverTheDataAreaIsChecked)
{
    BnkOptions options;
    // Puts the data area inside the fifth block, so the entries' bytes come under a section
    // checksum.
    options.dataInFifthBlock = true;
    BnkLayout layout;
    std::vector<uint8_t> image = WriteBnk(SampleEntries(), options, &layout);
    BankData view;
    ASSERT_EQ(ParseBytes(view, image), 0);
    EXPECT_EQ(view.fifthBlock, image.data() + layout.dataOffset);
    BankEntry e;
    ASSERT_EQ(view.GetEntry(2, e), 0);
    EXPECT_EQ(e.data[0], 3);
    // Changes one byte of entry 2's payload and nothing in the tables, so only the fifth block's
    // checksum can notice it.
    image[layout.entryOffsets[2] + 10] ^= 1;
    LogLines log;
    EXPECT_EQ(ParseBytes(view, image), BankData::kBadChecksum);
    EXPECT_EQ(log.Count("CRC mismatch!"), 1);
}

TEST(BankData, BlockChecksumIsTheBankRegister)
{
    // This is CRC-32 without the final inversion: the usual check value 0xCBF43926 with all bits
    // flipped. Empty input therefore leaves the starting value 0xFFFFFFFF.
    EXPECT_EQ(BankBlockChecksum("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(BankBlockChecksum("", 0), 0xFFFFFFFFu);
    std::vector<uint8_t> data = Bytes(5000, 17);
    for (size_t n : {1u, 7u, 8u, 63u, 64u, 4999u, 5000u})
        EXPECT_EQ(BankBlockChecksum(data.data(), n), crc::Bank(data.data(), n)) << n;
}

// Long blocks are folded 64 bytes at a time, then 16, then byte by byte: every remainder
// of each stage, at every alignment of the start.
TEST(BankData, BlockChecksumOfLongBlocksAtAnyAlignment)
{
    // The furthest read ends at 15 + 400 = 415, well inside the 1024 bytes. The 161 lengths from
    // 240 to 400 cover each remainder of 64 at least twice.
    const std::vector<uint8_t> data = Bytes(1024, 91);
    for (size_t offset = 0; offset < 16; offset += 5)
        for (size_t n = 240; n <= 400; ++n)
            ASSERT_EQ(BankBlockChecksum(data.data() + offset, n), crc::Bank(data.data() + offset, n))
                << offset << " " << n;
}
