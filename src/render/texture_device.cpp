#include "render/texture_device.h"

#include "render/geometry_device.h"
#include "render/render_core_device.h"
#include "render/vulkan/render_device.h"

namespace {

TextureDevice* gTextureDevice = nullptr;
RenderCoreDevice* gCoreDevice = nullptr;

class RenderDeviceCalls final : public RenderCoreDevice {
public:
    RenderDevice* device = nullptr;
    VulkanTexture* CreateTexture(Bitmap* bitmap) override { return device->CreateTexture(bitmap); }
    bool UploadTexture(Bitmap* bitmap) override { return device->UploadTexture(bitmap); }
    void GenerateMips(Bitmap* bitmap) override { device->GenerateMips(bitmap); }
    void DestroyTexture(VulkanTexture* texture) override { device->DestroyTexture(texture); }

    uint8_t GetFormatCaps(uint32_t format) override { return device->GetFormatCaps(format); }
    VulkanTexture* CreateTargetImage(uint32_t width, uint32_t height, uint32_t format, uint32_t sampleKind) override
    {
        return device->CreateTargetImage(width, height, format, sampleKind);
    }
    void SetRenderTarget(VulkanTexture* texture, uint32_t slot) override { device->SetRenderTarget(texture, slot); }
    void SetDepthStencilTarget(VulkanTexture* texture) override { device->SetDepthStencilTarget(texture); }
    void SetViewport(const DeviceViewport& viewport) override
    {
        RenderDevice::Viewport v;
        v.x = viewport.x;
        v.y = viewport.y;
        v.width = viewport.width;
        v.height = viewport.height;
        v.value = viewport.value;
        v.flags = viewport.flags;
        v.noFlip = viewport.noFlip;
        device->SetViewport(v);
    }
    void SetRenderTargetFlag(bool multisampled) override { device->SetRenderTargetFlag(multisampled); }
    void ClearRenderTarget(VulkanTexture* texture, uint32_t colour, const DeviceRect& rect) override
    {
        VkRect2D r{{rect.x, rect.y}, {uint32_t(rect.width), uint32_t(rect.height)}};
        device->ClearRenderTarget(texture, colour, &r);
    }
    void CopyTextureToRenderTarget(VulkanTexture* source, VulkanTexture* destination) override
    {
        device->CopyTextureToRenderTarget(source, destination);
    }
    void GenerateMipsNow(Bitmap* bitmap) override { device->GenerateMipsNow(bitmap); }
    void BeginDebugLabel(const char* name) override { device->BeginDebugLabel(name); }
    void EndDebugLabel() override { device->EndDebugLabel(); }
    bool GetBackbuffer(DeviceBackbuffer* out) override
    {
        const BackbufferDesc& backbuffer = device->GetBackbuffer();
        if (!backbuffer.texture)
            return false;
        out->texture = backbuffer.texture;
        out->width = backbuffer.width;
        out->height = backbuffer.height;
        out->format = backbuffer.format;
        return true;
    }
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool variant) override
    {
        return device->CreateVertexLayout(elements, variant);
    }
    void DestroyVertexLayout(VertexLayout* layout) override { device->DestroyVertexLayout(layout); }
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) override
    {
        return device->LockBuffer(buffer, offset, length, noWait);
    }
    void UnlockBuffer(VulkanBuffer* buffer) override { device->UnlockBuffer(buffer); }
    void SetShaderConstants(bool vertexStage, const float* data, uint32_t first, uint32_t count) override
    {
        device->SetShaderConstants(vertexStage ? eShaderType::ST_Vertex : eShaderType::ST_Pixel, data, first, count);
    }
};

RenderDeviceCalls gRenderDeviceCalls;

} // namespace

TextureDevice* GetTextureDevice()
{
    return gTextureDevice;
}

void SetTextureDevice(TextureDevice* device)
{
    gTextureDevice = device;
}

RenderCoreDevice* GetCoreDevice()
{
    return gCoreDevice;
}

void SetCoreDevice(RenderCoreDevice* device)
{
    gCoreDevice = device;
}

void UseRenderDeviceForTextures(RenderDevice* device)
{
    gRenderDeviceCalls.device = device;
    gTextureDevice = device ? &gRenderDeviceCalls : nullptr;
    gCoreDevice = device ? &gRenderDeviceCalls : nullptr;
    // Buffers and layouts follow the same device.
    UseRenderDeviceForGeometry(device);
}
