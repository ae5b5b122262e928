/*
 * Checks how database text tables and their string files are read. The DbTables tests mostly build
 * a text with WriteDbTable, often spoil part of it, and send it through Parse, which reads the
 * header, then the strings, then the rows; each stage relies on what the earlier ones left in the
 * reader. The string tests fill a DbTextReader by hand, call ParseStringHeader, build a
 * DbStringStore and look texts up through a DbStringList that points at it. Refusals are expected
 * as a false result, in many cases with a given text in the log.
 */
#include "database/db_tables.h"

#include "database/car_physics_row.h"

#include "filesystem/log_lines.h"
#include "platform/debugger.h"
#include "support/db_writer.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::DbFieldSpec;
using testsupport::DbTableSpec;
using testsupport::WriteDbStrings;
using testsupport::WriteDbTable;

namespace {

// Keeps the strings together with the row bytes, because string cells in the rows are pointers to
// text held elsewhere. When header is false the later stages did not run and rows is empty.
struct Parsed {
    DbTextReader reader;
    DbStringStore store;
    DbStringList list;
    std::vector<uint8_t> rows;
    bool header = false, rowsOk = false;
};

// Parses one table text with its string file the way the service does.
Parsed Parse(const std::string& name, const std::string& text, const std::vector<uint8_t>& strings,
             int32_t recordSize = 64)
{
    Parsed p;
    p.reader.name = name;
    p.reader.text = text.data();
    p.reader.textSize = text.size();
    p.reader.stringText = strings.empty() ? nullptr : strings.data();
    p.reader.stringSize = strings.size();
    p.reader.recordSize = recordSize;
    p.header = p.reader.ParseHeader();
    if (!p.header)
        return p;
    if (BuildDbStringList(p.reader, p.store)) {
        p.list.name = name;
        p.list.store = &p.store;
    }
    // ParseRows writes into this buffer, so it must have its full size first: 2 items of 64 bytes
    // take 128. The item count is known only after the header.
    p.rows.assign(size_t(p.reader.items) * size_t(recordSize), 0);
    p.rowsOk = p.reader.ParseRows(p.rows.data(), recordSize, p.list);
    return p;
}

// Copies the bytes out because fields are packed without padding: a pointer can start at offset
// 13, where a direct typed read would be misaligned. Nothing is range-checked, so the rows must
// have been parsed first.
template <class T>
T At(const Parsed& p, size_t row, size_t offset)
{
    T v;
    std::memcpy(&v, p.rows.data() + row * size_t(p.reader.recordSize) + offset, sizeof(T));
    return v;
}

} // namespace

TEST(DbTables, TableListMapsSubtypesToIndexesAndSizes)
{
    EXPECT_EQ(DbTableBySubtype(4).dbIndex, kDbCarPhysicsData);
    EXPECT_EQ(DbTableBySubtype(4).recordSize, 504);
    EXPECT_STREQ(DbTableBySubtype(9).name, "KRV_CarShops");
    EXPECT_EQ(DbTableBySubtype(18).dbIndex, kDbSubTitles);
    EXPECT_EQ(DbTableBySubtype(0).dbIndex, -1);
    EXPECT_EQ(DbTableBySubtype(42).dbIndex, -1);
    ASSERT_NE(DbTableByIndex(kDbBrands), nullptr);
    EXPECT_STREQ(DbTableByIndex(kDbBrands)->name, "KRV_Brands");
}

TEST(DbTables, ParseDbFloatCases)
{
    EXPECT_FLOAT_EQ(ParseDbFloat("-12"), -12.0f);
    // A comma counts as the decimal point. A character that fits no number, like the x below, ends
    // the reading and keeps the value so far.
    EXPECT_FLOAT_EQ(ParseDbFloat("3,5"), 3.5f);
    EXPECT_FLOAT_EQ(ParseDbFloat("+0.25"), 0.25f);
    EXPECT_FLOAT_EQ(ParseDbFloat("7.5x"), 7.5f);
    EXPECT_FLOAT_EQ(ParseDbFloat(""), 0.0f);
    // The end pointer leaves only the first three characters, "12.", so the 5 must not count;
    // reading on would give 12.5.
    const char cell[] = "12.5;99";
    EXPECT_FLOAT_EQ(ParseDbFloat(cell, cell + 3), 12.0f); // bounded: never reads past end
}

TEST(DbTables, CellsOfEveryKind)
{
    // The eight kinds are packed in column order: i, f and p take 4 bytes each, c takes 1, h 8, x
    // 8, s 24 and r 8. That puts them at offsets 0, 4, 8, 12, 13, 21, 29 and 53, and the 61 bytes
    // fit the 64-byte record.
    DbTableSpec t{"KRV_Test", 7, 1,
                  {{"I", 'i'}, {"F", 'f'}, {"P", 'p'}, {"C", 'c'}, {"H", 'h'}, {"X", 'x'}, {"S", 's'}, {"R", 'r', 7}},
                  {{{"I", "-12"}, {"F", "3,5"}, {"P", "+0.25"}, {"C", "Q"}, {"H", "55"}, {"X", "-5"}, {"S", "text"},
                    {"R", "18446744073709551615"}}}};
    Parsed p = Parse("KRV_Test", WriteDbTable(t), WriteDbStrings("KRV_Test", {{55, "Fifty-five"}}, false));
    ASSERT_TRUE(p.header);
    ASSERT_TRUE(p.rowsOk);
    EXPECT_EQ(p.reader.tableId, 7);
    EXPECT_EQ(p.reader.fieldTypes, "ifpchxsr");
    // Reference tables are numbered by reference field, not by column: r is the eighth column but
    // the first reference, so its table 7 is in slot 0.
    EXPECT_EQ(p.reader.refTables[0], 7u);
    EXPECT_EQ(At<int32_t>(p, 0, 0), -12);
    EXPECT_FLOAT_EQ(At<float>(p, 0, 4), 3.5f);
    EXPECT_FLOAT_EQ(At<float>(p, 0, 8), 0.25f);
    EXPECT_EQ(At<char>(p, 0, 12), 'Q');
    EXPECT_STREQ(At<const char*>(p, 0, 13), "Fifty-five");
    EXPECT_EQ(At<uint64_t>(p, 0, 21), 5u); // the sign of a 64-bit cell has no effect
    EXPECT_STREQ(reinterpret_cast<const char*>(p.rows.data() + 29), "text");
    EXPECT_EQ(At<uint64_t>(p, 0, 53), UINT64_MAX);
}

TEST(DbTables, RowWithFewerCellsReadsTheNextLine)
{
    std::string text = WriteDbTable({"KRV_T", 1, 0, {{"A", 'i'}, {"B", 'i'}}, {{}, {}}});
    // Replace the rows by a first line with one cell and a second with three.
    text = text.substr(0, text.find("// items")) + "// items: 2\r\n1;\r\n2;3;\r\n4;5;\r\n";
    // Each row wants two cells, whatever the line ends say. Row 0 takes 1 and then the text up to
    // the next semicolon; the 3 left on that line is dropped, so row 1 starts at 4.
    Parsed p = Parse("KRV_T", text, WriteDbStrings("KRV_T", {}, false));
    ASSERT_TRUE(p.rowsOk);
    EXPECT_EQ(At<int32_t>(p, 0, 0), 1);
    // The second cell of row 0 runs on to the next line: "\r\n2" taken as digits.
    EXPECT_NE(At<int32_t>(p, 0, 4), 2);
    EXPECT_EQ(At<int32_t>(p, 1, 0), 4);
    EXPECT_EQ(At<int32_t>(p, 1, 4), 5);
}

TEST(DbTables, HeaderRefusals)
{
    const auto strings = WriteDbStrings("KRV_T", {{1, "a"}}, false);
    struct Case {
        const char* what;
        std::string text;
        const char* log;
    };
    const std::string good = WriteDbTable({"KRV_T", 3, 1, {{"A", 'i'}}, {{{"A", "1"}}}});
    // Swaps the first occurrence of from, which must exist in good: otherwise find gives npos and
    // replace throws std::out_of_range.
    auto replace = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    std::vector<DbFieldSpec> refs;
    for (int i = 0; i < 24; ++i)
        refs.push_back({"R" + std::to_string(i), 'r', 3});
    std::vector<DbFieldSpec> many(264, DbFieldSpec{"C", 'c'});
    // A null log means that only the refusal is checked. In the last case three s fields of 24
    // bytes make 72, more than the 64-byte record that Parse uses by default.
    const Case cases[] = {
        {"name mismatch", replace("// KRV_T.db", "// KRV_Other.db"),
         "name mismatch (name parsed 'KRV_Other')"},
        {"no version", replace("// Version: 1,0", "// Vers 1"), nullptr},
        {"no fields line", replace("// Fields: 1", "// Field 1"), nullptr},
        {"table name in braces differs", replace("{KRV_T} 3", "{KRV_U} 3"), nullptr},
        {"no items line", replace("// items: 1", "// itemz: 1"), nullptr},
        {"negative items", replace("// items: 1", "// items: -4"), nullptr},
        {"24th reference field", WriteDbTable({"KRV_T", 3, 1, refs, {}}), "more than 23 reference fields"},
        {"more fields than a row holds", WriteDbTable({"KRV_T", 3, 1, many, {}}), "fields do not fit a row"},
        {"fields wider than the record", WriteDbTable({"KRV_T", 3, 1, {{"S", 's'}, {"T", 's'}, {"U", 's'}}, {}}),
         "fields take 72 bytes, a row holds 64"},
    };
    for (const Case& c : cases) {
        LogLines log;
        Parsed p = Parse("KRV_T", c.text, strings);
        EXPECT_FALSE(p.header) << c.what;
        EXPECT_EQ(p.reader.text, nullptr) << c.what;
        if (c.log) {
            EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.what << ": " << log.Text();
        }
    }
    // The categories line is optional: a line that does not match gives 0 categories.
    Parsed p = Parse("KRV_T", replace("// Categories: 1", "// nothing"), strings);
    EXPECT_TRUE(p.header);
    EXPECT_EQ(p.reader.categories, 0);
}

TEST(DbTables, RowAndCellRefusals)
{
    const auto strings = WriteDbStrings("KRV_T", {{1, "a"}}, false);
    struct Case {
        const char* what;
        std::vector<DbFieldSpec> fields;
        std::string rows;
        int32_t items;
        const char* log;
    };
    // Messages count rows from 1: with 2 items and one line of data, row 2 is the one that runs
    // out. The 24-letter text is refused because an s field has 24 bytes and the closing null
    // would need a 25th.
    const Case cases[] = {
        {"row past the end", {{"A", 'i'}}, "5;\r\n", 2, "row 2 runs past the end of the table"},
        {"cell without ';'", {{"A", 'i'}, {"B", 'i'}}, "5;6", 1, "row 1 runs past the end of the table"},
        {"unknown hashcode", {{"H", 'h'}}, "2;\r\n", 1, "-->PARSING Error:Ref 2 not found in List \"KRV_T\""},
        {"empty text cell", {{"S", 's'}}, ";\r\n", 1, "holds a text cell of 0 characters"},
        {"text of 24 characters", {{"S", 's'}}, "abcdefghijklmnopqrstuvwx;\r\n", 1, "text cell of 24 characters"},
    };
    for (const Case& c : cases) {
        std::string text = WriteDbTable({"KRV_T", 3, 1, c.fields, {}});
        text = text.substr(0, text.find("// items")) + "// items: " + std::to_string(c.items) + "\r\n" + c.rows;
        LogLines log;
        Parsed p = Parse("KRV_T", text, strings);
        ASSERT_TRUE(p.header) << c.what;
        EXPECT_FALSE(p.rowsOk) << c.what;
        EXPECT_NE(log.Text().find(c.log), std::string::npos) << c.what << ": " << log.Text();
    }
}

TEST(DbTables, ZeroCategoriesHasNoStringsAndRefusesHashcodeCells)
{
    const std::string text = WriteDbTable({"KRV_T", 3, 0, {{"H", 'h'}}, {{{"H", "1"}}}});
    Parsed p = Parse("KRV_T", text, WriteDbStrings("KRV_T", {{1, "a"}}, false));
    ASSERT_TRUE(p.header);
    // The string file does hold hashcode 1, but with 0 categories it is not read into the store,
    // so the cell finds nothing.
    EXPECT_TRUE(p.store.entries.empty());
    EXPECT_FALSE(p.rowsOk);
}

TEST(DbTablesDeathTest, UnknownFieldLetterEndsTheProgram)
{
    const std::string text = WriteDbTable({"KRV_T", 3, 0, {{"Z", 'z'}}, {{{"Z", "1"}}}});
    const auto strings = WriteDbStrings("KRV_T", {}, false);
    // The block runs in a child process, so the forced debugger output does not leak into other
    // tests. EXPECT_DEATH matches the pattern against the child's standard error, where the
    // message has to appear.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            Parse("KRV_T", text, strings);
        },
        "Fatal: Unknown database data type 'z'");
}

TEST(DbStrings, EightBitAndUtf16Files)
{
    for (bool wide : {false, true}) {
        std::vector<uint8_t> file = WriteDbStrings("KRV_T", {{123, "Bonjour"}, {9, "A\\nB"}, {10, "C/nD"},
                                                             {123, "second"}, {11, "Ünï €"}, {12, ""}},
                                                   wide);
        DbTextReader reader;
        reader.name = "krv_t"; // the name is compared without regard to case
        // The category count belongs to the table header, which is not parsed here, so it is set
        // by hand; with 0 no strings would be stored.
        reader.categories = 1;
        reader.stringText = file.data();
        reader.stringSize = file.size();
        ASSERT_TRUE(reader.ParseStringHeader()) << wide;
        EXPECT_EQ(reader.flags & 1u, wide ? 1u : 0u);
        EXPECT_EQ(reader.stringCount, 6);
        DbStringStore store;
        ASSERT_TRUE(BuildDbStringList(reader, store));
        DbStringList list{"KRV_T", &store};
        ASSERT_EQ(list.Count(), 6u);
        EXPECT_STREQ(list.Find(123), "Bonjour"); // the first of two equal hashcodes
        // Either spelling of the line break becomes a space and a newline, two characters for two.
        EXPECT_STREQ(list.Find(9), "A \nB");
        EXPECT_STREQ(list.Find(10), "C \nD");
        EXPECT_STREQ(list.Find(11), "Ünï €");
        EXPECT_STREQ(list.Find(12), "");
        EXPECT_EQ(list.Find(77), nullptr);
        // Searching by content reaches the second entry of hashcode 123, which Find does not
        // return.
        EXPECT_EQ(list.FindHashcode("second"), 123u);
        EXPECT_EQ(list.FindHashcode(nullptr), 0u);
        // This lookup goes by address, not content: the list's own pointer is found, while an
        // equal text in another buffer gives 0.
        EXPECT_EQ(list.FindHashcodeByText(list.Find(10)), 10u);
        std::string copy = "Bonjour";
        EXPECT_EQ(list.FindHashcodeByText(copy.c_str()), 0u);
    }
}

// Escape pairs in 8-bit texts longer than a word: at a word's edge, at the text's end, after
// another backslash, one after the other, and a lone backslash last (kept as it is).
TEST(DbStrings, EightBitEscapesInLongTexts)
{
    struct Case {
        std::string text, expected;
    };
    // With 8-byte words, the slash in 0123456/n9012345 is byte 7 and the n is byte 8, so the pair
    // lies across the edge. In the double backslash case the first one stays and the second pairs
    // with the n.
    const std::vector<Case> cases = {
        {"0123456789abcde\\nXYZ", "0123456789abcde \nXYZ"},
        {"01234567\\n", "01234567 \n"},
        {"0123456/n9012345", "0123456 \n9012345"},
        {"abcdefgh\\\\nijklmnop", "abcdefgh\\ \nijklmnop"},
        {"abcdefghijklmno\\", "abcdefghijklmno\\"},
        {"/n/n/n/n/n/n/n/n/n", " \n \n \n \n \n \n \n \n \n"},
        {"no escape in this rather long text, n /x \\y n", "no escape in this rather long text, n /x \\y n"},
    };
    std::vector<testsupport::DbStringSpec> specs;
    for (size_t i = 0; i < cases.size(); ++i)
        specs.push_back({uint64_t(100 + i), cases[i].text});
    const std::vector<uint8_t> file = WriteDbStrings("KRV_T", specs, false);
    DbTextReader reader;
    reader.name = "KRV_T";
    reader.categories = 1;
    reader.stringText = file.data();
    reader.stringSize = file.size();
    ASSERT_TRUE(reader.ParseStringHeader());
    DbStringStore store;
    ASSERT_TRUE(BuildDbStringList(reader, store));
    DbStringList list{"KRV_T", &store};
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_STREQ(list.Find(100 + i), cases[i].expected.c_str()) << cases[i].text;
}

TEST(DbStrings, SeparatorCharacterIsAlwaysSkipped)
{
    // The one character after the closing brace is dropped whatever it is, so {text}123 gets
    // hashcode 23, while {other} 45 loses just the space.
    const std::string file = "// KRV_T.txt\r\n{text}123\r\n{other} 45\r\n";
    DbTextReader reader;
    reader.name = "KRV_T";
    reader.categories = 1;
    reader.stringText = reinterpret_cast<const uint8_t*>(file.data());
    reader.stringSize = file.size();
    ASSERT_TRUE(reader.ParseStringHeader());
    DbStringStore store;
    ASSERT_TRUE(BuildDbStringList(reader, store));
    DbStringList list{"KRV_T", &store};
    EXPECT_STREQ(list.Find(23), "text");
    EXPECT_STREQ(list.Find(45), "other");
}

TEST(DbStrings, Refusals)
{
    struct Case {
        const char* what;
        std::string file;
    };
    // One bad entry refuses the whole file: in the third case the first string is complete, but
    // the second has no closing brace.
    const Case cases[] = {
        {"other table", "// KRV_U.txt\r\n{a} 1\r\n"},
        {"no dot", "// KRV_T\r\n{a} 1\r\n"},
        {"text past the end", "// KRV_T.txt\r\n{a} 1\r\n{unterminated"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        DbTextReader reader;
        reader.name = "KRV_T";
        reader.stringText = reinterpret_cast<const uint8_t*>(c.file.data());
        reader.stringSize = c.file.size();
        LogLines log;
        EXPECT_FALSE(reader.ParseStringHeader()) << c.what;
    }
}

TEST(DbStrings, LoneSurrogatesAreDropped)
{
    std::vector<uint8_t> file = {0xFF, 0xFE};
    auto put = [&file](const std::string& ascii) {
        for (char c : ascii) {
            file.push_back(uint8_t(c));
            file.push_back(0);
        }
    };
    put("// KRV_T.txt\r\n{a");
    file.insert(file.end(), {0x00, 0xD8}); // lone high surrogate
    put("b");
    // D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0 9F 98 80 in
    // UTF-8.
    file.insert(file.end(), {0x3D, 0xD8, 0x00, 0xDE}); // U+1F600 as a pair
    put("} 5\r\n");
    DbTextReader reader;
    reader.name = "KRV_T";
    reader.categories = 1;
    reader.stringText = file.data();
    reader.stringSize = file.size();
    ASSERT_TRUE(reader.ParseStringHeader());
    DbStringStore store;
    ASSERT_TRUE(BuildDbStringList(reader, store));
    DbStringList list{"KRV_T", &store};
    EXPECT_STREQ(list.Find(5), "ab\xF0\x9F\x98\x80");
}

// The string index grows past the room it was given and keeps each hashcode's first entry
// through the growth, hashcode 0 and keys a power of two apart (one slot each when unmixed)
// included.
TEST(DbStrings, StringIndexGrowsAndKeepsFirstEntries)
{
    DbStringIndex index;
    uint32_t entry = 7;
    EXPECT_FALSE(index.Find(0, entry));
    index.Reserve(4);
    // Even numbers stay as they are and odd ones are shifted by 20 bits, so 2 gives 2 and 3 gives
    // 3145728. Shifted keys start at 1048576, above the even ones, so all 3000 keys differ.
    const auto key = [](uint32_t i) { return i % 2 ? uint64_t(i) << 20 : uint64_t(i); };
    for (uint32_t i = 0; i < 3000; ++i)
        index.Insert(key(i), i);
    for (uint32_t i = 0; i < 3000; ++i)
        index.Insert(key(i), 100000 + i); // a later entry of the same hashcode is not kept
    EXPECT_EQ(index.Count(), 3000u);
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(index.Find(key(i), entry)) << i;
        EXPECT_EQ(entry, i);
    }
    // 3001 is odd and past the loop's end, so neither form was inserted; a search in a filled
    // index must still end.
    EXPECT_FALSE(index.Find(3001, entry));
    EXPECT_FALSE(index.Find(uint64_t(3001) << 20, entry));
}
