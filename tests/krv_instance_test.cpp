/*
 * Checks how a command line becomes words, how those words set the engine's start-up globals and
 * log, and that the version strings and the list of built game modes hold together. The splitting
 * tests work on raw text, while the option tests hand ready-made words to
 * ParseOptionsAndStartLogging, so a splitting error does not disturb them. Options leave their
 * results in globals and in the log settings. These must be reset before each run, which is why
 * several tests call SetUp again between runs.
 */
#include "krv_instance.h"

#include "core/logger.h"
#include "platform/debugger.h"
#include "ruvane_build_version.h"
#include "support/temp_dir.h"
#include "system/ka_sys.h"
#include "game/gm_base.h"
#include "game_mode_builds.h"
#include "game_mode_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// The line is taken by value because the splitter gets a writable buffer. The words are copied
// into strings before that buffer goes away.
std::vector<std::string> Split(std::string line)
{
    const char* words[kMaxCommandLineWords] = {};
    const uint32_t count = SplitCommandLine(line.data(), words);
    return std::vector<std::string>(words, words + count);
}

// Numbered(1, 3) gives "w1 w2 w3", without a space at either end.
std::string Numbered(int from, int to)
{
    std::string line;
    for (int i = from; i <= to; ++i) {
        line += i > from ? " w" : "w";
        line += std::to_string(i);
    }
    return line;
}

TEST(CommandLineSplit, Table)
{
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // Entry 0 is an empty word that stands before the split words, even for an empty line. Only
    // spaces separate, so a tab stays inside its word. Quotes protect spaces and are kept in the
    // word, and a quote that is never closed runs to the end of the line.
    const Case cases[] = {
        {"-log out.txt -gm \"C:\\Program Files\\Varossa.exe\"",
         {"", "-log", "out.txt", "-gm", "\"C:\\Program Files\\Varossa.exe\""}},
        {"   -a    b  ", {"", "-a", "b"}},
        {"", {""}},
        {"     ", {""}},
        {"a\tb c", {"", "a\tb", "c"}},
        {"x\"a b\"y\"c d\" z", {"", "x\"a b\"y\"c d\"", "z"}},
        {"\"open quote stays", {"", "\"open quote stays"}},
        {Numbered(1, 31), [] {
             // The empty entry and 31 words fill all 32 entries exactly, the longest line that is
             // still split completely.
             std::vector<std::string> w{""};
             for (int i = 1; i <= 31; ++i) {
                 w.emplace_back("w");
                 w.back() += std::to_string(i);
             }
             return w;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.line), c.words) << "[" << c.line << "]";

    // A null line behaves like an empty one: one entry, the empty word.
    const char* none[kMaxCommandLineWords] = {};
    EXPECT_EQ(SplitCommandLine(nullptr, none), 1u);
    EXPECT_STREQ(none[0], "");
}

// Entry 0 is empty and entries 1 to 30 hold w1 to w30. The last entry takes "w31 w32 ... w40"
// unsplit, so no text is lost when the table is full.
TEST(CommandLineSplit, FortyWordsGiveThirtyTwoEntriesTheLastKeepingTheRest)
{
    const std::vector<std::string> words = Split(Numbered(1, 40));
    ASSERT_EQ(words.size(), 32u);
    EXPECT_EQ(words[0], "");
    EXPECT_EQ(words[30], "w30");
    EXPECT_EQ(words[31], Numbered(31, 40));
}

class EngineOptions : public testing::Test {
protected:
    // Mode -1 stands for no mode chosen. The options only overwrite what they name, so a value
    // left from an earlier run would pass for a result of this one.
    void SetUp() override
    {
        LogResetForTests();
        gStartGameMode = -1;
        gWorldViewer = false;
        gNoRunLock = false;
        gSysNoFocusPause = false;
        gProfileName[0] = '\0';
        gOnlineHost[0] = '\0';
        std::strcpy(gExecutablePath, "Varossa.exe");
    }
    void TearDown() override { LogResetForTests(); }

    // Runs the option handlers and the log start over the words (word 0 is added).
    void Run(std::vector<std::string> words)
    {
        // The words are kept in a member so that the pointers handed to the option code stay valid
        // after this method returns, until the next Run.
        words_ = std::move(words);
        words_.insert(words_.begin(), "");
        // The pointers are collected only after the empty word is inserted, since the insertion
        // moves the strings and would leave earlier pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& word : words_)
            argv.push_back(word.c_str());
        ParseOptionsAndStartLogging(argv.data(), uint32_t(argv.size()));
    }

    TempDir dir_;
    std::vector<std::string> words_;
};

TEST_F(EngineOptions, LaterModeOptionWins)
{
    struct Case {
        std::vector<std::string> words;
        int32_t mode;
    };
    // The last valid mode option decides, whatever its spelling: -login is 24 and -freeride is 1.
    // A -gm value that is no number, or is missing, gives mode 0.
    const Case cases[] = {
        {{}, -1},
        {{"-freeride", "-login"}, 24},
        {{"-gm", "24", "-freeride"}, 1},
        {{"-login", "-gm", "5"}, 5},
        {{"-gm", "abc"}, 0},
        {{"-gm"}, 0},
        {{"-carshowcase"}, 7},
        {{"-cinviewer"}, 20},
        {{"-boattour"}, 28},
        {{"-FreeRide"}, 1},
        // Ids outside the mode table are refused and never index it.
        {{"-gm", "31"}, -1},
        {{"-gm", "-1"}, -1},
        {{"-freeride", "-gm", "4000000000"}, 1},
    };
    for (const Case& c : cases) {
        // Without this reset a refused id would show the mode of the row before: "-gm 31" would
        // read 1 from -FreeRide instead of -1.
        SetUp();
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), {"-nolog"});
        Run(words);
        EXPECT_EQ(gStartGameMode, c.mode) << (c.words.empty() ? "" : c.words[0]);
    }
    SetUp();
    Run({"-nolog", "-worldviewer"});
    EXPECT_EQ(gStartGameMode, 12);
    EXPECT_TRUE(gWorldViewer);
}

TEST_F(EngineOptions, LogOptionsApplyInCommandLineOrder)
{
    const std::string first = dir_ / "first.log";
    Run({"-log", first, "-nolog"});
    EXPECT_FALSE(LogIsOpen());
    EXPECT_FALSE(std::filesystem::exists(first));

    SetUp();
    const std::string second = dir_ / "second.log";
    Run({"-nolog", "-log", second, "-freeride"});
    ASSERT_TRUE(LogIsOpen());
    // The log is closed first so that its text is complete on disk when it is read back.
    LogClose();
    const std::string text = dir_.ReadFile("second.log");
    // Each word is followed by a space, including the last one, and the empty word 0 is not
    // printed.
    const std::string line = "Command line: -nolog -log " + second + " -freeride \r\n\r\n";
    EXPECT_NE(text.find("] " + line), std::string::npos) << text;
}

TEST_F(EngineOptions, NoCommandLineLineWhenTheLogCannotOpen)
{
    // The failure can't go to a log file that did not open, so debugger output is forced and read
    // from stderr.
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    Run({"-log", dir_ / "missing/x.log"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not open log file"), std::string::npos) << err;
    EXPECT_EQ(err.find("Command line:"), std::string::npos) << err;
}

TEST_F(EngineOptions, ValuesAndFlags)
{
    // All three values are longer than their destinations. They are cut to 259, 63 and 127
    // characters, not refused.
    const std::string longPath(300, 'e');
    const std::string longProfile(100, 'p');
    const std::string longHost(200, 'h');
    Run({"-nolog", "-executable", longPath, "-profile", longProfile, "-norunlock", "-nofocuspause", "-silent",
         "-logtransient", "-disable_assert", "-break_on_assert_failure"});
    EXPECT_EQ(std::string(gExecutablePath), longPath.substr(0, 259));
    EXPECT_EQ(std::string(gProfileName), longProfile.substr(0, 63));
    EXPECT_STREQ(gOnlineHost, "127.0.0.1") << "the default host is set before the options";
    EXPECT_TRUE(gNoRunLock);
    EXPECT_TRUE(gSysNoFocusPause);
    const LogSettings& settings = GetLogSettings();
    EXPECT_TRUE(settings.silent && settings.logTransient && settings.disableAssert && settings.breakOnAssertFailure);

    SetUp();
    platform::SetDebuggerOutputForced(true);
    testing::internal::CaptureStderr();
    Run({"-nolog", "-orb", longHost, "-profile", "Ann"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(gOnlineHost), longHost.substr(0, 127));
    EXPECT_NE(err.find(" >> ORB set to '" + longHost.substr(0, 127) + "'\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" >> Profile override (from command line) => 'Ann'\n"), std::string::npos) << err;

    SetUp();
    Run({"-nolog", "-verbose"});
    EXPECT_TRUE(GetLogSettings().verbose);
    EXPECT_TRUE(platform::IsDebuggerOutputForced());
}

TEST(EngineVersion, Strings)
{
    // The literals are joined by the compiler, so RUVANE_BUILD_COMMIT has to be a string literal.
    EXPECT_STREQ(GetVersionString(), "Ruvane v0.1 " RUVANE_BUILD_COMMIT);
    EXPECT_STREQ(GetShortVersionString(), "v0.1 " RUVANE_BUILD_COMMIT);
    // The configured checkout's short commit, marked when the tree had changes, or unknown.
    EXPECT_TRUE(std::regex_match(RUVANE_BUILD_COMMIT, std::regex("unknown|[0-9a-f]{7,40}(-dirty)?")))
        << RUVANE_BUILD_COMMIT;
}

} // namespace

namespace {

// The list of modes the debug menu offers follows the factory: a mode it calls built is one
// the factory builds, and the others would end the run in the mode loop's fatal.
TEST(EngineModes, BuiltModesAreTheOnesTheFactoryBuilds)
{
    // The loop includes -1 and kGameModeCount, one id beyond each end of the table, where both
    // functions must agree as well.
    for (int32_t id = -1; id <= kGameModeCount; ++id) {
        std::unique_ptr<GameMode> mode(CreateGameMode(id));
        EXPECT_EQ(IsGameModeBuilt(id), mode != nullptr) << id;
    }
}

} // namespace
