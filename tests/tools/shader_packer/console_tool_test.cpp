/*
 * Checks the console tool helpers by the exact text they print, so both tests turn consoleEcho on
 * before capturing standard output.
 */
#include "tools/console_tool.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleToolProgress, QuietForTheFirstSecondThenOncePerSecond)
{
    GetLogSettings().consoleEcho = true;
    consoletool::Progress progress(2000, "files packed");
    const uint64_t start = progress.StartNs();
    const uint64_t second = 1000000000ull;
    testing::internal::CaptureStdout();
    // Times are passed in, so nothing waits: 0.5 s is silent, 1 s prints, 1.5 s is only half a
    // second after that line, and 2 s plus 1 ns prints again.
    EXPECT_FALSE(progress.Update(10, start + second / 2));
    EXPECT_TRUE(progress.Update(700, start + second));
    EXPECT_FALSE(progress.Update(900, start + second + second / 2));
    EXPECT_TRUE(progress.Update(1500, start + 2 * second + 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  700 of 2000 files packed\n  1500 of 2000 files packed\n");
}

TEST(ConsoleToolArguments, KnownOptionsAndTheirValuesOnly)
{
    // "-Version" matches in any case, and "-5" passes as its value despite the dash.
    const char* good[] = {"tool", "-Version", "-5", "-flag", "-input", "x"};
    const char* stray[] = {"tool", "-input", "x", "y"};
    const char* unknown[] = {"tool", "-inptu", "x"};
    auto check = [](int argc, const char** argv) {
        return consoletool::ArgumentsAreWellFormed(argc, argv, {{"input", true}, {"version", true}, {"flag", false}});
    };
    GetLogSettings().consoleEcho = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(check(6, good));
    EXPECT_FALSE(check(4, stray));
    EXPECT_FALSE(check(3, unknown));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpected argument 'y'\nUnknown option '-inptu'\n");
    // A 300-character value is cut to 259.
    EXPECT_EQ(consoletool::BoundedValue(std::string(300, 'p').c_str()).size(), 259u);
}

} // namespace
