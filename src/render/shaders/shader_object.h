#pragma once
// Shader objects: one per shader permutation of the shader table, wrapping its SPIR-V module.
// The device shader object is created when the shader is first bound (with the render state
// cache); until then only the module and what the scene renderer reads are kept.

#include <cstdint>

struct ShaderReflection;
struct VulkanShader;

class Shader {
public:
    enum Stage : uint32_t { kPixel = 0, kVertex = 1 };

    explicit Shader(Stage stage) : stage(stage) {}
    virtual ~Shader() = default;
    // Stores the module; always true.
    virtual bool Init(const uint8_t* code, uint64_t size);

    Stage GetStage() const { return stage; }
    bool IsVertexShader() const { return stage == kVertex; }

    VulkanShader* deviceShader = nullptr;
    uint32_t constantMap = 0;
    const uint8_t* code = nullptr;
    uint64_t codeSize = 0;
    uint64_t hashcode = 0;
    uint32_t parameterFlags = 0;
    uint32_t parameterFlags2 = 0;
    const ShaderReflection* reflection = nullptr;

private:
    Stage stage;
};

class VertexShader : public Shader {
public:
    VertexShader() : Shader(kVertex) {}
};

class PixelShader : public Shader {
public:
    PixelShader() : Shader(kPixel) {}
};
