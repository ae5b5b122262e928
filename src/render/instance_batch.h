#pragma once
// Hardware instancing: many copies of one primitive drawn in one call. The batch collects up
// to 100 instance transforms (three float4 columns and a colour each) in a dynamic vertex
// buffer; when it is full or flushed it binds that buffer as the per-instance stream and sets
// the stream frequencies, and the caller draws the primitive once. One batch per render
// module, made at device start and released at shutdown.

#include <cstdint>

struct Matrix44;
struct Primitive;
struct VulkanBuffer;
struct VertexLayout;
struct DrawInstance;
class RenderInstance;

class InstanceBatch {
public:
    static constexpr uint32_t kMaxInstances = 100;
    static constexpr uint32_t kInstanceStride = 64;
    static constexpr uint32_t kLayoutCount = 4;

    // Adapts the four element lists to the device, makes their layouts and the buffer; false
    // when any step fails.
    bool Create();
    // Chooses the layout by the primitive's colour and texture-coordinate streams and sets it.
    void SelectLayout(const Primitive& primitive);
    // True while the batch only collects; false once it bound the instances for a draw.
    bool Add(const RenderInstance& instance, const Matrix44& matrix, bool flush);
    // The same for an instance as the draw code sees it (null: no tint).
    bool Add(const DrawInstance* instance, const Matrix44& matrix, bool flush);
    // Every stream up to the instance stream back to frequency 1.
    void End();
    void Release();

    VertexLayout* GetLayout(uint32_t index) const { return index < kLayoutCount ? layouts[index] : nullptr; }
    VulkanBuffer* GetBuffer() const { return buffer; }
    uint32_t GetCount() const { return count; }
    uint32_t GetGeometryStreams() const { return geometryStreams; }

private:
    bool AddTinted(uint32_t tint, const Matrix44& matrix, bool flush);

    VulkanBuffer* buffer = nullptr;
    uint8_t* writePointer = nullptr;
    VertexLayout* layouts[kLayoutCount] = {};
    uint32_t count = 0;
    uint32_t geometryStreams = 2;
};

// The render module's batch.
extern InstanceBatch gInstanceBatch;
