// Material shader selection: the permutation hash, the key of a material's first layer with
// its special cases, the variant retries and the default fallback.
#include "render/render_context.h"

#include "render/material.h"
#include "render/render_2dm.h"
#include "render/shaders/permutation_hash.h"
#include "platform/debugger.h"
#include "render/shaders/shader_object.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Takes the key by value, so setting the mark in byte 48 leaves the caller's key unchanged and one
// key can be hashed for both stages: 1 for the vertex shader, 0 for the pixel shader.
uint64_t SelectionKeyHash(std::vector<uint8_t> key, int stageMark)
{
    key[48] = uint8_t(stageMark);
    return ComputePermutationHash(key.data(), key.size());
}

// Besides the mark in byte 48, the key has bytes 40 and 41 set and the parameter hashcode in bytes
// 80 to 87.
std::vector<uint8_t> SelectionDefaultKey()
{
    std::vector<uint8_t> key(kPermutationKeySize, 0);
    key[40] = key[41] = key[48] = 1;
    std::memcpy(key.data() + 80, &kDefaultParameterHashcode, 8);
    return key;
}

// A one-material image built in memory with a single-texture layer of `slots` slots.
struct SelectionMaterial {
    // Must stay declared ahead of material. Members are initialised in this order, and clearing
    // the buffer after the build would wipe the image.
    alignas(16) uint8_t buffer[1024] = {};
    Material* material;
    // The material points into this object's own buffer, so a SelectionMaterial has to be used
    // where it was made: the pointer in a copy would still name the first object's buffer.
    explicit SelectionMaterial(uint64_t hashcode, uint32_t slots = 0)
        : material(Render2DM::BuildInMemory(buffer, hashcode, slots, 0, 0, 0))
    {
    }
    MaterialLayer* Layer() { return material->GetLayer(0); }
    std::vector<uint8_t> Key()
    {
        std::vector<uint8_t> key(kPermutationKeySize, 0);
        // Byte 48 is filled in here, before the call, and is still 1 in the full key that the copy
        // test compares.
        key[48] = 1;
        gpRenderContext->BuildPermutationKey(material, key.data());
        return key;
    }
};

} // namespace

TEST(MaterialShaderSelection, PermutationHashesMatchTheShaderTable)
{
    const std::vector<uint8_t> zeros(kPermutationKeySize, 0);
    EXPECT_EQ(ComputePermutationHash(zeros.data(), zeros.size()), 0x939323BCD3DB3625ull);
    // The two expected values come from one key and differ only by the stage mark, so they pin
    // both the hash and the place of that mark.
    EXPECT_EQ(SelectionKeyHash(SelectionDefaultKey(), 1), testsupport::kDefaultVertexShader);
    EXPECT_EQ(SelectionKeyHash(SelectionDefaultKey(), 0), testsupport::kDefaultPixelShader);
}

TEST(MaterialShaderSelection, KeysCopyTheLayerBytesAndApplyTheSpecialCases)
{
    // Copies: key bytes 5..25 are layer bytes 21..41, 32 is 48, 37 is 53, 40..47 are 56..63;
    // byte 4 counts the used slots (at most 8).
    SelectionMaterial plain(0x5151, 3);
    // Each layer byte holds its own offset, so a value found in the key tells which layer byte it
    // was copied from.
    for (uint32_t n = 16; n < 64; ++n)
        plain.Layer()->Byte(n) = uint8_t(n);
    std::vector<uint8_t> key = plain.Key();
    std::vector<uint8_t> expected(kPermutationKeySize, 0);
    expected[4] = 3;
    // Key byte 5 must hold 21 and key byte 25 must hold 41, a constant distance of 16.
    for (uint32_t k = 5; k <= 25; ++k)
        expected[k] = uint8_t(k + 16);
    expected[32] = 48;
    expected[37] = 53;
    for (uint32_t k = 40; k <= 47; ++k)
        expected[k] = uint8_t(k + 16);
    expected[48] = 1;
    const uint64_t h = 0x5151;
    std::memcpy(expected.data() + 80, &h, 8);
    // Comparing whole keys also proves that the bytes not listed above stay zero.
    EXPECT_EQ(key, expected);

    // Here too just the listed key bytes are checked; the other layer bytes keep what the build
    // gave them.
    struct Case {
        uint64_t hashcode;
        std::map<uint32_t, uint8_t> layerBytes;
        std::map<uint32_t, uint8_t> keyBytes;
    };
    // Key byte 20 is a sum in some families: layer bytes 57 and 61 with 200 and 100 make 300,
    // which a byte holds as 44, and 5 and 1 make 6. For 0xCAB12190A00D5C4E, layer byte 58 would
    // normally land in key byte 42; it is dropped there unless layer byte 28 is set.
    const Case cases[] = {
        {0x1010101010101010ull, {}, {{20, 4}, {6, 15}}},
        {0x183157B81C6C7357ull, {{57, 200}, {61, 100}}, {{20, 44}}},
        {0x183157B81C6C7357ull, {{25, 1}}, {{20, 1}}},
        {0xB39C35015789E65Cull, {{56, 5}}, {{20, 5}}},
        {0xB39C35015789E65Cull, {{56, 5}, {59, 1}}, {{20, 6}}},
        {0xCAB12190A00D5C4Eull, {{58, 1}, {60, 1}, {39, 1}}, {{42, 0}, {44, 0}, {23, 0}}},
        {0xCAB12190A00D5C4Eull, {{28, 1}, {58, 1}}, {{42, 1}}},
        {0xD5013ED0DB79BAEDull, {{38, 1}}, {{21, 1}, {22, 0}, {23, 1}, {20, 1}, {4, 1}}},
        {0xD5013ED0DB79DACBull, {{57, 1}, {25, 1}}, {{20, 2}}},
    };
    for (const Case& c : cases) {
        // Built without slots, so the 1 that a row expects in key byte 4 cannot be a slot count
        // and must come from the special case.
        SelectionMaterial m(c.hashcode);
        for (const auto& [n, v] : c.layerBytes)
            m.Layer()->Byte(n) = v;
        std::vector<uint8_t> k = m.Key();
        for (const auto& [n, v] : c.keyBytes)
            EXPECT_EQ(k[n], v) << std::hex << c.hashcode << " key byte " << std::dec << n;
    }

    // A texture list fills bytes 4, 40 and 41 and names its own family.
    alignas(16) uint8_t buffer[2048];
    Material* list = Render2DM::BuildInMemoryLayers(buffer, 0x99, 3);
    list->GetLayer(0)->Byte(56) = 7;
    list->GetLayer(0)->Byte(57) = 8;
    std::vector<uint8_t> listKey(kPermutationKeySize, 0);
    gpRenderContext->BuildPermutationKey(list, listKey.data());
    // For a texture list this byte holds the number of sets, 3 here.
    EXPECT_EQ(listKey[4], 3);
    EXPECT_EQ(listKey[40], 7);
    EXPECT_EQ(listKey[41], 8);
    uint64_t family;
    std::memcpy(&family, listKey.data() + 80, 8);
    // The 0x99 given to the build does not reach the key: a texture list is looked up under this
    // fixed hashcode.
    EXPECT_EQ(family, 0x948A357330C13B48ull);
}

TEST(MaterialShaderSelection, PairsAreFoundExactlyOrByVariantSilently)
{
    // Comes first in the test, because the shaders are added to the table it sets up.
    testsupport::ShaderTableFixture shaders;
    SelectionMaterial exact(0x6060, 1);
    std::vector<uint8_t> key = exact.Key();
    // The shaders are filed under the hashes of the very key that the lookup will build, so the
    // first try has to hit.
    VertexShader* vs = shaders.AddVertexShader(SelectionKeyHash(key, 1));
    PixelShader* ps = shaders.AddPixelShader(SelectionKeyHash(key, 0));
    testsupport::StderrLog log;
    // The call returns the pixel shader and also stores both shaders in the material, at the index
    // given as the second argument.
    EXPECT_EQ(gpRenderContext->ResolveMaterialShaders(exact.material, 0), ps);
    EXPECT_EQ(exact.material->vertexShaders[0], vs);
    EXPECT_EQ(exact.material->pixelShaders[0], ps);

    // Only variant 3 exists: found on the fifth retry without a word.
    SelectionMaterial variant(0x7070, 2);
    key = variant.Key();
    // The variant number lives in key byte 1. No shader is added under the unchanged key, which
    // forces the retries.
    key[1] = 3;
    VertexShader* vs3 = shaders.AddVertexShader(SelectionKeyHash(key, 1));
    PixelShader* ps3 = shaders.AddPixelShader(SelectionKeyHash(key, 0));
    EXPECT_EQ(gpRenderContext->ResolveMaterialShaders(variant.material, 2), ps3);
    EXPECT_EQ(variant.material->vertexShaders[2], vs3);
    // One capture spans both lookups above, so neither the direct hit nor the retries may have
    // printed anything.
    EXPECT_EQ(log.Stop(), "");

    // Without layers: the "Common" pair of the default parameter hashcode.
    SelectionMaterial bare(0);
    bare.material->layerCount = 0;
    gpRenderContext->ResolveMaterialShaders(bare.material, 0);
    EXPECT_EQ(bare.material->vertexShaders[0]->hashcode, testsupport::kNoLayerVertexShader);
    EXPECT_EQ(bare.material->pixelShaders[0]->hashcode, testsupport::kNoLayerPixelShader);
}

TEST(MaterialShaderSelection, MissingPermutationsFallBackToTheDefaultPairWithAWarning)
{
    testsupport::ShaderTableFixture shaders;
    // A vertex shader without its pixel shader counts as missing.
    SelectionMaterial half(0x8080);
    // With the vertex shader alone in the table, the lookup must turn down the half pair, and the
    // material must end up with both shaders of the fallback.
    shaders.AddVertexShader(SelectionKeyHash(half.Key(), 1));
    testsupport::StderrLog log;
    gpRenderContext->ResolveMaterialShaders(half.material, 0);
    std::string text = log.Stop();
    // The text is checked in two parts because the shader hashes are printed between them.
    EXPECT_NE(text.find("Failed to load material shader(s) VS: "), std::string::npos) << text;
    EXPECT_NE(text.find("(parameter hashcode: 0x8080); default material will be used"), std::string::npos) << text;
    // The fallback is the same pair that a material without layers gets.
    EXPECT_EQ(half.material->vertexShaders[0]->hashcode, testsupport::kNoLayerVertexShader);
    EXPECT_EQ(half.material->pixelShaders[0]->hashcode, testsupport::kNoLayerPixelShader);

    // The opaque default material falls back with byte 40 set.
    Material* opaque = RenderContext::GetOpaqueDefaultMaterial().GetMaterial();
    // A second capture, since the first has already been stopped and read.
    testsupport::StderrLog opaqueLog;
    gpRenderContext->ResolveMaterialShaders(opaque, 0);
    EXPECT_NE(opaqueLog.Stop().find("Failed to load material shader(s)"), std::string::npos);
    EXPECT_EQ(opaque->vertexShaders[0]->hashcode, testsupport::kOpaqueFallbackVertexShader);
    EXPECT_EQ(opaque->pixelShaders[0]->hashcode, testsupport::kOpaqueFallbackPixelShader);
    EXPECT_EQ(RenderContext::GetBlendedDefaultMaterial().GetMaterial()->GetLayer(0)->parameterHashcode,
              kBlendedDefaultMaterialHashcode);
}

TEST(MaterialShaderSelection, TheHardwareInstancingRewriteLasts)
{
    testsupport::ShaderTableFixture shaders;
    // No permutation is added for this family, so the lookup falls back; what matters is what it
    // leaves behind in the material.
    SelectionMaterial m(0xCD453201027C8ABAull);
    m.material->flags = 4;
    // Takes in whatever the lookup prints, as the text is not what this test is about.
    testsupport::StderrLog log;
    gpRenderContext->ResolveMaterialShaders(m.material, 0);
    log.Stop();
    // The rewrite goes into the layer itself and not just into the key, which is why a later
    // lookup starts from the new hashcode.
    EXPECT_EQ(m.Layer()->parameterHashcode, 0x73078865CA37336Dull);
    EXPECT_EQ(m.Layer()->Byte(56), 1);
    EXPECT_EQ(m.Layer()->Byte(57), 1);
    EXPECT_EQ(m.Layer()->Byte(58), 1);
    // Clearing the flag is part of the rewrite.
    EXPECT_EQ(m.material->flags & 4, 0);
    // The next selection sees the new family and takes no special case.
    m.material->flags = 4;
    std::vector<uint8_t> key = m.Key();
    EXPECT_EQ(key[40], 1);
    EXPECT_EQ(key[42], 1);
    // The flag survives this time because the layer's hashcode no longer matches the special case.
    EXPECT_EQ(m.material->flags & 4, 4);
}

TEST(MaterialShaderSelection, TheDefaultPairAndTheVegetationMark)
{
    testsupport::ShaderTableFixture shaders;
    testsupport::StderrLog log;
    // The fixture does not hold the default pair at first. The failure is reported and returned as
    // false, and the program carries on.
    EXPECT_FALSE(gpRenderContext->ResolveDefaultShaderPair());
    EXPECT_NE(log.Stop().find("Assertion failure: 'bFoundDefaultShaders'"), std::string::npos);
    shaders.AddVertexShader(testsupport::kDefaultVertexShader);
    PixelShader* ps = shaders.AddPixelShader(testsupport::kDefaultPixelShader);
    EXPECT_TRUE(gpRenderContext->ResolveDefaultShaderPair());
    EXPECT_EQ(gpRenderContext->GetDefaultPixelShader(), ps);

    // The vegetation family's key carries byte 22.
    SelectionMaterial vegetation(0x83078865CACA336Dull);
    std::vector<uint8_t> key = vegetation.Key();
    // Set by hand before hashing, so the pair is found only if ResolveMaterialShaders sets the
    // same byte on its own key.
    key[22] = 1;
    PixelShader* found = shaders.AddPixelShader(SelectionKeyHash(key, 0));
    shaders.AddVertexShader(SelectionKeyHash(key, 1));
    EXPECT_EQ(gpRenderContext->ResolveMaterialShaders(vegetation.material, 0), found);
}

TEST(MaterialShaderSelectionDeathTest, NoDefaultPermutationIsFatal)
{
    // In this style the child process runs the test from its start instead of going on from a
    // fork, which suits a program that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole setup sits inside the statement because it has to happen in the child. Passing
    // false leaves the fixture without the pair that other tests fall back on, so the lookup has
    // nothing left to use.
    EXPECT_DEATH(
        {
            platform::SetDebuggerOutputForced(true); // the report reaches stderr
            testsupport::ShaderTableFixture shaders(false);
            SelectionMaterial m(0x1234);
            gpRenderContext->ResolveMaterialShaders(m.material, 0);
        },
        "Fatal: Assertion failure: 'bFoundPermutations'");
}
