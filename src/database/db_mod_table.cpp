/*
 * Adds the rows and strings of mod packs to a database table by building longer texts and parsing
 * the table again for each pack tried. ParseTableWithMods runs the trials: it parses the plain
 * table, collects its string hashcodes, then offers one more candidate at a time to the parse hook
 * and keeps those that pass. MergeModText builds the texts for one attempt in buffers the caller
 * owns, picking each string's language and widening it when the string file is UTF-16. The texts
 * it hands back are views, so the buffers must outlive their use.
 */
#include "database/db_mod_table.h"

#include "core/logger.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

void AppendUnit(std::string& out, uint32_t unit)
{
    out.push_back(char(unit & 0xFF));
    out.push_back(char((unit >> 8) & 0xFF));
}

void AppendText(std::vector<uint8_t>& buffer, std::string_view text, bool utf16)
{
    if (utf16) {
        const std::string wide = ConvertUtf8ToUtf16Le(text);
        buffer.insert(buffer.end(), wide.begin(), wide.end());
    } else {
        buffer.insert(buffer.end(), text.begin(), text.end());
    }
}

} // namespace

const std::string& SelectTranslation(const DbModString& string, const char* languageCode)
{
    const char c0 = languageCode && languageCode[0] ? LowerAscii(languageCode[0]) : '\0';
    // Stays zero for a null, empty or one-letter code, and then no translation can match in the
    // first loop; testing c0 first also avoids reading past the terminator. "EN_us" gives 'e' and
    // 'n'.
    const char c1 = c0 && languageCode[1] ? LowerAscii(languageCode[1]) : '\0';
    for (const DbModTranslation& translation : string.translations) {
        if (translation.code.size() == 2 && c1 && LowerAscii(translation.code[0]) == c0 &&
            LowerAscii(translation.code[1]) == c1)
            return translation.text;
    }
    // The fallback code is compared exactly, unlike the case-blind pass above. The returned
    // reference points into the given string and lives as long as it does.
    const DbModTranslation* us = nullptr;
    for (const DbModTranslation& translation : string.translations)
        if (translation.code == "us")
            us = &translation;
    return us ? us->text : string.body;
}

std::string ConvertUtf8ToUtf16Le(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() * 2);
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const uint8_t lead = uint8_t(utf8[i]);
        size_t continuation = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            AppendUnit(out, lead);
            ++i;
            continue;
        }
        if (lead >= 0xC0 && lead <= 0xDF) {
            continuation = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            continuation = 3;
            code = lead & 0x07;
        } else {
            AppendUnit(out, '?');
            ++i;
            continue;
        }
        bool valid = i + continuation < n; // every continuation byte lies within the text
        for (size_t k = 1; valid && k <= continuation; ++k) {
            const uint8_t c = uint8_t(utf8[i + k]);
            if (c < 0x80 || c > 0xBF)
                valid = false;
            else
                code = (code << 6) | (c & 0x3F);
        }
        // Only the shortest form of a scalar value is valid: an overlong form would turn into a
        // brace or a line feed that the string checks never saw.
        static constexpr uint32_t kSmallestOfLength[4] = {0, 0x80, 0x800, 0x10000};
        // C1 BD decodes to 0x7D, a closing brace, but two bytes must stand for at least 0x80, so
        // it is refused. Surrogate values are refused too, since in UTF-16 they would read as half
        // of a pair.
        if (valid && (code < kSmallestOfLength[continuation] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (!valid) {
            AppendUnit(out, '?');
            // Only the lead byte is consumed, so a character that starts inside the broken
            // sequence is still read: E2 41 gives '?' and 'A'.
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
            // give DE00.
            code -= 0x10000;
            AppendUnit(out, 0xD800 + (code >> 10));
            AppendUnit(out, 0xDC00 + (code & 0x3FF));
        } else {
            AppendUnit(out, code);
        }
        i += continuation + 1;
    }
    return out;
}

uint32_t MergeModText(const DbText& baseTable, const DbText& baseStrings, const std::vector<const DbModTable*>& accepted,
                      const char* languageCode, std::vector<uint8_t>& tableBuffer, std::vector<uint8_t>& stringBuffer,
                      DbText& currentTable, DbText& currentStrings)
{
    currentTable = baseTable;
    currentStrings = baseStrings;
    tableBuffer.clear();
    stringBuffer.clear();

    size_t rowCount = 0;
    size_t stringCount = 0;
    for (const DbModTable* table : accepted) {
        rowCount += table->rows.size();
        stringCount += table->strings.size();
    }

    if (rowCount && baseTable.data) {
        // The table text counts only up to its first zero, where the row parser stops as well;
        // rows added behind that zero would not be read.
        const void* zero = std::memchr(baseTable.data, 0, baseTable.size);
        const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - baseTable.data) : baseTable.size;
        tableBuffer.assign(baseTable.data, baseTable.data + length);
        // Without this line end the first added row would join the last base row.
        if (length == 0 || baseTable.data[length - 1] != '\n')
            AppendText(tableBuffer, "\r\n", false);
        for (const DbModTable* table : accepted)
            for (const std::string& row : table->rows) {
                AppendText(tableBuffer, row, false);
                AppendText(tableBuffer, "\r\n", false);
            }
        tableBuffer.push_back(0);
        currentTable = DbText{tableBuffer.data(), tableBuffer.size()};
    }

    if (stringCount && baseStrings.data) {
        const bool utf16 = baseStrings.size >= 2 && baseStrings.data[0] == 0xFF && baseStrings.data[1] == 0xFE;
        // The string file is copied whole, a terminating zero included, because the string parser
        // goes by size and reads on past a zero.
        stringBuffer.assign(baseStrings.data, baseStrings.data + baseStrings.size);
        for (const DbModTable* table : accepted)
            for (const DbModString& string : table->strings) {
                std::string piece = "\r\n{";
                piece += SelectTranslation(string, languageCode);
                piece += "} ";
                piece += std::to_string(string.hashcode);
                AppendText(stringBuffer, piece, utf16);
            }
        AppendText(stringBuffer, std::string_view("\r\n\0", 3), utf16);
        currentStrings = DbText{stringBuffer.data(), stringBuffer.size()};
    }
    return uint32_t(rowCount);
}

bool ParseTableWithMods(const char* tableName, const std::vector<DbModTable>& modTables, bool modsDisabled,
                        const DbModParseSteps& hooks)
{
    // These pointers, and the pack names kept in owners, refer into modTables, which must stay
    // unchanged during the call.
    std::vector<const DbModTable*> candidates;
    for (const DbModTable& table : modTables) {
        if (modsDisabled && !table.IsMandatory())
            continue;
        if (strcasecmp(table.tableName.c_str(), tableName) != 0)
            continue;
        if (table.rows.empty() && table.strings.empty())
            continue;
        candidates.push_back(&table);
    }
    // Stable, so packs keep their given order within each group; mandatory packs go first and so
    // get the first claim on a hashcode.
    std::stable_partition(candidates.begin(), candidates.end(), [](const DbModTable* t) { return t->IsMandatory(); });

    std::vector<const DbModTable*> accepted;
    // accepted is still empty here: this parse proves the plain table and must come before
    // stringHashcodes, which reports what the last parse built.
    if (!hooks.parse(accepted))
        return false;
    if (candidates.empty())
        return true;

    std::vector<uint64_t> baseHashcodes = hooks.stringHashcodes ? hooks.stringHashcodes() : std::vector<uint64_t>{};
    std::sort(baseHashcodes.begin(), baseHashcodes.end());
    struct Owner {
        uint64_t hashcode;
        const std::string* packName;
    };
    std::vector<Owner> owners;

    bool lastParseFailed = false;
    for (const DbModTable* candidate : candidates) {
        const std::string* owner = nullptr;
        bool owned = false;
        for (const DbModString& string : candidate->strings) {
            // One string already taken rejects the whole pack. If owned is set while owner is
            // null, the base table holds the hashcode; otherwise owner names the earlier pack.
            owned = std::binary_search(baseHashcodes.begin(), baseHashcodes.end(), string.hashcode);
            owner = nullptr;
            for (const Owner& entry : owners)
                if (entry.hashcode == string.hashcode) {
                    owner = entry.packName;
                    owned = true;
                }
            if (owned)
                break;
        }

        const char* reason = nullptr;
        std::string ownerName;
        if (owned) {
            reason = "it redefines a string hashcode";
            ownerName = owner ? *owner : std::string("the base game");
        } else {
            accepted.push_back(candidate);
            // A trial parse with the candidate included. Its strings enter owners only on success,
            // so a rejected pack blocks no later one.
            if (hooks.parse(accepted)) {
                lastParseFailed = false;
                for (const DbModString& string : candidate->strings)
                    owners.push_back(Owner{string.hashcode, &candidate->packName});
                LOG_INFO("  -'%s' added %zu row(s) and %zu string(s) to %s\n", candidate->packName.c_str(),
                         candidate->rows.size(), candidate->strings.size(), tableName);
                continue;
            }
            accepted.pop_back();
            lastParseFailed = true;
            reason = "its rows do not parse";
        }
        LOG_ERROR("  -Rejected '%s' from %s: %s%s%s\n", candidate->packName.c_str(), tableName, reason,
                  ownerName.empty() ? "" : " already owned by ", ownerName.c_str());
    }

    // When the last trial failed, the accepted packs are parsed once more to replace its result. A
    // later success makes this needless: with A kept, B failing and C kept, C's parse already ran
    // without B.
    if (lastParseFailed && !hooks.parse(accepted)) {
        LOG_ERROR("Failed to reload %s without the rejected packs\n", tableName);
        return false;
    }
    return true;
}
