/*
 * Checks how the home and documents folders are found from environment variables, the user-dirs
 * file and the password database. The first test builds up one setup step by step, each step
 * adding a source or changing one, so its order matters: every expectation relies on what was set
 * before it. Temporary folders stand for the home and configuration folders, which keeps the real
 * user's files out of the result. The parser of the file is also tested alone on plain text.
 */
#include "platform/user_folders.h"

#include "support/fake_environment.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::FakeEnvironment;
using testsupport::TempDir;

TEST(UserFolders, DocumentsFolderTakesEnvironmentThenUserDirsFileThenHomeDocuments)
{
    TempDir home;
    TempDir config;
    const std::string homePath = home.Path().string();
    FakeEnvironment env{{"HOME", homePath}};

    // Nothing configured: $HOME/Documents, created or not.
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), homePath + "/Documents");

    // The user-dirs file in ~/.config.
    home.WriteFile(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), homePath + "/Dokumente");

    // XDG_CONFIG_HOME moves the file's folder; a file there without the key falls back.
    env.Set("XDG_CONFIG_HOME", config.Path().string());
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), homePath + "/Documents");
    config.WriteFile("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
    // The trailing slash of the value in the file is removed; the same goes for a value from the
    // environment below.
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), "/srv/docs");

    // The environment wins over the file; a relative value there is ignored.
    env.Set("XDG_DOCUMENTS_DIR", "relative/docs");
    // A relative value does not end the search: the file is still asked, and home's Documents is
    // not used.
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), "/srv/docs");
    env.Set("XDG_DOCUMENTS_DIR", homePath + "/MyDocs/");
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()), homePath + "/MyDocs");
}

TEST(UserFolders, UserDirsValues)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Spaces around the key, the equals sign and the value are ignored, quotes are optional but
    // must be closed, and the last of two entries wins. The key must match as a whole, and $HOME
    // must not run on into a longer name. Whatever does not come out as an absolute path gives an
    // empty string.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/My Documents\"  \n", "/home/ann/My Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/ann"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs\"\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\"\"\n", "/home/ann/say \"hi\""},
        {"XDG_DOCUMENTS_DIR=$HOME/plain\n", "/home/ann/plain"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/ann/b"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/commented\"\n", ""},
        {"XDG_DOCUMENTS_DIRX=\"$HOME/other\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"docs\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOMEBOY/x\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ParseUserDirsValue(c.text, "XDG_DOCUMENTS_DIR", "/home/ann"), c.expected) << c.text;
}

TEST(UserFolders, HomeFallsBackToPasswordDatabase)
{
    FakeEnvironment env; // no HOME at all
    const std::string home = platform::HomeFolder(env.Lookup());
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home[0], '/');
    // rfind with position 0 can only match at the start, so this tests that the folder begins with
    // home.
    EXPECT_EQ(platform::DocumentsFolder(env.Lookup()).rfind(home, 0), 0u);
}

} // namespace
