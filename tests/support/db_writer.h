#pragma once
// Writers of the game database's files for tests: `.db` text tables, string files (8-bit
// or UTF-16 little-endian with its byte order mark), the enciphered table bank
// ("DataBase/DB.bnk") and the per-language string banks ("DataBase/DB_xx.bnk").

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct DbFieldSpec {
    std::string name;
    char type = 'i';
    uint64_t refTable = 0; // for 'r' and 'l'
};

// A table text. Cells of a row are given by field name; a missing cell is written as "0".
struct DbTableSpec {
    std::string name;        // KRV_Brands
    int64_t tableId = 0;
    int32_t categories = 1;  // 0: the table has no strings
    std::vector<DbFieldSpec> fields;
    std::vector<std::map<std::string, std::string>> rows;
    std::string lineEnd = "\r\n";
};

std::string WriteDbTable(const DbTableSpec& table);

struct DbStringSpec {
    uint64_t hashcode = 0;
    std::string text; // UTF-8
};

// "// name.txt" then one "{text} hashcode" per line; UTF-16 files start with FF FE.
std::vector<uint8_t> WriteDbStrings(const std::string& tableName, const std::vector<DbStringSpec>& strings,
                                    bool utf16);
// UTF-8 to UTF-16 little-endian units as bytes (no byte order mark).
std::vector<uint8_t> Utf8ToUtf16Bytes(const std::string& text);

// Table bank: one type-6 entry per (subtype, table text), each enciphered with the key.
std::vector<uint8_t> WriteDbTableBank(const std::vector<std::pair<int16_t, std::string>>& tables,
                                      const uint32_t key[4]);
// String bank: one plain type-7 entry per (subtype, string file).
std::vector<uint8_t> WriteDbStringBank(const std::vector<std::pair<int16_t, std::vector<uint8_t>>>& files);

// A small complete database: brands, cars, rims, interiors, colours, shops, tuning packs
// and menus, with the English strings in an 8-bit file and the French ones in UTF-16.
struct MiniDatabase {
    std::vector<uint8_t> tableBank;                        // DB.bnk
    std::map<std::string, std::vector<uint8_t>> stringBanks; // "us", "fr" -> DB_xx.bnk
    std::vector<std::pair<int16_t, std::string>> tables;   // plain table texts by subtype
};
// withCharacters adds the non-player character table: "Hostess_Ann", "Seller_Bob" and
// "Seller_Eve", whose configuration files are "hostess_ann", "seller_bob" and "seller_eve".
// withHouses adds the house table: "EPH_TEST_01" (3 garage places, price 50000) and
// "EPH_TEST_02" (1 place, price 12000). withTraffic adds the traffic brand's cars 1006 ("SUV"
// "1"), 1007 ("SUV" "2") and the police car 2032 ("Police" "1").
MiniDatabase BuildMiniDatabase(const uint32_t key[4], bool withCharacters = false, bool withHouses = false,
                               bool withTraffic = false);

// Writes the mini database below root ("DataBase/DB.bnk", "DataBase/DB_us.bnk" ...).
bool WriteMiniDatabase(const std::string& root, const uint32_t key[4], bool withTraffic = false);

} // namespace testsupport
