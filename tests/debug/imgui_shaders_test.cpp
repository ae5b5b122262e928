// The debug windows' shader pair as the sample shader table packs it: what the vertex and
// pixel stages read must match the ImGui list's vertex format and the material's texture.
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"

#include <gtest/gtest.h>

#include <string>

#ifdef RUVANE_SAMPLE_SHADER_CACHE
TEST(ImguiShadersTest, ThePackedPairReadsTheListsStreamsAndTheFirstTexture)
{
    ShaderBinaryCache cache;
    cache.SetTablePath(RUVANE_SAMPLE_SHADER_CACHE);
    ShaderDescriptorTable table;
    ASSERT_TRUE(table.Load(std::string(RUVANE_SOURCE_DIR) + "/data/ruvane_data/shader_descriptors.txt"));
    int rows = 0;
    for (const ShaderDescriptor& d : table.Rows()) {
        if (std::string(d.family) != "imgui")
            continue;
        ++rows;
        ASSERT_NE(cache.GetShader(d).code, nullptr) << std::hex << d.hashcode;
        const ShaderReflection* r = cache.GetReflection(d);
        ASSERT_NE(r, nullptr);
        if (d.stage == 1) {
            EXPECT_EQ(d.hashcode, 0xF123445D9D1D1FE4ull);
            // The four-float position stream (position and texture coordinate), the colour.
            ASSERT_EQ(r->numVertexInputs, 2u);
            EXPECT_EQ(r->vertexInputs[0].location, 0u);
            EXPECT_EQ(r->vertexInputs[0].usage, 0);
            EXPECT_EQ(r->vertexInputs[1].location, 6u);
            EXPECT_EQ(r->vertexInputs[1].usage, 10);
            // The matrix comes from the draw's element of the per-draw block (a storage
            // buffer, which the reflection does not list), not from the shared constants.
            EXPECT_EQ(r->numBindings, 0u);
            EXPECT_EQ(r->outputMask, 0x3u);
        } else {
            EXPECT_EQ(d.hashcode, 0x71BB13AEB23095F9ull);
            EXPECT_EQ(r->inputMask, 0x3u);
            // Texture slot 0 of the material, a 2D image; the sampler heap is not reflected.
            ASSERT_EQ(r->numBindings, 1u);
            EXPECT_EQ(r->bindings[0].binding, 13u);
            EXPECT_EQ(r->bindings[0].descriptorType, kDescriptorTypeSampledImage);
            EXPECT_EQ(r->bindings[0].viewType, 1u);
        }
    }
    EXPECT_EQ(rows, 2);
}
#endif
