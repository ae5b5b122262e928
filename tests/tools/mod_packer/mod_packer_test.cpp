/*
 * Runs the packer at three levels and compares what lands on disk with independently built packs,
 * exact messages and exit codes. Most tests write a content folder into a temporary directory,
 * call RunModPacker in-process and then inspect CarPack.big, CarPack.map and files.txt. Others
 * call the stages themselves, in the order scan, sort, assign offsets, write, verify, to reach
 * states a whole run would not show. The last test starts the built program to cover its command
 * line. Captured output is shared through the fixture and replaced by each captured call, so
 * messages are checked before the next one.
 */
#include "tools/mod_packer/mod_packer.h"

#include "core/crc32.h"
#include "core/logger.h"
#include "filesystem/file_map.h"
#include "support/map_writer.h"
#include "support/run_program.h"
#include "tools/console_tool_test.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::TempDir;

namespace {

// Gives each test its own temporary directory and a short way to run the whole packer with its
// output captured.
class ModPackerTest : public ConsoleToolTest {
protected:
    // Returns the packer's exit code, 0 for success and 1 for a refusal or failure. An empty
    // outputFolder leaves the choice to the packer, which then writes into the parent of the input
    // folder.
    int Pack(const std::string& input, const std::string& outputFolder = "", uint32_t version = 1)
    {
        ModPackerOptions options;
        options.input = input;
        options.output = outputFolder;
        options.version = version;
        return Captured([&] { return RunModPacker(options); });
    }

    bool Exists(const std::string& relative) const { return fs::exists(dir.Path() / relative); }

    TempDir dir;
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The i >> 8 term keeps 256-byte blocks from repeating: i * 31 alone is back at 0 when i is 256,
// but the extra 1 makes that byte seed + 1. Data read from a wrong block offset therefore does not
// match by chance.
std::string Filled(size_t size, char seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char(seed + i * 31 + (i >> 8));
    return data;
}

TEST_F(ModPackerTest, PackLayoutMatchesWhatTheGameReads)
{
    // Mixed-case names and sizes on both sides of the padding step. The table is in path order,
    // while the pack is in key order, so nothing below may assume that files[i] is record i.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"DataBase/DB.bnk", Filled(2049, 'd')},
        {"Empty.txt", ""},
        {"Level/Sector/Exact.bin", Filled(2048, 'e')},
        {"Vehicules/Car01/Body.BNK", Filled(10, 'c')},
        {"z.dat", Filled(1, 'z')},
    };
    std::vector<testsupport::PackFile> expected;
    for (const auto& [path, data] : files) {
        dir.WriteFile("pack/Files/" + path, data);
        expected.push_back({path, Bytes(data)});
    }
    // Version 7 differs from the helper's default of 1, so a version that was not passed on would
    // show in the records.
    ASSERT_EQ(Pack(dir / "pack/Files", "", 7), 0) << output;

    // Byte for byte what a pack of these files must hold: records sorted by key, data padded to 2048.
    testsupport::Pack reference = testsupport::WritePack(expected, '4', 7);
    EXPECT_EQ(Bytes(dir.ReadFile("pack/CarPack.map")), reference.map);
    EXPECT_EQ(Bytes(dir.ReadFile("pack/CarPack.big")), reference.big);

    // Stored sizes of 0, 2048 and 2049 bytes, keys of the lower-cased paths, ascending keys.
    FileMap map;
    std::string mapBytes = dir.ReadFile("pack/CarPack.map");
    // The map is a 5-byte header followed by 24 bytes per record, here 5 + 24 * 5 = 125 bytes. The
    // record loops below rely on this size to stay inside the buffer.
    ASSERT_EQ(mapBytes.size(), 5u + 24 * files.size());
    uint32_t previousKey = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        FileMapRecord record;
        FileMap::DecodeRecord(reinterpret_cast<const uint8_t*>(mapBytes.data()) + 5 + 24 * i, &record);
        // Strictly ascending, so equal keys fail too. The first record has no predecessor to
        // compare with.
        EXPECT_TRUE(i == 0 || record.key > previousKey);
        previousKey = record.key;
        EXPECT_EQ(record.version, 7u);
        EXPECT_EQ(record.compressed, 0);
    }
    // Finds a record by key instead of by position. The key is the CRC of the bytes as given, so
    // the caller has to pass the path already lower-cased.
    auto recordOf = [&](const std::string& lowerCasePath) {
        FileMapRecord found;
        uint32_t key = crc::Standard(lowerCasePath.data(), lowerCasePath.size());
        for (size_t i = 0; i < files.size(); ++i) {
            FileMapRecord record;
            FileMap::DecodeRecord(reinterpret_cast<const uint8_t*>(mapBytes.data()) + 5 + 24 * i, &record);
            if (record.key == key)
                found = record;
        }
        return found;
    };
    EXPECT_EQ(recordOf("empty.txt").storedSize, 0u);
    EXPECT_EQ(recordOf("level/sector/exact.bin").storedSize, 2048u);
    // 2049 bytes need two blocks of 2048, while the record's size field keeps the true length.
    EXPECT_EQ(recordOf("database/db.bnk").storedSize, 4096u);
    EXPECT_EQ(recordOf("database/db.bnk").size, 2049u);
    EXPECT_EQ(recordOf("vehicules/car01/body.bnk").size, 10u);

    // A 0-byte file shares its offset with the entry after it.
    FileMapRecord empty = recordOf("empty.txt");
    // An empty file does not advance the offset. If its key sorts last there is no following
    // record, and its offset is the end of the archive instead.
    for (size_t i = 0; i < reference.records.size(); ++i) {
        if (reference.records[i].key != empty.key)
            continue;
        if (i + 1 < reference.records.size())
            EXPECT_EQ(reference.records[i + 1].offset, empty.offset);
        else
            EXPECT_EQ(empty.offset, reference.big.size());
    }

    // files.txt names the paths in key order.
    std::string list;
    // Walks the records in key order and looks up which path hashes to each, which gives the
    // expected list without sorting the paths by hand.
    for (const testsupport::MapRecordSpec& record : reference.records)
        for (const auto& [path, data] : files)
            if (testsupport::MapKeyOf(path) == record.key)
                list += path + "\n";
    EXPECT_EQ(dir.ReadFile("pack/files.txt"), list);

    EXPECT_THAT(output, HasSubstr("Packing '" + (dir / "pack/Files") + "' -> '" + (dir / "pack") + "' (version 7)\n"));
    EXPECT_THAT(output, HasSubstr("  Empty.txt                                            crc="));
    // The five files store 4096 + 0 + 2048 + 2048 + 2048 = 10240 bytes.
    EXPECT_THAT(output, HasSubstr("Packed and verified 5 file(s): CarPack.big is " +
                                  std::to_string(reference.big.size()) + " bytes, CarPack.map is 125 bytes.\n"));
}

TEST_F(ModPackerTest, EveryFileReadsBackThroughTheMapReaderFromDisk)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"DataBase/DB.bnk", Filled(5000, 'a')},
        {"Sound/Radio/Track.ogg", Filled(70000, 'b')},
        {"Empty", ""},
        {"FrontEnd/HiRes/ConfigPC.bnk", Filled(2048, 'c')},
    };
    for (const auto& [path, data] : files)
        dir.WriteFile("content/" + path, data);
    // With an explicit output folder the pack goes there, not beside the content. Neither mods nor
    // MyPack exists yet.
    ASSERT_EQ(Pack(dir / "content", dir / "mods/MyPack"), 0) << output;

    // Mounted the way the game mounts a pack: map image from disk, archive beside it.
    std::string image = dir.ReadFile("mods/MyPack/CarPack.map");
    // The map is attached from a block that AllocImage provides, so the bytes read from disk are
    // copied into one first.
    void* block = FileMap::AllocImage(image.size());
    std::memcpy(block, image.data(), image.size());
    FileMap map;
    ASSERT_TRUE(map.Attach(block, uint32_t(image.size())));
    map.SetStripPrefix("EURO/BNK/");
    ASSERT_TRUE(map.SetBigFile((dir / "mods/MyPack/CarPack.big").c_str()));
    const std::string big = dir.ReadFile("mods/MyPack/CarPack.big");
    for (const auto& [path, data] : files) {
        std::string query = "euro/bnk/" + path;
        // Sound/Radio/Track.ogg is asked for as euro/bnk/SOUND\RADIO\TRACK.OGG, so the lookup has
        // to fold both case and separators to arrive at the packed key.
        for (char& c : query)
            c = c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
        query.replace(0, 9, "euro/bnk/"); // the prefix keeps its slashes; the rest is upper case and backslashed
        const FileMapRecord* record = map.FindByName(query.c_str());
        ASSERT_NE(record, nullptr) << query;
        // Cutting by size, not storedSize, leaves the padding out. For the empty file this also
        // works at the very end of the archive, where substr still accepts the offset and returns
        // an empty string.
        EXPECT_EQ(big.substr(record->offset, record->size), data) << path;
    }
}

TEST_F(ModPackerTest, PathsThatDifferOnlyInCaseAreRefusedBeforeAnythingIsWritten)
{
    // Needs a file system that tells A.txt from a.txt; otherwise the second write replaces the
    // first and there is no clash.
    dir.WriteFile("content/A.txt", "upper");
    dir.WriteFile("content/a.txt", "lower");
    dir.WriteFile("content/other.txt", "other");
    EXPECT_EQ(Pack(dir / "content"), 1);
    EXPECT_THAT(output, HasSubstr("'A.txt' and 'a.txt' both hash to "));
    EXPECT_THAT(output, HasSubstr(" -- the game could only ever serve one of them\n"));
    // The input is content, so the outputs would have appeared in its parent, the root of the
    // temporary directory.
    EXPECT_FALSE(Exists("CarPack.big"));
    EXPECT_FALSE(Exists("CarPack.map"));
    EXPECT_FALSE(Exists("files.txt"));
}

TEST_F(ModPackerTest, WhatTheScanSkips)
{
    dir.WriteFile("content/CarPack.big", "old");
    dir.WriteFile("content/CarPack.map", "old");
    dir.WriteFile("content/files.txt", "old");
    dir.WriteFile("content/contentdesc.xml", "<x/>");
    // The packer's output names are skipped only at the top of the content folder; deeper down
    // they are ordinary files. Names with a leading dot are skipped at both depths, yet a dot
    // folder is still walked.
    dir.WriteFile("content/Sub/CarPack.big", "nested output name");
    dir.WriteFile("content/.hidden", "h");
    dir.WriteFile("content/Sub/.also_hidden", "h");
    dir.WriteFile("content/.dotfolder/visible.txt", "v");
    std::vector<PackEntry> entries;
    ASSERT_TRUE(Captured([&] { return ScanContentFolder(dir.Path() / "content", entries); }));
    std::vector<std::string> paths;
    for (const PackEntry& entry : entries)
        paths.push_back(entry.relativePath);
    // The scan promises no order; sorting is a later step.
    EXPECT_THAT(paths, testing::UnorderedElementsAre(".dotfolder/visible.txt", "Sub/CarPack.big"));
    for (const char* name : {"CarPack.big", "CarPack.map", "files.txt", "contentdesc.xml"})
        EXPECT_THAT(output, HasSubstr(std::string("  skipping '") + name + "' (packer output)\n"));

    // A folder whose files are all skipped counts as empty and is refused.
    dir.WriteFile("only/files.txt", "x");
    dir.WriteFile("only/contentdesc.xml", "x");
    EXPECT_EQ(Pack(dir / "only"), 1);
    EXPECT_THAT(output, HasSubstr("  skipping 'contentdesc.xml' (packer output)\n"));
    EXPECT_THAT(output, HasSubstr(std::string("'") + (dir / "only") + "' holds no files to pack\n"));
}

TEST_F(ModPackerTest, InputAndOutputFolders)
{
    dir.WriteFile("pack/Files/a.txt", "a");
    // Trailing separator: the parent path of "Files/" is the folder itself.
    EXPECT_EQ(Pack(dir / "pack/Files/"), 0) << output;
    // The outputs now lie among the content. The next runs still pack only a.txt, because the scan
    // skips those names.
    EXPECT_TRUE(Exists("pack/Files/CarPack.big"));
    EXPECT_EQ(dir.ReadFile("pack/Files/files.txt"), "a.txt\n");
    // "." and ".." are folded before the parent is taken.
    EXPECT_EQ(Pack(dir / "pack/Files/../Files/./"), 0) << output;
    EXPECT_EQ(Pack(dir / "pack/./Files"), 0) << output;
    EXPECT_TRUE(Exists("pack/CarPack.map"));

    EXPECT_EQ(Pack(dir / "pack/Files/a.txt"), 1);
    EXPECT_THAT(output, HasSubstr(std::string("'") + (dir / "pack/Files/a.txt") + "' is not a folder\n"));
    // a.txt is a regular file, so no folder can be created below it.
    EXPECT_EQ(Pack(dir / "pack/Files", dir / "pack/Files/a.txt/below"), 1);
    EXPECT_THAT(output, HasSubstr(std::string("Cannot write into '") + (dir / "pack/Files/a.txt/below") + "'\n"));
    EXPECT_EQ(Pack(dir / "pack/Files", dir / "new/deeper"), 0);
    EXPECT_TRUE(Exists("new/deeper/files.txt"));
}

TEST_F(ModPackerTest, VersionOption)
{
    // Blanks and a sign may lead, reading stops at the first non-digit, and no digits give 0. Too
    // large a number stops at 4294967295. A minus wraps, so -5 becomes 4294967296 - 5 =
    // 4294967291, but overflow wins over the sign: negating the capped value would have given 1
    // for -4294967296.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"1", 1}, {"42", 42}, {"  12x", 12}, {"+3", 3}, {"", 0}, {"none", 0}, {"4294967295", 4294967295u},
        {"4294967296", 4294967295u}, {"99999999999999999999999", 4294967295u}, {"-1", 4294967295u},
        {"-5", 4294967291u}, {"-4294967296", 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersion(c.text), c.value) << c.text;

    dir.WriteFile("pack/Files/a.txt", "a");
    EXPECT_EQ(Pack(dir / "pack/Files", "", ParseVersion("none")), 0) << output;
    std::string map = dir.ReadFile("pack/CarPack.map");
    // The version is the four bytes at offset 16 of a record, here the first one after the 5-byte
    // header.
    EXPECT_EQ(map.substr(5 + 16, 4), std::string(4, '\0'));
}

TEST_F(ModPackerTest, AFullDiskIsReportedForEachFile)
{
    dir.WriteFile("pack/Files/a.txt", Filled(5000, 'a'));
    for (const char* victim : {"CarPack.big", "CarPack.map", "files.txt"}) {
        fs::remove_all(dir.Path() / "out");
        fs::create_directories(dir.Path() / "out");
        // On Linux /dev/full opens normally and fails writes with a no-space error. The link
        // stands where the packer will write, so exactly one output fails per round; remove_all
        // above deletes the link, not the device.
        fs::create_symlink("/dev/full", dir.Path() / "out" / victim);
        EXPECT_EQ(Pack(dir / "pack/Files", dir / "out"), 1) << victim;
        EXPECT_THAT(output, HasSubstr("Cannot write '" + (dir / "out/") + victim)) << victim;
        EXPECT_THAT(output, Not(HasSubstr("Packed and verified"))) << victim;
    }
}

TEST_F(ModPackerTest, VerificationReadsTheFilesBackFromDisk)
{
    dir.WriteFile("content/a.bin", Filled(3000, 'a'));
    dir.WriteFile("content/b.bin", Filled(100, 'b'));
    const PackFiles files{dir / "CarPack.big", dir / "CarPack.map", dir / "files.txt"};
    std::vector<PackEntry> entries;
    std::vector<uint8_t> image;
    uint64_t bigSize = 0;
    // The stages run in the program's order, each building on what the previous one left in
    // entries. The && stops at the first failure, and the outcome is kept for the verification
    // calls below.
    ASSERT_TRUE(Captured([&] {
        return ScanContentFolder(dir.Path() / "content", entries) && SortAndCheckKeys(entries) &&
               AssignOffsets(entries, bigSize) && WriteBigFile(dir.Path() / "content", files.big, entries) &&
               WriteMapFile(files.map, entries, 3, image) && WriteFileList(files.list, entries);
    }));
    ASSERT_TRUE(Captured([&] { return VerifyPack(files, image, entries, bigSize, 3); })) << output;

    // A record that reads back with another version fails, with both values named.
    EXPECT_FALSE(Captured([&] { return VerifyPack(files, image, entries, bigSize, 4); }));
    EXPECT_THAT(output, HasSubstr("' reads back wrong (crc "));
    // The pair is the value read from disk, then the value expected.
    EXPECT_THAT(output, HasSubstr(", version 3/4)\n"));

    // What changes on disk after the write is caught, not only what is in memory.
    struct Damage {
        // Two files store 4096 + 2048 = 6144 bytes. Byte 2000 is inside the first entry's stored
        // bytes whichever of them sorts first, 4096 is a cut at a block boundary, byte 9 of the
        // map is in the first record, and byte 0 of the list is the first letter of a path.
        const char* file;
        size_t at;
        bool truncate;
        const char* message;
    } damages[] = {
        {"CarPack.big", 2000, false, "' reads back from '"},
        {"CarPack.big", 4096, true, "CarPack.big' is 4096 bytes on disk instead of 6144\n"},
        {"CarPack.map", 9, false, "CarPack.map' on disk is not the map that was written"},
        {"files.txt", 0, false, "files.txt' on disk does not list the packed files\n"},
    };
    for (const Damage& damage : damages) {
        std::string original = dir.ReadFile(damage.file);
        std::string changed = original;
        if (damage.truncate)
            changed.resize(damage.at);
        else
            changed[damage.at] = char(changed[damage.at] ^ 0x40);
        dir.WriteFile(damage.file, changed);
        EXPECT_FALSE(Captured([&] { return VerifyPack(files, image, entries, bigSize, 3); })) << damage.file;
        EXPECT_THAT(output, HasSubstr(damage.message)) << damage.file;
        // Restored so that the next round meets one kind of damage alone; the check after the loop
        // shows that the undamaged pack passes again.
        dir.WriteFile(damage.file, original);
    }
    EXPECT_TRUE(Captured([&] { return VerifyPack(files, image, entries, bigSize, 3); })) << output;
}

TEST_F(ModPackerTest, OffsetsStopAtFourGibibytes)
{
    // Offsets and sizes are 32-bit: the archive may hold at most 2^32 - 2048 bytes.
    auto sized = [](std::vector<uint32_t> storedSizes) {
        // Only storedSize is filled in, so the limit can be tested without creating gigabytes of
        // content.
        std::vector<PackEntry> entries;
        for (uint32_t stored : storedSizes) {
            PackEntry entry;
            entry.storedSize = stored;
            entries.push_back(entry);
        }
        return entries;
    };
    uint64_t bigSize = 0;
    // 0xFFFFF000 + 0x800 is 0xFFFFF800, exactly the limit. One more block of 0x800 below brings
    // the total to 2^32.
    std::vector<PackEntry> fits = sized({0xFFFFF000u, 0x800u});
    EXPECT_TRUE(Captured([&] { return AssignOffsets(fits, bigSize); }));
    EXPECT_EQ(bigSize, 0xFFFFF800u);
    EXPECT_EQ(fits[1].offset, 0xFFFFF000u);
    std::vector<PackEntry> over = sized({0xFFFFF000u, 0x800u, 0x800u});
    EXPECT_FALSE(Captured([&] { return AssignOffsets(over, bigSize); }));
    EXPECT_THAT(output, HasSubstr("The pack would be 4294967296 bytes"));

    // Sparse files: the refusal comes before a byte is read or written.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        dir.WriteFile(std::string("big/Files/") + name, "");
        // Three files of 0x60000000 bytes make 4831838208 in total. Each one fits a record by
        // itself, so it is the sum that is refused.
        fs::resize_file(dir.Path() / "big/Files" / name, 0x60000000u);
    }
    EXPECT_EQ(Pack(dir / "big/Files"), 1);
    EXPECT_THAT(output, HasSubstr("The pack would be 4831838208 bytes"));
    EXPECT_FALSE(Exists("big/CarPack.big"));

    // A single file whose stored size would wrap past 32 bits.
    dir.WriteFile("huge/Files/h.bin", "");
    // Rounded up to 2048, 0xFFFFF801 becomes 0x100000000, which would be 0 in a 32-bit field.
    fs::resize_file(dir.Path() / "huge/Files/h.bin", 0xFFFFF801u);
    EXPECT_EQ(Pack(dir / "huge/Files"), 1);
    EXPECT_THAT(output, HasSubstr("'h.bin' is larger than a map entry can describe\n"));
    EXPECT_FALSE(Exists("huge/CarPack.big"));
}

TEST_F(ModPackerTest, ProgramCommandLine)
{
    // The build supplies the program's path through this macro.
    const std::string program = RUVANE_MOD_PACKER;
    dir.WriteFile("pack/Files/Data/a.txt", "a");
    // Option names match in any letter case, and a value may begin with a minus, as -1 does after
    // -version. A misspelled option ends the run instead of being ignored, which would have packed
    // with a version the user did not ask for.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {{}, 1, "Missing cmdline arg 'input'!\nUSAGE: ruvane_modPacker -input <contentDir>"},
        {{"-input"}, 1, "Missing cmdline arg 'input'!\n"},
        {{"-input", dir / "pack/Files", "-verison", "2"}, 1, "Unknown option '-verison'"},
        {{"-Help"}, 0, "so leave this alone unless you mean it.\n"},
        {{"-INPUT", dir / "pack/Files", "-version", "-1", "-disable_assert"}, 0,
         "(version 4294967295)\n"},
        {{"-input", dir / "pack/Files", "-version", "5"}, 0,
         "Packed and verified 1 file(s): CarPack.big is 2048 bytes, CarPack.map is 29 bytes.\n"},
        {{"-input", dir / "absent"}, 1, "' is not a folder\n"},
    };
    for (const Case& c : cases) {
        testsupport::ProgramResult result = testsupport::RunProgram(program, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
    }
    // Left by the successful runs, which default to pack/ as the output folder; the failing run
    // after them does not touch it.
    EXPECT_EQ(dir.ReadFile("pack/files.txt"), "Data/a.txt\n");
}

} // namespace
