#pragma once
// The tangent-space reflection patch of six retail Direct3D 9 shaders, on their token
// streams. The retail reflection pixel shaders dot the reflected vector with a tangent-space
// basis they never receive; the patch has the vertex shaders also write the three basis
// vectors they dot into their tangent-space output to oT5, oT6 and oT7, and has the pixel
// shaders declare t5 to t7 and carry their vector out of tangent space with them first.
//
// Only the token layout of the published Direct3D 9 shader format is read: token 0 the version,
// then instructions (opcode in bits 0-15, parameter count in bits 24-27), comments (low word
// 0xFFFE, length in bits 16-30) and the end token (low word 0xFFFF).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shaderpatch {

// The bytecode read as little-endian tokens, and the 0 to 3 bytes after the last whole token
// (FF FF for a stored retail shader).
struct ShaderTokens {
    std::vector<uint32_t> tokens;
    std::vector<uint8_t> tail;
};

ShaderTokens SplitTokens(const std::vector<uint8_t>& bytecode);
std::vector<uint8_t> JoinTokens(const ShaderTokens& shader);

// What the vertex scan found: the mask of the tangent-space output components (x, y, z)
// dotted from the temporary made with c119, where each such dp3 ends, the basis vector it
// dots, and whether the shader writes oT5 or above already.
struct VertexReflectionScan {
    uint32_t foundMask = 0;
    size_t positions[3] = {0, 0, 0};
    uint32_t sources[3] = {0, 0, 0};
    bool writesHighOutput = false;
};

// What the pixel scan found: where the declarations end, whether t5 or above is declared, the
// highest temporary read or written, the mask of the dp3 with c8, c9 and c10 (their opcode
// positions and the first of them), the vector they dot and whether they dot different ones.
struct PixelReflectionScan {
    size_t declarationEnd = 0;
    bool declaresHighInput = false;
    uint32_t highestTemporary = 0;
    uint32_t foundMask = 0;
    size_t positions[3] = {0, 0, 0};
    size_t first = SIZE_MAX;
    uint32_t commonSource = 0;
    bool sourcesDiffer = false;
};

VertexReflectionScan ScanVertexShader(const std::vector<uint32_t>& tokens);
PixelReflectionScan ScanPixelShader(const std::vector<uint32_t>& tokens);

// Patch the tokens in place; false, with the tokens unchanged, when the shader does not show
// the expected pattern.
bool PatchVertexShaderReflection(std::vector<uint32_t>& tokens);
bool PatchPixelShaderReflection(std::vector<uint32_t>& tokens);

} // namespace shaderpatch
