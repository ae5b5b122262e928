#pragma once
// What the device tests with GLSL stand-ins of their own share: the shader pair a
// material's permutation names, and preloading the stand-ins packed under such pairs.

#include "render/material.h"
#include "render/render_context.h"
#include "render/shaders/permutation_hash.h"
#include "render/shaders/shader_descriptor_table.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace testsupport {

// The vertex and pixel shader hashcodes a material's permutation names.
inline std::pair<uint64_t, uint64_t> DeviceShaderPair(Material* material)
{
    uint8_t key[kPermutationKeySize] = {};
    key[48] = 1;
    gpRenderContext->BuildPermutationKey(material, key);
    key[48] = 1;
    const uint64_t vs = ComputePermutationHash(key, sizeof key);
    key[48] = 0;
    return {vs, ComputePermutationHash(key, sizeof key)};
}

// Hands the render context the stand-ins of those pairs, under one shader family.
inline bool PreloadDeviceShaderPairs(std::initializer_list<std::pair<uint64_t, uint64_t>> pairs, const char* family)
{
    std::string text;
    for (const auto& [vs, ps] : pairs) {
        char line[160];
        std::snprintf(line, sizeof line, "0 0x%016llX vs 0x1 0 %s 0\n0 0x%016llX ps 0 0 %s 0\n",
                      (unsigned long long)vs, family, (unsigned long long)ps, family);
        text += line;
    }
    ShaderDescriptorTable rows;
    if (!rows.Parse(text, family))
        return false;
    gpRenderContext->PreloadShaders(rows.Rows());
    return true;
}

} // namespace testsupport
