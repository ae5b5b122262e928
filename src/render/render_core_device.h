#pragma once
// The render device's operations as the render core (targets, clears, the frame graph, the
// vertex-layout cache and the stream buffers) reaches them. The render module points this at
// its device when the device starts and back to null when it stops; tests install a
// recording fake. The device itself stays a plain object without virtual operations.

#include "render/texture_device.h"

#include <cstdint>

struct VulkanBuffer;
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
};

// The current render-core device; null while no device runs.
RenderCoreDevice* GetCoreDevice();
void SetCoreDevice(RenderCoreDevice* device);
