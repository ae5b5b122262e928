/*
 * Checks FileMap, which holds the index of a .big archive and turns a path into a record. A path
 * is stripped of a set prefix, slashed, lowercased and hashed with CRC-32; the key is then
 * searched in a sorted MAP4 or an unsorted MAP3 image. Attach has to come first, and SetBigFile or
 * SetArchiveImage adds the archive that found records are checked against. Records are checked
 * when they are looked up, not when the map is attached, so one bad record does not spoil the
 * others.
 */
#include "filesystem/file_map.h"

#include "core/crc32.h"

#include "log_lines.h"
#include "support/map_writer.h"
#include "support/temp_dir.h"
#include "support/zc_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstring>

using namespace testsupport;

namespace {

// Attaches a copy of bytes in an aligned block; frees it again when refused.
bool AttachBytes(FileMap& map, const std::vector<uint8_t>& bytes)
{
    void* image = FileMap::AllocImage(bytes.size());
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (!bytes.empty())
        std::memcpy(image, bytes.data(), bytes.size());
    // A successful Attach hands the image over to the map. After a refusal it still belongs to the
    // caller.
    bool ok = map.Attach(image, uint32_t(bytes.size()));
    if (!ok)
        FileMap::FreeImage(image);
    return ok;
}

std::vector<uint8_t> Data(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // The bytes repeat every 256, so zlib shrinks long runs of them strongly; a later test needs
    // 100000 bytes to fit in less than 2048.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 31);
    return v;
}

std::string HexKey(uint32_t key)
{
    // Eight digits and the terminating zero. Leading zeros are kept, so 0x77 becomes "00000077",
    // the form used in the log lines.
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", key);
    return text;
}

} // namespace

TEST(FileMap, KeyIsCrcOfTheSlashedLowerCasePath)
{
    const char* n = "vehicules/foo.bnk";
    EXPECT_EQ(FileMap::KeyOfPath("Vehicules\\Foo.bnk"), crc::Standard(n, std::strlen(n)));
    // Compares with the map writer's own hash as well, since maps written by the test code are
    // only searchable if both agree.
    EXPECT_EQ(FileMap::KeyOfPath("Vehicules\\Foo.bnk"), MapKeyOf("vehicules/foo.bnk"));
}

TEST(FileMap, Map4PackMountsAndFindsEveryFileInTheArchive)
{
    std::vector<PackFile> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"Level/Sector_" + std::to_string(i) + ".bnk", Data(100 + i * 97, uint8_t(i))});
    // Backslashes and capitals in the packed name, which the lookup must bring to the same key.
    files.push_back({"Vehicules\\Foo.BNK", Data(3000, 7)});
    Pack pack = WritePack(files, '4', 5);

    TempDir dir;
    dir.WriteFile("CarPack.big", pack.big.data(), pack.big.size());
    FileMap map;
    map.SetStripPrefix("EURO/BNK/");
    ASSERT_TRUE(AttachBytes(map, pack.map));
    ASSERT_TRUE(map.SetBigFile((dir / "CarPack.big").c_str()));
    EXPECT_TRUE(map.IsPacked());
    EXPECT_FALSE(map.IsUnsorted());
    EXPECT_EQ(map.RecordCount(), files.size());

    for (const PackFile& f : files) {
        // The query spells the prefix in lower case while the map was given capitals; it is
        // stripped all the same.
        std::string query = "euro/bnk/" + f.path;
        const FileMapRecord* r = nullptr;
        ASSERT_TRUE(map.Lookup(query.c_str(), &r)) << f.path;
        EXPECT_EQ(r->size, f.data.size());
        EXPECT_EQ(r->storedSize % 2048, 0u);
        EXPECT_EQ(r->version, 5u);
        EXPECT_EQ(std::memcmp(pack.big.data() + r->offset, f.data.data(), f.data.size()), 0) << f.path;
    }
    // Starts as a pointer that is not null, so the check below proves that a miss writes null
    // instead of leaving r alone.
    const FileMapRecord* r = reinterpret_cast<const FileMapRecord*>(1);
    EXPECT_FALSE(map.Lookup("Level/Missing.bnk", &r));
    EXPECT_EQ(r, nullptr);
}

TEST(FileMap, SortedSearchUsesUnsignedKeyOrder)
{
    // A record spec lists key, stored size, offset, size, version and the compressed flag. As
    // signed numbers 0x80000000 and 0xFFFFFFFF would sort before 1, and a binary search comparing
    // that way would miss them. The sizes 1, 2 and 3 tell the records apart.
    std::vector<MapRecordSpec> records{{0x00000001u, 2048, 0, 1, 1, 0}, {0x80000000u, 2048, 2048, 2, 2, 0},
                                       {0xFFFFFFFFu, 2048, 4096, 3, 3, 0}};
    FileMap map;
    ASSERT_TRUE(AttachBytes(map, WriteMapFile('4', records)));
    for (const MapRecordSpec& spec : records) {
        const FileMapRecord* r = map.FindByHash(spec.key);
        ASSERT_NE(r, nullptr) << std::hex << spec.key;
        EXPECT_EQ(r->size, spec.size);
    }
    // Missing keys between two records and below the first one, where a binary search has to stop
    // without a match.
    EXPECT_EQ(map.FindByHash(0x7FFFFFFFu), nullptr);
    EXPECT_EQ(map.FindByHash(0u), nullptr);
}

TEST(FileMap, Map3IsSearchedInStoredOrderAndIgnoresARaggedTail)
{
    // Keys in neither rising nor falling order, so the search has to go through them one by one.
    std::vector<MapRecordSpec> records{{0x90u, 0, 0, 10, 1, 0}, {0x10u, 0, 0, 20, 1, 0}, {0x50u, 0, 0, 30, 1, 0}};
    std::vector<uint8_t> bytes = WriteMapFile('3', records);
    // A partial fourth record whose key would match.
    bytes.insert(bytes.end(), {0, 0, 0, 0x77, 1, 2, 3});
    FileMap map;
    ASSERT_TRUE(AttachBytes(map, bytes));
    EXPECT_TRUE(map.IsUnsorted());
    // Only whole records count; the seven extra bytes are left out even though they begin with a
    // complete key.
    EXPECT_EQ(map.RecordCount(), 3u);
    for (const MapRecordSpec& spec : records)
        ASSERT_NE(map.FindByHash(spec.key), nullptr);
    EXPECT_EQ(map.FindByHash(0x77u), nullptr);
}

TEST(FileMap, AttachRefusesWhatIsNotAMap)
{
    // The head is "MAP", a version of 3 or 4 and a zero byte, and something must follow it: the
    // five bytes of "magic only" are refused.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"magic only", {'M', 'A', 'P', '4', 0}},
        {"fourth byte 5", {'M', 'A', 'P', '5', 0, 0}},
        {"fifth byte not zero", {'M', 'A', 'P', '4', 1, 0}},
        {"wrong letters", {'M', 'A', 'X', '4', 0, 0}},
    };
    for (const Case& c : cases) {
        FileMap map;
        EXPECT_FALSE(AttachBytes(map, c.bytes)) << c.what;
        EXPECT_TRUE(map.IsFree()) << c.what;
    }
    FileMap map;
    EXPECT_FALSE(map.Attach(nullptr, 100));
    // A refusal after a good map frees the slot.
    ASSERT_TRUE(AttachBytes(map, WriteMapFile('4', {{1, 0, 0, 0, 0, 0}})));
    ASSERT_TRUE(map.SetBigFile("x.big"));
    // The failed Attach drops the image already held, along with the archive path and the records.
    // AttachBytes frees only the refused new image.
    EXPECT_FALSE(AttachBytes(map, {'M', 'A', 'P', '9', 0, 0}));
    EXPECT_TRUE(map.IsFree());
    EXPECT_FALSE(map.IsPacked());
    EXPECT_STREQ(map.BigFile(), "");
    EXPECT_EQ(map.FindByHash(1), nullptr);
}

TEST(FileMap, LookupPrefersTheCompressedRecord)
{
    // Both records answer to the same query. The .zc name has a key of its own, and the size of 20
    // shows which of the two was returned.
    Pack pack = WritePack({{"Level/A.bnk", Data(10, 1)}, {"Level/A.bnk.zc", Data(20, 2), 1}}, '4');
    FileMap map;
    ASSERT_TRUE(AttachBytes(map, pack.map));
    const FileMapRecord* r = nullptr;
    ASSERT_TRUE(map.Lookup("LEVEL\\a.bnk", &r));
    EXPECT_EQ(r->compressed, 1);
    EXPECT_EQ(r->size, 20u);
}

TEST(FileMap, StripPrefixIsComparedWithoutCaseButWithTheSeparator)
{
    FileMap map;
    map.SetStripPrefix("EURO/BNK/");
    uint32_t plain = FileMap::KeyOfPath("Level/A.bnk");
    uint32_t whole = FileMap::KeyOfPath("EURO/BNK/Level/A.bnk");
    // The same file is stored under its short and its full path, with sizes 1 and 2, so the size
    // tells whether the prefix was stripped.
    ASSERT_TRUE(AttachBytes(map, WriteMapFile('3', {{plain, 0, 0, 1, 0, 0}, {whole, 0, 0, 2, 0, 0}})));
    EXPECT_EQ(map.FindByName("euro/bnk/Level/A.bnk")->size, 1u);
    EXPECT_EQ(map.FindByName("Level/A.bnk")->size, 1u);
    // The prefix is compared before slashes are unified, so backslashes keep it from being
    // stripped. The key still treats them as slashes, which leads to the full path's record.
    EXPECT_EQ(map.FindByName("EURO\\BNK\\Level\\A.bnk")->size, 2u);
    map.SetStripPrefix(nullptr);
    EXPECT_EQ(map.FindByName("euro/bnk/Level/A.bnk")->size, 2u);
}

TEST(FileMap, LoosePathPutsTheStripPrefixInFront)
{
    FileMap map;
    map.SetStripPrefix("Mods/Pack/");
    EXPECT_STREQ(map.LoosePath("Level/A.bnk", true), "Mods/Pack/Level/A.bnk.zc");
    // A prefix already in the path is not doubled; it is replaced by the spelling that was set.
    EXPECT_STREQ(map.LoosePath("mods/pack/Level/A.bnk", false), "Mods/Pack/Level/A.bnk");
}

TEST(FileMap, SetBigFileRefusesOverlongPaths)
{
    FileMap map;
    EXPECT_FALSE(map.SetBigFile(nullptr));
    // 259 characters and a terminating zero make 260, the longest path accepted. A refusal leaves
    // the map unpacked.
    EXPECT_FALSE(map.SetBigFile(std::string(260, 'a').c_str()));
    EXPECT_FALSE(map.IsPacked());
    EXPECT_TRUE(map.SetBigFile(std::string(259, 'a').c_str()));
    EXPECT_TRUE(map.IsPacked());
}

TEST(FileMap, RecordsReachingPastTheArchiveAreRefused)
{
    uint32_t inside = FileMap::KeyOfPath("a"), edge = FileMap::KeyOfPath("b"), past = FileMap::KeyOfPath("c"),
             wrap = FileMap::KeyOfPath("d");
    // The archive has 4096 bytes. "b" ends at 2048 + 2048 = 4096 and just fits, while "c" would
    // need byte 4097. For "d", 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits and would look fine, so
    // the sum has to be made wider.
    std::vector<MapRecordSpec> records{{inside, 2048, 0, 100, 1, 0},
                                       {edge, 2048, 2048, 2048, 1, 0},
                                       {past, 2048, 4096, 1, 1, 0},
                                       {wrap, 2048, 0xFFFFFFF0u, 0x20, 1, 0}};
    TempDir dir;
    dir.WriteFile("CarPack.big", std::string(4096, 'x'));
    FileMap map;
    // A MAP3 may hold the records in any order, so they need not be sorted by their CRC keys.
    ASSERT_TRUE(AttachBytes(map, WriteMapFile('3', records)));
    ASSERT_TRUE(map.SetBigFile((dir / "CarPack.big").c_str()));
    LogLines log;
    EXPECT_NE(map.FindByName("a"), nullptr);
    EXPECT_NE(map.FindByName("b"), nullptr);
    EXPECT_EQ(map.FindByName("c"), nullptr);
    EXPECT_EQ(map.FindByName("d"), nullptr);
    EXPECT_EQ(log.Count("reaches past the end"), 2);
}

TEST(FileMap, CompressedRecordsAreBoundByTheirStoredStream)
{
    // Two chunks that inflate to far more than the archive holds: the record's size is the
    // loaded size, the stream is what must lie inside the archive.
    const std::vector<uint8_t> stream = WriteZc(Data(100000, 3));
    ASSERT_LT(stream.size(), 2048u);
    // Length of the first chunk, from the two big-endian bytes after the 8-byte head. 100000 bytes
    // need two chunks, 65536 and 34464.
    const size_t firstChunk = (size_t(stream[8]) << 8) | stream[9];
    auto prefix = [&](size_t n) { return std::vector<uint8_t>(stream.begin(), stream.begin() + long(n)); };
    auto padded = [](std::vector<uint8_t> bytes, size_t front, size_t back) {
        bytes.insert(bytes.begin(), front, 0);
        bytes.resize(bytes.size() + back, 0);
        return bytes;
    };
    std::vector<uint8_t> damaged = stream;
    // Flips a byte inside the first chunk's data. Both chunk lengths stay right, so a walk from
    // length to length still ends inside the archive.
    damaged[8 + 2 + 5] ^= 0xFF;
    // Each archive is paired with the offset its record gives. In the first case the archive is
    // shorter than the record's stored size of 2048 and is still served, so it is the stream's
    // real end that counts.
    struct ZcBoundCase {
        const char* what;
        std::vector<uint8_t> archive;
        uint32_t offset;
        bool served;
    } cases[] = {
        {"the stream and nothing after it", stream, 0, true},
        {"the stream padded to its sector", padded(stream, 0, 2048 - stream.size()), 0, true},
        {"the stream behind another file", padded(stream, 2048, 0), 2048, true},
        {"a damaged chunk inside the archive (the read reports it)", damaged, 0, true},
        {"the last byte cut", prefix(stream.size() - 1), 0, false},
        {"cut inside the second chunk's length", prefix(8 + 2 + firstChunk + 1), 0, false},
        {"cut inside the head", prefix(6), 0, false},
        {"an offset at the archive's end", stream, uint32_t(stream.size()), false},
    };
    const uint32_t plain = FileMap::KeyOfPath("p"), packed = FileMap::KeyOfPath("z");
    for (const ZcBoundCase& c : cases) {
        FileMap map;
        ASSERT_TRUE(
            AttachBytes(map, WriteMapFile('3', {{plain, 2048, 0, 4, 1, 0}, {packed, 2048, c.offset, 100000, 1, 1}})));
        ASSERT_TRUE(map.SetBigFile("CarPack.big"));
        // Supplies the archive's bytes from memory, so no file called CarPack.big has to exist.
        map.SetArchiveImage(c.archive.data(), c.archive.size());
        // Four bytes at offset 0 fit even the shortest archive, which has 6, so this record is
        // found in every case.
        const FileMapRecord* before = map.FindByHash(plain);
        ASSERT_NE(before, nullptr) << c.what;
        LogLines log;
        const FileMapRecord* found = map.FindByHash(packed);
        // Asked twice: the walk's answer is kept, the refusal logged each time.
        EXPECT_EQ(map.FindByHash(packed) != nullptr, c.served) << c.what;
        EXPECT_EQ(found != nullptr, c.served) << c.what;
        if (c.served) {
            EXPECT_EQ(found->size, 100000u) << c.what;
            EXPECT_EQ(log.Count("reaches past the end"), 0) << c.what;
        } else {
            // The refusal leaves the last record found as it was.
            EXPECT_EQ(before->key, plain) << c.what;
            EXPECT_EQ(before->size, 4u) << c.what;
            const std::string refusal = "Map record " + HexKey(packed) + " reaches past the end of 'CarPack.big'";
            EXPECT_EQ(log.Count(refusal), 2) << c.what;
        }
    }
}

TEST(FileMap, RecordsTheReaderCannotServeAreRefusedWhenFound)
{
    // A compressed record whose size is not what its stream inflates to: the reader would
    // allocate for the one and get the other.
    const std::vector<uint8_t> stream = WriteZc(Data(1000, 3));
    const uint32_t honest = FileMap::KeyOfPath("h"), lying = FileMap::KeyOfPath("l");
    {
        FileMap map;
        // Both records point at the same stream and differ only in the declared size: 1000 is
        // right, and 0xF0000000 is the 4026531840 of the log line.
        ASSERT_TRUE(AttachBytes(map, WriteMapFile('3', {{honest, 2048, 0, 1000, 1, 1}, {lying, 2048, 0, 0xF0000000u, 1, 1}})));
        ASSERT_TRUE(map.SetBigFile("CarPack.big"));
        map.SetArchiveImage(stream.data(), stream.size());
        LogLines log;
        EXPECT_NE(map.FindByHash(honest), nullptr);
        EXPECT_EQ(map.FindByHash(lying), nullptr);
        EXPECT_EQ(log.Count("Map record " + HexKey(lying) + " says 4026531840 bytes but its .zc stream in "
                            "'CarPack.big' inflates to 1000"),
                  1);
    }
    // Past the first 2 GiB of an archive (a sparse file), which signed 32-bit reads never reach.
    TempDir dir;
    const std::filesystem::path big = dir / "CarPack.big";
    dir.WriteFile("CarPack.big", std::string(16, 'x'));
    std::error_code error;
    // Grows the file to 2.25 GiB, mostly without using disk space where the file system supports
    // holes. If that fails, the rest is skipped; the checks above have already run.
    std::filesystem::resize_file(big, 0x90000000ull, error);
    if (error)
        GTEST_SKIP() << "no room for a sparse archive: " << error.message();
    const uint32_t low = FileMap::KeyOfPath("a"), high = FileMap::KeyOfPath("b");
    FileMap map;
    // The first record ends at 0x7FFFFF00 + 0xFF = 0x7FFFFFFF, the largest signed 32-bit value,
    // and the second one byte later. The archive is longer than either, so its length is not why
    // the second is refused.
    ASSERT_TRUE(AttachBytes(map, WriteMapFile('3', {{low, 2048, 0x7FFFFF00u, 0xFF, 1, 0},
                                                    {high, 2048, 0x7FFFFF00u, 0x100, 1, 0}})));
    ASSERT_TRUE(map.SetBigFile(big.c_str()));
    LogLines log;
    EXPECT_NE(map.FindByName("a"), nullptr);
    EXPECT_EQ(map.FindByName("b"), nullptr);
    EXPECT_EQ(log.Count("lies past the first 2 GiB"), 1);
}

TEST(FileMap, DecodeRecordReadsBigEndianWords)
{
    std::vector<uint8_t> bytes = WriteMapFile('4', {{0x01020304u, 0x05060708u, 0x0A0B0C0Du, 7, 9, 1}});
    FileMapRecord r;
    // Five head bytes come before the first record, which takes six 32-bit words, hence 24. The
    // bytes of the first three words all differ, so a wrong byte order or a swapped field would
    // show.
    EXPECT_EQ(FileMap::DecodeRecord(bytes.data() + 5, &r), 24u);
    EXPECT_EQ(r.key, 0x01020304u);
    EXPECT_EQ(r.storedSize, 0x05060708u);
    EXPECT_EQ(r.offset, 0x0A0B0C0Du);
    EXPECT_EQ(r.size, 7u);
    EXPECT_EQ(r.version, 9u);
    EXPECT_EQ(r.compressed, 1);
}
