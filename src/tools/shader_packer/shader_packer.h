#pragma once
// The shader table: every compiled SPIR-V module the renderer draws with, keyed by a
// 64-bit hashcode, in one file the game reads whole.
//
// Layout (little-endian): u64 record count n; n records of four u64 {hashcode, offset of
// the module from the start of the file, module size, all ones}; then the module bytes,
// each distinct module once, back to back, the first at 8 + 32n.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kShaderTableHeaderSize = 8;
constexpr uint64_t kShaderTableRecordSize = 32;
constexpr uint64_t kShaderTableNoExtraData = ~0ull;

// One accepted line of a list file: a hashcode and the module file that implements it.
struct ShaderListEntry {
    uint64_t hashcode = 0;
    std::string module;
};

// Reads "<hex hashcode> <module> [ignored words]" lines; a line with fewer than two words
// is skipped and the first line of a hashcode wins. False (logged) when the file cannot be
// opened, a hashcode word is not a hexadecimal number that fits 64 bits, or no line is
// usable: the game refuses a table without records.
bool ReadShaderList(const std::string& path, std::vector<ShaderListEntry>& entries);

// Reads a whole file in binary mode; false when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);

// Packs the modules named by the entries (relative to input) into the table at output.
// Returns the exit code: 0 when the whole table was written, 1 otherwise.
int WriteShaderPack(const std::vector<ShaderListEntry>& entries, const std::string& input, const std::string& output);

// Writes one "<HASHCODE>.vert.spv" or "<HASHCODE>.frag.spv" file into the output folder for
// every record of the table whose hashcode the list names. Returns the exit code.
int UnpackShaderPack(const std::vector<ShaderListEntry>& entries, const std::string& unpack, const std::string& output);

// The usage text of the program.
const char* ShaderPackerUsage();

struct ShaderPackerOptions {
    std::string list;
    std::string input;
    std::string output;
    std::string unpack;
    bool help = false;
};

// The program after its command line was parsed. Returns the exit code.
int RunShaderPacker(const ShaderPackerOptions& options);
