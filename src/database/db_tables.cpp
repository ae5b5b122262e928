/*
 * Turns a table's text file and string file into packed rows and a searchable string list.
 * DbTextReader::ParseHeader goes first: it checks the names, lays out the fields and, through
 * ParseStringHeader, measures the strings. BuildDbStringList then uses those counts to copy the
 * texts into one block and index them by hashcode. ParseRows comes last, because cells that refer
 * to a string are stored as pointers into that block, so the string store must outlive the rows.
 * The reader holds the state these steps share, and a failed header clears its texts so that
 * ParseRows refuses to run.
 */
#include "database/db_tables.h"

#include "core/logger.h"
#include "database/db_fields.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// DbTableBySubtype indexes this array directly, so the order must follow the subtype numbers.
// Entry 0 answers for a bad subtype, and DbTableByIndex does not return it for its index of -1.
const DbTableInfo kTables[kDbSubtypeCount] = {
    {"INVALID", -1, 0},
    {"KRV_Menus", kDbMenus, 24},
    {"KRV_Rims", kDbRims, 96},
    {"KRV_CarRims", kDbCarRims, 16},
    {"KRV_CarPhysicsData", kDbCarPhysicsData, 504},
    {"KRV_Interior", kDbInterior, 56},
    {"KRV_CarColors", kDbCarColors, 168},
    {"KRV_Brands", kDbBrands, 48},
    {"KRV_Houses", kDbHouses, 56},
    {"KRV_CarShops", kDbCarShops, 152},
    {"KRV_Clothes", kDbClothes, 88},
    {"KRV_Hair", kDbHair, 56},
    {"KRV_Tutorials", kDbTutorials, 40},
    {"KRV_AfterMarketPacks", kDbAfterMarketPacks, 56},
    {"KRV_CarPacks", kDbCarPacks, 152},
    {"KRV_Bots", kDbBots, 48},
    {"KRV_Achievements", kDbAchievements, 64},
    {"KRV_PNJ", kDbPNJ, 112},
    {"KRV_SubTitles", kDbSubTitles, 32},
};

bool SameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Lines of a text: a line ends with "\n" (a "\r" before it stays part of the line).
struct LineCursor {
    const char* p;
    const char* end;

    bool AtEnd() const { return p >= end; }
    std::string Line() const
    {
        // Past the last line p equals end, so this gives an empty line and Skip stays put; a
        // header cut short fails on its format checks instead of reading on.
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        const char* e = nl ? static_cast<const char*>(nl) : end;
        return std::string(p, size_t(e - p));
    }
    void Skip()
    {
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        p = nl ? static_cast<const char*>(nl) + 1 : end;
    }
};

// "{name} rest": the braced name and what follows the closing brace.
bool SplitBraced(const std::string& line, std::string& name, std::string& rest)
{
    if (line.empty() || line[0] != '{')
        return false;
    size_t close = line.find('}', 1);
    if (close == std::string::npos || close == 1)
        return false;
    // "{Price} i" gives "Price" and " i"; the blank stays in rest, where the sscanf formats skip
    // it.
    name = line.substr(1, close - 1);
    rest = line.substr(close + 1);
    return true;
}

bool IsBlank(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters of a string file: single bytes, or UTF-16 little-endian units.
struct StringChars {
    const uint8_t* bytes;
    size_t count;
    bool wide;

    // size is in bytes but count is in characters, so an odd last byte of a UTF-16 file is left
    // out. The index operator checks no bounds; callers compare with count first.
    StringChars(const uint8_t* data, size_t size, bool utf16)
        : bytes(data), count(utf16 ? size / 2 : size), wide(utf16)
    {
    }
    uint32_t operator[](size_t i) const { return wide ? uint32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : bytes[i]; }
};

// Whether one of the eight bytes of `word` is `byte` (a borrow reaches the top bit of a byte
// only from a byte that was zero after the exclusive or).
bool WordHasByte(uint64_t word, uint8_t byte)
{
    // A matching byte becomes 0, and 0 minus 1 sets its top bit; ~v leaves out bytes whose top bit
    // was set already.
    const uint64_t v = word ^ (0x0101010101010101ull * byte);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// An 8-bit text copied to `out` with its escape pairs ("\\n" or "/n") made a blank and a
// newline. The copy is made whole and the pairs are looked for in the source, eight bytes at a
// time while they hold neither a slash nor a backslash (the copy's own bytes, read back at
// once, would wait for its stores).
void CopyNarrowText(const uint8_t* source, char* out, size_t length)
{
    std::memcpy(out, source, length);
    if (length < 2)
        return;
    const size_t starts = length - 1; // an escape starts before the last byte
    for (size_t k = 0; k < starts;) {
        if (k + 8 <= starts) {
            uint64_t word;
            std::memcpy(&word, source + k, 8);
            // A slash in the last of the eight bytes also stops the jump, so a pair that straddles
            // two words is not missed.
            if (!WordHasByte(word, '\\') && !WordHasByte(word, '/')) {
                k += 8;
                continue;
            }
        }
        if ((source[k] == '\\' || source[k] == '/') && source[k + 1] == 'n') {
            // Two bytes replace two, so the length measured in ParseStringHeader holds with or
            // without escapes.
            out[k] = ' ';
            out[k + 1] = '\n';
            k += 2;
        } else {
            ++k;
        }
    }
}

bool IsNewlineEscape(const StringChars& chars, size_t i)
{
    uint32_t c = chars[i];
    // A slash as the very last character is no escape; the bound is tested before the next one is
    // read.
    return (c == '\\' || c == '/') && i + 1 < chars.count && chars[i + 1] == 'n';
}

bool IsHighSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// UTF-8 bytes one text character at i needs (wide files), and how many units it takes.
uint32_t Utf8Length(const StringChars& chars, size_t i, size_t& units)
{
    uint32_t c = chars[i];
    units = 1;
    if (!chars.wide || c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (IsHighSurrogate(c) && i + 1 < chars.count && IsLowSurrogate(chars[i + 1])) {
        units = 2;
        return 4;
    }
    // BuildDbStringList writes nothing for such a unit, so the measured size is then one byte more
    // than needed, not less.
    if (IsHighSurrogate(c) || IsLowSurrogate(c))
        return 1; // a lone surrogate unit is dropped from the text
    return 3;
}

void AppendUtf8(uint32_t cp, char*& out)
{
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
}

void StoreBytes(uint8_t* at, const void* value, size_t size)
{
    // Fields are packed without padding, so a number may sit at an odd address, for instance after
    // a 'c' field; memcpy copes with that.
    std::memcpy(at, value, size);
}

} // namespace

const DbTableInfo& DbTableBySubtype(int32_t subtype)
{
    if (subtype < 0 || subtype >= kDbSubtypeCount)
        return kTables[0];
    return kTables[subtype];
}

const DbTableInfo* DbTableByIndex(int32_t dbIndex)
{
    for (const DbTableInfo& t : kTables)
        if (t.dbIndex == dbIndex && dbIndex >= 0)
            return &t;
    return nullptr;
}

uint32_t DbFieldWidth(char letter)
{
    // ParseRows advances by these same widths, so both must change together. Letters 'h' and 'u'
    // hold a text pointer, 's' up to 23 characters and a zero. An unknown letter adds no width
    // here and is stopped in ParseRows.
    switch (letter) {
    case 'b': case 'd': case 'i': case 't': case 'f': case 'p':
        return 4;
    case 'c':
        return 1;
    case 'h': case 'u': case 'l': case 'r': case 'x':
        return 8;
    case 's':
        return 24;
    default:
        return 0;
    }
}

float ParseDbFloat(const char* text, const char* end)
{
    const char* p = text;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* intBegin = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    float value = 0.0f;
    float weight = 1.0f;
    // Whole digits are added from the right: "12" is 2 * 1 + 1 * 10. A text without digits stays
    // 0, and there is no exponent form.
    for (const char* q = p; q > intBegin; --q) {
        value += float(q[-1] - '0') * weight;
        weight *= 10.0f;
    }
    if (p < end && (*p == '.' || *p == ',')) {
        ++p;
        weight = 0.1f;
        // A comma works as a decimal point, and further separators are skipped without ending the
        // number: "1.2,5" gives 1.25. Other characters end it.
        for (; p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == ','); ++p) {
            if (*p == '.' || *p == ',')
                continue;
            value += float(*p - '0') * weight;
            weight *= 0.1f;
        }
    }
    return negative ? -value : value;
}

float ParseDbFloat(const char* text)
{
    return text ? ParseDbFloat(text, text + std::strlen(text)) : 0.0f;
}

size_t DbStringIndex::SlotOf(uint64_t hashcode) const
{
    // The hashcodes of a list are often consecutive numbers: mix them before taking the slot.
    const uint64_t mixed = (hashcode ^ (hashcode >> 29)) * 0x9E3779B97F4A7C15ull;
    // The mask works as a remainder only because the slot count is a power of two; the sizes come
    // from 16 by doubling. The table must not be empty here.
    return size_t(mixed >> 32) & (slots_.size() - 1);
}

void DbStringIndex::Rehash(size_t slots)
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    count_ = 0;
    for (const Slot& slot : old)
        if (slot.entryPlusOne != 0)
            Insert(slot.hashcode, slot.entryPlusOne - 1);
}

void DbStringIndex::Reserve(size_t count)
{
    // At most two thirds full.
    size_t slots = 16;
    // For 100 entries the loop needs at least 151 slots and stops at 256.
    while (slots < count + count / 2 + 1)
        slots *= 2;
    if (slots > slots_.size())
        Rehash(slots);
}

void DbStringIndex::Insert(uint64_t hashcode, uint32_t entry)
{
    // Growing at two thirds keeps a free slot, without which the probe loops here and in Find
    // might not end. With 16 slots the eleventh insert doubles them: 11 * 3 is more than 32.
    if (slots_.empty() || (count_ + 1) * 3 > slots_.size() * 2)
        Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (size_t i = SlotOf(hashcode);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.entryPlusOne == 0) {
            slot.hashcode = hashcode;
            // Stored plus one so that 0 can mark a free slot; hashcode 0 stays a usable key.
            slot.entryPlusOne = entry + 1;
            ++count_;
            return;
        }
        if (slot.hashcode == hashcode)
            return;
    }
}

void DbStringIndex::InsertAll(const std::vector<DbStringEntry>& entries)
{
    // Reserving first gives the prefetch below a table that is not empty and will not move during
    // the loop. Entry numbers start at 0, so the index must serve this one list.
    Reserve(count_ + entries.size());
    // Each slot is a cache miss in a large list: its line is asked for a few entries ahead,
    // and the entries still go in one by one in their order, so the first of a hashcode keeps it.
    constexpr size_t kAhead = 8;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (e + kAhead < entries.size())
            __builtin_prefetch(&slots_[SlotOf(entries[e + kAhead].hashcode)], 1);
        Insert(entries[e].hashcode, uint32_t(e));
    }
}

bool DbStringIndex::Find(uint64_t hashcode, uint32_t& entry) const
{
    if (slots_.empty())
        return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = SlotOf(hashcode);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // Insert fills the first free slot of this same path, so reaching one here means the
        // hashcode is absent; entry is left as it was.
        if (slot.entryPlusOne == 0)
            return false;
        if (slot.hashcode == hashcode) {
            entry = slot.entryPlusOne - 1;
            return true;
        }
    }
}

const char* DbStringList::Find(uint64_t hashcode) const
{
    uint32_t entry = 0;
    if (!store || !store->firstByHash.Find(hashcode, entry))
        return nullptr;
    // The result points into the store's text block and is good only while that store is neither
    // rebuilt nor freed.
    return TextAt(entry);
}

const char* DbStringList::TextAt(uint32_t entry) const
{
    if (!store || entry >= store->entries.size())
        return nullptr;
    return store->text.data() + store->entries[entry].offset;
}

uint64_t DbStringList::HashAt(uint32_t entry) const
{
    return store && entry < store->entries.size() ? store->entries[entry].hashcode : 0;
}

uint64_t DbStringList::FindHashcode(const char* text) const
{
    if (!text || !store)
        return 0;
    for (uint32_t i = 0; i < Count(); ++i)
        if (std::strcmp(TextAt(i), text) == 0)
            return store->entries[i].hashcode;
    return 0;
}

uint64_t DbStringList::FindHashcodeByText(const char* text) const
{
    if (!text || !store)
        return 0;
    // Compares addresses, not contents: only a pointer that came from this list, such as the one
    // in an 'h' cell, can match.
    for (uint32_t i = 0; i < Count(); ++i)
        if (TextAt(i) == text)
            return store->entries[i].hashcode;
    return 0;
}

uint32_t DbTextReader::RowWidth() const
{
    uint32_t width = 0;
    for (char c : fieldTypes)
        width += DbFieldWidth(c);
    return width;
}

std::string NormaliseDbFieldName(std::string_view name)
{
    std::string key;
    key.reserve(name.size());
    for (char c : name) {
        if (c == '_' || c == ' ' || c == '\t')
            continue;
        key.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return key;
}

const DbHeaderField* DbTextReader::FindField(std::string_view fieldName) const
{
    const std::string key = NormaliseDbFieldName(fieldName);
    // When two names normalise alike, the earlier field wins. The pointer is good until the header
    // is parsed again.
    for (const DbHeaderField& field : headerFields)
        if (field.key == key)
            return &field;
    return nullptr;
}

bool DbTextReader::ParseHeader()
{
    // Clearing the texts makes a later ParseRows return false instead of working with a half-read
    // header.
    auto fail = [this]() {
        text = nullptr;
        textSize = 0;
        stringText = nullptr;
        stringSize = 0;
        return false;
    };
    if (!text)
        return fail();
    LineCursor cursor{text, text + strnlen(text, textSize)};
    fieldTypes.clear();
    headerFields.clear();
    std::string line = cursor.Line();

    // "// name.db"
    {
        if (line.compare(0, 2, "//") != 0)
            return fail();
        // "// KRV_Rims.db" leaves "KRV_Rims", which must equal this reader's name apart from case;
        // a text for another table is refused.
        size_t at = 2;
        while (at < line.size() && IsBlank(uint8_t(line[at])))
            ++at;
        size_t dot = line.find('.', at);
        std::string parsed = line.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (parsed.empty())
            return fail();
        if (!SameNoCase(parsed, name)) {
            LOG_ERROR("Error while parsing database '%s': name mismatch (name parsed '%s')\n", name.c_str(),
                      parsed.c_str());
            return fail();
        }
    }
    cursor.Skip();
    line = cursor.Line();
    // One number is enough; without the second, version[1] keeps its former value.
    if (std::sscanf(line.c_str(), "// Version: %d,%d", &version[0], &version[1]) < 1)
        return fail();
    cursor.Skip();
    line = cursor.Line();
    // This line may lack a count but must be present, since the cursor moves past it either way.
    // With 0 categories BuildDbStringList makes an empty list.
    if (std::sscanf(line.c_str(), "// Categories: %d", &categories) != 1)
        categories = 0;
    if (!ParseStringHeader())
        return fail();
    cursor.Skip();
    line = cursor.Line();
    int32_t fieldCount = 0;
    if (std::sscanf(line.c_str(), "// Fields: %d", &fieldCount) != 1 || fieldCount < 0 ||
        uint32_t(fieldCount) > kMaxFields) {
        if (fieldCount < 0 || uint32_t(fieldCount) > kMaxFields)
            LOG_ERROR("Error while parsing database '%s': %d fields do not fit a row\n", name.c_str(), fieldCount);
        return fail();
    }
    fields = uint32_t(fieldCount);
    cursor.Skip();
    line = cursor.Line();
    {
        std::string braced, rest;
        long long id = 0;
        if (!SplitBraced(line, braced, rest) || !SameNoCase(braced, name) || std::sscanf(rest.c_str(), " %lld", &id) != 1)
            return fail();
        tableId = id;
    }
    uint32_t refCount = 0;
    uint32_t offset = 0;
    for (uint32_t f = 0; f < fields; ++f) {
        cursor.Skip();
        line = cursor.Line();
        std::string braced, rest;
        char letter = 0;
        int consumed = 0;
        // %n records where the letter ended, so the table reference is read from there: for " r
        // 77" consumed is 2 and 77 follows.
        if (!SplitBraced(line, braced, rest) || std::sscanf(rest.c_str(), " %c%n", &letter, &consumed) < 1)
            return fail();
        DbHeaderField field;
        if (letter == 'r' || letter == 'l') {
            unsigned long long ref = 0;
            if (refCount >= kMaxRefFields) {
                LOG_ERROR("Error while parsing database '%s': more than %u reference fields\n", name.c_str(),
                          kMaxRefFields);
                return fail();
            }
            if (std::sscanf(rest.c_str() + consumed, " %llu", &ref) != 1)
                return fail();
            refTables[refCount++] = ref;
            field.refTable = ref;
        }
        fieldTypes.push_back(letter);
        field.name = braced;
        field.key = NormaliseDbFieldName(braced);
        field.letter = letter;
        // The offset is taken before the field's own width is added: letters i, h, c lie at 0, 4
        // and 12, and the row takes 13 bytes.
        field.offset = offset;
        offset += DbFieldWidth(letter);
        headerFields.push_back(std::move(field));
    }
    cursor.Skip();
    line = cursor.Line();
    if (std::sscanf(line.c_str(), "// items: %d", &items) != 1 || items < 0)
        return fail();
    // ParseRows does not check the width again, so this keeps a row from running into the next
    // one. A recordSize of 0 skips the test.
    if (recordSize > 0 && RowWidth() > uint32_t(recordSize)) {
        LOG_ERROR("Error while parsing database '%s': fields take %u bytes, a row holds %d\n", name.c_str(),
                  RowWidth(), recordSize);
        return fail();
    }
    return true;
}

bool DbTextReader::ParseStringHeader()
{
    if (!stringText || stringSize == 0)
        return false;
    const uint8_t* data = stringText;
    size_t size = stringSize;
    flags &= ~1u;
    // FF FE marks UTF-16 little-endian. Bit 0 of flags carries this to BuildDbStringList, which
    // has to skip the same two bytes.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        flags |= 1u;
        data += 2;
        size -= 2;
    }
    StringChars chars(data, size, (flags & 1u) != 0);
    size_t i = 0;
    // Skips the slashes and one blank, then reads the name up to its dot; meeting a line feed
    // first means that no name was found.
    while (i < chars.count && chars[i] != '/')
        ++i;
    while (i < chars.count && !IsBlank(chars[i]))
        ++i;
    if (i < chars.count)
        ++i;
    std::string parsed;
    while (i < chars.count && chars[i] != '.' && chars[i] != '\n') {
        parsed.push_back(char(chars[i] & 0xFF));
        ++i;
    }
    if (i >= chars.count || chars[i] != '.' || !SameNoCase(parsed, name)) {
        LOG_ERROR("Error while parsing the strings of '%s': the file names '%s'\n", name.c_str(), parsed.c_str());
        return false;
    }
    while (i < chars.count && chars[i] != '\n')
        ++i;
    // Counted in characters after the FF FE mark, not in bytes; BuildDbStringList starts at the
    // same place.
    stringStart_ = i;

    uint64_t bytes = 0;
    int32_t count = 0;
    for (; i < chars.count; ++i) {
        if (!chars.wide) {
            // 8-bit texts copy byte for byte, and an escape pair becomes two bytes.
            const void* open = std::memchr(data + i, '{', chars.count - i);
            if (!open)
                break;
            i = size_t(static_cast<const uint8_t*>(open) - data);
            const void* close = std::memchr(data + i + 1, '}', chars.count - i - 1);
            if (!close) {
                LOG_ERROR("Error while parsing the strings of '%s': string %d runs past the end of the file\n",
                          name.c_str(), count + 1);
                return false;
            }
            const size_t j = size_t(static_cast<const uint8_t*>(close) - data);
            // The distance includes one brace, which pays for the terminating zero: "{abc}" has j
            // - i = 4, three letters and a zero.
            bytes += j - i;
            ++count;
            i = j;
            continue;
        }
        if (chars[i] != '{')
            continue;
        size_t j = i + 1;
        // Wide texts are measured by the same rules BuildDbStringList writes by; a change to one
        // needs the same change in the other, or its room checks may fail.
        for (; j < chars.count && chars[j] != '}';) {
            if (IsNewlineEscape(chars, j)) {
                bytes += 2;
                j += 2;
                continue;
            }
            size_t units = 1;
            bytes += Utf8Length(chars, j, units);
            j += units;
        }
        if (j >= chars.count) {
            LOG_ERROR("Error while parsing the strings of '%s': string %d runs past the end of the file\n",
                      name.c_str(), count + 1);
            return false;
        }
        bytes += 1;
        ++count;
        i = j;
    }
    stringCount = count;
    stringBytes = bytes;
    return true;
}

bool BuildDbStringList(const DbTextReader& reader, DbStringStore& store)
{
    store = DbStringStore{};
    if (reader.categories == 0)
        return true;
    if (!reader.stringText || reader.stringCount <= 0)
        return false;
    const uint8_t* data = reader.stringText;
    size_t size = reader.stringSize;
    const bool wide = (reader.flags & 1u) != 0;
    if (wide) {
        data += 2;
        size -= 2;
    }
    StringChars chars(data, size, wide);
    // Sized once and not grown afterwards: out, and later the rows, point into this block, and a
    // reallocation would break those pointers.
    store.text.assign(size_t(reader.stringBytes), '\0');
    store.entries.reserve(size_t(reader.stringCount));
    store.firstByHash.Reserve(size_t(reader.stringCount));
    char* const begin = store.text.data();
    char* const limit = begin + store.text.size();
    char* out = begin;
    size_t i = reader.stringStart_;
    while (i < chars.count && store.entries.size() < size_t(reader.stringCount)) {
        if (chars[i] != '{') {
            ++i;
            continue;
        }
        DbStringEntry entry;
        entry.offset = uint32_t(out - begin);
        ++i;
        if (!wide) {
            const void* close = std::memchr(data + i, '}', chars.count - i);
            const size_t end = close ? size_t(static_cast<const uint8_t*>(close) - data) : chars.count;
            const size_t length = end - i;
            // One byte more than the text leaves room for the zero written below.
            if (size_t(limit - out) < length + 1)
                return false;
            CopyNarrowText(data + i, out, length);
            out += length;
            i = end;
        }
        while (wide && i < chars.count && chars[i] != '}') {
            // The header's counts make room for every text; never write past the block anyway.
            if (IsNewlineEscape(chars, i)) {
                if (limit - out < 3)
                    return false;
                *out++ = ' ';
                *out++ = '\n';
                i += 2;
                continue;
            }
            size_t units = 1;
            uint32_t length = Utf8Length(chars, i, units);
            uint32_t c = chars[i];
            if (size_t(limit - out) < size_t(length) + 1)
                return false;
            if (!wide) {
                *out++ = char(c);
            } else if (units == 2) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00), out);
            } else if (length != 1 || c < 0x80) {
                AppendUtf8(c, out);
            }
            // A lone surrogate has length 1 but a value above 0x7F, so no branch writes it and it
            // is only stepped over.
            i += units;
        }
        if (i >= chars.count || out >= limit)
            return false;
        *out++ = '\0';
        ++i; // the closing brace
        ++i; // the separator, whatever it is
        uint64_t hash = 0;
        // "} 42" gives 42. Without digits the hashcode is 0, and a number beyond 64 bits wraps
        // around.
        while (i < chars.count && chars[i] >= '0' && chars[i] <= '9') {
            hash = hash * 10 + (chars[i] - '0');
            ++i;
        }
        entry.hashcode = hash;
        store.entries.push_back(entry);
    }
    store.firstByHash.InsertAll(store.entries);
    return true;
}

bool DbTextReader::ParseRows(uint8_t* rowArray, int32_t rowRecordSize, const DbStringList& strings)
{
    if (!text)
        return false;
    const char* const begin = text;
    const char* const end = text + strnlen(text, textSize);
    const char* p = nullptr;
    for (const char* at = begin; at < end;) {
        const void* found = memmem(at, size_t(end - at), "items:", 6);
        if (!found)
            break;
        const char* f = static_cast<const char*>(found);
        // Only an "items:" after a blank or a line feed counts, so a longer word that ends in it
        // is passed over.
        if (f > begin && (f[-1] == ' ' || f[-1] == '\n')) {
            p = f + 6;
            break;
        }
        at = f + 1;
    }
    if (!p) {
        LOG_ERROR("Error while parsing database '%s': no items line\n", name.c_str());
        return false;
    }
    for (int32_t row = 0; row < items; ++row) {
        // Jumps over what is left of the current line: the item count at first, later whatever
        // follows a row's last semicolon.
        const void* nl = std::memchr(p, '\n', size_t(end - p));
        if (!nl) {
            LOG_ERROR("Error while parsing database '%s': row %d runs past the end of the table\n", name.c_str(),
                      row + 1);
            return false;
        }
        p = static_cast<const char*>(nl) + 1;
        uint8_t* out = rowArray + size_t(row) * size_t(rowRecordSize);
        bool failed = false;
        for (char letter : fieldTypes) {
            const void* semi = std::memchr(p, ';', size_t(end - p));
            if (!semi) {
                LOG_ERROR("Error while parsing database '%s': row %d runs past the end of the table\n",
                          name.c_str(), row + 1);
                return false;
            }
            const char* cell = p;
            const char* cellEnd = static_cast<const char*>(semi);
            switch (letter) {
            case 'b': case 'd': case 'i': case 't': {
                const char* q = cell;
                bool negative = false;
                if (q < cellEnd && (*q == '+' || *q == '-')) {
                    negative = *q == '-';
                    ++q;
                }
                // Unsigned arithmetic wraps where signed would be undefined; "-15" builds 15 and
                // then 0 - 15. An empty cell gives 0, and only digits may follow the sign, as the
                // characters are not checked.
                uint32_t v = 0;
                for (; q < cellEnd; ++q)
                    v = v * 10u + uint32_t(int32_t(*q) - '0');
                if (negative)
                    v = 0u - v;
                int32_t value = int32_t(v);
                StoreBytes(out, &value, 4);
                out += 4;
                break;
            }
            case 'h': case 'u': case 'l': case 'r': case 'x': {
                // A sign is skipped and has no effect. 'h' and 'u' cells name a string hashcode
                // and are stored as a pointer to its text, the others as the number itself.
                const char* q = cell;
                if (q < cellEnd && (*q == '+' || *q == '-'))
                    ++q;
                uint64_t v = 0;
                for (; q < cellEnd; ++q)
                    v = v * 10u + uint64_t(int64_t(*q) - '0');
                if (letter == 'h' || letter == 'u') {
                    const char* s = strings.Find(v);
                    if (!s) {
                        LOG_ERROR("\n\t-->PARSING Error:Ref %d not found in List \"%s\"\n", int32_t(uint32_t(v)),
                                  name.c_str());
                        // The rest of the row is still read, so that other missing strings in it
                        // are logged too.
                        failed = true;
                    }
                    StoreBytes(out, &s, 8);
                } else {
                    StoreBytes(out, &v, 8);
                }
                out += 8;
                break;
            }
            case 'f': case 'p': {
                float value = ParseDbFloat(cell, cellEnd);
                StoreBytes(out, &value, 4);
                out += 4;
                break;
            }
            // Only the first character counts; an empty cell gives 0.
            case 'c':
                *out++ = cell < cellEnd ? uint8_t(*cell) : 0;
                break;
            case 's': {
                size_t length = size_t(cellEnd - cell);
                if (length == 0 || length > 23) {
                    LOG_ERROR("Error while parsing database '%s': row %d holds a text cell of %zu characters\n",
                              name.c_str(), row + 1, length);
                    failed = true;
                    length = 0;
                }
                // Copies no terminating zero and leaves the rest of the 24 bytes alone, so
                // rowArray must come in zeroed.
                std::memcpy(out, cell, length);
                out += 24;
                break;
            }
            default:
                // ParseHeader accepts any letter, so an unknown one is caught only when a row is
                // read.
                FATAL("Unknown database data type '%c'\n", letter);
            }
            p = cellEnd + 1;
        }
        if (failed)
            return false;
    }
    return true;
}
