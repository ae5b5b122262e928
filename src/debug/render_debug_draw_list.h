#pragma once
// The debug draw list over the render core's DrawList: ImGui's frames and the debug graphs'
// lines land in a list that render scenes draw like any other.
//
// ImGui's vertices are 20 bytes, interleaved: a four-float position stream (x, y, u, v) and a
// colour stream 16 bytes further on, both advancing 20 bytes a vertex. Each draw's primitive
// record says so by asking for the packed vertex layout, whose streams all step by the sum of
// the element sizes.

#include "debug/debug_draw_list.h"
#include "render/draw_list.h"

class RenderDebugDrawList : public DebugDrawList {
public:
    // The vertex format of ImGui's frames: wide positions and one colour channel (20 bytes),
    // 16-bit indices.
    static DrawListFormat ImguiFormat();

    // A list that is created with the given vertex format.
    explicit RenderDebugDrawList(const DrawListFormat& vertexFormat = DrawListFormat{});
    ~RenderDebugDrawList() override;

    bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool dynamic, const char* name,
                bool indexed) override;
    void Reset() override { list.Reset(); }
    void Destroy() override { list.Destroy(); }
    bool IsCreated() const override { return list.IsCreated(); }
    uint32_t GetMaxPrimitives() const override { return list.GetMaxPrimitives(); }
    uint32_t GetMaxVertices() const override { return list.GetVertexCapacity(); }
    uint32_t GetMaxIndices() const override { return list.GetIndexCapacity(); }
    void* GetVertexStorage(uint32_t bytes) override;
    void* GetIndexStorage(uint32_t bytes) override;
    // A draw over the interleaved vertices of the frame's storage: the position stream and the
    // first colour stream at the item's two offsets (ImGui's format).
    bool AddDraw(Material* material, SetupNodeList* setup, const DebugDrawItem& draw) override;
    DrawList* GetRenderList() override { return &list; }

    void ResetMatrix() override { list.ResetMatrix(); }
    void SetMatrix(const Matrix44& matrix) override { list.SetMatrix(matrix); }
    void SetMaterial(Material* material) override { list.SetMaterial(material); }
    void SetColor(uint32_t channel, uint32_t argb) override { list.SetColor(channel, argb); }
    bool Begin(uint32_t primitiveType, uint32_t vertexCount) override;
    void Vertex(float x, float y, float z) override { list.Vertex(x, y, z); }
    void End() override { list.End(); }

    DrawList& GetList() { return list; }

private:
    DrawList list;
    DrawListFormat format;
    // Vertices written into the storage of the frame (what every draw may reference).
    uint32_t storedVertices = 0;
};
