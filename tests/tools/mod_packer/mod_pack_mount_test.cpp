// A pack written by the mod packer mounts through the game's own file service and every
// file reads back byte-equal, in any letter case.
#include "filesystem/file_service_fixture.h"
#include "tools/mod_packer/mod_packer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using ModPackMount = FileServiceTest;

// Bytes climb by 7 and wrap at 256, starting from the seed. Callers pass the file's size as the
// seed, so 2048 starts at 0 and 2049 starts at 1, which tells the files' contents apart.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

TEST_F(ModPackMount, PackedFilesReadBackThroughTheFileService)
{
    // The sizes sit around the 2048-byte padding step: nothing stored, exactly one block, one byte
    // into a second block, and a file of many blocks.
    const struct {
        const char* path;
        size_t size;
    } files[] = {{"Cars/Zero.bin", 0}, {"Cars/Exact.bin", 2048}, {"Cars/Over.bin", 2049}, {"FX/Sub/Tex.2db", 70000}};
    for (const auto& f : files) {
        const std::vector<uint8_t> content = Pattern(f.size, uint8_t(f.size));
        dir.WriteFile(std::string("pack/Content/") + f.path, content.data(), content.size());
    }
    ModPackerOptions options;
    options.input = (dir.Path() / "pack/Content").string();
    options.version = 7;
    ASSERT_EQ(RunModPacker(options), 0);

    // No output folder was given, so the pack lies beside Content, in pack/. The packed paths lack
    // EURO/BNK/; the mount supplies it.
    ASSERT_GE(file->MountMap("EURO/BNK/", "pack/CarPack.big", "pack/CarPack.map", GSFile::kMapSlotCount,
                             GSFile::kFirstPackSlot),
              0);
    for (const auto& f : files) {
        std::string name = std::string("euro/bnk/") + f.path;
        // The packer keys lower-cased paths, so an all-capitals name such as
        // EURO/BNK/CARS/OVER.BIN must still find its record.
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(file->FindInMaps(name.c_str(), nullptr, nullptr)) << name;
        if (f.size == 0)
            continue; // found, and nothing to read
        void* content = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(file->LoadFile(name.c_str(), &content, &size)) << name;
        const std::vector<uint8_t> expected = Pattern(f.size, uint8_t(f.size));
        EXPECT_EQ(size, f.size) << name;
        EXPECT_TRUE(size == 0 || std::memcmp(content, expected.data(), size) == 0) << name;
        // LoadFile hands over a block that the caller releases with free.
        std::free(content);
    }
}

} // namespace
