#pragma once
// Writer of Direct3D 9 shader token streams for tests, in the published token layout: the
// instructions the reflection patch looks for, the "CTAB" comment that a retail shader opens
// with, and the two byte forms (as the retail executable holds a shader, end token included,
// and as the extraction stores it, without the end token's two zero bytes: 24 + 2k bytes).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport::d3d9 {

enum RegisterType : uint32_t {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kTexture = 3,
    kRastOut = 4,
    kTexCoordOut = 6,
    kColorOut = 8,
};

enum Opcode : uint32_t { kMov = 1, kAdd = 2, kMad = 4, kMul = 5, kDp3 = 8, kDcl = 31 };

uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask = 0xF);
uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle = 0xE4);
// The opcode token and its parameters.
std::vector<uint32_t> Op(uint32_t opcode, std::initializer_list<uint32_t> params);
// A declaration of a register (usage token 0x80000000).
std::vector<uint32_t> Dcl(uint32_t registerToken);
std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts);

// Version token (vs_3_0 or ps_3_0), a "CTAB" comment of four tokens, the body, the end token.
std::vector<uint32_t> Shader(bool vertex, const std::vector<uint32_t>& body);
inline constexpr size_t kShaderHeadTokens = 6; // version, comment token, "CTAB", three more

std::vector<uint8_t> ExeBytes(const std::vector<uint32_t>& tokens);
std::vector<uint8_t> StoredBytes(const std::vector<uint32_t>& tokens);

// A vertex shader body with the reflection pattern: add r2.xyz, v0, c119; dp3 oT1.x/.y/.z,
// r2, v1/v2/v3; mov oPos, v0.
std::vector<uint32_t> ReflectionVertexBody();
// A pixel shader body with the reflection pattern: dcl t0, t1; mov r<highest>, t0; the three
// dp3 r0.x/.y/.z of `source` with c8, c9, c10; mov oC0, r0.
std::vector<uint32_t> ReflectionPixelBody(uint32_t highestTemporary = 4, uint32_t source = Src(kTemp, 1));

} // namespace testsupport::d3d9
