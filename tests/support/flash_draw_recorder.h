/*
 * Keeps the movie player's drawing as plain data for a test to inspect. Begin opens a primitive
 * with the current material and colour, Vertex appends to it with the last texture coordinates,
 * and End closes it. Material, colour and coordinates carry over between primitives, and Reset
 * drops the recorded primitives alone.
 */
#pragma once
// A draw target that records every primitive the movie player draws (kind, material,
// colour, vertices with their texture coordinates), and can refuse primitives.

#include "flash/implementation/flash_draw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct FlashRecordedVertex {
    float x, y, z, u, v;
};

struct FlashRecordedPrimitive {
    int32_t kind = 0;
    // The count announced to Begin; nothing checks it against vertices.size().
    uint32_t declared = 0;
    void* material = nullptr;
    uint32_t color = 0;
    std::vector<FlashRecordedVertex> vertices;
};

class FlashDrawRecorder : public FlashDrawTarget {
public:
    bool Create(int32_t maxPrimitives, int32_t maxVertices, int32_t, bool, const char* listName, bool) override
    {
        created = true;
        name = listName ? listName : "";
        primitiveLimit = maxPrimitives;
        vertexLimit = maxVertices;
        // A refused creation still records its arguments and sets created.
        return !refuseCreate;
    }
    void Destroy() override { destroyed = true; }
    void Reset() override { primitives.clear(); }
    bool Begin(int32_t primitive, uint32_t vertexCount) override
    {
        if (refuseBegin)
            return false;
        open = true;
        FlashRecordedPrimitive p;
        p.kind = primitive;
        p.declared = vertexCount;
        p.material = material_;
        p.color = color_;
        primitives.push_back(p);
        return true;
    }
    void SetColor(int32_t channel, uint32_t color) override
    {
        if (channel != 0)
            return;
        color_ = color;
        // Colour is kept once per primitive, so a change while one is open recolours all of it and
        // the last call before End wins.
        if (open && !primitives.empty())
            primitives.back().color = color;
    }
    void SetTexCoord(int32_t, float u, float v) override
    {
        u_ = u;
        v_ = v;
    }
    void Vertex(float x, float y, float z) override
    {
        // Counts calls outside Begin and End too, whose vertices are dropped.
        ++vertexCalls;
        if (open && !primitives.empty())
            primitives.back().vertices.push_back({x, y, z, u_, v_});
    }
    void End() override { open = false; }
    void ResetMatrix() override { ++matrixResets; }
    // Takes effect at the next Begin; an open primitive keeps its material.
    void SetMaterial(void* material) override { material_ = material; }

    // Primitives drawn with the material.
    std::vector<const FlashRecordedPrimitive*> With(void* material) const
    {
        // The pointers lead into primitives, so a later Begin or Reset can leave them dangling.
        std::vector<const FlashRecordedPrimitive*> out;
        for (const auto& p : primitives)
            if (p.material == material)
                out.push_back(&p);
        return out;
    }

    std::vector<FlashRecordedPrimitive> primitives;
    bool refuseBegin = false;
    bool refuseCreate = false;
    bool created = false;
    bool destroyed = false;
    std::string name;
    int32_t primitiveLimit = 0, vertexLimit = 0;
    int32_t vertexCalls = 0;
    int32_t matrixResets = 0;

private:
    bool open = false;
    void* material_ = nullptr;
    uint32_t color_ = 0;
    float u_ = 0.0f, v_ = 0.0f;
};

} // namespace testsupport
