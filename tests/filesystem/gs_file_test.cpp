/*
 * Checks how GSFile finds, reads and writes files when loose files, mounted packs and boot data
 * can all answer for a name. The GSFileMaps tests build a map and an archive in the temporary
 * folder, mount them and look names up, often with a different disk copy beside them so that the
 * content tells which source answered. The remaining tests cover buffer limits, replacing files on
 * write, and the boot bank. LogLines captures the messages, and its first Count ends the capture,
 * so the calls under test come before it.
 */
#include "filesystem/gs_file.h"

#include "file_service_fixture.h"
#include "filesystem/gs_boot_datas.h"
#include "log_lines.h"
#include "support/bnk_writer.h"
#include "support/map_writer.h"
#include "support/zc_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace testsupport;

namespace {

// Fills n bytes in steps of 7, wrapping at 256: seed 3 starts 3, 10, 17. As 7 and 256 share no
// factor, the sequence repeats only after 256 bytes, so a read that is off by a few bytes does not
// compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Owns a block that the service allocated, and starts at null because the loading calls allocate
// only into a null pointer. Never hand it a pointer into boot data or a caller's buffer, and don't
// copy it, since both copies would free the same block.
struct Freed {
    void* p = nullptr;
    ~Freed() { std::free(p); }
};

class GSFileMaps : public FileServiceTest {
protected:
    // Writes a pack below the working folder and mounts it with the resource root stripped.
    int32_t MountPack(const std::string& folder, const std::vector<PackFile>& files, uint32_t version = 1,
                      bool withArchive = true)
    {
        const Pack pack = WritePack(files, '4', version);
        Write(folder + "/CarPack.map", pack.map);
        Write(folder + "/CarPack.big", pack.big);
        // Answers the slot that was taken. The search for a free one starts at kFirstPackSlot, so
        // the first pack of a test lands in slot 2 and the next in slot 3.
        return file->MountMap("EURO/BNK/", withArchive ? (folder + "/CarPack.big").c_str() : nullptr,
                              (folder + "/CarPack.map").c_str(), GSFile::kMapSlotCount, GSFile::kFirstPackSlot);
    }
};

TEST_F(GSFileMaps, MapsAreSearchedBeforeTheDiskAndTheHighestVersionWins)
{
    Write("EURO/BNK/Cars/car.txt", "disk copy");
    std::vector<uint8_t> v3 = {'v', '3'}, v5 = {'v', '5', '!'};
    EXPECT_FALSE(file->HasMountedMaps());
    // The higher version goes in first and gets the lower slot, so neither "last mounted wins" nor
    // "highest slot wins" could pass this test.
    ASSERT_EQ(MountPack("packs/five", {{"Cars/car.txt", v5, 0}}, 5), 2);
    ASSERT_EQ(MountPack("packs/three", {{"Cars/car.txt", v3, 0}}, 3), 3);
    EXPECT_TRUE(file->HasMountedMaps());

    FileMapRecord record;
    int32_t map = -1;
    {
        LogLines log(true);
        // Case and slashes differ from the packed name on purpose: the lookup has to treat them as
        // equal.
        ASSERT_TRUE(file->FindInMaps("euro/bnk/CARS\\car.txt", &record, &map));
        EXPECT_EQ(log.Count("(found revision=>00000005 on map 2)"), 1);
        EXPECT_EQ(log.Count("best revision"), 0);
    }
    EXPECT_EQ(map, 2);
    EXPECT_EQ(record.version, 5u);

    Freed content;
    uint32_t size = 0;
    ASSERT_TRUE(file->LoadFile("EURO/BNK/Cars/car.txt", &content.p, &size));
    EXPECT_EQ(size, 3u);
    // Comparing as a C string relies on a zero byte after the content, which size does not count:
    // 3 bytes here, with the terminator behind them.
    EXPECT_STREQ(static_cast<char*>(content.p), "v5!");
    // Not in any map: the disk.
    Write("EURO/BNK/Cars/other.txt", "0123456789");
    Freed other;
    ASSERT_TRUE(file->LoadFile("EURO/BNK/Cars/other.txt", &other.p, &size));
    EXPECT_EQ(size, 10u);
    // The disk path adds the same terminator: index 10 is just past the ten bytes read.
    EXPECT_EQ(static_cast<char*>(other.p)[10], 0);

    EXPECT_TRUE(file->Exists("EURO/BNK/Cars/car.txt"));
    EXPECT_FALSE(file->Exists("EURO/BNK/")); // the resource root itself while packs are mounted
    EXPECT_FALSE(file->Exists("EURO/BNK/Cars/none.txt"));
}

TEST_F(GSFileMaps, EqualVersionsKeepTheLowerSlotAndEmptyRecordsFallBackToTheDisk)
{
    // Both packs have version 0, so x.txt is a tie that slot 2 keeps. The empty.txt record has no
    // bytes, which makes the load go on to the disk.
    ASSERT_EQ(MountPack("a", {{"x.txt", {'a'}, 0}, {"empty.txt", {}, 0}}, 0), 2);
    ASSERT_EQ(MountPack("b", {{"x.txt", {'b'}, 0}}, 0), 3);
    Write("EURO/BNK/empty.txt", "from disk");
    LogLines log(true);
    Freed a, e;
    uint32_t size = 0;
    ASSERT_TRUE(file->LoadFile("EURO/BNK/x.txt", &a.p, &size));
    EXPECT_EQ(static_cast<char*>(a.p)[0], 'a');
    ASSERT_TRUE(file->LoadFile("EURO/BNK/empty.txt", &e.p, &size));
    EXPECT_STREQ(static_cast<char*>(e.p), "from disk");
    // The log is verbose here, yet a record of version 0 produces no revision line.
    EXPECT_EQ(log.Count("revision"), 0);
}

TEST_F(GSFileMaps, CompressedLooseRecordsAndMapsWithoutArchive)
{
    // A map without an archive serves its records as loose files below the strip prefix.
    const std::vector<uint8_t> text = Pattern(3000, 3);
    Write("EURO/BNK/Loose/plain.bin", text);
    Write("EURO/BNK/Loose/packed.bin.zc", WriteZc(text));
    // Keys leave out "EURO/BNK/" because mounting strips that prefix from the requested name.
    std::vector<MapRecordSpec> records = {
        {MapKeyOf("Loose/plain.bin"), 3000, 0, 3000, 0, 0},
        {MapKeyOf("Loose/packed.bin.zc"), 3000, 0, 3000, 0, 1},
    };
    Write("loose.map", WriteMapFile('3', records));
    ASSERT_EQ(file->MountMap("EURO/BNK/", nullptr, "loose.map", 128, 2), 2);
    // The second name is asked for without ".zc", although both its record and its file carry the
    // ending. The load has to find it and inflate it to the same 3000 bytes.
    for (const char* name : {"EURO/BNK/Loose/plain.bin", "EURO/BNK/Loose/packed.bin"}) {
        Freed content;
        uint32_t size = 0;
        ASSERT_TRUE(file->LoadFile(name, &content.p, &size)) << name;
        ASSERT_EQ(size, 3000u);
        EXPECT_EQ(std::memcmp(content.p, text.data(), 3000), 0) << name;
    }
}

TEST_F(GSFileMaps, ShortArchiveReadsFailAndRecordsOutsideTheArchiveAreRefused)
{
    // Truncated after mounting: the transfer comes up short, which is a failed read.
    ASSERT_EQ(MountPack("pack", {{"a.bin", Pattern(5000, 1), 0}}), 2);
    // The record was accepted while the archive was whole, so it is still found, and the loss
    // shows only in the transfer.
    std::filesystem::resize_file(dir.Path() / "pack/CarPack.big", 1000);
    Freed content;
    uint32_t size = 0;
    EXPECT_FALSE(file->LoadFile("EURO/BNK/a.bin", &content.p, &size));
    // A failed load hands out no block, so the caller has nothing to free.
    EXPECT_EQ(content.p, nullptr);
    EXPECT_TRUE(IsArchiveReadErrorPending());

    // Truncated before mounting: the record reaches past the archive and is not served.
    ResetArchiveReadErrorForTests();
    const Pack pack = WritePack({{"b.bin", Pattern(5000, 2), 0}});
    Write("pre/CarPack.map", pack.map);
    Write("pre/CarPack.big", std::vector<uint8_t>(pack.big.begin(), pack.big.begin() + 1000));
    // Slot 3, because the first pack is still mounted in slot 2.
    ASSERT_EQ(file->MountMap("EURO/BNK/", "pre/CarPack.big", "pre/CarPack.map", 128, 2), 3);
    EXPECT_FALSE(file->FindInMaps("EURO/BNK/b.bin", nullptr, nullptr));
    LogLines log;
    EXPECT_FALSE(file->LoadFile("EURO/BNK/b.bin", &content.p, &size));
    EXPECT_EQ(log.Count("file not found"), 1);
    // A refused record counts as a missing file. Nothing was read from the archive, so no read
    // error is raised, unlike in the first half.
    EXPECT_FALSE(IsArchiveReadErrorPending());
}

TEST_F(GSFileMaps, CompressedRecordsLargerThanTheirArchiveReadBackWhole)
{
    // Two chunks inflating to 100000 bytes from an archive of one 2048-byte sector.
    const std::vector<uint8_t> data = Pattern(100000, 4);
    // Different content under the same name: a silent fall back to the disk would fail the
    // comparisons below.
    Write("EURO/BNK/DataBase/DB_us.bnk", "disk copy");
    ASSERT_EQ(MountPack("zeta", {{"DataBase/DB_us.bnk", data, 1}}), 2);
    ASSERT_EQ(std::filesystem::file_size(dir.Path() / "zeta/CarPack.big"), 2048u);
    LogLines log;
    FileMapRecord record;
    ASSERT_TRUE(file->FindInMaps("EURO/BNK/DataBase/DB_us.bnk", &record, nullptr));
    // The record gives the inflated size, 100000, while the archive has 2048 bytes. Checking that
    // size against the archive would wrongly refuse the record, so the stream's own extent has to
    // be used.
    EXPECT_EQ(record.size, 100000u);
    Freed whole, into;
    uint32_t size = 0;
    ASSERT_TRUE(file->LoadFile("EURO/BNK/DataBase/DB_us.bnk", &whole.p, &size));
    ASSERT_EQ(size, data.size());
    EXPECT_EQ(std::memcmp(whole.p, data.data(), data.size()), 0);
    // A caller's buffer needs 417 bytes beyond the content, here 100417 in all.
    into.p = std::malloc(data.size() + 417);
    ASSERT_TRUE(file->LoadInto("EURO/BNK/DataBase/DB_us.bnk", &into.p, &size, uint32_t(data.size() + 417)));
    EXPECT_EQ(std::memcmp(into.p, data.data(), data.size()), 0);
    EXPECT_EQ(log.Count("reaches past the end"), 0);
    EXPECT_FALSE(IsArchiveReadErrorPending());
}

TEST_F(GSFileMaps, CompressedRecordWhoseStreamIsCutShortIsRefused)
{
    const std::vector<uint8_t> data = Pattern(100000, 6);
    // Compressing the same data separately gives the length of the stream, which sits at offset 0
    // of the archive.
    const size_t streamSize = WriteZc(data).size();
    Write("EURO/BNK/DataBase/DB_us.bnk", "disk copy");
    // The archive ends right after the stream, then one byte earlier.
    for (const size_t archiveSize : {streamSize, streamSize - 1}) {
        const bool whole = archiveSize == streamSize;
        const Pack pack = WritePack({{"DataBase/DB_us.bnk.zc", data, 1}});
        Write("cut/CarPack.map", pack.map);
        // Cuts off what follows the stream in the archive, and in the second round the last byte
        // of the stream as well.
        Write("cut/CarPack.big", std::vector<uint8_t>(pack.big.begin(), pack.big.begin() + long(archiveSize)));
        const int32_t slot = file->MountMap("EURO/BNK/", "cut/CarPack.big", "cut/CarPack.map", 128, 2);
        ASSERT_EQ(slot, 2);
        LogLines log;
        Freed content;
        uint32_t size = 0;
        EXPECT_EQ(file->FindInMaps("EURO/BNK/DataBase/DB_us.bnk", nullptr, nullptr), whole) << archiveSize;
        // Succeeds in both rounds: from the archive when the stream is whole, otherwise from the
        // disk copy. Only the content and the log tell them apart.
        ASSERT_TRUE(file->LoadFile("EURO/BNK/DataBase/DB_us.bnk", &content.p, &size)) << archiveSize;
        if (whole) {
            ASSERT_EQ(size, data.size());
            EXPECT_EQ(std::memcmp(content.p, data.data(), data.size()), 0);
            EXPECT_EQ(log.Count("reaches past the end"), 0);
        } else {
            EXPECT_EQ(std::string(static_cast<char*>(content.p), size), "disk copy");
            // Reported twice because FindInMaps and LoadFile each look the record up.
            EXPECT_EQ(log.Count("reaches past the end of 'cut/CarPack.big' (offset 0, .zc stream cut after " +
                                std::to_string(archiveSize) + " bytes, archive " + std::to_string(archiveSize) +
                                " bytes)"),
                      2);
        }
        EXPECT_FALSE(IsArchiveReadErrorPending()) << archiveSize;
        // Frees slot 2 for the next round and keeps the whole pack from answering in place of the
        // cut one.
        file->UnmountMap(slot);
    }
}

TEST_F(GSFileMaps, MountRefusals)
{
    // Begins like a map but ends after four bytes.
    Write("tiny.map", "MAP4");
    LogLines log;
    EXPECT_EQ(file->MountMap("", nullptr, "tiny.map", 128, 2), -1);
    EXPECT_EQ(file->MountMap("", nullptr, "missing.map", 128, 2), -1);
    // With 128 slots the valid first slots are 0 to 127, so 128 and -1 fall just outside. Both are
    // refused before the file is looked at, which is why the "not a valid" message is counted only
    // once.
    EXPECT_EQ(file->MountMap("", nullptr, "tiny.map", 128, 128), -1);
    EXPECT_EQ(file->MountMap("", nullptr, "tiny.map", 128, -1), -1);
    EXPECT_EQ(log.Count("not a valid MAP3/MAP4 file"), 1);
    EXPECT_EQ(log.Count("filemapIndex >= 0"), 2);
    EXPECT_FALSE(file->AreMapsMounted());
    // All slots from the first one on taken: -1 without a message.
    ASSERT_EQ(MountPack("p", {{"a", {'a'}, 0}}), 2);
    const Pack pack = WritePack({{"b", {'b'}, 0}});
    Write("q.map", pack.map);
    // A limit of 3 with a start at 2 leaves slot 2 as the only candidate, and the pack above holds
    // it.
    EXPECT_EQ(file->MountMap("", nullptr, "q.map", 3, 2), -1);
}

TEST_F(FileServiceTest, LoadIntoBoundsAndMessages)
{
    Write("data/k.bin", Pattern(1000, 9));
    Write("data/empty.bin", "");
    uint32_t size = 0;
    {
        // Own allocation of size + 417; the transfer never exceeds it.
        uint32_t transfers = 0;
        // Captures a local by reference, so it must be removed before this block ends, as is done
        // below.
        SetFileTransferObserver([&] {
            ++transfers;
            EXPECT_TRUE(GetIoMutex().IsLocked());
        });
        Freed content;
        ASSERT_TRUE(file->LoadInto("DATA/K.BIN", &content.p, &size, 0));
        EXPECT_EQ(size, 1000u);
        EXPECT_EQ(transfers, 1u);
        EXPECT_EQ(std::memcmp(content.p, Pattern(1000, 9).data(), 1000), 0);
        SetFileTransferObserver(nullptr);
    }
    // Exactly 1000 + 417: the smallest buffer that LoadInto accepts for this file. One byte less
    // is refused.
    std::vector<uint8_t> buffer(1417);
    void* p = buffer.data();
    EXPECT_TRUE(file->LoadInto("data/k.bin", &p, &size, 1417));
    {
        LogLines log;
        EXPECT_FALSE(file->LoadInto("data/k.bin", &p, &size, 1416));
        EXPECT_EQ(log.Count("[ERROR]"), 1);
        EXPECT_EQ(log.Count("Failed to load bank: input buffer is too small!"), 1);
    }
    {
        // A caller's block is never replaced by a new allocation.
        LogLines log;
        // Capacity 0 asks the service to allocate, which it does only when the pointer is null.
        EXPECT_FALSE(file->LoadInto("data/k.bin", &p, &size, 0));
        EXPECT_EQ(p, buffer.data());
        EXPECT_EQ(log.Count("pOutContent && *pOutContent == nullptr"), 1);
    }
    {
        LogLines log;
        Freed content;
        // An empty file fails like a missing one, but with its own message. Both leave the pointer
        // null, so one Freed can serve both calls.
        EXPECT_FALSE(file->LoadFile("data/empty.bin", &content.p, &size));
        EXPECT_FALSE(file->LoadFile("data/none.bin", &content.p, &size));
        EXPECT_EQ(log.Count("Failed to open file 'data/empty.bin': file size is 0"), 1);
        EXPECT_EQ(log.Count("Failed to open file 'data/none.bin': file not found"), 1);
        EXPECT_EQ(content.p, nullptr);
    }
    uint32_t diskSize = 0;
    EXPECT_TRUE(file->GetDiskFileSize("data\\K.bin", &diskSize));
    EXPECT_EQ(diskSize, 1000u);
}

TEST_F(FileServiceTest, WriteFileMakesFoldersAndReplacesThroughATemporaryFile)
{
    const std::string text = "written";
    ASSERT_TRUE(file->WriteFile("out/deep/file.txt", text.data(), uint32_t(text.size())));
    EXPECT_EQ(dir.ReadFile("out/deep/file.txt"), "written");
    // A failed replacement keeps the previous contents and leaves no temporary file behind.
    SetSaveRenameFunction([](const char*, const char*) { return false; });
    const std::string other = "other";
    EXPECT_FALSE(file->WriteFile("out/deep/file.txt", other.data(), uint32_t(other.size())));
    EXPECT_EQ(dir.ReadFile("out/deep/file.txt"), "written");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out/deep/file.txt.tmp"));
    EXPECT_FALSE(file->WriteFile(nullptr, text.data(), 1));
}

TEST_F(FileServiceTest, WriteFileDoesNotWriteThroughALinkPlantedAsItsTemporaryFile)
{
    dir.WriteFile("outside.txt", "keep");
    std::filesystem::create_directories(dir.Path() / "out");
    // The link sits at the target's name plus ".tmp", where the temporary file goes. Opening it
    // for writing as it stands would overwrite outside.txt.
    std::filesystem::create_symlink(dir.Path() / "outside.txt", dir.Path() / "out/state.ini.tmp");
    const std::string text = "written";
    ASSERT_TRUE(file->WriteFile("out/state.ini", text.data(), uint32_t(text.size())));
    EXPECT_EQ(dir.ReadFile("out/state.ini"), "written");
    EXPECT_EQ(dir.ReadFile("outside.txt"), "keep");
}

TEST_F(FileServiceTest, BootDataIsParsedAndAskedInTheConfiguredOrder)
{
    BnkEntrySpec a{"Config\\SystemPC.ini", 1, 1, {'b', 'o', 'o', 't'}, 0};
    BnkEntrySpec b{"Other\\Extra.ini", 1, 1, {'x'}, 0};
    Write("EURO/BNK/Boot/Datas.bnk", WriteBnk({a, b}));
    Write("SystemPC.ini", "disk");
    GSBootDatas boot;
    ASSERT_TRUE(boot.Init(nullptr));
    // Starts at a value that is not zero, to show that a failed Find clears the size.
    uint32_t size = 99;
    EXPECT_EQ(boot.Find("SystemPC.ini", &size), nullptr); // before Load
    EXPECT_EQ(size, 0u);
    boot.Load();
    ASSERT_TRUE(boot.IsAvailable());
    uint8_t* direct = boot.Find("SystemPC.ini", &size);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(size, 4u);
    // The same pointer again: Find answers an address inside the loaded bank, not a new copy.
    EXPECT_EQ(boot.Find("Config\\SystemPC.ini", nullptr), direct);
    EXPECT_EQ(boot.Find("Wrong/Folder/SystemPC.ini", nullptr), direct); // only the file name counts
    EXPECT_EQ(boot.Find("Missing.ini", &size), nullptr);
    EXPECT_EQ(size, 0u);

    void* content = nullptr;
    bool fromBoot = false;
    ASSERT_TRUE(file->LoadWithBootDatas("SystemPC.ini", &content, &size, &fromBoot));
    EXPECT_TRUE(fromBoot);
    // With fromBoot set, the content belongs to the boot bank and must not be freed. The disk copy
    // loaded next is the caller's to free.
    EXPECT_EQ(content, direct);
    // Turns the order round: the disk is asked first and the boot bank only for names it lacks,
    // such as Extra.ini below.
    GetFileServiceSettings().searchInBootFirst = false;
    content = nullptr;
    ASSERT_TRUE(file->LoadWithBootDatas("SystemPC.ini", &content, &size, &fromBoot));
    EXPECT_FALSE(fromBoot);
    EXPECT_EQ(std::string(static_cast<char*>(content), size), "disk");
    std::free(content);
    content = nullptr;
    ASSERT_TRUE(file->LoadWithBootDatas("Extra.ini", &content, &size, &fromBoot));
    EXPECT_TRUE(fromBoot);
    boot.Release();
    EXPECT_FALSE(boot.IsAvailable());
}

TEST_F(FileServiceTest, ANameInTwoBootFoldersAnswersTheFirstInTheNamesTree)
{
    BnkEntrySpec a{"Alpha\\Same.ini", 1, 1, {'a'}, 0};
    BnkEntrySpec b{"Beta\\Same.ini", 1, 1, {'b'}, 0};
    Write("EURO/BNK/Boot/Datas.bnk", WriteBnk({a, b}));
    GSBootDatas boot;
    ASSERT_TRUE(boot.Init(nullptr));
    boot.Load();
    uint32_t size = 0;
    // Asks for Beta but gets Alpha's byte, since the folder in the name is ignored and both
    // entries share a file name.
    const uint8_t* data = boot.Find("Beta/Same.ini", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 'a');
    EXPECT_EQ(size, 1u);
}

TEST_F(FileServiceTest, MissingBootBankWarnsAndAnswersNothing)
{
    GSBootDatas boot;
    ASSERT_TRUE(boot.Init(nullptr));
    LogLines log;
    // No bank was written to the temporary folder. Load only warns, and later lookups answer null
    // with size 0.
    boot.Load();
    EXPECT_EQ(log.Count("[WARN]"), 1);
    EXPECT_EQ(log.Count("BootDatas bank not found; file lookup will be done on HDD directly"), 1);
    uint32_t size = 5;
    EXPECT_EQ(boot.Find("SystemPC.ini", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace
