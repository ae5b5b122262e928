// The profile list: its file in both directions, the refusals of Add and Rename, the default
// profile made active at load, and the file service's profile answers.
#include "core/logger.h"
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"
#include "player_data/user_profile.h"
#include "support/log_capture.h"
#include "support/save_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

// Exercises the process-wide profile list against a real list file in a temporary documents
// folder. Setup redirects the documents variable before anything resolves a path, and teardown
// puts it back. Tests write a file and load it, or change the list and read the file afterwards,
// comparing with bytes built by the test writer. Each name has a key derived from it, and the file
// stores the default profile by that key. Since the list outlives a single test, it is cleared
// before and after each one.
class ProfileListTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied because the setenv below may invalidate the pointer. An empty
        // optional records that the variable was not set, so teardown removes it instead of
        // setting it to an empty text.
        if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"))
            savedDocuments = documents;
        setenv("XDG_DOCUMENTS_DIR", (dir / "Documents").c_str(), 1);
        file = std::make_unique<GSFile>();
        list.Clear();
    }
    void TearDown() override
    {
        list.Clear();
        file.reset();
        if (savedDocuments)
            setenv("XDG_DOCUMENTS_DIR", savedDocuments->c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
    }

    static constexpr const char* kListPath = "Documents/Varossa/savegame/ProfileList.dat";
    void WriteList(const std::vector<uint8_t>& bytes) const { dir.WriteFile(kListPath, bytes.data(), bytes.size()); }
    std::vector<uint8_t> ReadList() const
    {
        const std::string text = dir.ReadFile(kListPath);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    testsupport::TempDir dir;
    std::optional<std::string> savedDocuments;
    std::unique_ptr<GSFile> file;
    // A reference to the one global list, not a copy, so the file service test sees the same
    // profiles.
    ProfileList& list = GetProfileList();
};

TEST_F(ProfileListTest, TheFileReadsBackWithItsDefaultActiveAndIsWrittenInTheSameForm)
{
    using testsupport::ProfileKey;
    EXPECT_EQ(ProfileList::KeyOf("Bob"), ProfileKey("Bob"));
    WriteList(testsupport::ProfileListFile({"Alice", "Bob"}, ProfileKey("Bob")));
    testsupport::StderrLog log;
    // Verbose logging is on only around the load whose messages are compared.
    LogSetVerbose(true);
    list.Load();
    LogSetVerbose(false);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("-Found profile 'Bob' (index 1)"), std::string::npos) << text;
    EXPECT_NE(text.find("Active profile set to 'Bob' (profile index 1 hashcode"), std::string::npos) << text;
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.ActiveName(), "Bob");
    EXPECT_EQ(list.ActiveIndex(), 1);
    EXPECT_EQ(list.NameOfKey(ProfileKey("Alice")), "Alice");
    // Two names occupy indices 0 and 1. An index past the end gives an empty name.
    EXPECT_EQ(list.NameAt(2), "");

    ASSERT_TRUE(list.SetDefault(ProfileKey("Alice")));
    // The new default is on disk without a separate save call, and only the key in the file has
    // changed.
    EXPECT_EQ(ReadList(), testsupport::ProfileListFile({"Alice", "Bob"}, ProfileKey("Alice")));
    EXPECT_FALSE(list.SetDefault(12345678));
    EXPECT_FALSE(list.SetActive(12345678));
    // A key outside the list is refused, and afterwards no profile is active: the name is empty
    // and the index is -1.
    EXPECT_EQ(list.ActiveName(), "");
    EXPECT_EQ(list.ActiveIndex(), -1);
}

TEST_F(ProfileListTest, DamagedOrHostileFilesKeepWhatIsSound)
{
    using testsupport::ProfileKey;
    // An unmatched default activates the first name, and nothing is written.
    WriteList(testsupport::ProfileListFile({"Alice", "Bob"}, 0xDEAD0000ull));
    list.Load();
    EXPECT_EQ(list.ActiveName(), "Alice");
    EXPECT_EQ(list.DefaultKey(), ProfileKey("Alice"));
    // The fallback to Alice changes the default in memory only, so the file still holds the
    // unmatched key.
    EXPECT_EQ(ReadList(), testsupport::ProfileListFile({"Alice", "Bob"}, 0xDEAD0000ull));

    // A truncated file keeps the names before its end.
    std::vector<uint8_t> cut = testsupport::ProfileListFile({"Alice", "Bob", "Carol"}, ProfileKey("Bob"));
    // Each name is a two-byte length and its letters, so this keeps Alice, Bob and the first two
    // letters of Carol. The default key lies behind the cut, which is why Alice becomes active and
    // not Bob.
    cut.resize(2 + 5 + 2 + 3 + 2 + 2);
    WriteList(cut);
    list.Load();
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"Alice", "Bob"}));
    EXPECT_EQ(list.ActiveName(), "Alice");

    // Names that would leave the savegame folder never become profiles.
    testsupport::StderrLog log;
    WriteList(testsupport::ProfileListFile({"../x", "Bob", "a/b", "..", ""}, ProfileKey("../x")));
    // Of the five names only Bob survives. The default named a dropped profile, so the first
    // remaining one becomes active.
    list.Load();
    EXPECT_NE(log.Stop().find("Dropped profile '../x'"), std::string::npos);
    EXPECT_EQ(list.Names(), std::vector<std::string>{"Bob"});
    EXPECT_EQ(list.ActiveName(), "Bob");
    EXPECT_FALSE(list.Add("../x"));
    EXPECT_NE(list.GetProfileFolder().find("/savegame/Bob"), std::string::npos);

    // A missing file leaves no profile.
    std::filesystem::remove(dir / kListPath);
    // The load starts from an empty list: Bob, loaded just before, does not linger when there is
    // no file.
    list.Load();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.DefaultKey(), 0u);
    EXPECT_EQ(list.GetProfileFolder(), "");
}

TEST_F(ProfileListTest, AddAndRenameRefuseNamesThatWouldShareAProfilesSaves)
{
    ASSERT_TRUE(list.Add("Alice"));
    EXPECT_FALSE(list.Add("ALICE")); // differs only in letter case
    // A different name with the same key would load and save Alice's career.
    std::string twin;
    // The twin is searched for, not written down, so the test does not depend on a known
    // collision. Names p0, p1 and so on are tried until one shares Alice's key, and the limit ends
    // the search if none does.
    for (int i = 0; twin.empty() && i < 200000; ++i) {
        const std::string candidate = "p" + std::to_string(i);
        if (ProfileList::KeyOf(candidate) == ProfileList::KeyOf("Alice"))
            twin = candidate;
    }
    ASSERT_FALSE(twin.empty());
    EXPECT_FALSE(list.Add(twin));
    ASSERT_TRUE(list.Add(std::string(40, 'z')));
    // Names are cut to 31 characters, so the 40 given lose nine.
    EXPECT_EQ(list.NameAt(1), std::string(31, 'z'));
    // Alice and the long name hold indices 0 and 1, so each ProfileN lands at index N and the list
    // ends at 32, its limit.
    for (int i = 2; i < 32; ++i)
        ASSERT_TRUE(list.Add("Profile" + std::to_string(i))) << i;
    EXPECT_FALSE(list.Add("OneTooMany"));
    EXPECT_EQ(list.Count(), 32u);

    // Renaming needs the profile's folder. With it present, the refusals for this profile below
    // come from the new names alone.
    std::filesystem::create_directories(dir / "Documents/Varossa/savegame/Profile2");
    EXPECT_FALSE(list.Rename("Profile2", twin));
    EXPECT_FALSE(list.Rename("Profile2", "alice"));
    EXPECT_FALSE(list.Rename("Profile2", "../Escape"));
    EXPECT_FALSE(list.Rename("Nobody", "Somebody"));
    // The old name matches in any letter case, but the folder on disk is spelled Profile2, so the
    // move has to use the list's spelling. The entry keeps its index.
    ASSERT_TRUE(list.Rename("profile2", "Renamed"));
    EXPECT_EQ(list.NameAt(2), "Renamed");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Documents/Varossa/savegame/Renamed"));
    EXPECT_FALSE(list.Rename("Profile3", "Elsewhere")); // its folder does not exist
}

TEST_F(ProfileListTest, DeleteRemovesTheEntrysOwnFolderAndKeepsTheOrder)
{
    for (const char* name : {"Alice", "Bob", "Carol"})
        ASSERT_TRUE(list.Add(name));
    // The file lies one folder deeper, so the deletion has to remove a whole tree.
    dir.WriteFile("Documents/Varossa/savegame/Bob/playersave/commondt.sav", "x");
    dir.WriteFile("Documents/Varossa/savegame/Alice/keep", "x");
    EXPECT_FALSE(list.Delete("Dave"));
    // As in Rename, the given spelling only selects the entry, and the folder removed is the one
    // named Bob.
    ASSERT_TRUE(list.Delete("BOB"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Documents/Varossa/savegame/Bob"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Documents/Varossa/savegame/Alice/keep"));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"Alice", "Carol"}));
    // Adding profiles sets no default, so the key in the file is 0.
    EXPECT_EQ(ReadList(), testsupport::ProfileListFile({"Alice", "Carol"}, 0));
}

TEST_F(ProfileListTest, TheFileServiceReadsTheListAndAnswersProfilesFromIt)
{
    using testsupport::ProfileKey;
    WriteList(testsupport::ProfileListFile({"Alice", "Bob"}, ProfileKey("Bob")));
    // Installed before Init, which then loads the list itself: the test makes no Load call of its
    // own.
    InstallProfileListIntoFileService();
    ASSERT_TRUE(file->Init(nullptr));
    EXPECT_EQ(list.ActiveName(), "Bob");
    EXPECT_EQ(file->ActiveProfileKey(), ProfileKey("Bob"));
    // The service takes the key as 32 bits, and the name must still be found from that.
    EXPECT_EQ(GetFileDirectAccessServices().profileName(uint32_t(ProfileKey("Alice"))), "Alice");
    file->Release();
    EXPECT_FALSE(GetFileDirectAccessServices().profileName);
    // Removes the installer, so that a file service started by a later test does not pick up the
    // profile list.
    SetFileProfileInstaller(nullptr);
}

} // namespace
