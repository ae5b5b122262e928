/*
 * Checks how the virtual file system turns a game path into a file on disk. Resolve replaces a
 * leading alias, accepts either separator and any letter case, and keeps the sorted matches of a
 * wildcard so that Walk can step through them. A path that climbs with .. is refused, both here
 * and in direct file access.
 */
#include "filesystem/virtual_file_system.h"

#include "file_service_fixture.h"

#include <gtest/gtest.h>

namespace {

using Vfs = FileServiceTest;

TEST_F(Vfs, WildcardsMatchWithoutCaseInByteOrderAndWalkOn)
{
    Write("Sound/Radio/b.m3u", "b");
    Write("Sound/Radio/a.M3U", "aa");
    Write("Sound/Radio/c.txt", "c");
    VfsFile f;
    ASSERT_TRUE(f.Resolve("sound\\radio\\*.m3u"));
    EXPECT_EQ(std::filesystem::path(f.status.path).filename(), "a.M3U");
    EXPECT_EQ(f.GetSize(), 2);
    ASSERT_TRUE(VfsUnit::Walk(f.unit, f, VfsUnit::kNext));
    EXPECT_EQ(std::filesystem::path(f.status.path).filename(), "b.m3u");
    EXPECT_FALSE(VfsUnit::Walk(f.unit, f, VfsUnit::kNext));

    ASSERT_TRUE(f.Resolve("Sound/Radio/*.*"));
    EXPECT_EQ(f.matches.size(), 3u);
    EXPECT_FALSE(f.Resolve("Sound/Radio/*.wav"));
    EXPECT_TRUE(f.status.path.empty());
}

TEST_F(Vfs, FoldersFilesAndLetterCase)
{
    Write("Vehicules/Car.BNK", "12345");
    VfsFile f;
    ASSERT_TRUE(f.Resolve("VEHICULES"));
    EXPECT_TRUE(f.status.isFolder);
    EXPECT_EQ(f.GetSize(), 0);
    ASSERT_TRUE(f.Resolve("vehicules\\car.bnk"));
    EXPECT_FALSE(f.status.isFolder);
    EXPECT_EQ(f.GetSize(), 5);
    EXPECT_TRUE(f.Resolve("/Vehicules/Car.BNK")); // a leading separator stays below the unit
    EXPECT_FALSE(f.Resolve("Vehicules/Other.bnk"));
}

TEST_F(Vfs, AliasesAreReplacedAndPathsMayNotClimbOut)
{
    Write("ruvane_data/mods/Pack/Station.station", "s");
    Write("secret.station", "x");
    VfsAliasTable& aliases = GetVfsAliasTable();
    aliases.Set("radio1", "ruvane_data/other");
    // Alias names ignore case, so this replaces the entry set just above instead of adding a
    // second.
    aliases.Set("RADIO1", "ruvane_data/mods/Pack");
    std::string path = "Radio1:\\Station.station";
    ASSERT_TRUE(aliases.Apply(path));
    EXPECT_EQ(path, "ruvane_data/mods/Pack//Station.station");
    // Without a separator after the colon the rest of the path is dropped, leaving the alias
    // folder and its slash.
    path = "radio1:x.station";
    ASSERT_TRUE(aliases.Apply(path));
    EXPECT_EQ(path, "ruvane_data/mods/Pack/");
    path = "radio2:\\x";
    EXPECT_FALSE(aliases.Apply(path));
    EXPECT_EQ(path, "radio2:\\x");

    VfsFile f;
    EXPECT_TRUE(f.Resolve("radio1:\\station.STATION"));
    // Pack lies three folders deep, so three steps up reach the root, where secret.station exists:
    // the failure is a refusal, not a missing file.
    EXPECT_FALSE(f.Resolve("radio1:\\..\\..\\..\\secret.station"));
    EXPECT_FALSE(f.Resolve("ruvane_data/../secret.station"));
    // Climbs out and straight back in; it ends inside the folder and is still refused.
    EXPECT_FALSE(f.Resolve(("../" + dir.Path().filename().string() + "/secret.station").c_str()));
    EXPECT_TRUE(f.Resolve("secret.station"));
    EXPECT_FALSE(f.Resolve("..secret.station")); // not a climb, just no such file
    // Direct file access applies the same aliases and the same refusal.
    FileDirectAccess access;
    EXPECT_TRUE(access.Open("radio1:\\Station.station", true, false));
    access.Close();
    EXPECT_FALSE(access.Open("radio1:\\..\\..\\..\\secret.station", true, false));
    aliases.Remove("radio1");
    path = "radio1:\\x";
    EXPECT_FALSE(aliases.Apply(path));
}

TEST(VfsPattern, Matches)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "", true},         {"*", "abc", true},       {"a*c", "ABBC", true},   {"a?c", "abc", true},
        {"a?c", "ac", false},    {"*.m3u", "x.m3u.bak", false}, {"*b*", "abc", true}, {"abc", "abd", false},
        {"a*b*c", "aXbYbZc", true},
    };
    // For a*b*c the second star takes YbZ; *.m3u fails on x.m3u.bak because the pattern must cover
    // the name to its end.
    for (const Case& c : cases)
        EXPECT_EQ(VfsMatchPattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

} // namespace
