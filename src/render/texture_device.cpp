#include "render/texture_device.h"

#include "render/geometry_device.h"
#include "render/vulkan/render_device.h"

namespace {

TextureDevice* gTextureDevice = nullptr;

class RenderDeviceTextures final : public TextureDevice {
public:
    RenderDevice* device = nullptr;
    VulkanTexture* CreateTexture(Bitmap* bitmap) override { return device->CreateTexture(bitmap); }
    bool UploadTexture(Bitmap* bitmap) override { return device->UploadTexture(bitmap); }
    void GenerateMips(Bitmap* bitmap) override { device->GenerateMips(bitmap); }
    void DestroyTexture(VulkanTexture* texture) override { device->DestroyTexture(texture); }
};

RenderDeviceTextures gRenderDeviceTextures;

} // namespace

TextureDevice* GetTextureDevice()
{
    return gTextureDevice;
}

void SetTextureDevice(TextureDevice* device)
{
    gTextureDevice = device;
}

void UseRenderDeviceForTextures(RenderDevice* device)
{
    gRenderDeviceTextures.device = device;
    gTextureDevice = device ? &gRenderDeviceTextures : nullptr;
    // Buffers and layouts follow the same device.
    UseRenderDeviceForGeometry(device);
}
