/*
 * Stands in for the debug draw list so that a test can inspect what debug drawing asked for.
 * Batched drawing takes storage, writes into it and adds draws; immediate drawing sets a material
 * and a colour, which Begin and Vertex copy into the current primitive. Tests set failCreate or
 * noStorage beforehand to steer the error paths and read the public members afterwards.
 * SetMaterial, SetColor, Begin and Vertex leave no entry in `calls`.
 */
#pragma once
// A recording fake of the debug draw list: keeps every call in order, the draws it handed
// out, the vertex and index bytes written into its storage and the immediate primitives.

#include "debug/debug_draw_list.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace testsupport {

class RecordingDrawList : public DebugDrawList {
public:
    struct Draw {
        Material* material = nullptr;
        SetupNodeList* setup = nullptr;
        DebugDrawItem item;
    };
    struct Primitive {
        uint32_t type = 0;
        uint32_t colour = 0;
        Material* material = nullptr;
        std::vector<float> xyz;         // three floats a vertex
        std::vector<uint32_t> colours; // the colour of each vertex
    };

    // Logs the call before looking at failCreate, so a refused Create shows up too and leaves the
    // earlier sizes as they were. `name` must not be null, since it is appended to a string.
    bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool dynamic, const char* name,
                bool indexed) override
    {
        calls.push_back("Create " + std::to_string(maxPrimitives) + " " + std::to_string(maxVertices) + " " +
                        std::to_string(maxIndices) + " " + name);
        if (failCreate)
            return false;
        created = true;
        primitives = maxPrimitives;
        vertices = maxVertices;
        indices = maxIndices;
        ClearFrame();
        return true;
    }
    void Reset() override
    {
        calls.push_back("Reset");
        ClearFrame();
    }
    void Destroy() override
    {
        calls.push_back("Destroy");
        created = false;
        primitives = vertices = indices = 0;
    }
    bool IsCreated() const override { return created; }
    uint32_t GetMaxPrimitives() const override { return primitives; }
    uint32_t GetMaxVertices() const override { return vertices; }
    uint32_t GetMaxIndices() const override { return indices; }
    void* GetVertexStorage(uint32_t bytes) override
    {
        calls.push_back("Vertices " + std::to_string(bytes));
        if (noStorage)
            return nullptr;
        // Zeroed storage replaces the earlier one, so a pointer from a previous request must not
        // be used again.
        vertexBytes.assign(bytes, 0);
        return vertexBytes.data();
    }
    void* GetIndexStorage(uint32_t bytes) override
    {
        calls.push_back("Indices " + std::to_string(bytes));
        if (noStorage)
            return nullptr;
        indexBytes.assign(bytes, 0);
        return indexBytes.data();
    }
    bool AddDraw(Material* material, SetupNodeList* setup, const DebugDrawItem& item) override
    {
        calls.push_back("AddDraw");
        Draw& draw = draws.emplace_back();
        draw.material = material;
        draw.setup = setup;
        draw.item = item;
        return true;
    }

    void ResetMatrix() override { calls.push_back("ResetMatrix"); }
    void SetMaterial(Material* material) override { currentMaterial = material; }
    void SetColor(uint32_t channel, uint32_t argb) override
    {
        // Colours for other channels are dropped.
        if (channel == 0)
            currentColour = argb;
    }
    bool Begin(uint32_t type, uint32_t vertexCount) override
    {
        Primitive& p = immediate.emplace_back();
        p.type = type;
        // The colour at this moment; Vertex records its own, as SetColor may be called between
        // vertices.
        p.colour = currentColour;
        p.material = currentMaterial;
        expected = vertexCount;
        return true;
    }
    // Needs an earlier Begin, because it writes to the last primitive; the same holds for End.
    void Vertex(float x, float y, float z) override
    {
        immediate.back().xyz.insert(immediate.back().xyz.end(), {x, y, z});
        immediate.back().colours.push_back(currentColour);
    }
    // Logs "End 1" when the vertex count matches the one given to Begin, otherwise "End 0": 9
    // floats are 3 vertices.
    void End() override { calls.push_back("End " + std::to_string(immediate.back().xyz.size() / 3 == expected)); }

    // `calls` and `immediate` are left alone, so they pile up across frames.
    void ClearFrame()
    {
        draws.clear();
        vertexBytes.clear();
        indexBytes.clear();
    }

    std::vector<std::string> calls;
    // A deque keeps references to earlier draws valid while more are added, until ClearFrame.
    std::deque<Draw> draws;
    std::vector<uint8_t> vertexBytes;
    std::vector<uint8_t> indexBytes;
    std::vector<Primitive> immediate;
    bool failCreate = false;
    bool noStorage = false;

private:
    bool created = false;
    uint32_t primitives = 0, vertices = 0, indices = 0;
    uint32_t expected = 0;
    uint32_t currentColour = 0;
    Material* currentMaterial = nullptr;
};

} // namespace testsupport
