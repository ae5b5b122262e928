// ruvane_assetextractor run as a user runs it.
#include "support/d3d9_shader_writer.h"
#include "support/retail_exe_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace d3d9 = testsupport::d3d9;

// Starts the extractor as a separate program and judges it by its exit code, its captured output
// and the files it leaves in a temporary folder. Each run goes through one helper, which passes
// the arguments on unchanged. One test extracts from a synthetic executable and then repeats the
// same command over the files just written; the other tries wrong arguments and bad input, and
// ends with a run that must succeed.
testsupport::ProgramResult RunExtractor(const std::vector<std::string>& arguments)
{
    return testsupport::RunProgram(RUVANE_ASSET_EXTRACTOR, arguments);
}

TEST(AssetExtractorProgram, ShadersOfTheBuiltInRowsGoToTheirGroupTables)
{
    testsupport::TempDir dir;
    testsupport::RetailExe exe;
    exe.shaders.push_back({0x9F1E20, d3d9::ExeBytes(d3d9::Shader(false, d3d9::ReflectionPixelBody()))});
    exe.shaders.push_back({0x9F1EC0, d3d9::ExeBytes(d3d9::Shader(true, d3d9::ReflectionVertexBody()))});
    ASSERT_TRUE(testsupport::WriteRetailExe(dir / "retail.exe", exe));
    const testsupport::ProgramResult run =
        RunExtractor({"-executable", dir / "retail.exe", "-output", dir / "out", "-shaders"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Found and extracted 1 shader table(s) and 6 .ini file(s) to disk"), std::string::npos)
        << run.output;
    // This message must appear although the run ended with exit code 0 above: a missing imgui
    // shader binary is reported, not treated as a failure.
    EXPECT_NE(run.output.find("Failed to open imgui shader binary"), std::string::npos) << run.output;
    EXPECT_EQ(dir.ReadFile("out/Physics.ini"), testsupport::RetailConfigText(exe, 5));
    const std::string table = dir.ReadFile("out/ruvane_data/d3d9/Common.bin");
    // The count and four entries take 8 + 4 * 32 = 136 bytes, exactly the size of the 17-word
    // header array below. It has to be an ASSERT, because the memcpy would otherwise read past the
    // end of a shorter string.
    ASSERT_GE(table.size(), 8u + 4 * 32);
    uint64_t header[1 + 4 * 4];
    std::memcpy(header, table.data(), sizeof header);
    EXPECT_EQ(header[0], 4u);
    const uint64_t hashcodes[] = {0x67749905253F9918ull, 0xE7ECCEF60A121305ull, 0x0389DC3DDFCD5B65ull,
                                  0x23517CB89E00E4FEull};
    // An entry is four 64-bit words with its hash first, after the leading count. Entry 2, for
    // example, starts at header[1 + 4 * 2] = header[9].
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(header[1 + 4 * i], hashcodes[i]) << i;

    // Again: every file exists, nothing is written, and that is no failure.
    const testsupport::ProgramResult again =
        RunExtractor({"-executable", dir / "retail.exe", "-output", dir / "out", "-shaders"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.output.find("Found and extracted 0 shader table(s) and 0 .ini file(s)"), std::string::npos);
}

TEST(AssetExtractorProgram, WrongCommandLinesAndMissingInputFail)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteRetailExe(dir / "Varossa.exe", testsupport::RetailExe{}));
    // The World row stands between the two Common rows, which is what makes the tool refuse the
    // list.
    dir.WriteFile("split.txt", "0x9F1E20 1 ps 0 0 Common 0\n0x9F1E20 2 ps 0 0 World 0\n0x9F1E20 3 ps 0 0 Common 0\n");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* text;
    };
    const Case cases[] = {
        {{"-help"}, 0, "USAGE: ruvane_assetextractor"},
        {{"-exectuable", "x"}, 1, "USAGE: ruvane_assetextractor"},
        {{"-executable", dir / "nothere.exe", "-output", dir / "out"}, 1, "for read!"},
        {{"-executable", dir / "Varossa.exe", "-output", dir / "out", "-shaders", "-rows", dir / "split.txt"}, 1,
         "the rows of group 'Common' are not together"},
        {{"-executable", dir / "Varossa.exe", "-output", dir / "out", "-shaders", "-rows", dir / "none.txt"}, 1,
         "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.text);
        const testsupport::ProgramResult run = RunExtractor(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
    // The two cases with a bad row list had a readable executable, so this also shows that a
    // refused list leaves no configuration file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/SystemPC.ini"));

    // The debug lines with -verbose.
    const testsupport::ProgramResult run = RunExtractor({"-verbose", "-executable", dir / "Varossa.exe",
                                                         "-output", dir.Path().string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[DEBUG] "), std::string::npos);
    EXPECT_NE(run.output.find("and 6 .ini file(s)"), std::string::npos);
}

} // namespace
