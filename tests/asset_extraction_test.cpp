/*
 * Checks the test for extracted configuration files in a temporary folder, and the automatic
 * extraction that looks for the executable in the current folder. Both report problems through the
 * log, so the tests route it to the captured standard output and compare the text.
 */
#include "asset_extraction.h"

#include "core/logger.h"
#include "krv_instance.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct CapturedLog {
    CapturedLog()
    {
        saved = GetLogSettings();
        GetLogSettings().consoleEcho = true;
        GetLogSettings().silent = false;
        testing::internal::CaptureStdout();
    }
    ~CapturedLog() { GetLogSettings() = saved; }
    // Ends the capture, so call it exactly once per object: a capture left open makes the next
    // CaptureStdout abort.
    std::string Text() { return testing::internal::GetCapturedStdout(); }
    LogSettings saved;
};

TEST(AssetExtraction, EveryConfigurationFileMustBePresentInAnyCase)
{
    testsupport::TempDir dir;
    for (const char* name : kExtractedConfigFiles)
        dir.WriteFile(name, "#");
    EXPECT_TRUE(AssetsExtracted(dir.Path().c_str()));

    // Another letter case, or a folder of that name, counts as present.
    std::filesystem::rename(dir.Path() / "Audio.ini", dir.Path() / "AUDIO.INI");
    std::filesystem::remove(dir.Path() / "Replay.ini");
    std::filesystem::create_directory(dir.Path() / "Replay.ini");
    EXPECT_TRUE(AssetsExtracted(dir.Path().c_str()));

    // Only the first missing one in table order is named.
    std::filesystem::remove(dir.Path() / "ZeruDU.ini");
    // With two files gone, only the earlier in the table may appear in the log.
    std::filesystem::remove(dir.Path() / "Physics.ini");
    CapturedLog log;
    EXPECT_FALSE(AssetsExtracted(dir.Path().c_str()));
    const std::string text = log.Text();
    EXPECT_NE(text.find("'" + (dir.Path() / "ZeruDU.ini").string() + "' not found\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Physics.ini"), std::string::npos) << text;
}

TEST(AssetExtraction, AutomaticExtractionNeedsTheExecutable)
{
    testsupport::TempDir dir;
    const std::string saved = platform::GetCurrentFolder();
    // The executable is looked up relative to the current folder, so an empty one guarantees the
    // first failure.
    ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
    char savedPath[sizeof gExecutablePath];
    std::memcpy(savedPath, gExecutablePath, sizeof savedPath);
    {
        CapturedLog log;
        EXPECT_FALSE(AutoExtractAssets());
        EXPECT_NE(log.Text().find("Cannot auto-extract assets: executable 'Varossa.exe' not found (pass -executable "
                                  "<path> to override)"),
                  std::string::npos);
    }
    // Two bytes are enough here, since only the file's presence changes the outcome.
    dir.WriteFile("Varossa.exe", "MZ");
    {
        // The extraction itself is still to come: it reports failure.
        CapturedLog log;
        EXPECT_FALSE(AutoExtractAssets());
        EXPECT_NE(log.Text().find("Running asset extraction from 'Varossa.exe'...\n"), std::string::npos);
    }
    std::memcpy(gExecutablePath, savedPath, sizeof savedPath);
    // The folder must be left before `dir` is destroyed, as a current folder cannot be deleted on
    // every platform.
    platform::SetCurrentFolder(saved.c_str());
}

} // namespace
