#pragma once
// Translates the logical constant indices of one shader stage to its registers (-1: the shader
// does not use the constant). The render context owns these maps.

#include <cstdint>

struct ShaderConstantMap {
    static constexpr uint32_t kNumLogicalConstants = 944;

    uint32_t kind = 0;
    uint32_t stage = 0; // 0 the vertex stage, else the pixel stage
    const int32_t* registers = nullptr;

    // Sends `numVectors` vec4 values to the constant's register when the shader uses it.
    void Set(uint32_t index, const float* data, uint32_t numVectors) const;
};
static_assert(sizeof(ShaderConstantMap) == 16, "a constant map record is 16 bytes");
