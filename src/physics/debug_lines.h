#pragma once
// The physics world's debug lines: one process-wide list of line vertices (position and
// 32-bit colour) that the debug panels draw and empty, the mass markers the vehicle view
// adds to it, and the material the lines are drawn with.

#include "core/vec4.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Material;

struct DebugLineVertex {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t colour = 0;
};

class DebugLines {
public:
    // Lines are added while the list holds fewer vertices than this.
    static constexpr size_t kMaxVertices = 65535;

    static void AddLine(const Vec4& a, const Vec4& b, uint32_t colour);
    // The three axes through the centre (each scaled, both ways), and for each axis with the
    // next one the diamond through their half lengths.
    static void AddMassMarker(const Vec4& centre, const Vec4& axis0, const Vec4& axis1, const Vec4& axis2, float scale,
                              uint32_t colour);
    static std::vector<DebugLineVertex>& Vertices();
    static void Clear() { Vertices().clear(); }
};

// The material debug lines are drawn with: made once from its key, drawn without depth
// test or depth writes, in the default material's bucket.
Material* GetDebugLineMaterial();
