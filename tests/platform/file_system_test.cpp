/*
 * Exercises moving, creating, removing, listing and measuring files and folders on the real file
 * system, plus changing the current folder. Each test builds its own temporary folder, so the
 * tests share no files. Failures are expected as a false return, and the checks after a call look
 * at what it left on disk or in its output arguments.
 */
#include "platform/file_system.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

TEST(FileSystem, MoveReplacesTheDestination)
{
    TempDir dir;
    dir.WriteFile("a.log", "new");
    dir.WriteFile("a.log.old", "older");
    EXPECT_TRUE(platform::MoveFileReplace((dir / "a.log").c_str(), (dir / "a.log.old").c_str()));
    EXPECT_FALSE(platform::PathExists((dir / "a.log").c_str()));
    EXPECT_EQ(dir.ReadFile("a.log.old"), "new");
    // A missing source makes the move fail.
    EXPECT_FALSE(platform::MoveFileReplace((dir / "missing").c_str(), (dir / "x").c_str()));
}

TEST(FileSystem, MoveAcrossFileSystemsCopiesAndRemovesTheSource)
{
    TempDir dir;
    struct stat here{}, shm{};
    // Equal st_dev values mean both folders are on one file system, where a plain rename would do
    // and the copying path would not run.
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    // The process id keeps test runs going on at the same time from sharing one target.
    const std::string target = "/dev/shm/ruvane-move-test-" + std::to_string(::getpid());
    const std::string content(200000, 'z');
    dir.WriteFile("big.bin", content);
    ::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)); // an older file to replace
    EXPECT_TRUE(platform::MoveFileReplace((dir / "big.bin").c_str(), target.c_str()));
    EXPECT_FALSE(platform::PathExists((dir / "big.bin").c_str()));
    uint64_t size = 0;
    EXPECT_TRUE(platform::GetFileSize(target.c_str(), &size));
    // Compares only the length, 200000 bytes, which would reveal a copy that was cut short.
    EXPECT_EQ(size, content.size());
    ::unlink(target.c_str());
}

TEST(FileSystem, FoldersFilesAndSizes)
{
    TempDir dir;
    const std::string sub = dir / "sub";
    EXPECT_TRUE(platform::CreateFolder(sub.c_str()));
    EXPECT_TRUE(platform::CreateFolder(sub.c_str())) << "an existing folder is fine";
    // Only the last path component is created; "no" doesn't exist, so the call fails.
    EXPECT_FALSE(platform::CreateFolder((dir / "no/parent").c_str()));
    dir.WriteFile("file.bin", std::string(1234, 'x'));
    EXPECT_FALSE(platform::CreateFolder((dir / "file.bin").c_str())) << "taken by a file";

    EXPECT_TRUE(platform::IsFolder(sub.c_str()));
    EXPECT_FALSE(platform::IsFolder((dir / "file.bin").c_str()));
    uint64_t size = 0;
    EXPECT_TRUE(platform::GetFileSize((dir / "file.bin").c_str(), &size));
    EXPECT_EQ(size, 1234u);
    // A folder has no file size: the call fails, just as for a missing path.
    EXPECT_FALSE(platform::GetFileSize(sub.c_str(), &size));
    EXPECT_FALSE(platform::GetFileSize((dir / "missing").c_str(), &size));

    // The folder still holds file.bin and sub, and removal doesn't descend into contents.
    EXPECT_FALSE(platform::RemoveFolder(dir.Path().string().c_str())) << "not empty";
    EXPECT_TRUE(platform::RemoveFile((dir / "file.bin").c_str()));
    EXPECT_FALSE(platform::RemoveFile((dir / "file.bin").c_str()));
    EXPECT_TRUE(platform::RemoveFolder(sub.c_str()));
    EXPECT_FALSE(platform::PathExists(sub.c_str()));
}

TEST(FileSystem, ListsEntriesSortedWithKindsAndSizes)
{
    TempDir dir;
    dir.WriteFile("b.txt", "12345");
    dir.WriteFile("A/inner.txt", "x");
    std::filesystem::create_symlink(dir / "b.txt", dir / "link_to_file");
    std::filesystem::create_directory_symlink(dir / "A", dir / "link_to_folder");
    // The link is created although its target doesn't exist, which gives the listing an entry it
    // can't follow.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path().string().c_str(), entries));
    // Must hold before the loop, which uses the same index for both arrays.
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        const char* name;
        bool isFolder;
        bool isSymlink;
        uint64_t size;
    };
    // Names sort by byte value, so "A" comes before "b.txt", and inner.txt is absent because
    // subfolders aren't entered. Kind and size follow a link to its target: link_to_file reports
    // the 5 bytes of b.txt, link_to_folder counts as a folder, and the dangling link is no folder
    // and has size 0.
    const Expected expected[] = {
        {"A", true, false, 0},           {"b.txt", false, false, 5},         {"dangling", false, true, 0},
        {"link_to_file", false, true, 5}, {"link_to_folder", true, true, 0},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].isFolder, expected[i].isFolder) << expected[i].name;
        EXPECT_EQ(entries[i].isSymlink, expected[i].isSymlink) << expected[i].name;
        EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
    }

    EXPECT_FALSE(platform::ListFolder((dir / "b.txt").c_str(), entries));
    // The vector held five entries from the successful call, so a failed listing has to clear it.
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::ListFolder((dir / "missing").c_str(), entries));

    // Removing a link leaves its target.
    EXPECT_TRUE(platform::RemoveFile((dir / "link_to_file").c_str()));
    EXPECT_TRUE(platform::PathExists((dir / "b.txt").c_str()));
}

TEST(FileSystem, CurrentFolderRoundTrip)
{
    TempDir dir;
    // The current folder belongs to the whole process, so it is kept here and restored below for
    // the tests that follow.
    const std::string before = platform::GetCurrentFolder();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().string().c_str()));
    // The system reports the current folder with symbolic links resolved, so the temporary path is
    // made canonical before comparing.
    EXPECT_EQ(std::filesystem::path(platform::GetCurrentFolder()), std::filesystem::canonical(dir.Path()));
    EXPECT_TRUE(platform::SetCurrentFolder(before.c_str()));
    EXPECT_EQ(platform::GetCurrentFolder(), before);
    EXPECT_FALSE(platform::SetCurrentFolder((dir / "missing").c_str()));
}

} // namespace
