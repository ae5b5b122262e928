#include "render/geometry_device.h"

#include "core/logger.h"
#include "render/vulkan/render_device.h"
#include "render/vulkan/vertex_layout.h"

#include <cstring>
#include <vector>

static_assert(sizeof(VertexElement) == sizeof(VertexElementRecord), "the device reads the same 8-byte elements");

namespace {

GeometryDevice* gGeometryDevice = nullptr;

class RenderDeviceGeometry final : public GeometryDevice {
public:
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
    void DestroyBuffer(VulkanBuffer* buffer) override { device->DestroyBuffer(buffer); }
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
        // The render module's layout cache answers this once it exists; until then the
        // layouts made here live until the device is let go.
        UNIMPLEMENTED_ONCE();
        std::vector<VertexElementRecord> list(elements, elements + count);
        VertexElementRecord end;
        end.stream = 0xFF;
        end.type = 0xFF;
        list.push_back(end);
        VertexLayout* layout = device->CreateVertexLayout(reinterpret_cast<const VertexElement*>(list.data()), variant);
        if (layout)
            sharedLayouts.push_back(layout);
        return layout;
    }
    void SetVertexLayout(VertexLayout* layout) override { device->SetVertexLayout(layout); }
    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) override
    {
        device->SetVertexBuffer(buffer, stream, stride, offset);
    }
    void SetStreamSourceFrequency(uint32_t stream, uint32_t setting) override
    {
        device->SetStreamSourceFrequency(stream, setting);
    }
    bool IsVertexFormatUsable(uint32_t format) const override { return device->IsVertexTypeSupported(format); }

    void ReleaseSharedLayouts()
    {
        for (VertexLayout* layout : sharedLayouts)
            device->DestroyVertexLayout(layout);
        sharedLayouts.clear();
    }

private:
    std::vector<VertexLayout*> sharedLayouts;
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
    if (gRenderDeviceGeometry.device && gRenderDeviceGeometry.device != device)
        gRenderDeviceGeometry.ReleaseSharedLayouts();
    gRenderDeviceGeometry.device = device;
    if (device)
        gGeometryDevice = &gRenderDeviceGeometry;
    else if (gGeometryDevice == &gRenderDeviceGeometry)
        gGeometryDevice = nullptr;
}
