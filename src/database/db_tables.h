#pragma once
// The database's text formats: the table list, the `.db` text tables that become arrays of
// fixed-size binary rows, and the string files (8-bit or UTF-16) that become string lists.
//
// Everything here works on (pointer, size) views of bank entries and never reads or writes
// past them: a header line, a row, a cell or a string that runs past the bytes is refused
// with a log line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t kNumDatabases = 18;

// Database indexes of the tables.
enum DbIndex : int32_t {
    kDbMenus = 0,
    kDbCarPhysicsData = 1,
    kDbRims = 2,
    kDbCarRims = 3,
    kDbInterior = 4,
    kDbCarColors = 5,
    kDbBrands = 6,
    kDbHouses = 7,
    kDbCarShops = 8,
    kDbClothes = 9,
    kDbHair = 10,
    kDbTutorials = 11,
    kDbAfterMarketPacks = 12,
    kDbCarPacks = 13,
    kDbBots = 14,
    kDbAchievements = 15,
    kDbPNJ = 16,
    kDbSubTitles = 17,
};

struct DbTableInfo {
    const char* name;
    int32_t dbIndex; // -1 for the invalid subtype
    int32_t recordSize;
};

inline constexpr int32_t kDbSubtypeCount = 19;
// Indexed by bank-entry subtype (0 invalid, 1 to 18).
const DbTableInfo& DbTableBySubtype(int32_t subtype);
// The table of a database index; nullptr when out of range.
const DbTableInfo* DbTableByIndex(int32_t dbIndex);

// Width in bytes that a field of the type letter takes in a row; 0 for an unknown letter.
uint32_t DbFieldWidth(char letter);

// The number parser of 'f' and 'p' cells: sign, integer digits, then after "." or "," the
// fraction digits. Stops at end or at the first character that is no part of the number.
float ParseDbFloat(const char* text, const char* end);
float ParseDbFloat(const char* text);

struct DbStringEntry {
    uint64_t hashcode = 0;
    uint32_t offset = 0;
};

// Hashcode -> the first entry of that hashcode, in one open-addressed array: a list of tens of
// thousands of strings is indexed without a heap node per string.
class DbStringIndex {
public:
    // Room for `count` hashcodes without growing.
    void Reserve(size_t count);
    // Keeps the entry a hashcode was first given.
    void Insert(uint64_t hashcode, uint32_t entry);
    // Every entry's hashcode in turn, each entry known by its place in the list.
    void InsertAll(const std::vector<DbStringEntry>& entries);
    // The entry of a hashcode; false when it has none.
    bool Find(uint64_t hashcode, uint32_t& entry) const;
    size_t Count() const { return count_; }

private:
    struct Slot {
        uint64_t hashcode = 0;
        uint32_t entryPlusOne = 0; // 0 marks an empty slot
    };
    size_t SlotOf(uint64_t hashcode) const;
    void Rehash(size_t slots);

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// The storage behind one string list. Never changes after it is built.
struct DbStringStore {
    std::vector<DbStringEntry> entries;
    std::vector<char> text;
    DbStringIndex firstByHash; // hashcode -> first entry index
};

// One table's localised strings keyed by 64-bit hashcodes (a view of a store).
class DbStringList {
public:
    std::string name;
    const DbStringStore* store = nullptr;

    uint32_t Count() const { return store ? uint32_t(store->entries.size()) : 0; }
    bool Empty() const { return Count() == 0; }
    // Text of the first entry with that hashcode, or nullptr.
    const char* Find(uint64_t hashcode) const;
    const char* TextAt(uint32_t entry) const;
    uint64_t HashAt(uint32_t entry) const;
    // Hashcode of the first entry whose text equals text; 0 for null or none.
    uint64_t FindHashcode(const char* text) const;
    // Hashcode of the entry whose text starts at exactly that address; 0 when none does.
    uint64_t FindHashcodeByText(const char* text) const;
    void Clear()
    {
        name.clear();
        store = nullptr;
    }
};

// One field of a table header: its braced name, type letter, byte offset in the row and,
// for 'r' and 'l', the header id of the table it refers to.
struct DbHeaderField {
    std::string name;
    std::string key; // the name without case, '_', blanks and tabs
    char letter = 0;
    uint32_t offset = 0;
    uint64_t refTable = 0;
};

// The parse state of one table (header, string file, rows).
struct DbTextReader {
    static constexpr uint32_t kMaxRefFields = 23;
    static constexpr uint32_t kMaxFields = 263;

    uint64_t refTables[kMaxRefFields + 1] = {};
    std::string name;
    std::string fullPath;
    std::string fieldTypes;
    std::vector<DbHeaderField> headerFields; // one per letter of fieldTypes
    char languageCode[3] = {};
    const char* text = nullptr;
    size_t textSize = 0;
    int32_t items = 0;
    uint32_t fields = 0;
    const uint8_t* stringText = nullptr;
    size_t stringSize = 0;
    int32_t categories = 0;
    int32_t stringCount = 0;
    uint64_t stringBytes = 0;
    int64_t tableId = 0;
    int32_t version[2] = {};
    uint8_t* rows = nullptr;
    int32_t recordSize = 0;
    uint32_t flags = 0; // bit 0: the string file is UTF-16
    bool loaded = false; // set when a parse of this table succeeded

    // The table text header, from "// name.db" to "// items: n". Also runs the string
    // header. False (pointers cleared) when a line does not match.
    bool ParseHeader();
    // The first line of the string file and the counts of its texts. False when it does
    // not name this table or a text runs past the end.
    bool ParseStringHeader();
    // The items rows into rows (items x recordSize bytes, zero-filled), looking 'h' and
    // 'u' cells up in strings.
    bool ParseRows(uint8_t* rowArray, int32_t recordSize, const DbStringList& strings);

    // Byte offset of every field by the widths of its letter.
    uint32_t RowWidth() const;
    // The first header field whose name matches (see NormaliseDbFieldName); null when none.
    const DbHeaderField* FindField(std::string_view fieldName) const;

private:
    size_t stringStart_ = 0; // unit index after the string file's first line
    friend bool BuildDbStringList(const DbTextReader& reader, DbStringStore& store);
};

// Builds the store of the reader's string file after its header succeeded. A reader
// with 0 categories has no strings and succeeds with an empty store.
bool BuildDbStringList(const DbTextReader& reader, DbStringStore& store);
