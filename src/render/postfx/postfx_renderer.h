#pragma once
// The full-screen quad renderer that every post effect draws with: one 4-vertex strip over
// the whole bound target, drawn with the quad's own material (its render state, its shader
// pair and the target size as its first parameter). Effects set their shaders, their target
// size and state, then call Draw.

#include <cstddef>
#include <cstdint>

struct Bitmap;
struct Material;
class Render2DM;
struct VulkanBuffer;
struct VertexLayout;
struct VulkanTexture;
class RenderTarget;
class VertexShader;
class PixelShader;

// The render-state fields of a material record, in record order, as the effects give them to
// the quad material.
struct PostFXRenderStates {
    uint8_t depthMode = 3;  // 0, 1 test less-or-equal; 2 test always; 3 no test
    uint8_t depthWrite = 2; // 0, 1 on; 2, 3 off
    uint8_t cull = 1;
    uint8_t fill = 0;
    uint8_t alphaTest = 1; // 0 on, 1 off
    uint8_t alphaRef = 0;
    uint8_t blendSrc = 2;
    uint8_t blendDst = 1;
    uint8_t blendOp = 6; // 1..5 add, subtract, reverse subtract, min, max; 6 no blending
    uint8_t colourMask = 0; // a set bit masks a channel
    uint8_t stencilMode = 0; // 0 off, 1 on, 2 two-sided
    uint8_t stencilFail = 0;
    uint8_t stencilDepthFail = 0;
    uint8_t stencilPass = 0;
    uint8_t stencilFunc = 7;
    uint32_t stencilRef = 0;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    uint32_t stencilWriteMask = 0;
    uint8_t backFail = 0;
    uint8_t backDepthFail = 0;
    uint8_t backPass = 0;
    uint8_t backFunc = 7;
};

// The quad material and the shader pair its selection gives (a textured copy of stage 0).
constexpr uint64_t kPostFXQuadMaterialHashcode = 0xFFFFFFFFFFFFF000ull;
constexpr uint64_t kPostFXQuadVertexShader = 0xECF48BB0FC0643C7ull;
constexpr uint64_t kPostFXQuadPixelShader = 0x6C6CDC43D32BC9DAull;
// The quad material's parameters: the target size (width, height, 0) and a second vector.
constexpr uint32_t kPostFXTargetSizeParameter = 126;
constexpr uint32_t kPostFXSecondParameter = 150;

class PostFXRenderer {
public:
    // The block the quad material is built in: made once, kept until the program ends.
    static constexpr size_t kQuadMaterialBytes = 960;

    PostFXRenderer();
    ~PostFXRenderer();
    PostFXRenderer(const PostFXRenderer&) = delete;
    PostFXRenderer& operator=(const PostFXRenderer&) = delete;

    // Creates the quad resources (and, with configuration flag bit 2, a screen-sized depth
    // target of format 22); false when a device object cannot be made.
    bool Init();
    // Device reset and shutdown: releases the quad resources.
    void ReleaseDeviceResources();
    void Shutdown();

    // Stores the pair into the quad material; a null shader selects the default of its stage.
    void SetShaders(VertexShader* vertexShader, PixelShader* pixelShader);
    void SetTargetSize(float width, float height);
    // Copies the given states into the quad material, or the defaults with null.
    void SetMaterialStates(const PostFXRenderStates* states);
    static void GetBlitStates(PostFXRenderStates* out) { *out = PostFXRenderStates(); }
    // Applies the quad material through the render context, sends the target size through
    // the vertex shader's constant map, clears what is asked (colour to transparent black,
    // depth to 1, stencil to 0) and draws the quad; stencilRef -1 draws without a stencil test.
    void Draw(bool clearColour, bool clearDepth, bool clearStencil, int32_t stencilRef);
    // The quad alone, with whatever state is current (passes that set their own).
    void DrawGeometry();
    // 16 offsets of a 4 x 4 box: x = {-1.5, -0.5, 0.5, 1.5} / width along a row,
    // y = (row - 1.5) / height; z and w are left as they are.
    static void ComputeBoxOffsets4x4(float width, float height, float out[16][4]);
    // State 5 or 6 sets the stage's min and mag filter, 7 its mip filter; 2 (linear) only
    // when the bitmap's format filters linearly, 1 (point) always; other values are ignored.
    void SetSamplerFilter(const Bitmap* bitmap, uint32_t stage, uint32_t state, uint32_t value);
    // Draws a bitmap over the whole bound target (a multisampled target's starting picture).
    void CopyBitmapToTarget(Bitmap* bitmap, uint32_t width, uint32_t height);

    const float* GetTargetSize() const { return targetSize; }
    const PostFXRenderStates& GetStates() const { return states; }
    VertexShader* GetVertexShader() const { return vertexShader; }
    PixelShader* GetPixelShader() const { return pixelShader; }
    VertexShader* GetDefaultVertexShader() const { return defaultVertexShader; }
    PixelShader* GetDefaultPixelShader() const { return defaultPixelShader; }
    VulkanTexture* GetDepthImage() const { return depthImage; }
    VulkanBuffer* GetQuadBuffer() const { return quadBuffer; }
    Material* GetQuadMaterial() const { return quadMaterial; }
    bool IsInitialised() const { return quadBuffer != nullptr; }
    // The sampler filter bytes last set per stage (min/mag, mip; 0xFF unknown).
    uint8_t GetStageFilter(uint32_t stage) const { return stage < 16 ? stageFilters[stage][0] : 0xFF; }

private:
    bool BuildQuadMaterial();
    void StoreStates();
    void StoreShaders();
    void ApplyQuadMaterial();

    PostFXRenderStates states;
    // The data of the quad material's target-size parameter; a spare vector without it.
    float* targetSize = spareTargetSize;
    float spareTargetSize[4] = {};
    uint8_t* quadBlock = nullptr;
    Render2DM* quadFile = nullptr;
    Material* quadMaterial = nullptr;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    VertexShader* defaultVertexShader = nullptr;
    PixelShader* defaultPixelShader = nullptr;
    VulkanBuffer* quadBuffer = nullptr;
    VertexLayout* quadLayout = nullptr;
    VulkanTexture* depthImage = nullptr;
    uint8_t stageFilters[16][2] = {};
};

extern PostFXRenderer gPostFXRenderer;
