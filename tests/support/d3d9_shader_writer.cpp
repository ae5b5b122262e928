/*
 * Composes shader token streams from small pieces: register tokens go into instructions,
 * instructions are joined into a body, and Shader puts the head and the end token around it. The
 * byte forms then copy the tokens in the host's byte order, which must be little-endian for the
 * streams to come out right.
 */
#include "support/d3d9_shader_writer.h"

#include <cstring>

namespace testsupport::d3d9 {

namespace {

uint32_t RegisterBits(uint32_t type, uint32_t number)
{
    // The register type is split: its low three bits go to bits 28 to 30, the upper two to bits 11
    // and 12. kColorOut, 8, has low bits 0 and gives 0x80000800 for register 0.
    return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (number & 0x7FF);
}

} // namespace

uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask)
{
    return RegisterBits(type, number) | (mask << 16);
}

uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle)
{
    return RegisterBits(type, number) | (swizzle << 16);
}

std::vector<uint32_t> Op(uint32_t opcode, std::initializer_list<uint32_t> params)
{
    // The parameter count sits from bit 24 up: kDp3 with three parameters becomes 0x03000008.
    std::vector<uint32_t> tokens{opcode | uint32_t(params.size()) << 24};
    tokens.insert(tokens.end(), params);
    return tokens;
}

std::vector<uint32_t> Dcl(uint32_t registerToken)
{
    return Op(kDcl, {0x80000000u, registerToken});
}

std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> tokens;
    for (const std::vector<uint32_t>& part : parts)
        tokens.insert(tokens.end(), part.begin(), part.end());
    return tokens;
}

std::vector<uint32_t> Shader(bool vertex, const std::vector<uint32_t>& body)
{
    // The comment token's high word, 4, counts the tokens that belong to it, so a reader can skip
    // to the body.
    std::vector<uint32_t> tokens{vertex ? 0xFFFE0300u : 0xFFFF0300u, 0x0004FFFEu, 0x42415443u /* "CTAB" */, 0x1C, 0, 0};
    tokens.insert(tokens.end(), body.begin(), body.end());
    tokens.push_back(0x0000FFFFu);
    return tokens;
}

std::vector<uint8_t> ExeBytes(const std::vector<uint32_t>& tokens)
{
    std::vector<uint8_t> bytes(tokens.size() * 4);
    std::memcpy(bytes.data(), tokens.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> StoredBytes(const std::vector<uint32_t>& tokens)
{
    std::vector<uint8_t> bytes = ExeBytes(tokens);
    // The end token's bytes are FF FF 00 00; cutting two keeps FF FF.
    bytes.resize(bytes.size() >= 2 ? bytes.size() - 2 : 0);
    return bytes;
}

std::vector<uint32_t> ReflectionVertexBody()
{
    return Cat({Dcl(Dst(kInput, 0)), Dcl(Dst(kInput, 1)), Dcl(Dst(kInput, 2)), Dcl(Dst(kInput, 3)),
                Op(kAdd, {Dst(kTemp, 2, 7), Src(kInput, 0), Src(kConst, 119)}),
                Op(kDp3, {Dst(kTexCoordOut, 1, 1), Src(kTemp, 2), Src(kInput, 1)}),
                Op(kDp3, {Dst(kTexCoordOut, 1, 2), Src(kTemp, 2), Src(kInput, 2)}),
                Op(kDp3, {Dst(kTexCoordOut, 1, 4), Src(kTemp, 2), Src(kInput, 3)}),
                Op(kMov, {Dst(kRastOut, 0), Src(kInput, 0)})});
}

std::vector<uint32_t> ReflectionPixelBody(uint32_t highestTemporary, uint32_t source)
{
    // Writing highestTemporary makes it the highest register used, as long as source names a lower
    // one.
    return Cat({Dcl(Dst(kTexture, 0)), Dcl(Dst(kTexture, 1)),
                Op(kMov, {Dst(kTemp, highestTemporary), Src(kTexture, 0)}),
                Op(kDp3, {Dst(kTemp, 0, 1), source, Src(kConst, 8)}),
                Op(kDp3, {Dst(kTemp, 0, 2), source, Src(kConst, 9)}),
                Op(kDp3, {Dst(kTemp, 0, 4), source, Src(kConst, 10)}),
                Op(kMov, {Dst(kColorOut, 0), Src(kTemp, 0)})});
}

} // namespace testsupport::d3d9
