// The start-up check and the extraction of the six packed configuration files, over
// synthetic retail executables.
#include "tools/asset_extractor/asset_extractor.h"

#include "support/retail_exe_writer.h"
#include "support/temp_dir.h"
#include "tools/console_tool_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using testsupport::kRetailConfigBlocks;
namespace fs = std::filesystem;

// Extracts the packed configuration files in-process from executables written by the test support
// code, and checks the result structure, the log and the folder contents together. A test first
// edits the exe description, writes it to exePath, and only then extracts into out. The console
// text of the call ends up in output, where the tests search it. Between them the tests cover a
// full extraction, files that already exist, files that fail to be read or written, and missing
// input.
class ConfigExtraction : public ConsoleToolTest {
protected:
    void SetUp() override
    {
        ConsoleToolTest::SetUp();
        exePath = dir / "Varossa.exe";
        out = dir / "game";
        fs::create_directories(out);
    }

    // The parameters hold bare pointers into exePath and out. Both are members and stay unchanged
    // during the call, so the pointers remain valid until ExtractAssets returns.
    AssetExtractionResult Extract(bool overwrite = false)
    {
        AssetExtractionParams params;
        params.pExecutablePath = exePath.c_str();
        params.pOutputPath = out.c_str();
        params.bOverwrite = overwrite;
        return Captured([&] { return ExtractAssets(params); });
    }

    // Reads below "game" whatever out holds, so a test that points out at another folder has to
    // read its files through dir instead.
    std::string Read(const char* name) const { return dir.ReadFile("game/" + std::string(name)); }
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }

    testsupport::TempDir dir;
    testsupport::RetailExe exe;
    std::string exePath;
    std::string out;
};

TEST_F(ConfigExtraction, SixPackedTextsComeOutEqual)
{
    // Only blocks 0 and 5 get a text of their own here; RetailConfigText supplies the expected
    // text for all six, whether set or left alone.
    exe.texts[0] = "ABB; system settings\nSETVIDEO PAL60\n";
    exe.texts[5] = "GRAVITYCOEF 1\n[Bike]\nMASSCOEF 0.8\n";
    ASSERT_TRUE(testsupport::WriteRetailExe(exePath, exe));
    out = dir / "new/deeper"; // made with its parents
    const AssetExtractionResult result = Extract();
    EXPECT_TRUE(result.bSuccess);
    EXPECT_EQ(result.numShaderTables, 0u);
    EXPECT_EQ(result.numIniFiles, 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dir.ReadFile("new/deeper/" + std::string(kRetailConfigBlocks[i].name)),
                  testsupport::RetailConfigText(exe, i))
            << kRetailConfigBlocks[i].name;
    // The packed bytes 0x41 0x03 0x00 unpack to "ABB".
    const std::string packed = dir.ReadFile("Varossa.exe").substr(0xB9C460, 3);
    // The length 3 is given explicitly because the bytes include a zero, which would end the
    // string early if it were built from a plain literal.
    EXPECT_EQ(packed, std::string("\x41\x03\x00", 3));
    EXPECT_NE(output.find("Reading packed config file 'SystemPC.ini' at offset 0xb9c460...\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Wrote .ini to '" + out + "/Physics.ini'\n"), std::string::npos) << output;
    EXPECT_NE(output.find("==== Summary ====\nFound and extracted 0 shader table(s) and 6 .ini file(s) to disk\n"),
              std::string::npos)
        << output;
}

TEST_F(ConfigExtraction, ExistingFilesAreKeptAndOnlyMissingOnesWritten)
{
    ASSERT_TRUE(testsupport::WriteRetailExe(exePath, exe));
    struct Case {
        const char* what;
        std::set<std::string> missing;   // the rest exist with the text "kept"
        std::string folder;              // one of them is a folder instead
        std::string lowerCase;           // one of them is spelt in lower case
        bool overwrite;
        const char* namedMissing;        // the file HasExtractedAssets names, null: it answers true
        uint32_t written;
    };
    const Case cases[] = {
        {"only Physics.ini missing", {"Physics.ini"}, "", "", false, "Physics.ini", 1},
        {"ZeruDU.ini and Replay.ini missing", {"ZeruDU.ini", "Replay.ini"}, "", "", false, "ZeruDU.ini", 2},
        {"a folder Audio.ini", {}, "Audio.ini", "", false, nullptr, 0},
        {"a file spelt physics.ini", {}, "", "Physics.ini", false, nullptr, 0},
        {"overwrite", {}, "", "", true, nullptr, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, since files left by the case before would count
        // as existing and change the number written.
        fs::remove_all(out);
        fs::create_directories(out);
        for (const auto& block : kRetailConfigBlocks) {
            const std::string name = block.name;
            if (c.missing.count(name))
                continue;
            if (name == c.folder)
                fs::create_directory(fs::path(out) / name);
            else if (name == c.lowerCase)
                dir.WriteFile("game/physics.ini", "kept");
            else
                dir.WriteFile("game/" + name, "kept");
        }
        // Asked before the extraction, which would create the missing files. The whole output is
        // compared, so with both ZeruDU.ini and Replay.ini missing only the first may be named.
        const bool present = Captured([&] { return HasExtractedAssets(out.c_str()); });
        EXPECT_EQ(present, c.namedMissing == nullptr);
        if (c.namedMissing) {
            EXPECT_EQ(output, "'" + out + "/" + c.namedMissing + "' not found\n");
        } else {
            EXPECT_EQ(output, "");
        }

        const AssetExtractionResult result = Extract(c.overwrite);
        EXPECT_TRUE(result.bSuccess);
        EXPECT_EQ(result.numIniFiles, c.written);
        // Every file is either written or reported as skipped, so the two numbers add up to six:
        // with two files missing, four skip lines are expected, and with overwrite none.
        EXPECT_EQ(Count("already exists; skipping...\n"), 6 - c.written) << output;
        EXPECT_NE(output.find("extracted 0 shader table(s) and " + std::to_string(c.written) + " .ini file(s)"),
                  std::string::npos)
            << output;
        for (int i = 0; i < 6; ++i) {
            const std::string name = kRetailConfigBlocks[i].name;
            if (name == c.folder) {
                // A folder with a file's name counts as existing: it is skipped and stays a
                // folder.
                EXPECT_TRUE(fs::is_directory(fs::path(out) / name));
            } else if (name == c.lowerCase) {
                // The lower-case file satisfies the lookup, so no second file may appear beside it
                // under the listed spelling.
                EXPECT_FALSE(fs::exists(fs::path(out) / name));
            } else {
                const bool written = c.overwrite || c.missing.count(name);
                EXPECT_EQ(Read(name.c_str()), written ? testsupport::RetailConfigText(exe, i) : "kept") << name;
                if (!written) {
                    EXPECT_NE(output.find("'" + out + "/" + name + "' already exists; skipping...\n"),
                              std::string::npos);
                }
            }
        }
    }
}

TEST_F(ConfigExtraction, AFileThatCannotBeReadOrWrittenIsNeitherKeptNorCounted)
{
    // Cut inside the last block: the other five come out, "Physics.ini" does not.
    exe.cutAt = kRetailConfigBlocks[5].address - testsupport::kRetailExeImageBase + 100;
    ASSERT_TRUE(testsupport::WriteRetailExe(exePath, exe));
    AssetExtractionResult result = Extract();
    EXPECT_FALSE(result.bSuccess);
    EXPECT_EQ(result.numIniFiles, 5u);
    EXPECT_FALSE(fs::exists(fs::path(out) / "Physics.ini"));
    EXPECT_NE(output.find("[ERROR]"), std::string::npos);
    EXPECT_NE(output.find("ends inside packed config file 'Physics.ini'; not written"), std::string::npos) << output;
    // Block 4 is the last one before the cut and must still come out whole.
    EXPECT_EQ(Read("Replay.ini"), testsupport::RetailConfigText(exe, 4));

    // A target that cannot be created (a folder) or written (a full device) while overwriting.
    exe.cutAt = 0;
    ASSERT_TRUE(testsupport::WriteRetailExe(exePath, exe));
    // The first extraction wrote no Physics.ini, so the name is free for a folder. Audio.ini was
    // written and has to be removed before a link can take its name.
    fs::create_directory(fs::path(out) / "Physics.ini");
    fs::remove(fs::path(out) / "Audio.ini");
    // Opening /dev/full succeeds and the failure comes only when data is written, so this reaches
    // the write error and not the create error.
    fs::create_symlink("/dev/full", fs::path(out) / "Audio.ini");
    result = Extract(true);
    EXPECT_FALSE(result.bSuccess);
    // Six files less the folder and the full device leaves four, and the summary below must give
    // the same number.
    EXPECT_EQ(result.numIniFiles, 4u);
    EXPECT_NE(output.find("Failed to create '" + out + "/Physics.ini'"), std::string::npos) << output;
    EXPECT_NE(output.find("Failed to write '" + out + "/Audio.ini'"), std::string::npos) << output;
    EXPECT_EQ(output.find("Wrote .ini to '" + out + "/Audio.ini'"), std::string::npos) << output;
    // symlink_status looks at the link itself. A plain exists would follow it to /dev/full, which
    // is there, and so could not show that the failed target was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(out) / "Audio.ini")));
    EXPECT_NE(output.find("and 4 .ini file(s)"), std::string::npos);
}

TEST_F(ConfigExtraction, NoExecutableOrNoPathWritesNothing)
{
    // The first pass has nothing at the path and the second a folder. Opening a folder for reading
    // can succeed on Linux, so that case needs its own check, and both must give the same message.
    for (bool folder : {false, true}) {
        if (folder)
            fs::create_directory(exePath);
        const AssetExtractionResult result = Extract();
        EXPECT_FALSE(result.bSuccess);
        EXPECT_EQ(result.numIniFiles, 0u);
        EXPECT_NE(output.find("Failed to open executable '" + exePath + "' for read!\n"), std::string::npos) << output;
        EXPECT_TRUE(fs::is_empty(out));
    }
    // pOutputPath is left at its default, null. The assertion is logged and the call still returns
    // a failed result, so the test can go on.
    AssetExtractionParams params;
    params.pExecutablePath = exePath.c_str();
    const AssetExtractionResult result = Captured([&] { return ExtractAssets(params); });
    EXPECT_FALSE(result.bSuccess);
    EXPECT_NE(output.find("Assertion failure: 'params.pOutputPath != nullptr'"), std::string::npos) << output;
}

} // namespace
