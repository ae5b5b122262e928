#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"

#include "core/logger.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A hand-made SPIR-V module holding only the instructions the reflection reads.
class Spirv {
public:
    explicit Spirv(uint32_t bound = 64) { words_ = {0x07230203u, 0x00010000u, 0, bound, 0}; }
    Spirv& Op(uint32_t opcode, std::initializer_list<uint32_t> operands)
    {
        words_.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
        words_.insert(words_.end(), operands);
        return *this;
    }
    Spirv& EntryPoint(uint32_t model) { return Op(15, {model, 1, 0x6E69616D, 0}); }
    // An input or output variable with a location.
    Spirv& InOut(uint32_t id, uint32_t storage, uint32_t location)
    {
        Op(71, {id, 30, location});
        return Op(59, {60, id, storage});
    }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(words_.size() * 4);
        std::memcpy(b.data(), words_.data(), b.size());
        return b;
    }
    std::vector<uint32_t> words_;
};

bool Parse(const std::vector<uint8_t>& bytes, ShaderReflection* r)
{
    return ShaderBinaryCache::ParseSpirv(bytes.data(), bytes.size(), r);
}

// Writes a table: N, entries {hash, offset, size, ~0}, then the payload.
std::string WriteTable(const testsupport::TempDir& dir, uint64_t count,
                       const std::vector<std::array<uint64_t, 3>>& entries, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &count, 8);
    for (const auto& e : entries) {
        const uint64_t w[4] = {e[0], e[1], e[2], ~0ull};
        const size_t at = b.size();
        b.resize(at + 32);
        std::memcpy(b.data() + at, w, 32);
    }
    b.insert(b.end(), payload.begin(), payload.end());
    dir.WriteFile("shader_cache.bin", b.data(), b.size());
    return dir / "shader_cache.bin";
}

std::vector<uint8_t> ValidPixelModule() { return Spirv().EntryPoint(4).InOut(10, 1, 0).Bytes(); }

} // namespace

TEST(ShaderSpirv, VertexInputsMasksAndLocationTable)
{
    Spirv s;
    s.EntryPoint(0)
        .InOut(10, 1, 0)  // position
        .InOut(11, 1, 7)  // colour 1
        .InOut(12, 1, 9)  // texture coordinate 1
        .InOut(13, 1, 4)  // tangent
        .InOut(14, 3, 2)  // an output
        .Op(59, {60, 15, 1}); // built-in input without a location
    s.Op(71, {12, 14});       // flat
    ShaderReflection r;
    ASSERT_TRUE(Parse(s.Bytes(), &r));
    EXPECT_EQ(r.inputMask, 0x291u);
    EXPECT_EQ(r.outputMask, 0x4u);
    EXPECT_EQ(r.flatMask, 0x200u);
    EXPECT_EQ(r.samplerIndexBytes, 32u);
    ASSERT_EQ(r.numVertexInputs, 4u);
    const uint8_t expected[4][3] = {{0, 0, 0}, {7, 10, 1}, {9, 5, 1}, {4, 6, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.vertexInputs[i].location, expected[i][0]);
        EXPECT_EQ(r.vertexInputs[i].usage, expected[i][1]);
        EXPECT_EQ(r.vertexInputs[i].usageIndex, expected[i][2]);
    }
}

TEST(ShaderSpirv, Location16RejectsAVertexShaderOnly)
{
    ShaderReflection r;
    EXPECT_FALSE(Parse(Spirv().EntryPoint(0).InOut(10, 1, 16).Bytes(), &r));
    ASSERT_TRUE(Parse(Spirv().EntryPoint(4).InOut(10, 1, 16).Bytes(), &r));
    EXPECT_EQ(r.inputMask, 1u << 16);
    EXPECT_EQ(r.numVertexInputs, 0u);
    // Locations above 31 are skipped, not rejected.
    ASSERT_TRUE(Parse(Spirv().EntryPoint(0).InOut(10, 1, 40).Bytes(), &r));
    EXPECT_EQ(r.inputMask, 0u);
}

TEST(ShaderSpirv, BindingsOfSetZeroSortedWithTheirKinds)
{
    Spirv s;
    s.EntryPoint(4);
    s.Op(30, {20, 21});          // struct
    s.Op(32, {22, 2, 20});       // pointer Uniform -> struct
    s.Op(25, {23, 24, 3, 0, 0, 0, 1, 0}); // cube image
    s.Op(28, {25, 23, 26});      // array of cube images
    s.Op(32, {27, 0, 25});       // pointer UniformConstant -> array
    s.Op(25, {28, 24, 2, 0, 0, 0, 1, 0}); // 3D image
    s.Op(32, {29, 0, 28});
    s.Op(59, {22, 30, 2}).Op(71, {30, 34, 0}).Op(71, {30, 33, 10}); // uniform, set 0 binding 10
    s.Op(59, {27, 31, 0}).Op(71, {31, 34, 0}).Op(71, {31, 33, 14}); // cube array, binding 14
    s.Op(59, {22, 32, 2}).Op(71, {32, 34, 1}).Op(71, {32, 33, 0});  // set 1: not reflected
    s.Op(59, {29, 33, 0}).Op(71, {33, 33, 13});                      // no set: not reflected
    s.Op(59, {29, 34, 0}).Op(71, {34, 34, 0}).Op(71, {34, 33, 13}); // 3D, binding 13
    ShaderReflection r;
    ASSERT_TRUE(Parse(s.Bytes(), &r));
    ASSERT_EQ(r.numBindings, 3u);
    EXPECT_EQ(r.bindings[0].binding, 10u);
    EXPECT_EQ(r.bindings[0].descriptorType, kDescriptorTypeUniformBuffer);
    EXPECT_EQ(r.bindings[0].viewType, 0x7FFFFFFFu);
    EXPECT_EQ(r.bindings[0].accessMask, 0x08u);
    EXPECT_EQ(r.bindings[1].binding, 13u);
    EXPECT_EQ(r.bindings[1].viewType, 2u);
    EXPECT_EQ(r.bindings[2].binding, 14u);
    EXPECT_EQ(r.bindings[2].slot, 14u);
    EXPECT_EQ(r.bindings[2].descriptorType, kDescriptorTypeSampledImage);
    EXPECT_EQ(r.bindings[2].viewType, 3u);
    EXPECT_EQ(r.bindings[2].descriptorCount, 1u);
    EXPECT_EQ(r.bindings[2].accessMask, 0x20u);
}

TEST(ShaderSpirv, MalformedModulesAreRejected)
{
    ShaderReflection r;
    std::vector<uint8_t> good = ValidPixelModule();
    EXPECT_TRUE(Parse(good, &r));
    EXPECT_FALSE(ShaderBinaryCache::ParseSpirv(good.data(), 19, &r));
    std::vector<uint8_t> bad = good;
    bad[0] ^= 1; // magic
    EXPECT_FALSE(Parse(bad, &r));
    Spirv zero;
    zero.words_.push_back(0); // word count 0
    EXPECT_FALSE(Parse(zero.Bytes(), &r));
    Spirv overrun;
    overrun.words_.push_back(9u << 16 | 59); // runs past the end
    overrun.words_.push_back(1);
    EXPECT_FALSE(Parse(overrun.Bytes(), &r));
    // Ids at or above the bound are ignored.
    ASSERT_TRUE(Parse(Spirv(8).EntryPoint(0).InOut(10, 1, 20).Bytes(), &r));
    EXPECT_EQ(r.inputMask, 0u);
}

class ShaderTableTest : public testing::Test {
protected:
    void SetUp() override { LogResetForTests(); }
    void TearDown() override { LogResetForTests(); }
    testsupport::TempDir dir_;
    ShaderBinaryCache cache_;
    ShaderBinaryCache::ModuleMap modules_;
};

TEST_F(ShaderTableTest, RangesUpToTheEndAreAcceptedAndTheFirstDuplicateWins)
{
    const std::vector<uint8_t> module = ValidPixelModule();
    std::vector<uint8_t> payload = module;
    payload.insert(payload.end(), module.begin(), module.end());
    const uint64_t h = 8 + 2 * 32;
    const std::string path =
        WriteTable(dir_, 2, {{0x11, h, module.size()}, {0x11, h + module.size(), module.size()}}, payload);
    testsupport::StderrLog log;
    EXPECT_TRUE(cache_.LoadTable(path, modules_));
    const std::string text = log.Stop();
    EXPECT_NE(text.find(">> Successfully parsed '" + path + "' (found 2 shaders in table)\n"), std::string::npos);
    ASSERT_EQ(modules_.size(), 1u);
    EXPECT_EQ(modules_[0x11].size, module.size());
    EXPECT_EQ(std::memcmp(modules_[0x11].code, module.data(), module.size()), 0);
    // The first entry's module: the one right after the header.
    const uint8_t* firstModule = modules_[0x11].code;
    EXPECT_EQ(std::memcmp(firstModule - h, "\x02\0\0\0\0\0\0\0", 8), 0);
}

TEST_F(ShaderTableTest, HeaderChecksAreOverflowSafe)
{
    struct Case {
        uint64_t count;
        size_t extra;
        const char* claim;
    };
    const Case cases[] = {
        {0, 0, "claims 0 entries (8 bytes) but the file is only 8 bytes"},
        {3, 64, "claims 3 entries (104 bytes) but the file is only 72 bytes"},
        // 32 x N + 8 wraps around in 64 bits: a naive check would accept the header.
        {0x0800000000000000ull, 0, "claims 576460752303423488 entries (18446744073709551615 bytes)"},
    };
    for (const Case& c : cases) {
        ShaderBinaryCache cache;
        ShaderBinaryCache::ModuleMap modules;
        const std::string path = WriteTable(dir_, c.count, {}, std::vector<uint8_t>(c.extra));
        testsupport::StderrLog log;
        EXPECT_FALSE(cache.LoadTable(path, modules)) << c.count;
        const std::string text = log.Stop();
        EXPECT_NE(text.find("[ERROR] render/shaders/shader_binary_cache.cpp:"), std::string::npos);
        EXPECT_NE(text.find("Shader table '" + path + "' is corrupt or was built by another build: its header " +
                            c.claim),
                  std::string::npos)
            << text;
        EXPECT_TRUE(modules.empty());
    }
}

TEST_F(ShaderTableTest, EntryRangesAreCheckedWithoutWrapping)
{
    const std::vector<uint8_t> module = ValidPixelModule();
    const uint64_t h = 8 + 2 * 32;
    const uint64_t end = h + module.size();
    struct Case {
        uint64_t offset, size;
        const char* range;
    };
    const Case cases[] = {
        {h + 1, module.size(), nullptr},         // one byte past the end
        {h - 1, 4, nullptr},                     // inside the header
        {h, ~0ull - h + 1, nullptr},             // offset + size wraps to 0
        {~0ull - 3, 8, "[18446744073709551612, 18446744073709551615)"},
    };
    for (const Case& c : cases) {
        ShaderBinaryCache cache;
        ShaderBinaryCache::ModuleMap modules;
        const std::string path = WriteTable(dir_, 2, {{0x1, h, module.size()}, {0xABC, c.offset, c.size}}, module);
        testsupport::StderrLog log;
        EXPECT_FALSE(cache.LoadTable(path, modules));
        const std::string text = log.Stop();
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "is corrupt: entry 1 (hashcode 0x0000000000000abc) bytecode range [%llu, %llu) is outside the "
                      "%llu byte table\n",
                      (unsigned long long)c.offset,
                      (unsigned long long)(c.offset > ~0ull - c.size ? ~0ull : c.offset + c.size),
                      (unsigned long long)end);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        if (c.range) {
            EXPECT_NE(text.find(c.range), std::string::npos) << text;
        }
        // The entry accepted before the bad one stays.
        EXPECT_EQ(modules.count(0x1), 1u);
    }
}

TEST_F(ShaderTableTest, GetShaderLoadsOnceAndReportsMissingAndInvalidModules)
{
    const std::vector<uint8_t> good = ValidPixelModule();
    std::vector<uint8_t> invalid = Spirv().EntryPoint(0).InOut(10, 1, 16).Bytes();
    std::vector<uint8_t> payload = good;
    payload.insert(payload.end(), invalid.begin(), invalid.end());
    const uint64_t h = 8 + 2 * 32;
    cache_.SetTablePath(WriteTable(dir_, 2, {{0x10, h, good.size()}, {0x20, h + good.size(), invalid.size()}}, payload));

    ShaderDescriptor d;
    d.family = "World";
    d.hashcode = 0x10;
    EXPECT_EQ(cache_.GetReflection(d), nullptr);
    ShaderModuleRef m = cache_.GetShader(d);
    EXPECT_EQ(m.size, good.size());
    ASSERT_NE(cache_.GetReflection(d), nullptr);
    EXPECT_EQ(cache_.GetReflection(d)->inputMask, 1u);

    testsupport::StderrLog log;
    d.hashcode = 0x20;
    m = cache_.GetShader(d);
    EXPECT_EQ(m.code, nullptr);
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(cache_.GetReflection(d), nullptr);
    d.hashcode = 0x30;
    EXPECT_EQ(cache_.GetShader(d).code, nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Failed to load shader 0x0000000000000020: invalid SPIR-V or vertex input location\n"),
              std::string::npos);
    EXPECT_NE(text.find("Failed to load shader 0x0000000000000030 (shader table 'World'): missing from '" +
                        cache_.GetTablePath() + "'\n"),
              std::string::npos);
    // The table was read once: no second "Loading" or "parsed" line.
    EXPECT_EQ(text.find("Successfully parsed"), std::string::npos);
}

TEST_F(ShaderTableTest, MissingTableIsTriedOnce)
{
    cache_.SetTablePath(dir_ / "none.bin");
    ShaderDescriptor d;
    testsupport::StderrLog log;
    EXPECT_EQ(cache_.GetShader(d).code, nullptr);
    EXPECT_EQ(cache_.GetShader(d).code, nullptr);
    const std::string text = log.Stop();
    const std::string line = "Shader table '" + cache_.GetTablePath() + "' does not exist\n";
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);
}

#ifdef RUVANE_SAMPLE_SHADER_CACHE
// The table that ruvane_shaderPacker packs from glslc output at build time.
TEST_F(ShaderTableTest, TablePackedByTheShaderPacker)
{
    cache_.SetTablePath(RUVANE_SAMPLE_SHADER_CACHE);
    ShaderDescriptorTable table;
    ASSERT_TRUE(table.Load(std::string(RUVANE_SOURCE_DIR) + "/data/ruvane_data/shader_descriptors.txt"));
    ASSERT_EQ(table.Rows().size(), 42u);
    for (const ShaderDescriptor& d : table.Rows()) {
        const ShaderModuleRef m = cache_.GetShader(d);
        ASSERT_NE(m.code, nullptr) << std::hex << d.hashcode;
        const ShaderReflection* r = cache_.GetReflection(d);
        ASSERT_NE(r, nullptr);
        // The debug windows' own pair is checked with the debug tools, the post effects'
        // stand-ins with the post effects.
        if (std::string(d.family) == "imgui" || std::string(d.family) == "PostFX")
            continue;
        // The movies' textured permutation (their pictures and a font's glyph pages) is built
        // from the picture pair, so that it reads the texture its material binds.
        const bool texturedFlash = std::string(d.family) == "Flash" &&
                                   (d.hashcode == 0x6A3BBAFCCB03FACDull || d.hashcode == 0xEAA3ED0FE42E70D0ull);
        if (std::string(d.family) == "Picture" || texturedFlash) {
            // The picture holder's pair: the movies' position and colour and a texture
            // coordinate in; the pixel shader reads the picture on texture stage 0.
            if (d.stage == 1) {
                ASSERT_EQ(r->numVertexInputs, 3u);
                EXPECT_EQ(r->vertexInputs[0].usage, 0);
                EXPECT_EQ(r->vertexInputs[1].usage, 10);
            } else {
                EXPECT_EQ(r->numVertexInputs, 0u);
                ASSERT_GE(r->numBindings, 1u);
                EXPECT_EQ(r->bindings[0].binding, 13u);
                EXPECT_EQ(r->bindings[0].descriptorType, kDescriptorTypeSampledImage);
            }
            continue;
        }
        if (std::string(d.family) == "Flash") {
            // The movies' pair: position and colour in (the matrix comes from the per-draw
            // block); the pixel shader reads nothing but its input.
            ASSERT_EQ(r->numVertexInputs, d.stage == 1 ? 2u : 0u);
            if (d.stage == 1) {
                EXPECT_EQ(r->vertexInputs[0].usage, 0);
                EXPECT_EQ(r->vertexInputs[1].usage, 10);
            }
            continue;
        }
        if (std::string(d.family) == "Movie") {
            // The movie screen's pair: a position and a texture coordinate in, then the three
            // planes of a frame.
            EXPECT_EQ(r->numVertexInputs, d.stage == 1 ? 2u : 0u);
        } else if (d.stage == 1 && std::string(d.family) == "dbg_font") {
            // The debug font's vertex shader: the text's own layout, checked with the text.
            EXPECT_GT(r->numVertexInputs, 0u);
        } else if (d.hashcode == 0x23517CB89E00E4FEull || d.hashcode == 0xA3C92B4BB12D6EE3ull) {
            // The default pair stays the program's own: a position, a colour and a texture
            // coordinate in; the pixel constants at binding 10.
            EXPECT_EQ(r->numVertexInputs, d.stage == 1 ? 3u : 0u);
            if (d.stage == 0) {
                ASSERT_GE(r->numBindings, 1u);
                EXPECT_EQ(r->bindings[0].binding, 10u);
            }
        } else if (d.stage == 1) {
            // sample_world.vert: a position and a colour in; the per-draw block is the
            // device's own binding, no descriptor of the table.
            ASSERT_EQ(r->numVertexInputs, 2u);
            EXPECT_EQ(r->vertexInputs[0].usage, 0);
            EXPECT_EQ(r->vertexInputs[1].usage, 10);
            EXPECT_EQ(r->inputMask, 0x41u);
            EXPECT_EQ(r->numBindings, 0u);
        } else if (std::string(d.family) == "dbg_font") {
            // The debug font's own pixel shader: the atlas on texture stage 0.
            EXPECT_EQ(r->numVertexInputs, 0u);
            ASSERT_GE(r->numBindings, 1u);
            EXPECT_EQ(r->bindings[0].binding, 13u);
            EXPECT_EQ(r->bindings[0].descriptorType, kDescriptorTypeSampledImage);
        } else {
            // sample_world.frag: the interpolated colour alone.
            EXPECT_EQ(r->numVertexInputs, 0u);
            EXPECT_EQ(r->numBindings, 0u);
        }
    }
}
#endif

TEST(ShaderDescriptorTable, RowsFamiliesAndMalformedLines)
{
    ShaderDescriptorTable table;
    {
        testsupport::StderrLog log;
        EXPECT_FALSE(table.Parse("# comment\n\n12 0xA 1 0 0 World 0\n", "t")); // stage word
        EXPECT_NE(log.Stop().find("'t': line 3 is malformed"), std::string::npos);
    }
    ASSERT_TRUE(table.Parse("12 0xA vs 0x11 7 World 0\n0 10 ps 3 4 PostFX 1\n0 11 vs 0 0 World 0\n", "t"));
    ASSERT_EQ(table.Rows().size(), 3u);
    const ShaderDescriptor& v = table.Rows()[0];
    EXPECT_EQ(v.sourceOffset, 12u);
    EXPECT_EQ(v.hashcode, 0xAu);
    EXPECT_EQ(v.stage, 1u);
    EXPECT_EQ(v.vsParamFlags, 0x11u);
    EXPECT_EQ(v.vsParamFlags2, 7u);
    EXPECT_EQ(v.psParamFlags, 0u);
    const ShaderDescriptor& p = table.Rows()[1];
    EXPECT_EQ(p.stage, 0u);
    EXPECT_EQ(p.psParamFlags, 3u);
    EXPECT_EQ(p.psParamFlags2, 4u);
    EXPECT_STREQ(p.family, "PostFX");
    EXPECT_EQ(p.constantMap, 1);
    EXPECT_EQ(table.Rows()[2].family, v.family); // one interned name
    testsupport::StderrLog log;
    EXPECT_FALSE(table.Parse("0 1 vs 0 0 World 0\n0 0x1FFFFFFFFFFFFFFFF vs 0 0 W 0\n", "x.txt"));
    EXPECT_NE(log.Stop().find("Shader descriptor table 'x.txt': line 2 is malformed\n"), std::string::npos);
    EXPECT_EQ(table.Rows().size(), 1u);
}
