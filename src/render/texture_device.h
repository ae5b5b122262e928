#pragma once
// The render device's texture operations as the render files reach them. The render module
// points this at its device when the device starts (and back to null when it stops); tests
// install a recording fake. The device itself stays a plain object without virtual operations.

#include <cstdint>

struct Bitmap;
struct VulkanTexture;
class RenderDevice;

class TextureDevice {
public:
    virtual ~TextureDevice() = default;
    // The device texture of a bitmap record (the device may adjust its mip count); null on failure.
    virtual VulkanTexture* CreateTexture(Bitmap* bitmap) = 0;
    // Copies the bitmap's pixels into its texture.
    virtual bool UploadTexture(Bitmap* bitmap) = 0;
    // Records the mip chain of the bitmap's texture from its level 0.
    virtual void GenerateMips(Bitmap* bitmap) = 0;
    virtual void DestroyTexture(VulkanTexture* texture) = 0;
};

// The current texture device; null while no device runs.
TextureDevice* GetTextureDevice();
void SetTextureDevice(TextureDevice* device);

// Points the texture device, the render-core device and the geometry device at a render
// device (null: no device).
void UseRenderDeviceForTextures(RenderDevice* device);
