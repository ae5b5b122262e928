#pragma once
// A recording fake of the render device's buffer, layout and stream operations: installed as
// the render core's geometry device while it lives, it hands out buffers whose bytes it owns
// (locks write into them), layouts that copy their element lists, records stream bindings and
// frequencies, and reads vertex formats through a mask tests can change.

#include "render/geometry_device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {

class FakeGeometryDevice : public GeometryDevice {
public:
    struct Buffer {
        uint32_t kind = 0;
        uint32_t format = 0;
        bool dynamic = false;
        std::vector<uint8_t> bytes;
        uint32_t locks = 0;
        uint32_t unlocks = 0;
    };
    struct Layout {
        std::vector<VertexElementRecord> elements; // without the end marker
        bool variant = false;
        bool shared = false;
    };
    struct Frequency {
        uint32_t stream;
        uint32_t setting;
    };
    struct Binding {
        VulkanBuffer* buffer;
        uint32_t stream;
        uint32_t stride;
    };

    FakeGeometryDevice();
    ~FakeGeometryDevice() override;

    VulkanBuffer* CreateBuffer(uint32_t kind, uint32_t size, uint32_t format, bool dynamic) override;
    void DestroyBuffer(VulkanBuffer* buffer) override;
    void* LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t length, bool noWait) override;
    void UnlockBuffer(VulkanBuffer* buffer) override;
    VertexLayout* CreateVertexLayout(const VertexElementRecord* elements, bool variant) override;
    void DestroyVertexLayout(VertexLayout* layout) override;
    VertexLayout* GetSharedVertexLayout(const VertexElementRecord* elements, uint32_t count, bool variant) override;
    void SetVertexLayout(VertexLayout* layout) override { currentLayout = layout; }
    void SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t offset) override;
    void SetStreamSourceFrequency(uint32_t stream, uint32_t setting) override { frequencies.push_back({stream, setting}); }
    bool IsVertexFormatUsable(uint32_t format) const override { return format < 32 && (vertexFormatMask >> format & 1); }

    Buffer* Find(VulkanBuffer* buffer);
    Layout* Find(VertexLayout* layout);
    size_t LiveBuffers() const { return buffers.size(); }
    size_t LiveLayouts() const;

    uint32_t vertexFormatMask = 0xFFFFFFFFu;
    uint32_t failBufferCreations = 0; // the next n creations answer null
    uint32_t failBufferCreationAt = 0; // the n-th creation from now answers null (1: the next)
    uint32_t failLockAt = 0;           // the n-th lock from now answers null (1: the next)
    uint32_t buffersCreated = 0;
    VertexLayout* currentLayout = nullptr;
    std::vector<Frequency> frequencies;
    std::vector<Binding> bindings;

private:
    std::map<VulkanBuffer*, std::unique_ptr<Buffer>> buffers;
    std::map<VertexLayout*, std::unique_ptr<Layout>> layouts;
    GeometryDevice* previous = nullptr;
};

} // namespace testsupport
