/*
 * Forwards the post effects' device calls to the running render device through one static adapter.
 * UsePostFXRenderDevice fills in the adapter's device and publishes the adapter, and passing null
 * withdraws it. SetPostFXDevice can put any other implementation in its place. The adapter's
 * methods use the device pointer unchecked, so callers go through GetPostFXDevice and test its
 * result for null.
 */
#include "render/postfx/postfx_device.h"

#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"

namespace {

constexpr uint32_t kPostFXDeviceFloatFormat = 19; // VF_A16B16G16R16F
constexpr uint8_t kPostFXCapsTarget = 1;
constexpr uint8_t kPostFXCapsBlendFilter = 2;

class PostFXRenderDeviceCalls final : public PostFXDevice {
public:
    RenderDevice* device = nullptr;

    VulkanBuffer* CreateVertexBuffer(uint32_t size, uint32_t stride, bool dynamic) override
    {
        BufferDesc desc;
        desc.kind = 1;
        desc.size = size;
        // For a vertex buffer the description's format field carries the stride in bytes.
        desc.format = stride;
        desc.flags = dynamic ? 1 : 0;
        return device->CreateBuffer(desc);
    }
    void DestroyBuffer(VulkanBuffer* buffer) override { device->DestroyBuffer(buffer); }
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t size, bool discard) override
    {
        // The device gives a dynamic buffer fresh memory from its second discarding lock in a
        // frame on; a first one only marks the frame, so it is made here before the real one.
        if (discard && buffer && buffer->copyCount == 3 && device->IsRecording() &&
            buffer->lastTransientSerial != device->GetCurrentSerial()) {
            // Unlocking depends on the lock having succeeded, so the pair stays balanced when the
            // device returns no memory.
            if (device->LockBuffer(buffer, offset, size, true))
                device->UnlockBuffer(buffer);
        }
        return device->LockBuffer(buffer, offset, size, discard);
    }
    void UnlockBuffer(VulkanBuffer* buffer) override { device->UnlockBuffer(buffer); }
    VertexLayout* CreateVertexLayout(const VertexElement* elements, bool packed) override
    {
        return device->CreateVertexLayout(elements, packed);
    }
    void DestroyVertexLayout(VertexLayout* layout) override { device->DestroyVertexLayout(layout); }
    void Draw(uint32_t kind, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex) override
    {
        device->DrawPrimitive(kind, vertexCount, instanceCount, firstVertex);
    }
    bool IsFormatFilterable(uint32_t format) override
    {
        // The capabilities are a bit mask: a value of 3 has both the target bit 1 and the filter
        // bit 2, while 1 can be drawn into but not filtered.
        return (device->GetFormatCaps(format) & kPostFXCapsBlendFilter) != 0;
    }
    bool SupportsFloatTargets() override
    {
        return (device->GetFormatCaps(kPostFXDeviceFloatFormat) & kPostFXCapsTarget) != 0;
    }
    bool IsHdrOutput() override
    {
        // HDR output is inferred from the swap chain's format, either 10 bits per colour channel
        // or 16-bit float.
        const VkFormat format = device->GetSwapchainFormat();
        return format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || format == VK_FORMAT_R16G16B16A16_SFLOAT;
    }
    void FillRegion(VulkanTexture* texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    const float colour[4]) override
    {
        device->fillRenderTargetRegion(texture, x, y, width, height, colour);
    }
    bool SnapshotTexture(VulkanTexture* texture, const char* prefix) override
    {
        // A snapshot can only be requested while a frame is being recorded; true means that the
        // request was made.
        if (!texture || !device->IsRecording())
            return false;
        device->RequestRawSnapshot(texture, prefix);
        return true;
    }
};

PostFXRenderDeviceCalls gPostFXRenderDeviceCalls;
PostFXDevice* gPostFXDevice = nullptr;

} // namespace

PostFXDevice* GetPostFXDevice()
{
    return gPostFXDevice;
}

void SetPostFXDevice(PostFXDevice* device)
{
    gPostFXDevice = device;
}

void UsePostFXRenderDevice(RenderDevice* device)
{
    gPostFXRenderDeviceCalls.device = device;
    // Publishing null instead of an adapter without a device is what makes the callers' null test
    // sufficient.
    gPostFXDevice = device ? &gPostFXRenderDeviceCalls : nullptr;
}
