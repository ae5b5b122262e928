/*
 * Checks how rows and strings from mod packs are merged into a table's base text, and which packs
 * get rejected on the way. The first tests call the text helpers SelectTranslation,
 * ConvertUtf8ToUtf16Le and MergeModText directly and compare the resulting bytes. The later ones
 * run ParseTableWithMods on a MiniTable, whose parse hook merges the accepted packs through
 * MergeModText, so parse counts, row order and log lines show which packs were tried and kept. A
 * CapturedLog must exist before the call whose log lines a test wants to read.
 */
#include "database/db_mod_table.h"

#include "core/logger.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Captures the log lines written while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        // The settings are copied before the two flags change, because the destructor puts this
        // copy back. GoogleTest allows one stdout capture at a time, so two of these objects must
        // not overlap.
        saved_ = GetLogSettings();
        GetLogSettings().consoleEcho = true;
        GetLogSettings().silent = false;
        testing::internal::CaptureStdout();
    }
    ~CapturedLog()
    {
        // Ends a capture that nobody has read yet; otherwise stdout would stay redirected after
        // the test.
        Text();
        GetLogSettings() = saved_;
    }
    // The first call ends the capture and later calls return the same text, so lines logged after
    // the first call are not in it.
    const std::string& Text()
    {
        if (!taken_) {
            text_ = testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }

private:
    LogSettings saved_;
    std::string text_;
    bool taken_ = false;
};

// Points into the string without copying it, so the string must outlive the result. Two calls on
// the same unchanged string give the same data pointer, which the merge test uses to recognise the
// base text.
DbText TextOf(const std::string& text)
{
    return DbText{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Copies by size rather than up to the first zero byte, so terminators take part in comparisons.
std::string StringOf(const DbText& text)
{
    return std::string(reinterpret_cast<const char*>(text.data), text.size);
}

// Works for ASCII only: the low byte comes first and the high byte is zero, so "A" becomes 41 00.
// Byte order mark and terminator are left to the caller.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

DbModString String(uint64_t hashcode, const std::string& body, std::vector<DbModTranslation> translations = {})
{
    return DbModString{hashcode, body, std::move(translations)};
}

DbModTable Table(const std::string& pack, std::vector<std::string> rows, std::vector<DbModString> strings,
                 bool mandatory = false, const std::string& table = "KRV_Test")
{
    DbModTable t;
    t.packName = pack;
    t.tableName = table;
    t.rows = std::move(rows);
    t.strings = std::move(strings);
    t.flags = mandatory ? DbModTable::kMandatory : 0;
    return t;
}

// A stand-in for the table parser: rows "key;hashcode;" after the items line, whose
// hashcodes must be strings of the string file "{text} hashcode".
class MiniTable {
public:
    // The single base row refers to string 111, so the table parses without any pack.
    std::string table = "// KRV_Test.db\r\n// items: 1\r\n1;111;\r\n";
    std::string strings = "// KRV_Test.str\r\n{Base} 111\r\n";
    bool brokenBase = false;
    // Counts failed attempts as well.
    int parses = 0;
    // Updated only when all rows resolve. After an unknown hashcode it keeps its earlier value,
    // while rowTexts holds just the rows before the bad one.
    size_t rows = 0;
    std::set<uint64_t> hashcodes;
    std::vector<std::string> rowTexts;

    // Both hooks capture this, so the object must outlive them and must not move. The hashcodes
    // reported are those of the latest parse.
    DbModParseSteps Hooks()
    {
        DbModParseSteps hooks;
        hooks.parse = [this](const std::vector<const DbModTable*>& accepted) { return Parse(accepted); };
        hooks.stringHashcodes = [this] { return std::vector<uint64_t>(hashcodes.begin(), hashcodes.end()); };
        return hooks;
    }

private:
    bool Parse(const std::vector<const DbModTable*>& accepted)
    {
        ++parses;
        std::vector<uint8_t> tableBuffer, stringBuffer;
        DbText currentTable, currentStrings;
        MergeModText(TextOf(table), TextOf(strings), accepted, "us", tableBuffer, stringBuffer, currentTable, currentStrings);
        // Copied at once, since the merged texts may lie in the local buffers.
        const std::string t = StringOf(currentTable);
        const std::string s = StringOf(currentStrings);
        // Strings are collected before rows are checked, so a pack's row can use a string the same
        // pack adds. In "{Base} 111" the number starts two characters after the brace.
        hashcodes.clear();
        for (size_t at = s.find('}'); at != std::string::npos; at = s.find('}', at + 1))
            hashcodes.insert(std::stoull(s.substr(at + 2)));
        rowTexts.clear();
        size_t at = t.find("items:");
        at = t.find('\n', at) + 1;
        while (at < t.size() && t[at] != '\0') {
            const size_t end = t.find('\n', at);
            std::string line = t.substr(at, end - at);
            at = end == std::string::npos ? t.size() : end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The merge starts its additions with a line break even if the base text already ends
            // in one, which leaves a blank line here.
            if (line.empty())
                continue;
            // In "2;500;" the first semicolon is at index 1, and stoull reads 500 and stops at the
            // next one.
            const size_t semicolon = line.find(';');
            if (!hashcodes.count(std::stoull(line.substr(semicolon + 1))))
                return false;
            rowTexts.push_back(line);
        }
        rows = rowTexts.size();
        return !brokenBase;
    }
};

} // namespace

TEST(DbModTable, SelectTranslation)
{
    const DbModString string = String(1, "body", {{"us", "first us"}, {"fr", "french"}, {"us", "last us"}});
    EXPECT_EQ(SelectTranslation(string, "fr"), "french");
    // A longer code in upper case still finds the "fr" entry.
    EXPECT_EQ(SelectTranslation(string, "FRA"), "french");
    // Without a "ge" entry the choice falls back to "us", where the last duplicate wins, and then
    // to the body.
    EXPECT_EQ(SelectTranslation(string, "ge"), "last us");
    EXPECT_EQ(SelectTranslation(String(1, "body", {{"fr", "french"}}), "ge"), "body");
    EXPECT_EQ(SelectTranslation(String(1, "body"), nullptr), "body");
}

TEST(DbModTable, Utf8ToUtf16ReplacesInvalidBytes)
{
    // Each rejected byte yields its own "?", so a bad three-byte form gives three. Decoded
    // naively, C1 BD would become 7D, a closing brace, and C0 8A would become 0A, a line feed.
    struct Case {
        std::string utf8;
        std::u16string expected;
    } cases[] = {
        {"Az", u"Az"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\x80" "b", u"a?b"},          // lone continuation byte
        {"\xF8\xFF", u"??"},             // never a lead byte
        {"\xC3", u"?"},                  // cut short at the end
        {"\xE2\x82" "x", u"??x"},        // cut short by a byte that is no continuation
        // Overlong forms would smuggle braces and line feeds past the string checks.
        {"\xC1\xBD", u"??"},
        {"\xC1\xBB", u"??"},
        {"\xC0\x8A", u"??"},
        {"\xE0\x81\xBD", u"???"},
        {"\xF0\x80\x81\xBD", u"????"},
        {"\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80", u"\u07FF\u0800\U00010000"}, // the shortest forms stay
        {"\xED\xA0\x80", u"???"},        // a surrogate
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
        {"\xF4\x90\x80\x80", u"????"},   // above U+10FFFF
    };
    for (const Case& c : cases) {
        std::string expected;
        // Spells out the expected units low byte first, so U+20AC is compared as AC 20.
        for (char16_t unit : c.expected) {
            expected.push_back(char(unit & 0xFF));
            expected.push_back(char(unit >> 8));
        }
        EXPECT_EQ(ConvertUtf8ToUtf16Le(c.utf8), expected) << c.utf8;
    }
}

TEST(DbModTable, MergeAppendsRowsAndStrings)
{
    const std::string table = "// T.db\r\n// items: 1\r\n1;111;";
    // Text behind the first zero byte must not reach the merged table.
    const std::string table0 = table + std::string(1, '\0') + "garbage";
    const std::string strings = "// T.str\r\n{Base} 111";
    DbModTable a = Table("A", {"2;5;", "3;6;"}, {String(5, "Five", {{"fr", "Cinq"}})});
    DbModTable b = Table("B", {"4;7;"}, {String(6, "Six"), String(7, "Sept")});
    std::vector<const DbModTable*> accepted{&a, &b};
    std::vector<uint8_t> tableBuffer, stringBuffer;
    DbText currentTable, currentStrings;

    // The result counts rows only: two from A and one from B, not the three strings.
    EXPECT_EQ(MergeModText(TextOf(table0), TextOf(strings), accepted, "fr", tableBuffer, stringBuffer, currentTable,
                           currentStrings),
              3u);
    EXPECT_EQ(StringOf(currentTable), table + "\r\n2;5;\r\n3;6;\r\n4;7;\r\n" + std::string(1, '\0'));
    EXPECT_EQ(StringOf(currentStrings), strings + "\r\n{Cinq} 5\r\n{Six} 6\r\n{Sept} 7\r\n" + std::string(1, '\0'));

    // A UTF-16 string file gets UTF-16 additions; an invalid byte shows as "?".
    const std::string wide = "\xFF\xFE" + Utf16("// T.str\r\n{Base} 111\r\n");
    DbModTable c = Table("C", {}, {String(9, "x\xFFy")});
    accepted = {&c};
    EXPECT_EQ(MergeModText(TextOf(table), TextOf(wide), accepted, "us", tableBuffer, stringBuffer, currentTable,
                           currentStrings),
              0u);
    EXPECT_EQ(currentTable.data, TextOf(table).data); // strings only: the table text is the base
    // The UTF-16 text ends in a two-byte terminator.
    EXPECT_EQ(StringOf(currentStrings), wide + Utf16("\r\n{x?y} 9\r\n") + std::string(2, '\0'));

    // Nothing accepted: both texts are the base texts.
    accepted.clear();
    MergeModText(TextOf(table), TextOf(wide), accepted, "us", tableBuffer, stringBuffer, currentTable, currentStrings);
    EXPECT_EQ(currentStrings.data, TextOf(wide).data);
    // The buffer is reused from the merges above, so this also shows that old content does not
    // linger.
    EXPECT_TRUE(tableBuffer.empty());
}

TEST(DbModTable, PacksRedefiningStringsAreRejectedWithTheirOwner)
{
    MiniTable mini;
    // Second is turned down as a whole for 500 although its 501 is new, and Elsewhere targets
    // another table. The name passed below differs in case from the packs' own and still matches.
    const std::vector<DbModTable> tables = {
        Table("Thief", {}, {String(111, "Mine")}),
        Table("First", {"2;500;"}, {String(500, "New")}),
        Table("Second", {}, {String(501, "Other"), String(500, "Again")}),
        Table("Elsewhere", {"9;1;"}, {}, false, "KRV_Other"),
    };
    CapturedLog log;
    EXPECT_TRUE(ParseTableWithMods("krv_test", tables, false, mini.Hooks()));
    const std::string& text = log.Text();
    EXPECT_NE(text.find("  -Rejected 'Thief' from krv_test: it redefines a string hashcode already owned by the base game\n"),
              std::string::npos);
    EXPECT_NE(text.find("  -'First' added 1 row(s) and 1 string(s) to krv_test\n"), std::string::npos);
    EXPECT_NE(text.find("  -Rejected 'Second' from krv_test: it redefines a string hashcode already owned by First\n"),
              std::string::npos);
    EXPECT_EQ(mini.parses, 2); // the base parse and the one with First; rejected owners are not parsed
    EXPECT_EQ(mini.rows, 2u);
}

TEST(DbModTable, MandatoryPacksGoFirstAndRowsThatDoNotParseAreDropped)
{
    MiniTable mini;
    // Five parses are expected: the base, then with Builtin, then with Optional added, then with
    // Broken, which fails because no string has hashcode 999, and finally the reload.
    const std::vector<DbModTable> tables = {
        Table("Optional", {"3;111;"}, {}),
        Table("Builtin", {"2;600;"}, {String(600, "Loc")}, true),
        Table("Broken", {"4;999;"}, {}),
    };
    CapturedLog log;
    EXPECT_TRUE(ParseTableWithMods("KRV_Test", tables, false, mini.Hooks()));
    const std::string& text = log.Text();
    const size_t builtin = text.find("'Builtin' added 1 row(s) and 1 string(s)");
    const size_t optional = text.find("'Optional' added 1 row(s) and 0 string(s)");
    ASSERT_NE(builtin, std::string::npos);
    ASSERT_NE(optional, std::string::npos);
    EXPECT_LT(builtin, optional);
    EXPECT_NE(text.find("  -Rejected 'Broken' from KRV_Test: its rows do not parse\n"), std::string::npos);
    // The last attempt failed, so the table was parsed once more without the rejected pack.
    EXPECT_EQ(mini.parses, 5);
    // Row order follows the order of acceptance, not the order of the list.
    EXPECT_EQ(mini.rowTexts, (std::vector<std::string>{"1;111;", "2;600;", "3;111;"}));

    // With mods disabled only the mandatory pack takes part.
    MiniTable only;
    EXPECT_TRUE(ParseTableWithMods("KRV_Test", tables, true, only.Hooks()));
    EXPECT_EQ(only.rowTexts, (std::vector<std::string>{"1;111;", "2;600;"}));
}

TEST(DbModTable, TableParseFailures)
{
    MiniTable broken;
    broken.brokenBase = true;
    // When the base itself fails, pack A is never tried, hence the single parse.
    EXPECT_FALSE(ParseTableWithMods("KRV_Test", {Table("A", {"2;111;"}, {})}, false, broken.Hooks()));
    EXPECT_EQ(broken.parses, 1);

    // No candidate: one parse.
    MiniTable plain;
    EXPECT_TRUE(ParseTableWithMods("KRV_Test", {Table("Empty", {}, {})}, false, plain.Hooks()));
    EXPECT_EQ(plain.parses, 1);

    // The table cannot be restored after a rejection.
    MiniTable flaky;
    DbModParseSteps hooks = flaky.Hooks();
    int calls = 0;
    // The original hook is copied first, because the new lambda replaces it and would otherwise
    // end up calling itself.
    auto inner = hooks.parse;
    // Only the first call, the base parse, can succeed. The second, with A, fails and gets A
    // rejected, and the third, the reload without A, fails too, so the whole call returns false.
    hooks.parse = [&](const std::vector<const DbModTable*>& accepted) { return ++calls == 1 && inner(accepted); };
    CapturedLog log;
    EXPECT_FALSE(ParseTableWithMods("KRV_Test", {Table("A", {"2;111;"}, {})}, false, hooks));
    EXPECT_NE(log.Text().find("Failed to reload KRV_Test without the rejected packs"), std::string::npos);
}
