#pragma once
// Writer of small stand-ins for the retail game executable: a sparse file of the retail
// length (12,195,358 bytes, ending where the last packed configuration file ends) that holds
// the six configuration blocks, packed with the running XOR from given texts, and shader
// bytecode at given retail addresses (image base 0x400000); no headers. It can be cut short.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr uint64_t kRetailExeSize = 12195358;
inline constexpr uint64_t kRetailExeImageBase = 0x400000;

struct RetailConfigBlock {
    uint32_t address;
    uint32_t size;
    const char* name;
};

// The six blocks in their retail order.
extern const RetailConfigBlock kRetailConfigBlocks[6];

struct RetailExeShader {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

struct RetailExe {
    // The unpacked text of each block (at most the block's size; padded with newlines to it).
    // Empty: "; <name> of the test executable\n".
    std::string texts[6];
    std::vector<RetailExeShader> shaders;
    uint64_t cutAt = 0; // 0: the full length; else the file ends at this offset
};

// Block i's text as it comes out of the executable: its size, newline padded.
std::string RetailConfigText(const RetailExe& exe, int i);
// The inverse of the extraction's unpacking: byte i becomes text[i] ^ text[i - 1].
std::vector<uint8_t> PackRunningXor(const std::string& text);
// Writes the executable at path; false on a write error.
bool WriteRetailExe(const std::string& path, const RetailExe& exe);

} // namespace testsupport
