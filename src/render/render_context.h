#pragma once
// The render context: the one object through which the render core talks to the device while
// a frame is drawn. What exists so far is its shader side (the shader hash table, the default
// shader pair and the selection of a material's shaders from its permutation key), its blocks
// of the render pool and the frame protocol. Scene set-up, draw submission, transforms and
// constants join it with the render buckets.

#include "render/shaders/shader_hash_table.h"

#include <cstddef>
#include <cstdint>

struct Material;
class Shader;
class VertexShader;
class PixelShader;
class StaticMaterial;
class RenderScene;
class RenderInstance;
class DrawList;
struct kaRenderConfig;

// The two built-in default materials (registered when the device starts).
constexpr uint64_t kOpaqueDefaultMaterialHashcode = 0xB9BAE7F43DAFE4F6ull;
constexpr uint64_t kBlendedDefaultMaterialHashcode = 0x230588678A67836Dull;

class RenderContext {
public:
    // Bytes of the records carved from the render pool.
    static constexpr uint32_t kShaderObjectBytes = 48;
    static constexpr uint32_t kConstantLayoutBytes = 22752;
    static constexpr uint32_t kContextRecordBytes = 80; // 76-byte records, 16-byte aligned

    // Answers of BeginFrame.
    static constexpr int kFrameDraw = 0;
    static constexpr int kFrameDeviceLost = 1;
    static constexpr int kFrameNoDevice = 2;

    RenderContext();

    // Forgets the frame state and the pool blocks (the module's start).
    void Reset();
    // Carves the shader hash table, the shader pools, the constant maps and the records from
    // the render pool.
    void Init(const kaRenderConfig& config);
    // The pool bytes Init carves for a configuration.
    static uint64_t PoolBytes(const kaRenderConfig& config);
    // Releases what Init took (the module's shutdown).
    void ReleasePools();

    // 0 draw, 1 the device is lost, 2 there is no usable device.
    int BeginFrame();
    void EndFrame(bool present);
    // Ends the device frame and swaps the double-buffered streams written in it.
    void Present();
    void AdvanceFrame();
    void InvalidateState();
    uint64_t GetFrameCounter() const { return frameCounter; }

    void BeginScene(RenderScene* scene);
    void EndScene();
    void SubmitDrawList(DrawList* list);
    void SubmitInstance(RenderInstance* instance);
    // An object of an instance, with the caller's data.
    void SubmitObjectPair(RenderInstance* instance, void* data);
    bool RegisterMaterial(Material* material);
    RenderScene* GetCurrentScene() const { return currentScene; }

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
    RenderScene* currentScene = nullptr;
    void* vertexShaderPool = nullptr;
    void* pixelShaderPool = nullptr;
    void* constantMaps = nullptr;
    void* records = nullptr;
    uint32_t numRecords = 0;
    uint64_t frameCounter = 0;
    bool frameBegun = false;
    VertexShader* defaultVertexShader = nullptr;
    PixelShader* defaultPixelShader = nullptr;
    ShaderHashTable shaderHashTable;
};

extern RenderContext* gpRenderContext;
