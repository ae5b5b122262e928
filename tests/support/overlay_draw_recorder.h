/*
 * Keeps overlay drawing in memory so that a test can read back what was drawn. Setters hold the
 * current state; Begin copies matrix and material into a new primitive, Vertex adds points with
 * the current colour and texture coordinate, and End closes it. OverlayRecorderScope routes the
 * list factory here and remembers each recorder it makes.
 */
#pragma once
// A recording overlay draw list: every primitive with its type, material, matrix and vertices
// (position, colour, texture coordinate), within the capacities given to Create.

#include "game/overlay_draw_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct OverlayVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// `declared` is the count promised to Begin, while `vertices` holds what really arrived; the two
// are not forced to agree, so a test can compare them.
struct OverlayPrimitive {
    uint8_t type = 0;
    uint32_t declared = 0;
    Material* material = nullptr;
    Matrix44 matrix;
    std::vector<OverlayVertex> vertices;
    int32_t restarts = 0;
};

class OverlayDrawRecorder : public OverlayDrawList {
public:
    // A test sets refuseCreate to play a failed creation, which leaves the other fields untouched.
    // The index limit is stored but never enforced.
    bool Create(uint32_t maxPrimitives, uint32_t maxVertices, uint32_t maxIndices, bool isIndexed,
                const char* listName) override
    {
        if (refuseCreate)
            return false;
        created = true;
        primitiveLimit = maxPrimitives;
        vertexLimit = maxVertices;
        indexLimit = maxIndices;
        indexed = isIndexed;
        name = listName;
        return true;
    }
    // Only the flag changes, so the recorded primitives can still be read while the recorder
    // exists.
    void Destroy() override { created = false; }
    bool IsCreated() const override { return created; }
    // Frees the whole budget, but the current matrix, material, colour and texture coordinate
    // carry over.
    void Reset() override
    {
        primitives.clear();
        vertexTotal = 0;
        ++resets;
    }
    void SetMatrix(const Matrix44& m) override { matrix = m; }
    void SetMaterial(Material* m) override { material = m; }
    void SetColor(uint32_t c) override { colour = c; }
    void SetTexCoord(float u, float v) override
    {
        texU = u;
        texV = v;
    }
    bool Begin(uint8_t type, uint32_t vertexCount) override
    {
        // A list may be filled exactly: with a limit of 100 and 96 used, 4 more vertices pass and
        // 5 are refused. Before Create the limits are 0, so every Begin fails.
        if (primitives.size() >= primitiveLimit || vertexTotal + vertexCount > vertexLimit)
            return false;
        OverlayPrimitive& p = primitives.emplace_back();
        p.type = type;
        p.declared = vertexCount;
        p.material = material;
        p.matrix = matrix;
        // The budget is charged with the declared count, however many vertices follow.
        vertexTotal += vertexCount;
        open = true;
        return true;
    }
    void Vertex(float x, float y, float z) override
    {
        if (open)
            primitives.back().vertices.push_back({x, y, z, colour, texU, texV});
    }
    void RestartStrip() override
    {
        if (open)
            ++primitives.back().restarts;
    }
    void End() override { open = false; }
    uint32_t PrimitiveCount() const override { return uint32_t(primitives.size()); }
    // Rewrites what is already recorded; the current matrix stays, so later primitives still take
    // the one from SetMatrix.
    void SetAllMatrices(const Matrix44& m) override
    {
        for (OverlayPrimitive& p : primitives)
            p.matrix = m;
    }


    bool created = false, refuseCreate = false, indexed = false, open = false;
    uint32_t primitiveLimit = 0, vertexLimit = 0, indexLimit = 0, vertexTotal = 0;
    int32_t resets = 0;
    std::string name;
    Matrix44 matrix;
    Material* material = nullptr;
    uint32_t colour = 0;
    float texU = 0.0f, texV = 0.0f;
    std::vector<OverlayPrimitive> primitives;
};

// While it lives, every overlay list made is a recorder the test reads through `made`.
class OverlayRecorderScope {
public:
    OverlayRecorderScope()
    {
        Made().clear();
        // The caller owns the recorder and Made keeps a bare pointer, valid only while the
        // caller's list lives.
        gOverlayDrawListFactory = [] {
            auto recorder = std::make_unique<OverlayDrawRecorder>();
            Made().push_back(recorder.get());
            return std::unique_ptr<OverlayDrawList>(std::move(recorder));
        };
    }
    // The factory is reset to null, not to its earlier value, so scopes must not be nested.
    ~OverlayRecorderScope()
    {
        gOverlayDrawListFactory = nullptr;
        Made().clear();
    }
    static std::vector<OverlayDrawRecorder*>& Made()
    {
        static std::vector<OverlayDrawRecorder*> made;
        return made;
    }
    OverlayDrawRecorder* Last() const { return Made().empty() ? nullptr : Made().back(); }
};

} // namespace testsupport
