// The engine's automatic extraction from the executable named by -executable.
#include "krv_instance.h"

#include "core/logger.h"
#include "platform/file_system.h"
#include "support/retail_exe_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Turns the console echo on and captures standard output for as long as one run needs. Text ends
// the capture and may be called only once; the destructor restores the log settings but does not
// end the capture, so each user has to call Text.
struct AutoExtractLog {
    AutoExtractLog()
    {
        saved = GetLogSettings();
        GetLogSettings().consoleEcho = true;
        GetLogSettings().silent = false;
        testing::internal::CaptureStdout();
    }
    ~AutoExtractLog() { GetLogSettings() = saved; }
    std::string Text() { return testing::internal::GetCapturedStdout(); }
    LogSettings saved;
};

// Tries a missing executable, a whole one and a cut one in turn. The working folder and the
// executable path belong to the whole process, so both are saved first and put back at the end.
TEST(AutoExtractAssets, ExtractsFromTheNamedExecutableIntoTheWorkingDirectory)
{
    testsupport::TempDir dir;
    const std::string saved = platform::GetCurrentFolder();
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
    char savedPath[sizeof gExecutablePath];
    std::memcpy(savedPath, gExecutablePath, sizeof savedPath);
    {
        AutoExtractLog log;
        EXPECT_FALSE(AutoExtractAssets());
        EXPECT_NE(log.Text().find("Cannot auto-extract assets: executable 'Varossa.exe' not found (pass -executable "
                                  "<path> to override)"),
                  std::string::npos);
    }
    testsupport::RetailExe exe;
    ASSERT_TRUE(testsupport::WriteRetailExe(dir / "retail/game.exe", exe));
    std::strcpy(gExecutablePath, "retail/game.exe");
    {
        // Each run has its own scope because gtest captures standard output only once at a time.
        AutoExtractLog log;
        EXPECT_TRUE(AutoExtractAssets());
        const std::string text = log.Text();
        EXPECT_NE(text.find("Running asset extraction from 'retail/game.exe'...\n"), std::string::npos) << text;
        EXPECT_NE(text.find("and 6 .ini file(s) to disk"), std::string::npos) << text;
    }
    EXPECT_EQ(dir.ReadFile("ZeruDU.ini"), testsupport::RetailConfigText(exe, 1));
    // An executable that opens but holds no packed files: the start must not go on.
    std::filesystem::remove(dir.Path() / "ZeruDU.ini");
    // The earlier output was removed first, so the last existence check shows that the failed run
    // wrote no file.
    std::filesystem::resize_file(dir.Path() / "retail/game.exe", 1000);
    {
        AutoExtractLog log;
        EXPECT_FALSE(AutoExtractAssets());
        EXPECT_NE(log.Text().find("ends inside packed config file 'ZeruDU.ini'"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "ZeruDU.ini"));
    std::memcpy(gExecutablePath, savedPath, sizeof savedPath);
    platform::SetCurrentFolder(saved.c_str());
}

} // namespace
