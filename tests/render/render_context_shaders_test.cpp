// The render context's shader objects: one per descriptor row, carved from the render pool,
// entered in the shader hash table, released with their device modules, and the fatal end
// of a pool that runs out.
#include "render/render_context.h"

#include "platform/debugger.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"
#include "render/state_cache.h"
#include "support/fake_render_device.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/shader_table_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds small descriptor rows and a matching shader table to the render context and checks the
// shader objects that come out. A row gives the stage, flags and family; the table file gives the
// SPIR-V for a hashcode, if it has any. PreloadShaders makes the objects, binding one makes its
// device module on demand, and ResetShaders undoes both. The shader cache is global, so the table
// helper redirects it for its lifetime and then puts the usual path back.
ShaderDescriptor PreloadRow(uint64_t hashcode, uint32_t stage, uint32_t flags, const char* family, uint8_t map = 0)
{
    ShaderDescriptor row;
    row.hashcode = hashcode;
    // Stage 1 is the vertex stage. The flags go to that stage's own pair of fields and the other
    // pair keeps its defaults; the second word is a fixed 7 that a test looks for later.
    row.stage = stage;
    (stage == 1 ? row.vsParamFlags : row.psParamFlags) = flags;
    (stage == 1 ? row.vsParamFlags2 : row.psParamFlags2) = 7;
    row.family = family;
    row.constantMap = map;
    return row;
}

// A shader table file with modules for the given hashcodes, read by the shader cache while
// the object lives.
class PreloadShaderTable {
public:
    explicit PreloadShaderTable(const std::vector<uint64_t>& hashcodes)
    {
        std::vector<testsupport::ShaderTableModule> modules;
        for (uint64_t h : hashcodes)
            modules.push_back({h, testsupport::MinimalSpirvModule()});
        const std::vector<uint8_t> bytes = testsupport::WriteShaderTable(modules);
        path = dir / "shader_cache.bin";
        dir.WriteFile("shader_cache.bin", bytes.data(), bytes.size());
        // The cache may hold modules of an earlier table, so it is emptied before the path
        // changes.
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath(path);
    }
    ~PreloadShaderTable()
    {
        // Runs before the members are destroyed, so the cache has let go of the file before dir
        // goes.
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
    }

    testsupport::TempDir dir;
    std::string path;
};

} // namespace

TEST(RenderContextShaders, EveryRowGetsAnObjectInTheHashTableAndTheDefaultPairIsResolved)
{
    testsupport::RenderModuleFixture module;
    ASSERT_EQ(module.state, 0);
    // Two of the seven rows below have a module in this table; the other five are there to be made
    // without one.
    PreloadShaderTable table({testsupport::kDefaultVertexShader, 0x5151});
    const std::vector<ShaderDescriptor> rows = {
        PreloadRow(testsupport::kDefaultVertexShader, 1, 0x1, "Common"),
        PreloadRow(testsupport::kDefaultPixelShader, 0, 0x2, "Common", 1),
        PreloadRow(0x5151, 1, 0x1, "Avatar"),
        PreloadRow(0x5252, 1, 0x1, "VehicleInterior"),
        PreloadRow(0x5353, 1, 0x1, "Lighting"),
        PreloadRow(0x5454, 1, 0x1, "Avatars"),
        PreloadRow(0x5555, 0, 0x1, "Avatar"),
    };
    gpRenderContext->PreloadShaders(rows);
    // Five rows have stage 1, those of the default vertex shader and 0x5151 to 0x5454. The default
    // pixel shader and 0x5555 make the two pixel shaders.
    EXPECT_EQ(gpRenderContext->GetNumVertexShaders(), 5u);
    EXPECT_EQ(gpRenderContext->GetNumPixelShaders(), 2u);

    ShaderHashTable& hash = gpRenderContext->GetShaderHashTable();
    Shader* vs = hash.Find(testsupport::kDefaultVertexShader);
    Shader* ps = hash.Find(testsupport::kDefaultPixelShader);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    EXPECT_TRUE(vs->IsVertexShader());
    EXPECT_FALSE(ps->IsVertexShader());
    EXPECT_EQ(gpRenderContext->GetDefaultVertexShader(), vs);
    EXPECT_EQ(gpRenderContext->GetDefaultPixelShader(), ps);
    // The module of the table, with its reflection; a row whose module is missing still has
    // its object, without a module.
    EXPECT_NE(vs->code, nullptr);
    // The size is that of the module alone, not of the table file around it.
    EXPECT_EQ(vs->codeSize, testsupport::MinimalSpirvModule().size());
    EXPECT_NE(vs->reflection, nullptr);
    EXPECT_EQ(ps->code, nullptr);
    EXPECT_EQ(ps->codeSize, 0u);
    EXPECT_EQ(ps->constantMap, 1u);
    EXPECT_EQ(ps->parameterFlags, 0x2u);
    EXPECT_EQ(ps->parameterFlags2, 7u);
    // The world-view matrix is added to the vertex shaders of three families, exactly named.
    EXPECT_EQ(hash.Find(0x5151)->parameterFlags, 0x11u);
    // The row asked for 0x1 and the context adds 0x10, which gives 0x11.
    EXPECT_EQ(hash.Find(0x5252)->parameterFlags, 0x11u);
    EXPECT_EQ(hash.Find(0x5353)->parameterFlags, 0x11u);
    // "Avatars" merely begins like a listed family, so nothing is added.
    EXPECT_EQ(hash.Find(0x5454)->parameterFlags, 0x1u);
    // The family is listed, but this is a pixel shader and keeps its flags.
    EXPECT_EQ(hash.Find(0x5555)->parameterFlags, 0x1u);
}

TEST(RenderContextShaders, ResettingReleasesTheDeviceModulesAndEmptiesTheTable)
{
    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    PreloadShaderTable table({0x6161, 0x6262});
    gpRenderContext->PreloadShaders({PreloadRow(0x6161, 1, 0, "Common"), PreloadRow(0x6262, 0, 0, "Common"),
                                     PreloadRow(0x6363, 0, 0, "Common")});
    ShaderHashTable& hash = gpRenderContext->GetShaderHashTable();
    // The cast relies on the row's stage: 0x6161 was preloaded as a vertex shader and 0x6262 as a
    // pixel shader.
    gpRenderContext->BindVertexShader(static_cast<VertexShader*>(hash.Find(0x6161)));
    gpRenderContext->BindPixelShader(static_cast<PixelShader*>(hash.Find(0x6262)));
    // A shader without a module never makes a device module.
    gpRenderContext->BindPixelShader(static_cast<PixelShader*>(hash.Find(0x6363)));
    // Three binds but two device modules, since 0x6363 has no code to make one from.
    EXPECT_EQ(device.CountOf("CreateShader"), 2u);

    // From here on the counts belong to ResetShaders alone.
    device.calls.clear();
    gpRenderContext->ResetShaders();
    EXPECT_EQ(device.CountOf("DestroyShader shader6161"), 1u);
    EXPECT_EQ(device.CountOf("DestroyShader shader6262"), 1u);
    // The names above account for both calls, so nothing was destroyed for 0x6363.
    EXPECT_EQ(device.CountOf("DestroyShader"), 2u);
    EXPECT_EQ(device.CountOf("SetVertexShader"), 1u); // unbound
    EXPECT_EQ(gStateCache.GetVertexShader(), nullptr);
    EXPECT_EQ(gpRenderContext->GetNumVertexShaders(), 0u);
    EXPECT_EQ(gpRenderContext->GetNumPixelShaders(), 0u);
    EXPECT_EQ(hash.Find(0x6161), nullptr);
    // The links that chain table entries are given back as well, so repeated resets do not use
    // them up.
    EXPECT_EQ(hash.GetUsedLinks(), 0u);

    // The pools are used again from their start.
    gpRenderContext->PreloadShaders({PreloadRow(0x6161, 1, 0, "Common")});
    EXPECT_EQ(gpRenderContext->GetNumVertexShaders(), 1u);
    EXPECT_NE(hash.Find(0x6161), nullptr);
}

TEST(RenderContextShaders, TheBuiltInTableHoldsTheFallbackPairs)
{
    testsupport::RenderModuleFixture module;
    const std::vector<ShaderDescriptor>& rows = GetBuiltInShaderDescriptorTable().Rows();
    // An ASSERT, because the lines below index the first rows.
    ASSERT_GE(rows.size(), 10u);
    EXPECT_EQ(rows[0].hashcode, 0x67749905253F9918ull);
    EXPECT_EQ(rows[1].hashcode, 0xE7ECCEF60A121305ull);
    EXPECT_STREQ(rows[1].family, "Common");
    // Starting the module does not load the shaders by itself; the pairs appear after
    // PreloadShaders.
    EXPECT_FALSE(gpRenderContext->HasFallbackShaders());
    PreloadShaderTable table({}); // no module at all: the objects are made all the same
    gpRenderContext->PreloadShaders();
    // One object for each row, even though the table has no module for any of them.
    EXPECT_EQ(gpRenderContext->GetNumVertexShaders() + gpRenderContext->GetNumPixelShaders(), uint32_t(rows.size()));
    EXPECT_TRUE(gpRenderContext->HasFallbackShaders());
    EXPECT_NE(gpRenderContext->GetDefaultVertexShader(), nullptr);
    EXPECT_NE(gpRenderContext->GetDefaultPixelShader(), nullptr);
}

TEST(RenderContextShadersDeathTest, APoolThatRunsOutEndsTheProgram)
{
    // The false leaves Init to the test, because the pool sizes in the config have to be set
    // before Init uses them.
    testsupport::RenderModuleFixture module(10240, false);
    gKaRender.config.ShaderBinaryCache.MaxNumVS = 1;
    gKaRender.config.ShaderBinaryCache.MaxNumPS = 1;
    ASSERT_EQ(gKaRender.Init(), 0);
    // EXPECT_DEATH matches the pattern against stderr, so the fatal message has to be sent there.
    platform::SetDebuggerOutputForced(true);
    // One slot and two rows, so the second row finds the pool empty. The statement runs in a child
    // process: the parent's pools stay unused for the pixel shader check that follows.
    EXPECT_DEATH(gpRenderContext->PreloadShaders({PreloadRow(1, 1, 0, "Common"), PreloadRow(2, 1, 0, "Common")}),
                 "Fatal: Ran out of Vertex shaders! Consider increasing the pool size to avoid hitting this issue "
                 "\\(see kaRenderConfig::ShaderBinaryCache::MaxNumVS\\)");
    EXPECT_DEATH(gpRenderContext->PreloadShaders({PreloadRow(1, 0, 0, "Common"), PreloadRow(2, 0, 0, "Common")}),
                 "Fatal: Ran out of Pixel shaders! .*MaxNumPS\\)");
    // The setting is global and is switched back for the tests that run afterwards.
    platform::SetDebuggerOutputForced(false);
}
