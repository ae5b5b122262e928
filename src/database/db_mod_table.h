#pragma once
// The rows and localised strings that one mod pack adds to one database table, and the merge
// of those additions into a table's text and string file before the table is parsed.
//
// The content installer fills the records (one per pack and table); the database reads them
// at every load, tries the packs table by table and keeps the ones whose additions parse and
// do not redefine a string.

#include "filesystem/mod_table_additions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The text used for a mod string in a language: the first translation whose code equals the
// first two letters of languageCode (without regard to case), else the last "us" translation,
// else the body.
const std::string& SelectTranslation(const DbModString& string, const char* languageCode);

// UTF-8 to UTF-16 little-endian bytes. Every byte that does not start a complete, valid
// sequence becomes '?' and the conversion goes on with the next byte.
std::string ConvertUtf8ToUtf16Le(std::string_view utf8);

// A text of a table: pointer and size (the size counts a terminating zero when there is one).
struct DbText {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Builds the texts of one parse attempt from the base texts and the accepted packs, in set
// order. Rows go after the base rows ("\r\n" after each); strings are appended to the string
// file as "\r\n{text} hashcode" (UTF-16 when the base file starts with FF FE), then "\r\n" and
// a zero. When the packs add no rows (strings) or the base text is missing, the current text
// is the base text. Answers the number of rows the packs add.
uint32_t MergeModText(const DbText& baseTable, const DbText& baseStrings, const std::vector<const DbModTable*>& accepted,
                      const char* languageCode, std::vector<uint8_t>& tableBuffer, std::vector<uint8_t>& stringBuffer,
                      DbText& currentTable, DbText& currentStrings);

// What the table parse with mods needs of the database service.
struct DbModParseSteps {
    // One complete parse of the table with the accepted packs merged in.
    std::function<bool(const std::vector<const DbModTable*>& accepted)> parse;
    // The hashcodes of the table's string list as the last parse built it.
    std::function<std::vector<uint64_t>()> stringHashcodes;
};

// Parses one table with the additions of the packs: the mandatory packs first, then the
// others, each kept when its strings are new and the table still parses with it. With
// modsDisabled only mandatory packs take part. False when the table does not parse without
// packs, or cannot be parsed again without the rejected ones.
bool ParseTableWithMods(const char* tableName, const std::vector<DbModTable>& modTables, bool modsDisabled,
                        const DbModParseSteps& hooks);
