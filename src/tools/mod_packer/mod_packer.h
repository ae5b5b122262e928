#pragma once
// The mod packer: turns a content folder that mirrors the resource root "EURO/BNK/" into
// the files of a mod pack, "CarPack.big" (the file data, each file padded to 2048 bytes),
// "CarPack.map" (the "MAP4" index, records sorted by key) and "files.txt" (the packed
// paths), then checks what landed on disk with the game's own map reader.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr uint32_t kPackAlignment = 2048;
// The largest file whose size rounded up to 2048 still fits a 32-bit stored size.
constexpr uint64_t kMaxPackedFileSize = 0x100000000ull - kPackAlignment;

struct PackEntry {
    std::string relativePath; // below the content folder, "/" between components
    uint32_t key = 0;         // map key of relativePath
    uint32_t offset = 0;      // in "CarPack.big"
    uint32_t size = 0;
    uint32_t storedSize = 0;  // size rounded up to 2048
    uint64_t fingerprint = 0; // of the stored bytes, set while they are written
};

// The stored size of a file: its size rounded up to a multiple of 2048, in 64 bits so that
// sizes near 4 GiB do not wrap.
inline uint64_t StoredSizeOf(uint64_t size)
{
    return (size + kPackAlignment - 1) & ~uint64_t(kPackAlignment - 1);
}

// Walks the content folder and adds one entry per regular file to pack. False (logged)
// when the walk fails, a file cannot be sized or is too large for a map entry.
bool ScanContentFolder(const std::filesystem::path& content, std::vector<PackEntry>& entries);

// Sorts the entries by key. False (logged, one line per pair) when two paths share a key.
bool SortAndCheckKeys(std::vector<PackEntry>& entries);

// Gives every entry its offset in "CarPack.big" and answers the archive's size. False
// (logged) when the archive would reach 4 GiB, where 32-bit offsets and sizes end.
bool AssignOffsets(std::vector<PackEntry>& entries, uint64_t& bigSize);

// Writes the archive; false (logged) when a file cannot be read, changed size, or a byte
// of the archive cannot be written.
bool WriteBigFile(const std::filesystem::path& content, const std::string& bigPath, std::vector<PackEntry>& entries);

// Builds the map image, writes it and leaves the image for the check.
bool WriteMapFile(const std::string& mapPath, const std::vector<PackEntry>& entries, uint32_t version,
                  std::vector<uint8_t>& mapImage);

// The text of "files.txt": every relative path in key order, one per line.
std::string FileListText(const std::vector<PackEntry>& entries);
bool WriteFileList(const std::string& listPath, const std::vector<PackEntry>& entries);

struct PackFiles {
    std::string big;
    std::string map;
    std::string list;
};

// Reads the three files back from disk and checks them: the map equals the image written
// and loads in the game's map reader under the resource root, every entry resolves with
// its key, size, offset and version inside the archive, the archive has its size and holds
// the bytes that were written, and the list names the entries.
bool VerifyPack(const PackFiles& files, const std::vector<uint8_t>& mapImage, const std::vector<PackEntry>& entries,
                uint64_t bigSize, uint32_t version);

// "-version": the standard unsigned conversion of the original platform, 32 bits wide:
// text without digits gives 0, a value too large gives 4294967295.
uint32_t ParseVersion(const char* text);

const char* ModPackerUsage();

struct ModPackerOptions {
    std::string input;
    std::string output; // empty: the parent of the input folder
    uint32_t version = 1;
    bool help = false;
};

// The program after its command line was parsed. Returns the exit code.
int RunModPacker(const ModPackerOptions& options);
