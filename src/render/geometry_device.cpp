/*
 * Forwards the geometry interface to the running render device through one static adapter. Callers
 * fetch the current implementation with GetGeometryDevice, which is null until one is installed.
 * UseRenderDeviceForGeometry installs or removes the adapter, while SetGeometryDevice can put any
 * other implementation in its place.
 */
#include "render/geometry_device.h"

#include "core/logger.h"
#include "render/ka_render.h"
#include "render/state_cache.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"

#include <cstring>
#include <vector>

// The casts between the two element types below also rely on their fields having the same order,
// which this size check does not cover.
static_assert(sizeof(VertexElement) == sizeof(VertexElementRecord), "the device reads the same 8-byte elements");

namespace {

GeometryDevice* gGeometryDevice = nullptr;

class RenderDeviceGeometry final : public GeometryDevice {
public:
    // Not owned, and used without a null check by the calls below, so it must be set before the
    // adapter is handed out.
    RenderDevice* device = nullptr;

    VulkanBuffer* CreateBuffer(uint32_t kind, uint32_t size, uint32_t format, bool dynamic) override
    {
        BufferDesc desc;
        desc.kind = kind;
        desc.size = size;
        desc.format = format;
        desc.flags = dynamic ? 1 : 0;
        return device->CreateBuffer(desc);
    }
    void DestroyBuffer(VulkanBuffer* buffer) override
    {
        // The state cache must let go first, or it could keep comparing against the address of a
        // destroyed buffer.
        gStateCache.ForgetBuffer(buffer);
        device->DestroyBuffer(buffer);
    }
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) override
    {
        return device->LockBuffer(buffer, offset, length, noWait);
    }
    void UnlockBuffer(VulkanBuffer* buffer) override { device->UnlockBuffer(buffer); }
    VertexLayout* CreateVertexLayout(const VertexElementRecord* elements, bool variant) override
    {
        return device->CreateVertexLayout(reinterpret_cast<const VertexElement*>(elements), variant);
    }
    void DestroyVertexLayout(VertexLayout* layout) override { device->DestroyVertexLayout(layout); }
    VertexLayout* GetSharedVertexLayout(const VertexElementRecord* elements, uint32_t count, bool variant) override
    {
        // Shared layouts come from the render module's cache, which owns them.
        return gKaRender.GetVertexLayout(reinterpret_cast<const VertexElement*>(elements), count, variant);
    }
    void SetVertexLayout(VertexLayout* layout) override { device->SetVertexLayout(layout); }
    uint32_t GetLayoutVertexStreams(const VertexLayout* layout) const override
    {
        // Gaps count too: per-vertex bindings 0 and 2 give 3. A null layout gives 0.
        uint32_t streams = 0;
        if (layout)
            for (const VertexBinding& binding : layout->bindings)
                if (binding.inputRate == 0 && binding.binding + 1 > streams)
                    streams = binding.binding + 1;
        return streams;
    }
    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) override
    {
        device->SetVertexBuffer(buffer, stream, stride, offset);
    }
    void SetStreamSourceFrequency(uint32_t stream, uint32_t setting) override
    {
        device->SetStreamSourceFrequency(stream, setting);
    }
    bool IsVertexFormatUsable(uint32_t format) const override { return device->IsVertexTypeSupported(format); }
};

RenderDeviceGeometry gRenderDeviceGeometry;

} // namespace

GeometryDevice* GetGeometryDevice()
{
    return gGeometryDevice;
}

void SetGeometryDevice(GeometryDevice* device)
{
    gGeometryDevice = device;
}

void UseRenderDeviceForGeometry(RenderDevice* device)
{
    // Passing null removes the adapter only if it is the current device, so another implementation
    // installed through SetGeometryDevice stays in place.
    gRenderDeviceGeometry.device = device;
    if (device)
        gGeometryDevice = &gRenderDeviceGeometry;
    else if (gGeometryDevice == &gRenderDeviceGeometry)
        gGeometryDevice = nullptr;
}
