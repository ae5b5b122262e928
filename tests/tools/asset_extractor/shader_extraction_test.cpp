// The shader half of the extraction: retail bytecode copied into per-group shader tables,
// the system groups read from their files, the progress and the fatal end on a bad entry.
#include "tools/asset_extractor/asset_extractor.h"

#include "platform/debugger.h"
#include "render/shaders/shader_binary_cache.h"
#include "support/d3d9_shader_writer.h"
#include "support/retail_exe_writer.h"
#include "support/temp_dir.h"
#include "tools/console_tool_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace d3d9 = testsupport::d3d9;

ShaderDescriptor Row(uint64_t address, uint64_t hashcode, uint32_t stage, const char* group)
{
    ShaderDescriptor row;
    row.sourceOffset = address;
    row.hashcode = hashcode;
    row.stage = stage;
    row.family = group;
    return row;
}

uint64_t U64At(const std::string& bytes, size_t at)
{
    // memcpy, because the field may lie at an unaligned address. The caller must make sure that at
    // + 8 does not pass the end of the string.
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

class ShaderExtraction : public ConsoleToolTest {
protected:
    void SetUp() override
    {
        ConsoleToolTest::SetUp();
        exePath = dir / "Varossa.exe";
        out = dir.Path().string();
    }

    void AddShader(uint64_t address, const std::vector<uint32_t>& tokens)
    {
        exe.shaders.push_back({address, d3d9::ExeBytes(tokens)});
    }

    AssetExtractionResult Extract(const std::vector<ShaderDescriptor>& rows, bool overwrite = false)
    {
        // The executable is written once per test, so AddShader has no effect after the first
        // Extract. A rerun reads the same file, and the death test writes its own beforehand.
        if (!fs::exists(exePath)) {
            EXPECT_TRUE(testsupport::WriteRetailExe(exePath, exe));
        }
        AssetExtractionParams params;
        params.pExecutablePath = exePath.c_str();
        params.pOutputPath = out.c_str();
        params.bOverwrite = overwrite;
        params.bExtractShaders = true;
        params.pShaderRows = &rows;
        return Captured([&] { return ExtractAssets(params); });
    }

    std::string Table(const char* group) const { return dir.ReadFile("ruvane_data/d3d9/" + std::string(group) + ".bin"); }

    testsupport::TempDir dir;
    testsupport::RetailExe exe;
    std::string exePath;
    std::string out;
};

TEST_F(ShaderExtraction, RowsSharingAnAddressEachStoreTheirCopy)
{
    const std::vector<uint32_t> pixel = d3d9::Shader(false, d3d9::ReflectionPixelBody());
    const std::vector<uint32_t> vertex = d3d9::Shader(true, d3d9::ReflectionVertexBody());
    AddShader(0x9F1E20, pixel);
    AddShader(0x9F1EC0, vertex);
    const std::vector<ShaderDescriptor> rows = {Row(0x9F1EC0, 0xA1, 1, "Common"), Row(0x9F1EC0, 0xA2, 1, "Common"),
                                                Row(0x9F1E20, 0xB1, 0, "Terrain")};
    const AssetExtractionResult result = Extract(rows);
    EXPECT_TRUE(result.bSuccess);
    EXPECT_EQ(result.numShaderTables, 2u);
    EXPECT_NE(output.find("Found and extracted 2 shader table(s) and 6 .ini file(s)"), std::string::npos) << output;

    const std::vector<uint8_t> stored = d3d9::StoredBytes(vertex);
    ASSERT_EQ(stored.size() % 4, 2u); // 24 + 2k with k odd: the FF FF tail
    const std::string table = Table("Common");
    // The table opens with an 8-byte count and 32 bytes per entry, so with two entries the code
    // starts at 8 + 64 = 72.
    const uint64_t n = 2, base = 8 + 32 * n;
    ASSERT_EQ(table.size(), base + 2 * stored.size());
    EXPECT_EQ(U64At(table, 0), n);
    // Entry 1 starts at 8 + 32 = 40: hashcode at 40, offset of its code from the start of the file
    // at 48, size at 56 and a word of all ones at 64. Both rows name one address, yet the second
    // offset lies a whole copy further on.
    for (uint64_t i = 0; i < n; ++i) {
        EXPECT_EQ(U64At(table, 8 + 32 * i), 0xA1 + i);
        EXPECT_EQ(U64At(table, 16 + 32 * i), base + i * stored.size());
        EXPECT_EQ(U64At(table, 24 + 32 * i), stored.size());
        EXPECT_EQ(U64At(table, 32 + 32 * i), ~0ull);
        EXPECT_EQ(table.substr(base + i * stored.size(), stored.size()), std::string(stored.begin(), stored.end()));
    }
    EXPECT_EQ(Table("Terrain").substr(40), [&] {
        const std::vector<uint8_t> p = d3d9::StoredBytes(pixel);
        return std::string(p.begin(), p.end());
    }());

    // The table is read back through ShaderBinaryCache, which keys its modules by hashcode, so a
    // layout change on the writing side alone shows up here.
    ShaderBinaryCache cache;
    ShaderBinaryCache::ModuleMap modules;
    EXPECT_TRUE(Captured([&] { return cache.LoadTable(dir / "ruvane_data/d3d9/Common.bin", modules); }));
    ASSERT_EQ(modules.count(0xA2), 1u);
    EXPECT_EQ(modules[0xA2].size, stored.size());
}

TEST_F(ShaderExtraction, SystemGroupsComeFromTheirFilesAndUnknownAddressesArePassedOver)
{
    dir.WriteFile("ruvane_data/d3d9/imgui_vs.bin", "imgui vertex bytes");
    // These rows carry address 0. For imgui and dbg_font the code is looked up by group and stage
    // instead, as in imgui_vs.bin and imgui_ps.bin. PostFX has no such files, so its row yields no
    // table, and the run still succeeds.
    const std::vector<ShaderDescriptor> rows = {Row(0, 0xC1, 1, "imgui"), Row(0, 0xC2, 0, "imgui"),
                                                Row(0, 0xD1, 1, "dbg_font"), Row(0, 0xD2, 0, "dbg_font"),
                                                Row(0, 0xE1, 1, "PostFX")};
    const AssetExtractionResult result = Extract(rows);
    EXPECT_TRUE(result.bSuccess);
    EXPECT_EQ(result.numShaderTables, 1u);
    const std::string table = Table("imgui");
    // The missing pixel file costs its own entry but not the table, so the count is 1 although two
    // rows name the group.
    EXPECT_EQ(U64At(table, 0), 1u);
    EXPECT_EQ(U64At(table, 8), 0xC1u);
    EXPECT_EQ(table.substr(40), "imgui vertex bytes");
    EXPECT_NE(output.find("Failed to open imgui shader binary (path: '" + out + "/ruvane_data/d3d9/imgui_ps.bin')!\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed to open dbg_font shader binary"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "ruvane_data/d3d9/dbg_font.bin"));
    EXPECT_FALSE(fs::exists(dir / "ruvane_data/d3d9/PostFX.bin"));
}

TEST_F(ShaderExtraction, ProgressCountsTheRowsAndRerunsSkipEveryTable)
{
    AddShader(0x9F1E20, d3d9::Shader(false, d3d9::ReflectionPixelBody()));
    std::vector<ShaderDescriptor> rows;
    for (uint64_t i = 0; i < 250; ++i)
        rows.push_back(Row(0x9F1E20, 0x1000 + i, 0, i < 120 ? "Common" : "World"));
    EXPECT_EQ(Extract(rows).numShaderTables, 2u);
    for (const char* line : {"Shader(s) extracted: 0/250\n", "Shader(s) extracted: 100/250\n",
                             "Shader(s) extracted: 200/250\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line;
    // The count runs over the 250 rows of both tables together and is printed at multiples of 100
    // from 0, so neither 50 nor a closing 250 appears.
    EXPECT_EQ(output.find("Shader(s) extracted: 50/250"), std::string::npos);
    // The text 200/250 and its line break are 8 characters, so the search starts just past the
    // last expected line.
    EXPECT_EQ(output.find("/250\n", output.find("200/250\n") + 8), std::string::npos);
    EXPECT_NE(output.find("Wrote shader table '" + out + "/ruvane_data/d3d9/World.bin'\n"), std::string::npos);
    EXPECT_EQ(U64At(Table("World"), 0), 130u);

    // Without overwrite the existing files stay as they are. Skipped tables and .ini files are not
    // counted, yet the run is a success.
    const AssetExtractionResult again = Extract(rows);
    EXPECT_TRUE(again.bSuccess);
    EXPECT_EQ(again.numShaderTables, 0u);
    EXPECT_EQ(again.numIniFiles, 0u);
    EXPECT_NE(output.find("'" + out + "/ruvane_data/d3d9/Common.bin' already exists; skipping...\n"),
              std::string::npos)
        << output;
}

TEST_F(ShaderExtraction, AFailedTableWriteIsNotCountedAndLeavesNoFile)
{
    AddShader(0x9F1E20, d3d9::Shader(false, d3d9::ReflectionPixelBody()));
    // A directory in the place of the table makes the file impossible to open. The call also
    // creates the d3d9 directory that the link below needs.
    fs::create_directories(dir / "ruvane_data/d3d9/Common.bin");
    // On Linux /dev/full opens normally but fails writes for lack of space, so this table gets
    // past creation and fails at writing.
    fs::create_symlink("/dev/full", dir / "ruvane_data/d3d9/World.bin");
    const std::vector<ShaderDescriptor> rows = {Row(0x9F1E20, 1, 0, "Common"), Row(0x9F1E20, 2, 0, "World"),
                                                Row(0x9F1E20, 3, 0, "Ocean")};
    // Overwrite must be on, or the directory and the link would pass for existing tables and be
    // skipped.
    const AssetExtractionResult result = Extract(rows, true);
    EXPECT_FALSE(result.bSuccess);
    EXPECT_EQ(result.numShaderTables, 1u);
    EXPECT_EQ(result.numIniFiles, 6u);
    EXPECT_NE(output.find("Failed to create '" + out + "/ruvane_data/d3d9/Common.bin'"), std::string::npos) << output;
    EXPECT_NE(output.find("Failed to write '" + out + "/ruvane_data/d3d9/World.bin'"), std::string::npos) << output;
    // symlink_status looks at the link itself. A plain exists would follow it to /dev/full, which
    // is still there after the link is removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ruvane_data/d3d9/World.bin")));
    EXPECT_TRUE(fs::exists(dir / "ruvane_data/d3d9/Ocean.bin"));
}

using ShaderExtractionDeathTest = ShaderExtraction;

TEST_F(ShaderExtractionDeathTest, AnEntryWithoutItsMagicOrItsEndEndsTheRun)
{
    // The threadsafe style starts the test binary anew for each death check and runs this test
    // again up to that point, so the setup below must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint32_t> noMagic = d3d9::Shader(true, d3d9::ReflectionVertexBody());
    noMagic[2] = 0x42415458; // "XTAB"
    AddShader(0x9F1E20, noMagic);
    // A shader whose end token lies past the end of a cut executable.
    const uint64_t cutAt = 0x800000 + 100;
    AddShader(kRetailImageBase + 0x800000, d3d9::Shader(true, d3d9::ReflectionVertexBody()));
    // The file ends 100 bytes after the second shader starts, and the third address below lies 10
    // bytes before that end.
    exe.cutAt = cutAt;
    ASSERT_TRUE(testsupport::WriteRetailExe(exePath, exe));
    // In turn: a shader with a wrong magic, one cut before its end token, a spot just before the
    // end of the file, and an address where no shader was put. The four must end in the same fatal
    // message.
    const uint64_t addresses[] = {0x9F1E20, kRetailImageBase + 0x800000, kRetailImageBase + cutAt - 10, 0x1000};
    for (uint64_t address : addresses) {
        SCOPED_TRACE(address);
        const std::vector<ShaderDescriptor> rows = {Row(address, 1, 1, "Common")};
        EXPECT_DEATH(
            {
                platform::SetDebuggerOutputForced(true); // the report reaches stderr
                Extract(rows);
            },
            "Fatal: Invalid magic found \\(shader table entry might be invalid\\)");
    }
}

} // namespace
