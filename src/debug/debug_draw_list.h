#pragma once
// The draw-list operations the debug tools use: the ImGui service fills one indexed list per
// frame from ImGui's draw data, the debug graphs draw their lines through the immediate
// primitive calls. RenderDebugDrawList puts it onto the render core's DrawList; tests record
// the calls.

#include <cstdint>

class DrawList;
struct Material;
struct Matrix44;
class SetupNodeList;

// One draw of a list.
struct DebugDrawItem {
    uint32_t primitiveType = 0;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    uint32_t instanceCount = 0;
    // Byte offsets of the two vertex streams: position and texture coordinate, colour.
    uint32_t streamOffsets[2] = {};
};

// Primitive codes of the draw lists.
constexpr uint32_t kDebugPrimitiveLines = 2;
constexpr uint32_t kDebugPrimitiveIndexedTriangles = 3;

class DebugDrawList {
public:
    virtual ~DebugDrawList() = default;

    // Buffers for at most that many primitives, vertices and indices; ImGui's format is
    // 20-byte vertices (position, texture coordinate, colour at byte 16) with 16-bit indices.
    virtual bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool dynamic,
                        const char* name, bool indexed) = 0;
    virtual void Reset() = 0;
    virtual void Destroy() = 0;
    virtual bool IsCreated() const = 0;
    virtual uint32_t GetMaxPrimitives() const = 0;
    virtual uint32_t GetMaxVertices() const = 0;
    virtual uint32_t GetMaxIndices() const = 0;
    // Writable storage of the frame for that many vertex and index bytes; null when missing.
    virtual void* GetVertexStorage(uint32_t bytes) = 0;
    virtual void* GetIndexStorage(uint32_t bytes) = 0;
    // Adds one draw with the material and the setup nodes; false when the list is full.
    virtual bool AddDraw(Material* material, SetupNodeList* setup, const DebugDrawItem& draw) = 0;
    // The render core's list a render scene draws; null when there is none (tests).
    virtual DrawList* GetRenderList() { return nullptr; }

    // Immediate primitives (the debug graphs).
    virtual void ResetMatrix() = 0;
    // The matrix the following draws carry (the world matrix of their scene).
    virtual void SetMatrix(const Matrix44&) {}
    virtual void SetMaterial(Material* material) = 0;
    virtual void SetColor(uint32_t channel, uint32_t argb) = 0;
    virtual bool Begin(uint32_t primitiveType, uint32_t vertexCount) = 0;
    virtual void Vertex(float x, float y, float z) = 0;
    virtual void End() = 0;
};
