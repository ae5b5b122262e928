/*
 * Checks FileDirectAccess against real files in a temporary folder: loading chunked .zc files into
 * a caller's buffer, one-shot reads at an offset, open streams, and save contexts. A context is a
 * folder made from a save root, a profile name and a context name; while it is open, plain file
 * names are resolved inside it. The save root and profile names come from process-wide services,
 * which ContextServices replaces for one test. Failures are checked twice, by the returned values
 * and by the log lines.
 */
#include "filesystem/file_direct_access.h"
#include "filesystem/zc_file.h"

#include "log_lines.h"
#include "support/temp_dir.h"
#include "support/zc_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

using namespace testsupport;

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    // Starting value of a xorshift generator. State 0 would stay 0 for good, and the added 1 keeps
    // seed 0 from giving it.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // Every third byte is the low byte of its index and the others keep only six random bits,
        // so zlib can shrink the data without making it tiny.
        v[i] = uint8_t(i % 3 ? (x >> 7) & 0x3F : i); // partly compressible
    }
    return v;
}

// Installs save-folder and profile answers for the duration of a test.
class ContextServices {
public:
    ContextServices(const std::string& saveFolder, std::map<uint32_t, std::string> profiles)
    {
        auto& s = GetFileDirectAccessServices();
        // The whole set is copied before any field is replaced, so the destructor can put
        // everything back. Two of these must end in the reverse order of their creation, as nested
        // locals do.
        saved_ = s;
        // Only kind 0 has a save folder; any other kind gets an empty string, which OpenContext
        // has to refuse. The lambdas hold their own copies, so they don't depend on the
        // constructor's arguments.
        s.saveFolder = [saveFolder](int32_t kind) { return kind == 0 ? saveFolder : std::string(); };
        s.profileName = [profiles](uint32_t key) {
            auto it = profiles.find(key);
            return it == profiles.end() ? std::string() : it->second;
        };
    }
    ~ContextServices() { GetFileDirectAccessServices() = saved_; }

private:
    FileDirectAccessServices saved_;
};

} // namespace

TEST(ZcFile, InflatesEveryChunkBoundaryExactly)
{
    TempDir dir;
    // A full chunk inflates to 65536 bytes, so the sizes cover no data, one byte, exactly one
    // chunk, one byte into a second chunk, and 200000 = 3 * 65536 + 3392, which needs a fourth.
    for (size_t size : {size_t(0), size_t(1), size_t(65536), size_t(65537), size_t(200000)}) {
        std::vector<uint8_t> data = Noise(size, uint32_t(size));
        dir.WriteFile("f.zc", WriteZc(data).data(), WriteZc(data).size());
        // Ten spare bytes of 0xCC follow the data. The capacity passed below includes them, so an
        // overrun would not be refused but would show in out[size].
        std::vector<uint8_t> out(size + 10, 0xCC);
        void* destination = out.data();
        int32_t total = -1;
        FileDirectAccess file;
        LogLines log;
        ASSERT_TRUE(file.LoadFileInMem((dir / "f.zc").c_str(), uint32_t(out.size()), 0, &destination, &total)) << size;
        EXPECT_EQ(total, int32_t(size));
        // For size 0 the comparison is skipped, because an empty vector's data() may be null.
        EXPECT_TRUE(size == 0 || std::memcmp(out.data(), data.data(), size) == 0) << size;
        EXPECT_EQ(out[size], 0xCC);
        EXPECT_EQ(log.Count("Valid ZC Header Found Loop"), 1);
    }
}

TEST(ZcFile, DamagedFilesFailWithTotalZero)
{
    const std::vector<uint8_t> data = Noise(70000, 9);
    const std::vector<uint8_t> good = WriteZc(data);
    // The bytes follow the .zc layout: four magic bytes 2E 5A 43 00, a big-endian 32-bit total
    // size, then chunks, each with a big-endian 16-bit length before its zlib data. "last chunk
    // missing" keeps the 8-byte head, the first length and that many bytes. "more than declared"
    // says 65537 for 70000 bytes, so the second chunk inflates to 4464 bytes where only 1 is left.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t capacity;
        const char* line;
    } cases[] = {
        {"wrong magic", {0x2E, 0x5A, 0x43, 0x01, 0, 0, 0, 0}, 100, "INVALIDValid ZC Header Found Loop"},
        {"empty file", {}, 100, "Failed to read .zc magic from file (bad stream)"},
        {"no size", {0x2E, 0x5A, 0x43, 0x00, 0, 0}, 100, "ends before its size"},
        {"last chunk missing", std::vector<uint8_t>(good.begin(), good.begin() + 8 + 2 + (good[8] << 8 | good[9])),
         70000, "truncated after 65536 of 70000 bytes"},
        {"chunk cut short", std::vector<uint8_t>(good.begin(), good.end() - 3), 70000, "anormal End of ReadFile"},
        {"no chunks for a size", WriteZc({}, 10), 100, "truncated after 0 of 10 bytes"},
        {"more than declared", WriteZc(data, 65537), 70000, "Error in  ReadFile(Uncom pressToDst) Loop"},
        {"too small a destination", good, 69999, "does not fit"},
        {"not zlib", {0x2E, 0x5A, 0x43, 0x00, 0, 0, 0, 4, 0, 2, 'x', 'y'}, 100, "Error in  ReadFile(Uncom pressToDst)"},
        {"chunk of length 0", {0x2E, 0x5A, 0x43, 0x00, 0, 0, 0, 4, 0, 0}, 100, "Error in  ReadFile(Uncom pressToDst)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        dir.WriteFile("f.zc", c.bytes.data(), c.bytes.size());
        // Holds 70000 bytes in every case; only the capacity passed in limits the load, as with
        // 69999 for data that needs one byte more.
        std::vector<uint8_t> out(70000);
        void* destination = out.data();
        int32_t total = -1;
        FileDirectAccess file;
        LogLines log;
        EXPECT_FALSE(file.LoadFileInMem((dir / "f.zc").c_str(), c.capacity, 0, &destination, &total)) << c.what;
        EXPECT_EQ(total, 0) << c.what;
        EXPECT_EQ(log.Count(c.line), 1) << c.what << "\n" << log.Text();
        // The same bytes decoded from memory agree.
        total = -1;
        EXPECT_FALSE(zc::DecodeMemory(c.bytes.data(), c.bytes.size(), out.data(), c.capacity, &total)) << c.what;
    }
    dir.WriteFile("f.zc", good.data(), good.size());
    std::vector<uint8_t> out(70000);
    void* destination = out.data();
    FileDirectAccess file;
    // The good file itself is refused when the third argument is 4 instead of 0. This call and the
    // next also leave out the total, which is optional.
    EXPECT_FALSE(file.LoadFileInMem((dir / "f.zc").c_str(), 70000, 4, &destination));
    EXPECT_FALSE(file.LoadFileInMem((dir / "none.zc").c_str(), 70000, 0, &destination));
}

TEST(FileDirectAccess, ReadLogsWhatItGotAndRefusesOffsetsBeyondTheEnd)
{
    TempDir dir;
    std::vector<uint8_t> data = Noise(10000, 3);
    dir.WriteFile("Data/File.bin", data.data(), data.size());
    std::vector<uint8_t> out(8192);
    void* destination = out.data();
    FileDirectAccess file;
    const std::string path = dir / "Data/File.bin";
    int32_t got = -1;
    {
        LogLines log(true);
        ASSERT_TRUE(file.Read(path.c_str(), 2048, 4096, &destination, &got));
        EXPECT_EQ(got, 2048);
        EXPECT_EQ(log.Count("Read 2048/2048 bytes from '" + path + "' (file is 10000 bytes)"), 1);
    }
    EXPECT_EQ(std::memcmp(out.data(), data.data() + 4096, 2048), 0);
    {
        LogLines log(true);
        ASSERT_TRUE(file.Read(path.c_str(), 8192, 4096, &destination, &got));
        // Only 10000 - 4096 = 5904 bytes are left after the offset. A short read still succeeds,
        // so callers must look at the count and not just the result.
        EXPECT_EQ(got, 5904);
        EXPECT_EQ(log.Count("Read 5904/8192 bytes"), 1);
    }
    {
        LogLines log;
        got = -1;
        // An offset equal to the file size is already refused; reading 0 bytes there is not a
        // success. A refusal leaves got as it was, here -1.
        EXPECT_FALSE(file.Read(path.c_str(), 16, 10000, &destination, &got));
        EXPECT_FALSE(file.Read(path.c_str(), 16, 20000, &destination, &got));
        EXPECT_EQ(got, -1);
        EXPECT_EQ(log.Count("is beyond its end"), 2);
    }
    // A path spelt in another case finds the file.
    const std::string otherCase = dir / "DATA/file.BIN";
    EXPECT_TRUE(file.Read(otherCase.c_str(), 4, 0, &destination, &got));
    EXPECT_FALSE(file.Read((dir / "missing").c_str(), 4, 0, &destination, &got));
}

TEST(FileDirectAccess, StreamsOpenReadSeekAndWrite)
{
    TempDir dir;
    FileDirectAccess file;
    const std::string path = dir / "out.bin";
    ASSERT_TRUE(file.Open(path.c_str(), false, true));
    EXPECT_EQ(file.WriteOpen("hello world", 11), 11u);
    // A null source writes nothing, and the size of 11 found after reopening confirms it.
    EXPECT_EQ(file.WriteOpen(nullptr, 3), 0u);
    {
        LogLines log;
        // An instance holds one stream at a time. The refused open leaves the write stream alone,
        // so the Close below still succeeds.
        EXPECT_FALSE(file.Open(path.c_str(), true, false));
        EXPECT_EQ(log.Count("!Stream.is_open() && !StreamWrite.is_open()"), 1);
    }
    EXPECT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    EXPECT_EQ(file.GetSize(), 11u);
    char buffer[16] = {};
    EXPECT_TRUE(file.Seek(6, false));
    // Asks for 16 bytes but gets the 5 that follow position 6. The zeros in buffer then end the
    // string for the comparison.
    EXPECT_EQ(file.ReadOpen(buffer, 16), 5u);
    EXPECT_STREQ(buffer, "world");
    // With true the offset counts back: 11 - 5 = 6. The previous read ran into the end of the
    // file, and seeking must still work after that.
    EXPECT_TRUE(file.Seek(5, true));
    EXPECT_EQ(file.Tell(), 6u);
    EXPECT_EQ(file.ReadOpen(nullptr, 4), 0u);
    file.Close();
    EXPECT_EQ(file.ReadOpen(buffer, 4), 0u);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_TRUE(file.Exists(path.c_str()));
    EXPECT_FALSE(file.Exists((dir / "nothing").c_str()));
}

TEST(FileDirectAccess, ContextsListFindAndDeleteInsideTheirFolder)
{
    TempDir dir;
    const std::string saves = dir / "savegame";
    // Key 7 is the only usable profile. The others give a parent folder, a name with a separator
    // and an empty name; keys not listed get an empty string as well.
    ContextServices services(saves, {{7, "Alice"}, {8, ".."}, {9, "a/b"}, {10, ""}});
    FileDirectAccess file;
    ASSERT_TRUE(file.OpenContext(7, "Career", 0));
    EXPECT_TRUE(file.IsContextOpen());
    EXPECT_EQ(file.ContextRoot(), saves + "/Alice/Career/");
    EXPECT_TRUE(std::filesystem::is_directory(file.ContextRoot()));
    for (const char* name : {"save1.dat", "SAVE2.DAT", "notes.txt", "b.dat"}) {
        ASSERT_TRUE(file.Open(name, false, true));
        file.WriteOpen("x", 1);
        file.Close();
    }
    // A folder whose name fits the pattern, to show that listing and deleting deal with files
    // only.
    std::filesystem::create_directories(saves + "/Alice/Career/folder.dat");
    std::string name;
    std::vector<std::string> listed;
    for (bool ok = file.FindFirst("save*.dat", name); ok; ok = file.FindNext(name))
        listed.push_back(name);
    // With a star in the pattern, the .dat ending decides and the "save" before it does not, so
    // b.dat is listed too. Case is ignored when matching, but the results come in byte order,
    // capitals first.
    EXPECT_EQ(listed, (std::vector<std::string>{"SAVE2.DAT", "b.dat", "save1.dat"}));
    // Without a star the whole name is matched, ignoring case, and the spelling on disk is
    // returned.
    ASSERT_TRUE(file.FindFirst("Notes.TXT", name));
    EXPECT_EQ(name, "notes.txt");
    EXPECT_FALSE(file.FindNext(name));
    EXPECT_FALSE(file.FindFirst("none", name));
    EXPECT_TRUE(file.Exists("b.dat"));

    // A second instance copies the open context.
    FileDirectAccess copy;
    EXPECT_TRUE(copy.CopyContext(file));
    // Both instances now point at the same folder, so a file deleted through one is gone for the
    // other.
    EXPECT_TRUE(copy.DeleteFile("b.dat"));
    EXPECT_FALSE(file.Exists("b.dat"));
    {
        LogLines log;
        EXPECT_FALSE(file.DeleteFile("b.dat"));
        EXPECT_EQ(log.Count("Failed to delete '" + file.ContextRoot() + "b.dat'"), 1);
    }
    // Nothing outside the context can be deleted through it.
    dir.WriteFile("outside.txt", "keep");
    const std::string absolute = dir / "outside.txt";
    // From savegame/Alice/Career, three steps up lead to the real outside.txt. The refusal
    // therefore comes from the name, not from a file that isn't there.
    for (const char* name : {absolute.c_str(), "../../../outside.txt", "..\\x", "..", "folder.dat", ""}) {
        LogLines log;
        EXPECT_FALSE(file.DeleteFile(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(absolute));

    EXPECT_TRUE(file.CloseContext());
    EXPECT_FALSE(file.CloseContext());
    EXPECT_FALSE(file.DeleteFile("save1.dat"));
    EXPECT_FALSE(file.FindFirst("*", name));

    // Unsafe or unknown names and kinds are refused, and no folder appears.
    LogLines log;
    EXPECT_FALSE(file.OpenContext(8, "Career", 0));
    EXPECT_FALSE(file.OpenContext(9, "Career", 0));
    EXPECT_FALSE(file.OpenContext(10, "Career", 0));
    EXPECT_FALSE(file.OpenContext(11, "Career", 0));
    EXPECT_FALSE(file.OpenContext(7, "../../escape", 0));
    EXPECT_FALSE(file.OpenContext(7, "/tmp", 0));
    // Kind 1 has no save folder in ContextServices, so a good profile and a good name are not
    // enough.
    EXPECT_FALSE(file.OpenContext(7, "Career", 1));
    EXPECT_FALSE(file.IsContextOpen());
    // This is where "../../escape" would have landed, counted from savegame/Alice.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
    // Four of the seven refused calls carry a name that leads elsewhere: "..", "a/b",
    // "../../escape" and "/tmp". The rest have an empty profile name or an empty save folder.
    EXPECT_EQ(log.Count("not a plain folder name"), 4);
}

TEST(FileDirectAccess, FailedFolderCreationAnswersFalse)
{
    TempDir dir;
    // A plain file takes the folder's name, so no directory can be created below it.
    dir.WriteFile("savegame", "a file where the folder should be");
    ContextServices services(dir / "savegame", {{1, "Bob"}});
    FileDirectAccess file;
    LogLines log;
    EXPECT_FALSE(file.OpenContext(1, "Career", 0));
    EXPECT_FALSE(file.IsContextOpen());
    EXPECT_EQ(log.Count("Failed to create directory '"), 1);
}

TEST(FileDirectAccess, EnumerateContextsMatchesPrefixAndSuffixUpToCapacity)
{
    TempDir dir;
    const std::string saves = dir / "savegame";
    for (const char* name : {"Slot_A.sav", "slot_b.SAV", "Slot_C.sav", "other", "Slot_D.txt"})
        std::filesystem::create_directories(saves + "/Alice/" + name);
    ContextServices services(saves, {{7, "Alice"}, {8, "Nobody"}, {9, ".."}});
    FileDirectAccess file;
    SaveContextInfo found[4];
    uint32_t count = 99;
    LogLines log(true);
    // Three folders match when case is ignored, but there is room for two. In byte order the
    // capitals come first, so slot_b.SAV is the one left out.
    ASSERT_TRUE(file.EnumerateContexts(7, 0, "slot_", ".sav", 2, found, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(found[0].valid);
    EXPECT_EQ(found[0].name, "Slot_A.sav");
    EXPECT_EQ(found[1].name, "Slot_C.sav");
    EXPECT_EQ(found[1].profileKey, 7);
    // A null prefix and an empty suffix both match everything, so the five folders are cut to the
    // capacity of 4.
    ASSERT_TRUE(file.EnumerateContexts(7, 0, nullptr, "", 4, found, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(file.IsContextOpen());
    EXPECT_FALSE(file.EnumerateContexts(8, 0, nullptr, nullptr, 4, found, &count));
    // A failed call also clears the count and the first entry, so results of the earlier call
    // cannot be mistaken for new ones.
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(found[0].valid);
    EXPECT_FALSE(file.EnumerateContexts(9, 0, nullptr, nullptr, 4, found, &count));
    EXPECT_EQ(log.Count("does not exist; skipping context enumeration..."), 1);
    // One line from each of the two successful calls.
    EXPECT_EQ(log.Count("-Found savegame context 'Slot_A.sav'"), 2);
}
