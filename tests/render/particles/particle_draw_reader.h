#pragma once
// Reads back the quads a particle draw list holds (positions, colours, texture coordinates of
// each primitive's vertices), as the render context would find them in the list's streams.

#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/render_file.h"

#include <cstring>
#include <vector>

struct ParticleDrawnVertex {
    float x = 0, y = 0, z = 0;
    uint32_t colour = 0;
    float u = 0, v = 0;
};

inline std::vector<ParticleDrawnVertex> ReadParticlePrimitive(const DrawList& list, uint32_t n)
{
    std::vector<ParticleDrawnVertex> out;
    Primitive* p = list.GetPrimitive(n);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(list.GetVertexRecord()) + DrawList::kStreamHeaderSize;
    const uint32_t* offsets = p->StreamOffsets();
    for (uint32_t i = 0; i < p->vertexCount; ++i) {
        ParticleDrawnVertex v;
        std::memcpy(&v.x, data + offsets[0] + 12 * i, 12);
        std::memcpy(&v.colour, data + offsets[1] + 4 * i, 4);
        std::memcpy(&v.u, data + offsets[2] + 8 * i, 8);
        out.push_back(v);
    }
    return out;
}
