// The tangent-space reflection patch of the six listed retail shaders, token for token.
#include "tools/asset_extractor/asset_extractor.h"

#include "render/shaders/shader_binary_cache.h"
#include "support/d3d9_shader_writer.h"
#include "tools/console_tool_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace d3d9 = testsupport::d3d9;
using d3d9::Dst;
using d3d9::Op;
using d3d9::Src;

// The patch goes by stage as well as address: this one belongs to a vertex row (stage 1), the next
// to a pixel row (stage 0).
constexpr uint32_t kVertexAddress = 0xD96C78;
constexpr uint32_t kPixelAddress = 0xD95F48;

class ReflectionPatch : public ConsoleToolTest {
protected:
    // The stored form of the tokens after the patch of the row (address, kind).
    std::vector<uint8_t> Patched(uint64_t address, uint32_t stage, const std::vector<uint32_t>& tokens)
    {
        // The patch edits the stored bytes in place, and Captured leaves the printed text in
        // output for the caller. The hashcode is wider than 32 bits so that the warning has to
        // print it whole, as abcdef0123.
        ShaderDescriptor row;
        row.sourceOffset = address;
        row.hashcode = 0xABCDEF0123;
        row.stage = stage;
        row.family = "World";
        std::vector<uint8_t> code = d3d9::StoredBytes(tokens);
        Captured([&] {
            PatchTangentSpaceReflection(row, code);
            return 0;
        });
        return code;
    }
};

TEST_F(ReflectionPatch, VertexShaderAlsoWritesItsBasisToOT5ToOT7)
{
    // The patch hands on the three vectors that r2 is dotted with. In the added tokens 0x02000001
    // is a mov with two operands, and 0xE0070005 is oT5 with the write mask 7 in bits 16 to 19,
    // which means xyz.
    const std::vector<uint32_t> retail = d3d9::Shader(true, d3d9::ReflectionVertexBody());
    // Each dp3 into oT1.x/.y/.z is followed by a mov of its second source into oT5/6/7.
    const std::vector<uint32_t> expected = d3d9::Shader(true, d3d9::Cat({
        d3d9::Dcl(Dst(d3d9::kInput, 0)), d3d9::Dcl(Dst(d3d9::kInput, 1)), d3d9::Dcl(Dst(d3d9::kInput, 2)),
        d3d9::Dcl(Dst(d3d9::kInput, 3)),
        Op(d3d9::kAdd, {Dst(d3d9::kTemp, 2, 7), Src(d3d9::kInput, 0), Src(d3d9::kConst, 119)}),
        Op(d3d9::kDp3, {Dst(d3d9::kTexCoordOut, 1, 1), Src(d3d9::kTemp, 2), Src(d3d9::kInput, 1)}),
        {0x02000001, 0xE0070005, Src(d3d9::kInput, 1)},
        Op(d3d9::kDp3, {Dst(d3d9::kTexCoordOut, 1, 2), Src(d3d9::kTemp, 2), Src(d3d9::kInput, 2)}),
        {0x02000001, 0xE0070006, Src(d3d9::kInput, 2)},
        Op(d3d9::kDp3, {Dst(d3d9::kTexCoordOut, 1, 4), Src(d3d9::kTemp, 2), Src(d3d9::kInput, 3)}),
        {0x02000001, 0xE0070007, Src(d3d9::kInput, 3)},
        Op(d3d9::kMov, {Dst(d3d9::kRastOut, 0), Src(d3d9::kInput, 0)}),
    }));
    EXPECT_EQ(Patched(kVertexAddress, 1, retail), d3d9::StoredBytes(expected));
    EXPECT_EQ(output, "");
}

TEST_F(ReflectionPatch, PixelShaderDeclaresT5ToT7AndReadsTheCarriedVector)
{
    // The dotted vector r1 with swizzle .yzxw: its components are y, z, x.
    const uint32_t c = Src(d3d9::kTemp, 1, 0xC9);
    // The 4 makes r4 the highest temporary in use, so the patch takes r5 as its scratch register.
    const std::vector<uint32_t> retail = d3d9::Shader(false, d3d9::ReflectionPixelBody(4, c));
    const uint32_t r5 = 0x80E40005, r5xyz = 0x80070005;
    // Bits 16 to 23 of a source token hold its swizzle: 0x55 repeats y, 0xAA repeats z and 0x00
    // repeats x. The order follows the .yzxw above, so t5 is scaled by the first dotted component,
    // t6 by the second and t7 by the third.
    const uint32_t cy = (c & 0xFF00FFFF) | 0x550000, cz = (c & 0xFF00FFFF) | 0xAA0000, cx = c & 0xFF00FFFF;
    // One mul and two mads gather r5 = t5 * r1.y + t6 * r1.z + t7 * r1.x before the first dp3. The
    // three dp3s against c8 to c10 then read r5 in place of r1 and keep their destinations.
    const std::vector<uint32_t> expected = d3d9::Shader(false, d3d9::Cat({
        d3d9::Dcl(Dst(d3d9::kTexture, 0)), d3d9::Dcl(Dst(d3d9::kTexture, 1)),
        {0x0200001F, 0x80000000, 0xB0070005, 0x0200001F, 0x80000000, 0xB0070006, 0x0200001F, 0x80000000, 0xB0070007},
        Op(d3d9::kMov, {Dst(d3d9::kTemp, 4), Src(d3d9::kTexture, 0)}),
        {0x03000005, r5xyz, 0xB0E40005, cy},
        {0x04000004, r5xyz, 0xB0E40006, cz, r5},
        {0x04000004, r5xyz, 0xB0E40007, cx, r5},
        Op(d3d9::kDp3, {Dst(d3d9::kTemp, 0, 1), r5, Src(d3d9::kConst, 8)}),
        Op(d3d9::kDp3, {Dst(d3d9::kTemp, 0, 2), r5, Src(d3d9::kConst, 9)}),
        Op(d3d9::kDp3, {Dst(d3d9::kTemp, 0, 4), r5, Src(d3d9::kConst, 10)}),
        Op(d3d9::kMov, {Dst(d3d9::kColorOut, 0), Src(d3d9::kTemp, 0)}),
    }));
    const std::vector<uint8_t> patched = Patched(kPixelAddress, 0, retail);
    EXPECT_EQ(patched, d3d9::StoredBytes(expected));
    // The tail is checked by itself: if the helper and the patch both dropped the closing FF FF,
    // the comparison above would still pass.
    EXPECT_EQ(patched[patched.size() - 2], 0xFF);
    EXPECT_EQ(patched[patched.size() - 1], 0xFF);
    EXPECT_EQ(output, "");
}

TEST_F(ReflectionPatch, ShadersWithoutThePatternKeepTheirBytes)
{
    using d3d9::Cat;
    const std::vector<uint32_t> vertex = d3d9::ReflectionVertexBody();
    const std::vector<uint32_t> pixel = d3d9::ReflectionPixelBody();
    std::vector<uint32_t> noC119 = vertex;
    // Four declarations of three tokens fill indices 0 to 11, so the add has its opcode at 12, its
    // destination at 13 and its sources at 14 and 15.
    noC119[15] = Src(d3d9::kConst, 118); // the add's second source
    std::vector<uint32_t> mismatched = pixel;
    // The closing mov takes the last three tokens and the dp3 the four before them, so size - 4 is
    // its second source and size - 5 its first. The three dp3s then no longer share one vector.
    mismatched[mismatched.size() - 5] = Src(d3d9::kTemp, 2); // the last dp3's first source
    std::vector<uint32_t> cutComment = d3d9::Shader(true, vertex);
    // The comment length sits in the upper half of the token, 0x0100 = 256, which is more than
    // this short shader has left.
    cutComment.insert(cutComment.begin() + d3d9::kShaderHeadTokens, 0x0100FFFE); // a comment of 256 tokens
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t stage;
        std::vector<uint32_t> tokens;
    };
    const Case cases[] = {
        {"no add of c119", kVertexAddress, 1, d3d9::Shader(true, noC119)},
        {"oT5 written already", kVertexAddress, 1,
         d3d9::Shader(true, Cat({vertex, Op(d3d9::kMov, {Dst(d3d9::kTexCoordOut, 5), Src(d3d9::kInput, 0)})}))},
        {"a comment past the last token", kVertexAddress, 1, cutComment},
        {"highest temporary r11", kPixelAddress, 0, d3d9::Shader(false, d3d9::ReflectionPixelBody(11))},
        {"dp3 of different sources", kPixelAddress, 0, d3d9::Shader(false, mismatched)},
        {"t5 declared already", kPixelAddress, 0,
         d3d9::Shader(false, Cat({d3d9::Dcl(Dst(d3d9::kTexture, 5)), pixel}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Patched(c.address, c.stage, c.tokens), d3d9::StoredBytes(c.tokens));
        char line[160];
        std::snprintf(line, sizeof line,
                      "Failed to patch tangent space reflection in shader abcdef0123 (offset %x); keeping retail "
                      "bytecode\n",
                      c.address);
        EXPECT_NE(output.find("[WARN]"), std::string::npos);
        EXPECT_NE(output.find(line), std::string::npos) << output;
    }
}

TEST_F(ReflectionPatch, OnlyTheListedShadersAreTouched)
{
    const std::vector<uint32_t> vertex = d3d9::Shader(true, d3d9::ReflectionVertexBody());
    const std::vector<uint32_t> pixel = d3d9::Shader(false, d3d9::ReflectionPixelBody());
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t stage;
        const std::vector<uint32_t>& tokens;
    };
    const Case cases[] = {
        {"unlisted vertex shader", 0xD95760, 1, vertex},
        {"unlisted pixel shader", 0x9F1E20, 0, pixel},
        {"pixel row at a vertex address", kVertexAddress, 0, pixel},
        {"listed address above 32 bits compares its low word", 0x100000000ull + kVertexAddress, 1, vertex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool patched = Patched(c.address, c.stage, c.tokens) != d3d9::StoredBytes(c.tokens);
        // Adding 2^32 to 0xD96C78 gives 0x100D96C78, whose low word is the listed address, so this
        // one case is patched and the other three are not.
        EXPECT_EQ(patched, c.address > 0xFFFFFFFF);
        // A row the patch does not apply to is no failure, so unlike a listed shader without the
        // pattern it draws no warning.
        EXPECT_EQ(output, "");
    }
}

} // namespace
