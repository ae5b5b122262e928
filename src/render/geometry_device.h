#pragma once
// The render device's buffer, vertex-layout and stream operations as the geometry files, the
// render instances and the instancing batch reach them. Like the texture device, it points at
// the running render device (UseRenderDeviceForTextures sets both) and tests install a
// recording fake; the device itself keeps no virtual operations.

#include <cstdint>

struct VulkanBuffer;
struct VertexLayout;
class RenderDevice;

// One 8-byte element of a vertex declaration list, as the device reads it.
struct VertexElementRecord {
    uint16_t stream = 0;
    uint16_t offset = 0;
    uint8_t type = 0;
    uint8_t method = 0;
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
};
static_assert(sizeof(VertexElementRecord) == 8, "a vertex element is 8 bytes");

// Buffer kinds of CreateBuffer.
constexpr uint32_t kGeometryVertexBuffer = 1;
constexpr uint32_t kGeometryIndexBuffer = 2;

class GeometryDevice {
public:
    virtual ~GeometryDevice() = default;
    // `format`: the stride of a vertex buffer, the bytes per index of an index buffer.
    virtual VulkanBuffer* CreateBuffer(uint32_t kind, uint32_t size, uint32_t format, bool dynamic) = 0;
    virtual void DestroyBuffer(VulkanBuffer* buffer) = 0;
    // The CPU address of `offset`; null when the buffer cannot be written.
    virtual void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) = 0;
    virtual void UnlockBuffer(VulkanBuffer* buffer) = 0;
    // A layout of its own from a list ended by the stream-255 marker (the caller destroys it).
    virtual VertexLayout* CreateVertexLayout(const VertexElementRecord* elements, bool variant) = 0;
    virtual void DestroyVertexLayout(VertexLayout* layout) = 0;
    // The render module's shared layout of a list of `count` elements without end marker; it
    // lives until the module releases its layouts.
    virtual VertexLayout* GetSharedVertexLayout(const VertexElementRecord* elements, uint32_t count, bool variant) = 0;
    virtual void SetVertexLayout(VertexLayout* layout) = 0;
    virtual void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) = 0;
    virtual void SetStreamSourceFrequency(uint32_t stream, uint32_t setting) = 0;
    // Whether the device reads a vertex element of this format (the vertex-format mask).
    virtual bool IsVertexFormatUsable(uint32_t format) const = 0;
    // The per-vertex streams a layout reads: one past its highest per-vertex binding (the
    // per-instance binding of an instanced layout is the instancing batch's own). 0 when the
    // device cannot tell.
    virtual uint32_t GetLayoutVertexStreams(const VertexLayout* layout) const
    {
        (void)layout;
        return 0;
    }
};

// The current geometry device; null while no device runs.
GeometryDevice* GetGeometryDevice();
void SetGeometryDevice(GeometryDevice* device);

// Points the geometry device at a render device (null: no device); the shared layouts made
// for the previous device are destroyed.
void UseRenderDeviceForGeometry(RenderDevice* device);
