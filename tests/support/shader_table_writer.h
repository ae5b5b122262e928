#pragma once
// Writer of small shader tables for tests: a u64 record count n, n records of four u64
// {hashcode, offset of the module from the start of the file, module size, all ones}, then
// the module bytes (little-endian).

#include <cstdint>
#include <vector>

namespace testsupport {

struct ShaderTableModule {
    uint64_t hashcode = 0;
    std::vector<uint8_t> module;
};

// A minimal SPIR-V module: the header, OpCapability Shader and OpMemoryModel Logical GLSL450.
std::vector<uint8_t> MinimalSpirvModule();

std::vector<uint8_t> WriteShaderTable(const std::vector<ShaderTableModule>& modules);

} // namespace testsupport
