#pragma once
// The render device's operations that the post effects and the debug text reach beyond the
// render core's device: buffers and layouts of their own, non-indexed draws, format and
// output queries and texture snapshots. Like the render core's device it points at the
// running render device (the render module sets it at device start) and tests install a
// recording fake.

#include <cstdint>

struct VulkanBuffer;
struct VulkanTexture;
struct VertexElement;
struct VertexLayout;
class RenderDevice;

class PostFXDevice {
public:
    virtual ~PostFXDevice() = default;
    virtual VulkanBuffer* CreateVertexBuffer(uint32_t size, uint32_t stride, bool dynamic) = 0;
    virtual void DestroyBuffer(VulkanBuffer* buffer) = 0;
    // With discard the bytes written go to fresh memory, so draws recorded earlier in the
    // frame keep reading what they were given.
    virtual void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t size, bool discard) = 0;
    virtual void UnlockBuffer(VulkanBuffer* buffer) = 0;
    // `elements` ends with its end marker; packed: the stream's stride is the sum of its
    // element sizes (else the elements' end rounded up to 16 bytes).
    virtual VertexLayout* CreateVertexLayout(const VertexElement* elements, bool packed) = 0;
    virtual void DestroyVertexLayout(VertexLayout* layout) = 0;
    // Primitive kind 4 triangle strip, 3 triangle list.
    virtual void Draw(uint32_t kind, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex) = 0;
    // Whether the format can be sampled with linear filtering.
    virtual bool IsFormatFilterable(uint32_t format) = 0;
    // Whether 16-bit float colour targets can be drawn into.
    virtual bool SupportsFloatTargets() = 0;
    // Whether the swap chain outputs HDR.
    virtual bool IsHdrOutput() = 0;
    // Fills a rectangle of a float (VF_A16B16G16R16F) texture with one colour in the frame.
    virtual void FillRegion(VulkanTexture* texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                            const float colour[4]) = 0;
    // Writes the texture's texels to a raw file named from the prefix; false when the device
    // takes no snapshots.
    virtual bool SnapshotTexture(VulkanTexture* texture, const char* prefix) = 0;
};

// The current device of the post effects; null while no device runs.
PostFXDevice* GetPostFXDevice();
void SetPostFXDevice(PostFXDevice* device);
// Points it at a render device (null: none).
void UsePostFXRenderDevice(RenderDevice* device);
