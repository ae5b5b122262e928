/*
 * Reads a list of hashcode and module pairs and either builds one table file from the module files
 * or splits such a table back into separate files. RunShaderPacker checks the options, has
 * ReadShaderList fill the entries and hands them to WriteShaderPack or UnpackShaderPack. Packing
 * collects the header and the module bytes in two buffers and writes them together once the last
 * module has been read. Unpacking loads the whole table and uses the list to choose which records
 * to write and how their file names end. Failures are logged and become exit code 1.
 */
#include "tools/shader_packer/shader_packer.h"

#include "core/logger.h"
#include "tools/console_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char* kUsage =
    "USAGE: ruvane_shaderPacker -list <list> -input <dir> -output <pack>\n"
    "       ruvane_shaderPacker -unpack <pack> -list <list> -output <dir>\n"
    "\n"
    "Packs the shaders rebuilt from source into a single shader table.\n"
    "\n"
    "-list:   One '<HASHCODE> <module>' line per shader table entry; the\n"
    "         module is the compiled permutation ('<id>.vert.spv').\n"
    "-input:  Folder holding the compiled permutations.\n"
    "-output: Pack to write (or, with -unpack, the folder receiving one\n"
    "         '<HASHCODE>.<vert|frag>.spv' per entry, as\n"
    "         tools/shader_lifter/verify.py expects).\n"
    "-unpack: Pack to extract.\n";

// A fixed set of characters, independent of the locale and defined for negative char values too,
// which std::isspace is not. Counting '\r' as blank keeps it out of the module name when a list
// has CRLF line ends.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The returned views point into the caller's line and are valid only while that text is unchanged.
// "  1F  a.vert.spv " gives "1F" and "a.vert.spv".
std::vector<std::string_view> SplitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        // Blanks at the end of the line bring i to the end with no word started, so no empty word
        // is added.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The standard base-16 conversion: an optional "0x", the leading hexadecimal digits, the
// rest of the word ignored. False when no digit starts the word or the value needs more
// than 64 bits.
bool ParseHashcode(const std::string& word, uint64_t& value)
{
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would reject a good word.
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(word.c_str(), &end, 16);
    // end stays at the start of the word when no digit was converted, which tells "xyz" from a
    // real 0.
    if (end == word.c_str() || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

// Lowest byte first, whatever the byte order of the host: 0x0102 is appended as 02 01 and six zero
// bytes.
void PutU64(std::vector<uint8_t>& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Goes from byte 7 down to byte 0, so that the first byte ends up lowest, the inverse of PutU64.
// The caller guarantees eight readable bytes.
uint64_t GetU64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Writes the bytes to a new file; false when the file cannot be created or any byte of it
// cannot be written (a full disk shows only at the write or the close).
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& first, const uint8_t* second, size_t secondSize)
{
    // Mode "wb" empties an existing file of this name at once, so a write that fails later does
    // not leave the old content.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = first.empty() || std::fwrite(first.data(), 1, first.size(), file) == first.size();
    // A size of 0 skips the write, so second may be null, as data() of an empty vector can be.
    if (ok && secondSize)
        ok = std::fwrite(second, 1, secondSize, file) == secondSize;
    // The calls stand to the left of && so that the flush and the close run even after a failed
    // write; otherwise the file would stay open.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

} // namespace

const char* ShaderPackerUsage()
{
    return kUsage;
}

// Appends to entries without clearing them, and a failure leaves the ones read so far, so the
// caller passes an empty vector and drops it on false.
bool ReadShaderList(const std::string& path, std::vector<ShaderListEntry>& entries)
{
    std::ifstream in(path);
    if (!in) {
        LogMessage("Cannot open '%s'\n", path.c_str());
        return false;
    }
    std::unordered_set<uint64_t> seen;
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::vector<std::string_view> words = SplitWords(line);
        // Tested before the hashcode is parsed, so a blank line or a lone word is no error, while
        // two words with a bad first one end the read.
        if (words.size() < 2)
            continue;
        std::string hashWord(words[0]);
        uint64_t hashcode = 0;
        if (!ParseHashcode(hashWord, hashcode)) {
            LogMessage("'%s' line %u: '%s' is not a 64-bit hexadecimal hashcode\n", path.c_str(), lineNumber,
                       hashWord.c_str());
            return false;
        }
        // Compares the number and not its text, so "1F" and "0x1f" count as the same hashcode.
        if (!seen.insert(hashcode).second)
            continue;
        entries.push_back({hashcode, std::string(words[1])});
    }
    // The normal end of the file sets only the eof and fail bits; bad() singles out a real read
    // error, which would otherwise pass as a short list.
    if (in.bad()) {
        LogMessage("Cannot read '%s'\n", path.c_str());
        return false;
    }
    if (entries.empty()) {
        LogMessage("'%s' names no shaders; the game refuses an empty shader table\n", path.c_str());
        return false;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes takes a second read that returns 0.
        if (got < sizeof chunk) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// The output file is opened only after the last module was read, so a missing module leaves an
// existing pack untouched.
int WriteShaderPack(const std::vector<ShaderListEntry>& entries, const std::string& input, const std::string& output)
{
    struct ModuleRange {
        uint64_t offset;
        uint64_t size;
    };
    // The record count fixes the header size, so module offsets are final before any module is
    // read. Two entries give 8 + 2 * 32 = 72.
    const uint64_t headerSize = kShaderTableHeaderSize + kShaderTableRecordSize * entries.size();

    std::vector<uint8_t> header;
    header.reserve(size_t(headerSize));
    PutU64(header, entries.size());

    std::vector<uint8_t> moduleData;
    // Keyed by the module text as the list spells it; entries with the same text share one range
    // of bytes.
    std::unordered_map<std::string, ModuleRange> loaded;
    std::vector<uint8_t> bytes;
    consoletool::Progress progress(entries.size(), "shaders packed");
    for (size_t i = 0; i < entries.size(); ++i) {
        const ShaderListEntry& entry = entries[i];
        auto found = loaded.find(entry.module);
        ModuleRange range;
        if (found != loaded.end()) {
            range = found->second;
        } else {
            std::string path = (std::filesystem::path(input) / entry.module).string();
            if (!ReadFileBytes(path, bytes) || bytes.empty()) {
                LogMessage("Cannot read '%s'\n", path.c_str());
                return 1;
            }
            // Taken before the bytes are appended, while the size of moduleData is still the start
            // of this module. With a header of 72 bytes, a first module of 100 bytes gets offset
            // 72 and the next one 172.
            range = {headerSize + moduleData.size(), bytes.size()};
            moduleData.insert(moduleData.end(), bytes.begin(), bytes.end());
            loaded.emplace(entry.module, range);
        }
        // One record per entry, even when its module was already stored. The order of these four
        // values is the record layout that UnpackShaderPack reads back at offsets 0, 8 and 16.
        PutU64(header, entry.hashcode);
        PutU64(header, range.offset);
        PutU64(header, range.size);
        PutU64(header, kShaderTableNoExtraData);
        progress.Update(i + 1);
    }

    if (!WriteWholeFile(output, header, moduleData.data(), moduleData.size())) {
        LogMessage("Cannot write '%s'\n", output.c_str());
        return 1;
    }
    LogMessage("Packed %llu shaders (%zu modules, %zu bytes) into '%s'\n", (unsigned long long)entries.size(),
               loaded.size(), moduleData.size(), output.c_str());
    return 0;
}

int UnpackShaderPack(const std::vector<ShaderListEntry>& entries, const std::string& unpack, const std::string& output)
{
    std::vector<uint8_t> table;
    // A file below 8 bytes cannot hold the record count that is read next.
    if (!ReadFileBytes(unpack, table) || table.size() < kShaderTableHeaderSize) {
        LogMessage("Cannot read '%s'\n", unpack.c_str());
        return 1;
    }
    const uint64_t fileSize = table.size();
    const uint64_t count = GetU64(table.data());
    // Divided rather than multiplied, so that no record count can wrap the comparison.
    if (count > (fileSize - kShaderTableHeaderSize) / kShaderTableRecordSize) {
        LogMessage("'%s' is corrupt\n", unpack.c_str());
        return 1;
    }

    std::unordered_map<uint64_t, const char*> endings;
    // A module name without ".vert." is taken as a fragment shader.
    for (const ShaderListEntry& entry : entries) {
        bool vertex = entry.module.find(".vert.") != std::string::npos;
        endings.emplace(entry.hashcode, vertex ? ".vert.spv" : ".frag.spv");
    }

    // The result can be ignored because a folder that could not be made shows up when the first
    // file is written into it.
    std::error_code ignored;
    std::filesystem::create_directories(output, ignored);

    consoletool::Progress progress(size_t(count), "shaders unpacked");
    std::vector<uint8_t> none;
    for (uint64_t i = 0; i < count; ++i) {
        // The count check above keeps the whole record inside the table.
        const uint8_t* record = table.data() + kShaderTableHeaderSize + kShaderTableRecordSize * i;
        const uint64_t hashcode = GetU64(record);
        const uint64_t offset = GetU64(record + 8);
        const uint64_t size = GetU64(record + 16);
        auto ending = endings.find(hashcode);
        // Both bounds compared without a sum, so that no offset or size can wrap them.
        const bool inside = offset <= fileSize && size <= fileSize - offset;
        if (ending == endings.end() || !inside) {
            LogMessage("Skipping entry %016llX\n", (unsigned long long)hashcode);
            continue;
        }
        // The longest name needs 16 digits, 9 characters of ending and the terminator, 26 in all.
        char name[40];
        std::snprintf(name, sizeof name, "%016llX%s", (unsigned long long)hashcode, ending->second);
        std::string path = (std::filesystem::path(output) / name).string();
        if (!WriteWholeFile(path, none, table.data() + offset, size_t(size))) {
            LogMessage("Cannot write '%s'\n", path.c_str());
            return 1;
        }
        progress.Update(size_t(i + 1));
    }
    LogMessage("Unpacked %llu shaders into '%s'\n", (unsigned long long)count, output.c_str());
    return 0;
}

int RunShaderPacker(const ShaderPackerOptions& options)
{
    if (options.help) {
        LogMessage("%s", kUsage);
        return 0;
    }
    // An input folder is required only for packing. With both -unpack and -input given, the pack
    // is extracted and the input is not used.
    if (options.list.empty() || options.output.empty() || (options.unpack.empty() && options.input.empty())) {
        LogMessage("%s", kUsage);
        return 1;
    }
    std::vector<ShaderListEntry> entries;
    if (!ReadShaderList(options.list, entries))
        return 1;
    if (!options.unpack.empty())
        return UnpackShaderPack(entries, options.unpack, options.output);
    return WriteShaderPack(entries, options.input, options.output);
}
