/*
 * Stands in for the geometry device by keeping each buffer and layout as an owned record in a map
 * and handing out the record's address, cast, as the handle. The calls that take a handle look it
 * up through Find, so a null or destroyed one is ignored or answered with null. Construction
 * installs the fake and destruction puts the earlier device back, so nested fakes must end in
 * reverse order.
 */
#include "support/fake_geometry_device.h"

namespace testsupport {

FakeGeometryDevice::FakeGeometryDevice() : previous(GetGeometryDevice())
{
    SetGeometryDevice(this);
}

FakeGeometryDevice::~FakeGeometryDevice()
{
    SetGeometryDevice(previous);
}

VulkanBuffer* FakeGeometryDevice::CreateBuffer(uint32_t kind, uint32_t size, uint32_t format, bool dynamic)
{
    if (failBufferCreations) {
        --failBufferCreations;
        return nullptr;
    }
    // Counts down only on creations that got past the check above. With 3, two creations succeed
    // (3 to 2 to 1) and the third reaches 0 and fails; 0 then means off.
    if (failBufferCreationAt && --failBufferCreationAt == 0)
        return nullptr;
    auto buffer = std::make_unique<Buffer>();
    buffer->kind = kind;
    buffer->format = format;
    buffer->dynamic = dynamic;
    buffer->bytes.assign(size, 0);
    // The record's own address is the handle: unique while it lives.
    auto* handle = reinterpret_cast<VulkanBuffer*>(buffer.get());
    buffers[handle] = std::move(buffer);
    ++buffersCreated;
    return handle;
}

void FakeGeometryDevice::DestroyBuffer(VulkanBuffer* buffer)
{
    buffers.erase(buffer);
}

void* FakeGeometryDevice::LockBuffer(VulkanBuffer* buffer, uint32_t offset, uint32_t, bool)
{
    Buffer* b = Find(buffer);
    if (!b || offset > b->bytes.size())
        return nullptr;
    // A lock refused above does not use up this countdown.
    if (failLockAt && --failLockAt == 0)
        return nullptr;
    ++b->locks;
    return b->bytes.data() + offset;
}

void FakeGeometryDevice::UnlockBuffer(VulkanBuffer* buffer)
{
    if (Buffer* b = Find(buffer))
        ++b->unlocks;
}

VertexLayout* FakeGeometryDevice::CreateVertexLayout(const VertexElementRecord* elements, bool variant)
{
    auto layout = std::make_unique<Layout>();
    // The list ends at an element whose stream and type are both 0xFF; without one the loop would
    // run past the array.
    for (const VertexElementRecord* e = elements; !(e->stream == 0xFF && e->type == 0xFF); ++e)
        layout->elements.push_back(*e);
    layout->variant = variant;
    auto* handle = reinterpret_cast<VertexLayout*>(layout.get());
    layouts[handle] = std::move(layout);
    return handle;
}

void FakeGeometryDevice::DestroyVertexLayout(VertexLayout* layout)
{
    layouts.erase(layout);
}

// Takes a count instead of an end marker, and makes a new record on each call, even for equal
// elements.
VertexLayout* FakeGeometryDevice::GetSharedVertexLayout(const VertexElementRecord* elements, uint32_t count, bool variant)
{
    auto layout = std::make_unique<Layout>();
    layout->elements.assign(elements, elements + count);
    layout->variant = variant;
    layout->shared = true;
    auto* handle = reinterpret_cast<VertexLayout*>(layout.get());
    layouts[handle] = std::move(layout);
    return handle;
}

void FakeGeometryDevice::SetVertexBuffer(VulkanBuffer* buffer, uint32_t stream, uint32_t stride, uint32_t)
{
    bindings.push_back({buffer, stream, stride});
}

FakeGeometryDevice::Buffer* FakeGeometryDevice::Find(VulkanBuffer* buffer)
{
    auto it = buffers.find(buffer);
    return it == buffers.end() ? nullptr : it->second.get();
}

FakeGeometryDevice::Layout* FakeGeometryDevice::Find(VertexLayout* layout)
{
    auto it = layouts.find(layout);
    return it == layouts.end() ? nullptr : it->second.get();
}

size_t FakeGeometryDevice::LiveLayouts() const
{
    size_t n = 0;
    // Shared layouts are left out: three records with one shared give 2.
    for (const auto& [handle, layout] : layouts)
        n += !layout->shared;
    return n;
}

} // namespace testsupport
