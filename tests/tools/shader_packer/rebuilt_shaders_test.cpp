// The table of the program's own shaders that the build packs (ruvane_rebuilt_shaders): the
// packer unpacks it against the shader descriptor rows, and every row finds its module, of
// its row's stage, and the table holds nothing else.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(RUVANE_REBUILT_SHADERS) && defined(RUVANE_SOURCE_DIR)
namespace {

// The descriptor rows' hashcodes and stages ("vs" or "ps"). Every row of the file names one
// of the program's own shaders: the retail permutations' rows are not part of it.
std::map<uint64_t, std::string> RebuiltDescriptorRows(const std::string& text)
{
    std::map<uint64_t, std::string> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string offset, hashcode, stage;
        if (!(words >> offset >> hashcode >> stage) || offset[0] == '#')
            continue;
        rows.emplace(std::stoull(hashcode, nullptr, 16), stage);
    }
    return rows;
}

// The execution model of the module's first entry point (0 vertex, 4 fragment), -1 without one.
int RebuiltExecutionModel(const std::string& module)
{
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    if (words.size() < 5 || words[0] != 0x07230203u)
        return -1;
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        if (count == 0)
            return -1;
        if ((words[i] & 0xFFFFu) == 15 && i + 1 < words.size())
            return int(words[i + 1]);
        i += count;
    }
    return -1;
}

// Whether the module samples an image (OpImageSampleImplicitLod or OpImageSampleExplicitLod).
bool RebuiltSamplesAnImage(const std::string& module)
{
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16, op = words[i] & 0xFFFFu;
        if (count == 0)
            return false;
        if (op == 87 || op == 88)
            return true;
        i += count;
    }
    return false;
}

TEST(RebuiltShaderTable, HoldsTheModuleOfEveryDescriptorRowAtItsStageAndNothingElse)
{
    testsupport::TempDir dir;
    const std::map<uint64_t, std::string> rows =
        RebuiltDescriptorRows(dir.ReadFile(std::string(RUVANE_SOURCE_DIR) + "/data/ruvane_data/shader_descriptors.txt"));
    ASSERT_EQ(rows.size(), 42u);
    std::string list;
    for (const auto& [hashcode, stage] : rows) {
        char line[64];
        std::snprintf(line, sizeof line, "0x%016llX row.%s.spv\n", (unsigned long long)hashcode,
                      stage == "vs" ? "vert" : "frag");
        list += line;
    }
    dir.WriteFile("rows.list", list);

    const testsupport::ProgramResult result = testsupport::RunProgram(
        RUVANE_SHADER_PACKER, {"-unpack", RUVANE_REBUILT_SHADERS, "-list", dir / "rows.list", "-output", dir / "out"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // A record that no row names would be skipped; the count is the table's own.
    EXPECT_THAT(result.output, testing::Not(testing::HasSubstr("Skipping entry")));
    EXPECT_THAT(result.output, testing::HasSubstr("Unpacked 42 shaders"));
    for (const auto& [hashcode, stage] : rows) {
        char name[64];
        std::snprintf(name, sizeof name, "out/%016llX.%s.spv", (unsigned long long)hashcode,
                      stage == "vs" ? "vert" : "frag");
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
        EXPECT_EQ(RebuiltExecutionModel(dir.ReadFile(name)), stage == "vs" ? 0 : 4) << name;
    }
}

// A movie's material with one texture (its pictures, a font's glyph page) selects the Flash
// permutation with one used slot; its pixel shader must read that texture, or every picture
// and letter comes out as a block of the vertex colour. The flat-colour permutation reads none.
TEST(RebuiltShaderTable, TheFlashPermutationWithATextureSamplesItAndTheFlatOneDoesNot)
{
    testsupport::TempDir dir;
    dir.WriteFile("rows.list", "0xEAA3ED0FE42E70D0 textured.frag.spv\n0xE226DD1D6A7B7ED7 flat.frag.spv\n");
    const testsupport::ProgramResult result = testsupport::RunProgram(
        RUVANE_SHADER_PACKER, {"-unpack", RUVANE_REBUILT_SHADERS, "-list", dir / "rows.list", "-output", dir / "out"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(RebuiltSamplesAnImage(dir.ReadFile("out/EAA3ED0FE42E70D0.frag.spv")));
    EXPECT_FALSE(RebuiltSamplesAnImage(dir.ReadFile("out/E226DD1D6A7B7ED7.frag.spv")));
}

} // namespace
#endif
