#pragma once
// The render context: the one object through which the render core talks to the device while
// a frame is drawn. What exists so far is its shader side: the shader hash table, the default
// shader pair and the selection of a material's shaders from its permutation key. Frames,
// scenes, draw submission, transforms and constants join it with the render buckets.

#include "render/shaders/shader_hash_table.h"

#include <cstddef>
#include <cstdint>

struct Material;
class Shader;
class VertexShader;
class PixelShader;
class StaticMaterial;

// The two built-in default materials (registered when the device starts).
constexpr uint64_t kOpaqueDefaultMaterialHashcode = 0xB9BAE7F43DAFE4F6ull;
constexpr uint64_t kBlendedDefaultMaterialHashcode = 0x230588678A67836Dull;

class RenderContext {
public:
    RenderContext();

    // Stores the vertex and pixel shader of the material's permutation into its shader slot,
    // trying the variant values 7 to 0 and finally the default material's pair; answers the
    // pixel shader stored. A missing default permutation ends the program.
    PixelShader* ResolveMaterialShaders(Material* material, uint32_t slot);
    // Looks up the vertex shader (key byte 48 = 1) and the pixel shader (byte 48 = 0) of a
    // key for the outputs given; true when every one asked for was found. Byte 48 is 0 after.
    bool FindShaderPair(uint8_t* key, VertexShader** vertexOut, PixelShader** pixelOut) const;
    // The key of a material's first layer (kind 1 or 2) with its special cases; the caller
    // cleared it and set byte 48.
    void BuildPermutationKey(Material* material, uint8_t* key) const;
    // The default shader pair (bytes 40, 41, 48 and the default parameter hashcode); false
    // when the table lacks it.
    bool ResolveDefaultShaderPair();

    ShaderHashTable& GetShaderHashTable() { return shaderHashTable; }
    VertexShader* GetDefaultVertexShader() const { return defaultVertexShader; }
    PixelShader* GetDefaultPixelShader() const { return defaultPixelShader; }

    // The built-in default materials, built on first use.
    static StaticMaterial& GetOpaqueDefaultMaterial();
    static StaticMaterial& GetBlendedDefaultMaterial();

private:
    VertexShader* defaultVertexShader = nullptr;
    PixelShader* defaultPixelShader = nullptr;
    ShaderHashTable shaderHashTable;
};

extern RenderContext* gpRenderContext;
