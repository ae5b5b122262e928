/*
 * Resolves paths typed in any letter case against real files in a temporary folder and compares
 * the result with the spelling on disk. The first test runs a table of queries below one root,
 * then one absolute path. The second changes the folder between lookups, so its steps must stay in
 * this order: each one relies on what earlier lookups have already seen.
 */
#include "platform/case_insensitive_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::ResolvePathCaseInsensitive;

TEST(CaseInsensitivePath, ResolvesEveryComponentToItsSpellingOnDisk)
{
    testsupport::TempDir dir;
    dir.WriteFile("EURO/BNK/Vehicules/Foo.bnk", "x");
    dir.WriteFile("EURO/BNK/Level/a.bnk", "y");
    const std::string root = dir.Path().string();
    struct Case {
        const char* query;
        const char* expected; // below root; null: not found
    } cases[] = {
        {"EURO/BNK/Vehicules/Foo.bnk", "EURO/BNK/Vehicules/Foo.bnk"},
        {"euro\\bnk\\VEHICULES\\foo.BNK", "EURO/BNK/Vehicules/Foo.bnk"},
        {"euro//bnk/./level/A.BNK", "EURO/BNK/Level/a.bnk"},
        {"euro/bnk", "EURO/BNK"},
        {"euro/bnk/level/b.bnk", nullptr},
        {"nothing/a.bnk", nullptr},
    };
    // Backslashes count as separators, and empty or "." parts drop out: "euro//bnk/./level/A.BNK"
    // gives root + "/EURO/BNK/Level/a.bnk".
    for (const Case& c : cases) {
        auto got = ResolvePathCaseInsensitive(root, c.query);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << c.query;
            continue;
        }
        // Stops the test on an empty result, because the next line dereferences it.
        ASSERT_TRUE(got.has_value()) << c.query;
        EXPECT_EQ(*got, root + "/" + c.expected) << c.query;
    }
    // A whole absolute path resolves below "/".
    auto absolute = ResolvePathCaseInsensitive(root + "/euro/BNK/vehicules/FOO.bnk");
    ASSERT_TRUE(absolute.has_value());
    EXPECT_EQ(*absolute, root + "/EURO/BNK/Vehicules/Foo.bnk");
}

TEST(CaseInsensitivePath, ExactSpellingWinsAndTheCacheSeesNewFiles)
{
    testsupport::TempDir dir;
    const std::string root = dir.Path().string();
    dir.WriteFile("data/File.txt", "1");
    ASSERT_EQ(ResolvePathCaseInsensitive(root, "data/file.TXT").value(), root + "/data/File.txt");
    // Created after the folder was listed: the miss reads the folder again.
    dir.WriteFile("data/Other.txt", "2");
    ASSERT_EQ(ResolvePathCaseInsensitive(root, "DATA/other.txt").value(), root + "/data/Other.txt");
    // Needs a case-sensitive file system: from here on File.txt and file.txt exist side by side,
    // and each exact query must get its own file.
    dir.WriteFile("data/file.txt", "3");
    EXPECT_EQ(ResolvePathCaseInsensitive(root, "data/file.txt").value(), root + "/data/file.txt");
    EXPECT_EQ(ResolvePathCaseInsensitive(root, "data/File.txt").value(), root + "/data/File.txt");
    // Removed after it was cached: not found, not a stale answer.
    std::filesystem::remove(dir.Path() / "data/Other.txt");
    EXPECT_FALSE(ResolvePathCaseInsensitive(root, "data/OTHER.txt").has_value());
    platform::ClearCaseInsensitivePathCache();
    // FILE.TXT now fits two names and neither exactly, so only the presence of a result is
    // checked, not which one.
    EXPECT_TRUE(ResolvePathCaseInsensitive(root, "DATA/FILE.TXT").has_value());
}
