#pragma once
// The rows and localised strings that one mod pack adds to one database table, as the content
// installer reads them from the pack's descriptor (one record per pack and table). The
// database merges them into its tables at every load.

#include <cstdint>
#include <string>
#include <vector>

struct DbModTranslation {
    std::string code; // two lower-case letters
    std::string text; // UTF-8
};

struct DbModString {
    uint64_t hashcode = 0;
    std::string body; // UTF-8
    std::vector<DbModTranslation> translations;
};

struct DbModTable {
    static constexpr uint32_t kMandatory = 1u << 0;

    std::string packName;  // the pack's display name (UTF-8)
    std::string packPath;  // the pack's folder path (UTF-8), which names the pack unambiguously
    std::string tableName; // a table of the table list
    std::vector<std::string> rows; // each one table row of ';'-ended cells
    std::vector<DbModString> strings;
    uint32_t flags = 0;

    bool IsMandatory() const { return (flags & kMandatory) != 0; }
};
