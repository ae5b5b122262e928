#pragma once
// The scene renderer: the state of the draw in progress (scene, instance, draw list, draw
// item, material with its shaders) and the shader constants that depend on it: the matrices
// and values a shader declares through its parameter flags, the constants of up to four
// lights, and the extra shader parameters of setup nodes. The frame graph sets the scene, the
// buckets the material and the item, and the render context asks for the constants before
// each draw.

#include "core/matrix44.h"
#include "render/setup_node.h"

#include <cstdint>
#include <vector>

class RenderScene;
struct DrawInstance;
struct DrawRecord;
struct Material;
struct MaterialLayer;
struct ShaderConstantMap;
struct UvAnimationLink;
struct BucketDrawItem;

// One extra shader parameter of a shader-parameter setup node.
struct ShaderParameter {
    const void* ownerKey; // compared with the current material's first layer
    const Material* material;
    uint32_t parameterIndex; // logical constant = 4 x index
    const float* data;       // four-float vectors
    uint32_t numVectors;
    uint8_t pixelStage;
    // Non-zero: the record also reaches every material whose first layer has this shader key,
    // for a node shared by objects whose materials are not known when it is set up.
    uint64_t shaderKey = 0;
};

class SceneRenderer {
public:
    static constexpr uint32_t kNumBindingRows = 16;
    using ValueProvider = Vec4 (*)();
    using MatrixProvider = const Matrix44& (*)(bool transposed);

    struct ValueBinding {
        int32_t reg = -1;
        ValueProvider provider = nullptr;
    };
    struct MatrixBinding {
        int32_t reg = -1;
        MatrixProvider provider = nullptr;
    };
    struct TexturePair {
        uint32_t slot;
        UvAnimationLink* link;
    };
    enum Half : uint32_t { kVertexHalf = 0, kPixelHalf = 1 };

    // Forgets the current scene, instance, draw list and item (every frame).
    void ResetCurrentState();
    void SetCurrentScene(RenderScene* scene) { currentScene = scene; }
    RenderScene* GetCurrentScene() const { return currentScene; }
    void SetCurrentItem(DrawInstance* instance, void* drawList, BucketDrawItem* item);
    DrawInstance* GetCurrentInstance() const { return currentInstance; }
    void* GetCurrentDrawList() const { return currentDrawList; }
    BucketDrawItem* GetCurrentItem() const { return currentItem; }

    // Clears the per-material state, the counters and the texture pairs.
    void ResetMaterial();
    void SetMaterial(Material* material);
    // The pixel registers the default material's pixel shader reads: c32 the material's
    // colour, c31.x 1 when its first texture slot has a bitmap to sample (else the shader
    // takes white for the texel).
    static constexpr uint32_t kDefaultMaterialColourRegister = 32;
    static constexpr uint32_t kDefaultMaterialTextureRegister = 31;
    Material* GetMaterial() const { return material; }
    MaterialLayer* GetFirstLayer() const { return firstLayer; }
    const std::vector<TexturePair>& GetTexturePairs() const { return texturePairs; }
    void BindShaderParameters(const ShaderConstantMap* map, uint32_t flags, uint32_t flags2, Half half);
    uint32_t GetNumValueBindings(Half half) const { return numValues[half]; }
    uint32_t GetNumMatrixBindings(Half half) const { return numMatrices[half]; }
    const MatrixBinding& GetMatrixBinding(Half half, uint32_t row) const { return matrixBindings[row][half]; }

    // Evaluates every bound provider and writes its constants.
    void ApplyBindings();
    // With a first layer current: the constants of the current lights.
    void WriteLights();
    void ApplyShaderParameters();
    // What the render context asks before each object's draws: the top light node, the
    // shader parameters, the lights and the bound constants.
    void ApplyObjectConstants();
    void BeginInstancedItem(DrawRecord* geometry, BucketDrawItem* item);
    // A new draw starts: the instance colour is computed again.
    void InvalidateInstanceColour() { instanceColourValid = false; }

    Vec4 InstanceColour();
    Vec4 ModulatedColour();

private:
    // Whether the material draws with the default material's pixel shader in this scene's
    // pixel slot; then its colour and texture weight go to that shader's registers.
    void WriteDefaultMaterialConstants();

public:

    // A scissor rectangle that every scene of the frame uses instead of its own (none by default).
    const ScissorSetupNode::Rect* scissorOverride = nullptr;

private:
    RenderScene* currentScene = nullptr;
    DrawInstance* currentInstance = nullptr;
    void* currentDrawList = nullptr;
    BucketDrawItem* currentItem = nullptr;

    Material* material = nullptr;
    const ShaderConstantMap* vertexMap = nullptr;
    const ShaderConstantMap* pixelMap = nullptr;
    uint32_t vertexFlags = 0, vertexFlags2 = 0, pixelFlags = 0, pixelFlags2 = 0;
    MaterialLayer* firstLayer = nullptr;
    std::vector<TexturePair> texturePairs;

    ValueBinding valueBindings[kNumBindingRows][2];
    MatrixBinding matrixBindings[kNumBindingRows][2];
    uint32_t numValues[2] = {};
    uint32_t numMatrices[2] = {};

    Vec4 instanceColour{0, 0, 0, 0};
    bool instanceColourValid = false;
    Vec4 modulatedColour{0, 0, 0, 0};
};

extern SceneRenderer gSceneRenderer;
