/*
 * Checks the process-wide log: how its file is opened and the old one kept, how messages are
 * stamped, and which settings and macros send text to the file, stderr or stdout. Settings and the
 * open file are global, so the fixture resets the log before and after each test and keeps the
 * file in its own TempDir. Most tests open the log, write through LogMessage or a macro and read
 * the file back through Body and Lines, which strip the header and the stamps. A changed setting
 * affects only the messages after it, so the order of statements matters.
 */
#include "core/logger.h"

#include "platform/debugger.h"
#include "ruvane_build_version.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::TempDir;

class LogTest : public testing::Test {
protected:
    void SetUp() override { LogResetForTests(); }
    void TearDown() override { LogResetForTests(); }

    std::string LogPath() const { return dir_ / "ruvane.log"; }
    void Open() { ASSERT_TRUE(LogOpen(LogPath().c_str())); }

    // The file after its three header lines.
    std::string Body() const
    {
        const std::string text = dir_.ReadFile("ruvane.log");
        // The header ends with an empty line, the first place where two line ends meet. A file
        // without one counts as having no body.
        const size_t end = text.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : text.substr(end + 4);
    }

    // True when a stamp "[%10.3f] " starts at text[at].
    static bool IsStamp(const std::string& text, size_t at)
    {
        // A stamp takes 13 characters, for example "[     1.234] ": ten for the number, with the
        // point at offset 7, and three for the brackets and the space. The size is tested first so
        // that the fixed offsets stay inside the text.
        if (at + 13 > text.size() || text[at] != '[' || text.compare(at + 11, 2, "] ") != 0 || text[at + 7] != '.')
            return false;
        for (size_t i = at + 1; i < at + 11; ++i) {
            if (i != at + 7 && text[i] != ' ' && (text[i] < '0' || text[i] > '9'))
                return false;
        }
        // The loop above lets spaces stand anywhere, so the last decimal is checked here to be a
        // digit.
        return text[at + 10] != ' ';
    }

    // The messages of the body, each without its stamp. The body must begin with one.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> messages;
        const std::string body = Body();
        if (body.empty())
            return messages;
        EXPECT_TRUE(IsStamp(body, 0)) << body;
        size_t start = 13;
        // Splits at stamps and not at line ends, because one message may hold several lines. After
        // a stamp at is moved by 12 and the loop adds 1, which lands on the first character of the
        // message. Reaching the end of the body closes the last message.
        for (size_t at = 13; at <= body.size(); ++at) {
            if (at == body.size() || IsStamp(body, at)) {
                messages.push_back(body.substr(start, at - start));
                start = at + 13;
                at += 12;
            }
        }
        return messages;
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    TempDir dir_;
};

TEST_F(LogTest, HeaderLinesAndTimestampedMessages)
{
    Open();
    LogMessage("hello %d\n", 5);
    LogMessage("two\nlines\n");
    LogClose();

    const std::string text = dir_.ReadFile("ruvane.log");
    const std::string first = "Ruvane " RUVANE_BUILD_COMMIT " (Linux 64 bits)\r\nSession started on ";
    ASSERT_EQ(text.substr(0, first.size()), first);
    // A date and time such as "2000-01-02 03:04:05" takes 19 characters.
    const std::string date = text.substr(first.size(), 19);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_EQ(std::sscanf(date.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s), 6) << date;
    EXPECT_EQ(text.substr(first.size() + 19, 4), "\r\n\r\n");

    const std::string body = Body();
    ASSERT_GE(body.size(), 13u);
    const std::string stamp = body.substr(1, 10);
    char expected[32];
    // Printing the parsed number again in the same format and comparing the text proves both the
    // width of ten and the three decimals.
    std::snprintf(expected, sizeof expected, "%10.3f", std::strtod(stamp.c_str(), nullptr));
    EXPECT_EQ(stamp, expected);
    EXPECT_LT(std::strtod(stamp.c_str(), nullptr), 60.0);
    // Each "\n" becomes "\r\n" in the file, also in the middle of a message, and the second line
    // of a message gets no stamp.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"hello 5\r\n", "two\r\nlines\r\n"}));
}

TEST_F(LogTest, OpeningMovesThePreviousRunAsideReplacingAnOlderOne)
{
    dir_.WriteFile("ruvane.log", "previous run");
    dir_.WriteFile("ruvane.log.old", "run before that");
    Open();
    EXPECT_EQ(dir_.ReadFile("ruvane.log.old"), "previous run");
    EXPECT_EQ(dir_.ReadFile("ruvane.log").rfind("Ruvane " RUVANE_BUILD_COMMIT " ", 0), 0u);
}

TEST_F(LogTest, SecondOpenChangesNothing)
{
    Open();
    const std::string other = dir_ / "other.log";
    // The second call succeeds but ignores its path: no other file appears and messages still go
    // to the first.
    EXPECT_TRUE(LogOpen(other.c_str()));
    EXPECT_FALSE(std::filesystem::exists(other));
    LogMessage("still here\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{"still here\r\n"});
}

TEST_F(LogTest, UnopenableFileIsReportedAndLeavesNoLog)
{
    platform::SetDebuggerOutputForced(true);
    // The directory "missing" does not exist, so the file cannot be created.
    const std::string path = dir_ / "missing/ruvane.log";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LogOpen(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR] core/logger.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find(" >> Could not open log file '" + path + "' for writing\n"), std::string::npos) << err;
    EXPECT_FALSE(LogIsOpen());
    EXPECT_FALSE(LogOpen(""));
    EXPECT_FALSE(LogIsOpen());
}

TEST_F(LogTest, MessageOf8191CharactersIsWholeAnd8192IsCutWithAReport)
{
    const char* report = "Assertion failure: 'bufferOutputSize < static_cast<int32_t>( sizeof( pBuffer ) )'";
    Open();
    // 8191 characters and the terminator fill 8192 bytes exactly; one character more no longer
    // fits.
    const std::string fits(8191, 'a');
    LogMessage("%s", fits.c_str());
    LogClose();
    EXPECT_EQ(Body().substr(13), fits);
    EXPECT_EQ(Count(Body(), report), 0u);

    // Opening again moves the first file aside, so Lines below sees only what the second part
    // writes.
    LogResetForTests();
    Open();
    const std::string tooLong = std::string(8191, 'b') + "c";
    LogMessage("%s", tooLong.c_str());
    LogClose();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(8191, 'b')) << "cut before the last character, without a line end";
    EXPECT_EQ(lines[1].rfind("[ERROR] core/logger.cpp:", 0), 0u) << lines[1];
    EXPECT_EQ(Count(lines[1], std::string(" >> ") + report + "\r\n"), 1u) << lines[1];
}

TEST_F(LogTest, SilentOutputsNothingButFatalStillStops)
{
    platform::SetDebuggerOutputForced(true);
    Open();
    GetLogSettings().silent = true;
    testing::internal::CaptureStderr();
    LOG_ERROR("nothing %d\n", 1);
    ASSERT(1 == 2);
    UNIMPLEMENTED();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Body(), "");
    // The statement runs in a child process, so the abort ends the child and not the test.
    EXPECT_EXIT(
        {
            GetLogSettings().silent = true;
            FATAL("stop %d\n", 3);
        },
        testing::KilledBySignal(SIGABRT), "");
}

TEST_F(LogTest, LevelsAndVerbose)
{
    Open();
    LOG_INFO("info %s\n", "text");
    LOG_WARN("warn\n");
    LOG_DEBUG("hidden\n");
    // Must come before the capture and the second LOG_DEBUG: verbose both lets debug messages
    // through and opens the debugger channel that the capture reads. The earlier debug line is
    // dropped, not kept for later, which leaves three lines.
    LogSetVerbose(true);
    EXPECT_TRUE(platform::IsDebuggerOutputForced()) << "-verbose shows the debugger channel";
    testing::internal::CaptureStderr();
    LOG_DEBUG("shown %u\n", 7u);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // Level tags are padded to eight characters, so the text after them lines up.
    EXPECT_EQ(lines[0].rfind("[LOG]   ", 0), 0u);
    EXPECT_NE(lines[0].find("logger_test.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find(" >> info text\r\n"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("[WARN]  ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("[DEBUG] ", 0), 0u);
    EXPECT_NE(lines[2].find(" >> shown 7\r\n"), std::string::npos);
    EXPECT_NE(err.find(" >> shown 7\n"), std::string::npos) << err;
}

TEST_F(LogTest, TransientReachesTheFileOnlyWithLogTransient)
{
    platform::SetDebuggerOutputForced(true);
    Open();
    testing::internal::CaptureStderr();
    UNIMPLEMENTED();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" >> Assertion failure: 'false && \"UNIMPLEMENTED\"'\n"), std::string::npos) << err;
    EXPECT_EQ(Body(), "");

    // From here on transient reports also reach the file. The one made before is not added
    // afterwards, so two lines are expected.
    GetLogSettings().logTransient = true;
    UNIMPLEMENTED();
    LogTransient("plain transient\n");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[ERROR] ", 0), 0u);
    EXPECT_NE(lines[0].find(" >> Assertion failure: 'false && \"UNIMPLEMENTED\"'\r\n"), std::string::npos);
    EXPECT_EQ(lines[1], "plain transient\r\n");
}

// Wrapped in a function so that repeated calls run one and the same macro site; writing the macro
// twice in a test would make two sites.
void FailOnceSite()
{
    ASSERT_ONCE(false && "once");
}

void UnimplementedOnceSite()
{
    UNIMPLEMENTED_ONCE();
}

TEST_F(LogTest, DisableAssertSilencesReportsWithoutClaimingOnceSites)
{
    Open();
    GetLogSettings().logTransient = true;
    GetLogSettings().disableAssert = true;
    int value = 2;
    ASSERT(value == 1);
    // While assertions are disabled the once-only sites run but are not used up. That is why their
    // first report can still appear after the setting is turned back.
    FailOnceSite();
    UnimplementedOnceSite();
    UNIMPLEMENTED();
    EXPECT_EQ(Body(), "");

    GetLogSettings().disableAssert = false;
    ASSERT(value == 1);
    ASSERT(value == 1);
    FailOnceSite();
    FailOnceSite();
    UnimplementedOnceSite();
    UnimplementedOnceSite();
    const std::string body = Body();
    // A plain ASSERT reports each time it fails, so both runs appear.
    EXPECT_EQ(Count(body, " >> Assertion failure: 'value == 1'\r\n"), 2u) << body;
    EXPECT_EQ(Count(body, " >> Assertion failure (only reported once): 'false && \"once\"'\r\n"), 1u) << body;
    EXPECT_EQ(Count(body, " >> Assertion failure (only reported once): 'false && \"UNIMPLEMENTED\"'\r\n"), 1u)
        << body;
}

// The text changes with step but the site stays the same, so the second call is silent although
// its text is new.
void NotBuiltSite(int step)
{
    NOT_BUILT(step == 0 ? "the first step" : "another text");
}

TEST_F(LogTest, NotBuiltWarnsOncePerSiteAndGoesOn)
{
    Open();
    NotBuiltSite(0);
    NotBuiltSite(1);
    NOT_BUILT("a second site");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[WARN]  ", 0), 0u);
    EXPECT_NE(lines[0].find("logger_test.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find(" >> Not built: the first step\r\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" >> Not built: a second site\r\n"), std::string::npos) << lines[1];
}

TEST_F(LogTest, FatalAssertionIgnoresDisableAssert)
{
    // Output is forced because the pattern is matched against the child's stderr. The child also
    // keeps the changed settings to itself.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            GetLogSettings().disableAssert = true;
            int value = 2;
            ASSERT_FATAL(value == 1);
        },
        "\\[ERROR\\] .*logger_test.cpp:[0-9]+ >> Fatal: Assertion failure: 'value == 1'");
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true);
            FATAL("gave up on %s\n", "it");
        },
        ">> Fatal: gave up on it");
}

void RacingOnceSite()
{
    ASSERT_ONCE(false && "racing");
}

TEST_F(LogTest, OnceOnlySiteReportsExactlyOnceAcrossThreadsAndLinesStayWhole)
{
    Open();
    // Holds all threads back until each has been started, so that they reach the once-only site at
    // nearly the same time.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&go, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                RacingOnceSite();
                LogMessage("worker %d message %02d\nsecond line\n", t, i);
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines();
    // Eight threads with 50 messages each give 400 lines, and the single report makes 401.
    ASSERT_EQ(lines.size(), 401u);
    size_t reports = 0;
    for (const std::string& line : lines) {
        if (line.find("'false && \"racing\"'") != std::string::npos) {
            ++reports;
            continue;
        }
        int t = -1, i = -1, used = 0;
        // %n stores how many characters were matched and is not counted in the result, so 2 is a
        // full match. If the text differs before its end, used stays 0 and the next check fails,
        // which shows messages that were cut or mixed.
        EXPECT_EQ(std::sscanf(line.c_str(), "worker %d message %d\r\nsecond line\r\n%n", &t, &i, &used), 2) << line;
        EXPECT_EQ(size_t(used), line.size()) << line;
    }
    EXPECT_EQ(reports, 1u);
}

TEST_F(LogTest, LogPathKeeps259Characters)
{
    const std::string longPath(300, 'p');
    LogSetPath(longPath.c_str());
    // A longer path is cut to its first 259 characters, not refused.
    EXPECT_EQ(std::string(GetLogSettings().path), longPath.substr(0, 259));
    LogSetPath(nullptr);
    EXPECT_STREQ(GetLogSettings().path, "");
    LogResetForTests();
    EXPECT_STREQ(GetLogSettings().path, "ruvane.log");
}

TEST_F(LogTest, ConsoleEchoCopiesEveryMessageToStdout)
{
    GetLogSettings().consoleEcho = true;
    testing::internal::CaptureStdout();
    // This test does not open the file: the echo works without one, and it carries neither a stamp
    // nor "\r".
    LogMessage("to the console %d\n", 1);
    LogTransient("and this\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console 1\nand this\n");
}

} // namespace
