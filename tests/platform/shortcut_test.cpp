// Shortcuts are symbolic links: their targets, relative ones from the link's folder.
#include "platform/shortcut.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ShortcutTest, OnlySymbolicLinksResolveAndRelativeTargetsCountFromTheirFolder)
{
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    dir.WriteFile("music/song.mp3", "x");
    dir.WriteFile("links/note.lnk", "a Windows shortcut is just a file here");
    fs::create_symlink("../music/song.mp3", dir.Path() / "links/relative.mp3");
    fs::create_symlink(dir.Path() / "music/song.mp3", dir.Path() / "links/absolute.mp3");
    fs::create_symlink("gone.mp3", dir.Path() / "links/dangling.mp3");
    // The relative link reads as links/../music/song.mp3, so the expected path is normalized to
    // music/song.mp3, and both links must give this same string.
    const std::string song = (dir.Path() / "music/song.mp3").lexically_normal().generic_string();
    EXPECT_EQ(platform::ResolveShortcut(dir / "links/relative.mp3"), song);
    EXPECT_EQ(platform::ResolveShortcut(dir / "links/absolute.mp3"), song);
    // The target needn't exist: the link's text is joined to the folder links and returned.
    EXPECT_EQ(platform::ResolveShortcut(dir / "links/dangling.mp3"), (dir.Path() / "links/gone.mp3").generic_string());
    EXPECT_EQ(platform::ResolveShortcut(dir / "links/note.lnk"), std::nullopt);
    // A regular file and a missing path give the same empty result, so callers can't tell them
    // apart by it.
    EXPECT_EQ(platform::ResolveShortcut(dir / "music/song.mp3"), std::nullopt);
    EXPECT_EQ(platform::ResolveShortcut(dir / "missing"), std::nullopt);
}
