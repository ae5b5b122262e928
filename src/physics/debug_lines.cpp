/*
 * Collects debug line vertices in one process-wide list and makes the material they are drawn
 * with. AddMassMarker builds its figure from AddLine calls, so the vertex limit is tested for each
 * of its lines.
 */
#include "physics/debug_lines.h"

#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_context.h"

namespace {

constexpr uint64_t kDebugLineMaterialKey = 0x0D7B9F2A4C61E305ull;

} // namespace

std::vector<DebugLineVertex>& DebugLines::Vertices()
{
    // Built on the first call, so code that adds lines during start-up still finds a constructed
    // list.
    static std::vector<DebugLineVertex> vertices;
    return vertices;
}

void DebugLines::AddLine(const Vec4& a, const Vec4& b, uint32_t colour)
{
    std::vector<DebugLineVertex>& v = Vertices();
    // Tested before the pair, so a line goes in with both ends or not at all.
    if (v.size() >= kMaxVertices)
        return;
    v.push_back(DebugLineVertex{a.x, a.y, a.z, colour});
    v.push_back(DebugLineVertex{b.x, b.y, b.z, colour});
}

void DebugLines::AddMassMarker(const Vec4& c, const Vec4& a0, const Vec4& a1, const Vec4& a2, float s, uint32_t colour)
{
    const Vec4 axes[3] = {a0 * s, a1 * s, a2 * s};
    for (const Vec4& a : axes)
        AddLine(c - a, c + a, colour);
    for (int i = 0; i < 3; ++i) {
        // The remainder pairs axes 0-1, 1-2 and 2-0; with the three axis lines a marker takes 15
        // lines, or 30 vertices.
        const Vec4 o = axes[i] * 0.5f, r = axes[(i + 1) % 3] * 0.5f;
        AddLine(c + o, c + r, colour);
        AddLine(c + r, c - o, colour);
        AddLine(c - o, c - r, colour);
        AddLine(c - r, c + o, colour);
    }
}

Material* GetDebugLineMaterial()
{
    Material* material = Render2DM::CreateKeyedMaterial(kDebugLineMaterialKey);
    material->bucketId = RenderContext::GetOpaqueDefaultMaterial().GetMaterial()->bucketId;
    material->depthMode = 2;      // the test always passes
    material->depthWriteMode = 2; // no depth writes
    return material;
}
