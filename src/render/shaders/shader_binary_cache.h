#pragma once
// The shader table: every SPIR-V module the game draws with, in one file read whole into
// memory and used in place, keyed by a 64-bit hashcode. The cache also keeps, for every
// module it handed out, the little reflection the device needs to build pipeline layouts
// and vertex input state.
//
// File layout (little-endian): u64 entry count N; N entries of four u64 {hashcode, offset of
// the module from the start of the file, module size, unused}; the modules follow.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One descriptor the shader uses, in the order of the device's descriptor tables.
struct ShaderBinding {
    uint32_t set = 0;
    uint32_t binding = 0;
    uint32_t slot = 0;           // the binding number the device binds
    uint32_t descriptorType = 0; // 2 sampled image, 6 uniform buffer (Vulkan numbering)
    uint32_t descriptorCount = 1;
    uint32_t viewType = 0; // 1 2D, 2 3D, 3 cube; 0x7FFFFFFF for a uniform buffer
    uint32_t accessMask = 0;
    uint16_t reserved0 = 0;
    uint16_t reserved1 = 0;
    uint32_t reserved2 = 0;
};

// A vertex shader input with its Direct3D 9 declaration usage.
struct ShaderVertexInput {
    uint32_t location = 0;
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
};

constexpr uint32_t kDescriptorTypeSampledImage = 2;
constexpr uint32_t kDescriptorTypeUniformBuffer = 6;

struct ShaderReflection {
    uint32_t inputMask = 0;
    uint32_t outputMask = 0;
    uint32_t flatMask = 0;
    uint32_t samplerIndexBytes = 32;
    uint32_t numBindings = 0;
    uint32_t numVertexInputs = 0;
    std::vector<ShaderBinding> bindings; // sorted by binding number
    std::vector<ShaderVertexInput> vertexInputs;
};

// One row of the shader descriptor table.
struct ShaderDescriptor {
    uint64_t sourceOffset = 0;
    uint64_t hashcode = 0;
    uint32_t stage = 0; // 1 vertex shader, 0 pixel shader
    uint32_t vsParamFlags = 0;
    uint32_t vsParamFlags2 = 0;
    uint32_t psParamFlags = 0;
    uint32_t psParamFlags2 = 0;
    const char* family = "";
    uint8_t constantMap = 0;
};

struct ShaderModuleRef {
    uint64_t size = 0;
    const uint8_t* code = nullptr;
};

class ShaderBinaryCache {
public:
    using ModuleMap = std::unordered_map<uint64_t, ShaderModuleRef>;

    // The module of the descriptor's hashcode from the game's table; {0, null} on failure.
    ShaderModuleRef GetShader(const ShaderDescriptor& descriptor);
    // The reflection of a module that GetShader handed out, else null.
    const ShaderReflection* GetReflection(const ShaderDescriptor& descriptor) const;

    // Reads a table file and enters its modules; true when the whole file was accepted.
    bool LoadTable(const std::string& path, ModuleMap& modules);
    // Extracts the reflection of a module; false when the module is not valid.
    static bool ParseSpirv(const uint8_t* code, uint64_t size, ShaderReflection* reflection);

    // The table GetShader reads; "ruvane_data/shader_cache.bin" unless changed (tests).
    void SetTablePath(const std::string& path) { tablePath_ = path; }
    const std::string& GetTablePath() const { return tablePath_; }
    // Forgets every table, module and reflection (tests and shutdown).
    void Clear();

private:
    std::string tablePath_ = "ruvane_data/shader_cache.bin";
    // Path of every table tried, to its buffer (null when it could not be read). Buffers live
    // until Clear: the module map points into them.
    std::unordered_map<std::string, const std::vector<uint8_t>*> tables_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers_;
    ModuleMap modules_;
    std::unordered_map<uint64_t, ShaderReflection> reflections_;
};

ShaderBinaryCache& GetShaderBinaryCache();
