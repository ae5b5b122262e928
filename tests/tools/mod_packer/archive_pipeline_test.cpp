#include "tools/mod_packer/archive_reader.h"
#include "tools/mod_packer/fingerprint.h"
#include "tools/mod_packer/mod_packer.h"

#include "support/map_writer.h"
#include "support/temp_dir.h"
#include "tools/console_tool_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr size_t kSlice = ArchiveReader::kSliceSize;

// Bytes that differ from position to position and from file to file.
std::string PatternOf(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 23);
    }
    return data;
}

class ArchivePipelineTest : public ConsoleToolTest {
protected:
    // Files around the ends of the reader's slices, one larger than its whole ring, and
    // enough of them that the ring goes round several times.
    std::vector<testsupport::PackFile> WriteRingContent(const std::string& folder)
    {
        const size_t sizes[] = {
            ArchiveReader::kRingSlices * kSlice + 3, kSlice, kSlice - 1, kSlice + 1, 0, 1, 2047, 2048, 2049,
            700000, (1u << 20) + 100, (1u << 20) + 100, (3u << 20) + 5,
        };
        std::vector<testsupport::PackFile> files;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const std::string path = "Folder" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".bin";
            const std::string data = PatternOf(sizes[i], unsigned(i + 1));
            dir.WriteFile(folder + "/" + path, data);
            files.push_back({path, std::vector<uint8_t>(data.begin(), data.end())});
        }
        return files;
    }

    // The entries of a content folder, scanned, sorted and placed as the program does.
    std::vector<PackEntry> Planned(const fs::path& content)
    {
        std::vector<PackEntry> entries;
        uint64_t bigSize = 0;
        EXPECT_TRUE(Captured([&] {
            return ScanContentFolder(content, entries) && SortAndCheckKeys(entries) && AssignOffsets(entries, bigSize);
        })) << output;
        return entries;
    }

    testsupport::TempDir dir;
};

TEST_F(ArchivePipelineTest, FilesLargerThanTheRingAndAroundSliceEndsLandInPlace)
{
    const std::vector<testsupport::PackFile> files = WriteRingContent("pack/Files");
    ModPackerOptions options;
    options.input = dir / "pack/Files";
    ASSERT_EQ(Captured([&] { return RunModPacker(options); }), 0) << output;

    const testsupport::Pack reference = testsupport::WritePack(files, '4', 1);
    const std::string text = dir.ReadFile("pack/CarPack.big");
    const std::vector<uint8_t> big(text.begin(), text.end());
    ASSERT_EQ(big.size(), reference.big.size());
    const auto differs = std::mismatch(big.begin(), big.end(), reference.big.begin());
    EXPECT_EQ(differs.first - big.begin(), big.end() - big.begin()) << "the first byte that differs";
    const std::string map = dir.ReadFile("pack/CarPack.map");
    EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.end()), reference.map);

    // The read-back check of an archive this size runs on several threads: a byte changed
    // far into it is still found, and named by its own entry.
    std::vector<PackEntry> entries = Planned(dir.Path() / "pack/Files");
    const PackFiles packed{dir / "pack/CarPack.big", dir / "pack/CarPack.map", dir / "pack/files.txt"};
    std::vector<uint8_t> image;
    ASSERT_TRUE(Captured([&] {
        return WriteBigFile(dir.Path() / "pack/Files", packed.big, entries) && WriteMapFile(packed.map, entries, 1, image);
    }));
    size_t lateIndex = entries.size() - 1;
    while (entries[lateIndex].size < 1000)
        --lateIndex;
    const PackEntry& late = entries[lateIndex];
    std::string changed = dir.ReadFile("pack/CarPack.big");
    changed[late.offset + late.size / 2] ^= 0x10;
    dir.WriteFile("pack/CarPack.big", changed);
    EXPECT_FALSE(Captured([&] { return VerifyPack(packed, image, entries, big.size(), 1); }));
    EXPECT_THAT(output, HasSubstr("'" + late.relativePath + "' reads back from '"));
    EXPECT_EQ(output.find("reads back from"), output.rfind("reads back from")) << output;
}

// The writer's side of the reader, driven slice by slice: once with the reading lanes on
// threads, once read on the caller's thread whenever it waits.
TEST_F(ArchivePipelineTest, TheReaderGivesEverySliceWithAndWithoutThreads)
{
    const std::vector<testsupport::PackFile> files = WriteRingContent("content");
    const testsupport::Pack reference = testsupport::WritePack(files, '4', 1);
    for (const bool threaded : {true, false}) {
        std::vector<PackEntry> entries = Planned(dir.Path() / "content");
        const uint64_t total = reference.big.size();
        std::vector<uint8_t> archive;
        {
            ArchiveReader reader(dir.Path() / "content", entries);
            if (threaded)
                reader.Start();
            for (uint64_t slice = 0; slice * kSlice < total; ++slice) {
                const uint64_t end = std::min<uint64_t>((slice + 1) * kSlice, total);
                reader.WaitFor(0, end);
                ASSERT_GE(reader.ReadyBytes(), end) << threaded;
                const uint8_t* data = reader.Slice(slice);
                archive.insert(archive.end(), data, data + (end - slice * kSlice));
                reader.SlicesWritten(slice + 1);
            }
            reader.WaitFor(entries.size(), total);
            EXPECT_EQ(reader.ReadyEntries(), entries.size()) << threaded;
            EXPECT_EQ(reader.HeldUpBy(), ArchiveReader::Failure::None) << threaded;
        }
        EXPECT_TRUE(archive == reference.big) << threaded;
        for (const PackEntry& entry : entries) {
            PackFingerprint fingerprint;
            fingerprint.Update(reference.big.data() + entry.offset, entry.storedSize);
            EXPECT_EQ(entry.fingerprint, fingerprint.Finish()) << entry.relativePath << " " << threaded;
        }
    }
}

// The lanes read ahead of the writer, but the messages end where one pass through the
// files would have ended them: the lines of the entries before the failing one, then the
// failure of the first entry (in archive order) that failed.
TEST_F(ArchivePipelineTest, AFileThatFailsEndsThePassAtItsEntry)
{
    struct Damage {
        const char* what;
        size_t first;
        size_t count;
        bool shrink;
    } damages[] = {
        {"missing", 5, 1, false},
        {"missing first", 0, 1, false},
        {"two missing, in different lanes", 5, 2, false},
        {"shrunk", 5, 1, true},
        {"shrunk last", 11, 1, true},
    };
    for (const Damage& damage : damages) {
        fs::remove_all(dir.Path() / "content");
        for (int i = 0; i < 12; ++i)
            dir.WriteFile("content/f" + std::to_string(i) + ".bin", PatternOf(100000, unsigned(i)));
        std::vector<PackEntry> entries = Planned(dir.Path() / "content");
        for (size_t i = damage.first; i < damage.first + damage.count; ++i) {
            const fs::path file = dir.Path() / "content" / entries[i].relativePath;
            if (damage.shrink)
                fs::resize_file(file, entries[i].size / 2);
            else
                fs::remove(file);
        }
        EXPECT_FALSE(Captured([&] { return WriteBigFile(dir.Path() / "content", dir / "CarPack.big", entries); }))
            << damage.what;

        const PackEntry& failed = entries[damage.first];
        if (damage.shrink) {
            EXPECT_THAT(output, HasSubstr("'" + failed.relativePath + "' changed size while being packed\n"))
                << damage.what;
        } else {
            EXPECT_THAT(output, HasSubstr("Cannot read '" + (dir / "content/") + failed.relativePath + "'\n"))
                << damage.what;
            // What went out is what one pass wrote: the slices that end before the file.
            EXPECT_EQ(fs::file_size(dir.Path() / "CarPack.big"), failed.offset ? (failed.offset - 1) / kSlice * kSlice : 0)
                << damage.what;
        }
        size_t lines = 0;
        for (size_t pos = output.find("crc="); pos != std::string::npos; pos = output.find("crc=", pos + 1))
            ++lines;
        EXPECT_EQ(lines, damage.first) << damage.what;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string line = "  " + entries[i].relativePath + " ";
            if (i < damage.first)
                EXPECT_THAT(output, HasSubstr(line)) << damage.what << " " << i;
            else
                EXPECT_THAT(output, Not(HasSubstr(line))) << damage.what << " " << i;
        }
        EXPECT_EQ(output.find("Cannot read", output.find("Cannot read") + 1), std::string::npos) << damage.what;
    }
}

// The map and the list are written over the files of an earlier pack; a smaller pack
// leaves none of the earlier bytes behind.
TEST_F(ArchivePipelineTest, RepackingASmallerContentLeavesOnlyTheNewPack)
{
    for (int i = 0; i < 20; ++i)
        dir.WriteFile("pack/Files/Sub/old" + std::to_string(i) + ".bin", PatternOf(3000, unsigned(i)));
    ModPackerOptions options;
    options.input = dir / "pack/Files";
    ASSERT_EQ(Captured([&] { return RunModPacker(options); }), 0) << output;

    fs::remove_all(dir.Path() / "pack/Files/Sub");
    const std::string data = PatternOf(10, 99);
    dir.WriteFile("pack/Files/new.bin", data);
    ASSERT_EQ(Captured([&] { return RunModPacker(options); }), 0) << output;
    const testsupport::Pack reference =
        testsupport::WritePack({{"new.bin", std::vector<uint8_t>(data.begin(), data.end())}}, '4', 1);
    const std::string map = dir.ReadFile("pack/CarPack.map");
    const std::string big = dir.ReadFile("pack/CarPack.big");
    EXPECT_EQ(std::vector<uint8_t>(map.begin(), map.end()), reference.map);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()), reference.big);
    EXPECT_EQ(dir.ReadFile("pack/files.txt"), "new.bin\n");
}

// A link in the content counts as what it points to: a file is packed with its target's
// bytes, a folder is not walked, a link to nothing is left out.
TEST_F(ArchivePipelineTest, LinksInTheContentCountAsWhatTheyPointTo)
{
    dir.WriteFile("outside/target.bin", PatternOf(5000, 7));
    dir.WriteFile("outside/folder/inner.bin", "inner");
    dir.WriteFile("content/plain.txt", "plain");
    fs::create_symlink(dir.Path() / "outside/target.bin", dir.Path() / "content/linked.bin");
    fs::create_directory_symlink(dir.Path() / "outside/folder", dir.Path() / "content/linkedfolder");
    fs::create_symlink(dir.Path() / "outside/absent", dir.Path() / "content/dangling.bin");
    std::vector<PackEntry> entries = Planned(dir.Path() / "content");
    std::vector<std::string> paths;
    for (const PackEntry& entry : entries)
        paths.push_back(entry.relativePath + ":" + std::to_string(entry.size));
    EXPECT_THAT(paths, testing::UnorderedElementsAre("plain.txt:5", "linked.bin:5000"));
}

} // namespace
