#pragma once
// The render device's operations as the render core (targets, clears, the frame graph, the
// vertex-layout cache and the stream buffers) reaches them. The render module points this at
// its device when the device starts and back to null when it stops; tests install a
// recording fake. The device itself stays a plain object without virtual operations.

#include "render/texture_device.h"

#include <cstdint>

struct VulkanBuffer;
struct VulkanShader;
struct ShaderReflection;
struct VertexElement;
struct VertexLayout;

// A rectangle in pixels.
struct DeviceRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct DeviceViewport {
    float x = 0, y = 0, width = 0, height = 0;
    float value = 0;
    uint8_t flags = 0;
    uint8_t noFlip = 0;
};

// The swapchain's current colour texture, size and VF_ format.
struct DeviceBackbuffer {
    VulkanTexture* texture = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
};

class RenderCoreDevice : public TextureDevice {
public:
    // The capability byte of a VF_ format: bit 0 render target, bit 1 blendable, bits 2 and 3
    // the two multisample levels.
    virtual uint8_t GetFormatCaps(uint32_t format) = 0;
    virtual VulkanTexture* CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t sampleKind) = 0;
    virtual void SetRenderTarget(VulkanTexture* texture, uint32_t slot) = 0;
    virtual void SetDepthStencilTarget(VulkanTexture* texture) = 0;
    virtual void SetViewport(const DeviceViewport& viewport) = 0;
    virtual void SetRenderTargetFlag(bool multisampled) = 0;
    virtual void ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const DeviceRect& rect) = 0;
    virtual void CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination) = 0;
    virtual void GenerateMipsNow(Bitmap* bitmap) = 0;
    virtual void BeginDebugLabel(const char* name) = 0;
    virtual void EndDebugLabel() = 0;
    // False when the device has no swapchain image.
    virtual bool GetBackbuffer(DeviceBackbuffer* out) = 0;
    // `elements` ends with its end marker.
    virtual VertexLayout* CreateVertexLayout(const VertexElement* elements, bool variant) = 0;
    virtual void DestroyVertexLayout(VertexLayout* layout) = 0;
    virtual void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) = 0;
    // `count` vec4 registers from `first` of the vertex (true) or the pixel stage.
    virtual void SetShaderConstants(bool vertexStage, const float* data, uint32_t first, uint32_t count) = 0;
    virtual void UnlockBuffer(VulkanBuffer* buffer) = 0;

    // The draw state of the fixed-function model, as the render state cache and the render
    // context set it: each forwards to the device setter of the same name.
    virtual void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) = 0;
    virtual void SetStreamSourceFrequency(uint32_t stream, uint32_t value) = 0;
    virtual void SetIndexBuffer(VulkanBuffer* buffer) = 0;
    virtual void SetVertexLayout(VertexLayout* layout) = 0;
    // The device shader of a SPIR-V module; null on failure.
    virtual VulkanShader* CreateShader(uint64_t codeSize, const void* code, const ShaderReflection* reflection,
                                       uint64_t hashcode) = 0;
    virtual void DestroyShader(VulkanShader* shader) = 0;
    virtual void SetVertexShader(VulkanShader* shader) = 0;
    virtual void SetPixelShader(VulkanShader* shader) = 0;
    // A bitmap's texture into a texture slot; null unbinds the slot.
    virtual void BindTexture(Bitmap* bitmap, uint32_t slot) = 0;
    // An 8-byte sampler key (the sampler heap's format).
    virtual void SetSampler(const uint8_t key[8], uint32_t slot) = 0;
    virtual void SetColorWriteMask(bool red, bool green, bool blue, bool alpha) = 0;
    virtual void SetAlphaBlendEnable(bool on) = 0;
    virtual void SetSrcBlend(uint32_t factor) = 0;
    virtual void SetDestBlend(uint32_t factor) = 0;
    virtual void SetBlendOp(uint32_t op) = 0;
    virtual void SetAlphaTestEnable(bool on) = 0;
    virtual void SetAlphaFunc(uint32_t func) = 0;
    virtual void SetAlphaRef(uint32_t value) = 0;
    virtual void SetCullMode(uint32_t mode) = 0;
    virtual void SetFillMode(uint32_t mode) = 0;
    virtual void SetDepthTestEnable(bool on) = 0;
    virtual void SetDepthWriteEnable(bool on) = 0;
    virtual void SetDepthFunc(uint32_t func) = 0;
    virtual void SetStencilEnable(bool on) = 0;
    virtual void SetStencilFail(uint32_t op) = 0;
    virtual void SetStencilZFail(uint32_t op) = 0;
    virtual void SetStencilPass(uint32_t op) = 0;
    virtual void SetStencilFunc(uint32_t func) = 0;
    virtual void SetBackStencilFail(uint32_t op) = 0;
    virtual void SetBackStencilZFail(uint32_t op) = 0;
    virtual void SetBackStencilPass(uint32_t op) = 0;
    virtual void SetBackStencilFunc(uint32_t func) = 0;
    virtual void SetTwoSidedStencil(bool on) = 0;
    virtual void SetStencilRef(uint32_t value) = 0;
    virtual void SetStencilMask(uint32_t value) = 0;
    virtual void SetStencilWriteMask(uint32_t value) = 0;
    virtual void SetClipPlane(uint32_t index, const float plane[4]) = 0;
    virtual void SetClipPlaneEnable(uint32_t mask) = 0;
    virtual void SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void SetSharedSpecialization(bool on) = 0;
    // A clear of the bound targets' flagged buffers, recorded for the next draw or pass.
    virtual void Clear(uint32_t colour, float depth, uint32_t stencil, bool clearColour, bool clearDepth,
                       bool clearStencil) = 0;
    virtual void CopyRenderTargetToTexture(VulkanTexture* target, VulkanTexture* texture, uint32_t level) = 0;
    virtual void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                                      uint32_t startIndex, uint32_t primitiveCount) = 0;
};

// The current render-core device; null while no device runs. Read inline: the per-draw
// hooks ask for it on every draw.
extern RenderCoreDevice* gpCoreDevice;
inline RenderCoreDevice* GetCoreDevice()
{
    return gpCoreDevice;
}
void SetCoreDevice(RenderCoreDevice* device);
